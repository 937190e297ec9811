// How far an input event's stamp lies from the moment SDL received it, and how long it takes to
// come out of event_get, with and without the message thread; "late" reads the event only after
// a 5 ms pause, as a game busy drawing a frame would. Needs an X display (Xvfb).
//
// And the whole way through the game's frame loop (frame_loop_pass with the real clock, event
// queue, dispatch and control vector; drawing stood in for by a frame's wait): from a throttle
// key's time stamp to the tick that first runs with the throttle on, for frames of 8 and 16 ms.
// The bound is one tick plus one frame.
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/core.h"
#include "platform/window.h"
#include "shell/bindings.h"
#include "shell/main_loop.h"
#include "shell/settings.h"
#include "sim/physics.h"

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

// The loop's hooks: a frame that takes frame_ms, events from the queue, and a tick that notes when
// the throttle first shows in the control vector after each press.
struct loop_bench {
    window_input input{};
    program_state* p = nullptr;
    double frame_seconds = 0.016;
    std::atomic<double> pressed_at{-1.0};  // the press's stamp, seconds on the platform clock
    std::vector<double> latencies;
};

double platform_now() {
    int32_t s = 0, us = 0;
    time_now(&s, &us);
    return double(s) + double(us) * 1e-6;
}

void loop_input_latency(benchmark::State& state) {
    loop_bench b;
    b.frame_seconds = double(state.range(0)) / 1000.0;
    if (window_input_open(&b.input, nullptr, nullptr) != 1) {
        state.SkipWithError("no input layer");
        return;
    }
    settings_reset();
    bindings_reset();
    resolve_bindings(&b.input);
    const event_code throttle = control_bindings[binding_throttle].key_code;
    static program_state program;
    program_init(&program, 0, nullptr);
    b.p = &program;
    loop_state_init(&program.loop, 0, 0, platform_now());
    program.menu_page = -1;
    frame_hooks h{};
    h.user = &b;
    h.now = [](void*) { return platform_now(); };
    h.sleep = [](void*, double seconds) {
        if (seconds > 0)
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    };
    h.draw_frame = [](void* u, program_state*) {
        std::this_thread::sleep_for(std::chrono::duration<double>(static_cast<loop_bench*>(u)->frame_seconds));
        return 1;
    };
    h.next_event = [](void* u, const tick_window* w, event_code* code, int* pressed) {
        window_input* in = &static_cast<loop_bench*>(u)->input;
        return w->bounded ? event_get_until(in, w->seconds, w->microseconds, code, pressed)
                          : event_get(in, code, pressed);
    };
    h.track_loaded = [](void*) { return 1; };
    h.viewed_local = [](void*) { return 1; };
    h.simulate_tick = [](void* u) {
        loop_bench* lb = static_cast<loop_bench*>(u);
        const double at = lb->pressed_at.load();
        if (at >= 0.0 && lb->p->loop.control_vector[cv_throttle] > 0.5f) {
            lb->latencies.push_back(platform_now() - at);
            lb->pressed_at = -1.0;
        }
    };
    h.dispatch.input = &b.input;
    std::atomic<bool> running{true};
    // A player pressing and letting go of the throttle at times that fall anywhere in a frame.
    std::thread player([&] {
        uint32_t x = 1;
        while (running) {
            x = x * 214013u + 2531011u;
            std::this_thread::sleep_for(std::chrono::microseconds(20000 + (x >> 16) % 20000));
            if (b.pressed_at.load() >= 0.0)
                continue;
            b.pressed_at = platform_now();
            window_post_event_now(&b.input, throttle, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            window_post_event_now(&b.input, throttle, 0);
        }
    });
    for (auto _ : state)
        frame_loop_pass(&program, &h);
    running = false;
    player.join();
    std::vector<double> sorted = b.latencies;
    std::sort(sorted.begin(), sorted.end());
    if (!sorted.empty()) {
        state.counters["presses"] = double(sorted.size());
        state.counters["latency_ms_median"] = 1000.0 * sorted[sorted.size() / 2];
        state.counters["latency_ms_p95"] = 1000.0 * sorted[sorted.size() * 95 / 100];
        state.counters["latency_ms_max"] = 1000.0 * sorted.back();
        state.counters["bound_ms"] = 1000.0 * (double(tick_length) + b.frame_seconds);
    }
    window_input_close(&b.input);
}

BENCHMARK(loop_input_latency)->ArgName("frame_ms")->Arg(8)->Arg(16)->Iterations(600)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
