// The frame loop's pieces: pacing, clock following, the tick scheduler and its event windows,
// the riding controls, camera modes and views, the per-event dispatch, and the quit signals.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <string>
#include <vector>

#include "shell/frame_loop.h"
#include "shell/settings.h"
#include "sim/physics.h"

TEST(frame_loop, pacing_turns_real_time_into_game_time) {
    const double tick = tick_length;
    struct row {
        double elapsed;
        float lock_fps;
        int warp, slept;
        int ready;
        double dt, sleep;
        int record;
    } rows[] = {
        {0.5, 0, 0, 0, 1, 0.125, 0, 1},          // a stall advances 16 ticks only
        {0.05, 0, 0, 0, 1, 0.05, 0, 1},
        {tick, 0, 0, 0, 1, tick, 0, 1},
        {0.002, 0, 0, 0, 0, 0, tick - 0.002, 0},  // sleep off the rest of the tick
        {0.5, 0, 1, 0, 1, 100 * tick, 0, 1},     // "--warp": 100 ticks
        {0.002, 0, 1, 0, 1, 100 * tick, 0, 1},
        {0.01, 30, 0, 0, 0, 0, 1.0 / 30 - 0.01, 0},  // "--lock-fps 30", early: sleep
        {0.0334, 30, 0, 1, 1, 1.0 / 30, 0, 1},
        {0.01, 30, 0, 1, 1, 1.0 / 30, 0, 1},       // measured again after the sleep
        {0.5, 30, 1, 0, 1, 1.0 / 30, 0, 1},        // the lock wins over "--warp"
        {0.5, 0.001f, 0, 0, 0, 0, 0.5, 0},         // at most a second a frame
        {2.0, 0.001f, 0, 0, 1, 1.0, 0, 1},
    };
    for (const row& r : rows) {
        const frame_pace p = pace_frame(r.elapsed, r.lock_fps, r.warp, r.slept);
        EXPECT_EQ(p.ready, r.ready) << r.elapsed << " " << r.lock_fps;
        EXPECT_NEAR(p.dt, r.dt, 1e-12) << r.elapsed << " " << r.lock_fps;
        EXPECT_NEAR(p.sleep, r.sleep, 1e-12) << r.elapsed << " " << r.lock_fps;
        EXPECT_EQ(p.record, r.record) << r.elapsed << " " << r.lock_fps;
    }
}

TEST(frame_loop, the_local_clock_follows_the_servers) {
    EXPECT_DOUBLE_EQ(clock_lag(65.0, 0), 0.5);
    struct row {
        double lag;
        int before_drop;
        double factor;
    } rows[] = {
        {0.5, 1, 2.5}, {2.0, 1, 4.0}, {0.0, 1, 1.0}, {0.5, 0, 1.125}, {0.05, 0, 1.05},
        {-0.5, 0, 0.75}, {-0.5, 1, 0.75}, {-3.0, 0, 0.5}, {NAN, 1, 1.0},
    };
    for (const row& r : rows)
        EXPECT_DOUBLE_EQ(clock_follow_factor(r.lag, r.before_drop), r.factor) << r.lag << " " << r.before_drop;
}

namespace {

struct tick_run {
    int ticks = 0;
    int bounded = 0;
    std::vector<double> due;
};

tick_run run_frame(tick_clock* c, double dt, double now) {
    tick_clock_advance(c, dt);
    tick_run run;
    tick_window w;
    while (tick_clock_next(c, now, &w)) {
        run.ticks++;
        run.bounded += w.bounded;
        run.due.push_back(w.seconds + w.microseconds * 1e-6);
    }
    return run;
}

}  // namespace

TEST(frame_loop, ticks_are_whole_and_take_events_up_to_their_due_time) {
    tick_clock c = {0, 0};
    // A frame's worth of the longest frame: 16 ticks, all but the last bounded by their due time.
    tick_run r = run_frame(&c, pace_frame(0.5, 0, 0, 0).dt, 100.0);
    EXPECT_EQ(r.ticks, 16);
    EXPECT_EQ(r.bounded, 15);
    EXPECT_NEAR(r.due.front(), 100.0 - 15 * double(tick_length), 1e-6);
    EXPECT_NEAR(r.due.back(), 100.0, 1e-6);
    // "--warp": 100 ticks a frame.
    EXPECT_EQ(run_frame(&c, pace_frame(0.01, 0, 1, 0).dt, 101.0).ticks, 100);
    // Short frames carry their remainder: 1.5 ticks, then 1.5 more make 3 in all.
    const int first = run_frame(&c, 1.5 * double(tick_length), 102.0).ticks;
    const int second = run_frame(&c, 1.5 * double(tick_length), 102.1).ticks;
    EXPECT_EQ(first, 2);
    EXPECT_EQ(second, 1);
    // After days of running the due times still fall a tick apart.
    tick_clock late = {400000.0, 400000.0};
    r = run_frame(&late, 4 * double(tick_length), 400000.0 + 4 * double(tick_length));
    ASSERT_EQ(r.ticks, 4);
    for (int i = 1; i < 4; i++)
        EXPECT_NEAR(r.due[i] - r.due[i - 1], double(tick_length), 2e-6);
}

TEST(frame_loop, the_control_vector_drives_the_local_bike) {
    sticky_dab_state sticky = {0, 0.0f};
    float v[control_vector_size] = {};
    v[cv_steer] = 1.0f;
    v[cv_throttle] = 0.75f;
    v[cv_lean] = -1.0f;
    v[cv_shift] = 0.6f;
    rider_control_values c = rider_controls_from_vector(v, 1, 0, &sticky, 1.0f);
    EXPECT_EQ(c.steer, -1.0f);  // reversed steering (the default)
    EXPECT_EQ(c.throttle, 0.75f);
    EXPECT_EQ(c.lean, -1.0f);
    EXPECT_EQ(c.shift, 1);
    EXPECT_EQ(c.clutch, 1.0f);
    EXPECT_EQ(rider_controls_from_vector(v, 0, 0, &sticky, 1.0f).steer, 1.0f);

    struct shift_row {
        float sum;
        int shift;
    } shifts[] = {{0.5f, 0}, {0.51f, 1}, {-0.5f, 0}, {-1.0f, -1}, {0.0f, 0}};
    for (const shift_row& s : shifts) {
        v[cv_shift] = s.sum;
        EXPECT_EQ(rider_controls_from_vector(v, 1, 0, &sticky, 1.0f).shift, s.shift) << s.sum;
    }

    // The clutch lever pulled: the clutch opens at once; let out: it engages 4 ticks' worth a tick.
    struct clutch_row {
        float lever, current, clutch;
    } clutches[] = {
        {1.0f, 1.0f, 0.0f},
        {0.875f, 1.0f, 0.0f},
        {0.4375f, 1.0f, 0.5f},
        {0.0f, 0.0f, 4.0f * tick_length},
        {0.0f, 0.9f, 0.9f + 4.0f * tick_length},
        {0.0f, 0.99f, 1.0f},
    };
    for (const clutch_row& r : clutches) {
        v[cv_clutch] = r.lever;
        EXPECT_FLOAT_EQ(rider_controls_from_vector(v, 1, 0, &sticky, r.current).clutch, r.clutch) << r.lever << " " << r.current;
    }

    // Sticky Sit/Dab flips on each rise through 0.5.
    const float presses[] = {0.0f, 1.0f, 1.0f, 0.0f, 0.5f, 0.2f, 0.9f};
    const float sent[] = {0.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f};
    sticky = {0, 0.0f};
    for (int i = 0; i < 7; i++) {
        v[cv_sit_dab] = presses[i];
        EXPECT_EQ(rider_controls_from_vector(v, 1, 1, &sticky, 1.0f).sit_dab, sent[i]) << i;
    }

    // A broken axis sum never reaches the bike.
    for (float& x : v)
        x = NAN;
    c = rider_controls_from_vector(v, 1, 0, &sticky, NAN);
    for (float x : {c.steer, c.throttle, c.front_brake, c.rear_brake, c.sit_dab, c.back_up, c.lean, c.clutch})
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_EQ(c.shift, 0);

    float back[control_vector_size] = {};
    back[cv_back_up] = 0.6f;
    EXPECT_EQ(back_up_aborts_attempt(back, 1), 1);
    EXPECT_EQ(back_up_aborts_attempt(back, 0), 0);
    back[cv_back_up] = 0.5f;
    EXPECT_EQ(back_up_aborts_attempt(back, 1), 0);
}

TEST(frame_loop, camera_modes_views_and_sound) {
    struct settle_row {
        int mode, track, local, has_rider, settled;
    } settles[] = {
        {camera_title, 1, 1, 1, camera_rider},
        {camera_free, 1, 1, 1, camera_rider},
        {camera_chase, 1, 1, 1, camera_chase},
        {camera_editor, 1, 1, 1, camera_editor},
        {camera_free, 1, 0, 1, camera_free},
        {camera_rider, 1, 0, 0, camera_free},
        {camera_rider, 0, 1, 1, camera_title},
        {camera_title, 0, 0, 0, camera_title},
    };
    for (const settle_row& s : settles)
        EXPECT_EQ(settle_camera_mode(s.mode, s.track, s.local, s.has_rider), s.settled) << s.mode;

    EXPECT_EQ(next_camera_mode(camera_rider, 1), camera_editor);
    EXPECT_EQ(next_camera_mode(camera_rider, 0), camera_chase);
    EXPECT_EQ(next_camera_mode(camera_editor, 1), camera_chase);
    EXPECT_EQ(next_camera_mode(camera_chase, 0), camera_free);
    EXPECT_EQ(next_camera_mode(camera_free, 0), camera_rider);
    EXPECT_EQ(next_camera_mode(camera_title, 1), camera_title);

    const int order[] = {7, 3, 12};
    EXPECT_EQ(step_viewed_slot(order, 3, 7, -1), 7);   // Previous on the leader keeps the leader
    EXPECT_EQ(step_viewed_slot(order, 3, 12, 1), 12);  // Next on the last keeps the last
    EXPECT_EQ(step_viewed_slot(order, 3, 3, -1), 7);
    EXPECT_EQ(step_viewed_slot(order, 3, 3, 1), 12);
    EXPECT_EQ(step_viewed_slot(order, 3, 20, 1), 20);  // not in the order
    EXPECT_EQ(step_viewed_slot(order, 0, 5, 1), 5);    // no order at all
    EXPECT_EQ(may_change_view(1, 0, 0), 0);
    EXPECT_EQ(may_change_view(0, 0, 0), 1);
    EXPECT_EQ(may_change_view(1, 1, 0), 1);
    EXPECT_EQ(may_change_view(1, 0, 1), 1);

    EXPECT_FLOAT_EQ(engine_sound_gain(0, camera_chase, 0, 1, 10), 1.0f);
    EXPECT_FLOAT_EQ(engine_sound_gain(0, camera_chase, 1, 0, 10), 0.25f);  // a watched race under the menu
    EXPECT_FLOAT_EQ(engine_sound_gain(0, camera_chase, 1, 1, 10), 0.0f);
    EXPECT_FLOAT_EQ(engine_sound_gain(1, camera_chase, 0, 0, 10), 0.0f);
    EXPECT_FLOAT_EQ(engine_sound_gain(0, camera_editor, 0, 0, 10), 0.0f);
    EXPECT_FLOAT_EQ(engine_sound_gain(0, camera_rider, 0, 0, 5), 0.5f);

    EXPECT_EQ(tick_frozen(1, 1, 0), 1);
    EXPECT_EQ(tick_frozen(0, 1, 0), 0);
    EXPECT_EQ(tick_frozen(1, 1, 1), 0);
    EXPECT_EQ(tick_frozen(1, 0, 0), 0);
    EXPECT_EQ(tick_simulates(0, camera_rider, 0, 0), 1);
    EXPECT_EQ(tick_simulates(1, camera_rider, 0, 0), 0);
    EXPECT_EQ(tick_simulates(0, camera_title, 0, 0), 0);
    EXPECT_EQ(tick_simulates(0, camera_rider, 1, 0), 0);
    EXPECT_EQ(tick_simulates(0, camera_rider, 1, 12.5), 1);
}

TEST(frame_loop, warp_laps_and_the_rotated_lineup) {
    struct row {
        int g, first, per_lap, laps;
    } rows[] = {{0, 3, 5, 0}, {2, 3, 5, 0}, {3, 3, 5, 1}, {7, 3, 5, 1}, {8, 3, 5, 2}, {23, 3, 5, 5}, {9, 3, 0, 1}};
    for (const row& r : rows)
        EXPECT_EQ(warp_leader_laps(r.g, r.first, r.per_lap), r.laps) << r.g << " " << r.per_lap;
    int lineup[40];
    for (int i = 0; i < 40; i++)
        lineup[i] = 100 + i;
    rotate_lineup_by_one(lineup);
    EXPECT_EQ(lineup[0], 139);
    EXPECT_EQ(lineup[1], 100);
    EXPECT_EQ(lineup[39], 138);
}

namespace {

// A dispatcher over stub sinks that record what reached them.
struct dispatch : testing::Test {
    window_input input{};
    loop_state loop{};
    int page = -1, cursor = 5, guard = 0;
    dispatch_context cx{};
    std::vector<std::string> seen;

    static dispatch* self(void* user) { return static_cast<dispatch*>(user); }
    void SetUp() override {
        ASSERT_EQ(window_input_open(&input, nullptr, nullptr), 1);
        key_names_reset_for_tests();
        aliases_reset_for_tests();
        alias_add_library_defaults(0);
        bindings_reset();
        resolve_bindings(&input);
        resolve_menu_keys(&input);
        loop_state_init(&loop, 0, 0, 0.0);
        cx.input = &input;
        cx.menu_page = &page;
        cx.menu_cursor = &cursor;
        cx.page_changed_guard = &guard;
        cx.user = this;
        cx.menu_input = [](void* u, event_code c) { self(u)->seen.push_back("menu " + std::to_string(c)); };
        cx.editor_event = [](void* u, event_code c, int pressed) {
            self(u)->seen.push_back(std::string(pressed ? "editor down " : "editor up ") + std::to_string(c));
            return c == 'e' ? 1 : 0;
        };
        cx.step_tick = [](void* u) { self(u)->seen.push_back("step"); };
        cx.leave_editor_view = [](void* u) { self(u)->seen.push_back("leave editor"); };
        cx.seek_demo = [](void* u, float s) { self(u)->seen.push_back("seek " + std::to_string(int(s))); };
        cx.change_view = [](void* u, int d) { self(u)->seen.push_back("view " + std::to_string(d)); };
        cx.screenshot = [](void* u) { self(u)->seen.push_back("screenshot"); };
    }
    void TearDown() override {
        if (binding_capture.binding)
            capture_finish();
        window_input_close(&input);
        aliases_reset_for_tests();
        bindings_reset();
    }
    event_code code(const char* name) {
        event_code c = 0;
        EXPECT_EQ(input_code_from_name(&input, &c, name), 1) << name;
        return c;
    }
    void press(event_code c) {
        dispatch_event(&loop, &cx, c, 1);
        dispatch_event(&loop, &cx, c, 0);
    }
    void press(const char* name) { press(code(name)); }
};

}  // namespace

TEST_F(dispatch, esc_and_the_chat_key_open_and_close_pages) {
    loop.camera_mode = camera_rider;
    dispatch_event(&loop, &cx, code("esc"), 1);
    EXPECT_EQ(page, menu_page_main);
    EXPECT_EQ(cursor, 0);
    // The same Esc went on to the page it opened.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "menu " + std::to_string(code("esc")));
    dispatch_event(&loop, &cx, code("esc"), 0);
    EXPECT_EQ(seen.size(), 1u);  // releases never reach the menus
    press("esc");
    EXPECT_EQ(page, -1);
    press("t");  // the Chat key
    EXPECT_EQ(page, menu_page_console);
    press("esc");  // Esc on the console closes it
    EXPECT_EQ(page, -1);
    // No Chat in the editor view: the editor gets the key instead.
    loop.camera_mode = camera_editor;
    seen.clear();
    press("t");
    EXPECT_EQ(page, -1);
    EXPECT_EQ(seen.front(), "editor down " + std::to_string(code("t")));
    // The close box quits whatever is open.
    page = 3;
    dispatch_event(&loop, &cx, event_close, 1);
    EXPECT_EQ(loop.quit, 1);
}

TEST_F(dispatch, command_keys_act_only_where_they_may) {
    loop.camera_mode = camera_rider;
    press("pause");
    EXPECT_EQ(loop.paused, 1);
    press(".");
    press("pause");
    EXPECT_EQ(loop.paused, 0);
    press(".");  // Step only while paused
    cx.server_address_set = 1;
    press("pause");  // online there is no pause
    EXPECT_EQ(loop.paused, 0);
    press("\\");
    press("/");
    cx.viewed_local = 1;
    press("]");  // a local bike keeps the view...
    cx.spy_mode = 1;
    press("[");  // ...unless in spy mode
    press("s");
    EXPECT_EQ(seen, (std::vector<std::string>{"step", "seek -1", "seek 1", "view -1", "screenshot"}));

    // Tab cycles the views; from the editor view the editor is left first.
    cx.editor_enabled = 1;
    seen.clear();
    press(typed_tab);
    EXPECT_EQ(loop.camera_mode, camera_editor);
    press("s");  // no screenshot in the editor view
    press('e');  // consumed by the editor
    press(typed_tab);
    EXPECT_EQ(loop.camera_mode, camera_chase);
    // Tab's press changed the view, so its release already went to the editor; the second
    // Tab's release came after the editor was left.
    EXPECT_EQ(seen, (std::vector<std::string>{"editor up 9", "editor down " + std::to_string(code("s")),
                                              "editor up " + std::to_string(code("s")), "editor down 101",
                                              "editor up 101", "editor down 9", "leave editor"}));
    // In the title view only Esc and Chat do anything.
    loop.camera_mode = camera_title;
    seen.clear();
    press("pause");
    press(typed_tab);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(loop.camera_mode, camera_title);
}

TEST_F(dispatch, riding_keys_and_the_page_changed_guard) {
    loop.camera_mode = camera_rider;
    loop_tick_begin(&loop, page);
    dispatch_event(&loop, &cx, code("x"), 1);
    loop_tick_controls(&loop);
    EXPECT_EQ(loop.control_vector[cv_throttle], 1.0f);
    EXPECT_EQ(guard, 0);
    // A page opened in this tick: the next event finds it changed.
    page = menu_page_main;
    dispatch_event(&loop, &cx, code("down"), 1);
    EXPECT_EQ(guard, 1);
    EXPECT_EQ(loop.remembered_page, menu_page_main);
    // Riding keys keep their state under a menu, so letting go is never lost.
    dispatch_event(&loop, &cx, code("x"), 0);
    loop_tick_begin(&loop, page);
    loop_tick_controls(&loop);
    EXPECT_EQ(loop.control_vector[cv_throttle], 0.0f);
    // The primary button is the drag flag.
    dispatch_event(&loop, &cx, code("cursor-left"), 1);
    EXPECT_EQ(loop.dragging, 1);
    EXPECT_EQ(menu_hover_due(&loop, 1), 0);
    dispatch_event(&loop, &cx, code("cursor-left"), 0);
    loop.pointer_x = 10;
    EXPECT_EQ(menu_hover_due(&loop, 1), 1);
    EXPECT_EQ(menu_hover_due(&loop, 1), 0);  // the pointer has not moved since
}

TEST_F(dispatch, a_key_pressed_and_released_in_one_tick_reaches_the_menu_but_the_bike_sees_its_last_state) {
    event_queue queue{};
    const event_code x = code("x"), enter = code("enter");
    // Two ticks due at 9.9921875 and 10: the first takes the events at 9.990 and 9.991, the
    // second (the frame's last) the rest.
    event_push(&queue, x, 1, 9, 990000);
    event_push(&queue, x, 0, 9, 991000);
    event_push(&queue, enter, 1, 9, 995000);
    tick_clock clock = {10.0 - 2 * double(tick_length), 10.0 - 2 * double(tick_length)};
    tick_clock_advance(&clock, 2 * double(tick_length));
    tick_window w;
    std::vector<float> throttle;
    page = -1;
    while (tick_clock_next(&clock, 10.0, &w)) {
        loop_tick_begin(&loop, page);
        event_code c;
        int pressed;
        int32_t s, us;
        while (w.bounded ? event_pop_until(&queue, w.seconds, w.microseconds, &c, &pressed)
                         : event_pop(&queue, &c, &pressed, &s, &us)) {
            dispatch_event(&loop, &cx, c, pressed);
            if (c == x && pressed)
                page = menu_page_main;  // as if the press had opened a page
        }
        loop_tick_controls(&loop);
        throttle.push_back(loop.control_vector[cv_throttle]);
    }
    ASSERT_EQ(throttle.size(), 2u);
    EXPECT_EQ(throttle[0], 0.0f);  // pressed and released inside the first tick
    EXPECT_EQ(seen, (std::vector<std::string>{"menu " + std::to_string(enter)}));
}

TEST_F(dispatch, a_capture_takes_the_press_before_anything_else) {
    page = 10;
    watch_pots(&input, &control_bindings[binding_pause]);
    dispatch_event(&loop, &cx, code("F2"), 1);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(binding_capture.binding, nullptr);
    EXPECT_STREQ(control_bindings[binding_pause].key_name, "F2");
    press("F2");  // now the menu sees keys again
    EXPECT_EQ(seen.size(), 1u);
}

TEST(quit_signals, sigint_and_sigterm_set_the_quit_flag) {
    ASSERT_EQ(install_quit_signals(), 1);
    for (int sig : {SIGINT, SIGTERM}) {
        quit_signal = 0;
        ASSERT_EQ(raise(sig), 0);
        EXPECT_EQ(quit_signal, 1) << sig;
    }
    quit_signal = 0;
    ASSERT_EQ(raise(SIGPIPE), 0);  // ignored: the test goes on
    EXPECT_EQ(quit_signal, 0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
}
