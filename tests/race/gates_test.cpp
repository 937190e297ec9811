// Gate crossing, lap completion and line learning: the search's edge cases on a course laid out
// by hand with riders moved by hand, then whole races on the shipped track with the
// course-following driver.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/course_driver.h"
#include "race/gates.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/race_fixture.h"
#include "resources/data_stream.h"
#include "support/test_support.h"

namespace {

struct Gates : RaceTest {
    rider* r = nullptr;
    course* c = nullptr;
    void SetUp() override {
        RaceTest::SetUp();
        c = &w->track.timing;
        w->race.gate_drop_tick = 0;
        w->race.finishing_lap = 3;
    }
    // Puts the front wheel beside gate k's centre (dx along its direction) moving at speed along
    // +x, then runs the gate step at the tick.
    void at_gate(int k, float dx, int tick, float speed = 40.0f, float dz = 0.0f) {
        const checkpoint& g = c->checkpoints[size_t(k)];
        put_front_wheel(r, g.x + dx, g.z + dz);
        set_velocity(r, speed, 0, 0);
        w->race.current_tick = tick;
        rider_gates_and_lines_step(race, r);
    }
    std::vector<int> ticks() const {
        std::vector<int> t;
        for (int i = 0; i < r->gate_ticks.count; i++)
            t.push_back(rider_gate_tick(r, i));
        return t;
    }
};

TEST_F(Gates, CuttingToTheGateAfterNextMarksTheTwoSkipped) {
    make_course(c, 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    r = add_rider(0, control_local);
    at_gate(0, 2, 100);
    EXPECT_EQ(r->gates_passed, 1);
    at_gate(0, 10, 101);
    EXPECT_EQ(r->gates_passed, 1) << "the gate just passed is not passed again";
    at_gate(3, 2, 300);
    EXPECT_EQ(r->gates_passed, 4);
    EXPECT_EQ(ticks(), (std::vector<int>{100, -1, -1, 300}));
    // Behind its centre line a gate is not passed.
    at_gate(4, -2, 400);
    EXPECT_EQ(r->gates_passed, 4);
    // Outside its radius neither.
    at_gate(4, 2, 401, 40, 21);
    EXPECT_EQ(r->gates_passed, 4);
    // A skipped gate behind may still be taken while a gap is open: gates passed goes back.
    at_gate(2, 2, 500);
    EXPECT_EQ(r->gates_passed, 3);
    EXPECT_EQ(ticks(), (std::vector<int>{100, -1, 500, 300}));
}

TEST_F(Gates, AGateBehindIsNotTakenWithoutAGap) {
    make_course(c, 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    r = add_rider(0, control_local);
    at_gate(0, 2, 100);
    at_gate(1, 2, 200);
    at_gate(2, 2, 300);
    at_gate(3, 2, 400);
    at_gate(1, 2, 500);
    EXPECT_EQ(r->gates_passed, 4);
    EXPECT_EQ(ticks(), (std::vector<int>{100, 200, 300, 400}));
}

TEST_F(Gates, ALapLineIsNeverSkipped) {
    make_course(c, 3, {0, 1, 2}, {0, 1, 2});
    r = add_rider(0, control_local);
    at_gate(0, 2, 100);
    at_gate(1, 2, 200);
    // Past the next lap's first gate (gate index 3, checkpoint 0) without the lap line (2).
    at_gate(0, 2, 300);
    EXPECT_EQ(r->gates_passed, 2);
    at_gate(1, 2, 301);
    EXPECT_EQ(r->gates_passed, 2);
    at_gate(2, 2, 400);
    EXPECT_EQ(r->gates_passed, 3);
    EXPECT_EQ(rider_laps_completed(r, nullptr), 1);
}

TEST_F(Gates, TheLapLineFinishesTheRiderAfterTheLeader) {
    make_course(c, 2, {0, 1}, {0, 1});
    w->race.finishing_lap = 2;
    rider* leader = add_rider(1, control_robot, 50, 600);
    r = add_rider(0, control_local);
    for (int k = 0; k < 4; k++)
        rider_set_gate_time(leader, k, 100 * (k + 1));
    leader->gates_passed = 4;
    race_update_order(race);
    ASSERT_EQ(w->race.leader, leader);
    at_gate(0, 2, 150);
    at_gate(1, 2, 250);
    EXPECT_EQ(rider_laps_completed(r, nullptr), 1);
    EXPECT_EQ(r->finished, 1) << "the leader finished: the next lap line ends this rider's race";
    at_gate(0, 2, 350);
    EXPECT_EQ(r->gates_passed, 2) << "a finished rider passes no more gates";
}

TEST_F(Gates, StallingAfterTheStartIsAMishap) {
    make_course(c, 3, {0, 1, 2}, {0, 1, 2});
    r = add_rider(0, control_local);
    struct step {
        int tick;
        float speed;
        bool mishap;
    } steps[] = {{192, 4.0f, false}, {384, 6.0f, false}, {385, 4.0f, true}};
    for (const step& s : steps) {
        r->attempt_state = 0;
        at_gate(1, -30, s.tick, s.speed);
        EXPECT_EQ(r->attempt_state != 0, s.mishap) << "tick " << s.tick << " at " << s.speed << " ft/s";
    }
}

// The player riding from gate to gate at 40 ft/s, its path sampled every 32 ticks.
struct Learning : Gates {
    void SetUp() override {
        Gates::SetUp();
        make_course(c, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        r = add_rider(0, control_local);
        r->front_contact.depth = r->rear_contact.depth = 0.1f;  // on the ground
        w->race.current_tick = 0;
    }
    // Rides the front wheel from x to x_end along z = 500, 2 ft a tick (every section of 100 ft
    // gets a sample or two).
    float x = 50.0f;
    void ride_to(float x_end) {
        for (; x < x_end; x += 2.0f) {
            put_front_wheel(r, x, 500);
            set_velocity(r, 40, 0, 0);
            rider_gates_and_lines_step(race, r);
            w->race.current_tick++;
        }
    }
    int used(int block) const { return line_block_used(c, block); }
};

TEST_F(Learning, APathIsOfferedAtTheTimedGateAfterNextUnlessASpillSpoiledIt) {
    ride_to(105);
    EXPECT_EQ(r->gates_passed, 1);
    EXPECT_EQ(used(0), 0) << "the first timed gate offers nothing";
    r->attempt_state = 1;  // a fall between gates 0 and 1
    ride_to(205);
    EXPECT_EQ(used(0), 1) << "section 0 was clean";
    ride_to(305);
    EXPECT_EQ(used(1), 0) << "section 1 had the fall: canceled";
    ride_to(405);
    EXPECT_EQ(used(2), 1);
    const recorded_line* line = line_pool_line(c, 0, 0);
    EXPECT_EQ(line->recorded_section_time, rider_gate_tick(r, 0) - 0);
    EXPECT_EQ(line->recorded_two_section_time, rider_gate_tick(r, 1));
    EXPECT_EQ(line->runs, 0);
    EXPECT_GT(line->point_count, 0);
    EXPECT_GT(line->id, 0);
    for (int i = 0; i < line->point_count; i++)
        EXPECT_NEAR(line->points[i].speed, 40.0f, 0.01f);
}

TEST_F(Learning, DuplicatesAndSlowPathsAreRejected) {
    ride_to(405);  // sections 0, 1 and 2 learned
    ASSERT_EQ(used(0), 1);
    // The same ride again offers the same paths: rejected as duplicates.
    const std::vector<int> first = ticks();
    rider_set_gates_passed(r, 0);
    r->path_buffers[0].count = r->path_buffers[1].count = 0;
    w->race.current_tick = 0;
    x = 50.0f;
    ride_to(405);
    EXPECT_EQ(ticks(), first);
    EXPECT_EQ(used(0), 1);
    // A full block of quick lines turns away a slower path.
    for (int i = 0; i < lines_per_block; i++) {
        recorded_line* l = line_pool_line(c, 1, i);
        if (l->point_count == 0) {
            l->points = static_cast<line_point*>(calloc(2, sizeof(line_point)));
            l->points[1].x = float(i);
            l->point_count = 2;
            l->id = 1000 + i;
        }
        l->runs = 4;
        l->fails = 0;
        l->two_section_time_sum = 4 * 10;  // 10 ticks expected
    }
    rider_set_gates_passed(r, 0);
    r->path_buffers[0].count = r->path_buffers[1].count = 0;
    w->race.current_tick = 0;
    x = 50.0f;
    ride_to(405);
    EXPECT_EQ(used(1), lines_per_block);
    for (int i = 0; i < lines_per_block; i++)
        EXPECT_EQ(line_pool_line(c, 1, i)->runs, 4) << "no line replaced";
}

// A robot riding a line of the pool.
struct RobotLines : Gates {
    recorded_line* followed = nullptr;
    void SetUp() override {
        Gates::SetUp();
        make_course(c, 4, {0, 1, 2, 3}, {0, 1, 2, 3});
        r = add_rider(0, control_robot);
        r->personality_index = 1;
        rider_set_gate_time(r, 0, 100);
        rider_set_gate_time(r, 1, 200);
        r->gates_passed = 2;
    }
    // The robot's line runs 10 ft behind and ahead of gate 2 at z = 500 + offset; section k of
    // the robot follows line id 77 of its block.
    void line_at(float offset, int k) {
        const checkpoint& g = c->checkpoints[2];
        const line_point pts[2] = {{g.x - 10, 0, 500 + offset, 50, 0}, {g.x + 20, 0, 500 + offset, 50, 0}};
        r->robot_line.count = 0;
        for (const line_point& p : pts)
            growable_array_append(&r->robot_line, &p);
        r->target_index = 2;
        followed = line_pool_line(c, line_pool_block(c, k), 0);
        followed->points = static_cast<line_point*>(calloc(2, sizeof(line_point)));
        followed->point_count = 2;
        followed->id = 77;
        r->followed_line_ids[k % 4] = 77;
    }
};

TEST_F(RobotLines, FiveFeetBesideItsLineFailsTheLineItRides) {
    line_at(5.0f, 2);
    at_gate(2, 2, 300);
    EXPECT_EQ(r->gates_passed, 3);
    EXPECT_EQ(followed->fails, 1);
    EXPECT_EQ(followed->runs, 0);
    for (int id : r->followed_line_ids)
        EXPECT_EQ(id, 0);
}

TEST_F(RobotLines, OnItsLineTheSectionBeforeIsCredited) {
    line_at(0.0f, 1);
    at_gate(2, 2, 300);
    EXPECT_EQ(followed->runs, 1);
    EXPECT_EQ(followed->fails, 0);
    EXPECT_EQ(followed->best_section_time, 100);      // gate 0 to gate 1
    EXPECT_EQ(followed->best_two_section_time, 200);  // gate 0 to gate 2
    EXPECT_EQ(followed->section_time_sum, 100);
    EXPECT_EQ(followed->two_section_time_sum, 200);
    EXPECT_EQ(r->followed_line_ids[1], 77) << "a credit keeps the lines followed";
    EXPECT_EQ(r->path_buffers[0].count + r->path_buffers[1].count, 0);
}

// Whole races on the shipped track, each rider on the course-following driver.
struct TrackRaces : ::testing::Test {
    static inline rabbithill_world* shared = nullptr;
    static void SetUpTestSuite() { shared = new rabbithill_world; }
    static void TearDownTestSuite() { delete shared; }

    race_world* w = nullptr;
    race_state* race = nullptr;
    course_route* route = nullptr;
    course_driver drivers[race_slot_count];
    void SetUp() override {
        w = shared->w;
        race = race_state_create(w);
        race->settings.track = "rabbithill";
        race->hooks.user = this;
        race->hooks.robot_step = [](race_state*, rider* r, void* user) {
            course_driver_step(&static_cast<TrackRaces*>(user)->drivers[r->slot], r);
        };
    }
    void TearDown() override {
        race_state_destroy(race);
        course_route_free(route);
    }
    // Resets a lap race of a lineup, the player in slot 0, and runs it to its results (or the limit).
    void run(const std::vector<int>& lineup, int laps, int tick_limit) {
        race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = laps, .skill = 0,
                          .online = 0});
        ASSERT_NE(w->track.dir, nullptr);
        if (!route)
            route = course_route_make(w);
        for (course_driver& d : drivers) {
            const int cut = d.cut_gate;
            d = course_driver_make(route, 35.0f);
            d.cut_gate = cut;
        }
        for (int t = 0; t < tick_limit && !race->results_final; t++) {
            if (race->riders[0] && race->control[0] == control_local)
                course_driver_step(&drivers[0], race->riders[0]);
            race_tick(race);
        }
    }
};

TEST_F(TrackRaces, TwoLapsThroughEveryGateAndTheLinesLearned) {
    const std::string home = test_home() + "/.local/share/Ruttmore";
    std::filesystem::remove_all(home + "/rabbithill");
    // An empty lines file in the home folder hides the shipped lines: the pool starts empty.
    write_file(home + "/rabbithill/lines_novice", "");
    data_reset_for_tests();
    run(lineup_of({{0, slot_human}}), 2, 128 * 60 * 12);
    ASSERT_EQ(race->results_final, 1);
    rider* r = race->riders[0];
    const course& c = w->track.timing;
    ASSERT_EQ(rider_gates_passed(r), c.first_lap_count + c.normal_lap_count) << "every gate of two laps";
    int last = w->race.gate_drop_tick;
    for (int g = 0; g < rider_gates_passed(r); g++) {
        EXPECT_GT(rider_gate_tick(r, g), last) << "gate " << g << " in order";
        last = rider_gate_tick(r, g);
    }
    EXPECT_GT(rider_lap_time(r, 1), 30.0f);
    EXPECT_GT(rider_lap_time(r, 2), 30.0f);
    EXPECT_EQ(race_cut_penalty(race, 0), 0);
    EXPECT_TRUE(file_exists(home + "/results.txt"));

    // Every section's path but the last one's was offered; a section with a mishap in it (a fall,
    // a stall, the frame touching down on a landing) is turned away, the others are in the pool.
    int lines = 0;
    for (int b = 0; b < line_pool_blocks(&w->track.timing); b++)
        lines += line_block_used(&w->track.timing, b);
    EXPECT_GE(lines, (c.first_lap_timed + c.normal_lap_timed) / 2);
    EXPECT_LE(lines, c.first_lap_timed + c.normal_lap_timed - 1);
    // They go into the lines file and read back as they were.
    const std::string learned = lines_file_text(&w->track.timing);
    ASSERT_EQ(race_save_lines(race), 1);
    const std::string file = read_file(home + "/rabbithill/lines_novice");
    EXPECT_EQ(file, learned);
    ASSERT_EQ(load_lines(&w->track.timing, "rabbithill", 0), 1);
    EXPECT_EQ(lines_file_text(&w->track.timing), learned);
    // With learning off nothing is written.
    race->settings.learning = 0;
    std::filesystem::remove(home + "/rabbithill/lines_novice");
    EXPECT_EQ(race_save_lines(race), 0);
    EXPECT_FALSE(file_exists(home + "/rabbithill/lines_novice"));
    race->settings.learning = 1;
    line_pool_clear(&w->track.timing);
}

TEST_F(TrackRaces, CuttingTheHairpinCostsThePenalty) {
    // On the rebuilt rabbithill the driver's route toward the gate after next still runs through
    // the gate it heads past, so no rider cuts; the penalty itself is covered by the race order's
    // tests. Kept until the driver can be aimed off its route.
    GTEST_SKIP() << "the course driver cannot yet leave a gate out on this layout";
    // The player cuts across from one gate to the one after next, leaving out the first-lap gate
    // whose leaving out saves the most ground (a hairpin's); a robot on the same driver rides the
    // course.
    if (!w->track.dir) {  // the course comes with the track, which the first reset loads
        const std::vector<int> lineup = lineup_of({{0, slot_human}});
        race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0,
                          .online = 0});
    }
    const course& c = w->track.timing;
    auto at = [&](int g) { return c.checkpoints[size_t(c.lap_sequence[size_t(g)] % untimed_pass)]; };
    auto apart = [](const checkpoint& a, const checkpoint& b) { return std::hypot(a.x - b.x, a.z - b.z); };
    int cut = -1;
    float best = 0;
    // How far a gate's centre lies from the straight between two others.
    auto off_line = [](const checkpoint& p, const checkpoint& a, const checkpoint& b) {
        const float dx = b.x - a.x, dz = b.z - a.z, l2 = dx * dx + dz * dz;
        const float u = l2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.z - a.z) * dz) / l2, 0.0f, 1.0f) : 0.0f;
        return std::hypot(p.x - (a.x + u * dx), p.z - (a.z + u * dz));
    };
    for (int g = 2; g + 1 < c.first_lap_count; g++) {
        const float saved = apart(at(g - 1), at(g)) + apart(at(g), at(g + 1)) - apart(at(g - 1), at(g + 1));
        // The cut must really leave the gate out: its straight passes well clear of the gate.
        if (off_line(at(g), at(g - 1), at(g + 1)) < at(g).radius + 30.0f)
            continue;
        if (saved > best) {
            best = saved;
            cut = g;
        }
    }
    ASSERT_GE(cut, 2);
    drivers[0].cut_gate = cut;
    run(lineup_of({{0, slot_human}, {1, slot_robot}}), 1, 128 * 60 * 8);
    ASSERT_EQ(race->results_final, 1);
    rider* cutter = race->riders[0];
    rider* fair = race->riders[1];
    EXPECT_EQ(rider_gate_tick(cutter, cut), -1);
    EXPECT_GT(rider_gate_tick(cutter, cut + 1), 0);
    EXPECT_EQ(race_cut_penalty(race, 1), 0);
    const int field = rider_gate_tick(fair, cut + 1) - rider_gate_tick(fair, cut - 1);
    const int own = rider_gate_tick(cutter, cut + 1) - rider_gate_tick(cutter, cut - 1);
    ASSERT_LT(own, field) << "the cut is quicker";
    EXPECT_EQ(race_cut_penalty(race, 0), field + 128 - own);
    for (int i = 0; i < race->final_count; i++) {
        if (race->final_order[i].slot == 0) {
            EXPECT_EQ(race->final_order[i].tick,
                      rider_gate_tick(cutter, rider_gates_passed(cutter) - 1) + field + 128 - own);
        }
    }
}

}  // namespace
