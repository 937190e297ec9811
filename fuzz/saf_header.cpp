// A ".saf" archive of arbitrary bytes in a data folder: the directory is built and every name
// it lists is opened and read to its end.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "platform/scratch.h"
#include "resources/data_stream.h"

namespace {
std::string folder;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder = scratch_folder_make("fuzz-saf");  // removed when the run ends
    if (folder.empty())
        abort();
    setenv("XDG_DATA_HOME", (folder + "/home").c_str(), 1);
    setenv("QZ_HOME", (folder + "/data").c_str(), 1);
    std::string make = folder + "/data";
    mkdir(make.c_str(), 0755);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string path = folder + "/data/a.saf";
    FILE* file = fopen(path.c_str(), "wb");
    if (!file)
        abort();
    fwrite(data, 1, size, file);
    fclose(file);
    data_reset_for_tests();
    char block[4096];
    for (const char* const* name = data_file_names(); *name; name++) {
        data_stream* s = data_open((std::string("@") + *name).c_str(), "rb");
        if (!s)
            continue;
        while (data_read(s, block, sizeof block) > 0) {
        }
        data_close(s);
    }
    return 0;
}
