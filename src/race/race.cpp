// The race record: making one on a world, freeing its riders, and the program's own.
#include "race/race.h"

#include <ctime>

#include "race/gates.h"
#include "sim/collisions.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"

namespace {

// The program's race, made by the first game_race.
race_state* program_race = nullptr;

int64_t calendar_seconds() {
    return int64_t(std::time(nullptr));
}

}  // namespace

race_state* race_state_create(race_world* w) {
    if (!w)
        return nullptr;
    // The empty braces zero the record first, so riders and hooks start NULL and the order is
    // empty; the assignments below matter where zero would be the wrong start.
    race_state* race = new race_state{};
    race->world = w;
    // Zero is control_local, so without this loop an empty slot would read as one driven by the
    // player.
    for (int& c : race->control)
        c = control_replayed;
    race->clock = {.start_hold = 640, .time_limit = 0, .laps = 0, .marker_lap = lap_not_fixed, .time_trial = 0};
    race->viewed_slot = 0;
    for (int i = 0; i < 80; i++)
        race->roster_order[i] = i;
    // Zero would pass for a loaded lines file, so -1 marks that none is loaded.
    race->lines_index = -1;
    race->settings = {.track = nullptr,
                      .human = {.number = "999",
                                .bike = "crf250(2009)",
                                .body_texture = nullptr,
                                .head_texture = nullptr,
                                .bike_texture = nullptr,
                                .wheel_texture = nullptr},
                      .learning = 1,
                      .practice = 0,
                      .roost_amount = 250,
                      .dig_scale = 0.0f};
    // Slots run 0..39, so 40 stands for no slot and no gate; zero would name the first one.
    race->online.local_slot = race_slot_count;
    race->online.local_gate = race_slot_count;
    race->roost.amount = race->settings.roost_amount;
    race->roost.dig_scale = race->settings.dig_scale;
    roost_pool_reset(&race->roost);
    race->calls = {.collide_world = rider_collide_world,
                   .collide_remote = rider_collide_remote,
                   .collide_pair = riders_collide,
                   .emit_roost = emit_rider_roost,
                   .world_step = sim_world_step,
                   .physics_step = rider_physics_step,
                   .gates_step = rider_gates_and_lines_step,
                   .roost_update = roost_update,
                   .collide_field = sim_collide};
    race->calendar_now = calendar_seconds;
    return race;
}

void race_free_riders(race_state* race) {
    for (int s = 0; s < race_slot_count; s++) {
        if (!race->riders[s])
            continue;
        // The hook runs while the rider is still alive and in its slot, so it can look the rider
        // up by s.
        if (race->hooks.rider_freeing)
            race->hooks.rider_freeing(race, s, race->hooks.user);
        free_rider(race->riders[s]);
        race->riders[s] = nullptr;
    }
    // The order and the leader refer to riders just freed. Clearing the leader writes to the
    // world, so the world must outlive this call.
    race->order_count = 0;
    race->world->race.leader = nullptr;
}

void race_state_destroy(race_state* race) {
    if (!race)
        return;
    race_free_riders(race);
    delete race;
}

// When there is no world the pointer stays NULL, and the next call tries again.
race_state* game_race() {
    if (!program_race)
        program_race = race_state_create(game_world());
    return program_race;
}

void game_race_shutdown() {
    race_state_destroy(program_race);
    program_race = nullptr;
}
