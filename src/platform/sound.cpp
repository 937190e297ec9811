/*
 * Mixes 8-bit sounds into blocks of frames and routes the sound calls to whichever audio driver is
 * open. A sound is resampled once, when it is created, to its block's rate; playing it puts a node
 * for each output side on the list for that side's level. Each mix walks those lists from loud to
 * quiet, adds the samples through per-level tables into 32-bit accumulators, retires the voices
 * that ended, and clips the sums into the output buffer. Stop and restart only set flags, which
 * take effect in the next mix. The readback driver wraps this mixer directly, while the
 * dispatchers at the end send calls to the one current driver and do little or nothing when audio
 * is closed.
 */
#include "platform/sound.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/core.h"

namespace {

// ---- level tables ----

// Entry b of level L: the unsigned byte b as a signed sample j = b - 128, scaled by L / 32
// with +1 and -1 both mapping to 0.
constexpr std::array<std::array<int8_t, 256>, mixer_levels> make_level_tables() {
    // Level 0 is skipped by the loop and stays all zeros, so reading through it gives silence.
    std::array<std::array<int8_t, 256>, mixer_levels> tables{};
    for (int level = 1; level < mixer_levels; level++) {
        for (int b = 0; b < 256; b++) {
            int j = b - 128;
            int value = 0;
            // The magnitude is scaled before the sign is put back, so both signs round toward zero
            // alike. At level 16, j = 101 gives 100 * 16 / 32 = 50 and j = -101 gives -50.
            if (j > 0)
                value = (j - 1) * level / 32;
            else if (j < 0)
                value = -((-j - 1) * level / 32);
            tables[size_t(level)][size_t(b)] = int8_t(value);
        }
    }
    return tables;
}
constexpr auto level_tables = make_level_tables();

// ---- level lists ----

void node_link(mixer_node** head, mixer_node* node) {
    // A new node goes to the front, so among voices of one level the one linked last is the first
    // to get a share of the voice budget in mixer_mix.
    node->previous = nullptr;
    node->next = *head;
    if (*head)
        (*head)->previous = node;
    *head = node;
}

void node_unlink(mixer_node** head, mixer_node* node) {
    // A node without a predecessor moves the head only if the head is that node. This is why the
    // caller must pass the list the node is really on.
    if (node->previous)
        node->previous->next = node->next;
    else if (*head == node)
        *head = node->next;
    if (node->next)
        node->next->previous = node->previous;
    node->next = node->previous = nullptr;
}

// Puts a playing voice on the lists of its current levels; a mono voice has only its left node
// linked. The voice must not be linked already, or its old neighbours would keep pointing at it.
void voice_link(mixer_voice* v) {
    mix_block* b = v->block;
    node_link(&b->lists[0][v->left.level], &v->left);
    if (v->flags & voice_stereo)
        node_link(&b->lists[1][v->right.level], &v->right);
}

// Finds the lists through the current levels, so it has to run before those levels change and
// while the block is still set.
void voice_unlink(mixer_voice* v) {
    mix_block* b = v->block;
    node_unlink(&b->lists[0][v->left.level], &v->left);
    if (v->flags & voice_stereo)
        node_unlink(&b->lists[1][v->right.level], &v->right);
}

// The levels from volume and pan, in unsigned 32-bit arithmetic: a centred full-volume voice
// gets 15 on each side, a fully panned one 31 on its side.
void voice_levels(mixer_voice* v) {
    // The two sides can differ by one at the same pan: volume 0x4000 at pan 0 gives 32767 * 16384
    // >> 26 = 7 on the left and 16384 * 32768 >> 26 = 8 on the right.
    const uint32_t volume = uint32_t(v->volume);
    v->left.level = uint8_t(((0x7fffu - uint32_t(v->pan)) * volume) >> 26);
    v->right.level = uint8_t((volume * (uint32_t(v->pan) + 0x8000u)) >> 26);
}

// Playing voices change lists when their levels change; the sound itself follows at its next
// zero crossing (mix_node).
void voice_relevel(mixer_voice* v) {
    // A voice that isn't playing is on no level list, so only its levels are updated and the next
    // play links it by them.
    const bool linked = (v->flags & voice_playing) && v->block;
    if (linked)
        voice_unlink(v);
    // The unlink above needs the old levels and the link below needs the new ones, so this step
    // must stay between them.
    voice_levels(v);
    if (linked)
        voice_link(v);
}

// The block's own voice list holds playing and idle voices alike; mix_block_free walks it to
// detach them all.
void block_add_voice(mix_block* b, mixer_voice* v) {
    v->block = b;
    v->previous_voice = nullptr;
    v->next_voice = b->voices;
    if (b->voices)
        b->voices->previous_voice = v;
    b->voices = v;
}

void block_remove_voice(mixer_voice* v) {
    // A voice whose block has been freed has no list to leave, so freeing it later passes through
    // here without effect.
    mix_block* b = v->block;
    if (!b)
        return;
    if (v->previous_voice)
        v->previous_voice->next_voice = v->next_voice;
    else
        b->voices = v->next_voice;
    if (v->next_voice)
        v->next_voice->previous_voice = v->previous_voice;
    v->next_voice = v->previous_voice = nullptr;
    v->block = nullptr;
}

// One read step of playback rate / data rate bytes: a whole part and a 32-bit fraction.
struct read_step {
    uint32_t whole;
    uint32_t fraction;
};

read_step step_of(const mixer_voice* v) {
    // The remainder is below the data rate, so the fraction fits in 32 bits. A rate of 33075 over
    // data at 22050 gives whole 1 and fraction 0x80000000, one and a half bytes per frame.
    const uint32_t rate = uint32_t(v->rate), data_rate = uint32_t(v->data_rate);
    return {rate / data_rate, uint32_t((uint64_t(rate % data_rate) << 32) / data_rate)};
}

inline void advance(mixer_node* n, read_step s) {
    // A sum that wraps round comes out smaller than before, which is the carry into the whole
    // part: 0xC0000000 + 0x80000000 leaves 0x40000000 and moves the read position one byte
    // further.
    const uint32_t f = n->fraction + s.fraction;
    n->read += s.whole + (f < n->fraction ? 1u : 0u);
    n->fraction = f;
}

// Mixes one node for a block of F frames into acc. A level change (or restart) waits for the
// sample's sign to change: until then the node keeps adding at its old level.
void mixer_mix_node(mixer_node* node, int32_t* acc, int32_t F, bool audible) {
    // The read position is below the data's length on entry and is brought back below it before
    // each return, since it indexes the bytes with no further check.
    mixer_voice* v = node->voice;
    const uint8_t* bytes = v->data->bytes;
    const uint32_t length = uint32_t(v->data->length);
    const read_step s = step_of(v);
    // A voice that was stopped or falls outside the budget aims for level 0, so it fades out
    // through the same wait for a sign change as a volume change does.
    const int target = (audible && !(v->flags & voice_finished)) ? node->level : 0;
    const int old = node->level_mixed;
    int32_t done = 0;

    // A node that was silent has nothing to fade and takes its new level at once. Otherwise bytes
    // are added at the old level while bit 7 stays the same: with 0x85, 0x83, 0x7e the first two
    // are added and the third ends the wait.
    if (old > 0 && (target != old || (v->flags & voice_restart))) {
        const int8_t* table = level_tables[size_t(old)].data();
        const uint8_t sign = bytes[node->read] & 0x80;
        while (done < F) {
            const uint8_t b = bytes[node->read];
            if ((b & 0x80) != sign)
                break;
            acc[done++] += table[b];
            advance(node, s);
            // Reaching the end of the data also ends the wait, so a looping voice goes on from
            // byte 0 at its new level.
            if (node->read >= length) {
                node->read = 0;
                node->fraction = 0;
                if (!(v->flags & voice_loop))
                    v->flags |= voice_finished;
                break;
            }
        }
    }

    // The new level is recorded even if no sign change came, so the wait lasts one block at most
    // and the next block starts at the new level.
    node->level_mixed = uint8_t(target);
    // The rewind comes after the fade, which had to read on from the old position to avoid a jump
    // in the sound.
    if (v->flags & voice_restart) {
        node->read = 0;
        node->fraction = 0;
    }
    if ((v->flags & voice_finished) || done == F)
        return;

    if (target > 0) {
        const int8_t* table = level_tables[size_t(target)].data();
        // The fraction can't change at this rate, so it is left alone and the inner loop needs no
        // carry or end test for each byte.
        if (s.whole == 1 && s.fraction == 0) {
            // Equal rates: one byte per frame, in runs up to the data's end.
            while (done < F) {
                // Each run stops at the end of the block or of the data, whichever is nearer. A
                // looping sound of 100 bytes at position 90 fills 256 frames in runs of 10, 100,
                // 100 and 46.
                const uint32_t run = std::min<uint32_t>(uint32_t(F - done), length - node->read);
                const uint8_t* p = bytes + node->read;
                int32_t* a = acc + done;
                for (uint32_t i = 0; i < run; i++)
                    a[i] += table[p[i]];
                done += int32_t(run);
                node->read += run;
                if (node->read >= length) {
                    if (!(v->flags & voice_loop)) {
                        v->flags |= voice_finished;
                        node->read = 0;
                        node->fraction = 0;
                        return;
                    }
                    node->read = 0;
                }
            }
            return;
        }
        for (; done < F; done++) {
            acc[done] += table[bytes[node->read]];
            advance(node, s);
            if (node->read >= length) {
                if (!(v->flags & voice_loop)) {
                    v->flags |= voice_finished;
                    node->read = 0;
                    node->fraction = 0;
                    return;
                }
                // The fraction carries on across the loop.
                node->read %= length;
            }
        }
        return;
    }

    // Silent: the read position moves on by the rest of the block at once, by exactly the
    // steps a heard voice takes (fraction included), so that a quiet voice keeps time with a
    // loud one and a slow one still moves.
    const uint64_t frames = uint64_t(F - done);
    // 64 bits are enough: a block has at most 2^20 frames and the fraction is below 2^32. Three
    // frames at half speed from fraction 0 give 0x180000000, which is one whole byte and a
    // remaining fraction of 0x80000000.
    const uint64_t fractions = frames * s.fraction + node->fraction;
    uint64_t p = uint64_t(node->read) + frames * s.whole + (fractions >> 32);
    node->fraction = uint32_t(fractions);
    // The jump may pass the end many times over, so a looping voice takes the remainder, while any
    // other voice is finished just as if it had been heard.
    if (p >= length) {
        if (v->flags & voice_loop) {
            p %= length;
        } else {
            v->flags |= voice_finished;
            p = 0;
            node->fraction = 0;
        }
    }
    node->read = uint32_t(p);
}

// ---- the readback driver ----

struct readback_device {
    mix_block* block;
};

// This driver has no device of its own to play on, so it can be opened only through
// readback_open_readback.
audio_device* readback_open(int32_t, platform_window*) { return nullptr; }

audio_device* readback_open_readback(platform_window*, int32_t rate, int32_t frames) {
    log_printf("Opening readback audio...\n");
    if (rate < 1 || rate > 1000000 || frames < 1 || frames > (1 << 20)) {
        log_printf("Readback: bad rate %d or block size %d\n", int(rate), int(frames));
        return nullptr;
    }
    auto* device = static_cast<readback_device*>(malloc(sizeof(readback_device)));
    // The block is stereo with 8-bit output, so a readback gives two bytes per frame, left first.
    // The option sets how many nodes may be heard at once, and a voice heard on both sides uses
    // two of them.
    mix_block* block = device ? mix_block_create(rate, frames, 1, 0, option_int("sound-channels", 16)) : nullptr;
    if (!block) {
        free(device);
        log_printf("Malloc failed\n");
        return nullptr;
    }
    device->block = block;
    log_printf("Audio opened!\n");
    return reinterpret_cast<audio_device*>(device);
}

// Freeing the block detaches its voices without freeing them; their handles still belong to the
// caller, who passes them to sound_free.
void readback_close(audio_device* device) {
    auto* d = reinterpret_cast<readback_device*>(device);
    if (!d)
        return;
    mix_block_free(d->block);
    free(d);
}

int readback_update(audio_device*) { return 1; }

// Each call mixes the next block and so moves all playing voices on. The pointer is to the block's
// own buffer, which the next call overwrites and closing frees.
const uint8_t* readback_readback(audio_device* device) {
    auto* d = reinterpret_cast<readback_device*>(device);
    if (!d)
        return nullptr;
    mixer_mix(d->block);
    return static_cast<const uint8_t*>(d->block->output);
}

// A handle of this driver is the voice pointer under another type, so null stays null in both
// directions and the mixer functions do the null checks.
mixer_voice* voice_of(sound_handle s) { return reinterpret_cast<mixer_voice*>(s); }
sound_handle handle_of(mixer_voice* v) { return reinterpret_cast<sound_handle>(v); }

sound_handle readback_sound_create(audio_device* device, int32_t length, const uint8_t* bytes, int32_t rate) {
    auto* d = reinterpret_cast<readback_device*>(device);
    return d ? handle_of(mixer_sound_create(d->block, length, bytes, rate)) : nullptr;
}
sound_handle readback_sound_clone(sound_handle s) { return handle_of(mixer_sound_clone(voice_of(s))); }
void readback_sound_free(sound_handle s) { mixer_sound_free(voice_of(s)); }
int readback_sound_play(sound_handle s) { return mixer_sound_play(voice_of(s)); }
void readback_sound_stop(sound_handle s) { mixer_sound_stop(voice_of(s)); }
void readback_set_rate(sound_handle s, int32_t hz) { mixer_set_rate(voice_of(s), hz); }
int readback_set_volume(sound_handle s, int32_t v) { return mixer_set_volume(voice_of(s), v); }
int readback_set_pan(sound_handle s, int32_t p) { return mixer_set_pan(voice_of(s), p); }
void readback_set_loop(sound_handle s, int flag) { mixer_set_loop(voice_of(s), flag); }
int32_t readback_position(sound_handle s) { return mixer_sound_position(voice_of(s)); }
int readback_write(sound_handle s, int32_t n, const uint8_t* bytes, int32_t p) {
    return mixer_sound_write(voice_of(s), n, bytes, p);
}

constexpr audio_driver readback_table = {
    readback_open, readback_open_readback, readback_close, readback_update, readback_readback,
    readback_sound_create, readback_sound_clone, readback_sound_free, readback_sound_play,
    readback_sound_stop, readback_set_rate, readback_set_volume, readback_set_pan,
    readback_set_loop, readback_position, readback_write,
};

// ---- the DirectSound-style driver: absent on this system ----

audio_device* dsound_open(int32_t, platform_window*) { return nullptr; }
// Since both open functions return null, audio_open never makes this table current; the remaining
// entries only fill the table.
audio_device* dsound_open_readback(platform_window*, int32_t, int32_t) { return nullptr; }
void dsound_close(audio_device*) {}
int dsound_update(audio_device*) { return 1; }
const uint8_t* dsound_readback(audio_device*) { return nullptr; }
sound_handle dsound_sound_create(audio_device*, int32_t, const uint8_t*, int32_t) { return nullptr; }
sound_handle dsound_sound_clone(sound_handle) { return nullptr; }
void dsound_sound_free(sound_handle) {}
int dsound_sound_play(sound_handle) { return 0; }
void dsound_sound_stop(sound_handle) {}
void dsound_set_rate(sound_handle, int32_t) {}
int dsound_set_volume(sound_handle, int32_t) { return 0; }
int dsound_set_pan(sound_handle, int32_t) { return 0; }
void dsound_set_loop(sound_handle, int) {}
int32_t dsound_position(sound_handle) { return 0; }
int dsound_write(sound_handle, int32_t, const uint8_t*, int32_t) { return 0; }

constexpr audio_driver dsound_table = {
    dsound_open, dsound_open_readback, dsound_close, dsound_update, dsound_readback,
    dsound_sound_create, dsound_sound_clone, dsound_sound_free, dsound_sound_play,
    dsound_sound_stop, dsound_set_rate, dsound_set_volume, dsound_set_pan, dsound_set_loop,
    dsound_position, dsound_write,
};

// ---- the current driver (game thread only) ----

struct audio_state {
    // Null means audio is closed, and the device has a meaning only together with this driver. The
    // realtime driver is set separately and is kept when audio closes.
    const audio_driver* current;
    audio_device* device;
    const audio_driver* realtime;
};
audio_state audio = {};

}  // namespace

// ---- mixer ----

const int8_t* mixer_level_table(int level) {
    // A level outside the tables gets the silent table instead of reading past the array.
    if (level < 0 || level >= mixer_levels)
        level = 0;
    return level_tables[size_t(level)].data();
}

mix_block* mix_block_create(int32_t rate, int32_t frames, int stereo, int sixteen_bit, int32_t voice_budget) {
    // These limits keep the size sums below and the 64-bit position arithmetic in mixer_mix_node
    // far from overflowing.
    if (rate < 1 || rate > 1000000 || frames < 1 || frames > (1 << 20))
        return nullptr;
    const size_t channels = stereo ? 2 : 1;
    const size_t sample_bytes = sixteen_bit ? 2 : 1;
    const size_t accumulators = size_t(frames) * channels * sizeof(int32_t);
    const size_t output = size_t(frames) * channels * sample_bytes;
    // One allocation holds the block, its accumulators and its output, so one free releases them
    // all. The 32-bit accumulators come before the output to stay aligned. With 1024 stereo frames
    // in 8 bits they take 8192 bytes and the output 2048.
    auto* raw = static_cast<unsigned char*>(calloc(1, sizeof(mix_block) + accumulators + output));
    if (!raw)
        return nullptr;
    auto* b = new (raw) mix_block{};
    b->left = reinterpret_cast<int32_t*>(raw + sizeof(mix_block));
    b->right = stereo ? b->left + frames : nullptr;
    b->output = raw + sizeof(mix_block) + accumulators;
    b->voice_budget = voice_budget;
    b->stereo = stereo ? 1 : 0;
    b->rate = rate;
    b->frames = frames;
    b->sixteen_bit = sixteen_bit ? 1 : 0;
    return b;
}

void mix_block_free(mix_block* block) {
    if (!block)
        return;
    // Voices outlive their block, so each is left idle with no block and no links into the freed
    // memory. Playing it then returns 0, and freeing it still works. The level lists need no
    // unlinking because their heads go with the block.
    for (mixer_voice* v = block->voices; v;) {
        mixer_voice* next = v->next_voice;
        v->flags &= ~uint32_t(voice_playing | voice_restart | voice_finished);
        v->left.next = v->left.previous = v->right.next = v->right.previous = nullptr;
        v->next_voice = v->previous_voice = nullptr;
        v->block = nullptr;
        v = next;
    }
    free(block);
}

mixer_voice* mixer_sound_create(mix_block* block, int32_t length, const uint8_t* bytes, int32_t rate) {
    // A rate of 0 means that the bytes are already at the block's rate and are stored as they are.
    if (!block || length < 1 || rate < 0)
        return nullptr;
    // 64-bit: a long sound at a high output rate overflows 32 bits.
    const uint64_t stored = rate ? uint64_t(length) * uint64_t(block->rate) / uint64_t(rate) : uint64_t(length);
    if (stored < 1 || stored > (uint64_t(1) << 30))
        return nullptr;
    const uint32_t m = uint32_t(stored), n = uint32_t(length);
    // The samples sit directly behind their header in one allocation, so the last user frees both
    // at once.
    auto* data = static_cast<sample_data*>(malloc(sizeof(sample_data) + m));
    auto* v = static_cast<mixer_voice*>(calloc(1, sizeof(mixer_voice)));
    if (!data || !v) {
        free(data);
        free(v);
        return nullptr;
    }
    data->users = 1;
    data->length = int32_t(m);
    data->bytes = reinterpret_cast<uint8_t*>(data + 1);
    // Without input the sound starts as silence, 128 being the zero of unsigned samples, ready to
    // be filled by mixer_sound_write.
    if (!bytes) {
        memset(data->bytes, 128, m);
    } else {
        // Resampling by picking: output byte k is input byte floor(k n / m).
        const uint32_t whole = n / m, remainder = n % m;
        uint32_t source = 0, carry = 0;
        for (uint32_t k = 0; k < m; k++) {
            data->bytes[k] = bytes[source];
            source += whole;
            carry += remainder;
            if (carry >= m) {
                carry -= m;
                source++;
            }
        }
    }
    v->left.voice = v->right.voice = v;
    v->data = data;
    // The stored bytes are now at the block's rate, so a new voice steps exactly one byte per
    // frame, which is the fast case in mixer_mix_node.
    v->data_rate = v->rate = block->rate;
    v->volume = 0x7fff;
    // Mono output has only the left channel: its pan stays fully left so that it gets the
    // whole volume, as set_pan would make it.
    v->pan = block->stereo ? 0 : -0x8000;
    v->flags = block->stereo ? uint32_t(voice_stereo) : 0u;
    voice_levels(v);
    block_add_voice(block, v);
    return v;
}

// The clone shares the sample bytes, so a later write to either voice is heard in both. It takes
// over volume, pan, rate and looping but starts idle.
mixer_voice* mixer_sound_clone(mixer_voice* voice) {
    if (!voice)
        return nullptr;
    auto* v = static_cast<mixer_voice*>(malloc(sizeof(mixer_voice)));
    if (!v)
        return nullptr;
    *v = *voice;
    v->flags &= ~uint32_t(voice_playing | voice_restart | voice_finished);
    // The copied nodes still point at the original voice and its list neighbours. They must be
    // reset, or linking and mixing the clone would work on the original.
    v->left.voice = v->right.voice = v;
    v->left.next = v->left.previous = v->right.next = v->right.previous = nullptr;
    v->left.level_mixed = v->right.level_mixed = 0;
    v->data->users++;
    v->block = nullptr;
    // A clone of a voice whose block has gone gets no block either and can't be played.
    if (voice->block)
        block_add_voice(voice->block, v);
    return v;
}

void mixer_sound_free(mixer_voice* voice) {
    if (!voice)
        return;
    // Unlinking needs the block pointer, which block_remove_voice clears, so the level lists come
    // first. The sound is cut at once here, with no wait for a sign change.
    if ((voice->flags & voice_playing) && voice->block)
        voice_unlink(voice);
    block_remove_voice(voice);
    // Clones share the data, so it goes only with the last voice that uses it.
    if (--voice->data->users <= 0)
        free(voice->data);
    free(voice);
}

int mixer_sound_play(mixer_voice* voice) {
    if (!voice || !voice->block)
        return 0;
    // Clearing the finished flag lets a play cancel a stop that no mix has acted on yet.
    voice->flags |= voice_restart;
    voice->flags &= ~uint32_t(voice_finished);
    // A voice that is already playing is on its lists, and linking it twice would break them; the
    // restart flag alone rewinds it in the next mix.
    if (!(voice->flags & voice_playing)) {
        voice->flags |= voice_playing;
        voice_link(voice);
    }
    return 1;
}

// The voice stays linked and playing until the next mix, which fades it to a sign change and then
// takes it off the lists.
void mixer_sound_stop(mixer_voice* voice) {
    if (voice)
        voice->flags |= voice_finished;
}

// The rate is measured against the stored data, which is at the block's rate: in a 44100 block,
// 22050 plays at half speed whatever rate the sound was created from. Values below 1 leave the
// rate unchanged, so a voice can't stand still.
void mixer_set_rate(mixer_voice* voice, int32_t hz) {
    if (voice && hz >= 1)
        voice->rate = hz;
}

int mixer_set_volume(mixer_voice* voice, int32_t volume) {
    if (!voice)
        return 0;
    // voice_levels relies on this range: a larger volume could give a level beyond the last table.
    voice->volume = volume < 0 ? 0 : volume > 0x7fff ? 0x7fff : volume;
    voice_relevel(voice);
    return 1;
}

int mixer_set_pan(mixer_voice* voice, int32_t pan) {
    if (!voice)
        return 0;
    // A voice in a mono block is held fully left whatever is asked for, since any other pan would
    // move volume to a side that isn't mixed.
    if (!(voice->flags & voice_stereo) || pan < -0x8000)
        pan = -0x8000;
    else if (pan > 0x7fff)
        pan = 0x7fff;
    voice->pan = pan;
    voice_relevel(voice);
    return 1;
}

void mixer_set_loop(mixer_voice* voice, int flag) {
    if (!voice)
        return;
    // Only the voice_loop bit of flag counts; a value without that bit turns looping off.
    voice->flags = (voice->flags & ~uint32_t(voice_loop)) | (uint32_t(flag) & voice_loop);
}

// The position counts stored bytes, after resampling. A pending restart reads as 0 although the
// nodes are rewound only in the next mix. The left node speaks for both sides because mixer_mix
// keeps them together.
int32_t mixer_sound_position(mixer_voice* voice) {
    if (!voice || !(voice->flags & voice_playing) || (voice->flags & voice_restart))
        return 0;
    return int32_t(voice->left.read);
}

// Length and position count stored bytes at the block's rate, as nothing is resampled here. An
// empty write to an existing voice succeeds and changes nothing.
int mixer_sound_write(mixer_voice* voice, int32_t length, const uint8_t* bytes, int32_t position) {
    if (!voice || !bytes || length < 1)
        return voice ? 1 : 0;
    const int64_t c = voice->data->length;
    int64_t n = length, p = position;
    // More bytes than the sound holds would overwrite one another, so only the last of them are
    // kept, at the place they would have reached. Twelve bytes at position 3 of a 10-byte sound
    // become the last ten at position 5.
    if (n > c) {
        bytes += n - c;
        p += n - c;
        n = c;
    }
    // A negative position counts back from the end, like any other one modulo the length.
    p = ((p % c) + c) % c;
    // The write wraps round the end: 30 bytes at position -10 of a 100-byte sound put 10 at
    // position 90 and the other 20 at 0.
    const int64_t first = std::min(n, c - p);
    memcpy(voice->data->bytes + p, bytes, size_t(first));
    memcpy(voice->data->bytes, bytes + first, size_t(n - first));
    return 1;
}

void mixer_mix(mix_block* block) {
    const int32_t F = block->frames;
    memset(block->left, 0, size_t(F) * sizeof(int32_t));
    if (block->stereo)
        memset(block->right, 0, size_t(F) * sizeof(int32_t));

    int32_t budget = block->voice_budget;
    // Loud levels come first, so when the budget runs out it is the quieter nodes that fall
    // silent. They are still passed to mixer_mix_node, which keeps their positions moving.
    for (int level = mixer_levels - 1; level >= 0; level--) {
        mixer_node* l = block->lists[0][level];
        mixer_node* r = block->stereo ? block->lists[1][level] : nullptr;
        while (l || r) {
            if (l) {
                mixer_node* next = l->next;
                const bool audible = budget > 0 && level > 0;
                mixer_mix_node(l, block->left, F, audible);
                // The budget counts nodes, not voices, and nodes at level 0 use none of it.
                budget -= audible;
                l = next;
            }
            if (r) {
                mixer_node* next = r->next;
                const bool audible = budget > 0 && level > 0;
                mixer_mix_node(r, block->right, F, audible);
                budget -= audible;
                r = next;
            }
        }
    }

    // Every playing voice has its left node on one of these lists, level 0 included, so this pass
    // meets each once. It has to follow the mixing, because both nodes of a voice must see the
    // same restart flag.
    for (int level = 0; level < mixer_levels; level++) {
        for (mixer_node* n = block->lists[0][level]; n;) {
            // Retiring the voice clears the node's links, so the next node is fetched beforehand.
            mixer_node* next = n->next;
            mixer_voice* v = n->voice;
            v->flags &= ~uint32_t(voice_restart);
            // The sides can drift apart within a block when they fade at different levels, so the
            // right takes over the left's position.
            v->right.read = v->left.read;
            v->right.fraction = v->left.fraction;
            if (v->flags & voice_finished) {
                // A retired voice is silent: played again, it starts at its level at once
                // instead of replaying its first half-wave at the old one.
                v->flags &= ~uint32_t(voice_finished | voice_playing);
                v->left.level_mixed = v->right.level_mixed = 0;
                voice_unlink(v);
            }
            n = next;
        }
    }

    if (!block->sixteen_bit) {
        auto* out = static_cast<uint8_t*>(block->output);
        for (int32_t i = 0, f = 0; f < F; f++) {
            // The sum is clipped only here, after all voices are added. Samples of 100 and 90 make
            // 190, and 190 + 128 = 318 becomes 255.
            int32_t a = block->left[f] + 128;
            out[i++] = uint8_t(a < 0 ? 0 : a > 255 ? 255 : a);
            if (block->stereo) {
                a = block->right[f] + 128;
                out[i++] = uint8_t(a < 0 ? 0 : a > 255 ? 255 : a);
            }
        }
    } else {
        auto* out = static_cast<int16_t*>(block->output);
        for (int32_t i = 0, f = 0; f < F; f++) {
            int32_t a = block->left[f];
            // Clipping before the multiplication keeps the result within 16 bits: a sum of 190
            // becomes 127 and is written as 32512.
            out[i++] = int16_t((a < -127 ? -127 : a > 127 ? 127 : a) * 256);
            if (block->stereo) {
                a = block->right[f];
                out[i++] = int16_t((a < -127 ? -127 : a > 127 ? 127 : a) * 256);
            }
        }
    }
}

// ---- drivers and dispatchers ----

const audio_driver* dsound_driver() { return &dsound_table; }
const audio_driver* readback_driver() { return &readback_table; }
void audio_set_realtime_driver(const audio_driver* driver) { audio.realtime = driver; }
audio_device* audio_current_device() { return audio.current ? audio.device : nullptr; }

// Only one driver is open at a time, so a second open returns null and leaves the first running.
// Each option can rule out its driver, and the state changes only once a device has really opened.
audio_device* audio_open(platform_window* window) {
    if (audio.current)
        return nullptr;
    if (option_bool("dsnd", 1)) {
        if (audio_device* d = dsound_table.open(0, window)) {
            audio.current = &dsound_table;
            audio.device = d;
            return d;
        }
    }
    if (option_bool("waveout", 1)) {
        if (!audio.realtime) {
            log_printf("No audio device\n");
            return nullptr;
        }
        if (audio_device* d = audio.realtime->open(0, window)) {
            audio.current = audio.realtime;
            audio.device = d;
            return d;
        }
    }
    return nullptr;
}

// Uses the same single slot as audio_open, so audio must be closed before switching between
// playing and readback.
audio_device* audio_open_readback(platform_window* window, int32_t rate, int32_t frames) {
    if (audio.current)
        return nullptr;
    audio_device* d = readback_table.open_readback(window, rate, frames);
    if (d) {
        audio.current = &readback_table;
        audio.device = d;
    }
    return d;
}

// The driver closes the device it is given, and the current driver is cleared afterwards whatever
// that device was. Sounds aren't freed here.
void audio_close(audio_device* device) {
    if (!audio.current)
        return;
    audio.current->close(device);
    audio.current = nullptr;
    audio.device = nullptr;
}

int audio_update(audio_device* device) { return audio.current ? audio.current->update(device) : 0; }

const uint8_t* audio_readback(audio_device* device) {
    return audio.current ? audio.current->readback(device) : nullptr;
}

// The caller's device is passed on as given, not replaced by the stored one. With audio closed no
// sound is made.
sound_handle sound_create(audio_device* device, int32_t length, const uint8_t* bytes, int32_t rate) {
    return audio.current ? audio.current->sound_create(device, length, bytes, rate) : nullptr;
}
sound_handle sound_clone(sound_handle s) { return audio.current && s ? audio.current->sound_clone(s) : nullptr; }
// A null handle also takes the second branch, where mixer_sound_free ignores it.
void sound_free(sound_handle s) {
    // With audio closed every sound left is a mixer voice whose mixer has gone.
    if (audio.current && s)
        audio.current->sound_free(s);
    else
        mixer_sound_free(voice_of(s));
}
// With audio closed or a null handle the driver isn't called and the result is 0, the same value
// the mixer gives for a voice it can't play.
int sound_play(sound_handle s) { return audio.current && s ? audio.current->sound_play(s) : 0; }
void sound_stop(sound_handle s) {
    if (audio.current && s)
        audio.current->sound_stop(s);
}
void sound_set_rate(sound_handle s, int32_t hz) {
    if (audio.current && s)
        audio.current->sound_set_rate(s, hz);
}
int sound_set_volume(sound_handle s, int32_t v) { return audio.current && s ? audio.current->sound_set_volume(s, v) : 0; }
int sound_set_pan(sound_handle s, int32_t p) { return audio.current && s ? audio.current->sound_set_pan(s, p) : 0; }
void sound_set_loop(sound_handle s, int flag) {
    if (audio.current && s)
        audio.current->sound_set_loop(s, flag);
}
int32_t sound_position(sound_handle s) { return audio.current && s ? audio.current->sound_position(s) : 0; }
int sound_write(sound_handle s, int32_t n, const uint8_t* bytes, int32_t p) {
    return audio.current && s ? audio.current->sound_write(s, n, bytes, p) : 0;
}
