// The real-time audio driver over SDL: a mixing thread fills fragments of 1/64 s from the
// software mixer and keeps "sound-mixahead" of them queued; SDL's audio callback copies them
// to the device and plays silence (counted as an underrun) when none is ready.
#pragma once

#include <cstdint>

#include "platform/sound.h"

// The driver table.
const audio_driver* waveout_driver();
// Installs it as the real-time driver that audio_open tries.
void audio_use_sdl();

// What the open driver is doing (all 0 while closed).
struct waveout_status {
    int32_t open;
    int32_t rate;             // output rate, Hz
    int32_t channels;         // 1 or 2
    int32_t fragment_frames;  // rate / 64
    int32_t queued;           // fragments kept queued, 1..32
    int32_t written;          // fragments mixed so far
    int32_t underruns;        // device blocks that found no fragment ready
    int32_t timeouts;         // 1 s waits for the device that ended in a reset
    int32_t held;             // the thread is parked by waveout_hold_for_tests
    int32_t worst_mix_us;     // longest time one fragment's mix held the mixer mutex
};
// The driver's counters.
waveout_status waveout_get_status();

// Test seams. Hold: the thread stops mixing and the device pauses with its queue dropped; on
// release mixing starts again from a fresh queue, as after the open. Stall: the thread sleeps
// once for that many milliseconds with the device running (starving it). Pause device: the
// device stops taking fragments while the thread goes on (a hung sound card).
void waveout_hold_for_tests(int hold);
void waveout_stall_for_tests(int32_t milliseconds);
void waveout_pause_device_for_tests(int pause);
