#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <cmath>
#include <limits>

#include "platform/core.h"
#include "platform/files.h"
#include "resources/data_fixtures.h"
#include "resources/image.h"
#include "resources/ripemd160.h"
#include "track/terrain_fixtures.h"

namespace {

// Height and upward normal of the plane through three samples, at a point in sample units.
struct plane_fit {
    double height;
    double gx, gz;  // slope per world unit
};

plane_fit fit(const track_fixture& f, int p[3][2], double sx, double sz) {
    double h[3];
    for (int k = 0; k < 3; k++)
        h[k] = fixture_height(std::clamp(p[k][0], 0, f.p - 1), std::clamp(p[k][1], 0, f.p - 1));
    // Solve h = a + b x + c z through the three corners (sample units).
    const double x1 = p[1][0] - p[0][0], z1 = p[1][1] - p[0][1], x2 = p[2][0] - p[0][0], z2 = p[2][1] - p[0][1];
    const double d = x1 * z2 - x2 * z1;
    const double b = ((h[1] - h[0]) * z2 - (h[2] - h[0]) * z1) / d;
    const double c = (x1 * (h[2] - h[0]) - x2 * (h[1] - h[0])) / d;
    return {h[0] + b * (sx - p[0][0]) + c * (sz - p[0][1]), b / f.spacing, c / f.spacing};
}

// The triangle of the cell that holds a point, found geometrically: the cell's diagonal runs
// from low x low z to high x high z when the cell's column and row have the same parity.
plane_fit reference(const track_fixture& f, double sx, double sz) {
    const int ix = int(std::floor(sx)), iz = int(std::floor(sz));
    const double u = sx - ix, v = sz - iz;
    int tri[3][2];
    if (((ix ^ iz) & 1) == 0) {
        if (v <= u)
            tri[0][0] = ix, tri[0][1] = iz, tri[1][0] = ix + 1, tri[1][1] = iz, tri[2][0] = ix + 1, tri[2][1] = iz + 1;
        else
            tri[0][0] = ix, tri[0][1] = iz, tri[1][0] = ix, tri[1][1] = iz + 1, tri[2][0] = ix + 1, tri[2][1] = iz + 1;
    } else {
        if (u + v <= 1)
            tri[0][0] = ix, tri[0][1] = iz, tri[1][0] = ix + 1, tri[1][1] = iz, tri[2][0] = ix, tri[2][1] = iz + 1;
        else
            tri[0][0] = ix + 1, tri[0][1] = iz + 1, tri[1][0] = ix + 1, tri[1][1] = iz, tri[2][0] = ix, tri[2][1] = iz + 1;
    }
    return fit(f, tri, sx, sz);
}

TEST(Terrain, HeightAndNormalFollowTheChessboardTriangles) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    const float l = f.spacing, e = f.t->extent;
    ASSERT_FLOAT_EQ(e, 256.0f);
    struct query {
        float x, z;  // sample units
        bool check_normal;
    };
    const query cases[] = {
        {10.25f, 20.5f, true},   {10.75f, 20.5f, true},   // same parity, both triangles
        {10.5f, 20.5f, false},                            // on its diagonal
        {11.25f, 20.25f, true},  {11.75f, 20.75f, true},  // other parity, both triangles
        {11.25f, 20.75f, false},                          // on its diagonal
        {0.0f, 0.0f, false},     {128.0f, 128.0f, false}, {64.0f, 33.0f, false},
    };
    for (const query& q : cases) {
        SCOPED_TRACE(testing::Message() << q.x << ", " << q.z);
        const plane_fit r = reference(f, q.x, q.z);
        EXPECT_NEAR(terrain_height(f.t.get(), q.x * l, q.z * l), r.height, 1e-4);
        if (q.check_normal) {
            float n[3];
            terrain_normal(f.t.get(), q.x * l, q.z * l, n);
            EXPECT_NEAR(n[0], -r.gx * l * l, 1e-3);
            EXPECT_NEAR(n[1], l * l, 1e-6);
            EXPECT_NEAR(n[2], -r.gz * l * l, 1e-3);
        }
    }
    // Far outside, the border extends outward: the height of the nearest border point, and a
    // normal without slope across the border.
    struct outside {
        float x, z;
        float border_x, border_z;  // sample units on the border
        bool slope_x, slope_z;     // the border's slope that shows there
    };
    const outside far[] = {
        {-1000.0f, 40.3f, 0.0f, 40.3f, false, true},
        {5.0e6f, 77.6f, 128.0f, 77.6f, false, true},
        {30.7f, -1.0e9f, 30.7f, 0.0f, true, false},
        {-3.0e30f, 9.0e30f, 0.0f, 128.0f, false, false},
    };
    for (const outside& o : far) {
        SCOPED_TRACE(testing::Message() << o.x << ", " << o.z);
        const plane_fit r = reference(f, o.border_x, o.border_z);
        EXPECT_NEAR(terrain_height(f.t.get(), o.x * l, o.z * l), r.height, 1e-4);
        float n[3];
        terrain_normal(f.t.get(), o.x * l, o.z * l, n);
        EXPECT_NEAR(n[1], l * l, 1e-6);
        EXPECT_NEAR(n[0], o.slope_x ? -r.gx * l * l : 0.0, 1e-3);
        EXPECT_NEAR(n[2], o.slope_z ? -r.gz * l * l : 0.0, 1e-3);
    }
    // A coordinate that is not a number gives some height, never a wild read.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float n[3];
    terrain_normal(f.t.get(), nan, nan, n);
    EXPECT_TRUE(std::isfinite(terrain_height(f.t.get(), nan, 3.0f)));
}

TEST(Terrain, LoadsTheTrackFiles) {
    track_fixture f;
    f.files["shadows.pgm"] = pgm_bytes(f.p, f.p, 55);
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    EXPECT_EQ(t->depth, 6);
    EXPECT_EQ(t->samples_per_side, 129);
    EXPECT_FLOAT_EQ(t->tile_size, 4.0f);
    EXPECT_EQ(t->height_min, f.low);
    EXPECT_EQ(t->height_max, f.high);
    for (int k : {0, 1, 4000, 129 * 129 - 1})
        EXPECT_EQ(t->heights[k], fixture_height(k % 129, k / 129)) << k;
    EXPECT_EQ(t->shading[0], 100);  // "shadingx2.ppm" as stored
    EXPECT_EQ(t->shadows[7], 200);  // inverted
    EXPECT_EQ(t->tile_count, 2);
    EXPECT_EQ(t->tilemap[0], 0);
    EXPECT_EQ(t->tilemap[1], 1);
    EXPECT_EQ(t->tilemap[2], 1);  // clamped to the last tile
    EXPECT_EQ(t->pieces_per_side, 1);
    EXPECT_EQ(t->dirty_pieces[0], 0);
    EXPECT_EQ(t->lod_generation, 1);
    EXPECT_EQ(t->lod_tolerance, lod_tolerance_default);
    EXPECT_EQ(t->decals.data, nullptr);
    EXPECT_EQ(t->ground_change_count, 0);
    // Textures are kept by name; the light is the default until a track's lighting sets it.
    EXPECT_STREQ(t->tile_texture_names[0], "@t/dirt.png");
    EXPECT_STREQ(t->tile_texture_names[1], "@t/grass.png");
    EXPECT_EQ(t->light.ambient[2], 0.5f);
    EXPECT_EQ(t->light.sun_vector[0], 1.0f);

    // Without "shadingx2.ppm", "shading.ppm" holds full intensity.
    f.files.erase("shadingx2.ppm");
    f.files.erase("shadows.pgm");
    f.files["shading.ppm"] = ppm_bytes(f.p, f.p, 201);
    terrain_free(t);
    ASSERT_EQ(f.load(), 1);
    EXPECT_EQ(t->shading[3], 100);
    EXPECT_EQ(t->shadows[7], 0);  // no shadows file: nothing shadowed
}

TEST(Terrain, SamplesFromInlineGzipAndPng) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    const std::vector<float> inline_heights(f.t->heights, f.t->heights + f.p * f.p);
    terrain_free(f.t.get());

    f.files["terrain.hf.gz"] = gzip_bytes(f.files["terrain.hf"]);
    f.files.erase("terrain.hf");
    ASSERT_EQ(f.load(), 1);
    EXPECT_EQ(std::vector<float>(f.t->heights, f.t->heights + f.p * f.p), inline_heights);
    terrain_free(f.t.get());

    // The header alone sends the reader to "terrain.png".
    f.files.erase("terrain.hf.gz");
    f.files["terrain.hf"] = hf_header(f.depth, f.spacing, f.low, f.high);
    std::vector<uint16_t> png(size_t(f.p) * f.p);
    for (int j = 0; j < f.p; j++)
        for (int i = 0; i < f.p; i++)
            png[size_t(j) * f.p + i] = fixture_sample(i, j);
    const std::string png_path = f.dir / "terrain.png";
    ASSERT_EQ(png_write_gray16(png_path.c_str(), png.data(), f.p, f.p), 1);
    f.files["terrain.png"] = read_file(png_path);
    ASSERT_EQ(f.load(), 1);
    EXPECT_EQ(std::vector<float>(f.t->heights, f.t->heights + f.p * f.p), inline_heights);
    terrain_free(f.t.get());

    // A smaller image repeats its last row and column.
    const uint16_t small[4] = {0, 65535, 13107, 65535};
    ASSERT_EQ(png_write_gray16(png_path.c_str(), small, 2, 2), 1);
    f.files["terrain.png"] = read_file(png_path);
    ASSERT_EQ(f.load(), 1);
    EXPECT_EQ(f.t->heights[0], f.low);
    EXPECT_EQ(f.t->heights[1], f.high);
    EXPECT_EQ(f.t->heights[128], f.high);
    EXPECT_FLOAT_EQ(f.t->heights[128 * 129], f.low + 0.2f * (f.high - f.low));
    terrain_free(f.t.get());

    // An image that cannot be read leaves flat ground at the lowest height, and says so.
    f.files["terrain.png"] = "not a png";
    ASSERT_EQ(f.load(), 1);
    EXPECT_EQ(f.t->heights[5000], f.low);
    EXPECT_TRUE(console_has("Can't read 'terrain.png': the terrain is flat"));
}

TEST(Terrain, FailuresSayWhyAndLeaveTheRecordEmpty) {
    const std::string samples = ":" + inline_samples(129);
    struct failure {
        const char* what;
        const char* file;      // replaced (or removed when bytes is NULL)
        std::string bytes;
        bool removed;
        std::vector<std::string> messages;
    };
    const std::vector<failure> cases = {
        {"missing terrain.hf", "terrain.hf", "", true, {"Can't open '@t/terrain.hf'"}},
        {"three values", "terrain.hf", "6 1.0 0" + samples, false, {"Bad height field parameters", "Error reading heights"}},
        {"depth 5", "terrain.hf", hf_header(5, 2, 0, 1) + samples, false, {"Bad height field parameters"}},
        {"depth 12", "terrain.hf", hf_header(12, 2, 0, 1) + samples, false, {"Bad height field parameters"}},
        {"depth 31", "terrain.hf", "31 2 0 1 :", false, {"Bad height field parameters"}},
        {"spacing 0", "terrain.hf", hf_header(6, 0, 0, 1) + samples, false, {"Bad height field parameters"}},
        {"spacing -2", "terrain.hf", hf_header(6, -2, 0, 1) + samples, false, {"Bad height field parameters"}},
        {"spacing huge", "terrain.hf", "6 1e30 0 1 " + samples, false, {"Bad height field parameters"}},
        {"infinite high", "terrain.hf", "6 2 0 1e999 " + samples, false, {"Bad height field parameters"}},
        {"short samples", "terrain.hf", hf_header(6, 2, 0, 1) + samples.substr(0, 1000), false, {"Error reading heights"}},
        {"no shading", "shadingx2.ppm", "", true, {"Can't open '@t/shading.ppm'"}},
        {"unreadable shading", "shadingx2.ppm", "P6\n129 129\n255\nshort", false, {"Error reading shading"}},
        {"shading 128", "shadingx2.ppm", ppm_bytes(128, 128, 1), false, {"Bad shading dimensions (128x128)"}},
        {"no tile table", "tileinfo", "", true, {"Can't open '@t/texturelist'"}},
        {"empty tile table", "tileinfo", "texture @t/dirt.png\n", false, {"No ground tiles in the tile table"}},
        {"missing tilemap", "tilemap", "", true, {"Can't open '@t/tilemap'"}},
        {"short tilemap", "tilemap", std::string(4095, '\0'), false, {"Error reading tilemap"}},
        {"unreadable shadows", "shadows.pgm", "P5\n129 129\n255\n", false, {"Error reading shadows"}},
        {"shadows 128", "shadows.pgm", pgm_bytes(128, 129, 0), false, {"Bad shadow dimensions (128x129)"}},
    };
    for (const failure& c : cases) {
        SCOPED_TRACE(c.what);
        track_fixture f;
        if (c.removed)
            f.files.erase(c.file);
        else
            f.files[c.file] = c.bytes;
        EXPECT_EQ(f.load(), 0);
        for (const std::string& m : c.messages)
            EXPECT_TRUE(console_has(m)) << m;
        EXPECT_EQ(f.t->heights, nullptr);
        EXPECT_EQ(f.t->shading, nullptr);
        EXPECT_EQ(f.t->tilemap, nullptr);
        EXPECT_EQ(f.t->lod_radius, nullptr);
    }
}

TEST(Terrain, SaveThenReloadKeepsHeightsWithinOneStep) {
    track_fixture f;
    f.files["decals"] = "[10 20] 0.5 8 0.5 @t/dirt.png\n";
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    t->heights[777] = 30.0f;  // widens the range
    t->shading[5] = 200;
    t->tilemap[9] = 0;
    const std::vector<float> before(t->heights, t->heights + f.p * f.p);
    ASSERT_EQ(terrain_save(t), 1);
    EXPECT_EQ(t->height_max, 30.0f);
    EXPECT_EQ(read_file(track_fixture::home_file("terrain.hf")), hf_header(6, 2, t->height_min, 30));
    EXPECT_EQ(read_file(track_fixture::home_file("shading.ppm")).substr(15, 6), std::string("\xc8\xc8\xc8\xc8\xc8\xff", 6));
    EXPECT_FALSE(file_exists(track_fixture::home_file("terrain.hf.new")));
    terrain_free(t);

    // The saved files sit in the home folder and shadow the originals.
    data_reset_for_tests();
    ASSERT_EQ(terrain_load(t, "@t"), 1);
    const float step = (30.0f - t->height_min) / 65535.0f;
    for (int k = 0; k < f.p * f.p; k++)
        ASSERT_NEAR(t->heights[k], before[k], step * 1.0001f) << k;
    EXPECT_EQ(t->shading[5], 200);  // "shadingx2.ppm" is read first
    EXPECT_EQ(t->tilemap[9], 0);
    ASSERT_EQ(t->decals.count, 1);
    EXPECT_EQ(static_cast<decal*>(t->decals.data)->size, 8.0f);
    EXPECT_EQ(read_file(track_fixture::home_file("decals")), "[10.000000 20.000000] 0.500000 8.000000 0.500000 @t/dirt.png\n");

    // A flat terrain writes every sample as 0 and reloads flat.
    for (int k = 0; k < f.p * f.p; k++)
        t->heights[k] = 3.0f;
    ASSERT_EQ(terrain_save(t), 1);
    terrain_free(t);
    ASSERT_EQ(terrain_load(t, "@t"), 1);
    EXPECT_EQ(t->heights[4321], 3.0f);
}

TEST(Terrain, DecalsTextReadsBackAsTheSameDecals) {
    // Values a six-decimal "%f" carries exactly, and one decal without a name, which is left out.
    const decal written[] = {
        {.texture_name = "@t/dirt.png", .x = 10.5f, .z = 200.25f, .angle = -1.5f, .size = 12.0f, .aspect = 0.625f,
         .sine = 0, .cosine = 1},
        {.texture_name = nullptr, .x = 3.0f, .z = 4.0f, .angle = 0, .size = 1.0f, .aspect = 1.0f, .sine = 0,
         .cosine = 1},
        {.texture_name = "@t/grass.png", .x = 0.0f, .z = 255.875f, .angle = 3.125f, .size = 0.5f, .aspect = 2.0f,
         .sine = 0, .cosine = 1},
    };
    const std::string text = decals_text(written, 3);
    EXPECT_EQ(text,
              "[10.500000 200.250000] -1.500000 12.000000 0.625000 @t/dirt.png\n"
              "[0.000000 255.875000] 3.125000 0.500000 2.000000 @t/grass.png\n");
    track_fixture f;
    f.files["decals"] = text;
    ASSERT_EQ(f.load(), 1);
    const terrain* t = f.t.get();
    ASSERT_EQ(t->decals.count, 2);
    const decal* read = static_cast<const decal*>(t->decals.data);
    for (int k = 0; k < 2; k++) {
        const decal& w = written[k == 0 ? 0 : 2];
        EXPECT_EQ(read[k].x, w.x);
        EXPECT_EQ(read[k].z, w.z);
        EXPECT_EQ(read[k].angle, w.angle);
        EXPECT_EQ(read[k].size, w.size);
        EXPECT_EQ(read[k].aspect, w.aspect);
        EXPECT_STREQ(read[k].texture_name, w.texture_name);
        EXPECT_EQ(read[k].sine, std::sin(w.angle));
    }
    EXPECT_EQ(decals_text(read, t->decals.count), text);
}

TEST(Terrain, FailedSaveLeavesTheSavedFilesAlone) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    ASSERT_EQ(terrain_save(f.t.get()), 1);
    const std::string hf = read_file(track_fixture::home_file("terrain.hf"));
    const std::string png = read_file(track_fixture::home_file("terrain.png"));
    // The height image cannot be written.
    file_replace_refuse_for_tests("terrain.png");
    f.t->heights[0] = 99.0f;
    console_clear();
    EXPECT_EQ(terrain_save(f.t.get()), 0);
    EXPECT_TRUE(console_has("Can't open 'terrain.png'"));
    EXPECT_EQ(read_file(track_fixture::home_file("terrain.hf")), hf);
    EXPECT_EQ(read_file(track_fixture::home_file("terrain.png")), png);
    EXPECT_FALSE(file_exists(track_fixture::home_file("terrain.hf.new")));

    // Later files fail the same way: nothing is renamed.
    file_replace_refuse_for_tests("tilemap");
    console_clear();
    EXPECT_EQ(terrain_save(f.t.get()), 0);
    EXPECT_TRUE(console_has("Can't open 'tilemap'"));
    EXPECT_EQ(read_file(track_fixture::home_file("terrain.hf")), hf);
    EXPECT_EQ(read_file(track_fixture::home_file("terrain.png")), png);
    EXPECT_FALSE(file_exists(track_fixture::home_file("terrain.png.new")));
    file_replace_refuse_for_tests(nullptr);
    // No save leaves a temporary behind.
    for (const std::string& name : folder_names(track_fixture::home_file("")))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

TEST(Terrain, DecalsFileReadsUntilTheFirstBadLine) {
    track_fixture f;
    f.files["decals"] =
        "[10 20] 0.5 8 0.5 @t/dirt.png\n"
        "[30 40] 0 4 1 @t/missing.png\n"      // texture cannot be loaded: skipped
        "[50 60] 0 4 1 t/dirt.png\n"          // a plain path: skipped
        "[50 60] 0 4 1 @../t/dirt.png\n"      // leaves the data folders: skipped
        "[50 60] 0 1e999 1 @t/dirt.png\n"     // not finite: skipped
        "[70 80] 1.5 2 2 @t/grass.png\n"
        "[90 100] 0 @t/dirt.png\n"            // malformed: reading stops
        "[110 120] 0 4 1 @t/dirt.png\n";
    ASSERT_EQ(f.load(), 1);
    ASSERT_EQ(f.t->decals.count, 2);
    const decal* d = static_cast<const decal*>(f.t->decals.data);
    EXPECT_EQ(d[0].x, 10.0f);
    EXPECT_EQ(d[1].z, 80.0f);
    EXPECT_FLOAT_EQ(d[1].sine, std::sin(1.5f));
    EXPECT_FLOAT_EQ(d[1].cosine, std::cos(1.5f));
    EXPECT_STREQ(d[0].texture_name, "@t/dirt.png");
    EXPECT_STREQ(d[1].texture_name, "@t/grass.png");
    // The index holds both.
    const growable_array* all = decal_query(f.t.get(), 0, 0, 255, 255);
    ASSERT_EQ(all->count, 2);
}

// Rough heights so that every node has an error of its own.
void roughen(terrain* t) {
    for (int k = 0; k < t->samples_per_side * t->samples_per_side; k++)
        t->heights[k] += float((k * 7919) % 13) * 0.05f;
    t->heights_generation++;
}

TEST(Terrain, BudgetedErrorPassMatchesTheUnboundedOne) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    const int64_t nodes = lod_offset(t->depth + 1);
    const std::vector<float> previous(t->lod_radius, t->lod_radius + nodes);
    roughen(t);
    int calls = 0;
    while (terrain_lod_errors(t, 1000) == 0) {
        calls++;
        // Drawing keeps the previous radii until the pass completes.
        ASSERT_EQ(std::vector<float>(t->lod_radius, t->lod_radius + nodes), previous);
    }
    const std::vector<float> budgeted(t->lod_radius, t->lod_radius + nodes);
    EXPECT_NE(budgeted, previous);
    t->heights_generation++;
    ASSERT_EQ(terrain_lod_errors(t, INT_MAX), 1);
    const std::vector<float> unbounded(t->lod_radius, t->lod_radius + nodes);
    EXPECT_GT(calls, 50);
    EXPECT_EQ(budgeted, unbounded);
    EXPECT_EQ(terrain_lod_errors(t, 1000), 1);  // current: nothing to do

    // No node's radius is smaller than its children's.
    for (int d = 0; d < t->depth; d++)
        for (int z = 0; z < (1 << d); z++)
            for (int x = 0; x < (1 << d); x++) {
                const float r = t->lod_radius[lod_offset(d) + z * (1 << d) + x];
                for (int c = 0; c < 4; c++) {
                    const int cx = 2 * x + (c & 1), cz = 2 * z + (c >> 1);
                    ASSERT_GE(r, t->lod_radius[lod_offset(d + 1) + cz * (2 << d) + cx]);
                }
            }
}

TEST(Terrain, LoadRadiiMatchTheSteppedPassOnALargerField) {
    // At depth 8 the largest nodes are measured in pieces of rows, the smallest several at a
    // time: the radii must still be exactly those of the pass taken step by step.
    track_fixture f;
    const int depth = 8, p = 513;
    // Smooth ground curving at every scale, so that the largest nodes' own errors decide their
    // radii rather than their children's.
    std::string samples(size_t(p) * p * 2, '\0');
    for (int z = 0; z < p; z++)
        for (int x = 0; x < p; x++) {
            const double dx = (x - 200) / double(p), dz = (z - 330) / double(p);
            const double h = 0.4 * (dx * dx + dz * dz) + 0.1 * std::sin(x * 0.011 + z * 0.007) + 0.3;
            const unsigned v = unsigned(std::clamp(h, 0.0, 1.0) * 65535.0);
            samples[2 * (size_t(z) * p + x)] = char(v & 0xff);
            samples[2 * (size_t(z) * p + x) + 1] = char(v >> 8);
        }
    f.files["terrain.hf"] = hf_header(depth, 0.5f, 3, 40) + ":" + samples;
    f.files["shadingx2.ppm"] = ppm_bytes(p, p, 100);
    f.files["tilemap"] = std::string(size_t(1) << (2 * depth), '\0');
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    const int64_t nodes = lod_offset(depth + 1);
    const std::vector<float> at_load(t->lod_radius, t->lod_radius + nodes);
    t->heights_generation++;
    int calls = 0;
    while (terrain_lod_errors(t, 99991) == 0)
        calls++;
    EXPECT_GT(calls, 20);
    const std::vector<float> stepped(t->lod_radius, t->lod_radius + nodes);
    for (int64_t n = 0; n < nodes; n++)
        ASSERT_EQ(at_load[size_t(n)], stepped[size_t(n)]) << "node " << n;
}

TEST(Terrain, AChangedToleranceFormsTheRadiiAfresh) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    roughen(t);
    terrain_update_all(t);
    const int64_t nodes = lod_offset(t->depth + 1);
    const std::vector<float> fine(t->lod_radius, t->lod_radius + nodes);
    terrain_set_lod_tolerance(t, lod_tolerance_default);  // the same: nothing to do
    EXPECT_EQ(t->lod_generation, t->heights_generation);

    // A coarser tolerance: the radii in use stay until the pass has formed the new ones, which
    // are nowhere larger and somewhere smaller.
    terrain_set_lod_tolerance(t, 1.0f);
    EXPECT_EQ(std::vector<float>(t->lod_radius, t->lod_radius + nodes), fine);
    terrain_update_all(t);
    EXPECT_EQ(t->lod_generation, t->heights_generation);
    int smaller = 0;
    for (int64_t n = 0; n < nodes; n++) {
        ASSERT_LE(t->lod_radius[n], fine[size_t(n)]) << n;
        smaller += t->lod_radius[n] < fine[size_t(n)];
    }
    EXPECT_GT(smaller, 0);
    // Back to the first tolerance, even in the middle of a pass: the first radii again.
    terrain_set_lod_tolerance(t, 0.3f);
    EXPECT_EQ(terrain_lod_errors(t, 1000), 0);
    terrain_set_lod_tolerance(t, lod_tolerance_default);
    terrain_update_all(t);
    EXPECT_EQ(std::vector<float>(t->lod_radius, t->lod_radius + nodes), fine);
    // No tolerance at all is the smallest one.
    terrain_set_lod_tolerance(t, -1.0f);
    EXPECT_EQ(t->lod_tolerance, 1e-6f);
}

TEST(Terrain, DepthSixSmallestTileAndFlatRadii) {
    // On flat ground the radius of a node is its half diagonal pushed out by its neighbours:
    // a leaf's is exactly the half diagonal.
    track_fixture f;
    f.files["terrain.hf"] = hf_header(6, 2, 1, 1) + ":" + std::string(129 * 129 * 2, '\0');
    ASSERT_EQ(f.load(), 1);
    const float half_diagonal = std::sqrt(0.5f) * 256.0f / 64.0f;
    EXPECT_FLOAT_EQ(f.t->lod_radius[lod_offset(6) + 100], half_diagonal * half_diagonal);
    EXPECT_GT(f.t->lod_radius[0], 128.0f * 128.0f);
}

}  // namespace

namespace {

TEST(Terrain, TheSpareRadiiLiveOnlyWhileAPassIsUnderWay) {
    // The set being computed is as large as the radii themselves; between passes it is freed.
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    EXPECT_NE(t->lod_radius, nullptr);
    EXPECT_EQ(t->lod_radius_next, nullptr);
    const int64_t nodes = lod_offset(t->depth + 1);
    roughen(t);
    terrain_update(t);
    ASSERT_LT(t->lod_generation, 0);
    EXPECT_NE(t->lod_radius_next, nullptr);
    terrain_update_all(t);
    EXPECT_EQ(t->lod_radius_next, nullptr);
    const std::vector<float> stepped(t->lod_radius, t->lod_radius + nodes);
    // A fresh pass over the same heights, made in a new spare set, gives the same radii.
    t->heights_generation++;
    terrain_update_all(t);
    EXPECT_EQ(t->lod_radius_next, nullptr);
    EXPECT_EQ(std::vector<float>(t->lod_radius, t->lod_radius + nodes), stepped);
}

TEST(Terrain, UpkeepCatchesUpInSteps) {
    track_fixture f;
    ASSERT_EQ(f.load(), 1);
    terrain* t = f.t.get();
    const int64_t nodes = lod_offset(t->depth + 1);
    roughen(t);
    terrain_update(t);
    EXPECT_LT(t->lod_generation, 0);         // under way
    int frames = 1;
    while (t->lod_generation != t->heights_generation && frames < 100000) {
        terrain_update(t);
        frames++;
    }
    EXPECT_GT(frames, 100);
    const std::vector<float> stepped(t->lod_radius, t->lod_radius + nodes);

    roughen(t);
    terrain_update_all(t);
    EXPECT_EQ(t->lod_generation, t->heights_generation);
    EXPECT_NE(std::vector<float>(t->lod_radius, t->lod_radius + nodes), stepped);

    // An empty record has nothing to keep up.
    terrain_free(t);
    terrain_update(t);
    terrain_update_all(t);
    terrain_free(t);
}

}  // namespace

namespace {

std::string hex_of(const ripemd160_state& s) {
    char hex[41];
    for (int k = 0; k < 20; k++)
        snprintf(hex + 2 * k, 3, "%02x", s.digest[k]);
    return hex;
}

TEST(Terrain, SuperDebugLogsTheDigestOfTheSamples) {
    track_fixture f;
    const std::string log = f.dir / "log.txt";
    setenv("VEXO_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();
    debug_level = 2;
    const std::string samples = inline_samples(f.p);
    ripemd160_state expected;
    ripemd160_init(&expected);
    ripemd160_update(&expected, samples.data(), samples.size());
    ripemd160_final(&expected);
    ASSERT_EQ(f.load(), 1);
    // The same samples from "terrain.png" give the same digest.
    f.files["terrain.hf"] = hf_header(f.depth, f.spacing, f.low, f.high);
    std::vector<uint16_t> png(size_t(f.p) * f.p);
    for (size_t k = 0; k < png.size(); k++)
        png[k] = fixture_sample(int(k % f.p), int(k / f.p));
    const std::string png_path = f.dir / "terrain.png";
    ASSERT_EQ(png_write_gray16(png_path.c_str(), png.data(), f.p, f.p), 1);
    f.files["terrain.png"] = read_file(png_path);
    ASSERT_EQ(f.load(), 1);  // loading again frees the first load
    debug_level = 0;
    unsetenv("VEXO_LOGFILE");
    log_reset_for_tests();
    const std::string text = read_file(log);
    const std::string line = "] " + hex_of(expected) + "\n";
    const size_t first = text.find(line);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(line, first + 1), std::string::npos);
    EXPECT_NE(text.find("1x1 low detail textures needed for 129x129 field"), std::string::npos);
}

}  // namespace

TEST(Terrain, ValuesBeyondARealTrackAreClampedWithOneWarningAFile) {
    const std::string samples = ":" + inline_samples(129);
    struct bound_case {
        const char* what;
        std::map<std::string, std::string> files;  // replaced ("" removes)
        std::vector<std::string> warnings;
        std::function<void(const terrain*)> check;
    };
    const std::vector<bound_case> cases = {
        {"rabbithill's own values",
         {{"tileinfo", "texture @t/dirt.png\nfriction 1.1 1\nfriction 0.85 30\nroll_resist 8 20 1\naddtile\n"}},
         {},
         [](const terrain* t) {
             EXPECT_EQ(t->friction_values[0][0], 1.1f);
             EXPECT_EQ(t->roll_resist[0][0][1], 20.0f);
         }},
        {"the ends of the ranges",
         {{"tileinfo", "texture @t/dirt.png\nfriction 4 1\nroll_resist 1000 1000 1\naddtile\n"},
          {"terrain.hf", hf_header(6, 2, -100000, 100000) + samples}},
         {},
         [](const terrain* t) {
             EXPECT_EQ(t->friction_values[0][0], 4.0f);
             EXPECT_EQ(t->roll_resist[0][0][0], 1000.0f);
             EXPECT_EQ(t->height_min, -1e5f);
         }},
        {"tileinfo past them",
         {{"tileinfo", "texture @t/dirt.png\nfriction 4.5 1\nfriction 3e38 2\nroll_resist 1e10 -1 1\naddtile\n"
                       "texture @t/grass.png\nroll_resist 3 1001 1\naddtile\n"}},
         {"Warning: @t/tileinfo: friction 4.5 outside 0 to 4, clamped (and 3 more values)"},
         [](const terrain* t) {
             EXPECT_EQ(t->friction_values[0][0], 4.0f);
             EXPECT_EQ(t->friction_values[0][1], 4.0f);
             EXPECT_EQ(t->roll_resist[0][0][0], 1000.0f);
             EXPECT_EQ(t->roll_resist[0][0][1], 0.0f);  // below 0 is 0, as it always was
             EXPECT_EQ(t->roll_resist[1][0][1], 1000.0f);
         }},
        {"texturelist past them, either way",
         {{"tileinfo", ""}, {"texturelist", "-1 4 12 t/dirt.png\n9 -5 2000 t/grass.png\n"}},
         {"Warning: @t/texturelist: friction -1 outside 0 to 4, clamped (and 3 more values)"},
         [](const terrain* t) {
             EXPECT_EQ(t->friction_values[0][3], 0.0f);
             EXPECT_EQ(t->friction_values[1][0], 4.0f);
             EXPECT_EQ(t->roll_resist[1][0][0], 0.0f);
             EXPECT_EQ(t->roll_resist[1][0][1], 1000.0f);
         }},
        {"a height range wider than a float holds",
         {{"terrain.hf", "6 2 -3e38 3e38\n" + samples}},
         {"Warning: @t/terrain.hf: lowest height -3e+38 ft outside -100000 to 100000 ft, clamped (and 1 more value)"},
         [](const terrain* t) {
             EXPECT_EQ(t->height_min, -1e5f);
             EXPECT_EQ(t->height_max, 1e5f);
             for (int k : {0, 4000, 129 * 129 - 1})
                 EXPECT_FLOAT_EQ(t->heights[k], 2e5f * float(fixture_sample(k % 129, k / 129)) / 65535.0f - 1e5f) << k;
         }},
        {"one end far below",
         {{"terrain.hf", "6 2 -1e9 12\n" + samples}},
         {"Warning: @t/terrain.hf: lowest height -1e+09 ft outside -100000 to 100000 ft, clamped"},
         [](const terrain* t) { EXPECT_EQ(t->height_max, 12.0f); }},
        {"more decals than any track",
         {{"decals", [] {
               std::string text;
               for (int k = 0; k < 100001; k++)
                   text += "[10 20] 0.5 8 0.5 @t/dirt.png\n";
               return text;
           }()}},
         {"Warning: @t/decals: more than 100000 decals; the rest are left out"},
         [](const terrain* t) { EXPECT_EQ(t->decals.count, 100000); }},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(c.what);
        track_fixture f;
        for (const auto& [name, bytes] : c.files) {
            if (bytes.empty())
                f.files.erase(name);
            else
                f.files[name] = bytes;
        }
        ASSERT_EQ(f.load(), 1);
        EXPECT_EQ(console_messages(), c.warnings);
        c.check(f.t.get());
        for (int64_t k = 0; k < int64_t(f.p) * f.p; k++)
            ASSERT_TRUE(std::isfinite(f.t->heights[k])) << k;
    }
}
