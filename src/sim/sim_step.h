// One simulation tick of a set of riders in the fixed order the whole game relies on: the
// collision step (ground and objects per rider, then pairs, fastest first), one world step,
// the contact group emptied, then each rider's dynamics step in slot order. The race tick and
// the physics tests and tools all step through here, so they see the same physics.
#pragma once

#include <string>

#include "sim/rider.h"
#include "sim/world.h"

struct terrain;

// One occupied rider slot as the tick sees it.
struct sim_slot {
    rider* r;
    int simulated;  // 0 for a replayed rider (remote or demo): no collisions, no dynamics
};

// What the caller does at its places in the tick; any entry may be NULL.
struct sim_tick_hooks {
    void (*before_world_step)(void* user);              // after the collisions (thrown dirt)
    void (*before_rider_step)(rider* r, void* user);    // the robot's controls
    void (*after_rider_step)(rider* r, void* user);     // gate crossing and lap timing
    void* user;
};

// Puts every rider whose bodies went non-finite back at its last finite pose, so that no such
// value reaches the collisions' terrain lookups, the world step or the network.
void sim_keep_finite(const sim_slot* slots, int count);
// The collision step: each rider with the world's ground and objects, then every pair of the
// list sorted by frame speed (fastest first), the faster rider first. Riders of another world
// are left out.
void sim_collide(race_world* w, const sim_slot* slots, int count);
// One step of w's ODE world of tick_length, then its contact group emptied. riders (when
// above 0) is how many riders the world holds: the step uses no more island threads than that.
void sim_world_step(race_world* w, int riders = 0);
// The per-slot part of the tick: the hooks and rider_physics_step.
void sim_rider_steps(const sim_slot* slots, int count, const sim_tick_hooks* hooks);
// One whole tick of w (finite guard, collisions, world step, rider steps). The race clock is the
// caller's: it advances w->race.current_tick after the tick.
void sim_step(race_world* w, const sim_slot* slots, int count, const sim_tick_hooks* hooks);

// ---- world collisions (sim/collisions.h) ----

// Ground and statues for one simulated rider.
void rider_collide_world(rider* r);
// The collision step of a replayed rider: nothing. Returns 0.
int rider_collide_remote(rider* r);
// Contacts between two riders; the mask of b's parts that a touched.
int riders_collide(rider* a, rider* b);

// ---- test grounds ----

// Fills an empty terrain record with a plane of one tile: 2^(depth+1)+1 samples spacing ft
// apart from the origin, height = slope_x·x + slope_z·z, friction mu at every sliding speed and
// rolling resistance (a, b) at every speed. Release it with terrain_free.
void sim_test_terrain(terrain* t, int depth, float spacing, float slope_x, float slope_z, float mu,
                      float roll_a, float roll_b);

// ---- recording a run ----

// The column names of sim_csv_row, comma-separated, without a newline.
const char* sim_csv_header();
// One CSV line (with its newline) for a rider at a tick: frame position and velocity, lean,
// fork and swingarm positions, rpm, gear, tire depths and loads, crash timer.
void sim_csv_row(const rider* r, int tick, std::string* out);
