// 40 engine sounds synthesised and mixed, as in a full race.
//
// synthesise_and_mix: one iteration is one second of audio through the readback driver (the
// mixer on the calling thread): 40 slots fed after every block, the mixer's block mixed; the
// counters give the share of one core that a second of audio costs, split into synthesis and
// mixing. Arguments: output rate and frames per block (22,050/344 is the real-time driver's
// fragment, 88,320/690 the recording format).
//
// mixing_thread: the real-time driver on SDL's disk device (writing to /dev/null, paced like a
// sound card) for three seconds while the game thread feeds the 40 slots at 60 frames a
// second; the counters give the longest time one fragment's mix held the mixer mutex against
// the fragment's length, and the underruns.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/core.h"
#include "platform/sound.h"
#include "platform/sound_sdl.h"
#include "render/engine_synth.h"

namespace {

constexpr int slots = 40;
using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The race's bikes: spread around the listener, half two-strokes, engines sweeping their rpm.
struct race_sounds {
    std::vector<std::unique_ptr<engine_sound>> sounds;
    float t = 0;
    race_sounds() {
        for (int i = 0; i < slots; i++) {
            sounds.push_back(std::make_unique<engine_sound>());
            engine_sound_start(sounds.back().get(), i % 2, nullptr);
        }
    }
    ~race_sounds() {
        for (auto& es : sounds)
            engine_sound_stop(es.get());
    }
    void update(float dt) {
        t += dt;
        const float eye[3] = {0, 5, 0}, still[3] = {0, 0, 0};
        const float view[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (int i = 0; i < slots; i++) {
            const float phase = t * 0.7f + float(i) * 0.37f;
            const float rpm = 7000.0f + 5000.0f * std::sin(phase);
            const float at[3] = {std::cos(float(i)) * float(10 + 8 * i), 0, std::sin(float(i)) * float(10 + 8 * i)};
            const float velocity[3] = {40.0f * std::cos(phase), 0, 40.0f * std::sin(phase)};
            engine_sound_feed(sounds[size_t(i)].get(), rpm, 0.8f, 10.0f * std::cos(phase));
            engine_sound_apply(sounds[size_t(i)].get(), engine_sound_place(at, velocity, eye, view, still, 1.0f));
        }
    }
};

void synthesise_and_mix(benchmark::State& state) {
    const int32_t rate = int32_t(state.range(0)), frames = int32_t(state.range(1));
    setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    options_reset_for_tests();
    audio_device* device = audio_open_readback(nullptr, rate, frames);
    if (!device) {
        state.SkipWithError("no readback driver");
        return;
    }
    double synthesis = 0, mixing = 0;
    {
        race_sounds race;
        const int blocks = rate / frames;
        for (auto _ : state) {
            for (int b = 0; b < blocks; b++) {
                const auto t0 = clock_type::now();
                race.update(float(frames) / float(rate));
                const auto t1 = clock_type::now();
                benchmark::DoNotOptimize(audio_readback(device));
                mixing += seconds_since(t1);
                synthesis += std::chrono::duration<double>(t1 - t0).count();
            }
        }
    }
    audio_close(device);
    const double n = double(state.iterations());
    state.counters["core_percent"] = 100.0 * (synthesis + mixing) / n;
    state.counters["synthesis_percent"] = 100.0 * synthesis / n;
    state.counters["mixing_percent"] = 100.0 * mixing / n;
}
BENCHMARK(synthesise_and_mix)->Args({22050, 344})->Args({88320, 690})->Unit(benchmark::kMillisecond);

void mixing_thread(benchmark::State& state) {
    setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    options_reset_for_tests();
    audio_use_sdl();
    audio_device* device = audio_open(nullptr);
    if (!device) {
        state.SkipWithError("no SDL audio device");
        return;
    }
    waveout_status status{};
    for (auto _ : state) {
        race_sounds race;
        const auto start = clock_type::now();
        while (seconds_since(start) < 3.0) {
            race.update(1.0f / 60.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(16667));
        }
        status = waveout_get_status();
    }
    audio_close(device);
    state.counters["worst_mix_us"] = status.worst_mix_us;
    state.counters["fragment_us"] = 1e6 * status.fragment_frames / status.rate;
    state.counters["worst_share_of_fragment_percent"] = 100.0 * status.worst_mix_us / (1e6 * status.fragment_frames / status.rate);
    state.counters["underruns"] = status.underruns;
}
BENCHMARK(mixing_thread)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
