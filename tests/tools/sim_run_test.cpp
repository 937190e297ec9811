// The headless simulation runner: its CSV has a row per tick per rider, the same script gives
// the same bytes twice, and a broken script is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

int run(const std::string& args) {
    const std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/sim_run " + args + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int count_lines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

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

}  // namespace
