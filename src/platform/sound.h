// Sound: the audio driver table and its dispatchers, the software mixer (8-bit voices at 32
// levels, a per-block voice budget, level changes at zero crossings, 8- or 16-bit output) and
// the readback driver, which has no device and hands each mixed block to the caller. The
// real-time driver that plays through the sound card lives in the display half (sound_sdl.h)
// and is installed with audio_set_realtime_driver. Sound data is 8-bit unsigned, 128 = silence.
#pragma once

#include <cstdint>

struct platform_window;
// An open driver's device record (opaque).
struct audio_device;
// One sound of the open driver (opaque; the mixer's drivers hand out mixer_voice records).
struct sound_object;
using sound_handle = sound_object*;

// The 16 operations of a driver, in slot order.
struct audio_driver {
    audio_device* (*open)(int32_t flags, platform_window* window);
    audio_device* (*open_readback)(platform_window* window, int32_t rate, int32_t frames);
    void (*close)(audio_device* device);
    int (*update)(audio_device* device);
    const uint8_t* (*readback)(audio_device* device);
    sound_handle (*sound_create)(audio_device* device, int32_t length, const uint8_t* bytes, int32_t rate);
    sound_handle (*sound_clone)(sound_handle sound);
    void (*sound_free)(sound_handle sound);
    int (*sound_play)(sound_handle sound);
    void (*sound_stop)(sound_handle sound);
    void (*sound_set_rate)(sound_handle sound, int32_t hz);
    int (*sound_set_volume)(sound_handle sound, int32_t volume);
    int (*sound_set_pan)(sound_handle sound, int32_t pan);
    void (*sound_set_loop)(sound_handle sound, int flag);
    int32_t (*sound_position)(sound_handle sound);
    int (*sound_write)(sound_handle sound, int32_t length, const uint8_t* bytes, int32_t position);
};

// ---- dispatchers: free functions on the current driver ----
// Without a current driver they do nothing and return 0 (NULL).

// Opens real-time audio: the DirectSound-style driver when "dsnd" is on (never present here, its
// open fails quietly), else the installed real-time driver when "waveout" is on. 0 when audio
// is already open or nothing opens.
audio_device* audio_open(platform_window* window);
// Opens the readback driver: stereo 8-bit blocks of frames at rate Hz, mixed on demand.
audio_device* audio_open_readback(platform_window* window, int32_t rate, int32_t frames);
// Closes the device and clears the current driver.
void audio_close(audio_device* device);
// The driver's per-frame upkeep; 1.
int audio_update(audio_device* device);
// Readback only: mixes one block and returns its frames (left and right bytes interleaved);
// NULL for the real-time drivers.
const uint8_t* audio_readback(audio_device* device);
// The open device, NULL while audio is closed.
audio_device* audio_current_device();
// A sound of length bytes (NULL bytes: silence) recorded at rate Hz; rate 0 = the driver's own
// rate. NULL on failure.
sound_handle sound_create(audio_device* device, int32_t length, const uint8_t* bytes, int32_t rate);
// A second voice sharing the sound's data (stopped, same loop flag).
sound_handle sound_clone(sound_handle sound);
// Frees the voice; the data goes with its last voice.
void sound_free(sound_handle sound);
// Starts the sound from its beginning (a playing one restarts at its next zero crossing).
int sound_play(sound_handle sound);
// Stops the sound at the end of the next block.
void sound_stop(sound_handle sound);
// Playback rate in Hz (the game keeps it within 100..1,000,000).
void sound_set_rate(sound_handle sound, int32_t hz);
// Volume 0..0x7fff.
int sound_set_volume(sound_handle sound, int32_t volume);
// Pan -0x8000 (left) .. 0x7fff (right).
int sound_set_pan(sound_handle sound, int32_t pan);
// Loop flag (bit 0).
void sound_set_loop(sound_handle sound, int flag);
// Byte offset of the play position (0 while stopped or restarting).
int32_t sound_position(sound_handle sound);
// Writes bytes into the sound's data as a ring starting at byte position.
int sound_write(sound_handle sound, int32_t length, const uint8_t* bytes, int32_t position);

// The DirectSound-style driver: not available on this system; its open fails without a message.
const audio_driver* dsound_driver();
// The readback driver.
const audio_driver* readback_driver();
// Installs the driver audio_open tries when "waveout" is on (the display half's SDL driver);
// NULL removes it.
void audio_set_realtime_driver(const audio_driver* driver);

// ---- the software mixer ----

inline constexpr int mixer_levels = 32;

struct mixer_voice;

// One channel's link of a voice into the level lists, with its read position.
struct mixer_node {
    mixer_voice* voice;
    mixer_node* next;
    mixer_node* previous;
    uint32_t read;          // byte offset into the sample data
    uint32_t fraction;      // 2^32 = one sample
    uint8_t level;          // 0..31
    uint8_t level_mixed;    // level used by the last block
};

// Sample bytes shared by a sound and its clones.
struct sample_data {
    int32_t users;
    int32_t length;
    uint8_t* bytes;         // right after the record, in the same allocation
};

// Voice flag bits.
enum mixer_voice_flags : uint32_t {
    voice_loop = 1,
    voice_playing = 2,      // linked into the level lists
    voice_stereo = 4,
    voice_restart = 8,
    voice_finished = 16,
};

struct mix_block;

// One voice: its two nodes, rates, volume and pan, flags and data.
struct mixer_voice {
    mixer_node left;
    mixer_node right;
    int32_t data_rate;      // the output rate at creation: the data is stored resampled to it
    int32_t rate;           // playback rate, Hz
    int32_t volume;         // 0..0x7fff
    int32_t pan;            // -0x8000..0x7fff
    uint32_t flags;
    sample_data* data;
    mix_block* block;       // the mixer it plays in; NULL once that mixer is gone
    mixer_voice* next_voice;      // every voice of the block, for its close
    mixer_voice* previous_voice;
};

// A mixer: its output descriptor and accumulators, and the level lists of its voices.
struct mix_block {
    void* output;           // frames x channels bytes (8-bit) or int16 samples (16-bit)
    int32_t* left;          // accumulator, one value per frame
    int32_t* right;         // accumulator, NULL on mono output
    int32_t voice_budget;   // nodes heard per block, loudest first
    int32_t stereo;
    int32_t rate;           // output rate, Hz
    int32_t frames;         // frames per block
    int32_t sixteen_bit;
    mixer_node* lists[2][mixer_levels];  // playing nodes by channel and level
    mixer_voice* voices;    // every voice made in this block
};

// A mixer of frames per block at rate Hz with accumulators and its own output buffer, in one
// allocation; NULL on bad arguments (rate 1..1,000,000, frames 1..1,048,576) or no memory.
mix_block* mix_block_create(int32_t rate, int32_t frames, int stereo, int sixteen_bit, int32_t voice_budget);
// Frees the block; its voices stay valid but play nowhere (only free does anything with them).
void mix_block_free(mix_block* block);
// The level table for level 0..31: signed contribution of each unsigned sample byte.
const int8_t* mixer_level_table(int level);

// A voice of length bytes recorded at rate Hz (0 = the block's rate), stored resampled by
// picking; NULL bytes give silence. Stopped, volume 0x7fff, pan 0. NULL when the stored length
// is 0 or above 2^30, or out of memory.
mixer_voice* mixer_sound_create(mix_block* block, int32_t length, const uint8_t* bytes, int32_t rate);
// A stopped copy sharing the data.
mixer_voice* mixer_sound_clone(mixer_voice* voice);
// Unlinks and frees the voice, and the data with its last user.
void mixer_sound_free(mixer_voice* voice);
// Restart pending; links a stopped voice. 0 for a voice whose mixer is gone.
int mixer_sound_play(mixer_voice* voice);
// The next block retires the voice.
void mixer_sound_stop(mixer_voice* voice);
// Playback rate from the next block; rates below 1 are ignored.
void mixer_set_rate(mixer_voice* voice, int32_t hz);
// Volume clamped to 0..0x7fff; the levels follow (at the next zero crossing when playing).
int mixer_set_volume(mixer_voice* voice, int32_t volume);
// Pan clamped to -0x8000..0x7fff (always -0x8000 on mono output); the levels follow.
int mixer_set_pan(mixer_voice* voice, int32_t pan);
// Loop flag = bit 0.
void mixer_set_loop(mixer_voice* voice, int flag);
// The left node's read offset while playing without a pending restart, else 0.
int32_t mixer_sound_position(mixer_voice* voice);
// Copies bytes into the data as a ring from position (any integer, taken modulo the length);
// more bytes than the data holds keep their last length bytes. 1.
int mixer_sound_write(mixer_voice* voice, int32_t length, const uint8_t* bytes, int32_t position);
// Mixes one block of every playing voice into the output.
void mixer_mix(mix_block* block);
