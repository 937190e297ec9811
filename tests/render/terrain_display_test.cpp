/*
 * Runs the visuals of the ground and of a whole track against a real OpenGL context, so that
 * texture ids can be tested with glIsTexture and texels read back. Both tests open the context,
 * set up the extensions and reset the texture cache before loading anything. The track's data
 * comes from files listed by name in the fixture's map, which must be filled before the load; the
 * visual is then built from the loaded data. Visuals are freed while the context is still open,
 * because the deletion checks need it.
 */
#include <gtest/gtest.h>

#include "resources/gl_caps.h"
#include "resources/image.h"
#include "resources/texture.h"
#include "render/terrain_visual.h"
#include "render/track_visual.h"
#include "support/gl_test_context.h"
#include "track/terrain_fixtures.h"
#include "track/track.h"

namespace {

TEST(TerrainGl, LoadMakesRealTexturesAndFreeDeletesThem) {
    ASSERT_TRUE(gl_test_context_open());
    gl_init_extensions();
    texture_reset_for_tests();
    track_fixture f;
    terrain_visual visual;  // over OpenGL
    terrain_visual* v = &visual;
    terrain_detail_settings = terrain_detail_default;
    terrain_detail_settings.ground_texture_size = 512;
    // A real tile picture for the texture cache.
    std::vector<unsigned char> pixels(16 * 16 * 3, 0x80);
    // The picture goes through a file on disk, and its bytes then enter the map as "dirt.png", the
    // name the first tile uses.
    const std::string png = f.dir / "tile.png";
    ASSERT_EQ(png_write_rgb(png.c_str(), pixels.data(), 16, 16), 1);
    f.files["dirt.png"] = read_file(png);
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    terrain_visual_load(v, t);

    EXPECT_NE(v->tile_textures[0], 0u);
    EXPECT_TRUE(glIsTexture(v->tile_textures[0]));
    EXPECT_EQ(v->tile_textures[1], 0u);  // "grass.png" is no picture
    // Freeing the visual empties its arrays, so one id of each kind is kept here for the deletion
    // checks at the end.
    const uint32_t piece = v->shading_textures[0], window = v->window_textures[2][7], block = v->block_textures[0];
    EXPECT_TRUE(glIsTexture(piece));
    EXPECT_TRUE(glIsTexture(window));
    EXPECT_TRUE(glIsTexture(block));
    // The 512 asked for above holds only with framebuffer objects; without them the size is cut to
    // 256.
    if (gl_caps.ext_framebuffer_object) {
        EXPECT_NE(v->framebuffer, 0u);
        EXPECT_EQ(v->ground_texture_size, 512);
        EXPECT_TRUE(console_has("Using frame buffer objects"));
    } else {
        EXPECT_EQ(v->ground_texture_size, 256);
    }

    // The piece texture holds the shading: level 0 of the 256 x 256 piece.
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, piece);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 256);
    // Writing a sample changes only the array in memory. The rectangle marks the piece dirty, and
    // the upload, limited to one piece, then sends it to the texture.
    t->shading[0] = 7;
    shading_dirty_rect(t, 0, 0, 0, 0);
    shading_upload(v, t, 1);
    std::vector<unsigned char> texels(256 * 256 * 3);
    glBindTexture(GL_TEXTURE_2D, piece);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    // The piece starts 32 samples before the grid, and coordinates below 0 are clamped. Texel (u,
    // v) thus shows sample (u - 32, v - 32): texel (0, 0) repeats sample (0, 0), and texel (33,
    // 32) is the unchanged neighbour.
    EXPECT_EQ(texels[0], 7);                         // the border repeats sample 0
    EXPECT_EQ(texels[(32 * 256 + 32) * 3], 7);       // sample (0, 0)
    EXPECT_EQ(texels[(32 * 256 + 33) * 3], 100);     // sample (1, 0)
    // The window placeholders: level 2 squares of 16 texels at brightness 170.
    glBindTexture(GL_TEXTURE_2D, window);
    std::vector<unsigned char> big(size_t(v->ground_texture_size) * v->ground_texture_size * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, big.data());
    // Texel 0 is in the first square and texel 16 starts the second one, so the pair shows both
    // shades.
    EXPECT_EQ(big[0], 0);
    EXPECT_EQ(big[16 * 3], 170);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    terrain_visual_free(v);
    EXPECT_FALSE(glIsTexture(piece));
    EXPECT_FALSE(glIsTexture(window));
    EXPECT_FALSE(glIsTexture(block));
    // The settings are global, so the defaults go back for the tests that follow.
    terrain_detail_settings = terrain_detail_default;
    gl_test_context_close();
}

TEST(TrackGl, VisualLoadTakesEveryPictureTheTrackNames) {
    ASSERT_TRUE(gl_test_context_open());
    gl_init_extensions();
    texture_reset_for_tests();
    track_fixture f;
    // 4 x 4 texels of 3 bytes make the 48 bytes after the header.
    const std::string picture = "P6\n4 4\n255\n" + std::string(48, char(90));
    for (const char* name : {"hut.ppm", "hut_norm.ppm", "tree.ppm", "sky.ppm"})
        f.files[name] = picture;
    std::vector<unsigned char> pixels(8 * 8 * 3, 0x40);
    const std::string png = f.dir / "map.png";
    ASSERT_EQ(png_write_rgb(png.c_str(), pixels.data(), 8, 8), 1);
    f.files["map.png"] = read_file(png);
    // The first statue has a picture but no model file, the second a picture that does not exist;
    // a missing file must leave an empty entry, not fail the load.
    f.files["statues"] = "[20 0 20] 0 @t/hut.km @t/hut.ppm null\n[30 0 30] 0 NULL @t/none.ppm null\n";
    f.files["billboards"] = "[10 0 10] 4 0.5 #ff0000#@t/tree.ppm\n";
    f.files["flaggers"] = "[1 0 2] [3 0 4] 5 0.5 2.5 @t/tree.ppm @t/hut.ppm @t/hut.ppm @t/hut.ppm @t/none.ppm\n";
    f.files["lighting"] = "sky_n @t/sky.ppm\nflare_element [ 0 1 ] [ 1 1 1 ] 2 @t/tree.ppm\nflare_vector [ 0 1 0 ]\n";
    std::filesystem::remove_all(f.dir / "t");
    for (const auto& [name, bytes] : f.files)
        write_file(f.dir / ("t/" + name), bytes);
    data_reset_for_tests();
    auto track = std::make_unique<track_state>();
    track->dir = "t";
    ASSERT_EQ(track_load(track.get()), 1);

    auto visual = std::make_unique<track_visual>();
    track_visual_load(visual.get(), track.get());
    const objects_visual& o = visual->objects;
    // The checks below compare ids, which works because loading a name again gives the same id.
    // Without the test for 0, two failed loads would also compare equal.
    const uint32_t hut = texture_load("@t/hut.ppm"), tree = texture_load("@t/tree.ppm");
    ASSERT_NE(hut, 0u);
    ASSERT_EQ(o.statues.size(), track->objects.statues.size());
    // The file's statues start at first_file_statue, not necessarily at index 0.
    const statue_visual& first = o.statues[size_t(track->objects.first_file_statue)];
    EXPECT_EQ(first.texture, hut);
    // The statue's line names just "hut.ppm"; the normal map is found through the "_norm" name
    // beside it.
    EXPECT_EQ(first.normal_map, texture_load("@t/hut_norm.ppm"));
    EXPECT_EQ(first.model, nullptr);  // "hut.km" is not there
    EXPECT_EQ(o.statues.back().texture, 0u);
    ASSERT_EQ(o.billboard_textures.size(), track->objects.billboards.size());
    EXPECT_EQ(o.billboard_textures[size_t(track->objects.first_file_billboard)], tree);
    EXPECT_EQ(o.billboard_textures[size_t(track->roost_billboards[0])], 0u);
    EXPECT_EQ(o.start_flagger_textures[0], tree);
    EXPECT_EQ(o.start_flagger_textures[1], hut);
    EXPECT_EQ(o.start_flagger_textures[4], 0u);
    EXPECT_EQ(visual->light.sky_textures[sky_north], texture_load("@t/sky.ppm"));
    ASSERT_EQ(visual->light.flares.size(), 1u);
    EXPECT_EQ(visual->light.flares[0].element_textures[0], tree);
    EXPECT_NE(visual->map_texture, 0u);
    EXPECT_EQ(visual->map_texture, texture_load("@t/map.png"));
    const uint32_t piece = visual->ground.shading_textures[0];
    EXPECT_TRUE(glIsTexture(piece));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    track_visual_free(visual.get());
    EXPECT_FALSE(glIsTexture(piece));
    EXPECT_TRUE(visual->objects.statues.empty());
    EXPECT_EQ(visual->map_texture, 0u);
    track_free(track.get());
    texture_reset_for_tests();
    gl_test_context_close();
}

}  // namespace
