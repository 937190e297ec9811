// What the benchmarks that read the game's data share: the built data folder beside the program
// unless QZ_HOME names another.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>

inline void bench_use_built_data() {
    if (std::getenv("QZ_HOME"))
        return;
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
    dir = dir.substr(0, dir.find_last_of('/'));
    setenv("QZ_HOME", dir.c_str(), 1);
}
