// Frames of a field of posed riders drawn with their skins at 1280x720: frames per second, model
// triangles per frame and the process's peak resident memory with 40 riders and their skins
// loaded, with the resident memory at each stage of the first field (world, riders, visuals, the
// first frame drawn). Opens its own hidden SDL window: run it under Xvfb (xvfb-run -a bin/bench_rider_draw),
// where Mesa's llvmpipe does the drawing. The data folder is the program's own (or QZ_HOME).
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/vec.h"
#include "render/rider_draw.h"
#include "render/rider_visual.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

constexpr int width = 1280, height = 720;

double peak_resident_mb();
// Resident memory now (the peak only grows, so it cannot tell the stages apart).
double resident_now_mb() {
    FILE* f = fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        fclose(f);
    }
    return double(resident) * 4096.0 / 1048576.0;
}
double settled_rss_mb = 0.0;  // peak after the riders are made and settled, before their visuals load
double ground_rss_mb = 0.0;   // peak after the world and its test ground are made
// Resident memory now at each stage of the first field made (later ones reuse the driver's pools).
struct stage_rss {
    double world = 0, riders = 0, visuals = 0, first_frame = 0;
} first_stages;
stage_rss stages;

struct field {
    race_world* world = nullptr;
    std::vector<rider*> riders;
    std::vector<rider_visual> visuals;
    uint32_t environment = 0;
};

bool gl_open() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        return false;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    SDL_GLContext context = window ? SDL_GL_CreateContext(window) : nullptr;
    if (!context || SDL_GL_MakeCurrent(window, context) != 0)
        return false;
    gl_init_extensions();
    shaders_init();
    load_fonts();
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, 0.0f);
    return true;
}

const char* const bikes[] = {"crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "cr125",
                             "kx125",        "rm125",        "yz125",        "125sx",        "yz250f_se(2006)"};
const char* const gears[] = {nullptr, "@rider_body-red.png", "@rider_body-blue.png", "@rider_body-lime.png",
                             "@rider_body-camo.png"};
const char* const helmets[] = {nullptr, "@rider_head-red.png", "@rider_head-blue.png", "@rider_head-yellow.png",
                               "@rider_head-carbon.png"};
const char* const graphics[] = {nullptr, "-night.png", "-white.png", "-retro.png"};
const char* const wheels[] = {nullptr, "@wheels-silver.png", "@wheels-gold.png", "@wheels-blue.png"};

// A start-gate field: rows of eight 5 ft apart, each row 10 ft behind the one before, settled.
field make_field(int count) {
    field f;
    f.world = race_world_create();
    sim_test_terrain(&f.world->track.ground, 3, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
    ground_rss_mb = peak_resident_mb();
    stages.world = resident_now_mb();
    for (int i = 0; i < count; i++) {
        const char* bike = bikes[i % 10];
        std::string stem = bike;
        stem = i % 10 == 9 ? "yz250f_se" : stem.substr(0, stem.find('('));
        const std::string skin = graphics[i % 4] ? "@" + stem + graphics[i % 4] : std::string();
        rider* r = create_rider(f.world, bike, i, std::to_string(i + 1).c_str(), gears[i % 5], helmets[(i / 2) % 5],
                                skin.empty() ? nullptr : skin.c_str(), wheels[(i / 3) % 4]);
        reset_rider_pose(r);
        move_rider(r, 100.0f + 5.0f * float(i % 8), 0.0f, 100.0f + 10.0f * float(i / 8));
        rider_rest_on_ground(r);
        f.riders.push_back(r);
    }
    std::vector<sim_slot> slots;
    for (rider* r : f.riders)
        slots.push_back({r, 1});
    for (int t = 0; t < 64; t++)
        sim_step(f.world, slots.data(), int(slots.size()), nullptr);
    settled_rss_mb = peak_resident_mb();
    stages.riders = resident_now_mb();
    f.visuals.assign(f.riders.size(), rider_visual{});
    for (size_t i = 0; i < f.riders.size(); i++)
        rider_visual_load(&f.visuals[i], f.riders[i]);
    f.environment = texture_load("@sky-env.ppm");
    stages.visuals = resident_now_mb();
    return f;
}

void free_field(field& f) {
    for (rider_visual& v : f.visuals)
        rider_visual_free(&v);
    for (rider* r : f.riders)
        free_rider(r);
    race_world_destroy(f.world);
}

// A chase camera behind and above the field, looking down the rows toward the gate.
void draw_frame(const field& f) {
    glViewport(0, 0, width, height);
    glClearColor(0.6f, 0.7f, 0.85f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-0.5 * width / height * 0.6, 0.5 * width / height * 0.6, -0.3, 0.3, 0.5, 2000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float eye[3] = {117.5f, 9.0f, 160.0f};
    glRotatef(12.0f, 1, 0, 0);
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    copy3(eye, sound_listener.eye);
    const GLfloat sun[4] = {0.4f, 0.8f, 0.3f, 0}, grey[4] = {0.8f, 0.8f, 0.8f, 1}, dim[4] = {0.35f, 0.35f, 0.4f, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, grey);
    glLightfv(GL_LIGHT0, GL_AMBIENT, dim);
    glEnable(GL_LIGHT0);
    for (size_t i = 0; i < f.riders.size(); i++)
        draw_rider(f.riders[i], &f.visuals[i], 0, eye, f.environment);
    glFinish();
}

double peak_resident_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_rider_field(benchmark::State& state) {
    static bool gl = gl_open();
    static double baseline = peak_resident_mb();  // the window, the driver and the programs
    if (!gl) {
        state.SkipWithError("no GL context (run under Xvfb)");
        return;
    }
    field f = make_field(int(state.range(0)));
    const double loaded = peak_resident_mb();
    draw_frame(f);
    stages.first_frame = resident_now_mb();
    if (first_stages.world == 0)
        first_stages = stages;
    state.counters["first_world_rss_mb"] = first_stages.world;
    state.counters["first_riders_rss_mb"] = first_stages.riders;
    state.counters["first_visuals_rss_mb"] = first_stages.visuals;
    state.counters["first_frame_rss_mb"] = first_stages.first_frame;
    state.counters["loaded_rss_mb"] = loaded;
    state.counters["riders_rss_mb"] = settled_rss_mb;
    state.counters["ground_rss_mb"] = ground_rss_mb;
    int64_t triangles = 0;
    for (auto _ : state) {
        render_stats = {};
        draw_frame(f);
        triangles = render_stats.model_polygons;
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles_per_frame"] = double(triangles);
    state.counters["peak_rss_mb"] = peak_resident_mb();
    state.counters["gl_baseline_rss_mb"] = baseline;
    state.counters["texture_mb"] = double(texture_memory) / (1024.0 * 1024.0);
    free_field(f);
}
BENCHMARK(BM_rider_field)->Arg(40)->Arg(20)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
