// Track folders for the terrain tests: a data folder reached through QZ_HOME holding the track
// "t" at depth 6, with every file made in memory so a test can change just the one it is about.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "support/test_support.h"
#include "track/terrain.h"

// A rough but smooth quantised sample value for sample (i, j).
inline uint16_t fixture_sample(int i, int j) {
    const double v = 0.5 + 0.3 * std::sin(i * 0.21) * std::cos(j * 0.17) + 0.15 * std::sin(i * j * 0.013);
    return uint16_t(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 65535.0));
}

inline std::string hf_header(int depth, float spacing, float low, float high) {
    char text[128];
    snprintf(text, sizeof text, "%d %f %f %f\n", depth, spacing, low, high);
    return text;
}

// Inline samples as (low, high) byte pairs, row by row along z.
inline std::string inline_samples(int p) {
    std::string bytes;
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            const uint16_t v = fixture_sample(i, j);
            bytes += char(v & 0xff);
            bytes += char(v >> 8);
        }
    return bytes;
}

inline std::string ppm_bytes(int w, int h, unsigned char value) {
    return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(size_t(w) * h * 3, char(value));
}

inline std::string pgm_bytes(int w, int h, unsigned char value) {
    return "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + std::string(size_t(w) * h, char(value));
}

// The console lines since the last console_clear, oldest first, without their newline.
inline std::vector<std::string> console_messages() {
    std::vector<std::string> out;
    for (int k = 0; k < console.next; k++) {
        std::string line = console.lines[k];
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        out.push_back(line);
    }
    return out;
}

inline bool console_has(const std::string& text) {
    for (const std::string& line : console_messages())
        if (line == text)
            return true;
    return false;
}

// A data folder with track "t"; files maps a file name of the track to its bytes.
struct track_fixture {
    temp_dir dir;
    std::map<std::string, std::string> files;
    std::unique_ptr<terrain> t = std::make_unique<terrain>();
    static constexpr int depth = 6;
    static constexpr int p = 129;
    static constexpr float spacing = 2.0f;
    static constexpr float low = -4.0f;
    static constexpr float high = 12.0f;

    track_fixture() {
        files["terrain.hf"] = hf_header(depth, spacing, low, high) + ":" + inline_samples(p);
        files["shadingx2.ppm"] = ppm_bytes(p, p, 100);
        files["tileinfo"] = "texture @t/dirt.png\nfriction 1.1 1\naddtile\ntexture @t/grass.png\naddtile\n";
        files["dirt.png"] = "x";
        files["grass.png"] = "x";
        std::string map(size_t(1) << (2 * depth), '\0');
        for (size_t k = 0; k < map.size(); k++)
            map[k] = char(k % 3);  // 2 is beyond the two tiles: clamped to 1
        files["tilemap"] = map;
        // Saves of an earlier test in this process would shadow these files.
        std::filesystem::remove_all(home_file(""));
        setenv("QZ_HOME", dir.path.c_str(), 1);
        console_clear();
    }
    ~track_fixture() {
        terrain_free(t.get());
        std::filesystem::remove_all(home_file(""));
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    // Writes the files (and nothing else) and loads the track.
    int load() {
        std::filesystem::remove_all(dir / "t");
        for (const auto& [name, bytes] : files)
            write_file(dir / ("t/" + name), bytes);
        data_reset_for_tests();
        return terrain_load(t.get(), "@t");
    }
    // The saved copy of a track file in the home folder.
    static std::string home_file(const std::string& name) {
        return test_home() + "/.local/share/Ruttmore/t/" + name;
    }
};

// Quantised height of sample (i, j) of the fixture, as the loader computes it.
inline float fixture_height(int i, int j) {
    return (track_fixture::high - track_fixture::low) * float(fixture_sample(i, j)) * (1.0f / 65535.0f) +
           track_fixture::low;
}
