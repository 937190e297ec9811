/*
 * Draws a tiny quad through the shader programs in a 64 x 64 GL context and compares the pixels
 * read back with the fixed-function result, a value worked out on the CPU, or texels that encode
 * their own position. The fixture sends the log to a temporary file, opens the context and loads
 * the extension entry points, and afterwards deletes the programs. A test that draws with a
 * program first calls shaders_init, then selects a slot with shader_use, where slot 0 means fixed
 * function. The context outlives each test, so lights, matrices, fog and texture bindings carry
 * over, and the drawing code sets again what its result depends on.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/core.h"
#include "resources/gl_caps.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"

namespace {

constexpr int view_size = 64;

// The member order matters: log_path is built from dir, so dir has to be declared, and thus
// initialised, first.
struct gl_fixture : testing::Test {
    temp_dir dir;
    std::string log_path = dir / "log.txt";
    void SetUp() override {
        // The log is redirected before the extensions are read, because tests search this file for
        // what gl_init_extensions and the shader builds write.
        log_directive(log_path.c_str());
        // A failed assertion leaves SetUp here, so no entry points are looked up without a
        // context. GoogleTest then skips the test body but still runs TearDown.
        ASSERT_TRUE(gl_test_context_open(view_size, view_size));
        gl_init_extensions();
    }
    void TearDown() override {
        shaders_delete_all();
        // The context stays open until the process ends: unloading the driver would hide the
        // origin of its own compiler allocations from the leak checker's suppressions.
    }
};

// Returns with the new texture bound to the active unit. draw_quad relies on that binding and
// deletes the texture after reading the pixels.
GLuint make_texture() {
    // Four texels of different colours, sampled nearest.
    const unsigned char texels[] = {255, 255, 255, 200, 180, 220, 160, 250, 90, 240, 200, 150};
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // A row is 2 x 3 = 6 bytes. The default alignment of 4 would look for the second row at offset
    // 8 and read past the 12-byte array.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    // There is just level 0, and the default minifying filter wants mipmaps, which would leave the
    // texture incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return id;
}

// Draws a lit, textured quad (no highlight) filling the view at distance 10 and reads it back.
std::string draw_quad(bool fog) {
    glViewport(0, 0, view_size, view_size);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The view spans 0.001 / 0.01 x 10 = 1 unit to each side at distance 10. The quad's 0.02 is
    // therefore 0.64 pixel from the centre, which covers the four middle pixels, whose centres lie
    // 0.5 pixel out. Each of them lands on a different texel of the 2 x 2 texture.
    glFrustum(-0.001, 0.001, -0.001, 0.001, 0.01, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light_position[] = {0.3f, 0.5f, 0.8f, 0.0f};
    const float light_ambient[] = {0.3f, 0.25f, 0.2f, 1.0f};
    const float light_diffuse[] = {0.7f, 0.6f, 0.8f, 1.0f};
    const float model_ambient[] = {0.2f, 0.2f, 0.25f, 1.0f};
    const float black[] = {0.0f, 0.0f, 0.0f, 1.0f};
    // The position is transformed by the current modelview matrix, so this has to follow
    // glLoadIdentity. With w = 0 the light is directional, and with one normal for the quad,
    // per-vertex and per-pixel diffuse lighting agree.
    glLightfv(GL_LIGHT0, GL_POSITION, light_position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, light_diffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, black);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
    const float material_ambient[] = {0.5f, 0.6f, 0.7f, 1.0f};
    const float material_diffuse[] = {0.6f, 0.5f, 0.4f, 1.0f};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, material_ambient);
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, material_diffuse);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 20.0f);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float fog_colour[] = {0.9f, 0.1f, 0.5f, 1.0f};
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogfv(GL_FOG_COLOR, fog_colour);
    // GL_FOG does not act on fragment programs, which compute fog themselves, so the unfogged case
    // also sets the density to 0, giving a factor of e^0 = 1. With 0.05 at distance 10 the factor
    // is e^-0.5, about 0.61 lit colour to 0.39 fog.
    glFogf(GL_FOG_DENSITY, fog ? 0.05f : 0.0f);
    if (fog)
        glEnable(GL_FOG);
    else
        glDisable(GL_FOG);
    glHint(GL_FOG_HINT, GL_NICEST);
    // The texture goes to whichever unit is active, so callers must have unit 0 selected.
    GLuint texture = make_texture();
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBegin(GL_QUADS);
    glNormal3f(0.0f, 0.0f, 1.0f);
    gl_caps.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1.0f, 0.0f, 0.0f);  // the tangent
    glTexCoord2f(0, 0);
    glVertex3f(-0.02f, -0.02f, -10.0f);
    glTexCoord2f(1, 0);
    glVertex3f(0.02f, -0.02f, -10.0f);
    glTexCoord2f(1, 1);
    glVertex3f(0.02f, 0.02f, -10.0f);
    glTexCoord2f(0, 1);
    glVertex3f(-0.02f, 0.02f, -10.0f);
    glEnd();
    std::string pixels(view_size * view_size * 4, '\0');
    glReadPixels(0, 0, view_size, view_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glDisable(GL_TEXTURE_2D);
    glDeleteTextures(1, &texture);
    return pixels;
}

// Takes the worst red, green or blue difference over two RGBA images and ignores alpha. The second
// image must be at least as long as the first. The casts matter where char is signed: 200 would
// read as -56 and differ from 100 by 156, not 100.
int largest_difference(const std::string& a, const std::string& b) {
    int worst = 0;
    for (size_t i = 0; i < a.size(); i += 4)
        for (size_t c = 0; c < 3; c++)
            worst = std::max(worst, std::abs(int((unsigned char)a[i + c]) - int((unsigned char)b[i + c])));
    return worst;
}

// Asks the driver itself whether the handle still names a program, independently of what the
// shader slots report. It needs a current context.
GLboolean is_program(GLhandleARB handle) {
    auto is = reinterpret_cast<GLboolean(APIENTRY*)(GLuint)>(SDL_GL_GetProcAddress("glIsProgram"));
    return is(handle);
}

}  // namespace

TEST_F(gl_fixture, software_driver_offers_every_extension) {
    EXPECT_EQ(gl_caps.sgis_generate_mipmap, 1);
    EXPECT_EQ(gl_caps.ext_framebuffer_object, 1);
    EXPECT_EQ(gl_caps.arb_multitexture, 1);
    EXPECT_EQ(gl_caps.arb_fragment_shader, 1);
    EXPECT_EQ(gl_caps.arb_vertex_shader, 1);
    EXPECT_GE(gl_caps.texture_units, 4);
    EXPECT_NE(gl_caps.glActiveTextureARB, nullptr);
    EXPECT_NE(gl_caps.glGenerateMipmapEXT, nullptr);
    EXPECT_NE(gl_caps.glGetAttribLocationARB, nullptr);
    EXPECT_NE(gl_caps.vendor, "NULL");
    std::string log = read_file(log_path);
    // The number in the log has to be the one stored in gl_caps; on failure the whole log is
    // printed.
    EXPECT_NE(log.find(std::to_string(gl_caps.texture_units) + " texture units\n"), std::string::npos) << log;
}

TEST_F(gl_fixture, programs_build_and_switches_are_counted) {
    ASSERT_EQ(shaders_init(), 1);
    // Starts at 1 because slot 0 stands for fixed function and has no program.
    for (int slot = 1; slot < shader_slot_count; slot++)
        EXPECT_NE(shader_program(slot), 0u) << slot;
    EXPECT_EQ(shader_program(0), 0u);
    EXPECT_EQ(shader_program(6), 0u);
    EXPECT_EQ(shader_current, 0);
    // The counter is shared by the whole process, so it is zeroed before counting.
    render_stats.shader_changes = 0;
    // None of these three counts as a switch: slot 0 is already current, and 6 and -1 name no
    // program.
    shader_use(0);
    shader_use(6);
    shader_use(-1);
    EXPECT_EQ(render_stats.shader_changes, 0);
    shader_use(3);
    // Selecting the current slot again must not count, so two calls give one change.
    shader_use(3);
    EXPECT_EQ(render_stats.shader_changes, 1);
    GLint current = 0;
    // Reads the binding from the driver, so shader_use is checked by its effect and not just by
    // its own record.
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLhandleARB(current), shader_program(3));
    shader_use(0);
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The per-pixel lit program reproduces fixed-function lighting (no highlight), fogged or not;
// a flat normal map changes nothing.
TEST_F(gl_fixture, lit_programs_match_fixed_function) {
    ASSERT_EQ(shaders_init(), 1);
    for (bool fog : {false, true}) {
        // Needs slot 0 to be current. shaders_init leaves it so for the first pass, and the
        // shader_use(0) further down restores it for the second.
        std::string fixed = draw_quad(fog);
        shader_use(1);
        std::string lit = draw_quad(fog);
        EXPECT_LE(largest_difference(fixed, lit), 2) << "fog " << fog;
        // Unit 1 gets a flat normal map (128, 128, 255).
        const unsigned char flat[] = {128, 128, 255, 0};
        GLuint map = 0;
        gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
        glGenTextures(1, &map);
        glBindTexture(GL_TEXTURE_2D, map);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 1, 1, 0, GL_RGB, GL_UNSIGNED_BYTE, flat);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        // Back to unit 0 before drawing, or draw_quad would bind its colour texture over the
        // normal map.
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(3);
        std::string normal_mapped = draw_quad(fog);
        // One step looser than the plain lit program, because 128 decodes to 128 / 255 x 2 - 1 =
        // 0.004 and not 0, which tilts the normal slightly.
        EXPECT_LE(largest_difference(fixed, normal_mapped), 3) << "fog " << fog;
        shader_use(0);
        glDeleteTextures(1, &map);
        // The comparison is not vacuous: the fog and the lighting both show.
        EXPECT_GT(largest_difference(fixed, std::string(fixed.size(), '\0')), 40);
    }
    // Slot 0 is current again after the loop, so both of these are fixed-function images.
    std::string plain = draw_quad(false);
    std::string fogged = draw_quad(true);
    EXPECT_GT(largest_difference(plain, fogged), 20);
}

namespace {

// Makes a 1 x 1 texture, so texture coordinates cannot change what is sampled. It stays bound to
// the active unit, replacing what was there.
GLuint one_texel(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    const unsigned char texel[] = {r, g, b, a};
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    return id;
}

}  // namespace

// The specular map's alpha gives the exponent a x 128 + 0.125, full alpha the material's own.
TEST_F(gl_fixture, specular_map_alpha_sets_the_exponent) {
    ASSERT_EQ(shaders_init(), 1);
    // The light is tilted off the viewing axis so that the cosine stays below 1; at exactly 1
    // every exponent would give the same brightness.
    const float light_dir[] = {0.0f, 0.2f, 1.0f};
    const float length = std::sqrt(light_dir[1] * light_dir[1] + 1.0f);
    const float shininess = 10.0f;
    struct {
        unsigned char alpha;
        float exponent;
    } const cases[] = {{0, 0.125f}, {128, 128.0f / 255.0f * 128.0f + 0.125f}, {255, shininess}};
    for (const auto& c : cases) {
        glViewport(0, 0, view_size, view_size);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-0.001, 0.001, -0.001, 0.001, 0.01, 100.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float position[] = {light_dir[0], light_dir[1], light_dir[2], 0.0f};
        const float black[] = {0, 0, 0, 1};
        const float white[] = {1, 1, 1, 1};
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glLightfv(GL_LIGHT0, GL_AMBIENT, black);
        // With ambient and diffuse black, the pixel holds the highlight alone.
        glLightfv(GL_LIGHT0, GL_DIFFUSE, black);
        glLightfv(GL_LIGHT0, GL_SPECULAR, white);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, black);
        glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, black);
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, shininess);
        // An earlier test may have left a fog density behind, which would tint the highlight.
        glFogf(GL_FOG_DENSITY, 0.0f);
        // The array order is the unit order used below: colour on 0, normal map on 1, specular map
        // on 2.
        GLuint textures[3] = {one_texel(255, 255, 255, 255), one_texel(128, 128, 255, 255),
                              one_texel(255, 255, 255, c.alpha)};
        for (int unit = 0; unit < 3; unit++) {
            gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB + unit);
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
        shader_use(5);
        glBegin(GL_QUADS);
        glNormal3f(0.0f, 0.0f, 1.0f);
        gl_caps.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1.0f, 0.0f, 0.0f);
        glTexCoord2f(0.5f, 0.5f);
        glVertex3f(-0.02f, -0.02f, -10.0f);
        glVertex3f(0.02f, -0.02f, -10.0f);
        glVertex3f(0.02f, 0.02f, -10.0f);
        glVertex3f(-0.02f, 0.02f, -10.0f);
        glEnd();
        shader_use(0);
        unsigned char pixel[4] = {};
        // Pixel (32, 32) has its centre half a pixel right of and above the view's centre. That is
        // 0.5 / 32 x 0.1 = 0.0015625 per unit of depth, the slope used for the eye ray below.
        glReadPixels(view_size / 2, view_size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
        glDeleteTextures(3, textures);
        // The same on the CPU for the centre pixel: the flat map's texel 128 is slightly off 0.
        float m = 128.0f / 255.0f * 2.0f - 1.0f;
        float nl = std::sqrt(2 * m * m + 1.0f);
        float n[3] = {m / nl, m / nl, 1.0f / nl};
        float e[3] = {0.0015625f, 0.0015625f, -1.0f};
        float el = std::sqrt(e[0] * e[0] + e[1] * e[1] + 1.0f);
        for (float& v : e)
            v /= el;
        float ne = n[0] * e[0] + n[1] * e[1] + n[2] * e[2];
        // Mirrors the eye ray about the normal, r = e - 2(n.e)n, which requires both to have unit
        // length.
        float r[3] = {e[0] - 2 * ne * n[0], e[1] - 2 * ne * n[1], e[2] - 2 * ne * n[2]};
        // The x term is left out because the light's x is 0. Dividing by length makes the light
        // direction a unit vector.
        float rdl = (r[1] * light_dir[1] + r[2] * light_dir[2]) / length;
        float expected = 255.0f * std::pow(rdl, c.exponent);
        EXPECT_NEAR(pixel[0], expected, 3.0) << "alpha " << int(c.alpha);
        EXPECT_NEAR(pixel[2], expected, 3.0) << "alpha " << int(c.alpha);
    }
}

// The environment programs look up the polar map in world axes: "envmat" turns the reflection
// (straight back at the viewer here) out of eye axes.
TEST_F(gl_fixture, environment_lookup_follows_envmat) {
    ASSERT_EQ(shaders_init(), 1);
    // A 5 x 5 map whose texels encode their column and row.
    unsigned char texels[5 * 5 * 3];
    for (int i = 0; i < 25; i++) {
        // Steps of 40 keep the largest value at 160, and dividing a read-back byte by 40 gives the
        // column (red) or row (green).
        texels[i * 3] = (unsigned char)(40 * (i % 5));
        texels[i * 3 + 1] = (unsigned char)(40 * (i / 5));
        texels[i * 3 + 2] = 0;
    }
    GLuint map = 0;
    glGenTextures(1, &map);
    glBindTexture(GL_TEXTURE_2D, map);
    // Rows are 15 bytes long, which an alignment of 4 would treat as 16.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 5, 5, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Created while unit 0 is active, so this displaces the map there; the map is bound again once
    // the normal map is on unit 1.
    GLuint flat = one_texel(128, 128, 255, 255);
    gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
    glBindTexture(GL_TEXTURE_2D, flat);
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    glBindTexture(GL_TEXTURE_2D, map);
    // Read row by row, the third column of each matrix is the world direction of eye +z. In the
    // second case it is (1, 0, 0), world +x.
    struct {
        float matrix[9];
        int column, row;
    } const cases[] = {
        {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 2, 3},   // the horizon towards world +z: below the centre
        {{0, 0, 1, 0, 1, 0, -1, 0, 0}, 3, 2},  // eye +z is world +x: right of the centre
        {{1, 0, 0, 0, 0, 1, 0, -1, 0}, 2, 2},  // eye +z is world +y: straight up, the centre
    };
    for (const auto& c : cases) {
        shader_set_envmat(c.matrix);
        // Setting the matrix must not leave a program selected.
        EXPECT_EQ(shader_current, 0);
        for (int slot : {2, 4}) {
            glViewport(0, 0, view_size, view_size);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            glMatrixMode(GL_PROJECTION);
            glLoadIdentity();
            glFrustum(-0.001, 0.001, -0.001, 0.001, 0.01, 100.0);
            glMatrixMode(GL_MODELVIEW);
            glLoadIdentity();
            shader_use(slot);
            glColor4f(1, 1, 1, 1);
            glBegin(GL_QUADS);
            glNormal3f(0.0f, 0.0f, 1.0f);
            gl_caps.glMultiTexCoord3fARB(GL_TEXTURE1_ARB, 1.0f, 0.0f, 0.0f);
            glTexCoord2f(0.5f, 0.5f);
            glVertex3f(-0.02f, -0.02f, -10.0f);
            glVertex3f(0.02f, -0.02f, -10.0f);
            glVertex3f(0.02f, 0.02f, -10.0f);
            glVertex3f(-0.02f, 0.02f, -10.0f);
            glEnd();
            shader_use(0);
            unsigned char pixel[4] = {};
            glReadPixels(view_size / 2, view_size / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
            // Exact equality works because nearest sampling returns one texel unmixed. The first
            // case expects red 80 and green 120.
            EXPECT_EQ(pixel[0], 40 * c.column) << "slot " << slot;
            EXPECT_EQ(pixel[1], 40 * c.row) << "slot " << slot;
        }
    }
    glDeleteTextures(1, &map);
    glDeleteTextures(1, &flat);
}

// A program that does not compile leaves none at all, logs the driver's message and leaves the
// game on the fixed-function pipeline.
TEST_F(gl_fixture, failed_build_falls_back_to_fixed_function) {
    ASSERT_EQ(shaders_init(), 1);
    // Kept because shader_program returns 0 after the failure, and the old handles are needed to
    // ask the driver about them.
    GLhandleARB before[shader_slot_count];
    for (int slot = 0; slot < shader_slot_count; slot++)
        before[slot] = shader_program(slot);
    // A program is in use when the build fails. GL only marks a current program for deletion, so
    // the handle checks below also show that it was released.
    shader_use(2);
    EXPECT_EQ(shader_build("broken", 3, "void main() { gl_Position = ftransform(); }\n",
                           "void main() { this is not glsl }\n"),
              0);
    // The failure in slot 3 must clear the other slots too, not just its own.
    for (int slot = 1; slot < shader_slot_count; slot++) {
        EXPECT_EQ(shader_program(slot), 0u) << slot;
        EXPECT_FALSE(is_program(before[slot])) << slot;
    }
    // Starts at -1 so that the 0 expected below has to come from the driver.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(shader_current, 0);
    std::string log = read_file(log_path);
    EXPECT_NE(log.find("fragment shader status for broken:\n"), std::string::npos) << log;

    // The same through start-up: the flags that say programs are in use are cleared.
    shader_fragment_source_for_tests(4, "void main() { nonsense; }\n");
    EXPECT_EQ(shaders_init(), 0);
    EXPECT_EQ(gl_caps.arb_fragment_shader, 0);
    EXPECT_EQ(gl_caps.arb_vertex_shader, 0);
    for (int slot = 1; slot < shader_slot_count; slot++)
        EXPECT_EQ(shader_program(slot), 0u) << slot;
    // A repeated start-up after the failure must also report 0 and raise no GL error.
    EXPECT_EQ(shaders_init(), 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
