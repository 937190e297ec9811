// The command line: the matcher's "--" and "=" rules, every option's effect, and the messages
// and status of a bad command line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "shell/command_line.h"

namespace {

// What one parse leaves behind. The tests compare the status, the whole text of the messages and
// the options, so they need no stream or argument array of their own.
struct parsed {
    int status;
    std::string messages;
    command_line_options options;
};

// Parses "ruttmore" followed by args, from the default detail settings.
parsed parse(std::vector<const char*> args) {
    // The parser expects a program name in front, as main gets it, and the count passed below
    // includes it. The vector is a copy, so the caller's list stays as it was and r.args[0] in the
    // tables remains the first real argument.
    args.insert(args.begin(), "ruttmore");
    parsed p;
    // Options that args don't mention keep what is filled in here, which is why later tests can
    // compare against detail_settings.
    command_line_defaults(&p.options, detail_settings, 0, 0, 1);
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    p.status = parse_command_line(int(args.size()), args.data(), &p.options, out);
    // open_memstream brings text and size up to date only on a flush or close, so the stream is
    // closed before they are read. The buffer then belongs to this function, which copies it into
    // messages before freeing it.
    fclose(out);
    p.messages.assign(text, size);
    free(text);
    return p;
}

}  // namespace

TEST(command_line, matcher_consumes_flags_values_and_the_end_of_options) {
    const char* argv[] = {"--warp", "--erode", "0.5", "--erode=0.25", "--erode", "--", "--erode"};
    // Seven arguments left, starting at the first. A match moves the cursor past what it used, so
    // the calls below depend on each other and on their order.
    command_cursor c = {7, argv, 0};
    const char* value = nullptr;
    EXPECT_EQ(match_command_line_option(&c, "--war", nullptr), 0);  // a flag matches whole
    // The failed try with "--war" left the cursor where it was, so the same argument is still
    // there to match.
    EXPECT_EQ(match_command_line_option(&c, "--warp", nullptr), 1);
    EXPECT_EQ(match_command_line_option(&c, "--erode", &value), 1);
    EXPECT_STREQ(value, "0.5");
    // One argument went to "--warp" and two to "--erode" with its separate value: 7 - 1 - 2 = 4.
    EXPECT_EQ(c.left, 4);
    EXPECT_EQ(match_command_line_option(&c, "--erode", &value), 1);
    EXPECT_STREQ(value, "0.25");
    // "--erode" takes whatever follows, even "--".
    EXPECT_EQ(match_command_line_option(&c, "--erode", &value), 1);
    EXPECT_STREQ(value, "--");
    // The "=" form used a single argument and the next match two, "--" included as a plain value:
    // 4 - 1 - 2 = 1.
    EXPECT_EQ(c.left, 1);
    // Last argument: no value, one consumed.
    EXPECT_EQ(match_command_line_option(&c, "--erode", &value), 1);
    // The match still returns 1, so a caller has to look for a null value to notice that it is
    // missing.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(c.left, 0);
    EXPECT_EQ(match_command_line_option(&c, "--erode", &value), 0);

    const char* ended[] = {"--", "--warp"};
    command_cursor e = {2, ended, 0};
    EXPECT_EQ(match_command_line_option(&e, "--warp", nullptr), 0);  // only value options see "--"
    // The flag call neither matched nor consumed "--", so both arguments are still there.
    EXPECT_EQ(e.left, 2);
    EXPECT_EQ(match_command_line_option(&e, "--track", &value), 0);
    // The value option didn't match either, but it consumed the "--" and set the flag. "--warp" is
    // left over as a plain argument.
    EXPECT_EQ(e.ended, 1);
    EXPECT_EQ(e.left, 1);
    EXPECT_EQ(match_command_line_option(&e, "--warp", nullptr), 0);  // after "--" nothing matches
}

TEST(command_line, every_option_sets_its_value) {
    // Both value forms are mixed here, and several values lie outside their range on purpose, so
    // some of the results below differ from the text given.
    const parsed p = parse({"--fugly", "--nosound", "--novertexarrays", "--nolearn", "--super-debug", "--practice",
                            "--warp", "--ground-texture-detail", "3", "--roostfrequency=2000", "--erode", "7",
                            "--detail", "0.5", "--max-detail-distance", "100", "--lod-scale", "0", "--lod-bias", "-2.5",
                            "--lock-fps", "30", "--fake-lag", "250", "--fake-loss", "-5", "--record-audio", "out.raw",
                            "--record-video", "--rotate-lineup", "-1", "--editor", "--hidden-pause", "--hidden-hud",
                            "--width", "800", "--height", "600", "--depth", "24", "--draw-fps", "1",
                            "--draw-time=2", "--draw-ping", "0", "--draw-render-stats", "1", "--accurate-skip",
                            "--track", "rabbithill", "--connect", "ruttmore:example.test:19801", "--password", "pw",
                            "--chase-center", "1,2.5,-3", "--glfinish"});
    ASSERT_EQ(p.status, command_line_run) << p.messages;
    EXPECT_EQ(p.messages, "");
    const command_line_options& o = p.options;
    EXPECT_EQ(o.detail.flat_shading, 1);
    EXPECT_EQ(o.no_sound, 1);
    EXPECT_EQ(o.detail.no_vertex_arrays, 1);
    EXPECT_EQ(o.detail.line_learning, 0);
    // Plain "--debug" gives 1, as the last test shows.
    EXPECT_EQ(o.debug_level, 2);
    EXPECT_EQ(o.detail.practice, 1);
    EXPECT_EQ(o.warp, 1);
    EXPECT_EQ(o.detail.ground_texture_detail, 3);
    // 2000 is cut to the upper limit of 1000.
    EXPECT_EQ(o.detail.roost_frequency, 1000);
    // 7 is cut to 1. The test of clamps covers the lower end, where -1 becomes 0.
    EXPECT_EQ(o.detail.erosion, 1.0f);
    EXPECT_EQ(o.detail.ground_detail, 0.5f);
    EXPECT_EQ(o.detail.max_detail_distance, 100.0f);
    // "--max-detail-distance" sets this second field too, and it ends up beyond the distance
    // itself.
    EXPECT_EQ(o.detail.detail_fade_end, 105.0f);
    // A scale of 0 is raised to a tiny positive number.
    EXPECT_EQ(o.detail.lod_scale, 0.000001f);
    EXPECT_EQ(o.detail.lod_bias, -2.5f);
    EXPECT_EQ(o.lock_fps, 30.0f);
    // The option is given in milliseconds and stored in seconds: 250 / 1000 = 0.25.
    EXPECT_EQ(o.fake_lag_seconds, 0.25f);
    EXPECT_EQ(o.fake_loss_percent, 0);
    EXPECT_EQ(o.record_audio, 1);
    EXPECT_EQ(o.record_audio_file, "out.raw");
    EXPECT_EQ(o.record_video, 1);
    EXPECT_EQ(o.rotate_lineup, 39);  // -1 is the same rotation of the 40 gates
    EXPECT_EQ(o.editor, 1);
    EXPECT_EQ(o.hidden_pause, 1);
    EXPECT_EQ(o.hidden_hud, 1);
    EXPECT_EQ(o.detail.xres, 800);
    EXPECT_EQ(o.detail.yres, 600);
    EXPECT_EQ(o.depth, 24);
    EXPECT_EQ(o.draw_fps, 1);
    EXPECT_EQ(o.draw_time, 2);
    EXPECT_EQ(o.draw_ping, 0);
    EXPECT_EQ(o.draw_render_stats, 1);
    EXPECT_EQ(o.accurate_skip, 1);
    EXPECT_EQ(o.track_given, 1);
    EXPECT_EQ(o.track_dir, "rabbithill");
    EXPECT_EQ(o.connect_given, 1);
    // The "ruttmore:" prefix is dropped, while the port stays part of the address.
    EXPECT_EQ(o.server_address, "example.test:19801");
    EXPECT_EQ(o.password, "pw");
    EXPECT_EQ(o.chase_center[0], 1.0f);
    EXPECT_EQ(o.chase_center[1], 2.5f);
    EXPECT_EQ(o.chase_center[2], -3.0f);
    EXPECT_EQ(o.glfinish, 1);
    // Each value was taken by its option. One left over would have counted as a plain argument,
    // and so as a demo file.
    EXPECT_EQ(o.demo_given, 0);
}

TEST(command_line, defaults_and_clamps) {
    const parsed none = parse({});
    EXPECT_EQ(none.status, command_line_run);
    EXPECT_EQ(none.options.depth, 16);
    EXPECT_EQ(none.options.draw_ping, 1);
    EXPECT_EQ(none.options.chase_center[1], 2.52f);
    EXPECT_EQ(none.options.chase_center[2], 0.52f);
    EXPECT_EQ(none.options.detail.xres, detail_settings.xres);

    struct row {
        std::vector<const char*> args;
        // "--texture-detail" sets both, and "--ground-texture-detail" after it changes the ground
        // alone. In the third row 2 goes to both, then 9 is cut to 4 for the ground only.
        int model, ground;  // texture details
    } rows[] = {
        {{"--texture-detail=9"}, 4, 4},
        {{"--texture-detail", "-3"}, 0, 0},
        {{"--texture-detail", "2", "--ground-texture-detail", "9"}, 2, 4},
        {{"--texture-detail", "99999999999999999999"}, 4, 4},  // saturates, no overflow
    };
    for (const row& r : rows) {
        const parsed p = parse(r.args);
        ASSERT_EQ(p.status, command_line_run) << r.args[0];
        EXPECT_EQ(p.options.detail.model_texture_detail, r.model) << r.args[0];
        EXPECT_EQ(p.options.detail.ground_texture_detail, r.ground) << r.args[0];
    }
    // "Never fails" options keep their value for a text that is no number.
    EXPECT_EQ(parse({"--width", "wide"}).options.detail.xres, detail_settings.xres);
    // Rotations wrap at 40 gates: 81 - 2 * 40 = 1.
    EXPECT_EQ(parse({"--rotate-lineup", "81"}).options.rotate_lineup, 1);
    // 5000 ms would be 5 seconds, and the limit is one.
    EXPECT_EQ(parse({"--fake-lag", "5000"}).options.fake_lag_seconds, 1.0f);
    EXPECT_EQ(parse({"--erode", "-1"}).options.detail.erosion, 0.0f);
    // A connect address without the prefix is taken as it stands.
    EXPECT_EQ(parse({"--connect=localhost"}).options.server_address, "localhost");
}

TEST(command_line, plain_arguments_and_the_end_of_options) {
    struct row {
        std::vector<const char*> args;
        int status;
        const char* messages;
        const char* demo;  // NULL: none
    } rows[] = {
        {{"race.qzdemo"}, command_line_run, "", "race.qzdemo"},
        {{"--", "-odd.qzdemo"}, command_line_run, "", "-odd.qzdemo"},
        {{"--"}, command_line_run, "", nullptr},
        {{"a", "b"}, command_line_failed, "Too many files!\n", nullptr},
        {{"--", "a", "b"}, command_line_failed, "Too many files!\n", nullptr},
        {{"-"}, command_line_failed, "bad option '-'\n", nullptr},
        {{"--bogus"}, command_line_failed, "bad option '--bogus'\n", nullptr},
        {{"a.qzdemo", "--bogus"}, command_line_failed, "bad option '--bogus'\n", nullptr},
        {{"--debug=1"}, command_line_failed, "bad option '--debug=1'\n", nullptr},
        {{"--bikes", "5"}, command_line_run, "--bikes doesn't do anything anymore\n", nullptr},
        {{"--bikes"}, command_line_run, "--bikes doesn't do anything anymore\n", nullptr},
        // A text that holds a '%' is printed as it stands.
        {{"--%s%n"}, command_line_failed, "bad option '--%s%n'\n", nullptr},
    };
    for (const row& r : rows) {
        const parsed p = parse(r.args);
        EXPECT_EQ(p.status, r.status) << r.args[0];
        EXPECT_EQ(p.messages, r.messages) << r.args[0];
        // The demo fields are compared only after a successful parse. For the failing rows a null
        // demo says nothing about what was stored before the error.
        if (r.status == command_line_run) {
            // In the "--bikes 5" row this also shows that the ignored option still consumes its
            // value, as "5" would otherwise be the demo file.
            EXPECT_EQ(p.options.demo_given, r.demo ? 1 : 0) << r.args[0];
            if (r.demo) {
                EXPECT_EQ(p.options.demo_file, r.demo);
            }
        }
    }
}

TEST(command_line, bad_and_missing_values_fail_with_their_message) {
    // Declared before the table because a row keeps a pointer into this string, which must outlive
    // the loop.
    const std::string long_address(200, 'a');
    // A missing value is reported in two ways. Options such as "--erode" or "--lod-bias" treat it
    // as a bad argument, while "--width", "--track" and others name it as missing. "--depth" and
    // "--connect" can give either message, depending on whether a value was there.
    struct row {
        std::vector<const char*> args;
        const char* message;
    } rows[] = {
        {{"--texture-detail", "x"}, "Bad arg for --texture-detail\n"},
        {{"--texture-detail"}, "Bad arg for --texture-detail\n"},
        {{"--ground-texture-detail", "x"}, "Bad arg for --ground-texture-detail\n"},
        {{"--roostfrequency="}, "Bad arg for --roostfrequency\n"},
        {{"--erode", "nan"}, "Bad arg for --erode\n"},
        {{"--detail", "inf"}, "Bad arg for --detail\n"},
        {{"--max-detail-distance", "far"}, "Bad arg for --max-detail-distance\n"},
        {{"--lod-scale", "1e50"}, "Bad arg for --lod-scale\n"},
        {{"--lod-bias"}, "Bad arg for --lod-bias\n"},
        {{"--lock-fps", "fast"}, "Bad arg for --lock-fps\n"},
        {{"--fake-lag", "x"}, "Bad arg for --fake-lag\n"},
        {{"--fake-loss", "x"}, "Bad arg for --fake-loss\n"},
        {{"--chase-center", "1,2"}, "Bad arg for --chase-center\n"},
        {{"--chase-center", "1,nan,2"}, "Bad arg for --chase-center\n"},
        {{"--chase-center"}, "Bad arg for --chase-center\n"},
        {{"--depth", "512"}, "Bad arg for --depth\n"},  // would set the full-screen flag
        {{"--depth", "deep"}, "Bad arg for --depth\n"},
        {{"--connect", long_address.c_str()}, "Bad arg for --connect\n"},
        {{"--track"}, "Missing value for --track\n"},
        {{"--connect"}, "Missing value for --connect\n"},
        {{"--password"}, "Missing value for --password\n"},
        {{"--record-audio"}, "Missing value for --record-audio\n"},
        {{"--rotate-lineup"}, "Missing value for --rotate-lineup\n"},
        {{"--width"}, "Missing value for --width\n"},
        {{"--height"}, "Missing value for --height\n"},
        {{"--depth"}, "Missing value for --depth\n"},
        {{"--draw-fps"}, "Missing value for --draw-fps\n"},
        {{"--draw-time"}, "Missing value for --draw-time\n"},
        {{"--draw-ping"}, "Missing value for --draw-ping\n"},
        {{"--draw-render-stats"}, "Missing value for --draw-render-stats\n"},
    };
    for (const row& r : rows) {
        const parsed p = parse(r.args);
        EXPECT_EQ(p.status, command_line_failed) << r.args[0];
        // The comparison is exact, so a second message after the first would fail the row.
        EXPECT_EQ(p.messages, r.message) << r.args[0];
    }
}

TEST(command_line, open_home_ends_parsing_at_once) {
    // "--bogus" would fail the parse if it were reached, so the status and the empty messages show
    // that nothing after "--open-home" is read.
    const parsed p = parse({"--debug", "--open-home", "--bogus"});
    EXPECT_EQ(p.status, command_line_open_home);
    EXPECT_EQ(p.messages, "");
    // Options given before "--open-home" still take effect.
    EXPECT_EQ(p.options.debug_level, 1);
}
