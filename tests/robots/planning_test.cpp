// Lap planning on a hand-made pool: three first-lap and two normal-lap sections of lines laid on
// two concentric lanes (radius 100 and 110 ft around the origin), so which line follows which is
// known by construction, with costs whose cheapest chains were worked out by hand for each cost
// type; the line costs and the circle through three points on their own.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "race/lines.h"
#include "robots/planning.h"
#include "track/course.h"

namespace {

constexpr float deg = 3.14159265f / 180.0f;

// A course of 3 + 2 timed sections with an empty pool (no checkpoints are needed for planning).
void make_pool(course* c) {
    course_free(c);
    c->first_lap_timed = 3;
    c->normal_lap_timed = 2;
    c->line_pool.assign(5 * lines_per_block, recorded_line{});
    for (recorded_line& line : c->line_pool)
        recorded_line_empty(&line);
    c->line_plan.assign(5 * plan_ids_per_block, 0);
}

// Angles (degrees) each block covers: the first lap 0..180, the normal lap 180..360 and 0..180
// again, so that the normal lap comes back to its start.
constexpr float block_start[5] = {0, 60, 120, 180, 0};
constexpr float block_span[5] = {60, 60, 60, 180, 180};

// Puts a line into a slot: points every 10 degrees over the block's arc, the first points on
// radius r_from and the last three on r_to, with the given record.
void put_line(course* c, int block, int slot, float r_from, float r_to, int runs, int fails, int section_sum) {
    recorded_line* line = line_pool_line(c, block, slot);
    const int n = int(block_span[block] / 10.0f);
    line->points = static_cast<line_point*>(calloc(size_t(n), sizeof(line_point)));
    for (int k = 0; k < n; k++) {
        const float a = (block_start[block] + 10.0f * float(k)) * deg;
        const float r = k >= n - 3 ? r_to : r_from;
        line->points[k] = {r * std::cos(a), 0.0f, r * std::sin(a), 40.0f, 0.0f};
    }
    line->point_count = n;
    line->runs = runs;
    line->fails = fails;
    line->section_time_sum = section_sum;
    line->two_section_time_sum = 2 * section_sum;
    line->id = block * 100 + slot + 1;
}

constexpr float lane_a = 100.0f, lane_b = 110.0f;

// Lane A lines cost 1000 under every type; lane B ones 998, 1006 and 1172 under types 0, 1, 2
// (one fail in eleven rides); block 1 has a switch from A to B costing 900, block 2 a cheap
// lane A line of only 4 runs.
void fill_pool(course* c) {
    make_pool(c);
    for (int b = 0; b < 5; b++) {
        put_line(c, b, 0, lane_a, lane_a, 10, 0, 10000);
        put_line(c, b, 1, lane_b, lane_b, 10, 1, 9400);
    }
    put_line(c, 1, 2, lane_a, lane_b, 10, 0, 9000);
    put_line(c, 2, 3, lane_a, lane_a, 4, 0, 400);
}

struct CourseHolder {
    course c{};
    ~CourseHolder() { course_free(&c); }
};

TEST(LapPlanning, LineCostsByType) {
    struct row {
        int runs, fails, sum, type, cost;
    } rows[] = {
        {10, 1, 9400, 0, 998}, {10, 1, 9400, 1, 1006}, {10, 1, 9400, 2, 1172},
        {4, 0, 400, 0, 1000000}, {4, 0, 400, 1, 1000000}, {4, 0, 400, 2, 100},  // 4 runs: only type 2 rates it
        {0, 0, 0, 2, 1000000}, {5, 100, 500, 0, 709}, {5, 100, 500, 2, 740},     // type 2's fail share capped at 1
        {0, 0, 0, 3, 0}, {1, 0, 0, 3, 5000}, {5, 30, 0, 3, 100000}, {2, 1, 0, 3, 7000},
    };
    for (const row& r : rows) {
        recorded_line line{};
        recorded_line_empty(&line);
        line.runs = r.runs;
        line.fails = r.fails;
        line.section_time_sum = r.sum;
        EXPECT_EQ(plan_line_cost(line, r.type), r.cost) << r.runs << " runs " << r.fails << " fails type " << r.type;
    }
}

TEST(LapPlanning, CircleThroughThreePoints) {
    float c[3];
    circle_center_3pt(c, {8, 2, 4, 0, 0}, {3, 9, 9, 0, 0}, {-2, 7, 4, 0, 0});
    EXPECT_NEAR(c[0], 3.0f, 1e-4f);
    EXPECT_NEAR(c[2], 4.0f, 1e-4f);
    EXPECT_EQ(c[1], 2.0f) << "y from the first point";
    // Collinear points: 1e6 times the perpendicular of ab from its midpoint.
    circle_center_3pt(c, {0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {2, 0, 0, 0, 0});
    EXPECT_FLOAT_EQ(c[0], 0.5f);
    EXPECT_FLOAT_EQ(c[2], -1000000.0f);
    // Coincident points give the midpoint, not NaN.
    circle_center_3pt(c, {5, 0, 5, 0, 0}, {5, 0, 5, 0, 0}, {5, 0, 5, 0, 0});
    EXPECT_FLOAT_EQ(c[0], 5.0f);
    EXPECT_FLOAT_EQ(c[2], 5.0f);
}

TEST(LapPlanning, FollowingNeedsTheArcTheSpeedAndThreePoints) {
    CourseHolder h;
    fill_pool(&h.c);
    course* c = &h.c;
    const recorded_line& a0 = *line_pool_line(c, 0, 0);
    EXPECT_TRUE(lines_follow(a0, *line_pool_line(c, 1, 0)));
    EXPECT_TRUE(lines_follow(a0, *line_pool_line(c, 1, 2))) << "the switch starts on lane A";
    EXPECT_FALSE(lines_follow(a0, *line_pool_line(c, 1, 1))) << "10 ft off the arc";
    EXPECT_TRUE(lines_follow(*line_pool_line(c, 1, 2), *line_pool_line(c, 2, 1))) << "the switch ends on lane B";
    EXPECT_FALSE(lines_follow(*line_pool_line(c, 1, 2), *line_pool_line(c, 2, 0)));
    // 15 ft/s slower is still reachable, 16 is not.
    recorded_line& next = *line_pool_line(c, 1, 0);
    next.points[0].speed = -25.0f;  // airborne: the size counts
    EXPECT_TRUE(lines_follow(a0, next));
    next.points[0].speed = 24.0f;
    EXPECT_FALSE(lines_follow(a0, next));
    // A line of two points has no arc to be followed along.
    recorded_line two = a0;
    two.point_count = 2;
    EXPECT_FALSE(lines_follow(two, *line_pool_line(c, 1, 0)));
}

TEST(LapPlanning, HandComputedChainsForEachCostType) {
    CourseHolder h;
    fill_pool(&h.c);
    course* c = &h.c;
    // The first lap under type 0 into lane B: A, the switch, B beats B, B, B (2898 against 2994).
    plan_chains chains;
    plan_line_costs(c, &chains, 0, 3, 0);
    EXPECT_EQ(chains.totals[0][1], 1000 + 900 + 998);
    EXPECT_EQ(chains.totals[1][1], 3 * 998);
    EXPECT_EQ(chains.totals[0][0], 3000);
    // No way from lane B back to A: the chain is charged the unreachable total on top.
    EXPECT_GE(chains.totals[1][0], plan_no_chain);
    ASSERT_EQ(chains.predecessors.size(), 2u * 45 * 45);
    EXPECT_EQ(chains.predecessors[(1 * 45 + 0) * 45 + 1], 1) << "block 2's line before lane B of block 3";
    EXPECT_EQ(chains.predecessors[(0 * 45 + 0) * 45 + 1], 2) << "the switch before block 2's lane B";
    EXPECT_EQ(chains.predecessors[(0 * 45 + 0) * 45 + 5], plan_no_line) << "an empty slot has no predecessor";

    analyze_lines(c);
    auto plan = [&](int type) {
        std::vector<int> ids;
        for (int b = 0; b < 5; b++)
            ids.push_back(line_plan_id(c, type, b));
        return ids;
    };
    // Type 0: lane B is the cheaper normal lap (1996 against 2000), the first lap switches into it.
    EXPECT_EQ(plan(0), (std::vector<int>{1, 103, 202, 302, 402}));
    // Type 1 charges the fail more: lane A all the way.
    EXPECT_EQ(plan(1), (std::vector<int>{1, 101, 201, 301, 401}));
    // Type 2 rides the cheap 4-run line of block 2 but never plans it.
    EXPECT_EQ(plan(2), (std::vector<int>{1, 101, 0, 301, 401}));
}

TEST(LapPlanning, PlanningPastTheLapWrapsIntoTheNormalLap) {
    CourseHolder h;
    fill_pool(&h.c);
    course* c = &h.c;
    EXPECT_EQ(line_pool_block(c, 5), 3);
    EXPECT_EQ(line_pool_block(c, 6), 4);
    // Sections 4, 5, 6 are blocks 4, 3, 4, arriving in block 3 again.
    plan_chains chains;
    plan_line_costs(c, &chains, 4, 3, 0);
    EXPECT_EQ(chains.totals[0][0], 3000);
    EXPECT_EQ(chains.totals[1][1], 3 * 998);
    EXPECT_GE(chains.totals[0][1], plan_no_chain);
    // Eight sections from the last first-lap block, as the auto pilot scores a pick.
    plan_line_costs(c, &chains, 2, plan_lookahead_sections, 0);
    EXPECT_EQ(chains.totals[1][1], 8 * 998);
    EXPECT_EQ(chains.totals[3][0], 1000000 + 7 * 1000) << "the 4-run line costs its 1000000 under type 0";
}

TEST(LapPlanning, AnEmptyOrUnplannablePoolPlansNothing) {
    CourseHolder h;
    make_pool(&h.c);
    analyze_lines(&h.c);
    for (int type = 0; type < 3; type++)
        for (int b = 0; b < 5; b++)
            EXPECT_EQ(line_plan_id(&h.c, type, b), 0);
    // Lines of 4 runs everywhere: costs of 1000000 make chains, but none is planned.
    for (int b = 0; b < 5; b++)
        put_line(&h.c, b, 0, lane_a, lane_a, 4, 0, 4000);
    h.c.line_plan.assign(h.c.line_plan.size(), 77);
    analyze_lines(&h.c);
    for (int type = 0; type < 3; type++)
        for (int b = 0; b < 5; b++)
            EXPECT_EQ(line_plan_id(&h.c, type, b), 0) << type << " " << b;
    course c0{};
    analyze_lines(&c0);  // no course at all
    EXPECT_EQ(line_plan_id(&c0, 0, 0), 0);
}

}  // namespace
