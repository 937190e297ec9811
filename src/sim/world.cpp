// Race worlds: making and releasing one, and the program's own.
#include "sim/world.h"

#include "resources/util.h"
#include "sim/physics.h"
#include "sim/step_threads.h"

namespace {

// The program's world, made by the first game_world.
race_world* program_world = nullptr;

}  // namespace

race_world* race_world_create() {
    if (!physics_init())
        return nullptr;
    // Nothing below sets track, so the empty track of a fresh world rests on this value
    // initialisation.
    race_world* w = new race_world{};
    w->ode = dWorldCreate();
    dWorldSetGravity(w->ode, 0.0, world_gravity_y, 0.0);
    sim_threads_serve_world(w->ode);
    w->contacts = dJointGroupCreate(0);
    w->race = {.current_tick = 0, .gate_drop_tick = 0, .finishing_lap = 1000000, .leader = nullptr};
    w->random_state = 1;
    mt_seed(&w->twister, 5489);
    return w;
}

void race_world_destroy(race_world* w) {
    if (!w)
        return;
    // A set track.dir marks a loaded track, which track_free releases whole; just one branch runs,
    // so no part is freed twice.
    if (w->track.dir) {
        track_free(&w->track);
    } else {
        course_free(&w->track.timing);
        track_objects_free(&w->track.objects);
        terrain_free(&w->track.ground);
    }
    // The group needs its own call, because dWorldDestroy only deactivates joints that belong to a
    // group and does not free them.
    dJointGroupDestroy(w->contacts);
    dWorldDestroy(w->ode);
    delete w;
}

const terrain* race_world_ground(const race_world* w) {
    return w->track.ground.heights ? &w->track.ground : nullptr;
}

// Draws here leave the twister's sequence alone, and the other way round, since each generator has
// its own state.
int race_world_rand15(race_world* w) {
    return rand15_next(&w->random_state);
}

void race_world_srand15(race_world* w, uint32_t seed) {
    w->random_state = seed;
}

uint32_t race_world_random(race_world* w) {
    return mt_next(&w->twister);
}

void race_world_random_seed(race_world* w, uint32_t seed) {
    mt_seed(&w->twister, seed);
}

race_world* game_world() {
    // A failed creation leaves the pointer NULL, so the next call tries again.
    if (!program_world)
        program_world = race_world_create();
    return program_world;
}

void game_world_shutdown() {
    race_world_destroy(program_world);
    program_world = nullptr;
}
