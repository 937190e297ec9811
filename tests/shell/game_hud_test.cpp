// What the game's HUD reads from a race: the final order with its penalties and the best laps
// the results file gives, the viewed rider's place, gap, laps and the riders about to lap him,
// an empty camera slot, and the console's HUD lines across the ring's wrap.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "race/race_fixture.h"
#include "render/hud.h"
#include "resources/util.h"
#include "shell/game_hud.h"

namespace {

struct GameHud : RaceTest {
    hud_view v = {};
    static hud_draw_list list;
    void ride(rider* r, const std::vector<int>& ticks) {
        rider_set_gates_passed(r, 0);
        for (size_t i = 0; i < ticks.size(); i++)
            rider_set_gate_time(r, int(i), ticks[i]);
        r->gates_passed = int(ticks.size());
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (int i = 0; i < list.count; i++)
            if (list.items[i].kind != hud_item_quad)
                out.push_back(list.items[i].text);
        return out;
    }
    bool has_text(const std::string& t) const {
        for (const std::string& s : texts())
            if (s == t)
                return true;
        return false;
    }
};
hud_draw_list GameHud::list;

TEST_F(GameHud, FinalResultsWithPenaltiesAndTheResultsFilesBestLaps) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    race->clock.time_limit = 0;
    race->clock.laps = 5;
    w->race.finishing_lap = 5;
    w->race.gate_drop_tick = 0;
    // Five laps of 1000 ticks with gates 12 and 13 skipped: two laps and 500 ticks of penalty.
    ride(add_rider(0, control_robot), {300, 600, 1000, 1300, 1600, 2000, 2300, 2600, 3000, 3300, 3600, 4000, -1, -1, 5000});
    std::vector<int> slow;
    for (int g = 0; g < 15; g++)
        slow.push_back(1915 * (g + 1));
    ride(add_rider(1, control_robot), slow);
    ride(add_rider(2, control_robot), {300, 600, 1000, -1, -1, 1500});
    ride(add_rider(3, control_robot), {300, 600, 1000, 1300, 1600, 2000});
    for (rider* r : race->riders)
        if (r)
            r->finished = 1;
    race_update_order(race);
    ASSERT_EQ(race->results_final, 1);

    hud_view_from_race(&v, race, 1);
    ASSERT_EQ(v.row_count, race->final_count);
    for (int i = 0; i < v.row_count; i++) {
        const race_order_entry& e = race->final_order[i];
        EXPECT_EQ(v.rows[i].gates, e.gates) << i;
        EXPECT_EQ(v.rows[i].tick, e.tick) << i;
        EXPECT_STREQ(v.rows[i].number, rider_number(race->riders[e.slot]));
        EXPECT_EQ(v.rows[i].camera, e.slot == 1);
    }
    EXPECT_FLOAT_EQ(v.total_race_time, float(race->final_order[0].tick) * tick_length);

    // The best lap of each row is the one the results file names.
    std::istringstream file(race_results_text(race));
    std::string line;
    std::getline(file, line);
    std::getline(file, line);
    for (int i = 0; i < v.row_count; i++) {
        ASSERT_TRUE(std::getline(file, line));
        char number[16], bike[32], total[32], best_time[32];
        int laps = 0, best = -1;
        ASSERT_EQ(sscanf(line.c_str(), "%15s | %31s | %d | %31s | %d | %31s", number, bike, &laps, total, &best, best_time),
                  6)
            << line;
        EXPECT_STREQ(v.rows[i].number, number);
        EXPECT_EQ(v.rows[i].best_lap, best) << line;
        char shown[32];
        hud_format_clock(v.rows[i].best_time, 1, shown, sizeof(shown));
        EXPECT_STREQ(shown, best_time) << line;
    }

    hud_layout_overlays(&v, &list);
    EXPECT_TRUE(has_text("Final Results"));
    // Rider 1 kept 9 gates of 15 (three laps of five) and got the half lap back as 500 ticks.
    EXPECT_TRUE(has_text("  1 penalized 2 laps 3.91 seconds for cutting track"));
    int penalties = 0;
    for (const std::string& s : texts())
        penalties += s.find("penalized") != std::string::npos;
    int penalised_rows = 0;
    for (int i = 0; i < race->final_count; i++) {
        const rider* r = race->riders[race->final_order[i].slot];
        penalised_rows += rider_gate_tick(r, rider_gates_passed(r) - 1) < race->final_order[i].tick;
    }
    EXPECT_EQ(penalties, penalised_rows);
    EXPECT_GE(penalties, 2) << "the lap cutter and the rider cut back to the first lap";
}

TEST_F(GameHud, TheViewedRidersPlaceGapLapsAndTheRidersAboutToLapHim) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    race->clock.time_limit = 0;
    race->clock.laps = 5;
    w->race.finishing_lap = 5;
    w->race.gate_drop_tick = 640;
    w->race.current_tick = 1700;
    ride(add_rider(4, control_robot), {300, 600, 1000, 1100, 1200, 1300});
    ride(add_rider(2, control_robot), {310, 620, 1050, 1150, 1250, 1300 + 294});
    ride(add_rider(7, control_robot), {400, 800, 1200});
    race_update_order(race);
    ASSERT_EQ(race->order_count, 3);

    hud_view_from_race(&v, race, 2);
    ASSERT_EQ(v.has_rider, 1);
    EXPECT_STREQ(v.number, "3");
    EXPECT_EQ(v.place, 1);
    EXPECT_FLOAT_EQ(v.gap, -294.0f * tick_length);
    EXPECT_EQ(v.laps_completed, 2);
    EXPECT_FLOAT_EQ(v.last_lap, rider_lap_time(race->riders[2], 2));
    EXPECT_GT(v.last_lap, 0.0f);
    EXPECT_FLOAT_EQ(v.best_lap, v.last_lap) << "lap 2 is the only one that counts";
    EXPECT_STREQ(v.lapping, "") << "nobody is ahead of him in gates by a lap";
    EXPECT_STREQ(v.race_length, "5 laps");
    EXPECT_FLOAT_EQ(v.race_time, float(1700 - 640) * tick_length);
    // Standing at rest facing +x on flat ground: upright, the arrow along the frame's z axis.
    EXPECT_NEAR(v.lean_angle, 0.0f, 0.1f);
    ASSERT_EQ(v.arrow, 1);
    EXPECT_NEAR(v.arrow_dx * v.arrow_dx + v.arrow_dz * v.arrow_dz, 1.0f, 1e-4f);
    EXPECT_NEAR(std::fabs(v.arrow_dx), 1.0f, 0.05f);
    EXPECT_EQ(v.world_size, w->track.ground.extent);

    // The leader sees +2.3. The last rider passed gate 2 at tick 1200; the leader, a lap on,
    // came by 100 ticks later (warned of), the second 394 later (over 3 s, not).
    hud_view_from_race(&v, race, 4);
    EXPECT_EQ(v.place, 0);
    EXPECT_FLOAT_EQ(v.gap, 294.0f * tick_length);
    hud_view_from_race(&v, race, 7);
    EXPECT_EQ(v.place, 2);
    EXPECT_STREQ(v.lapping, " 5 ");
    EXPECT_FLOAT_EQ(v.last_lap, 0.0f) << "no lap after the first";

    // An empty slot or none: the rows and the title stay, no rider's instruments.
    for (int slot : {0, -1, 40}) {
        hud_view_from_race(&v, race, slot);
        EXPECT_EQ(v.has_rider, 0) << slot;
        EXPECT_EQ(v.arrow, 0) << slot;
        EXPECT_EQ(v.row_count, 3) << slot;
        for (int i = 0; i < v.row_count; i++)
            EXPECT_EQ(v.rows[i].camera, 0);
    }
}

TEST_F(GameHud, ConsoleLinesOldestFirstAcrossTheWrap) {
    console_clear();
    snprintf(console.lines[console_lines - 2], console_line_size, "first");
    snprintf(console.lines[console_lines - 1], console_line_size, "second");
    snprintf(console.lines[0], console_line_size, "third");
    console.next = 1;
    console.shown = 3;
    hud_view_console(&v, &console);
    ASSERT_EQ(v.console_count, 3);
    EXPECT_STREQ(v.console[0], "first");
    EXPECT_STREQ(v.console[1], "second");
    EXPECT_STREQ(v.console[2], "third");
    console.shown = 99;  // never more than the HUD's five
    hud_view_console(&v, &console);
    EXPECT_EQ(v.console_count, hud_console_lines);
    console_clear();
}

}  // namespace
