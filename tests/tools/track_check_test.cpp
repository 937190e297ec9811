/*
 * Runs the built track_check program as a separate process and judges it by its exit status and
 * printed text. All tests but the last go through one shell helper that gathers both; other
 * helpers lay out a data folder in a temporary directory, which a test may damage before it runs
 * the program. An intact track must give status 0 and the same hash from each build, a damaged one
 * status 1 and a warning. The last test starts the program without a shell, because it needs the
 * process id to send signals to.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/trackgen.h"
#include "support/test_support.h"

namespace {

struct check_result {
    int status;          // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error together
};

// The environment text goes in front of the quoted program path, so the shell applies an
// assignment such as TMPDIR='/x' to this one run. args is pasted in as it stands: callers quote
// their own paths.
check_result track_check(const std::string& args, const std::string& environment = "") {
    const std::string command =
        environment + " '" + std::string(RUTTMORE_TOOLS_DIR) + "/track_check' " + args + " 2>&1";
    // Status -1 with no output stands when popen fails, so a test that expects 0, 1 or 2 fails on
    // it.
    check_result r = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char chunk[4096];
    // Reads to the end of the output before pclose waits for the program; closing early would take
    // the reader away from a program still writing.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        r.output.append(chunk, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// The search takes in the newline before the word, so a hash on the very first line isn't found.
// The 6 characters skipped are that newline and "hash "; the value runs to the end of its line.
// Output without such a line gives an empty string.
std::string hash_of(const std::string& output) {
    const size_t at = output.find("\nhash ");
    return at == std::string::npos ? "" : output.substr(at + 6, output.find('\n', at + 6) - (at + 6));
}

// A fresh build of the default track and the shared pieces into a data folder.
void build_rabbithill(const temp_dir& dir) {
    std::string error;
    const auto files = generate_track(rabbithill_course(), trackgen_params{}, &error);
    ASSERT_FALSE(files.empty()) << error;
    ASSERT_TRUE(write_trackgen_files(dir.path, generate_global_pieces(), &error)) << error;
    ASSERT_TRUE(write_trackgen_files(dir.path, files, &error)) << error;
}

// A copy of the shipped data folder's track and the shared pieces, to damage.
void copy_rabbithill(const temp_dir& dir) {
    std::string error;
    ASSERT_TRUE(write_trackgen_files(dir.path, generate_global_pieces(), &error)) << error;
    std::filesystem::copy(std::string(RUTTMORE_DATA_DIR) + "/rabbithill", dir / "rabbithill");
}

// The lines of the output that are not warnings.
std::string report_lines(const std::string& output) {
    std::string out;
    for (size_t at = 0; at < output.size();) {
        // A last line without a newline makes find return npos; min turns that into the size, and
        // end + 1 then stops the loop.
        const size_t end = std::min(output.find('\n', at), output.size());
        const std::string line = output.substr(at, end - at);
        if (line.rfind("warning: ", 0) != 0)
            out += line + "\n";
        at = end + 1;
    }
    return out;
}

// Names in a folder.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST(TrackCheck, TheDefaultTrackPassesAndEveryBuildHashesTheSame) {
    const check_result shipped = track_check("'" + std::string(RUTTMORE_DATA_DIR) + "/rabbithill'");
    EXPECT_EQ(shipped.status, 0) << shipped.output;
    EXPECT_NE(shipped.output.find("track rabbithill (Rabbit Hill)"), std::string::npos) << shipped.output;
    EXPECT_EQ(shipped.output.find("warning"), std::string::npos) << shipped.output;
    const std::string hash = hash_of(shipped.output);
    // Two outputs without a hash line would both give an empty string and compare equal below, so
    // the length is settled first.
    ASSERT_EQ(hash.size(), 40u) << shipped.output;

    // The data build made the folder above; a second build here must hash the same.
    temp_dir again;
    build_rabbithill(again);
    EXPECT_EQ(hash_of(track_check("--data '" + again.path + "' rabbithill").output), hash);
}

TEST(TrackCheck, FailsOnAnyReportedProblem) {
    temp_dir dir;
    std::string error;
    ASSERT_TRUE(write_trackgen_files(dir.path, generate_global_pieces(), &error)) << error;
    std::filesystem::copy(std::string(RUTTMORE_DATA_DIR) + "/rabbithill", dir / "rabbithill");
    // A plain tilemap beside the compressed one is read first; the terrain clamps its indices.
    write_file(dir / "rabbithill/tilemap", std::string(size_t(1) << 20, char(0xff)));
    // The file holds 1 << 20 = 1048576 bytes of 0xff, index 255 for each tile, and the warning
    // must count every one of them.
    const check_result bad_tiles = track_check("'" + dir / "rabbithill" + "'");
    EXPECT_EQ(bad_tiles.status, 1);
    EXPECT_NE(bad_tiles.output.find("warning: 1048576 tilemap entries beyond the"), std::string::npos)
        << bad_tiles.output;
    // With the plain file gone the compressed map is read again, so the next failure comes from
    // the statue alone.
    std::filesystem::remove(dir / "rabbithill/tilemap");

    // The unnamed stream closes at the end of this statement, which puts the line on disk before
    // the check runs.
    std::ofstream(dir / "rabbithill/statues", std::ios::app) << "[100 0 100] 0 @tree.km @tree.png @nope.shp\n";
    const check_result bad_shape = track_check("'" + dir / "rabbithill" + "'");
    EXPECT_EQ(bad_shape.status, 1);
    EXPECT_NE(bad_shape.output.find("warning: Warning: missing shape file @nope.shp"), std::string::npos)
        << bad_shape.output;

    const check_result missing = track_check("--data '" + dir.path + "' nothere");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("nothere: does not load"), std::string::npos) << missing.output;
    // Status 2 tells a call without a track apart from a track with problems, which gives 1.
    EXPECT_EQ(track_check("").status, 2);
}

TEST(TrackCheck, DecodesEveryPictureAndModelTheTrackNames) {
    temp_dir dir;
    copy_rabbithill(dir);
    // This run is the baseline: the report of the damaged copy is compared with it at the end.
    const check_result intact = track_check("--data '" + dir.path + "' rabbithill");
    ASSERT_EQ(intact.status, 0) << intact.output;

    // Without a window every texture would come back empty, damaged or not: these must be seen.
    const std::string haybale = read_file(dir / "rabbithill/haybale.png");
    write_file(dir / "rabbithill/haybale.png", haybale.substr(0, haybale.size() / 2));
    // The file keeps its length and only a middle byte changes (0x55 flips four of its bits), so a
    // check that looked at sizes would miss it.
    std::string tree = read_file(dir / "rabbithill/tree.png");
    tree[tree.size() / 2] = char(tree[tree.size() / 2] ^ 0x55);
    write_file(dir / "rabbithill/tree.png", tree);
    const std::string model = read_file(dir / "rabbithill/tree.km");
    write_file(dir / "rabbithill/tree.km", model.substr(0, model.size() * 2 / 3));
    // Too much data counts as damage too: the model is complete, but text is left over after it.
    write_file(dir / "rabbithill/tuffblock.km", read_file(dir / "rabbithill/tuffblock.km") + "9 9 9\n");
    // The header promises 64 x 64 x 3 = 12288 bytes of pixels and 5 follow.
    write_file(dir / "startgate.ppm", "P6\n64 64\n255\nshort");
    std::filesystem::remove(dir / "rabbithill/lapboard-2.png");
    const check_result damaged = track_check("--data '" + dir.path + "' rabbithill");
    EXPECT_EQ(damaged.status, 1);
    for (const char* warning : {"warning: picture @rabbithill/haybale.png does not decode\n",
                                "warning: picture @rabbithill/tree.png does not decode\n",
                                "warning: model @rabbithill/tree.km does not read whole\n",
                                "warning: model @rabbithill/tuffblock.km does not read whole\n",
                                "warning: picture @startgate.ppm does not decode\n",
                                "warning: picture @rabbithill/lapboard-2.png is missing\n"}) {
        EXPECT_NE(damaged.output.find(warning), std::string::npos) << warning << damaged.output;
    }
    // Each file is told once, however many objects name it, and the report is otherwise the same.
    EXPECT_EQ(damaged.output.find("haybale.png does not decode"),
              damaged.output.rfind("haybale.png does not decode"));
    // The report includes the hash line, so damage to these pictures and models must not change
    // the hash either.
    EXPECT_EQ(report_lines(damaged.output), intact.output);
}

TEST(TrackCheck, ItsScratchHomeGoesInTmpdirAndNothingIsLeft) {
    temp_dir tmp;
    const std::string data = "--data '" + std::string(RUTTMORE_DATA_DIR) + "' rabbithill";
    const check_result run = track_check(data, "TMPDIR='" + tmp.path + "'");
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_TRUE(entries(tmp.path).empty());
    const check_result nowhere = track_check(data, "TMPDIR='" + tmp.path + "/not-there'");
    EXPECT_EQ(nowhere.status, 1);
    EXPECT_NE(nowhere.output.find("track_check: can't make a temporary folder"), std::string::npos) << nowhere.output;
}

TEST(TrackCheck, AnEndingSignalRemovesTheScratchHome) {
    temp_dir tmp;
    const std::string program = std::string(RUTTMORE_TOOLS_DIR) + "/track_check";
    const std::string data_dir = RUTTMORE_DATA_DIR;
    // The inherited TMPDIR is left out of the copy below, so the child sees a single value for it.
    std::vector<std::string> environment = {"TMPDIR=" + tmp.path};
    for (char** e = environ; *e; e++)
        if (strncmp(*e, "TMPDIR=", 7) != 0)
            environment.push_back(*e);
    // These pointers lead into the strings of environment, which must not change or go away while
    // a child can still be started.
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        // The check takes a fraction of a second: catch it with its scratch home made, else try again.
        bool caught = false;
        // A try is lost when the check ends before the signal takes effect; 20 tries per signal
        // keep a fast machine from failing the test.
        for (int attempt = 0; attempt < 20 && !caught; attempt++) {
            posix_spawn_file_actions_t quiet;
            posix_spawn_file_actions_init(&quiet);
            posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
            char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--data"),
                            const_cast<char*>(data_dir.c_str()), const_cast<char*>("rabbithill"), nullptr};
            // A runner in the background may ignore SIGINT: the child starts with each at its default.
            posix_spawnattr_t defaults;
            posix_spawnattr_init(&defaults);
            sigset_t endings;
            sigemptyset(&endings);
            for (int s : {SIGTERM, SIGINT, SIGHUP})
                sigaddset(&endings, s);
            posix_spawnattr_setsigdefault(&defaults, &endings);
            // Without this flag posix_spawn ignores the signal set given above, and an ignored
            // SIGINT would stay ignored in the child.
            posix_spawnattr_setflags(&defaults, POSIX_SPAWN_SETSIGDEF);
            pid_t child;
            // posix_spawn returns its error number directly, so 0 is the one good result.
            ASSERT_EQ(posix_spawn(&child, argv[0], &quiet, &defaults, argv, envp.data()), 0);
            posix_spawn_file_actions_destroy(&quiet);
            posix_spawnattr_destroy(&defaults);
            // Until its home shows up, or it has finished without one showing.
            int status = 0;
            pid_t ended = 0;
            // The folder is looked at first: once the scratch home shows, waitpid isn't called
            // again and ended stays 0. WNOHANG gives 0 while the child runs and its id once it has
            // finished, which also collects it.
            while (entries(tmp.path).empty() && (ended = waitpid(child, &status, WNOHANG)) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            if (ended == child) {
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
                continue;
            }
            EXPECT_EQ(entries(tmp.path)[0].rfind("track_check.", 0), 0u) << entries(tmp.path)[0];
            // The child hasn't been waited for yet, so its id can't have passed to another
            // process, even if it has just finished.
            kill(child, sig);
            ASSERT_EQ(waitpid(child, &status, 0), child);
            EXPECT_TRUE(entries(tmp.path).empty()) << "left " << entries(tmp.path)[0];
            if (WIFEXITED(status)) {
                EXPECT_EQ(WEXITSTATUS(status), 0);  // it finished first
                continue;
            }
            // The scratch home must be gone and the process must still die of the signal itself. A
            // handler that cleaned up and then called exit would not get through this test.
            ASSERT_TRUE(WIFSIGNALED(status));
            EXPECT_EQ(WTERMSIG(status), sig) << "ended as the signal ends a program";
            caught = true;
        }
        EXPECT_TRUE(caught) << "never caught it running";
    }
}
