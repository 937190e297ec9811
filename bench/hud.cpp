// The HUD's own cost a frame at 1280x720: the rider HUD with a 40-rider minimap and the
// frame-rate line while riding, and the full results table of 40 rows with penalties, the
// statistics and five console lines once the race is over; each against a frame that is only
// cleared. Opens its own hidden SDL window: run it under Xvfb (xvfb-run -a bin/bench_hud), where
// Mesa's llvmpipe does the drawing. The data folder is the program's own (or QZ_HOME).
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "render/hud.h"
#include "render/world.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"

namespace {

constexpr int width = 1280, height = 720;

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
    load_fonts();
    set_projection(width, height);
    return true;
}

hud_view view;
hud_draw_list overlay;

// 40 riders on the map, the viewed one second and about to be lapped; finished when asked.
void make_view(bool finished) {
    view = {};
    view.textures = {texture_load("!@tach.png"), texture_load("!@shifter.png"), texture_load("!@pitboard.png"),
                     texture_load("@rabbithill/map.png")};
    view.has_rider = 1;
    view.rpm = 11250;
    view.gear = 3;
    view.lean_indicator = 1;
    view.lean_angle = 0.7f;
    snprintf(view.number, sizeof(view.number), "23");
    view.place = 1;
    view.gap = -2.3f;
    view.last_lap = 83.4f;
    view.best_lap = 81.9f;
    view.laps_completed = 3;
    snprintf(view.lapping, sizeof(view.lapping), " 5  12 ");
    view.world_size = 2048;
    view.arrow = 1;
    view.arrow_x = 900, view.arrow_z = 1000, view.arrow_dx = 0.6f, view.arrow_dz = 0.8f;
    view.race_seconds = finished ? 600 : 1.5f;
    snprintf(view.title, sizeof(view.title), "Rabbit Hill");
    snprintf(view.race_length, sizeof(view.race_length), "5 laps");
    view.first_lap_gates = 14;
    view.lap_gates = 13;
    view.row_count = hud_rows_max;
    for (int i = 0; i < hud_rows_max; i++) {
        hud_order_row& r = view.rows[i];
        snprintf(r.number, sizeof(r.number), "%d", 2 + 7 * i);
        r.gates = 14 + 13 * 4;
        r.tick = 40000 + 300 * i;
        r.own_tick = i % 5 == 3 ? r.tick - 640 : r.tick;
        r.laps_completed = 5;
        r.best_time = 80.0f + float(i) * 0.25f;
        r.best_lap = 2 + i % 4;
        r.finished = finished;
        r.camera = i == 1;
        r.x = 500.0f + 30.0f * float(i);
        r.z = 700.0f + 12.0f * float(i);
    }
    view.results_final = 1;
    view.total_race_time = 312.5f;
    view.draw_fps = 1;
    view.frame_interval_max = 1.0 / 97.0;
    view.draw_time = 1;
    view.race_time = 299.9f;
    view.draw_statistics = finished;
    view.console_count = finished ? hud_console_lines : 0;
    for (int i = 0; i < view.console_count; i++)
        snprintf(view.console[i], sizeof(view.console[i]), "Console line %d of the last few seconds", i);
}

void frame(bool hud) {
    glClearColor(0.2f, 0.6f, 0.8f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (hud) {
        draw_rider_hud(&view);
        draw_hud_overlays(&view, &overlay);
    }
    glFinish();
}

// Arg: 0 only cleared, 1 riding, 2 the results.
void BM_hud(benchmark::State& state) {
    static const bool open = gl_open();
    if (!open) {
        state.SkipWithError("no GL context");
        return;
    }
    const int kind = int(state.range(0));
    make_view(kind == 2);
    for (int k = 0; k < 20; k++)
        frame(kind != 0);
    for (auto _ : state)
        frame(kind != 0);
    state.counters["items"] = kind == 0 ? 0 : overlay.count;
}
BENCHMARK(BM_hud)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
