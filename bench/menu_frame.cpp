// What an open menu page adds to a frame: each page drawn over a cleared 1280x720 frame, with
// the allocations made while drawing counted (an idle page must make none). Opens its own hidden
// window: run it under Xvfb (xvfb-run -a bin/bench_menu_frame). The pages draw their text with
// whatever font is loaded (none here: every glyph is still a quad).
#include <SDL.h>
#include <SDL_opengl.h>
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "gl_context.h"
#include "resources/view.h"
#include "shell/menu.h"
#include "shell/program.h"
#include "shell/settings.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// The counting operator new hands out malloc'ed memory, which its delete frees.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

constexpr int width = 1280, height = 720;

bool gl_ready() {
    static const bool ready = bench_gl_context_open();
    return ready;
}

void menu_page_frame(benchmark::State& state) {
    if (!gl_ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    settings_reset();
    menu_state_reset();
    frustum_ty = 0.75f;
    frustum_tx = 0.75f * float(width) / float(height);
    viewport_width = width;
    viewport_height = height;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-frustum_tx * 0.25, frustum_tx * 0.25, -frustum_ty * 0.25, frustum_ty * 0.25, 0.25, 10000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    static std::vector<demo_entry> demos;
    static std::vector<series> series_list(1);
    series_list[0].robot_count = 12;
    series_list[0].events.resize(9);
    for (size_t e = 0; e < 9; e += 3)
        series_list[0].events[e + 2].round_points[0] = 25;
    series_counted counted;
    // Bike Setup with its Name field highlighted (the text cursor drawn); row 1 elsewhere.
    int page = int(state.range(0)), cursor = page == 7 ? 4 : 1, guard = 0, quit = 0;
    menu_context m{&page, &cursor, &guard, &quit, {}};
    m.hooks.demos = &demos;
    m.hooks.series_list = &series_list;
    m.hooks.counted = &counted;
    menus.current_series = 0;
    // One frame first, so that a first-use cache is not counted against every frame.
    draw_menu(&m, width, 20.0);
    glFinish();
    long made = 0;
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        const long before = allocations.load();
        draw_menu(&m, width, 20.0);
        made += allocations.load() - before;
        glFinish();
    }
    state.counters["allocations_per_frame"] =
        benchmark::Counter(double(made) / double(state.iterations() > 0 ? state.iterations() : 1));
}

void clear_only(benchmark::State& state) {
    if (!gl_ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }
}

}  // namespace

BENCHMARK(clear_only)->Unit(benchmark::kMillisecond);
// Pages: main, New Race, series standings, Bike Setup, Suspension and Gearing, Customize
// Controls, Graphics/Sound.
BENCHMARK(menu_page_frame)->Arg(0)->Arg(1)->Arg(5)->Arg(7)->Arg(8)->Arg(10)->Arg(11)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
