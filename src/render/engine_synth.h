// Engine sound synthesis: a stream of table-shaped pressure pulses, one per firing, fed into an
// exhaust pipe modelled as 16 delayed, scaled reflections of the signal itself, streamed into a
// looping sound a little ahead of its play position; and the exhaust descriptions (".pipeinfo")
// that tune the pipe. Plain numbers in and out: no window, no simulation (engine_sound.h ties
// it to a rider and the listener).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/sound.h"

struct data_stream;

// The speed of sound, ft/s.
inline constexpr float speed_of_sound = 1140.63f;
// Samples synthesised per second of engine sound.
inline constexpr int engine_sample_rate = 44100;
// Samples in the ring and bytes in the looping sound.
inline constexpr int engine_ring_size = 32768;
// How far the synthesis keeps ahead of the play position (0.1 s).
inline constexpr int engine_lead = 4410;
// Most samples synthesised in one update.
inline constexpr int engine_update_max = 8820;
// Pipe sections and pulse table entries.
inline constexpr int pipe_section_count = 16;
inline constexpr int pulse_table_size = 1024;

// The exhaust model of one engine.
struct pipe_params {
    const float* pulse_table;        // pulse_table_size floats, one pulse
    float pulses_per_rev;            // 0.5 four-stroke, 1.0 two-stroke
    float torque_low, torque_high;   // torque range from always weak to always strong pulses
    float amplitude_closed;          // pulse amplitude at zero throttle
    float amplitude_open;            // and at full throttle
    int32_t delays[pipe_section_count];  // each 0x8000 minus the delay in samples (1..32767)
    float gains[pipe_section_count];
};

// One rider slot's engine sound.
struct engine_sound {
    sound_handle sound;              // the looping sound, NULL without audio
    pipe_params pipe;
    float ring[engine_ring_size];    // the synthesised signal, indexed like the sound's bytes
    float amplitude;                 // of the current pulse
    float rate;                      // pulses per second
    float gain;                      // the slot's own gain (demo playback mutes riderless slots)
    int32_t write_position;          // next ring index to synthesise
    int32_t phase;                   // inside the current pulse, 24-bit fraction
    int32_t pulse_count;             // pulses started so far
    int32_t weak_pulse;              // 1 when the current pulse is limited to 0.25
};

// What the listener makes of a sound: Doppler-shifted rate, distance volume and pan.
struct engine_sound_placing {
    int32_t rate;     // Hz, 100..1,000,000
    int32_t volume;   // 0..32767
    int32_t pan;      // positive to the right
};

// Sets the delays and gains of sections first..last (clamped to 0..15) from a pipe of length a
// whose sections reach down to a - min(a, b), sharing the reflection gain c; delays are kept
// within the ring and gains within -16..16.
void pipe_set_sections(pipe_params* pipe, float a, float b, float c, int first, int last);
// The built-in exhaust of a two-stroke (1) or four-stroke (0) engine.
const pipe_params* engine_default_pipe(int two_stroke);
// Reads "pipe a b c first last" lines (cut at '#'; missing values 5.0, 0.918207, -0.85, 0, 15)
// after silencing every section; lines with other words, no values or values that are not
// finite are skipped. Returns the lines applied.
int pipeinfo_parse(pipe_params* pipe, data_stream* stream);
// The exhaust files tried for a bike texture, in order: the texture's name with ".pipeinfo"
// for its extension, then cut at each '-' of its base name from the last, then the default of
// the engine type. Only data names ("@...") that stay inside the data folders are followed.
std::vector<std::string> pipeinfo_names(const char* texture_path, int two_stroke);
// Starts from the engine type's built-in exhaust and reads the first file of pipeinfo_names that
// opens; 1 with its name in opened when one did, 0 (built-in kept) otherwise.
int pipeinfo_load(pipe_params* pipe, const char* texture_path, int two_stroke, std::string* opened);

// Prepares a slot: with audio open a looping silent sound at the driver's rate, playing at
// volume 0; a clear ring 11,025 samples ahead of it; the exhaust from pipeinfo_load.
void engine_sound_start(engine_sound* es, int two_stroke, const char* texture_path);
// Synthesises n samples at the write position from the engine's rpm, throttle and torque.
void engine_synthesise(engine_sound* es, int n, float rpm, float throttle, float torque);
// The n samples before the write position as sound bytes (127 = 0, clamped).
void engine_sound_bytes(const engine_sound* es, int n, uint8_t* out);
// Keeps the sound's data 4,410 samples ahead of its play position (at most 8,820 a call);
// returns the samples written.
int engine_sound_feed(engine_sound* es, float rpm, float throttle, float torque);
// Rate, volume and pan of a source at position and velocity heard from the eye (view: row-major
// rotation whose first column points right) moving at listener_velocity, scaled by gain.
engine_sound_placing engine_sound_place(const float source[3], const float source_velocity[3],
                                        const float eye[3], const float view[9],
                                        const float listener_velocity[3], float gain);
// Sets the slot's sound to a placing.
void engine_sound_apply(engine_sound* es, engine_sound_placing placing);
// Frees the slot's sound.
void engine_sound_stop(engine_sound* es);
