// A race recorded through the race tick and played back: four riders on the course driver race
// a short timed race on the shipped track; the playback puts every rider in exactly the recorded
// state at every tick, and seeking a second back and forth lands on the states of straight play.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "common/course_driver.h"
#include "race/race_demo.h"
#include "race_fixture.h"
#include "sim/rider_state.h"
#include "support/test_support.h"

namespace {

constexpr int rider_count = 4;
constexpr int ticks = 128 * 22;  // the gate drop (13-15 s) and some riding after it

struct RaceDemo : ::testing::Test {
    static inline rabbithill_world* shared = nullptr;
    static void SetUpTestSuite() { shared = new rabbithill_world; }
    static void TearDownTestSuite() { delete shared; }

    race_world* w = nullptr;
    race_state* race = nullptr;
    course_route* route = nullptr;
    course_driver drivers[race_slot_count];
    race_demo rd;

    void SetUp() override {
        w = shared->w;
        race = race_state_create(w);
        race->settings.track = "rabbithill";
        race->settings.learning = 0;
        race_demo_attach(race, &rd);
        // The hooks' user is the demo: the robots find the running test's drivers through current.
        race->hooks.robot_step = [](race_state*, rider* r, void*) { course_driver_step(&current->drivers[r->slot], r); };
        current = this;
    }
    void TearDown() override {
        race_state_destroy(race);
        course_route_free(route);
        current = nullptr;
    }
    static inline RaceDemo* current = nullptr;

    // Every slot's packed state, in slot order (the occupied slots).
    std::vector<uint8_t> states() {
        std::vector<uint8_t> out;
        for (rider* r : race->riders)
            if (r) {
                uint8_t b[rider_state_size];
                pack_rider_state(r, b);
                out.insert(out.end(), b, b + rider_state_size);
            }
        return out;
    }
};

TEST_F(RaceDemo, PlaybackAndSeekingGiveTheRecordedStates) {
    rd.record_path = "@demos/race_demo_test.qzdemo";
    const std::string file = test_home() + "/.local/share/Ruttmore/demos/race_demo_test.qzdemo";
    std::filesystem::remove(file);
    const std::vector<int> lineup = lineup_of({{0, slot_human}, {1, slot_robot}, {2, slot_robot}, {3, slot_robot}});
    race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 1, .time_limit = 128 * 20, .laps = 1,
                      .skill = 0, .online = 0});
    ASSERT_NE(w->track.dir, nullptr);
    ASSERT_TRUE(demo_recording_open(&rd.demo));
    route = course_route_make(w);
    for (course_driver& d : drivers)
        d = course_driver_make(route, 35.0f);
    const int gate_drop = w->race.gate_drop_tick;
    std::vector<std::vector<uint8_t>> recorded{states()};
    for (int t = 0; t < ticks; t++) {
        course_driver_step(&drivers[0], race->riders[0]);
        race_tick(race);
        recorded.push_back(states());
    }
    ASSERT_EQ(recorded[0].size(), size_t(rider_count * rider_state_size));
    EXPECT_NE(recorded.back(), recorded[0]) << "the riders rode";
    // A new reset closes the recording into place; the playback opens it.
    rd.demo.requested = "@demos/race_demo_test.qzdemo";
    const std::vector<int> empty(race_slot_count, slot_empty);
    race_reset(race, {.lineup = empty.data(), .demo = 1, .record = 0, .time_limit = 0, .laps = 3, .skill = 0,
                      .online = 0});
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file),
              uintmax_t(rd.demo.playback.header_size) + uintmax_t(ticks + 1) * rider_count * rider_state_size);
    ASSERT_EQ(race->demo_playing, 1);
    EXPECT_EQ(race->clock.time_limit, 128 * 20);
    EXPECT_EQ(race->clock.laps, 1);
    EXPECT_EQ(w->race.gate_drop_tick, gate_drop);
    for (int s = 0; s < race_slot_count; s++) {
        EXPECT_EQ(race->riders[s] != nullptr, s < rider_count) << s;
        if (race->riders[s]) {
            EXPECT_EQ(race->control[s], control_replayed);
        }
    }
    ASSERT_EQ(states(), recorded[0]);
    for (int t = 1; t <= ticks; t++) {
        race_tick(race);
        ASSERT_EQ(w->race.current_tick, t);
        ASSERT_EQ(states(), recorded[size_t(t)]) << "tick " << t;
    }
    // Seeks: a second back, then a second forward, from points before and after the gate drop.
    const int second = 128;
    for (int from : {3 * second, gate_drop + 2 * second, ticks - 2 * second}) {
        ASSERT_EQ(race_demo_seek(race, &rd, float(from - w->race.current_tick) / 128.0f), 1) << from;
        ASSERT_EQ(w->race.current_tick, from);
        EXPECT_EQ(states(), recorded[size_t(from)]) << from;
        ASSERT_EQ(race_demo_seek(race, &rd, -1.0f), 1) << from;
        ASSERT_EQ(w->race.current_tick, from - second);
        EXPECT_EQ(states(), recorded[size_t(from - second)]) << from;
        ASSERT_EQ(race_demo_seek(race, &rd, 1.0f), 1) << from;
        ASSERT_EQ(w->race.current_tick, from);
        EXPECT_EQ(states(), recorded[size_t(from)]) << from;
        // Straight playback goes on from there.
        for (int t = from + 1; t <= from + 8; t++) {
            race_tick(race);
            ASSERT_EQ(states(), recorded[size_t(t)]) << "tick " << t << " after a seek at " << from;
        }
    }
    // Past the end of the file nothing moves.
    const int now = w->race.current_tick;
    EXPECT_EQ(race_demo_seek(race, &rd, 10.0f), 0);
    EXPECT_EQ(w->race.current_tick, now);
    race_demo_close(race, &rd);
    std::filesystem::remove(file);
}

TEST_F(RaceDemo, AVersionFourDemoPlaysThroughTheRace) {
    // A recorded race rewritten as a version 4 demo (26-byte records: the frame's pose, joints,
    // the rider's slide, wheels, flags and engine speed) plays back through the reset and tick:
    // every rider's frame, joints, wheels and gear as recorded at every tick, until the file ends
    // and the bikes fall silent.
    rd.record_path = "@demos/race_demo_v5.qzdemo";
    const std::string home = test_home() + "/.local/share/Ruttmore/demos/";
    const std::vector<int> lineup = lineup_of({{0, slot_human}, {1, slot_robot}});
    race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 1, .time_limit = 0, .laps = 1, .skill = 0,
                      .online = 0});
    ASSERT_TRUE(demo_recording_open(&rd.demo));
    route = course_route_make(w);
    for (course_driver& d : drivers)
        d = course_driver_make(route, 35.0f);
    const int length = w->race.gate_drop_tick + 3 * 128;
    std::vector<std::vector<uint8_t>> recorded{states()};
    for (int t = 0; t < length; t++) {
        course_driver_step(&drivers[0], race->riders[0]);
        race_tick(race);
        recorded.push_back(states());
    }
    race_demo_close(race, &rd);
    // The same demo in version 4.
    const std::string v5 = read_file(home + "race_demo_v5.qzdemo");
    size_t header = 0;
    for (int lines = 0; lines < 2 + 2 * 2; lines++)
        header = v5.find('\n', header) + 1;
    std::string v4 = "QZ04" + v5.substr(4, header - 4);
    for (size_t at = header; at + rider_state_size <= v5.size(); at += rider_state_size) {
        const char* s = v5.data() + at;
        v4.append(s, 20);
        v4 += char(128);  // the rider half-way along his slide
        v4 += s[state_front_wheel];
        v4 += s[state_rear_wheel];
        v4 += s[state_flags];
        v4.append(s + state_engine_speed, 2);
    }
    write_file(home + "race_demo_v4.qzdemo", v4);

    rd.demo.requested = "@demos/race_demo_v4.qzdemo";
    const std::vector<int> empty(race_slot_count, slot_empty);
    race_reset(race, {.lineup = empty.data(), .demo = 1, .record = 0, .time_limit = 0, .laps = 3, .skill = 0,
                      .online = 0});
    ASSERT_EQ(race->demo_playing, 1);
    ASSERT_EQ(rd.demo.playback.record_size, rider_state_size_v4);
    auto same_bike = [&](int t) {
        const std::vector<uint8_t> now = states();
        for (size_t r = 0; r < 2; r++) {
            const uint8_t* a = recorded[size_t(t)].data() + r * rider_state_size;
            const uint8_t* b = now.data() + r * rider_state_size;
            if (std::memcmp(a, b, 20) != 0 || a[state_front_wheel] != b[state_front_wheel] ||
                a[state_rear_wheel] != b[state_rear_wheel] || a[state_flags] != b[state_flags])
                return false;
        }
        return true;
    };
    ASSERT_TRUE(same_bike(0));
    for (int t = 1; t <= length; t++) {
        race_tick(race);
        ASSERT_TRUE(same_bike(t)) << "tick " << t;
    }
    EXPECT_EQ(rd.ended, 0);
    race_tick(race);
    EXPECT_EQ(rd.ended, 1);
    EXPECT_TRUE(same_bike(length)) << "the bikes stay where the file left them";
    EXPECT_EQ(rd.gains[0], 0.0f);
    race_demo_close(race, &rd);
    std::filesystem::remove(home + "race_demo_v5.qzdemo");
    std::filesystem::remove(home + "race_demo_v4.qzdemo");
}

}  // namespace
