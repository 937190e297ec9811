// Several track makers writing one folder at once, as parallel builds do: every write
// succeeds and every file ends as one maker wrote it, whole.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "common/trackgen.h"
#include "support/test_support.h"

namespace {

TEST(concurrent_track_writes, every_maker_succeeds_and_no_file_is_torn) {
    // Two seeds' tracks under one folder name, so that the makers replace each other's files.
    std::vector<trackgen_file> sets[2];
    for (int k = 0; k < 2; k++) {
        trackgen_params p;
        p.folder = "race";
        p.title = "Race";
        p.seed = uint32_t(11 + k);
        p.depth = 7;
        p.spacing = 5.0f;
        std::string error;
        sets[k] = generate_track(rabbithill_course(), p, &error);
        ASSERT_FALSE(sets[k].empty()) << error;
        for (const trackgen_file& f : generate_global_pieces())
            sets[k].push_back(f);
    }
    temp_dir dir;
    const int makers = 8, rounds = 4;
    std::vector<pid_t> children;
    for (int m = 0; m < makers; m++) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string error;
            for (int round = 0; round < rounds; round++)
                if (!write_trackgen_files(dir.path, sets[m % 2], &error))
                    _exit(1);
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = -1;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a maker failed";
    }
    for (const trackgen_file& f : sets[0]) {
        const std::string* other = nullptr;
        for (const trackgen_file& g : sets[1])
            if (g.name == f.name)
                other = &g.bytes;
        const std::string got = read_file(dir / f.name);
        EXPECT_TRUE(got == f.bytes || (other && got == *other)) << f.name << ": " << got.size() << " bytes";
    }
    for (const std::string& name : folder_names(dir / "race"))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    for (const std::string& name : folder_names(dir.path))
        EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
}

}  // namespace
