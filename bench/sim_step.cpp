// Simulated ticks per second for 1, 10 and 40 riders, one core, with the share of each tick
// spent in the collision step, the world step and the rider steps: on a flat test ground, and on
// rabbithill from its start grid (its ground, statues and course, full throttle with the
// automatic shift, the first 10 s of a race: the start, the straight and its jumps, the first
// turn). The track comes from QZ_HOME, else the data folder beside this program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "sim/collisions.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Steps the riders once per iteration, timing the three parts of the tick apart.
void run_ticks(benchmark::State& state, race_world* w, std::vector<sim_slot>& slots) {
    const int count = int(slots.size());
    double collide = 0, world = 0, riders = 0;
    for (auto _ : state) {
        auto t0 = bench_clock::now();
        sim_keep_finite(slots.data(), count);
        sim_collide(w, slots.data(), count);
        collide += seconds_since(t0);
        t0 = bench_clock::now();
        sim_world_step(w);
        world += seconds_since(t0);
        t0 = bench_clock::now();
        sim_rider_steps(slots.data(), count, nullptr);
        riders += seconds_since(t0);
        w->race.current_tick++;
    }
    const double total = collide + world + riders;
    state.counters["ticks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["contacts_share"] = total > 0 ? collide / total : 0;
    state.counters["world_step_share"] = total > 0 ? world / total : 0;
    state.counters["rider_steps_share"] = total > 0 ? riders / total : 0;
}

void sim_ticks(benchmark::State& state) {
    const int count = int(state.range(0));
    race_world* w = race_world_create();
    sim_test_terrain(&w->track.ground, 9, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 15.0f);
    std::vector<sim_slot> slots;
    for (int k = 0; k < count; k++) {
        rider* r = create_rider(w, "crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr);
        move_rider(r, 200.0f + 8.0f * float(k), 0.0f, 1024.0f);
        r->throttle = 1;
        r->clutch = 1;
        r->steer = 0.2f;
        slots.push_back({r, 1});
    }
    run_ticks(state, w, slots);
    for (sim_slot& s : slots)
        free_rider(s.r);
    race_world_destroy(w);
}

BENCHMARK(sim_ticks)->Arg(1)->Arg(10)->Arg(40)->Unit(benchmark::kMicrosecond);

// A world with rabbithill loaded, made once for the process (the load is slow); NULL when the
// track can't be found.
race_world* rabbithill_world() {
    static race_world* w = nullptr;
    static int state = -1;
    if (state < 0) {
        if (!std::getenv("QZ_HOME")) {
            char exe[4096];
            const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
            dir = dir.substr(0, dir.find_last_of('/'));
            setenv("QZ_HOME", dir.c_str(), 1);
        }
        data_reset_for_tests();
        track_list_build();
        w = race_world_create();
        w->track.dir = string_intern("rabbithill");
        state = track_load(&w->track);
    }
    return state == 1 ? w : nullptr;
}

void sim_ticks_rabbithill(benchmark::State& state) {
    const int count = int(state.range(0));
    race_world* w = rabbithill_world();
    if (!w || w->track.timing.start_gate_count < count) {
        state.SkipWithError("rabbithill with enough start gates not found (set QZ_HOME)");
        return;
    }
    w->race = {.current_tick = 0, .gate_drop_tick = 0, .finishing_lap = 1000000, .leader = nullptr};
    std::vector<sim_slot> slots;
    for (int k = 0; k < count; k++) {
        // Placed as the race reset places a rider: turned to the gate, moved there, raised clear.
        const start_gate& g = w->track.timing.start_gates[k];
        rider* r = create_rider(w, "crf250(2009)", k, std::to_string(k + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0, 1, 0, g.heading);
        move_rider(r, g.x, g.y, g.z);
        for (int n = 0; n < 4000 && rider_collide_ground(r); n++)
            move_rider(r, 0, 0.25f, 0);
        dJointGroupEmpty(w->contacts);
        rider_set_auto_shift(r, 1);
        rider_set_stop_wheelies(r, 3);
        rider_set_clutch(r, 1);
        rider_set_throttle(r, 1);
        slots.push_back({r, 1});
    }
    run_ticks(state, w, slots);
    for (sim_slot& s : slots)
        free_rider(s.r);
}

// A fixed 10 s of race per run, so every run rides the same part of the track.
BENCHMARK(sim_ticks_rabbithill)->Arg(1)->Arg(10)->Arg(40)->Iterations(1280)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
