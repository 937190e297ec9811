// Shared set-up of the race tests: a data folder with listed tracks (through QZ_HOME), an
// emptied home folder, and the console's last line.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "support/test_support.h"
#include "track/track.h"

// A data folder holding the track folders "t" and "hills" (a folder is a track when it holds
// "terrain.hf"), made the game's data folder; the home folder starts empty.
struct race_data_fixture {
    temp_dir dir;
    race_data_fixture() {
        write_file(dir / "t/terrain.hf", "track");
        write_file(dir / "hills/terrain.hf", "track");
        setenv("QZ_HOME", dir.path.c_str(), 1);
        std::error_code ec;
        std::filesystem::remove_all(home(), ec);
        data_reset_for_tests();
        track_list_build();
        console_clear();
    }
    ~race_data_fixture() {
        track_folder_list.clear();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
        std::error_code ec;
        std::filesystem::remove_all(home(), ec);
    }
    // The home folder (ends in '/').
    static std::string home() { return test_home() + "/.local/share/Ruttmore/"; }
};

// The most recent console line.
inline std::string last_console_line() {
    return console.lines[(console.next + console_lines - 1) % console_lines];
}
