// Feeds arbitrary bytes to the ".pipeinfo" reader as a bike's exhaust file, then runs the engine
// sound on the pipe it read: every sample must stay finite and inside the ring's range.
#include <cmath>
#include <cstdlib>
#include <memory>

#include "render/engine_synth.h"
#include "resources/data_stream.h"
#include "scratch_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = [] {
        fuzz_scratch_folder();
        data_reset_for_tests();
        return true;
    }();
    static const auto es = std::make_unique<engine_sound>();
    (void)ready;
    if (!fuzz_write_file("bike.pipeinfo", data, size))
        return 0;
    const int two_stroke = int(size % 2);
    engine_sound_start(es.get(), two_stroke, "@bike-red.png");
    engine_synthesise(es.get(), 3000, 14000.0f, 1.0f, 20.0f);
    engine_synthesise(es.get(), 3000, 900.0f, 0.0f, -20.0f);
    for (float s : es->ring)
        if (!(std::fabs(s) <= 16.0f))
            abort();
    uint8_t bytes[engine_update_max];
    engine_sound_bytes(es.get(), engine_update_max, bytes);
    return 0;
}
