// The scanner over arbitrary bytes with the fixed formats the game's readers use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "resources/data_stream.h"

namespace {

// A plain stream over the fuzzer's bytes.
bool stream_over(data_stream* s, const uint8_t* data, size_t size) {
    memset(s, 0, sizeof *s);
    s->file = size ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : fopen("/dev/null", "rb");
    s->limit = 0x7fffffff;
    s->pushback = -1;
    return s->file != nullptr;
}

// Storage that every format below may write into, sized for its widest conversion.
union slot {
    int i;
    short h;
    float f;
    double d;
    long double ld;
    char text[1024];
};

const char* const formats[] = {
    " %d %d",
    " [ %f %f %f ] %f ",
    "%15s",
    " %1[#]%*[^\n]",
    " #%*[^\n]%n",
    "KM%d",
    "%i %x %lf %Lf %hd %c %n",
    "%1023s %d",
    "%3c%o%X%%",
    "%255[^\n]%n",
    "%*[ \t]%63[]a-z0-9^-]%hn",
    "%qf %llf %Lf %5f %*f",
    " %d %d %d %d %d %d",
};

void run(data_stream* s, const char* format) {
    slot v[8];
    data_scanf(s, format, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static data_stream* s = static_cast<data_stream*>(malloc(sizeof(data_stream)));
    // Each format alone over the whole input.
    for (const char* format : formats) {
        if (!stream_over(s, data, size))
            return 0;
        run(s, format);
        data_close_file(s);
    }
    // All of them in turn over one stream, the way a reader walks a file, with the helpers.
    if (!stream_over(s, data, size))
        return 0;
    char line[64];
    for (int round = 0; round < 64 && data_peek(s) >= 0; round++) {
        run(s, formats[round % (sizeof formats / sizeof *formats)]);
        data_skip_comments(s);
        data_read_int(s);
        data_gets(s, line, int(round % 8));
    }
    data_close_file(s);
    return 0;
}
