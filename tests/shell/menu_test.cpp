// The menu pages' rules without a window: the cursor on every page, the chooser's and lists'
// paging, what Start hands to the race reset (and the lineup rotation after it), replays raced
// against, series placement and standings cells, the setup pages' edits, the controls capture
// and the quit confirmation.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/input.h"
#include "resources/detail.h"
#include "shell/bindings.h"
#include "shell/menu.h"
#include "shell/program.h"
#include "shell/settings.h"
#include "sim/bike_catalogue.h"
#include "sim/rider.h"
#include "sim/world.h"

namespace {

// What one call of the race reset was given.
struct started {
    bool time_trial;
    std::vector<int> lineup;
    std::string demo;
    int record;
    double minutes;
    int laps, skill;
};

// A game controller whose axes read what the test sets.
struct fake_stick {
    input_device device{};
    int axes[4] = {};
    static fake_stick* of(input_device* d) { return static_cast<fake_stick*>(d->data); }
    explicit fake_stick(const char* name) {
        device.name = name;
        device.button_count = 4;
        device.axis_count = 4;
        device.data = this;
        device.enable_buttons = [](input_device*) { return 1; };
        device.acquire = [](input_device*) { return 1; };
        device.release = [](input_device*) {};
        device.read_axis = [](input_device* d, int axis) { return of(d)->axes[axis]; };
        device.poll = [](input_device*) {};
        device.destroy = [](input_device*) {};
    }
};

struct menu : testing::Test {
    int page = page_main, cursor = 0, guard = 0, quit = 0;
    std::vector<started> starts;
    std::vector<demo_entry> demos;
    std::vector<series> series_list;
    series_counted counted;
    menu_context m{};
    window_input input{};
    fake_stick stick{"Joystick1"};

    void SetUp() override {
        ASSERT_EQ(window_input_open(&input, nullptr, nullptr), 1);
        key_names_reset_for_tests();
        aliases_reset_for_tests();
        stick.device.id = device_id_from_name(&input, "Joystick1");
        device_register(&input, &stick.device);
        settings_reset();
        bindings_reset();
        resolve_menu_keys(&input);
        menu_state_reset();
        m.page = &page;
        m.cursor = &cursor;
        m.guard = &guard;
        m.quit = &quit;
        m.hooks.user = this;
        m.hooks.input = &input;
        m.hooks.start_race = [](void* u, const int* lineup, const char* demo, int record, double minutes, int laps,
                                int skill) {
            started s{lineup == nullptr, {}, demo, record, minutes, laps, skill};
            if (lineup)
                s.lineup.assign(lineup, lineup + 40);
            static_cast<menu*>(u)->starts.push_back(s);
        };
        m.hooks.demos = &demos;
        m.hooks.series_list = &series_list;
        m.hooks.counted = &counted;
    }
    void TearDown() override {
        if (binding_capture.binding)
            capture_finish();
        close_binding_axes();
        input.devices = nullptr;  // the fake device lives in the fixture
        window_input_close(&input);
        aliases_reset_for_tests();
        bindings_reset();
    }
    event_code key(int index) { return event_code(menu_keys[index]); }
    void press(int index) { menu_input(&m, key(index)); }
    void open(int p, int c = 0) {
        page = p;
        cursor = c;
    }
    // A series of n robots (plates 100 + i) and the given events (moto or round-ending).
    series make_series(int n, int events) {
        series s;
        s.title = "Cup";
        s.robot_count = n;
        for (int i = 0; i < n; i++)
            s.plates[i] = 100 + i;
        s.events.resize(size_t(events));
        for (int e = 0; e < events; e++) {
            s.events[size_t(e)].name = "Moto " + std::to_string(e + 1);
            s.events[size_t(e)].track = 0;
            s.events[size_t(e)].laps = 3;
        }
        return s;
    }
};

}  // namespace

TEST_F(menu, the_cursor_stays_on_each_pages_rows) {
    struct row {
        int page, from, key, to;
    } rows[] = {
        {page_main, 0, menu_key_up, 0},          {page_main, 7, menu_key_down, 7},
        {page_main, 3, menu_key_down, 4},        {page_new_race, 46, menu_key_down, 46},
        {page_new_race, 1, menu_key_up, 0},      {page_time_trial, 4, menu_key_down, 4},
        {page_bike_setup, 23, menu_key_down, 23}, {page_suspension, 16, menu_key_down, 16},
        {page_stability, 12, menu_key_down, 12}, {page_controls, 20, menu_key_down, 20},
        {page_graphics_sound, 18, menu_key_down, 18}, {page_series_standings, 3, menu_key_down, 3},
        // Playback with no demos: past the empty rows to Next Page, and back to Prev Page.
        {page_playback, 2, menu_key_down, 23},   {page_playback, 23, menu_key_up, 2},
    };
    for (const row& r : rows) {
        open(r.page, r.from);
        press(r.key);
        EXPECT_EQ(cursor, r.to) << "page " << r.page << " from " << r.from;
        EXPECT_EQ(page, r.page);
    }
    // While the page-change guard is up every key is dropped.
    open(page_main, 0);
    guard = 1;
    press(menu_key_down);
    press(menu_key_enter);
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(page, page_main);
}

TEST_F(menu, list_pages_clamp_to_the_entries) {
    struct row {
        int page, count, clamped;
    } rows[] = {{0, 0, 0}, {1, 0, 0}, {-1, 5, 0}, {1, 20, 0}, {1, 21, 1}, {5, 45, 2}, {2, 40, 1}};
    for (const row& r : rows)
        EXPECT_EQ(list_page_clamp(r.page, r.count), r.clamped) << r.page << " of " << r.count;
}

TEST_F(menu, the_chooser_pages_through_45_options) {
    std::vector<std::string> texts;
    for (int i = 0; i < 45; i++)
        texts.push_back("Option " + std::to_string(i));
    std::vector<const char*> options;
    for (const std::string& t : texts)
        options.push_back(t.c_str());
    widget_choice choice = {"Thing", options.data(), 45, 0, {}};
    open(page_bike_setup, 6);
    open_chooser(&m, &choice, "Choose Thing");
    EXPECT_EQ(page, page_chooser);
    EXPECT_EQ(cursor, 0);
    EXPECT_STREQ(menus.chooser.rows[19].label, "Option 19");

    // Next Page twice, and a third time stays on the last page.
    for (int i = 0; i < 3; i++) {
        cursor = 22;
        press(menu_key_enter);
    }
    EXPECT_EQ(menus.chooser.page_index, 2);
    EXPECT_STREQ(menus.chooser.rows[4].label, "Option 44");
    EXPECT_EQ(menus.chooser.rows[5].label, nullptr);
    // Down from the fifth row skips the empty ones to Next Page; up comes back.
    cursor = 6;
    press(menu_key_down);
    EXPECT_EQ(cursor, 22);
    press(menu_key_up);
    EXPECT_EQ(cursor, 6);
    // Prev Page, then a row: option 20 + 3, back on the page the chooser came from.
    cursor = 1;
    press(menu_key_enter);
    EXPECT_EQ(menus.chooser.page_index, 1);
    cursor = 5;
    press(menu_key_enter);
    EXPECT_EQ(choice.index, 23);
    EXPECT_EQ(page, page_bike_setup);
    EXPECT_EQ(cursor, 0);
}

TEST_F(menu, start_hands_the_gates_to_the_reset_then_rotates_them) {
    game_settings_record& s = game_settings;
    for (widget_choice& g : s.gates)
        g.index = 0;
    s.gates[19].index = 1;  // Gate 20 Human
    s.gates[18].index = 3;  // Gate 19 a 2-stroke robot
    s.gates[39].index = 2;  // Gate 40 Robot
    s.record_demo.index = 1;
    s.minutes.value = 2;
    s.laps.value = 4;
    s.robot_skill.index = 2;
    m.hooks.rotate_lineup_count = 1;
    open(page_new_race, 1);
    press(menu_key_enter);
    ASSERT_EQ(starts.size(), 1u);
    const started& r = starts[0];
    EXPECT_FALSE(r.time_trial);
    EXPECT_EQ(r.lineup[19], 1);
    EXPECT_EQ(r.lineup[18], 3);
    EXPECT_EQ(r.lineup[39], 2);
    EXPECT_EQ(r.demo, "");
    EXPECT_EQ(r.record, 1);
    EXPECT_EQ(r.minutes, 2.0);
    EXPECT_EQ(r.laps, 4);
    EXPECT_EQ(r.skill, 2);
    EXPECT_EQ(page, page_none);
    // Rotated by one for the next start: Gate 21 Human, Gate 20 what Gate 19 held, Gate 1 Gate 40's.
    EXPECT_EQ(s.gates[20].index, 1);
    EXPECT_EQ(s.gates[19].index, 3);
    EXPECT_EQ(s.gates[0].index, 2);
}

TEST_F(menu, rotation_is_a_permutation_for_every_count) {
    for (int n : {0, 1, 7, 39}) {
        int lineup[40];
        for (int i = 0; i < 40; i++)
            lineup[i] = i;
        rotate_lineup(lineup, n);
        for (int i = 0; i < 40; i++)
            EXPECT_EQ(lineup[(i + n) % 40], i) << n;
    }
}

TEST_F(menu, a_replay_raced_against_places_the_player_and_never_records_over_itself) {
    demos = {{"@demos/default.qzdemo", "default"}, {"@demos/run.qzdemo", "run"}};
    game_settings_record& s = game_settings;
    for (widget_choice& g : s.gates)
        g.index = 2;
    s.playback_mode.index = playback_race_against;
    s.record_demo.index = 1;
    open(page_main, 1);
    press(menu_key_enter);  // Playback Race
    ASSERT_EQ(page, page_playback);
    EXPECT_STREQ(menus.playback.rows[1].label, "run");
    cursor = 4;  // the second demo
    press(menu_key_enter);
    cursor = 3;  // the recording file itself
    open(page_playback, 3);
    press(menu_key_enter);
    s.gates[6].index = 1;  // Gate 7 Human
    s.playback_mode.index = 0;
    open(page_playback, 4);
    press(menu_key_enter);
    ASSERT_EQ(starts.size(), 3u);
    struct row {
        const char* demo;
        int human_slot;  // -1: none
        int record;
    } expected[] = {{"@demos/run.qzdemo", 0, 1}, {"@demos/default.qzdemo", 0, 0}, {"@demos/run.qzdemo", -1, 0}};
    for (size_t i = 0; i < 3; i++) {
        const started& r = starts[i];
        EXPECT_EQ(r.demo, expected[i].demo) << i;
        EXPECT_EQ(r.record, expected[i].record) << i;
        EXPECT_EQ(r.laps, 10) << i;
        for (int slot = 0; slot < 40; slot++)
            EXPECT_EQ(r.lineup[size_t(slot)], slot == expected[i].human_slot ? 1 : 0) << i << " slot " << slot;
    }
}

TEST_F(menu, time_trial_start_has_no_lineup) {
    game_settings.robot_skill.index = 1;
    open(page_time_trial, 1);
    press(menu_key_enter);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_TRUE(starts[0].time_trial);
    EXPECT_EQ(starts[0].laps, 1000);
    EXPECT_EQ(starts[0].record, 0);
    EXPECT_EQ(starts[0].skill, 1);
    EXPECT_EQ(page, page_none);
}

TEST_F(menu, series_events_place_the_field_from_the_last_result) {
    // Five robots: the first event in file order with the player after them; the next from the
    // last finisher (slot 6) to the winner (slot 16), two gates apart.
    series small = make_series(5, 3);
    int lineup[40];
    ASSERT_EQ(series_event_lineup(&small, lineup), 1);
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(lineup[i], i < 5 ? 1000 + 100 + i : i == 5 ? 1 : 0) << i;
    const int places[6] = {3, 0, 5, 1, 4, 2};  // robot 1 won, robot 2 last, the player third
    std::memcpy(small.events[0].finishing, places, sizeof places);
    small.completed = 1;
    ASSERT_EQ(series_event_lineup(&small, lineup), 1);
    EXPECT_EQ(lineup[6], 1102);
    EXPECT_EQ(lineup[8], 1104);
    EXPECT_EQ(lineup[10], 1100);
    EXPECT_EQ(lineup[12], 1);
    EXPECT_EQ(lineup[14], 1103);
    EXPECT_EQ(lineup[16], 1101);
    small.completed = 3;
    EXPECT_EQ(series_event_lineup(&small, lineup), 0);

    // Twenty robots: from the middle out, the winner on slot 20; places beyond N count as last.
    series big = make_series(20, 2);
    for (int k = 0; k <= 20; k++)
        big.events[0].finishing[k] = k;  // robot k finished k-th, the player last
    big.events[0].finishing[0] = 30;     // out of range: as last
    big.completed = 1;
    ASSERT_EQ(series_event_lineup(&big, lineup), 1);
    const int table[21] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0, 20};
    // Last place (20): robot 0 (capped) first, then the player; then places 19..1.
    EXPECT_EQ(lineup[table[0]], 1100);
    EXPECT_EQ(lineup[table[1]], 1);
    for (int place = 19; place >= 1; place--)
        EXPECT_EQ(lineup[table[21 - place]], 1100 + place) << place;
}

TEST_F(menu, standings_cells_read_each_round) {
    series s = make_series(2, 6);
    // Round 1 one moto (event 0), round 2 two motos (1, 2), round 3 three motos (3, 4, 5).
    for (int e : {0, 2, 5})
        s.events[size_t(e)].round_points[0] = 25;
    for (series_event& e : s.events) {
        e.round_points[1] = 22;
        e.round_points[2] = 20;
        for (int k = 0; k < 3; k++)
            e.round_positions[k] = -1;
    }
    const int finishing[6][3] = {{1, 0, 2}, {0, 2, 1}, {2, 0, 1}, {0, 1, 2}, {1, 0, 2}, {0, 2, 1}};
    for (int e = 0; e < 6; e++)
        std::memcpy(s.events[size_t(e)].finishing, finishing[e], sizeof finishing[e]);
    s.events[0].round_positions[0] = 1;
    s.events[2].round_positions[0] = 0;
    int first[8], last[8];
    ASSERT_EQ(series_rounds(&s, first, last, 8), 3);
    EXPECT_EQ(first[1], 1);
    EXPECT_EQ(last[1], 2);
    EXPECT_EQ(first[2], 3);
    struct row {
        int completed, round, rider;
        const char* cell;
    } rows[] = {
        {0, 0, 0, "-"},          {1, 0, 0, "22 (2)"},    {2, 1, 0, "- (1-)"},     {3, 1, 0, "25 (1-3)"},
        {3, 2, 0, "-"},          {5, 2, 0, "- (1-2-)"},
    };
    for (const row& r : rows) {
        s.completed = r.completed;
        char text[64];
        standings_cell(&s, first[r.round], last[r.round], r.rider, text, sizeof text);
        EXPECT_STREQ(text, r.cell) << r.completed << " " << r.round;
    }
    s.completed = 6;
    s.events[5].round_positions[2] = 2;
    char text[64];
    standings_cell(&s, first[2], last[2], 2, text, sizeof text);
    EXPECT_STREQ(text, "20 (3-3-2)");
    // A cell never runs past its buffer.
    char small[6];
    standings_cell(&s, first[2], last[2], 2, small, sizeof small);
    EXPECT_STREQ(small, "20 (3");
}

TEST_F(menu, an_event_entered_twice_starts_and_counts_once) {
    series_list.push_back(make_series(5, 2));
    series_list.push_back(make_series(3, 1));
    open(page_series_list, 3);  // the second series
    press(menu_key_enter);
    ASSERT_EQ(page, page_series_standings);
    EXPECT_EQ(menus.current_series, 1);
    open(page_series_standings, 1);
    press(menu_key_enter);
    open(page_series_standings, 1);
    press(menu_key_enter);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(counted.series, 1);
    EXPECT_EQ(counted.event, 0);
    EXPECT_EQ(starts[0].laps, 3);
    // Practice starts it again without counting anything new.
    open(page_series_standings, 2);
    press(menu_key_enter);
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(counted.event, 0);
    // A complete series starts nothing; Reset Points starts it over.
    series_list[1].completed = 1;
    counted = {};
    open(page_series_standings, 1);
    press(menu_key_enter);
    EXPECT_EQ(starts.size(), 2u);
    EXPECT_EQ(counted.series, -1);
    open(page_series_standings, 3);
    press(menu_key_enter);
    EXPECT_EQ(series_list[1].completed, 0);
}

TEST_F(menu, the_series_list_hides_paging_it_cannot_do) {
    for (int i = 0; i < 21; i++)
        series_list.push_back(make_series(1, 1));
    open(page_main, 2);
    press(menu_key_enter);
    ASSERT_EQ(page, page_series_list);
    // First page: no Prev Page, so up from the first series goes to Back.
    cursor = 2;
    press(menu_key_up);
    EXPECT_EQ(cursor, 0);
    cursor = 22;
    press(menu_key_enter);
    EXPECT_EQ(menus.series_list.page_index, 1);
    // Last page of one series: down from it cannot reach the hidden Next Page.
    cursor = 2;
    press(menu_key_down);
    EXPECT_EQ(cursor, 2);
}

TEST_F(menu, stability_applies_its_preset_only_when_the_whole_number_changes) {
    game_settings_record& s = game_settings;
    widget_slider* const preset[12] = {&s.leveling,           &s.roll_damping,         &s.roll_limit_angle,
                                       &s.roll_limit_factor,  &s.steering_damping,     &s.steering_strength,
                                       &s.max_steering_force, &s.direct_steering,      &s.slow_damping_speed,
                                       &s.slow_damping_factor, &s.land_damping_falloff, &s.land_damping_factor};
    auto values = [&] {
        std::vector<double> v;
        for (const widget_slider* p : preset)
            v.push_back(p->value);
        return v;
    };
    apply_stability_preset(51);
    const std::vector<double> at_51 = values();
    s.stability.value = 50;
    apply_stability_preset(50);
    ASSERT_NE(values(), at_51);
    open(page_bike_setup, 10);
    press(menu_key_right);
    EXPECT_EQ(s.stability.value, 51);
    EXPECT_EQ(values(), at_51);
    // At 100 a right leaves the value, and the hand-set sliders stay.
    s.stability.value = 100;
    s.leveling.value = 3;
    press(menu_key_right);
    EXPECT_EQ(s.stability.value, 100);
    EXPECT_EQ(s.leveling.value, 3);
    // '*' on Stability opens the advanced page; on Name it is typed.
    menu_input(&m, '*');
    EXPECT_EQ(page, page_stability);
    open(page_bike_setup, 4);
    s.name.cursor = 0;
    menu_input(&m, '*');
    EXPECT_EQ(page, page_bike_setup);
    EXPECT_EQ(s.name_text[0], '*');
}

TEST_F(menu, a_new_bike_goes_back_to_default_graphics) {
    game_settings_record& s = game_settings;
    static const char* const skins[] = {"default", "crf250-red"};
    s.bike_graphics.options = skins;
    s.bike_graphics.count = 2;
    s.bike_graphics.index = 1;
    open(page_bike_setup, 3);
    press(menu_key_right);
    EXPECT_EQ(s.bike.index, 1);
    EXPECT_EQ(s.bike_graphics.index, 0);
    EXPECT_STREQ(s.bike_graphics.options[0], "default");
}

TEST_F(menu, crf250_2009_readouts) {
    // The catalogue's sprockets plus the slider, and springs and preloads in the ranges such a
    // bike's setup sheets give (fork about 0.4-0.5 kg/mm a leg, shock about 4.5-6 kg/mm).
    game_settings_record& s = game_settings;
    ASSERT_TRUE(choice_set(&s.bike, "crf250(2009)"));
    const bike_info* crf = bike_info_find("crf250(2009)");
    ASSERT_NE(crf, nullptr);
    char text[64], want[64];
    suspension_readout(10, text, sizeof text);
    snprintf(want, sizeof want, "%.2f teeth", double(crf->countershaft_teeth));
    EXPECT_STREQ(text, want);
    suspension_readout(11, text, sizeof text);
    snprintf(want, sizeof want, "%.2f teeth", double(crf->rear_sprocket_teeth));
    EXPECT_STREQ(text, want);
    s.front_sprocket.value = -1;
    suspension_readout(10, text, sizeof text);
    snprintf(want, sizeof want, "%.2f teeth", double(crf->countershaft_teeth) - 1.0);
    EXPECT_STREQ(text, want);
    struct row {
        int row;
        const char* unit;
        double low, high;
    } rows[] = {{3, "kg/mm", 0.35, 0.55}, {8, "kg/mm", 4.0, 6.5}, {4, "mm", 0.0, 30.0},
                {5, "mm", 50.0, 200.0}, {9, "mm", 0.0, 30.0}};
    for (const row& r : rows) {
        suspension_readout(r.row, text, sizeof text);
        double value = -1;
        char unit[16] = "";
        ASSERT_EQ(sscanf(text, "%lf %15s", &value, unit), 2) << text;
        EXPECT_STREQ(unit, r.unit) << r.row;
        EXPECT_GE(value, r.low) << r.row << ": " << text;
        EXPECT_LE(value, r.high) << r.row << ": " << text;
    }
    // More spring reads more.
    suspension_readout(3, text, sizeof text);
    const std::string at_50 = text;
    s.fork_spring_rate.value = 80;
    suspension_readout(3, text, sizeof text);
    EXPECT_GT(atof(text), atof(at_50.c_str()));
    // Rows without a readout, and a bike not in the catalogue, show none.
    suspension_readout(1, text, sizeof text);
    EXPECT_STREQ(text, "");
    static const char* const unknown[] = {"nothing"};
    s.bike.options = unknown;
    s.bike.count = 1;
    s.bike.index = 0;
    suspension_readout(3, text, sizeof text);
    EXPECT_STREQ(text, "");
}

TEST_F(menu, the_controls_page_binds_a_key_and_a_centred_stick) {
    ASSERT_EQ(window_add_axis_name(&input, "Joystick1 axis 0"), 1);
    ASSERT_EQ(window_add_axis_name(&input, "Joystick1 axis 1"), 1);
    ASSERT_EQ(window_axis_names_finish(&input), 1);
    // Throttle (row 1) to a key; Esc cancels a capture.
    open(page_controls, 1);
    press(menu_key_enter);
    ASSERT_EQ(binding_capture.binding, &control_bindings[binding_throttle]);
    EXPECT_EQ(binding_row_text(&control_bindings[binding_throttle]), "<<PRESS A KEY>>");
    event_code k = 0;
    ASSERT_EQ(input_code_from_name(&input, &k, "k"), 1);
    EXPECT_EQ(capture_key_press(&input, k), capture_bound);
    EXPECT_EQ(control_bindings[binding_throttle].key_code, k);
    EXPECT_EQ(binding_config_line(&control_bindings[binding_throttle]).rfind("throttle_key=(k)", 0), 0u);
    open(page_controls, 2);
    press(menu_key_enter);
    EXPECT_EQ(capture_key_press(&input, key(menu_key_esc)), capture_cancelled);
    EXPECT_EQ(binding_config_line(&control_bindings[binding_front_brake]), "front_brake_key=(k)c\n");

    // Left (row 4) to a stick pushed left; the stick already held over half-way is left out.
    stick.axes[1] = 30000;
    open(page_controls, 4);
    press(menu_key_enter);
    stick.axes[1] = 32767;
    EXPECT_EQ(capture_poll_axes(), 0);
    stick.axes[0] = -20000;
    EXPECT_EQ(capture_poll_axes(), 1);
    EXPECT_EQ(binding_config_line(&control_bindings[binding_left]),
              "left_key=(-0.062500,-0.937500)Joystick1 axis 0\n");
    EXPECT_EQ(binding_row_text(&control_bindings[binding_left]), "Joystick1 axis 0 (Negative)");
    // A control without a binding shows "None".
    parse_control_binding(&control_bindings[binding_chat], "");
    EXPECT_EQ(binding_row_text(&control_bindings[binding_chat]), "None");
}

TEST_F(menu, the_quit_page_answers_keys_but_not_drags) {
    open(page_main, 7);
    press(menu_key_enter);
    EXPECT_EQ(page, page_quit);
    EXPECT_EQ(guard, 1);  // the same press does not answer the new page
    guard = 0;
    menu_input(&m, event_code(drag_event));
    EXPECT_EQ(quit, 0);
    press(menu_key_enter);
    EXPECT_EQ(quit, 1);
}

TEST_F(menu, hover_moves_the_cursor_to_the_row_under_the_pointer) {
    open(page_main, 0);
    for (int i = 0; i < main_menu_buttons; i++)
        menus.main_buttons[i].rect = {100, 100 + 30 * i, 400, 125 + 30 * i};
    pointer_x = 200;
    pointer_y = 100 + 30 * 5 + 10;
    menu_hover(&m);
    EXPECT_EQ(cursor, 5);
    pointer_y = 128;  // between two rows: the cursor stays
    menu_hover(&m);
    EXPECT_EQ(cursor, 5);
    // The rows come in row order on a page drawn out of order (Bike Setup's right column).
    open(page_bike_setup, 0);
    const widget_rect* rects[menu_rect_max];
    menu_row_rects(&m, rects);
    EXPECT_EQ(rects[3], &game_settings.bike.rect);
    EXPECT_EQ(rects[10], &game_settings.stability.rect);
    EXPECT_EQ(rects[23], &game_settings.lean_indicator.rect);
    EXPECT_EQ(rects[24], nullptr);
}

TEST_F(menu, a_switch_to_full_screen_and_back_keeps_the_windows_size) {
    static const char* const modes[] = {"Default Fullscreen", "Windowed", "800x600"};
    game_settings_record& s = game_settings;
    s.video_mode.options = modes;
    s.video_mode.count = 3;
    s.video_mode.index = video_mode_windowed;
    menu_state_reset();
    const detail_settings_record saved = detail_settings;
    detail_settings.xres = 640;
    detail_settings.yres = 480;
    struct mode_call {
        int width, height, fullscreen;
    };
    static std::vector<mode_call> calls;
    calls.clear();
    m.hooks.set_video_mode = [](void*, int w, int h, int f) { calls.push_back({w, h, f}); };
    auto choose_and_switch = [&](int key_index) {
        open(page_graphics_sound, 1);
        press(key_index);
        cursor = 2;
        press(menu_key_enter);
    };
    choose_and_switch(menu_key_left);   // Default Fullscreen: the desktop
    // Full screen, the game keeps the screen's size while "Windowed" is chosen again.
    detail_settings.xres = 1280;
    detail_settings.yres = 1024;
    choose_and_switch(menu_key_right);  // Windowed
    choose_and_switch(menu_key_right);  // 800x600, full screen
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].fullscreen, 1);
    EXPECT_EQ(calls[0].width, 0);
    EXPECT_EQ(calls[1].fullscreen, 0);
    EXPECT_EQ(calls[1].width, 640);
    EXPECT_EQ(calls[1].height, 480);
    EXPECT_EQ(detail_settings.xres, 640);
    EXPECT_EQ(calls[2].fullscreen, 1);
    EXPECT_EQ(calls[2].width, 800);
    EXPECT_EQ(calls[2].height, 600);
    EXPECT_EQ(menus.video_mode_in_use, 2);
    detail_settings = saved;
}

TEST_F(menu, setup_edits_reach_the_players_bike_at_once_and_no_other) {
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    rider* bike = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(bike, nullptr);
    static rider* local = nullptr;
    m.hooks.local_rider = [](void*) { return local; };
    game_settings_record& s = game_settings;
    struct row {
        int page, row, key;
    } edits[] = {
        {page_stability, 1, menu_key_right},     // Leveling
        {page_bike_setup, 12, menu_key_left},    // Braking Torque (Front)
        {page_suspension, 3, menu_key_right},    // Fork Spring Rate
        {page_bike_setup, 16, menu_key_right},   // Front Brake: Antilock
    };
    for (bool watching_another : {true, false}) {
        local = watching_another ? nullptr : bike;
        for (const row& e : edits) {
            open(e.page, e.row);
            press(e.key);
        }
        const float fork_at_edit = bike->fork_spring;
        if (watching_another) {
            // The settings moved; the bike watched keeps its own setup.
            EXPECT_NE(float(s.leveling.value), bike->leveling);
            EXPECT_NE(float(s.brake_torque.value), bike->brake_torque);
        } else {
            EXPECT_EQ(float(s.leveling.value), bike->leveling);
            EXPECT_EQ(float(s.brake_torque.value), bike->brake_torque);
            EXPECT_EQ(rider_front_antilock(bike), s.front_brake.index);
            // One more step of spring stiffens the fork.
            open(page_suspension, 3);
            press(menu_key_right);
            EXPECT_GT(bike->fork_spring, fork_at_edit);
        }
    }
    local = nullptr;
    free_rider(bike);
    race_world_destroy(w);
}
