// The line pool and its lines files: the round trip, files made for another course, hostile
// files, the 45 lines a block keeps, the rescaling of big counters, pruning and eviction.
#include <cmath>
#include <cstring>
#include <filesystem>

#include "platform/files.h"
#include "race/lines.h"
#include "race/race_fixture.h"
#include "resources/data_stream.h"
#include "resources/util.h"
#include "support/test_support.h"

namespace {

// A course of 2 first-lap and 3 normal-lap timed gates, its pool, and a track folder "fixture"
// in the test's home folder for its files.
struct Lines : ::testing::Test {
    course c;
    std::string folder;
    void SetUp() override {
        data_reset_for_tests();
        folder = test_home() + "/.local/share/Ruttmore/fixture";
        // Files left by an earlier test would be found by load_lines; one test relies on a skill
        // that has no file.
        std::filesystem::remove_all(folder);
        make_course(&c, 3, {0, 1}, {0, 1, 2});
    }
    void TearDown() override {
        course_free(&c);
        std::filesystem::remove_all(folder);
    }
    // A line of n points from (x0, z0) going +x, 10 ft apart.
    static void fill(recorded_line* line, int n, float x0, float z0, int runs = 0, int fails = 0, int two = 500) {
        // The line is emptied before its fields are set, and its points come from calloc. Nothing
        // in this fixture frees that array by itself; it goes with the pool line.
        recorded_line_empty(line);
        line->points = static_cast<line_point*>(calloc(size_t(n), sizeof(line_point)));
        // The fourth value is the speed. Points 0, 3, 6 and so on get negative zero, the mark of
        // an airborne point, and the others 20 + i, so n = 4 gives -0, 21, 22, -0.
        for (int i = 0; i < n; i++)
            line->points[i] = {x0 + 10.0f * float(i), 1.5f, z0, i % 3 == 0 ? -0.0f : 20.0f + float(i), 0.01f * float(i)};
        line->point_count = n;
        line->recorded_section_time = two / 2;
        line->recorded_two_section_time = two;
        line->runs = runs;
        line->fails = fails;
        // The sums are the time multiplied by the runs, which keeps the mean equal to the recorded
        // time: two = 500 with 3 runs gives 1500 here and 750 for the single section. With no runs
        // the sums are 0 and the best times stay at 1000000.
        line->two_section_time_sum = two * runs;
        line->section_time_sum = two / 2 * runs;
        line->best_section_time = runs ? two / 2 : 1000000;
        line->best_two_section_time = runs ? two : 1000000;
        // Filled lines share id 1, so the different ids seen after a load can only come from the
        // loading.
        line->id = 1;
    }
    // Lines in use per block, the two first-lap blocks at indexes 0 and 1 and the normal-lap
    // blocks at 2 to 4.
    std::vector<int> used() const {
        std::vector<int> u;
        for (int b = 0; b < line_pool_blocks(&c); b++)
            u.push_back(line_block_used(&c, b));
        return u;
    }
    // Writes the text as the file of that skill and reads it into the pool. The pool is not
    // cleared here first, so whatever an earlier load left is for load_lines to remove.
    int load(const std::string& text, int skill = 0) {
        write_file(folder + "/" + lines_file_names[skill], text);
        return load_lines(&c, "fixture", skill);
    }
};

// The nine numbers of a line and its points, as a lines file holds them.
std::string line_text(int points, const std::string& numbers = "", const char* point = "[1 2 3] 4 5") {
    // After the point count come the section and two-section times, the runs, the two best times,
    // the two sums and the fails. The count stands first so that a case can swap its one digit for
    // a false count and leave the points as they are.
    std::string t = std::to_string(points) + (numbers.empty() ? " 10 20 0 1000000 1000000 0 0 0" : " " + numbers) + "\n";
    for (int i = 0; i < points; i++)
        t += std::string(point) + "\n";
    return t;
}

TEST_F(Lines, RoundTripThroughTheHomeFolder) {
    // Slots 0, 3 and 44 leave gaps on purpose: the file holds only lines in use, so the gap
    // between slots 0 and 3 is gone after loading.
    fill(line_pool_line(&c, 0, 0), 4, 0, 0);
    fill(line_pool_line(&c, 0, 3), 2, 5, 5, 3, 1);
    fill(line_pool_line(&c, 4, 44), 7, -100.5f, 7.25f, 70, 2);
    ASSERT_EQ(save_lines_file(&c, "fixture", "lines_expert"), 1);
    const std::string text = read_file(folder + "/lines_expert");
    // rfind from position 0 matches at the very start or nowhere, which makes it a prefix test.
    // The text is the tag with the block count 5, then 2 lines in block 0, then the first line's
    // nine numbers and its first point, whose minus sign must be printed for the airborne mark to
    // survive.
    EXPECT_EQ(text.rfind("ct03 5\n2\n4 250 500 0 1000000 1000000 0 0 0\n[0.000000 1.500000 0.000000] -0.000000 0.000000\n", 0),
              0u)
        << text.substr(0, 200);
    EXPECT_FALSE(file_exists(folder + "/lines_expert.tmp"));
    course copy;
    make_course(&copy, 3, {0, 1}, {0, 1, 2});
    ASSERT_EQ(load_lines(&copy, "fixture", 2), 1);
    EXPECT_EQ(lines_file_text(&copy), text);
    // Slots fill from 0 in file order; each line read takes the next id.
    EXPECT_EQ(line_pool_line(&copy, 0, 0)->point_count, 4);
    EXPECT_EQ(line_pool_line(&copy, 0, 1)->point_count, 2);
    EXPECT_EQ(line_pool_line(&copy, 0, 1)->fails, 1);
    EXPECT_EQ(line_pool_line(&copy, 4, 0)->runs, 70);
    EXPECT_EQ(line_pool_line(&copy, 0, 0)->id, 1);
    EXPECT_EQ(line_pool_line(&copy, 4, 0)->id, 3);
    EXPECT_TRUE(std::signbit(line_pool_line(&copy, 0, 0)->points[0].speed)) << "airborne stays airborne";
    // Point 6 of a line from -100.5 at 10 ft a step: -100.5 + 60 = -40.5.
    EXPECT_FLOAT_EQ(line_pool_line(&copy, 4, 0)->points[6].x, -40.5f);
    course_free(&copy);
}

TEST_F(Lines, AFailedSaveKeepsTheOldFile) {
    write_file(folder + "/lines_novice", "old");
    file_replace_refuse_for_tests("lines_novice");  // as an unwritable folder would
    fill(line_pool_line(&c, 0, 0), 4, 0, 0);
    // With the console emptied, the message about the failed save is found in its first line.
    console_clear();
    EXPECT_EQ(save_lines_file(&c, "fixture", "lines_novice"), 0);
    // The refusal is lifted before the test ends so that later saves of this file name are not
    // refused too.
    file_replace_refuse_for_tests(nullptr);
    EXPECT_EQ(read_file(folder + "/lines_novice"), "old");
    EXPECT_NE(std::strstr(console.lines[0], "lines_novice"), nullptr) << console.lines[0];
}

TEST_F(Lines, AFileForAnotherCourseIsIgnored) {
    // 3 + 5 blocks against this course's 2 + 3: nothing read.
    EXPECT_EQ(load("ct03 8\n1\n" + line_text(2)), 0);
    EXPECT_EQ(used(), (std::vector<int>{0, 0, 0, 0, 0}));
    // The block count fits this time; the tag alone makes the file unreadable.
    EXPECT_EQ(load("ct02 5\n1\n" + line_text(2)), 0);
    EXPECT_EQ(load_lines(&c, "fixture", 1), 0) << "no file for that skill";
}

// Two kinds of damage are told apart. A point count out of range or a negative counter costs just
// that line, and the sound line after it still loads. A point that is not a finite number ends the
// reading, so the sound line behind it is lost as well, while lines read before the damage stay.
TEST_F(Lines, HostileFilesAreReadAsFarAsTheyAreSound) {
    const std::string good = line_text(2);
    struct hostile {
        const char* what;
        std::string text;
        std::vector<int> used;
    } cases[] = {
        {"a sound file", "ct03 5\n1\n" + good + "2\n" + good + good + "0\n0\n1\n" + good, {1, 2, 0, 0, 1}},
        {"a negative line count reads no line", "ct03 5\n-5\n1\n" + good, {0, 1, 0, 0, 0}},
        {"a huge line count ends with the file", "ct03 5\n2000000000\n" + good + good, {2, 0, 0, 0, 0}},
        {"a negative point count", "ct03 5\n2\n" + line_text(0).replace(0, 1, "-3") + good, {1, 0, 0, 0, 0}},
        {"a point count past the limit",
         "ct03 5\n2\n" + line_text(2).replace(0, 1, std::to_string(line_point_count_max + 1)) + good,
         {1, 0, 0, 0, 0}},
        {"a count of two billion points", "ct03 5\n1\n2000000000 1 1 0 1 1 0 0 0\n[1 2 3] 4 5\n", {0, 0, 0, 0, 0}},
        {"negative runs", "ct03 5\n2\n" + line_text(2, "10 20 -1 5 5 0 0 0") + good, {1, 0, 0, 0, 0}},
        {"negative fails", "ct03 5\n2\n" + line_text(2, "10 20 1 5 5 0 0 -1") + good, {1, 0, 0, 0, 0}},
        {"a point that is not a number", "ct03 5\n2\n" + line_text(2, "", "[nan 2 3] 4 5") + good, {0, 0, 0, 0, 0}},
        {"an infinite point", "ct03 5\n2\n" + line_text(2, "", "[1 2 3] 1e999 5") + good, {0, 0, 0, 0, 0}},
        {"a file cut inside a point", "ct03 5\n1\n" + good.substr(0, good.size() - 4), {0, 0, 0, 0, 0}},
        {"a file cut in a line's numbers", "ct03 5\n3\n" + good + "2 10 20", {1, 0, 0, 0, 0}},
        {"no count", "ct03 x\n1\n" + good, {0, 0, 0, 0, 0}},
        {"an empty file", "", {0, 0, 0, 0, 0}},
        {"binary", std::string("ct03 5\n1\n\x00\xff\x80[", 13), {0, 0, 0, 0, 0}},
    };
    // The pool is not cleared between cases, so a case also shows that the lines of the one before
    // are gone. "No count" expects five empty blocks although the previous file left a line in
    // block 0.
    for (const hostile& h : cases) {
        load(h.text);
        EXPECT_EQ(used(), h.used) << h.what;
        for (const recorded_line& line : c.line_pool) {
            EXPECT_GE(line.runs, 0) << h.what;
            EXPECT_GE(line.fails, 0) << h.what;
            for (int i = 0; i < line.point_count; i++)
                EXPECT_TRUE(std::isfinite(line.points[i].x) && std::isfinite(line.points[i].speed)) << h.what;
        }
    }
}

// The section times 100 to 149 number the lines in file order, so slot 44 must hold 144 and the
// lines with 145 to 149 are dropped.
TEST_F(Lines, ABlockKeepsItsFirstFortyFiveLines) {
    std::string text = "ct03 5\n50\n";
    for (int i = 0; i < 50; i++)
        text += line_text(1, std::to_string(100 + i) + " 20 0 1000000 1000000 0 0 0");
    text += "1\n" + line_text(3);
    load(text);
    EXPECT_EQ(used(), (std::vector<int>{lines_per_block, 1, 0, 0, 0}));
    EXPECT_EQ(line_pool_line(&c, 0, 44)->point_count, 1);
    EXPECT_EQ(line_pool_line(&c, 0, 0)->recorded_section_time, 100);
    EXPECT_EQ(line_pool_line(&c, 0, 44)->recorded_section_time, 144);
    EXPECT_EQ(line_pool_line(&c, 1, 0)->point_count, 3) << "the next block is read where the dropped lines end";
}

TEST_F(Lines, BigCountersAreHalvedOnRead) {
    // Runs over 65535 but under twice that, the two-section sum twice its limit, no fails.
    load("ct03 5\n1\n" + line_text(1, "10 20 70000 5 5 100000000 200000000 0"));
    const recorded_line* line = line_pool_line(&c, 0, 0);
    // The sums are rebuilt from the halved runs and the whole-number mean, not halved themselves:
    // 200000000 / 70000 = 2857, times 35000 = 99995000, where plain halving would give 100000000.
    EXPECT_EQ(line->runs, 35000);
    EXPECT_EQ(line->two_section_time_sum, 35000 * (200000000 / 70000));
    EXPECT_EQ(line->section_time_sum, 35000 * (100000000 / 70000));
    EXPECT_EQ(line->fails, 0);
    // Without runs nothing halves: the sums are capped.
    load("ct03 5\n1\n" + line_text(1, "10 20 0 5 5 150000000 300000000 0"));
    EXPECT_EQ(line_pool_line(&c, 0, 0)->section_time_sum, line_sum_limit);
    EXPECT_EQ(line_pool_line(&c, 0, 0)->two_section_time_sum, line_sum_limit);
}

TEST_F(Lines, ExpectedTimesAndStraddles) {
    recorded_line l = {};
    recorded_line_empty(&l);
    l.recorded_two_section_time = 1000;
    // With no runs the recorded time counts a quarter more, 1000 + 250. Fails add 640 ticks in
    // proportion to their share of the attempts: 1 of 1 adds 640, and 1 of 4 below adds 160 to the
    // mean of 3000 / 3.
    EXPECT_EQ(line_expected_time(l), 1250);
    l.fails = 1;
    EXPECT_EQ(line_expected_time(l), 1250 + 640);
    l.runs = 3;
    l.two_section_time_sum = 3000;
    EXPECT_EQ(line_expected_time(l), 1000 + 640 * 1 / 4);
    // The line through a and b is the x axis, so only the signs of z decide. A point at z = 0 goes
    // with the positive side: it straddles with z = -1 but not with z = 1.
    const line_point a{0, 0, 0, 0, 0}, b{10, 0, 0, 0, 0};
    EXPECT_TRUE(points_straddle_line(a, b, {5, 0, -1, 0, 0}, {5, 0, 1, 0, 0}));
    EXPECT_FALSE(points_straddle_line(a, b, {5, 0, 1, 0, 0}, {6, 0, 2, 0, 0}));
    EXPECT_TRUE(points_straddle_line(a, b, {5, 0, 0, 0, 0}, {5, 0, -1, 0, 0})) << "on the line counts as one side";
    EXPECT_FALSE(points_straddle_line(a, b, {5, 0, 0, 0, 0}, {5, 0, 1, 0, 0}));
}

TEST_F(Lines, EvictionSparesProvenLinesUnlessMoreThanTwentyTwoAre) {
    for (int proven : {22, 23}) {
        line_pool_clear(&c);
        for (int i = 0; i < lines_per_block; i++) {
            // Every line starts where the others do; the proven ones are the slowest.
            const bool is_proven = i < proven;
            // Four clean runs make a line proven, with an expected time of 2000. The slowest
            // unproven one is slot 44, 444 and a quarter more = 555, so it goes first only because
            // proven lines are spared. At 23 proven lines they compete too, and the tie at 2000
            // falls to the lowest slot.
            fill(line_pool_line(&c, 1, i), 2, 0, 0, is_proven ? 4 : 0, 0, is_proven ? 2000 : 400 + i);
        }
        const int slot = choose_line_to_evict(&c, 1);
        if (proven == 22) {
            EXPECT_EQ(slot, lines_per_block - 1) << "the slowest unproven line";
        } else {
            EXPECT_EQ(slot, 0) << "a proven line, the first of the slowest";
        }
    }
    // A line whose start no other line shares counts three quarters of its time.
    line_pool_clear(&c);
    fill(line_pool_line(&c, 2, 0), 2, 0, 0, 0, 0, 1000);     // 1250, alone: 937
    fill(line_pool_line(&c, 2, 1), 2, 500, 0, 0, 0, 900);    // 1125 with a neighbour
    fill(line_pool_line(&c, 2, 2), 2, 501, 0, 0, 0, 800);    // 1000 with a neighbour
    // Slot 0 has the longest expected time, but its discount brings it to 937, below the 1125 and
    // 1000 of the two lines that start 1 ft apart.
    EXPECT_EQ(choose_line_to_evict(&c, 2), 1);
    EXPECT_EQ(choose_line_to_evict(&c, 3), -1) << "an empty block";
}

TEST_F(Lines, CrowdedFirstLapBlocksArePruned) {
    // 45 parallel lines, none crossing: one line per round while the count drops by two, 44 left.
    for (int i = 0; i < lines_per_block; i++)
        fill(line_pool_line(&c, 0, i), 3, 0, float(i) * 5.0f, 0, 0, 500 + i);
    // The same in a normal-lap block, which is not pruned.
    for (int i = 0; i < lines_per_block; i++)
        fill(line_pool_line(&c, 3, i), 3, 0, float(i) * 5.0f, 0, 0, 500 + i);
    prune_lines(&c);
    EXPECT_EQ(used(), (std::vector<int>{44, 0, 0, lines_per_block, 0}));
    // With one line across all the others, that line goes first, then the eviction's choice.
    line_pool_clear(&c);
    for (int i = 0; i < lines_per_block; i++)
        fill(line_pool_line(&c, 1, i), 3, 0, float(i) * 5.0f, 0, 0, 500);
    // The pointer stays usable after pruning because lines are removed in place: slot 20 is
    // emptied, and no other line moves into it.
    recorded_line* across = line_pool_line(&c, 1, 20);
    // The points overwrite the three that fill made, at z = -10, 140 and 290 with x = 5. The other
    // lines lie at z = 0 to 220 and pass x = 5, so this one crosses 44 lines and each of those
    // crosses only this one.
    for (int k = 0; k < 3; k++)
        across->points[k] = {5.0f, 0, -10.0f + 150.0f * float(k), 20, 0};
    prune_lines(&c);
    // 45 lines less the crossing one and one more by eviction.
    EXPECT_EQ(used(), (std::vector<int>{0, 43, 0, 0, 0}));
    EXPECT_EQ(across->point_count, 0);
}

}  // namespace
