#include "trackgen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "common/flagger_art.h"
#include "common/image_write.h"
#include "common/km_write.h"
#include "common/pack.h"
#include "common/shape_write.h"
#include "platform/core.h"
#include "platform/vec.h"
#include "resources/util.h"
#include "track/course.h"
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

// ---------------------------------------------------------------- the course

// One feature's height profile: (distance, height) key points joined by straight pieces.
struct feature_shape {
    std::vector<std::pair<float, float>> keys;
    float length() const { return keys.back().first; }
    float height_at(float u) const {
        if (u <= 0 || u >= length())
            return 0;
        for (size_t k = 1; k < keys.size(); k++)
            if (u <= keys[k].first) {
                float t = (u - keys[k - 1].first) / (keys[k].first - keys[k - 1].first);
                return lerp(keys[k - 1].second, keys[k].second, t);
            }
        return 0;
    }
};

// Rollers: count bumps of the given wavelength and height.
feature_shape rollers(int count, float wavelength, float height) {
    feature_shape s;
    int steps = count * 8;
    for (int k = 0; k <= steps; k++) {
        float u = wavelength * float(k) / 8.0f;
        s.keys.push_back({u, height * 0.5f * (1.0f - std::cos(two_pi_f * float(k) / 8.0f))});
    }
    return s;
}

feature_shape shape_of(course_feature_kind kind) {
    switch (kind) {
    case feature_tabletop:  // concave face to a 6 ft table, landing down the back
        return {{{0, 0}, {6, 1.1f}, {12, 3.4f}, {16, 6}, {44, 6}, {47, 5.6f}, {66, 0}}};
    case feature_double:  // a kicker and a landing mound with a gap between
        return {{{0, 0}, {6, 1.1f}, {12, 3.4f}, {15, 5.5f}, {17, 5.2f}, {26, 0}, {44, 0},
                 {52, 5.2f}, {55, 5.6f}, {76, 0}}};
    case feature_step_up:  // a low kicker onto an 8 ft plateau
        return {{{0, 0}, {6, 1.0f}, {11, 2.8f}, {14, 4.4f}, {17, 3.6f}, {22, 3.0f}, {29, 8},
                 {58, 8}, {86, 0}}};
    case feature_whoops: return rollers(11, 13.0f, 2.2f);
    case feature_rhythm: return rollers(5, 26.0f, 3.6f);
    case feature_roller: return rollers(1, 34.0f, 3.0f);
    case feature_finish: return {{{0, 0}, {80, 0}}};
    }
    return {{{0, 0}, {1, 0}}};
}

// A centreline point with everything the terrain needs from it.
struct ride_point {
    float x, z, tx, tz;
    float s;            // ft along the loop from the join (the start straight: from the gate line)
    float half_width;
    float profile;      // feature height
    float bank;         // berm rise at the outer edge
    float outside;      // +1 when the outside of the turn is the left normal (-tz, tx), else -1
    float baseline;     // ground height the track follows
    int corner;         // the corner whose arc or following straight this is
    bool arc;
};

// The loop and the start straight, sampled about every foot.
struct course_geometry {
    std::vector<ride_point> loop;   // from the join, one lap
    std::vector<ride_point> start;  // from behind the grid to the join
    float lap = 0;
    float finish_s = -1;            // the lap line's place along the loop
    float first_turn_s = 0;         // where the first corner's arc begins
    std::string error;
};

// The corners after the seed's jitter; the start straight's corners stay put so the join lines
// up with the grid.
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
    // The loop starts where the last corner's arc ends: that straight is the start straight.
    auto add = [&](float x, float z, float tx, float tz, int corner, bool arc) {
        ride_point p{};
        p.x = x, p.z = z, p.tx = tx, p.tz = tz, p.corner = corner, p.arc = arc;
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
        std::vector<course_feature_kind> kinds;
        float total = 0;
        for (course_feature_kind kind : c[from].features) {
            feature_shape s = shape_of(kind);
            if (total + s.length() + 50.0f > len)
                break;
            total += s.length();
            shapes.push_back(s);
            kinds.push_back(kind);
        }
        float gap = (len - total) / float(shapes.size() + 1);
        size_t first = g.loop.size();
        for (int i = 0; i < steps; i++) {
            float u = len * float(i) / float(steps);
            add(a.bx + tx * u, a.bz + tz * u, tx, tz, int(from), false);
            float at = gap;
            for (const feature_shape& s : shapes) {
                g.loop.back().profile += s.height_at(u - at);
                at += s.length() + gap;
            }
            g.lap += len / float(steps);
        }
        float at = gap;
        for (size_t s = 0; s < shapes.size(); s++) {
            if (kinds[s] == feature_finish)
                g.finish_s = g.loop[first].s + at + shapes[s].length() * 0.5f;
            at += shapes[s].length() + gap;
        }
        if (k == 0)
            g.first_turn_s = g.lap;
        // The arc of corner k.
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
            add(b.cx + rx, b.cz + rz, tx2, tz2, int(k), true);
            // The outside of the turn is away from the centre.
            float lx = -tz2, lz = tx2;
            g.loop.back().outside = (lx * rx + lz * rz) > 0 ? 1.0f : -1.0f;
            g.lap += arc_len / float(arc_steps);
        }
    }
    // Widths and berms: the berm rises through each arc and fades over 20 ft either side.
    size_t m = g.loop.size();
    std::vector<float> bank(m, 0.0f), outside(m, 1.0f);
    for (size_t i = 0; i < m; i++)
        if (g.loop[i].arc) {
            bank[i] = c[size_t(g.loop[i].corner)].bank;
            outside[i] = g.loop[i].outside;
        }
    // Off the arcs the berm fades out over 20 ft.
    const int fade = int(20.0f / ride_step);
    std::vector<float> faded = bank;
    std::vector<float> faded_side = outside;
    for (size_t i = 0; i < m; i++) {
        if (g.loop[i].arc)
            continue;
        for (int k = 1; k <= fade; k++)
            for (size_t j : {(i + size_t(k)) % m, (i + m - size_t(k)) % m}) {
                float b = g.loop[j].arc ? bank[j] * (1.0f - float(k) / float(fade + 1)) : 0.0f;
                if (b > faded[i]) {
                    faded[i] = b;
                    faded_side[i] = outside[j];
                }
            }
    }
    bank = faded;
    outside = faded_side;
    for (size_t i = 0; i < m; i++) {
        ride_point& p = g.loop[i];
        p.bank = bank[i];
        p.outside = outside[i];
        float start_w = course.start_half_width;
        // The start straight's width narrows to the loop's through the first turn.
        if (p.s < g.first_turn_s)
            p.half_width = start_w;
        else if (p.s < g.first_turn_s + 80.0f)
            p.half_width = lerp(start_w, course.half_width, (p.s - g.first_turn_s) / 80.0f);
        else
            p.half_width = course.half_width;
    }
    // Soften the features' corners a little.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<float> prof(m);
        for (size_t i = 0; i < m; i++)
            prof[i] = (g.loop[(i + m - 1) % m].profile + g.loop[i].profile + g.loop[(i + 1) % m].profile) / 3.0f;
        for (size_t i = 0; i < m; i++)
            g.loop[i].profile = prof[i];
    }
    // The start straight: straight along +x from behind the grid to the join.
    const ride_point& join = g.loop[0];
    if (std::fabs(join.tz) > 1e-3f || join.tx < 0 || std::fabs(join.z - course.grid_z) > 0.01f ||
        join.x < course.grid_x + 200.0f) {
        g.error = "the start straight must run along +x from the grid to the loop";
        return g;
    }
    float grid_half = float(course.gate_count) * course.gate_spacing * 0.5f + 6.0f;
    float begin = course.grid_x - 30.0f;
    int steps = int(std::ceil((join.x - begin) / ride_step));
    for (int i = 0; i < steps; i++) {
        ride_point p{};
        p.x = begin + (join.x - begin) * float(i) / float(steps);
        p.z = course.grid_z;
        p.tx = 1, p.tz = 0;
        p.s = p.x - course.grid_x;
        p.outside = 1;
        p.corner = -1;
        float u = (p.x - course.grid_x - 12.0f) / 150.0f;
        p.half_width = lerp(grid_half, course.start_half_width, smoothstep(u));
        g.start.push_back(p);
    }
    return g;
}

// Land heights before the track is cut in: a broad hill in the infield, rolling ground around.
struct land {
    float hill_x, hill_z;
    uint32_t seed;
    float height(float x, float z) const {
        float dx = x - hill_x, dz = z - hill_z;
        float hill = 16.0f * std::exp(-(dx * dx + dz * dz) / (2.0f * 170.0f * 170.0f));
        return 20.0f + hill + 9.0f * fbm(x / 260.0f, z / 260.0f, seed) + 1.2f * fbm(x / 45.0f, z / 45.0f, seed + 7u) +
               0.008f * x;
    }
};

// The track follows the land smoothed along the loop, flat from the grid through the first turn.
void set_baselines(course_geometry& g, const land& ground) {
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
    float flat = smooth[0];
    for (size_t i = 0; i < m; i++) {
        float s = g.loop[i].s;
        float w = 1.0f;  // 1 on the flat start, 0 on the rolling lap
        if (s > g.first_turn_s)
            w = 1.0f - smoothstep((s - g.first_turn_s) / 120.0f);
        if (s > g.lap - 150.0f)
            w = std::max(w, smoothstep((s - (g.lap - 150.0f)) / 150.0f));
        g.loop[i].baseline = lerp(smooth[i], flat, w);
    }
    for (ride_point& p : g.start)
        p.baseline = flat;
}

// Where each height sample lies relative to the course: its nearest centreline point (an index
// into loop then start, -1 when far) and the squared distance.
struct nearest_map {
    int p = 0;
    std::vector<int32_t> index;
    std::vector<float> dist2;
};

nearest_map find_nearest(const course_geometry& g, int p, float spacing) {
    nearest_map map;
    map.p = p;
    map.index.assign(size_t(p) * size_t(p), -1);
    map.dist2.assign(size_t(p) * size_t(p), 1e30f);
    auto stamp = [&](const ride_point& q, int32_t id) {
        float reach = q.half_width + shoulder + 3.0f;
        int i0 = std::max(0, int(std::floor((q.x - reach) / spacing)));
        int i1 = std::min(p - 1, int(std::ceil((q.x + reach) / spacing)));
        int j0 = std::max(0, int(std::floor((q.z - reach) / spacing)));
        int j1 = std::min(p - 1, int(std::ceil((q.z + reach) / spacing)));
        float r2 = reach * reach;
        for (int j = j0; j <= j1; j++) {
            float dz = float(j) * spacing - q.z;
            for (int i = i0; i <= i1; i++) {
                float dx = float(i) * spacing - q.x;
                float d2 = dx * dx + dz * dz;
                size_t k = size_t(j) * size_t(p) + size_t(i);
                if (d2 <= r2 && d2 < map.dist2[k]) {
                    map.dist2[k] = d2;
                    map.index[k] = id;
                }
            }
        }
    };
    for (size_t i = 0; i < g.loop.size(); i++)
        stamp(g.loop[i], int32_t(i));
    for (size_t i = 0; i < g.start.size(); i++)
        stamp(g.start[i], int32_t(g.loop.size() + i));
    return map;
}

const ride_point& point_of(const course_geometry& g, int32_t id) {
    size_t i = size_t(id);
    return i < g.loop.size() ? g.loop[i] : g.start[i - g.loop.size()];
}

// A loop quantity at distance s along the loop, interpolated between samples.
float loop_profile_at(const course_geometry& g, float s, float ride_point::*field) {
    size_t m = g.loop.size();
    s = std::fmod(s, g.lap);
    if (s < 0)
        s += g.lap;
    size_t i = size_t(std::upper_bound(g.loop.begin(), g.loop.end(), s,
                                       [](float v, const ride_point& q) { return v < q.s; }) -
                      g.loop.begin());
    size_t a = (i + m - 1) % m, b = i % m;
    float sa = g.loop[a].s, sb = b == 0 ? g.lap : g.loop[b].s;
    float t = sb > sa ? (s - sa) / (sb - sa) : 0.0f;
    return lerp(g.loop[a].*field, g.loop[b].*field, clampf(t, 0.0f, 1.0f));
}

struct sample_place {
    float d;        // distance from the centreline
    float lateral;  // signed, positive on the left normal
    const ride_point* q;
    float along;    // distance along the loop (loop points only)
};

bool place_of(const course_geometry& g, const nearest_map& map, float spacing, int i, int j, sample_place* out) {
    size_t k = size_t(j) * size_t(map.p) + size_t(i);
    if (map.index[k] < 0)
        return false;
    const ride_point& q = point_of(g, map.index[k]);
    float dx = float(i) * spacing - q.x, dz = float(j) * spacing - q.z;
    out->q = &q;
    out->d = std::sqrt(map.dist2[k]);
    out->lateral = dx * -q.tz + dz * q.tx;
    out->along = q.s + dx * q.tx + dz * q.tz;
    if (size_t(map.index[k]) >= g.loop.size()) {
        // The start area is square-ended: behind the grid's pad the distance is counted from
        // its back edge, which runs straight across.
        float behind = g.start.front().x - float(i) * spacing;
        out->d = behind > 0 ? std::max(std::fabs(out->lateral), q.half_width + behind) : std::fabs(out->lateral);
    }
    return true;
}

float track_height(const course_geometry& g, const sample_place& at, bool on_loop, float land_h) {
    const ride_point& q = *at.q;
    float top;
    if (on_loop) {
        top = loop_profile_at(g, at.along, &ride_point::baseline) + loop_profile_at(g, at.along, &ride_point::profile);
        float lo = at.lateral * q.outside;
        float s = clampf((lo + q.half_width) / (2.0f * q.half_width), 0.0f, 1.3f);
        top += q.bank * s * s;
    } else {
        top = q.baseline;
    }
    float t = (at.d - q.half_width) / shoulder;
    return lerp(top, land_h, smoothstep(t));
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
    // Drawn on a 1500 ft sheet at 3/4 scale and moved into the middle of a 1280 ft square.
    auto corner = [](float x, float z, float r, float bank, std::vector<course_feature_kind> f) {
        return course_corner{.x = x * 0.75f + 66.0f, .z = z * 0.75f + 60.0f, .radius = r, .bank = bank,
                             .features = std::move(f)};
    };
    c.corners = {
        corner(1330, 1250, 82, 5.0f, {feature_tabletop, feature_double, feature_tabletop}),  // first turn
        corner(1330, 200, 52, 4.0f, {}),
        corner(1170, 200, 52, 4.0f, {feature_whoops, feature_step_up}),
        corner(1170, 1050, 52, 3.0f, {}),
        corner(1010, 1050, 52, 4.0f, {feature_rhythm, feature_roller}),
        corner(1010, 380, 60, 3.0f, {feature_double}),
        corner(560, 380, 60, 0.0f, {}),
        corner(560, 200, 60, 3.0f, {feature_tabletop}),
        corner(200, 200, 75, 4.0f, {feature_double, feature_roller, feature_roller}),
        corner(200, 1000, 75, 4.0f, {feature_finish, feature_rhythm}),
        corner(900, 1000, 60, 3.0f, {}),
        corner(900, 1250, 75, 2.0f, {}),  // onto the start straight
    };
    c.grid_x = 400.0f * 0.75f + 66.0f;
    c.grid_z = 1250.0f * 0.75f + 60.0f;
    return c;
}

std::vector<course_sample> course_ride(const course_description& course, uint32_t seed) {
    std::vector<course_sample> out;
    course_geometry g = build_geometry(course, seed);
    if (!g.error.empty())
        return out;
    for (const ride_point& p : g.start)
        if (p.x >= course.grid_x - 1.0f)
            out.push_back({p.x, p.z, p.tx, p.tz});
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

// Whether a checkpoint's half-disc keeps clear of every stretch of the course that is not its own.
bool checkpoint_clear(const course_geometry& g, const gate_place& cp) {
    auto clear_of = [&](const ride_point& q) {
        float ox = q.x - cp.x, oz = q.z - cp.z;
        float margin = q.half_width + 3.0f;
        float dist = std::sqrt(ox * ox + oz * oz);
        float ahead = (ox * cp.dx + oz * cp.dz) / cp.radius;
        return dist > cp.radius + margin || ahead < -margin;
    };
    float own = cp.radius + 40.0f;
    for (const ride_point& q : g.loop) {
        float gap = std::fabs(q.s - cp.s);
        gap = std::min(gap, g.lap - gap);
        if (gap > own && !clear_of(q))
            return false;
    }
    for (const ride_point& q : g.start) {
        // The start straight leads into the loop's start: it is this checkpoint's own stretch
        // only for the checkpoints just after the join.
        float gap = (g.start.back().x - q.x) + cp.s;
        if (gap > own && !clear_of(q))
            return false;
    }
    return true;
}

gate_place checkpoint_at(const course_geometry& g, float s) {
    size_t i = size_t(std::lower_bound(g.loop.begin(), g.loop.end(), s,
                                       [](const ride_point& q, float v) { return q.s < v; }) -
                      g.loop.begin()) % g.loop.size();
    const ride_point& q = g.loop[i];
    float r = q.half_width + 7.0f;
    return {.x = q.x, .z = q.z, .dx = q.tx * r, .dz = q.tz * r, .radius = r, .s = q.s};
}

// The nearest clear checkpoint to the wanted place, searching forwards then backwards.
bool place_checkpoint(const course_geometry& g, float s, float lo, float hi, gate_place* out) {
    for (int k = 0; k < 60; k++) {
        float d = float((k + 1) / 2) * 5.0f * ((k & 1) ? 1.0f : -1.0f);
        float at = s + d;
        if (at < lo || at > hi)
            continue;
        gate_place cp = checkpoint_at(g, at);
        if (checkpoint_clear(g, cp)) {
            *out = cp;
            return true;
        }
    }
    return false;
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
    land ground{};
    nearest_map near;
    std::vector<float> game_heights;  // the samples as the game reads them back
    float low = 0, high = 0;          // the stored height range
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

// The course's centreline, checked to fit the terrain with room to spare, and the land around.
bool lay_out_course(track_build& b) {
    b.g = build_geometry(b.plan, b.params.seed);
    if (!b.g.error.empty())
        return b.fail(b.g.error);
    if (b.g.finish_s < 0)
        return b.fail("the course has no finish stretch for the lap line");
    float min_x = 1e30f, max_x = -1e30f, min_z = 1e30f, max_z = -1e30f;
    for (const auto* list : {&b.g.loop, &b.g.start})
        for (const ride_point& q : *list) {
            float r = q.half_width + shoulder;
            min_x = std::min(min_x, q.x - r), max_x = std::max(max_x, q.x + r);
            min_z = std::min(min_z, q.z - r), max_z = std::max(max_z, q.z + r);
        }
    if (min_x < 20.0f || min_z < 20.0f || max_x > b.extent - 20.0f || max_z > b.extent - 20.0f)
        return b.fail(text_printf("the course (%.0f..%.0f x %.0f..%.0f ft) does not fit a %.0f ft terrain", min_x,
                                  max_x, min_z, max_z, b.extent));
    b.ground = land{.hill_x = b.extent * 0.5f, .hill_z = b.extent * 0.5f, .seed = b.params.seed * 7919u + 3u};
    set_baselines(b.g, b.ground);
    return true;
}

// "terrain.hf": the land with the track cut in, as 16-bit samples over a range in whole feet.
void make_heights(track_build& b) {
    const int p = b.p;
    const float L = b.spacing;
    b.near = find_nearest(b.g, p, L);
    std::vector<float> h(size_t(p) * size_t(p));
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            float land_h = b.ground.height(float(i) * L, float(j) * L);
            sample_place sp;
            float v = land_h;
            if (place_of(b.g, b.near, L, i, j, &sp))
                v = track_height(b.g, sp, size_t(b.near.index[size_t(j) * size_t(p) + size_t(i)]) < b.g.loop.size(),
                                 land_h);
            h[size_t(j) * size_t(p) + size_t(i)] = v;
        }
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
}

// "shadingx2.ppm.gz", from the heights as the game reads them.
void make_shading(track_build& b) {
    float sun[3];
    normalised_sun(sun);
    const int p = b.p;
    std::vector<unsigned char> shade(b.game_heights.size() * 3);
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++)
            trackgen_shade(b.game_heights.data(), p, b.spacing, sun, sun_colour, ambient_colour, i, j,
                           &shade[(size_t(j) * size_t(p) + size_t(i)) * 3]);
    b.files.push_back({b.dir + "shadingx2.ppm.gz", gzip_bytes(ppm_file_bytes(shade.data(), p, p))});
}

// Surfaces at the tile corners: 0 dirt, 1 grass, 2 hard-pack (start straight and the inside
// line of the corners), never hard-pack beside grass.
void choose_surfaces(track_build& b) {
    const int cn = b.tiles + 1;
    std::vector<unsigned char> surface(size_t(cn) * size_t(cn), 1);
    for (int cz = 0; cz < cn; cz++)
        for (int cx = 0; cx < cn; cx++) {
            sample_place sp;
            if (!place_of(b.g, b.near, b.spacing, cx * 2, cz * 2, &sp))
                continue;
            const ride_point& q = *sp.q;
            unsigned char s = 1;
            if (sp.d < q.half_width - 1.0f) {
                bool start = q.corner < 0 || q.s < b.g.first_turn_s;
                bool inside_line = q.arc && sp.lateral * q.outside < -q.half_width * 0.2f;
                s = start || inside_line ? 2 : 0;
            } else if (sp.d < q.half_width + 7.0f) {
                s = 0;
            }
            surface[size_t(cz) * size_t(cn) + size_t(cx)] = s;
        }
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

// The checkpoints: one after the grid, some between, the lap line on the finish stretch, and one
// closing the loop, which is first in the file.
bool place_checkpoints(track_build& b) {
    const course_geometry& g = b.g;
    gate_place first, lap_line, after;
    if (!place_checkpoint(g, 40.0f, 20.0f, g.first_turn_s, &first) ||
        !place_checkpoint(g, g.finish_s, g.finish_s - 30.0f, g.finish_s + 30.0f, &lap_line) ||
        !place_checkpoint(g, 0.5f * (g.finish_s + g.lap), g.finish_s + 60.0f, g.lap - 80.0f, &after))
        return b.fail("no clear place for the start, lap-line or closing checkpoint");
    b.gates.push_back(after);
    b.gates.push_back(first);
    int between = std::max(1, int(std::lround((lap_line.s - first.s) / 330.0f)));
    for (int k = 1; k < between; k++) {
        float s = first.s + (lap_line.s - first.s) * float(k) / float(between);
        gate_place cp;
        if (place_checkpoint(g, s, b.gates.back().s + 60.0f, lap_line.s - 60.0f, &cp))
            b.gates.push_back(cp);
    }
    b.gates.push_back(lap_line);
    return true;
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
            sample_place sp;
            if (!place_of(b.g, b.near, b.spacing, i, j, &sp))
                continue;
            float edge = sp.q->half_width;
            if (sp.d < edge - 2.0f * b.extent / float(size))
                map.set(x, y, 214, 186, 138, 235);
            else if (sp.d < edge + b.extent / float(size))
                map.set(x, y, 50, 34, 20, 255);
        }
    b.files.push_back({b.dir + "map.png", map.png()});
}

// The heading that turns a model's local +z along (tx, tz).
float heading_along(float tx, float tz) { return std::atan2(tx, tz); }

// Whether a point keeps off every riding surface, where stretches meet too.
bool off_course(const course_geometry& g, float x, float z) {
    for (const auto* list : {&g.loop, &g.start})
        for (const ride_point& q : *list) {
            float dx = x - q.x, dz = z - q.z, r = q.half_width + 1.5f;
            if (dx * dx + dz * dz < r * r)
                return false;
        }
    return true;
}

// Adds a statue of one of the track's models standing on the ground.
void add_statue(track_build& b, float x, float z, float heading, const char* model) {
    statue s{};
    s.x = x;
    s.z = z;
    s.height_above_ground = 0.0f;
    s.heading = heading;
    s.model_name = string_intern((b.at + model + ".km").c_str());
    s.texture_name = string_intern((b.at + model + ".png").c_str());
    s.shape_name = string_intern((b.at + model + ".shp").c_str());
    b.objects.statues.push_back(s);
}

// Statues: bales and blocks along the corners and the start straight, trees well away from
// every part of the course and from each other.
void place_statues(track_build& b) {
    const course_geometry& g = b.g;
    float last_bale = -1e9f, last_block = -1e9f;
    for (const ride_point& q : g.loop) {
        float lx = -q.tz, lz = q.tx;
        if (q.arc && q.bank > 0 && q.s - last_bale >= 7.0f) {
            float off = (q.half_width + 5.0f) * q.outside;
            if (off_course(g, q.x + lx * off, q.z + lz * off)) {
                add_statue(b, q.x + lx * off, q.z + lz * off, heading_along(q.tx, q.tz), "haybale");
                last_bale = q.s;
            }
        }
        if (q.arc && q.s - last_block >= 9.0f) {
            float off = -(q.half_width + 2.0f) * q.outside;
            if (off_course(g, q.x + lx * off, q.z + lz * off)) {
                add_statue(b, q.x + lx * off, q.z + lz * off, heading_along(q.tx, q.tz), "tuffblock");
                last_block = q.s;
            }
        }
    }
    for (const ride_point& q : g.start)
        if (q.x > b.plan.grid_x + 20.0f && int(q.x - b.plan.grid_x) % 14 == 0)
            for (float side : {-1.0f, 1.0f})
                if (off_course(g, q.x, q.z + side * (q.half_width + 3.0f)))
                    add_statue(b, q.x, q.z + side * (q.half_width + 3.0f), 0.0f, "haybale");
    std::vector<std::pair<float, float>> trees;
    for (int attempt = 0; attempt < 4000 && trees.size() < 140; attempt++) {
        float x = random_range(25.0f, b.extent - 25.0f), z = random_range(25.0f, b.extent - 25.0f);
        float heading = random_range(-pi_f, pi_f);
        bool ok = true;
        for (const auto* list : {&g.loop, &g.start}) {
            for (size_t k = 0; ok && k < list->size(); k += 4) {
                const ride_point& q = (*list)[k];
                float dx = x - q.x, dz = z - q.z;
                ok = dx * dx + dz * dz > (q.half_width + 40.0f) * (q.half_width + 40.0f);
            }
        }
        for (size_t k = 0; ok && k < trees.size(); k++) {
            float dx = x - trees[k].first, dz = z - trees[k].second;
            ok = dx * dx + dz * dz > 18.0f * 18.0f;
        }
        if (!ok)
            continue;
        trees.push_back({x, z});
        add_statue(b, x, z, heading - 4.0f * pi_f, "tree");  // below -2 pi: stands upright on slopes
    }
}

// Adds an untinted billboard.
void add_billboard(track_build& b, float x, float height_above_ground, float z, float size, float aspect,
                   const std::string& texture) {
    billboard board{};
    board.x = x;
    board.z = z;
    board.size = size;
    board.height_above_ground = height_above_ground;
    board.aspect = aspect;
    board.r = board.g = board.b = board.a = 255;
    board.texture_name = string_intern(texture.c_str());
    b.objects.billboards.push_back(board);
}

// Banners along the start straight and facing the lap line, and their two pictures.
void place_banners(track_build& b) {
    const course_description& plan = b.plan;
    for (int k = 0; k < 8; k++) {
        float x = plan.grid_x + 60.0f + float(k) * 40.0f;
        float side = k % 2 ? 1.0f : -1.0f;
        const ride_point* q = nullptr;
        for (const ride_point& s : b.g.start)
            if (s.x >= x) {
                q = &s;
                break;
            }
        if (!q)
            break;
        add_billboard(b, x, 1.2f, q->z + side * (q->half_width + 10.0f), 3.0f, 4.0f,
                      b.at + (k % 4 < 2 ? "banner-a.png" : "banner-b.png"));
    }
    const gate_place& lap_line = b.gates.back();
    float lap_lx = -lap_line.dz / lap_line.radius, lap_lz = lap_line.dx / lap_line.radius;
    for (int k = -2; k <= 2; k++) {
        float u = float(k) * 16.0f;
        float ux = lap_line.dx / lap_line.radius, uz = lap_line.dz / lap_line.radius;
        float off = -(plan.half_width + 12.0f);
        add_billboard(b, lap_line.x + ux * u + lap_lx * off, 1.2f, lap_line.z + uz * u + lap_lz * off, 3.0f, 4.0f,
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
        if (!q.arc || loop[(k + 1) % loop.size()].arc || q.bank <= 0)
            continue;
        float off = -q.half_width * 0.4f * q.outside;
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
// the lap board marshal beside the lap line; with their pictures.
void make_flaggers(track_build& b) {
    const course_description& plan = b.plan;
    const std::string& at = b.at;
    float grid_half = float(plan.gate_count) * plan.gate_spacing * 0.5f;
    float ax = plan.grid_x + 10.0f, az = plan.grid_z - grid_half - 6.0f;
    std::string t = text_printf("[%f %f %f] [%f %f %f] %f %f %f\n", ax, 0.0f, az, ax + 4.0f, 0.0f, az - 25.0f,
                                5.5f, 0.5f, 3.0f);
    for (int k = 0; k < 5; k++)
        t += text_printf("%sflagger-%d.png\n", at.c_str(), k);
    const gate_place& lap_line = b.gates.back();
    float lap_lx = -lap_line.dz / lap_line.radius, lap_lz = lap_line.dx / lap_line.radius;
    float off = plan.half_width + 6.0f;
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
        summary->start_length = b.g.start.back().x + ride_step - course.grid_x;
        summary->checkpoints = int(b.gates.size());
        summary->statues = int(b.objects.statues.size());
        summary->billboards = int(b.objects.billboards.size());
        summary->tiles = b.tile_count;
        summary->height_low = b.low;
        summary->height_high = b.high;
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

std::string sky_face(int face) {
    const int size = 256;
    std::vector<unsigned char> px(size_t(size) * size * 3);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float u = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f, v = 1.0f - (float(y) + 0.5f) / float(size) * 2.0f;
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
        files.push_back({text_printf("sky-%s.ppm", faces[f]), sky_face(f)});
    files.push_back({"sky-env.ppm", sky_env()});
    return files;
}

bool write_trackgen_files(const std::string& folder, const std::vector<trackgen_file>& files, std::string* error) {
    for (const trackgen_file& f : files)
        if (!write_output_file(folder + "/" + f.name, f.bytes, error))
            return false;
    return true;
}
