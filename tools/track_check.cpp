// track_check FOLDER, or track_check --data DIR NAME: loads a track's data the way the game does,
// without a window or any GL call, and prints its parameters, object counts, course and hash. FOLDER is a track folder
// on disk whose parent is the data folder; with --data, NAME is the track's folder name inside
// DIR. Exits 1 when the track does not load or anything was reported while loading, or when the
// track has no course, a tile without its texture or tilemap entries beyond its tiles; 2 on a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "track/track.h"

namespace {

track_state checked;

// The console lines since it was last cleared (the loader reports every problem there).
std::vector<std::string> console_reports() {
    std::vector<std::string> out;
    for (int k = 0; k < console_lines; k++) {
        const int line = (console.next + k) % console_lines;
        std::string text = console.lines[line];
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        if (!text.empty())
            out.push_back(text);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir, folder;
    if (argc == 2 && argv[1][0] != '-') {
        std::filesystem::path path = std::filesystem::absolute(argv[1]).lexically_normal();
        if (!path.has_filename())
            path = path.parent_path();
        data_dir = path.parent_path().string();
        folder = path.filename().string();
    } else if (argc == 4 && strcmp(argv[1], "--data") == 0) {
        data_dir = argv[2];
        folder = argv[3];
    } else {
        fprintf(stderr, "usage: track_check FOLDER | track_check --data DIR NAME\n");
        return 2;
    }

    // Only the given data folder counts: the user's own saves must not shadow its files.
    char home[] = "/tmp/track_check.XXXXXX";
    if (!mkdtemp(home)) {
        fprintf(stderr, "track_check: can't make a temporary folder\n");
        return 1;
    }
    setenv("XDG_DATA_HOME", home, 1);
    setenv("QZ_HOME", data_dir.c_str(), 1);
    console_clear();

    track_list_build();
    checked.dir = string_intern(folder.c_str());
    const int loaded = track_load(&checked);
    std::vector<std::string> problems = console_reports();
    int status = 0;
    if (!loaded) {
        printf("%s: does not load\n", folder.c_str());
        status = 1;
    } else {
        const terrain& t = checked.ground;
        const course& c = checked.timing;
        const track_objects& o = checked.objects;
        if (!track_list_find(folder.c_str()))
            problems.push_back("not in the track list");
        if (c.checkpoint_count == 0)
            problems.push_back("no course");
        for (int i = 0; i < t.tile_count; i++)
            if (!t.tile_texture_names[i])
                problems.push_back("tile " + std::to_string(i) + " has no texture");
        // The terrain clamps tile indices beyond the table without a word; the file tells.
        if (data_stream* stream = data_open(("@" + folder + "/tilemap").c_str(), "rb")) {
            size_t beyond = 0;
            for (int c; (c = data_getc(stream)) != -1;)
                beyond += c >= t.tile_count;
            data_close(stream);
            if (beyond)
                problems.push_back(std::to_string(beyond) + " tilemap entries beyond the " +
                                   std::to_string(t.tile_count) + " tiles");
        }
        int shaped = 0;
        for (const statue& s : o.statues)
            shaped += s.shape != nullptr;
        printf("track %s (%s)\n", folder.c_str(), checked.long_name);
        printf("terrain: depth %d, spacing %g ft, extent %g ft, %d x %d samples, heights %g..%g ft, %d tiles\n",
               t.depth, double(t.spacing), double(t.extent), t.samples_per_side, t.samples_per_side,
               double(t.height_min), double(t.height_max), t.tile_count);
        printf("objects: %zu statues (%d start gates, %d with shapes), %zu billboards from the file, "
               "start flagger %s, lap board %s, %zu gate flaggers, %zu flares, map %s\n",
               o.statues.size(), o.first_file_statue, shaped, o.billboards.size() - size_t(o.first_file_billboard),
               o.start_flagger.billboard >= 0 ? "yes" : "no", o.lap_board_flagger.billboard >= 0 ? "yes" : "no",
               o.flaggers.size(), checked.light.flares.size(), checked.map_name ? "yes" : "no");
        printf("course: %d start gates, %d checkpoints, first lap %d passes (%d timed), normal lap %d passes "
               "(%d timed), %zu racing lines\n",
               c.start_gate_count, c.checkpoint_count, c.first_lap_count, c.first_lap_timed, c.normal_lap_count,
               c.normal_lap_timed, c.line_pool.size());
        printf("hash %s\n", track_hash_hex(&checked).c_str());
    }
    for (const std::string& p : problems)
        fprintf(stderr, "warning: %s\n", p.c_str());
    if (!problems.empty())
        status = 1;
    track_free(&checked);
    std::filesystem::remove_all(home);
    return status;
}
