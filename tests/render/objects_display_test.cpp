/*
 * Checks in a real GL context which picture files a statue's normal and specular maps and a
 * track's sky faces resolve to, and that the fog settings reach GL. The tests put tiny pictures in
 * an object_folder, load through the game's own functions and compare texture ids with what
 * texture_load gives for the expected name, so they rely on one name yielding one id. The fixture
 * resets the textures before and after each test, which keeps ids from one test out of the next.
 */
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <string>

#include "resources/data_stream.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"
#include "render/track_visual.h"
#include "track/object_fixtures.h"
#include "track/statue.h"

namespace {
// A 4 by 4 picture at 3 bytes a pixel needs exactly the 48 bytes after the header, all of one grey
// value.
std::string ppm(unsigned char value) { return "P6\n4 4\n255\n" + std::string(48, char(value)); }

struct gl_objects : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gl_test_context_open(64, 64));
        texture_reset_for_tests();
    }
    void TearDown() override { texture_reset_for_tests(); }
};
}  // namespace

TEST_F(gl_objects, NormalAndSpecularMapsAreFoundBesideTextureOrModel) {
    object_folder data;
    // A "-repeat" ending stays last in a map's name, so rock-repeat.ppm pairs with
    // rock_norm-repeat.ppm; rock_norm.ppm is only there as a decoy.
    for (const char* name : {"hut.ppm", "hut_norm.ppm", "shed_spec.ppm", "rock-repeat.ppm", "rock_norm-repeat.ppm",
                             "rock_norm.ppm"})
        data.add(name, ppm(100));
    track_objects objects = empty_objects();
    const statue_visual hut = statue_visual_load(objects.statues[size_t(
        statue_add(&objects, flat_ground, 0, 0, 0, 0, "@shed.km", "@hut.ppm", nullptr))]);
    // Zero is ruled out first, because a picture that failed to load could give 0 on both sides of
    // the next comparison.
    ASSERT_NE(hut.texture, 0u);
    EXPECT_EQ(hut.texture, texture_load("@hut.ppm"));
    EXPECT_EQ(hut.normal_map, texture_load("@hut_norm.ppm"));
    EXPECT_EQ(hut.specular_map, texture_load("@shed_spec.ppm"));  // from the model's name
    const statue_visual rock = statue_visual_load(objects.statues[size_t(
        statue_add(&objects, flat_ground, 0, 0, 0, 0, "@stone.km", "@rock-repeat.ppm", nullptr))]);
    EXPECT_EQ(rock.normal_map, texture_load("@rock_norm-repeat.ppm"));
    // There is neither a rock_spec nor a stone_spec picture, and 0 stands for no map.
    EXPECT_EQ(rock.specular_map, 0u);
    EXPECT_NE(rock.normal_map, texture_load("@rock_norm.ppm"));
    track_objects_free(&objects);
}

TEST_F(gl_objects, MapsFoundDuringALoadAreRememberedOnlyForThatLoad) {
    object_folder data;
    data.add("hut.ppm", ppm(100));
    data.add("hut_norm.ppm", ppm(120));
    track_objects objects = empty_objects();
    // Only the model's name varies between calls, so a different result comes from that name or
    // from what the scope remembers.
    const auto add = [&](const char* model) {
        return statue_visual_load(
            objects.statues[size_t(statue_add(&objects, flat_ground, 0, 0, 0, 0, model, "@hut.ppm", nullptr))]);
    };
    {
        // Lookup results, misses included, are remembered while this object lives; the closing
        // brace ends that.
        const statue_map_memo_scope load;
        EXPECT_EQ(add("@a.km").normal_map, texture_load("@hut_norm.ppm"));
        EXPECT_EQ(add("@a.km").specular_map, 0u);
        // Another model is another lookup: its own specular map is found.
        data.add("b_spec.ppm", ppm(140));
        EXPECT_EQ(add("@b.km").specular_map, texture_load("@b_spec.ppm"));
        // Within the load a map that was missing stays missing.
        data.add("a_spec.ppm", ppm(160));
        EXPECT_EQ(add("@a.km").specular_map, 0u);
    }
    // The next load looks again.
    EXPECT_EQ(add("@a.km").specular_map, texture_load("@a_spec.ppm"));
    // A new scope starts empty, so the miss remembered for a.km in the first one does not come
    // back.
    const statue_map_memo_scope next_load;
    EXPECT_EQ(add("@a.km").specular_map, texture_load("@a_spec.ppm"));
    track_objects_free(&objects);
}

TEST_F(gl_objects, SkyDefaultsFillUnnamedFacesAndFogIsSet) {
    object_folder data;
    for (const char* name : {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm", "sky-env.ppm",
                             "mine.ppm", "other.ppm"})
        data.add(name, ppm(200));
    // Reading stops at the unknown word: sky_n before it takes effect, while sky_e after it is
    // ignored and the east face keeps its default.
    data.add("t/lighting", "sky_n @mine.ppm\nfog [ 0.5 0.25 0.125 ] 0.003\nbogus\nsky_e @other.ppm\n");
    lighting_state light;
    lighting_load(&light, "@t/lighting");
    lighting_visual visual;
    lighting_visual_load(&visual, &light);
    EXPECT_EQ(visual.sky_textures[sky_north], texture_load("@mine.ppm"));
    EXPECT_EQ(visual.sky_textures[sky_east], texture_load("@sky-e.ppm"));
    EXPECT_EQ(visual.sky_textures[sky_up], texture_load("@sky-u.ppm"));
    EXPECT_NE(visual.sky_textures[sky_up], 0u);
    EXPECT_EQ(visual.environment_texture, texture_load("@sky-env.ppm"));
    EXPECT_EQ(console_count("Unknown identifier 'bogus'"), 1);

    lighting_apply_fog(&light);
    GLfloat density = 0, colour[4] = {};
    GLint mode = 0;
    glGetFloatv(GL_FOG_DENSITY, &density);
    glGetFloatv(GL_FOG_COLOR, colour);
    glGetIntegerv(GL_FOG_MODE, &mode);
    EXPECT_FLOAT_EQ(density, 0.003f);
    EXPECT_FLOAT_EQ(colour[1], 0.25f);
    EXPECT_EQ(mode, GL_EXP);
}
