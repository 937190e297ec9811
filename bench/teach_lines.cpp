// How long the build's teaching of rabbithill's racing lines takes (the goal: under 30 s on the
// reference machine): the built teach_lines, run on the built data into a temporary folder, its
// three paces side by side as the build runs it.
#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

void teach_lines(benchmark::State& state) {
    std::string folder = (fs::temp_directory_path() / "ruttmore-bench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::vector<std::string> args = {RUTTMORE_TOOLS_DIR "/teach_lines", RUTTMORE_DATA_DIR, "--out", folder};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t child = -1;
        int status = 0;
        if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("teach_lines failed");
            break;
        }
    }
    std::error_code ec;
    fs::remove_all(folder, ec);
}

}  // namespace

BENCHMARK(teach_lines)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
