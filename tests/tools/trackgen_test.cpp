/*
 * Checks the track generator from both ends: the bytes it returns, and the folders those bytes
 * make once written. A fixture points QZ_HOME at a folder and drops cached data; check_folder then
 * parses each text and binary file with its own readers and fills a loaded_track. check_ride uses
 * that record to follow the ridden line through the gates, and check_with_loader repeats the
 * loading with the track_check program and the game's own code. The same three checks run on small
 * builds with other seeds and on the built rabbithill. So check_folder must succeed before the
 * others are called.
 */
#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/trackgen.h"
#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/shape.h"
#include "support/test_support.h"
#include "track/track.h"
#include "platform/core.h"

namespace {

// The track under test.
track_state generated;

// A data folder (QZ_HOME) the tests write generated files into, or point at the built data.
struct track_folder : ::testing::Test {
    // A member of the fixture, so each test starts with an empty folder of its own.
    temp_dir dir;
    // Must be called again after files are written or the folder changes: names such as
    // @startgate.km are the same in each data folder, and a cached model or shape would hide the
    // new file.
    void use(const std::string& path) {
        setenv("QZ_HOME", path.c_str(), 1);
        data_reset_for_tests();
        model_cache_reset_for_tests();
        shape_reset_for_tests();
    }
    void SetUp() override { use(dir.path); }
    void TearDown() override {
        model_cache_reset_for_tests();
        shape_reset_for_tests();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

// The whole content of a data file (inflated when stored as ".gz"), or false when it won't open.
bool read_data(const std::string& name, std::string* out) {
    data_stream* s = data_open(name.c_str(), "rb");
    if (!s)
        return false;
    // Cleared only once the file is open, so on false the caller's text is left as it was.
    out->clear();
    char buffer[65536];
    int got;
    while ((got = data_read(s, buffer, sizeof buffer)) > 0)
        out->append(buffer, size_t(got));
    data_close(s);
    return true;
}

// True needs more than a decoded picture: both sides must be powers of two. w & (w - 1) clears the
// lowest set bit, so 64 & 63 is 0 and passes, while 96 & 95 is 64 and fails. The sizes are handed
// out even when that test fails.
bool texture_reads(const std::string& name, int* width = nullptr, int* height = nullptr) {
    unsigned char* chain = nullptr;
    int w = 0, h = 0, channels = 0;
    if (!png_read_texture(name.c_str(), &chain, &w, &h, &channels))
        return false;
    free(chain);
    if (width)
        *width = w;
    if (height)
        *height = h;
    return w > 0 && (w & (w - 1)) == 0 && h > 0 && (h & (h - 1)) == 0;
}

// Copies the first w x h x 3 bytes, the full-size picture, out of the reader's buffer and frees
// the buffer, so the caller has nothing to release.
bool rgb_reads(const std::string& name, std::vector<unsigned char>* pixels, int* w, int* h) {
    data_stream* s = data_open(name.c_str(), "rb");
    if (!s)
        return false;
    unsigned char* chain = nullptr;
    int ok = image_read_rgb(s, &chain, w, h);
    data_close(s);
    if (!ok)
        return false;
    pixels->assign(chain, chain + size_t(*w) * size_t(*h) * 3);
    free(chain);
    return true;
}

// Corner surfaces of a tile from its texture's base name: plain "name", variants
// "name-altD", transitions "base-other-MMMM" (first digit bit 3 = low x low z, then bit 2
// high x low z, bit 1 low x high z, bit 0 high x high z). Order: (lo,lo) (hi,lo) (lo,hi) (hi,hi).
std::vector<std::string> tile_corners(const std::string& texture) {
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    std::string base = texture.substr(texture.rfind('/') + 1);
    base = base.substr(0, base.find('.'));
    std::vector<std::string> parts;
    std::stringstream ss(base);
    for (std::string part; std::getline(ss, part, '-');)
        parts.push_back(part);
    // Only three parts with a four-character mask make a transition. "dirt-grass-1000" gives
    // grass, dirt, dirt, dirt: a 1 picks the second name. "dirt-alt2" has two parts and falls
    // through to dirt on all four corners.
    if (parts.size() == 3 && parts[2].size() == 4) {
        std::vector<std::string> c;
        for (int k = 0; k < 4; k++)
            c.push_back(parts[2][size_t(k)] == '1' ? parts[1] : parts[0]);
        return c;
    }
    return {parts[0], parts[0], parts[0], parts[0]};
}

// What the checks learn about a folder, for the checks that follow.
struct loaded_track {
    // p is the number of height samples per side, 2^(depth + 1) + 1, and extent the ground they
    // span. Depth 7 at a spacing of 5 gives 257 samples and 256 x 5 = 1280 ft.
    int depth = 0, p = 0;
    float spacing = 0, extent = 0;
    // Row by row: the sample at column i (x) and row j (z) is at j * p + i.
    std::vector<float> heights;
    std::vector<std::array<float, 4>> gates;  // x, y, z, heading
    // The centre is (x, z) and (dx, dz) the forward direction. The heights in the file are left
    // out, because passing a gate is judged on the ground plan.
    struct cp {
        float radius, x, z, dx, dz;
    };
    std::vector<cp> checkpoints;
    std::vector<int> firstlap, normallap;
    // Blends the four samples around a point. At spacing 5, x = 12 gives fx = 2.4: columns 2 and 3
    // with weights 0.6 and 0.4. Points off the map take the value at its border.
    float height(float x, float z) const {
        float fx = std::clamp(x / spacing, 0.0f, float(p - 1)), fz = std::clamp(z / spacing, 0.0f, float(p - 1));
        // Stopping at p - 2 keeps i + 1 and j + 1 inside the array. On the far border i is p - 2
        // and u is 1, so the last sample is still used in full.
        int i = std::min(int(fx), p - 2), j = std::min(int(fz), p - 2);
        float u = fx - float(i), v = fz - float(j);
        auto at = [&](int a, int b) { return heights[size_t(b) * size_t(p) + size_t(a)]; };
        return (at(i, j) * (1 - u) + at(i + 1, j) * u) * (1 - v) + (at(i, j + 1) * (1 - u) + at(i + 1, j + 1) * u) * v;
    }
};

// A checkpoint is passed by a front wheel inside its radius on the forward side of its line.
bool passes(const loaded_track::cp& c, float x, float z) {
    // The dot product with the forward direction is zero on the line and positive past it. With
    // radius 20, centre (100, 50) and forward (1, 0), the point (110, 50) passes and (95, 50)
    // doesn't. Only the sign counts, so the direction needn't have length 1.
    float dx = x - c.x, dz = z - c.z;
    return dx * dx + dz * dz <= c.radius * c.radius && dx * c.dx + dz * c.dz >= 0;
}

// Reads every file of a generated folder through the data layer and checks it; fills *t.
void check_folder(const std::string& folder, const std::string& title, loaded_track* t) {
    const std::string at = "@" + folder + "/";
    std::string text;

    // Heights: header, inline samples, nothing after them.
    ASSERT_TRUE(read_data(at + "terrain.hf", &text));
    float lo = 0, hi = 0;
    int used = 0;
    // %n isn't counted in the result, hence 4. The space before it skips the gap after the last
    // number, so used is the position of the colon.
    ASSERT_EQ(sscanf(text.c_str(), "%d %f %f %f %n", &t->depth, &t->spacing, &lo, &hi, &used), 4);
    ASSERT_GE(t->depth, 6);
    ASSERT_LE(t->depth, 11);
    ASSERT_LE(lo, hi);
    // The depth limits above keep p between 129 and 4097, which bounds the shift and the arrays
    // sized from it.
    t->p = (1 << (t->depth + 1)) + 1;
    t->extent = float(t->p - 1) * t->spacing;
    ASSERT_EQ(text[size_t(used)], ':');
    // After the colon come exactly two bytes per sample: 257 x 257 x 2 = 132098 for a depth of 7.
    // One byte more or less fails.
    ASSERT_EQ(text.size(), size_t(used) + 1 + size_t(t->p) * size_t(t->p) * 2);
    t->heights.resize(size_t(t->p) * size_t(t->p));
    for (size_t k = 0; k < t->heights.size(); k++) {
        // Low byte first. 0 stands for lo and 65535 for hi, with the steps between spread evenly.
        // The shading test below compares bytes computed from these floats, so even a rounding
        // change here can show up there.
        unsigned v = (unsigned char)text[size_t(used) + 1 + 2 * k] | unsigned((unsigned char)text[size_t(used) + 2 + 2 * k]) << 8;
        t->heights[k] = (hi - lo) * float(v) * (1.0f / 65535.0f) + lo;
    }

    // Shading: P x P, and what the lighting's sun gives on the heights as read.
    std::vector<unsigned char> shading;
    int w = 0, h = 0;
    ASSERT_TRUE(rgb_reads(at + "shadingx2.ppm", &shading, &w, &h));
    ASSERT_EQ(w, t->p);
    ASSERT_EQ(h, t->p);

    ASSERT_TRUE(read_data(at + "lighting", &text));
    float sun[3] = {0, 0, 0}, colour[3] = {0, 0, 0}, ambient[3] = {0, 0, 0};
    int flares = 0, flare_closed = 0;
    {
        std::stringstream ss(text);
        const std::set<std::string> known = {"sun_vector", "sun_color", "ambient", "global_ambient", "fog",
                                             "flare_element", "flare_vector", "flare_point"};
        for (std::string line; std::getline(ss, line);) {
            // A line without a space is all key, so a blank or misspelt line fails the keyword
            // test as well.
            std::string key = line.substr(0, line.find(' '));
            EXPECT_TRUE(known.count(key)) << "a keyword the reader stops at: " << line;
            const char* rest = line.c_str() + key.size();
            if (key == "sun_vector")
                EXPECT_EQ(sscanf(rest, " [ %f %f %f ]", &sun[0], &sun[1], &sun[2]), 3);
            else if (key == "sun_color")
                EXPECT_EQ(sscanf(rest, " [ %f %f %f ]", &colour[0], &colour[1], &colour[2]), 3);
            else if (key == "ambient")
                EXPECT_EQ(sscanf(rest, " [ %f %f %f ]", &ambient[0], &ambient[1], &ambient[2]), 3);
            else if (key == "fog") {
                float f[4];
                EXPECT_EQ(sscanf(rest, " [ %f %f %f ] %f", &f[0], &f[1], &f[2], &f[3]), 4);
            } else if (key == "flare_element") {
                float f[6];
                char name[1024];
                // An ASSERT, unlike its neighbours, because name holds nothing readable unless all
                // 7 values were found.
                ASSERT_EQ(sscanf(rest, " [ %f %f ] [ %f %f %f ] %f %1023s", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], name), 7);
                EXPECT_TRUE(texture_reads(name)) << name;
                flares++;
            } else if (key == "flare_vector")
                flare_closed = flares;
        }
    }
    EXPECT_GE(flares, 1);
    // flare_closed takes the running count at each flare_vector line. Two elements, a vector and
    // then a third element would leave it at 2 against 3.
    EXPECT_EQ(flare_closed, flares) << "every flare element belongs to a closed flare";
    float len = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
    // A zero vector would make the scaling below divide by zero.
    ASSERT_GT(len, 0);
    for (float& s : sun)
        s *= 1.0f / len;  // as the lighting reader normalises it
    int mismatched = 0;
    // Every third sample in both directions is enough to show a difference: at 257 per side that
    // is 86 x 86 = 7396 samples rather than 66049.
    for (int j = 0; j < t->p; j += 3)
        for (int i = 0; i < t->p; i += 3) {
            unsigned char want[3];
            // Shaded from the heights as read back, not from those the generator worked with, so
            // the loss in storing them as 16 bits is part of the test.
            trackgen_shade(t->heights.data(), t->p, t->spacing, sun, colour, ambient, i, j, want);
            mismatched += memcmp(want, &shading[(size_t(j) * size_t(t->p) + size_t(i)) * 3], 3) != 0;
        }
    EXPECT_EQ(mismatched, 0) << "shading differs from the heights as the game reads them";

    // Tile table and map: every texture reads, the map's indices are in range, neighbouring
    // tiles agree on the surfaces of their shared corners, and tile 0 is the track dirt.
    ASSERT_TRUE(read_data(at + "tileinfo", &text));
    // The position in this list is the tile number the map uses. Each addtile line adds the
    // texture in force at that point, so one texture may fill several places.
    std::vector<std::string> textures;
    {
        std::stringstream ss(text);
        std::string current;
        for (std::string line; std::getline(ss, line);) {
            std::string key = line.substr(0, line.find(' '));
            EXPECT_TRUE(key == "texture" || key == "friction" || key == "roll_resist" || key == "roost" || key == "addtile")
                << line;
            if (key == "texture")
                current = line.substr(8);
            if (key == "friction") {
                float mu, speed;
                EXPECT_EQ(sscanf(line.c_str(), "friction %f %f", &mu, &speed), 2);
                EXPECT_GT(mu, 0.3f);
                EXPECT_LT(mu, 1.5f);
            }
            if (key == "addtile")
                textures.push_back(current);
        }
    }
    ASSERT_GE(textures.size(), 1u);
    // The map stores a tile as one byte, so number 255 is the last it can name.
    ASSERT_LE(textures.size(), 256u);
    EXPECT_EQ(tile_corners(textures[0]), std::vector<std::string>(4, "dirt"));
    // Collected in a pass of its own, since a transition may be listed before the plain tiles it
    // joins. Variants count as plain, as their four corners are alike.
    std::set<std::string> surfaces;
    for (const std::string& name : textures) {
        // Every tile texture must come from the track's own folder, not from the shared pieces.
        EXPECT_EQ(name.rfind(at, 0), 0u) << name;
        EXPECT_TRUE(texture_reads(name)) << name;
        std::vector<std::string> c = tile_corners(name);
        if (c[0] == c[1] && c[1] == c[2] && c[2] == c[3])
            surfaces.insert(c[0]);
    }
    for (const std::string& name : textures)
        for (const std::string& c : tile_corners(name))
            EXPECT_TRUE(surfaces.count(c)) << name << " shows a surface no plain tile has";
    ASSERT_TRUE(read_data(at + "tilemap", &text));
    // A tile covers two height steps each way: depth 7 has 128 tiles and 256 steps per side.
    int tiles = 1 << t->depth;
    ASSERT_EQ(text.size(), size_t(tiles) * size_t(tiles));
    int seams = 0;
    for (int tz = 0; tz < tiles; tz++)
        for (int tx = 0; tx < tiles; tx++) {
            size_t tile = (unsigned char)text[size_t(tz) * size_t(tiles) + size_t(tx)];
            ASSERT_LT(tile, textures.size());
            std::vector<std::string> c = tile_corners(textures[tile]);
            // Corners 1 and 3 are this tile's high-x side and must equal 0 and 2, the low-x side
            // of the next tile. Looking only towards higher x and z visits each shared edge once.
            if (tx + 1 < tiles) {
                auto r = tile_corners(textures[(unsigned char)text[size_t(tz) * size_t(tiles) + size_t(tx) + 1]]);
                seams += c[1] != r[0] || c[3] != r[2];
            }
            if (tz + 1 < tiles) {
                // Along z the pairs differ: corners 2 and 3 here meet 0 and 1 of the tile in the
                // next row.
                auto d = tile_corners(textures[(unsigned char)text[size_t(tz + 1) * size_t(tiles) + size_t(tx)]]);
                seams += c[2] != d[0] || c[3] != d[1];
            }
        }
    EXPECT_EQ(seams, 0) << "neighbouring tiles disagree about a shared corner";

    // The course.
    ASSERT_TRUE(read_data(at + "timing_gates", &text));
    {
        std::stringstream ss(text);
        std::string word;
        // The word is read with >>, which leaves the end of its line behind; the getline after it
        // takes that away, or the first gate would read as empty.
        ss >> word;
        ASSERT_EQ(word, "startinggate:");
        std::string line;
        std::getline(ss, line);
        // The loop also consumes the "checkpoints:" heading, so the next loop starts on the first
        // checkpoint. The same holds for "firstlap:".
        while (std::getline(ss, line) && line != "checkpoints:") {
            std::array<float, 4> g{};
            ASSERT_EQ(sscanf(line.c_str(), " [ %f %f %f ] %f", &g[0], &g[1], &g[2], &g[3]), 4) << line;
            // Headings are in radians and stay within half a turn either way.
            EXPECT_GE(g[3], -3.14159265f);
            EXPECT_LE(g[3], 3.14159265f);
            t->gates.push_back(g);
        }
        while (std::getline(ss, line) && line != "firstlap:") {
            loaded_track::cp c{};
            float y0, y1;
            // Radius, centre, then direction. y0 and y1 only take up their places in the line.
            ASSERT_EQ(sscanf(line.c_str(), "%f [ %f %f %f ] [ %f %f %f ]", &c.radius, &c.x, &y0, &c.z, &c.dx, &y1, &c.dz), 7);
            t->checkpoints.push_back(c);
        }
        // Each lap's list of checkpoint numbers stands on a single line under its heading.
        std::getline(ss, line);
        for (std::stringstream l(line); l >> word;)
            t->firstlap.push_back(std::stoi(word));
        std::getline(ss, line);
        EXPECT_EQ(line, "normallap:");
        std::getline(ss, line);
        for (std::stringstream l(line); l >> word;)
            t->normallap.push_back(std::stoi(word));
    }
    ASSERT_GE(t->gates.size(), 1u);
    ASSERT_LE(t->gates.size(), 40u);
    ASSERT_GE(t->checkpoints.size(), 6u);
    ASSERT_FALSE(t->firstlap.empty());
    ASSERT_FALSE(t->normallap.empty());
    EXPECT_EQ(t->firstlap.back(), t->normallap.back()) << "one lap line ends both lists";
    for (const auto* list : {&t->firstlap, &t->normallap})
        for (int k : *list) {
            // check_ride uses these numbers as indices, so a bad one has to stop the test here.
            ASSERT_GE(k, 0);
            ASSERT_LT(k, int(t->checkpoints.size())) << "all checkpoints timed";
        }
    const float margin = 20.0f;
    auto inside = [&](float x, float z) { return x >= margin && z >= margin && x <= t->extent - margin && z <= t->extent - margin; };
    // Forty starters are placed. When there are fewer gates than that, further rows form behind:
    // with 20 gates, slot 25 takes gate 5 in row 1.
    for (size_t slot = 0; slot < 40; slot++) {
        const auto& g = t->gates[slot % t->gates.size()];
        // The division is between whole numbers, so row is 0 for the first full set of gates, 1
        // for the second, and so on.
        float row = float(slot / t->gates.size());
        float bx = std::sin(g[3]), bz = std::cos(g[3]);
        // Row 0 stands 10 x 0.0625 = 0.625 ft from the gate along (sin, cos) of the heading and
        // row 1 at 10.625 ft. The second test takes a point 3 ft to the other side of the gate.
        EXPECT_TRUE(inside(g[0] + bx * 10.0f * (row + 0.0625f), g[2] + bz * 10.0f * (row + 0.0625f))) << slot;
        EXPECT_TRUE(inside(g[0] - 3.0f * bx, g[2] - 3.0f * bz)) << slot;
    }
    for (const auto& c : t->checkpoints)
        EXPECT_TRUE(inside(c.x, c.z));

    // Objects: every statue's model, texture and shape load; billboards, decals and flaggers
    // name textures that read.
    ASSERT_TRUE(read_data(at + "statues", &text));
    {
        std::stringstream ss(text);
        int count = 0;
        for (std::string line; std::getline(ss, line);) {
            float x, hag, z, heading;
            char model[1024], texture[1024], shape_name[1024];
            // ASSERT, as the three names are passed on to the loaders and are unset unless all 7
            // values were read.
            ASSERT_EQ(sscanf(line.c_str(), " [ %f %f %f ] %f %1023s %1023s %1023s", &x, &hag, &z, &heading, model, texture, shape_name), 7);
            EXPECT_TRUE(inside(x, z)) << line;
            EXPECT_LT(heading, 3.25f) << "no facing statues";
            model_mesh* m = model_get(model);
            ASSERT_NE(m, nullptr) << model;
            EXPECT_GT(m->triangle_count, 0);
            EXPECT_TRUE(texture_reads(texture)) << texture;
            const shape* s = load_shape(shape_name);
            ASSERT_NE(s, nullptr) << shape_name;
            EXPECT_GT(s->count, 0);
            // Each sphere of the shape must have a radius from 0.2 to 2.0 and a positive k.
            for (int k = 0; k < s->count; k++) {
                EXPECT_GE(s->spheres[k].radius, 0.2f);
                EXPECT_LE(s->spheres[k].radius, 2.0f);
                EXPECT_GT(s->spheres[k].k, 0);
            }
            count++;
        }
        EXPECT_GT(count, 100);
    }
    ASSERT_TRUE(read_data(at + "billboards", &text));
    {
        std::stringstream ss(text);
        int count = 0;
        // The count goes up in the loop header, so each line read counts once.
        for (std::string line; std::getline(ss, line); count++) {
            float x, hag, z, size, aspect;
            char texture[1024];
            ASSERT_EQ(sscanf(line.c_str(), " [ %f %f %f ] %f %f %1023s", &x, &hag, &z, &size, &aspect, texture), 6);
            EXPECT_TRUE(inside(x, z));
            EXPECT_TRUE(texture_reads(texture)) << texture;
        }
        EXPECT_GT(count, 0);
    }
    ASSERT_TRUE(read_data(at + "decals", &text));
    {
        std::stringstream ss(text);
        for (std::string line; std::getline(ss, line);) {
            float x, z, angle, size, aspect;
            char texture[1024];
            ASSERT_EQ(sscanf(line.c_str(), " [ %f %f ] %f %f %f %1023s", &x, &z, &angle, &size, &aspect, texture), 6);
            EXPECT_TRUE(texture_reads(texture)) << texture;
        }
    }
    ASSERT_TRUE(read_data(at + "flaggers", &text));
    {
        // 23 values are expected: 9 numbers and 5 names, then 5 numbers and 4 names. The second
        // position reuses v[0] to v[2], which is fine because only the count and the names are
        // tested.
        float v[11];
        char names[9][1024];
        int n = 0;
        ASSERT_EQ(sscanf(text.c_str(),
                         " [ %f %f %f ] [ %f %f %f ] %f %f %f %1023s %1023s %1023s %1023s %1023s"
                         " [ %f %f %f ] %f %f %1023s %1023s %1023s %1023s %n",
                         &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], names[0], names[1], names[2],
                         names[3], names[4], &v[0], &v[1], &v[2], &v[9], &v[10], names[5], names[6], names[7],
                         names[8], &n),
                  23);
        // n is where reading stopped after the trailing white space, so a third entry would leave
        // it short of the text's size.
        EXPECT_EQ(size_t(n), text.size()) << "start flagger and lap board only";
        for (auto& name : names)
            EXPECT_TRUE(texture_reads(name)) << name;
    }

    ASSERT_TRUE(read_data(at + "desc", &text));
    EXPECT_EQ(text.substr(0, text.find('\n')), title);
    int mw = 0, mh = 0;
    EXPECT_TRUE(texture_reads(at + "map.png", &mw, &mh));
    EXPECT_EQ(mw, mh);
}

// Walks the ridden line (the centreline and lines near both edges) from the grid through two
// laps and checks that the gates fall in list order: none early, none skipped, and all of them.
void check_ride(const loaded_track& t, uint32_t seed) {
    std::vector<course_sample> ride = course_ride(rabbithill_course(), seed);
    ASSERT_FALSE(ride.empty());
    // The first lap's gates and then one normal lap's, in the order a rider must meet them.
    std::vector<int> order = t.firstlap;
    order.insert(order.end(), t.normallap.begin(), t.normallap.end());
    for (float offset : {0.0f, -12.0f, 12.0f}) {
        size_t next = 0;
        for (const course_sample& s : ride) {
            // (-tz, tx) is the travel direction turned by a right angle, so the offset moves the
            // line sideways: going along (1, 0), an offset of 12 adds 12 to z.
            float x = s.x - s.tz * offset, z = s.z + s.tx * offset;
            // At most one gate is taken per sample, and the search moves on at once, so a gate
            // just passed can't be mistaken for one reached early.
            if (next < order.size() && passes(t.checkpoints[size_t(order[next])], x, z)) {
                next++;
                continue;
            }
            // Only the next two gates are tried. Waiting for entry 3, it looks at 4 and 5. Looking
            // further ahead would reach the same checkpoints in the following lap, which the line
            // may well be near.
            for (size_t ahead = next + 1; ahead <= next + 2 && ahead < order.size(); ahead++)
                ASSERT_FALSE(passes(t.checkpoints[size_t(order[ahead])], x, z))
                    << "gate " << order[ahead] << " reached before gate " << order[next] << " at " << x << ", " << z
                    << " (offset " << offset << ")";
        }
        // A skipped gate leaves next stuck at it, so it shows up here even if nothing was reached
        // early.
        EXPECT_EQ(next, order.size()) << "offset " << offset;
    }
}

// The game's own loader on a folder: the headless checker finds no problem (every file opens,
// every tile texture loads, no shape is missing, the course is accepted), and the shading the
// terrain computes from the loaded heights and light is the shading stored.
void check_with_loader(const std::string& data_dir, const std::string& folder, int gates, int checkpoints) {
    const std::string command = "'" + std::string(RUTTMORE_TOOLS_DIR) + "/track_check' --data '" + data_dir + "' '" +
                                folder + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    // Asked apart from the exit status, so that a printed warning fails the test even beside a
    // status of 0.
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;

    track_list_build();
    // The folder must be set before track_load, and track_list_build has to run against the
    // current QZ_HOME: the caller has pointed it at this data with use().
    generated.dir = string_intern(folder.c_str());
    ASSERT_EQ(track_load(&generated), 1);
    const course& c = generated.timing;
    EXPECT_EQ(c.start_gate_count, gates);
    EXPECT_EQ(c.checkpoint_count, checkpoints);
    // The first lap is timed at one checkpoint fewer than a normal lap.
    EXPECT_EQ(c.first_lap_timed, checkpoints - 1);
    EXPECT_EQ(c.normal_lap_timed, checkpoints);
    const terrain& t = generated.ground;
    int mismatched = 0;
    for (int j = 0; j < t.samples_per_side; j += 2)
        for (int i = 0; i < t.samples_per_side; i += 2) {
            unsigned char rgb[3];
            // Here the game computes the shade from its own loaded heights and light, whereas
            // check_folder used the generator's formula. Together they tie both formulas to the
            // stored bytes.
            terrain_shade_sample(&t, i, j, rgb);
            mismatched += memcmp(rgb, &t.shading[(size_t(j) * size_t(t.samples_per_side) + size_t(i)) * 3], 3) != 0;
        }
    EXPECT_EQ(mismatched, 0) << "the game's shading differs from the stored one";
    // The record is shared by all calls, and the seeds test makes several in a row, so it is
    // emptied and the track list cleared before the next folder loads.
    track_free(&generated);
    generated.dir = nullptr;
    track_folder_list.clear();
}

// Keyed by name, so two builds compare equal whatever order they return their files in.
std::map<std::string, std::string> as_map(const std::vector<trackgen_file>& files) {
    std::map<std::string, std::string> m;
    for (const auto& f : files)
        m[f.name] = f.bytes;
    return m;
}

// A small, coarse build of the course: quick to make, the same formats.
trackgen_params small(uint32_t seed) {
    // Depth 7 at 5 ft gives 1280 ft of ground. The folder is named after the seed, "gen/s5" for 5,
    // so several seeds can share a data folder.
    trackgen_params p;
    p.folder = "gen/s" + std::to_string(seed);
    p.title = "Seed " + std::to_string(seed);
    p.seed = seed;
    p.depth = 7;
    p.spacing = 5.0f;
    return p;
}

TEST(trackgen, same_seed_gives_the_same_bytes_and_others_differ) {
    std::string error;
    auto a = as_map(generate_track(rabbithill_course(), small(5), &error));
    ASSERT_FALSE(a.empty()) << error;
    auto b = as_map(generate_track(rabbithill_course(), small(5), &error));
    EXPECT_TRUE(a == b);
    trackgen_params other = small(6);
    // Both builds write under the same folder name; otherwise the lookup of gen/s5/terrain.hf in
    // the second one would throw.
    other.folder = small(5).folder;
    auto c = as_map(generate_track(rabbithill_course(), other, &error));
    EXPECT_NE(a.at("gen/s5/terrain.hf"), c.at("gen/s5/terrain.hf"));
    EXPECT_EQ(as_map(generate_global_pieces()), as_map(generate_global_pieces()));
}

TEST(trackgen, refuses_parameters_out_of_range) {
    struct bad {
        int depth;
        float spacing;
        const char* folder;
    };
    // Depths 5 and 12 lie just outside the 6 to 11 that check_folder accepts. NAN needs its own
    // row because every ordering comparison with it is false, so a test like spacing <= 0 lets it
    // through. "../x" would climb out of the data folder.
    for (const bad& c : {bad{5, 5, "x"}, bad{12, 5, "x"}, bad{7, 0, "x"}, bad{7, NAN, "x"}, bad{7, 5, "../x"},
                         bad{6, 1.0f, "x"}}) {  // the last: the course does not fit 128 ft
        trackgen_params p = small(1);
        p.depth = c.depth, p.spacing = c.spacing, p.folder = c.folder;
        std::string error;
        EXPECT_TRUE(generate_track(rabbithill_course(), p, &error).empty()) << c.depth << " " << c.spacing;
        // A refusal must say why, not just return no files.
        EXPECT_FALSE(error.empty());
    }
}

TEST_F(track_folder, other_seeds_give_valid_folders) {
    for (uint32_t seed : {2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::string error;
        std::vector<trackgen_file> files = generate_track(rabbithill_course(), small(seed), &error);
        ASSERT_FALSE(files.empty()) << error;
        ASSERT_TRUE(write_trackgen_files(dir.path, files, &error)) << error;
        ASSERT_TRUE(write_trackgen_files(dir.path, generate_global_pieces(), &error)) << error;
        // SetUp looked at this folder while it was still empty, and an earlier seed may have left
        // shared models in the caches.
        use(dir.path);
        loaded_track t;
        check_folder(small(seed).folder, small(seed).title, &t);
        // An ASSERT inside check_folder returns from that function only. Going on would ride a
        // course with missing gates or heights.
        if (HasFatalFailure())
            return;
        check_ride(t, seed);
        check_with_loader(dir.path, small(seed).folder, 40, int(t.checkpoints.size()));
    }
}

TEST(trackgen, shading_follows_the_formula) {
    // Flat ground under a sun straight up: (1 + 0.5) x 127.5 -> 191; a 45-degree slope along x
    // gives a normal of (-1, 1, 0)/sqrt 2, so (0.7071 + 0.5) x 127.5 -> 153; a sun from the side
    // facing away from that slope gives the ambient alone.
    const int p = 5;
    // Heights rise 2 per sample along x, and the spacing passed below is 2.0, which makes the 45
    // degrees.
    std::vector<float> flat(p * p, 3.0f), slope(p * p);
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++)
            slope[size_t(j * p + i)] = 2.0f * float(i);
    const float up[3] = {0, 1, 0}, away[3] = {1, 0, 0}, white[3] = {1, 1, 1}, half[3] = {0.5f, 0.5f, 0.5f};
    struct row {
        const std::vector<float>* h;
        const float* sun;
        int want;
    };
    // Results are cut off, not rounded: 1.2071 x 127.5 is 153.9 and gives 153, and 0.5 x 127.5 =
    // 63.75 gives 63. In the last row the light's share would be negative and must count as zero,
    // leaving only the ambient.
    for (const row& r : {row{&flat, up, 191}, row{&slope, up, 153}, row{&slope, away, 63}}) {
        unsigned char out[3];
        // Sample (2, 2) is the middle of the 5 x 5 grid, so it has neighbours on each side.
        trackgen_shade(r.h->data(), p, 2.0f, r.sun, white, half, 2, 2, out);
        EXPECT_EQ(out[0], r.want);
        EXPECT_EQ(out[2], r.want);
    }
}

// The data build's own track and shared pieces, as the game will find them.
TEST_F(track_folder, built_rabbithill_is_a_real_track) {
    use(RUTTMORE_DATA_DIR);
    loaded_track t;
    check_folder("rabbithill", "Rabbit Hill", &t);
    if (HasFatalFailure())
        return;
    // The ride must come from the seed the data was built with; another could bend the line away
    // from the stored gates.
    check_ride(t, trackgen_params{}.seed);
    check_with_loader(RUTTMORE_DATA_DIR, "rabbithill", 40, int(t.checkpoints.size()));
    EXPECT_GE(t.depth, 9);
    EXPECT_EQ(t.gates.size(), 40u);
    EXPECT_GE(t.checkpoints.size(), 10u);
    EXPECT_LE(t.checkpoints.size(), 16u);

    std::vector<course_sample> ride = course_ride(rabbithill_course(), trackgen_params{}.seed);
    // The ride repeats the loop: its first repeated point marks one lap.
    std::map<std::pair<float, float>, size_t> seen;
    size_t laps_from = 0, second = 0;
    // The map is keyed on exact floats, which works because a later lap repeats the very same
    // points. insert leaves the older entry alone and returns it, so laps_from is where the loop
    // begins and second where it comes round; anything ridden before the loop is left out.
    for (size_t k = 0; k < ride.size() && !second; k++) {
        auto [it, fresh] = seen.insert({{ride[k].x, ride[k].z}, k});
        if (!fresh)
            laps_from = it->second, second = k;
    }
    ASSERT_GT(second, laps_from);
    float lap = 0;
    // Adds up the pieces between neighbouring points, the closing one included, as point second is
    // the same place as laps_from.
    for (size_t k = laps_from + 1; k <= second; k++)
        lap += std::hypot(ride[k].x - ride[k - 1].x, ride[k].z - ride[k - 1].z);
    EXPECT_GE(lap, 3000.0f);
    EXPECT_LE(lap, 5000.0f);

    // The start: flat across every gate from 20 ft behind to 40 ft ahead.
    float h0 = t.height(t.gates[0][0], t.gates[0][2]);
    // The gates face +x, so ahead is simply added to x. Heights are compared with the one at the
    // first gate, which also makes the gates level with each other.
    for (const auto& g : t.gates)
        for (float ahead = -20; ahead <= 40; ahead += 2)
            EXPECT_NEAR(t.height(g[0] + ahead, g[2]), h0, 0.05f);
    // Along the lap: no face steeper than 40 degrees, and jump lips (a face of 15 degrees or
    // more followed by a drop) of which there are plenty.
    int lips = 0;
    float steepest = 0;
    bool climbing = false;
    // Slopes are taken across two samples at a time. The walk goes from the start of the loop to
    // the end of the ride, which is two laps.
    for (size_t k = laps_from; k + 2 < ride.size(); k += 2) {
        float a = t.height(ride[k].x, ride[k].z), b = t.height(ride[k + 2].x, ride[k + 2].z);
        float d = std::hypot(ride[k + 2].x - ride[k].x, ride[k + 2].z - ride[k].z);
        // 57.29578 turns radians into degrees: a rise of 1.5 over 4 ft gives about 20.6.
        float angle = std::atan2(b - a, d) * 57.29578f;
        // Downhill faces count as well, through fabs.
        steepest = std::max(steepest, std::fabs(angle));
        if (angle >= 15.0f)
            climbing = true;
        else if (angle < 0 && climbing) {
            // A lip is counted at the first drop after a steep climb, and gentler rises between
            // them don't cancel it. Angles of 5, 18, 8, -3, -10, 20, -2 give two lips.
            lips++;
            climbing = false;
        }
    }
    EXPECT_LE(steepest, 40.0f);
    // Halved for the two laps, so at least 16 must be found in all.
    EXPECT_GE(lips / 2, 8) << "lips per lap";
}

TEST_F(track_folder, built_shared_pieces_read_back) {
    use(RUTTMORE_DATA_DIR);
    // The gate's bar: hinged at the origin, lying flat towards +z.
    model_mesh* gate = model_get("@startgate.km");
    ASSERT_NE(gate, nullptr);
    // Starts from values beyond any real vertex, so the first one replaces them. Positions are x,
    // y, z in turn: 3 * v + 1 is y and 3 * v + 2 is z.
    float min_z = 1e9f, max_z = -1e9f, max_y = -1e9f;
    for (int v = 0; v < gate->vertex_count; v++) {
        min_z = std::min(min_z, gate->positions[3 * v + 2]);
        max_z = std::max(max_z, gate->positions[3 * v + 2]);
        max_y = std::max(max_y, gate->positions[3 * v + 1]);
    }
    // Together these say the bar hardly reaches behind its hinge, extends more than 1.5 forward
    // and stays below 0.4 in height.
    EXPECT_GT(min_z, -0.25f);
    EXPECT_GT(max_z, 1.5f);
    EXPECT_LT(max_y, 0.4f);
    std::vector<unsigned char> px;
    int w = 0, h = 0;
    EXPECT_TRUE(rgb_reads("@startgate.ppm", &px, &w, &h));
    const shape* s = load_shape("@startgate.shp");
    ASSERT_NE(s, nullptr);
    EXPECT_GT(s->count, 0);
    EXPECT_TRUE(texture_reads("@roost.png"));
    // The sky's faces meet without a seam on the screen. The sky box shows each picture from 1/128
    // to 127/128 (filtered between texels), so the colours there along a shared cube edge must
    // agree: each side's right edge with the next side's left, each side's top edge with the top
    // picture's edge between the same corners (the top's first row south, first column west).
    std::vector<unsigned char> faces[5];
    const char* names[5] = {"@sky-n.ppm", "@sky-e.ppm", "@sky-s.ppm", "@sky-w.ppm", "@sky-u.ppm"};
    for (int f = 0; f < 5; f++) {
        ASSERT_TRUE(rgb_reads(names[f], &faces[f], &w, &h)) << names[f];
        // All five must have this size, because sample() uses the one w and h for every face.
        ASSERT_EQ(w, 256) << names[f];
        ASSERT_EQ(h, 256) << names[f];
    }
    const auto sample = [&](int f, float s, float t, int c) {
        // Texel centres lie at half positions, hence the 0.5. For s = 1/128, fx = 2 - 0.5 = 1.5,
        // halfway between texels 1 and 2; for 127/128 it is 253.5. Coordinates must stay off the
        // picture's border: s = 0 would ask for texel -1.
        const float fx = s * float(w) - 0.5f, fy = t * float(h) - 0.5f;
        const int x = int(std::floor(fx)), y = int(std::floor(fy));
        const float ax = fx - float(x), ay = fy - float(y);
        const auto at = [&](int i, int j) {
            return float(faces[f][(size_t(j) * size_t(w) + size_t(i)) * 3 + size_t(c)]);
        };
        return (at(x, y) * (1 - ax) + at(x + 1, y) * ax) * (1 - ay) +
               (at(x, y + 1) * (1 - ax) + at(x + 1, y + 1) * ax) * ay;
    };
    // The same edge as seen in two pictures: a0 to a1 on face a and b0 to b1 on face b. Both must
    // run the same way, so that equal fractions of the way are the same point in the sky.
    struct edge {
        int a;
        float a0[2], a1[2];
        int b;
        float b0[2], b1[2];
    };
    const float lo = 1 / 128.0f, hi = 127 / 128.0f;
    // The top picture's corners below the north-west, north-east, south-east and south-west
    // corners of the box: side f's top edge runs from corner f to corner f + 1.
    const float top[4][2] = {{lo, hi}, {hi, hi}, {hi, lo}, {lo, lo}};
    std::vector<edge> edges;
    for (int f = 0; f < 4; f++) {
        // The remainder joins the last side back to the first: face 3's right edge meets face 0's
        // left.
        edges.push_back({f, {hi, lo}, {hi, hi}, (f + 1) % 4, {lo, lo}, {lo, hi}});
        // For f = 0 this is the top picture's last row from left to right; for f = 2 it is the
        // first row from right to left, since that side is seen from the other direction.
        edges.push_back({f, {lo, lo}, {hi, lo}, 4, {top[f][0], top[f][1]}, {top[(f + 1) % 4][0], top[(f + 1) % 4][1]}});
    }
    for (const edge& e : edges) {
        double diff = 0, worst = 0;
        // The visible edge is 126/128 of 256 texels, which is 252, so there is one step per texel.
        // With the half step in q, fx comes to 2, 3, 4 and so on along the edge.
        const int steps = 252;
        for (int k = 0; k < steps; k++) {
            const float q = (float(k) + 0.5f) / float(steps);
            double d = 0;
            for (int c = 0; c < 3; c++)
                d += std::fabs(sample(e.a, e.a0[0] + (e.a1[0] - e.a0[0]) * q, e.a0[1] + (e.a1[1] - e.a0[1]) * q, c) -
                               sample(e.b, e.b0[0] + (e.b1[0] - e.b0[0]) * q, e.b0[1] + (e.b1[1] - e.b0[1]) * q, c));
            // The three channels are averaged, on the 0 to 255 scale.
            diff += d / 3;
            worst = std::max(worst, d / 3);
        }
        // Two limits: the mean catches a faint difference along a whole edge, the worst value a
        // single bad spot that the mean would hide.
        EXPECT_LT(diff / steps, 0.5) << names[e.a] << " against " << names[e.b];
        EXPECT_LT(worst, 4.0) << names[e.a] << " against " << names[e.b];
    }
    EXPECT_TRUE(rgb_reads("@sky-env.ppm", &px, &w, &h));
}

}  // namespace
