// Feeds arbitrary bytes to the ".seq" animated-texture reader (the parse and decoding only).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "resources/data_stream.h"
#include "scratch_folder.h"
#include "resources/texture.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!fuzz_write_file("input.seq", data, size))
        return 0;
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
