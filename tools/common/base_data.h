// The base archive "zzzz.saf": fixed content whose first MiB the game checks at start-up.
#pragma once

#include <string>
#include <vector>

// One file of the game data as the game reads it.
struct data_item {
    std::string name;     // data name, relative to the data folder
    std::string content;  // the bytes the game reads
    bool gzip;            // stored as name + ".gz"
};

// The base archive's file name.
inline constexpr const char* base_archive_name = "zzzz.saf";

// The base archive's items, in archive order.
std::vector<data_item> base_archive_items();

// A 1024 x 1024 grey value-noise texture, 8 bits a pixel, rows top to bottom, tiling seamlessly.
std::string noise_texture();
