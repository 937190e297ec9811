// Feeds arbitrary bytes to the "lighting" reader.
#include <cmath>

#include "track/lighting.h"
#include "objects_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_track_file("lighting", data, size))
        return 0;
    lighting_state light;
    lighting_load(&light, "@t/lighting");
    // The sun always comes out a unit vector, and no flare holds more elements than it has room for.
    float length = sqrtf(light.sun_vector[0] * light.sun_vector[0] + light.sun_vector[1] * light.sun_vector[1] +
                         light.sun_vector[2] * light.sun_vector[2]);
    if (!(fabsf(length - 1.0f) < 1e-3f))
        abort();
    for (const flare& f : light.flares)
        if (f.element_count < 0 || f.element_count > flare_elements_max)
            abort();
    return 0;
}
