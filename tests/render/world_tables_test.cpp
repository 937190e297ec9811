// The world renderer's arithmetic without a GL context: projection extents, depth distances,
// flagger timelines, the ghost fade, billboard sorting and batching, flare tests, screenshot
// numbering, video modes, the first-person eye, the smoothed ground and the mesh's refined set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "platform/window.h"
#include "render/screen.h"
#include "render/terrain_draw.h"
#include "render/world.h"
#include "render/world_tables.h"
#include "track/terrain_fixtures.h"

namespace {

TEST(Projection, ExtentsKeepTheVerticalViewOfA43WindowAndNeverBecomeNaN) {
    struct row {
        int w, h;
        float fov, tx, ty;
    };
    const row rows[] = {
        {640, 480, 90, 1.0f, 0.75f},          // 4:3
        {1280, 720, 90, 1.3333333f, 0.75f},   // 16:9 keeps the 4:3 height
        {500, 500, 90, 1.0f, 1.0f},           // 1:1
        {480, 640, 90, 1.0f, 1.3333333f},     // portrait
        {640, 480, 60, 0.57735027f, 0.4330127f},
    };
    for (const row& r : rows) {
        float tx, ty;
        projection_extents(r.w, r.h, r.fov, &tx, &ty);
        EXPECT_NEAR(tx, r.tx, 1e-5f) << r.w << "x" << r.h;
        EXPECT_NEAR(ty, r.ty, 1e-5f) << r.w << "x" << r.h;
    }
    for (const auto& [w, h] : {std::pair{0, 0}, {0, 480}, {640, 0}}) {
        float tx, ty;
        projection_extents(w, h, 90, &tx, &ty);
        EXPECT_TRUE(std::isfinite(tx) && std::isfinite(ty) && tx > 0 && ty > 0) << w << "x" << h;
    }
}

TEST(Projection, DepthToDistanceInvertsThePerspectiveDepth) {
    const float n = view_near, f = view_far;
    for (float z : {0.25f, 1.0f, 10.0f, 100.0f, 1000.0f, 4000.0f, 5000.0f}) {
        const float depth = (f - f * n / z) / (f - n);  // the window depth of eye distance z
        EXPECT_NEAR(depth_to_distance(depth), (z - n) / (f - n), 2e-4f + 1e-3f * (z - n) / (f - n)) << z;
    }
}

TEST(Flaggers, StartFlaggerFollowsTheHoldThenWalks) {
    // Hold 640 ticks = 5 s; walk 3 s.
    struct row {
        float t;
        int texture;
        float walk;
    };
    const row rows[] = {{0.0f, 0, 0}, {5.05f, 0, 0}, {5.1f, 1, 0}, {5.3f, 1, 0},  {5.4f, 2, 0},
                        {5.7f, 2, 0}, {6.0f, 3, 0},  {7.5f, 3, 0.5f}, {8.99f, 3, 0.9966f}, {9.0f, 4, 1}, {60, 4, 1}};
    for (const row& r : rows) {
        const start_flagger_pose p = start_flagger_at(r.t, 640, 3.0f);
        EXPECT_EQ(p.texture, r.texture) << r.t;
        EXPECT_NEAR(p.walk, r.walk, 1e-3f) << r.t;
    }
    // No walk time: no division by zero, the walk is done at once.
    const start_flagger_pose p = start_flagger_at(6.5f, 640, 0.0f);
    EXPECT_EQ(p.texture, 4);
    EXPECT_EQ(p.walk, 1.0f);
}

TEST(Flaggers, LapBoardCountsTheLeadersLapAndPicksItsSide) {
    // F = 3 gates on the first lap, N = 5 on the others.
    EXPECT_EQ(lap_board_lap(0, 3, 5), 0);
    EXPECT_EQ(lap_board_lap(1, 3, 5), 0);
    EXPECT_EQ(lap_board_lap(2, 3, 5), 1);
    EXPECT_EQ(lap_board_lap(6, 3, 5), 1);
    EXPECT_EQ(lap_board_lap(7, 3, 5), 2);
    EXPECT_EQ(lap_board_lap(7, 3, 0), 6);  // a course without normal-lap gates never divides by 0
    // Finishing lap 4, half-way lap 2.
    EXPECT_EQ(lap_board_texture(0, 4, 2), 0);
    EXPECT_EQ(lap_board_texture(2, 4, 2), 1);
    EXPECT_EQ(lap_board_texture(3, 4, 2), 2);
    EXPECT_EQ(lap_board_texture(4, 4, 2), 3);
    EXPECT_EQ(lap_board_texture(9, 4, 2), 3);
    EXPECT_EQ(lap_board_texture(1, 2, 1), 2);  // the last lap wins over the half-way one
}

TEST(Flaggers, MarshalsFlagTheGateARiderInTroubleHeadsFor) {
    // First lap: gates 0, 1 (untimed), 2; normal lap: 3, 1, 2.
    const int32_t sequence[] = {0, 100001, 2, 3, 1, 2};
    EXPECT_EQ(marshal_gate(0, sequence, 3, 3), 0);
    EXPECT_EQ(marshal_gate(1, sequence, 3, 3), 1);
    EXPECT_EQ(marshal_gate(3, sequence, 3, 3), 3);
    EXPECT_EQ(marshal_gate(7, sequence, 3, 3), 1);  // 3 + (7 - 3) % 3 = 4
    EXPECT_EQ(marshal_gate(5, sequence, 3, 0), -1);
    EXPECT_EQ(marshal_gate(-1, sequence, 3, 3), -1);
    const unsigned char flags[4] = {0, 1, 0, 0};
    const int32_t watching_one[4] = {-1, 3, 1, -1}, watching_none[4] = {0, 2, 3, -1}, beyond[4] = {7, -1, -1, -1};
    EXPECT_EQ(flagger_alert(watching_one, flags, 4), 1);
    EXPECT_EQ(flagger_alert(watching_none, flags, 4), 0);
    EXPECT_EQ(flagger_alert(beyond, flags, 4), 0);
}

TEST(Riders, GhostFadeBetweenHalfAndFullDistance) {
    EXPECT_EQ(ghost_fade(4.0f, 10.0f), 0.0f);
    EXPECT_FLOAT_EQ(ghost_fade(7.5f, 10.0f), 0.5f);
    EXPECT_EQ(ghost_fade(10.0f, 10.0f), 1.0f);
    EXPECT_EQ(ghost_fade(25.0f, 10.0f), 1.0f);
    // The slider's 0 would divide by zero: no fading at all.
    EXPECT_EQ(ghost_fade(0.0f, 0.0f), 1.0f);
    EXPECT_EQ(ghost_fade(3.0f, 0.0f), 1.0f);
    EXPECT_EQ(ghost_fade(3.0f, -1.0f), 1.0f);
}

TEST(Billboards, RadixSortMatchesAStableSortByKey) {
    std::mt19937 random(7);
    for (int count : {0, 1, 2, 17, 1000, 5000}) {
        std::vector<uint32_t> keys(size_t(count) + 3);
        for (uint32_t& k : keys) {
            // Ties on purpose (few distinct values), and keys using all four bytes.
            const uint32_t pick = random() % 4;
            k = pick == 0 ? random() % 8 : pick == 1 ? random() : pick == 2 ? 0xffffffffu - random() % 3 : 16777216u;
        }
        const size_t n = static_cast<size_t>(count);
        std::vector<int32_t> indices(n), scratch(n);
        std::iota(indices.begin(), indices.end(), 2);  // indices need not start at 0
        std::shuffle(indices.begin(), indices.end(), random);
        std::vector<int32_t> expected = indices;
        std::stable_sort(expected.begin(), expected.end(),
                         [&](int32_t a, int32_t b) { return keys[size_t(a)] < keys[size_t(b)]; });
        billboard_radix_sort(indices.data(), scratch.data(), count, keys.data());
        EXPECT_EQ(indices, expected) << count;
    }
}

TEST(Billboards, KeysOrderAlongTheViewAndClampFarOff) {
    const vec3 back = {0, 0, 1};  // looking along -z
    EXPECT_LT(billboard_key(back, {0, 0, -10}, 0), billboard_key(back, {0, 0, -5}, 0));
    EXPECT_EQ(billboard_key(back, {3, 9, 0}, 0), billboard_key(back, {0, 0, 0}, 0));  // level with the eye
    EXPECT_EQ(billboard_key(back, {0, 0, -1e6f}, 0), 0u);                            // would go negative
    EXPECT_EQ(billboard_key(back, {0, 0, 1e9f}, 0), 0xffffffffu);                    // would overflow
    EXPECT_EQ(billboard_key(back, {0, 0, 0}, 0.5f), billboard_key(back, {0, 0, 0.5f}, 0));
}

// Ten quads left to right across the view, 10 ft ahead; textures 1 and 2 alternate unless set.
struct batch_case {
    std::vector<uint32_t> textures = std::vector<uint32_t>(10, 0);
    std::vector<billboard_span> spans = std::vector<billboard_span>(10);
    std::vector<int32_t> order = std::vector<int32_t>(10);
    batch_case() {
        for (int i = 0; i < 10; i++) {
            textures[size_t(i)] = uint32_t(1 + i);
            spans[size_t(i)] = {.x = float(i) * 3.0f - 15.0f, .z = -10.0f, .hx = 1.0f, .hz = 0.0f};
            order[size_t(i)] = i;
        }
    }
};

TEST(Billboards, BatchingBringsOneTextureTogetherWhereNothingBetweenOverlaps) {
    {
        batch_case c;
        c.textures[6] = c.textures[0];  // six places apart, nothing between overlaps it
        billboard_batch(c.order.data(), 10, billboard_batch_window(8), c.textures.data(), c.spans.data());
        EXPECT_EQ(c.order, (std::vector<int32_t>{0, 6, 1, 2, 3, 4, 5, 7, 8, 9}));
    }
    {
        batch_case c;
        c.textures[6] = c.textures[0];
        c.spans[3].hx = 20.0f;  // a wide quad between them covers the one that would move
        billboard_batch(c.order.data(), 10, billboard_batch_window(8), c.textures.data(), c.spans.data());
        EXPECT_EQ(c.order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    }
    for (int bbopt : {0, 1}) {
        batch_case c;
        c.textures[6] = c.textures[0];
        billboard_batch(c.order.data(), 10, billboard_batch_window(bbopt), c.textures.data(), c.spans.data());
        EXPECT_EQ(c.order, (std::vector<int32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9})) << bbopt;
    }
    {
        // Beyond the window (8 places away with W = 8) stays put; a huge W is capped and stops
        // at the end of the list.
        batch_case c;
        c.textures[8] = c.textures[0];
        billboard_batch(c.order.data(), 10, billboard_batch_window(8), c.textures.data(), c.spans.data());
        EXPECT_EQ(c.order[1], 1);
        EXPECT_EQ(billboard_batch_window(1 << 30), 64);
        billboard_batch(c.order.data(), 10, billboard_batch_window(1 << 30), c.textures.data(), c.spans.data());
        EXPECT_EQ(c.order, (std::vector<int32_t>{0, 8, 1, 2, 3, 4, 5, 6, 7, 9}));
    }
}

TEST(Billboards, OverlapIsJudgedFromTheEye) {
    const billboard_span left = {.x = -3, .z = -10, .hx = 1, .hz = 0};
    const billboard_span right = {.x = 3, .z = -10, .hx = 1, .hz = 0};
    const billboard_span behind_left = {.x = -6, .z = -20, .hx = 1.5f, .hz = 0};  // same bearing as left
    EXPECT_FALSE(billboard_spans_overlap(left, right));
    EXPECT_TRUE(billboard_spans_overlap(left, behind_left));
    EXPECT_TRUE(billboard_spans_overlap(behind_left, left));
}

TEST(Flares, ScreenTestsPixelsEdgesAndDepth) {
    float sx, sy;
    EXPECT_FALSE(flare_on_screen({0, 0, 0}, 1, 0.75f, &sx, &sy));  // at the eye: no direction
    EXPECT_FALSE(flare_on_screen({0, 0, 5}, 1, 0.75f, &sx, &sy));  // behind
    EXPECT_FALSE(flare_on_screen({11, 0, -10}, 1, 0.75f, &sx, &sy));
    ASSERT_TRUE(flare_on_screen({5, -2, -10}, 1, 0.75f, &sx, &sy));
    EXPECT_FLOAT_EQ(sx, 0.5f);
    EXPECT_FLOAT_EQ(sy, -0.2f);
    int px, py;
    ASSERT_TRUE(flare_pixel(0, 0, 1, 0.75f, 640, 480, &px, &py));
    EXPECT_EQ(px, 320);
    EXPECT_EQ(py, 240);
    EXPECT_TRUE(flare_pixel(-1, -0.75f, 1, 0.75f, 640, 480, &px, &py));
    EXPECT_EQ(px, 0);
    EXPECT_FALSE(flare_pixel(1, 0, 1, 0.75f, 640, 480, &px, &py));  // the right edge is past the last pixel
    EXPECT_EQ(flare_edge_fade(0, 0, 1, 0.75f), 1.0f);
    const float k = 0.75f / 32;
    EXPECT_NEAR(flare_edge_fade(1 - k / 2, 0, 1, 0.75f), 0.5f, 1e-4f);
    EXPECT_NEAR(flare_edge_fade(0, -0.75f + k / 4, 1, 0.75f), 0.25f, 1e-4f);
    EXPECT_EQ(flare_depth(1, -3), 0.4f);
    EXPECT_NEAR(flare_depth(0, -100.25f), 0.020001f, 1e-6f);
    EXPECT_EQ(flare_depth(0, -1e7f), 1.0f);
}

TEST(Screenshots, NumberingTakesTheLargestNumberOfAnyScreenshotName) {
    const char* with[] = {"banner.png", "screenshot007.png", "screenshot12.ppm", "screenshots.txt", nullptr};
    EXPECT_EQ(screenshot_first_number(with), 13);
    const char* none[] = {"sub/screenshot5.png", "title.ppm", nullptr};
    EXPECT_EQ(screenshot_first_number(none), 1);
    const char* huge[] = {"screenshot99999999999999999999.png", nullptr};
    EXPECT_GT(screenshot_first_number(huge), 1);  // capped, not wrapped
    EXPECT_EQ(screenshot_first_number(nullptr), 1);
}

TEST(VideoModes, ModesOfTheDesktopsDepthFollowTheTwoFixedOptions) {
    const display_mode modes[] = {{1280, 1024, 32}, {640, 480, 16}, {640, 480, 32}, {800, 600, 32}};
    const video_mode_list list = video_modes_from(modes, 4);
    EXPECT_EQ(list.texts, (std::vector<std::string>{"Default Fullscreen", "Windowed", "1280x1024", "640x480", "800x600"}));
    EXPECT_EQ(list.sizes, (std::vector<int32_t>{0, 0, 0, 0, 1280, 1024, 640, 480, 800, 600}));
    const video_mode_list empty = video_modes_from(nullptr, 0);
    EXPECT_EQ(empty.texts, (std::vector<std::string>{"Default Fullscreen", "Windowed"}));
}

TEST(FirstPerson, EyeBetweenTheHelmetPointsAndPitchedView) {
    const float p[3] = {10, 20, 30};
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    float eye[3], view[9];
    first_person_eye(p, identity, 0, 0, eye, view);
    EXPECT_FLOAT_EQ(eye[0], 10);
    EXPECT_FLOAT_EQ(eye[1], 20.5f);
    EXPECT_FLOAT_EQ(eye[2], 29.6f);
    first_person_eye(p, identity, 1, 0, eye, view);
    EXPECT_FLOAT_EQ(eye[1], 21.058383f);
    EXPECT_FLOAT_EQ(eye[2], 28.8066305f);
    // 90 degrees: new up = -old back, new back = old up (looking straight down).
    first_person_eye(p, identity, 0, 90, eye, view);
    EXPECT_NEAR(view[1 * 3 + 1], 0, 1e-6f);
    EXPECT_NEAR(view[2 * 3 + 1], -1, 1e-6f);
    EXPECT_NEAR(view[1 * 3 + 2], 1, 1e-6f);
}

TEST(Ground, SmoothedHeightWeighsTheSamplesOfADisc) {
    // 4 x 4 samples 1 ft apart, height = 10 i + j (column i along x, row j along z).
    std::vector<float> heights(16);
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 4; i++)
            heights[size_t(j * 4 + i)] = float(10 * i + j);
    terrain t{};
    t.heights = heights.data();
    t.samples_per_side = 4;
    t.spacing = 1.0f;
    EXPECT_FLOAT_EQ(smoothed_ground_height(&t, 1, 2, 0), 12.0f);  // on a sample
    // Between samples with radius 0: the four corners, each weighted by (1 - distance).
    const float w = 1.0f - std::sqrt(0.5f);
    EXPECT_NEAR(smoothed_ground_height(&t, 1.5f, 1.5f, 0), w * (11 + 21 + 12 + 22) / (4 * w), 1e-4f);
    // Far outside the grid the border samples stand in.
    EXPECT_FLOAT_EQ(smoothed_ground_height(&t, -50, -50, 0.5f), 0.0f);
    EXPECT_FLOAT_EQ(smoothed_ground_height(&t, 99, 2, 0), 32.0f);
}

// The refined set of the mesh over the depth-6 fixture, over the null backend.
struct mesh_fixture : track_fixture {
    terrain_visual v;
    mesh_fixture() {
        v.backend = terrain_null_backend();
        terrain_detail_settings = terrain_detail_default;
    }
    ~mesh_fixture() { terrain_visual_free(&v); }
};

TEST(TerrainMesh, NoCrackAnywhereAndHeightDoesNotChangeTheMesh) {
    mesh_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    terrain_visual_load(&f.v, t);
    for (float tolerance : {0.01f, 0.125f, 2.0f}) {
        terrain_set_lod_tolerance(t, tolerance);
        terrain_update_all(t);
        for (float x = -20; x <= 280; x += 7.3f)
            for (float z = -20; z <= 280; z += 11.9f) {
                terrain_set_camera(&f.v, {x, 20, z}, normalized(vec3{1, -0.2f, 0.3f}));
                terrain_mark_active(&f.v, t);
                ASSERT_EQ(terrain_crack_check(&f.v, t), 0) << "at " << x << " " << z << " tolerance " << tolerance;
            }
    }
    // Straight up from one place the refined set stays the same.
    terrain_set_lod_tolerance(t, 0.125f);
    terrain_update_all(t);
    const int64_t nodes = lod_offset(t->depth + 1);
    std::vector<int> low, high;
    terrain_set_camera(&f.v, {100, 10, 140}, {0, 0, -1});
    terrain_mark_active(&f.v, t);
    for (int64_t i = 0; i < nodes; i++)
        low.push_back((f.v.active_nodes[i >> 3] >> (i & 7)) & 1);
    terrain_set_camera(&f.v, {100, 900, 140}, {0, 0, -1});
    terrain_mark_active(&f.v, t);
    for (int64_t i = 0; i < nodes; i++)
        high.push_back((f.v.active_nodes[i >> 3] >> (i & 7)) & 1);
    EXPECT_EQ(low, high);
    // The check sees a broken restriction: a refined node of depth 2 beside an unrefined one
    // of depth 1 whose parent is refined.
    memset(f.v.active_nodes, 0, size_t((nodes + 7) / 8));
    const auto set = [&](int d, int x, int z) {
        const int64_t i = lod_offset(d) + (int64_t(z) << d) + x;
        f.v.active_nodes[i >> 3] |= (unsigned char)(1u << (i & 7));
    };
    set(0, 0, 0), set(1, 0, 0), set(2, 1, 0);
    EXPECT_EQ(terrain_crack_check(&f.v, t), 1);
    terrain_set_camera(&f.v, {100, 10, 140}, {0, 0, -1});
    terrain_mark_active(&f.v, t);
    // Near the camera the mesh is refined to the tiles; far away it is not.
    EXPECT_TRUE(terrain_node_active(&f.v, 6, 25, 35));
    EXPECT_FALSE(terrain_node_active(&f.v, 6, 2, 2));
}

}  // namespace
