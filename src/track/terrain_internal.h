// Small helpers shared by the terrain's source files.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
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

