// The racing lines the build teaches rabbithill: each skill's lines file loads through the game's
// own loader, gives every section of the first lap and of the normal lap lines, the expert's
// lines are faster than the novice's, and teaching again gives the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "platform/core.h"
#include "race/lines.h"
#include "resources/data_stream.h"
#include "resources/model.h"
#include "resources/shape.h"
#include "support/test_support.h"
#include "track/track.h"

namespace {

track_state taught;  // a big record: kept out of the stack

// The sum over a lap's sections of the quickest recorded time of a line there (ticks): the lap
// the best lines would make together.
long long best_lines_lap(course* c, int first_block, int blocks) {
    long long sum = 0;
    for (int b = first_block; b < first_block + blocks; b++) {
        int best = 1000000;
        for (int i = 0; i < lines_per_block; i++) {
            const recorded_line* line = line_pool_line(c, b, i);
            if (line->point_count > 0)
                best = std::min(best, line->recorded_section_time);
        }
        sum += best;
    }
    return sum;
}

TEST(TeachLines, EveryPaceCoversBothLapsTheExpertIsFasterAndTeachingAgainGivesTheSameBytes) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    model_cache_reset_for_tests();
    shape_reset_for_tests();
    track_list_build();
    taught.dir = string_intern("rabbithill");
    ASSERT_EQ(track_load(&taught), 1);
    course* c = &taught.timing;
    const int first = c->first_lap_timed, normal = c->normal_lap_timed;
    ASSERT_GT(first, 0);
    ASSERT_GT(normal, 0);
    ASSERT_EQ(line_pool_blocks(c), first + normal);

    long long lap[lines_skill_count][2] = {};
    for (int skill = 0; skill < lines_skill_count; skill++) {
        SCOPED_TRACE(lines_file_names[skill]);
        ASSERT_EQ(load_lines(c, "rabbithill", skill), 1);
        for (int b = 0; b < first + normal; b++)
            EXPECT_GT(line_block_used(c, b), 0) << "section " << b;
        lap[skill][0] = best_lines_lap(c, 0, first);
        lap[skill][1] = best_lines_lap(c, first, normal);
    }
    EXPECT_LT(lap[2][0], lap[0][0]);
    EXPECT_LT(lap[2][1], lap[0][1]);
    track_free(&taught);
    taught.dir = nullptr;
    track_folder_list.clear();
    model_cache_reset_for_tests();
    shape_reset_for_tests();
    unsetenv("QZ_HOME");
    data_reset_for_tests();

    // A second teaching on the same data, into a folder of its own.
    temp_dir again;
    const std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/teach_lines " + RUTTMORE_DATA_DIR + " --out " +
                                again.path + " >" + (again / "out.txt") + " 2>&1";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(again / "out.txt");
    for (const char* name : lines_file_names) {
        SCOPED_TRACE(name);
        const std::string built = read_file(std::string(RUTTMORE_DATA_DIR) + "/rabbithill/" + name);
        EXPECT_FALSE(built.empty());
        EXPECT_TRUE(read_file(again / (std::string("rabbithill/") + name)) == built);
    }
}

}  // namespace
