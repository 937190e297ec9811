// The mixing-thread driver over an SDL audio device. The thread mixes one fragment of rate / 64
// frames at a time under the mixer mutex into a ring of 64 fragments and keeps q of them ahead
// of the device, waiting in 15 ms sleeps for the oldest; SDL's callback only copies finished
// fragments out of the ring (no lock, no allocation) and plays silence when none is ready.
#include "platform/sound_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/core.h"

namespace {

constexpr int fragment_count = 64;

struct waveout_device {
    bool open = false;
    SDL_AudioDeviceID device = 0;
    mix_block* block = nullptr;          // guarded by mixer_mutex once the thread runs
    uint8_t* fragments = nullptr;        // fragment_count fragments back to back
    int32_t rate = 0;
    int32_t channels = 0;
    int32_t fragment_frames = 0;
    int32_t fragment_bytes = 0;
    int32_t queued = 0;                  // fragments kept ahead of the device
    std::mutex mixer_mutex;              // every mixer operation, and each fragment's mix
    std::thread thread;
    std::atomic<bool> close_requested{false};
    std::atomic<bool> hold_requested{false};
    std::atomic<bool> held{false};
    std::atomic<int32_t> stall_ms{0};
    std::atomic<bool> primed{false};      // the device is playing fragments: a gap is an underrun
    std::atomic<uint64_t> produced{0};    // fragments finished, in ring order
    std::atomic<uint64_t> consumed{0};    // bytes the callback took (written by the callback only)
    std::atomic<uint64_t> skip_to{0};     // bytes before this are dropped (a reset)
    std::atomic<int32_t> written{0};
    std::atomic<int32_t> underruns{0};
    std::atomic<int32_t> timeouts{0};
    std::atomic<int32_t> worst_mix_us{0};
};

waveout_device& waveout() {
    static waveout_device record;
    return record;
}

using clock_type = std::chrono::steady_clock;

// SDL's audio thread: the next len bytes for the device.
void waveout_fill(void* user, Uint8* stream, int len) {
    auto* w = static_cast<waveout_device*>(user);
    const uint64_t fragment_bytes = uint64_t(w->fragment_bytes);
    uint64_t consumed = std::max(w->consumed.load(std::memory_order_relaxed),
                                 w->skip_to.load(std::memory_order_acquire));
    const uint64_t ready = w->produced.load(std::memory_order_acquire) * fragment_bytes;
    size_t n = 0;
    while (n < size_t(len) && consumed < ready) {
        const uint64_t offset = consumed % fragment_bytes;
        const size_t take = size_t(std::min<uint64_t>({uint64_t(len) - n, fragment_bytes - offset, ready - consumed}));
        const uint64_t slot = (consumed / fragment_bytes) % fragment_count;
        memcpy(stream + n, w->fragments + slot * fragment_bytes + offset, take);
        n += take;
        consumed += take;
    }
    if (n < size_t(len)) {
        memset(stream + n, 0x80, size_t(len) - n);
        if (w->primed.load(std::memory_order_relaxed))
            w->underruns.fetch_add(1, std::memory_order_relaxed);
    }
    w->consumed.store(consumed, std::memory_order_release);
}

uint64_t bytes_done(const waveout_device* w) {
    return std::max(w->consumed.load(std::memory_order_acquire), w->skip_to.load(std::memory_order_acquire));
}

// Sleeps up to ms in 15 ms steps, ending early on a close request.
void sleep_unless_closing(waveout_device* w, int32_t ms) {
    const auto end = clock_type::now() + std::chrono::milliseconds(ms);
    while (!w->close_requested.load() && clock_type::now() < end)
        std::this_thread::sleep_for(std::min<clock_type::duration>(std::chrono::milliseconds(15), end - clock_type::now()));
}

// Waits until the device has taken target bytes. About once a second without progress the
// queue is dropped (the device "reset") with the timeout line.
void wait_for_device(waveout_device* w, uint64_t target) {
    if (bytes_done(w) >= target)
        return;
    const auto start = clock_type::now();
    auto next_timeout = std::chrono::milliseconds(985);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    while (bytes_done(w) < target && !w->close_requested.load() && !w->hold_requested.load()) {
        if (clock_type::now() - start >= next_timeout) {
            w->skip_to.store(w->produced.load() * uint64_t(w->fragment_bytes), std::memory_order_release);
            w->timeouts.fetch_add(1);
            log_printf("Audio thread: Timeout on fragment %d\n", int(w->written.load()));
            next_timeout += std::chrono::milliseconds(1000);
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

void waveout_thread(waveout_device* w) {
    log_printf("Audio thread begin\n");
    int a = 0;
    int32_t since_start = 0;  // fragments queued since the device (re)started
    bool running = false;
    while (!w->close_requested.load()) {
        if (w->hold_requested.load()) {
            SDL_PauseAudioDevice(w->device, 1);
            running = false;
            w->primed.store(false);
            w->skip_to.store(w->produced.load() * uint64_t(w->fragment_bytes), std::memory_order_release);
            w->held.store(true);
            while (w->hold_requested.load() && !w->close_requested.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            w->held.store(false);
            since_start = 0;
            continue;
        }
        if (int32_t ms = w->stall_ms.exchange(0); ms > 0) {
            sleep_unless_closing(w, ms);
            continue;
        }

        w->written.fetch_add(1);
        uint8_t* fragment = w->fragments + size_t(a) * size_t(w->fragment_bytes);
        {
            std::lock_guard lock(w->mixer_mutex);
            const auto mix_start = clock_type::now();
            w->block->output = fragment;
            mixer_mix(w->block);
            const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_type::now() - mix_start).count();
            if (us > w->worst_mix_us.load(std::memory_order_relaxed))
                w->worst_mix_us.store(int32_t(us), std::memory_order_relaxed);
        }
        const uint64_t produced = w->produced.fetch_add(1, std::memory_order_release) + 1;
        a = (a + 1) % fragment_count;
        since_start++;

        // The device starts once the first q fragments are ready, so it never begins short.
        if (!running && since_start >= w->queued) {
            w->primed.store(true);
            SDL_PauseAudioDevice(w->device, 0);
            running = true;
        }
        // Keep at most q fragments ahead: wait for the one written q before the next.
        if (since_start >= w->queued)
            wait_for_device(w, (produced - uint64_t(w->queued) + 1) * uint64_t(w->fragment_bytes));
    }
    log_printf("Audio thread end\n");
}

// The largest power of two not above n (at least 64): SDL's device block.
uint16_t device_block_frames(int32_t n) {
    int32_t p = 64;
    while (p * 2 <= n && p < 8192)
        p *= 2;
    return uint16_t(p);
}

void waveout_release(waveout_device* w) {
    if (w->device)
        SDL_CloseAudioDevice(w->device);
    w->device = 0;
    {
        std::lock_guard lock(w->mixer_mutex);
        mix_block_free(w->block);
        w->block = nullptr;
    }
    free(w->fragments);
    w->fragments = nullptr;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

audio_device* waveout_open(int32_t, platform_window*) {
    waveout_device* w = &waveout();
    log_printf("Opening waveOut audio...\n");
    if (w->open) {
        log_printf("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        log_printf("No audio device\n");
        return nullptr;
    }
    if (SDL_GetNumAudioDevices(0) == 0) {
        log_printf("No audio device\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }
    char* name = nullptr;
    SDL_AudioSpec device_spec{};
    const bool have_info = SDL_GetDefaultAudioInfo(&name, &device_spec, 0) == 0;
    const char* shown = name ? name : SDL_GetAudioDeviceName(0, 0);
    if (!shown)
        shown = SDL_GetCurrentAudioDriver();
    log_printf("Found a %s\n", shown ? shown : "sound device");
    SDL_free(name);

    // Rates outside what a sound card takes (and 0, which would divide by zero in the mixer)
    // are brought into range.
    const int32_t budget = std::max(0, option_int("sound-channels", 16));
    const int32_t rate = std::clamp(option_int("sound-rate", 22050), 8000, 192000);
    const int64_t mixahead = option_int("sound-mixahead", 125);
    w->rate = rate;
    w->channels = (have_info && device_spec.channels == 1) ? 1 : 2;
    w->fragment_frames = rate / 64;
    w->fragment_bytes = w->fragment_frames * w->channels;
    w->queued = int32_t(std::clamp<int64_t>(mixahead * 64 / 1000, 1, 32));
    log_printf("Waveout rate: %d\n", int(rate));
    log_printf("Waveout channels: %d\n", int(budget));
    log_printf("Waveout mixahead: %d\n", int(w->queued * 1000 / 64));

    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = uint8_t(w->channels);
    want.samples = device_block_frames(w->fragment_frames);
    want.callback = waveout_fill;
    want.userdata = w;
    SDL_AudioSpec have{};
    // No allowed changes: SDL converts to the card's format, so the mixer runs at exactly this rate.
    w->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!w->device) {
        log_printf("Can't open waveOut\n");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return nullptr;
    }

    w->fragments = static_cast<uint8_t*>(malloc(size_t(fragment_count) * size_t(w->fragment_bytes)));
    w->block = mix_block_create(rate, w->fragment_frames, w->channels == 2, 0, budget);
    if (!w->fragments || !w->block) {
        log_printf("malloc() failed\n");
        waveout_release(w);
        return nullptr;
    }
    memset(w->fragments, 0x80, size_t(fragment_count) * size_t(w->fragment_bytes));
    w->close_requested.store(false);
    w->hold_requested.store(false);
    w->held.store(false);
    w->stall_ms.store(0);
    w->primed.store(false);
    w->produced.store(0);
    w->consumed.store(0);
    w->skip_to.store(0);
    w->written.store(0);
    w->underruns.store(0);
    w->timeouts.store(0);
    w->worst_mix_us.store(0);
    try {
        w->thread = std::thread(waveout_thread, w);
    } catch (const std::system_error&) {
        log_printf("Can't create thread\n");
        waveout_release(w);
        return nullptr;
    }
    w->open = true;
    log_printf("Audio opened!\n");
    return reinterpret_cast<audio_device*>(w);
}

void waveout_close(audio_device*) {
    waveout_device* w = &waveout();
    if (!w->open) {
        log_printf("Can't close audio, not open\n");
        return;
    }
    log_printf("Closing audio\n");
    w->primed.store(false);
    w->close_requested.store(true);
    if (w->thread.joinable())
        w->thread.join();
    if (int32_t n = w->underruns.load(); n > 0)
        log_printf("Audio underruns: %d\n", int(n));
    waveout_release(w);
    w->open = false;
}

int waveout_update(audio_device*) { return 1; }
audio_device* waveout_open_readback(platform_window*, int32_t, int32_t) { return nullptr; }
const uint8_t* waveout_readback(audio_device*) { return nullptr; }

mixer_voice* voice_of(sound_handle s) { return reinterpret_cast<mixer_voice*>(s); }
sound_handle handle_of(mixer_voice* v) { return reinterpret_cast<sound_handle>(v); }

// The sound operations: the mixer's, under the mixer mutex.
sound_handle waveout_sound_create(audio_device*, int32_t length, const uint8_t* bytes, int32_t rate) {
    waveout_device* w = &waveout();
    std::lock_guard lock(w->mixer_mutex);
    return w->block ? handle_of(mixer_sound_create(w->block, length, bytes, rate)) : nullptr;
}
sound_handle waveout_sound_clone(sound_handle s) {
    std::lock_guard lock(waveout().mixer_mutex);
    return handle_of(mixer_sound_clone(voice_of(s)));
}
void waveout_sound_free(sound_handle s) {
    std::lock_guard lock(waveout().mixer_mutex);
    mixer_sound_free(voice_of(s));
}
int waveout_sound_play(sound_handle s) {
    std::lock_guard lock(waveout().mixer_mutex);
    return mixer_sound_play(voice_of(s));
}
void waveout_sound_stop(sound_handle s) {
    std::lock_guard lock(waveout().mixer_mutex);
    mixer_sound_stop(voice_of(s));
}
void waveout_set_rate(sound_handle s, int32_t hz) {
    std::lock_guard lock(waveout().mixer_mutex);
    mixer_set_rate(voice_of(s), hz);
}
int waveout_set_volume(sound_handle s, int32_t volume) {
    std::lock_guard lock(waveout().mixer_mutex);
    return mixer_set_volume(voice_of(s), volume);
}
int waveout_set_pan(sound_handle s, int32_t pan) {
    std::lock_guard lock(waveout().mixer_mutex);
    return mixer_set_pan(voice_of(s), pan);
}
void waveout_set_loop(sound_handle s, int flag) {
    std::lock_guard lock(waveout().mixer_mutex);
    mixer_set_loop(voice_of(s), flag);
}
int32_t waveout_position(sound_handle s) {
    std::lock_guard lock(waveout().mixer_mutex);
    return mixer_sound_position(voice_of(s));
}
int waveout_write(sound_handle s, int32_t length, const uint8_t* bytes, int32_t position) {
    std::lock_guard lock(waveout().mixer_mutex);
    return mixer_sound_write(voice_of(s), length, bytes, position);
}

constexpr audio_driver waveout_table = {
    waveout_open, waveout_open_readback, waveout_close, waveout_update, waveout_readback,
    waveout_sound_create, waveout_sound_clone, waveout_sound_free, waveout_sound_play,
    waveout_sound_stop, waveout_set_rate, waveout_set_volume, waveout_set_pan, waveout_set_loop,
    waveout_position, waveout_write,
};

}  // namespace

const audio_driver* waveout_driver() { return &waveout_table; }

void audio_use_sdl() { audio_set_realtime_driver(&waveout_table); }

waveout_status waveout_get_status() {
    waveout_device* w = &waveout();
    if (!w->open)
        return {};
    return {1, w->rate, w->channels, w->fragment_frames, w->queued, w->written.load(),
            w->underruns.load(), w->timeouts.load(), w->held.load(), w->worst_mix_us.load()};
}

void waveout_hold_for_tests(int hold) { waveout().hold_requested.store(hold != 0); }

void waveout_stall_for_tests(int32_t milliseconds) { waveout().stall_ms.store(milliseconds); }

void waveout_pause_device_for_tests(int pause) {
    if (waveout().open)
        SDL_PauseAudioDevice(waveout().device, pause);
}
