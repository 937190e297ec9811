// Simulated ticks per second for 1, 10 and 40 riders on a flat test ground, one core, with the
// share of each tick spent in the collision step, the world step and the rider steps.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "sim/physics_world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "track/terrain.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

void sim_ticks(benchmark::State& state) {
    const int count = int(state.range(0));
    auto ground = std::make_unique<terrain>();
    sim_test_terrain(ground.get(), 9, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 15.0f);
    physics_init();
    sim_set_terrain(ground.get());
    sim_race = {0, 0, 0, nullptr};
    std::vector<sim_slot> slots;
    for (int k = 0; k < count; k++) {
        rider* r = create_rider("crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr);
        move_rider(r, 200.0f + 8.0f * float(k), 0.0f, 1024.0f);
        r->throttle = 1;
        r->clutch = 1;
        r->steer = 0.2f;
        slots.push_back({r, 1});
    }
    double collide = 0, world = 0, riders = 0;
    for (auto _ : state) {
        auto t0 = bench_clock::now();
        sim_keep_finite(slots.data(), count);
        sim_collide(slots.data(), count);
        collide += seconds_since(t0);
        t0 = bench_clock::now();
        sim_world_step();
        world += seconds_since(t0);
        t0 = bench_clock::now();
        sim_rider_steps(slots.data(), count, nullptr);
        riders += seconds_since(t0);
        sim_race.current_tick++;
    }
    const double total = collide + world + riders;
    state.counters["ticks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["contacts_share"] = total > 0 ? collide / total : 0;
    state.counters["world_step_share"] = total > 0 ? world / total : 0;
    state.counters["rider_steps_share"] = total > 0 ? riders / total : 0;
    for (sim_slot& s : slots)
        free_rider(s.r);
    physics_shutdown();
    terrain_free(ground.get());
}

BENCHMARK(sim_ticks)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
