/*
 * Looks up one extension name in lists where it stands first, last, inside a longer word or
 * nowhere.
 */
#include <gtest/gtest.h>

#include "resources/gl_caps.h"

// An extension counts only as a whole blank-separated word.
TEST(gl_caps, extension_listed_whole_words_only) {
    struct {
        const char* list;
        int expected;
    } const cases[] = {
        {"GL_ARB_multitexture", 1},
        {"GL_ARB_multitexture GL_EXT_foo", 1},
        {"GL_EXT_foo GL_ARB_multitexture", 1},
        {"GL_EXT_foo GL_ARB_multitexture ", 1},
        {"GL_ARB_multitexture_extra GL_EXT_foo", 0},
        {"GL_EXT_foo XGL_ARB_multitexture", 0},
        {"GL_ARB_multitexture_extra GL_ARB_multitexture", 1},
        {"", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(extension_listed(c.list, "GL_ARB_multitexture"), c.expected) << c.list;
    // glGetString returns null when no context is current, so a null list must count as listing
    // nothing.
    EXPECT_EQ(extension_listed(nullptr, "GL_ARB_multitexture"), 0);
}
