// The race as played: the real program on rabbithill with 20 riders in a 1280 x 720 window (under
// Xvfb the software renderer draws it), the player behind the bike in the chase camera, for 60 s
// of frames. Frames a second over that minute (median and slowest frame), the share of a core the
// program used, and its peak resident memory. The frame times come from the "frame-times" test
// option.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double measured_seconds = 60.0;

std::vector<double> read_times(const std::string& path) {
    std::vector<double> times;
    std::ifstream in(path);
    double t;
    while (in >> t)
        times.push_back(t);
    return times;
}

void race_frame(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "ruttmore-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::create_directories(folder + "/data/Ruttmore");
    // Gates 1 to 20: the player at gate 20 beside 19 robots.
    std::string config = "video_mode=Windowed\nxres=1280\nyres=720\n";
    for (int gate = 0; gate < 40; gate++)
        config += "slot" + std::string(gate < 10 ? "0" : "") + std::to_string(gate) +
                  (gate == 19 ? "=Human\n" : gate < 19 ? "=Robot\n" : "=Empty\n");
    // The menu closed and the chase camera taken at once.
    std::ofstream(folder + "/script") << "2 Esc down\n2 Esc up\n3 Tab down\n3 Tab up\n";
    const std::string times_path = folder + "/frames.txt";
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back("HOME=" + folder);
    env.push_back("XDG_DATA_HOME=" + folder + "/data");
    env.push_back("QZ_HOME=" RUTTMORE_DATA_DIR);
    env.push_back("VEXO_LOGFILE=" + folder + "/log.txt");
    env.push_back("VEXO_OPTIONS=[message-box:no][input-script:" + folder + "/script][frame-times:" + times_path + "]");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {RUTTMORE_DATA_DIR "/ruttmore", "--nosound", "--track", "rabbithill"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        std::ofstream(folder + "/data/Ruttmore/config") << config;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const auto start = std::chrono::steady_clock::now();
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            state.SkipWithError("the program did not start");
            break;
        }
        // A minute of frames after the first one, then the ordinary quit.
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            const std::vector<double> times = read_times(times_path);
            if (times.size() > 1 && times.back() - times.front() >= measured_seconds * 1000.0 + 500.0)
                break;
            if (std::chrono::steady_clock::now() - start > std::chrono::seconds(int(measured_seconds) + 120))
                break;
        }
        const auto stopped = std::chrono::steady_clock::now();
        kill(child, SIGTERM);
        int status = 0;
        struct rusage usage {};
        wait4(child, &status, 0, &usage);
        std::vector<double> times = read_times(times_path);
        if (times.size() < 3) {
            state.SkipWithError("no frames");
            break;
        }
        // The minute from the first frame of the loop.
        std::vector<double> intervals;
        for (size_t i = 1; i < times.size() && times[i] - times.front() <= measured_seconds * 1000.0; i++)
            intervals.push_back(times[i] - times[i - 1]);
        std::vector<double> sorted = intervals;
        std::sort(sorted.begin(), sorted.end());
        const double median_ms = sorted[sorted.size() / 2], slowest_ms = sorted.back();
        const double wall = std::chrono::duration<double>(stopped - start).count();
        const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
        state.SetIterationTime(wall);
        state.counters["frames"] = double(intervals.size());
        state.counters["fps_mean"] = double(intervals.size()) / measured_seconds;
        state.counters["fps_median"] = 1000.0 / median_ms;
        state.counters["fps_slowest_frame"] = 1000.0 / slowest_ms;
        state.counters["slowest_frame_ms"] = slowest_ms;
        state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
        state.counters["peak_rss_mb"] = double(usage.ru_maxrss) / 1024.0;
    }
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(race_frame)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK_MAIN();
