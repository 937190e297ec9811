// Feeds arbitrary bytes to the ".seq" animated-texture reader (the parse and decoding only).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "resources/data_stream.h"
#include "resources/texture.h"

namespace {
std::string scratch;

const std::string& data_folder_path() {
    if (scratch.empty()) {
        char pattern[] = "/tmp/fuzz-seq-XXXXXX";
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
    std::string path = data_folder_path() + "/input.seq";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    data_stream* stream = data_open("@input.seq", "rb");
    if (!stream)
        return 0;
    char magic[16] = {};
    texture_anim anim{};
    if (data_scanf(stream, "%15s", magic) == 1 && strcmp(magic, "ANIM1") == 0 && seq_read(stream, &anim)) {
        // Walk what an animation step would read: every frame's image and its whole chain.
        unsigned sum = 0;
        for (int tick = 0; tick < anim.frame_count * anim.ticks_per_frame && tick < 4096; tick++) {
            const texture_anim_image& image = anim.images[size_t(texture_anim_image_at(anim, tick))];
            const unsigned char* chain = image.chain.get();
            size_t bytes = mip_chain_bytes(image.width, image.height, image.channels);
            sum += chain[0] + chain[bytes - 1];
        }
        volatile unsigned sink = sum;
        (void)sink;
    }
    data_close(stream);
    return 0;
}
