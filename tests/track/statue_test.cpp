/*
 * Exercises placed track objects through a whole life: placed on a ground function, sorted into
 * the collision grid, read from track text files and written back. A test that needs files makes
 * an object_folder first, so that names starting with '@' lead into its own temporary folder, and
 * then fills a track_objects set. The saved files land in a different folder from the fixture's
 * and win over them on the next load, which the save, load, save test makes use of. A
 * track_objects set is passed to track_objects_free when a test or table case is done with it.
 */
#include "track/statue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/files.h"
#include "track/object_fixtures.h"

namespace {
const char one_sphere[] = "1\n0 0 0 1 1 1000 10\n";

// The columns of a row-major 3 x 3 matrix.
void column(const float m[9], int c, float out[3]) {
    // Column c takes every third element starting at c, so column 1 is m[1], m[4] and m[7].
    for (int r = 0; r < 3; r++)
        out[r] = m[r * 3 + c];
}
}  // namespace

TEST(Statue, OrientationFollowsHeadingAndGround) {
    // The sloped ground is used with three headings to tell the modes apart. Heading 4 keeps the
    // plain axes and gets facing distance 16, its square. Heading -7 is used as an angle with the
    // up axis left vertical. Heading 0 leans with the slope: the normal (-0.5, 1, 0) has length
    // sqrt(1.25), which gives (-0.447214, 0.894427, 0).
    struct {
        const char* what;
        const object_ground* ground;
        float heading;
        float side[3], up[3];
        float facing;
    } cases[] = {
        {"facing statue", &slope_ground, 4.0f, {1, 0, 0}, {0, 1, 0}, 16.0f},
        {"upright on a slope", &slope_ground, -7.0f, {cosf(-7.0f), 0, -sinf(-7.0f)}, {0, 1, 0}, 0.0f},
        // Ground normal (-0.5, 1, 0) normalised; the side axis made square to it.
        {"tilted with the ground", &slope_ground, 0.0f, {0.894427f, 0.447214f, 0}, {-0.447214f, 0.894427f, 0}, 0.0f},
        {"flat ground, quarter turn", &flat_ground, 1.5707964f, {0, 0, -1}, {0, 1, 0}, 0.0f},
    };
    for (const auto& c : cases) {
        track_objects objects = empty_objects();
        int i = statue_add(&objects, *c.ground, 10, 1, 20, c.heading, nullptr, nullptr, nullptr);
        const statue& s = objects.statues[size_t(i)];
        EXPECT_FLOAT_EQ(s.facing_distance, c.facing) << c.what;
        // The height passed to statue_add counts from the ground: at x = 10 the slope is at 5, so
        // y is 6, and on flat ground it is 2 + 1 = 3.
        EXPECT_FLOAT_EQ(s.y, c.ground->height(nullptr, 10, 20) + 1) << c.what;
        float side[3], up[3], forward[3];
        column(s.orientation, 0, side);
        column(s.orientation, 1, up);
        column(s.orientation, 2, forward);
        // Side and up are compared with the table; forward is derived from them instead. For the
        // quarter turn, side (0, 0, -1) and up (0, 1, 0) must give forward (1, 0, 0); a mirrored
        // frame would give (-1, 0, 0).
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(side[k], c.side[k], 1e-5f) << c.what << " side " << k;
            EXPECT_NEAR(up[k], c.up[k], 1e-5f) << c.what << " up " << k;
        }
        // The frame is right-handed and orthonormal: forward = side x up.
        EXPECT_NEAR(forward[0], side[1] * up[2] - side[2] * up[1], 1e-5f) << c.what;
        EXPECT_NEAR(forward[1], side[2] * up[0] - side[0] * up[2], 1e-5f) << c.what;
        EXPECT_NEAR(forward[2], side[0] * up[1] - side[1] * up[0], 1e-5f) << c.what;
        EXPECT_NEAR(side[0] * up[0] + side[1] * up[1] + side[2] * up[2], 0.0f, 1e-6f) << c.what;
        track_objects_free(&objects);
    }
}

TEST(StatueGrid, CellsCoverTheShapesReach) {
    const float e = 256.0f;
    // The cells are not equal eighths of the extent: those would put 0.4 E in cell 3 and 0.6 E in
    // cell 4, while 2 and 5 are wanted, so the middle cells are narrower. Positions far outside go
    // to the border cells and NaN to cell 0, so the result can index the grid whatever the
    // position.
    struct {
        float c;
        int cell;
    } cells[] = {{0.4f * e, 2}, {0.6f * e, 5}, {0.05f * e, 0}, {0.95f * e, 7}, {-1e30f, 0}, {1e30f, 7}, {NAN, 0}};
    for (const auto& c : cells)
        EXPECT_EQ(statue_grid_cell(c.c, e), c.cell) << c.c;

    object_folder data;
    data.add("wide.shp", "1\n0 0 0 25.6 1 1000 10\n");  // bounding radius 0.1 E
    data.add("small.shp", one_sphere);
    track_objects objects = empty_objects();
    const object_ground ground = {flat_height, nullptr, e};
    // Along x this reaches from 0.4 E to 0.6 E, which are cells 2 to 5 from the table above. Along
    // z it reaches from -0.05 E to 0.15 E, and the part below zero is clamped into row 0.
    statue_add(&objects, ground, 0.5f * e, 0, 0.05f * e, 0, nullptr, nullptr, "@wide.shp");   // 0
    statue_add(&objects, ground, 0.05f * e, 0, 0.45f * e, 0, nullptr, nullptr, "@small.shp"); // 1
    statue_add(&objects, ground, 0.95f * e, 0, 0.95f * e, 0, nullptr, nullptr, "@small.shp"); // 2
    statue_add(&objects, ground, 0.5f * e, 0, 0.5f * e, 0, nullptr, nullptr, nullptr);        // 3: no shape
    statue_grid_rebuild(&objects, e);
    for (int row = 0; row < statue_grid_size; row++)
        for (int col = 0; col < statue_grid_size; col++) {
            // Rows follow z and columns follow x. Statue 1, at x = 0.05 E and z = 0.45 E, tells
            // the two apart: swapped axes would put it in row 0, column 3.
            std::vector<int32_t> want;
            if (row == 0 && col >= 2 && col <= 5)
                want.push_back(0);
            if (row == 3 && col == 0)
                want.push_back(1);
            if (row == 7 && col == 7)
                want.push_back(2);
            // Comparing whole lists also covers the empty cells, so a stray or doubled index
            // fails, and so does any entry for statue 3, which has no shape to collide with.
            EXPECT_EQ(objects.grid.cells[row][col], want) << "row " << row << " column " << col;
        }
    // A rebuild starts from empty cells.
    statue_grid_rebuild(&objects, e);
    // Statue 0 would be listed twice here if the second pass added to the first one's cells.
    EXPECT_EQ(objects.grid.cells[0][2].size(), 1u);
    track_objects_free(&objects);
}

TEST(StatueFiles, SaveLoadSaveIsByteStable) {
    object_folder data;
    data.add("gate.shp", one_sphere);
    // Textures and models are not there: the objects keep their names and are saved all the same.
    data.add("t/statues",
             "[1.5 0 2.25] 0.5 @hut.km @hut.ppm @gate.shp\n"
             "[ 10 1 20 ]  4  @flag.km  @flag.png  null\n"
             "[3 0 4] -7 NULL @rock.ppm null\n");
    // The three lines differ in their tint: a colour in capitals, none, and an explicit white. The
    // save writes the colour in small letters and leaves white out, so the last two end up in the
    // same form.
    data.add("t/billboards",
             "[1 2 3] 4 0.5 #FF8000#@tree.png\n"
             "[4 0 6] 2 1 @bush.png\n"
             "[7 0 9] 2 1 #ffffff#@bush.png\n");
    track_objects objects = empty_objects();
    statues_load(&objects, flat_ground, "@t/statues");
    billboards_load(&objects, flat_ground, "@t/billboards");
    ASSERT_EQ(objects.statues.size(), 3u);
    ASSERT_EQ(objects.billboards.size(), 3u);
    EXPECT_NE(objects.statues[0].shape, nullptr);
    // Two words for each of the three billboards.
    EXPECT_EQ(objects.billboard_words.size(), 6u);
    const billboard& orange = objects.billboards[0];
    EXPECT_EQ(int(orange.r) * 65536 + orange.g * 256 + orange.b, 0xff8000);
    // Ground 2 plus the file's 2. The save below writes 2.000000 again, so it takes the ground
    // off; otherwise each round trip would lift the objects by 2.
    EXPECT_FLOAT_EQ(orange.y, 4.0f);

    ASSERT_EQ(statues_save(&objects, "t"), 1);
    ASSERT_EQ(billboards_save(&objects, "t"), 1);
    const std::string statues = read_file(data.saved("statues"));
    const std::string billboards = read_file(data.saved("billboards"));
    EXPECT_EQ(statues,
              "[1.500000 0.000000 2.250000] 0.500000 @hut.km @hut.ppm @gate.shp\n"
              "[10.000000 1.000000 20.000000] 4.000000 @flag.km @flag.png null\n"
              "[3.000000 0.000000 4.000000] -7.000000 NULL @rock.ppm null\n");
    EXPECT_EQ(billboards,
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 #ff8000#@tree.png\n"
              "[4.000000 0.000000 6.000000] 2.000000 1.000000 @bush.png\n"
              "[7.000000 0.000000 9.000000] 2.000000 1.000000 @bush.png\n");
    // The same set is filled again below, and entries left in it would show up as extra lines in
    // the second save.
    track_objects_free(&objects);

    // The saved files now shadow the fixture's; loading and saving them changes nothing.
    statues_load(&objects, flat_ground, "@t/statues");
    billboards_load(&objects, flat_ground, "@t/billboards");
    ASSERT_EQ(statues_save(&objects, "t"), 1);
    ASSERT_EQ(billboards_save(&objects, "t"), 1);
    EXPECT_EQ(read_file(data.saved("statues")), statues);
    EXPECT_EQ(read_file(data.saved("billboards")), billboards);
    EXPECT_FALSE(file_exists(data.saved("statues.tmp")));
    track_objects_free(&objects);
}

TEST(StatueFiles, OnlyFileObjectsWithTexturesAreSaved) {
    object_folder data;
    track_objects objects = empty_objects();
    statue_add(&objects, flat_ground, 0, 0, 0, 0, "@startgate.km", "@startgate.ppm", nullptr);
    billboard_add(&objects, flat_ground, 0, 0, 0, 1, 1, "@dirt.png");
    // Objects below these indices did not come from the track's files. Statue 0 and billboard 0
    // both have textures, so only this limit keeps them out of the saves.
    objects.first_file_statue = 1;
    objects.first_file_billboard = 1;
    statue_add(&objects, flat_ground, 1, 0, 1, 0, "@a.km", nullptr, nullptr);
    statue_add(&objects, flat_ground, 2, 0, 2, 0, "@b.km", "@b.ppm", nullptr);
    billboard_add(&objects, flat_ground, 1, 0, 1, 1, 1, nullptr);
    ASSERT_EQ(statues_save(&objects, "t"), 1);
    ASSERT_EQ(billboards_save(&objects, "t"), 1);
    EXPECT_EQ(read_file(data.saved("statues")), "[2.000000 0.000000 2.000000] 0.000000 @b.km @b.ppm null\n");
    // The one billboard past the limit has no texture. The save still counts as done and leaves an
    // empty file.
    EXPECT_EQ(read_file(data.saved("billboards")), "");
    track_objects_free(&objects);
}

TEST(StatueFiles, RefusedNamesAndBadValues) {
    object_folder data;
    data.add("gate.shp", one_sphere);
    data.add("t/statues",
             "[0 0 0] 0 /etc/hut.km @hut.ppm @gate.shp\n"   // plain path model: no model
             "[1 0 1] 0 @hut.km @../hut.ppm null\n"          // escaping texture: not saved
             "[2 0 2] 0 @hut.km @hut.ppm gate.shp\n"         // shape without '@': no collision
             "[3 0 3] 0 @hut.km @hut.ppm @nope.shp\n"        // missing shape file
             "[4 0 4] 1e999 @hut.km @hut.ppm null\n"         // infinite heading ends the reading
             "[5 0 5] 0 @hut.km @hut.ppm null\n");
    track_objects objects = empty_objects();
    statues_load(&objects, flat_ground, "@t/statues");
    // The fifth line's heading overflows to infinity and stops the reading, so the good sixth line
    // is not reached. The bad names in the first four lines cost only the part they name.
    ASSERT_EQ(objects.statues.size(), 4u);
    EXPECT_EQ(objects.statues[0].model_name, nullptr);
    EXPECT_NE(objects.statues[0].shape, nullptr);
    EXPECT_EQ(objects.statues[1].texture_name, nullptr);
    EXPECT_EQ(objects.statues[2].shape, nullptr);
    EXPECT_EQ(objects.statues[3].shape, nullptr);
    for (const char* m : {"Warning: refused data name '/etc/hut.km'", "Warning: refused data name '@../hut.ppm'",
                          "Warning: refused data name 'gate.shp'", "Warning: missing shape file @nope.shp"})
        EXPECT_TRUE(console_has(m)) << m;

    data.add("t/billboards", "[0 0 0] 1 1 #12345g#@x.png\n[0 0 0] 1 nan @x.png\n");
    billboards_load(&objects, flat_ground, "@t/billboards");
    ASSERT_EQ(objects.billboards.size(), 1u);  // "nan" does not scan as a number
    EXPECT_EQ(objects.billboards[0].texture_name, nullptr);  // not a tint, so not an '@' name
    // Five of the six digits are valid, but nothing of a bad tint may be applied: r would be 0x12
    // = 18 if it were.
    EXPECT_EQ(objects.billboards[0].r, 255);
    track_objects_free(&objects);
}

TEST(StatueFiles, FailedSaveKeepsTheOldFile) {
    object_folder data;
    track_objects objects = empty_objects();
    statue_add(&objects, flat_ground, 1, 0, 1, 0, "@a.km", "@a.ppm", nullptr);
    billboard_add(&objects, flat_ground, 1, 0, 1, 1, 1, "@a.png");
    namespace fs = std::filesystem;
    write_file(data.saved("statues"), "old statues\n");
    write_file(data.saved("billboards"), "old billboards\n");
    // No temporary file can be made for the statues; the billboards cannot be renamed into place.
    file_replace_refuse_for_tests("statues");
    fs::remove(data.saved("billboards"));
    // A folder now has the name the save must rename its file to, and a file cannot replace a
    // folder.
    fs::create_directories(data.saved("billboards/full"));
    EXPECT_EQ(statues_save(&objects, "t"), 0);
    EXPECT_EQ(billboards_save(&objects, "t"), 0);
    // Lifted before the save without a track further down, so that one fails for its missing track
    // name and not for this refusal.
    file_replace_refuse_for_tests(nullptr);
    EXPECT_EQ(read_file(data.saved("statues")), "old statues\n");
    EXPECT_TRUE(fs::is_directory(data.saved("billboards/full")));
    EXPECT_FALSE(fs::exists(data.saved("billboards.tmp")));
    // The full listing shows that no temporary file is left under any name.
    EXPECT_EQ(folder_names(data.saved("")), (std::vector<std::string>{"billboards", "statues"}));
    EXPECT_TRUE(console_has("Can't open 'statues'"));
    EXPECT_TRUE(console_has("Can't write 'billboards'"));
    // The same message is already in the console from the first failure and would satisfy the
    // check below by itself.
    console_clear();
    EXPECT_EQ(statues_save(&objects, nullptr), 0);  // no track loaded
    EXPECT_TRUE(console_has("Can't open 'statues'"));
    track_objects_free(&objects);
}

TEST(Flaggers, ChainStopsAtTheFirstPartThatDoesNotRead) {
    object_folder data;
    const std::string start = "[1 0 2] [3 0 4] 5 0.5 2.5 #ff0000#@s0.png @s1.png @s2.png @s3.png @s4.png\n";
    const std::string board = "[10 0 10] 4 0.75 @b0.png @b1.png @b2.png @b3.png\n";
    // Each line ends in four checkpoint numbers and two textures; the third line breaks off after
    // its first checkpoint number and must add nothing.
    const std::string gates = "[20 1 20] 3 0.5 0 9 -5 1 @n.png @a.png\n"
                              "[30 1 30] 3 0.5 2 -1 1 0 @n.png @a.png\n"
                              "[40 1 40] 3 0.5 2\n";
    struct {
        const char* what;
        std::string text;
        bool start_flagger, lap_board;
        // "whole" makes four billboards: start flagger, lap board and two gates. With the lap
        // board malformed, the intact gate lines behind it are not read either, which leaves one.
        size_t gate_flaggers, billboards;
    } cases[] = {
        {"whole", start + board + gates, true, true, 2, 4},
        {"malformed lap board", start + "[10 0 x] 4 0.75 @b0.png @b1.png @b2.png @b3.png\n" + gates, true, false, 0, 1},
        {"start flagger short of a number", "[1 0 2] [3 0 4] 5 0.5 @s0.png\n" + board + gates, false, false, 0, 0},
        // The billboard is made once A and t0 are read, even when the other textures are missing.
        {"start flagger short of textures", "[1 0 2] [3 0 4] 5 0.5 2.5 #ff0000#@s0.png @s1.png", true, false, 0, 1},
    };
    for (const auto& c : cases) {
        data.add("t/flaggers", c.text);
        track_objects objects = empty_objects();
        flaggers_load(&objects, flat_ground, "@t/flaggers", 3);
        EXPECT_EQ(objects.start_flagger.billboard >= 0 && objects.start_flagger.walk_time == 2.5f, c.start_flagger)
            << c.what;
        EXPECT_EQ(objects.lap_board_flagger.billboard >= 0, c.lap_board) << c.what;
        EXPECT_EQ(objects.flaggers.size(), c.gate_flaggers) << c.what;
        EXPECT_EQ(objects.billboards.size(), c.billboards) << c.what;
        if (c.start_flagger) {
            // Flaggers refer to their billboard by index, and a negative index means there is
            // none, so it is converted only in cases where the start flagger was read.
            const billboard& b = objects.billboards[size_t(objects.start_flagger.billboard)];
            EXPECT_EQ(b.x, 1.0f);
            EXPECT_EQ(b.y, 2.0f);  // ground 2 + 0
            EXPECT_EQ(b.size, 5.0f);
            EXPECT_EQ(b.r * 65536 + b.g * 256 + b.b, 0xff0000);
            EXPECT_EQ(objects.start_flagger.b[0], 3.0f);
        }
        if (c.gate_flaggers == 2) {
            // With the 3 passed to flaggers_load, checkpoint numbers are held to -1 to 2: 9
            // becomes 2 and -5 becomes -1.
            EXPECT_EQ(std::vector<int32_t>(objects.flaggers[0].checkpoints, objects.flaggers[0].checkpoints + 4),
                      (std::vector<int32_t>{0, 2, -1, 1}));
            EXPECT_EQ(objects.billboards[size_t(objects.flaggers[1].billboard)].x, 30.0f);
        }
        track_objects_free(&objects);
    }
}
