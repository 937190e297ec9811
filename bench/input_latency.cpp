// How far an input event's stamp lies from the moment SDL received it, and how long it takes to
// come out of event_get, with and without the message thread; "late" reads the event only after
// a 5 ms pause, as a game busy drawing a frame would. Needs an X display (Xvfb).
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "platform/window.h"

namespace {

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void input_latency(benchmark::State& state) {
    bool threaded = state.range(0) != 0;
    int late_ms = int(state.range(1));
    setenv("VEXO_OPTIONS", threaded ? "[message-box:no][threaded:yes]" : "[message-box:no]", 1);
    options_reset_for_tests();
    window_reset_for_tests();
    platform_window* window = window_open_gl("latency", 64, 64, 24, 0, 16, 0, 0);
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    event_code code;
    int pressed;
    int32_t s, us;
    while (event_get(&window->input, &code, &pressed))
        ;
    double worst_stamp_ms = 0, total_stamp_ms = 0, worst_delivery_us = 0, total_delivery_us = 0;
    int64_t count = 0;
    for (auto _ : state) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_A;
        e.key.keysym.sym = 'a';
        int64_t pushed_us = now_us();
        int32_t pushed_ms = time_ms();
        SDL_PushEvent(&e);  // the moment SDL receives the event
        if (late_ms)
            SDL_Delay(uint32_t(late_ms));
        while (!event_get_stamped(&window->input, &code, &pressed, &s, &us))
            ;
        int64_t delivered_us = now_us();
        double stamp_error = std::abs(double(s) * 1000 + us / 1000.0 - pushed_ms);
        double delivery = double(delivered_us - pushed_us) - late_ms * 1000.0;
        worst_stamp_ms = std::max(worst_stamp_ms, stamp_error);
        total_stamp_ms += stamp_error;
        worst_delivery_us = std::max(worst_delivery_us, delivery);
        total_delivery_us += delivery;
        count++;
        state.PauseTiming();
        while (event_get(&window->input, &code, &pressed))
            ;  // the typed character that follows the key
        state.ResumeTiming();
    }
    state.counters["message_thread"] = window->threaded;
    state.counters["stamp_error_ms_max"] = worst_stamp_ms;
    state.counters["stamp_error_ms_mean"] = count ? total_stamp_ms / double(count) : 0;
    state.counters["delivery_us_max"] = worst_delivery_us;
    state.counters["delivery_us_mean"] = count ? total_delivery_us / double(count) : 0;
    window_close_gl(window);
}

BENCHMARK(input_latency)->ArgNames({"threaded", "late"})->Args({0, 0})->Args({1, 0})->Iterations(2000)->UseRealTime();
BENCHMARK(input_latency)->ArgNames({"threaded", "late"})->Args({0, 5})->Args({1, 5})->Iterations(200)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
