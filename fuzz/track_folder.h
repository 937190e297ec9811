// Shared by the terrain fuzz targets: a scratch data folder holding a small but complete track
// "f", into which one file is replaced by the fuzzer's input before the terrain is loaded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/data_stream.h"
#include "scratch_folder.h"
#include "track/terrain.h"

namespace fuzz_track {

inline std::string folder;

inline void put(const std::string& name, const std::string& bytes) {
    FILE* file = fopen((folder + "/f/" + name).c_str(), "wb");
    if (!file)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Makes the scratch folder and the track's files once per process.
inline void prepare() {
    if (!folder.empty())
        return;
    folder = fuzz_scratch_folder();
    if (mkdir((folder + "/f").c_str(), 0755) != 0)
        abort();
    const int p = 129;
    std::string hf = "6 1.5 -2 9\n:";
    for (int k = 0; k < p * p; k++) {
        hf += char(k * 37);
        hf += char(k >> 5);
    }
    put("terrain.hf", hf);
    put("shadingx2.ppm", "P6\n129 129\n255\n" + std::string(size_t(p) * p * 3, '\x50'));
    put("tileinfo", "texture @f/dirt.png\nfriction 1 1\naddtile\ntexture @f/grass.png\naddtile\n");
    put("dirt.png", "x");
    put("grass.png", "x");
    std::string map(4096, '\0');
    for (size_t k = 0; k < map.size(); k++)
        map[k] = char(k * 7);
    put("tilemap", map);
}

// Writes the input as one file of the track, loads the track, reads what was loaded and frees it.
inline void load_with(const char* name, const uint8_t* data, size_t size) {
    prepare();
    put(name, std::string(reinterpret_cast<const char*>(data), size));
    data_reset_for_tests();
    static auto t = std::make_unique<terrain>();
    if (terrain_load(t.get(), "@f")) {
        float sum = terrain_height(t.get(), 3.0f, 7.0f);
        for (int k = 0; k < t->tile_count; k++)
            sum += t->friction_values[k][7] + t->roost_types[k][3].size;
        const int tiles = 1 << (2 * t->depth);
        for (int k = 0; k < tiles; k++)
            sum += float(t->tilemap[k] < t->tile_count ? 0 : 1);
        sum += float(decal_query(t.get(), 0, 0, t->extent, t->extent)->count);
        volatile float sink = sum;
        (void)sink;
        terrain_free(t.get());
    }
}

}  // namespace fuzz_track
