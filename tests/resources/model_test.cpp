/*
 * Checks loading, caching, level-of-detail choice, skinning, tangents, environment coordinates,
 * scene export and the mesh writer, with expected numbers worked out by hand. Most tests build a
 * file as text, put it in a temporary folder that QZ_HOME names, and load it by an "@" name,
 * either with model_load, whose result the test frees, or with model_get, whose result stays in
 * the cache. The folder, cache, generation and detail settings are process-wide, so the fixture
 * resets them around each test.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/km_write.h"
#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/model.h"
#include "resources/util.h"
#include "resources/view.h"
#include "support/test_support.h"

namespace {

// A temporary data folder (QZ_HOME) and a fresh directory and model cache.
struct model_files : ::testing::Test {
    temp_dir dir;
    void SetUp() override {
        // Set before the resets below, so that they run with the new folder already in place.
        setenv("QZ_HOME", dir.path.c_str(), 1);
        data_reset_for_tests();
        model_cache_reset_for_tests();
        model_generation = 0;
        // Scale 1 and bias 0 leave the switch distances as they are.
        detail_settings.lod_scale = 1.0f;
        detail_settings.lod_bias = 0.0f;
    }
    void TearDown() override {
        model_cache_reset_for_tests();
        unsetenv("QZ_HOME");
        // Comes last so that it runs with the variable already gone.
        data_reset_for_tests();
    }
    void put(const std::string& name, const std::string& text) { write_file(dir / name, text); }
    // The name must carry its .gz ending here, although a model is asked for without it. ASSERT_NE
    // leaves this helper alone, so after a failed open the calling test runs on to its own checks.
    void put_gz(const std::string& name, const std::string& text) {
        gzFile file = gzopen((dir / name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        gzwrite(file, text.data(), unsigned(text.size()));
        gzclose(file);
    }
};

// The upward-facing quad of two triangles, u and v as a modelling tool writes them.
km_mesh quad(float shininess, float y = 0.0f) {
    km_mesh mesh;
    mesh.shininess = shininess;
    mesh.strength = 0.5f;
    // Three different values, so that swapped channels would show.
    mesh.specular[0] = 0.25f;
    mesh.specular[1] = 0.5f;
    mesh.specular[2] = 0.75f;
    // The last v is 0.25 rather than 0: flipped it becomes 0.75, which neither a plain copy nor a
    // neighbour's value could give.
    mesh.vertices = {{{-1, y, -1}, {0, 1, 0}, 0, 1},
                     {{1, y, -1}, {0, 1, 0}, 1, 1},
                     {{1, y, 1}, {0, 1, 0}, 1, 0},
                     {{-1, y, 1}, {0, 1, 0}, 0, 0.25f}};
    // Wound so that the faces point to +y like the normals: for 0, 2, 1 the edges (2, 0, 2) and
    // (2, 0, 0) have the cross product (0, 4, 0).
    mesh.triangles = {0, 2, 1, 0, 3, 2};
    return mesh;
}

int mesh_count(const model_mesh* model) {
    // Null counts as zero meshes, which the test of cut files relies on.
    int n = 0;
    for (; model; model = model->next)
        n++;
    return n;
}

std::string rigid_file() {
    km_model model;
    // An ordinary mesh, then a reflective one 0.01 above it; the negative shininess marks the
    // second.
    model.meshes = {quad(16.0f), quad(-1.0f, 0.01f)};
    return km_text(model);
}

// Nine bones as the rider body has them; every vertex follows one bone except the last two.
std::string body_file() {
    km_model model;
    model.weights_per_vertex = 9;
    model.skeleton = "rider";
    km_mesh mesh;
    for (int b = 0; b < 9; b++) {
        // Vertex b lies at x = b + 1, one unit beyond the rest position x = b that the skinning
        // test gives bone b. The weight of 3 shows that loading normalises.
        mesh.vertices.push_back({{float(b + 1), 0, 0}, {1, 0, 0}, 0, 0});
        for (int k = 0; k < 9; k++)
            mesh.weights.push_back(k == b ? 3.0f : 0.0f);
    }
    // Shared equally by bone 0 and the torso (weights 1 and 1 become 0.5 each).
    mesh.vertices.push_back({{8, 0, 1}, {0, 0, 1}, 0, 0});
    for (int k = 0; k < 9; k++)
        mesh.weights.push_back(k == 0 || k == 8 ? 1.0f : 0.0f);
    // No weight at all: every bone gets 1/9.
    mesh.vertices.push_back({{0, 0, 0}, {0, 1, 0}, 0, 0});
    for (int k = 0; k < 9; k++)
        mesh.weights.push_back(0.0f);
    // These touch vertices 0, 1, 8, 9 and 10, the ones whose tangents the skinning test examines.
    mesh.triangles = {0, 1, 9, 8, 9, 10};
    model.meshes = {mesh};
    return km_text(model);
}

void expect_vec(const float* actual, std::initializer_list<float> expected, float tolerance = 1e-5f) {
    // As many components are compared as the list holds. The index has already advanced when the
    // message is built, hence k - 1.
    int k = 0;
    for (float e : expected)
        EXPECT_NEAR(actual[k++], e, tolerance) << "component " << k - 1;
}

}  // namespace

TEST_F(model_files, each_version_loads_its_meshes_and_materials) {
    put("rigid.km", rigid_file());
    put("body.km", body_file());
    // The old form has no version line: it opens with 3 vertices and 1 triangle, and carries no
    // material.
    put("old.km", "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 0.25\n0 1 2\n");

    model_mesh* rigid = model_load("@rigid.km");
    ASSERT_NE(rigid, nullptr);
    ASSERT_EQ(mesh_count(rigid), 2);
    EXPECT_STREQ(model_name(rigid), "@rigid.km");
    EXPECT_STREQ(rigid->next->name, "@rigid.km");
    EXPECT_EQ(model_has_reflective(rigid), 1);  // from the second mesh
    EXPECT_EQ(rigid->next->reflective, 1);
    EXPECT_EQ(rigid->weights_per_vertex, 0);
    EXPECT_EQ(rigid->weights, nullptr);
    EXPECT_EQ(rigid->vertex_count, 4);
    EXPECT_EQ(rigid->triangle_count, 2);
    expect_vec(rigid->specular, {0.25f, 0.5f, 0.75f, 1.0f});  // ordinary: strength ignored
    expect_vec(rigid->next->specular, {0.25f, 0.5f, 0.75f, 0.5f});
    EXPECT_EQ(rigid->next->shininess, -1.0f);
    // Index 7 is 2 * 3 + 1, the v of vertex 3.
    EXPECT_EQ(rigid->texcoords[7], 0.75f);  // v = 0.25 is stored as 1 - v
    EXPECT_EQ(rigid->triangles[1], 2);
    model_free(rigid);

    model_mesh* body = model_load("@body.km");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->weights_per_vertex, 9);
    EXPECT_EQ(body->vertex_count, 11);
    EXPECT_EQ(body->reflective, 0);
    // Weights are stored vertex by vertex, nine to each, so bone k of vertex v is at 9 * v + k.
    EXPECT_EQ(body->weights[9 * 2 + 2], 1.0f);  // 3 alone normalises to 1
    EXPECT_EQ(body->weights[9 * 9 + 0], 0.5f);
    EXPECT_EQ(body->weights[9 * 9 + 8], 0.5f);
    EXPECT_FLOAT_EQ(body->weights[9 * 10 + 4], 1.0f / 9.0f);
    // The array holds two runs of 11 vertices, first the current pose and then the rest pose;
    // vertex 9 of the second starts at 3 * 20 = 60.
    expect_vec(&body->positions[3 * (11 + 9)], {8, 0, 1});  // the rest pose follows the pose
    expect_vec(&body->normals[3 * (11 + 10)], {0, 1, 0});
    EXPECT_EQ(body->display_list, 0u);
    model_free(body);

    model_mesh* old = model_load("@old.km");
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(mesh_count(old), 1);
    // The old form names no material, so 32 and a white specular are the loader's defaults.
    EXPECT_EQ(old->shininess, 32.0f);
    expect_vec(old->specular, {1, 1, 1, 1});
    EXPECT_EQ(old->texcoords[5], 0.75f);
    model_free(old);
}

TEST_F(model_files, malformed_files_are_refused) {
    // Shininess, strength, three specular values, then 3 vertices and 1 triangle. The cases below
    // combine these two good pieces with one defect.
    const std::string mesh_line = "16 1 1 1 1 3 1\n";
    const std::string vertices = "0 0 0 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n";
    // The limits are met closely: index 3 is just past vertices 0 to 2, and 3e38 fits a float
    // while the sum of two does not. The huge counts would overflow 32-bit arithmetic once
    // multiplied by three, so they must be refused before sizes are computed from them.
    struct bad_case {
        const char* what;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"unknown version", "KM3\n" + mesh_line + vertices + "0 1 2\n"},
        {"version 2 without its word", "KM2 2\n"},
        {"too many weights", "KM2 100000 rig\n" + mesh_line},
        {"index equal to the vertex count", "KM1\n" + mesh_line + vertices + "0 1 3\n"},
        {"negative index", "KM1\n" + mesh_line + vertices + "0 -1 2\n"},
        {"old form index out of range", "3 1\n" + vertices + "0 1 7\n"},
        {"negative vertex count", "KM1\n16 1 1 1 1 -3 1\n"},
        {"huge vertex count", "KM1\n16 1 1 1 1 2000000000 1\n" + vertices},
        {"huge triangle count", "KM1\n16 1 1 1 1 3 2147483647\n" + vertices + "0 1 2\n"},
        {"overflowing float", "KM1\n" + mesh_line + "0 0 1e99 0 1 0 0 0\n1 0 0 0 1 0 1 0\n0 0 1 0 1 0 0 1\n0 1 2\n"},
        {"overflowing weight sum", "KM2 2 rig\n16 1 1 1 1 1 0\n0 0 0 0 1 0 0 0 3e38 3e38\n"},
        {"no mesh", "KM1\n"},
    };
    for (const bad_case& c : cases) {
        put("bad.km", c.text);
        EXPECT_EQ(model_load("@bad.km"), nullptr) << c.what;
    }
    EXPECT_EQ(model_load("@missing.km"), nullptr);
}

TEST_F(model_files, every_cut_of_a_file_ends_quietly) {
    const std::string text = rigid_file();
    // The first mesh is complete only once its last triangle line has begun.
    const size_t second_mesh = text.find("-1 0.5");
    // Searching backwards from the second header finds the last triangle line of the first mesh,
    // not the equal line that ends the file.
    const size_t first_mesh_last_line = text.rfind("0 3 2", second_mesh);
    ASSERT_NE(second_mesh, std::string::npos);
    for (size_t length = 0; length < text.size(); length++) {
        put("cut.km", text.substr(0, length));
        model_mesh* model = model_load("@cut.km");
        // The line "0 3 2" has five characters. Cut four into it the last index is missing and
        // nothing loads; one character more and the first mesh is complete, whatever follows.
        if (length <= first_mesh_last_line + 4)
            EXPECT_EQ(model, nullptr) << length;
        else
            EXPECT_GE(mesh_count(model), 1) << length;
        EXPECT_LE(mesh_count(model), 2);
        // For the short cuts this passes null, which model_free has to accept.
        model_free(model);
    }
}

TEST_F(model_files, a_checker_sees_whether_a_file_reads_whole) {
    const std::string text = rigid_file();
    const size_t second_mesh = text.find("-1 0.5");
    // Just past the five characters of "0 3 2"; from here to the second header there is only white
    // space.
    const size_t first_mesh_end = text.rfind("0 3 2", second_mesh) + 5;
    // Trailing white space is not needed for a whole file, so a cut that loses just the final
    // newline still counts.
    const size_t end = text.find_last_not_of(" \t\r\n") + 1;
    // Unlike the cut test above, this includes the full length, so the uncut file is checked too.
    for (size_t length = 0; length <= text.size(); length++) {
        put("cut.km", text.substr(0, length));
        // A cut between two meshes cannot be told from a file of one mesh fewer.
        const bool whole = length >= end || (length >= first_mesh_end && length <= second_mesh);
        EXPECT_EQ(model_file_whole("@cut.km"), whole ? 1 : 0) << length;
    }
    // What a reader passes over: bytes after the last mesh.
    put("tail.km", text + "0 0 0\n");
    model_mesh* kept = model_load("@tail.km");
    EXPECT_EQ(mesh_count(kept), 2);
    model_free(kept);
    EXPECT_EQ(model_file_whole("@tail.km"), 0);
    const std::string old = "3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 0.25\n0 1 2\n";
    put("old.km", old);
    EXPECT_EQ(model_file_whole("@old.km"), 1);
    // A single stray character after the last triangle is enough to fail the check.
    put("old.km", old + "3");
    EXPECT_EQ(model_file_whole("@old.km"), 0);
    put("body.km", body_file());
    EXPECT_EQ(model_file_whole("@body.km"), 1);
    EXPECT_EQ(model_file_whole("@missing.km"), 0);
}

TEST_F(model_files, levels_of_detail_are_chained_and_chosen_by_distance) {
    // Number 2 is absent on purpose of the chain: level 3 must follow level 1 directly. The third
    // file is compressed, yet is listed under its name without .gz.
    put("bike.km", rigid_file());
    put("bike_lod1.km", rigid_file());
    put_gz("bike_lod3.km.gz", rigid_file());
    put("bike_lodnan.km", rigid_file());  // would give a NaN switch distance
    put("bike_lod.km", rigid_file());     // no number
    put("plain", rigid_file());
    put("plain_lod1", rigid_file());

    model_mesh* bike = model_get("@bike.km");
    ASSERT_NE(bike, nullptr);
    EXPECT_EQ(bike->lod_distance, 0.0f);
    model_mesh* level1 = bike->next_lod;
    ASSERT_NE(level1, nullptr);
    model_mesh* level2 = level1->next_lod;
    ASSERT_NE(level2, nullptr);
    EXPECT_EQ(level2->next_lod, nullptr);
    // The switch distance comes from the number in the name: 1 gives 2 and 3 gives 8.
    EXPECT_EQ(level1->lod_distance, 2.0f);
    EXPECT_EQ(level2->lod_distance, 8.0f);
    EXPECT_STREQ(level1->name, "@bike_lod1.km");
    EXPECT_STREQ(level2->name, "@bike_lod3.km");

    // A level applies once distance * scale reaches its switch distance less the bias. Bias 3
    // turns 2 and 8 into -1 and 5, so distance 0 already takes level 1 and 5 takes level 2. With
    // scale 0.01, distance 100 counts as 1 and stays below 2.
    struct lod_case {
        float distance, scale, bias;
        int level;
    } cases[] = {
        {0, 1, 0, 0}, {1.99f, 1, 0, 0}, {2, 1, 0, 1}, {7.9f, 1, 0, 1}, {8, 1, 0, 2}, {100, 1, 0, 2},
        // Bias 3 makes the first threshold negative: the base model is never drawn.
        {0, 1, 3, 1}, {4.9f, 1, 3, 1}, {5, 1, 3, 2},
        // The scale multiplies the distance.
        {1, 2, 0, 1}, {3.9f, 2, 0, 1}, {4, 2, 0, 2}, {100, 0.01f, 0, 0},
    };
    model_mesh* levels[3] = {bike, level1, level2};
    for (const lod_case& c : cases) {
        // The function takes the squared distance, so the table's plain distances are squared
        // here.
        EXPECT_EQ(model_lod_choose(bike, c.distance * c.distance, c.scale, c.bias), levels[c.level])
            << c.distance << " " << c.scale << " " << c.bias;
    }
    // The drawing measures from the last rendered eye with the detail settings.
    sound_listener.eye[0] = 10;
    const float position[3] = {10, 3, 4};  // 5 ft away
    // From 5 away, bias 3 lowers the second threshold to exactly 5 and selects level 2; without
    // bias 5 lies between 2 and 8 and selects level 1.
    detail_settings.lod_bias = 3;
    EXPECT_EQ(model_lod_for(bike, position), level2);
    detail_settings.lod_bias = 0;
    EXPECT_EQ(model_lod_for(bike, position), level1);

    model_mesh* plain = model_get("@plain");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->next_lod, nullptr);  // a name without an extension has no levels
}

TEST_F(model_files, cache_restamps_hits_and_purges_old_generations) {
    put("a.km", rigid_file());
    put("b.km", rigid_file());
    model_mesh* startup = model_get("@a.km");
    ASSERT_NE(startup, nullptr);
    EXPECT_EQ(model_get("@a.km"), startup);
    // Cleared so that the warning is found in the first line. The lookup ignores case and returns
    // the cached model rather than a second copy.
    console_clear();
    EXPECT_EQ(model_get("@A.KM"), startup);
    EXPECT_STREQ(console.lines[0], "Warning: case mismatch on '@A.KM'");

    model_generation = 1;
    model_mesh* track_model = model_get("@b.km");
    EXPECT_EQ(track_model->generation, 1);
    EXPECT_EQ(model_get("@a.km")->generation, 1);  // every hit restamps

    // The next track uses neither: both belong to generation 1 now and go.
    model_generation = 2;
    // The deletion messages are checked with debugging on, and the global is put back right after
    // the purge.
    debug_level = 1;
    console_clear();
    // Both models carry generation 1 while the current one is 2. From here on startup and
    // track_model point to deleted models and must not be used.
    model_purge();
    debug_level = 0;
    EXPECT_STREQ(console.lines[0], "deleting model @a.km");
    EXPECT_STREQ(console.lines[1], "deleting model @b.km");
    model_mesh* again = model_get("@b.km");  // loaded afresh
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->generation, 2);
    model_purge();  // current generation stays
    // The same pointer shows that the purge left the model in place rather than forcing a new
    // load.
    EXPECT_EQ(model_get("@b.km"), again);
}

TEST_F(model_files, nine_bone_skinning_blends_from_the_rest_pose) {
    put("body.km", body_file());
    model_mesh* body = model_load("@body.km");
    ASSERT_NE(body, nullptr);
    // Three floats for each of nine bones, and nine for each matrix.
    float rest[27], translations[27], matrices[81];
    for (int b = 0; b < 9; b++) {
        // Every bone moves from (b, 0, 0) to (b, 2, 0), a plain lift of 2 along y.
        const float r[3] = {float(b), 0, 0};
        const float t[3] = {float(b), 2, 0};
        memcpy(&rest[3 * b], r, sizeof r);
        memcpy(&translations[3 * b], t, sizeof t);
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(&matrices[9 * b], identity, sizeof identity);
    }
    // The torso turns 90 degrees about y: x goes to -z, z to x.
    const float turn[9] = {0, 0, -1, 0, 1, 0, 1, 0, 0};
    // Element 72 = 9 * 8 starts the matrix of bone 8, the torso.
    memcpy(&matrices[72], turn, sizeof turn);

    // Copies the current pose alone, 3 * 11 floats, not the rest pose behind it.
    std::vector<float> before(body->positions, body->positions + 3 * 11);
    mesh_skin(body, rest, translations, matrices, 8);  // wrong bone count: nothing moves
    EXPECT_EQ(std::vector<float>(body->positions, body->positions + 3 * 11), before);

    for (int pass = 0; pass < 2; pass++) {  // skinning always starts again from the rest pose
        mesh_skin(body, rest, translations, matrices, 9);
        for (int b = 0; b < 8; b++)
            expect_vec(&body->positions[3 * b], {float(b + 1), 2, 0});
        // Vertex 8 rests at (9, 0, 0), offset (1, 0, 0) from the torso. The turn makes that (0, 0,
        // -1), and adding (8, 2, 0) gives the result.
        expect_vec(&body->positions[3 * 8], {8, 2, -1});
        expect_vec(&body->normals[3 * 8], {0, 0, -1});
        // Bone 0 carries (8, 0, 1) to (8, 2, 1); the torso turns the offset (0, 0, 1) into (1, 0,
        // 0) and reaches (9, 2, 0). Half of each is (8.5, 2, 0.5). The blended normal is brought
        // back to unit length.
        expect_vec(&body->positions[3 * 9], {8.5f, 2, 0.5f});
        expect_vec(&body->normals[3 * 9], {float(M_SQRT1_2), 0, float(M_SQRT1_2)});
        // Equal shares of every bone: eight bones put it at (0, 2, 0), the torso at (8, 2, 8).
        expect_vec(&body->positions[3 * 10], {8.0f / 9, 2, 8.0f / 9});
        expect_vec(&body->normals[3 * 10], {0, 1, 0});
        for (int v : {0, 1, 8, 9, 10}) {  // the vertices of triangles have tangents
            const float* t = &body->tangents[3 * v];
            EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1.0f, 1e-5f) << v;
        }
    }
    model_free(body);
}

TEST_F(model_files, tangents_follow_the_texture_and_survive_degenerate_triangles) {
    // One textured triangle, one with all texture coordinates equal, one with no area at all;
    // vertex 0 is shared by the first two.
    put("t.km", "KM1\n16 1 1 1 1 7 3\n"
                "0 0 0 0 0 1 0 0\n2 1 0 0 0 1 1 0.5\n0 1 3 0 0 1 0.25 1\n"
                "0 4 0 0 0 1 0 0\n0 0 3 0 0 1 0 0\n"
                "5 5 5 0 0 1 0.5 0.5\n5 5 5 0 0 1 0.5 0.5\n"
                "0 1 2\n0 3 4\n5 6 5\n");
    model_mesh* mesh = model_load("@t.km");
    ASSERT_NE(mesh, nullptr);
    // The edges are (2, 1, 0) and (0, 1, 3), and their stored v differences -0.5 and -1 after the
    // flip. First edge * -1 minus second edge * -0.5 is (-2, -0.5, 1.5), the direction of (-4, -1,
    // 3), whose length is the root of 26. The result is not divided by the negative texture
    // determinant, which would reverse it.
    const float s = 1.0f / std::sqrt(26.0f);
    expect_vec(&mesh->tangents[3 * 1], {-4 * s, -1 * s, 3 * s});
    expect_vec(&mesh->tangents[3 * 0], {-4 * s, -1 * s, 3 * s});  // the tiny fallback hardly counts
    expect_vec(&mesh->tangents[3 * 3], {0, 1, 0});                 // the longer edge, (0, 4, 0) not (0, 0, 3)
    expect_vec(&mesh->tangents[3 * 4], {0, 1, 0});
    expect_vec(&mesh->tangents[3 * 5], {1, 0, 0});                 // no edge at all
    model_free(mesh);
}

TEST_F(model_files, environment_coordinates_and_the_scene_export) {
    // The reflective mesh has two vertices at the origin, one normal along +z and one along +y,
    // and no triangles: the coordinates are worked out per vertex.
    put("shine.km", "KM1\n16 1 1 1 1 3 1\n0 0 0 0 0 1 0 0\n1 0 0 0 0 1 1 0\n0 1 0 0 0 1 0 0.25\n0 1 2\n"
                    "-1 0.5 1 1 1 2 0\n0 0 0 0 0 1 0 0\n0 0 0 0 1 0 0 0\n");
    model_mesh* model = model_load("@shine.km");
    ASSERT_NE(model, nullptr);
    model_mesh* shine = model->next;
    ASSERT_NE(shine, nullptr);
    ASSERT_NE(shine->env_texcoords, nullptr);
    EXPECT_EQ(model->env_texcoords, nullptr);

    // A reflection r = 2(n.e)n - e, with e toward the eye, picks the place in the map. Horizontal
    // ones land a quarter from the centre: +z at t = 0.75, -z at 0.25, +x at s = 0.75, -x at 0.25.
    // Vertical ones take the centre, 0.5 and 0.5.
    struct env_case {
        float eye[3];
        float orientation[9];
        float expected[4];  // s, t of both vertices
    } cases[] = {
        // Seen from +z: the face toward the eye reflects back along +z, the upward one along -z.
        {{0, 0, 5}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5f, 0.75f, 0.5f, 0.25f}},
        // Seen from above: both reflections hit a pole, where no horizontal direction exists.
        {{0, 5, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0.5f, 0.5f, 0.5f, 0.5f}},
        // The object turned 90 degrees about y, seen from +x.
        {{5, 0, 0}, {0, 0, -1, 0, 1, 0, 1, 0, 0}, {0.75f, 0.5f, 0.25f, 0.5f}},
    };
    const float origin[3] = {0, 0, 0};
    for (const env_case& c : cases) {
        mesh_environment_coords(shine, c.eye, origin, c.orientation);
        for (int k = 0; k < 4; k++) {
            EXPECT_TRUE(std::isfinite(shine->env_texcoords[k]));
            EXPECT_NEAR(shine->env_texcoords[k], c.expected[k], 1e-5f) << c.eye[0] << c.eye[1] << " " << k;
        }
    }

    // The export writes the file's own coordinates, untouched by the environment pass.
    const std::string path = dir / "out.pov";
    data_stream* out = data_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    model_write_pov_mesh2(model, out);
    model_write_pov_mesh2(shine, out);
    // Closed before the file is read back, so that buffered output has reached it.
    data_close(out);
    EXPECT_EQ(read_file(path),
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,0.000000>,\n\t\t<1.000000,0.000000,0.000000>,\n"
              "\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t3\n"
              "\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,0.000000,1.000000>,\n"
              "\t\t<0.000000,0.000000,1.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t3\n"
              "\t\t<0.000000,1.000000>,\n\t\t<1.000000,1.000000>,\n\t\t<0.000000,0.750000>\n\t}\n"
              "\tface_indices {\n\t\t1\n\t\t<0,1,2>\n\t}\n"
              "}\n"
              "mesh2 {\n"
              "\tvertex_vectors {\n\t\t2\n\t\t<0.000000,0.000000,0.000000>,\n\t\t<0.000000,0.000000,0.000000>\n\t}\n"
              "\tnormal_vectors {\n\t\t2\n\t\t<0.000000,0.000000,1.000000>,\n\t\t<0.000000,1.000000,0.000000>\n\t}\n"
              "\tuv_vectors {\n\t\t2\n\t\t<0.000000,1.000000>,\n\t\t<0.000000,1.000000>\n\t}\n"
              "\tface_indices {\n\t\t0\n\t}\n"
              "}\n");
    // Frees the chain, so shine goes with it.
    model_free(model);
}

TEST(km_writer, output_is_checked_and_reads_back_exactly) {
    km_model model;
    model.meshes = {quad(16.0f)};
    model.meshes[0].vertices[1].position[0] = 0.1f;  // needs all nine digits to round-trip
    EXPECT_EQ(km_check(model), "");
    // Writing the same model twice must give the same text.
    EXPECT_EQ(km_text(model), km_text(model));
    // The 38 characters cover the version, the mesh header and the start of the first vertex;
    // exactly representable values are written without spare digits.
    EXPECT_EQ(km_text(model).substr(0, 38), "KM1\n16 0.5 0.25 0.5 0.75 4 2\n-1 0 -1 0");

    temp_dir dir;
    // This test has no fixture, so it sets the folder and resets the directory itself.
    setenv("QZ_HOME", dir.path.c_str(), 1);
    data_reset_for_tests();
    ASSERT_TRUE(km_save(dir / "q.km", model));
    model_mesh* mesh = model_load("@q.km");
    ASSERT_NE(mesh, nullptr);
    // Compared for exact equality, since a float written with enough digits must come back bit for
    // bit.
    EXPECT_EQ(mesh->positions[3], 0.1f);
    model_free(mesh);

    // Each spoiler works on a fresh copy of the good model, so one defect at a time is on trial.
    struct bad_case {
        const char* what;
        void (*spoil)(km_model&);
    } cases[] = {
        {"no mesh", [](km_model& m) { m.meshes.clear(); }},
        {"index", [](km_model& m) { m.meshes[0].triangles[4] = 4; }},
        {"nan", [](km_model& m) { m.meshes[0].vertices[0].u = NAN; }},
        {"ordinary after reflective", [](km_model& m) { m.meshes.insert(m.meshes.begin(), quad(-1.0f)); }},
        {"weights", [](km_model& m) { m.weights_per_vertex = 2; }},
        {"skeleton word", [](km_model& m) {
             // One weight for each of the four vertices keeps the model otherwise valid, leaving
             // the space in the name as the sole defect; the file separates its fields by white
             // space.
             m.weights_per_vertex = 1;
             m.meshes[0].weights.assign(4, 1.0f);
             m.skeleton = "two words";
         }},
    };
    for (const bad_case& c : cases) {
        km_model spoilt = model;
        c.spoil(spoilt);
        EXPECT_NE(km_check(spoilt), "") << c.what;
        EXPECT_FALSE(km_save(dir / "bad.km", spoilt)) << c.what;
    }
    // A refused save must not leave even an empty file behind.
    EXPECT_FALSE(file_exists(dir / "bad.km"));
    unsetenv("QZ_HOME");
}
