/*
 * Loads small generated images through the texture code and reads sizes, pixels and parameters
 * back from GL, next to the registry, the memory counter and the console lines. The fixture opens
 * a context and clears the shared globals before each test; a test then writes files with put and
 * loads them by "@" name. The tests cover mip levels, names and caching, collection by generation,
 * animation, and input that must give no texture.
 */
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"
#include "texture_fixtures.h"

namespace {

struct texture_fixture : testing::Test {
    void SetUp() override {
        // The context comes first, since texture calls need one. The globals are shared by all
        // tests in the process, so each starts from generation 0, zero bytes, no detail skip and
        // an empty console.
        ASSERT_TRUE(gl_test_context_open(64, 64));
        texture_reset_for_tests();
        texture_generation = 0;
        texture_memory = 0;
        texture_detail_skip = 0;
        debug_level = 0;
        console_clear();
    }
    // The context stays open until the process ends (see the GL capability tests).
    void TearDown() override { texture_reset_for_tests(); }

    // Puts a file into the home data folder, where "@" names find it.
    static void put(const std::string& name, const std::string& bytes) {
        write_file(test_home() + "/.local/share/Ruttmore/" + name, bytes);
        data_reset_for_tests();
    }
};

// console.next is the slot after the newest line. Adding console_lines - 1 steps back one without
// going negative: when next is 0, the result is the last slot of the ring.
std::string last_console_line() { return console.lines[(console.next + console_lines - 1) % console_lines]; }

// Compares whole lines, so a message with anything added does not count.
bool console_has(const std::string& text) {
    for (const auto& line : console.lines)
        if (text == line)
            return true;
    return false;
}

struct size2 {
    int w, h;
};

size2 level_size(GLuint id, int level) {
    GLint w = 0, h = 0;
    // The texture stays bound on return, and level_pixels relies on that for its glGetTexImage
    // call.
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
}

std::vector<unsigned char> level_pixels(GLuint id, int level, GLenum format, int channels) {
    size2 s = level_size(id, level);
    std::vector<unsigned char> pixels(size_t(s.w * s.h * channels));
    // The default alignment of 4 pads rows: a 1-texel RGB row of 3 bytes would take 4, and the
    // read would no longer match the tightly sized vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, format, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

rgba grey(int, int) { return {90, 90, 90, 255}; }

}  // namespace

// The detail setting drops top levels only while both sides exceed 128; '!' turns it off.
TEST_F(texture_fixture, level_sizes_follow_the_detail_skip) {
    std::string big = ppm_file(512, 512, grey);
    // Starting from 512, a skip of 2 gives 256, then 128. A skip of 4 stops there too, because the
    // sides no longer exceed 128.
    struct {
        const char* file;
        const char* name;
        int skip;
        int base;
    } const cases[] = {
        {"a.ppm", "@a.ppm", 2, 128}, {"b.ppm", "@b.ppm", 4, 128}, {"c.ppm", "!@c.ppm", 4, 512}, {"d.ppm", "@d.ppm", 0, 512},
    };
    for (const auto& c : cases) {
        put(c.file, big);
        texture_detail_skip = c.skip;
        // The counter adds up over the cases, so the growth is compared. A 128 x 128 RGB chain has
        // 21845 texels, that is 65535 bytes.
        int before = texture_memory;
        GLuint id = texture_load(c.name);
        ASSERT_NE(id, 0u) << c.name;
        EXPECT_EQ(level_size(id, 0).w, c.base) << c.name;
        EXPECT_EQ(level_size(id, 0).h, c.base) << c.name;
        EXPECT_EQ(texture_memory - before, int(mip_chain_bytes(c.base, c.base, 3))) << c.name;
    }
    // '!' is not part of the registered name: both spellings share the first load's record.
    EXPECT_EQ(texture_load("@c.ppm"), texture_load("!@c.ppm"));
    EXPECT_STREQ(texture_name(texture_load("@c.ppm")), "@c.ppm");
    EXPECT_EQ(level_size(texture_load("@c.ppm"), 0).w, 512);
}

// Each level comes from its own place in the chain.
TEST_F(texture_fixture, levels_upload_from_their_place_in_the_chain) {
    const unsigned char chain[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12,   // 4 x 1
                                   21, 22, 23, 24, 25, 26,                  // 2 x 1
                                   31, 32, 33};                             // 1 x 1
    GLuint id = texture_create(chain, 4, 1, 3, 0, 0);
    ASSERT_NE(id, 0u);
    const unsigned char* level = chain;
    // Widths go 4, 2, 1 while the height stays at 1, so three levels complete the chain.
    for (int l = 0, w = 4; l < 3; l++, w /= 2) {
        EXPECT_EQ(level_size(id, l).w, w);
        EXPECT_EQ(level_size(id, l).h, 1);
        std::vector<unsigned char> pixels = level_pixels(id, l, GL_RGB, 3);
        EXPECT_EQ(0, memcmp(pixels.data(), level, pixels.size())) << "level " << l;
        // Moves to the next level's first byte: 12 bytes on, then 6.
        level += w * 3;
    }
    // 12 + 6 + 3 = 21 bytes, all levels counted.
    EXPECT_EQ(texture_memory, int(sizeof chain));
}

TEST_F(texture_fixture, other_sizes_are_resampled_with_a_warning) {
    // Red holds the column and green the row, so a texel read back tells which source pixel it was
    // taken from.
    put("odd.ppm", ppm_file(100, 60, [](int x, int y) { return rgba{(unsigned char)x, (unsigned char)y, 0, 255}; }));
    GLuint id = texture_load("@odd.ppm");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(last_console_line(), "Warning: Non power of 2 texture '@odd.ppm'");
    EXPECT_EQ(level_size(id, 0).w, 128);
    EXPECT_EQ(level_size(id, 0).h, 64);
    std::vector<unsigned char> pixels = level_pixels(id, 0, GL_RGB, 3);
    // 100 x 60 becomes 128 x 64, so rows are 128 texels of 3 bytes. The source positions checked
    // below are rounded down: 127 * 100 / 128 is 99.2, which gives column 99.
    auto texel = [&](int x, int y) { return pixels.data() + (y * 128 + x) * 3; };
    EXPECT_EQ(texel(1, 0)[0], 0);     // 1 * 100 / 128
    EXPECT_EQ(texel(127, 0)[0], 99);  // 127 * 100 / 128
    EXPECT_EQ(texel(0, 63)[1], 59);   // 63 * 60 / 64
}

TEST_F(texture_fixture, wrap_modes_and_border_from_the_name) {
    std::string solid = ppm_file(4, 4, [](int, int) { return rgba{200, 100, 0, 255}; });
    // The wrap mode comes from the file name alone: the same image is stored under each name, and
    // an axis that is not named as repeating is clamped to the edge.
    struct {
        const char* file;
        GLint s, t;
    } const cases[] = {
        {"w-hrepeat.ppm", GL_REPEAT, GL_CLAMP_TO_EDGE},
        {"w-vrepeat.ppm", GL_CLAMP_TO_EDGE, GL_REPEAT},
        {"w-repeat.ppm", GL_REPEAT, GL_REPEAT},
        {"w.ppm", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE},
    };
    for (const auto& c : cases) {
        put(c.file, solid);
        GLuint id = texture_load(("@" + std::string(c.file)).c_str());
        ASSERT_NE(id, 0u);
        glBindTexture(GL_TEXTURE_2D, id);
        GLint s = 0, t = 0, min_filter = 0;
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, &t);
        glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &min_filter);
        EXPECT_EQ(s, c.s) << c.file;
        EXPECT_EQ(t, c.t) << c.file;
        EXPECT_EQ(min_filter, GL_LINEAR_MIPMAP_NEAREST);
        float border[4] = {};
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        EXPECT_NEAR(border[0], 5.0f / 7.0f, 1e-6);  // 200 * 7 / 255 = 5
        // Colours are cut to whole sevenths: 100 * 7 / 255 is 2.7, which gives 2. The border alpha
        // is 0 although the image is opaque.
        EXPECT_NEAR(border[1], 2.0f / 7.0f, 1e-6);
        EXPECT_EQ(border[3], 0.0f);
    }
}

TEST_F(texture_fixture, cache_hits_by_name_and_warns_on_case) {
    put("Cache.ppm", ppm_file(8, 8, grey));
    GLuint id = texture_load("@Cache.ppm");
    ASSERT_NE(id, 0u);
    int memory = texture_memory;
    console_clear();
    // An exact name is served silently; a name that differs only in case gives the same texture
    // but adds a warning. Neither adds memory or a second registry entry.
    EXPECT_EQ(texture_load("@Cache.ppm"), id);
    EXPECT_EQ(console.shown, 0);
    EXPECT_EQ(texture_load("@cache.PPM"), id);
    EXPECT_EQ(last_console_line(), "Warning: case mismatch on '@cache.PPM'");
    EXPECT_EQ(texture_memory, memory);
    EXPECT_EQ(texture_registry.size(), 1u);
    EXPECT_EQ(texture_load("@missing.ppm"), 0u);
}

// A track change keeps start-up textures and what the new track asked for again.
TEST_F(texture_fixture, track_change_collects_older_generations) {
    for (const char* file : {"keep.ppm", "old.ppm", "both.ppm", "new.ppm"})
        put(file, ppm_file(16, 16, grey));
    // An animation is included because it has an entry in texture_anims besides its texture, and
    // collection has to drop both.
    put("old.seq", "ANIM1\n1 1 4 1\n0\n" + k7_solid(4, 4, {1, 2, 3, 4}) + "\n");
    GLuint keep = texture_load("@keep.ppm");
    texture_generation = 1;
    GLuint old = texture_load("@old.ppm");
    GLuint both = texture_load("@both.ppm");
    GLuint old_anim = texture_load("@old.seq");
    ASSERT_TRUE(keep && old && both && old_anim);
    ASSERT_EQ(texture_anims.size(), 1u);

    // Memory is counted afresh for the new generation. Asking for "@both.ppm" again moves it into
    // generation 2 and adds its 1023 bytes (341 texels of 3), while "@keep.ppm" from generation 0
    // adds nothing.
    texture_generation = 2;
    texture_memory = 0;
    EXPECT_EQ(texture_load("@both.ppm"), both);
    EXPECT_EQ(texture_memory, int(mip_chain_bytes(16, 16, 3)));
    EXPECT_EQ(texture_load("@keep.ppm"), keep);
    EXPECT_EQ(texture_memory, int(mip_chain_bytes(16, 16, 3)));
    GLuint fresh = texture_load("@new.ppm");
    // Set before collecting, because the deletion lines checked below are expected at this level.
    debug_level = 1;
    textures_collect();
    EXPECT_TRUE(glIsTexture(keep));
    EXPECT_TRUE(glIsTexture(both));
    EXPECT_TRUE(glIsTexture(fresh));
    EXPECT_FALSE(glIsTexture(old));
    EXPECT_FALSE(glIsTexture(old_anim));
    // The name goes with the texture, so a deleted id no longer resolves.
    EXPECT_EQ(texture_name(old), nullptr);
    EXPECT_STREQ(texture_name(both), "@both.ppm");
    EXPECT_TRUE(texture_anims.empty());
    EXPECT_TRUE(console_has("deleting tid " + std::to_string(old) + " (@old.ppm)"));
    EXPECT_TRUE(console_has("deleting anim 0 for tid " + std::to_string(old_anim)));
}

// The texture shows the frame of the race tick on every level; a paused one stays.
TEST_F(texture_fixture, animation_shows_the_frame_of_the_tick) {
    const rgba colours[] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}};
    // Four entries in the play order, three images and two ticks per entry; the next line is the
    // order, so image 1 is shown twice in a round.
    std::string seq = "ANIM1\n4 3 2 0\n0 1 2 1\n";
    for (const rgba& c : colours)
        seq += k7_solid(4, 4, c) + "\n";
    put("flag-repeat.seq", seq);
    GLuint id = texture_load("@flag-repeat.seq");
    ASSERT_NE(id, 0u);
    EXPECT_EQ(console.shown, 0);  // no size warning for animations
    // Gives the index of the image on show, or -1 if no colour matches. The images are of one
    // colour, so the first texel is enough.
    auto shown = [&](int level) {
        std::vector<unsigned char> p = level_pixels(id, level, GL_RGBA, 4);
        for (int i = 0; i < 3; i++)
            if (p[0] == colours[i].r && p[1] == colours[i].g && p[2] == colours[i].b)
                return i;
        return -1;
    };
    EXPECT_EQ(shown(0), 0);
    texture_anim_start(id, 10);
    struct {
        // The entry is (tick - 10) / 2: tick 14 gives entry 2, image 2, and tick 16 gives entry 3,
        // image 1. Ticks go back as well as forward, and one before the start shows the first
        // image.
        int tick, image;
    } const steps[] = {{11, 0}, {12, 1}, {14, 2}, {16, 1}, {40, 1}, {10, 0}, {-5, 0}};
    for (const auto& s : steps) {
        textures_animate(s.tick);
        EXPECT_EQ(shown(0), s.image) << "tick " << s.tick;
        // Level 2 is the 1 x 1 end of a 4 x 4 chain, so smaller levels must change along with the
        // base.
        EXPECT_EQ(shown(2), s.image) << "tick " << s.tick;
    }
    ASSERT_NE(texture_anim_stop(id), nullptr);
    // A running animation would show image 2 at this tick; the stopped one keeps image 0 from the
    // last step.
    textures_animate(14);
    EXPECT_EQ(shown(0), 0);
    EXPECT_EQ(texture_anim_stop(12345), nullptr);
    glBindTexture(GL_TEXTURE_2D, id);
    GLint s = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &s);
    EXPECT_EQ(s, GL_REPEAT);
}

TEST_F(texture_fixture, bad_seq_gives_no_texture) {
    // Two ways to fail: images of different sizes in one file, and zero ticks per entry. Neither
    // may leave a registry or animation entry behind.
    put("bad.seq", "ANIM1\n1 2 4 1\n0\n" + k7_solid(2, 2, {0, 0, 0, 255}) + "\n" + k7_solid(4, 4, {0, 0, 0, 255}) + "\n");
    put("zero.seq", "ANIM1\n1 1 0 1\n0\n" + k7_solid(2, 2, {0, 0, 0, 255}) + "\n");
    EXPECT_EQ(texture_load("@bad.seq"), 0u);
    EXPECT_EQ(last_console_line(), "Width/height mismatch reading .seq");
    EXPECT_EQ(texture_load("@zero.seq"), 0u);
    EXPECT_TRUE(texture_anims.empty());
    EXPECT_TRUE(texture_registry.empty());
}

// A texture the driver cannot hold is reported as none, not as a broken id.
TEST_F(texture_fixture, oversized_upload_is_refused) {
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    // Twice the widest size the driver takes, but one texel high to keep the buffer small: for a
    // limit of 16384 the chain has 65535 texels, 196605 bytes.
    std::vector<unsigned char> chain(mip_chain_bytes(max_size * 2, 1, 3));
    EXPECT_EQ(texture_create(chain.data(), max_size * 2, 1, 3, 0, 0), 0u);
    EXPECT_EQ(texture_memory, 0);
    // The refusal must also leave no GL error pending, or a later glGetError call would report it
    // as its own.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
