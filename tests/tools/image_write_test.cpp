/*
 * Encodes generated pixels with the image writers, stores the bytes in a temporary folder and
 * decodes them with the game's own readers, expecting the same pixels back. noise supplies
 * repeatable input, and chain owns what a reader returns and cuts out the full-size level for
 * comparison. For PNG the first reduced level is checked as well, since the embedded text changes
 * how its alpha is made.
 */
#include "common/image_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "resources/data_stream.h"
#include "resources/image.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

// Pixels from a fixed linear congruential sequence: edges, gradients and clamps all occur.
bytes noise(size_t count, uint32_t seed) {
    bytes out(count);
    for (unsigned char& b : out) {
        seed = seed * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a sequence repeat after short
        // periods. The unsigned product wraps modulo 2^32 by design: seed 5 becomes 1222621274,
        // whose top byte is 72.
        b = static_cast<unsigned char>(seed >> 24);
    }
    return out;
}

// A decoded chain, freed at scope end.
struct chain {
    unsigned char* data = nullptr;
    int width = 0, height = 0, channels = 0;
    ~chain() { free(data); }
    // Smaller levels follow the full-size one in data, so only the first width * height * channels
    // bytes are copied. channels must be set beforehand, or the result has no bytes.
    bytes level0() const { return bytes(data, data + size_t(width) * height * channels); }
};

int read_rgb_file(const std::string& path, chain* out) {
    data_stream* stream = data_open(path.c_str(), "rb");
    if (!stream)
        return 0;
    int ok = image_read_rgb(stream, &out->data, &out->width, &out->height);
    out->channels = 3;
    // The stream is closed whether or not decoding succeeded; the pixels belong to the chain from
    // here on.
    data_close(stream);
    return ok;
}

TEST(ImageWrite, PpmAndK6ReadBackExactly) {
    temp_dir dir;
    // A row takes 13 * 3 = 39 bytes, not a multiple of four, so padding added to rows by a writer
    // would show.
    const int w = 13, h = 7;
    const bytes rgb = noise(size_t(w) * h * 3, 5);
    struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"a.ppm", ppm_file_bytes(rgb.data(), w, h)},
        {"a.k6", k6_file_bytes(rgb.data(), w, h, 3)},
    };
    for (const auto& c : cases) {
        write_file(dir / c.name, c.file);
        chain img;
        ASSERT_EQ(read_rgb_file(dir / c.name, &img), 1) << c.name;
        EXPECT_EQ(img.width, w);
        EXPECT_EQ(img.height, h);
        EXPECT_EQ(img.level0(), rgb) << c.name;
    }
    EXPECT_EQ(cases[0].file.substr(0, 12), "P6\n13 7\n255\n");
}

TEST(ImageWrite, K7ReadsBackWithAlpha) {
    temp_dir dir;
    // One-pixel-wide and one-pixel-high images cover rows with no left neighbour and images with
    // no row above.
    for (auto [w, h] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{16, 16}}) {
        const bytes rgba = noise(size_t(w) * h * 4, uint32_t(w * 31 + h));
        write_file(dir / "font.k7", k6_file_bytes(rgba.data(), w, h, 4));
        chain img;
        // image_read_rgba doesn't report a channel count, so level0 needs it set by hand.
        img.channels = 4;
        ASSERT_EQ(image_read_rgba((dir / "font.k7").c_str(), &img.data, &img.width, &img.height), 1);
        EXPECT_EQ(img.level0(), rgba) << w << "x" << h;
    }
}

TEST(ImageWrite, PngReadsBackWithItsFlag) {
    temp_dir dir;
    struct {
        int channels;
        const char* text;
        int read_channels;
    } cases[] = {{1, "", 3}, {3, "", 3}, {4, "", 4}, {4, "[mip_max_alpha]", 4}};
    const int w = 6, h = 4;
    for (const auto& c : cases) {
        bytes pixels = noise(size_t(w) * h * c.channels, uint32_t(c.channels));
        if (c.channels == 4)
            for (size_t i = 3; i < pixels.size(); i += 8)
                pixels[i] = 0;  // every other pixel transparent
        const std::string file = png_file_bytes(pixels.data(), w, h, c.channels, c.text);
        // Encoding the same pixels twice must give the same bytes, and the next check rules out a
        // time chunk, which would tie the file to the moment it was made.
        EXPECT_EQ(file, png_file_bytes(pixels.data(), w, h, c.channels, c.text));
        EXPECT_EQ(file.find("tIME"), std::string::npos);
        write_file(dir / "t.png", file);
        chain img;
        ASSERT_EQ(png_read_texture((dir / "t.png").c_str(), &img.data, &img.width, &img.height, &img.channels), 1);
        ASSERT_EQ(img.channels, c.read_channels);
        bytes expected;
        // Grey input comes back as three channels, so its single value is expected three times per
        // pixel.
        for (size_t p = 0; p < size_t(w) * h; p++)
            for (int k = 0; k < c.read_channels; k++)
                expected.push_back(pixels[p * c.channels + (c.channels == 1 ? 0 : k)]);
        EXPECT_EQ(img.level0(), expected) << c.channels << c.text;
        if (c.channels == 4) {
            // Each 2 x 2 block holds opaque-ish and transparent pixels: the flag keeps the largest alpha.
            const unsigned char* level1 = img.data + w * h * 4;
            // Bytes 3, 7, 27 and 31 are the alphas of the top-left block. Bytes 3 and 27 were
            // zeroed above, so with 200 and 100 in the others the largest is 200 and the average
            // 300 >> 2 = 75.
            int top_left = std::max({pixels[3], pixels[7], pixels[w * 4 + 3], pixels[w * 4 + 7]});
            int average = (pixels[3] + pixels[7] + pixels[w * 4 + 3] + pixels[w * 4 + 7]) >> 2;
            EXPECT_EQ(level1[3], *c.text ? top_left : average);
        }
    }
}

TEST(ImageWrite, RefusesBadArguments) {
    const unsigned char pixel[4] = {};
    // Each call has one bad argument: a zero width, a count of two channels or a negative height.
    // The four bytes of pixel are enough for a single pixel of up to four channels.
    EXPECT_EQ(ppm_file_bytes(pixel, 0, 1), "");
    EXPECT_EQ(k6_file_bytes(pixel, 1, 1, 2), "");
    EXPECT_EQ(png_file_bytes(pixel, 1, 1, 2), "");
    EXPECT_EQ(png_file_bytes(pixel, 1, -1, 3), "");
}

}  // namespace
