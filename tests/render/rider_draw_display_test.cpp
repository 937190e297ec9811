// The rider's asset load and drawing with real GL: fallbacks of skins and models, each part where
// its body is, a dabbing foot on the ground, and the bodies untouched by a draw.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/vec.h"
#include "render/rider_draw.h"
#include "render/rider_pose.h"
#include "render/rider_visual.h"
#include "resources/data_stream.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "resources/view.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"
#include "track/terrain.h"

namespace {

// Side in pixels of the square GL context and viewport; the tests turn world positions into pixels
// with it.
constexpr int view_size = 256;

// A P6 picture of vertical stripes of the given colours.
std::string stripes_ppm(const std::vector<std::array<unsigned char, 3>>& colours) {
    const int n = 16;
    std::string p = "P6\n" + std::to_string(n) + " " + std::to_string(n) + "\n255\n";
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // Integer division assigns the 16 columns to stripes: with 4 colours, column 5 gives 5
            // * 4 / 16 = 1, the second colour, and each stripe is 4 columns wide.
            const auto& c = colours[size_t(x) * colours.size() / n];
            p.append(reinterpret_cast<const char*>(c.data()), 3);
        }
    return p;
}

// A cube of half size h about the origin whose texture coordinates all sit at u (one stripe).
std::string cube_km(float h, float u) {
    // The last two numbers, 8 and 12, match the vertex lines and triangles written below and have
    // to change with them.
    std::string t = "KM1\n16 1 0.2 0.2 0.2 8 12\n";
    for (int i = 0; i < 8; i++) {
        // The bits of i pick the corner, bit 0 for x, bit 1 for y and bit 2 for z, so i = 5 is (h,
        // -h, h).
        const float x = (i & 1) ? h : -h, y = (i & 2) ? h : -h, z = (i & 4) ? h : -h;
        char line[160];
        // x / h is 1 or -1 and 0.577 is about 1 / sqrt(3), so each normal has unit length and
        // points out through its corner.
        snprintf(line, sizeof line, "%g %g %g %g %g %g %g 0.5\n", x, y, z, x / h * 0.577f, y / h * 0.577f,
                 z / h * 0.577f, u);
        t += line;
    }
    // Two triangles a face, their corners counter-clockwise seen from outside: 0 2 1 faces -z.
    // Turning the order round would make a face point inward, where back-face culling could drop
    // it.
    t += "0 2 1\n1 2 3\n4 5 6\n5 7 6\n0 1 4\n1 5 4\n2 6 3\n3 6 7\n0 4 2\n2 4 6\n1 3 5\n3 7 5\n";
    return t;
}

// Gives each test a GL context, the built data and a fresh world with a test terrain. The
// fixed-function pipeline is the default here; a test that wants shader programs has to build them
// itself.
struct gl_riders : testing::Test {
    race_world* world = nullptr;
    // Owned by the fixture and freed in TearDown, so a test that frees a rider itself must also
    // take it out of here.
    std::vector<rider*> riders;
    std::string fixtures;  // the test's own files, in the home data folder

    void SetUp() override {
        ASSERT_TRUE(gl_test_context_open(view_size, view_size));
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        // Asked for only after QZ_HOME is set and the lookup reset, so that the path lies in the
        // built data. It is joined without a separator, so the folder's name has to end in one.
        fixtures = std::string(data_folder(0)) + "rider_fixtures";
        std::filesystem::remove_all(fixtures);
        texture_reset_for_tests();
        model_cache_reset_for_tests();
        gl_init_extensions();
        gl_caps.arb_fragment_shader = 0;  // the fixed-function pipeline unless a test builds programs
        load_fonts();
        // Keeps messages from the setup out of has_line's searches.
        console_clear();
        world = race_world_create();
        sim_test_terrain(&world->track.ground, 6, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    }
    void TearDown() override {
        // Riders are freed before the world they were created in, and the textures are released
        // while the GL context is still open.
        for (rider* r : riders)
            free_rider(r);
        race_world_destroy(world);
        model_cache_reset_for_tests();
        texture_reset_for_tests();
        std::filesystem::remove_all(fixtures);
        unsetenv("QZ_HOME");
        data_reset_for_tests();
        gl_test_context_close();
    }
    void add(const std::string& name, const std::string& bytes) {
        write_file(fixtures + "/" + name, bytes);
        // Lookups start over after each write, with the new file in place.
        data_reset_for_tests();
    }
    // Makes a rider standing at x = z = 32, numbered by how many exist already; a null name asks
    // for the default skin. The move comes before rider_rest_on_ground, which settles the height
    // for that spot.
    rider* make(const char* gear, const char* helmet, const char* bike, const char* wheels) {
        rider* r = create_rider(world, "crf250(2009)", int(riders.size()), "17", gear, helmet, bike, wheels);
        reset_rider_pose(r);
        move_rider(r, 32.0f, 0.0f, 32.0f);
        rider_rest_on_ground(r);
        riders.push_back(r);
        return r;
    }
    // An orthographic view of the box x0..x1 by y0..y1 seen along the given world axis.
    static void ortho(float x0, float x1, float y0, float y1, const float eye_to_world_rows[9], const float eye[3]) {
        glViewport(0, 0, view_size, view_size);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(x0, x1, y0, y1, -100.0, 100.0);
        glMatrixMode(GL_MODELVIEW);
        const float* m = eye_to_world_rows;
        // OpenGL reads matrices column by column, so the rows of m land as rows of the view and
        // are the eye's right, up and backward axes in world space.
        const GLfloat view[16] = {m[0], m[3], m[6], 0, m[1], m[4], m[7], 0, m[2], m[5], m[8], 0, 0, 0, 0, 1};
        glLoadMatrixf(view);
        // Given after the rotation but applied to vertices before it: the eye moves to the origin
        // first, then the world turns about it.
        glTranslatef(-eye[0], -eye[1], -eye[2]);
        copy3(eye, sound_listener.eye);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        // Full ambient light and no diffuse: every texel shows its own colour.
        const GLfloat white[4] = {1, 1, 1, 1}, none[4] = {0, 0, 0, 1}, dir[4] = {0, 1, 0, 0};
        glLightfv(GL_LIGHT0, GL_AMBIENT, white);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
        glLightfv(GL_LIGHT0, GL_SPECULAR, none);
        glLightfv(GL_LIGHT0, GL_POSITION, dir);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
        glEnable(GL_LIGHT0);
    }
    static std::vector<unsigned char> pixels() {
        std::vector<unsigned char> px(size_t(view_size) * view_size * 3);
        // Rows are packed without padding, which the buffer's size counts on at any view_size. The
        // first row read is the bottom one, so y grows upward as in the world.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, view_size, view_size, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    }
};

bool has_line(const std::string& text) {
    for (int k = 0; k < console.next; k++)
        if (std::string(console.lines[k]).find(text) != std::string::npos)
            return true;
    return false;
}

TEST_F(gl_riders, AVariantSkinWithoutItsModelsFallsBackToTheDefaultsWithWarnings) {
    // In "crf250-blue-x" the part between the hyphens names the model variant, so the frame is
    // sought as crf250_frame-blue.km, both at the top of the data and in the skin's folder. None
    // of the four pictures named exists except the default for the helmet.
    rider* r = make("@rider_body-nothere.png", nullptr, "@bikes/crf250-blue-x.png", "@wheels-gone.png");
    rider_visual v;
    rider_visual_load(&v, r);
    EXPECT_TRUE(has_line("Warning: Can't load @crf250_frame-blue.km or @bikes/crf250_frame-blue.km"));
    EXPECT_TRUE(has_line("Warning: Can't load @crf250_swingarm-blue.km or @bikes/crf250_swingarm-blue.km"));
    // Every set ends on its default texture with the plain models.
    EXPECT_STREQ(r->bike_texture_name, "@crf250.png");
    EXPECT_STREQ(r->wheel_texture_name, "@wheels.png");
    EXPECT_STREQ(r->body_texture_name, "@rider_body.png");
    EXPECT_STREQ(r->head_texture_name, "@rider_head.png");
    // The names kept in the rider and the textures in the visual must agree after the fallback.
    EXPECT_EQ(v.bike_texture, texture_load("@crf250.png"));
    EXPECT_EQ(v.body_texture, texture_load("@rider_body.png"));
    ASSERT_NE(v.frame_model, nullptr);
    EXPECT_STREQ(model_name(v.frame_model), "@crf250_frame.km");
    // The remaining parts must come from the plain set too, not only the frame whose name is
    // checked above.
    for (model_mesh* m : {v.fork_upper_model, v.fork_lower_model, v.swingarm_model, v.side_plates_model,
                          v.front_plate_model, v.front_wheel_model, v.rear_wheel_model, v.head_model, v.body_model,
                          v.body_fp_model, v.rider_plate_model})
        EXPECT_NE(m, nullptr);
    EXPECT_NE(v.bike_normal_map, 0u);
    EXPECT_NE(v.plate_texture, 0u);
    rider_visual_free(&v);
}

TEST_F(gl_riders, AVariantSkinLoadsItsVariantModelFromTheSkinsFolder) {
    // Only the picture and the frame exist for this variant, so the same load shows both a part
    // that is found and parts that are missing.
    add("crf250-blue-x.ppm", stripes_ppm({{0, 0, 255}}));
    add("crf250_frame-blue.km", cube_km(0.5f, 0.5f));
    rider* r = make(nullptr, nullptr, "@rider_fixtures/crf250-blue-x.ppm", nullptr);
    rider_visual v;
    rider_visual_load(&v, r);
    ASSERT_NE(v.frame_model, nullptr);
    EXPECT_STREQ(model_name(v.frame_model), "@rider_fixtures/crf250_frame-blue.km");
    EXPECT_STREQ(r->bike_texture_name, "@rider_fixtures/crf250-blue-x.ppm");
    // A skin with a variant never takes the plain models for the parts it lacks.
    EXPECT_EQ(v.fork_upper_model, nullptr);
    EXPECT_TRUE(
        has_line("Warning: Can't load @crf250_fork_upper-blue.km or @rider_fixtures/crf250_fork_upper-blue.km"));
    // Its maps are looked for beside it, then beside the default's variant name: there are none.
    EXPECT_EQ(v.bike_normal_map, 0u);
    add("crf250-blue-x_spec.ppm", stripes_ppm({{90, 90, 90}}));
    // Loading again into the same visual picks up the specular map just added beside the skin.
    rider_visual_load(&v, r);
    EXPECT_EQ(v.bike_specular_map, texture_load("@rider_fixtures/crf250-blue-x_spec.ppm"));
    // Plain skins keep their names.
    rider* plain = make("@rider_body-red.png", "@rider_head-carbon.png", "@crf250-night.png", "@wheels-gold.png");
    rider_visual p;
    rider_visual_load(&p, plain);
    EXPECT_STREQ(plain->bike_texture_name, "@crf250-night.png");
    EXPECT_STREQ(plain->body_texture_name, "@rider_body-red.png");
    EXPECT_EQ(p.bike_normal_map, texture_load("@crf250-night_norm.png"));
    EXPECT_STREQ(model_name(p.frame_model), "@crf250_frame.km");
    // Drawing the rider with missing parts skips them.
    const float eye[3] = {40, 4, 32};
    draw_rider(r, &v, 0, eye, 0);
    // GL holds an error until it is asked for, so this also covers the calls made before the
    // drawing.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    rider_visual_free(&v);
    rider_visual_free(&p);
}

TEST_F(gl_riders, WithoutAnyModelsTheLoadAndTheDrawingCarryOn) {
    // An empty data folder makes the default names fail as well. The model cache is reset after
    // the switch, or models already read could still be served from it.
    temp_dir empty;
    setenv("QZ_HOME", empty.path.c_str(), 1);
    data_reset_for_tests();
    model_cache_reset_for_tests();
    rider* r = make(nullptr, nullptr, nullptr, nullptr);
    rider_visual v;
    rider_visual_load(&v, r);
    EXPECT_EQ(v.frame_model, nullptr);
    EXPECT_EQ(v.body_model, nullptr);
    // Null is what remains when even the default picture can't be loaded.
    EXPECT_EQ(r->bike_texture_name, nullptr);
    EXPECT_TRUE(has_line("Warning: Can't load @crf250_frame.km"));
    const float eye[3] = {40, 4, 32};
    for (int view = 0; view < 3; view++)
        draw_rider(r, &v, view, eye, 0);
    // A rider with no visual at all must be accepted too, not only one whose models are null.
    draw_rider(r, nullptr, 0, eye, 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    rider_visual_free(&v);
}

// Gives each bike part a small cube of one colour and expects that colour at the pixel where the
// part's body projects. The rider's own models and the plates are left unset so that they cannot
// cover the cubes.
TEST_F(gl_riders, EachPartShowsItsColourWhereItsBodyIsAndTheBodiesStayBitForBit) {
    // Frame red, upper fork green, lower fork blue, swingarm yellow; wheels magenta and cyan.
    add("parts.ppm", stripes_ppm({{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 0}}));
    add("wheels.ppm", stripes_ppm({{255, 0, 255}, {0, 255, 255}}));
    // The middles of the four stripes, (i + 0.5) / 4: the first is 0.125. Sampling there stays
    // away from the borders, where filtering could mix two colours; 0.25 and 0.75 do the same for
    // the two wheel stripes.
    const float us[4] = {0.125f, 0.375f, 0.625f, 0.875f};
    for (int i = 0; i < 4; i++)
        add("box" + std::to_string(i) + ".km", cube_km(0.12f, us[i]));
    add("wheel0.km", cube_km(0.12f, 0.25f));
    add("wheel1.km", cube_km(0.12f, 0.75f));
    rider* r = make(nullptr, nullptr, nullptr, nullptr);
    sim_slot slot = {r, 1};
    // The bodies are taken from a running simulation, so the drawing is tested on poses and
    // velocities the physics left rather than on the exact starting pose.
    for (int t = 0; t < 64; t++)
        sim_step(world, &slot, 1, nullptr);
    rider_visual v;
    v.bike_texture = texture_load("@rider_fixtures/parts.ppm");
    v.wheel_texture = texture_load("@rider_fixtures/wheels.ppm");
    v.frame_model = model_get("@rider_fixtures/box0.km");
    v.fork_upper_model = model_get("@rider_fixtures/box1.km");
    v.fork_lower_model = model_get("@rider_fixtures/box2.km");
    v.swingarm_model = model_get("@rider_fixtures/box3.km");
    v.front_wheel_model = model_get("@rider_fixtures/wheel0.km");
    v.rear_wheel_model = model_get("@rider_fixtures/wheel1.km");
    // Stops here on a file that wasn't read, which would otherwise show up only as wrong colours.
    ASSERT_TRUE(v.bike_texture && v.wheel_texture && v.frame_model && v.rear_wheel_model);

    // Seen from the bike's right: screen x is the world's -z, screen y its y.
    const float rows[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    const dReal* f = dBodyGetPosition(r->bodies[body_frame]);
    const float eye[3] = {float(f[0]) + 20.0f, 0.0f, float(f[2])};
    // Half the width of the view. The box is 9 units each way: 4.5 to either side of the frame and
    // from y = -1 to 8.
    const float span = 4.5f;
    for (int shaders = 0; shaders < 2; shaders++) {
        SCOPED_TRACE(shaders ? "shader programs" : "fixed function");
        if (shaders) {
            // Detects the capabilities again, since the fixture turned the fragment shader one
            // off.
            gl_init_extensions();
            if (!shaders_init())
                GTEST_SKIP() << "no shader programs on this driver";
            // Without density, fog cannot tint the colours compared below.
            glFogf(GL_FOG_DENSITY, 0.0f);
        }
        ortho(-span, span, -1.0f, 2 * span - 1.0f, rows, eye);
        // Thirteen numbers a body: position at 0, quaternion at 3, linear velocity at 7 and
        // angular velocity at 10.
        unsigned char before[rider_body_count][13 * sizeof(dReal)], after[rider_body_count][13 * sizeof(dReal)];
        const auto snapshot = [&](unsigned char (*out)[13 * sizeof(dReal)]) {
            for (int i = 0; i < rider_body_count; i++) {
                dBodyID b = r->bodies[i];
                // Only three values are copied from each vector, as ODE's vectors carry a fourth
                // element that is padding.
                std::memcpy(out[i], dBodyGetPosition(b), 3 * sizeof(dReal));
                std::memcpy(out[i] + 3 * sizeof(dReal), dBodyGetQuaternion(b), 4 * sizeof(dReal));
                std::memcpy(out[i] + 7 * sizeof(dReal), dBodyGetLinearVel(b), 3 * sizeof(dReal));
                std::memcpy(out[i] + 10 * sizeof(dReal), dBodyGetAngularVel(b), 3 * sizeof(dReal));
            }
        };
        snapshot(before);
        draw_rider(r, &v, 0, eye, texture_load("@sky-env.ppm"));
        snapshot(after);
        // Compared as bytes rather than as numbers, so even 0 turning into -0 would fail. Drawing
        // must leave no trace in the simulation.
        EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
        const std::vector<unsigned char> px = pixels();
        struct expected {
            int body;
            unsigned char rgb[3];
        } parts[] = {{body_frame, {255, 0, 0}},       {body_fork_upper, {0, 255, 0}}, {body_fork_lower, {0, 0, 255}},
                     {body_swingarm, {255, 255, 0}}, {body_front_wheel, {255, 0, 255}}, {body_rear_wheel, {0, 255, 255}}};
        for (const expected& e : parts) {
            SCOPED_TRACE(e.body);
            const dReal* p = dBodyGetPosition(r->bodies[e.body]);
            const float sx = -(float(p[2]) - eye[2]), sy = float(p[1]) - eye[1];
            // Inverts the view's box: a body at sx = 0 lands in column 4.5 / 9 * 256 = 128, and
            // one at sy = 0.5 in row 1.5 / 9 * 256, cut to 42. A change to the box in ortho has to
            // be made here too.
            const int x = int((sx + span) / (2 * span) * view_size);
            const int y = int((sy + 1.0f) / (2 * span) * view_size);
            ASSERT_TRUE(x >= 0 && x < view_size && y >= 0 && y < view_size);
            const unsigned char* c = &px[(size_t(y) * view_size + size_t(x)) * 3];
            // A margin of 40 allows for lighting and filtering, yet tells the parts apart, since
            // their colours differ by 255 in at least one channel.
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(int(c[k]), int(e.rgb[k]), 40) << "channel " << k;
        }
    }
    rider_visual_free(&v);
}

TEST_F(gl_riders, ADabbingFootReachesBelowThePegs) {
    add("gear.ppm", stripes_ppm({{255, 0, 255}}));
    // Draws one rider with the given dab_blend and returns the lowest pixel row of gear colour in
    // the right half, or -1 if there is none. The row of peg_points[0] goes to peg_row, so that
    // the two can be compared in pixels.
    const auto lowest_foot = [&](float dab, float* peg_row) {
        for (rider* old : riders)
            free_rider(old);
        // Emptied at once, or TearDown would free the same riders again.
        riders.clear();
        rider* r = create_rider(world, "crf250(2009)", 0, "5", nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, 0.25f);  // leaning to its left, toward the dabbing foot
        move_rider(r, 32.0f, 0.0f, 32.0f);
        // Comes after the lean and the move, because the height at which the bike touches the
        // ground depends on both.
        rider_rest_on_ground(r);
        riders.push_back(r);
        r->dab_blend = dab;
        rider_visual v;
        // Only the rider's body gets a model, so no bike part hides the boot or adds pixels of its
        // own.
        v.body_model = model_get("@rider_body.km");
        v.body_texture = texture_load("@rider_fixtures/gear.ppm");
        // From ahead of the bike: screen x is the world's -x, screen y its y.
        const float rows[9] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
        const dReal* f = dBodyGetPosition(r->bodies[body_frame]);
        const float eye[3] = {float(f[0]), 0.0f, float(f[2]) - 20.0f};
        // The box is 8 units high, so one unit is 32 rows; a peg at y = 1 lies in row (1 + 0.5) /
        // 8 * 256 = 48.
        ortho(-4.0f, 4.0f, -0.5f, 7.5f, rows, eye);
        draw_rider(r, &v, 0, eye, 0);
        const std::vector<unsigned char> px = pixels();
        float peg[3];
        body_pose frame;
        body_pose_of(r->bodies[body_frame], &frame);
        // The peg is given in the frame's coordinates, so it follows the frame's lean and resting
        // height.
        pose_point(&frame, r->info.peg_points[0], peg);
        *peg_row = (peg[1] + 0.5f) / 8.0f * view_size;
        // The lowest row with gear colour on the rider's left (the screen's right half).
        for (int y = 0; y < view_size; y++)
            for (int x = view_size / 2; x < view_size; x++) {
                const unsigned char* c = &px[(size_t(y) * view_size + size_t(x)) * 3];
                // Magenta within a margin, which the black background fails. Rows are scanned from
                // the bottom, so the first hit is the lowest.
                if (c[0] > 200 && c[1] < 60 && c[2] > 200) {
                    // Both ways out of the lambda release the visual.
                    rider_visual_free(&v);
                    return float(y);
                }
            }
        rider_visual_free(&v);
        return -1.0f;
    };
    float peg_on = 0.0f, peg_off = 0.0f;
    const float riding = lowest_foot(0.0f, &peg_off);
    const float dabbing = lowest_foot(1.0f, &peg_on);
    // A missing foot comes back as -1, which would otherwise pass the last check as a very low
    // one.
    ASSERT_GE(riding, 0.0f);
    ASSERT_GE(dabbing, 0.0f);
    // Riding, the boot's sole is at the peg; dabbing, well below it, on the ground side.
    EXPECT_NEAR(riding, peg_off, 0.3f / 8.0f * view_size);
    // At 32 rows a unit, the riding sole may be 0.3 units or 9.6 rows from the peg, while the
    // dabbing foot must be more than 0.5 units or 16 rows below it, so the two ranges cannot
    // overlap.
    EXPECT_LT(dabbing, peg_on - 0.5f / 8.0f * view_size);
}

}  // namespace
