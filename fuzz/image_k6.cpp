// Feeds arbitrary bytes to the K6/K7 reader. The first byte picks 3 or 4 channels; the rest is
// the file, magic first.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "resources/data_stream.h"
#include "resources/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const int channels = data[0] & 1 ? 4 : 3;
    data++;
    size--;
    data_stream* stream = static_cast<data_stream*>(calloc(1, sizeof(data_stream)));
    stream->file = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fopen("/dev/null", "rb");
    stream->limit = INT_MAX;
    stream->pushback = -1;
    char magic[16];
    unsigned char* chain = nullptr;
    int w, h;
    if (stream->file && data_scanf(stream, "%15s", magic) == 1 &&
        k6_read(magic, stream, channels, &chain, &w, &h)) {
        unsigned sum = 0;
        for (size_t i = 0, n = mip_chain_size(w, h, channels); i < n; i++)
            sum += chain[i];
        volatile unsigned sink = sum;
        (void)sink;
    }
    free(chain);
    data_close(stream);
    return 0;
}
