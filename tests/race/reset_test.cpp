// The race reset on the shipped track: the gate drop, the robots' shuffled order, the lineup
// rules and the roster picks, the grid of 40 riders behind the 40 start gates, the loaded track
// kept, and a track that does not load.
#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "race/race.h"
#include "race/race_fixture.h"
#include "race/roster.h"
#include "sim/collisions.h"
#include "sim/rider_step.h"
#include "track/statue.h"

namespace {

// One loaded rabbithill for the suite.
struct Reset : ::testing::Test {
    static inline rabbithill_world* shared = nullptr;
    static inline race_state* race = nullptr;
    race_world* w = nullptr;
    static void SetUpTestSuite() {
        shared = new rabbithill_world;
        race = race_state_create(shared->w);
        race->settings.track = "rabbithill";
    }
    static void TearDownTestSuite() {
        race_state_destroy(race);
        delete shared;
    }
    void SetUp() override {
        w = shared->w;
        race->hooks = {};
    }
    void reset(const std::vector<int>& lineup, int ending_tick = 0) {
        w->race.current_tick = ending_tick;
        race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 3, .skill = 0,
                          .online = 0});
        ASSERT_NE(w->track.dir, nullptr) << "rabbithill loads";
    }
    int riders() const {
        int n = 0;
        for (rider* r : race->riders)
            n += r != nullptr;
        return n;
    }
};

// The shuffle and the gate drop worked out on a twister of the test's own: the ending race's
// tick seeds it, 79 draws shuffle, the next one places the drop.
void expected_start(uint32_t seed, int order[80], int* drop) {
    mt_state mt = {};
    mt_seed(&mt, seed);
    for (int i = 0; i < 80; i++)
        order[i] = i;
    for (int i = 79; i >= 1; i--)
        std::swap(order[i], order[(mt_next(&mt) >> 16) % uint32_t(i)]);
    const double u = double(mt_next(&mt) & 0x7fffffffu) / 2147483648.0;
    *drop = int((13.0 + 2.0 * u) * 128.0);
}

TEST_F(Reset, GateDropAndRobotOrderComeFromTheEndingRacesTick) {
    const std::vector<int> one_robot = lineup_of({{0, slot_robot}});
    std::set<std::vector<int>> orders;
    for (uint32_t seed : {0u, 1u, 2u, 77u, 1000u, 123456u, 2147483647u, 4294967295u}) {
        reset(one_robot, int(seed));
        int order[80], drop;
        expected_start(seed, order, &drop);
        EXPECT_GE(w->race.gate_drop_tick, 1664);
        EXPECT_LE(w->race.gate_drop_tick, 1919);
        EXPECT_EQ(w->race.gate_drop_tick, drop) << "seed " << seed;
        // The one robot took position 0; nothing else moved.
        EXPECT_TRUE(std::equal(order, order + 80, race->roster_order)) << "seed " << seed;
        // One cycle through all 80 rows.
        int at = 0, steps = 0;
        do {
            at = race->roster_order[at];
            steps++;
        } while (at != 0 && steps <= 80);
        EXPECT_EQ(steps, 80) << "seed " << seed;
        orders.insert(std::vector<int>(race->roster_order, race->roster_order + 80));
    }
    EXPECT_EQ(orders.size(), 8u);
    // Two resets in a row after some racing shuffle differently.
    reset(one_robot, 5000);
    const std::vector<int> first(race->roster_order, race->roster_order + 80);
    for (int k = 0; k < 64; k++)
        race_tick(race);
    reset(one_robot, w->race.current_tick);
    EXPECT_NE(first, std::vector<int>(race->roster_order, race->roster_order + 80));
}

TEST_F(Reset, LineupRulesAndRosterPicks) {
    // Three humans: the first stays, the others are left empty.
    reset(lineup_of({{3, slot_human}, {7, slot_human}, {9, slot_human}, {12, slot_robot}}));
    EXPECT_EQ(riders(), 2);
    ASSERT_NE(race->riders[3], nullptr);
    EXPECT_EQ(race->control[3], control_local);
    EXPECT_EQ(race->riders[7], nullptr);
    EXPECT_EQ(race->riders[9], nullptr);
    EXPECT_EQ(race->control[12], control_robot);
    EXPECT_EQ(race->viewed_slot, 3);
    EXPECT_STREQ(rider_number(race->riders[3]), "999");
    EXPECT_STREQ(rider_bike_name(race->riders[3]), "crf250(2009)");
    EXPECT_EQ(race->riders[3]->personality_index, 0);

    // Nothing asked for: one robot in slot 0.
    reset(std::vector<int>(race_slot_count, slot_empty));
    EXPECT_EQ(riders(), 1);
    ASSERT_NE(race->riders[0], nullptr);
    EXPECT_EQ(race->control[0], control_robot);
    EXPECT_EQ(race->viewed_slot, 0);

    // Three two-stroke robots take three "125" rows from the end of the shuffled order, a four-
    // stroke robot a "250" row, a plate robot its plate; a plain robot the next row.
    reset(lineup_of({{0, slot_robot_125}, {1, slot_robot_125}, {2, slot_robot_125}, {3, slot_robot_250},
                     {4, slot_robot_plate + 777}, {5, slot_robot}}),
          4242);
    int order[80], drop;
    expected_start(4242, order, &drop);
    int last_125 = -1;
    for (int i = 79; i >= 0 && last_125 < 0; i--)
        if (std::strstr(robot_roster[order[i]].bike, "125"))
            last_125 = order[i];
    std::set<std::string> numbers;
    for (int s = 0; s < 3; s++) {
        ASSERT_NE(race->riders[s], nullptr);
        EXPECT_NE(std::strstr(rider_bike_name(race->riders[s]), "125"), nullptr) << rider_bike_name(race->riders[s]);
        numbers.insert(rider_number(race->riders[s]));
    }
    EXPECT_EQ(numbers.size(), 3u) << "three different robots";
    EXPECT_STREQ(rider_number(race->riders[0]), robot_roster[last_125].number) << "the last 125 of the order";
    EXPECT_NE(std::strstr(rider_bike_name(race->riders[3]), "250"), nullptr);
    EXPECT_STREQ(rider_number(race->riders[4]), "777");
    EXPECT_EQ(race->roster_position, 6);
    for (int s = 0; s < 6; s++) {
        EXPECT_EQ(race->control[s], control_robot);
        EXPECT_GE(race->riders[s]->personality_index, 1);
        EXPECT_LE(race->riders[s]->personality_index, 3);
    }
    // Practice rides every robot as "tester".
    race->settings.practice = 1;
    reset(lineup_of({{0, slot_robot}, {1, slot_robot}}));
    race->settings.practice = 0;
    EXPECT_EQ(race->riders[0]->personality_index, 4);
    EXPECT_EQ(race->riders[1]->personality_index, 4);
}

TEST(Roster, PlatesBikesAndPersonalities) {
    std::set<std::string> plates;
    int two_strokes = 0;
    for (const robot_rider& row : robot_roster) {
        const int plate = std::atoi(row.number);
        EXPECT_GE(plate, 2) << row.number;
        EXPECT_LE(plate, 999) << row.number;
        EXPECT_EQ(std::to_string(plate), row.number);
        plates.insert(row.number);
        EXPECT_NE(bike_info_find(row.bike), nullptr) << row.bike;
        const bool is_125 = std::strstr(row.bike, "125") != nullptr;
        EXPECT_TRUE(is_125 || std::strstr(row.bike, "250")) << row.bike;
        two_strokes += is_125;
        const bool named = std::strcmp(row.personality, "orlen") == 0 || std::strcmp(row.personality, "kestle") == 0 ||
                           std::strcmp(row.personality, "damsey") == 0;
        EXPECT_TRUE(named) << row.personality;
    }
    EXPECT_EQ(plates.size(), size_t(robot_roster_size)) << "no plate twice";
    EXPECT_GT(two_strokes, 3);
    EXPECT_LT(two_strokes, robot_roster_size - 3);
}

// Holds a waiting robot still, as the auto pilot does before the drop.
void hold(race_state*, rider* r, void*) {
    rider_set_throttle(r, 0);
    rider_set_clutch(r, 0);
    rider_set_front_brake(r, 1);
    rider_set_rear_brake(r, 1);
    rider_set_sit_dab(r, 1);
}

TEST_F(Reset, FortyRidersOnTheGridAboveTheGroundAndStillAfterASecond) {
    reset(std::vector<int>(race_slot_count, slot_robot), 99);
    ASSERT_EQ(riders(), 40);
    const course& c = w->track.timing;
    ASSERT_EQ(c.start_gate_count, 40);
    EXPECT_EQ(race->gate_bar_count, 40);
    for (int s = 0; s < 40; s++) {
        rider* r = race->riders[s];
        EXPECT_EQ(rider_collide_ground(r), 0) << "slot " << s << " placed touching the ground";
        dJointGroupEmpty(w->contacts);
        EXPECT_EQ(race->gate_bar_timer[s], 1.0f);
    }
    race->hooks.robot_step = hold;
    for (int k = 0; k < 128; k++)
        race_tick(race);
    for (int s = 0; s < 40; s++) {
        rider* r = race->riders[s];
        const start_gate& g = c.start_gates[s];
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
        // Behind its own gate (the rest pose's frame sits 4 ft behind its origin), facing along the
        // gate's heading.
        const double behind = (p[0] - g.x) * -std::sin(g.heading) + (p[2] - g.z) * -std::cos(g.heading);
        const double across = (p[0] - g.x) * std::cos(g.heading) - (p[2] - g.z) * std::sin(g.heading);
        EXPECT_LT(behind, 0.5) << "slot " << s;
        EXPECT_GT(behind, -6.0) << "slot " << s;
        EXPECT_LT(std::fabs(across), 1.0) << "slot " << s;
        const dReal* m = dBodyGetRotation(r->bodies[body_frame]);
        EXPECT_GT(-m[2] * -std::sin(g.heading) + -m[10] * -std::cos(g.heading), 0.99) << "slot " << s;
        EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]), 0.5) << "slot " << s;
        EXPECT_LT(std::fabs(body_lean_angle(r->bodies[body_frame])), 0.35) << "slot " << s;
        EXPECT_GT(r->front_contact.depth, 0.0f) << "slot " << s;
        EXPECT_GT(r->rear_contact.depth, 0.0f) << "slot " << s;
        EXPECT_EQ(r->crash_timer, 0) << "slot " << s;
    }
    // The bars stand raised: the bar statue is tilted away from its upright frame.
    const statue& bar = w->track.objects.statues[size_t(c.start_gates[0].statue)];
    float upright[9];
    statue_orientation(upright, track_ground(&w->track), bar.x, bar.z, bar.heading);
    EXPECT_GT(std::fabs(bar.orientation[4] - upright[4]) + std::fabs(bar.orientation[5] - upright[5]), 0.05f);
}

TEST_F(Reset, TheLoadedTrackIsKept) {
    reset(lineup_of({{0, slot_robot}}));
    // A mark in the ground far from the grid survives the next reset.
    terrain& t = w->track.ground;
    float& h = t.heights[size_t(5) * size_t(t.samples_per_side) + 5];
    h += 123.0f;
    const float marked = h;
    reset(lineup_of({{0, slot_robot}, {1, slot_robot}}));
    EXPECT_EQ(t.heights[size_t(5) * size_t(t.samples_per_side) + 5], marked);
    h -= 123.0f;
    EXPECT_EQ(race->lines_index, 0);
    EXPECT_STREQ(race->lines_track, "rabbithill");
}

TEST(ResetFailure, ATrackThatDoesNotLoadLeavesNoRiders) {
    rabbithill_world world;
    race_state* race = race_state_create(world.w);
    const std::unique_ptr<race_state, void (*)(race_state*)> owner(race, race_state_destroy);
    race->settings.track = "rabbithill";
    const std::vector<int> lineup = lineup_of({{0, slot_human}, {1, slot_robot}});
    race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0, .online = 0});
    ASSERT_NE(race->riders[0], nullptr);
    race->settings.track = "no_such_track";
    race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0, .online = 0});
    for (rider* r : race->riders)
        EXPECT_EQ(r, nullptr);
    EXPECT_EQ(world.w->track.dir, nullptr);
    EXPECT_EQ(race->order_count, 0);
    EXPECT_EQ(world.w->race.leader, nullptr);
    for (int k = 0; k < 10; k++)
        race_tick(race);
    race_update_order(race);
    EXPECT_EQ(race->results_final, 0);
    // A folder name that would leave the data folders is refused before any load.
    race->settings.track = "../rabbithill";
    race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0, .online = 0});
    EXPECT_EQ(world.w->track.dir, nullptr);
}

}  // namespace

// How far a body is ahead of its start gate's line, along the gate's heading.
double ahead_of_gate(const start_gate& g, dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    return (p[0] - g.x) * -std::sin(g.heading) + (p[2] - g.z) * -std::cos(g.heading);
}

// Full throttle with the clutch engaged and the brakes off (in the first gear the reset leaves).
void full_throttle(rider* r) {
    rider_set_front_brake(r, 0);
    rider_set_rear_brake(r, 0);
    rider_set_sit_dab(r, 0);
    rider_set_clutch(r, 1);
    rider_set_throttle(r, 1);
}

// The player riding at the raised bar at full throttle two seconds before the drop waits behind it
// until the drop; then the bar goes down though the player still leans on it.
TEST_F(Reset, TheRaisedBarsHoldTheRidersUntilTheDrop) {
    reset(lineup_of({{0, slot_human}}), 7);
    rider* player = race->riders[0];
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(race->control[0], control_local);
    const start_gate& gate = w->track.timing.start_gates[0];
    const int drop = w->race.gate_drop_tick;
    double furthest = -1e9;
    while (w->race.current_tick < drop - 256) {
        hold(race, player, nullptr);
        race_tick(race);
    }
    while (w->race.current_tick < drop) {
        full_throttle(player);
        race_tick(race);
        furthest = std::max(furthest, ahead_of_gate(gate, player->bodies[body_front_wheel]));
    }
    // The front wheel stays within a foot of the gate's line: the bar's lip stands in front of it.
    EXPECT_LT(furthest, 1.0);
    EXPECT_GT(ahead_of_gate(gate, player->bodies[body_front_wheel]), -1.5) << "pushed up to the bar";
    EXPECT_EQ(player->crash_timer, 0);
    EXPECT_EQ(race->gate_bar_timer[0], 1.0f);
    // At the drop the bar goes down in its eighth of a second though the player still pushes.
    while (w->race.current_tick < drop + 32) {
        full_throttle(player);
        race_tick(race);
    }
    EXPECT_EQ(race->gate_bar_timer[0], 0.0f);
    EXPECT_EQ(player->crash_timer, 0);
}

// The game's default field around the player: robots beside it waiting with the race's hold.
// Revving at the raised bar from twelve seconds before the drop, the player still launches when
// the bar goes down: the waiting robots stand upright in their own gates and never lean on the
// player (robots left with no controls toppled onto their neighbours and pinned its rear wheel).
TEST_F(Reset, APlayerRevvingBesideIdleRobotsLaunchesAtTheDrop) {
    reset(lineup_of({{17, slot_robot}, {18, slot_robot}, {19, slot_human}, {20, slot_robot}, {21, slot_robot}}), 7);
    rider* player = race->riders[19];
    ASSERT_NE(player, nullptr);
    ASSERT_EQ(race->control[19], control_local);
    race->hooks.robot_step = race_robot_hold;
    rider_set_dab_when_stopped(player, 1);
    rider_set_auto_shift(player, 1);
    const start_gate& gate = w->track.timing.start_gates[19];
    const int drop = w->race.gate_drop_tick;
    while (w->race.current_tick < drop - 12 * 128) {
        hold(race, player, nullptr);
        race_tick(race);
    }
    while (w->race.current_tick < drop) {
        full_throttle(player);
        race_tick(race);
    }
    EXPECT_EQ(player->last_rider_hit_tick, -1) << "a neighbour leaned on the player";
    for (int s : {17, 18, 20, 21}) {
        rider* r = race->riders[s];
        EXPECT_LT(std::fabs(body_lean_angle(r->bodies[body_frame])), 0.2) << "slot " << s;
        const start_gate& g = w->track.timing.start_gates[s];
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        EXPECT_LT(std::fabs((p[0] - g.x) * std::cos(g.heading) - (p[2] - g.z) * std::sin(g.heading)), 0.5)
            << "slot " << s << " stays in its gate";
    }
    // Two seconds after the drop a launched bike is well down the straight (about 30 ft); the
    // one pinned by a toppled neighbour had not passed its gate's line.
    while (w->race.current_tick < drop + 256) {
        full_throttle(player);
        race_tick(race);
    }
    EXPECT_GT(ahead_of_gate(gate, player->bodies[body_frame]), 15.0);
    EXPECT_EQ(player->crash_timer, 0);
}
