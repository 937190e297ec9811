#include <SDL_opengl.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/globals.h"
#include "resources/widget.h"
#include "support/gl_test_context.h"

namespace {

constexpr int W = 800, H = 600;
const float clear_colour[3] = {0.1f, 0.1f, 0.2f};

// The fonts of the built data folder, loaded as at start-up.
void load_built_fonts() {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    load_fonts();
}

// The projection of a 90 degree view, as the game sets it for its overlays.
void set_view() {
    viewport_width = W, viewport_height = H;
    frustum_tx = 1.0f;
    frustum_ty = frustum_tx * H / W;
    glViewport(0, 0, W, H);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-frustum_tx / 4, frustum_tx / 4, -frustum_ty / 4, frustum_ty / 4, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

struct frame {
    std::vector<unsigned char> px;  // RGB, rows from the top
    const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * W + x) * 3]; }
};

frame read_frame() {
    std::vector<unsigned char> up(static_cast<size_t>(W) * H * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    frame f;
    f.px.resize(up.size());
    for (int y = 0; y < H; y++) memcpy(&f.px[static_cast<size_t>(y) * W * 3], &up[static_cast<size_t>(H - 1 - y) * W * 3], W * 3);
    return f;
}

// Pixels in a rectangle (window coordinates, y down) brighter than a level in every channel.
int bright_pixels(const frame& f, widget_rect r, int level) {
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, H); y++)
        for (int x = std::max(r.left, 0); x < std::min(r.right, W); x++) {
            const unsigned char* p = f.at(x, y);
            n += p[0] > level && p[1] > level && p[2] > level;
        }
    return n;
}

// Colours blended in turn over the clear colour, compared as bytes.
void expect_blended(const frame& f, int x, int y, std::initializer_list<widget_colour> layers, const char* what) {
    float want[3] = {clear_colour[0], clear_colour[1], clear_colour[2]};
    for (const widget_colour& c : layers) {
        const float rgb[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; k++) want[k] = rgb[k] * c.a + want[k] * (1 - c.a);
    }
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(f.at(x, y)[k], want[k] * 255, 3) << what << " channel " << k << " at " << x << "," << y;
}

void save_png_if_asked(const frame& f) {
    const char* path = getenv("RUTTMORE_SAVE_PAGE");
    if (!path) return;
    png_image im;
    memset(&im, 0, sizeof(im));
    im.version = PNG_IMAGE_VERSION;
    im.width = W, im.height = H, im.format = PNG_FORMAT_RGB;
    png_image_write_to_file(&im, path, 0, f.px.data(), 0, nullptr);
}

TEST(FontDisplay, PageOfTextAndWidgetsDraws) {
    ASSERT_TRUE(gl_test_context_open(W, H));
    load_built_fonts();
    ASSERT_NE(main_font.texture, 0u) << "the data folder's font.png";
    EXPECT_EQ(main_font.pixels, nullptr);
    EXPECT_NE(numbers_font.pixels, nullptr);
    set_view();
    glClearColor(clear_colour[0], clear_colour[1], clear_colour[2], 1);
    glClear(GL_COLOR_BUFFER_BIT);

    static const char* const options[] = {"Windowed", "Full Screen"};
    widget_button heading = {"Ruttmore", {}}, start = {"Start Race", {}}, quit = {"Quit", {}};
    widget_button rows[3] = {{"Rabbit Hill", {}}, {"Quarry Run", {}}, {"Sand Dunes", {}}};
    widget_choice mode = {"Video Mode", options, 2, 1, {}};
    widget_slider volume = {"Volume", 2.5, 0.5, 0, 10, {}, 0, 0};
    char name[32] = {};
    widget_text_field player = {"Name", 31, name, 3, 1, {}};
    text_field_set(&player, "Rider 7");

    menu_pen pen;
    pixel_scale scale;
    menu_begin(20, 1, -1, &pen, &scale);
    draw_label(&heading, pen, scale, 16, 0.5f, colour_green_label.text, colour_green_label.box);
    menu_move(&pen, scale, 0, -1.5f);
    draw_button(&start, 1, pen, scale, 16, 0);
    menu_move(&pen, scale, 0, -1.5f);
    draw_button(&quit, 0, pen, scale, 16, 0);
    menu_move(&pen, scale, 0, -1.5f);
    draw_choice(&mode, 0, pen, scale, 16, 0, 0.5f);
    menu_move(&pen, scale, 0, -1.5f);
    draw_slider(&volume, 0, pen, scale, 16, 0, 0.5f);
    menu_move(&pen, scale, 0, -1.5f);
    draw_text_field(&player, 1, pen, scale, 16, 0, 0.5f);
    for (int i = 0; i < 3; i++) {
        menu_move(&pen, scale, 0, -1.25f);
        draw_list_row(&rows[i], i == 1, pen, scale, 16, 0, i);
    }
    menu_move(&pen, scale, 0, -2);
    draw_text_white_shadow("The quick brown fox jumps over the lazy dog. 0123456789");
    menu_move(&pen, scale, 0, -1);
    draw_text_white("!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~\tTab\nNext line");
    menu_pen text_pen = pen;
    menu_move(&pen, scale, 0, -3);
    draw_text_centered(1, 1, 0.5f, 1, 0, 20, "Centred between 0 and 20");
    menu_move(&pen, scale, 0, -1);
    draw_text_right_shadow(1, 1, 0.5f, 1, 20, "Ends at 20");
    menu_pen aligned_pen = pen;
    menu_end();
    // HUD-sized lines at the bottom: 50 lines to the window height.
    hud_begin(50);
    glTranslatef(0.5f, -47, 0);
    draw_text_white_shadow("FPS - 60");
    glTranslatef(0, -1, 0);
    draw_text_white_shadow("Time - 1:23.4  Ping - 45ms (12ms offset)");
    menu_end();
    frame f = read_frame();
    save_png_if_asked(f);

    // The recorded rectangles lie where the boxes were painted: at each centre (clear of text)
    // the pair's box colour over the background.
    float unit = scale.x;
    int mid = (start.rect.top + start.rect.bottom) / 2;
    int right = start.rect.right - static_cast<int>(unit);  // right of the short texts
    expect_blended(f, right, mid, {colour_highlighted.box}, "highlighted button");
    expect_blended(f, right, (quit.rect.top + quit.rect.bottom) / 2, {colour_normal.box}, "button");
    expect_blended(f, (heading.rect.left + heading.rect.right) / 2 - static_cast<int>(3 * unit),
                   (heading.rect.top + heading.rect.bottom) / 2 + static_cast<int>(0.4f * unit), {colour_green_label.box},
                   "heading");
    expect_blended(f, rows[0].rect.right - 5, (rows[0].rect.top + rows[0].rect.bottom) / 2, {colour_even_row.box},
                   "even row");
    expect_blended(f, rows[2].rect.right - 5, (rows[2].rect.top + rows[2].rect.bottom) / 2, {colour_even_row.box},
                   "third row");

    // Labels are inked: light text on the dark boxes, dark text on the highlighted one.
    EXPECT_GT(bright_pixels(f, quit.rect, 170), 40);
    EXPECT_GT(bright_pixels(f, heading.rect, 170), 100);
    int dark = 0;
    for (int x = start.rect.left; x < start.rect.left + static_cast<int>(text_width("Start Race") * unit); x++)
        for (int y = start.rect.top; y < start.rect.bottom; y++) dark += f.at(x, y)[0] < 60;
    EXPECT_GT(dark, 80);

    // The slider bar is filled over a quarter of its length.
    int bar_y = (volume.rect.top + volume.rect.bottom) / 2;
    int bar_w = volume.bar_right - volume.bar_left;
    int fill_x = volume.bar_left + bar_w / 8, empty_x = volume.bar_left + bar_w / 2;
    expect_blended(f, fill_x, bar_y, {colour_normal.box, colour_normal.text}, "slider fill");
    expect_blended(f, empty_x, bar_y, {colour_normal.box}, "slider bar");

    // The text lines: the inked width of the first matches its measured width.
    pen = text_pen;
    widget_rect line = {0, static_cast<int>((pen.y + 2) * scale.y), W, static_cast<int>((pen.y + 1) * scale.y)};
    int left = W, last = -1;
    for (int y = line.top; y < line.bottom; y++)
        for (int x = 0; x < W; x++)
            if (f.at(x, y)[0] > 170) left = std::min(left, x), last = std::max(last, x);
    float measured = text_width("The quick brown fox jumps over the lazy dog. 0123456789") * unit;
    EXPECT_NEAR(left, pen.x * unit, 0.3f * unit);
    EXPECT_NEAR(last - left, measured, 0.5f * unit);
    EXPECT_GT(bright_pixels(f, {0, line.bottom, W, line.bottom + 2 * static_cast<int>(unit)}, 170), 300);

    // Centred and right-aligned lines: the ink's middle at 10 units, its end at 20.
    for (int row = 0; row < 2; row++) {
        float y = aligned_pen.y + 1 - row;
        int l = W, r = -1;
        for (int py = static_cast<int>((y + 1) * scale.y); py < static_cast<int>(y * scale.y); py++)
            for (int x = 0; x < W; x++)
                if (f.at(x, py)[0] > 170 && f.at(x, py)[2] < 160) l = std::min(l, x), r = std::max(r, x);
        ASSERT_GE(r, 0) << row;
        if (row == 0) EXPECT_NEAR((l + r) / 2.0f, (aligned_pen.x + 10) * unit, 0.3f * unit);
        else EXPECT_NEAR(r, (aligned_pen.x + 20) * unit, 0.3f * unit);
    }

    // hud_begin puts line k (counting from 0 below the top) at rows k..k+1 of H / 50 pixels.
    float hud_unit = H / 50.0f;
    widget_rect hud = {0, static_cast<int>(47 * hud_unit), W, static_cast<int>(49 * hud_unit)};
    EXPECT_GT(bright_pixels(f, hud, 120), 100);
    EXPECT_EQ(bright_pixels(f, {0, hud.bottom + 1, W, H}, 120), 0);

    glDeleteTextures(1, &main_font.texture);
    font_reset(&main_font);
    font_reset(&numbers_font);
    font_reset(&condensed_numbers_font);
    // The context stays open: closing it unloads the driver, whose own leftovers the leak
    // checker could then no longer attribute.
}

}  // namespace
