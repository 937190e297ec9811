// make_models OUTDIR: writes the bikes' and rider's models with their levels of detail and their
// textures: each bike stem's parts and default graphics, the wheels, the rider's skinned body,
// first-person body, number model and helmet, the skins the menus list, and a normal and a
// specular map beside every texture. Every colour scheme and pattern here is the game's own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/bike_models.h"
#include "common/image_write.h"
#include "common/km_write.h"
#include "common/pack.h"
#include "sim/bike_catalogue.h"

namespace {

// Paints textures by formula and writes them beside the generated models, all into one folder. A
// canvas holds colour, height and shine for each pixel; the paint functions fill it one atlas
// rectangle at a time from a scheme of colours and a pattern number, and the writer turns it into
// three PNG files. main starts each picture on a fresh canvas, so nothing carries over from one
// skin to the next. Models arrive as lists of detail levels, and a level is checked before it is
// written. A failure is remembered in the writer while the run goes on, and it decides the exit
// code.
struct rgb {
    float r, g, b;
};
// Linear blend: t = 0 gives a, t = 1 gives c. t is not clamped, so callers keep it within 0..1.
rgb mix(rgb a, rgb c, float t) { return {a.r + (c.r - a.r) * t, a.g + (c.g - a.g) * t, a.b + (c.b - a.b) * t}; }
// The result may pass 1 when k does; the clamp waits until byte_of, so brightening steps can be
// chained.
rgb scale(rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }

// A small reproducible noise for paint and rubber grain.
float hash_noise(int x, int y, int seed) {
    // The arithmetic is unsigned, so overflow wraps by definition and the same x, y and seed give
    // the same grain on every run.
    uint32_t h = uint32_t(x) * 73856093u ^ uint32_t(y) * 19349663u ^ uint32_t(seed) * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    // Keeps the low 16 bits, giving a value from 0 to 1 with both ends possible.
    return float(h & 0xffff) / 65535.0f;
}

// A picture being painted, with a height field (for its normal map) and a shine value (its
// specular map) per pixel.
struct canvas {
    // Width and height in pixels. Keep it even: the maps are made at size / 2 from blocks of 2 by
    // 2 pixels, so an odd last row and column would have no block of their own.
    int size;
    std::vector<rgb> colour;
    // Relative height: 0 is the flat surface, 1 a raised part such as a tyre knob and -1 a hole or
    // vent. Only differences between neighbours reach the normal map.
    std::vector<float> height;
    std::vector<float> shine;
    // Pixels that no region paints stay mid grey, flat and slightly shiny. The three arrays share
    // one index, y * size + x.
    explicit canvas(int n) : size(n), colour(size_t(n) * n, {0.5f, 0.5f, 0.5f}), height(size_t(n) * n, 0.0f),
                             shine(size_t(n) * n, 0.3f) {}

    // Calls paint(s, t, x, y) for each pixel of a region (s, t 0..1 across it), which sets the
    // colour, height and shine through the references.
    void region(atlas_rect r, const std::function<void(float, float, int, int, rgb&, float&, float&)>& paint) {
        // Both edges are rounded the same way, so rectangles sharing an edge value meet with
        // neither a gap nor an overlap. The end pixel is excluded. Rectangles must lie within
        // 0..1, because the index below has no bounds check.
        const int x0 = int(std::lround(r.u0 * float(size))), x1 = int(std::lround(r.u1 * float(size)));
        const int y0 = int(std::lround(r.v0 * float(size))), y1 = int(std::lround(r.v1 * float(size)));
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) {
                // Samples at the pixel's centre, so s and t never reach exactly 0 or 1: a region
                // 64 pixels wide runs from 0.0078 to 0.9922. An empty region never gets here, so
                // there is no division by zero.
                const float s = (float(x - x0) + 0.5f) / float(x1 - x0);
                const float t = (float(y - y0) + 0.5f) / float(y1 - y0);
                const size_t i = size_t(y) * size_t(size) + size_t(x);
                // x and y are positions in the whole picture, not in the region. Noise and checks
                // built on them keep their size in pixels, while patterns built on s and t stretch
                // with the rectangle.
                paint(s, t, x, y, colour[i], height[i], shine[i]);
            }
    }
    // A flat colour with a grain of the given strength and a fixed shine.
    void plain(atlas_rect r, rgb c, float grain, float gloss, int seed) {
        region(r, [&](float, float, int x, int y, rgb& out, float& h, float& sh) {
            // The factor runs from 1 - grain to 1 + grain, so the mean colour stays c: a grain of
            // 0.03 varies the brightness between 0.97 and 1.03.
            out = scale(c, 1.0f - grain + 2.0f * grain * hash_noise(x, y, seed));
            h = 0.0f;
            sh = gloss;
        });
    }
};

// Clamps before scaling, since painted colours may exceed 1 and an unclamped value would wrap in
// the byte. Halves round up: 0.5 becomes 127.5 and then 128, which is the neutral value of a
// normal map's x and y.
unsigned char byte_of(float v) { return (unsigned char)std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255.0f); }

std::string colour_png(const canvas& c) {
    std::vector<unsigned char> px;
    px.reserve(c.colour.size() * 3);
    for (const rgb& p : c.colour) {
        px.push_back(byte_of(p.r));
        px.push_back(byte_of(p.g));
        px.push_back(byte_of(p.b));
    }
    return png_file_bytes(px.data(), c.size, c.size, 3);
}

// The maps at half the picture's size: the normal map from the height field's slopes (tangent
// space, up = +z), the specular map from the shine.
std::string normal_png(const canvas& c) {
    const int n = c.size / 2;
    std::vector<unsigned char> px;
    const auto h = [&](int x, int y) {
        // Clamping repeats the edge pixel, so the slope at the picture's border is taken against
        // the border itself. The clamp is for the whole picture only: at a border between two
        // regions, the neighbour's height counts.
        x = std::min(std::max(x, 0), c.size - 1);
        y = std::min(std::max(y, 0), c.size - 1);
        return c.height[size_t(y) * size_t(c.size) + size_t(x)];
    };
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            const int sx = 2 * x, sy = 2 * y;
            // Each output pixel covers source pixels sx and sx + 1, and the slope is taken between
            // the pixels just outside that pair. The 1.5 sets how strong the relief looks. A rise
            // of 1 along x gives dx = 1.5, a normal of (-0.83, 0, 0.55) and the bytes 21, 128,
            // 198.
            const float dx = (h(sx + 2, sy) - h(sx - 1, sy)) * 1.5f;
            const float dy = (h(sx, sy + 2) - h(sx, sy - 1)) * 1.5f;
            // The normal leans away from rising height. y keeps the sign of its slope because rows
            // count downward, so the map's positive y points to earlier rows.
            float nx = -dx, ny = dy, nz = 1.0f;
            const float l = std::sqrt(nx * nx + ny * ny + nz * nz);
            px.push_back(byte_of(0.5f + 0.5f * nx / l));
            px.push_back(byte_of(0.5f + 0.5f * ny / l));
            px.push_back(byte_of(0.5f + 0.5f * nz / l));
        }
    return png_file_bytes(px.data(), n, n, 3);
}

std::string specular_png(const canvas& c) {
    const int n = c.size / 2;
    std::vector<unsigned char> px;
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            float s = 0.0f;
            // Averages the 2 by 2 block under the output pixel: k / 2 picks the row and k % 2 the
            // column. The result has one channel, as shine has no colour.
            for (int k = 0; k < 4; k++)
                s += c.shine[size_t(2 * y + k / 2) * size_t(c.size) + size_t(2 * x + k % 2)];
            px.push_back(byte_of(s / 4.0f));
        }
    return png_file_bytes(px.data(), n, n, 1);
}

// ---- the bikes' graphics ----

struct bike_scheme {
    // main covers the plastics, accent the graphics and the spring, and plate both the side panels
    // and the back of the number plate.
    rgb main, accent, seat, frame, plate;
    int art;          // 0 diagonal bands, 1 chevrons, 2 wide stripe with pinstripes
    bool carbon_can;  // silencer in carbon black instead of aluminium
};

constexpr rgb white = {0.93f, 0.93f, 0.92f};
constexpr rgb black = {0.06f, 0.06f, 0.07f};
constexpr rgb silver = {0.72f, 0.73f, 0.75f};
constexpr rgb graphite = {0.22f, 0.23f, 0.25f};

void paint_bike(canvas& c, const bike_scheme& k) {
    using namespace bike_atlas;
    c.plain(plastic, k.main, 0.03f, 0.6f, 1);
    c.region(shroud_art, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        rgb col = k.main;
        // d runs from 0 to 1.8, so bands repeating every third of a unit appear about five times.
        // At s = 0.5, t = 0.3, d is 0.7 and band is 0.1, inside the accent; at t = 0.2 band is
        // 0.8, which stays in the main colour.
        const float d = s * 0.8f + t;  // along the diagonal, front-top to rear-bottom
        if (k.art == 0) {
            const float band = std::fmod(d * 3.0f, 1.0f);
            if (band < 0.28f)
                col = k.accent;
            else if (band < 0.33f)
                col = white;
        } else if (k.art == 1) {
            // Lines of equal v bend at t = 0.5, where s is greatest, which makes the chevrons
            // point towards growing s. The pattern repeats every 0.5: an accent of 0.16, a black
            // edge of 0.04, then the main colour.
            const float v = std::fabs(t - 0.5f) * 1.4f + s * 1.6f;
            const float band = std::fmod(v, 0.5f);
            if (band < 0.16f)
                col = k.accent;
            else if (band < 0.2f)
                col = black;
        } else {
            // Any art value other than 0 or 1 lands here. The stripe spans 0.38 to 0.68 and the
            // pinstripes 0.305 to 0.355 and 0.705 to 0.755, which leaves a gap of 0.025 in the
            // main colour on both sides.
            if (t > 0.38f && t < 0.68f)
                col = k.accent;
            if (std::fabs(t - 0.33f) < 0.025f || std::fabs(t - 0.73f) < 0.025f)
                col = white;
        }
        out = scale(col, 0.97f + 0.06f * hash_noise(x, y, 2));
        h = 0.0f;
        sh = 0.65f;
    });
    c.region(side_panel, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        const bool border = s < 0.07f || s > 0.93f || t < 0.09f || t > 0.91f;
        out = scale(border ? k.main : k.plate, 0.97f + 0.05f * hash_noise(x, y, 3));
        h = 0.0f;
        sh = 0.55f;
    });
    c.region(seat, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Ribs across the seat for grip; a band of the accent along its side.
        const float rib = 0.5f + 0.5f * std::cos(s * 60.0f);
        out = scale(t > 0.72f ? mix(k.seat, k.accent, 0.6f) : k.seat, 0.85f + 0.15f * rib + 0.05f * hash_noise(x, y, 4));
        // The ribs are raised only above the side band; in the band they still shade the colour
        // but leave the surface flat.
        h = t < 0.72f ? rib * 0.6f : 0.0f;
        sh = 0.12f;
    });
    c.plain(frame_metal, k.frame, 0.04f, 0.7f, 5);
    c.region(engine, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        // The share of silver swings between 0.1 and 0.6 over almost one full wave, so the
        // castings look unevenly lit without any relief.
        out = scale(mix(graphite, silver, 0.35f + 0.25f * std::sin(t * 6.0f)), 0.9f + 0.1f * hash_noise(x, y, 6));
        h = 0.0f;
        sh = 0.5f;
    });
    c.region(engine_fins, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Fourteen fins, each taking half of its period. The same value drives colour and height,
        // so the bright bars are also the raised ones.
        const float fin = std::fmod(t * 14.0f, 1.0f) < 0.5f ? 1.0f : 0.0f;
        out = scale(mix(graphite, silver, 0.25f + 0.45f * fin), 0.92f + 0.08f * hash_noise(x, y, 7));
        h = fin;
        sh = 0.45f;
    });
    c.region(exhaust, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        const rgb gold = {0.75f, 0.58f, 0.3f}, blue = {0.3f, 0.32f, 0.55f};
        // Two blends that meet at pure blue where t = 0.5, so there is no visible step: t = 0.25
        // is half gold and half blue, t = 0.75 half blue and half silver.
        out = scale(t < 0.5f ? mix(gold, blue, t * 2.0f) : mix(blue, silver, (t - 0.5f) * 2.0f),
                    0.92f + 0.08f * hash_noise(x, y, 8));
        h = 0.0f;
        sh = 0.8f;
    });
    c.region(silencer, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // The weave is a check of 3 by 3 pixels counted in picture pixels, so its cells stay
        // square whatever the rectangle's proportions.
        rgb col = k.carbon_can ? (((x / 3 + y / 3) % 2) ? graphite : black) : silver;
        if (t > 0.8f || t < 0.06f)
            col = graphite;  // end caps
        // Comes after the end caps, but its t range of 0.3 to 0.7 keeps clear of them.
        if (std::fabs(s - 0.25f) < 0.08f && t > 0.3f && t < 0.7f)
            col = k.accent;  // a plain band, no maker's name
        out = scale(col, 0.94f + 0.06f * hash_noise(x, y, 9));
        h = 0.0f;
        sh = k.carbon_can ? 0.6f : 0.9f;
    });
    c.plain(chrome, {0.86f, 0.87f, 0.9f}, 0.02f, 1.0f, 10);
    // The qualified name is the atlas rectangle and the plain one this file's colour, which hides
    // the name brought in by the using directive. Dropping the qualifier would pass a colour where
    // a rectangle is needed.
    c.plain(bike_atlas::black, black, 0.08f, 0.15f, 11);
    c.plain(plate_back, k.plate, 0.02f, 0.5f, 12);
    c.plain(fork_gold, {0.82f, 0.64f, 0.25f}, 0.02f, 0.95f, 13);
    c.region(spring, [&](float s, float t, int, int, rgb& out, float& h, float& sh) {
        // Adding s tilts the coils into a helix. Going once across s moves the pattern by exactly
        // one coil, so the left and right edges match where they meet.
        const float coil = std::fmod(s + t * 8.0f, 1.0f) < 0.55f ? 1.0f : 0.0f;
        out = mix(black, k.accent, coil);
        h = coil;
        sh = 0.5f;
    });
    c.region(chain, [&](float s, float, int, int, rgb& out, float& h, float& sh) {
        const float link = std::fmod(s * 40.0f, 1.0f) < 0.5f ? 1.0f : 0.0f;
        out = mix(black, graphite, link);
        h = link;
        sh = 0.4f;
    });
    c.plain(accent, k.accent, 0.03f, 0.6f, 14);
    c.region(alloy, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Fine lines about thirteen to the region, in colour only: brightness varies from 0.84 to
        // 1.02 while the height stays flat.
        out = scale(silver, 0.9f + 0.06f * std::sin(t * 80.0f) + 0.06f * hash_noise(x, y, 15));
        h = 0.0f;
        sh = 0.85f;
    });
}

// ---- wheels ----

struct wheel_scheme {
    rgb rim, hub, spoke;
};

void paint_wheels(canvas& c, const wheel_scheme& k) {
    using namespace wheel_atlas;
    const rgb rubber = {0.1f, 0.095f, 0.09f};
    c.region(tread, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Staggered knob blocks: t runs across the tyre, s around it (eight repeats).
        const float row = std::fmod(s * 6.0f, 1.0f);
        // s * 3 completes one period for every two of the six rows, so odd flips from row to row.
        // The row count must stay even, or two rows with the same offset would meet where the
        // texture repeats.
        const bool odd = std::fmod(s * 3.0f, 1.0f) >= 0.5f;
        // Odd rows move by half a block. At t = 0.125 an even row is in the middle of a knob
        // (0.5), while an odd row gives 1.0, which wraps to 0 and falls in the groove.
        const float across = std::fmod(t * 4.0f + (odd ? 0.5f : 0.0f), 1.0f);
        const bool knob = row > 0.15f && row < 0.85f && across > 0.15f && across < 0.85f;
        out = scale(knob ? scale(rubber, 1.35f) : scale(rubber, 0.6f), 0.85f + 0.3f * hash_noise(x, y, 20));
        h = knob ? 1.0f : 0.0f;
        sh = 0.06f;
    });
    c.region(sidewall, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        out = scale(rubber, (std::fabs(t - 0.5f) < 0.05f ? 1.4f : 1.0f) * (0.9f + 0.2f * hash_noise(x, y, 21)));
        h = 0.0f;
        sh = 0.08f;
    });
    c.region(rim, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        out = scale(k.rim, (t < 0.15f || t > 0.85f ? 0.75f : 1.0f) * (0.95f + 0.05f * hash_noise(x, y, 22)));
        h = 0.0f;
        sh = 0.8f;
    });
    c.plain(hub, k.hub, 0.05f, 0.7f, 23);
    c.plain(spoke, k.spoke, 0.03f, 0.9f, 24);
    c.region(disc, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Twenty-four holes around the disc, each filling 35% of its step and kept to the middle
        // of the braking band. Their negative height makes the normal map slope inward at the
        // rims.
        const bool hole = t > 0.3f && t < 0.6f && std::fmod(s * 24.0f, 1.0f) < 0.35f;
        out = scale(hole ? graphite : silver, 0.95f + 0.08f * hash_noise(x, y, 25));
        h = hole ? -1.0f : 0.0f;
        sh = 0.9f;
    });
    c.plain(sprocket, {0.7f, 0.62f, 0.3f}, 0.05f, 0.7f, 26);
}

// ---- riding gear and helmet ----

struct gear_scheme {
    rgb main, second, trim, boot, glove;
    int art;  // 0 chest chevron, 1 diagonal split, 2 side panels, 3 pixel camouflage
};

void paint_gear(canvas& c, const gear_scheme& k) {
    using namespace gear_atlas;
    // Builds the painter for one side of the jersey. back is captured by value because it is a
    // parameter of this outer lambda and is gone once that returns; k is captured by reference and
    // outlives both region calls.
    const auto jersey = [&](bool back) {
        return [&, back](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
            rgb col = k.main;
            const float cx = std::fabs(s - 0.5f);
            // The chevron's centre line is at t = 0.35 in the middle and climbs to 0.65 at the
            // sides. As t grows upward from the waist, this is a V pointing down.
            if (k.art == 0 && std::fabs(t - 0.35f - cx * 0.6f) < 0.08f)
                col = k.second;
            if (k.art == 1 && s + t * 0.6f > 0.75f)
                col = k.second;
            if (k.art == 2 && cx > 0.3f)
                col = k.second;
            if (k.art == 3) {
                // Integer division gives each block of 9 by 9 pixels one noise value, hence one
                // colour. Front and back use separate seeds so that their blocks differ.
                const float n = hash_noise(x / 9, y / 9, back ? 31 : 30);
                col = n < 0.33f ? k.main : n < 0.66f ? k.second : k.trim;
            }
            // This and the number's ground come after the pattern on purpose: later assignments
            // win, so no art can cover the waist band or run behind the digits.
            if (t < 0.08f)
                col = k.trim;  // waist band
            if (back && t > 0.25f && t < 0.6f && cx < 0.22f)
                col = scale(k.trim, 0.4f);  // ground for the number
            out = scale(col, 0.95f + 0.08f * hash_noise(x, y, 32));
            h = 0.0f;
            sh = 0.2f;
        };
    };
    c.region(jersey_front, jersey(false));
    c.region(jersey_back, jersey(true));
    c.region(sleeve, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        out = scale(std::fabs(t - 0.5f) < 0.12f ? k.second : (s > 0.8f ? k.trim : k.main), 0.95f + 0.08f * hash_noise(x, y, 33));
        h = 0.0f;
        sh = 0.2f;
    });
    c.plain(cuff, k.trim, 0.05f, 0.15f, 34);
    c.region(pants, [&](float s, float, int x, int y, rgb& out, float& h, float& sh) {
        rgb col = std::fmod(s * 2.0f, 1.0f) < 0.3f ? k.second : k.main;
        // Camouflage replaces the leg stripes instead of lying over them. The thresholds give
        // about 40% main, 35% second and 25% trim.
        if (k.art == 3) {
            const float n = hash_noise(x / 9, y / 9, 35);
            col = n < 0.4f ? k.main : n < 0.75f ? k.second : k.trim;
        }
        out = scale(col, 0.94f + 0.08f * hash_noise(x, y, 36));
        h = 0.0f;
        sh = 0.2f;
    });
    c.region(pants_knee, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        const float stitch = std::fmod(t * 10.0f, 1.0f) < 0.12f ? 1.0f : 0.0f;
        out = scale(mix(graphite, k.second, std::fmod(s * 2.0f, 1.0f) < 0.25f ? 0.5f : 0.0f), 0.9f + 0.2f * hash_noise(x, y, 37));
        // The stitching shows only as relief, since the colour above does not use it.
        h = stitch;
        sh = 0.3f;
    });
    c.region(boot, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Buckle straps across the shaft.
        const bool strap = std::fmod(t * 5.0f, 1.0f) < 0.22f;
        out = scale(strap ? graphite : k.boot, 0.94f + 0.08f * hash_noise(x, y, 38));
        h = strap ? 1.0f : 0.0f;
        sh = strap ? 0.8f : 0.45f;
    });
    c.plain(boot_sole, black, 0.1f, 0.05f, 39);
    c.region(glove, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // One raised bar over the middle 60% of the width; the same test selects colour and
        // height, so they stay aligned.
        const bool knuckle = std::fabs(t - 0.3f) < 0.1f && s > 0.2f && s < 0.8f;
        out = scale(knuckle ? k.second : k.glove, 0.94f + 0.08f * hash_noise(x, y, 40));
        h = knuckle ? 1.0f : 0.0f;
        sh = 0.25f;
    });
    c.plain(neck, black, 0.06f, 0.3f, 41);
}

struct helmet_scheme {
    rgb shell, stripe, chin, strap, lens;
    int art;  // 0 centre stripe, 1 side flashes, 2 halves, 3 carbon weave
};

void paint_helmet(canvas& c, const helmet_scheme& k) {
    using namespace helmet_atlas;
    c.region(shell, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        // s runs around the shell from +x, through +z (back) and -x, to the face; t from the top.
        rgb col = k.shell;
        const float around = s;  // 0.75 = the face
        if (k.art == 0 && (std::fabs(around - 0.25f) < 0.05f || std::fabs(around - 0.75f) < 0.05f) && t < 0.8f)
            col = k.stripe;
        if (k.art == 1 && std::fabs(std::fmod(around * 2.0f, 1.0f) - 0.5f) < 0.5f * (1.0f - t) && t > 0.35f)
            col = k.stripe;
        if (k.art == 2 && around > 0.5f)
            col = k.stripe;
        // The weave sets every pixel, using the shell colour at full and at 60% brightness in
        // checks of 4 by 4 pixels, so the stripe colour does not appear on this shell.
        if (k.art == 3)
            col = ((x / 4 + y / 4) % 2) ? k.shell : scale(k.shell, 0.6f);
        // Applied after the pattern, so the lowest tenth of the shell has the chin's colour under
        // every art value.
        if (t > 0.9f)
            col = k.chin;
        out = scale(col, 0.97f + 0.05f * hash_noise(x, y, 50));
        h = 0.0f;
        sh = 0.85f;
    });
    c.plain(peak, k.stripe, 0.03f, 0.8f, 51);
    c.region(chin, [&](float s, float t, int x, int y, rgb& out, float& h, float& sh) {
        const bool vent = std::fabs(s - 0.5f) < 0.2f && std::fmod(t * 6.0f, 1.0f) < 0.4f;
        out = scale(vent ? black : k.chin, 0.96f + 0.06f * hash_noise(x, y, 52));
        h = vent ? -1.0f : 0.0f;
        sh = 0.7f;
    });
    c.plain(goggle_frame, k.strap, 0.04f, 0.5f, 53);
    c.region(lens, [&](float, float t, int x, int y, rgb& out, float& h, float& sh) {
        // Blends 40% of a pale sky tone into the top of the lens, a painted reflection that stays
        // fixed whatever the light does.
        out = scale(mix(k.lens, {0.9f, 0.9f, 0.95f}, t < 0.3f ? 0.4f : 0.0f), 0.97f + 0.04f * hash_noise(x, y, 54));
        h = 0.0f;
        sh = 1.0f;
    });
    c.region(strap, [&](float s, float, int x, int y, rgb& out, float& h, float& sh) {
        out = scale(std::fmod(s * 16.0f, 1.0f) < 0.5f ? k.strap : black, 0.95f + 0.06f * hash_noise(x, y, 55));
        h = 0.0f;
        sh = 0.2f;
    });
    c.plain(vents, black, 0.05f, 0.3f, 56);
}

// ---- writing ----

struct writer {
    std::string folder;
    // Goes from true to false and is never set back, so a later success cannot hide an earlier
    // failure.
    bool ok = true;
    void file(const std::string& name, const std::string& bytes) {
        std::string error;
        if (!write_output_file(folder + "/" + name, bytes, &error)) {
            std::fprintf(stderr, "make_models: %s\n", error.c_str());
            ok = false;
        }
    }
    // A picture with its maps beside it ("<stem>_norm.png", "<stem>_spec.png").
    void picture(const std::string& stem, const canvas& c) {
        file(stem + ".png", colour_png(c));
        file(stem + "_norm.png", normal_png(c));
        file(stem + "_spec.png", specular_png(c));
    }
    void model(const model_file& f) {
        // Drops the three characters of ".km"; the name must end that way for the level names
        // below to come out right.
        const std::string stem = f.name.substr(0, f.name.size() - 3);
        // The game attaches every "<stem>_lod*" file it finds: levels an earlier build wrote at
        // other distances must go.
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty loop instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string old = entry.path().filename().string();
            // A prefix test: rfind starting at 0 can match only at the beginning. The "_lod" keeps
            // stems apart, so cleaning up for yz250f leaves the files of yz250f_se alone.
            if (old.rfind(stem + "_lod", 0) == 0)
                std::filesystem::remove(entry.path(), ec);
        }
        for (size_t k = 0; k < f.levels.size(); k++) {
            // Level 0 is the full model under its own name. Level k takes its suffix from exponent
            // k - 1, so there may be at most one level more than there are exponents.
            const std::string name = k == 0 ? f.name : stem + "_lod" + std::to_string(model_lod_exponents[k - 1]) + ".km";
            const std::string problem = km_check(f.levels[k]);
            if (!problem.empty()) {
                std::fprintf(stderr, "make_models: %s: %s\n", name.c_str(), problem.c_str());
                ok = false;
                // Only the failing level is skipped. Its older file has already been removed if it
                // was a distance level, while an older level 0 stays in place.
                continue;
            }
            file(name, km_text(f.levels[k]));
        }
    }
};

struct stem_family {
    const char* stem;
    bike_style style;
    bike_scheme scheme;
};

constexpr rgb red = {0.8f, 0.07f, 0.08f};
constexpr rgb green = {0.3f, 0.72f, 0.14f};
constexpr rgb yellow = {0.95f, 0.78f, 0.05f};
constexpr rgb blue = {0.1f, 0.25f, 0.75f};
constexpr rgb orange = {0.95f, 0.42f, 0.02f};
constexpr rgb navy = {0.05f, 0.08f, 0.25f};

// Each stem's shapes and default scheme; the families share colours, the stems their outlines.
const stem_family families[] = {
    {"crf250", {false, 0.0f, 0.05f, 0.0f, 0}, {red, white, black, silver, black, 0, false}},
    {"kx250f", {false, 0.02f, 0.0f, 0.02f, 1}, {green, black, black, silver, black, 1, false}},
    {"rmz250", {false, -0.02f, 0.08f, 0.0f, 2}, {yellow, navy, navy, silver, black, 2, false}},
    {"yz250f", {false, 0.03f, 0.03f, 0.03f, 0}, {blue, white, navy, silver, navy, 2, false}},
    {"cr125", {true, -0.02f, 0.02f, 0.0f, 1}, {red, black, graphite, silver, black, 1, true}},
    {"kx125", {true, 0.0f, 0.06f, 0.02f, 2}, {green, white, black, silver, black, 0, true}},
    {"rm125", {true, 0.02f, 0.0f, 0.03f, 0}, {yellow, black, black, silver, black, 1, true}},
    {"yz125", {true, -0.01f, 0.04f, 0.0f, 1}, {blue, {0.9f, 0.9f, 0.92f}, blue, silver, navy, 0, true}},
    {"125sx", {true, 0.0f, 0.07f, 0.04f, 2}, {orange, navy, black, orange, navy, 2, true}},
};

// The three skins of a scheme: blacked out, white with the family colour, and a flipped scheme.
std::vector<std::pair<std::string, bike_scheme>> bike_skins(const bike_scheme& k) {
    // All three start as copies, so a field not set below keeps the base scheme's value; night,
    // for example, keeps the seat and the pattern number.
    bike_scheme night = k, light = k, retro = k;
    night.main = {0.1f, 0.1f, 0.11f};
    night.accent = k.main;
    // Red plus green serves as a quick brightness test. Yellow (1.73), orange (1.37) and white
    // (1.86) get a black plate; red (0.87), green (1.02) and blue (0.35) get their own colour at
    // half brightness.
    night.plate = k.main.r + k.main.g > 1.2f ? black : scale(k.main, 0.5f);
    night.frame = graphite;
    light.main = white;
    light.accent = k.main;
    light.plate = scale(k.main, 0.6f);
    retro.main = scale(k.main, 0.55f);
    retro.accent = {0.85f, 0.68f, 0.2f};
    retro.seat = scale(k.main, 0.7f);
    // Steps to the next of the three patterns and wraps, 2 going back to 0, so retro never shares
    // its pattern with the base scheme.
    retro.art = (k.art + 1) % 3;
    retro.carbon_can = !k.carbon_can;
    return {{"night", night}, {"white", light}, {"retro", retro}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_models OUTDIR\n");
        return 2;
    }
    writer out{argv[1]};
    const bike_info& row = *bike_info_list[0];  // every row shares the geometry

    for (const stem_family& f : families) {
        // The style shapes only the models and the scheme only the pictures, so either can change
        // without touching the other.
        for (const model_file& m : bike_stem_models(row, f.stem, f.style))
            out.model(m);
        canvas c(256);
        paint_bike(c, f.scheme);
        out.picture(f.stem, c);
        for (const auto& [name, scheme] : bike_skins(f.scheme)) {
            canvas s(256);
            paint_bike(s, scheme);
            // A skin is named after its stem, a hyphen and the skin's name, as in "crf250-night",
            // and gets its own pair of maps.
            out.picture(std::string(f.stem) + "-" + name, s);
        }
    }
    // The special edition of the blue four-stroke: white with dark blue, on the yz250f models.
    const bike_scheme se = {white, navy, navy, graphite, navy, 1, true};
    {
        // Only pictures are written for this edition; no model files are made under its name.
        canvas c(256);
        paint_bike(c, se);
        out.picture("yz250f_se", c);
        for (const auto& [name, scheme] : bike_skins(se)) {
            canvas s(256);
            paint_bike(s, scheme);
            out.picture("yz250f_se-" + name, s);
        }
    }

    for (const model_file& m : wheel_models(row))
        out.model(m);
    // The entry without a suffix is the base picture, and the others add a hyphen and a skin name,
    // like the bikes' skins. The gear and helmet tables below follow the same pattern.
    const std::pair<const char*, wheel_scheme> wheels[] = {
        {"wheels", {{0.12f, 0.12f, 0.13f}, silver, silver}},
        {"wheels-silver", {silver, silver, silver}},
        {"wheels-gold", {{0.8f, 0.62f, 0.22f}, black, silver}},
        {"wheels-blue", {{0.15f, 0.3f, 0.8f}, silver, black}},
    };
    for (const auto& [name, scheme] : wheels) {
        canvas c(256);
        paint_wheels(c, scheme);
        out.picture(name, c);
    }

    for (const model_file& m : rider_models(row))
        out.model(m);
    const std::pair<const char*, gear_scheme> gears[] = {
        {"rider_body", {white, {0.1f, 0.3f, 0.8f}, black, white, white, 0}},
        {"rider_body-red", {red, white, black, white, red, 1}},
        {"rider_body-blue", {blue, {0.4f, 0.75f, 0.95f}, navy, blue, white, 2}},
        {"rider_body-lime", {{0.6f, 0.85f, 0.1f}, black, black, black, black, 0}},
        {"rider_body-camo", {{0.35f, 0.4f, 0.25f}, {0.5f, 0.45f, 0.3f}, {0.2f, 0.22f, 0.15f}, graphite, black, 3}},
    };
    for (const auto& [name, scheme] : gears) {
        canvas c(256);
        paint_gear(c, scheme);
        out.picture(name, c);
    }
    const std::pair<const char*, helmet_scheme> helmets[] = {
        {"rider_head", {white, {0.1f, 0.3f, 0.8f}, white, {0.1f, 0.3f, 0.8f}, {0.2f, 0.3f, 0.5f}, 0}},
        {"rider_head-red", {red, white, red, black, {0.8f, 0.4f, 0.1f}, 1}},
        {"rider_head-blue", {blue, yellow, blue, yellow, {0.2f, 0.5f, 0.9f}, 2}},
        {"rider_head-yellow", {yellow, black, yellow, black, {0.7f, 0.2f, 0.1f}, 0}},
        {"rider_head-carbon", {graphite, orange, graphite, orange, {0.3f, 0.3f, 0.3f}, 3}},
    };
    for (const auto& [name, scheme] : helmets) {
        canvas c(256);
        paint_helmet(c, scheme);
        out.picture(name, c);
    }
    // Reached even after failures, so one bad file does not stop the rest from being written; a
    // calling build still sees the error through the exit code.
    return out.ok ? 0 : 1;
}
