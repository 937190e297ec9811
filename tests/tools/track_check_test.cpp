#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <filesystem>
#include <string>

#include "common/trackgen.h"
#include "support/test_support.h"

namespace {

struct check_result {
    int status;          // exit status, -1 when it did not exit normally
    std::string output;  // standard output and error together
};

check_result track_check(const std::string& args) {
    const std::string command = "'" + std::string(RUTTMORE_TOOLS_DIR) + "/track_check' " + args + " 2>&1";
    check_result r = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        r.output.append(chunk, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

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

}  // namespace

TEST(TrackCheck, TheDefaultTrackPassesAndEveryBuildHashesTheSame) {
    const check_result shipped = track_check("'" + std::string(RUTTMORE_DATA_DIR) + "/rabbithill'");
    EXPECT_EQ(shipped.status, 0) << shipped.output;
    EXPECT_NE(shipped.output.find("track rabbithill (Rabbit Hill)"), std::string::npos) << shipped.output;
    EXPECT_EQ(shipped.output.find("warning"), std::string::npos) << shipped.output;
    const std::string hash = hash_of(shipped.output);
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
    const check_result bad_tiles = track_check("'" + dir / "rabbithill" + "'");
    EXPECT_EQ(bad_tiles.status, 1);
    EXPECT_NE(bad_tiles.output.find("warning: 1048576 tilemap entries beyond the"), std::string::npos)
        << bad_tiles.output;
    std::filesystem::remove(dir / "rabbithill/tilemap");

    std::ofstream(dir / "rabbithill/statues", std::ios::app) << "[100 0 100] 0 @tree.km @tree.png @nope.shp\n";
    const check_result bad_shape = track_check("'" + dir / "rabbithill" + "'");
    EXPECT_EQ(bad_shape.status, 1);
    EXPECT_NE(bad_shape.output.find("warning: Warning: missing shape file @nope.shp"), std::string::npos)
        << bad_shape.output;

    const check_result missing = track_check("--data '" + dir.path + "' nothere");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("nothere: does not load"), std::string::npos) << missing.output;
    EXPECT_EQ(track_check("").status, 2);
}
