// Races on rabbithill through the race tick, every rider on the course-following driver (the
// player before the tick as the shell's input, the robots in the tick's robot step), with the
// driver's own time left out as the robots' auto pilot's would be:
// - 40 riders from the gate drop through the start straight and the first turns: ticks per
//   second and the share of the tick outside the physics (the collision list and its speed sort,
//   thrown dirt, the gates, lap timing, race order and learning, the bars);
// - a race of 1, 10 or 40 robots riding on a minute after the start, once the field has strung
//   out, on one thread (threads:1) and on every thread of the job pool (threads:0): microseconds
//   a tick and the share of the collision step, the world step, the riders' dynamics and the rest
//   of the race tick, with the riders touching another and down a tick.
// And the reset of a 40-rider race with the track already loaded. The track comes from QZ_HOME,
// else the data folder beside this program; the learned lines go to a scratch home removed at the
// end. Five rounds of the laps: read the min and the median (the machine may be shared).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/course_driver.h"
#include "bench_data.h"
#include "platform/core.h"
#include "platform/scratch.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "sim/collisions.h"
#include "sim/rider_step.h"
#include "sim/roost.h"
#include "sim/sim_step.h"
#include "sim/step_threads.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Time spent in each kind of call, filled by the timing wrappers below.
struct timings {
    double collide = 0;   // the collision step
    double world = 0;     // the world step
    double riders = 0;    // the riders' dynamics
    double race = 0;      // roost emission and flight, gates and everything they call
    double driver = 0;    // the course driver standing in for the auto pilot
    double physics() const { return collide + world + riders; }
};
timings spent;
race_sim_calls real;
course_driver drivers[race_slot_count];

template <typename F>
auto timed(double& into, F&& f) {
    const auto t0 = bench_clock::now();
    if constexpr (std::is_void_v<decltype(f())>) {
        f();
        into += seconds_since(t0);
    } else {
        auto result = f();
        into += seconds_since(t0);
        return result;
    }
}

void t_world(rider* r) { timed(spent.collide, [&] { real.collide_world(r); }); }
int t_remote(rider* r) { return timed(spent.collide, [&] { return real.collide_remote(r); }); }
int t_pair(rider* a, rider* b) { return timed(spent.collide, [&] { return real.collide_pair(a, b); }); }
int t_roost(roost_pool* p, rider* r, int s) { return timed(spent.race, [&] { return real.emit_roost(p, r, s); }); }
void t_step(race_world* w, int riders) { timed(spent.world, [&] { real.world_step(w, riders); }); }
void t_physics(rider* r, int s) { timed(spent.riders, [&] { real.physics_step(r, s); }); }
void t_gates(race_state* race, rider* r) { timed(spent.race, [&] { real.gates_step(race, r); }); }
void t_particles(roost_pool* p, race_world* w) { timed(spent.race, [&] { real.roost_update(p, w); }); }
void t_field(race_world* w, const sim_slot* slots, int count) {
    timed(spent.collide, [&] { real.collide_field(w, slots, count); });
}
void robot_step(race_state*, rider* r, void*) {
    timed(spent.driver, [&] { course_driver_step(&drivers[r->slot], r); });
}

// Puts the timing wrappers in the race's table (and back).
void time_calls(race_state* race) {
    real = race->calls;
    race->calls = {t_world, t_remote, t_pair, t_roost, t_step, t_physics, t_gates, t_particles,
                   real.collide_field ? t_field : nullptr};
    spent = {};
}
void untime_calls(race_state* race) { race->calls = real; }

struct bench_race {
    race_world* w = nullptr;
    race_state* race = nullptr;
    course_route* route = nullptr;
    std::vector<int> lineup = std::vector<int>(race_slot_count, slot_robot);
};

// Rabbithill and a 40-rider race on it, made once for the process; NULL when the track can't
// be found.
bench_race* the_race() {
    static bench_race* b = nullptr;
    static bool tried = false;
    if (!tried) {
        tried = true;
        bench_use_built_data();
        // The learned lines go to a scratch home, not the user's.
        const std::string home = scratch_folder_make("bench-race");
        if (!home.empty())
            setenv("XDG_DATA_HOME", home.c_str(), 1);
        data_reset_for_tests();
        track_list_build();
        b = new bench_race;
        b->w = race_world_create();
        b->race = race_state_create(b->w);
        b->race->settings.track = "rabbithill";
        b->race->settings.learning = 0;
        b->race->hooks.robot_step = robot_step;
        b->lineup[0] = slot_human;
        race_reset(b->race, {.lineup = b->lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 2,
                             .skill = 0, .online = 0});
        if (!b->w->track.dir || b->w->track.timing.start_gate_count < race_slot_count) {
            b = nullptr;
            return nullptr;
        }
        b->route = course_route_make(b->w);
        // The route's distance fields are made on first use: all of them now, outside the timing.
        for (int k = 0; k < int(b->w->track.timing.checkpoints.size()); k++)
            course_route_distance(b->route, k, 0.0f, 0.0f);
    }
    return b;
}

void reset_drivers(bench_race* b) {
    for (course_driver& d : drivers)
        d = course_driver_make(b->route, 35.0f);
}

void tick(bench_race* b) {
    if (b->race->riders[0])
        timed(spent.driver, [&] { course_driver_step(&drivers[0], b->race->riders[0]); });
    race_tick(b->race);
}

// 40 riders from the gate drop through the start straight and the first turns (traffic, rider
// contacts, roost): 30 s of racing per run.
void race_ticks_40(benchmark::State& state) {
    bench_race* b = the_race();
    if (!b) {
        state.SkipWithError("rabbithill with 40 start gates not found (set QZ_HOME)");
        return;
    }
    race_reset(b->race, {.lineup = b->lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 2, .skill = 0,
                         .online = 0});
    reset_drivers(b);
    while (b->w->race.current_tick <= b->w->race.gate_drop_tick)
        tick(b);
    sim_set_threads(int(state.range(0)));
    state.counters["threads"] = sim_threads();
    time_calls(b->race);
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        tick(b);
        total += seconds_since(t0);
    }
    untime_calls(b->race);
    sim_set_threads(0);
    const double own = total - spent.driver;  // the race tick's own time
    state.counters["ticks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["outside_physics_share"] = own > 0 ? (own - spent.physics()) / own : 0;
    state.counters["roost_gates_share"] = own > 0 ? spent.race / own : 0;
    state.counters["driver_ms_per_tick"] = 1000.0 * spent.driver / double(state.iterations());
    state.counters["tick_ms_without_driver"] = 1000.0 * own / double(state.iterations());
    state.counters["roost_live"] = b->race->roost.live_count;
}
BENCHMARK(race_ticks_40)->ArgName("threads")->Arg(1)->Arg(0)->Iterations(3840)->Unit(benchmark::kMillisecond);

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// A race of count robots in slots 0..count-1 from the grid, the gate dropped at once and the
// field left to string out over the start and the first turns for a minute. Every round rides
// the same race (the reset's robot order is seeded from the tick the race before ended).
void race_strung_out(bench_race* b, int count) {
    std::vector<int> lineup(race_slot_count, slot_empty);
    for (int s = 0; s < count; s++)
        lineup[size_t(s)] = slot_robot;
    b->w->race.current_tick = 0;
    race_reset(b->race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 100, .skill = 0,
                         .online = 0});
    reset_drivers(b);
    b->w->race.gate_drop_tick = b->w->race.current_tick + 1;
    for (int t = 0; t < 60 * 128; t++)
        race_tick(b->race);
}

// A field riding on for 30 s per round.
void race_laps(benchmark::State& state) {
    bench_race* b = the_race();
    if (!b || b->w->track.timing.normal_lap_count < 1) {
        state.SkipWithError("rabbithill with 40 start gates and a lap not found (set QZ_HOME)");
        return;
    }
    const int count = int(state.range(0));
    race_strung_out(b, count);
    std::vector<int> gates_before(static_cast<size_t>(count), 0);
    for (int s = 0; s < count; s++)
        gates_before[size_t(s)] = b->race->riders[s]->gates_passed;
    sim_set_threads(int(state.range(1)));
    state.counters["threads"] = sim_threads();
    time_calls(b->race);
    double total = 0;
    long touching = 0, down = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        race_tick(b->race);
        total += seconds_since(t0);
        for (int s = 0; s < count; s++) {
            const rider* r = b->race->riders[s];
            touching += r->last_rider_hit_tick == b->w->race.current_tick - 1;
            down += r->crash_timer > 0;
        }
    }
    untime_calls(b->race);
    sim_set_threads(0);
    const double own = total - spent.driver;  // the race tick's own time
    const double ticks = double(state.iterations());
    state.counters["tick_us"] = 1e6 * own / ticks;
    state.counters["contacts_share"] = own > 0 ? spent.collide / own : 0;
    state.counters["world_step_share"] = own > 0 ? spent.world / own : 0;
    state.counters["rider_steps_share"] = own > 0 ? spent.riders / own : 0;
    state.counters["race_share"] = own > 0 ? (own - spent.physics()) / own : 0;
    state.counters["driver_us"] = 1e6 * spent.driver / ticks;
    // Riders touching another (their islands merge in the world step) and riders down, a tick.
    state.counters["riders_touching"] = double(touching) / ticks;
    state.counters["riders_down"] = double(down) / ticks;
    int gates = 0;
    for (int s = 0; s < count; s++)
        gates += b->race->riders[s]->gates_passed - gates_before[size_t(s)];
    state.counters["gates_per_rider"] = double(gates) / double(count);
}
BENCHMARK(race_laps)
    ->ArgsProduct({{1, 10, 40}, {1, 0}})
    ->ArgNames({"riders", "threads"})
    ->Iterations(3840)
    ->Repetitions(5)
    ->ComputeStatistics("min", minimum)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

// The reset of a 40-rider race on the loaded track: riders freed, made and placed.
void race_reset_40(benchmark::State& state) {
    bench_race* b = the_race();
    if (!b) {
        state.SkipWithError("rabbithill with 40 start gates not found (set QZ_HOME)");
        return;
    }
    int seed = 0;
    for (auto _ : state) {
        b->w->race.current_tick = ++seed;
        race_reset(b->race, {.lineup = b->lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 2,
                             .skill = 0, .online = 0});
    }
    int riders = 0;
    for (rider* r : b->race->riders)
        riders += r != nullptr;
    state.counters["riders"] = riders;
}
BENCHMARK(race_reset_40)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
