// make_art OUTDIR: writes the font sheets ("font.png", "numbers.png", "numbers-condensed.png",
// glyphs rendered with FreeType from DejaVu Sans), the HUD pictures ("tach.png", "shifter.png",
// "pitboard.png"), the title card ("title.ppm") and the fonts' licence note. Everything is
// drawn in code with anti-aliased shapes, so the output is the same on every run.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "common/image_write.h"
#include "common/pack.h"

namespace {

const char* const font_dir = "/usr/share/fonts/truetype/dejavu/";

// ---- output ----

bool write_png(const std::string& path, const std::vector<unsigned char>& rgba, int w, int h) {
    std::string error;
    std::string bytes = png_file_bytes(rgba.data(), w, h, 4);
    if (!bytes.empty() && write_output_file(path, bytes, &error)) return true;
    fprintf(stderr, "make_art: %s\n", error.empty() ? path.c_str() : error.c_str());
    return false;
}

bool write_ppm(const std::string& path, const std::vector<unsigned char>& rgb, int w, int h) {
    std::string error;
    if (write_output_file(path, ppm_file_bytes(rgb.data(), w, h), &error)) return true;
    fprintf(stderr, "make_art: %s\n", error.c_str());
    return false;
}

bool write_text(const std::string& path, const char* text) {
    std::string error;
    if (write_output_file(path, text, &error)) return true;
    fprintf(stderr, "make_art: %s\n", error.c_str());
    return false;
}

// ---- FreeType ----

FT_Library ft;

FT_Face open_face(const char* file, int pixels, double x_scale = 1.0) {
    FT_Face face;
    std::string path = std::string(font_dir) + file;
    if (FT_New_Face(ft, path.c_str(), 0, &face)) {
        fprintf(stderr, "make_art: can't open %s\n", path.c_str());
        exit(1);
    }
    FT_Set_Pixel_Sizes(face, 0, pixels);
    FT_Matrix m = {static_cast<FT_Fixed>(x_scale * 65536.0 + 0.5), 0, 0, 0x10000};
    FT_Set_Transform(face, &m, nullptr);
    return face;
}

// One rendered glyph: coverage bytes, its offset from the pen on the baseline, its advance.
struct glyph {
    int width = 0, rows = 0, left = 0, top = 0, advance = 0;
    std::vector<unsigned char> coverage;
};

glyph render_glyph(FT_Face face, unsigned long code) {
    glyph g;
    if (FT_Load_Char(face, code, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT)) return g;
    FT_GlyphSlot s = face->glyph;
    g.width = static_cast<int>(s->bitmap.width);
    g.rows = static_cast<int>(s->bitmap.rows);
    g.left = s->bitmap_left;
    g.top = s->bitmap_top;
    g.advance = static_cast<int>((s->advance.x + 32) >> 6);
    g.coverage.resize(static_cast<size_t>(g.width) * g.rows);
    for (int y = 0; y < g.rows; y++)
        memcpy(&g.coverage[static_cast<size_t>(y) * g.width], s->bitmap.buffer + y * s->bitmap.pitch, g.width);
    return g;
}

// ---- font sheets ----

const unsigned char separator[4] = {255, 0, 255, 255};

struct sheet {
    int w, h;
    std::vector<unsigned char> px;
    sheet(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 4) {
        for (size_t i = 0; i < px.size(); i += 4) px[i] = px[i + 1] = px[i + 2] = 255, px[i + 3] = 0;
    }
    void mark(int x, int y) { memcpy(&px[(static_cast<size_t>(y) * w + x) * 4], separator, 4); }
    void ink(const glyph& g, int pen_x, int baseline) {
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.width; x++) {
                int dx = pen_x + g.left + x, dy = baseline - g.top + y;
                if (dx < 0 || dy < 0 || dx >= w || dy >= h) continue;
                unsigned char& a = px[(static_cast<size_t>(dy) * w + dx) * 4 + 3];
                a = std::max(a, g.coverage[static_cast<size_t>(y) * g.width + x]);
            }
    }
};

// Lays the characters out in bands of the given height across a sheet of the given width:
// every band but the last is filled to the right edge, its spare pixels spread over its cells.
// Each cell keeps its first column and row for the markers and a free pixel on the right.
sheet make_sheet(FT_Face face, const std::string& chars, int width, int band, int min_height) {
    std::vector<glyph> glyphs;
    std::vector<int> cell_w, pen_shift;
    int top = 0, bottom = 0;
    for (char c : chars) {
        glyph g = render_glyph(face, static_cast<unsigned char>(c));
        int shift = std::max(0, -g.left);
        cell_w.push_back(std::max(1 + shift + g.advance, 1 + shift + g.left + g.width + 1));
        pen_shift.push_back(1 + shift);
        top = std::max(top, g.top);
        bottom = std::max(bottom, g.rows - g.top);
        glyphs.push_back(std::move(g));
    }
    // Vertical place of the baseline: the ink centred in the rows below the marker row.
    int baseline = 1 + (band - 2 - (top + bottom)) / 2 + top;
    if (width <= 0) {
        width = 0;
        for (int w : cell_w) width += w;
    }

    std::vector<std::vector<int>> bands;
    size_t i = 0;
    while (i < glyphs.size()) {
        std::vector<int> cells;
        int used = 0;
        while (i < glyphs.size() && used + cell_w[i] <= width) used += cell_w[i++], cells.push_back(static_cast<int>(i - 1));
        if (i < glyphs.size()) {
            // Not the last band: spread the spare pixels evenly.
            int spare = width - used, n = static_cast<int>(cells.size());
            for (int k = 0; k < n; k++) cell_w[cells[k]] += (spare * (k + 1)) / n - (spare * k) / n;
        }
        bands.push_back(cells);
    }
    int height = std::max(min_height, static_cast<int>(bands.size()) * band);
    if (getenv("MAKE_ART_VERBOSE"))
        fprintf(stderr, "sheet %dx%d: %zu bands, ink %d above and %d below the baseline at %d\n", width, height,
                bands.size(), top, bottom, baseline);
    sheet s(width, height);
    for (size_t b = 0; b < bands.size(); b++) {
        int y0 = static_cast<int>(b) * band, x = 0;
        for (int k : bands[b]) {
            s.mark(x, y0);
            s.ink(glyphs[k], x + pen_shift[k], y0 + baseline);
            x += cell_w[k];
        }
        if (x < width) s.mark(x, y0);  // the last cell ends here, not at the edge
    }
    if (static_cast<int>(bands.size()) * band < height) s.mark(0, static_cast<int>(bands.size()) * band);
    return s;
}

// ---- anti-aliased drawing ----

struct rgba {
    double r, g, b, a;
};

struct vec {
    double x, y;
};

vec operator-(vec a, vec b) { return {a.x - b.x, a.y - b.y}; }
vec operator+(vec a, vec b) { return {a.x + b.x, a.y + b.y}; }
vec operator*(vec a, double k) { return {a.x * k, a.y * k}; }
double dot(vec a, vec b) { return a.x * b.x + a.y * b.y; }
double len(vec a) { return std::sqrt(dot(a, a)); }

// Signed distances in pixels, negative inside.
double sd_circle(vec p, vec c, double r) { return len(p - c) - r; }
double sd_ring(vec p, vec c, double r0, double r1) {
    return std::fabs(len(p - c) - (r0 + r1) / 2) - (r1 - r0) / 2;
}
double sd_segment(vec p, vec a, vec b, double radius) {
    vec pa = p - a, ba = b - a;
    double t = std::clamp(dot(pa, ba) / std::max(dot(ba, ba), 1e-12), 0.0, 1.0);
    return len(pa - ba * t) - radius;
}
// A convex polygon, its corners in either order.
double sd_convex(vec p, const std::vector<vec>& poly) {
    double area = 0;
    for (size_t i = 0; i < poly.size(); i++) {
        vec a = poly[i], b = poly[(i + 1) % poly.size()];
        area += a.x * b.y - b.x * a.y;
    }
    double side = area > 0 ? 1 : -1;
    double d = -1e9;
    for (size_t i = 0; i < poly.size(); i++) {
        vec a = poly[i], b = poly[(i + 1) % poly.size()];
        vec e = b - a;
        vec n = vec{e.y, -e.x} * (side / len(e));
        d = std::max(d, dot(p - a, n));
    }
    return d;
}
double sd_round_box(vec p, vec lo, vec hi, double r) {
    vec c = (lo + hi) * 0.5, half = (hi - lo) * 0.5;
    vec q = {std::fabs(p.x - c.x) - half.x + r, std::fabs(p.y - c.y) - half.y + r};
    vec qm = {std::max(q.x, 0.0), std::max(q.y, 0.0)};
    return len(qm) + std::min(std::max(q.x, q.y), 0.0) - r;
}

// Premultiplied float RGBA pixels.
struct canvas {
    int w, h;
    std::vector<rgba> px;
    canvas(int w_, int h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_, rgba{0, 0, 0, 0}) {}

    void blend(int x, int y, rgba c, double coverage) {
        if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
        double a = c.a * std::min(coverage, 1.0);
        rgba& d = px[static_cast<size_t>(y) * w + x];
        d = {c.r * a + d.r * (1 - a), c.g * a + d.g * (1 - a), c.b * a + d.b * (1 - a), a + d.a * (1 - a)};
    }
    // Paints where the distance function is negative, its edge anti-aliased over one pixel,
    // in a colour that may vary with the position.
    template <class Dist, class Colour>
    void paint(Dist dist, Colour colour, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
        if (x1 < 0) x1 = w, y1 = h;
        for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
            for (int x = std::max(x0, 0); x < std::min(x1, w); x++) {
                vec p = {x + 0.5, y + 0.5};
                double cov = std::clamp(0.5 - dist(p), 0.0, 1.0);
                if (cov > 0) blend(x, y, colour(p), cov);
            }
    }
    template <class Dist>
    void fill(Dist dist, rgba c) {
        paint(dist, [&](vec) { return c; });
    }
    // Text with its baseline starting at (x, y); returns the advance in pixels.
    int text(FT_Face face, const char* s, int x, int y, rgba c) {
        int pen = x;
        for (const char* p = s; *p; p++) {
            glyph g = render_glyph(face, static_cast<unsigned char>(*p));
            for (int j = 0; j < g.rows; j++)
                for (int i = 0; i < g.width; i++)
                    blend(pen + g.left + i, y - g.top + j, c, g.coverage[static_cast<size_t>(j) * g.width + i] / 255.0);
            pen += g.advance;
        }
        return pen - x;
    }
    int text_width(FT_Face face, const char* s) {
        int w_ = 0;
        for (const char* p = s; *p; p++) w_ += render_glyph(face, static_cast<unsigned char>(*p)).advance;
        return w_;
    }
    void text_centered(FT_Face face, const char* s, int cx, int y, rgba c) {
        text(face, s, cx - text_width(face, s) / 2, y, c);
    }

    std::vector<unsigned char> rgba_bytes() const {
        std::vector<unsigned char> out(static_cast<size_t>(w) * h * 4);
        for (size_t i = 0; i < px.size(); i++) {
            const rgba& p = px[i];
            double a = p.a;
            double r = a > 0 ? p.r / a : 1, g = a > 0 ? p.g / a : 1, b = a > 0 ? p.b / a : 1;
            auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            out[i * 4] = byte(r), out[i * 4 + 1] = byte(g), out[i * 4 + 2] = byte(b), out[i * 4 + 3] = byte(a);
        }
        return out;
    }
    std::vector<unsigned char> rgb_bytes() const {
        std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
        for (size_t i = 0; i < px.size(); i++) {
            auto byte = [](double v) { return static_cast<unsigned char>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
            out[i * 3] = byte(px[i].r), out[i * 3 + 1] = byte(px[i].g), out[i * 3 + 2] = byte(px[i].b);
        }
        return out;
    }
};

rgba mix(rgba a, rgba b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t, a.a + (b.a - a.a) * t};
}

// A point at radius r and angle a (radians, 0 up, clockwise) around c, in image coordinates.
vec polar(vec c, double r, double a) { return {c.x + r * std::sin(a), c.y - r * std::cos(a)}; }

// ---- the pictures ----

// The tachometer dial: 0 to 16,000 rpm from -135 to +135 degrees, the needle's pivot at the
// centre, room for the gear digit inside a third of the radius.
canvas make_tach() {
    const int n = 256;
    canvas c(n, n);
    vec o = {n / 2.0, n / 2.0};
    auto angle = [](double rpm) { return (rpm * 0.000046875 - 0.375) * 2 * std::numbers::pi; };
    // Bezel with a top-lit metal gradient, then the face.
    c.paint([&](vec p) { return sd_circle(p, o, 126); },
            [&](vec p) { return mix({0.78, 0.79, 0.82, 1}, {0.22, 0.23, 0.26, 1}, p.y / n); });
    c.paint([&](vec p) { return sd_circle(p, o, 117); },
            [&](vec p) { return mix({0.13, 0.14, 0.16, 1}, {0.03, 0.03, 0.04, 1}, len(p - o) / 117); });
    // Red zone from 13,000 rpm.
    double r0 = angle(13000), r1 = angle(16000);
    c.fill([&](vec p) {
        vec d = p - o;
        double a = std::atan2(d.x, -d.y);
        double outside = std::max(r0 - a, a - r1) * len(d);
        return std::max(sd_ring(p, o, 98, 112), outside);
    }, {0.85, 0.08, 0.05, 1});
    // Ticks every 500 rpm, long ones every 1,000.
    for (int rpm = 0; rpm <= 16000; rpm += 500) {
        bool major = rpm % 1000 == 0;
        double a = angle(rpm);
        vec p0 = polar(o, major ? 94 : 103, a), p1 = polar(o, 111, a);
        double w = major ? 2.2 : 1.1;
        c.fill([&](vec p) { return sd_segment(p, p0, p1, w); }, {0.95, 0.95, 0.92, 1});
    }
    FT_Face bold = open_face("DejaVuSans-Bold.ttf", 19);
    for (int k = 0; k <= 16; k += 2) {
        char t[8];
        snprintf(t, sizeof(t), "%d", k);
        vec p = polar(o, 76, angle(k * 1000.0));
        c.text_centered(bold, t, static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y + 7)),
                        k >= 14 ? rgba{1, 0.35, 0.3, 1} : rgba{0.95, 0.95, 0.92, 1});
    }
    FT_Done_Face(bold);
    FT_Face small = open_face("DejaVuSans.ttf", 11);
    c.text_centered(small, "RPM x1000", n / 2, n / 2 + 78, {0.7, 0.7, 0.7, 1});
    FT_Done_Face(small);
    // The gear window at the centre.
    c.paint([&](vec p) { return sd_circle(p, o, 40); },
            [&](vec p) { return mix({0.24, 0.25, 0.28, 1}, {0.10, 0.10, 0.12, 1}, (p.y - o.y + 40) / 80); });
    c.fill([&](vec p) { return sd_circle(p, o, 36); }, {0.02, 0.02, 0.03, 1});
    return c;
}

// The gear digits 1..9 in a 3 x 3 grid; the sprite of gear index g sits at column g mod 3,
// row g / 3.
canvas make_shifter() {
    const int n = 256;
    canvas c(n, n);
    FT_Face bold = open_face("DejaVuSans-Bold.ttf", 58);
    for (int g = 0; g < 9; g++) {
        char t[2] = {static_cast<char>('1' + g), 0};
        int cx = static_cast<int>((g % 3 + 0.5) * n / 3), cy = static_cast<int>((g / 3 + 0.5) * n / 3);
        int base = cy + 21;
        // A soft dark outline so the digit reads over any dial.
        for (int dy = -2; dy <= 2; dy++)
            for (int dx = -2; dx <= 2; dx++)
                if (dx * dx + dy * dy <= 5) c.text_centered(bold, t, cx + dx, base + dy, {0, 0, 0, 0.35});
        c.text_centered(bold, t, cx, base, {1.0, 0.82, 0.3, 1});
    }
    FT_Done_Face(bold);
    return c;
}

// The pit board: a white board in a metal frame; the HUD writes the rider's lines on it in
// black from about a fifth of the width across and between rows 64 and 186.
canvas make_pitboard() {
    const int n = 256;
    canvas c(n, n);
    vec lo = {6, 52}, hi = {250, 220};
    c.fill([&](vec p) { return sd_round_box(p, lo + vec{3, 4}, hi + vec{3, 4}, 12); }, {0, 0, 0, 0.35});
    c.paint([&](vec p) { return sd_round_box(p, lo, hi, 12); },
            [&](vec p) { return mix({0.80, 0.81, 0.84, 1}, {0.42, 0.43, 0.47, 1}, (p.y - lo.y) / (hi.y - lo.y)); });
    vec ilo = {15, 60}, ihi = {241, 212};
    c.paint([&](vec p) { return sd_round_box(p, ilo, ihi, 6); },
            [&](vec p) { return mix({1.0, 1.0, 0.98, 1}, {0.88, 0.89, 0.86, 1}, (p.y - ilo.y) / (ihi.y - ilo.y)); });
    // A red stripe along the top and bolts in the corners.
    c.fill([&](vec p) { return std::max(sd_round_box(p, ilo, ihi, 6), p.y - 63.5); }, {0.85, 0.1, 0.08, 1});
    for (vec b : {vec{10.5, 100}, vec{245.5, 100}, vec{10.5, 172}, vec{245.5, 172}}) {
        c.fill([&](vec p) { return sd_circle(p, b, 2.6); }, {0.25, 0.25, 0.28, 1});
        c.fill([&](vec p) { return sd_circle(p, b - vec{0.7, 0.7}, 1.0); }, {0.9, 0.9, 0.92, 1});
    }
    return c;
}

// The title card: a motocross rider in the air over a jump at sunset, with the game's name.
canvas make_title() {
    const int n = 512;
    canvas c(n, n);
    // Sky: deep blue at the top to warm orange at the horizon.
    c.paint([](vec) { return -1.0; }, [&](vec p) {
        double t = p.y / 360;
        return t < 0.6 ? mix({0.07, 0.10, 0.28, 1}, {0.55, 0.30, 0.45, 1}, t / 0.6)
                       : mix({0.55, 0.30, 0.45, 1}, {1.0, 0.62, 0.25, 1}, (t - 0.6) / 0.4);
    });
    // The low sun.
    vec sun = {370, 338};
    c.fill([&](vec p) { return sd_circle(p, sun, 60); }, {1.0, 0.75, 0.35, 0.25});
    c.fill([&](vec p) { return sd_circle(p, sun, 34); }, {1.0, 0.88, 0.55, 1});
    // Two ranges of hills, the far one hazier.
    auto hills = [&](double base, double amp, double f, double ph, rgba col) {
        c.fill([&](vec p) {
            double y = base - amp * (0.6 * std::sin(p.x * f + ph) + 0.4 * std::sin(p.x * f * 2.3 + ph * 1.7));
            return (y - p.y) * 0.9;
        }, col);
    };
    hills(352, 18, 0.012, 0.5, {0.36, 0.24, 0.32, 1});
    hills(380, 14, 0.018, 2.0, {0.22, 0.15, 0.20, 1});
    // The dirt: the ground, then the jump's take-off ramp and the landing.
    c.paint([&](vec p) { return 402 - p.y; },
            [&](vec p) { return mix({0.45, 0.28, 0.16, 1}, {0.25, 0.15, 0.08, 1}, (p.y - 402) / 110); });
    c.paint([&](vec p) { return sd_convex(p, {{20, 404}, {150, 346}, {176, 346}, {200, 404}}); },
            [&](vec p) { return mix({0.55, 0.35, 0.20, 1}, {0.36, 0.22, 0.12, 1}, (p.y - 346) / 60); });
    c.paint([&](vec p) { return sd_convex(p, {{330, 404}, {390, 372}, {520, 372}, {520, 404}}); },
            [&](vec p) { return mix({0.52, 0.33, 0.19, 1}, {0.36, 0.22, 0.12, 1}, (p.y - 372) / 32); });
    // Ruts in the dirt.
    for (int k = 0; k < 5; k++) {
        double y = 420 + k * 17 + k * k * 2;
        c.fill([&](vec p) { return std::fabs(p.y - y - 4 * std::sin(p.x * 0.02 + k)) - 1.2 - k * 0.3; },
               {0.18, 0.10, 0.05, 0.5});
    }
    // A flying clod or two of roost behind the ramp.
    for (vec d : {vec{188, 330}, vec{202, 318}, vec{176, 322}, vec{214, 334}})
        c.fill([&](vec p) { return sd_circle(p, d, 3); }, {0.2, 0.12, 0.06, 1});

    // The bike and rider, in silhouette, nose up over the gap.
    const rgba ink = {0.06, 0.04, 0.06, 1};
    const double tilt = -0.22;
    vec hub = {272, 300};
    const double size = 1.15;
    auto at = [&](double x, double y) {  // bike coordinates: x forward, y up, around the hub
        double cs = std::cos(tilt) * size, sn = std::sin(tilt) * size;
        return vec{hub.x + x * cs + y * sn, hub.y - (y * cs - x * sn)};
    };
    vec rear = at(-52, -12), front = at(54, -12);
    for (vec w : {rear, front}) {
        c.fill([&](vec p) { return sd_ring(p, w, 17 * size, 25 * size); }, ink);
        c.fill([&](vec p) { return sd_circle(p, w, 4 * size); }, ink);
        for (int s = 0; s < 6; s++) {
            double a = s * std::numbers::pi / 3;
            vec e = w + vec{std::sin(a) * 18 * size, std::cos(a) * 18 * size};
            c.fill([&](vec p) { return sd_segment(p, w, e, 0.8); }, ink);
        }
    }
    auto bar = [&](vec a, vec b, double r) { c.fill([&](vec p) { return sd_segment(p, a, b, r * size); }, ink); };
    auto shape = [&](std::vector<vec> poly) { c.fill([&](vec p) { return sd_convex(p, poly) - 1.0; }, ink); };
    bar(rear, at(-10, 6), 3.5);                                      // swingarm
    bar(front, at(34, 34), 3.5);                                     // fork
    bar(at(34, 34), at(28, 44), 2.5);                                // bars
    shape({at(-14, 0), at(14, 0), at(18, 14), at(-10, 16)});         // engine
    shape({at(-6, 24), at(30, 31), at(36, 22), at(6, 13)});          // tank and shrouds
    shape({at(-52, 27), at(-4, 29), at(-2, 22), at(-46, 21)});       // seat
    shape({at(-72, 32), at(-50, 27), at(-47, 21), at(-68, 25)});     // rear fender
    shape({at(40, 24), at(70, 21), at(68, 16), at(42, 18)});         // front fender
    shape({at(-30, 8), at(-8, 22), at(-4, 12), at(-24, 2)});         // frame rails
    bar(at(-4, 2), at(-42, 8), 2.2);                                 // exhaust
    // Rider: standing on the pegs, arms bent to the bars.
    vec hip = at(-10, 44), knee = at(12, 28), foot = at(-4, 4), shoulder = at(8, 74), elbow = at(24, 62),
        hand = at(28, 44);
    bar(hip, knee, 6.5);
    bar(knee, foot, 5);
    bar(hip, shoulder, 9.5);
    bar(shoulder, elbow, 4.5);
    bar(elbow, hand, 4);
    c.fill([&](vec p) { return sd_circle(p, at(16, 90), 11.5 * size); }, ink);            // helmet
    c.fill([&](vec p) { return sd_segment(p, at(20, 97), at(34, 94), 3 * size); }, ink);  // visor peak

    // The name, with a dark drop shadow, and a smaller line under it.
    FT_Face big = open_face("DejaVuSans-Bold.ttf", 78, 0.95);
    const char* name = "RUTTMORE";
    int tw = c.text_width(big, name);
    for (int dy = 1; dy <= 5; dy++) c.text(big, name, n / 2 - tw / 2 + dy, 118 + dy, {0.05, 0.03, 0.08, 0.35});
    c.text(big, name, n / 2 - tw / 2, 118, {1.0, 0.93, 0.78, 1});
    FT_Done_Face(big);
    FT_Face sub = open_face("DejaVuSans-Bold.ttf", 26);
    const char* line = "M O T O C R O S S";
    int sw = c.text_width(sub, line);
    c.fill([&](vec p) { return std::max(std::fabs(p.y - 148) - 1.2, std::fabs(p.x - n / 2.0) - sw / 2.0 - 10); },
           {1.0, 0.62, 0.25, 0.9});
    c.text(sub, line, n / 2 - sw / 2, 182, {1.0, 0.80, 0.55, 1});
    FT_Done_Face(sub);
    return c;
}

const char* const license_text =
    "The font sheets font.png, numbers.png and numbers-condensed.png hold glyph images\n"
    "rendered from the DejaVu Sans fonts (DejaVuSans.ttf, DejaVuSans-Bold.ttf,\n"
    "DejaVuSansCondensed-Bold.ttf); the title card and the tachometer, gear and pit board\n"
    "pictures use text rendered from the same fonts. DejaVu fonts: https://dejavu-fonts.github.io/\n"
    "\n"
    "Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a trademark\n"
    "of Bitstream, Inc. DejaVu changes are in public domain.\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy of the fonts\n"
    "accompanying this license (\"Fonts\") and associated documentation files (the \"Font\n"
    "Software\"), to reproduce and distribute the Font Software, including without limitation\n"
    "the rights to use, copy, merge, publish, distribute, and/or sell copies of the Font\n"
    "Software, and to permit persons to whom the Font Software is furnished to do so, subject\n"
    "to the following conditions:\n"
    "\n"
    "The above copyright and trademark notices and this permission notice shall be included in\n"
    "all copies of one or more of the Font Software typefaces.\n"
    "\n"
    "The Font Software may be modified, altered, or added to, and in particular the designs of\n"
    "glyphs or characters in the Fonts may be modified and additional glyphs or characters may\n"
    "be added to the Fonts, only if the fonts are renamed to names not containing either the\n"
    "words \"Bitstream\" or the word \"Vera\".\n"
    "\n"
    "This License becomes null and void to the extent applicable to Fonts or Font Software that\n"
    "has been modified and is distributed under the \"Bitstream Vera\" names.\n"
    "\n"
    "The Font Software may be sold as part of a larger software package but no copy of one or\n"
    "more of the Font Software typefaces may be sold by itself.\n"
    "\n"
    "THE FONT SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,\n"
    "INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR\n"
    "PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT, TRADEMARK, OR OTHER RIGHT. IN NO EVENT\n"
    "SHALL BITSTREAM OR THE GNOME FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER\n"
    "LIABILITY, INCLUDING ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL DAMAGES,\n"
    "WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF THE USE OR\n"
    "INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE FONT SOFTWARE.\n"
    "\n"
    "Except as contained in this notice, the names of Gnome, the Gnome Foundation, and\n"
    "Bitstream Inc., shall not be used in advertising or otherwise to promote the sale, use or\n"
    "other dealings in this Font Software without prior written authorization from the Gnome\n"
    "Foundation or Bitstream Inc., respectively. For further information, contact: fonts at\n"
    "gnome dot org.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_art OUTDIR\n");
        return 2;
    }
    std::string dir = std::string(argv[1]) + "/";
    if (FT_Init_FreeType(&ft)) {
        fprintf(stderr, "make_art: FreeType does not start\n");
        return 1;
    }
    bool ok = true;

    std::string ascii;
    for (int ch = '!'; ch <= '~'; ch++) ascii += static_cast<char>(ch);
    FT_Face text = open_face("DejaVuSans.ttf", 46);
    sheet main_sheet = make_sheet(text, ascii, 1024, 64, 256);
    FT_Done_Face(text);
    ok &= write_png(dir + "font.png", main_sheet.px, main_sheet.w, main_sheet.h);

    // The plate digits keep their pixel size; the sheets are never textures, so their sides
    // are whatever the digits need.
    const std::string digits = "0123456789";
    FT_Face plate = open_face("DejaVuSans-Bold.ttf", 88);
    sheet numbers = make_sheet(plate, digits, 0, 96, 96);
    FT_Done_Face(plate);
    ok &= write_png(dir + "numbers.png", numbers.px, numbers.w, numbers.h);
    FT_Face narrow = open_face("DejaVuSansCondensed-Bold.ttf", 88, 0.78);
    sheet condensed = make_sheet(narrow, digits, 0, 96, 96);
    FT_Done_Face(narrow);
    ok &= write_png(dir + "numbers-condensed.png", condensed.px, condensed.w, condensed.h);

    canvas tach = make_tach();
    ok &= write_png(dir + "tach.png", tach.rgba_bytes(), tach.w, tach.h);
    canvas shifter = make_shifter();
    ok &= write_png(dir + "shifter.png", shifter.rgba_bytes(), shifter.w, shifter.h);
    canvas pitboard = make_pitboard();
    ok &= write_png(dir + "pitboard.png", pitboard.rgba_bytes(), pitboard.w, pitboard.h);
    canvas title = make_title();
    ok &= write_ppm(dir + "title.ppm", title.rgb_bytes(), title.w, title.h);
    ok &= write_text(dir + "fonts-license.txt", license_text);

    FT_Done_FreeType(ft);
    if (!ok) {
        fprintf(stderr, "make_art: can't write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
