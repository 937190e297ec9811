// track_check FOLDER, or track_check --data DIR NAME: loads a track's data the way the game does,
// without a window or any GL call, and prints its parameters, object counts, course and hash. FOLDER is a track folder
// on disk whose parent is the data folder; with --data, NAME is the track's folder name inside
// DIR. Every picture and model the track names is decoded once with the game's own readers, as
// the game would when it draws the track. Exits 1 when the track does not load or anything was
// reported while loading, or when the track has no course, a tile without its texture, tilemap
// entries beyond its tiles, or a picture or model that does not decode; 2 on a bad command line.
// Its scratch home goes in $TMPDIR (else /tmp) and is removed however it ends.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/scratch.h"
#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/model.h"
#include "resources/texture.h"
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

// Decodes a picture as the texture loader does: K6/K7, PPM or an animation by its first word,
// else (or when that fails) a PNG. 1 when it decodes.
int picture_decodes(const char* name) {
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return 0;
    char magic[16] = {};
    int decoded = 0;
    unsigned char* chain = nullptr;
    int width = 0, height = 0, channels = 0;
    if (data_scanf(stream, "%15s", magic) == 1) {
        if (strcmp(magic, "K7") == 0 || strcmp(magic, "K6") == 0) {
            decoded = k6_read(magic, stream, magic[1] == '7' ? 4 : 3, &chain, &width, &height);
        } else if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0) {
            decoded = ppm_read(magic, stream, &chain, &width, &height);
        } else if (strcmp(magic, "ANIM1") == 0) {
            texture_anim animation{};
            decoded = seq_read(stream, &animation);
        }
    }
    data_close(stream);
    if (decoded)
        free(chain);
    else if (png_read_texture(name, &chain, &width, &height, &channels)) {
        free(chain);
        decoded = 1;
    }
    return decoded;
}

// The pictures and models a loaded track names, each once, in the order first named.
struct named_files {
    std::vector<std::string> pictures, models;
    std::set<std::string> seen;
    void picture(const char* name) {
        // A leading '!' asks for full detail; the file is the same.
        if (name && seen.insert(name[0] == '!' ? name + 1 : name).second)
            pictures.push_back(name[0] == '!' ? name + 1 : name);
    }
    void model(const char* name) {
        if (name && seen.insert(name).second)
            models.push_back(name);
    }
};

named_files files_named(const track_state& t) {
    named_files f;
    const terrain& ground = t.ground;
    for (int i = 0; i < ground.tile_count; i++) {
        f.picture(ground.tile_texture_names[i]);
        for (const roost_type& r : ground.roost_types[i])
            f.picture(r.texture_name);
    }
    for (int32_t k = 0; k < ground.decals.count; k++)
        f.picture(static_cast<const decal*>(growable_array_at(&ground.decals, k))->texture_name);
    const track_objects& o = t.objects;
    for (const statue& s : o.statues) {
        f.picture(s.texture_name);
        f.model(s.model_name);
    }
    for (const billboard& b : o.billboards)
        f.picture(b.texture_name);
    for (const char* name : o.start_flagger.texture_names)
        f.picture(name);
    for (const char* name : o.lap_board_flagger.texture_names)
        f.picture(name);
    for (const flagger& g : o.flaggers) {
        f.picture(g.normal_texture_name);
        f.picture(g.alert_texture_name);
    }
    for (const char* name : t.light.sky_names)
        f.picture(name);
    f.picture(t.light.environment_name);
    for (const flare& fl : t.light.flares)
        for (int e = 0; e < fl.element_count && e < flare_elements_max; e++)
            f.picture(fl.element_texture_name[e]);
    f.picture(t.map_name);
    return f;
}

// What the game would find wrong drawing the track: a picture or a model named but missing or
// damaged.
std::vector<std::string> drawing_problems(const track_state& t) {
    std::vector<std::string> out;
    const named_files f = files_named(t);
    for (const std::string& name : f.pictures)
        if (!picture_decodes(name.c_str()))
            out.push_back("picture " + name + (data_name_if_present(name.c_str()) ? " does not decode" : " is missing"));
    for (const std::string& name : f.models)
        if (!model_file_whole(name.c_str()))
            out.push_back("model " + name + (data_name_if_present(name.c_str()) ? " does not read whole" : " is missing"));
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
    const std::string home = scratch_folder_make("track_check");
    if (home.empty()) {
        fprintf(stderr, "track_check: can't make a temporary folder: %s\n", strerror(errno));
        return 1;
    }
    setenv("XDG_DATA_HOME", home.c_str(), 1);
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
        // Decoding reports on the console too (a custom mip map of the wrong height).
        console_clear();
        const std::vector<std::string> drawing = drawing_problems(checked);
        const std::vector<std::string> decoding = console_reports();
        problems.insert(problems.end(), decoding.begin(), decoding.end());
        problems.insert(problems.end(), drawing.begin(), drawing.end());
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
    scratch_folder_remove();
    return status;
}
