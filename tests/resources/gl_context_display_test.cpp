/*
 * Opens a compatibility context, clears it to a known colour, checks one pixel read back and
 * closes it.
 */
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/gl_test_context.h"

// The display test setup itself: a compatibility context whose clear colour reads back.
TEST(gl_test_context, compatibility_context_clears) {
    ASSERT_TRUE(gl_test_context_open(64, 64));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(strstr(version, "Core"), nullptr) << version;
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    unsigned char pixel[4] = {};
    glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 255);
    // 0.5 of 255 is 127.5, which may come back as 127 or 128.
    EXPECT_NEAR(pixel[1], 128, 1);
    EXPECT_EQ(pixel[2], 0);
    gl_test_context_close();
}
