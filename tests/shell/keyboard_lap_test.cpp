// Rabbithill ridden from the keyboard: the course-following driver decides, but what reaches the
// bike is only what keys give. Each tick its wishes become keys held or let go (each control fully
// on or off), the key events go through the frame loop's dispatch into the control map, and the
// summed control vector drives the bike through the loop's own conversion, with the default
// stability preset and bike setup a new player has.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/course_driver.h"
#include "platform/input.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "shell/bike_setup.h"
#include "shell/bindings.h"
#include "shell/frame_loop.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

// The keys of the riding controls a keyboard player uses (shifting is the default automatic one).
enum key_slot { key_throttle, key_front_brake, key_rear_brake, key_left, key_right, key_clutch, key_dab,
                key_back_up, key_slot_count };
constexpr binding_index key_bindings[key_slot_count] = {binding_throttle, binding_front_brake, binding_rear_brake,
                                                        binding_left,     binding_right,       binding_clutch,
                                                        binding_dab,      binding_back_up};

// How often the player may change a key: sixteen times a second, a quick tapper's pace.
constexpr int key_period_ticks = 8;

// A control that is only on or off tapped to give a wish between: the key is held for a period
// whenever the wishes so far outweigh the time it was held (a first-order pulse density).
struct tapped_key {
    float owed = 0.0f;
    bool decide(float wish) {
        owed += wish;
        const bool on = owed >= 0.5f;
        if (on)
            owed -= 1.0f;
        return on;
    }
};

struct keyboard_player {
    window_input input{};
    loop_state loop{};
    dispatch_context cx{};
    int menu_page = -1, menu_cursor = 0, page_changed = 0;
    int held[key_slot_count] = {};
    int presses = 0;  // key presses over the run, a measure of how busy the hands are
    int ticks = 0;
    tapped_key throttle_tap, front_tap, rear_tap, steer_tap;
    bool want[key_slot_count] = {};

    void open() {
        ASSERT_EQ(window_input_open(&input, nullptr, nullptr), 1);
        key_names_reset_for_tests();
        resolve_bindings(&input);
        resolve_menu_keys(&input);
        loop_state_init(&loop, 0, 0, 0.0);
        cx.input = &input;
        cx.menu_page = &menu_page;
        cx.menu_cursor = &menu_cursor;
        cx.page_changed_guard = &page_changed;
        cx.viewed_local = 1;
    }
    void close() { window_input_close(&input); }

    void set(int slot, bool down) {
        if (held[slot] == int(down))
            return;
        held[slot] = down;
        presses += down;
        dispatch_event(&loop, &cx, control_bindings[key_bindings[slot]].key_code, down);
    }

    // One tick of the loop's input for the viewed local bike: the wishes of the driver (left in the
    // rider's controls by its step) as keys, then the control vector into the bike.
    void tick(rider* r) {
        const float steer = r->steer, throttle = r->throttle, front = r->front_brake_input,
                    rear = r->rear_brake_input, clutch = r->clutch, dab = r->sit_dab, back = r->back_up;
        // The driver's own rider options go: the player keeps the settings' bike setup.
        apply_bike_setup(r, 0);
        loop_tick_begin(&loop, menu_page);
        // Every period: the pedal-like controls and the steering tapped, the rest as wished.
        if (ticks++ % key_period_ticks == 0) {
            want[key_throttle] = throttle_tap.decide(throttle);
            want[key_front_brake] = front_tap.decide(front);
            want[key_rear_brake] = rear_tap.decide(rear);
            // The key that gives the wished steering's sign (with Reversed Steering, Left steers
            // the bars right: the countersteer that leans the bike into a left turn).
            const float left_gives = game_settings.reverse_steering.index ? -1.0f : 1.0f;
            const bool turn = steer_tap.decide(std::fabs(steer));
            want[key_left] = turn && steer * left_gives > 0.0f;
            want[key_right] = turn && steer * left_gives < 0.0f;
            want[key_clutch] = clutch < 0.5f;
            want[key_dab] = dab >= 0.5f;
            want[key_back_up] = back >= 0.5f;
        }
        for (int k = 0; k < key_slot_count; k++)
            set(k, want[k]);
        loop_tick_controls(&loop);
        const rider_control_values v =
            rider_controls_from_vector(loop.control_vector, game_settings.reverse_steering.index,
                                       game_settings.sticky_dab.index, &loop.sticky, rider_clutch(r));
        apply_rider_controls(r, v);
    }
};

struct KeyboardLap : ::testing::Test {
    race_world* w = nullptr;
    race_state* race = nullptr;
    course_route* route = nullptr;
    keyboard_player player;

    void SetUp() override {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        track_list_build();
        // A new player's settings: the defaults, the Stability preset they name, and the bindings.
        settings_reset();
        apply_stability_preset(int(game_settings.stability.value));
        bindings_reset();
        w = race_world_create();
        ASSERT_NE(w, nullptr);
        race = race_state_create(w);
        race->settings.track = "rabbithill";
        race->hooks.apply_bike_setup = [](race_state*, rider* r, void*) { apply_bike_setup(r, 0); };
        player.open();
    }
    void TearDown() override {
        player.close();
        race_state_destroy(race);
        course_route_free(route);
        race_world_destroy(w);
        track_folder_list.clear();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

TEST_F(KeyboardLap, TheCourseDriverOnKeysRidesALapWithoutACrash) {
    const int lineup[race_slot_count] = {slot_human};
    race_reset(race, {.lineup = lineup, .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0, .online = 0});
    ASSERT_NE(w->track.dir, nullptr);
    rider* r = race->riders[0];
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(race->control[0], control_local);
    route = course_route_make(w);
    course_driver driver = course_driver_make(route, 35.0f);
    const course& c = w->track.timing;
    int crashes = 0, crashed = 0;
    const int limit = w->race.gate_drop_tick + 128 * 60 * 8;
    while (w->race.current_tick < limit && rider_gates_passed(r) < c.first_lap_count) {
        course_driver_step(&driver, r);
        player.tick(r);
        race_tick(race);
        race_update_order(race);
        crashes += r->crash_timer > 0 && !crashed;
        crashed = r->crash_timer > 0;
    }
    const float seconds = float(w->race.current_tick - w->race.gate_drop_tick) * tick_length;
    printf("keyboard lap: %d of %d gates in %.1f s from the drop, %d crashes, %d key presses\n",
           rider_gates_passed(r), c.first_lap_count, double(seconds), crashes, player.presses);
    EXPECT_EQ(rider_gates_passed(r), c.first_lap_count) << "the lap's every gate, in "
                                                         << seconds << " s";
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(race_cut_penalty(race, 0), 0);
}

}  // namespace
