// The headless simulation runner: its CSV has a row per tick per rider, the same script gives
// the same bytes twice and on any number of threads, a broken script or argument is refused
// before the run with a message, and riders start resting on their tires on a slope whichever
// way they face.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Runs sim_run; its standard error goes to err when given.
int run(const std::string& args, const std::string& err = "/dev/null") {
    const std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/sim_run " + args + " 2>" + err;
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The CSV's rows as numbers, the header left out.
std::vector<std::vector<double>> rows(const std::string& csv) {
    std::vector<std::vector<double>> out;
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ','))
            row.push_back(std::strtod(field.c_str(), nullptr));
        out.push_back(row);
    }
    return out;
}

// Columns of sim_csv_header.
constexpr int col_front_depth = 13, col_rear_depth = 14, col_front_load = 15, col_rear_load = 16;

TEST(SimRun, ScriptedRunWritesEveryRiderEveryTickReproducibly) {
    temp_dir dir;
    write_file(dir / "script", "# launch\n0 * throttle 1\n10 1 clutch 1\n20 * steer -0.3\n");
    const std::string args = "--bike cr125 --bike 'kx250f(2009)' --ticks 40 " + (dir / "script");
    ASSERT_EQ(run(args + " --out " + (dir / "a.csv")), 0);
    ASSERT_EQ(run(args + " --out " + (dir / "b.csv")), 0);
    const std::string a = read_file(dir / "a.csv");
    EXPECT_EQ(count_lines(a), 1 + 2 * 40);
    EXPECT_EQ(a.rfind("tick,slot,x,y,z,", 0), 0u);
    EXPECT_EQ(a, read_file(dir / "b.csv"));
}

// The tick shares its work out over threads without changing a bit of the result: riders that
// steer into each other give the same CSV on one thread and on several.
TEST(SimRun, ThreadsLeaveTheCsvAsItIs) {
    temp_dir dir;
    write_file(dir / "script", "0 * throttle 1\n0 * clutch 1\n0 * auto_shift 1\n"
                               "100 0 steer 0.4\n100 1 steer -0.4\n100 2 steer 0.4\n100 3 steer -0.4\n");
    const std::string args = "--bike cr125 --bike cr125 --bike 'kx250f(2009)' --bike cr125 --ticks 640 " + (dir / "script");
    ASSERT_EQ(run(args + " --threads 1 --out " + (dir / "one.csv")), 0);
    ASSERT_EQ(run(args + " --threads 3 --out " + (dir / "three.csv")), 0);
    ASSERT_EQ(run(args + " --out " + (dir / "all.csv")), 0);
    const std::string one = read_file(dir / "one.csv");
    EXPECT_EQ(count_lines(one), 1 + 4 * 640);
    EXPECT_EQ(one, read_file(dir / "three.csv"));
    EXPECT_EQ(one, read_file(dir / "all.csv"));
}

TEST(SimRun, BrokenScriptsAreRefused) {
    temp_dir dir;
    const char* scripts[] = {"0 * throttle\n", "0 * throttle nan\n", "5 0 turbo 1\n"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        write_file(dir / "script", script);
        EXPECT_EQ(run("--ticks 10 --out " + (dir / "out.csv") + " " + (dir / "script")), 1);
    }
    EXPECT_EQ(run("--ticks 10 " + (dir / "missing")), 1);
    EXPECT_EQ(run("--no-such-option"), 2);
}

// Each bad argument or script ends the program before it writes anything, with status 1 and a
// message that names what was wrong.
TEST(SimRun, BadValuesAreRefusedUpFrontWithAMessage) {
    temp_dir dir;
    write_file(dir / "late_control", "0 * throttle 1\n5000 * turbo 1\n");
    write_file(dir / "negative_rider", "0 -1 throttle 1\n");
    write_file(dir / "folder/keep", "");
    const struct {
        std::string args, message;
    } cases[] = {
        {"--roll nan nan", "--roll takes two forces from 0 to 1000 lbf, not 'nan'"},
        {"--roll 1e30 1e30", "--roll takes two forces from 0 to 1000 lbf, not '1e30'"},
        {"--mu abc", "--mu takes a friction coefficient from 0 to 10, not 'abc'"},
        {"--mu 0,5", "--mu takes a friction coefficient from 0 to 10, not '0,5'"},
        {"--ticks abc", "--ticks takes a whole number from 0 to 100000000, not 'abc'"},
        {"--ticks 1e12", "--ticks takes a whole number from 0 to 100000000, not '1e12'"},
        {"--threads -1", "--threads takes a whole number from 0 to 1024, not '-1'"},
        {"--threads two", "--threads takes a whole number from 0 to 1024, not 'two'"},
        {"--slope 90", "--slope takes degrees from -45 to 45, not '90'"},
        {"--slope nan", "--slope takes degrees from -45 to 45, not 'nan'"},
        {"--at 10 nan", "--at takes two positions in ft, not 'nan'"},
        {"--at -100 500", "puts a rider off the ground"},
        {"--bike cr125 --bike cr125 --at 2035 500", "puts a rider off the ground"},
        {"--bike no-such-bike", "no bike 'no-such-bike' in the catalogue"},
        {"--track no-such-track", "no track 'no-such-track' in the data folder"},
        {"--flat --slope 5", "give one of them"},
        {dir / "late_control", "line 2: unknown control 'turbo'"},
        {dir / "negative_rider", "line 1: the rider '-1' is not * or a rider index from 0 to 0"},
        {dir / "folder", "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string out = dir / "out.csv", err = dir / "err.txt";
        EXPECT_EQ(run(c.args + " --ticks 5000 --out " + out, err), 1);
        EXPECT_NE(read_file(err).find(c.message), std::string::npos) << read_file(err);
        EXPECT_FALSE(file_exists(out));
    }
}

// A rider resting on a 20-degree slope carries about half its weight on each tire once settled
// (400 lbf all told); placed well, the first tick finds the tires barely touching, where a
// buried tire would be thrown out with thousands of lbf and one in the air would carry nothing
// for a long fall.
TEST(SimRun, RidersStartRestingOnTheirTiresOnASlope) {
    temp_dir dir;
    for (const char* slope : {"20", "-20"}) {
        SCOPED_TRACE(slope);
        ASSERT_EQ(run(std::string("--slope ") + slope + " --ticks 32 --out " + (dir / "slope.csv")), 0);
        const auto r = rows(read_file(dir / "slope.csv"));
        ASSERT_EQ(r.size(), 32u);
        EXPECT_LT(r[0][col_front_load], 100);
        EXPECT_LT(r[0][col_rear_load], 100);
        EXPECT_LT(r[0][col_front_depth], 0.01);
        EXPECT_LT(r[0][col_rear_depth], 0.01);
        // Within a quarter second both tires are down and carry load.
        EXPECT_GT(r[31][col_front_depth], 0);
        EXPECT_GT(r[31][col_rear_depth], 0);
        EXPECT_GT(r[31][col_front_load], 50);
        EXPECT_GT(r[31][col_rear_load], 50);
    }
}

}  // namespace
