// The budgeted, resumable pass that turns height errors into refinement radii.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "track/terrain.h"
#include "track/terrain_internal.h"

namespace {

// One right-angled triangle of a node: the right-angle corner and the directions of its legs.
struct scan_triangle {
    int rx, rz, dx, dz;
};

scan_triangle node_triangle(int x0, int z0, int x1, int z1, bool same_parity, int half) {
    if (same_parity)
        return half == 0 ? scan_triangle{x0, z0, 1, 1} : scan_triangle{x1, z1, -1, -1};
    return half == 0 ? scan_triangle{x0, z1, 1, -1} : scan_triangle{x1, z0, -1, 1};
}

float sample_at(const terrain* t, int i, int j) { return t->heights[int64_t(j) * t->samples_per_side + i]; }

// The largest |height - plane| along n samples of one row, from deviation up; step is the
// direction of the row in memory. Four running maxima instead of one keep the loop free of a
// serial dependency (the maximum of non-negative values does not depend on their order, and a
// NaN difference is passed over either way).
template <int step>
inline float row_deviation(const float* row, int n, float hr, float gx, float kgz, float deviation) {
    const auto at = [&](int a) { return std::fabs(row[step * a] - (hr + float(a) * gx + kgz)); };
    int a = 0;
    if (n >= 4) {
        float m1 = 0, m2 = 0, m3 = 0;
        for (; a + 4 <= n; a += 4) {
            deviation = std::max(deviation, at(a));
            m1 = std::max(m1, at(a + 1));
            m2 = std::max(m2, at(a + 2));
            m3 = std::max(m3, at(a + 3));
        }
        deviation = std::max(std::max(deviation, m1), std::max(m2, m3));
    }
    for (; a < n; a++)
        deviation = std::max(deviation, at(a));
    return deviation;
}

// The plane through a triangle's three corners: height at the right angle and slope along each leg.
struct triangle_plane {
    float hr, gx, gz;
};

triangle_plane plane_of(const terrain* t, const scan_triangle& tri, int s) {
    const float hr = sample_at(t, tri.rx, tri.rz);
    // s is a power of 2, so its reciprocal is exact and multiplying by it equals dividing.
    const float inverse = 1.0f / float(s);
    const float gx = (sample_at(t, tri.rx + tri.dx * s, tri.rz) - hr) * inverse;
    const float gz = (sample_at(t, tri.rx, tri.rz + tri.dz * s) - hr) * inverse;
    return {hr, gx, gz};
}

// Row k of a triangle from deviation up: its samples run from the leg at x = rx.
inline float scan_row(const terrain* t, const scan_triangle& tri, const triangle_plane& pl, int s, int k,
                      float deviation) {
    const float* row = t->heights + int64_t(tri.rz + tri.dz * k) * t->samples_per_side + tri.rx;
    const float kgz = float(k) * pl.gz;
    return tri.dx > 0 ? row_deviation<1>(row, s - k + 1, pl.hr, pl.gx, kgz, deviation)
                      : row_deviation<-1>(row, s - k + 1, pl.hr, pl.gx, kgz, deviation);
}

// The largest deviation over a whole triangle. Each row starts from 0 on its own, so the short
// rows of small nodes overlap instead of waiting on one another.
template <int step>
float triangle_deviation(const terrain* t, const scan_triangle& tri, int s) {
    const triangle_plane pl = plane_of(t, tri, s);
    const int64_t row_step = int64_t(tri.dz) * t->samples_per_side;
    const float* row = t->heights + int64_t(tri.rz) * t->samples_per_side + tri.rx;
    float deviation = 0;
    for (int k = 0; k <= s; k++, row += row_step)
        deviation = std::max(deviation, row_deviation<step>(row, s - k + 1, pl.hr, pl.gx, float(k) * pl.gz, 0.0f));
    return deviation;
}

// Borders of a node's 2 x 2 children among the nodes of the next depth, from child (2x, 2z).
constexpr int border_steps[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};

}  // namespace

int64_t lod_offset(int d) { return ((int64_t(1) << (2 * d)) - 1) / 3; }

int terrain_lod_errors(terrain* t, int budget) {
    const int n_depth = t->depth;
    if (t->lod_generation >= 0) {
        if (t->lod_generation == t->heights_generation)
            return 1;
        t->lod_generation = -t->heights_generation;
        t->lod_level = n_depth;
        t->lod_column = t->lod_row = t->lod_half = t->lod_scan_row = 0;
        t->lod_partial_max = 0;
    }
    int64_t remaining = budget;
    const int span_all = t->samples_per_side - 1;
    for (; t->lod_level >= 0; t->lod_level--, t->lod_row = 0) {
        const int i = t->lod_level;
        const int count = 1 << i;
        const int s = span_all >> i;  // samples per node side
        const float node_half = t->extent * std::ldexp(1.0f, -i);
        const float child_half = t->extent * std::ldexp(1.0f, -(i + 1));
        for (; t->lod_row < count; t->lod_row++, t->lod_column = 0) {
            for (; t->lod_column < count; t->lod_column++) {
                const int x = t->lod_column, z = t->lod_row;
                const int x0 = x * s, z0 = z * s, x1 = x0 + s, z1 = z0 + s;
                const bool same = ((x ^ z) & 1) == 0;
                // Budget of a whole node: per triangle 10, and one per sample of its rows.
                const int64_t node_cost = 2 * (10 + int64_t(s + 1) * (s + 2) / 2);
                if (t->lod_half == 0 && t->lod_scan_row == 0 && remaining >= node_cost) {
                    // The node fits the budget: scan it without keeping a resume point per row.
                    float deviation = t->lod_partial_max;
                    for (int half = 0; half < 2; half++) {
                        const scan_triangle tri = node_triangle(x0, z0, x1, z1, same, half);
                        deviation = std::max(deviation, tri.dx > 0 ? triangle_deviation<1>(t, tri, s)
                                                                   : triangle_deviation<-1>(t, tri, s));
                    }
                    t->lod_partial_max = deviation;
                    remaining -= node_cost;
                    t->lod_half = 2;
                }
                for (; t->lod_half < 2; t->lod_half++, t->lod_scan_row = 0) {
                    const scan_triangle tri = node_triangle(x0, z0, x1, z1, same, t->lod_half);
                    const triangle_plane pl = plane_of(t, tri, s);
                    if (t->lod_scan_row == 0)
                        remaining -= 10;
                    for (; t->lod_scan_row <= s;) {
                        const int k = t->lod_scan_row;
                        t->lod_partial_max = scan_row(t, tri, pl, s, k, t->lod_partial_max);
                        remaining -= s - k + 1;
                        t->lod_scan_row++;
                        if (remaining < 0) {
                            t->lod_budget = int(remaining);
                            return 0;
                        }
                    }
                }
                const float k_term = t->lod_partial_max / t->lod_tolerance + std::sqrt(0.5f) * node_half;
                float radius = k_term * k_term;
                if (i < n_depth) {
                    const int fine = 1 << (i + 1);
                    const int64_t base = lod_offset(i + 1);
                    float o = 0;
                    for (const auto& step : border_steps) {
                        const int bx = 2 * x + step[0], bz = 2 * z + step[1];
                        if (bx >= 0 && bz >= 0 && bx < fine && bz < fine)
                            o = std::max(o, t->lod_radius_next[base + int64_t(bz) * fine + bx]);
                    }
                    const float reach = std::sqrt(o) + child_half * 3.1622777f * 0.50048828125f;
                    float m = reach * reach;
                    for (int c = 0; c < 4; c++) {
                        const int cx = 2 * x + (c & 1), cz = 2 * z + (c >> 1);
                        m = std::max(m, t->lod_radius_next[base + int64_t(cz) * fine + cx]);
                    }
                    radius = std::max(m, radius);
                }
                t->lod_radius_next[lod_offset(i) + int64_t(z) * count + x] = radius;
                t->lod_partial_max = 0;
                t->lod_half = 0;
                t->lod_scan_row = 0;
            }
        }
    }
    std::swap(t->lod_radius, t->lod_radius_next);
    t->lod_generation = -t->lod_generation;
    t->lod_level = n_depth;
    t->lod_column = t->lod_row = 0;
    t->lod_budget = 0;
    return 1;
}
