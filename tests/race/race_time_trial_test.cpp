// A time trial through the race's reset and tick on the shipped track, in the test's home folder:
// the player is carried from gate to gate (a fixed number of ticks per gate sets the pace of
// each lap), so the real gate step, recording, best-lap copy and ghost playback run on laps of
// known order. The first timed lap becomes the best lap's file, a faster one replaces it, a
// slower one and one with a missed gate do not, the ghost rides the best lap record for record
// beside the player, and backing up starts the attempt again.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <vector>

#include "race/gates.h"
#include "race/race_demo.h"
#include "race_fixture.h"
#include "sim/rider_state.h"
#include "support/test_support.h"

namespace {

using state = std::vector<uint8_t>;

state packed(const rider* r) {
    state s(rider_state_size);
    pack_rider_state(r, s.data());
    return s;
}

struct RaceTimeTrial : ::testing::Test {
    static inline rabbithill_world* shared = nullptr;
    static void SetUpTestSuite() { shared = new rabbithill_world; }
    static void TearDownTestSuite() { delete shared; }

    race_world* w = nullptr;
    race_state* race = nullptr;
    race_demo rd;
    const std::string folder = test_home() + "/.local/share/Ruttmore/rabbithill/";

    void SetUp() override {
        w = shared->w;
        std::filesystem::remove(folder + "fastlap.qzdemo");
        std::filesystem::remove(folder + "lastlap.qzdemo");
        race = race_state_create(w);
        race->settings.track = "rabbithill";
        race->settings.learning = 0;
        race_demo_attach(race, &rd);
    }
    void TearDown() override {
        race_demo_close(race, &rd);
        race_state_destroy(race);
        std::filesystem::remove(folder + "fastlap.qzdemo");
        std::filesystem::remove(folder + "lastlap.qzdemo");
    }

    // Puts the player just past race gate g, facing the way it is passed, his gates kept (the
    // placement starts from the rest pose, which has none).
    void carry_to_gate(int g) {
        const course& c = w->track.timing;
        const checkpoint& k = c.checkpoints[size_t(course_entry_of_gate(&c, g) % untimed_pass)];
        rider* r = race->riders[0];
        std::vector<int> ticks;
        for (int i = 0; i < rider_gates_passed(r); i++)
            ticks.push_back(rider_gate_tick(r, i));
        const float length = std::hypot(k.direction_x, k.direction_z);
        race_place_rider(w, r, k.x + 4.0f * k.direction_x / length, k.z + 4.0f * k.direction_z / length,
                         std::atan2(-k.direction_x, -k.direction_z));
        rider_set_gates_passed(r, int(ticks.size()));
        for (size_t i = 0; i < ticks.size(); i++)
            rider_set_gate_time(r, int(i), ticks[i]);
    }
    // One tick; every `pace` ticks first the player is carried to his next gate (the one after it
    // when that is `skip`).
    void tick(int pace, int skip = -1) {
        if (++since_carry >= pace) {
            since_carry = 0;
            const int next = rider_gates_passed(race->riders[0]);
            carry_to_gate(next == skip ? next + 1 : next);
        }
        race_tick(race);
    }
    // Ticks until the player has crossed the lap line once more (at most a minute).
    void ride_lap(int pace, int skip = -1, std::vector<state>* player = nullptr,
                  const std::vector<state>* ghost_of = nullptr) {
        const int crossings = rd.trial_crossings;
        for (int t = 0; t < 128 * 60 && rd.trial_crossings == crossings; t++) {
            tick(pace, skip);
            if (player)
                player->push_back(packed(race->riders[0]));
            // Until the player is over the line the ghost stands on the best lap's record t.
            if (ghost_of && rd.trial_crossings == crossings && size_t(t) < ghost_of->size()) {
                ASSERT_NE(race->riders[1], nullptr) << t;
                ASSERT_EQ(packed(race->riders[1]), (*ghost_of)[size_t(t)]) << "lap tick " << t;
                ghost_ticks++;
            }
        }
        ASSERT_EQ(rd.trial_crossings, crossings + 1) << "the lap line was not reached";
    }
    std::string fastlap() const { return read_file(folder + "fastlap.qzdemo"); }
    std::string lastlap() const { return read_file(folder + "lastlap.qzdemo"); }

    int since_carry = 0;
    int ghost_ticks = 0;
};

TEST_F(RaceTimeTrial, LapsGhostsAndTheBackUpAbort) {
    race_reset(race, {.lineup = nullptr, .demo = 1, .record = 1, .time_limit = 0, .laps = 1000, .skill = 0,
                      .online = 0});
    ASSERT_NE(w->track.dir, nullptr);
    ASSERT_EQ(race->clock.time_trial, 1);
    const course& c = w->track.timing;
    const int start_gate = std::max(c.first_lap_count - 2, 0);
    ASSERT_NE(race->riders[0], nullptr);
    for (int s = 1; s < race_slot_count; s++)
        ASSERT_EQ(race->riders[s], nullptr) << s;
    EXPECT_EQ(rider_gates_passed(race->riders[0]), start_gate);
    EXPECT_FALSE(demo_recording_open(&rd.demo)) << "nothing is recorded before the lap line";
    EXPECT_FALSE(demo_playing(&rd.demo));

    // The first crossing times nothing, finds no best lap and starts recording the first lap.
    ride_lap(30);
    EXPECT_EQ(rd.trial.last, 0);
    EXPECT_EQ(rd.trial.best, 0);
    EXPECT_FALSE(file_exists(folder + "fastlap.qzdemo"));
    EXPECT_TRUE(demo_recording_open(&rd.demo));
    EXPECT_EQ(race->riders[1], nullptr);

    // The first timed lap is the best lap: its recording becomes fastlap, whose ghost rides next.
    std::vector<state> lap1;
    ride_lap(30, -1, &lap1);
    const int first = rd.trial.last;
    EXPECT_GT(first, 0);
    EXPECT_EQ(rd.trial.best, first);
    ASSERT_TRUE(file_exists(folder + "fastlap.qzdemo"));
    ASSERT_NE(race->riders[1], nullptr) << "the ghost of the best lap";
    EXPECT_EQ(race->control[1], control_replayed);
    EXPECT_EQ(race->riders[2], nullptr);
    const std::string best1 = fastlap();

    // A faster lap: the ghost rides lap 1 state for state until the player is over the line
    // first, and the new lap replaces the best lap.
    std::vector<state> lap2;
    ride_lap(20, -1, &lap2, &lap1);
    const int second = rd.trial.last;
    EXPECT_GT(ghost_ticks, 100);
    EXPECT_GT(second, 0);
    EXPECT_LT(second, first);
    EXPECT_EQ(rd.trial.best, second);
    EXPECT_NE(fastlap(), best1);
    const std::string best2 = fastlap();

    // A slower lap: the ghost (lap 2) finishes first, with lap 2's time to the tick, and the best
    // lap stays.
    ghost_ticks = 0;
    ride_lap(40, -1, nullptr, &lap2);
    EXPECT_EQ(size_t(ghost_ticks), lap2.size()) << "the ghost rode the whole best lap";
    EXPECT_GT(rd.trial.last, second);
    EXPECT_EQ(rd.trial.best, second);
    EXPECT_EQ(fastlap(), best2);

    // A lap with a missed gate is not timed, though the player is ahead of the ghost.
    // (The lap runs from gate F - 1 to F + N - 1; the player is past F - 1 again.)
    const int missed = c.first_lap_count + c.normal_lap_count / 2;
    ride_lap(20, missed);
    EXPECT_EQ(rd.trial.last, 0);
    EXPECT_EQ(rd.trial.best, second);
    EXPECT_EQ(fastlap(), best2);

    // Backing up: the attempt starts again before the lap line with no ghost and no recording.
    for (int t = 0; t < 100; t++)
        tick(20);
    ASSERT_NE(race->riders[1], nullptr);
    ASSERT_EQ(race_time_trial_restart(race, &rd), 1);
    EXPECT_EQ(race->riders[1], nullptr);
    EXPECT_FALSE(demo_recording_open(&rd.demo));
    EXPECT_FALSE(demo_playing(&rd.demo));
    EXPECT_EQ(rider_gates_passed(race->riders[0]), start_gate);
    EXPECT_EQ(rd.trial.last, 0);
    EXPECT_EQ(rd.trial.best, second);
    float x = 0, z = 0, heading = 0;
    ASSERT_EQ(time_trial_start_place(&c, &x, &z, &heading), 1);
    const dReal* at = dBodyGetPosition(race->riders[0]->bodies[body_frame]);
    EXPECT_LT(std::hypot(float(at[0]) - x, float(at[2]) - z), 5.0f);
    // Its first crossing times nothing and brings the best lap's ghost back.
    since_carry = 0;
    ride_lap(20);
    EXPECT_EQ(rd.trial.last, 0);
    EXPECT_EQ(fastlap(), best2);
    EXPECT_NE(race->riders[1], nullptr);
    // A new session forgets the laps, not the best lap's file; its best lap can come from the
    // ghost's own lap, timed to the tick of the recorded one.
    race_reset(race, {.lineup = nullptr, .demo = 1, .record = 1, .time_limit = 0, .laps = 1000, .skill = 0,
                      .online = 0});
    EXPECT_EQ(rd.trial.best, 0);
    EXPECT_EQ(fastlap(), best2);
    since_carry = 0;
    ride_lap(20);
    ride_lap(40);
    EXPECT_EQ(rd.trial.best, second);
    EXPECT_GT(rd.trial.last, second);
    EXPECT_EQ(fastlap(), best2);
}

}  // namespace
