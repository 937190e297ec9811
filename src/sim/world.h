// The race world: everything one race simulates, in one record that the simulation's functions
// are given: the ODE world and its contact group, the loaded track (ground, course, objects),
// what the race tells the simulation (its view, with the tick) and the race's random generator.
// Riders keep a pointer to the world they were made in. Tests, tools and benchmarks make worlds
// of their own; the game's no-argument functions act on the one the program owns (game_world).
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "resources/util.h"
#include "track/track.h"

struct rider;

// What the race tells the simulation each tick (the race owns the clock and the order).
struct sim_race_view {
    int current_tick;        // the race's current tick: the world's tick
    int gate_drop_tick;      // the tick the gate drops; lap 1 is timed from it
    int finishing_lap;       // the race's finishing lap L (1000000 while not fixed)
    const rider* leader;     // first in the live race order, NULL when none
};

struct race_world {
    dWorldID ode;             // the ODE world, gravity (0, world_gravity_y, 0)
    dJointGroupID contacts;   // every one-tick contact joint and motor; emptied after each world step
    track_state track;        // the ground, the course and the objects the riders meet
    sim_race_view race;       // the race's values; race.current_tick is the world's tick
    uint32_t random_state;    // state of the race's 15-bit generator (rand15_next), seed 1
    mt_state twister;         // the race's Mersenne Twister (reset, roost, the robots' starts)
};

// A fresh world: ODE started (once per process), an ODE world with gravity and an empty contact
// group, no ground, an empty course and no objects, the race view at tick 0 with no leader and
// the finishing lap not fixed, the 15-bit generator seeded with 1 and the twister with 5489.
// NULL with a log line when ODE cannot be started or is not the double-precision build.
race_world* race_world_create();
// Releases the track (everything track_load made when one was loaded, else the ground, course
// and objects the caller put in), then the ODE world with every body and joint still in it. The
// world's riders must be freed first. NULL is ignored.
void race_world_destroy(race_world* w);
// The ground the riders collide with: the track's terrain, or NULL while it has no heights.
const terrain* race_world_ground(const race_world* w);
// The race's next 15-bit random value, 0..32767.
int race_world_rand15(race_world* w);
// Seeds the race's generator.
void race_world_srand15(race_world* w, uint32_t seed);
// The next output of the race's Mersenne Twister.
uint32_t race_world_random(race_world* w);
// Seeds the race's Mersenne Twister (the race reset seeds it with the ending race's tick).
void race_world_random_seed(race_world* w, uint32_t seed);

// The one world the program owns, for the functions the game calls without a world (the race
// tick, the race order, the reset). Created on first use; NULL only when ODE cannot be started.
// The simulation never calls this: it acts on the world it is given.
race_world* game_world();
// Destroys the program's world (at shutdown, after its riders); the next game_world makes a new one.
void game_world_shutdown();
