// Arbitrary bytes as a loose ".gz" file and as a gzip member inside an archive, read to the end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/scratch.h"
#include "resources/data_stream.h"

namespace {
std::string folder;

void write(const std::string& path, const std::string& bytes) {
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
}

// Reads a stream to its end, mixing block reads with single characters; the member's limit
// must never be passed.
void drain(data_stream* s) {
    char block[1500];
    for (int round = 0;; round++) {
        if (round % 3 == 2) {
            if (data_peek(s) < 0 || data_getc(s) < 0)
                break;
        } else if (data_read(s, block, round % 2 ? 1 : int(sizeof block)) <= 0) {
            break;
        }
    }
    if (s->compressed_read > s->compressed_size)
        abort();
    data_close(s);
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = scratch_folder_make("fuzz-gz");  // removed when the run ends
    if (folder.empty())
        abort();
    setenv("XDG_DATA_HOME", (folder + "/home").c_str(), 1);
    setenv("QZ_HOME", (folder + "/data").c_str(), 1);
    mkdir((folder + "/data").c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    write(folder + "/loose.gz", bytes);
    if (data_stream* s = data_open((folder + "/loose").c_str(), "rb"))
        drain(s);
    // The same bytes as a member with a neighbour behind it that a stray read would reach.
    const std::string next(20000, 'N');
    write(folder + "/data/pack.saf", std::to_string(size) + " m.gz\n" + std::to_string(next.size()) +
                                         " next\n-\n" + bytes + next);
    data_reset_for_tests();
    if (data_stream* s = data_open("@m", "rb"))
        drain(s);
    return 0;
}
