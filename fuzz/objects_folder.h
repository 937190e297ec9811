// A scratch data folder with the track folder "t" for the track-file fuzz targets: the input is
// written as one file of the track, then the game's reader loads it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/data_stream.h"
#include "scratch_folder.h"

// The scratch folder with the track folder "t" and a start-gate shape (made once).
inline const std::string& fuzz_data_folder() {
    static std::string scratch;
    if (scratch.empty()) {
        scratch = fuzz_scratch_folder();
        mkdir((scratch + "/t").c_str(), 0700);
        // A start-gate shape, so the start gates' statues get one.
        if (FILE* f = fopen((scratch + "/startgate.shp").c_str(), "wb")) {
            fputs("1\n0 0 0 1 1 1000 10\n", f);
            fclose(f);
        }
        data_reset_for_tests();
    }
    return scratch;
}

// Writes the input as the track file of that name; 0 when it cannot.
inline int fuzz_write_track_file(const char* name, const uint8_t* data, size_t size) {
    std::string path = fuzz_data_folder() + "/t/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    return 1;
}

// A gently sloping ground for objects to stand on.
inline float fuzz_ground_height(const void*, float x, float z) { return 0.01f * x - 0.02f * z; }
