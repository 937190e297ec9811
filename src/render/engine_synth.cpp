/*
 * Turns engine speed, throttle and torque into 8-bit sound. A feed measures how far the write
 * position lags behind the play position plus the lead, synthesises that many samples into the
 * float ring, and writes the same stretch as bytes at the same index of the looping sound. Each
 * sample is a pulse value plus earlier samples read back at the pipe's delays, so the ring is both
 * the output and the pipe's memory. Ring, phase and pipe carry over between calls, so a slot has
 * to be started before it is fed.
 */
#include "render/engine_synth.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/util.h"

namespace {

// The ring size is a power of two, so masking wraps an index, and a negative difference cast to
// unsigned wraps correctly too.
constexpr int ring_mask = engine_ring_size - 1;

// The pulse tables and the built-in exhausts, made on first use and kept for the run.
struct engine_tables {
    float four_stroke[pulse_table_size];
    float two_stroke[pulse_table_size];
    pipe_params four_stroke_pipe;
    pipe_params two_stroke_pipe;
};

const engine_tables& tables() {
    static const engine_tables t = [] {
        engine_tables e{};
        for (int i = 0; i < pulse_table_size; i++) {
            const float x = float(i) / float(pulse_table_size - 1);
            // Four-stroke: a rectified slow swell with a short burst at the start of the firing.
            float f = (std::fabs(std::sin(3.0f * pi_f * x + 0.5246f)) - 0.5f) / 2.0f;
            // Two cycles fit in the first quarter (16 pi x 0.25 = 4 pi) while the factor falls
            // from 1 to 0, so the burst ends without a step.
            if (x < 0.25f)
                f += std::sin(16.0f * pi_f * x) * (1.0f - 4.0f * x);
            e.four_stroke[i] = f;
            // Two-stroke: one decaying cycle in the first quarter, then quiet.
            e.two_stroke[i] = x < 0.25f ? std::sin(8.0f * pi_f * x) * (1.0f - 4.0f * x) : 0.0f;
        }
        e.four_stroke_pipe = {e.four_stroke, 0.5f, -2.5f, 2.5f, 0.5f, 1.0f, {}, {}};
        pipe_set_sections(&e.four_stroke_pipe, 5.0f, 0.918207f, -0.85f, 0, 15);
        e.two_stroke_pipe = {e.two_stroke, 1.0f, -3.5f, 3.5f, 0.75f, 1.0f, {}, {}};
        pipe_set_sections(&e.two_stroke_pipe, 1.75f, 0.3f, -0.75f, 0, 15);
        return e;
    }();
    return t;
}

// A delay in samples, kept inside the ring (a hostile file can ask for any length).
int32_t stored_delay(float samples) {
    float d = std::trunc(samples);
    // The negated test is also true for NaN, which becomes 1. A delay of 0 would read the very
    // sample being made.
    if (!(d >= 1.0f))
        d = 1.0f;
    if (d > float(engine_ring_size - 1))
        d = float(engine_ring_size - 1);
    // Adding this to a write index and masking steps back by the delay: index 50 with a delay of
    // 100 gives 50 + 32668 = 32718, which is -50 wrapped.
    return 0x8000 - int32_t(d);
}

float clamp_gain(float g) {
    // Only NaN differs from itself, and clampf is not relied on to remove it.
    if (!(g == g))
        return 0.0f;
    return clampf(g, -16.0f, 16.0f);
}

// Parses up to count floats, then up to int_count integers, each after white space, stopping at
// the first that does not read; returns the number read, or -1 when a float is not finite.
int read_values(const char* text, float* floats, int count, int* ints, int int_count) {
    int read = 0;
    for (int i = 0; i < count; i++) {
        char* end = nullptr;
        const float v = strtof(text, &end);
        if (end == text)
            return read;
        if (!std::isfinite(v))
            return -1;
        floats[i] = v;
        text = end;
        read++;
    }
    for (int i = 0; i < int_count; i++) {
        char* end = nullptr;
        errno = 0;
        long v = strtol(text, &end, 10);
        if (end == text)
            return read;
        // Where long is wider than int, a huge number is held at the int limits instead of
        // wrapping, and pipe_set_sections then clamps it to a section.
        ints[i] = int(std::clamp<long>(v, INT_MIN, INT_MAX));
        text = end;
        read++;
    }
    return read;
}

// Scratch shared by all slots and overwritten by each feed, so two feeds must not run at the same
// time.
uint8_t output_buffer[engine_update_max];

}  // namespace

void pipe_set_sections(pipe_params* pipe, float a, float b, float c, int first, int last) {
    first = std::clamp(first, 0, pipe_section_count - 1);
    // Clamping from first keeps the range from being empty: 9..3 becomes section 9 alone.
    last = std::clamp(last, first, pipe_section_count - 1);
    const int n = last - first;
    const float m = std::min(a, b);
    if (n > 0) {
        const float gain = clamp_gain(c / float(n + 1));
        for (int j = 0; j <= n; j++) {
            // The reach runs from a at j = 0 to exactly a - m at j = n, with steps that widen
            // because of the squared term. With a = 5, b = 0.918207 and 16 sections it goes from 5
            // to about 4.08 ft, and the doubled path (out and back) gives delays of 386 down to
            // 315 samples.
            const float reach = a - m * (float(j) + float(j * j) / float(n * n)) / float(n + 1);
            pipe->gains[first + j] = gain;
            pipe->delays[first + j] = stored_delay(2.0f * 44100.0f * reach / speed_of_sound);
        }
    } else {
        // A single section takes the whole gain at the full length a; the spacing formula would
        // divide by n = 0 here.
        pipe->gains[first] = clamp_gain(c);
        pipe->delays[first] = stored_delay(2.0f * 44100.0f * a / speed_of_sound);
    }
}

const pipe_params* engine_default_pipe(int two_stroke) {
    return two_stroke ? &tables().two_stroke_pipe : &tables().four_stroke_pipe;
}

int pipeinfo_parse(pipe_params* pipe, data_stream* stream) {
    // A gain of 0 silences the sections but still leaves them delays, the last one being 1 sample,
    // which engine_synthesise counts in its shortest delay.
    pipe_set_sections(pipe, 1.0f, 1.0f, 0.0f, 0, pipe_section_count - 1);
    int applied = 0;
    char line[1024];
    while (data_gets(stream, line, sizeof line)) {
        if (char* comment = strchr(line, '#'))
            *comment = 0;
        const char* p = line + strspn(line, " \t");
        // Only four letters are compared: "pipe5" reads as length 5, while "pipes 5" yields no
        // number and is skipped below.
        if (strncmp(p, "pipe", 4) != 0)
            continue;
        // Filled afresh for each line, so "pipe 3" takes the defaults for everything after the
        // length, not the previous line's values.
        float f[3] = {5.0f, 0.918207f, -0.85f};
        int sections[2] = {0, pipe_section_count - 1};
        if (read_values(p + 4, f, 3, sections, 2) <= 0)
            continue;
        // Lines apply in file order, so a later one replaces the sections it shares with an
        // earlier one.
        pipe_set_sections(pipe, f[0], f[1], f[2], sections[0], sections[1]);
        applied++;
    }
    return applied;
}

std::vector<std::string> pipeinfo_names(const char* texture_path, int two_stroke) {
    std::vector<std::string> names;
    if (texture_path && texture_path[0] == '@' && data_name_safe(texture_path + 1)) {
        std::string name = texture_path;
        const size_t slash = name.rfind('/');
        const size_t base = slash == std::string::npos ? 0 : slash + 1;
        const size_t dot = name.rfind('.');
        // A dot or dash before the base name belongs to a folder and must not be cut.
        if (dot != std::string::npos && dot >= base)
            name.erase(dot);
        names.push_back(name + ".pipeinfo");
        // "@a/red-fast-2.jpg" gives "@a/red-fast-2.pipeinfo", then "@a/red-fast.pipeinfo", then
        // "@a/red.pipeinfo".
        for (size_t dash = name.rfind('-'); dash != std::string::npos && dash >= base; dash = name.rfind('-')) {
            name.erase(dash);
            names.push_back(name + ".pipeinfo");
        }
    }
    names.push_back(two_stroke ? "@default125.pipeinfo" : "@default250f.pipeinfo");
    return names;
}

int pipeinfo_load(pipe_params* pipe, const char* texture_path, int two_stroke, std::string* opened) {
    *pipe = *engine_default_pipe(two_stroke);
    for (const std::string& name : pipeinfo_names(texture_path, two_stroke)) {
        if (data_stream* stream = data_open(name.c_str(), "rb")) {
            // The file replaces only delays and gains; pulse table, torque range and amplitudes
            // stay the engine type's. The first file that opens decides, even if it has no usable
            // line and so leaves the pipe silent.
            pipeinfo_parse(pipe, stream);
            data_close(stream);
            if (opened)
                *opened = name;
            return 1;
        }
    }
    return 0;
}

void engine_sound_start(engine_sound* es, int two_stroke, const char* texture_path) {
    // The old handle is overwritten without being freed, so a slot that holds a sound must go
    // through engine_sound_stop first.
    es->sound = nullptr;
    if (audio_device* device = audio_current_device()) {
        es->sound = sound_create(device, engine_ring_size, nullptr, 0);
        if (es->sound) {
            sound_set_loop(es->sound, 1);
            sound_set_volume(es->sound, 0);
            sound_play(es->sound);
        }
    }
    memset(es->ring, 0, sizeof es->ring);
    es->amplitude = 0.0f;
    // With amplitude 0 the opening is silent: at 10 pulses a second the phase takes about 4,410
    // samples to reach the first firing, which sets the real amplitude and rate.
    es->rate = 10.0f;
    es->gain = 1.0f;
    es->write_position = 11025;
    es->phase = 0;
    es->pulse_count = 0;
    es->weak_pulse = 0;
    pipeinfo_load(&es->pipe, texture_path, two_stroke, nullptr);
}

void engine_synthesise(engine_sound* es, int n, float rpm, float throttle, float torque) {
    // Whatever the simulation hands over, nothing that is not a number reaches the ring.
    if (!std::isfinite(rpm))
        rpm = 0.0f;
    if (!std::isfinite(torque))
        torque = 0.0f;
    throttle = std::isfinite(throttle) ? clampf(throttle, 0.0f, 1.0f) : 0.0f;

    const pipe_params& p = es->pipe;
    float* ring = es->ring;
    uint32_t w = uint32_t(es->write_position) & ring_mask;
    int32_t phase = es->phase;
    // The phase counts a pulse as 2^24 steps, so 20 pulses a second advance it by 7,608 a sample.
    int32_t step = int32_t(es->rate / 44100.0f * 16777216.0f);
    int shortest = engine_ring_size;
    for (int32_t stored : p.delays)
        shortest = std::min(shortest, 0x8000 - stored);
    constexpr int run = 8;
    float pipe_sum[run];
    for (int i = 0; i < n;) {
        // Eight samples no further apart than the shortest delay read only samples made before
        // them, so their pipe sums are taken together, one section at a time: the same additions
        // in the same order per sample as one sample at a time, without waiting on each other.
        const int count = (shortest >= run && n - i >= run) ? run : 1;
        if (count == run) {
            for (int k = 0; k < run; k++)
                pipe_sum[k] = 0.0f;
            for (int j = 0; j < pipe_section_count; j++) {
                const float g = p.gains[j];
                const uint32_t from = (w + uint32_t(p.delays[j])) & ring_mask;
                // Eight entries starting at 32760 or earlier lie in one stretch; later starts
                // cross the ring's end and need the mask for each index.
                if (from + run <= uint32_t(engine_ring_size)) {
                    const float* r = ring + from;
                    for (int k = 0; k < run; k++)
                        pipe_sum[k] += g * r[k];
                } else {
                    for (int k = 0; k < run; k++)
                        pipe_sum[k] += g * ring[(from + uint32_t(k)) & ring_mask];
                }
            }
        } else {
            pipe_sum[0] = 0.0f;
            for (int j = 0; j < pipe_section_count; j++)
                pipe_sum[0] += p.gains[j] * ring[(w + uint32_t(p.delays[j])) & ring_mask];
        }
        for (int k = 0; k < count; k++) {
            // Shifting the 24-bit phase by 14 leaves a table index of 0..1023, so half a pulse
            // reads entry 512.
            float s = pipe_sum[k] + p.pulse_table[(phase >> 14) & (pulse_table_size - 1)] *
                                        std::min(es->amplitude, es->weak_pulse ? 0.25f : 1.0f);
            // The negated test catches NaN too. The limit matters because this sample is fed back
            // through the pipe, where a bad or growing value would keep returning.
            if (!(s > -16.0f))
                s = -16.0f;
            else if (s > 16.0f)
                s = 16.0f;
            ring[w] = s;
            // Phase is below 2^24 and the step at most 2^24, so the sum fits in 32 bits and one
            // subtraction is enough. Keeping the remainder holds the average pitch.
            if (phase + step >= (1 << 24)) {
                // A new firing.
                phase = phase + step - (1 << 24);
                es->amplitude = p.amplitude_closed + (p.amplitude_open - p.amplitude_closed) * throttle;
                es->pulse_count++;
                // Zero torque in the built-in four-stroke range of -2.5..2.5 gives (0 + 2.5) / 5 =
                // 0.5, which is compared with a random fraction, so roughly half the firings are
                // weak.
                const float strength = clampf((torque - p.torque_low) / (p.torque_high - p.torque_low), 0.0f, 1.0f);
                es->weak_pulse = strength < float(rand15()) / 32767.0f ? 1 : 0;
                // At 6000 rpm a four-stroke gives 6000 x 0.5 / 60 = 50 pulses a second, raised by
                // up to 1/32 at random. The lower limit below is essential: with a rate of 0 the
                // phase would stop and no later firing could pick up a new rpm.
                const float rate = rpm * p.pulses_per_rev / 60.0f * (1.0f + float(rand15()) / 32767.0f / 32.0f);
                // At least 20 a second; at most one a sample.
                es->rate = clampf(rate, 20.0f, 44100.0f);
                step = int32_t(es->rate / 44100.0f * 16777216.0f);
            } else {
                phase += step;
            }
            w = (w + 1) & ring_mask;
        }
        i += count;
    }
    es->phase = phase;
    es->write_position = int32_t(w);
}

void engine_sound_bytes(const engine_sound* es, int n, uint8_t* out) {
    uint32_t r = uint32_t(es->write_position - n) & ring_mask;
    for (int i = 0; i < n; i++) {
        // The ring holds -16..16, so the value converts to an int safely (truncating).
        const int v = int(es->ring[r] * 127.0f + 127.0f);
        // A signal of -1, 0 or 1 becomes 0, 127 or 254. Louder values are clipped only here; the
        // ring keeps them for the pipe.
        out[i] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        r = (r + 1) & ring_mask;
    }
}

int engine_sound_feed(engine_sound* es, float rpm, float throttle, float torque) {
    // The sound must exist by now; update_engine_sound tests for it before calling.
    const int32_t play = sound_position(es->sound);
    // With play at 1000 and the write position at 4410, 1000 + 4410 - 4410 leaves 1000 samples to
    // make. The added ring size drops out in the mask.
    int n = int(uint32_t(play + engine_lead + engine_ring_size - es->write_position) & ring_mask);
    if (n == 0)
        return 0;
    // The cap is 0.2 s of sound, so after a longer stall the lead is regained over several calls.
    n = std::min(n, engine_update_max);
    engine_synthesise(es, n, rpm, throttle, torque);
    engine_sound_bytes(es, n, output_buffer);
    // Synthesis has already moved the write position on by n, so the new bytes begin n before it.
    sound_write(es->sound, n, output_buffer, int32_t(uint32_t(es->write_position - n) & ring_mask));
    return n;
}

engine_sound_placing engine_sound_place(const float source[3], const float source_velocity[3],
                                        const float eye[3], const float view[9],
                                        const float listener_velocity[3], float gain) {
    const vec3 d = to_vec3(eye) - to_vec3(source);
    const float distance_squared = length_squared(d);
    float k = 1.0f, pan = 0.0f, distance = 0.0f;
    // Closer than 1/32 ft there is no usable direction to divide out, so the sound stays centred,
    // unshifted and at full volume.
    if (distance_squared >= 1.0f / 1024.0f) {
        distance = std::sqrt(distance_squared);
        // This points from source to eye, so a positive dot with the source's velocity means
        // approach: at a tenth of the speed of sound f_s is 0.9 and the rate 49,000. Pan needs the
        // minus sign for the same reason.
        const vec3 u = d / distance;
        const float f_l = 1.0f - dot(to_vec3(listener_velocity), u) / speed_of_sound;
        const float f_s = 1.0f - dot(to_vec3(source_velocity), u) / speed_of_sound;
        // A source at or beyond the speed of sound toward the listener (f_s <= 0) has no
        // meaningful shift: it takes the same low rate as any shift of more than 8 times.
        k = (f_s > 0.0f && f_l <= 8.0f * f_s) ? f_l / f_s : 0.125f;
        // The view's first column is its right axis.
        pan = -dot(u, vec3{view[0], view[3], view[6]}) * 32767.0f;
    }
    float rate = 44100.0f * k;
    // NaN fails the comparison and takes the low rate; both limits keep the conversion to an
    // integer defined.
    if (!(rate >= 100.0f))
        rate = 100.0f;
    rate = std::min(rate, 1000000.0f);
    // Full volume holds out to 1 ft, then halves at 49 ft (1 + 48 / 48 = 2) and falls to a third
    // at 97 ft.
    const float attenuation = std::max(1.0f, 1.0f + (distance - 1.0f) / 48.0f);
    float volume = gain * 32767.0f / attenuation;
    if (!(volume >= 0.0f))
        volume = 0.0f;
    volume = std::min(volume, 32767.0f);
    if (!(pan == pan))
        pan = 0.0f;
    pan = clampf(pan, -32768.0f, 32767.0f);
    return {int32_t(rate), int32_t(volume), int32_t(pan)};
}

void engine_sound_apply(engine_sound* es, engine_sound_placing placing) {
    sound_set_rate(es->sound, placing.rate);
    sound_set_volume(es->sound, placing.volume);
    sound_set_pan(es->sound, placing.pan);
}

void engine_sound_stop(engine_sound* es) {
    if (es->sound)
        sound_free(es->sound);
    // A null handle makes a second stop harmless and makes later updates skip the slot.
    es->sound = nullptr;
}
