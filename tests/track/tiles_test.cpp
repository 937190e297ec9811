/*
 * Feeds small tileinfo and texturelist texts to the track's two tile parsers and checks the
 * per-tile arrays they fill in a terrain. Each test builds a case object that writes the text into
 * a fixture folder, opens it as a data stream and picks the parser by file name. The assertions
 * then read friction and rolling resistance curves, roost slots, texture names and tile codes
 * straight from the terrain. The console message list is shared state: a test for valid input
 * expects it empty, and the warning test compares it whole.
 */
#include <gtest/gtest.h>

#include "track/terrain_fixtures.h"

namespace {

// This is exactly 2 to the power of -20, so the float comparisons below can be exact. A point
// given with key 0 or -1 is expected to be stored at this key, which keeps it apart from the key 0
// of unused slots.
constexpr float key_min = 9.5367431640625e-07f;

// Parses a tileinfo text through a file in the fixture's data folder.
struct tileinfo_case {
    // Must stay declared before t: members are initialised in declaration order, and t takes its
    // pointer from this fixture. The fixture owns the terrain, so the pointer is good only as long
    // as the case lives.
    track_fixture f;
    terrain* t = f.t.get();
    // The file name selects the parser: exactly "tileinfo" goes to tileinfo_parse, and another
    // name goes to texturelist_read. Both are expected to return 1 even for texts with bad lines.
    explicit tileinfo_case(const std::string& text, const char* file = "tileinfo") {
        write_file(f.dir / "t/dirt.png", "x");
        write_file(f.dir / "t/grass.png", "x");
        write_file(f.dir / "t/my tex.png", "x");
        write_file(f.dir / "roost.png", "x");
        write_file(f.dir / ("t/" + std::string(file)), text);
        data_reset_for_tests();
        data_stream* s = data_open(("@t/" + std::string(file)).c_str(), "rb");
        if (std::string(file) == "tileinfo")
            EXPECT_EQ(tileinfo_parse(t, s), 1);
        else
            EXPECT_EQ(texturelist_read(t, s), 1);
        // The case opened the stream, so it closes it; the parsers only read from it.
        data_close(s);
    }
};

// The friction points arrive with keys 5, 1, 3 and 0 and must come out sorted as key_min, 1, 3, 5.
// Mixed line endings, leading blanks and an empty line are part of the input on purpose, since
// none of them may cause a warning.
TEST(TileInfo, CurvesAreSortedClampedAndDefaulted) {
    tileinfo_case c(
        "texture @t/dirt.png\n"
        "friction 0.7 5\r\n"
        "  friction 0.9 1\n"
        "\tfriction 0.8 3\n"
        "friction -2 0\n"
        "roll_resist 4 12 2\n"
        "roll_resist -1 -1 -1\n"
        "addtile\n"
        "\n"
        "addtile\n");
    terrain* t = c.t;
    ASSERT_EQ(t->tile_count, 2);
    // Four points were given, so slots 4 to 7 are unused and carry key 0.
    const float keys[8] = {key_min, 1, 3, 5, 0, 0, 0, 0};
    // Friction -2 is clamped to 0 and sorts first with its key. Unused slots hold friction 1.
    const float values[8] = {0, 0.9f, 0.8f, 0.7f, 1, 1, 1, 1};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(t->friction_keys[0][k], keys[k]) << k;
        EXPECT_EQ(t->friction_values[0][k], values[k]) << k;
    }
    EXPECT_EQ(t->roll_resist_keys[0][0], key_min);
    // The line "roll_resist -1 -1 -1" has both values clamped to 0 and its key raised to key_min,
    // which puts it ahead of the point at key 2. The line's order is value, value, key.
    EXPECT_EQ(t->roll_resist[0][0][0], 0.0f);
    EXPECT_EQ(t->roll_resist[0][0][1], 0.0f);
    EXPECT_EQ(t->roll_resist_keys[0][1], 2.0f);
    EXPECT_EQ(t->roll_resist[0][1][1], 12.0f);
    EXPECT_EQ(t->roll_resist[0][2][0], 5.0f);
    // A tile without points: friction 1 at key 1, rolling resistance (5, 15) at key 1, no
    // texture of its own, no roost.
    EXPECT_EQ(t->friction_values[1][0], 1.0f);
    EXPECT_EQ(t->friction_keys[1][0], 1.0f);
    EXPECT_EQ(t->friction_keys[1][1], 0.0f);
    EXPECT_EQ(t->roll_resist[1][0][0], 5.0f);
    EXPECT_EQ(t->roll_resist[1][0][1], 15.0f);
    EXPECT_EQ(t->roll_resist_keys[1][0], 1.0f);
    EXPECT_STREQ(t->tile_texture_names[0], "@t/dirt.png");
    EXPECT_EQ(t->tile_texture_names[1], nullptr);
    EXPECT_EQ(t->roost_types[1][0].kind, 0);
    // Clamping is silent: neither the negative values nor the carriage returns leave a message.
    EXPECT_TRUE(console_messages().empty());
}

// Every text runs in a fresh case, and its warnings must match in number, wording and order. A bad
// line costs only itself: the addtile after it still makes a tile.
TEST(TileInfo, EachWarning) {
    // Fills all eight friction and roll_resist slots with keys 1 to 8, so the points at key 9 in
    // the first case are the ones that overflow.
    std::string eight;
    for (int k = 0; k < 8; k++)
        eight += "friction 1 " + std::to_string(k + 1) + "\nroll_resist 1 2 " + std::to_string(k + 1) + "\n";
    struct warning_case {
        std::string text;
        std::vector<std::string> warnings;
    };
    // The limits show in the counts: five roost lines give one warning, so four fit. A value of
    // 1e999 is refused as too large, and nan is refused like letters. The last text leaves 20
    // parameters empty but lists 18 warnings, because an empty splash or texture is accepted
    // without one.
    const std::vector<warning_case> cases = {
        {eight + "friction 1 9\nroll_resist 1 1 9\naddtile\n",
         {"tileinfo warning: too many friction points", "tileinfo warning: too many roll_resist points"}},
        {"friction 1\nfriction a b\nfriction nan 1\nroll_resist 1 2\naddtile\n",
         {"tileinfo warning: bad friction parameters", "tileinfo warning: bad friction parameters",
          "tileinfo warning: bad friction parameters", "tileinfo warning: bad roll_resist parameters"}},
        {"roost count=1\nroost count=2\nroost count=3\nroost count=4\nroost count=5\naddtile\n",
         {"tileinfo warning: too many roost types"}},
        {"# a comment\nbumps 3\naddtile\n",
         {"tileinfo warning: Unknown identifier '#'", "tileinfo warning: Unknown identifier 'bumps'"}},
        {"roost colour=red size=x count=1e999\naddtile\n",
         {"tileinfo warning: unknown roost parameter 'colour=red'", "tileinfo warning: bad size",
          "tileinfo warning: bad count"}},
        {"roost dig= slip_threshold= slow_angle= fast_angle= slow_speed= fast_speed= grow= drag= vscale= "
         "randomize= r= g= b= a= fade_r= fade_g= fade_b= fade_a= splash= texture=\naddtile\n",
         {"tileinfo warning: bad dig", "tileinfo warning: bad slip_threshold", "tileinfo warning: bad slow_angle",
          "tileinfo warning: bad fast_angle", "tileinfo warning: bad slow_speed", "tileinfo warning: bad fast_speed",
          "tileinfo warning: bad grow", "tileinfo warning: bad drag", "tileinfo warning: bad vscale",
          "tileinfo warning: bad randomize", "tileinfo warning: bad r", "tileinfo warning: bad g",
          "tileinfo warning: bad b", "tileinfo warning: bad a", "tileinfo warning: bad fade_r",
          "tileinfo warning: bad fade_g", "tileinfo warning: bad fade_b", "tileinfo warning: bad fade_a"}},
    };
    for (const warning_case& w : cases) {
        SCOPED_TRACE(w.text);
        tileinfo_case c(w.text);
        // The whole message list is compared, so a message left over from the preceding text would
        // fail the case too.
        EXPECT_EQ(console_messages(), w.warnings);
        EXPECT_EQ(c.t->tile_count, 1);
    }
}

// Roost lines fill a tile's slots in order, and a slot's kind tells its state: 0 unused, 1 in use,
// 2 in use with splash=1. The second tile has no roost lines, so its slot 0 serves as the source
// of the default values.
TEST(TileInfo, RoostSlots) {
    tileinfo_case c(
        "texture @t/dirt.png\n"
        "roost count=20 texture=\"@t/my tex.png\" splash=1\n"
        "roost size=0.5\tgrow=2 r=10 fade_a=-3 fade_r=-300 a=999\n"
        "addtile\n"
        "texture @t/grass.png\n"
        "addtile\n");
    const roost_type* r = c.t->roost_types[0];
    EXPECT_EQ(r[0].kind, 2);
    EXPECT_EQ(r[0].count, 20.0f);
    EXPECT_STREQ(r[0].texture_name, "@t/my tex.png");
    EXPECT_NE(r[0].texture_name, c.t->roost_types[1][0].texture_name);  // not the default
    // From here the checks mix given values with defaults: dig, fast_angle and fade_a are not on
    // the first roost line.
    EXPECT_EQ(r[0].dig, 1.0f);
    EXPECT_EQ(r[0].fast_angle, 0.19634955f);
    EXPECT_EQ(r[0].fade_a, -2);
    EXPECT_EQ(r[1].kind, 1);
    EXPECT_EQ(r[1].size, 0.5f);
    EXPECT_EQ(r[1].grow, 2.0f);
    // The first roost line set count to 20, yet this slot has the default 10: values do not carry
    // over from one roost line to the next.
    EXPECT_EQ(r[1].count, 10.0f);
    // Colour words are bytes like the defaults, clamped to their range.
    EXPECT_EQ(r[1].r, 10);
    EXPECT_EQ(r[1].g, 255);
    EXPECT_EQ(r[1].a, 255);
    EXPECT_EQ(r[1].fade_a, -3);
    EXPECT_EQ(r[1].fade_r, -128);
    EXPECT_EQ(r[2].kind, 0);
    // Compares pointers, not text: an unused slot refers to the very same default string as the
    // other tile's.
    EXPECT_EQ(r[2].texture_name, c.t->roost_types[1][0].texture_name);
    EXPECT_STREQ(r[2].texture_name, "@roost.png");
    EXPECT_TRUE(console_messages().empty());
}

// The fixture does write t/dirt.png, so the first name is refused for its missing "@" and not for
// a missing file. A refused texture leaves a null name but the tile still counts.
TEST(TileInfo, TexturesOnlyFromInsideTheDataFolders) {
    tileinfo_case c(
        "texture t/dirt.png\naddtile\n"
        "texture @../t/dirt.png\naddtile\n"
        "texture @/etc/passwd\naddtile\n"
        "texture @t/dirt.png\naddtile\n"
        "addtile\n"
        "texture @t/grass.png\n");  // never added
    ASSERT_EQ(c.t->tile_count, 5);
    EXPECT_EQ(c.t->tile_texture_names[0], nullptr);
    EXPECT_EQ(c.t->tile_texture_names[1], nullptr);
    EXPECT_EQ(c.t->tile_texture_names[2], nullptr);
    EXPECT_STREQ(c.t->tile_texture_names[3], "@t/dirt.png");
    EXPECT_EQ(c.t->tile_texture_names[4], nullptr);  // the texture is not kept from tile to tile
}

TEST(TileInfo, CodesFromTextureNames) {
    // The base name is remembered across tiles: the fifth takes the fourth's.
    tileinfo_case c(
        "texture @t/grass.png\naddtile\n"
        "texture @t/set/dirt.png\naddtile\n"
        "texture @t/grass-dirt-0110.png\naddtile\n"
        "texture @t/grass-alt1.png\naddtile\n"
        "addtile\n"
        "texture @t/grass-mud-0011.png\naddtile\n"
        "texture @t/dirt-grass-01x1.png\naddtile\n"
        "texture @t/mud-grass-0001.png\naddtile\n");
    // A code is the first texture's number shifted by 16, the second's shifted by 8, and a
    // four-digit pattern read as binary. For grass-dirt-0110 that is 0, 1 << 8 and 6, together
    // 262. A plain or unknown first name gives the tile its own number in both places, as for tile
    // 7. An unknown second name counts as -1, giving -256, and drops the pattern.
    const tile_code expected[] = {0, 1 << 16 | 1 << 8, 262, 0, 0, -256, 1 << 16, 7 << 16 | 7 << 8};
    ASSERT_EQ(c.t->tile_count, 8);
    for (int k = 0; k < 8; k++)
        EXPECT_EQ(c.t->tile_codes[k], expected[k]) << k;

    const char* names[] = {"grass.png", "dirt.png", "sand.tga"};
    struct name_case {
        const char* name;
        tile_code code;
    };
    // Here -1 means that the name yields no code. The leftmost digit weighs 8, so 1000 gives 8 and
    // 1111 gives 15; a digit other than 0 or 1 voids the pattern, as in 0201. Without a pattern
    // the extension matters: "grass-dirt" finds dirt, "grass-dirt.png" does not.
    const name_case names_cases[] = {
        {"grass.png", -1},          {"grass-dirt-1000.png", 1 << 8 | 8}, {"dirt-sand-1111.png", 1 << 16 | 2 << 8 | 15},
        {"dirt-alt7.png", 1 << 16 | 1 << 8}, {"grass-dirt.png", -256},  {"grass-dirt", 1 << 8},
        {"rock-dirt-0001.png", -1}, {"grass-altx-0001.png", -256},    {"sand-grass-0201.png", 2 << 16},
    };
    for (const name_case& n : names_cases)
        EXPECT_EQ(tile_name_code(n.name, names, 3), n.code) << n.name;
}

// Each line that is not blank makes one tile. Three leading numbers are friction and the two
// rolling resistances; without them the defaults 1, 5 and 15 apply.
TEST(TileInfo, TexturelistLines) {
    tileinfo_case c(
        "0.8 4 12 t/dirt.png\n"
        "   t/grass.png\r\n"
        "\n"
        "1.5 2 t/dirt.png\n"
        "../t/dirt.png\n"
        "nan 4 12 t/grass.png\n",
        "texturelist");
    terrain* t = c.t;
    ASSERT_EQ(t->tile_count, 5);
    // Unlike tileinfo, a texturelist line puts its values in all eight slots, while only slot 0
    // gets a key above 0.
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(t->friction_values[0][k], 0.8f);
        EXPECT_EQ(t->roll_resist[0][k][0], 4.0f);
        EXPECT_EQ(t->roll_resist[0][k][1], 12.0f);
        EXPECT_EQ(t->friction_keys[0][k], k == 0 ? 1.0f : 0.0f);
    }
    EXPECT_EQ(t->friction_values[1][3], 1.0f);
    EXPECT_EQ(t->roll_resist[1][3][0], 5.0f);
    EXPECT_EQ(t->roll_resist[1][3][1], 15.0f);
    // A texturelist tile gets one roost in use without asking, where a tileinfo tile without roost
    // lines has none.
    EXPECT_EQ(t->roost_types[0][0].kind, 1);
    EXPECT_EQ(t->roost_types[0][1].kind, 0);
    EXPECT_STREQ(t->tile_texture_names[0], "@t/dirt.png");
    EXPECT_STREQ(t->tile_texture_names[1], "@t/grass.png");
    // Two numbers are no prefix: the whole line is the name, which names no file.
    EXPECT_EQ(t->friction_values[2][0], 1.0f);
    EXPECT_EQ(t->tile_texture_names[2], nullptr);
    EXPECT_EQ(t->tile_texture_names[3], nullptr);  // outside the data folders
    EXPECT_EQ(t->tile_codes[1], 1 << 16 | 1 << 8);
    // Numbers that are not finite take the defaults; the name still counts.
    EXPECT_EQ(t->friction_values[4][0], 1.0f);
    EXPECT_EQ(t->roll_resist[4][0][0], 5.0f);
    // Pointer comparison again: two tiles naming the same texture must share one string.
    EXPECT_EQ(t->tile_texture_names[4], t->tile_texture_names[1]);
}

// The 44 surplus tiles are dropped while the parser still reports success. The last tile is number
// 255, the largest that fits the eight bits a code gives each texture.
TEST(TileInfo, AtMost256Tiles) {
    std::string text;
    for (int k = 0; k < 300; k++)
        text += "addtile\n";
    tileinfo_case c(text);
    EXPECT_EQ(c.t->tile_count, 256);
    EXPECT_EQ(c.t->tile_codes[255], 255 << 16 | 255 << 8);
}

}  // namespace
