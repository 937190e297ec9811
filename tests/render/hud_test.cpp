// The HUD's formatters and the overlays' layout, headless: race length, best lap, gaps, the
// warning of riders about to lap, the needle, the gear cell, the lean colours, the title's fade, the frame rate
// with no recorded interval, the pit board's lines and the results table with penalties.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/vec.h"
#include "render/hud.h"
#include "sim/physics.h"

namespace {

constexpr int ticks_per_second = 128;

hud_order_row row(const char* number, int gates, int tick) {
    hud_order_row r = {};
    snprintf(r.number, sizeof(r.number), "%s", number);
    r.gates = gates;
    r.tick = tick;
    r.own_tick = tick;
    return r;
}

// The items of a layout whose text is t.
std::vector<const hud_item*> items_with(const hud_draw_list& l, const std::string& t) {
    std::vector<const hud_item*> found;
    for (int i = 0; i < l.count; i++)
        if (l.items[i].kind != hud_item_quad && t == l.items[i].text)
            found.push_back(&l.items[i]);
    return found;
}

std::vector<std::string> texts(const hud_draw_list& l) {
    std::vector<std::string> out;
    for (int i = 0; i < l.count; i++)
        if (l.items[i].kind != hud_item_quad)
            out.push_back(l.items[i].text);
    return out;
}

TEST(HudFormat, RaceLength) {
    const struct {
        int limit_ticks, laps;
        const char* text;
    } cases[] = {
        {0, 3, "3 laps"},
        {5 * 60 * ticks_per_second, 2, "5 minutes + 2 laps"},
        {5 * 60 * ticks_per_second, 0, "5 minutes"},
        {150 * ticks_per_second, 0, "3 minutes"},       // 2.5 minutes round up
        {149 * ticks_per_second, 1, "2 minutes + 1 laps"},
    };
    for (const auto& c : cases) {
        char out[64];
        hud_format_race_length(c.limit_ticks, c.laps, out, sizeof(out));
        EXPECT_STREQ(out, c.text) << c.limit_ticks << " " << c.laps;
    }
}

TEST(HudFormat, BestLapSkipsTheFirstLapAndLapsWithoutATime) {
    const struct {
        std::vector<float> laps;  // lap 1 first
        int best;
        float time;
    } cases[] = {
        {{30, 40, 45}, 2, 40},          // lap 1 is faster but never counts
        {{50, 44, 41, 47}, 3, 41},
        {{50, 0, 45, 0}, 3, 45},        // a lap without a time is passed over, first or not
        {{50, 0, 0}, 0, 0},             // none with a time: no best lap at all
        {{50, 40, 40}, 2, 40},          // ties go to the earlier lap
        {{30}, 0, 0},
        {{}, 0, 0},
    };
    for (const auto& c : cases) {
        float time = -1;
        EXPECT_EQ(hud_best_lap(c.laps.data(), int(c.laps.size()), &time), c.best) << c.laps.size();
        EXPECT_EQ(time, c.time);
    }
}

TEST(HudFormat, GapToTheRiderAheadAndTheLeadersToTheSecond) {
    // The leader 2.3 s ahead at the same gate.
    std::vector<hud_order_row> rows = {row("1", 4, 1000), row("2", 4, 1000 + 294), row("3", 2, 900)};
    const int leader_times[] = {100, 400, 700, 1000}, second_times[] = {110, 420, 760, 1294};
    const int third_times[] = {150, 900};
    rows[0].times = {leader_times, 4};
    rows[1].times = {second_times, 4};
    rows[2].times = {third_times, 2};
    char board[64];
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 3, 0), 294);
    snprintf(board, sizeof(board), "%+.1f", double(float(hud_pit_board_gap(rows.data(), 3, 0)) * tick_length));
    EXPECT_STREQ(board, "+2.3");
    snprintf(board, sizeof(board), "%+.1f", double(float(hud_pit_board_gap(rows.data(), 3, 1)) * tick_length));
    EXPECT_STREQ(board, "-2.3");
    // Fewer gates: both riders' ticks at the last gate the third passed (index 1).
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 3, 2), 420 - 900);
    // A tick below 1 on either side gives no gap; so does an order of one.
    rows[2].times = {nullptr, 0};
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 3, 2), 0);
    rows[1].tick = 0;
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 3, 0), 0);
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 1, 0), 0);
    EXPECT_EQ(hud_pit_board_gap(rows.data(), 3, 3), 0) << "a place outside the order";
}

TEST(HudFormat, RidersAboutToLap) {
    // F = 2, N = 3. The rider at place 1 has passed 5 gates (last at tick 1000). The one ahead has
    // 7: its last gate is whole laps on from gate 3, which this rider passed at tick g; it is
    // about to lap him when it came by there less than 3 s after him.
    const int first = 2, per_lap = 3;
    struct variant {
        const char* what;
        int my_gates, my_tick, their_gates, their_tick, g;
        int order;
        int lap_gates;
        bool listed;
    } cases[] = {
        {"listed", 5, 1000, 7, 1100, 900, 2, per_lap, true},
        {"more than a lap ahead: gate 2 (tick 500)", 5, 1000, 9, 600, 900, 2, per_lap, true},
        {"still in the first lap", 1, 1000, 7, 1100, 900, 2, per_lap, false},
        {"not ahead in gates", 7, 1000, 7, 1100, 900, 2, per_lap, false},
        {"no time at gate 3", 5, 1000, 7, 1100, -1, 2, per_lap, false},
        {"ahead of him at gate 3", 5, 1000, 7, 800, 900, 2, per_lap, false},
        {"gate 3 more than 15 s before his last", 5, 900 + 15 * 128 + 1, 7, 1100, 900, 2, per_lap, false},
        {"15 s exactly", 5, 900 + 15 * 128, 7, 1100, 900, 2, per_lap, true},
        {"3 s or more behind him", 5, 1000, 7, 900 + 3 * 128, 900, 2, per_lap, false},
        {"alone in the order", 5, 1000, 7, 1100, 900, 1, per_lap, false},
        {"laps without gates", 5, 1000, 7, 1100, 900, 2, 0, false},
    };
    for (const auto& c : cases) {
        hud_order_row rows[2] = {row("12", c.their_gates, c.their_tick), row("7", c.my_gates, c.my_tick)};
        const int my_times[7] = {100, 300, 500, c.g, c.my_tick, c.my_tick, c.my_tick};
        rows[1].times = {my_times, c.my_gates};
        char out[64];
        const int p = c.order < 2 ? 0 : 1;
        const int n = hud_lapping_text(p == 0 ? &rows[1] : rows, c.order, p, first, c.lap_gates, out, sizeof(out));
        EXPECT_EQ(n, c.listed ? 1 : 0) << c.what;
        EXPECT_STREQ(out, c.listed ? " 12 " : "") << c.what;
    }
    // Two riders listed are joined.
    hud_order_row rows[3] = {row("12", 7, 1100), row("3", 7, 1120), row("7", 5, 1000)};
    const int mine[5] = {100, 300, 500, 900, 1000};
    rows[2].times = {mine, 5};
    char out[64];
    EXPECT_EQ(hud_lapping_text(rows, 3, 2, first, per_lap, out, sizeof(out)), 2);
    EXPECT_STREQ(out, " 12  3 ");
}

TEST(HudFormat, NeedleGearCellLeanColourAndTitleAlpha) {
    EXPECT_FLOAT_EQ(hud_needle_degrees(0), -135.0f);
    EXPECT_FLOAT_EQ(hud_needle_degrees(8000), 0.0f) << "straight up";
    EXPECT_FLOAT_EQ(hud_needle_degrees(16000), 135.0f);

    const struct {
        int gear;
        float u, v;
    } gears[] = {{0, 0, 0}, {1, 1 / 3.0f, 0}, {4, 1 / 3.0f, 1 / 3.0f}, {8, 2 / 3.0f, 2 / 3.0f}, {9, 0, 0}, {-1, 0, 0}};
    for (const auto& g : gears) {
        float u, v;
        hud_gear_cell(g.gear, &u, &v);
        EXPECT_FLOAT_EQ(u, g.u) << g.gear;
        EXPECT_FLOAT_EQ(v, g.v) << g.gear;
    }

    const struct {
        float degrees;
        bool red;
    } leans[] = {{40, true}, {-40, true}, {30, false}, {-30, false}, {0, false}};
    for (const auto& l : leans) {
        // The ground normal as the bike sees it, tipped by the lean.
        const float a = l.degrees * pi_f / 180.0f;
        const float n[3] = {std::sin(a) * 3.0f, std::cos(a) * 3.0f, 0.5f};
        const float angle = hud_lean_angle(n);
        EXPECT_NEAR(angle, a, 1e-5f);
        float inner[4], outer[4];
        hud_lean_colours(angle, inner, outer);
        EXPECT_EQ(inner[0], l.red ? 1.0f : 0.0f) << l.degrees;
        EXPECT_EQ(outer[0], l.red ? 1.0f : 0.0f) << l.degrees;
        EXPECT_EQ(inner[3], 0.0f);
        EXPECT_EQ(outer[3], 0.25f);
    }
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float zero[3] = {0, 0, 1}, bad[3] = {nan, 1, 0};
    EXPECT_EQ(hud_lean_angle(zero), 0.0f);
    EXPECT_EQ(hud_lean_angle(bad), 0.0f);

    EXPECT_FLOAT_EQ(hud_title_alpha(0.0f), 1.0f);
    EXPECT_FLOAT_EQ(hud_title_alpha(2.5f), 0.5f);
    EXPECT_FLOAT_EQ(hud_title_alpha(3.0f), 0.0f);
    EXPECT_FLOAT_EQ(hud_title_alpha(60.0f), 0.0f);
}

TEST(HudFormat, FrameRateWithoutARecordedInterval) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double interval;
        int fps;
    } cases[] = {{1.0 / 64.0, 64}, {0.0625, 16}, {0.3, 3}, {0.0, 0}, {-0.01, 0}, {inf, 0},
                 {std::numeric_limits<double>::quiet_NaN(), 0}, {1e-12, 1000000}};
    for (const auto& c : cases)
        EXPECT_EQ(hud_frames_per_second(c.interval), c.fps) << c.interval;

    hud_view v = {};
    v.draw_fps = 1;
    v.draw_time = 1;
    v.race_time = 83.45f;
    static hud_draw_list list;
    hud_layout_overlays(&v, &list);
    const std::vector<std::string> want = {"FPS - 0", "Time - 1:23.4 "};
    EXPECT_EQ(texts(list), want);
}

TEST(HudFormat, Clock) {
    const struct {
        float seconds;
        int thousandths;
        const char* text;
    } cases[] = {{83.45f, 0, "1:23.4"}, {83.45f, 1, "1:23.450"}, {59.99f, 0, "0:59.9"}, {600.0f, 1, "10:00.000"},
                 {-2.0f, 0, "0:00.0"}, {std::numeric_limits<float>::quiet_NaN(), 1, "0:00.000"}};
    for (const auto& c : cases) {
        char out[32];
        hud_format_clock(c.seconds, c.thousandths, out, sizeof(out));
        EXPECT_STREQ(out, c.text) << c.seconds;
    }
}

TEST(HudFormat, PitBoardLines) {
    hud_view v = {};
    snprintf(v.number, sizeof(v.number), "%s", "23");
    v.place = 1;
    v.laps_completed = 2;
    v.gap = -2.3f;
    v.last_lap = 83.45f;
    v.best_lap = 81.0f;
    char lines[5][64];
    hud_pit_board_lines(&v, lines);
    EXPECT_STREQ(lines[0], "23");
    EXPECT_STREQ(lines[1], "L3 P2");
    EXPECT_STREQ(lines[2], "-2.3 ");
    EXPECT_STREQ(lines[3], "Last - 1:23.4 ");
    EXPECT_STREQ(lines[4], "Best - 1:21.0");
    v.time_trial = 1;
    v.last_lap = 0;
    v.best_lap = 0;
    hud_pit_board_lines(&v, lines);
    EXPECT_STREQ(lines[1], "P2");
    EXPECT_STREQ(lines[3], "") << "no last lap yet";
    EXPECT_STREQ(lines[4], "");
}

struct Results : testing::Test {
    hud_view v = {};
    static hud_draw_list list;
    void SetUp() override {
        // F = 3, N = 3; everyone finished. "7" lost two laps and 500 ticks, "12" 512 ticks.
        v.first_lap_gates = 3;
        v.lap_gates = 3;
        v.results_final = 1;
        v.rows[0] = row("4", 15, 6000);
        v.rows[1] = row("12", 15, 6400);
        v.rows[1].own_tick = 6400 - 512;
        v.rows[2] = row("7", 9, 5500);
        v.rows[2].own_tick = 5000;
        v.rows[2].laps_completed = 5;
        v.rows[3] = row("9", 6, 3000);
        for (int i = 0; i < 3; i++) {
            v.rows[i].finished = 1;
            v.rows[i].best_time = 41.5f + float(i);
            v.rows[i].best_lap = 2 + i;
        }
        v.rows[1].camera = 1;
        v.row_count = 4;
        v.total_race_time = float(6000 - 640) * tick_length;
    }
};
hud_draw_list Results::list;

TEST_F(Results, FinalTableWithPenalties) {
    hud_layout_overlays(&v, &list);
    const std::vector<std::string> want = {
        "Final Results", "No.", "Lap", "Gap", "Best Time", "BLap",
        "  4", "L5", "  0.000", "0:41.500", "(2)",
        " 12", "L5", "  3.125", "0:42.500", "(3)",
        "  7", "L3", " -7.031", "0:43.500", "(4)",
        "Total Race Time: 0:41.875",
        " 12 penalized 4.00 seconds for cutting track",
        "  7 penalized 2 laps 3.91 seconds for cutting track",
    };
    EXPECT_EQ(texts(list), want) << "the unfinished rider has no row";
    // The camera's row is white, the others light grey; columns end where they should.
    const auto twelve = items_with(list, " 12");
    ASSERT_EQ(twelve.size(), 1u);
    EXPECT_EQ(twelve[0]->colour[0], 1.0f);
    EXPECT_EQ(twelve[0]->kind, hud_item_text_right);
    EXPECT_EQ(twelve[0]->x0, 2.0f);
    EXPECT_EQ(items_with(list, "  4")[0]->colour[0], 0.75f);
    EXPECT_EQ(items_with(list, "(4)")[0]->x0, 17.0f);
    // Rows go down a line each; penalties in red at half scale.
    EXPECT_FLOAT_EQ(items_with(list, "  4")[0]->y - items_with(list, " 12")[0]->y, 1.0f);
    const hud_item* penalty = items_with(list, "  7 penalized 2 laps 3.91 seconds for cutting track")[0];
    EXPECT_EQ(penalty->scale, 0.5f);
    EXPECT_EQ(penalty->colour[0], 1.0f);
    EXPECT_EQ(penalty->colour[1], 0.0f);
    // One band on the second row drawn, and the table's back.
    int quads = 0;
    for (int i = 0; i < list.count; i++)
        quads += list.items[i].kind == hud_item_quad;
    EXPECT_EQ(quads, 2);
}

TEST_F(Results, UnofficialWithoutPenaltiesAndTheStatusBesideIt) {
    v.results_final = 0;
    v.draw_fps = 1;
    v.frame_interval_max = 0.015625;
    hud_layout_overlays(&v, &list);
    const std::vector<std::string> t = texts(list);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t[0], "Unofficial Results");
    for (const std::string& s : t) {
        EXPECT_EQ(s.find("penalized"), std::string::npos) << s;
        EXPECT_EQ(s.find("Total"), std::string::npos) << s;
    }
    const auto fps = items_with(list, "FPS - 64");
    ASSERT_EQ(fps.size(), 1u);
    EXPECT_FLOAT_EQ(fps[0]->x, 17.5f) << "the status lines start right of the table";
    EXPECT_FLOAT_EQ(fps[0]->y, 0.0f);

    // No table while the leader is still riding: the status lines at the left.
    v.rows[0].finished = 0;
    hud_layout_overlays(&v, &list);
    ASSERT_EQ(texts(list), std::vector<std::string>{"FPS - 64"});
    EXPECT_FLOAT_EQ(items_with(list, "FPS - 64")[0]->x, 0.0f);
}

TEST(HudOverlay, StatisticsKeepTheirMaximaAndConsoleLinesFollow) {
    hud_view v = {};
    v.draw_statistics = 1;
    v.statistics.current[hud_stat_model_polygons] = 9;
    hud_statistics_update(&v.statistics);
    v.statistics.current[hud_stat_model_polygons] = 5;
    v.statistics.current[hud_stat_billboards] = 3;
    hud_statistics_update(&v.statistics);
    v.console_count = 2;
    snprintf(v.console[0], sizeof(v.console[0]), "older");
    snprintf(v.console[1], sizeof(v.console[1]), "newer %%s");
    static hud_draw_list list;
    hud_layout_overlays(&v, &list);
    const std::vector<std::string> want = {
        "Ground polygons - 0 max=0", "Model polygons - 5 max=9", "Billboards - 3 max=3", "Decals - 0 max=0",
        "Texture Changes - 0 max=0", "Shader Changes - 0 max=0", "older", "newer %s"};
    EXPECT_EQ(texts(list), want);
    for (int i = 1; i < list.count; i++)
        EXPECT_FLOAT_EQ(list.items[i - 1].y - list.items[i].y, 1.0f) << "one line each";
}

}  // namespace
