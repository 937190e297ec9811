/*
 * Loads a small terrain through the real OpenGL backend, reads its textures back from the driver
 * and checks that freeing the terrain deletes them. The context must be open before the extensions
 * are looked up, and the backend set before the load, which makes the textures. The terrain is
 * freed while the context is still open, since deleting textures and asking about them both need
 * it.
 */
#include <gtest/gtest.h>

#include "resources/gl_caps.h"
#include "resources/image.h"
#include "resources/texture.h"
#include "render/track_gl.h"
#include "support/gl_test_context.h"
#include "track/terrain_fixtures.h"

namespace {

TEST(TerrainGl, LoadMakesRealTexturesAndFreeDeletesThem) {
    ASSERT_TRUE(gl_test_context_open());
    gl_init_extensions();
    texture_reset_for_tests();
    track_fixture f;
    terrain_set_backend(terrain_gl_backend());
    // A request only: 512 is granted with frame buffer objects, and without them the size is 256.
    terrain_detail_settings.ground_texture_size = 512;
    // A real tile picture for the texture cache.
    std::vector<unsigned char> pixels(16 * 16 * 3, 0x80);
    const std::string png = f.dir / "tile.png";
    ASSERT_EQ(png_write_rgb(png.c_str(), pixels.data(), 16, 16), 1);
    // load() empties the track folder and writes just what the map holds, so the picture's bytes
    // have to go through the map.
    f.files["dirt.png"] = read_file(png);
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();

    EXPECT_NE(t->tile_textures[0], 0u);
    EXPECT_TRUE(glIsTexture(t->tile_textures[0]));
    EXPECT_EQ(t->tile_textures[1], 0u);  // "grass.png" is no picture
    const uint32_t piece = t->shading_textures[0], window = t->window_textures[2][7], block = t->block_textures[0];
    EXPECT_TRUE(glIsTexture(piece));
    EXPECT_TRUE(glIsTexture(window));
    EXPECT_TRUE(glIsTexture(block));
    if (gl_caps.ext_framebuffer_object) {
        EXPECT_NE(t->framebuffer, 0u);
        EXPECT_EQ(t->ground_texture_size, 512);
        EXPECT_TRUE(console_has("Using frame buffer objects"));
    } else {
        EXPECT_EQ(t->ground_texture_size, 256);
    }

    // The piece texture holds the shading: level 0 of the 256 x 256 piece.
    GLint width = 0;
    glBindTexture(GL_TEXTURE_2D, piece);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 256);
    // Changes one channel of sample (0, 0). Marking that single sample is enough to have its piece
    // uploaded again.
    t->shading[0] = 7;
    shading_dirty_rect(t, 0, 0, 0, 0);
    shading_upload(t, 1);
    std::vector<unsigned char> texels(256 * 256 * 3);
    glBindTexture(GL_TEXTURE_2D, piece);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    EXPECT_EQ(texels[0], 7);                         // the border repeats sample 0
    // Samples start 32 texels in, after the border, so sample (i, j) is at texel (32 + i, 32 + j).
    EXPECT_EQ(texels[(32 * 256 + 32) * 3], 7);       // sample (0, 0)
    EXPECT_EQ(texels[(32 * 256 + 33) * 3], 100);     // sample (1, 0)
    // The window placeholders: level 2 squares of 16 texels at brightness 170.
    glBindTexture(GL_TEXTURE_2D, window);
    std::vector<unsigned char> big(size_t(t->ground_texture_size) * t->ground_texture_size * 3);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, big.data());
    EXPECT_EQ(big[0], 0);
    // Texel 16 of the first row starts the second square, so dark and bright alternate.
    EXPECT_EQ(big[16 * 3], 170);
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    terrain_free(t);
    EXPECT_FALSE(glIsTexture(piece));
    EXPECT_FALSE(glIsTexture(window));
    EXPECT_FALSE(glIsTexture(block));
    // The fixture's destructor calls terrain_free again after the context has closed, so the
    // backend is taken away first.
    terrain_set_backend(nullptr);
    gl_test_context_close();
}

}  // namespace
