// The collision step: which statues the grid offers a rider, the arcade grip, who is to blame
// when two riders touch, and what the contacts do to riders on the ground, at statues and
// against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/collisions.h"
#include "sim/physics_world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "track/terrain.h"

namespace {

// A physics world with riders of one bike in their rest pose, and the race at tick 100.
struct riders_fixture {
    std::vector<rider*> riders;
    explicit riders_fixture(int count) {
        EXPECT_EQ(physics_init(), 1);
        sim_race = {100, 0, 1000000, nullptr};
        for (int k = 0; k < count; k++)
            riders.push_back(create_rider("crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr));
    }
    ~riders_fixture() {
        for (rider* r : riders)
            free_rider(r);
        sim_set_terrain(nullptr);
        sim_set_objects(nullptr);
        physics_shutdown();
    }
    rider* operator[](int k) { return riders[size_t(k)]; }
};

void set_frame_speed(rider* r, float vx, float vz) {
    dBodySetLinearVel(r->bodies[body_frame], vx, 0, vz);
}

}  // namespace

TEST(StatueCandidates, CellsWithinReachMergeAscendingWithoutRepeats) {
    // E = 256: the grid starts at 32 ft and its cells are 24 ft wide.
    statue_grid grid;
    grid.cells[2][3] = {1, 4, 7};
    grid.cells[2][4] = {2, 4, 9};
    grid.cells[3][3] = {4, 5};
    grid.cells[3][4] = {0, 9};
    grid.cells[0][0] = {3};
    grid.cells[7][7] = {6};
    struct row {
        float x, z;
        std::vector<int32_t> expected;
    } rows[] = {
        {116, 92, {1, 4, 7}},               // inside one cell
        {128, 104, {0, 1, 2, 4, 5, 7, 9}},  // at the corner of four
        {116, 104, {1, 4, 5, 7}},           // across a row boundary
        {-500, -500, {3}},                  // beyond the map: the edge cell
        {5000, 5000, {6}},
        {NAN, NAN, {3}},                    // a lost position still reads a valid cell
        {200, 30, {}},                      // an empty cell
    };
    for (const row& r : rows) {
        std::vector<int32_t> got = {99};
        statue_candidates(grid, 256.0f, r.x, r.z, &got);
        EXPECT_EQ(got, r.expected) << r.x << ", " << r.z;
    }
}

TEST(Collisions, ArcadeGripFallsWithLeanToFiveEighths) {
    riders_fixture f(1);
    rider* r = f[0];
    struct row {
        int arcade;
        float lean, expected;
    } rows[] = {
        {0, float(M_PI / 4), 1.0f},  {1, 0.0f, 1.0f},          {1, float(M_PI / 8), 0.8125f},
        {1, float(-M_PI / 8), 0.8125f}, {1, float(M_PI / 4), 0.625f}, {1, float(M_PI / 3), 0.625f},
    };
    for (const row& w : rows) {
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, w.lean);
        rider_set_arcade_physics(r, w.arcade);
        EXPECT_NEAR(rider_ground_friction_scale(r), w.expected, 1e-4f) << w.arcade << " " << w.lean;
    }
}

TEST(Collisions, BlameTable) {
    // hits: a's parts that touched; result: b's parts a touched.
    struct row {
        const char* what;
        int hits, result;
        float a_speed, b_speed, a_before, b_before, a_after, b_after;
    } rows[] = {
        {"nose into side", part_front_wheel, part_frame, 10, 0, 1000, 1000, 0, 2000},
        {"slow nose into side", part_front_wheel, part_frame, 4.9f, 0, 1000, 1000, 1000, 2000},
        {"lower fork into a rider below 1000", part_fork_lower, part_swingarm, 10, 10, 1000, 500, 0, 500},
        {"nose into an already immune rider", part_front_wheel, part_rider, 10, 0, 1000, 1500, 0, 2000},
        {"nose to nose, both moving", part_front_wheel, part_front_wheel, 10, 10, 1000, 1000, 0, 0},
        {"nose to nose, b stopped", part_front_wheel, part_fork_lower, 10, 0, 1000, 1000, 0, 2000},
        {"a's upper fork, moving", part_fork_upper, part_frame, 5, 0, 1000, 1000, 200, 1000},
        {"b's upper fork, b moving", part_frame, part_fork_upper, 0, 5, 1000, 1000, 1000, 200},
        {"b's upper fork, b stopped", part_frame, part_fork_upper, 0, 4.9f, 1000, 1000, 1000, 1000},
        {"upper fork keeps a lower immunity", part_fork_upper, part_frame, 10, 0, 100, 1000, 100, 1000},
        {"frame to frame", part_frame | part_rear_wheel, part_frame, 10, 10, 1000, 1000, 1000, 1000},
    };
    riders_fixture f(2);
    rider* a = f[0];
    rider* b = f[1];
    for (const row& w : rows) {
        a->crash_immunity = w.a_before;
        b->crash_immunity = w.b_before;
        a->last_rider_hit_tick = b->last_rider_hit_tick = -1;
        for (int k = 0; k < 4; k++)
            a->followed_line_ids[k] = b->followed_line_ids[k] = k + 1;
        set_frame_speed(a, 0, -w.a_speed);
        set_frame_speed(b, w.b_speed, 0);
        riders_settle_blame(a, b, w.hits, w.result);
        EXPECT_EQ(a->crash_immunity, w.a_after) << w.what;
        EXPECT_EQ(b->crash_immunity, w.b_after) << w.what;
        EXPECT_EQ(a->last_rider_hit_tick, 100) << w.what;
        EXPECT_EQ(b->last_rider_hit_tick, 100) << w.what;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(a->followed_line_ids[k] + b->followed_line_ids[k], 0) << w.what;
    }
}
