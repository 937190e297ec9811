// The program run as a player runs it, with no display: the starts that fail end with status 1
// and their message on standard error and in the log, before any window is opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/run_program.h"

TEST(program_run, without_game_data_it_says_so_and_fails) {
    program_run r;
    temp_dir empty;
    r.data_dir = empty.path;
    r.display = false;
    EXPECT_EQ(r.run(), 1);
    EXPECT_NE(r.err().find("Can't find game data"), std::string::npos) << r.err();
    EXPECT_NE(r.log().find("Can't find game data"), std::string::npos) << r.log();
    EXPECT_EQ(r.log().find("Creating window"), std::string::npos);
}

TEST(program_run, game_data_without_a_track_is_no_start) {
    program_run r;
    temp_dir data;
    write_file(data / "zzzz.saf", read_file(std::string(RUTTMORE_DATA_DIR) + "/zzzz.saf"));
    r.data_dir = data.path;
    r.display = false;
    EXPECT_EQ(r.run(), 1);
    EXPECT_NE(r.err().find("No tracks found\n"), std::string::npos) << r.err();
    EXPECT_NE(r.log().find("No tracks found"), std::string::npos) << r.log();
    EXPECT_EQ(r.log().find("Creating window"), std::string::npos);
    // Nothing was started, so nothing is written back.
    EXPECT_FALSE(file_exists(r.config_path()));
}

TEST(program_run, a_bad_command_line_ends_the_start_before_any_window) {
    struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--bogus"}, "bad option '--bogus'\n"},
        {{"--texture-detail", "x"}, "Bad arg for --texture-detail\n"},
        {{"a.qzdemo", "b.qzdemo"}, "Too many files!\n"},
        {{"--track"}, "Missing value for --track\n"},
    };
    for (const auto& c : cases) {
        program_run r;
        r.display = false;
        r.args = c.args;
        EXPECT_EQ(r.run(), 1) << c.message;
        EXPECT_NE(r.err().find(c.message), std::string::npos) << r.err();
        EXPECT_NE(r.log().find(c.message), std::string::npos) << r.log();
        EXPECT_EQ(r.log().find("Creating window"), std::string::npos) << c.message;
        EXPECT_FALSE(file_exists(r.config_path())) << c.message;
    }
}
