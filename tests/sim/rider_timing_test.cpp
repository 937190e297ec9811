// Gate ticks, laps, lap times, the finish and the racing-line section count on a small course:
// a first lap of 4 passes (2 timed) and normal laps of 3 passes (1 timed).
#include <gtest/gtest.h>

#include "sim_fixture.h"

namespace {

struct TimingTest : SimTest {
    rider* r = nullptr;
    course* timing = nullptr;
    void SetUp() override {
        SimTest::SetUp();
        timing = &w->track.timing;
        timing->lap_sequence = {0, 100001, 2, 100003, 100000, 1, 100002};
        timing->first_lap_count = 4;
        timing->normal_lap_count = 3;
        timing->first_lap_timed = 2;
        timing->normal_lap_timed = 1;
        timing->checkpoint_count = 4;
        w->race = {.current_tick = 0, .gate_drop_tick = 100, .finishing_lap = 1000000, .leader = nullptr};
        r = create_rider(w, "yz250f(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        free_rider(r);
        SimTest::TearDown();
    }
};

}  // namespace

TEST_F(TimingTest, LapsAndSectionsByGatesPassed) {
    struct { int gates, laps, into, gate_in_lap, timed; } cases[] = {
        {0, 0, 0, 0, 0},  {1, 0, 0, 1, 1},  {2, 0, 0, 2, 1},  {3, 0, 0, 3, 2},
        {4, 1, 0, 1, 2},  {5, 1, 1, 2, 2},  {6, 1, 2, 3, 3},  {7, 2, 0, 1, 3},
        {8, 2, 1, 2, 3},  {9, 2, 2, 3, 4},  {10, 3, 0, 1, 4}, {13, 4, 0, 1, 5},
    };
    for (auto& c : cases) {
        rider_set_gates_passed(r, c.gates);
        int into = -1;
        EXPECT_EQ(rider_laps_completed(r, &into), c.laps) << c.gates;
        EXPECT_EQ(into, c.into) << c.gates;
        EXPECT_EQ(rider_gate_in_lap(r), c.gate_in_lap) << c.gates;
        EXPECT_EQ(count_timed_gates(timing, c.gates), c.timed) << c.gates;
    }
    EXPECT_EQ(count_timed_gates(timing, -3), 0);

    // A track without timing gates has no laps.
    timing->checkpoint_count = 0;
    rider_set_gates_passed(r, 9);
    int into = -1;
    EXPECT_EQ(rider_laps_completed(r, &into), 0);
    EXPECT_EQ(into, 0);
    EXPECT_EQ(rider_gate_in_lap(r), 0);
    // A course without normal-lap entries stops after its first lap instead of dividing by 0.
    timing->checkpoint_count = 4;
    timing->lap_sequence.resize(4);
    timing->normal_lap_count = 0;
    timing->normal_lap_timed = 0;
    EXPECT_EQ(rider_laps_completed(r, &into), 1);
    EXPECT_EQ(count_timed_gates(timing, 9), 2);
}

TEST_F(TimingTest, GateTicksGrowWithNoTimeAndRefuseBadIndices) {
    EXPECT_EQ(rider_gate_tick(r, -1), -1);
    EXPECT_EQ(rider_gate_tick(r, 0), -1);
    rider_set_gate_time(r, 5, 640);
    EXPECT_EQ(r->gate_ticks.count, 6);
    for (int g = 0; g < 5; ++g) EXPECT_EQ(rider_gate_tick(r, g), -1) << g;
    EXPECT_EQ(rider_gate_tick(r, 5), 640);
    EXPECT_EQ(rider_gate_tick(r, 6), -1);
    rider_set_gate_time(r, -2, 1);
    rider_set_gate_time(r, 2147483647, 1);  // as a datagram could ask: refused, nothing allocated
    EXPECT_EQ(r->gate_ticks.count, 6);
    rider_set_gate_time(r, rider_gate_index_limit, 9);
    EXPECT_EQ(rider_gate_tick(r, rider_gate_index_limit), 9);
}

TEST_F(TimingTest, SettingGatesPassedTrimsAndUnfinishes) {
    for (int g = 0; g < 8; ++g) rider_set_gate_time(r, g, 100 + g);
    rider_set_gates_passed(r, 8);
    r->finished = 1;
    r->attempt_state = 1;
    rider_set_gates_passed(r, 9);  // raising leaves the finish alone
    EXPECT_EQ(r->finished, 1);
    EXPECT_EQ(r->attempt_state, 0);
    rider_set_gates_passed(r, 5);
    EXPECT_EQ(r->finished, 0);
    EXPECT_EQ(r->gate_ticks.count, 5);
    EXPECT_EQ(rider_gate_tick(r, 4), 104);
    EXPECT_EQ(rider_gate_tick(r, 5), -1);
    rider_set_gates_passed(r, 2147483647);
    EXPECT_LE(rider_gates_passed(r), rider_gate_index_limit + 1);
    rider_set_gates_passed(r, -4);
    EXPECT_EQ(rider_gates_passed(r), 0);
}

TEST_F(TimingTest, LapTimes) {
    // The gate drops at tick 100; lap lines are gate indices 3, 6, 9.
    rider_set_gate_time(r, 3, 100 + 30 * 128);
    rider_set_gate_time(r, 6, 100 + 55 * 128);
    rider_set_gate_time(r, 7, 100 + 60 * 128);  // gate 9 missed: no time
    rider_set_gate_time(r, 12, 100 + 100 * 128);
    rider_set_gates_passed(r, 13);
    r->gate_ticks.count = 13;
    struct { int lap; float seconds; } cases[] = {
        {1, 30}, {2, 25}, {3, 0}, {4, 0}, {5, 0}, {0, 0}, {-1, 0},
    };
    for (auto& c : cases) EXPECT_FLOAT_EQ(rider_lap_time(r, c.lap), c.seconds) << c.lap;
    rider_set_gates_passed(r, 7);
    EXPECT_FLOAT_EQ(rider_lap_time(r, -1), 25);  // the last completed lap
    rider_set_gates_passed(r, 3);
    EXPECT_FLOAT_EQ(rider_lap_time(r, 1), 0);  // first lap not complete yet
}

TEST_F(TimingTest, FinishFollowsTheLeader) {
    rider* leader = create_rider(w, "yz250f(2009)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    w->race.leader = leader;
    w->race.finishing_lap = 2;  // finish gate 4 + 3 × 1 - 1 = 6
    rider_set_gates_passed(leader, 6);
    rider_set_gate_time(leader, 6, 5000);
    rider_set_gate_time(r, 6, 5200);
    rider_set_gates_passed(r, 7);
    EXPECT_EQ(rider_finished(r), 0);  // the leader has not passed the finish gate yet
    rider_set_gates_passed(leader, 7);
    EXPECT_EQ(rider_finished(r), 1);
    EXPECT_EQ(r->finished, 1);

    struct { int gates; int line_gate; int tick; int finished; } cases[] = {
        {7, 6, 4999, 0},   // crossed its lap line before the leader's finish: still racing
        {7, 6, 5000, 1},   // same tick as the leader
        {5, 3, 5100, 1},   // a lapped rider finishes on its next lap line after the leader
        {5, 3, 4000, 0},
        {2, 0, 6000, 1},   // before the first lap line the check reads gate 0
    };
    for (auto& c : cases) {
        rider* x = create_rider(w, "cr125", 2, "3", nullptr, nullptr, nullptr, nullptr);
        rider_set_gate_time(x, c.line_gate, c.tick);
        rider_set_gates_passed(x, c.gates);
        EXPECT_EQ(rider_finished(x), c.finished) << c.gates << " " << c.tick;
        free_rider(x);
    }
    w->race.leader = nullptr;
    free_rider(leader);
}
