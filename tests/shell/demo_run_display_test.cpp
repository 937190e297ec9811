// A recorded race played back by the program from its command line: the demo's riders are
// placed on its track, and the Skip and Rewind keys move the playback by a second each, so the
// race ends that many ticks on from a run without them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "shell/run_program.h"

namespace {

// The tick the log says the race ended at, -1 when it says none.
int ended_at(const std::string& log) {
    const size_t at = log.find("Race ended at tick ");
    int tick = -1;
    if (at == std::string::npos || std::sscanf(log.c_str() + at, "Race ended at tick %d", &tick) != 1)
        return -1;
    return tick;
}

}  // namespace

TEST(demo_run_display, a_demo_plays_back_and_the_skip_and_rewind_keys_move_it) {
    program_run r;
    r.config("video_mode=Windowed\nxres=320\nyres=240\n");
    // Three riders on the course driver, recorded into the run's home folder.
    const std::string record = "XDG_DATA_HOME='" + r.home() + "/data' " + RUTTMORE_TOOLS_DIR +
                               "/race_run --lineup ddd --ticks 3000 --seed 5 --nolearn --record demos/played.qzdemo"
                               " >/dev/null 2>&1";
    const int status = std::system(record.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "race_run ends at its tick limit: " << status;
    ASSERT_TRUE(file_exists(r.home_folder() + "/demos/played.qzdemo"));
    // Skip twice and rewind once: a second on.
    write_file(r.folder / "keys", "2 Esc down\n2 Esc up\n100 / down\n102 / up\n150 / down\n152 / up\n"
                                  "200 \\ down\n202 \\ up\n");
    write_file(r.folder / "none", "2 Esc down\n2 Esc up\n");
    int ticks[2] = {-1, -1};
    for (int keys = 0; keys < 2; keys++) {
        r.options = "[message-box:no][quit-after-frames:300][input-script:" + (r.folder / (keys ? "keys" : "none")) + "]";
        r.args = {"--lock-fps", "32", "@demos/played.qzdemo"};
        ASSERT_EQ(r.run(), 0) << r.err() << r.log();
        const std::string log = r.log();
        std::string missing;
        EXPECT_TRUE(in_order(log, {"Race on rabbithill: 3 riders placed, slot 0 viewed\n", "Running\n", "Race ended at tick "},
                             &missing))
            << "missing " << missing << " in\n"
            << log;
        ticks[keys] = ended_at(log);
    }
    EXPECT_GT(ticks[0], 1000);
    EXPECT_EQ(ticks[1], ticks[0] + 128);
}
