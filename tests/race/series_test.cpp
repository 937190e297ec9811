// Points series: the file parser's fixtures, standings files (short lines, hostile places),
// the round ranking and its ties, recording an event (once, with a quitter last) and the
// game's own series read back through the reader.
#include "race/series.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "race_fixtures.h"

namespace {

std::string points(int first, int step) {
    std::string text;
    for (int i = 0; i < 40; i++)
        text += std::to_string(std::max(0, first - step * i)) + " ";
    return text + "\n";
}

// Plates 1..n.
std::string plates(int n) {
    std::string text;
    for (int i = 1; i <= n; i++)
        text += std::to_string(i) + " ";
    return text;
}

std::string event(const std::string& name, const std::string& track, const std::string& rest = "0 3") {
    return name + " " + track + " " + rest + "\n" + points(20, 2) + points(0, 0);
}

std::string round_end(const std::string& name, const std::string& track) {
    return name + " " + track + " 8 2\n" + points(20, 2) + points(30, 3);
}

// Two robots (plates 5 and 17) and two rounds: a two-moto round, then a one-moto round.
const std::string valid = "\"Spring Series\"\n2 Novice\n5 17\n3\n" + event("\"Opener A\"", "t") +
                          round_end("\"Opener B\"", "hills") + round_end("Final", "t");

struct series_fixture : race_data_fixture {
    // Writes a series file into the data folder and loads it through the data name.
    int load(const std::string& text, series* s, const std::string& standings = "") {
        write_file(dir / "s.series", text);
        std::filesystem::remove(dir / "s.series_standings");
        if (!standings.empty())
            write_file(dir / "s.series_standings", standings);
        return series_load("@s.series", s);
    }
};

// A series held in memory: robots 0..n-1 with plates 1..n, events with the given places.
series made(int robots, const std::vector<std::vector<int>>& places, const std::vector<bool>& ends) {
    series s;
    s.robot_count = robots;
    for (int k = 0; k < robots; k++)
        s.plates[k] = k + 1;
    s.events.resize(ends.size());
    for (size_t e = 0; e < ends.size(); e++) {
        series_event& ev = s.events[e];
        for (int p = 0; p < 40; p++) {
            ev.moto_points[p] = std::max(0, 10 - 3 * p);  // 10, 7, 4, 1, 0...
            ev.round_points[p] = ends[e] ? 100 - p : 0;
        }
        if (e < places.size())
            for (size_t k = 0; k < places[e].size(); k++)
                ev.finishing[k] = places[e][k];
    }
    s.completed = int(places.size());
    series_compute_rounds(&s);
    return s;
}

}  // namespace

TEST(Series, ParserFixtures) {
    series_fixture f;
    series s;
    ASSERT_EQ(f.load(valid, &s), 1);
    EXPECT_EQ(s.title, "Spring Series");
    EXPECT_EQ(s.skill, 0);
    EXPECT_EQ(s.robot_count, 2);
    EXPECT_EQ(s.plates[0], 5);
    EXPECT_EQ(s.plates[1], 17);
    ASSERT_EQ(s.events.size(), 3u);
    EXPECT_EQ(s.events[0].name, "Opener A");
    EXPECT_EQ(track_folder_list[size_t(s.events[1].track)].folder, "hills");
    EXPECT_EQ(track_folder_list[size_t(s.events[2].track)].folder, "t");
    EXPECT_EQ(s.events[1].minutes, 8);
    EXPECT_EQ(s.events[1].laps, 2);
    EXPECT_EQ(s.events[0].moto_points[1], 18);
    EXPECT_EQ(s.events[1].round_points[0], 30);
    EXPECT_EQ(s.completed, 0);
    EXPECT_EQ(s.standings, "@s.series_standings");

    struct row {
        const char* what;
        std::string text;
        int loads;
        int skill;
    };
    const std::string tail = "1\n" + event("One", "t");
    const row rows[] = {
        {"a word title and Amateur robots", "Cup 1 Amateur 9 " + tail, 1, 1},
        {"an odd skill word gives Expert robots", "Cup 1 Pro 9 " + tail, 1, 2},
        {"skill words compare exactly", "Cup 1 novice 9 " + tail, 1, 2},
        {"no robots at all", "Cup 0 Expert " + tail, 1, 2},
        {"39 robots", "Cup 39 Novice " + plates(39) + tail, 1, 0},
        {"40 robots", "Cup 40 Novice " + plates(40) + tail, 0, 0},
        {"-1 robots", "Cup -1 Novice " + tail, 0, 0},
        {"a robot count that would wrap to 1", "Cup 4294967297 Novice 9 " + tail, 0, 0},
        {"fewer plates than robots", "Cup 3 Novice 9 8\n", 0, 0},
        {"a huge plate", "Cup 1 Novice 99999999999 " + tail, 0, 0},
        {"a huge event count", "Cup 1 Novice 9 99999999\n" + event("One", "t"), 0, 0},
        {"more events said than given", "Cup 1 Novice 9 2\n" + event("One", "t"), 0, 0},
        {"a track not in the list", "Cup 1 Novice 9 1\n" + event("One", "nowhere"), 0, 0},
        {"a track out of the data folders", "Cup 1 Novice 9 1\n" + event("One", "../t"), 0, 0},
        {"huge minutes", "Cup 1 Novice 9 1\n" + event("One", "t", "99999999 3"), 0, 0},
        {"negative laps", "Cup 1 Novice 9 1\n" + event("One", "t", "0 -3"), 0, 0},
        {"a huge point", "Cup 1 Novice 9 1\nOne t 0 3\n9999999999 " + points(20, 2) + points(0, 0), 0, 0},
        {"39 moto points", "Cup 1 Novice 9 1\nOne t 0 3\n" + points(20, 2).substr(3) + points(0, 0), 0, 0},
        {"a title without its closing quote", "\"Cup 1 Novice 9 " + tail, 0, 0},
        {"an empty file", "", 0, 0},
    };
    for (const row& x : rows) {
        series t;
        EXPECT_EQ(f.load(x.text, &t), x.loads) << x.what;
        if (x.loads) {
            EXPECT_EQ(t.skill, x.skill) << x.what;
        }
    }
    // Every listed series file that parses; the others are left out without a word.
    write_file(f.dir / "a.series", valid);
    write_file(f.dir / "b.series", "Cup 1 Novice 9 1\n" + event("One", "nowhere"));
    write_file(f.dir / "c.series", "Cup 0 Pro 0\n");
    write_file(f.dir / "d.series.txt", valid);
    std::filesystem::remove(f.dir / "s.series");
    data_reset_for_tests();
    std::vector<series> list;
    EXPECT_EQ(series_load_all(&list), 2);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].file, "@a.series");
    EXPECT_EQ(list[1].file, "@c.series");
    EXPECT_EQ(list[1].events.size(), 0u);
}

TEST(Series, StandingsFiles) {
    series_fixture f;
    struct row {
        const char* what;
        std::string standings;
        int completed;
    };
    const row rows[] = {
        {"none", "", 0},
        {"two events", "1 2 3 \n3 1 2 \n", 2},
        {"every event, and more lines", "1 2 3 \n3 1 2 \n2 3 1 \n1 2 3 \n", 3},
        {"a short last line counts only the lines before it", "1 2 3 \n3 1 \n", 1},
        {"a short middle line stops the reading", "1 2 3 \n3 1\n2 3 1 \n", 1},
        {"no line end on the last line", "1 2 3 \n3 1 2", 2},
        {"CR LF line ends", "1 2 3 \r\n3 1 2 \r\n", 2},
        {"place 0", "1 2 3 \n0 1 2 \n", 1},
        {"place 99", "99 1 2 \n", 0},
        {"a negative place", "1 2 3 \n-5 1 2 \n", 1},
        {"a place past the int range", "4294967297 1 2 \n", 0},
        {"a word", "1 2 x \n", 0},
    };
    for (const row& x : rows) {
        series s;
        ASSERT_EQ(f.load(valid, &s, x.standings), 1) << x.what;
        EXPECT_EQ(s.completed, x.completed) << x.what;
        for (int e = 0; e < s.completed; e++)
            for (int k = 0; k <= s.robot_count; k++)
                EXPECT_TRUE(s.events[size_t(e)].finishing[k] >= 0 && s.events[size_t(e)].finishing[k] <= 2) << x.what;
    }
    series s;
    ASSERT_EQ(f.load(valid, &s, "1 2 3 \n3 1 2 \n"), 1);
    EXPECT_EQ(series_standings_text(&s), "1 2 3 \n3 1 2 \n");
    EXPECT_EQ(s.events[1].finishing[0], 2);
}

TEST(Series, RoundRankingAndTies) {
    // Moto points 10, 7, 4, 1 for places 1..4; three robots and the player (rider 3).
    struct row {
        const char* what;
        std::vector<std::vector<int>> places;
        std::vector<bool> ends;
        int event;                   // whose round positions are checked
        std::vector<int> positions;  // per rider
    };
    const row rows[] = {
        {"a one-moto round is its finishing order", {{2, 0, 3, 1}}, {true}, 0, {2, 0, 3, 1}},
        // Round of two motos: riders 0 and 1 have 14 points each (4 + 10, 10 + 4), riders 2 and 3
        // 8 each: the better place in the round's last moto ranks first.
        {"equal totals: the last moto decides", {{2, 0, 1, 3}, {0, 2, 3, 1}}, {false, true}, 1, {0, 1, 3, 2}},
        {"the same reversed", {{0, 2, 3, 1}, {2, 0, 1, 3}}, {false, true}, 1, {1, 0, 2, 3}},
        // Equal totals and equal places (only a hand-made file can say so): the lower number.
        {"then the rider number", {{3, 3, 3, 3}}, {true}, 0, {0, 1, 2, 3}},
        // The second round counts only its own moto; riders without a point in it (places 4 and
        // beyond give 0) are still each ranked once.
        {"totals start again each round", {{0, 1, 2, 3}, {3, 3, 0, 3}}, {true, true}, 1, {1, 2, 0, 3}},
        {"events not at a round's end have no positions", {{0, 1, 2, 3}}, {false, true}, 0, {-1, -1, -1, -1}},
        {"events not run have none", {{0, 1, 2, 3}}, {true, true}, 1, {-1, -1, -1, -1}},
    };
    for (const row& x : rows) {
        const series s = made(3, x.places, x.ends);
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(s.events[size_t(x.event)].round_positions[k], x.positions[size_t(k)]) << x.what << " rider " << k;
    }
    // The standings: round points 100, 99, 98 ... by round position, summed over rounds; equal
    // totals go by the place in the last completed round.
    const series s = made(3, {{0, 1, 2, 3}, {3, 2, 1, 0}}, {true, true});
    int totals[series_rider_max], order[series_rider_max];
    series_standings(&s, totals, order);
    for (int k = 0; k < 4; k++)
        EXPECT_EQ(totals[k], 197) << k;  // 100 + 97, 99 + 98, ...
    EXPECT_EQ(order[0], 3);
    EXPECT_EQ(order[3], 0);
}

TEST(Series, RecordingAnEvent) {
    series_fixture f;
    std::vector<series> list(1);
    ASSERT_EQ(f.load(valid, &list[0]), 1);
    // Robots 5 and 17, and the player riding number 5 himself: his plate matches no robot.
    const series_finisher finish[] = {{"17", 0, 0}, {"5", 1, 1}, {"99", 0, 0}, {"5", 0, 0}};
    series_counted counted = {0, 0};
    EXPECT_EQ(series_record_event(&list, &counted, finish, 4), 1);
    EXPECT_EQ(counted.series, -1);
    EXPECT_EQ(counted.event, -1);
    const series& s = list[0];
    EXPECT_EQ(s.completed, 1);
    EXPECT_EQ(s.events[0].finishing[1], 0);  // plate 17 won
    EXPECT_EQ(s.events[0].finishing[2], 1);  // the player second
    EXPECT_EQ(s.events[0].finishing[0], 2);
    const std::string path = f.home() + "s.series_standings";
    EXPECT_EQ(read_file(path), "3 1 2 \n");
    EXPECT_FALSE(file_exists(path + ".tmp"));

    // The same event counted again (entered twice) is not recorded twice.
    counted = {0, 0};
    EXPECT_EQ(series_record_event(&list, &counted, finish, 4), 0);
    EXPECT_EQ(list[0].completed, 1);
    EXPECT_EQ(counted.series, -1);
    // Nor an event that is not the next, nor a series that is not there.
    counted = {0, 2};
    EXPECT_EQ(series_record_event(&list, &counted, finish, 4), 0);
    counted = {3, 1};
    EXPECT_EQ(series_record_event(&list, &counted, finish, 4), 0);

    // A player who quit (his place does not count) is last; a plate twice in the order places
    // its robot once.
    const series_finisher quit[] = {{"5", 0, 0}, {"5", 0, 0}, {"7", 1, 0}, {"17", 0, 0}};
    counted = {0, 1};
    EXPECT_EQ(series_record_event(&list, &counted, quit, 4), 1);
    EXPECT_EQ(s.events[1].finishing[0], 0);
    EXPECT_EQ(s.events[1].finishing[1], 1);
    EXPECT_EQ(s.events[1].finishing[2], 2);
    EXPECT_EQ(read_file(path), "3 1 2 \n1 2 3 \n");
    // Two motos make the first round: plate 17 has 20 + 18, plate 5 16 + 20, the player 18 + 16.
    EXPECT_EQ(s.events[1].round_positions[1], 0);
    EXPECT_EQ(s.events[1].round_positions[0], 1);
    EXPECT_EQ(s.events[1].round_positions[2], 2);

    // The standings read back as they were written.
    series again;
    ASSERT_EQ(series_load("@s.series", &again), 1);
    EXPECT_EQ(again.completed, 2);
    EXPECT_EQ(series_standings_text(&again), series_standings_text(&s));

    // A standings file that cannot be written is said on the console; the event still counts.
    std::filesystem::remove(path);
    std::filesystem::create_directories(path + "/in-the-way");
    console_clear();
    counted = {0, 2};
    EXPECT_EQ(series_record_event(&list, &counted, finish, 4), 1);
    EXPECT_EQ(list[0].completed, 3);
    EXPECT_NE(last_console_line().find("Can't save the series standings"), std::string::npos) << last_console_line();
    EXPECT_TRUE(std::filesystem::is_directory(path));
}

TEST(Series, TheGamesOwnSeriesReads) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    track_list_build();
    std::vector<series> list;
    series_load_all(&list);
    const series* cup = nullptr;
    for (const series& s : list)
        if (s.file == "@rabbithill_cup.series")
            cup = &s;
    ASSERT_NE(cup, nullptr);
    EXPECT_EQ(cup->title, "Rabbit Hill Cup");
    EXPECT_GE(cup->robot_count, 10);
    EXPECT_LE(cup->robot_count, 20);
    EXPECT_EQ(cup->skill, 1);
    ASSERT_GE(cup->events.size(), 3u);
    int rounds = 0;
    for (const series_event& e : cup->events) {
        EXPECT_EQ(track_folder_list[size_t(e.track)].folder, "rabbithill");
        EXPECT_GT(e.minutes + e.laps, 0);
        EXPECT_GT(e.moto_points[0], e.moto_points[1]);
        rounds += e.round_points[0] != 0;
    }
    EXPECT_GE(rounds, 2);
    EXPECT_NE(cup->events.back().round_points[0], 0);  // the last event ends a round
    for (int k = 0; k < cup->robot_count; k++)
        for (int j = 0; j < k; j++)
            EXPECT_NE(cup->plates[j], cup->plates[k]);
    track_folder_list.clear();
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}
