// A scratch data folder for the fuzz targets: made once per process in the temporary folder and
// removed when the run ends, with HOME, XDG_DATA_HOME and QZ_HOME pointing into it so that
// nothing the game touches lies outside it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/scratch.h"

// The scratch folder's path (no trailing '/').
inline const std::string& fuzz_scratch_folder() {
    static std::string scratch;
    if (scratch.empty()) {
        scratch = scratch_folder_make("fuzz-data");
        if (scratch.empty())
            abort();
        setenv("HOME", scratch.c_str(), 1);
        setenv("XDG_DATA_HOME", scratch.c_str(), 1);
        setenv("QZ_HOME", scratch.c_str(), 1);
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    }
    return scratch;
}

// Writes bytes as the file of that name under the scratch folder; 0 when it cannot.
inline int fuzz_write_file(const std::string& name, const uint8_t* data, size_t size) {
    FILE* file = fopen((fuzz_scratch_folder() + "/" + name).c_str(), "wb");
    if (!file)
        return 0;
    fwrite(data, 1, size, file);
    fclose(file);
    return 1;
}
