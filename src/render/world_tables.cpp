// The world renderer's arithmetic: projection extents, depth distances, flagger timelines, the
// ghost fade, billboard keys, sorting and batching, and the flares' screen tests.
#include "render/world_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "sim/physics.h"

// Stateless helpers that work only on their arguments. The extents tx and ty are tangents of the
// half angles: the field of view spans a 4:3 picture, and wider windows keep its height, so 90
// degrees at 1920 x 1080 gives ty 0.75 and tx 1.333. The flare functions measure screen positions
// in those same tangents. For billboards, keys feed the radix sort, whose index order the batching
// then rearranges without changing what covers what.
void projection_extents(int width, int height, float fov_degrees, float* tx, float* ty) {
    // A minimised window reports 0 x 0: treat it as one pixel rather than divide by zero.
    const float w = float(std::max(width, 1)), h = float(std::max(height, 1));
    const float half = fov_degrees * pi_f / 360.0f;
    if (w / h > 4.0f / 3.0f) {
        *ty = std::tan(half) * 0.75f;
        *tx = (w / h) * *ty;
    } else {
        *tx = std::tan(half);
        *ty = *tx * h / w;
    }
}

// Undoes the perspective depth for near 0.25 and far 5000, then rescales linearly: depth 0 gives 0
// and depth 1 about 1. flare_depth uses the same scale, so the two compare directly.
float depth_to_distance(float depth) {
    return ((1.0f / (depth * 4999.75f - 5000.0f)) * -1250.0f - 0.25f) * 0.00020001f;
}

start_flagger_pose start_flagger_at(float t, int hold_ticks, float walk_time) {
    // The hold is cut to whole seconds, and every later stage is an offset from it.
    const float t0 = std::floor(float(hold_ticks) * tick_length);
    start_flagger_pose pose;
    // Without a walk time the flagger jumps to the end at t0 + 1, which also avoids the division;
    // texture 3 is then skipped.
    if (walk_time > 0.0f)
        pose.walk = clampf((t - (t0 + 1.0f)) / walk_time, 0.0f, 1.0f);
    else
        pose.walk = t >= t0 + 1.0f ? 1.0f : 0.0f;
    if (t < t0 + 0.1f)
        pose.texture = 0;
    else if (t < t0 + 0.4f)
        pose.texture = 1;
    else if (t < t0 + 1.0f)
        pose.texture = 2;
    else if (t < t0 + 1.0f + walk_time)
        pose.texture = 3;
    else
        pose.texture = 4;
    return pose;
}

int lap_board_lap(int gates_passed, int first_lap_gates, int lap_gates) {
    const int n = std::max(lap_gates, 1);
    // The lap changes one gate early: with 10 first-lap gates and 8 per lap, 9 passed gives lap 1
    // and 17 gives lap 2.
    if (gates_passed + 1 < first_lap_gates)
        return 0;
    return (gates_passed + 1 - first_lap_gates) / n + 1;
}

int lap_board_texture(int lap, int finishing_lap, int halfway_lap) {
    // Order decides ties: a halfway lap that is also the last but one shows 2, not 1.
    if (lap >= finishing_lap)
        return 3;
    if (lap == finishing_lap - 1)
        return 2;
    if (lap == halfway_lap)
        return 1;
    return 0;
}

int marshal_gate(int gates_passed, const int32_t* lap_sequence, int first_lap_count, int normal_lap_count) {
    int entry = gates_passed;
    if (entry < 0)
        return -1;
    if (entry >= first_lap_count) {
        if (normal_lap_count < 1)
            return -1;
        // The sequence holds the first lap, then one normal lap that repeats: with counts 10 and
        // 8, entry 19 wraps to 11.
        entry = first_lap_count + (entry - first_lap_count) % normal_lap_count;
    }
    if (entry >= first_lap_count + normal_lap_count)
        return -1;
    const int32_t gate = lap_sequence[entry];
    // Some entries carry an added 100000, which is removed to leave the plain gate index.
    return gate >= 100000 ? gate - 100000 : gate;
}

int flagger_alert(const int32_t checkpoints[4], const unsigned char* gate_flags, int gate_count) {
    for (int k = 0; k < 4; k++)
        if (checkpoints[k] >= 0 && checkpoints[k] < gate_count && gate_flags[checkpoints[k]])
            return 1;
    return 0;
}

float ghost_fade(float distance, float fade_distance) {
    // The slider reaches 0, where the formula would divide by zero.
    if (!(fade_distance > 0.0f))
        return 1.0f;
    const float half = fade_distance * 0.5f;
    // Ghosts are invisible up to half the fade distance and solid from all of it: at 10 ft, a
    // distance of 7.5 gives 0.5.
    return clampf((distance - half) / (fade_distance - half), 0.0f, 1.0f);
}

uint32_t billboard_key(vec3 b, vec3 p, float extra) {
    // Far-off positions would leave the key's 32 bits: clamp instead of wrapping.
    const double k = std::floor((double(dot(b, p)) + double(extra)) * 1024.0 + 16777216.0);
    // Written negated so that NaN also gives 0 and never reaches the integer conversion.
    if (!(k > 0.0))
        return 0;
    if (k >= 4294967295.0)
        return 4294967295u;
    return uint32_t(k);
}

// Sorts ascending by key, lowest byte first. Each pass is stable, which preserves the earlier
// passes' work and leaves equal keys in input order. Keys are looked up by billboard index, and
// scratch needs count entries.
void billboard_radix_sort(int32_t* indices, int32_t* scratch, int count, const uint32_t* keys) {
    int32_t* from = indices;
    int32_t* to = scratch;
    for (int pass = 0; pass < 4; pass++) {
        const int shift = pass * 8;
        int counts[256] = {};
        for (int i = 0; i < count; i++)
            counts[(keys[from[i]] >> shift) & 255]++;
        int sum = 0;
        // Turns the counts into each bucket's first output position.
        for (int& c : counts) {
            const int n = c;
            c = sum;
            sum += n;
        }
        for (int i = 0; i < count; i++)
            to[counts[(keys[from[i]] >> shift) & 255]++] = from[i];
        std::swap(from, to);
    }
    // Four passes end where they began: the result is in indices.
}

int billboard_spans_overlap(const billboard_span& v, const billboard_span& l) {
    const auto cross = [](float x1, float z1, float x2, float z2) { return x1 * z2 - x2 * z1; };
    const float v_left_x = v.x - v.hx, v_left_z = v.z - v.hz, v_right_x = v.x + v.hx, v_right_z = v.z + v.hz;
    const float l_left_x = l.x - l.hx, l_left_z = l.z - l.hz, l_right_x = l.x + l.hx, l_right_z = l.z + l.hz;
    // Compares directions from the origin, not distances: each span's right end must lie beyond
    // the other's left end. Spans that merely touch do not overlap.
    return cross(l_right_x, l_right_z, v_left_x, v_left_z) < 0.0f && cross(v_right_x, v_right_z, l_left_x, l_left_z) < 0.0f;
}

int billboard_batch_window(int bbopt) {
    if (bbopt <= 1)
        return 0;
    return std::min(bbopt, 64);
}

void billboard_batch(int32_t* order, int count, int window, const uint32_t* textures, const billboard_span* spans) {
    if (window <= 1)
        return;
    for (int l = 0; l + 1 < count; l++) {
        const uint32_t texture = textures[order[l]];
        const int last = std::min(count - 1, l + window - 1);
        int m = 0;
        // Only the nearest match is tried; m stays 0 when the window has none, and 1 means it
        // already follows.
        for (int k = l + 1; k <= last; k++)
            if (textures[order[k]] == texture) {
                m = k - l;
                break;
            }
        if (m < 2)
            continue;
        const int32_t moving = order[l + m];
        bool blocked = false;
        // Moving it forward draws it before the billboards it skips, so it must overlap none of
        // them. Textures A B A become A A B only if the second A is clear of B.
        for (int k = l + 1; k < l + m && !blocked; k++)
            blocked = billboard_spans_overlap(spans[moving], spans[order[k]]) != 0;
        if (blocked)
            continue;
        memmove(&order[l + 2], &order[l + 1], sizeof(int32_t) * size_t(m - 1));
        order[l + 1] = moving;
    }
}

int flare_on_screen(vec3 e, float tx, float ty, float* sx, float* sy) {
    // A point flare at the eye passes the four tests with zeros; it has no direction to show.
    if (!(e.z < 0.0f))
        return 0;
    // The eye looks down negative z, so these keep |x| within tx times the distance, and |y|
    // within ty times it.
    if (!(e.x - tx * e.z >= 0.0f && -e.x - tx * e.z >= 0.0f && e.y - ty * e.z >= 0.0f && -e.y - ty * e.z >= 0.0f))
        return 0;
    *sx = -e.x / e.z;
    *sy = -e.y / e.z;
    return 1;
}

int flare_pixel(float sx, float sy, float tx, float ty, int width, int height, int* px, int* py) {
    *px = int(float(width) * clampf((sx + tx) / (2.0f * tx), 0.0f, 1.0f));
    *py = int(float(height) * clampf((sy + ty) / (2.0f * ty), 0.0f, 1.0f));
    // A flare exactly on the right or top edge maps to width or height, one past the last pixel,
    // and is rejected.
    return *px >= 0 && *px < width && *py >= 0 && *py < height;
}

float flare_edge_fade(float sx, float sy, float tx, float ty) {
    // The fading border is equally wide on both axes, 1/32 of the smaller extent.
    const float k = std::min(tx, ty) / 32.0f;
    const auto fade = [k](float s, float t) {
        if (s < k - t)
            return clampf((s + t) / k, 0.0f, 1.0f);
        if (s > t - k)
            return clampf((t - s) / k, 0.0f, 1.0f);
        return 1.0f;
    };
    return std::min(fade(sx, tx), fade(sy, ty));
}

float flare_depth(int directional, float eye_z) {
    if (directional)
        return 0.4f;
    return clampf((-eye_z - 0.25f) * 0.00020001f, 0.0f, 1.0f);
}
