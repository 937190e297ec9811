/*
 * Tests how a timing_gates text becomes a course: start gates with their statues, checkpoints, the
 * entries of two laps, and a pool of recorded lines sized from those entries. course_folder writes
 * the text into a data folder, loads it against flat_ground, and frees the course and objects at
 * the end. The first two tests check the helpers that bring headings and lap entries into range;
 * the later ones see those ranges applied by a load and written back by a save.
 */
#include "track/course.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/files.h"
#include "track/object_fixtures.h"

namespace {
// The second heading, 4, lies past pi, so a load wraps it to 4 - 2 pi = -2.283185; the first is in
// range and keeps its value.
const char gates[] =
    "startinggate:\n"
    "[150 0 196] -1.570796\n"
    "[150 0.5 204] 4\n";
// Each line is a radius, a centre and a direction. With five lines, the highest checkpoint index a
// lap entry can name is 4.
const char five_checkpoints[] =
    "checkpoints:\n"
    "30 [252 0 300] [0 0 -30]\n"
    "30 [450 0 200] [30 0 0]\n"
    "30 [700 0 450] [0 0 30]\n"
    "30 [450 0 700] [-30 0 0]\n"
    "30 [252 0 500] [0 0 -30]\n";
// 3 timed first-lap entries and 5 timed normal-lap entries.
const char laps[] =
    "firstlap:\n1 100002 3 4\n"
    "normallap:\n0 1 2 3 4 100001\n";

// The destructor body runs before the object_folder base is destroyed, so the folder still exists
// while the course and objects are freed. startgate.shp is added up front because the start gates'
// statues need a shape to load.
struct course_folder : object_folder {
    course c = {};
    track_objects objects = empty_objects();
    course_folder() { add("startgate.shp", "1\n0 0 0 1 1 1000 10\n"); }
    ~course_folder() {
        course_free(&c);
        track_objects_free(&objects);
    }
    void load(const std::string& text) {
        add("t/timing_gates", text);
        // The previous load's objects go first, so a test can load twice with one fixture.
        track_objects_free(&objects);
        timing_gates_load(&c, &objects, flat_ground, "@t/timing_gates");
    }
};
}  // namespace

TEST(Course, HeadingWrap) {
    const float pi = 3.14159265f;
    struct {
        float in, out;
    } cases[] = {{4.0f, 4.0f - 6.2831855f}, {pi, pi}, {-pi, -pi}, {0.0f, 0.0f},
                 {-4.0f, -4.0f + 6.2831855f}, {7.0f, 7.0f - 6.2831855f}, {20.0f, 20.0f - 3 * 6.2831855f}};
    // 20 needs three turns taken off, 20 - 18.849556 = 1.150444, so a single correction by 2 pi
    // would not pass.
    for (const auto& c : cases)
        EXPECT_NEAR(start_gate_heading_wrap(c.in), c.out, 2e-6f) << c.in;
    EXPECT_EQ(start_gate_heading_wrap(pi), pi);  // exactly pi stays, not -pi
}

// Entries from 100000 up name checkpoint entry - 100000, untimed. The index is clamped to the last
// checkpoint, not taken modulo the count: 7 with 3 checkpoints gives 2, where 7 % 3 would be 1.
// The untimed mark survives the clamp, so 250004 with 9 gives 100000 + 8. Negative entries become
// 0.
TEST(Course, LapEntryNormalisation) {
    struct {
        int32_t entry, checkpoints, out;
    } cases[] = {{100003, 2, 100001}, {-5, 3, 0}, {7, 3, 2}, {2, 3, 2}, {100000, 3, 100000},
                 {250004, 9, 100008}, {2147483647, 4, 100003}, {-2147483647 - 1, 4, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lap_entry_normalise(c.entry, c.checkpoints), c.out) << c.entry << " with " << c.checkpoints;
}

TEST(Course, LoadsGatesCourseAndSizesTheLinePool) {
    course_folder data;
    data.load(std::string(gates) + five_checkpoints + laps);
    const course& c = data.c;
    ASSERT_EQ(c.start_gate_count, 2);
    EXPECT_NEAR(c.start_gates[1].heading, 4.0f - 6.2831855f, 2e-6f);
    // Each gate's statue stands 3 ft ahead, heading as the gate, with its shape.
    ASSERT_EQ(data.objects.statues.size(), 2u);
    // For gate 0 the sine of -1.570796 is -1, so its statue stands at x = 150 + 3 = 153 with z
    // still 196.
    for (int g = 0; g < 2; g++) {
        const start_gate& gate = c.start_gates[g];
        // gate.statue is an index into objects.statues, so a course's gates have to be used with
        // the objects they were loaded into.
        const statue& s = data.objects.statues[size_t(gate.statue)];
        EXPECT_NEAR(s.x, gate.x - 3 * sinf(gate.heading), 1e-4f);
        EXPECT_NEAR(s.z, gate.z - 3 * cosf(gate.heading), 1e-4f);
        EXPECT_FLOAT_EQ(s.y, 2.0f + gate.y);
        EXPECT_EQ(s.heading, gate.heading);
        EXPECT_NE(s.shape, nullptr);
    }
    EXPECT_EQ(c.checkpoint_count, 5);
    EXPECT_EQ(c.checkpoints[3].direction_x, -30.0f);
    // Both laps share one vector, the first lap's four entries and then the normal lap's six, so
    // entry k of the normal lap is at first_lap_count + k.
    EXPECT_EQ(c.lap_sequence, (std::vector<int32_t>{1, 100002, 3, 4, 0, 1, 2, 3, 4, 100001}));
    EXPECT_EQ(c.first_lap_count, 4);
    EXPECT_EQ(c.normal_lap_count, 6);
    EXPECT_EQ(c.first_lap_timed, 3);
    EXPECT_EQ(c.normal_lap_timed, 5);
    // Timed entries alone get a block: 3 + 5 = 8 blocks of 45 lines, with none for 100002 and
    // 100001.
    EXPECT_EQ(c.line_pool.size(), size_t(8 * 45));
    EXPECT_EQ(c.line_plan.size(), 24u);
    for (const recorded_line& line : c.line_pool) {
        EXPECT_EQ(line.points, nullptr);
        EXPECT_EQ(line.id, 0);
        EXPECT_EQ(line.recorded_two_section_time, 1000000);
        EXPECT_EQ(line.best_section_time, 1000000);
    }
    // Sections past the first lap come back round the normal lap's blocks.
    struct {
        // Three first-lap blocks come before five normal-lap ones, so from section 3 on the block
        // is 3 + (section - 3) % 5. Section 14 gives 3 + 11 % 5 = 4.
        int32_t section, block;
    } blocks[] = {{0, 0}, {2, 2}, {3, 3}, {7, 7}, {8, 3}, {13, 3}, {14, 4}};
    for (const auto& b : blocks)
        EXPECT_EQ(line_pool_block(&c, b.section), b.block) << b.section;
    EXPECT_FALSE(console_has("Warning"));
}

// Past its start gates a course is all or nothing: one bad or absent section empties the
// checkpoints, laps and line pool together, so no lap entry is left naming a checkpoint that was
// dropped.
TEST(Course, IncompleteCourseKeepsStartGatesAndWarns) {
    std::string forty_one = "startinggate:\n";
    // One gate more than the 40 that are kept. The sections after it are valid, yet they are lost
    // too.
    for (int i = 0; i < 41; i++)
        forty_one += "[" + std::to_string(i * 10) + " 0 5] 0\n";
    struct {
        const char* what;
        std::string text;
        int start_gates;
    } cases[] = {
        {"first lap all untimed", std::string(gates) + five_checkpoints + "firstlap:\n100001 100004\nnormallap:\n0 1\n", 2},
        {"no normal lap", std::string(gates) + five_checkpoints + "firstlap:\n1 2\n", 2},
        {"misspelt checkpoints", std::string(gates) + "checkpoint:\n30 [0 0 0] [1 0 0]\n" + laps, 2},
        {"checkpoints without gates", std::string(gates) + "checkpoints:\n" + laps, 2},
        {"a gate of no radius", std::string(gates) + "checkpoints:\n0 [1 0 1] [0 0 1]\n" + laps, 2},
        {"infinite centre", std::string(gates) + "checkpoints:\n5 [1e999 0 1] [0 0 1]\n" + laps, 2},
        {"41 start gates", forty_one + five_checkpoints + laps, 40},
        {"only start gates", gates, 2},
    };
    for (const auto& c : cases) {
        course_folder data;
        data.load(c.text);
        EXPECT_EQ(data.c.start_gate_count, c.start_gates) << c.what;
        EXPECT_EQ(data.objects.statues.size(), size_t(c.start_gates)) << c.what;
        EXPECT_EQ(data.c.checkpoint_count, 0) << c.what;
        EXPECT_EQ(data.c.first_lap_count + data.c.normal_lap_count, 0) << c.what;
        EXPECT_TRUE(data.c.lap_sequence.empty() && data.c.line_pool.empty() && data.c.line_plan.empty()) << c.what;
        EXPECT_EQ(console_count("Warning: incomplete course in '@t/timing_gates'"), 1) << c.what;
    }
    // An absent file is no course and no complaint.
    course_folder data;
    timing_gates_load(&data.c, &data.objects, flat_ground, "@t/timing_gates");
    EXPECT_EQ(data.c.start_gate_count, 0);
    EXPECT_FALSE(console_has("Warning"));
}

// The input holds values that a load changes: heading 4 is wrapped, -5 becomes 0, and 100007
// becomes 100004 with five checkpoints. Once saved they are all in range, so loading and saving
// again alters nothing.
TEST(Course, SaveLoadSaveIsByteStable) {
    course_folder data;
    data.load(std::string(gates) + five_checkpoints + "firstlap: -5 100007 3 4\nnormallap: 0 1 2 3 4\n");
    ASSERT_EQ(timing_gates_save(&data.c, "t"), 1);
    const std::string first = read_file(data.saved("timing_gates"));
    EXPECT_EQ(first,
              "startinggate:\n"
              "[150.000000 0.000000 196.000000] -1.570796\n"
              "[150.000000 0.500000 204.000000] -2.283185\n"
              "checkpoints:\n"
              "30.000000 [252.000000 0.000000 300.000000] [0.000000 0.000000 -30.000000]\n"
              "30.000000 [450.000000 0.000000 200.000000] [30.000000 0.000000 0.000000]\n"
              "30.000000 [700.000000 0.000000 450.000000] [0.000000 0.000000 30.000000]\n"
              "30.000000 [450.000000 0.000000 700.000000] [-30.000000 0.000000 0.000000]\n"
              "30.000000 [252.000000 0.000000 500.000000] [0.000000 0.000000 -30.000000]\n"
              "firstlap:\n0 100004 3 4 \n"
              "normallap:\n0 1 2 3 4 \n");
    data.load(first);  // the saved file shadows the fixture's now
    ASSERT_EQ(data.c.checkpoint_count, 5);
    ASSERT_EQ(timing_gates_save(&data.c, "t"), 1);
    EXPECT_EQ(read_file(data.saved("timing_gates")), first);

    // A save that cannot write leaves the file as it was.
    file_replace_refuse_for_tests("timing_gates");
    // The changed x makes the course differ from the file, so finding the old bytes afterwards
    // proves that nothing was written.
    data.c.start_gates[0].x = 1;
    EXPECT_EQ(timing_gates_save(&data.c, "t"), 0);
    EXPECT_TRUE(console_has("Can't open 'timing_gates'"));
    EXPECT_EQ(read_file(data.saved("timing_gates")), first);
    // Lifts the refusal, which would otherwise still apply to later saves.
    file_replace_refuse_for_tests(nullptr);
}
