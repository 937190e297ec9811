/*
 * Renders a text texture in a real GL context and reads back its mip levels, from 128 x 128 down
 * to 1 x 1, to check that the outermost texels are clear.
 */
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/texture.h"
#include "support/gl_test_context.h"

// A number plate: transparent border on every level, opaque white digits inside level 0.
TEST(PlateTexture, DigitsInsideAClearBorder) {
    ASSERT_TRUE(gl_test_context_open(64, 64));
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    load_fonts();
    uint32_t id = texture_from_text("27", 128, 128);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(glIsTexture(id));
    glBindTexture(GL_TEXTURE_2D, id);
    GLint wrap = 0;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrap);
    EXPECT_NE(wrap, GL_REPEAT);
    // Levels 0 to 7 have sizes 128, 64 and so on to 1; the halving of 1 gives 0 and ends the loop.
    for (int level = 0, size = 128; size >= 1; level++, size /= 2) {
        std::vector<unsigned char> texels(size_t(size) * size * 4);
        glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        int opaque_inside = 0, border_alpha = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const unsigned char* t = &texels[(size_t(y) * size + x) * 4];
                // At sizes 2 and 1 each texel is border, so those levels must be wholly
                // transparent.
                bool border = x == 0 || y == 0 || x == size - 1 || y == size - 1;
                if (border)
                    border_alpha += t[3];
                else if (t[3] == 255 && t[0] == 255)
                    opaque_inside++;
            }
        EXPECT_EQ(border_alpha, 0) << "level " << level;
        if (level == 0) {
            EXPECT_GT(opaque_inside, 200);
        }
    }
}
