#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "track/terrain_fixtures.h"

namespace {

// A loaded depth-6 fixture on flat ground, lit from straight above.
struct flat_fixture : track_fixture {
    flat_fixture() {
        files["terrain.hf"] = hf_header(6, 2, 5, 5) + ":" + std::string(129 * 129 * 2, '\0');
        terrain_light = {{0, 1, 0}, {1, 1, 1}, {0.5f, 0.5f, 0.5f}};
        EXPECT_EQ(load(), 1);
        shading_recompute(t.get(), 0, 0, 128, 128);
    }
    unsigned char* stored(int x, int z) { return &t->shading[(size_t(z) * p + x) * 3]; }
};

TEST(Shading, LitColourOfASample) {
    flat_fixture f;
    terrain* t = f.t.get();
    unsigned char rgb[3];
    terrain_shade_sample(t, 40, 50, rgb);
    EXPECT_EQ(rgb[0], 191);  // trunc(1.5 x 0.5 x 255)
    EXPECT_EQ(f.stored(0, 128)[2], 191);
    // Fully shadowed: the ambient alone.
    terrain_light.ambient[0] = 0.2f;
    terrain_light.ambient[1] = 0.4f;
    terrain_light.ambient[2] = 0.6f;
    t->shadows[50 * 129 + 40] = 255;
    terrain_shade_sample(t, 40, 50, rgb);
    EXPECT_EQ(rgb[0], 25);
    EXPECT_EQ(rgb[1], 51);
    EXPECT_EQ(rgb[2], 76);
    // A 45 degree slope along x: the light falls at cos 45.
    terrain_light.ambient[0] = terrain_light.ambient[1] = terrain_light.ambient[2] = 0.5f;
    for (int j = 0; j < 129; j++)
        for (int i = 0; i < 129; i++)
            t->heights[j * 129 + i] = float(i) * t->spacing;
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[1], int((std::sqrt(0.5) + 0.5) * 127.5));
    // Bright light saturates at 255; light from below gives the ambient.
    terrain_light.sun_color[0] = 4;
    terrain_light.sun_vector[0] = 0.6f;
    terrain_light.sun_vector[1] = -0.8f;
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[0], 63);
    terrain_light.sun_vector[0] = -std::sqrt(0.5f);
    terrain_light.sun_vector[1] = std::sqrt(0.5f);
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[0], 255);
}

TEST(Shading, RecomputeFlagsPiecesAndUploadGoesRoundRobin) {
    // Depth 9: 3 x 3 pieces of 448 samples.
    track_fixture f;
    f.files["terrain.hf"] = hf_header(9, 1, 0, 0) + ":" + std::string(size_t(1025) * 1025 * 2, '\0');
    f.files["shadingx2.ppm"] = ppm_bytes(1025, 1025, 90);
    f.files["tilemap"] = std::string(size_t(1) << 18, '\0');
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    ASSERT_EQ(t->pieces_per_side, 3);
    EXPECT_FLOAT_EQ(t->last_piece_scale, 1.0f / 256.0f);  // 1024 - 896 + 64 = 192 -> 256
    EXPECT_EQ(t->dirty_pieces[0] | (t->dirty_pieces[1] & 1), 0);

    shading_recompute(t, 440, 900, 450, 2000);
    EXPECT_EQ(t->shading[(900 * 1025 + 445) * 3], 191);
    EXPECT_EQ(t->shading[(899 * 1025 + 445) * 3], 90);
    const int flagged = t->dirty_pieces[0] | t->dirty_pieces[1] << 8;
    EXPECT_EQ(flagged, 1 << 6 | 1 << 7);  // row 2, columns 0 and 1

    shading_dirty_rect(t, 0, 0, 2000, 2000);
    t->next_piece = 8;
    memset(t->dirty_blocks, 0, 8);
    shading_upload(t, 1);
    EXPECT_EQ(t->next_piece, 0);
    EXPECT_FALSE(t->dirty_pieces[1] & 1);  // piece 8 went first
    EXPECT_TRUE(t->dirty_pieces[0] & 1);
    EXPECT_TRUE(t->dirty_blocks[7] & 0x80);  // the block under it, the last one
    EXPECT_FALSE(t->dirty_blocks[0] & 1);
    shading_upload(t, 1);
    EXPECT_FALSE(t->dirty_pieces[0] & 1);  // then piece 0
    EXPECT_EQ(t->next_piece, 1);
    shading_upload(t, 0);  // all the rest
    EXPECT_EQ(t->dirty_pieces[0] | t->dirty_pieces[1], 0);
    shading_upload(t, 1);  // nothing dirty: a full round, no wrap beyond it
    EXPECT_EQ(t->next_piece, 1);
}

// Keeps the first mip level of every shading piece the terrain uploads, in upload order.
std::vector<std::vector<unsigned char>> uploaded;
std::vector<int> uploaded_width;

uint32_t keep_created(const unsigned char* chain, int width, int height, int ground) {
    if (!ground) {
        uploaded.emplace_back(chain, chain + size_t(width) * height * 3);
        uploaded_width.push_back(width);
    }
    return uint32_t(uploaded.size() + 1000);
}

void keep_replaced(uint32_t id, const unsigned char* chain, int width, int height) {
    uploaded[id - 1001].assign(chain, chain + size_t(width) * height * 3);
}

TEST(Shading, PiecesHoldTheirSamplesAndRepeatTheBorder) {
    // Depth 9: 3 x 3 pieces, each reaching 32 samples before its start; the first row and column
    // of pieces start before the grid, the last ones run past its end.
    const int p = 1025;
    std::string image = "P6\n1025 1025\n255\n";
    for (int z = 0; z < p; z++)
        for (int x = 0; x < p; x++)
            image += {char(x & 0xff), char(z & 0xff), char((x >> 8) | (z >> 8) << 4)};
    track_fixture f;
    f.files["terrain.hf"] = hf_header(9, 1, 0, 0) + ":" + std::string(size_t(p) * p * 2, '\0');
    f.files["shadingx2.ppm"] = image;
    f.files["tilemap"] = std::string(size_t(1) << 18, '\0');
    terrain_backend recording = *terrain_null_backend();
    recording.texture_create = keep_created;
    recording.texture_replace = keep_replaced;
    uploaded.clear();
    uploaded_width.clear();
    const auto check = [&](const terrain* t) {
        ASSERT_EQ(uploaded.size(), 9u);
        for (int piece = 0; piece < 9; piece++) {
            const int w = uploaded_width[size_t(piece)];
            const int h = int(uploaded[size_t(piece)].size() / 3 / size_t(w));
            EXPECT_EQ(w, piece % 3 == 2 ? 256 : 512) << piece;
            for (int v = 0; v < h; v++)
                for (int u = 0; u < w; u++) {
                    const int x = std::clamp(448 * (piece % 3) - 32 + u, 0, p - 1);
                    const int z = std::clamp(448 * (piece / 3) - 32 + v, 0, p - 1);
                    const unsigned char* want = &t->shading[(size_t(z) * p + x) * 3];
                    const unsigned char* got = &uploaded[size_t(piece)][(size_t(v) * w + u) * 3];
                    ASSERT_TRUE(memcmp(want, got, 3) == 0) << "piece " << piece << " texel " << u << "," << v;
                }
        }
    };
    terrain_set_backend(&recording);
    ASSERT_EQ(f.load(), 1);
    check(f.t.get());
    // A piece uploaded again after a change is built the same way.
    f.t->shading[(size_t(1000) * p + 1000) * 3] = 7;
    shading_dirty_rect(f.t.get(), 1000, 1000, 1000, 1000);
    shading_upload(f.t.get(), 0);
    check(f.t.get());
    EXPECT_EQ(uploaded[8][(size_t(1000 - 896 + 32) * 256 + (1000 - 896 + 32)) * 3], 7);
    terrain_free(f.t.get());
    terrain_set_backend(nullptr);
}

TEST(Shading, PaintMovesThePaintedDifference) {
    flat_fixture f;
    terrain* t = f.t.get();
    const int towards[3] = {-10, 5, 300};
    shading_paint(t, 7, 9, 1.0f, towards);
    EXPECT_EQ(f.stored(7, 9)[0], 181);
    EXPECT_EQ(f.stored(7, 9)[1], 196);
    EXPECT_EQ(f.stored(7, 9)[2], 255);
    // Half way from a difference of -10 towards 10: a whole step, no dither involved.
    const int up[3] = {10, 10, 10};
    shading_paint(t, 7, 9, 0.5f, up);
    EXPECT_EQ(f.stored(7, 9)[0], 191);
    // Outside indices are clamped to the border sample.
    shading_paint(t, -5, 1000, 1.0f, towards);
    EXPECT_EQ(f.stored(0, 128)[0], 181);
}

TEST(Shading, DeformDigsAroundThePoint) {
    flat_fixture f;
    terrain* t = f.t.get();
    const std::vector<float> before(t->heights, t->heights + 129 * 129);
    t->dirty_pieces[0] = 0;
    terrain_deform(t, 50 * 2.0f, 60 * 2.0f, -0.1f);
    double total = 0;
    float deepest = 0;
    int deepest_at = -1;
    for (int k = 0; k < 129 * 129; k++) {
        const float change = t->heights[k] - before[k];
        total += change;
        if (change < deepest) {
            deepest = change;
            deepest_at = k;
        }
        const int i = k % 129, j = k / 129;
        if (std::hypot(i - 50, j - 60) >= 2) {
            ASSERT_EQ(change, 0.0f) << i << ", " << j;
        }
    }
    EXPECT_EQ(deepest_at, 60 * 129 + 50);
    EXPECT_NEAR(total, -0.1, 1e-6);
    EXPECT_EQ(t->modified, 1);
    EXPECT_LT(t->height_min, 5.0f);
    EXPECT_LT(f.stored(50, 60)[1], 191);  // turned earth is darker
    EXPECT_TRUE(t->dirty_pieces[0] & 1);

    // Under the edit lock the heights stay, the darkening still shows.
    flat_fixture g;
    g.t->edit_lock = 1;
    terrain_deform(g.t.get(), 20.0f, 32.0f, 2.0f);
    for (int k = 0; k < 129 * 129; k++)
        ASSERT_EQ(g.t->heights[k], 5.0f);
    EXPECT_EQ(g.t->modified, 0);
    EXPECT_LT(g.stored(10, 16)[1], 191);
    // Nothing for no amount or a position that is not a number.
    terrain_deform(g.t.get(), 20, 30, 0);
    terrain_deform(g.t.get(), std::nanf(""), 30, 1);
}

TEST(Ground, WindowsCentreOnTheNearestSquareBoundary) {
    flat_fixture f;
    terrain* t = f.t.get();
    int ox, oz;
    // Level 2 squares are 8 samples: a camera at sample 80 sits between squares 9 and 10.
    ground_window_origin(t, 2, 80, 83, &ox, &oz);
    EXPECT_EQ(ox, 8);
    EXPECT_EQ(oz, 8);
    ground_window_origin(t, 0, 81, 10, &ox, &oz);  // level 0: 2-sample squares
    EXPECT_EQ(ox, 39);
    EXPECT_EQ(oz, 3);
    ground_window_origin(t, 5, camera_cell_none, 100000, &ox, &oz);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oz, 0);  // 2^(6-5) - 4 < 0: clamped to 0 as well
    ground_window_origin(t, 1, 100000, 3, &ox, &oz);
    EXPECT_EQ(ox, 28);
}

TEST(Ground, DecalIndexBucketsAndQueries) {
    track_fixture f;
    f.files["decals"] = "";
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    ASSERT_NE(t->decals.data, nullptr);
    auto add = [t](float x, float z, float size) {
        decal d{.texture = 1, .x = x, .z = z, .angle = 0, .size = size, .aspect = 1, .sine = 0, .cosine = 1,
                .texture_name = nullptr};
        growable_array_append(&t->decals, &d);
    };
    add(250, 250, 2);  // 0: the far corner
    add(10, 10, 2);    // 1: bucket (0, 0)
    add(40, 10, 2);    // 2: bucket (0, 1)
    add(250, 10, 2);   // 3
    add(32, 10, 4);    // 4: across the boundary of columns 0 and 1
    memset(t->window_stale, 0, sizeof t->window_stale);
    t->window_stale[1][0] = 2;
    t->frame_counter = 5;
    t->dirty_blocks[0] = 0;
    decal_index_rebuild(t);
    EXPECT_TRUE(t->dirty_blocks[0] & 1);
    // Level 1 squares are 4 samples; decal 1 covers samples 4..5, touching squares 0 and 1.
    EXPECT_EQ(t->window_stale[1][1 * 4 + 1], 5);
    EXPECT_EQ(t->window_stale[1][0], 2);  // already stale: keeps its stamp
    EXPECT_EQ(t->window_stale[1][2], 0);
    EXPECT_EQ(t->window_stale[0][0], 0);  // below the minimum ground texture level

    auto items = [](const growable_array* a) {
        const int32_t* p = static_cast<const int32_t*>(a->data);
        return std::vector<int32_t>(p, p + a->count);
    };
    const growable_array* one = decal_query(t, 0, 0, 31, 31);
    EXPECT_EQ(one, &t->decal_grid[0][0]);  // a single bucket is handed out as it is
    EXPECT_EQ(items(one), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(items(decal_query(t, 0, 0, 40, 20)), (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(items(decal_query(t, -1e30f, -5, 1e30f, 20)), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(items(decal_query(t, 0, 0, 256, 256)), (std::vector<int32_t>{0, 1, 2, 3, 4}));

    decal_index_add(t, 4);
    EXPECT_EQ(items(&t->decal_grid[0][0]), (std::vector<int32_t>{1, 4, 4}));
    decal_index_remove(t, 4);
    EXPECT_EQ(items(&t->decal_grid[0][0]), (std::vector<int32_t>{1, 4}));
    EXPECT_EQ(items(&t->decal_grid[0][1]), (std::vector<int32_t>{2, 4}));
    decal_index_remove(t, 4);
    EXPECT_EQ(items(&t->decal_grid[0][1]), (std::vector<int32_t>{2}));

    // A decal far larger than the map touches every bucket and stays within the grid.
    add(100, 100, 1e30f);
    decal_index_add(t, 5);
    EXPECT_EQ(t->decal_grid[7][7].count, 2);
}

}  // namespace
