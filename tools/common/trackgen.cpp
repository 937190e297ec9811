#include "trackgen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "common/flagger_art.h"
#include "common/image_write.h"
#include "common/km_write.h"
#include "common/pack.h"
#include "common/shape_write.h"
#include "platform/core.h"
#include "platform/jobs.h"
#include "platform/vec.h"
#include "resources/util.h"
#include "track/course.h"
#include "track/lighting.h"
#include "track/statue.h"
#include "track/terrain.h"

namespace {

constexpr float shoulder = 16.0f;    // ft over which the track's shape blends into the land
constexpr float ride_step = 1.0f;    // ft between centreline samples
constexpr int tile_px = 64;          // tile texture size
constexpr int tile_inner = 56;       // the part of a tile texture the ground shows

// ---------------------------------------------------------------- small helpers

float smoothstep(float t) {
    t = clampf(t, 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
float lerp(float a, float b, float t) { return a + (b - a) * t; }
unsigned char to_byte(float v) { return (unsigned char)clampf(v, 0.0f, 255.0f); }

uint32_t hash3(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x8da6b343u ^ uint32_t(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x9e3779b1u;
    h ^= h >> 16;
    h *= 0x85ebca6bu;
    h ^= h >> 15;
    return h;
}
float hash_unit(int32_t x, int32_t y, uint32_t seed) { return float(hash3(x, y, seed) >> 8) * (1.0f / 16777216.0f); }

// Value noise in 0..1 on a lattice; a positive period makes it wrap every period cells.
float value_noise(float x, float y, uint32_t seed, int period = 0) {
    float fx = std::floor(x), fy = std::floor(y);
    int32_t ix = int32_t(fx), iy = int32_t(fy);
    float tx = smoothstep(x - fx), ty = smoothstep(y - fy);
    auto at = [&](int32_t a, int32_t b) {
        if (period > 0) {
            a = ((a % period) + period) % period;
            b = ((b % period) + period) % period;
        }
        return hash_unit(a, b, seed);
    };
    float top = lerp(at(ix, iy), at(ix + 1, iy), tx);
    float bottom = lerp(at(ix, iy + 1), at(ix + 1, iy + 1), tx);
    return lerp(top, bottom, ty);
}

// Four octaves of value noise, centred on 0 (about -0.5..0.5).
float fbm(float x, float y, uint32_t seed) {
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < 4; o++) {
        sum += amp * (value_noise(x, y, seed + uint32_t(o) * 101u) - 0.5f);
        norm += amp;
        x *= 2.03f;
        y *= 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

// Random numbers from the shared Mersenne Twister, seeded per track.
float random_unit() { return float(random_next() >> 8) * (1.0f / 16777216.0f); }
float random_range(float lo, float hi) { return lo + (hi - lo) * random_unit(); }

// A maximum with its corner rounded over k, so shapes made from it have no edge.
float smooth_max(float a, float b, float k) {
    float h = std::max(k - std::fabs(a - b), 0.0f) / k;
    return std::max(a, b) + h * h * k * 0.25f;
}

// 0 up to t = 0, 1 from t = 1, straight between, with both bends rounded over +-e.
float soft_ramp(float t, float e) {
    if (t <= -e)
        return 0.0f;
    if (t < e)
        return (t + e) * (t + e) / (4.0f * e);
    if (t <= 1.0f - e)
        return t;
    if (t < 1.0f + e)
        return 1.0f - (1.0f + e - t) * (1.0f + e - t) / (4.0f * e);
    return 1.0f;
}

// ---------------------------------------------------------------- the course

constexpr float dirt_margin = 5.0f;   // ft of dirt beyond the riding surface's edge
constexpr float gate_margin = 12.0f;  // a gate's radius beyond the riding half-width
constexpr float apron_width = 14.0f;  // flat ground beside the start straight, where banners stand
// ft along the loop beyond which two places are different stretches of it, both shaping the
// ground where they come close.
constexpr float stretch_gap = 64.0f;

// One feature's height profile: a smooth curve through (distance, height) key points that never
// overshoots them and is level at both ends, so faces, lips and landings are rounded.
struct feature_shape {
    std::vector<std::pair<float, float>> keys;
    std::vector<float> slopes;  // at each key

    explicit feature_shape(std::vector<std::pair<float, float>> k) : keys(std::move(k)) {
        // Monotone cubic slopes (Fritsch and Carlson): zero at the ends and at every peak.
        size_t n = keys.size();
        slopes.assign(n, 0.0f);
        for (size_t i = 1; i + 1 < n; i++) {
            float h0 = keys[i].first - keys[i - 1].first, h1 = keys[i + 1].first - keys[i].first;
            float d0 = (keys[i].second - keys[i - 1].second) / h0, d1 = (keys[i + 1].second - keys[i].second) / h1;
            if (d0 * d1 <= 0.0f)
                continue;
            float w0 = 2.0f * h1 + h0, w1 = h1 + 2.0f * h0;
            slopes[i] = (w0 + w1) / (w0 / d0 + w1 / d1);
        }
    }
    float length() const { return keys.back().first; }
    float height_at(float u) const {
        if (u <= 0 || u >= length())
            return 0;
        size_t k = 1;
        while (k + 1 < keys.size() && u > keys[k].first)
            k++;
        float h = keys[k].first - keys[k - 1].first, t = (u - keys[k - 1].first) / h;
        float t2 = t * t, t3 = t2 * t;
        return (2 * t3 - 3 * t2 + 1) * keys[k - 1].second + (t3 - 2 * t2 + t) * h * slopes[k - 1] +
               (-2 * t3 + 3 * t2) * keys[k].second + (t3 - t2) * h * slopes[k];
    }
};

// Rollers: count bumps of the given wavelength and height.
feature_shape rollers(int count, float wavelength, float height) {
    std::vector<std::pair<float, float>> keys;
    for (int k = 0; k <= count * 8; k++)
        keys.push_back({wavelength * float(k) / 8.0f, height * 0.5f * (1.0f - std::cos(two_pi_f * float(k) / 8.0f))});
    return feature_shape(std::move(keys));
}

feature_shape shape_of(course_feature_kind kind) {
    switch (kind) {
    case feature_tabletop:  // a face steepening to a rounded lip, a 6 ft table, a long landing
        return feature_shape({{0, 0}, {5, 0.5f}, {10, 2.0f}, {14, 4.2f}, {17, 5.6f}, {19.5f, 6}, {40, 6},
                              {43, 5.7f}, {50, 3.6f}, {58, 1.0f}, {64, 0}});
    case feature_double:  // a kicker, a shallow trough a slow rider can roll, a landing mound
        return feature_shape({{0, 0}, {5, 0.5f}, {10, 2.0f}, {13.5f, 3.9f}, {16, 5.0f}, {18, 5.2f}, {21, 4.6f},
                              {27, 1.4f}, {32, 0.6f}, {38, 0.6f}, {44, 1.8f}, {50, 4.2f}, {54, 5.3f}, {57, 5.5f},
                              {60, 5.1f}, {68, 2.4f}, {76, 0.5f}, {82, 0}});
    case feature_step_up:  // a low kicker onto an 8 ft plateau
        return feature_shape({{0, 0}, {5, 0.5f}, {10, 2.0f}, {13, 3.3f}, {15.5f, 3.9f}, {18, 3.5f}, {22, 3.2f},
                              {26, 4.0f}, {30, 6.4f}, {33, 7.6f}, {36, 8}, {60, 8}, {66, 7.2f}, {78, 3.2f},
                              {88, 0.6f}, {94, 0}});
    case feature_whoops: return rollers(11, 13.0f, 2.0f);
    case feature_rhythm: return rollers(5, 26.0f, 3.4f);
    case feature_roller: return rollers(1, 34.0f, 3.0f);
    case feature_finish: return feature_shape({{0, 0}, {80, 0}});
    }
    return feature_shape({{0, 0}, {1, 0}});
}

// A centreline point with everything the terrain needs from it. Lateral distances are signed,
// positive towards the normal (-tz, tx).
struct ride_point {
    float x, z, tx, tz;
    float s;            // ft along the loop from where it takes over the start straight
    float bend;         // curvature (1/ft), positive when turning towards the normal
    float half_width;   // of the riding surface
    float apron;        // flat ground beyond it before the shoulder
    float profile;      // feature height
    float berm_pos;     // berm rise at the outer edge on the normal's side
    float berm_neg;     // and on the other side
    float cross;        // cross slope (ft a ft towards the normal) of off-camber turns
    float baseline;     // ground height the track follows
    int corner;         // the corner whose arc or following straight this is
    bool arc;
};

// The loop, sampled about every foot.
struct course_geometry {
    std::vector<ride_point> loop;  // from where it takes over the start straight, one lap
    std::vector<float> arc_begin, arc_end;  // each corner's arc along the loop
    float lap = 0;
    float first_turn_s = 0;        // where the first corner's arc begins
    float last_turn_s = 0;         // where the last corner's arc begins
    std::string error;
};

// The corners after the seed's jitter; the first and last stay put so the loop meets the start
// straight where the grid is.
std::vector<course_corner> jittered_corners(const course_description& course, uint32_t seed) {
    std::vector<course_corner> corners = course.corners;
    size_t n = corners.size();
    for (size_t i = 0; i < n; i++) {
        if (i == 0 || i + 1 == n)
            continue;
        corners[i].x += 12.0f * (hash_unit(int32_t(i), 1, seed) - 0.5f);
        corners[i].z += 12.0f * (hash_unit(int32_t(i), 2, seed) - 0.5f);
    }
    return corners;
}

// How much of a corner's berm or camber is built at s: full along the arc, rising over the
// 25 ft before it and falling over the 25 ft after it.
float corner_share(const course_geometry& g, size_t k, float s) {
    float a0 = g.arc_begin[k], a1 = g.arc_end[k];
    float mid = 0.5f * (a0 + a1);
    float d = s - mid;
    d -= g.lap * std::round(d / g.lap);
    float half = 0.5f * (a1 - a0), hold = std::min(10.0f, half);
    float out = std::fabs(d) - (half - hold);  // past the level part
    return out <= 0 ? 1.0f : 1.0f - smoothstep(out / (25.0f + hold));
}

course_geometry build_geometry(const course_description& course, uint32_t seed) {
    course_geometry g;
    std::vector<course_corner> c = jittered_corners(course, seed);
    size_t n = c.size();
    if (n < 3) {
        g.error = "a course needs at least three corners";
        return g;
    }
    struct fillet {
        float ax, az, bx, bz, cx, cz, angle, radius;
    };
    std::vector<fillet> f(n);
    for (size_t i = 0; i < n; i++) {
        const course_corner& p = c[(i + n - 1) % n];
        const course_corner& q = c[i];
        const course_corner& r = c[(i + 1) % n];
        float ux = q.x - p.x, uz = q.z - p.z, vx = r.x - q.x, vz = r.z - q.z;
        float ul = std::sqrt(ux * ux + uz * uz), vl = std::sqrt(vx * vx + vz * vz);
        ux /= ul, uz /= ul, vx /= vl, vz /= vl;
        float angle = std::atan2(ux * vz - uz * vx, ux * vx + uz * vz);
        float t = q.radius * std::tan(std::fabs(angle) * 0.5f);
        float side = angle < 0 ? -1.0f : 1.0f;
        fillet& fi = f[i];
        fi.ax = q.x - ux * t, fi.az = q.z - uz * t;
        fi.bx = q.x + vx * t, fi.bz = q.z + vz * t;
        fi.cx = fi.ax + side * -uz * q.radius, fi.cz = fi.az + side * ux * q.radius;
        fi.angle = angle, fi.radius = q.radius;
    }
    g.arc_begin.assign(n, 0.0f);
    g.arc_end.assign(n, 0.0f);
    // The loop starts where the last corner's arc ends, on the start straight.
    auto add = [&](float x, float z, float tx, float tz, int corner, bool arc, float bend) {
        ride_point p{};
        p.x = x, p.z = z, p.tx = tx, p.tz = tz, p.corner = corner, p.arc = arc, p.bend = bend;
        p.s = g.lap;
        g.loop.push_back(p);
    };
    for (size_t k = 0; k < n; k++) {
        size_t from = (k + n - 1) % n;  // straight from the end of corner `from`'s arc ...
        const fillet& a = f[from];
        const fillet& b = f[k];  // ... to the start of corner k's arc
        float dx = b.ax - a.bx, dz = b.az - a.bz;
        float len = std::sqrt(dx * dx + dz * dz);
        float check = dx * (c[k].x - c[from].x) + dz * (c[k].z - c[from].z);
        if (check <= 0 || len < 1.0f) {
            g.error = text_printf("corners %d and %d are too close for their radii", int(from), int(k));
            return g;
        }
        float tx = dx / len, tz = dz / len;
        int steps = int(std::ceil(len / ride_step));
        // Features on this straight, spread evenly with the room left over.
        std::vector<feature_shape> shapes;
        float total = 0;
        for (course_feature_kind kind : c[from].features) {
            feature_shape s = shape_of(kind);
            if (total + s.length() + 50.0f > len)
                break;
            total += s.length();
            shapes.push_back(s);
        }
        float gap = (len - total) / float(shapes.size() + 1);
        for (int i = 0; i < steps; i++) {
            float u = len * float(i) / float(steps);
            add(a.bx + tx * u, a.bz + tz * u, tx, tz, int(from), false, 0.0f);
            float at = gap;
            for (const feature_shape& s : shapes) {
                g.loop.back().profile += s.height_at(u - at);
                at += s.length() + gap;
            }
            g.lap += len / float(steps);
        }
        // The arc of corner k.
        g.arc_begin[k] = g.lap;
        float arc_len = std::fabs(b.angle) * b.radius;
        int arc_steps = std::max(1, int(std::ceil(arc_len / ride_step)));
        float r0x = b.ax - b.cx, r0z = b.az - b.cz;
        float side = b.angle < 0 ? -1.0f : 1.0f;
        for (int i = 0; i < arc_steps; i++) {
            float phi = b.angle * float(i) / float(arc_steps);
            float cs = std::cos(phi), sn = std::sin(phi);
            float rx = r0x * cs - r0z * sn, rz = r0x * sn + r0z * cs;
            // Tangent: the radius turned a quarter towards the riding direction.
            float tx2 = -rz * side / b.radius, tz2 = rx * side / b.radius;
            add(b.cx + rx, b.cz + rz, tx2, tz2, int(k), true, side / b.radius);
            g.lap += arc_len / float(arc_steps);
        }
        g.arc_end[k] = g.lap;
    }
    g.first_turn_s = g.arc_begin[0];
    g.last_turn_s = g.arc_begin[n - 1];
    // Widths: the start straight's narrows to the loop's through the first turn.
    const size_t m = g.loop.size();
    for (ride_point& p : g.loop) {
        if (p.s < g.first_turn_s)
            p.half_width = course.start_half_width;
        else if (p.s < g.first_turn_s + 80.0f)
            p.half_width = lerp(course.start_half_width, course.half_width, smoothstep((p.s - g.first_turn_s) / 80.0f));
        else
            p.half_width = course.half_width;
        // The start straight keeps its flat aprons until it nears the first turn.
        p.apron = p.s < g.first_turn_s ? apron_width * smoothstep(p.s / 50.0f) *
                                             (1.0f - smoothstep((p.s - (g.first_turn_s - 100.0f)) / 60.0f))
                                       : 0.0f;
    }
    // Berms and cambers, each corner's faded in and out along the course so nothing steps.
    for (size_t k = 0; k < n; k++) {
        float side = f[k].angle < 0 ? -1.0f : 1.0f;  // the turn's centre is on this side
        float bank = c[k].bank;
        if (bank == 0.0f)
            continue;
        for (ride_point& p : g.loop) {
            float share = corner_share(g, k, p.s);
            if (share <= 0.0f)
                continue;
            if (bank > 0) {  // the berm rises on the outside
                float& berm = side > 0 ? p.berm_neg : p.berm_pos;
                berm = std::max(berm, bank * share);
            } else {  // off-camber: the outside falls away
                p.cross += side * -bank / (2.0f * p.half_width) * share;
            }
        }
    }
    // Soften the features a little more.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<float> prof(m);
        for (size_t i = 0; i < m; i++)
            prof[i] = (g.loop[(i + m - 1) % m].profile + g.loop[i].profile + g.loop[(i + 1) % m].profile) / 3.0f;
        for (size_t i = 0; i < m; i++)
            g.loop[i].profile = prof[i];
    }
    // The loop must take over the start straight running along +x from the grid.
    const ride_point& join = g.loop[0];
    if (std::fabs(join.tz) > 1e-3f || join.tx < 0 || std::fabs(join.z - course.grid_z) > 0.01f ||
        join.x < course.grid_x + course.funnel_length + 20.0f || g.first_turn_s < 200.0f) {
        g.error = "the start straight must run along +x from the grid, past the funnel, to the loop";
        return g;
    }
    return g;
}

// The start straight from behind the grid to a little past where the loop takes it over: a flat
// pad across the gates, square at the back with rounded corners, narrowing in a straight-sided
// funnel to the start half-width, with flat aprons either side.
struct start_lane {
    float grid_x = 0, grid_z = 0;
    float back_x = 0;     // the pad's back edge
    float end_x = 0;      // where it hands over to the loop
    float pad_half = 0, lane_half = 0, funnel = 0;
    float height = 0;     // all of it level

    // The riding half-width u ft past the gate line.
    float half_width(float u) const {
        return lerp(pad_half, lane_half, soft_ramp((u - 12.0f) / (funnel - 12.0f), 0.15f));
    }
    // How far (x, z) lies outside the riding surface (negative inside).
    float excess(float x, float z) const {
        float side = std::fabs(z - grid_z) - half_width(x - grid_x);
        return smooth_max(smooth_max(side, back_x - x, 12.0f), x - end_x, 12.0f);
    }
    // The weight of its level top at (x, z): 1 on the surface and aprons, 0 past the shoulder.
    float weight(float x, float z) const {
        if (x < back_x - apron_width - shoulder - 10.0f || x > end_x + apron_width + shoulder + 10.0f ||
            std::fabs(z - grid_z) > pad_half + apron_width + shoulder + 10.0f)
            return 0.0f;
        return 1.0f - smoothstep((excess(x, z) - apron_width) / shoulder);
    }
};

start_lane lane_of(const course_description& course, const course_geometry& g) {
    start_lane l;
    l.grid_x = course.grid_x;
    l.grid_z = course.grid_z;
    l.back_x = course.grid_x - 30.0f;
    l.end_x = g.loop[0].x + 60.0f;
    l.pad_half = float(course.gate_count) * course.gate_spacing * 0.5f + 6.0f;
    l.lane_half = course.start_half_width;
    l.funnel = course.funnel_length;
    return l;
}

// Land heights before the track is cut in: the course's hill, rolling ground around it, and a
// levelled field around the start.
struct land {
    float hill_x = 0, hill_z = 0, hill_height = 0, hill_radius = 1;
    uint32_t seed = 0;
    float field_x0 = 0, field_x1 = 0, field_z = 0, field_half = 0;  // the start's field
    float field_height = 0;
    bool levelled = false;

    float natural(float x, float z) const {
        float dx = x - hill_x, dz = z - hill_z;
        float hill = hill_height * std::exp(-(dx * dx + dz * dz) / (2.0f * hill_radius * hill_radius));
        return 20.0f + hill + 9.0f * fbm(x / 260.0f, z / 260.0f, seed) + 1.2f * fbm(x / 45.0f, z / 45.0f, seed + 7u) +
               0.008f * x;
    }
    float height(float x, float z) const {
        float h = natural(x, z);
        if (!levelled)
            return h;
        float dx = std::max({field_x0 - x, 0.0f, x - field_x1}), dz = std::max(std::fabs(z - field_z) - field_half, 0.0f);
        return lerp(h, field_height, 1.0f - smoothstep(std::sqrt(dx * dx + dz * dz) / 110.0f));
    }
};

// The track follows the land smoothed along the loop, level from before the last turn to just
// past where the loop takes over the start straight.
void set_baselines(course_geometry& g, const land& ground, float level) {
    size_t m = g.loop.size();
    std::vector<float> raw(m), smooth(m);
    for (size_t i = 0; i < m; i++)
        raw[i] = ground.height(g.loop[i].x, g.loop[i].z);
    const int window = 70;
    for (size_t i = 0; i < m; i++) {
        float sum = 0;
        for (int k = -window; k <= window; k++)
            sum += raw[(i + m + size_t(k + int(m))) % m];
        smooth[i] = sum / float(2 * window + 1);
    }
    const float from = g.last_turn_s - 40.0f, to = 40.0f, fade = 140.0f;
    for (size_t i = 0; i < m; i++) {
        float s = g.loop[i].s;
        // 1 on the level start, 0 on the rolling lap.
        float w = std::max(1.0f - smoothstep((s - to) / fade), smoothstep((s - (from - fade)) / fade));
        g.loop[i].baseline = lerp(smooth[i], level, w);
    }
}

// The two nearest loop points of each height sample within reach of the course, the second from
// another stretch (where two stretches come close both shape the ground); -1 when none.
struct nearest_map {
    int p = 0;
    std::vector<int32_t> a, b;
    std::vector<float> da, db;  // squared distances
};

nearest_map find_nearest(const course_geometry& g, int p, float spacing) {
    nearest_map map;
    map.p = p;
    const size_t count = size_t(p) * size_t(p);
    map.a.assign(count, -1);
    map.b.assign(count, -1);
    map.da.assign(count, 1e30f);
    map.db.assign(count, 1e30f);
    auto apart = [&](int32_t i, int32_t j) {
        float d = std::fabs(g.loop[size_t(i)].s - g.loop[size_t(j)].s);
        return std::min(d, g.lap - d) > stretch_gap;
    };
    for (size_t id = 0; id < g.loop.size(); id++) {
        const ride_point& q = g.loop[id];
        float reach = q.half_width + q.apron + shoulder + 3.0f;
        int i0 = std::max(0, int(std::floor((q.x - reach) / spacing)));
        int i1 = std::min(p - 1, int(std::ceil((q.x + reach) / spacing)));
        int j0 = std::max(0, int(std::floor((q.z - reach) / spacing)));
        int j1 = std::min(p - 1, int(std::ceil((q.z + reach) / spacing)));
        float r2 = reach * reach;
        const int32_t me = int32_t(id);
        for (int j = j0; j <= j1; j++) {
            float dz = float(j) * spacing - q.z;
            for (int i = i0; i <= i1; i++) {
                float dx = float(i) * spacing - q.x;
                float d2 = dx * dx + dz * dz;
                if (d2 > r2)
                    continue;
                size_t k = size_t(j) * size_t(p) + size_t(i);
                if (map.a[k] < 0) {
                    map.a[k] = me, map.da[k] = d2;
                } else if (!apart(me, map.a[k])) {
                    if (d2 < map.da[k])
                        map.a[k] = me, map.da[k] = d2;
                } else if (d2 < map.da[k]) {
                    map.b[k] = map.a[k], map.db[k] = map.da[k];
                    map.a[k] = me, map.da[k] = d2;
                } else if (d2 < map.db[k]) {
                    map.b[k] = me, map.db[k] = d2;
                }
            }
        }
    }
    return map;
}

// The loop's quantities at distance s along it, interpolated between samples.
struct loop_state {
    float half_width, apron, profile, berm_pos, berm_neg, cross, baseline;
};

loop_state loop_at(const course_geometry& g, float s) {
    size_t m = g.loop.size();
    s = std::fmod(s, g.lap);
    if (s < 0)
        s += g.lap;
    size_t i = size_t(std::upper_bound(g.loop.begin(), g.loop.end(), s,
                                       [](float v, const ride_point& q) { return v < q.s; }) -
                      g.loop.begin());
    size_t a = (i + m - 1) % m, b = i % m;
    float sa = g.loop[a].s, sb = b == 0 ? g.lap : g.loop[b].s;
    float t = clampf(sb > sa ? (s - sa) / (sb - sa) : 0.0f, 0.0f, 1.0f);
    const ride_point &p = g.loop[a], &q = g.loop[b];
    return {lerp(p.half_width, q.half_width, t), lerp(p.apron, q.apron, t),     lerp(p.profile, q.profile, t),
            lerp(p.berm_pos, q.berm_pos, t),     lerp(p.berm_neg, q.berm_neg, t), lerp(p.cross, q.cross, t),
            lerp(p.baseline, q.baseline, t)};
}

// A berm's rise across the track, 0 at the inner edge and 1 at the outer, curving up from the
// inside and levelling off smoothly at 1.6 some way past the outer edge. u runs from the
// centreline towards the berm's side.
float berm_rise(float u, float half_width) {
    float v = (u + half_width) / (2.0f * half_width);
    if (v <= 0.0f)
        return 0.0f;
    if (v <= 1.0f)
        return v * v;
    if (v <= 1.6f)
        return 1.0f + 2.0f * (v - 1.0f) - (v - 1.0f) * (v - 1.0f) / 0.6f;
    return 1.6f;
}

// What one stretch of the loop makes of a place: the weight of its top there and the top.
struct stretch_shape {
    float weight, top, excess, lateral;
};

stretch_shape shape_near(const course_geometry& g, int32_t id, float x, float z) {
    const ride_point& q = g.loop[size_t(id)];
    float dx = x - q.x, dz = z - q.z;
    float lateral = dx * -q.tz + dz * q.tx;
    float ahead = dx * q.tx + dz * q.tz;
    // Along the centreline: the foot of the perpendicular, measured on the centreline itself.
    float along = q.s + ahead / std::max(0.2f, 1.0f - q.bend * lateral);
    loop_state st = loop_at(g, along);
    float d = std::sqrt(dx * dx + dz * dz);
    float top = st.baseline + st.profile + st.berm_pos * berm_rise(lateral, st.half_width) +
                st.berm_neg * berm_rise(-lateral, st.half_width) + st.cross * lateral;
    float excess = d - st.half_width;
    return {1.0f - smoothstep((excess - st.apron) / shoulder), top, excess, lateral};
}

// The ground at a height sample: the land with the course's stretches and the start straight laid
// over it, each by its weight, their tops averaged where they meet.
float ground_at(const course_geometry& g, const nearest_map& map, const start_lane& lane, const land& ground,
                int i, int j, float spacing) {
    float x = float(i) * spacing, z = float(j) * spacing;
    float land_h = ground.height(x, z);
    size_t k = size_t(j) * size_t(map.p) + size_t(i);
    float sum_w = 0, sum_top = 0, most = 0;
    for (int32_t id : {map.a[k], map.b[k]}) {
        if (id < 0)
            continue;
        stretch_shape s = shape_near(g, id, x, z);
        sum_w += s.weight, sum_top += s.weight * s.top, most = std::max(most, s.weight);
    }
    float w = lane.weight(x, z);
    sum_w += w, sum_top += w * lane.height, most = std::max(most, w);
    return most > 0 ? lerp(land_h, sum_top / sum_w, most) : land_h;
}

// Where a place lies relative to the course, for surfaces and objects.
struct course_place {
    float excess = 1e30f;  // ft outside the nearest riding surface (negative inside)
    bool start = false;    // on the start straight or the loop before the first turn
    bool inside_line = false;  // on the inside of a corner's arc
};

course_place place_from(const course_geometry& g, const start_lane& lane, int32_t near_id, float x, float z) {
    course_place at;
    if (near_id >= 0) {
        const ride_point& q = g.loop[size_t(near_id)];
        stretch_shape s = shape_near(g, near_id, x, z);
        at.excess = s.excess;
        at.start = q.s < g.first_turn_s;
        at.inside_line = q.arc && s.lateral * q.bend > 0.2f * q.half_width * std::fabs(q.bend);
    }
    if (lane.weight(x, z) > 0) {
        float e = lane.excess(x, z);
        if (e < at.excess)
            at.excess = e, at.start = true, at.inside_line = false;
    }
    return at;
}

// The same for any place, searching the whole loop (for the few places objects stand).
course_place place_anywhere(const course_geometry& g, const start_lane& lane, float x, float z) {
    int32_t best = -1;
    float best_d2 = 1e30f;
    for (size_t i = 0; i < g.loop.size(); i++) {
        float dx = x - g.loop[i].x, dz = z - g.loop[i].z;
        float d2 = dx * dx + dz * dz;
        if (d2 < best_d2)
            best_d2 = d2, best = int32_t(i);
    }
    return place_from(g, lane, best_d2 < 200.0f * 200.0f ? best : -1, x, z);
}

// ---------------------------------------------------------------- textures

struct rgb {
    float r, g, b;
};

// Ground materials: 0 dirt, 1 grass, 2 hard-pack.
rgb material_colour(int material, int x, int y, uint32_t seed) {
    // x, y are inner texel coordinates, wrapped to the tile so every tile meets its neighbours.
    float fx = float(x), fy = float(y);
    float coarse = value_noise(fx / 7.0f, fy / 7.0f, seed + 11u, 8) - 0.5f;
    float fine = value_noise(fx / 2.0f, fy / 2.0f, seed + 12u, 28) - 0.5f;
    float grain = hash_unit(x, y, seed + 13u) - 0.5f;
    switch (material) {
    case 0: {
        float v = 1.0f + 0.28f * coarse + 0.22f * fine + 0.18f * grain;
        float clod = hash_unit(x, y, seed + 14u) > 0.985f ? 0.7f : 1.0f;
        return {118.0f * v * clod, 84.0f * v * clod, 56.0f * v * clod};
    }
    case 1: {
        float blade = value_noise(fx / 1.0f, fy / 3.5f, seed + 15u, 56) - 0.5f;
        float v = 1.0f + 0.25f * coarse + 0.3f * blade + 0.2f * grain;
        return {62.0f * v + 8.0f * coarse, 104.0f * v, 40.0f * v};
    }
    default: {
        float v = 1.0f + 0.12f * coarse + 0.1f * fine + 0.1f * grain;
        float pebble = hash_unit(x, y, seed + 16u) > 0.97f ? 1.35f : 1.0f;
        return {104.0f * v * pebble, 80.0f * v * pebble, 60.0f * v * pebble};
    }
    }
}

int wrap_inner(int px) { return ((px - (tile_px - tile_inner) / 2) % tile_inner + tile_inner) % tile_inner; }

// A plain tile; a variant differs from the base texture only away from its edges.
std::string plain_tile(int material, int variant) {
    std::vector<unsigned char> px(size_t(tile_px) * tile_px * 3);
    for (int y = 0; y < tile_px; y++)
        for (int x = 0; x < tile_px; x++) {
            int ix = wrap_inner(x), iy = wrap_inner(y);
            rgb c = material_colour(material, ix, iy, 0);
            if (variant > 0) {
                int ex = std::min(ix, tile_inner - 1 - ix), ey = std::min(iy, tile_inner - 1 - iy);
                float w = smoothstep(float(std::min(ex, ey) - 4) / 10.0f);
                rgb v = material_colour(material, ix, iy, uint32_t(variant) * 977u);
                c = {lerp(c.r, v.r, w), lerp(c.g, v.g, w), lerp(c.b, v.b, w)};
            }
            unsigned char* o = &px[(size_t(y) * tile_px + size_t(x)) * 3];
            o[0] = to_byte(c.r), o[1] = to_byte(c.g), o[2] = to_byte(c.b);
        }
    return png_file_bytes(px.data(), tile_px, tile_px, 3);
}

// A transition tile: base material with "other" showing at the corners whose bits are set
// (bit 0 high x high z, 1 low x high z, 2 high x low z, 3 low x low z; image rows run along z).
std::string transition_tile(int base, int other, int mask) {
    std::vector<unsigned char> px(size_t(tile_px) * tile_px * 3);
    float c00 = (mask & 8) ? 1.0f : 0.0f, c10 = (mask & 4) ? 1.0f : 0.0f;
    float c01 = (mask & 2) ? 1.0f : 0.0f, c11 = (mask & 1) ? 1.0f : 0.0f;
    for (int y = 0; y < tile_px; y++)
        for (int x = 0; x < tile_px; x++) {
            int ix = wrap_inner(x), iy = wrap_inner(y);
            float fx = clampf((float(x - (tile_px - tile_inner) / 2) + 0.5f) / float(tile_inner), 0.0f, 1.0f);
            float fy = clampf((float(y - (tile_px - tile_inner) / 2) + 0.5f) / float(tile_inner), 0.0f, 1.0f);
            float w = lerp(lerp(c00, c10, fx), lerp(c01, c11, fx), fy);
            float wobble = 0.22f * (value_noise(float(ix) / 5.0f, float(iy) / 5.0f, 31u, 56 / 5 + 1) - 0.5f) * 2.0f;
            // Keep the wobble off the tile's corners so corners show exactly their surface.
            float t = smoothstep((w + wobble * std::min(w, 1.0f - w) * 2.0f - 0.42f) / 0.16f);
            rgb a = material_colour(base, ix, iy, 0), b = material_colour(other, ix, iy, 0);
            unsigned char* o = &px[(size_t(y) * tile_px + size_t(x)) * 3];
            o[0] = to_byte(lerp(a.r, b.r, t)), o[1] = to_byte(lerp(a.g, b.g, t)), o[2] = to_byte(lerp(a.b, b.b, t));
        }
    return png_file_bytes(px.data(), tile_px, tile_px, 3);
}

// RGBA canvas for the small pictures (flaggers, banners, flares, decals).
struct canvas {
    int w, h;
    std::vector<unsigned char> px;
    canvas(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 4, 0) {}
    void set(int x, int y, unsigned char r, unsigned char g, unsigned char b, unsigned char a = 255) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        unsigned char* o = &px[(size_t(y) * size_t(w) + size_t(x)) * 4];
        o[0] = r, o[1] = g, o[2] = b, o[3] = a;
    }
    void rect(int x0, int y0, int x1, int y1, unsigned char r, unsigned char g, unsigned char b) {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                set(x, y, r, g, b);
    }
    void disc(float cx, float cy, float rad, unsigned char r, unsigned char g, unsigned char b) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float dx = float(x) + 0.5f - cx, dy = float(y) + 0.5f - cy;
                if (dx * dx + dy * dy <= rad * rad)
                    set(x, y, r, g, b);
            }
    }
    // A thick line from (x0, y0) to (x1, y1).
    void line(float x0, float y0, float x1, float y1, float width, unsigned char r, unsigned char g, unsigned char b) {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                float px0 = float(x) + 0.5f - x0, py0 = float(y) + 0.5f - y0;
                float lx = x1 - x0, ly = y1 - y0;
                float t = clampf((px0 * lx + py0 * ly) / (lx * lx + ly * ly), 0.0f, 1.0f);
                float dx = px0 - lx * t, dy = py0 - ly * t;
                if (dx * dx + dy * dy <= width * width * 0.25f)
                    set(x, y, r, g, b);
            }
    }
    std::string png() const { return png_file_bytes(px.data(), w, h, 4); }
};

std::string banner_picture(int style) {
    canvas c(128, 32);
    const unsigned char colours[2][3][3] = {{{20, 60, 160}, {250, 250, 250}, {240, 190, 20}},
                                            {{190, 30, 30}, {250, 250, 250}, {30, 30, 30}}};
    const auto& k = colours[style & 1];
    c.rect(0, 0, 128, 32, k[0][0], k[0][1], k[0][2]);
    c.rect(0, 2, 128, 4, k[1][0], k[1][1], k[1][2]);
    c.rect(0, 28, 128, 30, k[1][0], k[1][1], k[1][2]);
    for (int i = 0; i < 6; i++) {
        float x = 12.0f + float(i) * 20.0f;
        c.line(x, 9, x + 8, 16, 4, k[2][0], k[2][1], k[2][2]);
        c.line(x + 8, 16, x, 23, 4, k[2][0], k[2][1], k[2][2]);
    }
    return c.png();
}

// A soft round glow (ring = false) or a thin ring, white with the shape in alpha.
std::string flare_picture(bool ring) {
    canvas c(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float dx = (float(x) + 0.5f - 32.0f) / 32.0f, dy = (float(y) + 0.5f - 32.0f) / 32.0f;
            float r = std::sqrt(dx * dx + dy * dy);
            float a = ring ? std::exp(-(r - 0.8f) * (r - 0.8f) / 0.006f) : std::pow(clampf(1.0f - r, 0.0f, 1.0f), 2.2f);
            c.set(x, y, 255, 255, 255, to_byte(a * 255.0f));
        }
    return c.png();
}

// A darker, damp patch of earth for decals.
std::string patch_picture() {
    canvas c(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float dx = (float(x) + 0.5f - 32.0f) / 32.0f, dy = (float(y) + 0.5f - 32.0f) / 32.0f;
            float r = std::sqrt(dx * dx + dy * dy) + 0.35f * (value_noise(float(x) / 6.0f, float(y) / 6.0f, 5u) - 0.5f);
            float a = clampf((1.0f - r) * 2.0f, 0.0f, 1.0f) * 0.55f;
            c.set(x, y, 60, 42, 28, to_byte(a * 255.0f));
        }
    return c.png();
}

// Model textures: straw, the blue-and-yellow plastic block, bark and needles.
std::string straw_picture() {
    std::vector<unsigned char> px(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float v = 1.0f + 0.3f * (value_noise(float(x) / 1.5f, float(y) / 9.0f, 41u) - 0.5f) +
                      0.15f * (hash_unit(x, y, 42u) - 0.5f);
            bool twine = (y % 32) >= 14 && (y % 32) <= 15;
            unsigned char* o = &px[size_t(y * 64 + x) * 3];
            o[0] = to_byte((twine ? 150.0f : 212.0f) * v), o[1] = to_byte((twine ? 120.0f : 178.0f) * v),
            o[2] = to_byte((twine ? 90.0f : 92.0f) * v);
        }
    return png_file_bytes(px.data(), 64, 64, 3);
}

std::string tuff_picture() {
    std::vector<unsigned char> px(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            bool yellow = (x / 16) % 2 == 1;
            float v = 1.0f + 0.06f * (hash_unit(x, y, 43u) - 0.5f);
            unsigned char* o = &px[size_t(y * 64 + x) * 3];
            o[0] = to_byte((yellow ? 235.0f : 30.0f) * v), o[1] = to_byte((yellow ? 190.0f : 80.0f) * v),
            o[2] = to_byte((yellow ? 20.0f : 190.0f) * v);
        }
    return png_file_bytes(px.data(), 64, 64, 3);
}

std::string tree_picture() {
    std::vector<unsigned char> px(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            unsigned char* o = &px[size_t(y * 64 + x) * 3];
            if (x < 16) {  // bark
                float v = 1.0f + 0.35f * (value_noise(float(x) / 1.5f, float(y) / 7.0f, 44u) - 0.5f);
                o[0] = to_byte(92.0f * v), o[1] = to_byte(66.0f * v), o[2] = to_byte(44.0f * v);
            } else {  // needles
                float v = 1.0f + 0.5f * (value_noise(float(x) / 2.0f, float(y) / 2.0f, 45u) - 0.5f) +
                          0.25f * (hash_unit(x, y, 46u) - 0.5f);
                o[0] = to_byte(34.0f * v), o[1] = to_byte(82.0f * v), o[2] = to_byte(42.0f * v);
            }
        }
    return png_file_bytes(px.data(), 64, 64, 3);
}

// ---------------------------------------------------------------- models

void push_quad(km_mesh& m, const float a[3], const float b[3], const float c[3], const float d[3],
               const float n[3], float u0, float v0, float u1, float v1) {
    int32_t base = int32_t(m.vertices.size());
    const float* p[4] = {a, b, c, d};
    const float uv[4][2] = {{u0, v0}, {u1, v0}, {u1, v1}, {u0, v1}};
    for (int k = 0; k < 4; k++) {
        km_vertex v{};
        copy3(p[k], v.position);
        copy3(n, v.normal);
        v.u = uv[k][0], v.v = uv[k][1];
        m.vertices.push_back(v);
    }
    for (int32_t t : {0, 1, 2, 0, 2, 3})
        m.triangles.push_back(base + t);
}

// An axis-aligned box from lo to hi, the texture repeated by the given counts along x/z and y.
void push_box(km_mesh& m, const float lo[3], const float hi[3], float u0, float u1, float rep) {
    float x0 = lo[0], y0 = lo[1], z0 = lo[2], x1 = hi[0], y1 = hi[1], z1 = hi[2];
    const float P[8][3] = {{x0, y0, z0}, {x1, y0, z0}, {x1, y1, z0}, {x0, y1, z0},
                           {x0, y0, z1}, {x1, y0, z1}, {x1, y1, z1}, {x0, y1, z1}};
    const float nx[3] = {1, 0, 0}, mx[3] = {-1, 0, 0}, ny[3] = {0, 1, 0}, my[3] = {0, -1, 0};
    const float nz[3] = {0, 0, 1}, mz[3] = {0, 0, -1};
    // Each face counter-clockwise seen from outside.
    push_quad(m, P[1], P[0], P[3], P[2], mz, u0, 0, u1, 1);         // -z
    push_quad(m, P[4], P[5], P[6], P[7], nz, u0, 0, u1, 1);         // +z
    push_quad(m, P[0], P[4], P[7], P[3], mx, u0, 0, u1 * rep, 1);   // -x
    push_quad(m, P[5], P[1], P[2], P[6], nx, u0, 0, u1 * rep, 1);   // +x
    push_quad(m, P[3], P[7], P[6], P[2], ny, u0, 0, u1, rep);       // top
    push_quad(m, P[0], P[1], P[5], P[4], my, u0, 0, u1, 1);         // bottom
}

// A cone (or cylinder when top_radius = radius) around the y axis, sides only (plus a cap when
// asked), with the texture strip u0..u1.
void push_cone(km_mesh& m, float y0, float y1, float radius, float top_radius, float u0, float u1, bool bottom_cap) {
    const int sides = 10;
    float slope = (radius - top_radius) / (y1 - y0);
    float nl = std::sqrt(1.0f + slope * slope);
    for (int s = 0; s < sides; s++) {
        float a0 = two_pi_f * float(s) / float(sides), a1 = two_pi_f * float(s + 1) / float(sides);
        float am = 0.5f * (a0 + a1);
        int32_t base = int32_t(m.vertices.size());
        const float ang[4] = {a0, a1, a1, a0};
        const float ys[4] = {y0, y0, y1, y1};
        const float rs[4] = {radius, radius, top_radius, top_radius};
        for (int k = 0; k < 4; k++) {
            km_vertex v{};
            float a = top_radius < 0.01f && k >= 2 ? am : ang[k];
            v.position[0] = rs[k] * std::sin(a), v.position[1] = ys[k], v.position[2] = rs[k] * std::cos(a);
            float na = k >= 2 && top_radius < 0.01f ? am : ang[k];
            v.normal[0] = std::sin(na) / nl, v.normal[1] = slope / nl, v.normal[2] = std::cos(na) / nl;
            v.u = lerp(u0, u1, float(s + (k == 1 || k == 2 ? 1 : 0)) / float(sides));
            v.v = k >= 2 ? 1.0f : 0.0f;
            m.vertices.push_back(v);
        }
        for (int32_t t : {0, 1, 2, 0, 2, 3})
            m.triangles.push_back(base + t);
        if (bottom_cap) {
            int32_t cb = int32_t(m.vertices.size());
            km_vertex centre{}, e0{}, e1{};
            centre.position[1] = e0.position[1] = e1.position[1] = y0;
            centre.normal[1] = e0.normal[1] = e1.normal[1] = -1;
            e0.position[0] = radius * std::sin(a0), e0.position[2] = radius * std::cos(a0);
            e1.position[0] = radius * std::sin(a1), e1.position[2] = radius * std::cos(a1);
            centre.u = e0.u = e1.u = u0;
            m.vertices.push_back(centre);
            m.vertices.push_back(e1);
            m.vertices.push_back(e0);
            for (int32_t t : {0, 1, 2})
                m.triangles.push_back(cb + t);
        }
    }
}

std::string model_text(const km_mesh& mesh) {
    km_model model;
    model.meshes.push_back(mesh);
    return km_text(model);
}

// A shape of spheres (x, y, z, radius) that share one set of contact values.
std::string shape_text(const std::vector<std::array<float, 4>>& balls, float mu, float k, float c) {
    std::vector<shape_sphere> spheres;
    for (const auto& s : balls)
        spheres.push_back({.x = s[0], .y = s[1], .z = s[2], .radius = s[3], .mu = mu, .k = k, .c = c});
    return shape_file_text(spheres);
}

// ---------------------------------------------------------------- shading

}  // namespace

void trackgen_shade(const float* heights, int p, float spacing, const float sun[3], const float sun_colour[3],
                    const float ambient[3], int i, int j, unsigned char out[3]) {
    static const int steps[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
    i = std::clamp(i, 0, p - 1);
    j = std::clamp(j, 0, p - 1);
    float c[3] = {float(i) * spacing, heights[size_t(j) * size_t(p) + size_t(i)], float(j) * spacing};
    float pts[8][3];
    for (int k = 0; k < 8; k++) {
        int ni = std::clamp(i + steps[k][0], 0, p - 1), nj = std::clamp(j + steps[k][1], 0, p - 1);
        pts[k][0] = float(i + steps[k][0]) * spacing - c[0];
        pts[k][1] = heights[size_t(nj) * size_t(p) + size_t(ni)] - c[1];
        pts[k][2] = float(j + steps[k][1]) * spacing - c[2];
    }
    // The mean of the eight faces' unit normals around the sample (each pointing up).
    vec3 n = {0, 0, 0};
    for (int k = 0; k < 8; k++)
        n += normalized(cross(to_vec3(pts[(k + 1) % 8]), to_vec3(pts[k])));
    n = normalized(n);
    float light = clampf(dot(to_vec3(sun), n), 0.0f, 1.0f);
    for (int ch = 0; ch < 3; ch++)
        out[ch] = (unsigned char)clampf((sun_colour[ch] * light + ambient[ch]) * (0.5f * 255.0f), 0.0f, 255.0f);
}

namespace {

// The track's light, shared by "lighting" and the shading map.
const float sun_raw[3] = {0.45f, 0.80f, 0.40f};
const float sun_colour[3] = {0.95f, 0.92f, 0.84f};
const float ambient_colour[3] = {0.46f, 0.48f, 0.54f};

void normalised_sun(float out[3]) {
    // By the reciprocal, as the lighting reader does, so the shading matches the game's own.
    scale3(sun_raw, 1.0f / length3(sun_raw), out);
}

}  // namespace

// ---------------------------------------------------------------- the course of rabbithill

course_description rabbithill_course() {
    course_description c;
    auto corner = [](float x, float z, float r, float bank, std::vector<course_feature_kind> f) {
        return course_corner{.x = x, .z = z, .radius = r, .bank = bank, .features = std::move(f)};
    };
    // Ridden anticlockwise as seen from above (x east, z south): the start straight runs east
    // along the south, the first turn climbs the east side, the lap goes up over the hill in the
    // north and down its west side to a hairpin, comes back east through the middle and south to
    // the flat turn onto the start straight.
    c.corners = {
        corner(1100, 1060, 65, 5.0f, {feature_tabletop, feature_double}),  // the first turn: wide, bermed
        corner(1140, 620, 300, 1.5f, {feature_whoops}),                     // a fast sweeper
        corner(1100, 170, 55, 4.0f, {feature_step_up, feature_roller}),    // up the hill
        corner(760, 140, 90, -2.5f, {feature_tabletop}),                   // off-camber over the top
        corner(540, 340, 170, 2.5f, {feature_rhythm, feature_roller}),     // down the hill, sweeping right
        corner(180, 400, 34, 4.5f, {}),                                    // the hairpin, two quarters
        corner(180, 492, 34, 4.5f, {feature_double}),
        corner(470, 470, 350, 1.0f, {feature_rhythm}),                     // a kink to the right
        corner(820, 500, 55, 3.5f, {feature_tabletop, feature_roller}),    // hard right, down to the start
        corner(640, 1060, 60, 0.0f, {}),  // flat, onto the start straight
    };
    c.half_width = 15.0f;
    c.start_half_width = 20.0f;
    c.funnel_length = 380.0f;
    c.grid_x = 250.0f;
    c.grid_z = 1060.0f;
    c.hill_x = 740.0f;
    c.hill_z = 200.0f;
    c.hill_height = 42.0f;
    c.hill_radius = 190.0f;
    return c;
}

std::vector<course_sample> course_ride(const course_description& course, uint32_t seed) {
    std::vector<course_sample> out;
    course_geometry g = build_geometry(course, seed);
    if (!g.error.empty())
        return out;
    const ride_point& join = g.loop[0];
    int steps = int(std::ceil((join.x - course.grid_x) / ride_step));
    for (int i = 0; i < steps; i++)
        out.push_back({course.grid_x + (join.x - course.grid_x) * float(i) / float(steps), course.grid_z, 1.0f, 0.0f});
    for (int lap = 0; lap < 2; lap++)
        for (const ride_point& p : g.loop)
            out.push_back({p.x, p.z, p.tx, p.tz});
    return out;
}

namespace {

// A checkpoint being placed: its centre, its direction scaled to its radius, and where it lies
// along the loop.
struct gate_place {
    float x, z, dx, dz, radius;
    float s;
};

size_t loop_index(const course_geometry& g, float s) {
    s = std::fmod(s, g.lap);
    if (s < 0)
        s += g.lap;
    return size_t(std::lower_bound(g.loop.begin(), g.loop.end(), s,
                                   [](const ride_point& q, float v) { return q.s < v; }) -
                  g.loop.begin()) %
           g.loop.size();
}

// One entry of the tile table: its texture and the share of each surface among its corners.
struct tile_def {
    std::string file;
    std::string bytes;
    int material_mix[3];  // corner counts per surface, for friction
};

// One track being made. The stages run in order; each reads what the ones before it worked out,
// adds its own and appends the files it makes, so the files always come out in the same order.
struct track_build {
    const course_description& plan;
    const trackgen_params& params;
    int depth = 0, tiles = 0, p = 0;  // N, 2^N tiles a side, P = 2^(N+1) + 1 samples a side
    float spacing = 0, extent = 0;    // L, E
    std::string dir, at;              // "<folder>/" and "@<folder>/"
    course_geometry g;
    start_lane lane;
    land ground{};
    nearest_map near;
    std::vector<float> game_heights;  // the samples as the game reads them back
    float low = 0, high = 0;          // the stored height range
    std::unique_ptr<terrain> game_terrain;  // the game's ground over game_heights, for objects
    object_ground game_ground{};
    std::vector<unsigned char> surface;  // per tile corner: 0 dirt, 1 grass, 2 hard-pack
    int tile_count = 0;
    std::vector<gate_place> gates;    // the checkpoints in file order, the lap line last
    track_objects objects;            // the statues and billboards, as the game reads them
    std::vector<trackgen_file> files;
    std::string error;

    track_build(const course_description& course, const trackgen_params& parameters)
        : plan(course), params(parameters) {}
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }
};

// The course's centreline, checked to fit the terrain with room to spare, the start straight
// and the land around.
bool lay_out_course(track_build& b) {
    b.g = build_geometry(b.plan, b.params.seed);
    if (!b.g.error.empty())
        return b.fail(b.g.error);
    b.lane = lane_of(b.plan, b.g);
    float min_x = b.lane.back_x - apron_width - shoulder, max_x = -1e30f;
    float min_z = b.lane.grid_z - b.lane.pad_half - apron_width - shoulder;
    float max_z = b.lane.grid_z + b.lane.pad_half + apron_width + shoulder;
    for (const ride_point& q : b.g.loop) {
        float r = q.half_width + q.apron + shoulder;
        min_x = std::min(min_x, q.x - r), max_x = std::max(max_x, q.x + r);
        min_z = std::min(min_z, q.z - r), max_z = std::max(max_z, q.z + r);
    }
    if (min_x < 20.0f || min_z < 20.0f || max_x > b.extent - 20.0f || max_z > b.extent - 20.0f)
        return b.fail(text_printf("the course (%.0f..%.0f x %.0f..%.0f ft) does not fit a %.0f ft terrain", min_x,
                                  max_x, min_z, max_z, b.extent));
    const course_description& plan = b.plan;
    b.ground = land{.hill_x = plan.hill_x, .hill_z = plan.hill_z, .hill_height = plan.hill_height,
                    .hill_radius = plan.hill_radius, .seed = b.params.seed * 7919u + 3u};
    b.ground.field_x0 = b.lane.back_x - 30.0f;
    b.ground.field_x1 = b.lane.end_x;
    b.ground.field_z = plan.grid_z;
    b.ground.field_half = b.lane.pad_half + 40.0f;
    b.ground.field_height = b.ground.natural(plan.grid_x, plan.grid_z);
    b.ground.levelled = true;
    b.lane.height = b.ground.field_height;
    set_baselines(b.g, b.ground, b.lane.height);
    return true;
}

// "terrain.hf": the land with the track laid in, as 16-bit samples over a range in whole feet.
void make_heights(track_build& b) {
    const int p = b.p;
    const float L = b.spacing;
    b.near = find_nearest(b.g, p, L);
    std::vector<float> h(size_t(p) * size_t(p));
    job_pool_run(p, [&](int j) {
        for (int i = 0; i < p; i++)
            h[size_t(j) * size_t(p) + size_t(i)] = ground_at(b.g, b.near, b.lane, b.ground, i, j, L);
    });
    float lo = *std::min_element(h.begin(), h.end()), hi = *std::max_element(h.begin(), h.end());
    lo = std::floor(lo) - 1.0f;
    hi = std::ceil(hi) + 1.0f;
    std::string hf = text_printf("%d %f %f %f\n:", b.depth, L, lo, hi);
    hf.reserve(hf.size() + h.size() * 2);
    b.game_heights.resize(h.size());
    for (size_t k = 0; k < h.size(); k++) {
        unsigned v = unsigned((h[k] - lo) / (hi - lo) * 65535.0f + 0.5f);
        v = std::min(v, 65535u);
        hf += char(v & 255);
        hf += char(v >> 8);
        b.game_heights[k] = (hi - lo) * float(v) * (1.0f / 65535.0f) + lo;
    }
    b.low = lo;
    b.high = hi;
    // Stored plain: 16-bit samples hardly compress, and deflating them costs most of the build.
    b.files.push_back({b.dir + "terrain.hf", std::move(hf)});
    // The game's own ground over the heights as read, so objects stand on it as the game has it.
    b.game_terrain = std::make_unique<terrain>();
    terrain& t = *b.game_terrain;
    t.heights = b.game_heights.data();
    t.spacing = L;
    t.depth = b.depth;
    t.samples_per_side = p;
    t.extent = b.extent;
    t.tile_size = 2.0f * L;
    b.game_ground = object_ground{
        .height = [](const void* ground, float x, float z) { return terrain_height(static_cast<const terrain*>(ground), x, z); },
        .terrain = &t,
        .extent = b.extent};
}

// "shadingx2.ppm.gz", from the heights as the game reads them.
void make_shading(track_build& b) {
    float sun[3];
    normalised_sun(sun);
    const int p = b.p;
    std::vector<unsigned char> shade(b.game_heights.size() * 3);
    job_pool_run(p, [&](int j) {
        for (int i = 0; i < p; i++)
            trackgen_shade(b.game_heights.data(), p, b.spacing, sun, sun_colour, ambient_colour, i, j,
                           &shade[(size_t(j) * size_t(p) + size_t(i)) * 3]);
    });
    b.files.push_back({b.dir + "shadingx2.ppm.gz", gzip_bytes(ppm_file_bytes(shade.data(), p, p))});
}

// A checkpoint across the loop at s, its radius reaching well past the dirt along its line
// (wider where the course's dirt runs on beside the track, as where the last turn meets the
// start straight).
gate_place gate_at(const track_build& b, float s) {
    const course_geometry& g = b.g;
    const ride_point& q = g.loop[loop_index(g, s)];
    float reach = 0;
    for (float side : {-1.0f, 1.0f})
        for (float d = 0.0f; d < 120.0f; d += 0.5f) {
            float x = q.x - q.tz * side * d, z = q.z + q.tx * side * d;
            int i = std::clamp(int(std::lround(x / b.spacing)), 0, b.p - 1);
            int j = std::clamp(int(std::lround(z / b.spacing)), 0, b.p - 1);
            course_place at = place_from(g, b.lane, b.near.a[size_t(j) * size_t(b.p) + size_t(i)], x, z);
            if (at.excess > dirt_margin + b.spacing * 2.0f)
                break;
            reach = std::max(reach, d);
        }
    float r = std::max(q.half_width + gate_margin, reach + gate_margin - dirt_margin);
    return {.x = q.x, .z = q.z, .dx = q.tx * r, .dz = q.tz * r, .radius = r, .s = s};
}

// Whether a checkpoint's half-disc keeps clear of every stretch of the course that is not its own.
bool gate_clear(const track_build& b, const gate_place& cp) {
    const course_geometry& g = b.g;
    auto clear_of = [&](float x, float z, float half_width) {
        float ox = x - cp.x, oz = z - cp.z;
        float margin = half_width + 3.0f;
        float ahead = (ox * cp.dx + oz * cp.dz) / cp.radius;
        return std::sqrt(ox * ox + oz * oz) > cp.radius + margin || ahead < -margin;
    };
    const float own = cp.radius + 40.0f, s = std::fmod(cp.s, g.lap);
    for (const ride_point& q : g.loop) {
        float gap = std::fabs(q.s - s);
        gap = std::min(gap, g.lap - gap);
        if (gap > own && !clear_of(q.x, q.z, q.half_width))
            return false;
    }
    // The start straight leads into the loop's start: its own stretch only for gates just after
    // that, or on the last turn beside it.
    for (float x = b.lane.back_x; x < g.loop[0].x; x += 2.0f) {
        float before = g.loop[0].x - x;  // ft before the loop takes over
        if (std::min(s + before, std::fabs(g.lap - s - before)) > own &&
            !clear_of(x, b.lane.grid_z, b.lane.half_width(x - b.lane.grid_x)))
            return false;
    }
    return true;
}

// How far the straight line between the centres of gates at s0 and s1 (s0 < s1, s1 may run past
// the lap) strays past the riding surface (plus a foot) of the loop between them: at most 0 when
// a rider who steers from one gate's centre to the next stays on the track; the worst margin
// then, negated. Stops at the first place that strays.
float chord_excess(const course_geometry& g, float s0, float s1) {
    const ride_point& a = g.loop[loop_index(g, s0)];
    const ride_point& b = g.loop[loop_index(g, s1)];
    std::vector<size_t> span;
    for (float s = s0 - 30.0f; s <= s1 + 30.0f; s += 1.0f)
        span.push_back(loop_index(g, s));
    float len = std::hypot(b.x - a.x, b.z - a.z);
    int steps = std::max(1, int(std::ceil(len / 3.0f)));
    float worst = -1e30f;
    for (int k = 1; k < steps; k++) {
        float t = float(k) / float(steps);
        float x = lerp(a.x, b.x, t), z = lerp(a.z, b.z, t);
        float best = 1e30f, allowed = 0;
        for (size_t i : span) {
            float dx = x - g.loop[i].x, dz = z - g.loop[i].z;
            float d2 = dx * dx + dz * dz;
            if (d2 < best)
                best = d2, allowed = g.loop[i].half_width + 3.0f;
        }
        worst = std::max(worst, std::sqrt(best) - allowed);
        if (worst > 0)
            return worst;
    }
    return worst;
}

// Surfaces at the tile corners: 0 dirt, 1 grass, 2 hard-pack (start straight and the inside

// Surfaces at the tile corners: 0 dirt, 1 grass, 2 hard-pack (the start straight and the inside
// line of the corners), never hard-pack beside grass.
void choose_surfaces(track_build& b) {
    const int cn = b.tiles + 1;
    std::vector<unsigned char> surface(size_t(cn) * size_t(cn), 1);
    job_pool_run(cn, [&](int cz) {
        for (int cx = 0; cx < cn; cx++) {
            size_t k = size_t(cz * 2) * size_t(b.p) + size_t(cx * 2);
            float x = float(cx * 2) * b.spacing, z = float(cz * 2) * b.spacing;
            course_place at = place_from(b.g, b.lane, b.near.a[k], x, z);
            unsigned char s = 1;
            if (at.excess < -1.0f)
                s = at.start || at.inside_line ? 2 : 0;
            else if (at.excess < dirt_margin)
                s = 0;
            surface[size_t(cz) * size_t(cn) + size_t(cx)] = s;
        }
    });
    b.surface = surface;
    for (int cz = 0; cz < cn; cz++)
        for (int cx = 0; cx < cn; cx++) {
            if (surface[size_t(cz) * size_t(cn) + size_t(cx)] != 2)
                continue;
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++) {
                    int x = std::clamp(cx + dx, 0, cn - 1), z = std::clamp(cz + dz, 0, cn - 1);
                    if (surface[size_t(z) * size_t(cn) + size_t(x)] == 1)
                        b.surface[size_t(cz) * size_t(cn) + size_t(cx)] = 0;
                }
        }
}

// The checkpoints: the first lap's first gate on the start straight past the funnel, the lap
// line on the straight before the last turn, the closing gate in that turn, and between the
// first gate and the lap line as few gates as keep the straight line from each to the next on
// the track, placed where those lines keep furthest inside it.
bool place_checkpoints(track_build& b) {
    const course_geometry& g = b.g;
    const size_t corners = g.arc_begin.size();
    auto clear_near = [&](float s, float lo, float hi, gate_place* out) {
        for (int k = 0; k < 13; k++) {
            float at = s + float((k + 1) / 2) * 5.0f * ((k & 1) ? 1.0f : -1.0f);
            if (at < lo || at > hi)
                continue;
            gate_place cp = gate_at(b, at);
            if (gate_clear(b, cp)) {
                *out = cp;
                return true;
            }
        }
        return false;
    };
    gate_place first, lap_line;
    const float last_straight = g.arc_end[corners - 2], last_turn = g.arc_begin[corners - 1];
    if (!clear_near(160.0f, 100.0f, g.first_turn_s - 20.0f, &first) ||
        !clear_near(last_turn - 60.0f, last_straight + 20.0f, last_turn - 10.0f, &lap_line))
        return b.fail("no clear place for the first gate or the lap line");
    // The closing gate: one gate between the lap line and the next lap's first gate, where both
    // lines to it keep furthest inside the track and its radius stays small.
    gate_place closing{};
    float closing_margin = -1e30f;
    for (float s = lap_line.s + 40.0f; s < g.lap + first.s - 40.0f; s += 5.0f) {
        gate_place cp = gate_at(b, s);
        if (!gate_clear(b, cp))
            continue;
        // A wide gate costs 1 ft of margin per 10 ft of radius.
        float m = -std::max(chord_excess(g, lap_line.s, s), chord_excess(g, s, g.lap + first.s));
        if (m < 0)
            continue;
        m -= 0.1f * cp.radius;
        if (m > closing_margin)
            closing = cp, closing_margin = m;
    }
    if (closing_margin <= -1e29f)
        return b.fail("no closing gate keeps the lines from the lap line to the first gate on the track");
    // Places a gate may go, every 10 ft from the first gate to the lap line.
    std::vector<float> at;
    std::vector<char> usable;
    for (float s = first.s; s < lap_line.s - 20.0f; s += 10.0f) {
        at.push_back(s);
        usable.push_back(gate_clear(b, gate_at(b, s)));
    }
    at.push_back(lap_line.s);
    usable.push_back(1);
    // From the lap line backwards: the fewest gates to it from each place, and the narrowest
    // margin of the lines on the way.
    const size_t n = at.size();
    std::vector<int> count(n, 1 << 30);
    std::vector<float> margin(n, 0.0f);
    std::vector<size_t> next(n, n);
    count[n - 1] = 0;
    margin[n - 1] = 1e30f;
    for (size_t k = n - 1; k-- > 0;) {
        if (!usable[k])
            continue;
        for (size_t j = k + 1; j < n && at[j] - at[k] <= 420.0f; j++) {
            if (at[j] - at[k] < 40.0f || !usable[j] || count[j] >= (1 << 30))
                continue;
            float e = chord_excess(g, at[k], at[j]);
            if (e > 0)
                continue;
            int c = count[j] + 1;
            float m = std::min(-e, margin[j]);
            if (c < count[k] || (c == count[k] && m > margin[k]))
                count[k] = c, margin[k] = m, next[k] = j;
        }
    }
    if (count[0] >= (1 << 30))
        return b.fail("no line of gates round the lap keeps to the track");
    b.gates.push_back(closing);
    b.gates.push_back(first);
    for (size_t k = next[0]; k + 1 < n; k = next[k])
        b.gates.push_back(gate_at(b, at[k]));
    b.gates.push_back(lap_line);
    if (b.gates.size() > size_t(checkpoint_max))
        return b.fail("too many checkpoints");
    return true;
}

// The tile table (plain surfaces with variants, then the transitions), "tilemap.gz", the tile
// textures and "tileinfo".
void make_tiles(track_build& b) {
    std::vector<tile_def> table;
    const char* names[3] = {"dirt", "grass", "hardpack"};
    table.push_back({"dirt.png", plain_tile(0, 0), {4, 0, 0}});
    table.push_back({"dirt-alt1.png", plain_tile(0, 1), {4, 0, 0}});
    table.push_back({"dirt-alt2.png", plain_tile(0, 2), {4, 0, 0}});
    table.push_back({"grass.png", plain_tile(1, 0), {0, 4, 0}});
    table.push_back({"grass-alt1.png", plain_tile(1, 1), {0, 4, 0}});
    table.push_back({"grass-alt2.png", plain_tile(1, 2), {0, 4, 0}});
    table.push_back({"hardpack.png", plain_tile(2, 0), {0, 0, 4}});
    const int pairs[2][2] = {{0, 1}, {2, 0}};  // (base, other): dirt-grass, hardpack-dirt
    int transition_first[2];
    for (int pr = 0; pr < 2; pr++) {
        transition_first[pr] = int(table.size());
        for (int mask = 1; mask <= 14; mask++) {
            std::string bits;
            for (int bit = 3; bit >= 0; bit--)
                bits += (mask >> bit) & 1 ? '1' : '0';
            tile_def t{text_printf("%s-%s-%s.png", names[pairs[pr][0]], names[pairs[pr][1]], bits.c_str()),
                       transition_tile(pairs[pr][0], pairs[pr][1], mask),
                       {0, 0, 0}};
            int others = __builtin_popcount(unsigned(mask));
            t.material_mix[pairs[pr][0]] = 4 - others;
            t.material_mix[pairs[pr][1]] = others;
            table.push_back(t);
        }
    }
    const int tiles = b.tiles, cn = tiles + 1;
    std::string tilemap(size_t(tiles) * size_t(tiles), '\0');
    for (int tz = 0; tz < tiles; tz++)
        for (int tx = 0; tx < tiles; tx++) {
            auto corner = [&](int dx, int dz) { return b.surface[size_t(tz + dz) * size_t(cn) + size_t(tx + dx)]; };
            // Corner order of the bits: 3 (low x, low z), 2 (high x, low z), 1 (low x, high z), 0.
            int c[4] = {corner(0, 0), corner(1, 0), corner(0, 1), corner(1, 1)};
            int tile;
            bool all_same = c[0] == c[1] && c[0] == c[2] && c[0] == c[3];
            uint32_t pick = hash3(tx, tz, 77u) % 8u;
            if (all_same) {
                int variant = pick < 5 ? 0 : (pick < 7 ? 1 : 2);
                tile = c[0] == 0 ? variant : c[0] == 1 ? 3 + variant : 6;
            } else {
                bool has_grass = false;
                for (int k : c)
                    has_grass |= k == 1;
                int pr = has_grass ? 0 : 1;
                int other = pairs[pr][1];
                int mask = 0;
                for (int k = 0; k < 4; k++)
                    if (c[k] == other)
                        mask |= 8 >> k;
                tile = transition_first[pr] + mask - 1;
            }
            tilemap[size_t(tz) * size_t(tiles) + size_t(tx)] = char(tile);
        }
    b.files.push_back({b.dir + "tilemap.gz", gzip_bytes(tilemap)});
    const float grip[3][2] = {{1.10f, 0.85f}, {0.80f, 0.60f}, {1.20f, 0.95f}};
    const float roll[3][2] = {{5, 15}, {8, 20}, {4, 12}};
    std::string info;
    for (const tile_def& t : table) {
        float w[3];
        for (int k = 0; k < 3; k++)
            w[k] = float(t.material_mix[k]) * 0.25f;
        float g1 = 0, g30 = 0, ra = 0, rb = 0;
        for (int k = 0; k < 3; k++)
            g1 += w[k] * grip[k][0], g30 += w[k] * grip[k][1], ra += w[k] * roll[k][0], rb += w[k] * roll[k][1];
        info += "texture " + b.at + t.file + "\n";
        info += text_printf("friction %f 1\nfriction %f 30\n", g1, g30);
        info += text_printf("roll_resist %f %f 1\n", ra, rb);
        if (w[1] < 0.75f)
            info += text_printf("roost count=%d dig=1 size=0.25\n", w[2] > 0.5f ? 6 : 10);
        else
            info += "roost count=4 dig=0.3 size=0.2\n";
        info += "addtile\n";
        b.files.push_back({b.dir + t.file, t.bytes});
    }
    b.files.push_back({b.dir + "tileinfo", info});
    b.tile_count = int(table.size());
}


// "timing_gates": the grid's gates facing +x, the checkpoints, the first lap from the checkpoint
// after the grid, every lap after it from the closing one; all timed.
void make_timing_gates(track_build& b) {
    course timing{};
    const course_description& plan = b.plan;
    const float heading = -pi_f * 0.5f;  // facing +x
    for (int gate = 0; gate < plan.gate_count; gate++) {
        float z = plan.grid_z + (float(gate) - float(plan.gate_count - 1) * 0.5f) * plan.gate_spacing;
        timing.start_gates[gate] = {.x = plan.grid_x, .y = 0.0f, .z = z, .heading = heading, .statue = -1};
    }
    timing.start_gate_count = plan.gate_count;
    for (const gate_place& cp : b.gates)
        timing.checkpoints.push_back({.x = cp.x, .y = 0.0f, .z = cp.z, .direction_x = cp.dx, .direction_y = 0.0f,
                                      .direction_z = cp.dz, .radius = cp.radius, .spare = 0.0f});
    const int32_t count = int32_t(b.gates.size());
    timing.checkpoint_count = count;
    for (int32_t k = 1; k < count; k++)
        timing.lap_sequence.push_back(k);
    for (int32_t k = 0; k < count; k++)
        timing.lap_sequence.push_back(k);
    timing.first_lap_count = timing.first_lap_timed = count - 1;
    timing.normal_lap_count = timing.normal_lap_timed = count;
    b.files.push_back({b.dir + "timing_gates", timing_gates_text(&timing)});
}


// "lighting": light, sky (the shared default faces), fog and a lens flare towards the sun.
void make_lighting(track_build& b) {
    const std::string& at = b.at;
    std::string t;
    t += text_printf("sun_vector [ %f %f %f ]\n", sun_raw[0], sun_raw[1], sun_raw[2]);
    t += text_printf("sun_color [ %f %f %f ]\n", sun_colour[0], sun_colour[1], sun_colour[2]);
    t += text_printf("ambient [ %f %f %f ]\n", ambient_colour[0], ambient_colour[1], ambient_colour[2]);
    t += "global_ambient [ 0.250000 0.250000 0.280000 ]\n";
    t += "fog [ 0.720000 0.780000 0.860000 ] 0.000900\n";
    t += "flare_element [ 0.000000 0.000000 ] [ 1.000000 0.960000 0.820000 ] 0.120000 " + at + "flare-glow.png\n";
    t += "flare_element [ 0.000000 0.550000 ] [ 0.500000 0.650000 1.000000 ] 0.045000 " + at + "flare-ring.png\n";
    t += "flare_element [ 0.000000 1.250000 ] [ 0.900000 0.600000 0.350000 ] 0.080000 " + at + "flare-ring.png\n";
    t += "flare_element [ 0.000000 1.700000 ] [ 0.600000 0.900000 0.600000 ] 0.030000 " + at + "flare-glow.png\n";
    t += text_printf("flare_vector [ %f %f %f ]\n", sun_raw[0], sun_raw[1], sun_raw[2]);
    b.files.push_back({b.dir + "lighting", t});
    b.files.push_back({b.dir + "flare-glow.png", flare_picture(false)});
    b.files.push_back({b.dir + "flare-ring.png", flare_picture(true)});
}


// "map.png", the minimap: the course in tan with a dark edge, the rest transparent.
void make_minimap(track_build& b) {
    const int size = 256, p = b.p;
    canvas map(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            int i = std::clamp(int((float(x) + 0.5f) / float(size) * float(p - 1)), 0, p - 1);
            int j = std::clamp(int((float(y) + 0.5f) / float(size) * float(p - 1)), 0, p - 1);
            size_t k = size_t(j) * size_t(p) + size_t(i);
            course_place at = place_from(b.g, b.lane, b.near.a[k], float(i) * b.spacing, float(j) * b.spacing);
            if (at.excess < -2.0f * b.extent / float(size))
                map.set(x, y, 214, 186, 138, 235);
            else if (at.excess < b.extent / float(size))
                map.set(x, y, 50, 34, 20, 255);
        }
    b.files.push_back({b.dir + "map.png", map.png()});
}

// The heading that turns a model's local +z along (tx, tz).
float heading_along(float tx, float tz) { return std::atan2(tx, tz); }

// How far the base of an object, lo..hi in its own x and z, leaves the ground when the game stands
// it at (x, z) with this heading: the worst gap over its corners and edges, in ft.
float base_gap(const track_build& b, float x, float z, float heading, float hx, float hz) {
    float r[9];
    statue_orientation(r, b.game_ground, x, z, heading);
    const float y = terrain_height(b.game_terrain.get(), x, z);
    float worst = 0;
    for (int a = -2; a <= 2; a++)
        for (int c = -2; c <= 2; c++) {
            if (std::abs(a) != 2 && std::abs(c) != 2)
                continue;  // the rim only
            float lx = hx * float(a) * 0.5f, lz = hz * float(c) * 0.5f;
            float wx = x + r[0] * lx + r[2] * lz, wy = y + r[3] * lx + r[5] * lz, wz = z + r[6] * lx + r[8] * lz;
            worst = std::max(worst, std::fabs(wy - terrain_height(b.game_terrain.get(), wx, wz)));
        }
    return worst;
}

// The most the ground under a billboard's bottom edge (it turns about its position) differs
// from the ground at its position.
float board_gap(const track_build& b, float x, float z, float half_width) {
    const float y = terrain_height(b.game_terrain.get(), x, z);
    float worst = 0;
    for (int a = 0; a < 16; a++)
        for (float f : {0.5f, 1.0f}) {
            float ang = two_pi_f * float(a) / 16.0f;
            float gx = x + std::cos(ang) * half_width * f, gz = z + std::sin(ang) * half_width * f;
            worst = std::max(worst, std::fabs(y - terrain_height(b.game_terrain.get(), gx, gz)));
        }
    return worst;
}

// The objects' footprints: half sizes across (x) and along (z) their models.
struct footprint {
    const char* model;
    float hx, hz;
};
constexpr footprint bale_base{"haybale", 0.75f, 1.75f};
constexpr footprint block_base{"tuffblock", 0.8f, 3.0f};
constexpr footprint tree_base{"tree", 0.7f, 0.7f};
constexpr float base_tolerance = 0.08f;  // ft an object's base may leave the ground

// Adds a statue of one of the track's models standing on the ground, when its base fits the
// ground there; false when it does not.
bool add_statue(track_build& b, float x, float z, float heading, const footprint& base) {
    if (base_gap(b, x, z, heading, base.hx, base.hz) > base_tolerance)
        return false;
    statue s{};
    s.x = x;
    s.z = z;
    s.height_above_ground = 0.0f;
    s.heading = heading;
    s.model_name = string_intern((b.at + base.model + ".km").c_str());
    s.texture_name = string_intern((b.at + base.model + ".png").c_str());
    s.shape_name = string_intern((b.at + base.model + ".shp").c_str());
    b.objects.statues.push_back(s);
    return true;
}

// Whether a place is off every part of the course's dirt, where stretches meet too.
bool off_the_dirt(const track_build& b, float x, float z, float margin) {
    return place_anywhere(b.g, b.lane, x, z).excess > dirt_margin + margin;
}

// Statues: bales along the outside of the corners and beside the start straight, tuff blocks
// marking the inside of the corners, each just off the dirt where its base sits on the ground;
// trees well away from every part of the course, from the start's run-off and from each other.
void place_statues(track_build& b) {
    const course_geometry& g = b.g;
    float last_bale = -1e9f, last_block = -1e9f;
    for (const ride_point& q : g.loop) {
        if (!q.arc)
            continue;
        float nx = -q.tz, nz = q.tx;
        float inward = q.bend > 0 ? 1.0f : -1.0f;  // towards the turn's centre, along the normal
        float heading = heading_along(q.tx, q.tz);
        if (q.s - last_bale >= 7.0f)
            for (float off : {8.0f, 7.0f, 9.5f, 11.0f}) {
                float d = -inward * (q.half_width + off);
                float x = q.x + nx * d, z = q.z + nz * d;
                if (off_the_dirt(b, x, z, 1.0f) && add_statue(b, x, z, heading, bale_base)) {
                    last_bale = q.s;
                    break;
                }
            }
        if (q.s - last_block >= 9.0f && 1.0f / std::fabs(q.bend) > q.half_width + 14.0f)
            for (float off : {9.0f, 10.5f, 12.0f}) {
                float d = inward * (q.half_width + off);
                float x = q.x + nx * d, z = q.z + nz * d;
                if (off_the_dirt(b, x, z, 3.0f) && add_statue(b, x, z, heading, block_base)) {
                    last_block = q.s;
                    break;
                }
            }
    }
    // Bales beside the start straight past the funnel, where the field has narrowed.
    const start_lane& lane = b.lane;
    for (float u = lane.funnel - 20.0f; lane.grid_x + u < g.loop[0].x - 10.0f; u += 14.0f)
        for (float side : {-1.0f, 1.0f}) {
            float x = lane.grid_x + u, z = lane.grid_z + side * (lane.half_width(u) + 7.0f);
            if (off_the_dirt(b, x, z, 1.0f))
                add_statue(b, x, z, 0.0f, bale_base);
        }
    std::vector<std::pair<float, float>> trees;
    for (int attempt = 0; attempt < 4000 && trees.size() < 140; attempt++) {
        float x = random_range(25.0f, b.extent - 25.0f), z = random_range(25.0f, b.extent - 25.0f);
        float heading = random_range(-pi_f, pi_f);
        bool ok = lane.excess(x, z) > 60.0f;
        for (size_t k = 0; ok && k < g.loop.size(); k += 4) {
            const ride_point& q = g.loop[k];
            float dx = x - q.x, dz = z - q.z;
            ok = dx * dx + dz * dz > (q.half_width + 40.0f) * (q.half_width + 40.0f);
        }
        for (size_t k = 0; ok && k < trees.size(); k++) {
            float dx = x - trees[k].first, dz = z - trees[k].second;
            ok = dx * dx + dz * dz > 18.0f * 18.0f;
        }
        // Below -2 pi a statue stands upright on slopes.
        if (!ok || !add_statue(b, x, z, heading - 4.0f * pi_f, tree_base))
            continue;
        trees.push_back({x, z});
    }
}

// Adds an untinted billboard standing on the ground beside the course, where the ground under it
// is level enough.
void add_billboard(track_build& b, float x, float z, float size, float aspect, const std::string& texture) {
    if (!off_the_dirt(b, x, z, 0.5f * size * aspect - 1.0f) || board_gap(b, x, z, 0.5f * size * aspect) > base_tolerance)
        return;
    billboard board{};
    board.x = x;
    board.z = z;
    board.size = size;
    board.height_above_ground = 0.0f;
    board.aspect = aspect;
    board.r = board.g = board.b = board.a = 255;
    board.texture_name = string_intern(texture.c_str());
    b.objects.billboards.push_back(board);
}

// Banners on the aprons along the start straight and across the track from the lap board, and
// their two pictures.
void place_banners(track_build& b) {
    const start_lane& lane = b.lane;
    const float banner_size = 3.0f, banner_aspect = 3.0f, out = dirt_margin + 0.5f * banner_size * banner_aspect;
    // From where the funnel has narrowed enough that a rider riding straight on from the outer
    // gates passes outside them.
    for (int k = 0; k < 8; k++) {
        float u = 190.0f + float(k) * 34.0f;
        float side = k % 2 ? 1.0f : -1.0f;
        add_billboard(b, lane.grid_x + u, lane.grid_z + side * (lane.half_width(u) + out), banner_size, banner_aspect,
                      b.at + (k % 4 < 2 ? "banner-a.png" : "banner-b.png"));
    }
    const gate_place& lap_line = b.gates.back();
    float ux = lap_line.dx / lap_line.radius, uz = lap_line.dz / lap_line.radius;
    float half = lap_line.radius - gate_margin;
    for (int k = -2; k <= 2; k++) {
        float u = float(k) * 16.0f, off = -(half + out);
        add_billboard(b, lap_line.x + ux * u - uz * off, lap_line.z + uz * u + ux * off, banner_size, banner_aspect,
                      b.at + (k & 1 ? "banner-a.png" : "banner-b.png"));
    }
    b.files.push_back({b.dir + "banner-a.png", banner_picture(0)});
    b.files.push_back({b.dir + "banner-b.png", banner_picture(1)});
}

// "decals": damp patches on the inside line where each berm ends, and their picture.
void make_decals(track_build& b) {
    const char* patch = string_intern((b.at + "patch.png").c_str());
    std::vector<decal> decals;
    const std::vector<ride_point>& loop = b.g.loop;
    for (size_t k = 0; k < loop.size(); k++) {
        const ride_point& q = loop[k];
        if (!q.arc || loop[(k + 1) % loop.size()].arc || q.berm_pos + q.berm_neg <= 0)
            continue;
        float off = q.half_width * 0.4f * (q.bend > 0 ? 1.0f : -1.0f);
        float angle = heading_along(q.tx, q.tz);
        decals.push_back({.texture_name = patch, .x = q.x - q.tz * off, .z = q.z + q.tx * off, .angle = angle,
                          .size = 12.0f, .aspect = 0.6f, .sine = std::sin(angle), .cosine = std::cos(angle)});
    }
    b.files.push_back({b.dir + "decals", decals_text(decals.data(), int(decals.size()))});
    b.files.push_back({b.dir + "patch.png", patch_picture()});
}

// "statues" and "billboards", written as the game writes them.
void write_objects(track_build& b) {
    b.files.push_back({b.dir + "statues", statues_text(&b.objects)});
    b.files.push_back({b.dir + "billboards", billboards_text(&b.objects)});
}

// "flaggers": the starter beside the inside gate, walking off the straight after the drop, and

// "flaggers": the starter beside the end gate, walking back off the pad after the drop, and the
// lap board marshal beside the lap line; with their pictures.
void make_flaggers(track_build& b) {
    const course_description& plan = b.plan;
    const std::string& at = b.at;
    float ax = plan.grid_x + 10.0f, az = plan.grid_z - b.lane.pad_half;
    std::string t = text_printf("[%f %f %f] [%f %f %f] %f %f %f\n", ax, 0.0f, az, ax - 10.0f, 0.0f, az - 8.0f,
                                5.5f, 0.5f, 3.0f);
    for (int k = 0; k < 5; k++)
        t += text_printf("%sflagger-%d.png\n", at.c_str(), k);
    const gate_place& lap_line = b.gates.back();
    float lap_lx = -lap_line.dz / lap_line.radius, lap_lz = lap_line.dx / lap_line.radius;
    float off = lap_line.radius - gate_margin + dirt_margin + 2.0f;
    t += text_printf("[%f %f %f] %f %f\n", lap_line.x + lap_lx * off, 0.0f, lap_line.z + lap_lz * off, 5.5f, 0.5f);
    for (int k = 0; k < 4; k++)
        t += text_printf("%slapboard-%d.png\n", at.c_str(), k);
    b.files.push_back({b.dir + "flaggers", t});
    for (int k = 0; k < 5; k++)
        b.files.push_back({b.dir + text_printf("flagger-%d.png", k), starter_picture(k)});
    for (int k = 0; k < 4; k++)
        b.files.push_back({b.dir + text_printf("lapboard-%d.png", k), lap_board_picture(k)});
}

// The objects' models, textures and collision shapes.
void make_object_models(track_build& b) {
    const std::string& dir = b.dir;
    std::vector<trackgen_file>& files = b.files;
    km_mesh bale;
    const float blo[3] = {-0.75f, 0.0f, -1.75f}, bhi[3] = {0.75f, 1.2f, 1.75f};
    push_box(bale, blo, bhi, 0.0f, 1.0f, 1.0f);
    files.push_back({dir + "haybale.km", model_text(bale)});
    files.push_back({dir + "haybale.png", straw_picture()});
    files.push_back({dir + "haybale.shp", shape_text({{0, 0.6f, -1.0f, 0.75f}, {0, 0.6f, 1.0f, 0.75f}}, 0.6f,
                                                     1500.0f, 40.0f)});
    km_mesh block;
    const float tlo[3] = {-0.8f, 0.0f, -3.0f}, thi[3] = {0.8f, 1.6f, 3.0f};
    push_box(block, tlo, thi, 0.0f, 1.0f, 1.0f);
    files.push_back({dir + "tuffblock.km", model_text(block)});
    files.push_back({dir + "tuffblock.png", tuff_picture()});
    files.push_back({dir + "tuffblock.shp",
                     shape_text({{0, 0.8f, -2.2f, 0.8f}, {0, 0.8f, -0.75f, 0.8f}, {0, 0.8f, 0.75f, 0.8f},
                                 {0, 0.8f, 2.2f, 0.8f}},
                                0.5f, 3000.0f, 60.0f)});
    km_mesh tree;
    push_cone(tree, 0.0f, 7.0f, 0.7f, 0.5f, 0.0f, 0.25f, false);
    push_cone(tree, 5.0f, 15.0f, 6.0f, 0.0f, 0.25f, 1.0f, true);
    push_cone(tree, 10.0f, 21.0f, 4.6f, 0.0f, 0.25f, 1.0f, true);
    push_cone(tree, 15.0f, 27.0f, 3.2f, 0.0f, 0.25f, 1.0f, true);
    files.push_back({dir + "tree.km", model_text(tree)});
    files.push_back({dir + "tree.png", tree_picture()});
    files.push_back({dir + "tree.shp",
                     shape_text({{0, 0.9f, 0, 0.9f}, {0, 2.6f, 0, 0.9f}, {0, 4.3f, 0, 0.9f}}, 0.5f, 20000.0f, 400.0f)});
}

// A reason when the parameters or the grid are out of range, else empty.
std::string parameter_error(const course_description& plan, const trackgen_params& params) {
    if (params.depth < 6 || params.depth > 11)
        return "depth must be 6..11";
    if (!(params.spacing >= 0.25f && params.spacing <= 16.0f))
        return "spacing must be 0.25..16 ft";
    if (params.folder.empty() || !saf_name_valid(params.folder + "/desc"))
        return "bad folder name";
    if (plan.gate_count < 1 || plan.gate_count > 40)
        return "a grid holds 1..40 gates";
    return "";
}

}  // namespace

std::vector<trackgen_file> generate_track(const course_description& course, const trackgen_params& params,
                                          std::string* error, trackgen_summary* summary) {
    track_build b(course, params);
    const auto failed = [&] {
        if (error)
            *error = b.error;
        return std::vector<trackgen_file>{};
    };
    b.error = parameter_error(course, params);
    if (!b.error.empty())
        return failed();
    b.depth = params.depth;
    b.tiles = 1 << b.depth;
    b.p = b.tiles * 2 + 1;
    b.spacing = params.spacing;
    b.extent = float(b.tiles * 2) * b.spacing;
    b.dir = params.folder + "/";
    b.at = "@" + b.dir;
    random_seed(params.seed);  // for the trees' places

    if (!lay_out_course(b))
        return failed();
    make_heights(b);
    make_shading(b);
    choose_surfaces(b);
    make_tiles(b);
    if (!place_checkpoints(b))
        return failed();
    make_timing_gates(b);
    make_lighting(b);
    b.files.push_back({b.dir + "desc", params.title + "\n"});
    make_minimap(b);
    place_statues(b);
    place_banners(b);
    make_decals(b);
    write_objects(b);
    make_flaggers(b);
    make_object_models(b);

    if (summary) {
        summary->lap_length = b.g.lap;
        summary->start_length = b.g.loop[0].x - course.grid_x;
        summary->checkpoints = int(b.gates.size());
        summary->statues = int(b.objects.statues.size());
        summary->billboards = int(b.objects.billboards.size());
        summary->tiles = b.tile_count;
        summary->height_low = b.low;
        summary->height_high = b.high;
        summary->ground_low = summary->ground_high = b.g.loop[0].baseline;
        for (const ride_point& q : b.g.loop) {
            summary->ground_low = std::min(summary->ground_low, q.baseline);
            summary->ground_high = std::max(summary->ground_high, q.baseline);
        }
    }
    return std::move(b.files);
}

// ---------------------------------------------------------------- the shared pieces

namespace {

// The sky's colour in a direction: a blue gradient to a hazy horizon, soft clouds, ground below.
rgb sky_colour(float x, float y, float z) {
    const vec3 d = normalized({x, y, z});
    const float dx = d.x, dy = d.y, dz = d.z;
    if (dy < 0) {
        float t = smoothstep(-dy * 6.0f);
        return {lerp(178, 96, t), lerp(188, 104, t), lerp(196, 72, t)};
    }
    float t = std::pow(dy, 0.6f);
    rgb c{lerp(196, 70, t), lerp(214, 122, t), lerp(232, 206, t)};
    if (dy > 0.02f) {
        // Clouds on a plane above the eye, thinning towards the horizon.
        float px = dx / dy * 1.8f, pz = dz / dy * 1.8f;
        float n = fbm(px, pz, 901u) + 0.5f;
        float cover = smoothstep((n - 0.52f) / 0.22f) * smoothstep(dy * 5.0f);
        float shade = 0.86f + 0.14f * (fbm(px * 2.0f + 3.0f, pz * 2.0f, 902u) + 0.5f);
        c = {lerp(c.r, 246 * shade, cover), lerp(c.g, 246 * shade, cover), lerp(c.b, 250 * shade, cover)};
    }
    return c;
}

// One face of the sky box. The box shows each picture only inside its inset, so that part spans
// the face edge to edge (the outer texels look just past the edges): neighbouring faces then show
// the same directions where they meet.
std::string sky_face_picture(int face) {
    const int size = 256;
    const float inset = float(size) * sky_texture_inset, shown = float(size) - 2.0f * inset;
    std::vector<unsigned char> px(size_t(size) * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float u = (float(x) + 0.5f - inset) / shown * 2.0f - 1.0f;
            float v = 1.0f - (float(y) + 0.5f - inset) / shown * 2.0f;
            float d[3];
            switch (face) {
            case 0: d[0] = u, d[1] = v, d[2] = -1; break;   // north, -z
            case 1: d[0] = 1, d[1] = v, d[2] = u; break;    // east, +x
            case 2: d[0] = -u, d[1] = v, d[2] = 1; break;   // south, +z
            case 3: d[0] = -1, d[1] = v, d[2] = -u; break;  // west, -x
            default: d[0] = u, d[1] = 1, d[2] = v; break;   // up, south at the top (as the sky box maps it)
            }
            rgb c = sky_colour(d[0], d[1], d[2]);
            unsigned char* o = &px[(size_t(y) * size + size_t(x)) * 3];
            o[0] = to_byte(c.r), o[1] = to_byte(c.g), o[2] = to_byte(c.b);
        }
    return ppm_file_bytes(px.data(), size, size);
}

// The reflection picture: sky above the middle row, ground below, blurred by distance.
std::string sky_env() {
    const int size = 128;
    std::vector<unsigned char> px(size_t(size) * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float u = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f, v = 1.0f - (float(y) + 0.5f) / float(size) * 2.0f;
            rgb c = sky_colour(u, v, 0.6f);
            unsigned char* o = &px[(size_t(y) * size + size_t(x)) * 3];
            o[0] = to_byte(c.r), o[1] = to_byte(c.g), o[2] = to_byte(c.b);
        }
    return ppm_file_bytes(px.data(), size, size);
}

// The start gate's bar: a steel plate hinged at the origin, lying flat towards +z, with a
// raised lip along its far edge and the hinge tube along x.
km_mesh start_gate_mesh() {
    km_mesh m;
    m.shininess = 40.0f;
    m.specular[0] = m.specular[1] = m.specular[2] = 0.5f;
    const float plo[3] = {-1.55f, 0.0f, 0.0f}, phi[3] = {1.55f, 0.12f, 1.75f};
    push_box(m, plo, phi, 0.0f, 1.0f, 1.0f);
    const float llo[3] = {-1.55f, 0.0f, 1.6f}, lhi[3] = {1.55f, 0.3f, 1.75f};
    push_box(m, llo, lhi, 0.0f, 0.5f, 1.0f);
    const float hlo[3] = {-1.6f, 0.0f, -0.12f}, hhi[3] = {1.6f, 0.2f, 0.08f};
    push_box(m, hlo, hhi, 0.5f, 1.0f, 1.0f);
    return m;
}

std::string start_gate_texture() {
    std::vector<unsigned char> px(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float v = 1.0f + 0.08f * (hash_unit(x, y, 61u) - 0.5f) + 0.06f * (value_noise(float(x) / 4.0f, float(y) / 4.0f, 62u) - 0.5f);
            bool stripe = ((x + y) / 8) % 2 == 0 && y > 44;
            unsigned char* o = &px[size_t(y * 64 + x) * 3];
            if (stripe)
                o[0] = to_byte(230 * v), o[1] = to_byte(190 * v), o[2] = to_byte(30 * v);
            else
                o[0] = to_byte(150 * v), o[1] = to_byte(155 * v), o[2] = to_byte(162 * v);
        }
    return ppm_file_bytes(px.data(), 64, 64);
}

// A clod of thrown dirt: a lumpy round blob, opaque in the middle.
std::string roost_picture() {
    canvas c(32, 32);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) {
            float dx = (float(x) + 0.5f - 16.0f) / 16.0f, dy = (float(y) + 0.5f - 16.0f) / 16.0f;
            float r = std::sqrt(dx * dx + dy * dy) + 0.3f * (value_noise(float(x) / 4.0f, float(y) / 4.0f, 71u) - 0.5f);
            float a = clampf((0.9f - r) * 4.0f, 0.0f, 1.0f);
            float v = 0.85f + 0.3f * hash_unit(x, y, 72u);
            c.set(x, y, to_byte(110 * v), to_byte(80 * v), to_byte(52 * v), to_byte(a * 255.0f));
        }
    return c.png();
}

}  // namespace

std::vector<trackgen_file> generate_global_pieces() {
    std::vector<trackgen_file> files;
    files.push_back({"startgate.km", model_text(start_gate_mesh())});
    files.push_back({"startgate.ppm", start_gate_texture()});
    // Spheres along the hinge, half sunk: the flat bar is a small bump the riders roll over.
    files.push_back({"startgate.shp", shape_text({{-1.1f, 0.1f, 0.5f, 0.3f}, {0, 0.1f, 0.5f, 0.3f},
                                                  {1.1f, 0.1f, 0.5f, 0.3f}},
                                                 0.4f, 4000.0f, 80.0f)});
    files.push_back({"roost.png", roost_picture()});
    const char* faces[5] = {"n", "e", "s", "w", "u"};
    for (int f = 0; f < 5; f++)
        files.push_back({text_printf("sky-%s.ppm", faces[f]), sky_face_picture(f)});
    files.push_back({"sky-env.ppm", sky_env()});
    return files;
}

bool write_trackgen_files(const std::string& folder, const std::vector<trackgen_file>& files, std::string* error) {
    for (const trackgen_file& f : files)
        if (!write_output_file(folder + "/" + f.name, f.bytes, error))
            return false;
    return true;
}
