// Feeds arbitrary bytes to the terrain loader as a track's "terrain.hf".
#include "track_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz_track::load_with("terrain.hf", data, size);
    return 0;
}
