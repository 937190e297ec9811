// Rabbit Hill checked as a rider meets it, on the track as the game loads it: walking the course's
// dirt (the centre line and lines out to both edges) finds no step that the ground beside it does
// not predict, every object stands on the ground, every gate is wider than the dirt it spans, and
// the straight line from each gate to the next stays on the dirt, so a rider who steers from gate
// to gate stays on the course.
//
// With RUTTMORE_TRACK_PICTURES set to a folder the test also draws the track there from above:
// "relief.png" (shaded heights, surfaces, contours every 2 ft, the centre line, gates and
// objects, one pixel per height sample) and "profile.png" (the height along a lap), and prints
// the lap's figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/image_write.h"
#include "common/trackgen.h"
#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/model.h"
#include "resources/shape.h"
#include "support/test_support.h"
#include "track/track.h"

namespace {

// The loaded track (a big record: the terrain holds its upload staging buffer).
track_state ridden;

// Surfaces of a tile's corners from its texture name (as the generator names them): plain
// "name" or "name-altD", transitions "base-other-MMMM" with the first digit for (low x, low z),
// then (high x, low z), (low x, high z), (high x, high z).
std::vector<std::string> tile_corners(const std::string& texture) {
    std::string base = texture.substr(texture.rfind('/') + 1);
    base = base.substr(0, base.find('.'));
    std::vector<std::string> parts;
    std::stringstream ss(base);
    for (std::string part; std::getline(ss, part, '-');)
        parts.push_back(part);
    if (parts.size() == 3 && parts[2].size() == 4) {
        std::vector<std::string> c;
        for (int k = 0; k < 4; k++)
            c.push_back(parts[2][size_t(k)] == '1' ? parts[1] : parts[0]);
        return c;
    }
    return std::vector<std::string>(4, parts[0]);
}

// The built track, its tile names and the ridden centre line.
struct ride_fixture {
    bool loaded = false;
    std::vector<std::vector<std::string>> tile_surfaces;  // the corners' surfaces of each tile
    std::vector<course_sample> line;                 // from behind the grid through one lap
    size_t lap_from = 0, lap_to = 0;                 // the lap's part of line

    ride_fixture() {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        model_cache_reset_for_tests();
        shape_reset_for_tests();
        track_list_build();
        ridden.dir = string_intern("rabbithill");
        loaded = track_load(&ridden) == 1;
        data_stream* s = data_open("@rabbithill/tileinfo", "rb");
        if (s) {
            std::string text;
            char buffer[4096];
            for (int got; (got = data_read(s, buffer, sizeof buffer)) > 0;)
                text.append(buffer, size_t(got));
            data_close(s);
            std::stringstream lines(text);
            std::string current;
            for (std::string l; std::getline(lines, l);) {
                if (l.rfind("texture ", 0) == 0)
                    current = l.substr(8);
                else if (l == "addtile")
                    tile_surfaces.push_back(tile_corners(current));
            }
        }
        // The centre line: the start from 30 ft behind the gates, then one lap and a little more,
        // so the lap's own join is walked over too.
        std::vector<course_sample> ride = course_ride(rabbithill_course(), trackgen_params{}.seed);
        if (ride.empty())
            return;
        for (int k = 30; k > 0; k--)
            line.push_back({ride[0].x - ride[0].tx * float(k), ride[0].z - ride[0].tz * float(k), ride[0].tx, ride[0].tz});
        // The ride repeats the loop: its first repeated point marks one lap.
        std::map<std::pair<float, float>, size_t> seen;
        size_t second = 0;
        for (size_t k = 0; k < ride.size() && !second; k++) {
            auto [it, fresh] = seen.insert({{ride[k].x, ride[k].z}, k});
            if (!fresh)
                lap_from = it->second, second = k;
        }
        lap_from += line.size();
        lap_to = second + line.size();
        size_t end = std::min(ride.size(), second + 120);
        line.insert(line.end(), ride.begin(), ride.begin() + long(end));
    }
    ~ride_fixture() {
        track_free(&ridden);
        ridden.dir = nullptr;
        track_folder_list.clear();
        model_cache_reset_for_tests();
        shape_reset_for_tests();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    const terrain& ground() const { return ridden.ground; }
    float height(float x, float z) const { return terrain_height(&ridden.ground, x, z); }
    // The surface the rider sees at (x, z): that of the tile corner nearest to it.
    std::string surface(float x, float z) const {
        const terrain& t = ridden.ground;
        if (x < 0 || z < 0 || x >= t.extent || z >= t.extent)
            return "outside";
        size_t tile = size_t(terrain_tile_at(&t, x, z));
        if (tile >= tile_surfaces.size())
            return "unknown";
        float fx = x / t.tile_size, fz = z / t.tile_size;
        int hx = fx - std::floor(fx) >= 0.5f, hz = fz - std::floor(fz) >= 0.5f;
        return tile_surfaces[tile][size_t(hx + 2 * hz)];
    }
    bool dirt(float x, float z) const {
        std::string s = surface(x, z);
        return s == "dirt" || s == "hardpack";
    }
};

// A step found on a walk: where, its height and how much of it the ground beside it explains.
struct seam {
    float x, z, step, excess, offset;
};

// Walks lines parallel to the centre line across the dirt at fine steps. At each place the
// height change over 0.75 ft is compared with what the slopes over the 2.5 ft either side give
// (their mean times the length, exact wherever the ground bends evenly); a change far from that
// is a step in the surface.
std::vector<seam> find_seams(const ride_fixture& f, float limit) {
    const std::vector<course_sample>& line = f.line;
    const size_t n = line.size();
    // How far the dirt reaches out from the centre line on each side, in steps of 2.5 ft.
    const float lane = 2.5f;
    const int max_lanes = 36;
    std::vector<int> reach[2];
    for (int side = 0; side < 2; side++) {
        reach[side].assign(n, 0);
        float sign = side ? 1.0f : -1.0f;
        for (size_t i = 0; i < n; i++) {
            int k = 0;
            while (k < max_lanes) {
                float o = sign * lane * float(k + 1);
                if (!f.dirt(line[i].x - line[i].tz * o, line[i].z + line[i].tx * o))
                    break;
                k++;
            }
            reach[side][i] = k;
        }
    }
    // The bend of the centre line, so lines inside a tight turn stop short of its centre.
    std::vector<float> bend(n, 0.0f);
    for (size_t i = 1; i + 1 < n; i++) {
        float cross = line[i - 1].tx * line[i + 1].tz - line[i - 1].tz * line[i + 1].tx;
        float d = std::hypot(line[i + 1].x - line[i - 1].x, line[i + 1].z - line[i - 1].z);
        bend[i] = d > 0 ? std::fabs(cross) / d : 0.0f;
    }
    std::vector<seam> found;
    std::vector<float> u, h, px, pz;
    auto check = [&](float offset) {
        const int window = 3, beside = 10;  // 0.75 ft and 2.5 ft at 0.25 ft steps
        for (size_t k = size_t(beside); k + size_t(window + beside) < h.size(); k++) {
            size_t j = k + size_t(window);
            float before = (h[k] - h[k - size_t(beside)]) / (u[k] - u[k - size_t(beside)]);
            float after = (h[j + size_t(beside)] - h[j]) / (u[j + size_t(beside)] - u[j]);
            float step = h[j] - h[k];
            float excess = std::fabs(step - 0.5f * (before + after) * (u[j] - u[k]));
            if (excess > limit)
                found.push_back({px[k], pz[k], step, excess, offset});
        }
        u.clear(), h.clear(), px.clear(), pz.clear();
    };
    for (int k = -max_lanes; k <= max_lanes; k++) {
        const float offset = lane * float(k);
        const int side = k < 0 ? 0 : 1;
        for (size_t i = 0; i < n; i++) {
            bool on = reach[side][i] >= std::abs(k) && std::fabs(offset) * bend[i] < 0.7f;
            if (!on || i + 1 == n) {
                check(offset);
                continue;
            }
            float ax = line[i].x - line[i].tz * offset, az = line[i].z + line[i].tx * offset;
            float bx = line[i + 1].x - line[i + 1].tz * offset, bz = line[i + 1].z + line[i + 1].tx * offset;
            float len = std::hypot(bx - ax, bz - az);
            int steps = std::max(1, int(std::ceil(len / 0.25f)));
            for (int s = 0; s < steps; s++) {
                float t = float(s) / float(steps);
                float x = ax + (bx - ax) * t, z = az + (bz - az) * t;
                u.push_back(u.empty() ? 0.0f : u.back() + std::hypot(x - px.back(), z - pz.back()));
                h.push_back(f.height(x, z));
                px.push_back(x);
                pz.push_back(z);
            }
        }
    }
    return found;
}

// The faults merged by place (within 6 ft), the biggest of each, as text.
std::string describe_seams(std::vector<seam> found) {
    std::sort(found.begin(), found.end(), [](const seam& a, const seam& b) { return a.excess > b.excess; });
    std::vector<seam> kept;
    std::vector<int> count;
    for (const seam& s : found) {
        bool near = false;
        for (size_t k = 0; k < kept.size() && !near; k++)
            if (std::hypot(s.x - kept[k].x, s.z - kept[k].z) < 6.0f)
                near = true, count[k]++;
        if (!near)
            kept.push_back(s), count.push_back(1);
    }
    std::string text;
    for (size_t k = 0; k < kept.size() && k < 40; k++)
        text += text_printf("  step %.2f ft (%.2f ft more than the ground beside it) at (%.0f, %.0f), line %+.1f ft, "
                            "%d samples\n",
                            kept[k].step, kept[k].excess, kept[k].x, kept[k].z, kept[k].offset, count[k]);
    return text_printf("%d places:\n", int(kept.size())) + text;
}

// Where an object's base leaves the ground by more than the limit: one line per object.
std::string objects_off_the_ground(const ride_fixture& f, float limit) {
    const track_objects& o = ridden.objects;
    std::string text;
    for (size_t i = size_t(o.first_file_statue); i < o.statues.size(); i++) {
        const statue& s = o.statues[i];
        // The model's base: its lowest vertices, placed as the game places them.
        const model_mesh* m = s.model_name ? model_get(s.model_name) : nullptr;
        if (!m)
            continue;
        float bottom = 1e30f;
        for (const model_mesh* mesh = m; mesh; mesh = mesh->next)
            for (int v = 0; v < mesh->vertex_count; v++)
                bottom = std::min(bottom, mesh->positions[3 * v + 1]);
        float worst = 0, wx = s.x, wz = s.z;
        for (const model_mesh* mesh = m; mesh; mesh = mesh->next)
            for (int v = 0; v < mesh->vertex_count; v++) {
                const float* p = &mesh->positions[3 * v];
                if (p[1] > bottom + 0.01f)
                    continue;
                const float* r = s.orientation;
                float x = s.x + r[0] * p[0] + r[1] * p[1] + r[2] * p[2];
                float y = s.y + r[3] * p[0] + r[4] * p[1] + r[5] * p[2];
                float z = s.z + r[6] * p[0] + r[7] * p[1] + r[8] * p[2];
                float gap = y - f.height(x, z);
                if (std::fabs(gap) > std::fabs(worst))
                    worst = gap, wx = x, wz = z;
            }
        if (std::fabs(worst) > limit)
            text += text_printf("  %s at (%.1f, %.1f): its base %s %.2f ft at (%.1f, %.1f)\n", s.model_name, s.x, s.z,
                                worst > 0 ? "floats" : "is buried", std::fabs(worst), wx, wz);
    }
    // Billboards stand on their position and turn about it: the ground under the whole bottom
    // edge, wherever it faces, is within the limit of it.
    auto board = [&](const char* what, float x, float y, float z, float half_width) {
        float worst = 0;
        for (int a = 0; a < 16; a++)
            for (float r : {0.0f, 0.5f, 1.0f}) {
                float ang = float(a) * 0.3926991f;
                float gx = x + std::cos(ang) * r * half_width, gz = z + std::sin(ang) * r * half_width;
                float gap = y - f.height(gx, gz);
                if (std::fabs(gap) > std::fabs(worst))
                    worst = gap;
            }
        if (std::fabs(worst) > limit)
            text += text_printf("  %s at (%.1f, %.1f): its bottom edge %s %.2f ft\n", what, x, z,
                                worst > 0 ? "floats" : "is buried", std::fabs(worst));
    };
    for (size_t i = size_t(o.first_file_billboard); i < o.billboards.size(); i++) {
        const billboard& b = o.billboards[i];
        board(b.texture_name ? b.texture_name : "billboard", b.x, b.y, b.z, 0.5f * b.size * b.aspect);
    }
    if (o.start_flagger.billboard >= 0) {
        const billboard& b = o.billboards[size_t(o.start_flagger.billboard)];
        for (const float* p : {o.start_flagger.a, o.start_flagger.b})
            board("start flagger", p[0], f.height(p[0], p[2]) + p[1], p[2], 0.5f * b.size * b.aspect);
    }
    if (o.lap_board_flagger.billboard >= 0) {
        const billboard& b = o.billboards[size_t(o.lap_board_flagger.billboard)];
        board("lap board", b.x, b.y, b.z, 0.5f * b.size * b.aspect);
    }
    return text;
}

// Gates that a rider on the edge of the dirt could miss: the dirt reaches along the gate's line
// to within the margin of its radius (or past it).
std::string narrow_gates(const ride_fixture& f, float margin) {
    std::string text;
    const course& c = ridden.timing;
    for (int32_t k = 0; k < c.checkpoint_count; k++) {
        const checkpoint& g = c.checkpoints[size_t(k)];
        float len = std::hypot(g.direction_x, g.direction_z);
        float nx = -g.direction_z / len, nz = g.direction_x / len;
        float reach[2] = {0, 0};
        for (int side = 0; side < 2; side++)
            for (float d = 0.5f; d < g.radius + margin + 20.0f; d += 0.5f) {
                float sign = side ? 1.0f : -1.0f;
                if (!f.dirt(g.x + nx * sign * d, g.z + nz * sign * d))
                    break;
                reach[side] = d;
            }
        if (std::max(reach[0], reach[1]) > g.radius - margin)
            text += text_printf("  gate %d at (%.0f, %.0f): radius %.1f ft, the dirt reaches %.1f and %.1f ft\n",
                                int(k), g.x, g.z, g.radius, reach[0], reach[1]);
    }
    return text;
}

// The straight lines a gate-to-gate rider takes (from the middle of the grid to the first
// lap's first gate, then every gate to the next around a lap) that leave the dirt: by more
// than the share of their length given, or anywhere by more than the distance given.
std::string lines_off_the_dirt(const ride_fixture& f, float share, float distance) {
    const course& c = ridden.timing;
    std::string text;
    auto check = [&](const char* from_name, int from, float ax, float az, int to) {
        const checkpoint& b = c.checkpoints[size_t(to)];
        float len = std::hypot(b.x - ax, b.z - az);
        int steps = std::max(1, int(len));
        int off = 0;
        float farthest = 0;
        for (int s = 0; s <= steps; s++) {
            float t = float(s) / float(steps);
            float x = ax + (b.x - ax) * t, z = az + (b.z - az) * t;
            if (f.dirt(x, z))
                continue;
            off++;
            // How far from the dirt: the nearest dirt on a ring search.
            float nearest = 99;
            for (float r = 0.5f; r < nearest && r < 40.0f; r += 0.5f)
                for (int a = 0; a < 24; a++) {
                    float ang = float(a) * 0.2617994f;
                    if (f.dirt(x + std::cos(ang) * r, z + std::sin(ang) * r)) {
                        nearest = r;
                        break;
                    }
                }
            farthest = std::max(farthest, nearest);
        }
        float part = float(off) / float(steps + 1);
        if (part > share || farthest > distance)
            text += text_printf("  %s %d to gate %d (%.0f ft): %.0f%% off the dirt, %s %.1f ft from it\n", from_name,
                                from, to, len, 100.0f * part, farthest > 40.0f ? "more than" : "up to",
                                std::min(farthest, 40.0f));
    };
    const std::vector<int32_t>& seq = c.lap_sequence;
    if (c.start_gate_count > 0 && c.first_lap_count > 0) {
        float gx = 0, gz = 0;
        for (int k = 0; k < c.start_gate_count; k++)
            gx += c.start_gates[k].x, gz += c.start_gates[k].z;
        gx /= float(c.start_gate_count), gz /= float(c.start_gate_count);
        check("grid", 0, gx, gz, seq[0] % untimed_pass);
        // Every gate's own rider: the outermost slots too.
        for (int k : {0, c.start_gate_count - 1})
            check("start slot", k, c.start_gates[k].x, c.start_gates[k].z, seq[0] % untimed_pass);
    }
    const int32_t first = c.first_lap_count, normal = c.normal_lap_count;
    for (int32_t k = 0; k < normal; k++) {
        int from = seq[size_t(first + k)] % untimed_pass;
        int to = seq[size_t(first + (k + 1) % normal)] % untimed_pass;
        check("gate", from, c.checkpoints[size_t(from)].x, c.checkpoints[size_t(from)].z, to);
    }
    return text;
}

// ---- pictures ----

struct picture {
    int w, h;
    std::vector<unsigned char> px;
    picture(int width, int height) : w(width), h(height), px(size_t(width) * size_t(height) * 3, 255) {}
    void set(int x, int y, int r, int g, int b) {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        unsigned char* o = &px[(size_t(y) * size_t(w) + size_t(x)) * 3];
        o[0] = (unsigned char)std::clamp(r, 0, 255), o[1] = (unsigned char)std::clamp(g, 0, 255),
        o[2] = (unsigned char)std::clamp(b, 0, 255);
    }
    void dot(float x, float y, int radius, int r, int g, int b) {
        for (int dy = -radius; dy <= radius; dy++)
            for (int dx = -radius; dx <= radius; dx++)
                if (dx * dx + dy * dy <= radius * radius)
                    set(int(x) + dx, int(y) + dy, r, g, b);
    }
    void line(float x0, float y0, float x1, float y1, int r, int g, int b) {
        int steps = std::max(1, int(std::ceil(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)))));
        for (int s = 0; s <= steps; s++) {
            float t = float(s) / float(steps);
            set(int(x0 + (x1 - x0) * t), int(y0 + (y1 - y0) * t), r, g, b);
        }
    }
    void save(const std::string& path) const { write_file(path, png_file_bytes(px.data(), w, h, 3)); }
};

void draw_pictures(const ride_fixture& f, const std::string& folder) {
    const terrain& t = f.ground();
    const int p = t.samples_per_side;
    const float L = t.spacing;
    picture relief(p, p);
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            auto at = [&](int a, int b) {
                a = std::clamp(a, 0, p - 1), b = std::clamp(b, 0, p - 1);
                return t.heights[size_t(b) * size_t(p) + size_t(a)];
            };
            // Light from the north-west, slopes exaggerated twice.
            float gx = (at(i + 1, j) - at(i - 1, j)) / (2 * L), gz = (at(i, j + 1) - at(i, j - 1)) / (2 * L);
            float nx = -2 * gx, nz = -2 * gz, ny = 1;
            float nl = std::sqrt(nx * nx + ny * ny + nz * nz);
            float light = std::clamp((-0.5f * nx + 0.7f * ny - 0.5f * nz) / nl / 0.99f, 0.0f, 1.0f);
            float x = float(i) * L, z = float(j) * L;
            std::string s = f.surface(x, z);
            float r = 96, g = 140, b = 70;
            if (s == "dirt")
                r = 170, g = 124, b = 82;
            else if (s == "hardpack")
                r = 196, g = 170, b = 130;
            float k = 0.35f + 0.85f * light;
            float h = at(i, j);
            // A contour every 2 ft.
            float c0 = std::floor(h / 2.0f), c1 = std::floor(at(i + 1, j) / 2.0f), c2 = std::floor(at(i, j + 1) / 2.0f);
            if (c0 != c1 || c0 != c2)
                k *= 0.7f;
            relief.set(i, j, int(r * k), int(g * k), int(b * k));
        }
    auto to_px = [&](float v) { return v / L; };
    for (size_t k = 0; k + 1 < f.line.size(); k++)
        relief.line(to_px(f.line[k].x), to_px(f.line[k].z), to_px(f.line[k + 1].x), to_px(f.line[k + 1].z), 255, 240,
                    60);
    const course& c = ridden.timing;
    for (int32_t k = 0; k < c.checkpoint_count; k++) {
        const checkpoint& g = c.checkpoints[size_t(k)];
        float len = std::hypot(g.direction_x, g.direction_z);
        float nx = -g.direction_z / len * g.radius, nz = g.direction_x / len * g.radius;
        relief.line(to_px(g.x - nx), to_px(g.z - nz), to_px(g.x + nx), to_px(g.z + nz), 230, 30, 30);
        relief.line(to_px(g.x), to_px(g.z), to_px(g.x + g.direction_x * 0.5f), to_px(g.z + g.direction_z * 0.5f), 230,
                    30, 30);
    }
    // The gate-to-gate lines around a lap.
    const std::vector<int32_t>& seq = c.lap_sequence;
    for (int32_t k = 0; k < c.normal_lap_count; k++) {
        const checkpoint& a = c.checkpoints[size_t(seq[size_t(c.first_lap_count + k)] % untimed_pass)];
        const checkpoint& b =
            c.checkpoints[size_t(seq[size_t(c.first_lap_count + (k + 1) % c.normal_lap_count)] % untimed_pass)];
        relief.line(to_px(a.x), to_px(a.z), to_px(b.x), to_px(b.z), 255, 110, 200);
    }
    const track_objects& o = ridden.objects;
    for (size_t i = size_t(o.first_file_statue); i < o.statues.size(); i++) {
        const statue& s = o.statues[i];
        std::string name = s.model_name ? s.model_name : "";
        int r = 40, g = 60, b = 30, radius = 2;
        if (name.find("haybale") != std::string::npos)
            r = 250, g = 230, b = 120, radius = 1;
        else if (name.find("tuffblock") != std::string::npos)
            r = 30, g = 60, b = 220, radius = 1;
        else if (name.find("tree") != std::string::npos)
            r = 20, g = 70, b = 30, radius = 4;
        relief.dot(to_px(s.x), to_px(s.z), radius, r, g, b);
    }
    for (int k = 0; k < c.start_gate_count; k++)
        relief.dot(to_px(c.start_gates[k].x), to_px(c.start_gates[k].z), 1, 250, 250, 250);
    for (size_t i = size_t(o.first_file_billboard); i < o.billboards.size(); i++)
        relief.dot(to_px(o.billboards[i].x), to_px(o.billboards[i].z), 2, 230, 0, 230);
    relief.save(folder + "/relief.png");

    // The height along the lap: centre line in black, the 100 ft mean in blue, 4 px a foot up.
    std::vector<float> hs;
    for (size_t k = f.lap_from; k < f.lap_to; k++)
        hs.push_back(f.height(f.line[k].x, f.line[k].z));
    if (hs.empty())
        return;
    float lo = *std::min_element(hs.begin(), hs.end()), hi = *std::max_element(hs.begin(), hs.end());
    const int pw = int(hs.size()) / 2 + 1, ph = int((hi - lo) * 4.0f) + 41;
    picture profile(pw, ph);
    for (int y = 0; y < ph; y++)
        if (int(std::lround(float(ph - 20 - y) / 4.0f)) % 5 == 0 && (ph - 20 - y) % 4 == 0)
            for (int x = 0; x < pw; x++)
                profile.set(x, y, 210, 210, 210);
    for (size_t k = 0; k < hs.size(); k++) {
        float sum = 0;
        int count = 0;
        for (long d = -50; d <= 50; d++) {
            long m = (long(k) + d + long(hs.size())) % long(hs.size());
            sum += hs[size_t(m)], count++;
        }
        profile.set(int(k / 2), int(float(ph - 20) - (sum / float(count) - lo) * 4.0f), 40, 80, 230);
        profile.set(int(k / 2), int(float(ph - 20) - (hs[k] - lo) * 4.0f), 0, 0, 0);
    }
    profile.save(folder + "/profile.png");
}

// The lap's figures: its length, the height range and climb of the ground it follows.
void print_figures(const ride_fixture& f) {
    std::vector<float> hs;
    float length = 0;
    for (size_t k = f.lap_from; k < f.lap_to; k++) {
        hs.push_back(f.height(f.line[k].x, f.line[k].z));
        if (k > f.lap_from)
            length += std::hypot(f.line[k].x - f.line[k - 1].x, f.line[k].z - f.line[k - 1].z);
    }
    std::vector<float> mean(hs.size());
    for (size_t k = 0; k < hs.size(); k++) {
        float sum = 0;
        for (long d = -50; d <= 50; d++)
            sum += hs[size_t((long(k) + d + long(hs.size())) % long(hs.size()))];
        mean[k] = sum / 101.0f;
    }
    float climb = 0;
    for (size_t k = 1; k < mean.size(); k++)
        climb += std::max(0.0f, mean[k] - mean[k - 1]);
    printf("lap %.0f ft; centre line heights %.1f..%.1f ft; the ground it follows (100 ft mean) %.1f..%.1f ft, "
           "climbing %.1f ft a lap\n",
           length, *std::min_element(hs.begin(), hs.end()), *std::max_element(hs.begin(), hs.end()),
           *std::min_element(mean.begin(), mean.end()), *std::max_element(mean.begin(), mean.end()), climb);
}

// The track is loaded once for all of these.
struct RabbithillRide : ::testing::Test {
    static ride_fixture* f;
    static void SetUpTestSuite() { f = new ride_fixture; }
    static void TearDownTestSuite() {
        delete f;
        f = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(f->loaded);
        ASSERT_FALSE(f->tile_surfaces.empty());
        ASSERT_GT(f->lap_to, f->lap_from);
    }
};
ride_fixture* RabbithillRide::f = nullptr;

TEST_F(RabbithillRide, TheDirtHasNoStepInIt) {
    if (const char* folder = getenv("RUTTMORE_TRACK_PICTURES")) {
        draw_pictures(*f, folder);
        print_figures(*f);
    }
    // 0.2 ft: about twice what the tightest smooth shapes (the whoops, the hairpin) give here.
    const std::vector<seam> seams = find_seams(*f, 0.2f);
    EXPECT_TRUE(seams.empty()) << "steps in the riding surface, " << describe_seams(seams);
}

TEST_F(RabbithillRide, EveryObjectStandsOnTheGround) {
    const std::string objects = objects_off_the_ground(*f, 0.15f);
    EXPECT_TRUE(objects.empty()) << "objects off the ground:\n" << objects;
}

TEST_F(RabbithillRide, GatesSpanTheDirtAndLeadFromOneToTheNextOnIt) {
    const std::string gates = narrow_gates(*f, 4.0f);
    EXPECT_TRUE(gates.empty()) << "gates the edge of the dirt can miss:\n" << gates;
    const std::string lines = lines_off_the_dirt(*f, 0.15f, 8.0f);
    EXPECT_TRUE(lines.empty()) << "gate-to-gate lines off the dirt:\n" << lines;
}

}  // namespace
