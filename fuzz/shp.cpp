// Feeds arbitrary bytes to the ".shp" loader as a file in a scratch data folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "resources/data_stream.h"
#include "resources/shape.h"

namespace {
std::string scratch;

const std::string& data_folder_path() {
    if (scratch.empty()) {
        char pattern[] = "/tmp/fuzz-shp-XXXXXX";
        if (!mkdtemp(pattern))
            abort();
        scratch = pattern;
        // Keep every folder the game would touch inside the scratch folder.
        setenv("HOME", scratch.c_str(), 1);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        setenv("QZ_HOME", scratch.c_str(), 1);
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    }
    return scratch;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = data_folder_path() + "/input.shp";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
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
