// Feeds arbitrary bytes to the "statues", "billboards" and "flaggers" readers (the same bytes as
// each file), then builds the statue grid and saves what was kept.
#include "track/statue.h"
#include "objects_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_track_file("statues", data, size) || !fuzz_write_track_file("billboards", data, size) ||
        !fuzz_write_track_file("flaggers", data, size))
        return 0;
    const object_ground ground = {fuzz_ground_height, nullptr, 512.0f};
    track_objects objects;
    flaggers_load(&objects, ground, "@t/flaggers", 5);
    objects.first_file_billboard = int32_t(objects.billboards.size());
    billboards_load(&objects, ground, "@t/billboards");
    statues_load(&objects, ground, "@t/statues");
    statue_grid_rebuild(&objects, ground.extent);
    // Indices the renderer will follow must point at real billboards and checkpoints.
    for (const flagger& f : objects.flaggers) {
        if (f.billboard < 0 || size_t(f.billboard) >= objects.billboards.size())
            abort();
        for (int32_t k : f.checkpoints)
            if (k < -1 || k > 4)
                abort();
    }
    if (objects.billboard_words.size() != 2 * objects.billboards.size())
        abort();
    statues_save(&objects, "t");
    billboards_save(&objects, "t");
    remove((fuzz_data_folder() + "/Ruttmore/t/statues").c_str());
    remove((fuzz_data_folder() + "/Ruttmore/t/billboards").c_str());
    track_objects_free(&objects);
    return 0;
}
