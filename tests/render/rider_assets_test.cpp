// Every model and picture make_models writes, read back through the game's own readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "sim/bike_catalogue.h"

namespace {

// Points the data lookup at the built data for one test. The data folders and the model cache are
// both reset after QZ_HOME changes, so that nothing found under another folder is reused.
struct built_data : testing::Test {
    void SetUp() override {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        model_cache_reset_for_tests();
    }
    void TearDown() override {
        model_cache_reset_for_tests();
        // The variable goes before the last reset, so that lookups made afterwards do not start
        // from this test's folder.
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

const char* const stems[] = {"crf250", "kx250f", "rmz250", "yz250f", "cr125", "kx125", "rm125", "yz125", "125sx"};

// Counts one level of detail: its meshes are linked by next, while coarser levels hang on next_lod
// and are not included. A null mesh gives 0.
int triangles(const model_mesh* m) {
    int n = 0;
    for (; m; m = m->next)
        n += m->triangle_count;
    return n;
}

// The names make_models writes, each "@" data name with the bone count its meshes carry.
struct model_name {
    std::string name;
    // The weights_per_vertex expected of every mesh, 0 for a model without bone weights.
    int bones;
    // The expected length of the next_lod chain, counting the full model itself.
    int levels;
};

// Nine stems with six parts each and six shared models make 60 names. A part added to the data is
// only tested once it is listed here.
std::vector<model_name> every_model() {
    std::vector<model_name> names;
    for (const char* stem : stems) {
        for (const char* part : {"_frame", "_fork_upper", "_fork_lower", "_swingarm"})
            names.push_back({std::string("@") + stem + part + ".km", 0, 3});
        for (const char* part : {"_side_plates", "_front_plate"})
            names.push_back({std::string("@") + stem + part + ".km", 0, 1});
    }
    names.push_back({"@front_wheel.km", 0, 3});
    names.push_back({"@rear_wheel.km", 0, 3});
    names.push_back({"@rider_head.km", 0, 3});
    names.push_back({"@rider_body.km", bone_point_count, 3});
    names.push_back({"@rider_body_fp.km", bone_point_count, 1});
    names.push_back({"@rider_plate.km", bone_point_count, 1});
    return names;
}

TEST_F(built_data, EveryModelReadsBackWithItsLevelsAndBones) {
    for (const model_name& m : every_model()) {
        SCOPED_TRACE(m.name);
        model_mesh* model = model_get(m.name.c_str());
        ASSERT_NE(model, nullptr);
        int levels = 0;
        // Starts above any real count so that the first level passes; distance starts below zero
        // likewise, which lets the first level sit at 0. From then on distances must strictly
        // rise.
        int previous = 1 << 30;
        float distance = -1.0f;
        for (model_mesh* level = model; level; level = level->next_lod) {
            levels++;
            EXPECT_GT(level->lod_distance, distance);
            distance = level->lod_distance;
            // Each level is coarser than the one before it.
            EXPECT_LE(triangles(level), previous);
            previous = triangles(level);
            for (model_mesh* mesh = level; mesh; mesh = mesh->next) {
                EXPECT_EQ(mesh->weights_per_vertex, m.bones);
                EXPECT_GT(mesh->triangle_count, 0);
            }
        }
        EXPECT_EQ(levels, m.levels);
    }
}

TEST_F(built_data, ABikeWithItsRiderKeepsToTheTriangleBudget) {
    for (const char* stem : stems) {
        SCOPED_TRACE(stem);
        // nearest sums the first level of each part and farthest the last. A part with a single
        // level, such as a plate, adds the same count to both.
        int nearest = 0, farthest = 0;
        for (const std::string part : {"_frame", "_fork_upper", "_fork_lower", "_swingarm", "_side_plates", "_front_plate"}) {
            model_mesh* m = model_get((std::string("@") + stem + part + ".km").c_str());
            ASSERT_NE(m, nullptr);
            nearest += triangles(m);
            model_mesh* last = m;
            while (last->next_lod)
                last = last->next_lod;
            farthest += triangles(last);
        }
        // These models are shared by all bikes, so their triangles count again towards each stem's
        // budget.
        for (const char* shared : {"@front_wheel.km", "@rear_wheel.km", "@rider_head.km", "@rider_body.km", "@rider_plate.km"}) {
            model_mesh* m = model_get(shared);
            ASSERT_NE(m, nullptr);
            nearest += triangles(m);
            model_mesh* last = m;
            while (last->next_lod)
                last = last->next_lod;
            farthest += triangles(last);
        }
        EXPECT_LE(nearest, 4000);
        // The coarsest levels together may have at most half the triangles: with 3000 near, no
        // more than 1500 far.
        EXPECT_LE(farthest * 2, nearest);
    }
}

TEST_F(built_data, TheChaseCamerasRiderIsNearestAndAFieldAwayIsCoarsest) {
    // The chase camera rides 10 ft behind and 5 ft above its rider (some 11.2 ft); a grid of 40
    // seen whole from behind stands 35 ft off and more.
    for (const model_name& m : every_model()) {
        // With a single level the first and last mesh are the same and there is nothing to choose.
        if (m.levels < 3)
            continue;
        SCOPED_TRACE(m.name);
        model_mesh* model = model_get(m.name.c_str());
        ASSERT_NE(model, nullptr);
        model_mesh* last = model;
        while (last->next_lod)
            last = last->next_lod;
        // The distance goes in squared. Ten behind and five above is sqrt(125), about 11.18, so
        // 11.2 squared or 125.44 must still pick the full model, while 35 squared or 1225 must
        // already pick the last.
        EXPECT_EQ(model_lod_choose(model, 11.2f * 11.2f, 1.0f, 0.0f), model);
        EXPECT_EQ(model_lod_choose(model, 35.0f * 35.0f, 1.0f, 0.0f), last);
    }
}

TEST_F(built_data, EveryPictureAndItsMapsRead) {
    std::vector<std::string> pictures = {"wheels", "rider_body", "rider_head", "yz250f_se"};
    for (const char* stem : stems)
        pictures.push_back(stem);
    // The skins the menus list, by the prefixes the settings use.
    struct skin_count {
        const char* prefix;
        // The fewest skins the list must hold, not counting its default entry.
        int least;
    } lists[] = {{"rider_body-", 4}, {"rider_head-", 4}, {"wheels-", 3}, {"yz250f_se-", 3}};
    std::vector<skin_count> all(std::begin(lists), std::end(lists));
    std::vector<std::string> prefixes;
    for (const char* stem : stems)
        prefixes.push_back(std::string(stem) + "-");
    // The entries keep pointers into the strings of prefixes, so this loop runs only once prefixes
    // is complete. Growing it afterwards could move the strings and leave the pointers dangling.
    for (const std::string& p : prefixes)
        all.push_back({p.c_str(), 3});
    for (const skin_count& l : all) {
        SCOPED_TRACE(l.prefix);
        growable_array paths = {}, names = {};
        build_skin_list(&paths, &names, l.prefix);
        EXPECT_GE(paths.count - 1, l.least);  // entry 0 is "default"
        for (int i = 1; i < paths.count; i++) {
            std::string path = static_cast<const char* const*>(paths.data)[i];
            // Drops the leading "@" and a four-character extension: "@wheels-gold.png" has 16
            // characters, so 11 are taken from index 1, leaving "wheels-gold". The skin is then
            // checked with its maps like any other picture.
            pictures.push_back(path.substr(1, path.size() - 5));
        }
        growable_array_free(&paths);
        growable_array_free(&names);
    }
    for (const std::string& stem : pictures) {
        for (const char* suffix : {".png", "_norm.png", "_spec.png"}) {
            const std::string name = "@" + stem + suffix;
            SCOPED_TRACE(name);
            unsigned char* chain = nullptr;
            int w = 0, h = 0, channels = 0;
            ASSERT_TRUE(png_read_texture(name.c_str(), &chain, &w, &h, &channels));
            EXPECT_TRUE(is_power_of_2(w) && w == h);
            EXPECT_GE(w, 64);
            // The pixels read by png_read_texture belong to the caller.
            free(chain);
        }
    }
}

}  // namespace
