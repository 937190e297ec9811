// Feeds arbitrary bytes to the "timing_gates" reader, then saves and reloads what it kept.
#include "track/course.h"
#include "track/statue.h"
#include "objects_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_track_file("timing_gates", data, size))
        return 0;
    const object_ground ground = {fuzz_ground_height, nullptr, 512.0f};
    static course c = {};
    track_objects objects;
    timing_gates_load(&c, &objects, ground, "@t/timing_gates");
    // Every entry must name a checkpoint, and the pool must have one block per timed pass.
    int32_t sum = 0;
    for (int32_t entry : c.lap_sequence) {
        int32_t index = entry % untimed_pass;
        if (index < 0 || index >= c.checkpoint_count)
            abort();
        sum += c.checkpoints[size_t(index)].radius > 0;
    }
    if (c.line_pool.size() != size_t(c.first_lap_timed + c.normal_lap_timed) * lines_per_block)
        abort();
    for (int i = 0; i < c.start_gate_count; i++)
        sum += objects.statues.at(size_t(c.start_gates[i].statue)).shape != nullptr;
    statue_grid_rebuild(&objects, ground.extent);
    if (c.checkpoint_count > 0 && timing_gates_save(&c, "t"))
        timing_gates_load(&c, &objects, ground, "@t/timing_gates");
    volatile int32_t sink = sum;
    (void)sink;
    // The saved copy lives in the home folder and would shadow the next input.
    remove((fuzz_data_folder() + "/Ruttmore/t/timing_gates").c_str());
    course_free(&c);
    track_objects_free(&objects);
    return 0;
}
