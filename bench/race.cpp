// A 40-rider race on rabbithill through the race tick, every rider on the course-following
// driver (the player before the tick as the shell's input, the 39 robots in the tick's robot
// step): ticks per second, and the share of the tick outside the physics (the collision list and
// its speed sort, thrown dirt, the gates, lap timing, race order and learning, the bars), with
// the driver's own time left out as the robots' auto pilot's would be. And the reset of a
// 40-rider race with the track already loaded. The track comes from QZ_HOME, else the data
// folder beside this program.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/course_driver.h"
#include "platform/core.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "sim/collisions.h"
#include "sim/rider_step.h"
#include "sim/roost.h"
#include "sim/sim_step.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Time spent in each kind of call, filled by the timing wrappers below.
struct timings {
    double physics = 0;   // collisions, world step, rider dynamics
    double race = 0;      // roost emission and flight, gates and everything they call
    double driver = 0;    // the course driver standing in for the auto pilot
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

void t_world(rider* r) { timed(spent.physics, [&] { real.collide_world(r); }); }
int t_remote(rider* r) { return timed(spent.physics, [&] { return real.collide_remote(r); }); }
int t_pair(rider* a, rider* b) { return timed(spent.physics, [&] { return real.collide_pair(a, b); }); }
int t_roost(roost_pool* p, rider* r, int s) { return timed(spent.race, [&] { return real.emit_roost(p, r, s); }); }
void t_step(race_world* w) { timed(spent.physics, [&] { real.world_step(w); }); }
void t_physics(rider* r, int s) { timed(spent.physics, [&] { real.physics_step(r, s); }); }
void t_gates(race_state* race, rider* r) { timed(spent.race, [&] { real.gates_step(race, r); }); }
void t_particles(roost_pool* p, race_world* w) { timed(spent.race, [&] { real.roost_update(p, w); }); }
void robot_step(race_state*, rider* r, void*) {
    timed(spent.driver, [&] { course_driver_step(&drivers[r->slot], r); });
}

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
        if (!std::getenv("QZ_HOME")) {
            char exe[4096];
            const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
            std::string dir = n > 0 ? std::string(exe, size_t(n)) : std::string(".");
            dir = dir.substr(0, dir.find_last_of('/'));
            setenv("QZ_HOME", dir.c_str(), 1);
        }
        // The learned lines go to a scratch home, not the user's.
        char home[] = "/tmp/bench-race-XXXXXX";
        if (mkdtemp(home))
            setenv("XDG_DATA_HOME", home, 1);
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
    real = b->race->calls;
    b->race->calls = {t_world, t_remote, t_pair, t_roost, t_step, t_physics, t_gates, t_particles};
    spent = {};
    double total = 0;
    for (auto _ : state) {
        const auto t0 = bench_clock::now();
        tick(b);
        total += seconds_since(t0);
    }
    b->race->calls = real;
    const double own = total - spent.driver;  // the race tick's own time
    state.counters["ticks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["outside_physics_share"] = own > 0 ? (own - spent.physics) / own : 0;
    state.counters["roost_gates_share"] = own > 0 ? spent.race / own : 0;
    state.counters["driver_ms_per_tick"] = 1000.0 * spent.driver / double(state.iterations());
    state.counters["tick_ms_without_driver"] = 1000.0 * own / double(state.iterations());
    state.counters["roost_live"] = b->race->roost.live_count;
}
BENCHMARK(race_ticks_40)->Iterations(3840)->Unit(benchmark::kMillisecond);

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
