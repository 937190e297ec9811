// Loading the default track without the game's window: the whole load (the track's data, then
// what it looks like) beside merely reading and inflating the files it reads, and the time of
// each step of the load. The track is built fresh into a temporary data folder, so the figures
// do not depend on a data build.
// Textures need a GL context, as the game always has one: a hidden SDL window gives it (under
// xvfb-run where no display is found). Without one no texture loads, and each statue decodes
// its picture again (a failure is not cached). The ground's own textures (shading pieces,
// window and block placeholders) go to the null backend: their pieces are built, not uploaded.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <set>
#include <string>
#include <vector>

#include "common/trackgen.h"
#include "platform/scratch.h"
#include "resources/data_stream.h"
#include "resources/ripemd160.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "render/track_visual.h"
#include "track/track.h"

#include "gl_context.h"

namespace {

// The loaded track and what it looks like.
track_state loaded;
track_visual visual;

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

std::string data_root;

// What a track change does to the textures: the next load decodes them all afresh.
void forget_track_textures() {
    texture_generation++;
    textures_collect();
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Reads a data name to its end; the bytes read.
size_t read_whole(const std::string& name, ripemd160_state* digest = nullptr) {
    data_stream* stream = data_open(name.c_str(), "rb");
    if (!stream)
        return 0;
    unsigned char chunk[16384];
    size_t total = 0;
    for (int got; (got = data_read(stream, chunk, int(sizeof chunk))) > 0;) {
        total += size_t(got);
        if (digest)
            ripemd160_update(digest, chunk, size_t(got));
    }
    data_close(stream);
    return total;
}

// Every file of the track folder and the shared pieces beside it, as data names (".gz" dropped:
// the file layer finds the compressed file and inflates it).
std::vector<std::string> load_files() {
    std::vector<std::string> names;
    for (const fs::path& dir : {fs::path(data_root) / "rabbithill", fs::path(data_root)})
        for (const auto& e : fs::directory_iterator(dir)) {
            if (!e.is_regular_file())
                continue;
            std::string name = fs::relative(e.path(), data_root).string();
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0)
                name.resize(name.size() - 3);
            names.push_back("@" + name);
        }
    return names;
}

// Bytes the allocator has handed out and not had back, over every arena.
size_t heap_in_use() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double read_pass(const std::vector<std::string>& names, size_t* bytes) {
    const auto start = clock_type::now();
    size_t total = 0;
    for (const std::string& n : names)
        total += read_whole(n);
    *bytes = total;
    return seconds_since(start);
}

void BM_track_load(benchmark::State& state) {
    const std::vector<std::string> names = load_files();
    double read_seconds = 0, data_seconds = 0, load_seconds = 0;
    size_t bytes = 0;
    double track_heap = 0;  // heap the loaded track's data holds, MB
    for (auto _ : state) {
        state.PauseTiming();
        read_seconds += read_pass(names, &bytes);
        loaded.dir = "rabbithill";
        state.ResumeTiming();
        const size_t heap_before = heap_in_use();
        const auto start = clock_type::now();
        if (!track_load(&loaded))
            state.SkipWithError("rabbithill does not load");
        data_seconds += seconds_since(start);
        track_heap = double(heap_in_use() - heap_before) / 1048576.0;
        track_visual_load(&visual, &loaded);
        load_seconds += seconds_since(start);
        state.PauseTiming();
        track_visual_free(&visual);
        track_free(&loaded);
        forget_track_textures();
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["read_ms"] = read_seconds / n * 1e3;
    state.counters["data_ms"] = data_seconds / n * 1e3;
    state.counters["load_ms"] = load_seconds / n * 1e3;
    state.counters["load_per_read"] = load_seconds / read_seconds;
    state.counters["read_MB"] = double(bytes) / 1e6;
    state.counters["track_heap_MB"] = track_heap;
}
BENCHMARK(BM_track_load)->Unit(benchmark::kMillisecond)->Iterations(5);

// The load's steps in its order, each timed on its own (what track_load and track_visual_load
// do, spelled out; the load itself takes the terrain files' digest on a second thread while the
// terrain loads, so there the first step costs only what outlasts terrain_load).
void BM_track_load_steps(benchmark::State& state) {
    static const char* const steps[] = {"hash_terrain_files", "terrain_load",   "timing_gates",   "roost_billboards",
                                        "flaggers",           "billboards",     "statues",        "lighting",
                                        "map",                "statue_grid",    "hash_shapes",    "terrain_visual",
                                        "objects_visual",     "lighting_visual", "map_texture"};
    double totals[std::size(steps)] = {};
    for (auto _ : state) {
        loaded.dir = "rabbithill";
        const std::string folder = "@rabbithill";
        const auto file = [&](const char* name) { return folder + "/" + name; };
        ripemd160_state digest;
        ripemd160_init(&digest);
        track_objects* objects = &loaded.objects;
        int k = 0;
        auto t = clock_type::now();
        const auto lap = [&] {
            totals[k++] += seconds_since(t);
            t = clock_type::now();
        };
        for (const char* name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo"})
            read_whole(file(name), &digest);
        lap();
        terrain_load(&loaded.ground, folder.c_str());
        const object_ground ground = track_ground(&loaded);
        lap();
        read_whole(file("timing_gates"), &digest);
        timing_gates_load(&loaded.timing, objects, ground, file("timing_gates").c_str());
        lap();
        for (int i = 0; i < roost_particle_count; i++)
            loaded.roost_billboards[i] = billboard_add(objects, ground, 0, 0, 0, 1, 1, nullptr);
        lap();
        flaggers_load(objects, ground, file("flaggers").c_str(), loaded.timing.checkpoint_count);
        objects->first_file_statue = int32_t(objects->statues.size());
        objects->first_file_billboard = int32_t(objects->billboards.size());
        lap();
        billboards_load(objects, ground, file("billboards").c_str());
        lap();
        read_whole(file("statues"), &digest);
        statues_load(objects, ground, file("statues").c_str());
        lap();
        lighting_load(&loaded.light, file("lighting").c_str());
        loaded.ground.light = track_shading_light(&loaded.light);
        lap();
        loaded.map_name = data_name_if_present(file("map.png").c_str());
        lap();
        statue_grid_rebuild(objects, loaded.ground.extent);
        lap();
        std::set<std::string> hashed;
        for (const statue& s : objects->statues)
            if (s.shape_name && hashed.insert(s.shape_name).second)
                read_whole(s.shape_name, &digest);
        ripemd160_final(&digest);
        lap();
        terrain_visual_load(&visual.ground, &loaded.ground);
        lap();
        {
            const statue_map_memo_scope remember_maps;
            objects_visual_load(&visual.objects, &loaded.objects);
        }
        lap();
        lighting_visual_load(&visual.light, &loaded.light);
        lap();
        visual.map_texture = loaded.map_name ? texture_load(loaded.map_name) : 0;
        lap();
        state.PauseTiming();
        track_visual_free(&visual);
        track_free(&loaded);
        forget_track_textures();
        state.ResumeTiming();
    }
    for (size_t i = 0; i < std::size(steps); i++)
        state.counters[std::to_string(i + 1) + "_" + steps[i] + "_ms"] = totals[i] / double(state.iterations()) * 1e3;
}
BENCHMARK(BM_track_load_steps)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
    // Removed when the benchmark ends, however it ends.
    const std::string home = scratch_folder_make("bench_track_load");
    if (home.empty())
        return 1;
    data_root = home + "/data";
    std::string error;
    const auto files = generate_track(rabbithill_course(), trackgen_params{}, &error);
    if (files.empty() || !write_trackgen_files(data_root, generate_global_pieces(), &error) ||
        !write_trackgen_files(data_root, files, &error)) {
        fprintf(stderr, "bench_track_load: %s\n", error.c_str());
        return 1;
    }
    // Only the generated folder counts; the user's saves must not shadow it.
    setenv("XDG_DATA_HOME", (home + "/home").c_str(), 1);
    setenv("QZ_HOME", data_root.c_str(), 1);
    visual.ground.backend = terrain_null_backend();
    if (!bench_gl_context_open())
        fprintf(stderr, "bench_track_load: no GL context (%s): textures do not load\n", SDL_GetError());
    // Start-up textures (generation 0) are never collected; the track's are of a later one.
    texture_generation = 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    scratch_folder_remove();
    return 0;
}
