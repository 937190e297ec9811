// Demo files: malformed headers refused with a reason, a hand-made version 4 demo read and
// sought, a race recorded and read back record for record, seeking and its gates, and the
// "namedemo" rename that never overwrites a demo.
#include "race/demo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "race_fixtures.h"
#include "sim/physics.h"
#include "sim/rider_state.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/world.h"

namespace {

using record = std::vector<uint8_t>;

// A world on a flat test ground 512 ft across.
struct demo_world {
    race_world* w = race_world_create();
    std::vector<rider*> riders;
    demo_world() {
        EXPECT_NE(w, nullptr);
        sim_test_terrain(&w->track.ground, 6, 4.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
    ~demo_world() {
        for (rider* r : riders)
            free_rider(r);
        race_world_destroy(w);
    }
    rider* make(const char* bike, const char* number, float x) {
        rider* r = create_rider(w, bike, int(riders.size()), number, nullptr, nullptr, nullptr, nullptr);
        move_rider(r, x, 0.0f, 400.0f);
        rider_rest_on_ground(r);
        riders.push_back(r);
        return r;
    }
};

record pack(const rider* r) {
    record s(rider_state_size);
    pack_rider_state(r, s.data());
    return s;
}

// Plays a demo file given as bytes (from a plain path, as a command-line demo is).
int play_bytes(demo_state* d, const temp_dir& dir, const std::string& bytes) {
    write_file(dir / "x.qzdemo", bytes);
    return demo_playback_open(d, (dir / "x.qzdemo").c_str());
}

const std::string rider_lines = "crf250(2009)|@rider_body-red.png|||\n12\n";

}  // namespace

TEST(Demo, MalformedHeadersAreRefused) {
    race_data_fixture data;
    const std::string ok = "QZ05 1 0 3 1792\nt\n" + rider_lines;
    struct row {
        const char* what;
        std::string bytes;
    };
    const row rows[] = {
        {"41 riders", "QZ05 41 0 3 1792\nt\n" + rider_lines},
        {"-1 riders", "QZ05 -1 0 3 1792\nt\n" + rider_lines},
        {"no riders", "QZ05 0 0 3 1792\nt\n"},
        {"a rider count that wraps to 1", "QZ05 4294967297 0 3 1792\nt\n" + rider_lines},
        {"a huge time limit", "QZ05 1 99999999999 3 1792\nt\n" + rider_lines},
        {"a negative time limit", "QZ05 1 -1 3 1792\nt\n" + rider_lines},
        {"negative laps", "QZ05 1 0 -3 1792\nt\n" + rider_lines},
        {"a gate drop past a day", "QZ05 1 0 3 11059201\nt\n" + rider_lines},
        {"version 3", "QZ03 1 0 3 1792\nt\n" + rider_lines},
        {"version 6", "QZ06 1 0 3 1792\nt\n" + rider_lines},
        {"two numbers", "QZ05 1\nt\n" + rider_lines},
        {"no QZ", "XZ05 1 0 3 1792\nt\n" + rider_lines},
        {"a track not in the list", "QZ05 1 0 3 1792\nelsewhere\n" + rider_lines},
        {"a track out of the data folders", "QZ05 1 0 3 1792\n../x\n" + rider_lines},
        {"an absolute track", "QZ05 1 0 3 1792\n/t\n" + rider_lines},
        {"a texture outside the data folders", "QZ05 1 0 3 1792\nt\ncrf250(2009)|@../x|||\n12\n"},
        {"a texture by plain path", "QZ05 1 0 3 1792\nt\ncrf250(2009)||/etc/passwd||\n12\n"},
        {"a texture with a backslash", "QZ05 1 0 3 1792\nt\ncrf250(2009)||||@a\\b.png\n12\n"},
        {"a control byte in the bike", std::string("QZ05 1 0 3 1792\nt\ncrf\x01|||||\n12\n")},
        {"a NUL in the plate", std::string("QZ05 1 0 3 1792\nt\ncrf250(2009)||||\n1\0\n", 38)},
        {"a NUL after a listed track", std::string("QZ05 1 0 3 1792\nt\0../x\n", 23) + rider_lines},
        {"a NUL inside a texture name", std::string("QZ05 1 0 3 1792\nt\ncrf250(2009)|@a.png\0/../../x||||\n12\n", 54)},
        {"a rider line without its end", "QZ05 1 0 3 1792\nt\ncrf250(2009)||||"},
        {"a missing plate line", "QZ05 1 0 3 1792\nt\ncrf250(2009)||||\n"},
        {"fewer riders than said", "QZ05 2 0 3 1792\nt\n" + rider_lines},
        {"a track line without its end", "QZ05 1 0 3 1792\nt"},
        {"a first line without its end", "QZ05 1 0 3 1792"},
        {"a first line too long", "QZ05 1 0 3 1792" + std::string(2000, ' ') + "\nt\n" + rider_lines},
        {"an empty file", ""},
        {"binary bytes", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
    };
    demo_state d;
    ASSERT_EQ(play_bytes(&d, data.dir, ok), 1) << last_console_line();
    demo_playback_close(&d);
    for (const row& x : rows) {
        console_clear();
        EXPECT_EQ(play_bytes(&d, data.dir, x.bytes), 0) << x.what;
        EXPECT_FALSE(demo_playing(&d)) << x.what;
        EXPECT_NE(last_console_line().find("refused"), std::string::npos) << x.what << ": " << last_console_line();
        EXPECT_EQ(d.playback.header.rider_count, 0) << x.what;
    }
    // A demo that does not exist is no demo, without a message.
    console_clear();
    EXPECT_EQ(demo_playback_open(&d, "@demos/none.qzdemo"), 0);
    EXPECT_EQ(last_console_line(), "");
}

TEST(Demo, VersionFourDemoReadsAndSeeks) {
    race_data_fixture data;
    demo_world sw;
    rider* a = sw.make("crf250(2009)", "1", 100.0f);
    rider* b = sw.make("kx125", "2", 120.0f);
    // Three frames of 26-byte records made from the two riders' packed states, the frame moved
    // along x by a foot a frame; the last frame is cut short after rider 1's record.
    std::string bytes = "QZ04 2 0 2\r\nhills\r\ncrf250|@rider_body-a.png|@crf250-b.png|@wheels-c.png|@rider_head-d.png|more|x\r\n1234\r\n"
                        "kx125\r\n7\r\n";
    const int64_t header = int64_t(bytes.size());
    std::vector<record> v4;
    for (int f = 0; f < 3; f++) {
        for (rider* r : {a, b}) {
            record s = pack(r);
            state_put(s.data(), state_get(s.data(), 3) + uint32_t(f * 16777215.0 / 512.0), 3);
            record v(rider_state_size_v4);
            std::memcpy(v.data(), s.data(), 20);
            v[20] = 128;  // half-way along the slide
            v[21] = s[state_front_wheel];
            v[22] = s[state_rear_wheel];
            v[23] = uint8_t(f + 1);  // gear f + 1
            std::memcpy(v.data() + 24, s.data() + state_engine_speed, 2);
            v4.push_back(v);
        }
    }
    for (int i = 0; i < 5; i++)
        bytes.append(reinterpret_cast<const char*>(v4[i].data()), v4[i].size());
    bytes.append(reinterpret_cast<const char*>(v4[5].data()), 10);

    demo_state d;
    ASSERT_EQ(play_bytes(&d, data.dir, bytes), 1) << last_console_line();
    const demo_header& h = d.playback.header;
    EXPECT_EQ(h.version, 4);
    EXPECT_EQ(h.rider_count, 2);
    EXPECT_EQ(h.time_limit, 0);
    EXPECT_EQ(h.laps, 2);
    EXPECT_EQ(h.gate_drop, demo_default_gate_drop);  // not in the header: 14 s
    EXPECT_EQ(h.track, "hills");
    EXPECT_EQ(h.riders[0].bike, "crf250");
    EXPECT_STREQ(demo_rider_bike(h.riders[0].bike.c_str()), "crf250(2008)");
    EXPECT_EQ(h.riders[0].number, "123");
    EXPECT_EQ(h.riders[0].body_texture, "@rider_body-a.png");
    EXPECT_EQ(h.riders[0].bike_texture, "@crf250-b.png");
    EXPECT_EQ(h.riders[0].wheel_texture, "@wheels-c.png");
    EXPECT_EQ(h.riders[0].head_texture, "@rider_head-d.png");
    EXPECT_EQ(h.riders[1].bike, "kx125");
    EXPECT_EQ(h.riders[1].body_texture, "");
    EXPECT_EQ(h.riders[1].number, "7");
    EXPECT_EQ(d.playback.record_size, 26);
    EXPECT_EQ(d.playback.header_size, header);

    // Replayed riders of the demo, one replayed slot fewer than demo riders: rider 2's records
    // are skipped.
    rider* replayed = sw.make("crf250(2009)", "9", 300.0f);
    rider* list[1] = {replayed};
    float gain = -1.0f;
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ(demo_playback_frame(&d, list, 1, &gain), 1) << f;
        EXPECT_EQ(gain, 1.0f);
        EXPECT_NEAR(dBodyGetPosition(replayed->bodies[body_frame])[0], dBodyGetPosition(a->bodies[body_frame])[0] + f,
                    1e-3);
        EXPECT_EQ(replayed->gear, f + 1);
    }
    // Both riders: the cut frame freezes rider 2 and silences his bike.
    ASSERT_EQ(demo_playback_seek_frame(&d, 2), 0);  // frame 2 is not whole
    ASSERT_EQ(demo_playback_seek_frame(&d, 1), 1);
    rider* second = sw.make("kx125", "8", 350.0f);
    rider* both[2] = {replayed, second};
    float gains[2];
    EXPECT_EQ(demo_playback_frame(&d, both, 2, gains), 2);
    const double x = dBodyGetPosition(second->bodies[body_frame])[0];
    EXPECT_EQ(demo_playback_frame(&d, both, 2, gains), 1);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains[1], 0.0f);
    EXPECT_EQ(dBodyGetPosition(second->bodies[body_frame])[0], x);
    // Past the end nothing more is read, and nothing hangs.
    EXPECT_EQ(demo_playback_frame(&d, both, 2, gains), 0);
    EXPECT_EQ(gains[0], 0.0f);

    // Seeking back to the start with 26-byte records: tick 0 gets frame 0.
    sw.w->race.current_tick = 2;
    int lost = 0;
    ASSERT_EQ(demo_seek(&d, sw.w, list, 1, -1.0f, &lost, &gain), 1);
    EXPECT_EQ(sw.w->race.current_tick, 0);
    EXPECT_NEAR(dBodyGetPosition(replayed->bodies[body_frame])[0], dBodyGetPosition(a->bodies[body_frame])[0], 1e-3);
    EXPECT_EQ(replayed->gear, 1);
    demo_playback_close(&d);
}

TEST(Demo, RecordedRaceReadsBackRecordForRecord) {
    race_data_fixture data;
    demo_world sw;
    rider* riders[3] = {sw.make("crf250(2009)", "5", 100.0f), sw.make("kx125", "77", 110.0f),
                        sw.make("yz250f(2009)", "123", 120.0f)};
    riders[0]->body_texture_name = "@rider_body-red.png";
    riders[1]->bike_texture_name = "/tmp/not-a-data-name.png";  // left out, so the demo stays valid
    demo_header h;
    h.rider_count = 3;
    h.time_limit = 0;
    h.laps = 4;
    h.gate_drop = 1800;
    h.track = "t";
    for (int i = 0; i < 3; i++)
        h.riders[i] = demo_rider_of(riders[i]);
    demo_state d;
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    EXPECT_FALSE(file_exists(data.home() + "demos/default.qzdemo"));  // written under a temporary name

    std::vector<sim_slot> slots;
    for (rider* r : riders) {
        slots.push_back({r, 1});
        rider_set_clutch(r, 1.0f);
        rider_set_auto_shift(r, 1);
    }
    std::vector<record> recorded;
    auto frame = [&] {
        ASSERT_EQ(demo_record_frame(&d, riders, 3), 1);
        for (rider* r : riders)
            recorded.push_back(pack(r));
    };
    frame();  // the reset's first frame
    for (int t = 0; t < 300; t++) {
        for (int i = 0; i < 3; i++) {
            rider_set_throttle(riders[i], 0.4f + 0.2f * i);
            rider_set_steer(riders[i], std::sin(t * 0.02f + i) * 0.5f);
        }
        if (t == 150)
            rider_crash_start(riders[1]);
        sim_step(sw.w, slots.data(), 3, nullptr);
        sw.w->race.current_tick++;
        frame();
    }
    demo_record_close(&d);
    ASSERT_TRUE(file_exists(data.home() + "demos/default.qzdemo"));
    EXPECT_FALSE(file_exists(data.home() + "demos/default.qzdemo.tmp"));

    ASSERT_EQ(demo_playback_open(&d, demo_default_path), 1) << last_console_line();
    const demo_header& g = d.playback.header;
    EXPECT_EQ(g.version, 5);
    EXPECT_EQ(g.rider_count, 3);
    EXPECT_EQ(g.laps, 4);
    EXPECT_EQ(g.gate_drop, 1800);
    EXPECT_EQ(g.track, "t");
    EXPECT_EQ(g.riders[0].bike, "crf250(2009)");
    EXPECT_EQ(g.riders[0].body_texture, "@rider_body-red.png");
    EXPECT_EQ(g.riders[1].bike_texture, "");
    EXPECT_EQ(g.riders[2].number, "123");
    EXPECT_EQ(d.playback.file_size, d.playback.header_size + 301 * 3 * 39);

    // Replayed riders of a second world take each tick's records; packed again they are the
    // recorded bytes, but for the dab flag, which a replayed rider carries over from tick to tick.
    demo_world replay;
    rider* copies[3] = {replay.make("crf250(2009)", "5", 0.0f), replay.make("kx125", "77", 0.0f),
                        replay.make("yz250f(2009)", "123", 0.0f)};
    float gains[3];
    int crashed = 0;
    for (int t = 0; t <= 300; t++) {
        replay.w->race.current_tick = t;
        ASSERT_EQ(demo_playback_frame(&d, copies, 3, gains), 3) << t;
        for (int i = 0; i < 3; i++) {
            record got = pack(copies[i]);
            record want = recorded[size_t(3 * t + i)];
            got[state_flags] &= ~8;
            want[state_flags] &= ~8;
            ASSERT_EQ(got, want) << "tick " << t << " rider " << i;
            crashed += copies[i]->crash_timer > 0;
        }
    }
    EXPECT_GT(crashed, 100);
    EXPECT_EQ(demo_playback_frame(&d, copies, 3, gains), 0);
    EXPECT_EQ(gains[2], 0.0f);
    demo_playback_close(&d);
}

TEST(Demo, SeekingMovesByTicksAndTakesGatesBack) {
    race_data_fixture data;
    demo_world sw;
    rider* source = sw.make("crf250(2009)", "3", 100.0f);
    demo_header h;
    h.rider_count = 1;
    h.track = "t";
    h.riders[0] = demo_rider_of(source);
    demo_state d;
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    // 600 frames (tick k has the frame at x = 100 + k / 16 ft).
    for (int k = 0; k < 600; k++) {
        dBodySetPosition(source->bodies[body_frame], 100.0 + k / 16.0, 5.0, 400.0);
        ASSERT_EQ(demo_record_frame(&d, &source, 1), 1);
    }
    demo_record_close(&d);
    ASSERT_EQ(demo_playback_open(&d, demo_default_path), 1);

    rider* r = sw.make("crf250(2009)", "3", 0.0f);
    auto x_of = [&] { return dBodyGetPosition(r->bodies[body_frame])[0]; };
    // Gates passed at ticks 100, 200 and 300, the middle one missed.
    rider_set_gates_passed(r, 3);
    rider_set_gate_time(r, 0, 100);
    rider_set_gate_time(r, 1, -1);
    rider_set_gate_time(r, 2, 300);
    struct row {
        int from;
        float seconds;
        int moved;
        int to;
        int gates;   // gates passed afterwards
        int lost;
    };
    const row rows[] = {
        {400, -1.0f, 1, 272, 1, 1},    // back a second: the missed gate and the one at 300 go
        {64, -1.0f, 1, 0, 0, 1},       // rewind 0.5 s into the replay: tick 0
        {400, 1.0f, 1, 528, 0, 0},     // skip: forward, nothing taken back
        {500, 1.0f, 0, 500, 0, 0},     // past the end: nothing happens
        {599, 0.0f, 1, 599, 0, 0},     // the last frame
    };
    for (const row& x : rows) {
        sw.w->race.current_tick = x.from;
        int lost = -1;
        float gain = -1.0f;
        EXPECT_EQ(demo_seek(&d, sw.w, &r, 1, x.seconds, &lost, &gain), x.moved) << x.from << " " << x.seconds;
        EXPECT_EQ(sw.w->race.current_tick, x.to);
        EXPECT_EQ(rider_gates_passed(r), x.gates);
        EXPECT_EQ(lost, x.lost);
        if (x.moved) {
            EXPECT_EQ(gain, 1.0f);
            // The bike stands at frame T, and the next tick reads frame T + 1.
            EXPECT_NEAR(x_of(), 100.0 + x.to / 16.0, 1e-3);
            if (x.to > 0) {
                EXPECT_NEAR(dBodyGetLinearVel(r->bodies[body_frame])[0], 128.0 / 16.0, 0.01);
            }
            sw.w->race.current_tick++;
            if (x.to < 599) {
                demo_playback_frame(&d, &r, 1, &gain);
                EXPECT_NEAR(x_of(), 100.0 + (x.to + 1) / 16.0, 1e-3);
            }
        }
    }
    // Going back over a passed gate takes it back; one passed at or before the target stays.
    rider_set_gates_passed(r, 3);
    rider_set_gate_time(r, 0, 100);
    rider_set_gate_time(r, 1, 150);
    rider_set_gate_time(r, 2, 300);
    sw.w->race.current_tick = 400;
    int lost = 0;
    ASSERT_EQ(demo_seek(&d, sw.w, &r, 1, -2.0f, &lost, nullptr), 1);
    EXPECT_EQ(sw.w->race.current_tick, 144);
    EXPECT_EQ(rider_gates_passed(r), 1);
    EXPECT_EQ(lost, 1);
    EXPECT_EQ(demo_unpass_gates(r, 144), 0);
    // No seeking while a demo is recorded.
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    EXPECT_EQ(demo_seek(&d, sw.w, &r, 1, -1.0f, &lost, nullptr), 0);
    EXPECT_EQ(sw.w->race.current_tick, 144);
    demo_record_close(&d);
    demo_playback_close(&d);
}

TEST(Demo, NamedDemosNeverOverwriteOneAnother) {
    race_data_fixture data;
    demo_world sw;
    rider* r = sw.make("crf250(2009)", "3", 100.0f);
    demo_header h;
    h.rider_count = 1;
    h.track = "t";
    h.riders[0] = demo_rider_of(r);
    const std::string demos = data.home() + "demos/";
    demo_state d;

    demo_namedemo(&d, "race");
    EXPECT_EQ(last_console_line(), "Not currently recording a demo");

    // "namedemo" takes the first word; the recording ends up under that name.
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    demo_record_frame(&d, &r, 1);
    demo_namedemo(&d, "  first race");
    EXPECT_EQ(last_console_line(), "Demo name updated");
    EXPECT_EQ(d.recording.save_name, "first.qzdemo");
    demo_record_close(&d);
    EXPECT_TRUE(file_exists(demos + "first.qzdemo"));
    EXPECT_FALSE(file_exists(demos + "default.qzdemo"));
    EXPECT_EQ(d.recording.save_name, "");
    const std::string first = read_file(demos + "first.qzdemo");

    // The same name again: the first stays, the new recording is the default demo.
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    demo_record_frame(&d, &r, 1);
    demo_record_frame(&d, &r, 1);
    demo_namedemo(&d, "first.qzdemo");
    demo_record_close(&d);
    EXPECT_NE(last_console_line().find("already exists"), std::string::npos) << last_console_line();
    EXPECT_EQ(read_file(demos + "first.qzdemo"), first);
    EXPECT_EQ(read_file(demos + "default.qzdemo").size(), first.size() + 39);

    // Names that are no plain file name, or too long for a path, are refused and change nothing.
    ASSERT_EQ(demo_record_open(&d, demo_default_path, &h), 1);
    for (const char* bad : {"../escape", "sub/dir", "a\\b", ""}) {
        demo_namedemo(&d, bad);
        EXPECT_EQ(last_console_line(), "Bad demo name") << bad;
    }
    demo_namedemo(&d, std::string(600, 'n').c_str());
    EXPECT_EQ(last_console_line(), "Name too long");
    demo_namedemo(&d, std::string(1017, 'n').c_str());
    EXPECT_EQ(last_console_line(), "Name too long");
    EXPECT_EQ(d.recording.save_name, "");
    // While a demo plays (a race against a recording), no name can be given; the demo played
    // stays readable while the new recording is made, and is replaced when it closes.
    ASSERT_EQ(demo_playback_open(&d, demo_default_path), 1);
    demo_namedemo(&d, "other");
    EXPECT_EQ(last_console_line(), "Not currently recording a demo");
    demo_record_frame(&d, &r, 1);
    float gain = 0.0f;
    EXPECT_EQ(demo_playback_frame(&d, &r, 1, &gain), 1);
    EXPECT_EQ(demo_playback_frame(&d, &r, 1, &gain), 1);
    demo_playback_close(&d);
    demo_record_close(&d);
    EXPECT_EQ(read_file(demos + "default.qzdemo").size(), first.size());
}

TEST(Demo, WhoIsRecordedAndWhere) {
    // offline: local and robot; online spectating: replayed and robot; online racing: all.
    const int expect[3][3] = {{1, 0, 1}, {0, 1, 1}, {1, 1, 1}};
    for (int kind = 0; kind < 3; kind++) {
        EXPECT_EQ(demo_rider_recorded(kind, 0, 0), expect[0][kind]);
        EXPECT_EQ(demo_rider_recorded(kind, 1, 1), expect[1][kind]);
        EXPECT_EQ(demo_rider_recorded(kind, 1, 0), expect[2][kind]);
    }
    EXPECT_EQ(demo_record_path(0, "t"), "@demos/default.qzdemo");
    EXPECT_EQ(demo_record_path(1, "t"), "@t/lastlap.qzdemo");
    EXPECT_EQ(demo_playback_path(nullptr, 1, "t"), "@t/fastlap.qzdemo");
    EXPECT_EQ(demo_playback_path("", 0, "t"), "@demos/default.qzdemo");
    EXPECT_EQ(demo_playback_path("/home/x/y.qzdemo", 1, "t"), "/home/x/y.qzdemo");
    EXPECT_EQ(demo_record_size(5), 39);
    EXPECT_EQ(demo_record_size(4), 26);
    EXPECT_EQ(demo_record_size(0), 0);
}
