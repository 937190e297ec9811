/*
 * Feeds small hand-made pictures to the mip, PNM, K6/K7 and PNG code and compares the results with
 * bytes worked out by hand. Text formats are read through a memory_stream, while PNG cases are
 * encoded from a recipe into a temporary folder and read back by path. Decoded results land in an
 * image, which frees them and can cut single mip levels out of the packed chain. Refusal tests
 * rely on outputs keeping their starting values, and some also reset an allocation counter first
 * and then check the largest request made since.
 */
#include "resources/image.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/png_fixtures.h"
#include "resources/util.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<unsigned char>;

// A plain stream over bytes in memory, closed at scope end.
struct memory_stream {
    // fmemopen reads this buffer in place, so the text has to live as long as the stream. That is
    // why the struct keeps its own copy instead of pointing at the caller's string.
    std::string text;
    data_stream* s;
    explicit memory_stream(std::string t) : text(std::move(t)) {
        // calloc zeroes every field, so only those that need another starting value are set below.
        s = static_cast<data_stream*>(calloc(1, sizeof(data_stream)));
        // fmemopen may refuse a size of zero, so an empty text is stood in for by /dev/null, which
        // also reports end of file on the first read.
        s->file = text.empty() ? fopen("/dev/null", "rb") : fmemopen(text.data(), text.size(), "rb");
        s->limit = INT_MAX;
        s->pushback = -1;
    }
    ~memory_stream() { data_close(s); }
};

// A decoded image: its chain or samples, freed at scope end.
struct image {
    // Must come from malloc or stay null, since the destructor hands it to free. Copying an image
    // would free the same block twice.
    unsigned char* data = nullptr;
    // -7 is a size no reader can produce, so a test that still finds it after a refusal knows the
    // output was not written.
    int width = -7, height = -7, channels = 0;
    ~image() { free(data); }
    // Call only after a successful read, as it copies from data without checking for null. The
    // cast to size_t comes first so that the product is not computed in int.
    bytes level0() const { return bytes(data, data + size_t(width) * height * channels); }
    // The bytes of mip level n.
    bytes level(int n) const {
        // Levels lie back to back without padding, each side halving with the remainder dropped
        // but never going below 1. For 3 x 5 with one channel, level 0 takes bytes 0 to 14, level
        // 1 is 1 x 2 at offset 15 and level 2 is 1 x 1 at offset 17. n is not checked against the
        // length of the chain.
        size_t offset = 0;
        int w = width, h = height;
        for (int i = 0; i < n; i++) {
            offset += size_t(w) * h * channels;
            w = w > 1 ? w / 2 : 1;
            h = h > 1 ? h / 2 : 1;
        }
        return bytes(data + offset, data + offset + size_t(w) * h * channels);
    }
};

// Appends the whole pixel count times: repeat({9, 80, 200}, 2) gives 9, 80, 200, 9, 80, 200.
bytes repeat(bytes pixel, size_t count) {
    bytes out;
    for (size_t i = 0; i < count; i++)
        out.insert(out.end(), pixel.begin(), pixel.end());
    return out;
}

// The reader reports no channel count, so 3 is set here for level() to find its offsets. The
// stream closes on return while the pixels stay with out. Pass a fresh image, because a block it
// already holds is not freed before the pointer is handed over.
int read_rgb(const std::string& text, image* out) {
    memory_stream m(text);
    out->channels = 3;
    return image_read_rgb(m.s, &out->data, &out->width, &out->height);
}

int read_pgm(const std::string& text, image* out) {
    memory_stream m(text);
    out->channels = 1;
    return pgm_read(m.s, &out->data, &out->width, &out->height);
}

// Carries zero bytes through, which a string literal converted from const char* would lose, since
// the conversion stops at the first zero.
std::string raw(const bytes& b) { return std::string(b.begin(), b.end()); }

// ---- mip reduction ----

TEST(MipChain, SizeSumsEveryLevelAndRefusesBadSizes) {
    // A size of 0 means refused. That covers a side below 1, a side of 16385, a channel count of
    // 5, and 16384 x 16384, where each side alone would pass but the product is too large. 8192 x
    // 8192 is still accepted, and its levels sum to (4^14 - 1) / 3 = 89478485.
    struct {
        int w, h, ch;
        size_t size;
    } cases[] = {
        {4, 4, 4, (16 + 4 + 1) * 4}, {1, 8, 4, (8 + 4 + 2 + 1) * 4}, {3, 5, 1, 15 + 2 + 1},
        {1, 1, 3, 3},  {8192, 8192, 1, 89478485}, {0, 4, 3, 0}, {4, -1, 3, 0}, {16385, 1, 3, 0},
        {16384, 16384, 3, 0}, {4, 4, 5, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mip_chain_size(c.w, c.h, c.ch), c.size) << c.w << "x" << c.h << "x" << c.ch;
}

// Weighting stops the hidden colour of transparent pixels from bleeding into the smaller levels.
// In the last case red is (100 * 200 + 0 * 40) / 240 = 83, where a plain average would give 29,
// and alpha is (200 + 40) / 4 = 60. When all four alphas are 0 the weights sum to 0, so the plain
// average has to take over.
TEST(MipChain, RgbaBlocksWeighColourByAlpha) {
    struct {
        bytes block;  // four RGBA pixels: top-left, top-right, bottom-left, bottom-right
        int flags;
        bytes expected;
    } cases[] = {
        // One opaque pixel among transparent ones keeps its colour; alpha averages or maxes.
        {{10, 20, 30, 255, 200, 200, 200, 0, 200, 200, 200, 0, 200, 200, 200, 0}, 0, {10, 20, 30, 63}},
        {{10, 20, 30, 255, 200, 200, 200, 0, 200, 200, 200, 0, 200, 200, 200, 0}, mip_max_alpha, {10, 20, 30, 255}},
        // Fully transparent: the plain average.
        {{0, 4, 8, 0, 4, 8, 12, 0, 8, 12, 16, 0, 12, 16, 21, 0}, 0, {6, 10, 14, 0}},
        // Half covered: weighted by alpha.
        {{100, 0, 0, 255, 50, 0, 0, 255, 9, 9, 9, 0, 9, 9, 9, 0}, 0, {75, 0, 0, 127}},
        {{100, 0, 0, 200, 0, 0, 0, 40, 9, 9, 9, 0, 9, 9, 9, 0}, 0, {83, 0, 0, 60}},
    };
    for (const auto& c : cases) {
        // A 4 x 4 image whose top-left block is the case; level 1 pixel (0, 0) is checked.
        bytes image(84, 0);
        // Block pixels 0, 1, 2, 3 go to image pixels 0, 1, 4, 5, the top-left 2 x 2 of a row
        // length of 4. The buffer holds (16 + 4 + 1) * 4 = 84 bytes, so level 1 starts at byte 64.
        for (int p = 0; p < 4; p++)
            memcpy(&image[((p / 2) * 4 + p % 2) * 4], &c.block[p * 4], 4);
        mip_reduce(image.data(), 4, 4, 4, c.flags);
        EXPECT_EQ(bytes(image.begin() + 64, image.begin() + 68), c.expected);
    }
}

// With one side already 1 there is no 2 x 2 block to average, so pixels are reduced in pairs along
// the other side.
TEST(MipChain, ThinImagesReduceAlongTheirLongSide) {
    // 1 x 8 RGBA, opaque: 1 x 4, 1 x 2, 1 x 1.
    bytes rgba(15 * 4, 0);
    for (int i = 0; i < 8; i++) {
        rgba[i * 4] = uint8_t(i * 10);
        rgba[i * 4 + 3] = 255;
    }
    mip_chain_rgba(rgba.data(), 1, 8);
    bytes reds;
    // The eight source pixels are followed by 4, 2 and 1 reduced ones. Reds 0 to 70 in steps of 10
    // give 5, 25, 45, 65, then 15, 55, then 35.
    for (int i = 8; i < 15; i++)
        reds.push_back(rgba[i * 4]);
    EXPECT_EQ(reds, (bytes{5, 25, 45, 65, 15, 55, 35}));
    EXPECT_EQ(rgba[14 * 4 + 3], 255);

    // Pairs weigh by alpha; the flag keeps the larger alpha.
    for (int flags : {0, mip_max_alpha}) {
        // Two source pixels followed by room for the result, which is written straight after them
        // at byte 8. Red is 100 * 200 / 255 = 78, and alpha is (200 + 55) / 2 = 127 or, with the
        // flag, the larger 200.
        bytes row = {100, 0, 0, 200, 0, 0, 0, 55, 0, 0, 0, 0, 0, 0, 0, 0};
        mip_reduce_row_rgba(row.data(), 2, flags);
        EXPECT_EQ(bytes(row.begin() + 8, row.begin() + 12), (bytes{78, 0, 0, uint8_t(flags ? 200 : 127)}));
    }

    // 8 x 1 RGB pairs, and 3 x 3 grey dropping its last row and column.
    bytes rgb = {0, 0, 0, 2, 4, 6, 10, 10, 10, 20, 20, 21, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    rgb.resize(15 * 3);
    mip_chain_rgb(rgb.data(), 8, 1);
    EXPECT_EQ(bytes(rgb.begin() + 24, rgb.begin() + 30), (bytes{1, 2, 3, 15, 15, 15}));
    // Nine samples plus one for level 1. The 99s fill the odd row and column, so the result would
    // rise above 101 >> 2 = 25 if any of them were counted.
    bytes grey = {10, 20, 99, 30, 41, 99, 99, 99, 99, 0};
    mip_reduce(grey.data(), 3, 3, 1, 0);
    EXPECT_EQ(grey[9], (10 + 20 + 30 + 41) >> 2);
}

// ---- PPM, PGM ----

TEST(Pnm, ReadsRawAndTextWithCommentsAndScaling) {
    // Samples scale as value * 255 / maxval with the fraction dropped: 7 of 15 gives 119, and 500
    // of 1000 gives 127. A text body that ends early is still accepted, with its missing samples
    // read as 0, as in the "7 1" case.
    struct {
        std::string file;
        int w, h;
        bytes pixels;
    } cases[] = {
        {"P6 2 1 15\n" + raw({15, 7, 0, 0, 15, 7}), 2, 1, {255, 119, 0, 0, 255, 119}},
        {"P6\n# a comment\n1\n#\n# two\n1 255\n" + raw({1, 2, 3}), 1, 1, {1, 2, 3}},
        {"P3\n#c\n2 1\n#d\n255\n1 2 3\n# between samples\n4 5 6\n", 2, 1, {1, 2, 3, 4, 5, 6}},
        // Text maxval above 255; samples above maxval clamp to it.
        {"P3 2 1 1000 1000 500 0 0 0 2000", 2, 1, {255, 127, 0, 0, 0, 255}},
        // A sample that does not parse (and all after it) reads as -1, which scales to 0.
        {"P3 2 1 255 7 8 x 9 10 11", 2, 1, {7, 8, 0, 0, 0, 0}},
        {"P3 1 1 15 7 1", 1, 1, {119, 17, 0}},
        {"K6 1 1\n" + raw({1, 2, 3}), 1, 1, {1, 2, 3}},
        {"K7 1 1\n" + raw({1, 2, 3, 4}), 1, 1, {1, 2, 3}},
    };
    for (const auto& c : cases) {
        image img;
        ASSERT_EQ(read_rgb(c.file, &img), 1) << c.file;
        EXPECT_EQ(img.width, c.w);
        EXPECT_EQ(img.height, c.h);
        EXPECT_EQ(img.level0(), c.pixels) << c.file;
    }
}

TEST(Pnm, BaseReadGivesLevelZeroAndAllocatesNoLevelsBelow) {
    // Height-field pictures are data: their reader must give level 0 exactly as the texture
    // reader does while asking for no more than that level.
    const std::string cases[] = {
        "P6 4 2 255\n" + raw(repeat({9, 80, 200}, 8)),
        "P3 3 3 15 " + std::string("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 0 1 2 3 4 5 6 7 8 9 10 11"),
        "K6 2 2\n" + raw({0, 0, 0, 200, 10, 0, 200, 10, 0, 0, 0, 0}),
    };
    for (const std::string& c : cases) {
        image chain;
        ASSERT_EQ(read_rgb(c, &chain), 1) << c;
        // Has to come after the full read above, whose larger chain allocation would otherwise be
        // the one measured.
        image_reset_alloc_for_tests();
        memory_stream m(c);
        image base;
        base.channels = 3;
        ASSERT_EQ(image_read_rgb_base(m.s, &base.data, &base.width, &base.height), 1) << c;
        EXPECT_EQ(base.width, chain.width);
        EXPECT_EQ(base.height, chain.height);
        EXPECT_EQ(base.level0(), chain.level0()) << c;
        // A full chain would break this bound: 4 x 2 needs 24 bytes for level 0 but 33 with the 2
        // x 1 and 1 x 1 levels added.
        EXPECT_LE(image_largest_alloc_for_tests(), size_t(base.width) * base.height * 3) << c;
    }
    // Four bytes where two RGB pixels need six, so the short body must be refused and the null
    // pointer left alone.
    memory_stream bad("P6 2 1 255\n\1\2\3\4");
    unsigned char* pixels = nullptr;
    int w = -7, h = -7;
    EXPECT_EQ(image_read_rgb_base(bad.s, &pixels, &w, &h), 0);
    EXPECT_EQ(pixels, nullptr);
}

TEST(Pnm, BuildsTheLowerLevels) {
    image img;
    // The odd 13 shows that the average rounds down: (0 + 4 + 8 + 13) / 4 is 6.25 and gives 6.
    ASSERT_EQ(read_rgb("P6 2 2 255\n" + raw({0, 0, 0, 4, 4, 4, 8, 8, 8, 12, 12, 13}), &img), 1);
    EXPECT_EQ(img.level(1), (bytes{6, 6, 6}));
}

// Raw files may not have a maxval above 255, while text files are refused only from 65536. 9000 x
// 9000 has acceptable sides and is refused for its pixel count alone. The bodies contain no zero
// byte, because the cases pass through const char* and would be cut there.
TEST(Pnm, RefusesBadHeadersAndShortBodies) {
    const char* cases[] = {
        "P7 1 1 255\n\1\2\3", "P6 0 1 255\n\1\2\3", "P6 1 -1 255\n\1\2\3", "P6 1 1 0\n\1\2\3",
        "P6 1 1 256\n\1\2\1\2\1\2", "P3 1 1 65536 1 2 3", "P6 1 1", "P6 1 1 255", "P6 1 1 255\n\1\2",
        "P6 2 1 255\n\1\2\3\4", "K6 2 1\n\1\2\3", "K6 1\n", "", "P3 1 x 255",
        // Over the caps: refused before the pixels are allocated.
        "P6 20000 1 255\n", "P6 16384 16384 255\n", "P3 9000 9000 255\n", "K7 16384 8192\n",
    };
    image_reset_alloc_for_tests();
    for (const char* c : cases) {
        image img;
        EXPECT_EQ(read_rgb(c, &img), 0) << c;
        EXPECT_EQ(img.data, nullptr);
        EXPECT_EQ(img.width, -7);
    }
    // Covers the whole loop, since the counter is reset only once before it. A header over the
    // caps that reached the pixel allocation would ask for far more than this.
    EXPECT_LT(image_largest_alloc_for_tests(), size_t(1024));
}

// Grey samples scale like the colour ones, so 3 of 7 gives 109. Unlike the text body of a P3, a
// raw body that is one byte short is refused, and so is a colour file.
TEST(Pnm, GreyMapsRawAndText) {
    struct {
        std::string file;
        int ok, w, h;
        bytes samples;
    } cases[] = {
        {"P5 3 1 255\n" + raw({0, 128, 255}), 1, 3, 1, {0, 128, 255}},
        {"P5\n#c\n2 1 7\n" + raw({7, 3}), 1, 2, 1, {255, 109}},
        {"P2 2 2 15\n# x\n15 7\n0 1", 1, 2, 2, {255, 119, 0, 17}},
        {"P5 3 1 255\n" + raw({0, 128}), 0, 0, 0, {}},
        {"P5 1 1 0\n\1", 0, 0, 0, {}},
        {"P6 1 1 255\n\1\2\3", 0, 0, 0, {}},
        {"P5 16385 1 255\n", 0, 0, 0, {}},
    };
    for (const auto& c : cases) {
        image img;
        ASSERT_EQ(read_pgm(c.file, &img), c.ok) << c.file;
        if (c.ok) {
            EXPECT_EQ(img.width, c.w);
            EXPECT_EQ(img.height, c.h);
            EXPECT_EQ(img.level0(), c.samples);
        }
    }
}

TEST(Pnm, UnreadableTextBodyEndsQuickly) {
    // The largest text image the caps allow, with no samples: every sample reads as -1.
    image img;
    // The x fails to parse, and the 8192 * 8192 samples must then be filled without trying the
    // stream again for each. The first and last samples are checked to show that the fill covers
    // the whole level.
    ASSERT_EQ(read_pgm("P2 8192 8192 255 x", &img), 1);
    EXPECT_EQ(img.data[0], 0);
    EXPECT_EQ(img.data[8192 * 8192 - 1], 0);
}

// ---- K6 / K7 ----

int read_k6(const std::string& file, int channels, image* out) {
    memory_stream m(file);
    char magic[16] = {};
    data_scanf(m.s, "%15s", magic);
    out->channels = channels;
    return k6_read(magic, m.s, channels, &out->data, &out->width, &out->height);
}

// Each stored byte is a residual added to a prediction, channel by channel, modulo 256. In the
// first case green goes 20, then 20 + 250 = 270, which wraps to 14, then 15. The prediction is
// clamped before the residual is added: with 0 left, 0 above and 200 above-left it is 0 instead of
// -200, so a residual of 3 gives 3.
TEST(K6, PredictsFromTheNeighbours) {
    struct {
        std::string file;
        int channels;
        bytes pixels;
    } cases[] = {
        // One row: every pixel from its left neighbour, modulo 256.
        {"K7 3 1\n" + raw({10, 20, 30, 40, 5, 250, 0, 1, 1, 1, 1, 1}), 4, {10, 20, 30, 40, 15, 14, 30, 41, 16, 15, 31, 42}},
        // One column: every pixel from the one above.
        {"K6\n# comment\n1\n# another\n3\n" + raw({100, 0, 7, 1, 2, 3, 156, 0, 0}), 3, {100, 0, 7, 101, 2, 10, 1, 2, 10}},
        // The gradient left + above - above-left clamps: 200 + 200 - 0 predicts 255.
        {"K6 2 2\n" + raw({0, 0, 0, 200, 10, 0, 200, 10, 0, 0, 0, 0}), 3, {0, 0, 0, 200, 10, 0, 200, 10, 0, 255, 20, 0}},
        // Below zero clamps to 0: 0 + 0 - 200.
        {"K6 2 2\n" + raw({200, 0, 0, 56, 0, 0, 56, 0, 0, 3, 0, 0}), 3, {200, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0}},
        // K6 read as RGBA is opaque; K7 read as RGB drops the alpha residuals.
        {"K6 2 1\n" + raw({1, 2, 3, 1, 1, 1}), 4, {1, 2, 3, 255, 2, 3, 4, 255}},
        {"K7 2 1\n" + raw({1, 2, 3, 9, 1, 1, 1, 9}), 3, {1, 2, 3, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        image img;
        ASSERT_EQ(read_k6(c.file, c.channels, &img), 1) << c.file;
        EXPECT_EQ(img.level0(), c.pixels) << c.file;
    }
}

// In order: eleven bytes where twelve are needed, an unknown magic word, an unsupported channel
// count and a zero width. They share one image, which must still hold null at the end.
TEST(K6, RefusesBadInput) {
    image img;
    EXPECT_EQ(read_k6("K6 2 2\n" + raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}), 3, &img), 0);
    EXPECT_EQ(read_k6("K8 1 1\n" + raw({1, 2, 3, 4}), 4, &img), 0);
    EXPECT_EQ(read_k6("K6 1 1\n" + raw({1, 2, 3}), 2, &img), 0);
    EXPECT_EQ(read_k6("K6 0 1\n", 3, &img), 0);
    EXPECT_EQ(img.data, nullptr);
}

// ---- PNG ----

// A fixture file written into a temporary folder.
struct png_file {
    // Has to be declared before path, because members are initialised in declaration order and
    // path is built from dir. The folder also has to outlive the reads made through path.
    temp_dir dir;
    std::string path;
    explicit png_file(const std::string& content) : path(dir / "image.png") { write_file(path, content); }
};

// Goes through the iterator pair so that the int values convert to 16 bits, which a braced list of
// int variables would not allow.
std::vector<uint16_t> samples(std::initializer_list<int> values) { return {values.begin(), values.end()}; }

// 16-bit samples keep only their high byte, so 0xabff becomes 0xab instead of rounding up. Shallow
// greys stretch to the full range: 2-bit values are multiplied by 85 and 4-bit ones by 17. Palette
// entries beyond the end of the tRNS list are opaque, which is why index 2 gets alpha 255 with
// only two alphas given.
TEST(Png, ReadsEveryColourTypeAndDepth) {
    struct {
        const char* what;
        png_recipe recipe;
        int channels;
        bytes pixels;  // level 0
    } cases[] = {
        {"rgb8", {2, 1, PNG_COLOR_TYPE_RGB, 8, samples({1, 2, 3, 250, 251, 252})}, 3, {1, 2, 3, 250, 251, 252}},
        {"rgb16", {1, 1, PNG_COLOR_TYPE_RGB, 16, samples({0x1234, 0xabff, 0x00ff})}, 3, {0x12, 0xab, 0x00}},
        {"rgba8", {1, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, samples({1, 2, 3, 4, 5, 6, 7, 8})}, 4, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"rgba16", {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 16, samples({0x1100, 0x2200, 0x3300, 0x4400})}, 4, {0x11, 0x22, 0x33, 0x44}},
        {"grey1", {3, 1, PNG_COLOR_TYPE_GRAY, 1, samples({1, 0, 1})}, 3, {255, 255, 255, 0, 0, 0, 255, 255, 255}},
        {"grey2", {3, 1, PNG_COLOR_TYPE_GRAY, 2, samples({1, 2, 3})}, 3, {85, 85, 85, 170, 170, 170, 255, 255, 255}},
        {"grey4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, samples({1, 15})}, 3, {17, 17, 17, 255, 255, 255}},
        {"grey8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, samples({9, 200})}, 3, {9, 9, 9, 200, 200, 200}},
        {"grey16", {1, 1, PNG_COLOR_TYPE_GRAY, 16, samples({0x8001})}, 3, {0x80, 0x80, 0x80}},
        {"grey-alpha", {2, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 8, samples({9, 100, 200, 0})}, 4, {9, 9, 9, 100, 200, 200, 200, 0}},
        {"palette", {3, 1, PNG_COLOR_TYPE_PALETTE, 8, samples({2, 0, 1}), {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}},
         3, {70, 80, 90, 10, 20, 30, 40, 50, 60}},
        {"palette+tRNS", {3, 1, PNG_COLOR_TYPE_PALETTE, 4, samples({2, 0, 1}), {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}}, {0, 128}},
         4, {70, 80, 90, 255, 10, 20, 30, 0, 40, 50, 60, 128}},
    };
    for (const auto& c : cases) {
        for (bool interlace : {false, true}) {
            // Works on a copy so that the table entry stays as written for the other pass of the
            // loop.
            png_recipe recipe = c.recipe;
            recipe.interlace = interlace;
            png_file f(png_bytes(recipe));
            image img;
            ASSERT_EQ(png_read_texture(f.path.c_str(), &img.data, &img.width, &img.height, &img.channels), 1)
                << c.what;
            EXPECT_EQ(img.channels, c.channels) << c.what;
            EXPECT_EQ(img.width, recipe.width);
            EXPECT_EQ(img.height, recipe.height);
            EXPECT_EQ(img.level0(), c.pixels) << c.what << (interlace ? " interlaced" : "");
        }
    }
}

TEST(Png, InterlacedImageMatchesPlainOne) {
    // 9 x 7 puts pixels into all seven interlace passes, which the tiny pictures of the previous
    // test do not.
    png_recipe recipe{9, 7, PNG_COLOR_TYPE_RGB, 8};
    for (int i = 0; i < 9 * 7 * 3; i++)
        recipe.samples.push_back(uint16_t(i * 37 % 256));
    png_file plain(png_bytes(recipe));
    recipe.interlace = true;
    png_file laced(png_bytes(recipe));
    image a, b;
    ASSERT_EQ(png_read_texture(plain.path.c_str(), &a.data, &a.width, &a.height, &a.channels), 1);
    ASSERT_EQ(png_read_texture(laced.path.c_str(), &b.data, &b.width, &b.height, &b.channels), 1);
    EXPECT_EQ(a.level0(), bytes(recipe.samples.begin(), recipe.samples.end()));
    EXPECT_EQ(b.level0(), a.level0());
    // 9 x 7 reduces to 4 x 3, 2 x 1 and 1 x 1, so level 3 is the last one and depends on all the
    // levels built before it.
    EXPECT_EQ(b.level(3), a.level(3));
}

// The flag counts anywhere within the text of a plain, compressed or international chunk, but not
// as the keyword. A chunk may follow the pixel data, so the lower levels can only be built once
// the whole file has been read. One opaque pixel in four averages to 255 / 4 = 63, while the flag
// keeps 255.
TEST(Png, TextFlagsBeforeOrAfterTheImage) {
    struct {
        png_text_chunk text;
        int alpha;  // level 1 alpha
    } cases[] = {
        {{PNG_TEXT_COMPRESSION_NONE, "Comment", "nothing here", false}, 63},
        {{PNG_TEXT_COMPRESSION_NONE, "[mip_max_alpha]", "the keyword is no flag", false}, 63},
        {{PNG_TEXT_COMPRESSION_NONE, "Comment", "[mip_max_alpha]", false}, 255},
        {{PNG_TEXT_COMPRESSION_zTXt, "Comment", "fence [mip_max_alpha]", true}, 255},
        {{PNG_ITXT_COMPRESSION_NONE, "Comment", "[mip_max_alpha] leaves", true}, 255},
    };
    for (const auto& c : cases) {
        png_recipe recipe{2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 8, samples({9, 8, 7, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})};
        recipe.texts = {c.text};
        png_file f(png_bytes(recipe));
        image img;
        ASSERT_EQ(png_read_texture(f.path.c_str(), &img.data, &img.width, &img.height, &img.channels), 1);
        EXPECT_EQ(img.level(1), (bytes{9, 8, 7, uint8_t(c.alpha)})) << c.text.text;
    }
}

// Where a custom-mip image of width x height keeps each level.
struct custom_layout {
    int width, height;
    std::vector<std::array<int, 4>> rects;  // x, y, w, h per level
};

// The file is one and a half times as high as the base level, with the smaller levels stacked
// below it. In the 8 x 3 layout the base is 8 x 2 and level 1 is 4 x 1 at (0, 2). Level 2 would
// start at y = 3, past the bottom, so it moves right by the 4 pixels of level 1 to (4, 2), and
// level 3 moves on by 2 to (6, 2).
TEST(Png, CustomLevelsAreCutFromTheirRectangles) {
    // Level i is filled with colour (i * 20, 255 - i * 20, i), everything else with 7.
    custom_layout layouts[] = {
        {64, 96, {{0, 0, 64, 64}, {0, 64, 32, 32}, {32, 64, 16, 16}, {32, 80, 8, 8}, {32, 88, 4, 4}, {32, 92, 2, 2}, {32, 94, 1, 1}}},
        // A level that would pass the bottom starts the next column.
        {8, 3, {{0, 0, 8, 2}, {0, 2, 4, 1}, {4, 2, 2, 1}, {6, 2, 1, 1}}},
    };
    for (const auto& layout : layouts) {
        png_recipe recipe{layout.width, layout.height, PNG_COLOR_TYPE_RGB, 8};
        recipe.samples.assign(size_t(layout.width) * layout.height * 3, 7);
        for (size_t i = 0; i < layout.rects.size(); i++) {
            auto [x, y, w, h] = layout.rects[i];
            for (int yy = y; yy < y + h; yy++)
                for (int xx = x; xx < x + w; xx++)
                    for (int c = 0; c < 3; c++)
                        recipe.samples[(size_t(yy) * layout.width + xx) * 3 + c] =
                            uint16_t(c == 0 ? i * 20 : c == 1 ? 255 - i * 20 : i);
        }
        recipe.texts = {{PNG_TEXT_COMPRESSION_zTXt, "Comment", "[mip_custom]", true}};
        png_file f(png_bytes(recipe));
        image img;
        ASSERT_EQ(png_read_texture(f.path.c_str(), &img.data, &img.width, &img.height, &img.channels), 1);
        EXPECT_EQ(img.width, layout.width);
        EXPECT_EQ(img.height, layout.height * 2 / 3);
        for (size_t i = 0; i < layout.rects.size(); i++) {
            auto [x, y, w, h] = layout.rects[i];
            // The colours are not averages of the level above, so a chain reduced from the base
            // would not match, nor would a rectangle that takes in any of the filler 7s.
            EXPECT_EQ(img.level(int(i)), repeat({uint8_t(i * 20), uint8_t(255 - i * 20), uint8_t(i)}, size_t(w) * h))
                << layout.width << "x" << layout.height << " level " << i;
        }
    }
}

// 100 * 2 / 3 is not whole, so the picture is used at its full height with ordinary reduced levels
// and a warning. Level 6 is the last: 64 halves to 1 and 100 goes 50, 25, 12, 6, 3, 1.
TEST(Png, CustomLevelsNeedAWholeBaseHeight) {
    png_recipe recipe{64, 100, PNG_COLOR_TYPE_RGB, 8};
    recipe.samples.assign(64 * 100 * 3, 40);
    recipe.texts = {{PNG_TEXT_COMPRESSION_NONE, "Comment", "[mip_custom]", false}};
    png_file f(png_bytes(recipe));
    // Empties the console so that the warning is found in its first line.
    console_clear();
    image img;
    ASSERT_EQ(png_read_texture(f.path.c_str(), &img.data, &img.width, &img.height, &img.channels), 1);
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 100);
    EXPECT_EQ(img.level0(), repeat({40, 40, 40}, 6400));
    EXPECT_EQ(img.level(6), (bytes{40, 40, 40}));
    EXPECT_EQ(std::string(console.lines[0]), "Warning: Invalid height for custom MIP map in '" + f.path + "'");
}

// The last header describes an acceptable 1 x 1 picture, so it is refused for lacking pixel data
// and not for its size. Both readers get each file and must leave their outputs alone.
TEST(Png, RefusesBrokenFilesAndHugeHeaders) {
    png_recipe recipe{16, 16, PNG_COLOR_TYPE_RGB, 8};
    recipe.samples.assign(16 * 16 * 3, 99);
    std::string good = png_bytes(recipe);
    std::string cases[] = {
        good.substr(0, good.size() / 2),
        good.substr(0, 7),
        "not a png at all",
        png_header_only(20000, 16),
        png_header_only(16384, 16384),
        png_header_only(0x7fffffff, 1),
        png_header_only(1, 1),
    };
    image_reset_alloc_for_tests();
    for (const std::string& c : cases) {
        png_file f(c);
        image img;
        EXPECT_EQ(png_read_texture(f.path.c_str(), &img.data, &img.width, &img.height, &img.channels), 0);
        EXPECT_EQ(img.width, -7);
        uint16_t* grey = nullptr;
        EXPECT_EQ(png_read_gray16(f.path.c_str(), &grey, &img.width, &img.height), 0);
        EXPECT_EQ(grey, nullptr);
    }
    EXPECT_LT(image_largest_alloc_for_tests(), size_t(4096));
    // The outputs are null here, so a file that cannot be opened must be refused before anything
    // is written through them.
    EXPECT_EQ(png_read_texture("/nonexistent/x.png", nullptr, nullptr, nullptr, nullptr), 0);
}

// Shallow samples widen by repeating their bits, so 0x12 becomes 0x1212 and a 4-bit 1 becomes
// 0x1111, which maps full white to 0xffff. 16-bit samples keep both bytes, and alpha is dropped.
TEST(Png, ReadsAnyImageAsGrey16) {
    struct {
        const char* what;
        png_recipe recipe;
        std::vector<uint16_t> expected;
    } cases[] = {
        {"grey16", {3, 1, PNG_COLOR_TYPE_GRAY, 16, samples({0, 0x1234, 0xfffe})}, {0, 0x1234, 0xfffe}},
        {"grey8", {2, 1, PNG_COLOR_TYPE_GRAY, 8, samples({0x12, 0xff})}, {0x1212, 0xffff}},
        {"grey4", {2, 1, PNG_COLOR_TYPE_GRAY, 4, samples({1, 15})}, {0x1111, 0xffff}},
        {"grey-alpha16", {1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, samples({0x4321, 7})}, {0x4321}},
        {"grey rgb", {1, 1, PNG_COLOR_TYPE_RGB, 8, samples({0x56, 0x56, 0x56})}, {0x5656}},
        {"palette+tRNS", {2, 1, PNG_COLOR_TYPE_PALETTE, 8, samples({1, 0}), {{0, 0, 0}, {0x80, 0x80, 0x80}}, {0}},
         {0x8080, 0}},
    };
    for (const auto& c : cases) {
        png_file f(png_bytes(c.recipe));
        uint16_t* grey = nullptr;
        int w = 0, h = 0;
        ASSERT_EQ(png_read_gray16(f.path.c_str(), &grey, &w, &h), 1) << c.what;
        EXPECT_EQ(w, c.recipe.width);
        EXPECT_EQ(h, c.recipe.height);
        EXPECT_EQ(std::vector<uint16_t>(grey, grey + w * h), c.expected) << c.what;
        // The reader allocates the samples and the caller frees them.
        free(grey);
    }
}

TEST(Png, Grey16WritesAndReadsBack) {
    temp_dir dir;
    const int w = 5, h = 3;
    std::vector<uint16_t> heights;
    for (int i = 0; i < w * h; i++)
        heights.push_back(uint16_t(i * 4099 + 1));
    const std::string path = dir / "terrain.png";
    ASSERT_EQ(png_write_gray16(path.c_str(), heights.data(), w, h), 1);
    std::string file = read_file(path);
    // The signature takes 8 bytes, the chunk length and type 8 more, and width and height another
    // 8, which puts the bit depth at byte 24 and the colour type at 25.
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[24], 16);  // bit depth
    EXPECT_EQ(file[25], 0);   // greyscale
    EXPECT_FALSE(file_exists(path + ".tmp"));
    uint16_t* back = nullptr;
    int bw = 0, bh = 0;
    ASSERT_EQ(png_read_gray16(path.c_str(), &back, &bw, &bh), 1);
    EXPECT_EQ(bw, w);
    EXPECT_EQ(bh, h);
    EXPECT_EQ(std::vector<uint16_t>(back, back + w * h), heights);
    free(back);
}

// OpenGL returns rows from the bottom up while PNG stores them from the top down, so the writer
// has to flip them: 7 to 12 come back first. The @ name leads the reader to the same home folder
// as the writer.
TEST(Png, RgbWriterTakesRowsBottomUp) {
    // Screenshots are data names: written into the home folder through a temporary name.
    const bytes gl_rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};  // 2 x 2, bottom row first
    ASSERT_EQ(png_write_rgb("@screenshot000.png", gl_rows.data(), 2, 2), 1);
    const std::string home = data_folder(0);
    EXPECT_TRUE(file_exists(home + "screenshot000.png"));
    EXPECT_FALSE(file_exists(home + "screenshot000.png.tmp"));
    image img;
    ASSERT_EQ(png_read_texture("@screenshot000.png", &img.data, &img.width, &img.height, &img.channels), 1);
    EXPECT_EQ(img.channels, 3);
    EXPECT_EQ(img.level0(), (bytes{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
}

TEST(Png, FailedWriteLeavesNoFileAndReportsFailure) {
    temp_dir dir;
    // The target is a folder, so the final rename fails.
    write_file(dir / "busy/keep", "x");
    const std::string target = dir / "busy";
    const uint16_t sample = 1;
    EXPECT_EQ(png_write_gray16(target.c_str(), &sample, 1, 1), 0);
    // The data goes to a .tmp name first and is renamed at the end, so a failed rename must also
    // remove that temporary file.
    EXPECT_FALSE(file_exists(target + ".tmp"));
    EXPECT_EQ(read_file(dir / "busy/keep"), "x");
    // A zero width has to be refused before the null pixels are read or a file is created.
    EXPECT_EQ(png_write_rgb((dir / "zero.png").c_str(), nullptr, 0, 4), 0);
    EXPECT_FALSE(file_exists(dir / "zero.png"));
}

// Whatever the source, the result has four channels, with alpha 255 where the file stores none.
// The K7 residuals of 1 turn 1, 2, 3, 4 into 2, 3, 4, 5. A PPM is refused even though the RGB
// reader accepts that format.
TEST(ImageReadRgba, WidensRgbAndFallsBackToK7) {
    temp_dir dir;
    write_file(dir / "rgb.png", png_bytes({2, 1, PNG_COLOR_TYPE_RGB, 8, samples({1, 2, 3, 4, 5, 6})}));
    write_file(dir / "rgba.png", png_bytes({1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, samples({1, 2, 3, 4})}));
    write_file(dir / "font.k7", "K7 2 1\n" + raw({1, 2, 3, 4, 1, 1, 1, 1}));
    write_file(dir / "font.k6", "K6 1 1\n" + raw({1, 2, 3}));
    write_file(dir / "font.ppm", "P6 1 1 255\n" + raw({1, 2, 3}));
    struct {
        const char* name;
        int ok;
        bytes pixels;
    } cases[] = {
        {"rgb.png", 1, {1, 2, 3, 255, 4, 5, 6, 255}}, {"rgba.png", 1, {1, 2, 3, 4}},
        {"font.k7", 1, {1, 2, 3, 4, 2, 3, 4, 5}},      {"font.k6", 1, {1, 2, 3, 255}},
        {"font.ppm", 0, {}},                           {"missing.png", 0, {}},
    };
    for (const auto& c : cases) {
        image img;
        // The reader does not report a channel count, so level0() needs it set by hand.
        img.channels = 4;
        ASSERT_EQ(image_read_rgba((dir / c.name).c_str(), &img.data, &img.width, &img.height), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(img.level0(), c.pixels) << c.name;
        }
    }
}

}  // namespace
