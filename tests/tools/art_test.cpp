#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <tuple>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/image.h"
#include "resources/util.h"
#include "support/test_support.h"

namespace {

// Runs the art tool into a fresh folder and points the data folders at it.
struct ArtTest : ::testing::Test {
    temp_dir out;
    void SetUp() override {
        std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/make_art " + out.path;
        ASSERT_EQ(std::system(command.c_str()), 0);
        setenv("QZ_HOME", out.path.c_str(), 1);
        data_reset_for_tests();
        console_clear();
    }
    void TearDown() override {
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

// No reader complained on the console.
void expect_no_warning() {
    for (const auto& line : console.lines) EXPECT_EQ(strstr(line, "Warning"), nullptr) << line;
}

TEST_F(ArtTest, FontSheetsHoldOneCellPerCharacter) {
    std::string ascii;
    for (int c = '!'; c <= '~'; c++) ascii += static_cast<char>(c);
    struct Case {
        const char* name;
        std::string chars;
    } cases[] = {{"@font.png", ascii}, {"@numbers.png", "0123456789"}, {"@numbers-condensed.png", "0123456789"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // One character more than the glyphs: it must find no further glyph, only the first
        // cell again or the empty padding below the last band.
        font_sheet sheet{};
        load_font(&sheet, k.name, (k.chars + "\x7f").c_str());
        ASSERT_NE(sheet.pixels, nullptr);
        auto alpha = [&](int x, int y) { return sheet.pixels[(static_cast<size_t>(y) * sheet.width + x) * 4 + 3]; };
        auto ink_in = [&](const int32_t* r) {
            int n = 0;
            for (int y = r[1]; y < r[3]; y++)
                for (int x = r[0]; x < r[2]; x++) n += alpha(x, y) > 0;
            return n;
        };
        std::set<std::tuple<int, int, int, int>> cells;
        for (unsigned char c : k.chars) {
            SCOPED_TRACE(c);
            const int32_t* r = sheet.cell[c];
            ASSERT_GT(r[2], r[0]);
            ASSERT_GT(r[3], r[1]);
            cells.insert({r[0], r[1], r[2], r[3]});
            // The glyph lies whole inside its cell: ink, but none on the marker row, the marker
            // column or the last column.
            EXPECT_GT(ink_in(r), 20);
            for (int x = r[0]; x < r[2]; x++) EXPECT_EQ(alpha(x, r[1]), 0);
            for (int y = r[1]; y < r[3]; y++) EXPECT_EQ(alpha(r[0], y) + alpha(r[2] - 1, y), 0);
            // No cell stretched over spare pixels: the space after a glyph stays below half a line.
            int ink_left = r[2], ink_right = r[0];
            for (int y = r[1]; y < r[3]; y++)
                for (int x = r[0]; x < r[2]; x++)
                    if (alpha(x, y)) ink_left = std::min(ink_left, x), ink_right = std::max(ink_right, x + 1);
            EXPECT_LE((r[2] - r[0]) - (ink_right - ink_left), (r[3] - r[1]) / 2);
        }
        EXPECT_EQ(cells.size(), k.chars.size());
        const int32_t* extra = sheet.cell[0x7f];
        EXPECT_TRUE(memcmp(extra, sheet.cell[static_cast<unsigned char>(k.chars[0])], sizeof(sheet.cell[0])) == 0 ||
                    ink_in(extra) == 0);
        // Glyphs are white ink in alpha over transparent white; no marker colour is left.
        for (int i = 0; i < sheet.width * sheet.height; i++) {
            const unsigned char* p = sheet.pixels + static_cast<size_t>(i) * 4;
            ASSERT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << i;
        }
        font_reset(&sheet);
    }
    // The plates fit two normal digits and three condensed ones.
    load_font(&numbers_font, "@numbers.png", "0123456789");
    load_font(&condensed_numbers_font, "@numbers-condensed.png", "0123456789");
    int two = numbers_font.cell['1'][2] - numbers_font.cell['1'][0];
    int three = condensed_numbers_font.cell['1'][2] - condensed_numbers_font.cell['1'][0];
    EXPECT_LE(2 * two, 128 * 9 / 8);
    EXPECT_GT(3 * two, 128 * 9 / 8);
    EXPECT_LE(3 * three, 128 * 9 / 8);
    font_reset(&numbers_font);
    font_reset(&condensed_numbers_font);
    expect_no_warning();
}

TEST_F(ArtTest, PicturesReadAsTextures) {
    struct Case {
        const char* name;
        int size, channels;
    } cases[] = {{"@tach.png", 256, 4}, {"@shifter.png", 256, 4}, {"@pitboard.png", 256, 4}};
    for (const Case& k : cases) {
        unsigned char* chain = nullptr;
        int w = 0, h = 0, channels = 0;
        ASSERT_EQ(png_read_texture(k.name, &chain, &w, &h, &channels), 1) << k.name;
        EXPECT_EQ(w, k.size) << k.name;
        EXPECT_EQ(h, k.size) << k.name;
        EXPECT_EQ(channels, k.channels) << k.name;
        free(chain);
    }
    data_stream* s = data_open("@title.ppm", "rb");
    ASSERT_NE(s, nullptr);
    unsigned char* chain = nullptr;
    int w = 0, h = 0;
    EXPECT_EQ(image_read_rgb(s, &chain, &w, &h), 1);
    data_close(s);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 512);
    free(chain);
    expect_no_warning();

    std::string licence = read_file(out / "fonts-license.txt");
    EXPECT_NE(licence.find("Bitstream Vera"), std::string::npos);
    EXPECT_NE(licence.find("DejaVu"), std::string::npos);
}

TEST_F(ArtTest, OutputIsReproducible) {
    temp_dir again;
    std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/make_art " + again.path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* f : {"font.png", "numbers.png", "numbers-condensed.png", "tach.png", "shifter.png",
                          "pitboard.png", "title.ppm", "fonts-license.txt"})
        EXPECT_EQ(read_file(out / f), read_file(again / f)) << f;
}

}  // namespace
