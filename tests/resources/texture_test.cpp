/*
 * Runs the texture code's name parsing, size arithmetic, resampling, border colour, frame timing
 * and ".seq" reading on small inputs whose answers can be worked out by hand. Most tests walk a
 * table of cases and print the failing one. The ".seq" tests write their text to a temporary file
 * and read it back through a data stream, so the header, the frame list and the inline images pass
 * through the reader in file order. Refusals are checked by the reader's result and by the newest
 * line in the shared console ring.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "resources/data_stream.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "support/test_support.h"
#include "texture_fixtures.h"

namespace {

// The newest line sits just before next. Adding console_lines - 1 before the remainder keeps the
// index from going negative: when next is 0 it gives the ring's last slot.
std::string last_console_line() { return console.lines[(console.next + console_lines - 1) % console_lines]; }

// Reads a ".seq" text through the data stream as the texture loader does.
int read_seq(const std::string& text, texture_anim* anim) {
    temp_dir dir;
    write_file(dir / "a.seq", text);
    data_stream* stream = data_open((dir / "a.seq").c_str(), "rb");
    if (!stream)
        return -1;
    // "%15s" leaves the sixteenth byte for the terminator. The magic word is consumed here, so
    // seq_read starts at the frame counts. A result of -1 marks a file that did not open or has
    // another magic word, which keeps it apart from the 0 of a refusal by seq_read.
    char magic[16] = {};
    int result = data_scanf(stream, "%15s", magic) == 1 && strcmp(magic, "ANIM1") == 0
                     ? seq_read(stream, anim)
                     : -1;
    data_close(stream);
    return result;
}

}  // namespace

// The marker needs its hyphen and must end right at the extension, so "@repeat.png" and "-repeatx"
// set neither axis.
TEST(texture, wrap_modes_from_the_name) {
    struct {
        const char* name;
        int s, t;
    } const cases[] = {
        {"@tiles/sand-repeat.png", 1, 1},   {"@fence-hrepeat.png", 1, 0}, {"@pole-vrepeat.k7", 0, 1},
        {"@plain.png", 0, 0},               {"@repeat.png", 0, 0},        {"@x-repeatx.png", 0, 0},
    };
    for (const auto& c : cases) {
        // Starting from -1 shows that both outputs are written even when the answer is 0.
        int s = -1, t = -1;
        texture_repeat_from_name(c.name, &s, &t);
        EXPECT_EQ(s, c.s) << c.name;
        EXPECT_EQ(t, c.t) << c.name;
    }
}

// Top levels are dropped only while both sides exceed 128.
TEST(texture, detail_skip_keeps_both_sides_above_128) {
    // 512 x 512 with skip 4 halves to 256 and then 128, where it stops after two levels. 64 x 1024
    // drops none because one side is small already.
    struct {
        int w, h, skip, dropped;
    } const cases[] = {
        {512, 512, 2, 2}, {512, 512, 4, 2}, {1024, 256, 4, 1}, {128, 128, 3, 0}, {64, 1024, 2, 0}, {512, 512, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(texture_levels_skipped(c.w, c.h, c.skip), c.dropped) << c.w << "x" << c.h << " skip " << c.skip;
}

TEST(texture, resampling_to_powers_of_2_takes_nearest_texels) {
    EXPECT_EQ(next_power_of_2(100), 128);
    EXPECT_EQ(next_power_of_2(60), 64);
    EXPECT_EQ(next_power_of_2(64), 64);
    // A 3 x 2 one-channel-per-pixel image with distinct texels, to 4 x 2.
    const unsigned char source[] = {10, 20, 30, 40, 50, 60};
    // Target column x takes source column x * 3 / 4 rounded down: 0, 0, 1, 2. Rows stay as they
    // are, which gives 10 10 20 30 for the first.
    mip_chain_ptr chain(texture_resample(source, 3, 2, 1, 4, 2));
    const unsigned char expected[] = {10, 10, 20, 30, 40, 40, 50, 60};
    EXPECT_EQ(0, memcmp(chain.get(), expected, sizeof expected));
    // The chain halves each side, stopping at 1, down to 1 x 1: 4 x 2, 2 x 1, 1 x 1.
    EXPECT_EQ(mip_chain_bytes(4, 2, 1), 8u + 2u + 1u);
    EXPECT_EQ(mip_chain_bytes(4, 1, 3), (4u + 2u + 1u) * 3u);
}

// The commonest quantised edge colour wins; the middle of the image does not count.
TEST(texture, rgb_border_colour_is_the_commonest_edge_colour) {
    // 4 x 4: edge pixels mostly (255, 0, 0) quantised to (7, 0, 0); a block of blue inside.
    unsigned char pixels[4 * 4 * 3];
    for (int i = 0; i < 16; i++) {
        int x = i % 4, y = i / 4;
        bool inside = x > 0 && x < 3 && y > 0 && y < 3;
        unsigned char* p = pixels + i * 3;
        // In whole numbers 250 * 7 / 255 = 6, hence the expected red of 6/7.
        p[0] = inside ? 0 : 250;
        p[1] = 0;
        p[2] = inside ? 255 : 40;  // 40 * 7 / 255 = 1
    }
    pixels[0] = 0;  // one corner differs (counted twice) and does not outvote the rest
    float colour[4];
    texture_border_colour(pixels, 4, 4, colour);
    EXPECT_FLOAT_EQ(colour[0], 6.0f / 7.0f);
    EXPECT_FLOAT_EQ(colour[1], 0.0f);
    EXPECT_FLOAT_EQ(colour[2], 1.0f / 7.0f);
    EXPECT_FLOAT_EQ(colour[3], 0.0f);
}

TEST(texture, animation_frame_for_a_tick) {
    texture_anim anim{};
    anim.frame_count = 4;
    anim.ticks_per_frame = 2;
    anim.start_tick = 10;
    anim.sequence = {5, 6, 7, 8};
    // The step is (tick - start) / 2 rounded down. Tick 21 gives 11 / 2 = 5, which wraps to step 1
    // of 4 when looping, image 6; without looping, late ticks hold the last image. Ticks before
    // the start show the first.
    struct {
        int tick, loop, image;
    } const cases[] = {
        {0, 0, 5},  {10, 0, 5}, {11, 0, 5}, {12, 0, 6}, {15, 0, 7}, {16, 0, 8},
        {17, 0, 8}, {18, 0, 8}, {1000, 0, 8}, {17, 1, 8}, {18, 1, 5}, {21, 1, 6},
    };
    for (const auto& c : cases) {
        anim.loop = c.loop;
        EXPECT_EQ(texture_anim_image_at(anim, c.tick), c.image) << "tick " << c.tick << " loop " << c.loop;
    }
}

TEST(texture, seq_with_inline_images_reads) {
    std::string text = "ANIM1\n3 2 5 1\n1 0 1\n" + k7_solid(2, 2, {255, 0, 0, 255}) + "\n" +
                       k7_solid(2, 2, {0, 0, 255, 128}) + "\n";
    texture_anim anim{};
    ASSERT_EQ(read_seq(text, &anim), 1);
    EXPECT_EQ(anim.frame_count, 3);
    EXPECT_EQ(anim.ticks_per_frame, 5);
    EXPECT_EQ(anim.loop, 1);
    // The first entry of the sequence, not simply image 0.
    EXPECT_EQ(anim.current_image, 1);
    EXPECT_EQ(anim.sequence, (std::vector<int>{1, 0, 1}));
    ASSERT_EQ(anim.images.size(), 2u);
    EXPECT_EQ(anim.images[1].width, 2);
    EXPECT_EQ(anim.images[1].channels, 4);
    const unsigned char* second = anim.images[1].chain.get();
    EXPECT_EQ(second[2], 255);
    EXPECT_EQ(second[3], 128);
}

// Files that would divide by zero, index outside the images, or mix sizes are refused.
TEST(texture, bad_seq_files_are_refused) {
    std::string red = k7_solid(2, 2, {255, 0, 0, 255}) + "\n";
    struct {
        std::string text;
        const char* message;
    } const cases[] = {
        {"ANIM1\n2 1 0 1\n0 0\n" + red, "Bad frame counts in .seq"},
        {"ANIM1\n2 1 -3 1\n0 0\n" + red, "Bad frame counts in .seq"},
        {"ANIM1\n100000 1 1 1\n0\n" + red, "Bad frame counts in .seq"},
        {"ANIM1\n2 1 4 1\n0 1\n" + red, "Bad image index 1 in .seq"},
        {"ANIM1\n2 1 4 1\n-1 0\n" + red, "Bad image index -1 in .seq"},
        {"ANIM1\n2 2 4 1\n0 1\n" + red + "GIF foo\n", "Error reading .seq frame 1"},
        {"ANIM1\n1 2 4 1\n0\n" + red + k7_solid(4, 2, {0, 0, 0, 0}), "Width/height mismatch reading .seq"},
        {"ANIM1\n1 1 4 1\n0\nPNG", "EOF while reading .seq"},
        {"ANIM1\n1 1 4 1\n0\nPNG @../../outside.png\n", "Can't read @../../outside.png"},
        {"ANIM1\n1 1 4 1\n0\nPNG /etc/passwd\n", "Can't read /etc/passwd"},
        {"ANIM1\n1 1 4 1\n0\nK7\n4 4\n", "Error reading .seq frame 0"},
    };
    for (const auto& c : cases) {
        // Neighbouring cases expect the same message, so one left from the case before could hide
        // a missing one.
        console_clear();
        texture_anim anim{};
        EXPECT_EQ(read_seq(c.text, &anim), 0) << c.message;
        EXPECT_EQ(last_console_line(), c.message);
    }
    // Missing numbers and short sequences fail without a message of their own.
    for (const char* text : {"ANIM1\n2 1 4\n", "ANIM1\n0 1 4 1\n", "ANIM1\n3 1 4 1\n0 0"}) {
        texture_anim anim{};
        EXPECT_EQ(read_seq(text, &anim), 0) << text;
    }
}
