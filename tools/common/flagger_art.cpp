// Track officials drawn as vector shapes on a canvas four times the picture's size, then boxed
// down to 64 x 128 with the alpha carried through, so edges are smooth and the silhouette holds
// when the texture is seen small. Every shape gets a dark outline first.
#include "common/flagger_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/image_write.h"

namespace {

constexpr int out_w = 64, out_h = 128, scale = 4;
constexpr int cw = out_w * scale, ch = out_h * scale;

struct colour {
    float r, g, b;
};

constexpr colour outline = {0.08f, 0.07f, 0.06f};
constexpr colour skin = {0.87f, 0.68f, 0.52f};
constexpr colour vest = {1.0f, 0.45f, 0.05f};
constexpr colour stripe = {0.92f, 0.93f, 0.88f};
constexpr colour shirt = {0.15f, 0.28f, 0.62f};
constexpr colour trousers = {0.16f, 0.17f, 0.22f};
constexpr colour boots = {0.10f, 0.08f, 0.06f};
constexpr colour cap = {0.95f, 0.95f, 0.95f};
constexpr colour board_face = {0.97f, 0.97f, 0.95f};
constexpr colour ink = {0.05f, 0.05f, 0.05f};
constexpr colour pole = {0.45f, 0.32f, 0.18f};
constexpr colour yellow = {1.0f, 0.86f, 0.05f};

// Coordinates are in output pixels (x right, y down); the canvas works at 4 x.
struct canvas {
    std::vector<float> rgba = std::vector<float>(size_t(cw) * ch * 4, 0.0f);

    void plot(int x, int y, colour c) {
        if (x < 0 || y < 0 || x >= cw || y >= ch)
            return;
        float* p = &rgba[(size_t(y) * cw + size_t(x)) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 1.0f;
    }
    // Every canvas pixel whose centre the test accepts, within a bounding box.
    template <class F> void fill(float x0, float y0, float x1, float y1, colour c, F inside) {
        const int a0 = std::max(0, int(std::floor(x0 * scale))), a1 = std::min(cw - 1, int(std::ceil(x1 * scale)));
        const int b0 = std::max(0, int(std::floor(y0 * scale))), b1 = std::min(ch - 1, int(std::ceil(y1 * scale)));
        for (int y = b0; y <= b1; y++)
            for (int x = a0; x <= a1; x++) {
                const float px = (float(x) + 0.5f) / scale, py = (float(y) + 0.5f) / scale;
                if (inside(px, py))
                    plot(x, y, c);
            }
    }
    void ellipse(float cx, float cy, float rx, float ry, colour c, float border = 0.9f) {
        for (int pass = border > 0 ? 0 : 1; pass < 2; pass++) {
            const float ex = rx + (pass == 0 ? border : 0), ey = ry + (pass == 0 ? border : 0);
            fill(cx - ex, cy - ey, cx + ex, cy + ey, pass == 0 ? outline : c, [&](float x, float y) {
                const float dx = (x - cx) / ex, dy = (y - cy) / ey;
                return dx * dx + dy * dy <= 1.0f;
            });
        }
    }
    // A thick segment with round ends.
    void limb(float x0, float y0, float x1, float y1, float width, colour c, float border = 0.9f) {
        for (int pass = border > 0 ? 0 : 1; pass < 2; pass++) {
            const float r = width * 0.5f + (pass == 0 ? border : 0);
            fill(std::min(x0, x1) - r, std::min(y0, y1) - r, std::max(x0, x1) + r, std::max(y0, y1) + r,
                 pass == 0 ? outline : c, [&](float x, float y) {
                     const float lx = x1 - x0, ly = y1 - y0;
                     const float len2 = lx * lx + ly * ly;
                     float t = len2 > 0 ? ((x - x0) * lx + (y - y0) * ly) / len2 : 0.0f;
                     t = std::clamp(t, 0.0f, 1.0f);
                     const float dx = x - (x0 + lx * t), dy = y - (y0 + ly * t);
                     return dx * dx + dy * dy <= r * r;
                 });
        }
    }
    // A convex quadrilateral (corners in order), optionally outlined.
    void quad(const float (&p)[4][2], colour c, float border = 0.9f) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        for (const auto& q : p)
            x0 = std::min(x0, q[0]), y0 = std::min(y0, q[1]), x1 = std::max(x1, q[0]), y1 = std::max(y1, q[1]);
        // Signed area tells the winding so the inside test works either way.
        float area = 0;
        for (int k = 0; k < 4; k++)
            area += p[k][0] * p[(k + 1) % 4][1] - p[(k + 1) % 4][0] * p[k][1];
        const float sign = area >= 0 ? 1.0f : -1.0f;
        for (int pass = border > 0 ? 0 : 1; pass < 2; pass++) {
            const float grow = pass == 0 ? border : 0.0f;
            fill(x0 - grow, y0 - grow, x1 + grow, y1 + grow, pass == 0 ? outline : c, [&](float x, float y) {
                for (int k = 0; k < 4; k++) {
                    const float ax = p[k][0], ay = p[k][1], bx = p[(k + 1) % 4][0], by = p[(k + 1) % 4][1];
                    const float ex = bx - ax, ey = by - ay;
                    const float len = std::sqrt(ex * ex + ey * ey);
                    if (len == 0)
                        continue;
                    const float side = sign * (ex * (y - ay) - ey * (x - ax)) / len;
                    if (side < -grow)
                        return false;
                }
                return true;
            });
        }
    }
    void rect(float x0, float y0, float x1, float y1, colour c, float border = 0.9f) {
        const float p[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        quad(p, c, border);
    }
    // The picture boxed down, alpha carried: colour averaged over covered samples only.
    std::string png() const {
        std::vector<unsigned char> out(size_t(out_w) * out_h * 4);
        for (int y = 0; y < out_h; y++)
            for (int x = 0; x < out_w; x++) {
                float sum[4] = {};
                for (int j = 0; j < scale; j++)
                    for (int i = 0; i < scale; i++) {
                        const float* p = &rgba[(size_t(y * scale + j) * cw + size_t(x * scale + i)) * 4];
                        for (int c = 0; c < 3; c++)
                            sum[c] += p[c] * p[3];
                        sum[3] += p[3];
                    }
                unsigned char* o = &out[(size_t(y) * out_w + size_t(x)) * 4];
                for (int c = 0; c < 3; c++)
                    o[c] = (unsigned char)std::lround(sum[3] > 0 ? 255.0f * sum[c] / sum[3] : 0.0f);
                o[3] = (unsigned char)std::lround(255.0f * sum[3] / float(scale * scale));
            }
        // Mip levels keep the strongest alpha, so the figure does not fade away when small.
        return png_file_bytes(out.data(), out_w, out_h, 4, "[mip_max_alpha]");
    }
};

// One seven-segment digit in a box from (x, y), w wide and h tall.
void digit(canvas& c, float x, float y, float w, float h, int d, colour k) {
    static constexpr unsigned char segments[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    const unsigned char s = segments[d % 10];
    const float t = w * 0.26f, m = y + h * 0.5f;
    if (s & 1) c.rect(x, y, x + w, y + t, k, 0);
    if (s & 2) c.rect(x + w - t, y, x + w, m, k, 0);
    if (s & 4) c.rect(x + w - t, m, x + w, y + h, k, 0);
    if (s & 8) c.rect(x, y + h - t, x + w, y + h, k, 0);
    if (s & 16) c.rect(x, m, x + t, y + h, k, 0);
    if (s & 32) c.rect(x, y, x + t, m, k, 0);
    if (s & 64) c.rect(x, m - t * 0.5f, x + w, m + t * 0.5f, k, 0);
}

// Where the figure's hands go, and how its legs stand.
struct figure_pose {
    float left_hand[2], right_hand[2];  // the figure's own left is the picture's right
    bool walking;
};

// The official in a hi-vis vest over a blue shirt, cap, dark trousers; arms to the hands given.
void figure(canvas& c, const figure_pose& p) {
    const float hip_y = 70, foot_y = 122;
    // Legs: apart in a stride when walking.
    const float stride = p.walking ? 7.0f : 0.0f;
    c.limb(28, hip_y, 27 - stride, foot_y - 4, 8.5f, trousers);
    c.limb(36, hip_y, 37 + stride, foot_y - 4, 8.5f, trousers);
    c.ellipse(26 - stride, foot_y, 5.5f, 3.2f, boots);
    c.ellipse(38 + stride, foot_y, 5.5f, 3.2f, boots);
    // Arms behind the torso's outline come first, then the torso over them.
    const float shoulder_y = 34;
    c.limb(22, shoulder_y, p.right_hand[0], p.right_hand[1], 6.5f, shirt);
    c.limb(42, shoulder_y, p.left_hand[0], p.left_hand[1], 6.5f, shirt);
    c.ellipse(p.right_hand[0], p.right_hand[1], 3.0f, 3.0f, skin);
    c.ellipse(p.left_hand[0], p.left_hand[1], 3.0f, 3.0f, skin);
    // Torso: the vest, tapering to the waist, with two reflective bands.
    const float torso[4][2] = {{19, 31}, {45, 31}, {42, hip_y + 2}, {22, hip_y + 2}};
    c.quad(torso, vest);
    c.rect(21, 48, 43, 52, stripe, 0);
    c.rect(22, 58, 42, 62, stripe, 0);
    c.rect(30.5f, 31, 33.5f, 46, shirt, 0);  // the shirt at the vest's opening
    // Neck and head with a cap.
    c.rect(29, 24, 35, 32, skin, 0.8f);
    c.ellipse(32, 17, 8, 9.5f, skin);
    c.ellipse(32, 11, 8.6f, 5.5f, cap);
    c.rect(24, 12, 43, 15, cap, 0.7f);
    c.ellipse(29, 18, 1.1f, 1.3f, ink, 0);
    c.ellipse(35, 18, 1.1f, 1.3f, ink, 0);
}

// A square board held by a hand at its lower edge, with content drawn by the caller.
void board(canvas& c, float cx, float cy, float half, float tilt) {
    const float s = std::sin(tilt), k = std::cos(tilt);
    float p[4][2];
    const float corners[4][2] = {{-half, -half}, {half, -half}, {half, half}, {-half, half}};
    for (int i = 0; i < 4; i++) {
        p[i][0] = cx + corners[i][0] * k - corners[i][1] * s;
        p[i][1] = cy + corners[i][0] * s + corners[i][1] * k;
    }
    c.quad(p, board_face, 1.3f);
}

// A flag on a pole from the hand (hx, hy) up to the tip; waving draws the cloth blown out.
void flag(canvas& c, float hx, float hy, float tx, float ty, int kind, bool waving) {
    c.limb(hx, hy + 4, tx, ty, 2.2f, pole, 0.7f);
    const float fw = 20, fh = 14;
    const float dir = tx >= hx ? 1.0f : -1.0f;
    if (!waving) {
        // Furled down the pole.
        const float p[4][2] = {{tx, ty + 2}, {tx + dir * 4, ty + 4}, {hx + dir * 3, hy - 6}, {hx, hy - 6}};
        c.quad(p, kind == 2 ? yellow : cap);
        return;
    }
    const float p[4][2] = {{tx, ty}, {tx + dir * fw, ty + 3}, {tx + dir * fw, ty + 3 + fh}, {tx, ty + fh}};
    const colour base = kind == 0 ? colour{0.97f, 0.97f, 0.97f} : kind == 2 ? yellow : colour{0.97f, 0.97f, 0.97f};
    c.quad(p, base, 1.1f);
    if (kind == 1) {
        // Checks: 4 x 3 squares, skewed with the cloth.
        for (int j = 0; j < 3; j++)
            for (int i = 0; i < 4; i++) {
                if ((i + j) & 1)
                    continue;
                const float u0 = float(i) / 4, u1 = float(i + 1) / 4, v0 = float(j) / 3, v1 = float(j + 1) / 3;
                const auto at = [&](float u, float v, float out[2]) {
                    out[0] = tx + dir * fw * u;
                    out[1] = ty + 3 * u + fh * v;
                };
                float q[4][2];
                at(u0, v0, q[0]), at(u1, v0, q[1]), at(u1, v1, q[2]), at(u0, v1, q[3]);
                c.quad(q, ink, 0);
            }
    }
}

}  // namespace

std::string starter_picture(int pose) {
    canvas c;
    switch (pose) {
    case 0:  // the board held high, facing the riders
        figure(c, {.left_hand = {47, 8}, .right_hand = {17, 66}, .walking = false});
        board(c, 47, 12, 12, 0);
        digit(c, 38, 5, 7, 14, 1, ink);
        digit(c, 47, 5, 7, 14, 5, ink);
        break;
    case 1:  // turning the board sideways
        figure(c, {.left_hand = {50, 14}, .right_hand = {17, 66}, .walking = false});
        board(c, 51, 14, 11, 0.7f);
        c.limb(44, 9, 58, 21, 2.2f, ink, 0);
        break;
    case 2: {  // the board lowered to the side, edge on: the gate drops
        figure(c, {.left_hand = {46, 68}, .right_hand = {18, 66}, .walking = false});
        const float edge[4][2] = {{44, 60}, {49, 60}, {51, 92}, {46, 92}};
        c.quad(edge, board_face, 1.1f);
        break;
    }
    case 3: {  // walking off the straight, the board swinging at the side
        figure(c, {.left_hand = {48, 60}, .right_hand = {14, 56}, .walking = true});
        const float edge[4][2] = {{46, 54}, {51, 55}, {52, 86}, {47, 86}};
        c.quad(edge, board_face, 1.1f);
        break;
    }
    default:  // standing aside with the board held low in front
        figure(c, {.left_hand = {44, 68}, .right_hand = {20, 68}, .walking = false});
        board(c, 32, 84, 11, 0);
        digit(c, 24, 77, 6, 12, 1, ink);
        digit(c, 33, 77, 6, 12, 5, ink);
        break;
    }
    return c.png();
}

std::string lap_board_picture(int pose) {
    canvas c;
    switch (pose) {
    case 1:  // the half-way board up
        figure(c, {.left_hand = {46, 10}, .right_hand = {18, 66}, .walking = false});
        board(c, 46, 14, 13, 0);
        digit(c, 36, 5, 6, 8, 1, ink);
        c.limb(45, 21, 52, 7, 1.8f, ink, 0);
        digit(c, 50, 15, 6, 8, 2, ink);
        break;
    case 2:  // the white flag: one lap to go
        figure(c, {.left_hand = {44, 18}, .right_hand = {18, 66}, .walking = false});
        flag(c, 44, 18, 50, 2, 0, true);
        break;
    case 3:  // the checkered flag
        figure(c, {.left_hand = {44, 16}, .right_hand = {20, 16}, .walking = false});
        flag(c, 44, 16, 46, 0, 1, true);
        break;
    default:  // standing with the lap board down in front
        figure(c, {.left_hand = {44, 70}, .right_hand = {20, 70}, .walking = false});
        board(c, 32, 86, 12, 0);
        c.rect(24, 82, 40, 86, ink, 0);
        break;
    }
    return c.png();
}

std::string marshal_picture(bool waving) {
    canvas c;
    if (waving) {
        figure(c, {.left_hand = {46, 16}, .right_hand = {18, 66}, .walking = false});
        flag(c, 46, 16, 52, 1, 2, true);
    } else {
        figure(c, {.left_hand = {46, 66}, .right_hand = {18, 66}, .walking = false});
        flag(c, 46, 66, 50, 34, 2, false);
    }
    return c.png();
}
