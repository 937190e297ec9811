// The ground's visual without a GL context: the null backend hands out ids, a recording one keeps
// what would be uploaded.
#include "render/terrain_visual.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "track/terrain_fixtures.h"

namespace {

// A terrain fixture with the ground's visual over the null backend.
struct visual_fixture : track_fixture {
    terrain_visual v;
    visual_fixture() {
        v.backend = terrain_null_backend();
        terrain_detail_settings = terrain_detail_default;
    }
    ~visual_fixture() { terrain_visual_free(&v); }
    // Loads the track and its visual.
    int load_both() {
        const int loaded = load();
        if (loaded)
            terrain_visual_load(&v, t.get());
        return loaded;
    }
};

// A depth-9 track "t": 3 x 3 shading pieces of 448 samples, 8 x 8 blocks.
void make_depth_nine(track_fixture& f, const std::string& shading) {
    f.files["terrain.hf"] = hf_header(9, 1, 0, 0) + ":" + std::string(size_t(1025) * 1025 * 2, '\0');
    f.files["shadingx2.ppm"] = shading;
    f.files["tilemap"] = std::string(size_t(1) << 18, '\0');
}

TEST(TerrainVisual, LoadMakesTheGroundsTexturesAndMarksEveryBlock) {
    visual_fixture f;
    f.files["decals"] = "[10 20] 0.5 8 0.5 @t/dirt.png\n";
    ASSERT_EQ(f.load_both(), 1);
    const terrain_visual& v = f.v;
    EXPECT_FLOAT_EQ(v.last_piece_scale, 1.0f / 256.0f);
    EXPECT_EQ(v.ground_texture_size, 128);
    EXPECT_EQ(v.framebuffer, 0u);  // none from the null backend
    EXPECT_EQ(v.camera_cell_x, camera_cell_none);
    EXPECT_NE(v.shading_textures[0], 0u);
    EXPECT_NE(v.window_textures[5][15], 0u);
    EXPECT_NE(v.block_textures[0], 0u);
    EXPECT_TRUE(v.dirty_blocks[0] & 1);
    // The tiles' and decals' pictures by the names the terrain keeps; the same name, the same one.
    EXPECT_NE(v.tile_textures[0], 0u);
    EXPECT_NE(v.tile_textures[1], 0u);
    EXPECT_NE(v.tile_textures[0], v.tile_textures[1]);
    const decal* d = static_cast<const decal*>(f.t->decals.data);
    EXPECT_EQ(terrain_visual_texture(&f.v, d->texture_name), v.tile_textures[0]);
    EXPECT_EQ(terrain_visual_texture(&f.v, nullptr), 0u);

    // Without framebuffer objects the ground textures are at most 256 texels; freeing empties the
    // record and keeps its backend.
    terrain_detail_settings.ground_texture_size = 512;
    terrain_visual_load(&f.v, f.t.get());
    EXPECT_EQ(v.ground_texture_size, 256);
    terrain_visual_free(&f.v);
    EXPECT_EQ(v.shading_textures, nullptr);
    EXPECT_EQ(v.block_textures, nullptr);
    EXPECT_EQ(v.window_textures[0][0], 0u);
    EXPECT_EQ(v.backend, terrain_null_backend());
    terrain_visual_free(&f.v);
}

TEST(TerrainVisual, UploadGoesRoundRobinAndMarksTheBlocksUnder) {
    visual_fixture f;
    make_depth_nine(f, ppm_bytes(1025, 1025, 90));
    ASSERT_EQ(f.load_both(), 1);
    terrain* t = f.t.get();
    terrain_visual* v = &f.v;
    EXPECT_FLOAT_EQ(v->last_piece_scale, 1.0f / 256.0f);  // 1024 - 896 + 64 = 192 -> 256

    shading_dirty_rect(t, 0, 0, 2000, 2000);
    v->next_piece = 8;
    memset(v->dirty_blocks, 0, 8);
    shading_upload(v, t, 1);
    EXPECT_EQ(v->next_piece, 0);
    EXPECT_FALSE(t->dirty_pieces[1] & 1);  // piece 8 went first
    EXPECT_TRUE(t->dirty_pieces[0] & 1);
    EXPECT_TRUE(v->dirty_blocks[7] & 0x80);  // the block under it, the last one
    EXPECT_FALSE(v->dirty_blocks[0] & 1);
    shading_upload(v, t, 1);
    EXPECT_FALSE(t->dirty_pieces[0] & 1);  // then piece 0
    EXPECT_EQ(v->next_piece, 1);
    shading_upload(v, t, 0);  // all the rest
    EXPECT_EQ(t->dirty_pieces[0] | t->dirty_pieces[1], 0);
    shading_upload(v, t, 1);  // nothing dirty: a full round, no wrap beyond it
    EXPECT_EQ(v->next_piece, 1);
}

// Keeps the first mip level of every shading piece the visual uploads, in upload order.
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

TEST(TerrainVisual, PiecesHoldTheirSamplesAndRepeatTheBorder) {
    // Depth 9: 3 x 3 pieces, each reaching 32 samples before its start; the first row and column
    // of pieces start before the grid, the last ones run past its end.
    const int p = 1025;
    std::string image = "P6\n1025 1025\n255\n";
    for (int z = 0; z < p; z++)
        for (int x = 0; x < p; x++)
            image += {char(x & 0xff), char(z & 0xff), char((x >> 8) | (z >> 8) << 4)};
    visual_fixture f;
    make_depth_nine(f, image);
    terrain_backend recording = *terrain_null_backend();
    recording.texture_create = keep_created;
    recording.texture_replace = keep_replaced;
    f.v.backend = &recording;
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
    ASSERT_EQ(f.load_both(), 1);
    check(f.t.get());
    // A piece uploaded again after a change is built the same way.
    f.t->shading[(size_t(1000) * p + 1000) * 3] = 7;
    shading_dirty_rect(f.t.get(), 1000, 1000, 1000, 1000);
    shading_upload(&f.v, f.t.get(), 0);
    check(f.t.get());
    EXPECT_EQ(uploaded[8][(size_t(1000 - 896 + 32) * 256 + (1000 - 896 + 32)) * 3], 7);
}

TEST(TerrainVisual, WindowsCentreOnTheNearestSquareBoundary) {
    visual_fixture f;
    ASSERT_EQ(f.load_both(), 1);
    const terrain_visual* v = &f.v;
    int ox, oz;
    // Level 2 squares are 8 samples: a camera at sample 80 sits between squares 9 and 10.
    ground_window_origin(v, 2, 80, 83, &ox, &oz);
    EXPECT_EQ(ox, 8);
    EXPECT_EQ(oz, 8);
    ground_window_origin(v, 0, 81, 10, &ox, &oz);  // level 0: 2-sample squares
    EXPECT_EQ(ox, 39);
    EXPECT_EQ(oz, 3);
    ground_window_origin(v, 5, camera_cell_none, 100000, &ox, &oz);
    EXPECT_EQ(ox, 0);
    EXPECT_EQ(oz, 0);  // 2^(6-5) - 4 < 0: clamped to 0 as well
    ground_window_origin(v, 1, 100000, 3, &ox, &oz);
    EXPECT_EQ(ox, 28);
}

TEST(TerrainVisual, DecalsMarkTheBlocksAndWindowSlotsUnderThem) {
    visual_fixture f;
    f.files["decals"] = "";
    ASSERT_EQ(f.load_both(), 1);
    terrain* t = f.t.get();
    terrain_visual* v = &f.v;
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
    memset(v->window_stale, 0, sizeof v->window_stale);
    v->window_stale[1][0] = 2;
    v->frame_counter = 5;
    v->dirty_blocks[0] = 0;
    decal_index_rebuild(t);
    terrain_visual_update(v, t);
    EXPECT_EQ(t->ground_change_count, 0);  // taken
    EXPECT_TRUE(v->dirty_blocks[0] & 1);
    // Level 1 squares are 4 samples; decal 1 covers samples 4..5, touching squares 0 and 1.
    EXPECT_EQ(v->window_stale[1][1 * 4 + 1], 5);
    EXPECT_EQ(v->window_stale[1][0], 2);  // already stale: keeps its stamp
    EXPECT_EQ(v->window_stale[1][2], 0);
    EXPECT_EQ(v->window_stale[0][0], 0);  // below the minimum ground texture level
    EXPECT_EQ(terrain_visual_texture(v, string_intern("@t/dirt.png")), v->tile_textures[0]);
}

TEST(TerrainVisual, UpkeepUploadsOnePieceAFrameAndRecentres) {
    visual_fixture f;
    make_depth_nine(f, ppm_bytes(1025, 1025, 90));
    ASSERT_EQ(f.load_both(), 1);
    terrain* t = f.t.get();
    terrain_visual* v = &f.v;
    shading_dirty_rect(t, 0, 0, 0, 0);
    shading_dirty_rect(t, 1000, 1000, 1000, 1000);
    terrain_update(t);
    terrain_visual_update(v, t);
    EXPECT_EQ(t->dirty_pieces[0] & 1, 0);  // the first piece went up
    EXPECT_TRUE(t->dirty_pieces[1] & 1);   // the last waits for the next frame
    v->camera_cell_x = 12;
    terrain_update_all(t);
    terrain_visual_update_all(v, t);
    EXPECT_EQ(t->dirty_pieces[1] & 1, 0);
    EXPECT_EQ(v->camera_cell_x, camera_cell_none);

    // An empty record has nothing to keep up.
    terrain_free(t);
    terrain_visual_update(v, t);
    terrain_visual_update_all(v, t);
    terrain_visual_free(v);
    terrain_visual_update(v, t);
}

}  // namespace
