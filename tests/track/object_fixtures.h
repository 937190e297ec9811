// A data folder for the track-object tests: files of the track "t" under QZ_HOME, saves going to
// the test home's data folder, and simple grounds to stand objects on.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "resources/data_stream.h"
#include "resources/shape.h"
#include "resources/util.h"
#include "support/test_support.h"
#include "track/statue.h"

// Flat ground at height 2 over an extent of 256.
inline float flat_height(const void*, float, float) { return 2.0f; }
// Ground rising 0.5 ft per ft along x.
inline float slope_height(const void*, float x, float) { return 0.5f * x; }

inline const object_ground flat_ground = {flat_height, nullptr, 256.0f};
inline const object_ground slope_ground = {slope_height, nullptr, 256.0f};

struct object_folder {
    temp_dir dir;
    object_folder() {
        setenv("QZ_HOME", dir.path.c_str(), 1);
        data_reset_for_tests();
        forget_saves();
        shape_reset_for_tests();
        console_clear();
    }
    ~object_folder() {
        forget_saves();
        shape_reset_for_tests();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    // Writes a file of the fixture folder (name relative to it, e.g. "t/statues").
    void add(const std::string& name, const std::string& text) { write_file(dir / name, text); }
    // Saves of an earlier test in this process would shadow the fixture's own track files.
    static void forget_saves() { std::filesystem::remove_all(std::string(data_folder(0)) + "t"); }
    // Where saves of the track "t" land.
    std::string saved(const std::string& file) const { return std::string(data_folder(0)) + "t/" + file; }
};

// True when some console line since the last console_clear contains the text.
inline bool console_has(const std::string& text) {
    for (int k = 0; k < console.next; k++)
        if (std::string(console.lines[k]).find(text) != std::string::npos)
            return true;
    return false;
}

// Console lines since the last console_clear that contain the text.
inline int console_count(const std::string& text) {
    int n = 0;
    for (int k = 0; k < console.next; k++)
        n += std::string(console.lines[k]).find(text) != std::string::npos;
    return n;
}

// A fresh, empty set of objects.
inline track_objects empty_objects() { return track_objects{}; }
