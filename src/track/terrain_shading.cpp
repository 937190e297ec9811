// Baked shading: the lit colour of a sample, the pieces presentation uploads it in, painting with
// a dithered step, and the deformation that thrown dirt makes.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/jobs.h"
#include "platform/vec.h"
#include "resources/image.h"
#include "track/terrain.h"
#include "track/terrain_internal.h"

namespace {

// The ring order matters: entries k and k + 1 are next to each other and entry 7 closes on entry
// 0, so terrain_shade_sample can build a closed fan whose face normals point up.
constexpr int neighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

// Does not check its coordinates, so callers clamp x and z to the grid first.
unsigned char* stored_at(terrain* t, int x, int z) {
    return &t->shading[(size_t(z) * t->samples_per_side + x) * 3];
}

}  // namespace

// The smallest power of two that covers the samples left from this piece on plus 64 for the
// borders, capped at 512. A need of 100 gives 128, and 576 gives 512.
int shading_piece_texels(const terrain* t, int piece) {
    const int need = (1 << (t->depth + 1)) - shading_piece_samples * piece + 64;
    int w = 1;
    while (w < need && w < 512)
        w <<= 1;
    return w;
}

// Only reads the terrain and writes out, width and height, so several pieces can be built at once.
void shading_piece_build(const terrain* t, int k, unsigned char* out, int* width, int* height) {
    const int column = k % t->pieces_per_side, row = k / t->pieces_per_side;
    const int wx = shading_piece_texels(t, column), wz = shading_piece_texels(t, row);
    const int last = t->samples_per_side - 1;
    const int p = t->samples_per_side;
    // A piece starts 32 samples before its own first one, so column 0 starts at -32. There texels
    // 0 to 31 repeat sample 0, and texel 32 is the first real copy.
    const int x_first = shading_piece_samples * column - 32;
    // Texels u in [inside_from, inside_to) read samples inside the grid, one run a row.
    const int inside_from = clamp_int(-x_first, 0, wx), inside_to = clamp_int(last + 1 - x_first, inside_from, wx);
    for (int v = 0; v < wz; v++) {
        // Rows beyond the grid repeat the nearest edge row.
        const int z = clamp_int(shading_piece_samples * row - 32 + v, 0, last);
        const unsigned char* source = &t->shading[size_t(z) * p * 3];
        unsigned char* texel = &out[size_t(v) * wx * 3];
        for (int u = 0; u < inside_from; u++)
            memcpy(texel + u * 3, source, 3);
        if (inside_to > inside_from)
            memcpy(texel + inside_from * 3, source + size_t(x_first + inside_from) * 3,
                   size_t(inside_to - inside_from) * 3);
        for (int u = inside_to; u < wx; u++)
            memcpy(texel + u * 3, source + size_t(last) * 3, 3);
    }
    mip_chain_rgb(out, wx, wz);
    *width = wx;
    *height = wz;
}

// Piece first + k goes to out[k] and sizes[k]. Jobs share nothing else that they write, so the
// buffers must not overlap.
void shading_pieces_build(const terrain* t, int first, int count, unsigned char* const* out, int (*sizes)[2]) {
    job_pool_run(count, [&](int k) { shading_piece_build(t, first + k, out[k], &sizes[k][0], &sizes[k][1]); });
}

// Computes the light from the heights alone and never reads the stored shading, which lets
// shading_paint measure how far paint has moved a sample from it.
void terrain_shade_sample(const terrain* t, int x, int z, unsigned char rgb[3]) {
    const int last = t->samples_per_side - 1;
    x = clamp_int(x, 0, last);
    z = clamp_int(z, 0, last);
    const float l = t->spacing;
    const float c[3] = {float(x) * l, sample_clamped(t, x, z), float(z) * l};
    float points[8][3];
    for (int k = 0; k < 8; k++) {
        // Past the edge the position still steps outward while the height comes from
        // sample_clamped, so border triangles keep their width.
        const int nx = x + neighbours[k][0], nz = z + neighbours[k][1];
        points[k][0] = float(nx) * l - c[0];
        points[k][1] = sample_clamped(t, nx, nz) - c[1];
        points[k][2] = float(nz) * l - c[2];
    }
    float sum[3] = {0, 0, 0};
    for (int k = 0; k < 8; k++) {
        // The face normal of the fan triangle between neighbours k and k + 1.
        float n[3];
        cross3(points[(k + 1) & 7], points[k], n);
        const float length = length3(n);
        // Unit normals give each face the same say whatever its area. A face without area is
        // skipped to avoid dividing by zero.
        if (length > 0)
            for (int i = 0; i < 3; i++)
                sum[i] += n[i] / length;
    }
    const float length = length3(sum);
    // Straight up stands in when the face normals sum to zero.
    float n[3] = {0, 1, 0};
    if (length > 0)
        for (int i = 0; i < 3; i++)
            n[i] = sum[i] / length;
    const shading_light& sun = t->light;
    const float d = std::clamp(dot3(sun.sun_vector, n), 0.0f, 1.0f);
    // A shadow of 0 leaves the full sun and 255 removes it. The ambient part is not shadowed.
    const float shadow = t->shadows ? float(t->shadows[size_t(z) * t->samples_per_side + x]) : 0.0f;
    const float light = d * (1.0f - shadow / 255.0f);
    for (int i = 0; i < 3; i++) {
        // Light is stored at half scale: a sum of 1.0 becomes 127 and 2.0 becomes 255. The float
        // is limited before the cast because converting an out-of-range float to int is undefined.
        const float v = (sun.sun_color[i] * light + sun.ambient[i]) * 0.5f * 255.0f;
        rgb[i] = (unsigned char)clamp_int(int(clamp_for_index(v, 1000.0f)), 0, 255);
    }
}

// Both corners are inclusive. Stored colours are replaced, so painting inside the rectangle is
// lost.
void shading_recompute(terrain* t, int x0, int z0, int x1, int z1) {
    const int last = t->samples_per_side - 1;
    x0 = clamp_int(x0, 0, last);
    x1 = clamp_int(x1, 0, last);
    z0 = clamp_int(z0, 0, last);
    z1 = clamp_int(z1, 0, last);
    for (int z = z0; z <= z1; z++)
        for (int x = x0; x <= x1; x++)
            terrain_shade_sample(t, x, z, stored_at(t, x, z));
    shading_dirty_rect(t, x0, z0, x1, z1);
}

void shading_dirty_rect(terrain* t, int x0, int z0, int x1, int z1) {
    const int w = t->pieces_per_side;
    if (!t->dirty_pieces || w < 1)
        return;
    const int s = shading_piece_samples;
    for (int r = clamp_int(z0 / s, 0, w - 1); r <= clamp_int(z1 / s, 0, w - 1); r++)
        for (int c = clamp_int(x0 / s, 0, w - 1); c <= clamp_int(x1 / s, 0, w - 1); c++)
            bit_set(t->dirty_pieces, r * w + c);
}

// Moves the stored colour towards computed plus offset by the fraction strength. With stored 100,
// computed 120, offset -32 and strength 0.25, v is -3 and 97 is stored; strength 1 lands on 88. It
// marks no piece dirty, so the caller has to.
void shading_paint(terrain* t, int x, int z, float strength, const int offset[3]) {
    const int last = t->samples_per_side - 1;
    x = clamp_int(x, 0, last);
    z = clamp_int(z, 0, last);
    unsigned char computed[3];
    terrain_shade_sample(t, x, z, computed);
    unsigned char* stored = stored_at(t, x, z);
    const uint32_t k = 29773421u;
    // The threshold comes from tick and position only, so the same tick gives the same result, and
    // the three channels share it.
    const uint32_t hash = uint32_t(t->tick) * k + uint32_t(z) * k + uint32_t(x) * k + 12345u;
    const float threshold = float((hash >> 16) & 4095) / 4095.0f;
    for (int i = 0; i < 3; i++) {
        const int diff = int(stored[i]) - int(computed[i]);
        const float v = float(offset[i] - diff) * strength;
        // Dithering lets steps below one add up over time: v = -0.25 has floor -1 and fraction
        // 0.75, so the step is 0 for about three thresholds in four and -1 for the rest.
        const float f = std::floor(clamp_for_index(v, 1024.0f));
        const int step = int(f) + (v - f > threshold ? 1 : 0);
        stored[i] = (unsigned char)clamp_int(int(stored[i]) + step, 0, 255);
    }
}

void terrain_deform(terrain* t, float x, float z, float amount) {
    if (amount == 0 || !std::isfinite(amount) || !t->heights)
        return;
    const float limit = float(t->samples_per_side) + 4.0f;
    const float fx = clamp_for_index(x / t->spacing, limit);
    const float fz = clamp_for_index(z / t->spacing, limit);
    // The 4 by 4 block surrounds the point: fx = 10.3 gives samples 9 to 12.
    const int bx = int(std::floor(fx)) - 1, bz = int(std::floor(fz)) - 1;
    float weights[4][4];
    float total = 0;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const float dx = float(bx + i) - fx, dz = float(bz + j) - fz;
            const float d = std::sqrt(dx * dx + dz * dz);
            const float u = d / 2;
            // Smooth falloff: 1 at distance 0, 0.5 at distance 1 and 0 from distance 2 on.
            weights[j][i] = d > 2 ? 0.0f : 1 - 3 * u * u + 2 * u * u * u;
            total += weights[j][i];
        }
    if (!(total > 0))
        return;
    const int p = t->samples_per_side;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const int si = bx + i, sj = bz + j;
            // The sixteen shares add up to 1, so amount is the total height change. Shares that
            // fall off the grid are dropped.
            const float w = weights[j][i] / total;
            // A height change alters the computed light of the samples around it, so their paint
            // is saved as stored minus computed before the height moves. Repainting at strength 1
            // afterwards puts the same difference on the new light.
            int kept[3][3][3];
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++) {
                    const int nx = clamp_int(si + dx, 0, p - 1), nz = clamp_int(sj + dz, 0, p - 1);
                    unsigned char computed[3];
                    terrain_shade_sample(t, nx, nz, computed);
                    for (int c = 0; c < 3; c++)
                        kept[dz + 1][dx + 1][c] = int(stored_at(t, nx, nz)[c]) - int(computed[c]);
                }
            if (si >= 0 && sj >= 0 && si < p && sj < p && !t->edit_lock) {
                float& h = t->heights[size_t(sj) * p + si];
                h += amount * w;
                t->modified = 1;
                // The height range only widens here; filling a peak back in does not shrink it.
                t->height_max = std::max(t->height_max, h);
                t->height_min = std::min(t->height_min, h);
            }
            for (int dz = -1; dz <= 1; dz++)
                for (int dx = -1; dx <= 1; dx++)
                    shading_paint(t, si + dx, sj + dz, 1.0f, kept[dz + 1][dx + 1]);
            // Pulls the sample towards a darker, redder tone: computed 120, 120, 120 aims at 88,
            // 56, 56. The strength is at most 1/16, so the colour builds up over repeated calls.
            const int earth[3] = {-32, -64, -64};
            shading_paint(t, si, sj, w * 0.0625f, earth);
        }
    // Dug ground shows once its pieces are uploaded again (one per frame).
    shading_dirty_rect(t, bx - 1, bz - 1, bx + 4, bz + 4);
}
