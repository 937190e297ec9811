// Tracks whose files say what no real track can: each is loaded the way the game loads a track,
// must say what it kept out with a warning naming the file and the value, and must then carry a
// rider through a few seconds of full throttle in a fresh race world: every body finite, the
// rider on the ground and no faster than a bike goes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "resources/shape.h"
#include "resources/util.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "support/test_support.h"
#include "track/track.h"

namespace {

// A depth of 6 gives (1 << 7) + 1 = 129 samples a side, one more than the 128 gaps, since both
// edges carry a sample. The tile map's size follows from it too: 1 << 12 = 4096 bytes, or 64 x 64.
constexpr int depth = 6;                       // 129 x 129 samples, 2 ft apart: 256 ft square
constexpr int samples = (1 << (depth + 1)) + 1;

// Level ground: every sample in the middle of the header's range.
std::string hf_file(const char* range) {
    std::string bytes = std::to_string(depth) + " 2 " + range + "\n:";
    // The explicit length of 2 is needed: the sample's first byte is zero, and a string built from
    // the bare literal would end there and be empty.
    for (int k = 0; k < samples * samples; k++)
        bytes += std::string("\x00\x80", 2);
    return bytes;
}

// Packs the text in one deflate call. Window bits of 15 + 16 ask zlib for a gzip wrapper instead
// of its own, and the 18 spare bytes match gzip's 10-byte header and 8-byte trailer, so Z_FINISH
// has room to end the stream without a loop.
std::string gzip(const std::string& text) {
    uLongf size = compressBound(uLong(text.size()));
    std::string out(size + 18, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = uInt(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    text.reserve(line.size() * size_t(times));
    for (int k = 0; k < times; k++)
        text += line;
    return text;
}

// A data folder holding the track "h" (level ground, one tile, no course) with the named files
// replaced, and the bike's and rider's shapes from the built data.
struct hostile_folder {
    temp_dir dir;
    // A changed entry takes the place of the default with the same name, and a new name is added.
    // Empty bytes mean the file is not written at all, which is how the texturelist case gets rid
    // of tileinfo.
    explicit hostile_folder(const std::vector<std::pair<std::string, std::string>>& changed) {
        std::vector<std::pair<std::string, std::string>> files = {
            {"terrain.hf", hf_file("0 4")},
            {"shadingx2.ppm", "P6\n129 129\n255\n" + std::string(size_t(samples) * samples * 3, '\x60')},
            {"tileinfo", "texture @h/dirt.png\nfriction 1.1 1\nroll_resist 5 15 1\naddtile\n"},
            {"dirt.png", "x"},
            {"tilemap", std::string(size_t(1) << (2 * depth), '\0')},
            {"block.shp", "1\n0 1 0 1 1 1000 10\n"},
            {"patch.png", "x"},
        };
        for (const auto& [name, bytes] : changed) {
            bool replaced = false;
            for (auto& [n, b] : files)
                if (n == name) {
                    b = bytes;
                    replaced = true;
                }
            if (!replaced)
                files.emplace_back(name, bytes);
        }
        for (const auto& [name, bytes] : files)
            if (!bytes.empty())
                write_file(dir / ("h/" + name), bytes);
        for (const char* shape : {"generic_frame.shp", "generic_fork_upper.shp", "generic_fork_lower.shp",
                                  "generic_swingarm.shp", "front_wheel.shp", "rear_wheel.shp", "generic_rider.shp",
                                  "startgate.shp"})
            std::filesystem::copy_file(std::string(RUTTMORE_DATA_DIR) + "/" + shape, dir / shape);
        // The variable is set before the resets so that what is looked up afterwards comes from
        // this folder, not from the previous case's. Clearing the console makes the later warning
        // count belong to this case alone.
        setenv("QZ_HOME", dir.path.c_str(), 1);
        data_reset_for_tests();
        shape_reset_for_tests();
        console_clear();
    }
    ~hostile_folder() {
        unsetenv("QZ_HOME");
        data_reset_for_tests();
        shape_reset_for_tests();
    }
};

std::vector<std::string> console_warnings() {
    std::vector<std::string> out;
    for (int k = 0; k < console.next; k++)
        if (std::string(console.lines[k]).find("Warning") != std::string::npos)
            out.push_back(console.lines[k]);
    return out;
}

bool finite_body(dBodyID body) {
    for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(v[k]))
                return false;
    return true;
}

struct hostile_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    const char* warning;  // the start of the one warning the load gives
};

}  // namespace

// For each case, builds the folder, loads the track into a new world, compares the one warning,
// then steps a rider for 384 ticks. The load must succeed: bad values are clamped or left out, not
// a reason to refuse the track.
TEST(HostileTrack, EveryOutOfRangeValueIsToldAndTheTrackRides) {
    const std::string statue = "[30 0 30] 0 @h/block.km @h/block.png @h/block.shp\n";
    // The ending "(and 1 more value)" shows how warnings are merged: with roll_resist 1e10 1e10
    // the first value is named and the second counted, while 5 1e6 has just one value out of
    // range. In the height case both ends fit a float, but 3e38 - (-3e38) = 6e38 is past its limit
    // of about 3.4e38.
    const std::vector<hostile_case> cases = {
        {"rolling resistance past what the solver bears",
         {{"tileinfo", "texture @h/dirt.png\nroll_resist 1e10 1e10 1\naddtile\n"}},
         "Warning: @h/tileinfo: roll_resist 1e+10 lbf outside 0 to 1000 lbf, clamped (and 1 more value)"},
        {"rolling resistance that launches the bike",
         {{"tileinfo", "texture @h/dirt.png\nroll_resist 5 1e6 1\naddtile\n"}},
         "Warning: @h/tileinfo: roll_resist 1e+06 lbf outside 0 to 1000 lbf, clamped"},
        {"friction of no surface",
         {{"tileinfo", "texture @h/dirt.png\nfriction 1e10 1\nfriction 2 30\naddtile\n"}},
         "Warning: @h/tileinfo: friction 1e+10 outside 0 to 4, clamped"},
        {"the old tile list too",
         {{"tileinfo", ""}, {"texturelist", "1 5 1e10 h/dirt.png\n"}},
         "Warning: @h/texturelist: roll_resist 1e+10 lbf outside 0 to 1000 lbf, clamped"},
        {"a height range whose width overflows",
         {{"terrain.hf", hf_file("-3e38 3e38")}},
         "Warning: @h/terrain.hf: lowest height -3e+38 ft outside -100000 to 100000 ft, clamped (and 1 more value)"},
        {"statues past the cap from one repeated line",
         {{"statues.gz", gzip(repeated(statue, 200000))}},
         "Warning: @h/statues: more than 100000 statues; the rest are left out"},
        {"decals past the cap",
         {{"decals.gz", gzip(repeated("[100 100] 0 4 1 @h/patch.png\n", 200000))}},
         "Warning: @h/decals: more than 100000 decals; the rest are left out"},
        {"a start gate out of this world",
         {{"timing_gates", "startinggate:\n[1e30 0 -1e30] 0\ncheckpoints:\n10 [128 0 128] [0 0 1]\n"
                           "firstlap: 0\nnormallap: 0\n"}},
         "Warning: @h/timing_gates: start gate x 1e+30 ft outside -100000 to 100000 ft, clamped (and 1 more value)"},
    };
    for (const hostile_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the world so that it is destroyed after it: the world and its track go
        // while the folder still exists.
        hostile_folder folder(c.files);
        // The owning pointer matters because a failed ASSERT returns from the test at once, and
        // the world must still be destroyed.
        const std::unique_ptr<race_world, void (*)(race_world*)> world(race_world_create(), race_world_destroy);
        race_world* w = world.get();
        ASSERT_NE(w, nullptr);
        w->track.dir = string_intern("h");
        ASSERT_EQ(track_load(&w->track), 1);
        const std::vector<std::string> warnings = console_warnings();
        // The message is built only on failure, when the count is 0 or at least 2, so warnings[1]
        // exists whenever it is read.
        ASSERT_EQ(warnings.size(), 1u) << (warnings.empty() ? "no warning" : warnings[1]);
        // The whole text must match, so a wrong count of further values at its end fails as well.
        EXPECT_EQ(warnings[0], c.warning);
        const terrain& ground = w->track.ground;
        EXPECT_TRUE(std::isfinite(ground.height_max - ground.height_min));
        EXPECT_LE(w->track.objects.statues.size(), size_t(100040));

        // On the first start gate when there is one, as the race puts riders there, else mid-track.
        rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        // Declared after the world, so the rider is freed first, while the world it was created in
        // still exists.
        const std::unique_ptr<rider, void (*)(rider*)> owner(r, free_rider);
        reset_rider_pose(r);
        if (w->track.timing.start_gate_count > 0) {
            const start_gate& g = w->track.timing.start_gates[0];
            move_rider(r, g.x, 0, g.z - 12);  // behind the gate's statue, facing away
        } else {
            move_rider(r, 128, 0, 128);
        }
        // The moves above pass 0 for the height, so this has to follow them to set the bike on the
        // ground at its new place.
        rider_rest_on_ground(r);
        const sim_slot slot{r, 1};
        double top_speed = 0;
        for (int k = 0; k < 384; k++) {
            // At 128 ticks a second, the first second lets the bike settle without throttle and
            // the other two are ridden at full throttle.
            if (k == 128) {
                rider_set_auto_shift(r, 1);
                rider_set_clutch(r, 1);
                rider_set_throttle(r, 1);
            }
            sim_step(w, &slot, 1, nullptr);
            w->race.current_tick++;
            // Checked after each step, so a failure names the first tick at which a body went bad.
            for (dBodyID body : r->bodies)
                ASSERT_TRUE(finite_body(body)) << "tick " << k;
            const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
            top_speed = std::max(top_speed, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
        }
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        EXPECT_GT(float(p[1]), terrain_height(&ground, float(p[0]), float(p[2]))) << "fell through the ground";
        EXPECT_LT(float(p[1]), terrain_height(&ground, float(p[0]), float(p[2])) + 10.0f) << "thrown off it";
        // The speed is in ft/s, so the bound is about 68 mph.
        EXPECT_LT(top_speed, 100.0) << "no bike goes at that";
    }
}
