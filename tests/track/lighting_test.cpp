/*
 * Tests the reading of a track's lighting text: sun, ambient, fog, sky pictures and flares. The
 * load helper writes the text as t/lighting and reads it into a new lighting_state, whose fields
 * the tests then compare. Two kinds of bad line behave differently: a flare line with wrong values
 * is passed over and reading goes on, while an unknown keyword ends the reading and leaves
 * defaults for what would have followed.
 */
#include "track/lighting.h"

#include <gtest/gtest.h>

#include <cmath>

#include "track/object_fixtures.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {
// The new state in each call matters because lighting_load keeps the fog colour already in the
// state it is given; a shared one would carry one case's fog into the next.
lighting_state load(object_folder& data, const std::string& text) {
    data.add("t/lighting", text);
    lighting_state light;
    lighting_load(&light, "@t/lighting");
    return light;
}
}  // namespace

// Elements are listed before the flare they belong to: a flare_point or flare_vector line takes
// the elements gathered since the flare before it.
TEST(Lighting, FlaresCollectTheirElements) {
    object_folder data;
    std::string text;
    // Nine elements for one flare: eight are kept, and the ninth is dropped rather than passed on
    // to the next flare.
    for (int i = 0; i < 9; i++)
        text += "flare_element [ " + std::to_string(i) + " 0.5 ] [ 1 0.5 0.25 ] 0.1 @flare.png\n";
    text += "flare_point [ 10 20 30 ]\n"
            "flare_element [ 1 2 ]\n"             // short of values: ignored
            "flare_element [ 0 1 ] [ 1 1 1 ] 2\n" // no texture name: ignored
            "flare_vector [ 0 1 0 ]\n"
            "flare_element [ 3 4 ] [ 0 0 0 ] 5 @x.png\n"
            "flare_vector [ 0 nan 0 ]\n";         // does not scan: no third flare
    lighting_state light = load(data, text);
    ASSERT_EQ(light.flares.size(), 2u);
    const flare& point = light.flares[0];
    EXPECT_EQ(point.directional, 0);
    EXPECT_EQ(point.element_count, 8);
    EXPECT_EQ(point.x, 10.0f);
    EXPECT_EQ(point.z, 30.0f);
    EXPECT_EQ(point.element_offset[7][0], 7.0f);
    EXPECT_EQ(point.element_offset[7][1], 0.5f);
    EXPECT_EQ(point.element_colour[7][2], 0.25f);
    EXPECT_EQ(point.element_half_size[7], 0.1f);
    const flare& sun = light.flares[1];
    EXPECT_EQ(sun.directional, 1);
    // Both element lines between the two flares are malformed, so this flare has none. The [ 3 4 ]
    // element comes after the flare's own line and does not join it.
    EXPECT_EQ(sun.element_count, 0);
    EXPECT_EQ(sun.y, 1.0f);
    EXPECT_EQ(sun.element_colour[0][0], 1.0f);  // defaults in unused slots
    EXPECT_EQ(sun.element_half_size[0], 1.0f);
    EXPECT_FALSE(console_has("Error"));
}

TEST(Lighting, UnknownKeywordEndsTheReading) {
    object_folder data;
    lighting_state light = load(data,
                                "\n   sun_vector [ 0 3 4 ]\n"
                                "\tambient [ 0.1 0.2 0.3 ]\r\n"
                                "# a comment is no keyword\n"
                                "sun_color [ 0 0 0 ]\n");
    // The indent before the keyword does no harm, and the vector is scaled to length 1: 0 3 4 has
    // length 5, giving 0.6 and 0.8.
    EXPECT_NEAR(light.sun_vector[1], 0.6f, 1e-6f);
    EXPECT_NEAR(light.sun_vector[2], 0.8f, 1e-6f);
    EXPECT_EQ(light.ambient[2], 0.3f);
    EXPECT_EQ(light.sun_color[0], 1.0f);  // after the bad line: not read
    EXPECT_EQ(console_count("Error reading lighting: Unknown identifier '#'"), 1);
    // The terrain shading gets the same light (the track load hands it over).
    const shading_light shading = track_shading_light(&light);
    EXPECT_EQ(shading.sun_vector[2], light.sun_vector[2]);
    EXPECT_EQ(shading.ambient[0], 0.1f);
}

TEST(Lighting, SkyFacesNameTheirPicturesOrTheDefaultOnes) {
    object_folder data;
    // Each file is a whole one-pixel PPM, with xyz as the pixel's three bytes. The files have to
    // exist because a sky face takes a name only when its picture is there.
    for (const char* name : {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm", "sky-env.ppm",
                             "mine.ppm", "other.ppm"})
        data.add(name, "P6\n1 1\n255\nxyz");
    lighting_state light = load(data,
                                "sky_n @mine.ppm\nsky_w @missing.ppm\nsky_s !@other.ppm\n"
                                "flare_element [ 0 1 ] [ 1 1 1 ] 2 @glow.png\nflare_vector [ 0 1 0 ]\n"
                                "bogus\nsky_e @other.ppm\n");
    EXPECT_STREQ(light.sky_names[sky_north], "@mine.ppm");
    EXPECT_STREQ(light.sky_names[sky_west], "@sky-w.ppm");   // not there: the default
    // The leading ! stays in the stored name, though the file it refers to is other.ppm.
    EXPECT_STREQ(light.sky_names[sky_south], "!@other.ppm");  // without detail reduction
    EXPECT_STREQ(light.sky_names[sky_east], "@sky-e.ppm");   // after the bad line: not read
    EXPECT_STREQ(light.sky_names[sky_up], "@sky-u.ppm");
    EXPECT_STREQ(light.environment_name, "@sky-env.ppm");
    ASSERT_EQ(light.flares.size(), 1u);
    // glow.png was not added to the folder: an element's texture name is kept without the fallback
    // that sky faces have.
    EXPECT_STREQ(light.flares[0].element_texture_name[0], "@glow.png");  // kept as named
    EXPECT_EQ(light.flares[0].element_texture_name[1], nullptr);
    // Without the default pictures a face names none.
    std::filesystem::remove(data.dir / "sky-u.ppm");
    // The picture was deleted on disk without going through the fixture, so the data layer is
    // reset before the next load looks for it.
    data_reset_for_tests();
    EXPECT_EQ(load(data, "").sky_names[sky_up], nullptr);
}

TEST(Lighting, DefaultsSunAndFog) {
    object_folder data;
    // The x of a unit vector with three equal parts, about 0.577, which is the default sun once
    // normalised.
    const float third = 1.0f / sqrtf(3.0f);
    struct {
        const char* what;
        const char* text;
        // A fog_red of 1 shows that no fog line was applied. A line without its density changes
        // nothing, not even the colour it does give.
        float sun_x, density, fog_red;
    } cases[] = {
        {"no lines", "", third, 0.0f, 1.0f},
        {"zero sun keeps the default", "sun_vector [ 0 0 0 ]\n", third, 0.0f, 1.0f},
        {"fog", "fog [ 0.5 0.6 0.7 ] 0.002\nsun_vector [ 2 0 0 ]\n", 1.0f, 0.002f, 0.5f},
        {"fog short of its density", "fog [ 0.5 0.6 0.7 ]\n", third, 0.0f, 1.0f},
        {"plain-path sky is refused", "sky_n /tmp/sky.ppm\n", third, 0.0f, 1.0f},
    };
    for (const auto& c : cases) {
        lighting_state light = load(data, c.text);
        EXPECT_NEAR(light.sun_vector[0], c.sun_x, 1e-6f) << c.what;
        EXPECT_EQ(light.fog_density, c.density) << c.what;
        EXPECT_EQ(light.fog_colour[0], c.fog_red) << c.what;
        EXPECT_EQ(light.global_ambient[1], 0.2f) << c.what;
    }
    EXPECT_TRUE(console_has("Warning: refused data name '/tmp/sky.ppm'"));

    // The fog colour stays from one track to the next; its density does not. Without a file the
    // default sun is normalised all the same.
    lighting_state light;
    data.add("t/lighting", "fog [ 0.25 0.5 0.75 ] 0.01\n");
    lighting_load(&light, "@t/lighting");
    // The same state is loaded again, this time with no file to read. Density still goes back to
    // 0, so the earlier 0.01 cannot put fog on a track that names none.
    lighting_load(&light, "@t/none");
    EXPECT_EQ(light.fog_colour[0], 0.25f);
    EXPECT_EQ(light.fog_density, 0.0f);
    EXPECT_NEAR(light.sun_vector[0], third, 1e-6f);
}
