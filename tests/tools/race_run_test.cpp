// The headless race runner: ten riders on the course-following driver race two laps of the
// shipped track to a finish, and "@results.txt" lists them as their gate ticks order them; a
// scripted rider, the tick limit and the trace; arguments refused before anything runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// The command goes through the shell, so args may hold several options, but a path with spaces
// would split. The result is the tool's exit status, or -1 when it did not exit normally, such as
// when a signal ended it; no expected status in the tests equals -1. A stream that is not given a
// file is discarded.
int run(const std::string& args, const std::string& out = "/dev/null", const std::string& err = "/dev/null") {
    const std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/race_run " + args + " >" + out + " 2>" + err;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Only text closed by the terminator counts: "a\n\nb\n" gives "a", "" and "b", while a last piece
// without its terminator is dropped. The exact line counts below rest on this, and so do the blank
// rows that separate the gate blocks.
std::vector<std::string> lines_of(const std::string& text, const char* end = "\n") {
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t next; (next = text.find(end, at)) != std::string::npos; at = next + std::strlen(end))
        out.push_back(text.substr(at, next - at));
    return out;
}

// "m:ss.mmm" as milliseconds.
int milliseconds(const std::string& t) {
    // "1:02.345" gives 1 * 60000 + 2345 = 62345. The seconds are rounded, not cut, because 2.345 *
    // 1000 may land just under 2345 in floating point. The text must contain a colon.
    const size_t colon = t.find(':');
    return std::atoi(t.c_str()) * 60000 + int(std::lround(std::atof(t.c_str() + colon + 1) * 1000));
}

TEST(RaceRun, TenRidersRaceTwoLapsToTheResultsFile) {
    temp_dir dir;
    const std::string results = test_home() + "/.local/share/Ruttmore/results.txt";
    // The home folder outlives a single run, so a results file left by an earlier one could pass
    // for this run's output.
    std::filesystem::remove(results);
    ASSERT_EQ(run("--laps 2 --seed 7", dir / "out.txt", dir / "err.txt"), 0) << read_file(dir / "err.txt");
    const std::string out = read_file(dir / "out.txt");
    EXPECT_NE(out.find("lap race on rabbithill: finished"), std::string::npos) << out;
    EXPECT_EQ(out.find("not finished)"), std::string::npos) << out;

    const std::vector<std::string> rows = lines_of(read_file(results), "\r\n");
    // Two heading rows and ten riders fill rows 0 to 11, so this guards the indexing in the first
    // loop.
    ASSERT_GT(rows.size(), 12u);
    // rfind with position 0 matches only at the start of the row. The comparison stops at "Date="
    // because what follows changes from run to run.
    EXPECT_EQ(rows[0].rfind("Time=0.00|Laps=2|Track=rabbithill|Date=", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1], " No. |         Bike | Laps | Total Time | BLap |  Best Time");
    // Ten finishers, each with two laps, their total times in order.
    int previous = 0;
    for (int i = 0; i < 10; i++) {
        const std::string& row = rows[size_t(2 + i)];
        std::vector<std::string> fields;
        std::istringstream s(row);
        for (std::string f; std::getline(s, f, '|');)
            fields.push_back(f);
        // The heading's five bars make six fields. Field 2 holds the laps and field 3 the total
        // time, so the count has to hold before either is read.
        ASSERT_EQ(fields.size(), 6u) << row;
        EXPECT_EQ(std::atoi(fields[2].c_str()), 2) << row;
        const int total = milliseconds(fields[3].substr(fields[3].find_first_not_of(' ')));
        // Equal totals pass, since two riders may finish on the same millisecond.
        EXPECT_GE(total, previous) << row;
        previous = total;
    }
    // Then each rider's gates: 25 of them, the last one's time its total time.
    size_t at = 12;
    // Each rider has a block of four rows: a blank one, the gate count, then one row for each lap.
    // Block i starts at row 12 + 4 * i, so the last covers rows 48 to 51. The blocks must follow
    // the order of the result rows, because block i is checked against row 2 + i.
    for (int i = 0; i < 10; i++) {
        ASSERT_LT(at + 3, rows.size());
        EXPECT_EQ(rows[at], "") << at;
        EXPECT_EQ(rows[at + 1], "25");
        const std::string& lap2 = rows[at + 3];
        // The last gate time is taken as the final eight characters of the row; atof skips any
        // padding in front of it.
        const double last = std::atof(lap2.substr(lap2.size() - 8).c_str());
        const std::string& row = rows[size_t(2 + i)];
        std::vector<std::string> fields;
        std::istringstream s(row);
        for (std::string f; std::getline(s, f, '|');)
            fields.push_back(f);
        // The two times come from separately formatted text, so they may differ by up to a
        // millisecond.
        EXPECT_NEAR(last * 1000, milliseconds(fields[3].substr(fields[3].find_first_not_of(' '))), 1.0) << row;
        EXPECT_EQ(lap2.find("-1"), std::string::npos) << "no gate missed: " << lap2;
        at += 4;
    }
}

TEST(RaceRun, AScriptedRiderTheTickLimitAndTheTrace) {
    temp_dir dir;
    write_file(dir / "script", "# away at the drop\n1900 0 clutch 1\n1900 0 throttle 0.5\n");
    // The dash leaves the middle place of the lineup empty, so two riders run. Status 3 is what
    // the runner gives when the tick limit comes before the finish; the script first acts at tick
    // 1900, which leaves 200 ticks under way.
    ASSERT_EQ(run("--lineup s-d --script " + (dir / "script") + " --ticks 2100 --trace " + (dir / "trace.csv"),
                  dir / "out.txt"),
              3)
        << read_file(dir / "out.txt");
    const std::string out = read_file(dir / "out.txt");
    EXPECT_NE(out.find("not finished after 2100 ticks"), std::string::npos) << out;
    EXPECT_NE(out.find(" script "), std::string::npos) << out;
    const std::vector<std::string> rows = lines_of(read_file(dir / "trace.csv"));
    // One heading and a row per rider per tick: 1 + 2 * 2100 = 4201. The empty place writes no
    // rows.
    ASSERT_EQ(rows.size(), 1u + 2u * 2100u);
    EXPECT_EQ(rows[0].rfind("tick,slot,x,y,z,", 0), 0u);
    EXPECT_NE(rows[0].find(",gates"), std::string::npos);
}

TEST(RaceRun, ARecordedRacePlaysBackToTheSameOrder) {
    temp_dir dir;
    const std::string demo = test_home() + "/.local/share/Ruttmore/race_run_test.qzdemo";
    std::filesystem::remove(demo);
    // The recording stops at its tick limit, so both it and its playback are expected to end
    // unfinished with status 3.
    ASSERT_EQ(run("--lineup ddd --ticks 2400 --seed 5 --nolearn --record race_run_test.qzdemo", dir / "rec.txt",
                  dir / "err.txt"),
              3)
        << read_file(dir / "err.txt");
    ASSERT_TRUE(std::filesystem::exists(demo));
    ASSERT_EQ(run("--play race_run_test.qzdemo --nolearn", dir / "play.txt", dir / "err.txt"), 3)
        << read_file(dir / "err.txt");
    std::vector<std::string> recorded = lines_of(read_file(dir / "rec.txt"));
    const std::vector<std::string> played = lines_of(read_file(dir / "play.txt"));
    // Two lines come before the three riders, which is why the comparison below starts at index 2.
    ASSERT_EQ(recorded.size(), 5u) << read_file(dir / "rec.txt");
    ASSERT_EQ(played.size(), recorded.size()) << read_file(dir / "play.txt");
    // The heading is compared only up to " after", so the tick count behind it may differ between
    // recording and playback.
    EXPECT_EQ(played[0].substr(0, played[0].find(" after")), recorded[0].substr(0, recorded[0].find(" after")));
    for (size_t i = 2; i < recorded.size(); i++) {
        // A replayed rider is listed as "demo" instead of "driver". The replacement is padded to
        // the same six characters so that the columns after it still line up. A rider line without
        // "driver" would make replace throw.
        recorded[i].replace(recorded[i].find("driver"), 6, "demo  ");
        EXPECT_EQ(played[i], recorded[i]) << "the riders in the recorded places, with the recorded gates";
    }
    // A failed ASSERT returns before this line, so the removal at the start of the test is needed
    // as well.
    std::filesystem::remove(demo);
}

TEST(RaceRun, TenRidersTwoLapsPlayBackStateForStateThroughSeeks) {
    // Recorded, then played back against the file: every rider's packed state equals its record
    // at every tick, also after a second back and a second forward before the gate drop, just
    // after it and twice in the race; the played-back race ends in the recorded results, lap
    // times to the millisecond (the replayed riders take their gates at the recorded ticks).
    temp_dir dir;
    const std::string demo = test_home() + "/.local/share/Ruttmore/race_run_ten.qzdemo";
    std::filesystem::remove(demo);
    ASSERT_EQ(run("--laps 2 --seed 7 --nolearn --record race_run_ten.qzdemo", dir / "rec.txt", dir / "err.txt"), 0)
        << read_file(dir / "err.txt");
    ASSERT_EQ(run("--play race_run_ten.qzdemo --nolearn --check --seeks 1000,2000,20000,40000", dir / "play.txt",
                  dir / "err.txt"),
              0)
        << read_file(dir / "play.txt") << read_file(dir / "err.txt");
    std::vector<std::string> recorded = lines_of(read_file(dir / "rec.txt"));
    std::vector<std::string> played = lines_of(read_file(dir / "play.txt"));
    ASSERT_EQ(recorded.size(), 12u) << read_file(dir / "rec.txt");
    // Playback with --check prints one line more than the recording, ahead of the usual report. It
    // is checked and then erased so that both lists share the same indices.
    ASSERT_EQ(played.size(), 13u) << read_file(dir / "play.txt");
    EXPECT_NE(played[0].find("of 10 riders and 4 seeks, every state as recorded"), std::string::npos) << played[0];
    played.erase(played.begin());
    EXPECT_NE(recorded[0].find("lap race on rabbithill: finished"), std::string::npos) << recorded[0];
    // Here the whole heading has to match, with nothing cut off at " after", since both runs go on
    // to the finish.
    EXPECT_EQ(played[0], recorded[0]);
    for (size_t i = 2; i < recorded.size(); i++) {
        recorded[i].replace(recorded[i].find("driver"), 6, "demo  ");
        EXPECT_EQ(played[i], recorded[i]);
    }
    std::filesystem::remove(demo);
}

TEST(RaceRun, ATimeTrialKeepsTheFasterLapAsItsGhost) {
    // Two timed laps on the course driver in the test's home: the first becomes fastlap, the
    // second replaces it only when it is faster; the ghost of the best lap rides the second.
    temp_dir dir;
    const std::string folder = test_home() + "/.local/share/Ruttmore/rabbithill/";
    // A fast lap left from an earlier run could beat lap 1, which would then not be reported as
    // the new best.
    std::filesystem::remove(folder + "fastlap.qzdemo");
    std::filesystem::remove(folder + "lastlap.qzdemo");
    ASSERT_EQ(run("--time-trial --laps 2 --nolearn", dir / "out.txt", dir / "err.txt"), 0)
        << read_file(dir / "out.txt") << read_file(dir / "err.txt");
    const std::vector<std::string> out = lines_of(read_file(dir / "out.txt"));
    ASSERT_EQ(out.size(), 4u) << read_file(dir / "out.txt");
    EXPECT_EQ(out[0].rfind("time trial on rabbithill: 2 timed laps after ", 0), 0u) << out[0];
    const std::string first = "lap 1: ", second = "lap 2: ";
    ASSERT_EQ(out[1].rfind(first, 0), 0u) << out[1];
    ASSERT_EQ(out[2].rfind(second, 0), 0u) << out[2];
    const double lap1 = std::atof(out[1].c_str() + first.size()), lap2 = std::atof(out[2].c_str() + second.size());
    EXPECT_GT(lap1, 30.0);
    EXPECT_GT(lap2, 30.0);
    EXPECT_NE(out[1].find("the new best lap's ghost"), std::string::npos) << "the first timed lap: " << out[1];
    // The check works both ways: laps of 52.0 and 51.5 must announce a new ghost, while 51.5 and
    // 52.0, or two equal laps, must not.
    EXPECT_EQ(out[2].find("the new best lap's ghost") != std::string::npos, lap2 < lap1) << out[2];
    char best[64];
    std::snprintf(best, sizeof best, "best lap: %.3f s", std::min(lap1, lap2));
    EXPECT_EQ(out[3], best);
    EXPECT_TRUE(std::filesystem::exists(folder + "fastlap.qzdemo"));
    EXPECT_TRUE(std::filesystem::exists(folder + "lastlap.qzdemo"));
    std::filesystem::remove(folder + "fastlap.qzdemo");
    std::filesystem::remove(folder + "lastlap.qzdemo");
}

TEST(RaceRun, BadArgumentsAreRefusedBeforeTheRun) {
    temp_dir dir;
    // Status 2 goes with an option that is unknown or lacks its value; status 1 goes with a value,
    // or a combination of options, that is refused. Each message is only a part of the expected
    // error text, so the wording around it may change.
    const struct {
        const char* args;
        int status;
        const char* message;
    } cases[] = {
        {"--laps 0", 1, "--laps takes a whole number from 1 to 50"},
        {"--lineup dxd", 1, "--lineup takes 'd'"},
        {"--lineup ---", 1, "names no rider"},
        {"--lineup s", 1, "need a --script"},
        {"--track nowhere", 1, "no track 'nowhere'"},
        {"--speed fast", 1, "--speed takes a number"},
        {"--bike moped", 1, "no bike 'moped'"},
        {"--whoops", 2, "unknown option"},
        {"--laps", 2, "--laps needs a value"},
        {"--play ../elsewhere.qzdemo", 1, "--play takes a file name in the home folder"},
        {"--record /tmp/x.qzdemo", 1, "--record takes a file name in the home folder"},
        {"--play no_such_demo.qzdemo", 1, "can't play the demo 'no_such_demo.qzdemo'"},
        {"--check", 1, "--check needs a demo to --play"},
        {"--play x.qzdemo --seeks 500", 1, "--seeks needs --check"},
        {"--play x.qzdemo --check --seeks 500,x", 1, "--seeks takes ticks from 128"},
        {"--play x.qzdemo --check --seeks 100", 1, "--seeks takes ticks from 128"},
        {"--time-trial --record x.qzdemo", 1, "--time-trial records and plays its own laps"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args, "/dev/null", dir / "err.txt"), c.status) << c.args;
        EXPECT_NE(read_file(dir / "err.txt").find(c.message), std::string::npos)
            << c.args << ": " << read_file(dir / "err.txt");
    }
}

}  // namespace
