// Demos of a 40-rider race on rabbithill: a minute recorded through the race tick (every rider on
// the course-following driver), then played back headless (ticks per second against the ticks
// per second of the simulated race that recorded it), the demo's size per minute, and a second's
// seek back and forth at points through a 10-minute demo (the recorded minute's frames repeated).
// The track comes from QZ_HOME, else the data folder beside this program; the demos go to a
// scratch home folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/course_driver.h"
#include "bench_data.h"
#include "platform/core.h"
#include "platform/scratch.h"
#include "race/race.h"
#include "race/race_demo.h"
#include "resources/data_stream.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

constexpr int recorded_ticks = 60 * 128;
constexpr int long_minutes = 10;

course_driver drivers[race_slot_count];

struct bench_demo {
    race_world* w = nullptr;
    race_state* race = nullptr;
    race_demo rd;
    std::string home;              // the scratch home's data folder
    double simulated_ticks_per_s = 0;
    double bytes_per_minute = 0;
    bool long_made = false;
};

std::string demo_file(const bench_demo* b, const char* name) { return b->home + "/Ruttmore/demos/" + name; }

void play(bench_demo* b, const char* name) {
    b->rd.demo.requested = std::string("@demos/") + name;
    const std::vector<int> empty(race_slot_count, slot_empty);
    race_reset(b->race, {.lineup = empty.data(), .demo = 1, .record = 0, .time_limit = 0, .laps = 2, .skill = 0,
                         .online = 0});
}

// Rabbithill, and a minute of a 40-rider race recorded on it, made once for the process; NULL
// when the track can't be found.
bench_demo* the_demo() {
    static bench_demo* b = nullptr;
    static bool tried = false;
    if (tried)
        return b;
    tried = true;
    bench_use_built_data();
    const std::string home = scratch_folder_make("bench-demo");
    if (home.empty())
        return nullptr;
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    data_reset_for_tests();
    track_list_build();
    auto* d = new bench_demo;
    d->home = home;
    d->w = race_world_create();
    d->race = race_state_create(d->w);
    d->race->settings.track = "rabbithill";
    d->race->settings.learning = 0;
    race_demo_attach(d->race, &d->rd);
    d->race->hooks.robot_step = [](race_state*, rider* r, void*) { course_driver_step(&drivers[r->slot], r); };
    d->rd.record_path = "@demos/minute.qzdemo";
    std::vector<int> lineup(race_slot_count, slot_robot);
    lineup[0] = slot_human;
    race_reset(d->race, {.lineup = lineup.data(), .demo = 0, .record = 1, .time_limit = 0, .laps = 2, .skill = 0,
                         .online = 0});
    if (!d->w->track.dir || !demo_recording_open(&d->rd.demo))
        return nullptr;
    course_route* route = course_route_make(d->w);
    for (course_driver& c : drivers)
        c = course_driver_make(route, 35.0f);
    const auto t0 = bench_clock::now();
    for (int t = 0; t < recorded_ticks; t++) {
        course_driver_step(&drivers[0], d->race->riders[0]);
        race_tick(d->race);
    }
    d->simulated_ticks_per_s = recorded_ticks / seconds_since(t0);
    race_demo_close(d->race, &d->rd);
    course_route_free(route);
    d->bytes_per_minute = double(std::filesystem::file_size(demo_file(d, "minute.qzdemo"))) *
                          (60.0 * 128.0 / double(recorded_ticks + 1));
    b = d;
    return b;
}

// The 10-minute demo: the recorded minute's header, then its frames over and over.
bool make_long_demo(bench_demo* b) {
    if (b->long_made)
        return true;
    play(b, "minute.qzdemo");
    if (!b->race->demo_playing)
        return false;
    const int64_t header = b->rd.demo.playback.header_size;
    const int64_t frame = int64_t(b->rd.demo.playback.header.rider_count) * b->rd.demo.playback.record_size;
    race_demo_close(b->race, &b->rd);
    std::FILE* in = std::fopen(demo_file(b, "minute.qzdemo").c_str(), "rb");
    std::FILE* out = std::fopen(demo_file(b, "long.qzdemo").c_str(), "wb");
    if (!in || !out)
        return false;
    std::vector<char> bytes(size_t(header + frame * recorded_ticks));
    const bool read = std::fread(bytes.data(), 1, bytes.size(), in) == bytes.size();
    std::fclose(in);
    bool ok = read && std::fwrite(bytes.data(), 1, size_t(header), out) == size_t(header);
    for (int m = 0; m < long_minutes && ok; m++)
        ok = std::fwrite(bytes.data() + header, 1, size_t(frame * recorded_ticks), out) ==
             size_t(frame * recorded_ticks);
    ok = std::fclose(out) == 0 && ok;
    b->long_made = ok;
    return ok;
}

// Straight playback of the recorded minute, 40 riders, nothing simulated.
void demo_playback_40(benchmark::State& state) {
    bench_demo* b = the_demo();
    if (!b) {
        state.SkipWithError("rabbithill not found (set QZ_HOME)");
        return;
    }
    int64_t ticks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        play(b, "minute.qzdemo");
        state.ResumeTiming();
        while (!b->rd.ended && b->race->demo_playing) {
            race_tick(b->race);
            ticks++;
        }
    }
    race_demo_close(b->race, &b->rd);
    state.counters["playback_ticks_per_s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
    state.counters["simulated_ticks_per_s"] = b->simulated_ticks_per_s;
    state.counters["MB_per_minute"] = b->bytes_per_minute / 1e6;
}
BENCHMARK(demo_playback_40)->Iterations(2)->Unit(benchmark::kMillisecond);

// A second back, then a second forward, at points from the first to the tenth minute of the
// 10-minute demo; the time of each seek.
void demo_seek_40(benchmark::State& state) {
    bench_demo* b = the_demo();
    if (!b || !make_long_demo(b)) {
        state.SkipWithError("rabbithill not found (set QZ_HOME), or the 10-minute demo could not be written");
        return;
    }
    play(b, "long.qzdemo");
    std::vector<double> back, forward;
    int point = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Straight to the next point (a jump: what is timed is the seek from there).
        const int target = 128 * 30 + (point++ % long_minutes) * 60 * 128;
        int lost = 0;
        rider* riders[race_slot_count];
        int n = 0;
        for (rider* r : b->race->riders)
            if (r)
                riders[n++] = r;
        demo_seek(&b->rd.demo, b->w, riders, n, float(target - b->w->race.current_tick) / 128.0f, &lost, b->rd.gains);
        state.ResumeTiming();
        auto t0 = bench_clock::now();
        const int a = race_demo_seek(b->race, &b->rd, -1.0f);
        back.push_back(seconds_since(t0));
        t0 = bench_clock::now();
        const int c = race_demo_seek(b->race, &b->rd, 1.0f);
        forward.push_back(seconds_since(t0));
        if (!a || !c) {
            state.SkipWithError("a seek did not move");
            break;
        }
    }
    race_demo_close(b->race, &b->rd);
    auto mean_ms = [](const std::vector<double>& v) {
        double sum = 0;
        for (double x : v)
            sum += x;
        return v.empty() ? 0.0 : 1000.0 * sum / double(v.size());
    };
    auto max_ms = [](const std::vector<double>& v) {
        double m = 0;
        for (double x : v)
            m = x > m ? x : m;
        return 1000.0 * m;
    };
    state.counters["back_ms"] = mean_ms(back);
    state.counters["forward_ms"] = mean_ms(forward);
    state.counters["worst_ms"] = std::max(max_ms(back), max_ms(forward));
    state.counters["demo_MB"] = double(std::filesystem::file_size(demo_file(b, "long.qzdemo"))) / 1e6;
}
BENCHMARK(demo_seek_40)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
