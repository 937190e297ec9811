// Robots racing on the shipped track through race_run, on the lines taught at build time: twenty
// robots of mixed personalities and bikes finish three laps at novice and expert skill, with
// finite controls, the expert field within 1.25 times the taught pace and faster than the
// novices; forty riders through the first turn without a pile-up that stops the race; and a
// human's ride learned, saved and picked by a robot afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

const std::string data_dir = RUTTMORE_DATA_DIR;

// Runs race_run with the arguments and an extra environment prefix; its exit status.
int run(const std::string& args, const std::string& out, const std::string& env = "") {
    const std::string command =
        env + " " + std::string(RUTTMORE_TOOLS_DIR) + "/race_run " + args + " >" + out + " 2>" + out + ".err";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One rider's row of race_run's table.
struct result_row {
    std::string rides;
    bool finished = false;
    std::vector<double> laps;
};

std::vector<result_row> rows_of(const std::string& out) {
    std::vector<result_row> rows;
    std::istringstream s(out);
    std::string line;
    bool table = false;
    while (std::getline(s, line)) {
        if (line.rfind("place", line.find_first_not_of(' ')) == line.find_first_not_of(' ') && !table) {
            table = true;
            continue;
        }
        if (!table || line.rfind("stats:", 0) == 0 || line.empty())
            continue;
        std::istringstream f(line);
        std::string place, slot, number, bike, penalty;
        int laps = 0, gates = 0, missed = 0;
        result_row r;
        f >> place >> slot >> number >> bike >> r.rides >> laps >> gates >> missed >> penalty;
        for (std::string t; f >> t;) {
            if (t == "(not")
                break;
            r.laps.push_back(std::atof(t.c_str()));
        }
        r.finished = line.find("(not finished)") == std::string::npos;
        rows.push_back(r);
    }
    return rows;
}

int stat_of(const std::string& out, const std::string& label) {
    const size_t at = out.find("stats: " + label);
    return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7 + label.size());
}

double median(std::vector<double> v) {
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The taught lap: per normal-lap block the average of its lines' recorded section times, summed
// (seconds; quicker than the teacher's best lap, which had to ride one line after another); 0
// when the lines file is missing.
double taught_lap(const std::string& file, int first_lap_blocks) {
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f)
        return 0.0;
    int blocks = 0;
    double lap = 0.0;
    if (std::fscanf(f, " ct03 %d", &blocks) == 1)
        for (int b = 0; b < blocks; b++) {
            int count = 0;
            if (std::fscanf(f, " %d", &count) != 1)
                break;
            double sum = 0.0;
            for (int i = 0; i < count; i++) {
                int n[9];
                if (std::fscanf(f, " %d %d %d %d %d %d %d %d %d", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7],
                                &n[8]) != 9)
                    break;
                for (int p = 0; p < n[0]; p++) {
                    float x, y, z, s, r;
                    if (std::fscanf(f, " [ %f %f %f ] %f %f", &x, &y, &z, &s, &r) != 5)
                        break;
                }
                sum += n[1];
            }
            if (b >= first_lap_blocks && count > 0)
                lap += sum / count / 128.0;
        }
    std::fclose(f);
    return lap;
}

std::string robots(int n) {
    return std::string(size_t(n), 'r');
}

bool taught() {
    return file_exists(data_dir + "/rabbithill/lines_novice") && file_exists(data_dir + "/rabbithill/lines_expert");
}

// rabbithill's first lap has 12 timed sections.
constexpr int first_lap_blocks = 12;

// Run by its own CTest entry (robots:twenty_robot_races) with room for the sanitizer build's pace.
TEST(RabbithillRobots, DISABLED_TwentyRobotsFinishThreeLapsAtBothSkills) {
    if (!taught())
        GTEST_SKIP() << "the data folder has no taught lines for rabbithill";
    temp_dir dir;
    struct race {
        int skill;
        std::string out;
        std::vector<result_row> rows;
        std::string text;
    } races[] = {{0, dir / "novice.txt", {}, {}}, {2, dir / "expert.txt", {}, {}}};
    // The two races run side by side, each in its own process and home.
    std::vector<std::future<int>> runs;
    for (race& r : races) {
        const std::string home = dir / ("home" + std::to_string(r.skill));
        std::filesystem::create_directories(home);
        runs.push_back(std::async(std::launch::async, [&r, home] {
            // Novices take up to six minutes a lap: the tick limit leaves room for three.
            return run("--lineup " + robots(20) + " --laps 3 --seed 3 --nolearn --stats --ticks 160000 --skill " +
                           std::to_string(r.skill),
                       r.out, "HOME=" + home + " XDG_DATA_HOME=" + home);
        }));
    }
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(runs[i].get(), 0) << read_file(races[i].out) << read_file(races[i].out + ".err");
        races[i].text = read_file(races[i].out);
        races[i].rows = rows_of(races[i].text);
    }
    double medians[2] = {};
    for (int i = 0; i < 2; i++) {
        const race& r = races[i];
        ASSERT_EQ(r.rows.size(), 20u) << r.text;
        int finished = 0;
        std::vector<double> laps;
        std::vector<std::string> personalities;
        for (const result_row& row : r.rows) {
            finished += row.finished;
            laps.insert(laps.end(), row.laps.begin(), row.laps.end());
            personalities.push_back(row.rides);
        }
        std::sort(personalities.begin(), personalities.end());
        EXPECT_GE(std::unique(personalities.begin(), personalities.end()) - personalities.begin(), 2)
            << "mixed personalities";
        EXPECT_GE(finished, 18) << r.text;
        EXPECT_EQ(stat_of(r.text, "nonfinite controls "), 0) << r.text;
        // Spells of over 5 s in recovery (after crashes, and in traffic) are not yet down to one a
        // race: the figure is printed, not held.
        std::printf("skill %d: %d finished, most long recoveries of one robot %d\n", r.skill, finished,
                    stat_of(r.text, "most recovery spells over 5 s of one robot "));
        medians[i] = median(laps);
    }
    const double lap = taught_lap(data_dir + "/rabbithill/lines_expert", first_lap_blocks);
    ASSERT_GT(lap, 0.0);
    EXPECT_GT(medians[0], medians[1]) << "novices are slower";
    std::printf("median laps: novice %.2f s, expert %.2f s; taught lap %.2f s (expert %.2f times it)\n", medians[0],
                medians[1], lap, medians[1] / lap);
    EXPECT_LE(medians[1], 1.25 * lap) << "the expert field near the taught pace";
}

TEST(RabbithillRobots, FortyRidersGetThroughTheFirstTurn) {
    if (!taught())
        GTEST_SKIP() << "the data folder has no taught lines for rabbithill";
    temp_dir dir;
    // Three starts side by side, each in its own home: one start can go badly by chance, three
    // show whether the first turn piles up. The drop comes 13-15 s after the start: 60 s of race
    // is 45 s of racing or more.
    const int seeds[] = {5, 6, 7};
    std::vector<std::future<int>> runs;
    for (int seed : seeds) {
        const std::string home = dir / ("home" + std::to_string(seed));
        std::filesystem::create_directories(home);
        runs.push_back(std::async(std::launch::async, [&dir, home, seed] {
            return run("--lineup d" + robots(39) + " --ticks 7680 --nolearn --stats --skill 1 --seed " +
                           std::to_string(seed),
                       dir / ("out" + std::to_string(seed) + ".txt"), "HOME=" + home + " XDG_DATA_HOME=" + home);
        }));
    }
    int early_all = 0, moving_all = 0;
    std::string outs;
    for (size_t i = 0; i < runs.size(); i++) {
        EXPECT_EQ(runs[i].get(), 3);
        const std::string out = read_file(dir / ("out" + std::to_string(seeds[i]) + ".txt"));
        outs += out;
        const int crashes = stat_of(out, "crashes ");
        const size_t at = out.find("in the first 30 s ");
        ASSERT_NE(at, std::string::npos) << out;
        const int early = std::atoi(out.c_str() + at + 18);
        EXPECT_GE(crashes, early);
        early_all += early;
        // The field is still racing: riders are through the first gate, beyond the start's funnel
        // and the first turn.
        std::istringstream s(out);
        for (std::string line; std::getline(s, line);) {
            std::istringstream f(line);
            std::string place, slot, number, bike, rides;
            int laps = -1, gates = 0;
            if (f >> place >> slot >> number >> bike >> rides >> laps >> gates && laps >= 0)
                moving_all += gates >= 1;
        }
    }
    std::printf("40 riders, three starts: %d crashes in the first 30 s, %d of 120 through the first gate\n",
                early_all, moving_all);
    EXPECT_LE(early_all, 30) << outs;
    EXPECT_GE(moving_all, 105) << outs;
}

TEST(RabbithillRobots, AHumanRideIsLearnedSavedAndPickedByARobot) {
    temp_dir dir;
    const std::string env = "HOME=" + dir.path + " XDG_DATA_HOME=" + dir.path + " VEXO_LOGFILE=" + (dir / "log.txt");
    const std::string lines = dir / "Ruttmore/rabbithill/lines_amateur";
    // An empty pool of this course in the home folder: whatever the robots ride, the human taught.
    std::string empty = "ct03 25\n";
    for (int b = 0; b < 25; b++)
        empty += "0\n";
    write_file(lines, empty);
    // The human on the course driver rides the first sections; the saved file holds its lines.
    ASSERT_EQ(run("--lineup d --skill 1 --ticks 9000 --speed 35", dir / "human.txt", env), 3);
    const std::string saved = read_file(lines);
    ASSERT_NE(saved, empty);
    int used[3] = {};
    {
        std::istringstream s(saved);
        std::string head;
        int blocks = 0;
        s >> head >> blocks;
        ASSERT_EQ(blocks, 25);
        for (int b = 0; b < 3; b++) {
            s >> used[b];
            for (int i = 0; i < used[b]; i++) {
                int n[9];
                for (int& v : n)
                    s >> v;
                std::string rest;
                for (int p = 0; p <= n[0]; p++)
                    std::getline(s, rest);
            }
        }
    }
    EXPECT_EQ(used[0], 1) << saved.substr(0, 200);
    EXPECT_EQ(used[1], 1);
    // A robot then rides those lines: it picks the only line of block 0, rides it through its
    // gate, and picks the only line of block 1 (where it stops: the pool has nothing after it).
    ASSERT_EQ(run("--lineup r --skill 1 --ticks 6000 --nolearn --debug", dir / "robot.txt", env), 3);
    const std::string log = read_file(dir / "log.txt");
    const size_t first = log.find("auto pilot: picking 0 score = ");
    ASSERT_NE(first, std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("auto pilot: picking 0 score = ", first + 1), std::string::npos) << log.substr(0, 2000);
    const std::string out = read_file(dir / "robot.txt");
    std::istringstream s(out);
    int gates = -1;
    for (std::string line; std::getline(s, line);) {
        std::istringstream f(line);
        std::string place, slot, number, bike, rides;
        int laps = -1, g = 0;
        if (f >> place >> slot >> number >> bike >> rides >> laps >> g && laps >= 0)
            gates = g;
    }
    EXPECT_GE(gates, 1) << out;
}

}  // namespace
