/*
 * Checks on a real OpenGL context that freeing a rider's visual deletes its own plate texture and
 * gives back the memory counted for it, while the shared body texture's id is merely cleared.
 */
#include "render/rider_visual.h"

#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include "platform/core.h"
#include "resources/texture.h"
#include "resources/texture.h"
#include "support/gl_test_context.h"

namespace {

TEST(RiderVisual, FreeDeletesThePlateAndGivesBackItsMemory) {
    ASSERT_TRUE(gl_test_context_open(64, 64));
    for (const int size : {128, 64}) {
        SCOPED_TRACE(size);
        const int before = texture_memory;
        rider_visual v;
        v.plate_texture = texture_from_text("17", size, size);
        ASSERT_NE(v.plate_texture, 0u);
        EXPECT_GT(texture_memory, before);
        v.body_texture = 5;  // shared: only forgotten
        // The id is copied first because freeing zeroes the field, and glIsTexture has to be asked
        // about the old one.
        const GLuint plate = v.plate_texture;
        rider_visual_free(&v);
        EXPECT_FALSE(glIsTexture(plate));
        EXPECT_EQ(texture_memory, before);
        EXPECT_EQ(v.plate_texture, 0u);
        EXPECT_EQ(v.body_texture, 0u);
        rider_visual_free(&v);  // an empty visual has nothing to release
        EXPECT_EQ(texture_memory, before);
    }
    gl_test_context_close();
}

}  // namespace
