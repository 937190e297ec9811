// A 40-rider race on rabbithill with 39 robots on the auto pilot and the player on the
// course-following driver: the race's ticks per second, the auto pilot's time per robot per tick
// (line picking and the lookahead plan included), and its share of the tick; and the lap
// planning of a race reset on its own. The robots ride the lines of the data folder (QZ_HOME,
// else the folder beside this program); RUTTMORE_LINES_HOME names a home folder whose lines
// files are read instead (its lines are never written).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/course_driver.h"
#include "bench_data.h"
#include "platform/core.h"
#include "platform/scratch.h"
#include "race/lines.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

struct bench_robots {
    race_world* w = nullptr;
    race_state* race = nullptr;
    course_route* route = nullptr;
    course_driver player;
    std::vector<int> lineup = std::vector<int>(race_slot_count, slot_robot);
    double pilot = 0;   // seconds in the auto pilot
    long steps = 0;     // robot steps timed
};

void robot_step(race_state* race, rider* r, void* user) {
    bench_robots* b = static_cast<bench_robots*>(user);
    const auto t0 = bench_clock::now();
    auto_pilot_step(race, r);
    b->pilot += seconds_since(t0);
    b->steps++;
}

void reset(bench_robots* b, int seed) {
    b->w->race.current_tick = seed;
    race_reset(b->race, {.lineup = b->lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 3,
                         .skill = 2, .online = 0});
    b->player = course_driver_make(b->route, 40.0f);
}

// The race, made once for the process; NULL when the track can't be found.
bench_robots* the_race() {
    static bench_robots* b = nullptr;
    static bool tried = false;
    if (tried)
        return b;
    tried = true;
    bench_use_built_data();
    if (const char* lines = std::getenv("RUTTMORE_LINES_HOME")) {
        setenv("XDG_DATA_HOME", lines, 1);
    } else {
        // The learned lines go to a scratch home, not the user's.
        const std::string home = scratch_folder_make("bench-robots");
        if (!home.empty())
            setenv("XDG_DATA_HOME", home.c_str(), 1);
    }
    data_reset_for_tests();
    track_list_build();
    bench_robots* made = new bench_robots;
    made->w = race_world_create();
    made->race = race_state_create(made->w);
    made->race->settings.track = "rabbithill";
    made->race->settings.learning = 0;
    made->race->hooks.user = made;
    made->race->hooks.robot_step = robot_step;
    made->race->hooks.analyze_lines = [](race_state* race, void*) { analyze_lines(&race->world->track.timing); };
    made->lineup[0] = slot_human;
    reset(made, 0);
    if (!made->w->track.dir || made->w->track.timing.start_gate_count < race_slot_count)
        return nullptr;
    made->route = course_route_make(made->w);
    made->player = course_driver_make(made->route, 40.0f);
    b = made;
    return b;
}

void tick(bench_robots* b) {
    if (rider* r = b->race->riders[0])
        course_driver_step(&b->player, r);
    race_tick(b->race);
}

// From the gate drop on for state.range(0) seconds of racing: the start, the first turns, the
// field strung out.
void robots_race_40(benchmark::State& state) {
    bench_robots* b = the_race();
    if (!b) {
        state.SkipWithError("rabbithill with 40 start gates not found (set QZ_HOME)");
        return;
    }
    double total = 0, pilot = 0;
    long steps = 0, ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        reset(b, 7);
        while (b->w->race.current_tick <= b->w->race.gate_drop_tick)
            tick(b);
        b->pilot = 0;
        b->steps = 0;
        state.ResumeTiming();
        const auto t0 = bench_clock::now();
        const int n = int(state.range(0) * 128);
        for (int t = 0; t < n; t++)
            tick(b);
        total += seconds_since(t0);
        pilot += b->pilot;
        steps += b->steps;
        ticks += n;
    }
    state.counters["ticks_per_s"] = double(ticks) / total;
    state.counters["tick_ms"] = 1000.0 * total / double(ticks);
    state.counters["pilot_us_per_robot_tick"] = steps ? 1e6 * pilot / double(steps) : 0.0;
    state.counters["pilot_share"] = total > 0 ? pilot / total : 0.0;
}
BENCHMARK(robots_race_40)->Arg(30)->Iterations(1)->Unit(benchmark::kMillisecond);

// The lap planning of a reset: three cost types over the loaded pool.
void analyze_lines_rabbithill(benchmark::State& state) {
    bench_robots* b = the_race();
    if (!b) {
        state.SkipWithError("rabbithill with 40 start gates not found (set QZ_HOME)");
        return;
    }
    course* c = &b->w->track.timing;
    int used = 0;
    for (int k = 0; k < c->first_lap_timed + c->normal_lap_timed; k++)
        for (int i = 0; i < lines_per_block; i++)
            used += line_pool_line(c, k, i)->point_count > 0;
    for (auto _ : state)
        analyze_lines(c);
    state.counters["lines"] = used;
}
BENCHMARK(analyze_lines_rabbithill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
