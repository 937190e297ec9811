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
#include "resources/texture.h"
#include "resources/util.h"
#include "resources/view.h"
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

void save_png_if_asked(const frame& f, const char* variable = "RUTTMORE_SAVE_PAGE") {
    const char* path = getenv(variable);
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

// The start-up pictures load as textures without a warning and show as the HUD draws them:
// the tachometer with its needle at 8,000 rpm and gear 3, the pit board with its lines.
TEST(FontDisplay, HudPicturesLoadAndShow) {
    ASSERT_TRUE(gl_test_context_open(W, H));
    load_built_fonts();
    console_clear();
    uint32_t tach = texture_load("!@tach.png"), shifter = texture_load("!@shifter.png"),
             board = texture_load("!@pitboard.png"), title = texture_load("!@title.ppm");
    ASSERT_NE(tach, 0u);
    ASSERT_NE(shifter, 0u);
    ASSERT_NE(board, 0u);
    ASSERT_NE(title, 0u);
    for (const auto& line : console.lines) EXPECT_EQ(strstr(line, "Warning"), nullptr) << line;
    set_view();
    glClearColor(0.35f, 0.55f, 0.8f, 1);  // a sky behind the HUD
    glClear(GL_COLOR_BUFFER_BIT);
    const float tx = frustum_tx, ty = frustum_ty;
    auto textured_quad = [](uint32_t id, float x0, float y0, float x1, float y1, float u0, float v0, float u1,
                            float v1) {
        glBindTexture(GL_TEXTURE_2D, id);
        glBegin(GL_QUADS);
        glTexCoord2f(u0, v1), glVertex2f(x0, y1);
        glTexCoord2f(u1, v1), glVertex2f(x1, y1);
        glTexCoord2f(u1, v0), glVertex2f(x1, y0);
        glTexCoord2f(u0, v0), glVertex2f(x0, y0);
        glEnd();
    };
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1, 1, 1, 1);
    // Tachometer at the bottom right, the needle straight up, gear index 2.
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(tx, -ty, -1);
    glScalef(ty * 0.23340251f, ty * 0.23340251f, 1);
    glTranslatef(-1, 1, 0);
    textured_quad(tach, -1, 1, 1, -1, 0, 0, 1, 1);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    glColor3f(0.75f, 0, 0);
    glBegin(GL_TRIANGLES);
    glVertex2f(0, 0.75f), glVertex2f(-0.1f, 0.25f), glVertex2f(0.1f, 0.25f);
    glEnd();
    glEnable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glColor4f(1, 1, 1, 1);
    int g = 2;
    float u = (g % 3) / 3.0f, v = ((g / 3) % 3) / 3.0f;
    textured_quad(shifter, -1 / 3.0f, 1 / 3.0f, 1 / 3.0f, -1 / 3.0f, u, v, u + 1 / 3.0f, v + 1 / 3.0f);
    glPopMatrix();
    // Pit board at the bottom left with its five lines.
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-tx, -ty, -1);
    glScalef(ty * 0.6227179f, ty * 0.6227179f, 1);
    textured_quad(board, 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
    glTranslatef(0.37109375f, 0.6796875f, 0);
    glScalef(0.0703125f, 0.0703125f, 1);
    draw_text(0, 0, 0, 1, "17");
    glTranslatef(0, -2, 0);
    glScalef(1.25f, 1.25f, 1);
    draw_text(0, 0, 0, 1, "L2 P3");
    glTranslatef(0, -1, 0);
    draw_text(0, 0, 0, 1, "+2.3 ");
    glTranslatef(-2, -1, 0);
    draw_text(0, 0, 0, 1, "Last - 1:42.7 ");
    glTranslatef(0, -1, 0);
    draw_text(0, 0, 0, 1, "Best - 1:39.0");
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    frame f = read_frame();
    save_png_if_asked(f, "RUTTMORE_SAVE_HUD");

    // The tach's centre in window pixels: its half-size is 0.2334 of the half-height.
    float half = 0.23340251f * H / 2;
    int cx = static_cast<int>(W - half), cy = static_cast<int>(H - half);
    const unsigned char* window = f.at(static_cast<int>(cx - 0.25f * half), cy);
    EXPECT_LT(window[0] + window[1] + window[2], 3 * 60) << "the dark gear window beside the digit";
    int amber = 0, red = 0;
    for (int y = cy - half / 3; y < cy + half / 3; y++)
        for (int x = cx - half / 3; x < cx + half / 3; x++) amber += f.at(x, y)[0] > 200 && f.at(x, y)[2] < 120;
    for (int y = static_cast<int>(cy - 0.75f * half); y < cy - 0.4f * half; y++)
        red += f.at(cx, y)[0] > 150 && f.at(cx, y)[1] < 40;
    EXPECT_GT(amber, 100) << "the gear digit";
    EXPECT_GT(red, 5) << "the needle pointing up";
    // The board is light with dark lines of text on it.
    float board_px = 0.6227179f * H / 2;
    int light = 0, dark = 0;
    for (int y = static_cast<int>(H - 0.75f * board_px); y < H - 0.3f * board_px; y++)
        for (int x = static_cast<int>(0.2f * board_px); x < 0.9f * board_px; x++) {
            int sum = f.at(x, y)[0] + f.at(x, y)[1] + f.at(x, y)[2];
            light += sum > 3 * 200;
            dark += sum < 3 * 60;
        }
    EXPECT_GT(light, 5 * dark);
    EXPECT_GT(dark, 50);

    font_reset(&main_font);
    font_reset(&numbers_font);
    font_reset(&condensed_numbers_font);
}

}  // namespace
