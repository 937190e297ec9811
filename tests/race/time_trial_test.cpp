// The time trial's files and ghosts: which laps replace the best lap's file, the copy through a
// temporary file, lap timing between the lap lines, the start place and the ghost riders of a
// best-lap demo.
#include "race/time_trial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "race_fixtures.h"
#include "sim/rider_state.h"
#include "sim/world.h"

namespace {

const std::string track = "t";

struct trial_fixture : race_data_fixture {
    std::string folder = home() + "t/";
    void lastlap(const std::string& bytes) { write_file(folder + "lastlap.qzdemo", bytes); }
    void fastlap(const std::string& bytes) { write_file(folder + "fastlap.qzdemo", bytes); }
    std::string fastlap() const { return read_file(folder + "fastlap.qzdemo"); }
};

}  // namespace

TEST(TimeTrial, WhichLapsBecomeTheGhost) {
    struct row {
        const char* what;
        bool ghost_file;  // a fastlap.qzdemo before the lap
        int lap, player_gates, ghost_gates;
        bool replaced;
    };
    const row rows[] = {
        {"first crossing of the line, no best lap yet", false, 0, 1, -1, false},
        {"a first timed lap", false, 900, 5, -1, true},
        {"ahead of the ghost", true, 900, 9, 8, true},
        {"level with the ghost", true, 900, 9, 9, false},
        {"behind the ghost", true, 1100, 9, 11, false},
        {"a missed gate, though ahead of a slower ghost", true, 0, 9, 7, false},
        {"a missed gate and no ghost file", false, 0, 9, -1, false},
        {"the ghost gone (none in slot 1)", true, 900, 9, -1, true},
    };
    for (const row& x : rows) {
        trial_fixture f;
        f.lastlap("new lap");
        if (x.ghost_file)
            f.fastlap("old lap");
        time_trial_laps laps = {1000, 1234};
        EXPECT_EQ(time_trial_finish_lap(&laps, track.c_str(), x.lap, x.player_gates, x.ghost_gates), x.replaced)
            << x.what;
        EXPECT_EQ(f.fastlap(), x.replaced ? "new lap" : x.ghost_file ? "old lap" : "") << x.what;
        EXPECT_FALSE(file_exists(f.folder + "fastlap.qzdemo.tmp")) << x.what;
        EXPECT_EQ(laps.last, x.lap) << x.what;
        EXPECT_EQ(laps.best, x.lap > 0 && x.lap < 1000 ? x.lap : 1000) << x.what;
    }
}

TEST(TimeTrial, BestLapFromAShippedGhostAndAFailedCopy) {
    // A best lap that comes with the game (in the data folder) is beaten into the home folder.
    trial_fixture f;
    write_file(f.dir / "t/fastlap.qzdemo", "shipped");
    f.lastlap("mine");
    time_trial_laps laps = {0, 0};
    EXPECT_EQ(time_trial_finish_lap(&laps, "t", 700, 4, 3), 1);
    EXPECT_EQ(f.fastlap(), "mine");
    EXPECT_EQ(read_file(f.dir / "t/fastlap.qzdemo"), "shipped");
    // Without a lastlap to copy the old ghost stays, and the console says why.
    std::remove((f.folder + "lastlap.qzdemo").c_str());
    console_clear();
    EXPECT_EQ(time_trial_finish_lap(&laps, "t", 600, 4, 3), 0);
    EXPECT_EQ(f.fastlap(), "mine");
    EXPECT_NE(last_console_line().find("Can't keep the best lap"), std::string::npos) << last_console_line();
    EXPECT_EQ(laps.best, 600);
}

TEST(TimeTrial, LapTimesAndBestLaps) {
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    // F = 2, N = 3: the timed lap runs from gate 1 to gate 4.
    w->track.timing.first_lap_count = 2;
    w->track.timing.normal_lap_count = 3;
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    struct row {
        int gates_passed;
        int ticks[6];
        int lap;
    };
    const row rows[] = {
        {6, {100, 300, 500, 700, 950, 1200}, 650},
        {5, {100, 300, 500, 700, 950, -1}, 650},
        {4, {100, 300, 500, 700, -1, -1}, 0},     // the lap is not done
        {6, {100, 300, -1, 700, 950, 1200}, 0},   // a missed gate inside it
        {6, {-1, 300, 500, 700, 950, 1200}, 650}, // a gate before the lap does not matter
        {6, {100, -1, 500, 700, 950, 1200}, 0},   // nor may the lap line itself be missed
    };
    for (const row& x : rows) {
        rider_set_gates_passed(r, 0);
        rider_set_gates_passed(r, x.gates_passed);
        for (int g = 0; g < x.gates_passed; g++)
            rider_set_gate_time(r, g, x.ticks[g]);
        EXPECT_EQ(time_trial_lap_ticks(r, &w->track.timing), x.lap) << x.ticks[1] << " " << x.gates_passed;
    }
    time_trial_laps laps = {0, 0};
    for (int lap : {0, 900, 1000, 850, 0, 851})
        time_trial_note_lap(&laps, lap);
    EXPECT_EQ(laps.best, 850);
    free_rider(r);
    race_world_destroy(w);
}

TEST(TimeTrial, StartPlaceIsTheGateBeforeTheLapLine) {
    course c = {};
    EXPECT_EQ(time_trial_start_place(&c, nullptr, nullptr, nullptr), 0);
    c.checkpoints = {{10, 0, 20, 0, 0, 1, 20, 0}, {30, 0, 40, 1, 0, 0, 20, 0}, {50, 0, 60, 0, 0, -1, 20, 0}};
    c.checkpoint_count = 3;
    c.lap_sequence = {0, untimed_pass + 1, 2, 0, 1, 2};
    c.first_lap_count = 3;
    c.normal_lap_count = 3;
    float x = 0, z = 0, h = 0;
    // k = F - 2 = 1: the untimed pass of gate 1, facing +x: the bike (facing -z) turned to -pi/2.
    ASSERT_EQ(time_trial_start_place(&c, &x, &z, &h), 1);
    EXPECT_EQ(x, 30.0f);
    EXPECT_EQ(z, 40.0f);
    EXPECT_NEAR(h, -M_PI / 2, 1e-6);
    // A first lap of one gate starts on entry 0.
    c.first_lap_count = 1;
    ASSERT_EQ(time_trial_start_place(&c, &x, &z, &h), 1);
    EXPECT_EQ(x, 10.0f);
    EXPECT_NEAR(std::fabs(h), M_PI, 1e-6);
}

TEST(TimeTrial, GhostRidersOfTheBestLap) {
    trial_fixture f;
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    rider* slots[time_trial_slot_count] = {};
    slots[0] = create_rider(w, "kx125", 0, "4", nullptr, nullptr, nullptr, nullptr);
    slots[5] = create_rider(w, "kx125", 5, "55", nullptr, nullptr, nullptr, nullptr);  // left over
    // A best lap of two riders, one on an old bike name.
    demo_header h;
    h.rider_count = 2;
    h.track = "t";
    h.riders[0] = {"crf250", "9", "@rider_body-blue.png", "", "", ""};
    h.riders[1] = {"kx125", "10", "", "@kx125-x.png", "", "@rider_head-y.png"};
    demo_state d;
    ASSERT_EQ(demo_record_open(&d, time_trial_fastlap_path("t").c_str(), &h), 1);
    rider* source[2] = {slots[0], slots[0]};
    demo_record_frame(&d, source, 2);
    demo_record_close(&d);
    ASSERT_EQ(demo_playback_open(&d, time_trial_fastlap_path("t").c_str()), 1) << last_console_line();

    time_trial_free_ghosts(slots);
    EXPECT_EQ(slots[5], nullptr);
    ASSERT_EQ(time_trial_create_ghosts(&d, w, slots, 3), 2);
    ASSERT_NE(slots[1], nullptr);
    ASSERT_NE(slots[2], nullptr);
    EXPECT_EQ(slots[3], nullptr);
    EXPECT_STREQ(rider_bike_name(slots[1]), "crf250(2008)");
    EXPECT_STREQ(rider_number(slots[1]), "9");
    EXPECT_STREQ(rider_body_texture_name(slots[1]), "@rider_body-blue.png");
    EXPECT_EQ(rider_head_texture_name(slots[1]), nullptr);
    EXPECT_STREQ(rider_bike_texture_name(slots[2]), "@kx125-x.png");
    EXPECT_STREQ(rider_head_texture_name(slots[2]), "@rider_head-y.png");
    for (int i : {1, 2}) {
        EXPECT_EQ(rider_gates_passed(slots[i]), 3);
        EXPECT_EQ(slots[i]->slot, i);
        for (dBodyID b : slots[i]->bodies)
            EXPECT_FALSE(dBodyIsEnabled(b));
    }
    // The ghosts take the best lap's records as it plays.
    float gains[2];
    EXPECT_EQ(demo_playback_frame(&d, slots + 1, 2, gains), 2);
    uint8_t a[rider_state_size], b[rider_state_size];
    pack_rider_state(slots[0], a);
    pack_rider_state(slots[1], b);
    EXPECT_EQ(std::memcmp(a, b, rider_state_size), 0);
    demo_playback_close(&d);
    // Without a best lap playing there are no ghosts.
    time_trial_free_ghosts(slots);
    EXPECT_EQ(time_trial_create_ghosts(&d, w, slots, 3), 0);
    free_rider(slots[0]);
    race_world_destroy(w);
}
