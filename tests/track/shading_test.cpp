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
        EXPECT_EQ(load(), 1);
        t->light = {.sun_vector = {0, 1, 0}, .sun_color = {1, 1, 1}, .ambient = {0.5f, 0.5f, 0.5f}};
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
    t->light.ambient[0] = 0.2f;
    t->light.ambient[1] = 0.4f;
    t->light.ambient[2] = 0.6f;
    t->shadows[50 * 129 + 40] = 255;
    terrain_shade_sample(t, 40, 50, rgb);
    EXPECT_EQ(rgb[0], 25);
    EXPECT_EQ(rgb[1], 51);
    EXPECT_EQ(rgb[2], 76);
    // A 45 degree slope along x: the light falls at cos 45.
    t->light.ambient[0] = t->light.ambient[1] = t->light.ambient[2] = 0.5f;
    for (int j = 0; j < 129; j++)
        for (int i = 0; i < 129; i++)
            t->heights[j * 129 + i] = float(i) * t->spacing;
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[1], int((std::sqrt(0.5) + 0.5) * 127.5));
    // Bright light saturates at 255; light from below gives the ambient.
    t->light.sun_color[0] = 4;
    t->light.sun_vector[0] = 0.6f;
    t->light.sun_vector[1] = -0.8f;
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[0], 63);
    t->light.sun_vector[0] = -std::sqrt(0.5f);
    t->light.sun_vector[1] = std::sqrt(0.5f);
    terrain_shade_sample(t, 60, 60, rgb);
    EXPECT_EQ(rgb[0], 255);
}

TEST(Shading, RecomputeFlagsPieces) {
    // Depth 9: 3 x 3 pieces of 448 samples.
    track_fixture f;
    f.files["terrain.hf"] = hf_header(9, 1, 0, 0) + ":" + std::string(size_t(1025) * 1025 * 2, '\0');
    f.files["shadingx2.ppm"] = ppm_bytes(1025, 1025, 90);
    f.files["tilemap"] = std::string(size_t(1) << 18, '\0');
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    ASSERT_EQ(t->pieces_per_side, 3);
    EXPECT_EQ(t->dirty_pieces[0] | (t->dirty_pieces[1] & 1), 0);

    shading_recompute(t, 440, 900, 450, 2000);
    EXPECT_EQ(t->shading[(900 * 1025 + 445) * 3], 191);
    EXPECT_EQ(t->shading[(899 * 1025 + 445) * 3], 90);
    const int flagged = t->dirty_pieces[0] | t->dirty_pieces[1] << 8;
    EXPECT_EQ(flagged, 1 << 6 | 1 << 7);  // row 2, columns 0 and 1

    // Presentation uploads the flagged pieces (tests/render); a range over the whole grid flags all.
    shading_dirty_rect(t, 0, 0, 2000, 2000);
    EXPECT_EQ(t->dirty_pieces[0] | (t->dirty_pieces[1] & 1) << 8, 0x1ff);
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

TEST(Ground, DecalIndexBucketsAndQueries) {
    track_fixture f;
    f.files["decals"] = "";
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    ASSERT_NE(t->decals.data, nullptr);
    auto add = [t](float x, float z, float size) {
        const decal d = {.texture_name = string_intern("@t/dirt.png"), .x = x, .z = z, .angle = 0, .size = size, .aspect = 1,
                         .sine = 0, .cosine = 1};
        growable_array_append(&t->decals, &d);
    };
    add(250, 250, 2);  // 0: the far corner
    add(10, 10, 2);    // 1: bucket (0, 0)
    add(40, 10, 2);    // 2: bucket (0, 1)
    add(250, 10, 2);   // 3
    add(32, 10, 4);    // 4: across the boundary of columns 0 and 1
    decal_index_rebuild(t);
    // The ground under each decal is noted as changed, for presentation to composite again:
    // decal 1 covers samples 4..5 (tests/render checks the windows and blocks it reaches).
    ASSERT_EQ(t->ground_change_count, 5);
    const sample_rect& one_rect = t->ground_changes[1];
    EXPECT_EQ(std::vector<int>({one_rect.x0, one_rect.z0, one_rect.x1, one_rect.z1}), (std::vector<int>{4, 4, 5, 5}));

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

    // Changes beyond what the list holds widen its last rectangle.
    t->ground_change_count = 0;
    for (int k = 0; k < ground_changes_max; k++)
        ground_samples_stale(t, k, 0, k, 0);
    ground_samples_stale(t, 100, 3, 101, 7);
    ground_samples_stale(t, 2, 1, 2, 1);
    ASSERT_EQ(t->ground_change_count, ground_changes_max);
    const sample_rect& last = t->ground_changes[ground_changes_max - 1];
    EXPECT_EQ(std::vector<int>({last.x0, last.z0, last.x1, last.z1}),
              (std::vector<int>{2, 0, 101, 7}));
    EXPECT_EQ(t->ground_changes[ground_changes_max - 2].x1, ground_changes_max - 2);
}

}  // namespace
