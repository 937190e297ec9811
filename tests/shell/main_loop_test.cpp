// The frame loop run headless: a fake clock and event source, the race and drawing as stubs.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "resources/util.h"
#include "shell/main_loop.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/world.h"

namespace {

// Times are on the scale of fake_game::clock, which starts at 10.0, not on that of game_clock.
// Push events in time order: next_event looks at the front one alone, so a late event there would
// hold back earlier ones behind it.
struct stamped_event {
    double time;
    event_code code;
    int pressed;
};

// The world around the loop.
struct fake_game {
    double clock = 10.0;
    double draw_time = 0.0;  // real time a frame takes to draw
    int frames = 0, ticks = 0, audio_blocks = 0, restarts = 0;
    int local = 1, track = 1;
    rider* viewed = nullptr;
    std::vector<float> gains;
    std::deque<stamped_event> events;
    int leader_gates = 0;

    static fake_game* of(void* u) { return static_cast<fake_game*>(u); }
};

// The hooks are captureless lambdas, as plain function pointers need, so the game reaches them
// through h.user. The pointer is borrowed: g must outlive the hooks.
frame_hooks hooks_for(fake_game* g) {
    frame_hooks h{};
    h.user = g;
    h.now = [](void* u) { return fake_game::of(u)->clock; };
    // Sleeping moves the fake clock on instead of waiting, so the loop gets to its wake-up time
    // with no real delay.
    h.sleep = [](void* u, double s) { fake_game::of(u)->clock += s; };
    h.draw_frame = [](void* u, program_state*) {
        fake_game* g = fake_game::of(u);
        g->frames++;
        g->clock += g->draw_time;
        return 1;
    };
    h.engine_sound = [](void* u, float gain) { fake_game::of(u)->gains.push_back(gain); };
    // An event stays queued until it lies within the tick's window and the clock has reached it.
    // With a bounded window of 10 s and 7812 us, an event at 10.01 is left for a later tick.
    h.next_event = [](void* u, const tick_window* w, event_code* code, int* pressed) {
        fake_game* g = fake_game::of(u);
        if (g->events.empty())
            return 0;
        const stamped_event& e = g->events.front();
        if (w->bounded && e.time > w->seconds + w->microseconds * 1e-6)
            return 0;
        if (e.time > g->clock)
            return 0;  // not yet happened
        *code = e.code;
        *pressed = e.pressed;
        // Popped last, since e refers to the front element and would dangle.
        g->events.pop_front();
        return 1;
    };
    h.track_loaded = [](void* u) { return fake_game::of(u)->track; };
    h.viewed_local = [](void* u) { return fake_game::of(u)->local; };
    h.viewed_rider = [](void* u) { return fake_game::of(u)->viewed; };
    h.simulate_tick = [](void* u) { fake_game::of(u)->ticks++; };
    h.record_audio_tick = [](void* u, program_state*) { fake_game::of(u)->audio_blocks++; };
    // Lap 1 ends at gate 2 and each later lap takes 4 more, so lap 3, the finishing one, begins at
    // 2 + 2 * 4 = 10 gates.
    h.warp_leader = [](void* u, int* g, int* first, int* per_lap, int* finishing) {
        *g = fake_game::of(u)->leader_gates;
        *first = 2;
        *per_lap = 4;
        *finishing = 3;
        return 1;
    };
    h.warp_restart = [](void* u, program_state*) { fake_game::of(u)->restarts++; };
    return h;
}

struct main_loop : testing::Test {
    program_state p;
    fake_game game;
    window_input input{};

    void SetUp() override {
        // Settings, bindings, game_clock and quit_signal are globals that outlive a test, so each
        // test starts by resetting them.
        settings_reset();
        bindings_reset();
        ASSERT_EQ(window_input_open(&input, nullptr, nullptr), 1);
        key_names_reset_for_tests();
        aliases_reset_for_tests();
        resolve_bindings(&input);
        resolve_menu_keys(&input);
        program_init(&p, 0, nullptr);
        // The loop starts at the fake clock's own time, so the first pass sees just the time a
        // test adds.
        loop_state_init(&p.loop, 0, 0, game.clock);
        game_clock = 0.0;
        quit_signal = 0;
    }
    void TearDown() override {
        window_input_close(&input);
        bindings_reset();
        quit_signal = 0;
    }
    event_code code(const char* name) {
        // Stays 0 if the name is unknown: EXPECT lets the function go on to its return, where
        // ASSERT would not compile in a non-void function.
        event_code c = 0;
        EXPECT_EQ(input_code_from_name(&input, &c, name), 1) << name;
        return c;
    }
};

}  // namespace

TEST_F(main_loop, frames_turn_into_whole_ticks) {
    frame_hooks h = hooks_for(&game);
    p.menu_page = -1;
    // A frame that took half a second runs 16 ticks, no more.
    game.clock += 0.5;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(game.ticks, 16);
    // 16 ticks of 1/128 s. The step is a power of two, so the sum is exact.
    EXPECT_DOUBLE_EQ(game_clock, 0.125);
    // A quick frame sleeps off the rest of the tick first.
    game.draw_time = 0.001;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    // One tick more, not a catch-up: the rest of the half second was dropped.
    EXPECT_EQ(game.ticks, 17);
    // "--lock-fps 32": 4 ticks a frame, whatever a frame takes.
    p.options.lock_fps = 32.0f;
    for (double draw : {0.0, 0.002, 0.2}) {
        game.draw_time = draw;
        const int before = game.ticks;
        ASSERT_EQ(frame_loop_pass(&p, &h), 1);
        EXPECT_EQ(game.ticks - before, 4) << draw;
    }
}

TEST_F(main_loop, a_menu_over_the_local_bike_stops_the_world_but_not_a_watched_race) {
    frame_hooks h = hooks_for(&game);
    p.menu_page = 0;
    game.local = 1;
    game.clock += 0.1;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(game.ticks, 0);
    EXPECT_GT(game_clock, 0.0);  // game time still goes on
    // The local bike's engine is silent under the menu; a watched race below plays on at a quarter
    // gain.
    EXPECT_EQ(game.gains.back(), 0.0f);
    game.local = 0;
    game.clock += 0.1;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_GT(game.ticks, 0);
    EXPECT_FLOAT_EQ(game.gains.back(), 0.25f);
    // Paused: ticks take input but do not simulate, and no audio is recorded.
    p.menu_page = -1;
    p.loop.paused = 1;
    p.audio_record = stdout;  // only its presence matters to the loop
    const int before = game.ticks;
    game.clock += 0.1;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(game.ticks, before);
    EXPECT_EQ(game.audio_blocks, 0);
    p.loop.paused = 0;
    game.clock += 0.1;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    // The paused pass added no ticks, so the difference from before is the unpaused pass alone.
    EXPECT_EQ(game.audio_blocks, game.ticks - before);  // one block per simulated tick
    p.audio_record = nullptr;
}

TEST_F(main_loop, keys_ride_the_viewed_bike) {
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    game.viewed = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    frame_hooks h = hooks_for(&game);
    p.menu_page = -1;
    // Stamped ahead of the clock and more than one tick apart, so the two presses fall in
    // different ticks once the clock moves on by 0.05 s.
    game.events.push_back({game.clock + 0.01, code("x"), 1});
    game.events.push_back({game.clock + 0.02, code("left"), 1});
    game.clock += 0.05;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(rider_throttle(game.viewed), 1.0f);
    EXPECT_EQ(game.viewed->steer, -1.0f);  // Left with Reversed Steering on (the default)
    game.events.push_back({game.clock + 0.005, code("x"), 0});
    game.clock += 0.05;
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(rider_throttle(game.viewed), 0.0f);
    // The rider was created in w, so it goes first, while w still exists.
    free_rider(game.viewed);
    race_world_destroy(w);
}

TEST_F(main_loop, the_loop_ends_on_the_close_box_and_on_a_signal) {
    frame_hooks h = hooks_for(&game);
    p.menu_page = -1;
    game.events.push_back({game.clock, event_close, 1});
    game.clock += 0.05;
    EXPECT_EQ(frame_loop_pass(&p, &h), 0);
    // A fresh loop state, with the close event already popped, leaves the signal as the sole
    // reason for the next pass to end.
    loop_state_init(&p.loop, 0, 0, game.clock);
    quit_signal = 1;
    const int frames = game.frames;
    EXPECT_EQ(frame_loop_pass(&p, &h), 0);
    EXPECT_EQ(game.frames, frames);  // nothing more is drawn
}

TEST_F(main_loop, warp_restarts_at_the_finishing_lap_with_the_lineup_rotated) {
    frame_hooks h = hooks_for(&game);
    p.menu_page = -1;
    p.options.warp = 1;
    p.lineup[0] = 2;
    game.leader_gates = 9;  // lap 2 of 3
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    // The clock was not moved, so the 100 ticks come from warp and not from elapsed time.
    EXPECT_EQ(game.ticks, 100);
    EXPECT_EQ(game.restarts, 0);
    game.leader_gates = 10;  // lap 3
    ASSERT_EQ(frame_loop_pass(&p, &h), 1);
    EXPECT_EQ(game.restarts, 1);
    // The 2 has moved on by one gate, not been copied: slot 0 no longer holds it.
    EXPECT_EQ(p.lineup[0], 0);
    EXPECT_EQ(p.lineup[1], 2);
}
