// Feeds arbitrary bytes to the PPM and PGM readers through a stream over memory.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resources/data_stream.h"
#include "resources/image.h"

namespace {
// Reads one image from a fresh plain stream over the bytes; touches every decoded byte.
template <typename Read>
void read_from(const uint8_t* data, size_t size, Read read) {
    data_stream* stream = static_cast<data_stream*>(calloc(1, sizeof(data_stream)));
    stream->file = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fopen("/dev/null", "rb");
    stream->limit = INT_MAX;
    stream->pushback = -1;
    if (stream->file)
        read(stream);
    data_close(stream);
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
    read_from(data, size, [](data_stream* s) {
        unsigned char* chain = nullptr;
        int w, h;
        if (image_read_rgb(s, &chain, &w, &h))
            touch(chain, mip_chain_size(w, h, 3));
        free(chain);
    });
    read_from(data, size, [](data_stream* s) {
        unsigned char* samples = nullptr;
        int w, h;
        if (pgm_read(s, &samples, &w, &h))
            touch(samples, size_t(w) * size_t(h));
        free(samples);
    });
    return 0;
}
