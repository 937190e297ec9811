// Feeds arbitrary bytes to the PNG readers as a file in a scratch folder.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/scratch.h"
#include "resources/image.h"

namespace {
std::string scratch;

const std::string& input_path() {
    if (scratch.empty()) {
        const std::string folder = scratch_folder_make("fuzz-png");  // removed when the run ends
        if (folder.empty())
            abort();
        // Keep every folder the game would touch inside the scratch folder.
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        setenv("QZ_HOME", folder.c_str(), 1);
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
        scratch = folder + "/input.png";
    }
    return scratch;
}

void touch(const unsigned char* bytes, size_t count) {
    unsigned sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += bytes[i];
    volatile unsigned sink = sum;
    (void)sink;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = input_path();
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    unsigned char* chain = nullptr;
    int w, h, channels;
    if (png_read_texture(path.c_str(), &chain, &w, &h, &channels))
        touch(chain, mip_chain_size(w, h, channels));
    free(chain);
    uint16_t* grey = nullptr;
    if (png_read_gray16(path.c_str(), &grey, &w, &h))
        touch(reinterpret_cast<unsigned char*>(grey), size_t(w) * size_t(h) * 2);
    free(grey);
    return 0;
}
