// Feeds arbitrary bytes to the ".shp" loader as a file in a scratch data folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "resources/data_stream.h"
#include "scratch_folder.h"
#include "resources/shape.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_file("input.shp", data, size))
        return 0;
    shape_reset_for_tests();
    if (const shape* s = load_shape("@input.shp")) {
        // Touch every sphere so that a wrong count or pointer shows under the sanitizers.
        float sum = shape_radius(s);
        for (int32_t i = 0; i < s->count; i++)
            sum += s->spheres[i].c;
        if (shape_instance* copy = new_shape_instance("@input.shp")) {
            for (int32_t i = 0; i < copy->count; i++)
                sum += copy->spheres[i].x;
            free(copy);
        }
        volatile float sink = sum;
        (void)sink;
    }
    return 0;
}
