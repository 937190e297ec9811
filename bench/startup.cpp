// How long the program takes from its start to its first title frame, and to its end after that
// frame (shutdown included); and with "--track rabbithill" and 40 riders on the grid, to the first
// frame of the race. The real program, started as a player starts it, in a temporary home with a
// 640 x 480 window, "--record-video" showing when the first frame of the loop is drawn. Needs an
// X display (Xvfb).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void startup(benchmark::State& state) {
    const bool race = state.range(0) != 0;
    std::string folder = (fs::temp_directory_path() / "ruttmore-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    fs::create_directories(folder + "/data/Ruttmore");
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        env.push_back(*e);
    env.push_back("HOME=" + folder);
    env.push_back("XDG_DATA_HOME=" + folder + "/data");
    env.push_back("QZ_HOME=" RUTTMORE_DATA_DIR);
    env.push_back("VEXO_LOGFILE=" + folder + "/log.txt");
    // The first frame of the loop is the last: frame_end fails on the second frame shown.
    env.push_back("VEXO_OPTIONS=[message-box:no][quit-after-frames:2]");
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = RUTTMORE_DATA_DIR "/ruttmore";
    std::vector<std::string> args = {program, "--nosound", "--record-video"};
    if (race) {
        args.push_back("--track");
        args.push_back("rabbithill");
    }
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    double first_total = 0, end_total = 0;
    for (auto _ : state) {
        // A fresh settings file each run: a window, not the default full screen.
        std::string config = "video_mode=Windowed\nxres=640\nyres=480\n";
        // The player at gate 20 and 39 robots.
        for (int gate = 0; race && gate < 40; gate++)
            config += "slot" + std::string(gate < 10 ? "0" : "") + std::to_string(gate) + (gate == 19 ? "=Human\n" : "=Robot\n");
        std::ofstream(folder + "/data/Ruttmore/config") << config;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        const auto start = std::chrono::steady_clock::now();
        pid_t child = -1;
        const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(ends[1]);
        if (spawned != 0) {
            close(ends[0]);
            state.SkipWithError("the program did not start");
            break;
        }
        char byte;
        const bool framed = read(ends[0], &byte, 1) == 1;
        const auto first = std::chrono::steady_clock::now();
        char chunk[65536];
        while (read(ends[0], chunk, sizeof chunk) > 0) {
        }
        close(ends[0]);
        int status = 0;
        waitpid(child, &status, 0);
        const auto end = std::chrono::steady_clock::now();
        if (!framed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("no title frame or a failed run");
            break;
        }
        const double to_first = std::chrono::duration<double>(first - start).count();
        first_total += to_first;
        end_total += std::chrono::duration<double>(end - start).count();
        state.SetIterationTime(to_first);
    }
    if (state.iterations() > 0) {
        state.counters["first_frame_ms"] = 1000.0 * first_total / double(state.iterations());
        state.counters["whole_run_ms"] = 1000.0 * end_total / double(state.iterations());
    }
    fs::remove_all(folder);
}

}  // namespace

BENCHMARK(startup)->ArgName("race_40")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_MAIN();
