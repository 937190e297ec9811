// The world view on a real GL context (Mesa under Xvfb): the sky box's faces where their rays
// point, its floor and the seams between its faces, the ground in front of the sky and without
// holes along a lap, the start flagger's pictures over the hold and the walk, lens flares against
// bright and dull skies and behind a statue, billboards' back-to-front order, fog, ground
// textures following the tile map, the ground windows matching the blocks as the camera moves,
// the riders' passes, and screenshots.
#include <gtest/gtest.h>

#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "render/rider_visual.h"
#include "render/screen.h"
#include "render/terrain_draw.h"
#include "render/world.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/gl_caps.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "resources/view.h"
#include "sim/collisions.h"
#include "sim/rider.h"
#include "support/gl_test_context.h"
#include "support/test_support.h"
#include "track/terrain_fixtures.h"

namespace {

constexpr int W = 320, H = 240;

struct rgb {
    int r, g, b;
};

// A 4 x 4 texture of one colour (every mip level).
uint32_t flat_texture(int r, int g, int b, int a = 255) {
    std::vector<unsigned char> chain(size_t(16 + 4 + 1) * 4);
    for (size_t k = 0; k < chain.size(); k += 4)
        chain[k] = (unsigned char)r, chain[k + 1] = (unsigned char)g, chain[k + 2] = (unsigned char)b,
        chain[k + 3] = (unsigned char)a;
    return texture_create(chain.data(), 4, 4, 4, 0, 0);
}

// The view rotation (row-major, columns right, up, back) looking along yaw and pitch (degrees;
// yaw 0 looks along -z, 90 along -x).
void view_of(float yaw_deg, float pitch_deg, float view[9]) {
    const float yaw = yaw_deg * pi_f / 180.0f, pitch = pitch_deg * pi_f / 180.0f;
    const vec3 forward = {-std::sin(yaw) * std::cos(pitch), std::sin(pitch), -std::cos(yaw) * std::cos(pitch)};
    const vec3 right = normalized(cross(forward, vec3{0, 1, 0}));
    const vec3 cols[3] = {right, cross(right, forward), -forward};
    for (int c = 0; c < 3; c++) {
        view[c] = cols[c].x;
        view[3 + c] = cols[c].y;
        view[6 + c] = cols[c].z;
    }
}

void look_along(vec3 d, float view[9]) {
    view_of(std::atan2(-d.x, -d.z) * 180.0f / pi_f, std::atan2(d.y, std::sqrt(d.x * d.x + d.z * d.z)) * 180.0f / pi_f,
            view);
}

// The world direction of pixel (px, py) (py from the bottom) for a view and the current extents.
vec3 pixel_ray(const float view[9], int px, int py) {
    const float sx = ((float(px) + 0.5f) / float(W) * 2.0f - 1.0f) * frustum_tx;
    const float sy = ((float(py) + 0.5f) / float(H) * 2.0f - 1.0f) * frustum_ty;
    return {view[0] * sx + view[1] * sy - view[2], view[3] * sx + view[4] * sy - view[5],
            view[6] * sx + view[7] * sy - view[8]};
}

// The pixel a world point lands on; false when behind the eye or off the screen.
bool point_pixel(const float eye[3], const float view[9], vec3 p, int* px, int* py) {
    const vec3 d = p - to_vec3(eye);
    const float ex = view[0] * d.x + view[3] * d.y + view[6] * d.z;
    const float ey = view[1] * d.x + view[4] * d.y + view[7] * d.z;
    const float ez = view[2] * d.x + view[5] * d.y + view[8] * d.z;
    if (ez >= 0)
        return false;
    *px = int(float(W) * (-ex / ez + frustum_tx) / (2 * frustum_tx));
    *py = int(float(H) * (-ey / ez + frustum_ty) / (2 * frustum_ty));
    return *px >= 0 && *px < W && *py >= 0 && *py < H;
}

std::vector<unsigned char> read_frame() {
    std::vector<unsigned char> pixels(size_t(W) * H * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

rgb pixel_at(const std::vector<unsigned char>& f, int x, int y) {
    const unsigned char* p = &f[(size_t(y) * W + x) * 3];
    return {p[0], p[1], p[2]};
}

bool near(rgb a, rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

struct gl_world : testing::Test {
    void SetUp() override {
        ASSERT_TRUE(gl_test_context_open(W, H));
        gl_init_extensions();
        // Models cached under an earlier test's context hold display lists that died with it.
        model_cache_reset_for_tests();
        texture_reset_for_tests();
        viewport_width = W, viewport_height = H;
        world_settings = world_render_settings{};
        terrain_detail_settings = terrain_detail_default;
    }
    void TearDown() override {
        model_cache_reset_for_tests();
        texture_reset_for_tests();
        gl_test_context_close();
    }
};

// The shipped track in a fresh world with its visual.
struct rabbithill {
    race_world* world = nullptr;
    track_visual visual;
    world_visual view;
    world_race_view race;
    bool loaded = false;
    rabbithill() {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        track_list_build();
        world = race_world_create();
        world->track.dir = string_intern("rabbithill");
        loaded = track_load(&world->track) == 1;
    }
    // Loads the visual once the test has made its changes to its own track.
    void show() {
        track_visual_load(&visual, &world->track);
        world_visual_init(&view, &visual, &world->track);
    }
    ~rabbithill() {
        track_visual_free(&visual);
        race_world_destroy(world);
        track_folder_list.clear();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    track_state& track() { return world->track; }
    // Every sky face one picture.
    void sky(uint32_t texture) {
        for (uint32_t& id : visual.light.sky_textures)
            id = texture;
    }
    void render(const float eye[3], const float view_rotation[9], int frames = 1) {
        for (int k = 0; k < frames; k++) {
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            render_world(&view, world, &race, eye, view_rotation, -1);
        }
    }
    float ground(float x, float z) { return terrain_height(&world->track.ground, x, z); }
};

// The projection of the test window and a view rotation (rows right, up, back) as the modelview.
void load_view(const float view[9]) {
    set_projection(W, H);
    float m[16] = {};
    for (int c = 0; c < 3; c++)
        for (int r = 0; r < 3; r++)
            m[c * 4 + r] = view[c * 3 + r];
    m[15] = 1;
    glLoadMatrixf(m);
}

// The sky box alone, drawn for a view rotation over the clear colour.
std::vector<unsigned char> sky_frame(const track_visual* visual, const float view[9]) {
    load_view(view);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    sky_draw(visual);
    return read_frame();
}

// The sky box face a ray meets: the side faces, the top, and 5 for the open bottom.
int sky_face_of(vec3 d) {
    const float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    if (a[1] >= a[0] && a[1] >= a[2])
        return d.y > 0 ? 4 : 5;
    return a[2] >= a[0] ? (d.z < 0 ? 0 : 2) : (d.x > 0 ? 1 : 3);
}

TEST_F(gl_world, SkyFacesShowWhereTheirRaysPoint) {
    const rgb colours[5] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}};
    track_visual visual;
    for (int f = 0; f < 5; f++)
        visual.light.sky_textures[f] = flat_texture(colours[f].r, colours[f].g, colours[f].b);
    for (const auto& [yaw, pitch] : {std::pair{30.0f, 20.0f}, {-120.0f, 35.0f}, {200.0f, 5.0f}, {75.0f, 60.0f}}) {
        float view[9];
        view_of(yaw, pitch, view);
        const std::vector<unsigned char> frame = sky_frame(&visual, view);
        int probed = 0;
        for (int py = 4; py < H; py += 9)
            for (int px = 4; px < W; px += 9) {
                const vec3 d = pixel_ray(view, px, py);
                const float a[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
                const int axis = a[0] > a[1] && a[0] > a[2] ? 0 : a[1] > a[2] ? 1 : 2;
                const float second = axis == 0 ? std::max(a[1], a[2]) : axis == 1 ? std::max(a[0], a[2])
                                                                                    : std::max(a[0], a[1]);
                if (second > 0.95f * a[axis] || (axis == 1 && d.y < 0))
                    continue;  // near an edge, or the open bottom of the box
                const int face = axis == 2 ? (d.z < 0 ? 0 : 2) : axis == 0 ? (d.x > 0 ? 1 : 3) : 4;
                EXPECT_TRUE(near(pixel_at(frame, px, py), colours[face], 2))
                    << "yaw " << yaw << " pitch " << pitch << " pixel " << px << "," << py << " face " << face;
                probed++;
            }
        EXPECT_GT(probed, 300);
    }
}

TEST_F(gl_world, SkyFloorContinuesTheSidesBelowThem) {
    // Looking down where no ground is, the floor under each side shows that side's lowest row,
    // never the clear colour.
    const rgb colours[5] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}, {40, 200, 200}};
    track_visual visual;
    for (int f = 0; f < 5; f++)
        visual.light.sky_textures[f] = flat_texture(colours[f].r, colours[f].g, colours[f].b);
    glClearColor(1, 0, 1, 1);
    for (const auto& [yaw, pitch] : {std::pair{0.0f, -89.0f}, {30.0f, -60.0f}, {-150.0f, -45.0f}, {100.0f, -70.0f}}) {
        float view[9];
        view_of(yaw, pitch, view);
        const std::vector<unsigned char> frame = sky_frame(&visual, view);
        int holes = 0, probed = 0;
        for (int py = 0; py < H; py++)
            for (int px = 0; px < W; px++) {
                const rgb p = pixel_at(frame, px, py);
                holes += near(p, {255, 0, 255}, 0);
                const vec3 d = pixel_ray(view, px, py);
                if (sky_face_of(d) != 5 || std::fabs(std::fabs(d.x) - std::fabs(d.z)) < 0.05f * -d.y)
                    continue;  // not the floor, or near where its quarters meet
                const int side = sky_face_of({d.x, 0, d.z});
                EXPECT_TRUE(near(p, colours[side], 2)) << "yaw " << yaw << " pitch " << pitch << " pixel " << px << ","
                                                        << py << " side " << side;
                probed++;
            }
        EXPECT_EQ(holes, 0) << "yaw " << yaw << " pitch " << pitch;
        EXPECT_GT(probed, 1000) << "yaw " << yaw << " pitch " << pitch;
    }
    glClearColor(0, 0, 0, 1);
}

TEST_F(gl_world, SkyFacesMeetWithoutASeamOnTheScreen) {
    // The shipped pictures: across an edge between two faces the colour steps no more than it
    // does beside the edge.
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    r.show();
    for (const auto& [yaw, pitch] : {std::pair{45.0f, 50.0f}, {-135.0f, 40.0f}, {20.0f, 70.0f}, {-45.0f, 10.0f},
                                     {135.0f, 25.0f}, {0.0f, 89.0f}}) {
        float view[9];
        view_of(yaw, pitch, view);
        const std::vector<unsigned char> frame = sky_frame(&r.visual, view);
        std::vector<int> face(size_t(W) * H);
        for (int py = 0; py < H; py++)
            for (int px = 0; px < W; px++)
                face[size_t(py) * W + px] = sky_face_of(pixel_ray(view, px, py));
        const auto step = [&](int x0, int y0, int x1, int y1) {
            const rgb a = pixel_at(frame, x0, y0), b = pixel_at(frame, x1, y1);
            return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
        };
        int pairs = 0, cuts = 0;
        for (int py = 1; py + 2 < H; py++)
            for (int px = 1; px + 2 < W; px++)
                for (const auto& [ox, oy] : {std::pair{1, 0}, {0, 1}}) {
                    // Pixels a | b across an edge, with one more pixel of the same face beyond each.
                    const int fa = face[size_t(py) * W + px], fb = face[size_t(py + oy) * W + px + ox];
                    if (fa == fb || face[size_t(py - oy) * W + px - ox] != fa ||
                        face[size_t(py + 2 * oy) * W + px + 2 * ox] != fb)
                        continue;
                    const int across = step(px, py, px + ox, py + oy);
                    const int beside = std::max(step(px - ox, py - oy, px, py),
                                                step(px + ox, py + oy, px + 2 * ox, py + 2 * oy));
                    pairs++;
                    cuts += across > 2 * beside + 6;
                }
        EXPECT_GT(pairs, 50) << "yaw " << yaw << " pitch " << pitch;
        EXPECT_LT(cuts * 100, pairs) << "yaw " << yaw << " pitch " << pitch;
    }
}

TEST_F(gl_world, GroundCoversEverythingBelowTheHorizonAlongTheLap) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    r.show();
    track_state& t = r.track();
    const uint32_t magenta = flat_texture(255, 0, 255);
    r.sky(magenta);
    const course& c = t.timing;
    ASSERT_GT(c.checkpoint_count, 3);
    // Along the lap at riding height, once over the sky and then over a bare clear colour.
    std::vector<vec3> path;
    for (int k = 0; k < c.first_lap_count + c.normal_lap_count; k++) {
        int gate = c.lap_sequence[size_t(k)] % untimed_pass;
        path.push_back({c.checkpoints[size_t(gate)].x, 0, c.checkpoints[size_t(gate)].z});
    }
    glClearColor(1, 0, 1, 1);
    int poses = 0;
    for (int fugly = 0; fugly < 2; fugly++) {
        detail_settings.flat_shading = fugly;
        for (size_t k = 0; k + 1 < path.size(); k++)
            for (float f = 0; f < 1.0f; f += 0.2f) {
                vec3 at = path[k] + (path[k + 1] - path[k]) * f;
                const vec3 ahead = path[k + 1] - at;
                const float eye[3] = {at.x, r.ground(at.x, at.z) + 5.0f, at.z};
                float view[9];
                look_along(normalized(vec3{ahead.x, -0.15f * length(ahead), ahead.z}), view);
                r.render(eye, view, 3);
                const std::vector<unsigned char> frame = read_frame();
                int holes = 0;
                for (int py = 0; py < H; py++)
                    for (int px = 0; px < W; px++) {
                        const vec3 d = normalized(pixel_ray(view, px, py));
                        if (d.y < -0.21f && near(pixel_at(frame, px, py), {255, 0, 255}, 0))
                            holes++;
                    }
                EXPECT_EQ(holes, 0) << (fugly ? "clear colour" : "sky") << " shows through at " << at.x << " "
                                    << at.z;
                poses++;
            }
    }
    detail_settings.flat_shading = 0;
    glClearColor(0, 0, 0, 1);
    EXPECT_GT(poses, 50);
    EXPECT_EQ(terrain_crack_check(&r.visual.ground, &t.ground), 0);
}

TEST_F(gl_world, StartFlaggerShowsItsPicturesInTurnOverTheHoldAndTheWalk) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    track_state& t = r.track();
    t.light.fog_density = 0;
    r.show();
    const start_flagger_record& f = t.objects.start_flagger;
    ASSERT_GE(f.billboard, 0);
    const rgb colours[5] = {{250, 20, 20}, {20, 250, 20}, {20, 20, 250}, {250, 250, 20}, {20, 250, 250}};
    for (int k = 0; k < 5; k++)
        r.visual.objects.start_flagger_textures[k] = flat_texture(colours[k].r, colours[k].g, colours[k].b);
    const float size = t.objects.billboards[size_t(f.billboard)].size;
    // From beside the walk, at the figure's middle height.
    const float mx = (f.a[0] + f.b[0]) * 0.5f, mz = (f.a[2] + f.b[2]) * 0.5f;
    const float eye[3] = {mx - 30.0f, r.ground(mx, mz) + size * 0.5f, mz};
    float view[9];
    view_of(-90, 0, view);  // looking along +x
    const float walk = f.walk_time;
    struct moment {
        float t;
        int texture;
    };
    for (const moment m : {moment{1.0f, 0}, {5.05f, 0}, {5.3f, 1}, {5.7f, 2}, {6.0f + walk * 0.5f, 3}, {6.5f + walk, 4}}) {
        r.race.current_tick = int(m.t * 128.0f);
        r.render(eye, view);
        const vec3 p = to_vec3(r.view.start_flagger_position) + vec3{0, size * 0.5f, 0};
        int px, py;
        ASSERT_TRUE(point_pixel(eye, view, p, &px, &py)) << m.t;
        EXPECT_TRUE(near(pixel_at(read_frame(), px, py), colours[m.texture], 6)) << "at " << m.t << " s";
    }
    // The walk went from A to B.
    EXPECT_NEAR(r.view.start_flagger_position[0], f.b[0], 1e-3f);
    EXPECT_NEAR(r.view.start_flagger_position[2], f.b[2], 1e-3f);
}

TEST_F(gl_world, LensFlareShowsOverABrightSkyOnly) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    track_state& t = r.track();
    ASSERT_EQ(t.light.flares.size(), 1u);
    t.light.fog_density = 0;
    // The track's sun, and then a light at eye height down the flat start straight with a hay
    // bale in the way of a second eye.
    const vec3 sun = normalized(vec3{t.light.flares[0].x, t.light.flares[0].y, t.light.flares[0].z});
    const float x = 450, z = 995;
    const float eye[3] = {x, r.ground(x, z) + 5, z};
    // A tuff block held up at eye height 4 ft ahead (its length across the view).
    statue_add(&t.objects, track_ground(&t), x + 4, eye[1] - r.ground(x + 4, z) - 0.8f, z, -7.0f,
               "@rabbithill/tuffblock.km", "@rabbithill/tuffblock.png", nullptr);
    r.show();
    const uint32_t white = flat_texture(255, 255, 255), grey = flat_texture(200, 200, 200);
    float view[9];
    look_along(sun, view);
    r.sky(white);
    r.render(eye, view);
    EXPECT_EQ(r.view.flare_visibility[0], 1.0f) << "the sun over a white sky";
    const rgb lit = pixel_at(read_frame(), W / 2, H / 2);
    r.sky(grey);
    r.render(eye, view);
    EXPECT_EQ(r.view.flare_visibility[0], 0.0f) << "a dull sky shows no flare";
    EXPECT_TRUE(near(pixel_at(read_frame(), W / 2, H / 2), {200, 200, 200}, 1)) << "and draws none";
    EXPECT_GE(lit.r, 250);
    world_settings.lens_flare = 0;
    r.sky(white);
    r.render(eye, view);
    EXPECT_EQ(r.view.flare_visibility[0], 0.0f) << "flares turned off";
    world_settings.lens_flare = 1;

    flare& point = t.light.flares[0];
    point.directional = 0;
    point.x = x + 40, point.y = eye[1] + 6, point.z = z;
    float ahead[9];
    look_along(normalized(vec3{40, 6, 0}), ahead);
    const float clear_eye[3] = {x, eye[1], z + 12};
    point.z = z + 12;
    r.render(clear_eye, ahead);
    EXPECT_EQ(r.view.flare_visibility[0], 1.0f) << "a light 40 ft off over the sky";
    point.z = z;
    r.render(eye, ahead);
    EXPECT_EQ(r.view.flare_visibility[0], 0.0f) << "the block hides the light";
    EXPECT_FALSE(near(pixel_at(read_frame(), W / 2, H / 2), {255, 255, 255}, 10)) << "the block is in front";
}

TEST_F(gl_world, BillboardsAreDrawnBackToFront) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    track_state& t = r.track();
    t.light.fog_density = 0;
    // Two half-transparent squares in a row ahead of the eye, the far one added first.
    const float x = 640, z = 500;
    const object_ground ground = track_ground(&t);
    const int far_one = billboard_add(&t.objects, ground, x, 0, z - 40, 6, 1, nullptr);
    const int near_one = billboard_add(&t.objects, ground, x + 1, 0, z - 25, 6, 1, nullptr);
    r.show();
    r.visual.objects.billboard_textures[size_t(far_one)] = flat_texture(255, 0, 0, 160);
    r.visual.objects.billboard_textures[size_t(near_one)] = flat_texture(0, 255, 0, 160);
    r.sky(flat_texture(0, 0, 0));
    const float eye[3] = {x, r.ground(x, z - 40) + 3, z};
    float view[9];
    view_of(0, 0, view);
    for (int bbopt : {0, 8}) {
        world_settings.bbopt = bbopt;
        r.render(eye, view);
        int px, py;
        ASSERT_TRUE(point_pixel(eye, view, {x + 0.5f, r.ground(x, z - 40) + 3, z - 40}, &px, &py));
        const rgb p = pixel_at(read_frame(), px, py);
        EXPECT_GT(p.g, p.r + 40) << "the nearer colour is on top (bbopt " << bbopt << ")";
        EXPECT_GT(p.r, 20) << "the far one shows through";
    }
    EXPECT_GE(render_stats.billboards, 2);
}

TEST_F(gl_world, FogPullsDistantGroundTowardsItsColour) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    track_state& t = r.track();
    r.show();
    const float eye[3] = {640, r.ground(640, 1200) + 60, 1200};
    float view[9];
    view_of(0, -20, view);
    const float fog[3] = {t.light.fog_colour[0] * 255, t.light.fog_colour[1] * 255, t.light.fog_colour[2] * 255};
    const auto fogginess = [&](float density) {
        t.light.fog_density = density;
        r.render(eye, view);
        const std::vector<unsigned char> frame = read_frame();
        double sum = 0;
        for (int px = 0; px < W; px += 4) {
            const rgb p = pixel_at(frame, px, H / 2);
            sum += std::fabs(p.r - fog[0]) + std::fabs(p.g - fog[1]) + std::fabs(p.b - fog[2]);
        }
        return sum;
    };
    const double clear = fogginess(0), thick = fogginess(0.01f);
    EXPECT_LT(thick, clear * 0.3) << "thick fog hides the distant ground";
    EXPECT_NEAR(fogginess(0), clear, clear * 0.01) << "fog off is off";
}

// The depth-6 fixture track with real tile pictures: dirt red with a blue mark in its first
// rows and columns (the tile's low x and low z corner), grass green, and a yellow decal.
struct ground_fixture : track_fixture {
    terrain_visual v;
    ground_fixture() {
        temp_dir scratch;
        const auto png = [&](int r, int g, int b, bool mark) {
            std::vector<unsigned char> px(16 * 16 * 3);
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    unsigned char* o = &px[size_t(y * 16 + x) * 3];
                    const bool m = mark && x >= 1 && x < 7 && y >= 1 && y < 7;
                    o[0] = (unsigned char)(m ? 0 : r), o[1] = (unsigned char)(m ? 0 : g), o[2] = (unsigned char)(m ? 255 : b);
                }
            // png_write_rgb takes rows bottom-up: give it the picture flipped so the file's first
            // row is the one with the mark.
            std::vector<unsigned char> flipped(px.size());
            for (int y = 0; y < 16; y++)
                memcpy(&flipped[size_t(15 - y) * 48], &px[size_t(y) * 48], 48);
            const std::string path = scratch / "tile.png";
            png_write_rgb(path.c_str(), flipped.data(), 16, 16);
            return read_file(path);
        };
        files["dirt.png"] = png(220, 30, 30, true);
        files["grass.png"] = png(30, 220, 30, false);
        files["spot.png"] = png(240, 240, 0, false);
        files["shadingx2.ppm"] = ppm_bytes(p, p, 128);  // x 2: the tiles' own colours
        files["decals"] = "[50 70] 0 3 1 @t/spot.png\n";
    }
    ~ground_fixture() { terrain_visual_free(&v); }
};

TEST_F(gl_world, GroundTexturesFollowTheTileMapUnmirrored) {
    ground_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    // A mesh at full detail, so that the probes' heights are the mesh's.
    terrain_set_lod_tolerance(t, 1e-4f);
    terrain_update_all(t);
    terrain_visual_load(&f.v, t);
    ASSERT_NE(f.v.framebuffer, 0u);
    const int side = 1 << t->depth;
    const auto tile_at = [&](int x, int z) { return std::min(int(t->tilemap[z * side + x]), 1); };
    // One level-2 square: 4 x 4 tiles from tile (4, 8), 32 texels each.
    const uint32_t texture = f.v.window_textures[2][0];
    ground_texture_render(&f.v, t, texture, 4, 8, 4);
    const int size = f.v.ground_texture_size;
    std::vector<unsigned char> texels(size_t(size) * size * 3);
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
    const int cell = size / 4;
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++) {
            const auto at = [&](int u, int v) {
                const unsigned char* p = &texels[(size_t(v) * size + u) * 3];
                return rgb{p[0], p[1], p[2]};
            };
            const bool dirt = tile_at(4 + i, 8 + j) == 0;
            const rgb middle = at(i * cell + cell / 2, j * cell + cell / 2);
            EXPECT_TRUE(near(middle, dirt ? rgb{220, 30, 30} : rgb{30, 220, 30}, 6)) << i << "," << j;
            if (dirt) {
                // Texture rows run along +z: the mark sits at the low-x, low-z corner.
                EXPECT_TRUE(near(at(i * cell + cell / 8, j * cell + cell / 8), {0, 0, 255}, 40)) << i << "," << j;
                EXPECT_TRUE(near(at(i * cell + cell * 7 / 8, j * cell + cell * 7 / 8), {220, 30, 30}, 6));
                EXPECT_TRUE(near(at(i * cell + cell / 8, j * cell + cell * 7 / 8), {220, 30, 30}, 6));
            }
        }
    // Seen from above through the mesh, the marks and the decal stay where the map puts them.
    for (int k = 0; k < 200; k++) {
        terrain_set_camera(&f.v, {48, 40, 72}, {0, -1, 0});
        ground_textures_update(&f.v, t);
    }
    float view[9];
    view_of(0, -89.9f, view);  // looking down, screen up along -z
    const float eye[3] = {48, 40, 72};
    load_view(view);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glDisable(GL_CULL_FACE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glDepthFunc(GL_ALWAYS);
    terrain_set_camera(&f.v, to_vec3(eye), {0, -1, 0});
    terrain_draw(&f.v, t);
    const std::vector<unsigned char> frame = read_frame();
    int marks = 0;
    for (int z = 13; z < 23; z++)
        for (int x = 6; x < 18; x++) {
            if (tile_at(x, z) != 0 || (x == 12 && z == 17))
                continue;
            const float wx = float(x) * 4.0f, wz = float(z) * 4.0f;  // the tile's low corner, 4 ft tiles
            const auto sample = [&](float fx, float fz) {
                int px, py;
                EXPECT_TRUE(point_pixel(eye, view, {wx + fx, terrain_height(t, wx + fx, wz + fz), wz + fz}, &px, &py));
                return pixel_at(frame, px, py);
            };
            const rgb mark = sample(0.6f, 0.6f);
            EXPECT_TRUE(near(mark, {0, 0, 255}, 60))
                << "mark of tile " << x << "," << z << ": " << mark.r << " " << mark.g << " " << mark.b;
            EXPECT_FALSE(near(sample(3.25f, 3.25f), {0, 0, 255}, 60)) << "mirrored tile " << x << "," << z;
            marks++;
        }
    EXPECT_GT(marks, 30);
    int px, py;
    ASSERT_TRUE(point_pixel(eye, view, {50, terrain_height(t, 50, 70), 70}, &px, &py));
    EXPECT_TRUE(near(pixel_at(frame, px, py), {240, 240, 0}, 30)) << "the decal lies at its place";
}

TEST_F(gl_world, GroundWindowsHoldTheGroundOfTheirBlocksAsTheCameraMoves) {
    rabbithill r;
    ASSERT_TRUE(r.loaded);
    r.show();
    terrain_visual* v = &r.visual.ground;
    const terrain* t = &r.track().ground;
    const int size = v->ground_texture_size;
    const auto texels_of = [size](uint32_t texture) {
        std::vector<unsigned char> texels(size_t(size) * size * 3);
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        return texels;
    };
    // Tile (x, z)'s mean colour in a texture of n x n tiles: the same ground at any density.
    const auto tile_mean = [size](const std::vector<unsigned char>& texels, int n, int x, int z) {
        const int cell = size / n;
        long sum[3] = {};
        for (int j = z * cell; j < (z + 1) * cell; j++)
            for (int i = x * cell; i < (x + 1) * cell; i++)
                for (int c = 0; c < 3; c++)
                    sum[c] += texels[(size_t(j) * size + i) * 3 + c];
        const long count = long(cell) * cell;
        return rgb{int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
    };
    const course& c = r.track().timing;
    ASSERT_GT(c.checkpoint_count, 3);
    std::vector<vec3> path;
    for (int k = 0; k < c.first_lap_count; k++) {
        const int gate = c.lap_sequence[size_t(k)] % untimed_pass;
        path.push_back({c.checkpoints[size_t(gate)].x, 0, c.checkpoints[size_t(gate)].z});
    }
    std::vector<std::vector<unsigned char>> blocks(size_t(v->blocks_per_side * v->blocks_per_side));
    const int min_level = std::max(0, terrain_detail_settings.ground_texture_detail);
    int checked = 0, wrong = 0;
    // Along the first lap 3 ft a frame: each frame scrolls the windows and composites one slot,
    // and every slot the mesh may bind then (a ready one) must show the ground the blocks show.
    for (size_t k = 0; k + 1 < path.size(); k++) {
        const vec3 step = path[k + 1] - path[k];
        const int frames = std::max(1, int(length(step) / 3.0f));
        for (int f = 0; f < frames; f++) {
            const vec3 at = path[k] + step * (float(f) / float(frames));
            terrain_set_camera(v, {at.x, r.ground(at.x, at.z) + 5.0f, at.z}, normalized(step));
            ground_textures_update(v, t);
            if (f % 4 != 0)
                continue;
            for (int l = min_level; l < window_levels; l++) {
                int ox, oz;
                ground_window_origin(v, l, v->camera_cell_x, v->camera_cell_z, &ox, &oz);
                const int n = 1 << l;
                for (int s = 0; s < window_slots; s++) {
                    if (!v->window_ready[l][s])
                        continue;
                    const std::vector<unsigned char> window = texels_of(v->window_textures[l][s]);
                    const int tx = (ox + s % 4) << l, tz = (oz + s / 4) << l;
                    for (int j = 0; j < n; j += std::max(1, n / 8))
                        for (int i = 0; i < n; i += std::max(1, n / 8)) {
                            const int x = tx + i, z = tz + j;
                            const size_t b = size_t((z >> 6) * v->blocks_per_side + (x >> 6));
                            if (blocks[b].empty())
                                blocks[b] = texels_of(v->block_textures[b]);
                            const rgb a = tile_mean(window, n, i, j), e = tile_mean(blocks[b], 64, x & 63, z & 63);
                            checked++;
                            if (!near(a, e, 10) && wrong++ < 5)
                                ADD_FAILURE() << "level " << l << " slot " << s << " tile " << x << "," << z << ": "
                                              << a.r << " " << a.g << " " << a.b << ", its block " << e.r << " "
                                              << e.g << " " << e.b;
                        }
                }
            }
        }
    }
    EXPECT_EQ(wrong, 0) << "of " << checked;
    EXPECT_GT(checked, 100000);
}

TEST_F(gl_world, ScreenshotsAreNumberedUprightAndFailuresSaySo) {
    data_reset_for_tests();
    data_dir_build();
    const std::string home = data_folder(0);
    std::filesystem::create_directories(home);
    write_file(home + "screenshot007.png", "x");
    write_file(home + "screenshot12.ppm", "x");
    data_reset_for_tests();
    data_dir_build();
    screenshot_reset_for_tests();
    // A picture whose top left quarter is red and the rest blue.
    set_projection(W, H);
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, H / 2, W / 2, H / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 1);
    const std::vector<unsigned char> frame = read_frame();
    console_clear();
    EXPECT_EQ(save_screenshot(), 13);
    EXPECT_TRUE(console_has("Saved \"screenshot013.png\""));
    unsigned char* chain = nullptr;
    int w = 0, h = 0, channels = 0;
    ASSERT_EQ(png_read_texture((home + "screenshot013.png").c_str(), &chain, &w, &h, &channels), 1);
    ASSERT_EQ(w, W);
    ASSERT_EQ(h, H);
    // The file's rows run from the top; the read-back's from the bottom.
    int differences = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++)
            for (int c = 0; c < 3; c++)
                differences += chain[(size_t(y) * W + x) * size_t(channels) + c] != frame[(size_t(H - 1 - y) * W + x) * 3 + c];
    EXPECT_EQ(differences, 0);
    EXPECT_EQ(chain[0], 255);  // top left is red
    EXPECT_EQ(chain[2], 0);
    free(chain);
    // The next one is 14; one that cannot be written says so and is not "Saved".
    std::filesystem::create_directories(home + "screenshot015.png");
    EXPECT_EQ(save_screenshot(), 14);
    console_clear();
    EXPECT_EQ(save_screenshot(), -1);
    EXPECT_FALSE(console_has("Saved \"screenshot015.png\""));
    EXPECT_TRUE(console_has("Can't save \"screenshot015.png\""));
    EXPECT_FALSE(std::filesystem::exists(home + "screenshot015.png.tmp"));
    std::filesystem::remove_all(home + "screenshot015.png");
}

TEST_F(gl_world, LoadingScreenDrawsTheTitleAndLogsTheMessage) {
    set_projection(W, H);
    title_texture = flat_texture(10, 200, 60);
    glClearColor(0.5f, 0.5f, 0.5f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glClearColor(0, 0, 0, 1);
    // Culling on, as the program runs: the title and its backing still show, and culling stays on.
    glEnable(GL_CULL_FACE);
    draw_loading_screen("Loading bikes...");
    EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
    glDisable(GL_CULL_FACE);
    const std::vector<unsigned char> frame = read_frame();
    EXPECT_TRUE(near(pixel_at(frame, W / 2, H / 2), {10, 200, 60}, 2)) << "the title picture in the middle";
    EXPECT_TRUE(near(pixel_at(frame, 2, H / 2), {0, 0, 0}, 2)) << "black around it";
    title_texture = 0;
}

// A rider on a start gate, resting on the ground, facing down the straight.
rider* rider_at_gate(race_world* w, int gate) {
    const start_gate& g = w->track.timing.start_gates[gate];
    rider* r = create_rider(w, "crf250(2009)", gate, std::to_string(gate + 1).c_str(), nullptr, nullptr, nullptr,
                            nullptr);
    if (!r)
        return nullptr;
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, g.heading);
    move_rider(r, g.x, g.y, g.z);
    rider_rest_on_ground(r);
    return r;
}

// Every body's position, orientation and velocities, byte for byte.
std::vector<unsigned char> body_state(const rider* r) {
    std::vector<unsigned char> out;
    for (dBodyID b : r->bodies)
        for (const auto& [p, n] : {std::pair{dBodyGetPosition(b), 3}, {dBodyGetQuaternion(b), 4},
                                   {dBodyGetLinearVel(b), 3}, {dBodyGetAngularVel(b), 3}}) {
            const unsigned char* bytes = reinterpret_cast<const unsigned char*>(p);
            out.insert(out.end(), bytes, bytes + n * sizeof(dReal));
        }
    return out;
}

TEST_F(gl_world, RidersAreDrawnWithTheirGraphicsAndThoseWithoutAreSkipped) {
    rabbithill h;
    ASSERT_TRUE(h.loaded);
    h.show();
    ASSERT_GE(h.track().timing.start_gate_count, 3);
    rider* riders[3] = {};
    rider_visual visuals[3];
    for (int k = 0; k < 3; k++) {
        riders[k] = rider_at_gate(h.world, k);
        ASSERT_NE(riders[k], nullptr);
        h.race.slots[k] = riders[k];
        h.race.control_kind[k] = k == 0 ? 0 : 2;
    }
    // Rider 1 was made without graphics: it has no visual.
    rider_visual_load(&visuals[0], riders[0]);
    rider_visual_load(&visuals[2], riders[2]);
    ASSERT_NE(visuals[0].frame_model, nullptr);
    // From in front of the grid, each rider's frame in its own part of the screen.
    const start_gate& g0 = h.track().timing.start_gates[0];
    const vec3 forward = {-std::sin(g0.heading), 0, -std::cos(g0.heading)};
    vec3 middle = {};
    for (rider* r : riders) {
        const dReal* p = dBodyGetPosition(rider_frame_body(r));
        middle += vec3{float(p[0]), float(p[1]), float(p[2])} / 3.0f;
    }
    const vec3 eye_v = middle + forward * 12.0f + vec3{0, 2, 0};
    const float eye[3] = {eye_v.x, eye_v.y, eye_v.z};
    float view[9];
    look_along(middle - eye_v, view);

    const auto frame_with = [&](bool with_riders) {
        for (int k = 0; k < 3; k++)
            h.race.visuals[k] = with_riders && k != 1 ? &visuals[k] : nullptr;
        h.render(eye, view, 2);
        return read_frame();
    };
    const std::vector<unsigned char> empty = frame_with(false);
    EXPECT_EQ(h.view.riders_drawn, 0);
    std::vector<std::vector<unsigned char>> before;
    for (rider* r : riders)
        before.push_back(body_state(r));
    const std::vector<unsigned char> drawn = frame_with(true);
    EXPECT_EQ(h.view.riders_drawn, 2);
    for (int k = 0; k < 3; k++)
        EXPECT_EQ(body_state(riders[k]), before[size_t(k)]) << "rider " << k << "'s bodies, bit for bit";
    // Around each frame: many pixels changed for the riders with graphics, none for the other.
    for (int k = 0; k < 3; k++) {
        SCOPED_TRACE(k);
        const dReal* p = dBodyGetPosition(rider_frame_body(riders[k]));
        int px = 0, py = 0;
        ASSERT_TRUE(point_pixel(eye, view, vec3{float(p[0]), float(p[1]), float(p[2])}, &px, &py));
        int changed = 0;
        for (int y = std::max(0, py - 6); y <= std::min(H - 1, py + 6); y++)
            for (int x = std::max(0, px - 6); x <= std::min(W - 1, px + 6); x++)
                changed += !near(pixel_at(empty, x, y), pixel_at(drawn, x, y), 6);
        if (k == 1)
            EXPECT_EQ(changed, 0);
        else
            EXPECT_GT(changed, 80);
    }
    // Looking away, no rider is drawn; a faded ghost beside the local rider goes in the second
    // pass; the camera's own rider in first person is still one of those drawn.
    float away[9];
    look_along(vec3{0, 0, 0} - (middle - eye_v), away);
    h.render(eye, away, 1);
    EXPECT_EQ(h.view.riders_drawn, 0);
    h.race.control_kind[2] = 1;
    const dReal* a = dBodyGetPosition(rider_frame_body(riders[0]));
    const dReal* b = dBodyGetPosition(rider_frame_body(riders[2]));
    const vec3 apart = {float(a[0] - b[0]), float(a[1] - b[1]), float(a[2] - b[2])};
    world_settings.ghost_fade_distance = 1.5f * length(apart);  // a third of the way out of the fade
    h.render(eye, view, 1);
    EXPECT_EQ(h.view.riders_drawn, 2);
    EXPECT_GT(h.view.fade[2], 0.0f);
    EXPECT_LT(h.view.fade[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_first_person_view(&h.view, h.world, &h.race, riders[0], 0);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    for (int k = 0; k < 3; k++) {
        rider_visual_free(&visuals[k]);
        free_rider(riders[k]);
    }
}

}  // namespace
