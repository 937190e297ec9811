/*
 * Loads whole tracks from temporary data folders and checks the hash, the object lists, the
 * release of a track and the list of track folders. The tests share one global track, so a fixture
 * frees it when it goes out of scope and the next test starts from an empty one. A fixture keeps
 * the track's files in a map that a test may edit; only load() writes them to disk, resets the
 * data and shape state and calls track_load. The list tests build their own folders and point
 * QZ_HOME at them, which must happen before the data reset.
 */
#include "track/track.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "resources/data_fixtures.h"
#include "resources/ripemd160.h"
#include "resources/shape.h"
#include "track/lighting.h"
#include "track/terrain_fixtures.h"

namespace {

// The track under test.
track_state loaded;

// Written under two names, as the start gate's shape and as rock.shp, so the hash test can tell
// sharing by name from sharing by content.
const char sphere_shape[] = "1\n0 0 0 1 1 1000 10\n";

// The terrain fixture's track "t" with a course, objects and light, loaded as the game does.
struct loaded_fixture {
    track_fixture f;
    // Only fills the file map; nothing reaches the disk before load(), so a test can add, change
    // or erase entries first.
    loaded_fixture() {
        // The two starting gates matter beyond timing: each adds a statue ahead of the ones from
        // the statues file.
        f.files["timing_gates"] =
            "startinggate:\n[100 0 100] 0\n[110 0 100] 0\n"
            "checkpoints:\n20 [120 0 60] [0 0 -20]\n20 [120 0 180] [0 0 20]\n"
            "firstlap:\n0 1\nnormallap:\n0 1\n";
        f.files["statues"] =
            "[20 0 20] 0 @t/hut.km @t/hut.ppm @t/rock.shp\n"
            "[40 0 40] 1 @t/hut.km @t/hut.ppm @t/rock.shp\n"
            "[60 0 60] 2 @t/hut.km @t/hut.ppm @t/post.shp\n";
        f.files["rock.shp"] = sphere_shape;
        f.files["post.shp"] = "1\n0 0 0 2 1 1000 10\n";
        f.files["billboards"] = "[10 0 10] 4 0.5 @t/tree.png\n";
        f.files["lighting"] = "flare_point [ 10 20 30 ]\n";
        shape_reset_for_tests();
    }
    // The global track outlives the fixture, so it has to be emptied here. This body runs before
    // the member f is destroyed, so the data folder still exists while the track is freed.
    ~loaded_fixture() {
        track_free(&loaded);
        loaded.dir = nullptr;
        track_folder_list.clear();
        shape_reset_for_tests();
    }
    // Writes the files (the shared start-gate shape beside the track) and loads "t".
    int load() {
        // Clears what an earlier load() wrote. Without this, a file erased from the map would
        // still be found on disk by the second load of the same fixture.
        std::filesystem::remove_all(f.dir / "t");
        for (const auto& [name, bytes] : f.files)
            write_file(f.dir / ("t/" + name), bytes);
        write_file(f.dir / "startgate.shp", sphere_shape);
        // Both resets follow the writing and precede the load, so the load starts from the files
        // just written.
        data_reset_for_tests();
        shape_reset_for_tests();
        // Set for every load, because a failed track_load leaves dir null.
        loaded.dir = "t";
        return track_load(&loaded);
    }
    // Loads first, so the result reflects the file map as it is at the call.
    std::string hash() {
        EXPECT_EQ(load(), 1);
        return track_hash_hex(&loaded);
    }
};

// Computes the expected value on its own from plain bytes, without the track code: 20 digest bytes
// become 40 lower-case hex digits.
std::string digest_hex(const std::string& bytes) {
    ripemd160_state s;
    ripemd160_init(&s);
    ripemd160_update(&s, bytes.data(), bytes.size());
    ripemd160_final(&s);
    std::string text;
    // Two digits and the terminating zero.
    char pair[3];
    // The byte is taken as unsigned char so that values from 0x80 up are not sign-extended when
    // passed to snprintf; 0x0a prints as "0a".
    for (unsigned char b : s.digest) {
        snprintf(pair, sizeof pair, "%02x", b);
        text += pair;
    }
    return text;
}

}  // namespace

TEST(TrackHash, CoversTheRidingFilesInOrderWithEachShapeOnce) {
    loaded_fixture t;
    // No terrain.png or texturelist: absent files add nothing. The two start gates share one
    // shape and come first; rock.shp is used twice.
    const std::string expected = t.f.files["terrain.hf"] + t.f.files["tilemap"] + t.f.files["tileinfo"] +
                                 t.f.files["timing_gates"] + t.f.files["statues"] + sphere_shape +
                                 t.f.files["rock.shp"] + t.f.files["post.shp"];
    // The start gate's shape and rock.shp have equal bytes but are both in the expected text: a
    // shape is counted once per name, not once per content.
    EXPECT_EQ(t.hash(), digest_hex(expected));
}

TEST(TrackHash, ChangesWithWhatDecidesTheRideOnly) {
    // Each variant edits the file map of a fresh fixture; same tells whether the hash must stay
    // equal to the unedited track's.
    struct variant {
        const char* what;
        void (*change)(std::map<std::string, std::string>& files);
        bool same;
    };
    // The compressed variants keep the hash, since it covers the unpacked bytes. The one-byte
    // edits keep the files well formed: byte 2 of statues turns "[20" into "[21", and byte 16 of
    // timing_gates, just past the 14-byte heading line and "[1", turns "[100" into "[190".
    const variant variants[] = {
        {"terrain.hf stored as terrain.hf.gz",
         [](auto& files) {
             files["terrain.hf.gz"] = gzip_bytes(files["terrain.hf"]);
             files.erase("terrain.hf");
         },
         true},
        {"tileinfo stored as tileinfo.gz",
         [](auto& files) {
             files["tileinfo.gz"] = gzip_bytes(files["tileinfo"]);
             files.erase("tileinfo");
         },
         true},
        {"billboards changed", [](auto& files) { files["billboards"] = "[11 0 10] 4 0.5 @t/tree.png\n"; }, true},
        {"lighting changed", [](auto& files) { files["lighting"] = "flare_point [ 10 20 31 ]\n"; }, true},
        {"flaggers added", [](auto& files) { files["flaggers"] = "[1 0 2] [3 0 4] 5 0.5 2.5 @t/s0.png\n"; }, true},
        {"one byte of statues", [](auto& files) { files["statues"][2] = '1'; }, false},
        {"one byte of a shape", [](auto& files) { files["post.shp"][6] = '1'; }, false},
        {"one byte of timing_gates", [](auto& files) { files["timing_gates"][16] = '9'; }, false},
        {"one byte of the tilemap", [](auto& files) { files["tilemap"][7] ^= 1; }, false},
    };
    std::string base;
    {
        // Lives in its own block so that this fixture has freed the shared track before the first
        // variant's fixture loads it.
        loaded_fixture t;
        base = t.hash();
    }
    for (const variant& v : variants) {
        SCOPED_TRACE(v.what);
        loaded_fixture t;
        v.change(t.f.files);
        // Compares two truth values, so a variant that should change the hash fails when it does
        // not.
        EXPECT_EQ(t.hash() == base, v.same);
    }
}

TEST(TrackLoad, BuildsTheObjectsInTheirOrder) {
    loaded_fixture t;
    // The sun vector is given with length 5 and is stored as a unit vector: 4 / 5 gives the 0.8
    // checked below.
    t.f.files["lighting"] = "sun_vector [ 0 3 4 ]\nambient [ 0.1 0.2 0.3 ]\nflare_point [ 10 20 30 ]\n";
    t.f.files["map.png"] = "x";
    ASSERT_EQ(t.load(), 1);
    const track_objects& o = loaded.objects;
    // Two start-gate statues, then the file's three.
    EXPECT_EQ(o.first_file_statue, 2);
    // An ASSERT, since the checks below index into this list and could not go on with a shorter
    // one.
    ASSERT_EQ(o.statues.size(), 5u);
    EXPECT_STREQ(o.statues[0].shape_name, "@startgate.shp");
    // The thrown-dirt billboards come before the file's billboard.
    EXPECT_EQ(o.first_file_billboard, roost_particle_count);
    ASSERT_EQ(o.billboards.size(), size_t(roost_particle_count) + 1);
    EXPECT_EQ(loaded.roost_billboards[0], 0);
    EXPECT_EQ(loaded.roost_billboards[roost_particle_count - 1], roost_particle_count - 1);
    // Two words belong to each billboard, counting the roost ones as well.
    EXPECT_EQ(o.billboard_words.size(), 2 * o.billboards.size());
    EXPECT_EQ(loaded.timing.checkpoint_count, 2);
    EXPECT_EQ(loaded.light.flares.size(), 1u);
    // The terrain's shading takes the track's light.
    EXPECT_NEAR(loaded.ground.light.sun_vector[2], 0.8f, 1e-6f);
    EXPECT_EQ(loaded.ground.light.sun_vector[1], loaded.light.sun_vector[1]);
    EXPECT_EQ(loaded.ground.light.ambient[0], 0.1f);
    EXPECT_STREQ(loaded.map_name, "@t/map.png");
    // The file statues are named as the file names them.
    EXPECT_STREQ(o.statues[2].model_name, "@t/hut.km");
    EXPECT_STREQ(o.statues[2].texture_name, "@t/hut.ppm");
    // Every statue stands in the grid cell under it.
    for (int i = 0; i < int(o.statues.size()); i++) {
        // The grid is indexed by the z cell first and the x cell second; swapping them would go
        // unnoticed for statues with equal x and z.
        const auto& cell = o.grid.cells[statue_grid_cell(o.statues[i].z, loaded.ground.extent)]
                                       [statue_grid_cell(o.statues[i].x, loaded.ground.extent)];
        EXPECT_NE(std::find(cell.begin(), cell.end(), i), cell.end()) << i;
    }
    EXPECT_STREQ(loaded.long_name, "t");  // not listed: the folder name
}

TEST(TrackLoad, MissingTerrainFailsCleanlyAndTheNextLoadWorks) {
    loaded_fixture t;
    t.f.files.erase("terrain.hf");
    EXPECT_EQ(t.load(), 0);
    // A failed load must not leave a half-set track: the folder and display name are null again.
    EXPECT_EQ(loaded.dir, nullptr);
    EXPECT_EQ(loaded.long_name, nullptr);
    EXPECT_TRUE(console_has("Can't open '@t/terrain.hf'")) << (console.next ? console.lines[0] : "");
    // Freeing twice after a failed load must do no harm, and the track must still be loadable
    // afterwards.
    track_free(&loaded);
    track_free(&loaded);
    t.f.files["terrain.hf"] = hf_header(6, 2.0f, -4.0f, 12.0f) + ":" + inline_samples(129);
    EXPECT_EQ(t.load(), 1);
    EXPECT_EQ(loaded.map_name, nullptr);  // the fixture has no overview picture
}

// Run under the sanitizer build, this also shows that nothing leaks or is used after release.
TEST(TrackLoad, LoadingAndFreeingTwiceGivesTheSameTrack) {
    loaded_fixture t;
    ASSERT_EQ(t.load(), 1);
    const std::string first = track_hash_hex(&loaded);
    // Kept in locals because track_free empties both lists.
    const size_t statues = loaded.objects.statues.size(), billboards = loaded.objects.billboards.size();
    track_free(&loaded);
    EXPECT_TRUE(loaded.objects.statues.empty());
    EXPECT_EQ(loaded.ground.heights, nullptr);
    // Loads directly instead of through load(), so the second load sees the same files without
    // rewriting them or resetting the data and shape state.
    loaded.dir = "t";
    ASSERT_EQ(track_load(&loaded), 1);
    EXPECT_EQ(track_hash_hex(&loaded), first);
    EXPECT_EQ(loaded.objects.statues.size(), statues);
    EXPECT_EQ(loaded.objects.billboards.size(), billboards);
    // A load over a loaded track replaces it rather than adding to it.
    ASSERT_EQ(track_load(&loaded), 1);
    EXPECT_EQ(loaded.objects.billboards.size(), billboards);
}

TEST(TrackLoad, DrawsTheLoadingFrameAndStartsTheEditorWhenHooked) {
    // Static so that the lambdas below can reach it without a capture. It keeps its contents
    // between runs of the test, hence the clear.
    static std::vector<std::string> calls;
    calls.clear();
    // The second hook looks at the terrain's heights, which checks that the editor starts only
    // after the terrain is there.
    track_loader_hooks = {[](const char* text) { calls.push_back(text); },
                          [] { calls.push_back(loaded.ground.heights ? "start" : "start without terrain"); },
                          [] { calls.push_back("end"); }};
    {
        // The fixture must end inside this block: its destructor frees the track while the hooks
        // are still set, and only then are they removed.
        loaded_fixture t;
        t.load();
    }
    track_loader_hooks = {};
    EXPECT_EQ(calls, (std::vector<std::string>{"Loading track...", "start", "end"}));
}

TEST(TrackList, ListsEachFolderOnceSortedByDisplayName) {
    temp_dir dir;
    write_file(dir / "zeta/terrain.hf", "x");
    // Only the first line names the track, and its carriage return is dropped.
    write_file(dir / "zeta/desc", "alpha Hill\r\nsecond line");
    write_file(dir / "beta/terrain.hf.gz", "x");  // no desc: its folder name
    // A folder with both the plain and the compressed terrain must be listed once.
    write_file(dir / "both/terrain.hf", "x");
    write_file(dir / "both/terrain.hf.gz", "x");
    write_file(dir / "both/desc", "Beach");
    write_file(dir / "gen/hill01/terrain.hf", "x");
    // The explicit length of 8 keeps the zero byte and the text after it; the display name must
    // end at the zero.
    write_file(dir / "gen/hill01/desc", std::string("Zed\0more", 8));
    write_file(dir / "notrack/desc", "Not a track");
    // Folders inside an archive are listed like loose ones, but the member whose path starts with
    // ".." must not be.
    write_file(dir / "pack.saf", saf_bytes({{"../x/terrain.hf", "x"}, {"packed/terrain.hf", "x"}}));
    setenv("QZ_HOME", dir.path.c_str(), 1);
    data_reset_for_tests();
    // The five are zeta, beta, both, gen/hill01 and packed. The folder notrack has a desc but no
    // terrain, so it is left out.
    ASSERT_EQ(track_list_build(), 5);
    std::vector<std::string> order;
    for (const track_entry& e : track_folder_list)
        order.push_back(e.folder + "=" + e.name);
    // The order ignores case: comparing bytes would put "Beach" and "Zed" before "alpha Hill".
    EXPECT_EQ(order, (std::vector<std::string>{"zeta=alpha Hill", "both=Beach", "beta=beta", "packed=packed",
                                               "gen/hill01=Zed"}));

    // Names from a demo header or the server must be listed folders, exactly.
    const struct {
        const char* folder;
        int valid;
    } cases[] = {
        {"zeta", 1}, {"gen/hill01", 1}, {"packed", 1}, {"../x", 0}, {"/etc", 0}, {"zeta/../zeta", 0},
        {"Zeta", 0}, {"zeta/", 0},      {"missing", 0}, {"", 0},    {"notrack", 0}, {nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(track_dir_valid(c.folder), c.valid) << (c.folder ? c.folder : "NULL");
    // The list, the environment variable and the data state are global, so they are put back
    // before the temporary folder disappears.
    track_folder_list.clear();
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}

// A FIFO where a track's "desc" or "lighting" should be is no file: the list and the load go on
// without it instead of waiting for a writer that never comes.
TEST(TrackList, FifoInAFolderHoldsNothingUp) {
    temp_dir dir;
    write_file(dir / "one/terrain.hf", "x");
    write_file(dir / "one/desc", "First");
    write_file(dir / "two/terrain.hf", "x");
    ASSERT_EQ(mkfifo((dir / "two/desc").c_str(), 0644), 0);
    setenv("QZ_HOME", dir.path.c_str(), 1);
    data_reset_for_tests();
    int listed = 0;
    EXPECT_TRUE(returns_despite_fifos([&] { listed = track_list_build(); }, {dir / "two/desc"}));
    EXPECT_EQ(listed, 2);
    std::vector<std::string> order;
    for (const track_entry& e : track_folder_list)
        order.push_back(e.folder + "=" + e.name);
    // The folder with the FIFO stays listed and falls back to its folder name, as if it had no
    // desc.
    EXPECT_EQ(order, (std::vector<std::string>{"one=First", "two=two"}));
    track_folder_list.clear();
    unsetenv("QZ_HOME");
    data_reset_for_tests();

    loaded_fixture t;
    ASSERT_EQ(t.load(), 1);
    track_free(&loaded);
    const std::string lighting = t.f.dir / "t/lighting";
    // The regular file has to go first, because mkfifo fails on a path that exists.
    unlink(lighting.c_str());
    ASSERT_EQ(mkfifo(lighting.c_str(), 0644), 0);
    data_reset_for_tests();
    // Not done through load(), which would delete the folder and write a regular lighting file in
    // place of the FIFO.
    loaded.dir = "t";
    int result = 0;
    EXPECT_TRUE(returns_despite_fifos([&] { result = track_load(&loaded); }, {lighting}));
    EXPECT_EQ(result, 1);
}

// The built default track, loaded and freed twice in one run: the sanitizer build shows no leak
// or use after release, and both loads give the same hash and objects.
TEST(TrackLoad, DefaultTrackLoadsAndFreesTwice) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    shape_reset_for_tests();
    std::string first;
    size_t statues = 0;
    for (int round = 0; round < 2; round++) {
        loaded.dir = "rabbithill";
        ASSERT_EQ(track_load(&loaded), 1);
        EXPECT_GT(loaded.objects.statues.size(), 40u);
        if (round == 0) {
            first = track_hash_hex(&loaded);
            statues = loaded.objects.statues.size();
        } else {
            // The second round must reproduce the first after a full release, so state left behind
            // by track_free would show here.
            EXPECT_EQ(track_hash_hex(&loaded), first);
            EXPECT_EQ(loaded.objects.statues.size(), statues);
        }
        track_free(&loaded);
        EXPECT_EQ(loaded.ground.heights, nullptr);
    }
    loaded.dir = nullptr;
    shape_reset_for_tests();
}
