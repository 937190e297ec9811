// Start-up and shutdown: the order of the steps, what ends start-up and with which status, the
// derived detail settings, the demo list, and the steps run headless with the window's steps
// replaced.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "shell/program.h"
#include "shell/settings.h"
#include "support/test_support.h"
#include "track/track.h"

namespace {

// Log shared by the fixture and its hooks: each recorded hook appends a name, and the tests
// compare the whole list, so both the order and the absence of a call are checked. start() does
// not clear it, so a test that starts twice either compares the list before the second start or
// clears it in between.
std::vector<std::string> calls;

// Reports success, so program_run_steps goes on to the following step as if the window work had
// been done.
int stub_step(program_state*) { return step_next; }

// The start-up table with the steps that need a window replaced by ones that do nothing.
std::vector<program_step> headless_startup() {
    // Works on a copy: the real table stays as it is for other tests, and the replaced steps keep
    // their place and name.
    std::vector<program_step> steps(startup_steps, startup_steps + startup_step_count);
    for (program_step& s : steps) {
        // Steps are matched by name, so a display step renamed in the table would no longer be
        // replaced here and its real function would run. The fixed-order test below pins these
        // names.
        for (const char* display : {"window", "wait for window", "GL capabilities", "GL state", "fonts and textures",
                                    "first frame"})
            if (strcmp(s.name, display) == 0)
                s.run = stub_step;
    }
    return steps;
}

program_hooks recording_hooks() {
    program_hooks h{};
    h.build_video_mode_list = [](void*) { calls.push_back("video modes"); };
    h.series_load_all = [](void*) { calls.push_back("series"); };
    h.open_audio = [](void*, program_state*) { return calls.push_back("audio"), 1; };
    // Stands in for reading a demo's header: a path containing "evil" yields a folder outside the
    // track list, other paths yield "rabbithill". Both report success, so whether the folder is
    // acceptable is left to the start-up step.
    h.demo_track = [](void*, const char* path, std::string* folder) {
        calls.push_back(std::string("demo ") + path);
        *folder = strstr(path, "evil") ? "../evil" : "rabbithill";
        return 1;
    };
    h.clear_slots = [](void*) { calls.push_back("slots"); };
    // Logs the first lineup entry as it is at the moment of the reset, which shows that the lineup
    // was set before the race was asked for.
    h.reset_race = [](void*, program_state* p, int with_demo) {
        calls.push_back("reset " + std::to_string(with_demo) + " lineup0=" + std::to_string(p->lineup[0]));
    };
    h.client_leave = [](void*) { calls.push_back("leave"); };
    h.client_reset = [](void*) { calls.push_back("client reset"); };
    h.series_record_event = [](void*) { calls.push_back("series event"); };
    h.save_lines = [](void*) { calls.push_back("lines"); };
    h.free_riders = [](void*) { calls.push_back("riders"); };
    h.close_demos = [](void*) { calls.push_back("demos"); };
    h.close_audio = [](void*, program_state*) { calls.push_back("close audio"); };
    h.sockets_shutdown = [](void*) { calls.push_back("sockets"); };
    return h;
}

// What one start left behind: the value program_run_steps returned, the exit status held in the
// program state, and a copy of the text written to p.messages.
struct run_result {
    int outcome;
    int status;
    std::string messages;
};

struct program : testing::Test {
    program_state p;
    char* text = nullptr;
    size_t size = 0;

    // Initialises p even for tests that call start() later or not at all, since TearDown reads
    // p.world. QZ_HOME is cleared before the data reset so that the folders are looked up afresh
    // without it.
    void SetUp() override {
        calls.clear();
        program_init(&p, 0, nullptr);
        unsetenv("QZ_HOME");
        data_reset_for_tests();
        settings_reset();
    }
    void TearDown() override {
        // A world still present means the test did not shut down itself; after a shutdown the
        // pointer is null, so the steps are not run twice.
        if (p.world)
            program_shutdown(&p, shutdown_steps, shutdown_step_count);
        // Comes before data_folder(0) below, because a test's own temp_dir has already been
        // destroyed when TearDown runs.
        unsetenv("QZ_HOME");
        data_reset_for_tests();
        settings_reset();
        // The debug level and the signal dispositions belong to the whole process and would
        // otherwise carry over into the next test.
        debug_level = 0;
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Shutdown writes a config file here, and start-up has a settings file step. Left in
        // place, one test's 320 by 240 window could become the next test's starting settings. The
        // name is appended without a separator, so the folder must end in a slash.
        if (const char* home = data_folder(0))
            remove((std::string(home) + "config").c_str());
    }
    // Starts the program headless with the arguments.
    run_result start(std::vector<const char*> args) {
        args.insert(args.begin(), "ruttmore");
        // Static, so the argument array handed to program_init still exists when the test shuts
        // the program down after start() has returned. The next start replaces its contents.
        static std::vector<const char*> kept;
        kept = args;
        program_init(&p, int(kept.size()), kept.data());
        // text and size are dependable only once the stream has been flushed or closed, so the
        // copy into r.messages comes after fclose. The buffer is then the caller's to free.
        FILE* out = open_memstream(&text, &size);
        p.messages = out;
        p.hooks = recording_hooks();
        const std::vector<program_step> steps = headless_startup();
        run_result r;
        r.outcome = program_run_steps(&p, steps.data(), int(steps.size()));
        r.status = p.exit_status;
        fclose(out);
        // The memory stream is closed by now; a later shutdown must not write to it.
        p.messages = stderr;
        r.messages.assign(text, size);
        free(text);
        text = nullptr;
        return r;
    }
};

}  // namespace

TEST(program_steps, start_up_and_shutdown_run_in_their_fixed_order) {
    const char* startup[] = {"prepare", "loop defaults", "game data", "histories", "video modes and preset",
                             "skin lists", "settings file", "detail settings", "command line", "track list",
                             "demo list", "series", "select track", "window", "audio", "wait for window",
                             "GL capabilities", "GL state", "fonts and textures", "first frame", "input",
                             "race world", "command-line demo", "slots", "first race", "enter loop"};
    // Asserted rather than expected: a longer table would make the loop read past the end of the
    // array of names.
    ASSERT_EQ(startup_step_count, 26);
    for (int i = 0; i < startup_step_count; i++)
        EXPECT_STREQ(startup_steps[i].name, startup[i]) << i;
    const char* shutdown[] = {"leave server", "client reset", "series event", "racing lines", "riders", "demo files",
                              "race world", "axes", "audio and window", "settings file", "socket layer"};
    ASSERT_EQ(shutdown_step_count, 11);
    for (int i = 0; i < shutdown_step_count; i++)
        EXPECT_STREQ(shutdown_steps[i].name, shutdown[i]) << i;
}

// The game data check is the third step and the first hook belongs to the fifth, so a start that
// ends there leaves the log empty.
TEST_F(program, missing_game_data_ends_start_up_with_status_1) {
    temp_dir empty;
    setenv("QZ_HOME", empty.path.c_str(), 1);
    data_reset_for_tests();
    const run_result r = start({"--track", "rabbithill"});
    EXPECT_EQ(r.outcome, step_exit);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(calls.empty());  // nothing after the check ran
}

TEST_F(program, a_bad_command_line_ends_start_up_before_the_window) {
    const run_result r = start({"--texture-detail", "x"});
    EXPECT_EQ(r.outcome, step_exit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "Bad arg for --texture-detail\n");
    // The video mode hook runs before the command line step and the series hook after it, so one
    // entry shows where start-up stopped. The second start below would add another entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes"}));
    EXPECT_EQ(start({"--bogus"}).messages, "bad option '--bogus'\n");
}

TEST_F(program, no_tracks_end_start_up_with_status_1) {
    temp_dir data;
    // With the archive copied the folder passes as game data, so start-up gets as far as the track
    // list and fails there instead.
    write_file(data / "zzzz.saf", read_file(std::string(RUTTMORE_DATA_DIR) + "/zzzz.saf"));
    setenv("QZ_HOME", data.path.c_str(), 1);
    data_reset_for_tests();
    const run_result r = start({});
    EXPECT_EQ(r.outcome, step_exit);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "No tracks found\n");
}

TEST_F(program, a_track_on_the_command_line_starts_a_robot_race_under_the_main_menu) {
    // Gives the width as "--width=320" and the height as two arguments, so both ways of passing a
    // value are covered.
    const run_result r = start({"--track", "rabbithill", "--width=320", "--height", "240", "--debug"});
    ASSERT_EQ(r.outcome, step_next) << r.messages;
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes", "series", "audio", "slots", "reset 0 lineup0=2"}));
    ASSERT_GE(find_track("rabbithill"), 0);
    EXPECT_EQ(game_settings.track.index, find_track("rabbithill"));
    EXPECT_EQ(p.track_names.size(), track_folder_list.size());
    EXPECT_EQ(p.menu_page, 0);
    EXPECT_EQ(p.screen_width, 320);
    EXPECT_EQ(p.screen_height, 240);
    EXPECT_EQ(debug_level, 1);
    EXPECT_NE(p.world, nullptr);
    EXPECT_EQ(p.track_dir_set, 0);  // handed to the race, which loads it

    // Shutdown runs its steps in order and writes the settings, with the command line's size.
    calls.clear();
    // Eight of the eleven steps show up in the log; the race world, axes and settings file steps
    // call no recording hook and are checked through p.world and the config file.
    program_shutdown(&p, shutdown_steps, shutdown_step_count);
    EXPECT_EQ(calls, (std::vector<std::string>{"leave", "client reset", "series event", "lines", "riders", "demos",
                                               "close audio", "sockets"}));
    EXPECT_EQ(p.world, nullptr);
    const std::string config = read_file(std::string(data_folder(0)) + "config");
    // rfind with position 0 can match only at the start, so the two sizes must be the file's first
    // lines.
    EXPECT_EQ(config.rfind("xres=320\nyres=240\n", 0), 0u);
}

TEST_F(program, without_a_track_or_with_a_server_no_race_starts) {
    run_result r = start({});
    ASSERT_EQ(r.outcome, step_next) << r.messages;
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes", "series", "audio", "slots"}));
    EXPECT_EQ(p.menu_page, 0);
    // start() initialises p again, so the first run's world has to be released before the second
    // start. The log is cleared afterwards because shutdown adds to it.
    program_shutdown(&p, shutdown_steps, shutdown_step_count);

    calls.clear();
    r = start({"--track", "rabbithill", "--connect", "localhost", "--nosound"});
    ASSERT_EQ(r.outcome, step_next) << r.messages;
    // "--nosound" removes the audio entry, and "--connect" suppresses the reset although a track
    // is named. The menu page is -1 here, against 0 for the main menu.
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes", "series", "slots"}));
    EXPECT_EQ(p.menu_page, -1);
}

TEST_F(program, a_command_line_demo_plays_on_its_own_listed_track) {
    // The unknown track name does not end start-up, because the demo supplies "rabbithill". The
    // reset gets 1 for with_demo and the first lineup entry stays 0, where the plain track start
    // had 2.
    run_result r = start({"--track", "nosuchtrack", "race.qzdemo"});
    ASSERT_EQ(r.outcome, step_next) << r.messages;
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes", "series", "audio", "demo race.qzdemo", "slots",
                                               "reset 1 lineup0=0"}));
    program_shutdown(&p, shutdown_steps, shutdown_step_count);

    // A demo that names a folder outside the track list is not played from.
    calls.clear();
    r = start({"evil.qzdemo"});
    ASSERT_EQ(r.outcome, step_next) << r.messages;
    EXPECT_EQ(calls, (std::vector<std::string>{"video modes", "series", "audio", "demo evil.qzdemo", "slots"}));
}

TEST_F(program, an_audio_record_file_that_cannot_be_made_fails_start_up) {
    const run_result r = start({"--record-audio", "/nonexistent-folder/out.raw"});
    // step_shutdown, unlike the step_exit of the earlier failures: the audio step follows the
    // window step, so there may be something to take down.
    EXPECT_EQ(r.outcome, step_shutdown);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.messages, "Can't open '/nonexistent-folder/out.raw' for --record-audio\n");
}

TEST_F(program, detail_settings_derive_from_the_graphics_settings) {
    detail_settings_record d = derive_detail_settings();
    EXPECT_EQ(d.roost_frequency, 250);
    EXPECT_EQ(d.model_texture_detail, 1);
    EXPECT_EQ(d.ground_texture_detail, 1);
    EXPECT_EQ(d.ground_texture_size, 128);
    EXPECT_FLOAT_EQ(d.ground_detail, 0.125f / 50.0f);
    EXPECT_EQ(d.lod_bias, 0.0f);
    EXPECT_EQ(d.lod_scale, 1.0f);
    EXPECT_EQ(d.max_detail_distance, 70.0f);
    EXPECT_EQ(d.detail_fade_end, 75.0f);
    EXPECT_EQ(d.line_learning, 1);

    // A reference to the global record, so each change below feeds the next derive_detail_settings
    // call. The fixture resets the record afterwards.
    game_settings_record& g = game_settings;
    g.model_detail.value = 0;
    g.ground_detail.value = 0;  // would divide by zero
    g.model_texture_detail.value = 10;
    g.ground_texture_detail.value = 0;
    g.ground_texture_dim.index = 5;
    g.roost_density.value = 990.5;
    d = derive_detail_settings();
    EXPECT_EQ(d.lod_bias, 50.0f);
    EXPECT_EQ(d.lod_scale, 8.0f);  // 2, cubed above 1
    EXPECT_EQ(d.ground_detail, 0.125f);
    EXPECT_EQ(d.model_texture_detail, 0);
    EXPECT_EQ(d.ground_texture_detail, 10);
    EXPECT_EQ(d.ground_texture_size, 1024);
    EXPECT_EQ(d.roost_frequency, 990);
    // The scale's base is 2 - value / 50: 30 gives 1.4, which is above 1 and is cubed to 2.744,
    // while 80 gives 0.4 and is used as it is. The bias falls from 50 at 0 through 40 at 14 to 0
    // at 30.
    g.model_detail.value = 30;
    d = derive_detail_settings();
    EXPECT_FLOAT_EQ(d.lod_bias, 0.0f);
    EXPECT_FLOAT_EQ(d.lod_scale, 1.4f * 1.4f * 1.4f);
    g.model_detail.value = 80;
    EXPECT_FLOAT_EQ(derive_detail_settings().lod_scale, 0.4f);
    g.model_detail.value = 14;
    EXPECT_FLOAT_EQ(derive_detail_settings().lod_bias, 40.0f);
}

TEST(program_lists, demos_are_named_from_their_file_names) {
    // Three of the six match: the path must begin with "demos/" and end in ".qzdemo". The name
    // drops the folders and just the last extension, so "a.b.qzdemo" becomes "a.b" and a bare
    // ".qzdemo" is listed with an empty name. The null pointer ends the array.
    const char* names[] = {"demos/a.b.qzdemo", "demos/.qzdemo", "demos/sub/run.qzdemo", "x/demos/y.qzdemo",
                           "demos/notes.txt", "demosx.qzdemo", nullptr};
    const std::vector<demo_entry> demos = build_demo_list(names);
    ASSERT_EQ(demos.size(), 3u);
    EXPECT_EQ(demos[0].path, "@demos/a.b.qzdemo");
    EXPECT_EQ(demos[0].name, "a.b");
    EXPECT_EQ(demos[1].name, "");
    EXPECT_EQ(demos[2].name, "run");
}
