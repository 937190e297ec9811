// The HUD on a real GL context (Mesa under Xvfb): each part in its corner at 4:3 and 16:9, the
// needle's direction, the gear digit's cell, the lean gauge's colour, the results table's back
// at the top-left, the caller's GL state left as it was, and a whole HUD with the game's
// pictures and font drawn without an allocation (RUTTMORE_HUD_PICTURES=DIR keeps its pictures).
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <cmath>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "render/hud.h"
#include "render/screen.h"
#include "render/world.h"
#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"

// The program's own allocations (operator new) while counting is on; the driver's C allocations
// are not ours and are not counted. Every form of new and delete is replaced, so that memory one
// library takes with a form left alone is never freed by a replaced one (the sanitizers tell).
namespace {
bool counting_allocations = false;
long allocations = 0;
void* counted_allocation(size_t n, size_t alignment, bool nothrow) {
    if (counting_allocations)
        allocations++;
    n = n ? n : 1;
    void* p = alignment > alignof(std::max_align_t) ? aligned_alloc(alignment, (n + alignment - 1) / alignment * alignment)
                                                   : malloc(n);
    if (!p && !nothrow)
        throw std::bad_alloc();
    return p;
}
}  // namespace
void* operator new(size_t n) { return counted_allocation(n, 0, false); }
void* operator new[](size_t n) { return counted_allocation(n, 0, false); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n, 0, true); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted_allocation(n, 0, true); }
void* operator new(size_t n, std::align_val_t a) { return counted_allocation(n, size_t(a), false); }
void* operator new[](size_t n, std::align_val_t a) { return counted_allocation(n, size_t(a), false); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation(n, size_t(a), true);
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return counted_allocation(n, size_t(a), true);
}
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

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

// A race's HUD with everything on: the rider second and about to be lapped, leaning hard, the
// results of 40 riders with penalties, every status line.
void full_view(hud_view* v) {
    *v = {};
    v->textures = {texture_load("!@tach.png"), texture_load("!@shifter.png"), texture_load("!@pitboard.png"),
                   texture_load("@rabbithill/map.png")};
    v->has_rider = 1;
    v->rpm = 11250;
    v->gear = 2;
    v->lean_indicator = 1;
    v->lean_angle = -0.75f;
    snprintf(v->number, sizeof(v->number), "23");
    v->place = 1;
    v->gap = -2.3f;
    v->last_lap = 83.4f;
    v->best_lap = 81.9f;
    v->laps_completed = 3;
    snprintf(v->lapping, sizeof(v->lapping), " 5  12 ");
    v->world_size = 2048;
    v->arrow = 1;
    v->arrow_x = 1100, v->arrow_z = 1050, v->arrow_dx = 0.6f, v->arrow_dz = 0.8f;
    v->race_seconds = 2.0f;
    snprintf(v->title, sizeof(v->title), "Rabbit Hill");
    snprintf(v->race_length, sizeof(v->race_length), "5 laps");
    v->first_lap_gates = 14;
    v->lap_gates = 13;
    v->row_count = 12;
    for (int i = 0; i < v->row_count; i++) {
        hud_order_row& r = v->rows[i];
        snprintf(r.number, sizeof(r.number), "%d", 2 + 7 * i);
        r.gates = 14 + 13 * (i == 4 ? 2 : 4);
        r.tick = 40000 + 300 * i;
        r.own_tick = i == 4 ? r.tick - 700 : i == 7 ? r.tick - 512 : r.tick;
        r.laps_completed = 5;
        r.best_time = 80.0f + float(i) * 0.25f;
        r.best_lap = 2 + i % 4;
        r.finished = i < 9;
        r.camera = i == 1;
        r.x = 900.0f + 20.0f * float(i);
        r.z = 1000.0f + 8.0f * float(i);
    }
    v->results_final = 1;
    v->total_race_time = 312.5f;
    v->draw_fps = 1;
    v->frame_interval_max = 1.0 / 97.0;
    v->draw_time = 1;
    v->race_time = 299.9f;
    v->draw_statistics = 1;
    v->statistics.current[hud_stat_model_polygons] = 91234;
    v->console_count = 2;
    snprintf(v->console[0], sizeof(v->console[0]), "Saved @screenshot004.png");
    snprintf(v->console[1], sizeof(v->console[1]), "Race on rabbithill: 20 riders placed");
}

TEST_F(gl_hud, AWholeHudWithTheGamesPicturesAllocatesNothing) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    const char* keep = getenv("RUTTMORE_HUD_PICTURES");
    for (const auto& size : {std::pair{1024, 768}, std::pair{1280, 720}}) {
        SCOPED_TRACE(size.first);
        open(size.first, size.second);
        load_fonts();
        ASSERT_NE(main_font.texture, 0u);
        full_view(&v);
        ASSERT_NE(v.textures.tach, 0u);
        ASSERT_NE(v.textures.map, 0u);
        draw();
        allocations = 0;
        counting_allocations = true;
        draw();
        counting_allocations = false;
        EXPECT_EQ(allocations, 0);
        // "Final Results" in white over the table's back (no red in the sky or the back), centred
        // in its 17 units on the first line.
        const float unit = float(height) / 50.0f;
        const auto bright = [&](int x0, int x1) {
            int n = 0;
            for (int x = x0; x < x1; x++)
                for (int y = height - int(1.5f * unit); y < height; y++)
                    n += at(x, y).r > 150;
            return n;
        };
        EXPECT_GT(bright(int(4 * unit), int(13 * unit)), 20) << "the title's glyphs";
        if (keep) {
            const std::string file = std::string(keep) + "/hud_" + std::to_string(width) + "x" +
                                     std::to_string(height) + ".png";
            EXPECT_TRUE(screenshot_write(file.c_str(), width, height)) << file;
        }
        glDeleteTextures(1, &main_font.texture);
        font_reset(&main_font);
        font_reset(&numbers_font);
        font_reset(&condensed_numbers_font);
        close();
    }
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}
}  // namespace
