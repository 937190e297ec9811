// Small helpers shared by the terrain's source files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

#include "track/terrain.h"

inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

inline bool bit_get(const unsigned char* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
inline void bit_set(unsigned char* bits, int64_t i) { bits[i >> 3] |= (unsigned char)(1u << (i & 7)); }
inline void bit_clear(unsigned char* bits, int64_t i) { bits[i >> 3] &= (unsigned char)~(1u << (i & 7)); }

// Sample height with each index clamped to the grid on its own.
inline float sample_clamped(const terrain* t, int i, int j) {
    const int last = t->samples_per_side - 1;
    return t->heights[int64_t(clamp_int(j, 0, last)) * t->samples_per_side + clamp_int(i, 0, last)];
}

// A float made safe to floor and convert: NaN and huge values are pulled into +-limit.
inline float clamp_for_index(float v, float limit) {
    if (!(v > -limit))
        return -limit;
    return v < limit ? v : limit;
}

// Runs work() on the calling thread and on up to seven more (never more than max_helpers); work
// takes its share of the job itself. Without threads to be had the calling thread does it all.
template <typename F>
void run_on_threads(size_t max_helpers, const F& work) {
    const unsigned hardware = std::thread::hardware_concurrency();
    const size_t helpers = std::min<size_t>(std::min(hardware > 0 ? hardware - 1 : 0u, 7u), max_helpers);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (size_t h = 0; h < helpers; h++) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& thread : threads)
        thread.join();
}
