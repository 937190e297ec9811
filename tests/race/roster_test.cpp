// The robot roster's skins: every name is a picture the built data holds, the bike graphics are
// the graphics of the row's own bike, and neighbouring rows do not all look alike.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "race/roster.h"
#include "resources/data_stream.h"
#include "sim/bike_catalogue.h"

namespace {

struct roster_data : testing::Test {
    void SetUp() override {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
    }
    void TearDown() override {
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

// "@crf250.png" -> "crf250"; "@crf250-night.png" -> "crf250".
std::string stem_of(const char* texture) {
    std::string s = texture + 1;
    s = s.substr(0, s.find('.'));
    return s.substr(0, s.find('-'));
}

TEST_F(roster_data, EverySkinIsAPictureOfTheRowsOwnBike) {
    for (const robot_rider& row : robot_roster) {
        SCOPED_TRACE(row.number);
        const bike_info* bike = bike_info_find(row.bike);
        ASSERT_NE(bike, nullptr);
        const char* skins[] = {row.body_texture, row.head_texture, row.bike_texture, row.wheel_texture};
        for (const char* skin : skins) {
            ASSERT_NE(skin, nullptr);
            SCOPED_TRACE(skin);
            data_stream* f = data_open(skin, "rb");
            EXPECT_NE(f, nullptr) << "in the data";
            if (f)
                data_close(f);
        }
        EXPECT_EQ(stem_of(row.bike_texture), stem_of(bike->bike_texture));
        EXPECT_STRNE(row.bike_texture, bike->bike_texture) << "a skin, not the default";
    }
}

TEST_F(roster_data, RowsSideBySideDiffer) {
    // Any eight rows in a row (a grid's rank) wear at least three different gears and helmets,
    // and no two neighbours share every skin.
    for (int first = 0; first + 8 <= robot_roster_size; first++) {
        std::set<std::string> gears, helmets;
        for (int i = first; i < first + 8; i++) {
            gears.insert(robot_roster[i].body_texture);
            helmets.insert(robot_roster[i].head_texture);
        }
        EXPECT_GE(gears.size(), 3u) << first;
        EXPECT_GE(helmets.size(), 3u) << first;
    }
    for (int i = 1; i < robot_roster_size; i++) {
        const robot_rider &a = robot_roster[i - 1], &b = robot_roster[i];
        const bool same = !strcmp(a.body_texture, b.body_texture) && !strcmp(a.head_texture, b.head_texture) &&
                          !strcmp(a.wheel_texture, b.wheel_texture);
        EXPECT_FALSE(same) << a.number << " and " << b.number;
    }
}

}  // namespace
