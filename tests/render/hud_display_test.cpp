// The HUD on a real GL context (Mesa under Xvfb): each part in its corner at 4:3 and 16:9, the
// needle's direction, the gear digit's cell, the lean gauge's colour, the results table's back
// at the top-left, and the caller's GL state left as it was.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "render/hud.h"
#include "render/world.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "support/gl_test_context.h"

namespace {

struct rgb {
    int r, g, b;
};

bool near(rgb a, rgb b, int tolerance = 8) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

std::ostream& operator<<(std::ostream& o, rgb c) { return o << "(" << c.r << ", " << c.g << ", " << c.b << ")"; }

// A 4 x 4 texture of one colour (every mip level).
uint32_t flat_texture(int r, int g, int b, int a = 255) {
    std::vector<unsigned char> chain(size_t(16 + 4 + 1) * 4);
    for (size_t k = 0; k < chain.size(); k += 4)
        chain[k] = (unsigned char)r, chain[k + 1] = (unsigned char)g, chain[k + 2] = (unsigned char)b,
        chain[k + 3] = (unsigned char)a;
    return texture_create(chain.data(), 4, 4, 4, 0, 0);
}

// A 3 x 3 sheet of cells, 64 texels square at the top level: cell (c, r) is (80 c, 80 r, 200).
uint32_t gear_sheet() {
    std::vector<unsigned char> chain;
    for (int n = 64; n >= 1; n /= 2)
        for (int y = 0; y < n; y++)
            for (int x = 0; x < n; x++) {
                const int c = x * 3 / n, r = y * 3 / n;
                chain.insert(chain.end(), {(unsigned char)(80 * c), (unsigned char)(80 * r), 200, 255});
            }
    return texture_create(chain.data(), 64, 64, 4, 0, 0);
}

constexpr rgb background = {0, 0, 255};
constexpr rgb tach_colour = {255, 255, 255};
constexpr rgb board_colour = {255, 128, 0};
constexpr rgb map_colour = {0, 160, 0};
constexpr rgb needle_colour = {191, 0, 0};

struct gl_hud : testing::Test {
    int width = 0, height = 0;
    hud_view v = {};
    static hud_draw_list list;

    void open(int w, int h) {
        width = w, height = h;
        ASSERT_TRUE(gl_test_context_open(w, h));
        gl_init_extensions();
        texture_reset_for_tests();
        set_projection(w, h);
        v = {};
        v.textures = {flat_texture(255, 255, 255), gear_sheet(), flat_texture(255, 128, 0), flat_texture(0, 160, 0)};
        v.has_rider = 1;
        v.gear = 0;
        v.rpm = 0;
        v.race_seconds = 10.0f;  // no title
        v.world_size = 1000.0f;
    }
    void close() {
        texture_reset_for_tests();
        gl_test_context_close();
    }
    void TearDown() override { close(); }
    void draw() {
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        draw_rider_hud(&v);
        draw_hud_overlays(&v, &list);
        glFinish();
    }
    // The pixel at (x, y) from the bottom-left.
    rgb at(int x, int y) const {
        unsigned char p[3] = {};
        glReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, p);
        return {p[0], p[1], p[2]};
    }
    // Whether the pixel or one of its eight neighbours has the colour (thin shapes).
    bool around(int x, int y, rgb c) const {
        for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++)
                if (near(at(x + dx, y + dy), c))
                    return true;
        return false;
    }
    // The pixel at a fraction of the window's height from a corner (right: from the right edge,
    // top: from the top edge).
    rgb at_corner(bool right, bool top, float fx, float fy) const {
        const int x = int(fx * float(height)), y = int(fy * float(height));
        return at(right ? width - 1 - x : x, top ? height - 1 - y : y);
    }
};
hud_draw_list gl_hud::list;

// The tachometer's quad is ty x 0.2334 x 2 = 0.2334 of the height wide, the pit board's 0.6227 /
// 2 and the minimap's 0.4668 / 2: sizes follow the height, places the corners.
TEST_F(gl_hud, EachPartInItsCornerAt4By3And16By9) {
    for (const auto& size : {std::pair{320, 240}, std::pair{512, 288}}) {
        SCOPED_TRACE(size.first);
        open(size.first, size.second);
        draw();
        // Tachometer bottom-right, just inside its quad's outer corner; outside it the sky.
        EXPECT_TRUE(near(at_corner(true, false, 0.02f, 0.02f), tach_colour)) << at_corner(true, false, 0.02f, 0.02f);
        EXPECT_TRUE(near(at_corner(true, false, 0.25f, 0.02f), background));
        EXPECT_TRUE(near(at_corner(true, false, 0.02f, 0.25f), background));
        // Pit board bottom-left, its board from 0.125 to 0.8125 of its square.
        EXPECT_TRUE(near(at_corner(false, false, 0.02f, 0.15f), board_colour)) << at_corner(false, false, 0.02f, 0.15f);
        EXPECT_TRUE(near(at_corner(false, false, 0.02f, 0.02f), background));
        EXPECT_TRUE(near(at_corner(false, false, 0.33f, 0.15f), background));
        // Minimap top-right.
        EXPECT_TRUE(near(at_corner(true, true, 0.02f, 0.02f), map_colour)) << at_corner(true, true, 0.02f, 0.02f);
        EXPECT_TRUE(near(at_corner(true, true, 0.25f, 0.02f), background));
        EXPECT_TRUE(near(at_corner(true, true, 0.02f, 0.25f), background));
        // Nothing at the top-left without a results table, nor in the middle.
        EXPECT_TRUE(near(at_corner(false, true, 0.05f, 0.02f), background));
        EXPECT_TRUE(near(at(width / 2, height / 2), background));
        close();
    }
}

TEST_F(gl_hud, NeedleGearAndLeanGauge) {
    open(320, 240);
    // The tachometer's centre and a point halfway out along straight up, in pixels.
    const float radius = 0.23340251f * 120.0f;
    const int cx = int(320 - radius), cy = int(radius);
    v.rpm = 8000;
    v.gear = 4;  // column 1, row 1 of the sheet
    draw();
    EXPECT_TRUE(near(at(cx, cy + int(radius * 0.4f)), needle_colour)) << at(cx, cy + int(radius * 0.4f));
    EXPECT_TRUE(near(at(cx, cy), {80, 80, 200})) << at(cx, cy);
    v.rpm = 0;
    v.gear = 2;
    draw();
    EXPECT_TRUE(near(at(cx, cy + int(radius * 0.4f)), tach_colour)) << "at 0 rpm the needle points down-left";
    const float d = radius * 0.55f * std::sqrt(0.5f);  // clear of the gear digit's square
    EXPECT_TRUE(around(cx - int(d), cy - int(d), needle_colour)) << at(cx - int(d), cy - int(d));
    EXPECT_TRUE(near(at(cx, cy), {160, 0, 200})) << at(cx, cy);

    // The lean gauge: leaning 40 degrees one way paints a red arc on the far side from the lean.
    const float gauge = 0.93361005f * 120.0f * 0.9f;  // near the outer radius, alpha about 0.22
    const float a = -70.0f * 3.14159265f / 180.0f;
    const int gx = 160 + int(gauge * std::sin(a)), gy = 120 + int(gauge * std::cos(a));
    v.has_rider = 1;
    v.lean_indicator = 1;
    v.lean_angle = 40.0f * 3.14159265f / 180.0f;
    draw();
    const rgb red_arc = at(gx, gy);
    EXPECT_GT(red_arc.r, 30) << red_arc;
    EXPECT_LT(red_arc.b, 225) << red_arc;
    v.lean_angle = 30.0f * 3.14159265f / 180.0f;
    draw();
    const rgb dark_arc = at(gx, gy);
    EXPECT_LT(dark_arc.r, 5) << dark_arc;
    EXPECT_LT(dark_arc.b, 225) << dark_arc;
    v.lean_indicator = 0;
    draw();
    EXPECT_TRUE(near(at(gx, gy), background)) << "switched off";
}

TEST_F(gl_hud, ResultsTableAtTheTopLeftAndStateKept) {
    for (const auto& size : {std::pair{320, 240}, std::pair{512, 288}}) {
        SCOPED_TRACE(size.first);
        open(size.first, size.second);
        v.has_rider = 0;
        v.row_count = 1;
        v.rows[0].finished = 1;
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_CULL_FACE);
        draw();
        // The table's back: (0.25, 0.75)..(17.25, -0.75) in units of 1/50 of the height from one
        // unit below the top: a quarter darker than the sky.
        const float unit = float(height) / 50.0f;
        const int x = int(1.0f * unit), y = height - 1 - int(1.0f * unit);
        EXPECT_TRUE(near(at(x, y), {0, 0, 191})) << at(x, y);
        EXPECT_TRUE(near(at(int(18.0f * unit), y), background));
        // Without a rider: no tachometer and no pit board, the minimap still there.
        EXPECT_TRUE(near(at_corner(true, false, 0.02f, 0.02f), background));
        EXPECT_TRUE(near(at_corner(false, false, 0.02f, 0.15f), background));
        EXPECT_TRUE(near(at_corner(true, true, 0.02f, 0.02f), map_colour));
        EXPECT_TRUE(glIsEnabled(GL_DEPTH_TEST));
        EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
        EXPECT_FALSE(glIsEnabled(GL_BLEND));
        GLint depth = 0;
        glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
        EXPECT_EQ(depth, 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        close();
    }
}

}  // namespace
