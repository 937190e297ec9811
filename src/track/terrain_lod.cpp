// The budgeted, resumable pass that turns height errors into refinement radii.
//
// A pass that starts afresh with a budget covering all of it (every track load) takes a faster
// road to the same radii: the height errors of all nodes are measured on worker threads, then
// the radii are formed level by level exactly as the step-by-step pass forms them. The largest
// of a node's deviations does not depend on the order its samples are visited in, and each
// deviation is computed with the same float operations, so both roads give the same bits.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/jobs.h"
#include "resources/util.h"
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
// direction of the row in memory. The plane's height at sample a is (hr + a gx) + kgz, in that
// order, on every road. A NaN difference is passed over (std::max keeps its first argument,
// and the vector maximum its second, when the other is NaN).
template <int step>
inline float row_deviation(const float* row, int n, float hr, float gx, float kgz, float deviation) {
    const auto at = [&](int a) { return std::fabs(row[step * a] - (hr + float(a) * gx + kgz)); };
    int a = 0;
#if defined(__SSE2__)
    if (n >= 8) {
        const __m128 vhr = _mm_set1_ps(hr), vgx = _mm_set1_ps(gx), vkgz = _mm_set1_ps(kgz);
        const __m128 sign = _mm_set1_ps(-0.0f), eight = _mm_set1_ps(8.0f);
        // Lane order follows memory: backwards rows hold a + 3 .. a in the lanes' order.
        __m128 i0 = step > 0 ? _mm_setr_ps(0, 1, 2, 3) : _mm_setr_ps(3, 2, 1, 0);
        __m128 i1 = step > 0 ? _mm_setr_ps(4, 5, 6, 7) : _mm_setr_ps(7, 6, 5, 4);
        __m128 m0 = _mm_setzero_ps(), m1 = _mm_setzero_ps();
        for (; a + 8 <= n; a += 8) {
            const __m128 h0 = step > 0 ? _mm_loadu_ps(row + a) : _mm_loadu_ps(row - a - 3);
            const __m128 h1 = step > 0 ? _mm_loadu_ps(row + a + 4) : _mm_loadu_ps(row - a - 7);
            const __m128 p0 = _mm_add_ps(_mm_add_ps(vhr, _mm_mul_ps(i0, vgx)), vkgz);
            const __m128 p1 = _mm_add_ps(_mm_add_ps(vhr, _mm_mul_ps(i1, vgx)), vkgz);
            m0 = _mm_max_ps(_mm_andnot_ps(sign, _mm_sub_ps(h0, p0)), m0);
            m1 = _mm_max_ps(_mm_andnot_ps(sign, _mm_sub_ps(h1, p1)), m1);
            i0 = _mm_add_ps(i0, eight);
            i1 = _mm_add_ps(i1, eight);
        }
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, _mm_max_ps(m0, m1));
        deviation = std::max(std::max(deviation, lanes[0]), std::max(lanes[1], std::max(lanes[2], lanes[3])));
    }
#endif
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

// The largest deviation over rows [k0, k1) of a triangle. Each row starts from 0 on its own, so
// the short rows of small nodes overlap instead of waiting on one another.
template <int step>
float triangle_rows_deviation(const terrain* t, const scan_triangle& tri, const triangle_plane& pl, int s, int k0,
                              int k1) {
    const int64_t row_step = int64_t(tri.dz) * t->samples_per_side;
    const float* row = t->heights + int64_t(tri.rz + tri.dz * k0) * t->samples_per_side + tri.rx;
    float deviation = 0;
    for (int k = k0; k < k1; k++, row += row_step)
        deviation = std::max(deviation, row_deviation<step>(row, s - k + 1, pl.hr, pl.gx, float(k) * pl.gz, 0.0f));
    return deviation;
}

float triangle_deviation(const terrain* t, const scan_triangle& tri, int s, int k0, int k1) {
    const triangle_plane pl = plane_of(t, tri, s);
    return tri.dx > 0 ? triangle_rows_deviation<1>(t, tri, pl, s, k0, k1)
                      : triangle_rows_deviation<-1>(t, tri, pl, s, k0, k1);
}

// The smallest nodes, with the side known at compile time so their few short rows unroll.
template <int S>
float small_triangle_deviation(const terrain* t, const scan_triangle& tri) {
    const triangle_plane pl = plane_of(t, tri, S);
    const int p = t->samples_per_side;
    float deviation = 0;
    for (int k = 0; k <= S; k++) {
        const float* row = t->heights + int64_t(tri.rz + tri.dz * k) * p + tri.rx;
        const float kgz = float(k) * pl.gz;
        for (int a = 0; a <= S - k; a++)
            deviation = std::max(deviation, std::fabs(row[tri.dx * a] - (pl.hr + float(a) * pl.gx + kgz)));
    }
    return deviation;
}

// The height error of one node over both its triangles.
float node_deviation(const terrain* t, int x, int z, int s) {
    const int x0 = x * s, z0 = z * s, x1 = x0 + s, z1 = z0 + s;
    const bool same = ((x ^ z) & 1) == 0;
    float deviation = 0;
    for (int half = 0; half < 2; half++) {
        const scan_triangle tri = node_triangle(x0, z0, x1, z1, same, half);
        float d;
        if (s == 2)
            d = small_triangle_deviation<2>(t, tri);
        else if (s == 4)
            d = small_triangle_deviation<4>(t, tri);
        else
            d = triangle_deviation(t, tri, s, 0, s + 1);
        deviation = std::max(deviation, d);
    }
    return deviation;
}

#if defined(__SSE2__)
// Four nodes of side S in one row, x, x + 2, x + 4 and x + 6 (so all of one parity), measured
// side by side, one node a lane. Each lane does the scalar road's operations in its order.
template <int S>
void four_node_deviations(const terrain* t, int x, int z, float out[4]) {
    const int p = t->samples_per_side;
    const float* base = t->heights + int64_t(z) * S * p + int64_t(x) * S;
    __m128 g[S + 1][S + 1];  // g[row][column]: the samples of the four nodes' squares
    for (int r = 0; r <= S; r++) {
        const float* row = base + int64_t(r) * p;
        for (int c = 0; c <= S; c++)
            g[r][c] = _mm_setr_ps(row[c], row[c + 2 * S], row[c + 4 * S], row[c + 6 * S]);
    }
    const bool same = ((x ^ z) & 1) == 0;
    const __m128 sign = _mm_set1_ps(-0.0f), inverse = _mm_set1_ps(1.0f / float(S));
    __m128 deviation = _mm_setzero_ps();
    for (int half = 0; half < 2; half++) {
        const scan_triangle tri = node_triangle(0, 0, S, S, same, half);
        const __m128 hr = g[tri.rz][tri.rx];
        const __m128 gx = _mm_mul_ps(_mm_sub_ps(g[tri.rz][tri.rx + tri.dx * S], hr), inverse);
        const __m128 gz = _mm_mul_ps(_mm_sub_ps(g[tri.rz + tri.dz * S][tri.rx], hr), inverse);
        for (int k = 0; k <= S; k++) {
            const __m128 kgz = _mm_mul_ps(_mm_set1_ps(float(k)), gz);
            const __m128* row = g[tri.rz + tri.dz * k];
            for (int a = 0; a <= S - k; a++) {
                const __m128 plane = _mm_add_ps(_mm_add_ps(hr, _mm_mul_ps(_mm_set1_ps(float(a)), gx)), kgz);
                deviation = _mm_max_ps(_mm_andnot_ps(sign, _mm_sub_ps(row[tri.rx + tri.dx * a], plane)), deviation);
            }
        }
    }
    _mm_storeu_ps(out, deviation);
}

// Every node of one row of a level whose nodes are S samples wide.
template <int S>
void row_of_small_nodes(const terrain* t, int z, int count, float* out) {
    for (int x = 0; x < count; x += 8)
        for (int parity = 0; parity < 2; parity++) {
            float four[4];
            four_node_deviations<S>(t, x + parity, z, four);
            for (int j = 0; j < 4; j++)
                out[x + parity + 2 * j] = four[j];
        }
}
#endif

// The errors of nodes [first, last) of level i (numbered row by row), into out[first..last).
void measure_nodes(const terrain* t, int i, int64_t first, int64_t last, float* out) {
    const int s = (t->samples_per_side - 1) >> i;
    const int count = 1 << i;
    int64_t n = first;
#if defined(__SSE2__)
    // Whole rows of the small nodes go four at a time.
    if (count >= 8 && s <= 16) {
        for (; n % count == 0 && n + count <= last; n += count) {
            const int z = int(n / count);
            switch (s) {
            case 2: row_of_small_nodes<2>(t, z, count, out + n); break;
            case 4: row_of_small_nodes<4>(t, z, count, out + n); break;
            case 8: row_of_small_nodes<8>(t, z, count, out + n); break;
            default: row_of_small_nodes<16>(t, z, count, out + n); break;
            }
        }
    }
#endif
    for (; n < last; n++)
        out[n] = node_deviation(t, int(n % count), int(n / count), s);
}

// Borders of a node's 2 x 2 children among the nodes of the next depth, from child (2x, 2z).
constexpr int border_steps[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};

// What the radius of every node of one level needs besides its error.
struct level_terms {
    int i, fine;
    bool has_children;
    float half_diagonal, reach_step;
    const float* next;  // the new radii of depth i + 1
};

level_terms terms_of_level(const terrain* t, int i) {
    const float node_half = t->extent * std::ldexp(1.0f, -i);
    const float child_half = t->extent * std::ldexp(1.0f, -(i + 1));
    return {i, 1 << (i + 1), i < t->depth, std::sqrt(0.5f) * node_half, child_half * 3.1622777f * 0.50048828125f,
            i < t->depth ? t->lod_radius_next + lod_offset(i + 1) : nullptr};
}

// The new squared radius of node (x, z) of a level from its height error and the new radii of the
// next depth.
inline float node_radius(const terrain* t, const level_terms& lv, int x, int z, float deviation) {
    const float k_term = deviation / t->lod_tolerance + lv.half_diagonal;
    float radius = k_term * k_term;
    if (lv.has_children) {
        const int fine = lv.fine;
        float o = 0;
        for (const auto& step : border_steps) {
            const int bx = 2 * x + step[0], bz = 2 * z + step[1];
            if (bx >= 0 && bz >= 0 && bx < fine && bz < fine)
                o = std::max(o, lv.next[int64_t(bz) * fine + bx]);
        }
        const float reach = std::sqrt(o) + lv.reach_step;
        float m = reach * reach;
        for (int c = 0; c < 4; c++) {
            const int cx = 2 * x + (c & 1), cz = 2 * z + (c >> 1);
            m = std::max(m, lv.next[int64_t(cz) * fine + cx]);
        }
        radius = std::max(m, radius);
    }
    return radius;
}

// Budget of a whole node: per triangle 10, and one per sample of its rows.
int64_t node_cost(int s) { return 2 * (10 + int64_t(s + 1) * (s + 2) / 2); }

int64_t whole_pass_cost(const terrain* t) {
    int64_t cost = 0;
    for (int i = 0; i <= t->depth; i++)
        cost += (int64_t(1) << (2 * i)) * node_cost((t->samples_per_side - 1) >> i);
    return cost;
}

// A piece of the error measurement: a run of whole nodes of one level, or for nodes too large
// to be one piece, a run of rows of one triangle.
struct error_piece {
    int level;
    int64_t first, last;  // node numbers within the level, [first, last)
    int half, k0, k1;     // rows [k0, k1) of triangle half; half < 0 for whole nodes
};

// About this many samples a piece, so that the pieces balance over the threads.
constexpr int64_t piece_samples = 1 << 15;

std::vector<error_piece> plan_pieces(const terrain* t) {
    std::vector<error_piece> pieces;
    for (int i = 0; i <= t->depth; i++) {
        const int s = (t->samples_per_side - 1) >> i;
        const int64_t count = int64_t(1) << (2 * i);
        const int64_t samples = int64_t(s + 1) * (s + 2);
        if (samples <= piece_samples) {
            // Whole rows of nodes where the small nodes go four at a time, else any run of nodes.
            const int64_t row = int64_t(1) << i;
            const int64_t per_piece = i >= 3 && s <= 16 ? row * std::max<int64_t>(1, piece_samples / (samples * row))
                                                        : piece_samples / samples;
            for (int64_t n = 0; n < count; n += per_piece)
                pieces.push_back({i, n, std::min(count, n + per_piece), -1, 0, 0});
            continue;
        }
        const int rows = int(std::max<int64_t>(1, piece_samples / (s + 1)));
        for (int64_t n = 0; n < count; n++)
            for (int half = 0; half < 2; half++)
                for (int k = 0; k <= s; k += rows)
                    pieces.push_back({i, n, n + 1, half, k, std::min(s + 1, k + rows)});
    }
    return pieces;
}

// Every node's height error, indexed like the radii.
std::vector<float> measure_errors(const terrain* t) {
    const std::vector<error_piece> pieces = plan_pieces(t);
    std::vector<float> errors(size_t(lod_offset(t->depth + 1)), 0.0f);
    std::vector<float> partial(pieces.size(), 0.0f);
    job_pool_run(int(pieces.size()), [&](int k) {
        const error_piece& piece = pieces[size_t(k)];
        const int i = piece.level;
        if (piece.half < 0) {
            measure_nodes(t, i, piece.first, piece.last, errors.data() + lod_offset(i));
            return;
        }
        const int s = (t->samples_per_side - 1) >> i;
        const int count = 1 << i;
        const int x = int(piece.first % count), z = int(piece.first / count);
        const scan_triangle tri = node_triangle(x * s, z * s, x * s + s, z * s + s, ((x ^ z) & 1) == 0, piece.half);
        partial[size_t(k)] = triangle_deviation(t, tri, s, piece.k0, piece.k1);
    });
    for (size_t k = 0; k < pieces.size(); k++)
        if (pieces[k].half >= 0) {
            float& e = errors[size_t(lod_offset(pieces[k].level) + pieces[k].first)];
            e = std::max(e, partial[k]);
        }
    return errors;
}

// The whole pass at once, for a fresh pass whose budget covers it. The radii of a level need
// those of the next depth only, so each level's rows are shared out among the threads.
void whole_pass(terrain* t) {
    const std::vector<float> errors = measure_errors(t);
    for (int i = t->depth; i >= 0; i--) {
        const int count = 1 << i;
        const int64_t base = lod_offset(i);
        const level_terms lv = terms_of_level(t, i);
        constexpr int rows_per_share = 16;
        job_pool_run((count + rows_per_share - 1) / rows_per_share, [&](int share) {
            const int z0 = share * rows_per_share;
            for (int z = z0; z < std::min(count, z0 + rows_per_share); z++)
                for (int x = 0; x < count; x++) {
                    const int64_t n = base + int64_t(z) * count + x;
                    t->lod_radius_next[n] = node_radius(t, lv, x, z, errors[size_t(n)]);
                }
        });
    }
}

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
        if (!t->lod_radius_next)
            t->lod_radius_next = (float*)xcalloc(size_t(lod_offset(n_depth + 1)), sizeof(float));
        if (whole_pass_cost(t) <= budget) {
            whole_pass(t);
            t->lod_level = -1;
        }
    }
    int64_t remaining = budget;
    const int span_all = t->samples_per_side - 1;
    for (; t->lod_level >= 0; t->lod_level--, t->lod_row = 0) {
        const int i = t->lod_level;
        const int count = 1 << i;
        const int s = span_all >> i;  // samples per node side
        const level_terms lv = terms_of_level(t, i);
        for (; t->lod_row < count; t->lod_row++, t->lod_column = 0) {
            for (; t->lod_column < count; t->lod_column++) {
                const int x = t->lod_column, z = t->lod_row;
                const int x0 = x * s, z0 = z * s, x1 = x0 + s, z1 = z0 + s;
                const bool same = ((x ^ z) & 1) == 0;
                const int64_t cost = node_cost(s);
                if (t->lod_half == 0 && t->lod_scan_row == 0 && remaining >= cost) {
                    // The node fits the budget: scan it without keeping a resume point per row.
                    t->lod_partial_max = std::max(t->lod_partial_max, node_deviation(t, x, z, s));
                    remaining -= cost;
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
                t->lod_radius_next[lod_offset(i) + int64_t(z) * count + x] =
                    node_radius(t, lv, x, z, t->lod_partial_max);
                t->lod_partial_max = 0;
                t->lod_half = 0;
                t->lod_scan_row = 0;
            }
        }
    }
    std::swap(t->lod_radius, t->lod_radius_next);
    // The old set is not needed until the next pass: a large field's radii are megabytes.
    free(t->lod_radius_next);
    t->lod_radius_next = nullptr;
    t->lod_generation = -t->lod_generation;
    t->lod_level = n_depth;
    t->lod_column = t->lod_row = 0;
    t->lod_budget = 0;
    return 1;
}

void terrain_set_lod_tolerance(terrain* t, float tolerance) {
    const float wanted = tolerance > 1e-6f ? tolerance : 1e-6f;
    if (wanted == t->lod_tolerance)
        return;
    t->lod_tolerance = wanted;
    // A finished generation of 0 matches no heights generation (they start at 1), so the next
    // pass starts afresh, and one under way starts again rather than mixing two tolerances.
    t->lod_generation = 0;
}
