#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "resources/font.h"

namespace {

const unsigned char sep[4] = {255, 0, 255, 255};

// A malloc'd transparent-white RGBA image with separator pixels at the given (x, y) places.
unsigned char* sheet_image(int w, int h, std::vector<std::pair<int, int>> separators) {
    auto* p = static_cast<unsigned char*>(malloc(static_cast<size_t>(w) * h * 4));
    for (int i = 0; i < w * h; i++) {
        p[i * 4 + 0] = p[i * 4 + 1] = p[i * 4 + 2] = 255;
        p[i * 4 + 3] = 0;
    }
    for (auto [x, y] : separators) memcpy(p + (y * w + x) * 4, sep, 4);
    return p;
}

void set_pixel(unsigned char* p, int w, int x, int y, unsigned char r, unsigned char g, unsigned char b,
               unsigned char a) {
    unsigned char* q = p + (y * w + x) * 4;
    q[0] = r, q[1] = g, q[2] = b, q[3] = a;
}

struct FontTest : ::testing::Test {
    font_sheet sheet{};
    void SetUp() override {
        font_reset(&sheet);
        font_reset(&main_font);
        font_reset(&numbers_font);
        font_reset(&condensed_numbers_font);
    }
    void TearDown() override {
        font_reset(&sheet);
        font_reset(&numbers_font);
        font_reset(&condensed_numbers_font);
    }
};

TEST_F(FontTest, CellsFollowSeparatorsAndBandsAndWrap) {
    // Two bands: rows 0-3 with cells [0,3) [3,5) [5,8), rows 4-5 with cells [0,2) [2,8).
    unsigned char* img = sheet_image(8, 6, {{0, 0}, {3, 0}, {5, 0}, {0, 4}, {2, 4}});
    set_pixel(img, 8, 1, 2, 255, 255, 255, 200);  // ink stays
    font_assign_cells(&sheet, img, 8, 6, "abc-ef");
    struct Case {
        char c;
        int x0, y0, x1, y1;
    } cases[] = {{'b', 3, 0, 5, 4}, {'c', 5, 0, 8, 4}, {'-', 0, 4, 2, 6}, {'e', 2, 4, 8, 6},
                 {'f', 0, 0, 3, 4}};  // the list outruns the cells: back to the first band
    for (const Case& k : cases) {
        SCOPED_TRACE(k.c);
        const float* r = sheet.rect[static_cast<unsigned char>(k.c)];
        EXPECT_FLOAT_EQ(r[0], k.x0 / 8.0f);
        EXPECT_FLOAT_EQ(r[1], k.y0 / 6.0f);
        EXPECT_FLOAT_EQ(r[2], k.x1 / 8.0f);
        EXPECT_FLOAT_EQ(r[3], k.y1 / 6.0f);
        EXPECT_FLOAT_EQ(sheet.advance[static_cast<unsigned char>(k.c)],
                        static_cast<float>(k.x1 - k.x0) / (k.y1 - k.y0));
    }
    EXPECT_FLOAT_EQ(sheet.advance[' '], 1.0f);  // the advance of '-'
    EXPECT_FLOAT_EQ(sheet.advance['z'], 2.0f / 3.0f);
    EXPECT_EQ(sheet.rect['z'][2], 0.0f);

    // Markers are now transparent white; ink is untouched.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {3, 0}, {5, 0}, {0, 4}, {2, 4}}) {
        const unsigned char* q = sheet.pixels + (y * 8 + x) * 4;
        EXPECT_EQ(q[3], 0) << x << "," << y;
        EXPECT_EQ(q[1], 255) << x << "," << y;
    }
    EXPECT_EQ(sheet.pixels[(2 * 8 + 1) * 4 + 3], 200);
}

TEST_F(FontTest, LastBandWithoutEndMarkerRunsToTheBottom) {
    unsigned char* img = sheet_image(4, 8, {{0, 0}, {2, 0}});
    font_assign_cells(&sheet, img, 4, 8, "01");
    EXPECT_FLOAT_EQ(sheet.rect['1'][3], 1.0f);
    EXPECT_FLOAT_EQ(sheet.advance['1'], 2.0f / 8.0f);
}

TEST_F(FontTest, TextWidth) {
    main_font.advance['a'] = 0.5f;
    main_font.advance['b'] = 0.5f;
    main_font.advance['c'] = 0.25f;
    main_font.advance[' '] = 0.25f;  // tab stops every 2 units
    struct Case {
        const char* text;
        float width;
    } cases[] = {
        {"", 0.0f},          {"ab\tc", 2.25f},  {"\t", 2.0f},        {"abab\t", 4.0f},
        {"ab\ncab", 1.25f},  {"ab\rc", 0.25f},  {"ab\n", 0.0f},      {"c\xff", 0.25f + 2.0f / 3.0f},
    };
    for (const Case& k : cases) EXPECT_FLOAT_EQ(text_width(k.text), k.width) << k.text;
}

// Digits "0" and "1" in 3 x 3 cells of a 6 x 3 sheet; ink at (1, 1) opaque and (2, 2) half.
void make_numbers(font_sheet* sheet) {
    unsigned char* img = sheet_image(6, 3, {{0, 0}, {3, 0}});
    set_pixel(img, 6, 1, 1, 255, 255, 255, 255);
    set_pixel(img, 6, 2, 2, 255, 255, 255, 128);
    set_pixel(img, 6, 4, 1, 255, 255, 255, 255);
    font_assign_cells(sheet, img, 6, 3, "01");
}

TEST_F(FontTest, DrawTextToImageComposites) {
    make_numbers(&numbers_font);
    // An 8 x 4 image of opaque grey (100, 100, 100, 255); "01" is 6 x 3, placed at (1, 1).
    std::vector<unsigned char> img(8 * 4 * 4);
    for (size_t i = 0; i < img.size(); i += 4) img[i] = img[i + 1] = img[i + 2] = 100, img[i + 3] = 255;
    std::vector<unsigned char> before = img;
    draw_text_to_image(img.data(), 8, 4, 1.0f, 0.5f, 0.0f, 1.0f, "01");

    auto px = [&](int x, int y) { return &img[(y * 8 + x) * 4]; };
    // Opaque ink: the colour itself, alpha 255.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{2, 2}, {5, 2}}) {
        EXPECT_EQ(px(x, y)[0], 255);
        EXPECT_NEAR(px(x, y)[1], 127, 1);
        EXPECT_EQ(px(x, y)[2], 0);
        EXPECT_EQ(px(x, y)[3], 255);
    }
    // Half ink: f = 128/255 mixes the grey with the colour; alpha f*f + (1 - f).
    double f = 128.0 / 255.0;
    const unsigned char* h = px(3, 3);
    EXPECT_NEAR(h[0], (100 / 255.0 * (1 - f) + f) * 255, 1);
    EXPECT_NEAR(h[1], (100 / 255.0 * (1 - f) + 0.5 * f) * 255, 1);
    EXPECT_NEAR(h[2], 100 / 255.0 * (1 - f) * 255, 1);
    EXPECT_NEAR(h[3], (f * f + (1 - f)) * 255, 1);
    // Everything else keeps its value (within the formula's truncation).
    int changed = 0;
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 8; x++) {
            if ((x == 2 && y == 2) || (x == 5 && y == 2) || (x == 3 && y == 3)) continue;
            for (int k = 0; k < 4; k++) changed += std::abs(px(x, y)[k] - before[(y * 8 + x) * 4 + k]) > 1;
        }
    EXPECT_EQ(changed, 0);
}

TEST_F(FontTest, WideNumbersUseCondensedDigitsElseClip) {
    make_numbers(&numbers_font);
    // "0101" is 12 px wide: above 9/8 of an 8 px image.
    for (bool condensed : {true, false}) {
        SCOPED_TRACE(condensed);
        if (condensed) {
            // 2 px digits: ink at the cells' column 1, row 1.
            unsigned char* img = sheet_image(4, 2, {{0, 0}, {2, 0}});
            set_pixel(img, 4, 1, 1, 255, 255, 255, 255);
            set_pixel(img, 4, 3, 1, 255, 255, 255, 255);
            font_assign_cells(&condensed_numbers_font, img, 4, 2, "01");
        } else {
            font_reset(&condensed_numbers_font);
        }
        std::vector<unsigned char> img(8 * 2 * 4, 0);
        draw_text_to_image(img.data(), 8, 2, 1, 1, 1, 1, "0101");
        std::vector<int> inked;
        for (int x = 0; x < 8; x++) inked.push_back(img[(1 * 8 + x) * 4 + 3] == 255);
        // Condensed: 8 px from x 0, ink at 1, 3, 5, 7. Clipped: starts at x -2 with 3 px cells,
        // ink at -1, 2, 5 (8 is outside).
        std::vector<int> expected = condensed ? std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}
                                              : std::vector<int>{0, 0, 1, 0, 0, 1, 0, 0};
        EXPECT_EQ(inked, expected);
    }
}

TEST_F(FontTest, NoNumbersFontDrawsNothing) {
    std::vector<unsigned char> img(4 * 4 * 4, 7);
    draw_text_to_image(img.data(), 4, 4, 1, 1, 1, 1, "12");
    EXPECT_EQ(img, std::vector<unsigned char>(4 * 4 * 4, 7));
}

}  // namespace
