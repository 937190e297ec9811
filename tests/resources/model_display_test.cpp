/*
 * Draws small generated models into a 64 by 64 framebuffer object and judges them by the pixels
 * read back. The fixture opens the GL context, hides the shader capabilities and attaches the
 * buffers; load passes a model through a saved file, and render clears, sets the view, runs a
 * callback and returns the image. The tests compare such images between sending paths and between
 * fixed function and programs, and check display lists and drawing counts. Shader capabilities
 * stay off until use_shaders restores them, and no test turns them off again, so fixed-function
 * work comes first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/km_write.h"
#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"

namespace {

constexpr int view_size = 64;

// A textured tent with creased normals and a shine layer over one side.
km_model tent(int weights_per_vertex = 0) {
    km_model model;
    model.weights_per_vertex = weights_per_vertex;
    km_mesh mesh;
    mesh.shininess = 24.0f;
    mesh.specular[0] = mesh.specular[1] = mesh.specular[2] = 0.8f;
    mesh.vertices = {{{-1, -1, 0}, {-0.6f, 0, 0.8f}, 0, 0},   {{1, -1, 0}, {0.6f, 0, 0.8f}, 1, 0},
                     {{1, 1, 0}, {0.6f, 0, 0.8f}, 1, 1},      {{-1, 1, 0}, {-0.6f, 0, 0.8f}, 0, 1},
                     {{0, 0, 0.7f}, {0, 0, 1}, 0.5f, 0.5f}};
    // Vertex 4 is the peak; the triangles run round it counter-clockwise as seen from +z.
    mesh.triangles = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
    // One weight per vertex and bone, so tent(2) gets 5 * 2 = 10. They are filled before the copy
    // below, which gives the shine layer the same number.
    if (weights_per_vertex)
        mesh.weights.assign(mesh.vertices.size() * size_t(weights_per_vertex), 1.0f);
    km_mesh shine = mesh;
    // The negative shininess makes this copy a reflective mesh. It keeps all five vertices but one
    // triangle, hence the single polygon counted in the reflective pass.
    shine.shininess = -1.0f;
    shine.strength = 0.5f;
    shine.triangles = {0, 1, 4};
    // The reflective mesh goes last: the writer's check refuses an ordinary mesh that follows a
    // reflective one.
    model.meshes = {mesh, shine};
    return model;
}

// The new texture stays bound on whichever unit is active, so the unit must be selected before the
// call.
GLuint texture_2x2(const unsigned char* texels) {
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    // A row is 2 * 3 = 6 bytes. With GL's default alignment of 4 it would be read as 8, which
    // shifts the second row and runs past the 12 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 2, 2, 0, GL_RGB, GL_UNSIGNED_BYTE, texels);
    // GL's default minifying filter wants mipmaps; with level 0 alone the texture would be
    // incomplete and not be applied.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    return id;
}

struct model_display : testing::Test {
    temp_dir dir;
    GLuint framebuffer = 0, colour = 0, depth = 0;
    // The capabilities as detected, fragment first and vertex second, kept while SetUp holds the
    // live flags at zero.
    int shader_flags[2] = {};
    // Builds the game's programs, as start-up does with the shader setting on.
    bool use_shaders() {
        gl_caps.arb_fragment_shader = shader_flags[0];
        gl_caps.arb_vertex_shader = shader_flags[1];
        return shaders_init() == 1;
    }
    // The order matters: the context must be open before extensions are looked up, and the
    // framebuffer entry points must be known before they are called. A failed ASSERT here makes
    // the test body be skipped, though TearDown still runs.
    void SetUp() override {
        log_directive((dir / "log.txt").c_str());
        setenv("QZ_HOME", dir.path.c_str(), 1);
        data_reset_for_tests();
        ASSERT_TRUE(gl_test_context_open(view_size, view_size));
        gl_init_extensions();
        // As with the shader setting off; use_shaders turns them on.
        shader_flags[0] = gl_caps.arb_fragment_shader;
        shader_flags[1] = gl_caps.arb_vertex_shader;
        gl_caps.arb_fragment_shader = gl_caps.arb_vertex_shader = 0;
        ASSERT_TRUE(gl_caps.ext_framebuffer_object);
        gl_caps.glGenFramebuffersEXT(1, &framebuffer);
        gl_caps.glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
        gl_caps.glGenRenderbuffersEXT(1, &colour);
        gl_caps.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, colour);
        // Drawing to renderbuffers makes the pixels independent of whether a window is visible or
        // covered. Both attachments share one size.
        gl_caps.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, view_size, view_size);
        gl_caps.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, colour);
        gl_caps.glGenRenderbuffersEXT(1, &depth);
        gl_caps.glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, depth);
        gl_caps.glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH_COMPONENT24, view_size, view_size);
        gl_caps.glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, depth);
        ASSERT_EQ(gl_caps.glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT), GLenum(GL_FRAMEBUFFER_COMPLETE_EXT));
    }
    void TearDown() override {
        model_cache_reset_for_tests();
        shaders_delete_all();
        // The environment belongs to the process, so the variable would otherwise stay set for
        // later tests.
        unsetenv("QZ_HOME");
        // The context stays open until the process ends (see the capability tests).
    }

    // Every call overwrites the same m.km. The caller owns the result and releases it with
    // model_free.
    model_mesh* load(const km_model& model) {
        const std::string path = dir / "m.km";
        EXPECT_TRUE(km_save(path, model));
        return model_load("@m.km");
    }

    // Clears, sets a lit and textured view of the tent, runs draw and reads the pixels back.
    template <class F>
    std::vector<unsigned char> render(F draw) {
        // All the state a frame depends on is set again here, since a draw callback may change it;
        // the environment test, for one, switches lighting off.
        glViewport(0, 0, view_size, view_size);
        glClearColor(0.1f, 0.2f, 0.3f, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // The half-width is 0.1 at distance 0.2, so 1.5 at distance 3, where the model stands: a
        // tent reaching from -1 to 1 fits with a margin.
        glFrustum(-0.1, 0.1, -0.1, 0.1, 0.2, 20.0);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float light[] = {0.3f, 0.5f, 0.8f, 0.0f};
        // GL transforms a light position by the current modelview matrix. Setting it while that is
        // the identity fixes the light relative to the eye; w = 0 makes it a direction.
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glTranslatef(0.1f, 0.0f, -3.0f);
        glRotatef(-30, 1, 0.3f, 0);
        glEnable(GL_TEXTURE_2D);
        draw();
        glFinish();
        // Four bytes a pixel, 64 * 64 * 4 = 16384. RGBA rows are multiples of four bytes, so the
        // default pack alignment adds no padding.
        std::vector<unsigned char> pixels(view_size * view_size * 4);
        glReadPixels(0, 0, view_size, view_size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }
};

// A sphere of reflective mesh: every direction of the environment shows somewhere on it.
km_model shiny_ball() {
    km_model model;
    km_mesh mesh;
    mesh.shininess = -1.0f;
    mesh.strength = 1.0f;
    mesh.specular[0] = mesh.specular[1] = mesh.specular[2] = 1.0f;
    const int rings = 24, sides = 32;
    // Both loops include their end, giving 25 * 33 = 825 vertices. The last column repeats the
    // first one's place, so the quads need no wrap-around of indices.
    for (int r = 0; r <= rings; r++)
        for (int k = 0; k <= sides; k++) {
            const float a = 3.14159265f * float(r) / float(rings), b = 6.2831853f * float(k) / float(sides);
            // On a unit sphere about the origin a point is its own normal. The angle a runs from
            // the top pole to the bottom one, b around the y axis.
            const float n[3] = {std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)};
            mesh.vertices.push_back({{n[0], n[1], n[2]}, {n[0], n[1], n[2]}, 0, 0});
        }
    for (int r = 0; r < rings; r++)
        for (int k = 0; k < sides; k++) {
            // A row holds sides + 1 = 33 vertices: r = 1, k = 2 gives a = 35, b = 36, c = 68, d =
            // 69. Beside the poles one triangle of each quad collapses, which does no harm to the
            // image.
            const int a = r * (sides + 1) + k, b = a + 1, c = a + sides + 1, d = c + 1;
            mesh.triangles.insert(mesh.triangles.end(), {a, b, c, b, d, c});
        }
    model.meshes = {mesh};
    return model;
}

// Pixels that differ from the background: proof that something was drawn.
int drawn_pixels(const std::vector<unsigned char>& pixels, const std::vector<unsigned char>& empty) {
    // A pixel counts once however many of its channels differ; alpha is left out.
    int n = 0;
    for (size_t i = 0; i < pixels.size(); i += 4)
        n += pixels[i] != empty[i] || pixels[i + 1] != empty[i + 1] || pixels[i + 2] != empty[i + 2];
    return n;
}

}  // namespace

TEST_F(model_display, the_three_paths_draw_identical_pixels) {
    const unsigned char colours[] = {250, 250, 250, 200, 60, 60, 60, 200, 60, 60, 60, 220};
    // The normal map leans every normal toward the tangent, so a lost tangent shows.
    const unsigned char leaning[] = {230, 128, 180, 230, 128, 180, 230, 128, 180, 230, 128, 180};
    GLuint texture = texture_2x2(colours);
    const std::vector<unsigned char> empty = render([] {});
    for (int shaders = 0; shaders < 2; shaders++) {
        SCOPED_TRACE(shaders ? "normal-mapping program" : "fixed function");
        if (shaders) {
            ASSERT_TRUE(use_shaders());
            ASSERT_GE(gl_caps.texture_units, 2);
            gl_caps.glActiveTextureARB(GL_TEXTURE1_ARB);
            // The helper binds to the active unit, so unit 1 is selected first. Unit 0 must be
            // active again before render, whose glEnable(GL_TEXTURE_2D) also acts on the active
            // unit.
            texture_2x2(leaning);
            gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
            glBindTexture(GL_TEXTURE_2D, texture);
        }
        // Loaded anew for each mode and after the programs are built, because the choice of
        // display lists at loading depends on them.
        model_mesh* model = load(tent());
        ASSERT_NE(model, nullptr);
        ASSERT_NE(model->display_list, 0u);
        auto draw_by = [&](mesh_path path) {
            return render([&] {
                shader_use(shaders ? 3 : 0);
                mesh_send(model, path, model->texcoords);
                shader_use(0);
            });
        };
        std::vector<unsigned char> list = draw_by(mesh_path::display_list);
        // Without this floor three equally blank images would pass the comparisons below.
        EXPECT_GT(drawn_pixels(list, empty), 200);
        EXPECT_TRUE(list == draw_by(mesh_path::vertex_arrays));
        EXPECT_TRUE(list == draw_by(mesh_path::immediate));
        model_free(model);
    }
    // GL holds an error until it is asked for, so one check at the end can report an earlier call.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(model_display, passes_split_ordinary_and_reflective_meshes) {
    const unsigned char environment[] = {250, 250, 250, 90, 90, 90, 160, 160, 160, 30, 30, 30};
    texture_2x2(environment);
    model_mesh* model = load(tent());
    ASSERT_NE(model, nullptr);
    model_mesh* shine = model->next;
    EXPECT_NE(model->display_list, 0u);
    EXPECT_EQ(shine->display_list, 0u);  // its coordinates change per frame without shaders
    const float eye[3] = {0, 0, 3}, position[3] = {0, 0, 0};
    const float orientation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    // Zeroed before each pass so that the counts belong to that draw alone.
    render_stats = {};
    std::vector<unsigned char> normal = render([&] { model_draw(model, eye, position, orientation); });
    EXPECT_EQ(render_stats.model_polygons, 4);  // stops at the shine layer
    EXPECT_EQ(render_stats.model_vertices, 5);

    render_stats = {};
    std::vector<unsigned char> shiny = render([&] {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        model_draw_reflective(model, eye, position, orientation);
        glDisable(GL_BLEND);
    });
    EXPECT_EQ(render_stats.model_polygons, 1);
    // The shine layer's coordinates came from the environment mapping, not the file.
    EXPECT_NE(shine->env_texcoords[0], shine->texcoords[0]);

    // Without vertex arrays the unlisted shine layer is sent in immediate mode, to the same pixels.
    detail_settings.no_vertex_arrays = 1;
    std::vector<unsigned char> shiny_immediate = render([&] {
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ONE);
        model_draw_reflective(model, eye, position, orientation);
        glDisable(GL_BLEND);
    });
    detail_settings.no_vertex_arrays = 0;
    EXPECT_TRUE(shiny == shiny_immediate);
    model_free(model);

    // Skinned vertices move with the pose, so neither mesh may be frozen in a list. With programs
    // the shine layer needs no new coordinates per frame and can be listed. The shader case comes
    // last because its setting persists.
    struct list_case {
        const char* what;
        km_model model;
        bool shaders;
        bool first_listed, second_listed;
    } cases[] = {
        {"skinned", tent(2), false, false, false},
        {"shine layer with shaders", tent(), true, true, true},
    };
    for (list_case& c : cases) {
        if (c.shaders) {
            ASSERT_TRUE(use_shaders());
        }
        model_mesh* m = load(c.model);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->display_list != 0, c.first_listed) << c.what;
        EXPECT_EQ(m->next->display_list != 0, c.second_listed) << c.what;
        model_free(m);
    }
    write_file(dir / "old.km", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 1\n0 1 2\n");
    model_mesh* old = model_load("@old.km");
    ASSERT_NE(old, nullptr);
    EXPECT_NE(old->display_list, 0u);
    model_free(old);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(model_display, environment_coordinates_match_the_env_program) {
    // A smooth map (red across, green down) so per-vertex and per-pixel lookups nearly agree.
    std::vector<unsigned char> map;
    // Steps of 4 reach 63 * 4 = 252 and fit a byte. The constant blue of 128 tells the ball from
    // the background, whose blue of 0.3 is about 77.
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            map.insert(map.end(), {(unsigned char)(x * 4), (unsigned char)(y * 4), 128});
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, 64, 64, 0, GL_RGB, GL_UNSIGNED_BYTE, map.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Clamping keeps filtering at one edge from mixing in the opposite one, where red or green
    // jumps by 252.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);

    // The view is the identity (the eye at the origin, world axes), so the object's modelview is
    // its position and orientation (rows m0..m8 take object axes to world axes).
    const float eye[3] = {0, 0, 0}, position[3] = {0.2f, -0.1f, -3.0f};
    const float c = std::cos(0.7f), s = std::sin(0.7f);
    const float orientation[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    const float* m = orientation;
    // GL reads the array column by column, so m0, m3, m6 form the first column and the position
    // the last.
    const float object[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0,
                              position[0], position[1], position[2], 1};
    auto draw = [&](model_mesh* ball, int slot) {
        return render([&] {
            glDisable(GL_LIGHTING);
            // Discards the tilt and shift render has set, so the matrix agrees with the position
            // and orientation passed to the draw.
            glLoadIdentity();
            glMultMatrixf(object);
            shader_use(slot);
            model_draw_reflective(ball, eye, position, orientation);
            shader_use(0);
        });
    };
    const std::vector<unsigned char> empty = render([] {});
    model_mesh* fixed_ball = load(shiny_ball());
    ASSERT_NE(fixed_ball, nullptr);
    const std::vector<unsigned char> fixed = draw(fixed_ball, 0);
    model_free(fixed_ball);

    ASSERT_TRUE(use_shaders());
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The identity here matches the identity view that the draw uses.
    shader_set_envmat(identity);
    model_mesh* shader_ball = load(shiny_ball());
    ASSERT_NE(shader_ball, nullptr);
    const std::vector<unsigned char> programmed = draw(shader_ball, 2);
    model_free(shader_ball);

    // Per-vertex coordinates interpolate where the program looks up per pixel: allow small
    // differences, and a few large ones along the silhouette where the map's rim wraps.
    int drawn = 0, close = 0;
    for (size_t i = 0; i < fixed.size(); i += 4) {
        // A pixel is skipped when both images show background. One drawn in a single image still
        // counts, and so lowers the share of close ones.
        if (fixed[i + 2] == empty[i + 2] && programmed[i + 2] == empty[i + 2])
            continue;
        drawn++;
        int worst = 0;
        for (int k = 0; k < 3; k++)
            worst = std::max(worst, std::abs(int(fixed[i + k]) - int(programmed[i + k])));
        // The largest channel difference decides. As neighbouring texels differ by 4, a limit of
        // 12 allows a lookup to be three texels off.
        close += worst <= 12;
    }
    // A unit ball at distance 3 covers a radius of about 22.5 pixels, near 1600 in area, so almost
    // the whole disc must appear.
    EXPECT_GT(drawn, 1500);
    EXPECT_GE(close, drawn * 9 / 10) << close << " of " << drawn;
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
