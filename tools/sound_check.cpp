// sound_check: renders one bike's engine sound without a sound card, through the readback
// driver the game records with, and reports its spectrum.
//
//   sound_check [--data DIR] BIKE [--wav OUT.wav] [--png OUT.png] [--steady RPM THROTTLE]
//               [--seconds S]
//
// Without --steady the engine revs from idle to the limiter: a second at idle, full throttle in
// second gear (the engine pulling the bike's inertia through the gearbox) up to the cut-off,
// held there, then the throttle shut with the clutch pulled back down to idle. The WAV file is
// what the readback driver hands over (88,320 Hz, 8-bit stereo); the PNG is a spectrogram of
// it (0-5 kHz, 5 ms columns, 60 dB of range). The report gives, for steady stretches, the
// firing rate, the strongest spectral peaks, the spectral centroid and the share of energy in
// four bands.
#include <ode/ode.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/image_write.h"
#include "platform/core.h"
#include "platform/sound.h"
#include "render/engine_sound.h"
#include "resources/data_stream.h"
#include "resources/view.h"
#include "resources/util.h"
#include "sim/bike_catalogue.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/rider_step.h"

namespace {

// 88320 / 690 gives 128 blocks a second, one per simulation tick. Four ticks make a frame, so the
// main loop runs 32 frames a second and each frame is 2760 samples per channel.
constexpr int32_t rate = 88320;
constexpr int32_t block = 690;
constexpr int ticks_per_frame = 4;

// A steady part of the recording to analyse. first_frame and frames count audio sample frames, not
// the 32 per second frames of the main loop; rpm is used for the printed line and the firing rate.
struct stretch {
    const char* label;
    size_t first_frame, frames;
    float rpm;
};

// ---- spectra ----

void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // Puts the samples in bit-reversed order. j counts upward with its bits mirrored, the carry
    // running from the top bit down: for n = 8, i = 1, 2, 3 give j = 4, 2, 6. Swapping only when i
    // < j exchanges each pair once; otherwise the second swap would undo the first.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points. w steps
    // round the unit circle, and one product serves both the sum and the difference.
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / double(len);
        const std::complex<double> wl(std::cos(angle), std::sin(angle));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w(1);
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

// Power spectrum of x[start .. start + n) averaged over Hann windows of size N, half overlapping.
std::vector<double> power_spectrum(const std::vector<float>& x, size_t start, size_t n, size_t N) {
    // Only the lower half is kept: for real input the upper half mirrors it.
    std::vector<double> power(N / 2, 0.0);
    int windows = 0;
    // Just whole windows inside both the stretch and the recording count. The limiter stretch of
    // 88320 samples with N = 16384 and a step of 8192 gives 9 windows.
    for (size_t at = start; at + N <= start + n && at + N <= x.size(); at += N / 2) {
        std::vector<std::complex<double>> a(N);
        // The window fades both ends to zero, so a tone that does not fit a whole number of cycles
        // leaks less into other bins.
        for (size_t i = 0; i < N; i++)
            a[i] = double(x[at + i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N - 1)));
        fft(a);
        for (size_t k = 0; k < N / 2; k++)
            power[k] += std::norm(a[k]);
        windows++;
    }
    // A stretch shorter than N has no window; dividing by at least 1 then leaves a spectrum of
    // zeros.
    for (double& p : power)
        p /= std::max(windows, 1);
    return power;
}

// Prints the band shares, centroid and strongest peaks of one stretch. clipped is a share from 0
// to 1 and is shown as a percentage.
void report(const std::vector<float>& x, const stretch& s, float firing_rate, double clipped) {
    constexpr size_t N = 16384;
    std::vector<double> p = power_spectrum(x, s.first_frame, s.frames, N);
    // Width of one bin, 88320 / 16384 = 5.39 Hz.
    const double bin = double(rate) / double(N);
    double total = 0, weighted = 0;
    double bands[4] = {0, 0, 0, 0};
    // Upper edges of the four bands; a frequency equal to an edge belongs to the band above. The
    // huge last edge guarantees that the search below stops at index 3.
    const double edges[4] = {300, 1500, 5000, 1e9};
    // Starts at 1 to leave out the constant offset, which is no sound but would pull the centroid
    // down.
    for (size_t k = 1; k < p.size(); k++) {
        const double f = double(k) * bin;
        if (f > 20000)
            break;
        total += p[k];
        weighted += p[k] * f;
        int b = 0;
        while (f >= edges[b])
            b++;
        bands[b] += p[k];
    }
    // The strongest local maxima (each at least 30 Hz from a stronger one).
    std::vector<size_t> peaks;
    // Strict on the left and loose on the right, so a top made of two equal bins counts once, at
    // its left bin.
    for (size_t k = 2; k + 2 < p.size() && double(k) * bin < 10000; k++)
        if (p[k] > p[k - 1] && p[k] >= p[k + 1] && p[k] > p[k - 2] && p[k] >= p[k + 2])
            peaks.push_back(k);
    std::sort(peaks.begin(), peaks.end(), [&](size_t a, size_t b) { return p[a] > p[b]; });
    std::vector<size_t> kept;
    // Peaks arrive strongest first, so a weaker one within 30 Hz of a kept one is dropped as part
    // of its flank. At 5.39 Hz a bin, 5 bins apart (27 Hz) is too near and 6 bins (32 Hz) is kept.
    // At most 8 remain.
    for (size_t k : peaks) {
        bool near = false;
        for (size_t q : kept)
            near |= std::fabs(double(k) - double(q)) * bin < 30;
        if (!near)
            kept.push_back(k);
        if (kept.size() == 8)
            break;
    }
    printf("%-9s %6.0f rpm, firing %6.1f Hz: centroid %5.0f Hz; energy <300 %4.1f%%, 300-1500 %4.1f%%, 1.5-5k %4.1f%%, >5k %4.1f%%; clipped %.1f%%\n",
           s.label, double(s.rpm), double(firing_rate), total > 0 ? weighted / total : 0.0, 100 * bands[0] / total,
           100 * bands[1] / total, 100 * bands[2] / total, 100 * bands[3] / total, 100 * clipped);
    printf("          peaks (Hz, dB below the strongest):");
    // p holds power, hence 10 and not 20 times the logarithm: half the power prints as -3.
    for (size_t k : kept)
        printf(" %.0f (%.0f)", double(k) * bin, 10 * std::log10(p[k] / p[kept[0]]));
    printf("\n");
}

// ---- files ----

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s += char((v >> (8 * i)) & 0xff);
}

// Wraps interleaved left and right unsigned bytes in a WAV header.
std::string wav_file(const std::vector<uint8_t>& frames) {
    std::string s = "RIFF";
    // The size field counts what follows it: 36 bytes of remaining header plus the samples.
    put32(s, uint32_t(36 + frames.size()));
    s += "WAVEfmt ";
    put32(s, 16);
    // Added one char at a time because a zero byte would end a string literal.
    s += char(1), s += char(0), s += char(2), s += char(0);  // PCM, stereo
    put32(s, rate);
    put32(s, rate * 2);
    s += char(2), s += char(0), s += char(8), s += char(0);  // 2 bytes a frame, 8 bits
    s += "data";
    put32(s, uint32_t(frames.size()));
    s.append(reinterpret_cast<const char*>(frames.data()), frames.size());
    return s;
}

// A heat colour for 0..1.
void heat(double v, unsigned char* rgb) {
    v = std::clamp(v, 0.0, 1.0);
    const double r = std::clamp(3 * v, 0.0, 1.0), g = std::clamp(3 * v - 1, 0.0, 1.0), b = std::clamp(3 * v - 2, 0.0, 1.0);
    rgb[0] = (unsigned char)(255 * r);
    rgb[1] = (unsigned char)(255 * g);
    rgb[2] = (unsigned char)(255 * (0.25 * (1 - v) * (v > 0) + b));
}

// Draws time across and frequency upward. All columns are computed before any pixel, because the
// colours are relative to the loudest bin of the whole recording.
std::string spectrogram_png(const std::vector<float>& x) {
    constexpr size_t N = 4096, hop = 441;
    constexpr double top = 5000;
    constexpr int height = 500;
    // Counts only columns whose full window lies inside the recording. The step of 441 samples is
    // 4.99 ms, while each window spans about 46 ms.
    const int width = int(x.size() > N ? (x.size() - N) / hop : 0);
    std::vector<std::vector<double>> columns;
    double loudest = 1e-30;
    for (int c = 0; c < width; c++) {
        std::vector<std::complex<double>> a(N);
        for (size_t i = 0; i < N; i++)
            a[i] = double(x[size_t(c) * hop + i]) * (0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(N - 1)));
        fft(a);
        std::vector<double> m(N / 2);
        for (size_t k = 0; k < N / 2; k++) {
            m[k] = std::norm(a[k]);
            loudest = std::max(loudest, m[k]);
        }
        columns.push_back(std::move(m));
    }
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (int c = 0; c < width; c++) {
        for (int y = 0; y < height; y++) {
            // The picture's top row is y = 0, so frequency runs against y. Each of the 500 rows is
            // 10 Hz, from 4990 Hz at the top to 0 at the bottom.
            const double f = (double(height - 1 - y) / double(height)) * top;
            const double k = f * double(N) / double(rate);
            const size_t k0 = size_t(k);
            const double t = k - double(k0);
            // Bins are 21.6 Hz apart, wider than a row, so neighbouring bins are blended to avoid
            // visible steps. 5 kHz falls near bin 232, far below the end of the column, so k0 + 1
            // exists.
            const double v = columns[size_t(c)][k0] * (1 - t) + columns[size_t(c)][k0 + 1] * t;
            const double db = 10 * std::log10(std::max(v, 1e-30) / loudest);
            unsigned char* px = &rgb[(size_t(y) * size_t(width) + size_t(c)) * 3];
            // Maps -60..0 dB to 0..1: -30 dB gives 0.5. Anything quieter is clamped to black in
            // heat().
            heat((db + 60) / 60, px);
            // Grid: every 500 Hz and every second.
            const bool hz_line = std::fmod(f + top / height / 2, 500.0) < top / height;
            // True for the first column at or after each whole second: column 201 starts at sample
            // 88641, remainder 321, under 441.
            const bool second_line = (size_t(c) * hop) % size_t(rate) < hop;
            if (hz_line || second_line)
                px[0] = px[1] = px[2] = std::max<unsigned char>(px[0], 90);
        }
    }
    return png_file_bytes(rgb.data(), width, height, 3);
}

bool write_bytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write, and closing can itself report a failed write,
    // so both results count.
    return fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bike, wav, png, data;
    float steady_rpm = -1, steady_throttle = 1, seconds = 7;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc)
            data = argv[++i];
        else if (a == "--wav" && i + 1 < argc)
            wav = argv[++i];
        else if (a == "--png" && i + 1 < argc)
            png = argv[++i];
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::strtof(argv[++i], nullptr);
        else if (a == "--steady" && i + 2 < argc) {
            steady_rpm = std::strtof(argv[++i], nullptr);
            steady_throttle = std::strtof(argv[++i], nullptr);
        } else if (bike.empty() && a[0] != '-')
            bike = a;
        else {
            fprintf(stderr, "usage: sound_check [--data DIR] BIKE [--wav OUT.wav] [--png OUT.png] [--steady RPM THROTTLE] [--seconds S]\n");
            return 2;
        }
    }
    const bike_info* row = bike_info_find(bike.c_str());
    if (!row) {
        fprintf(stderr, "sound_check: no bike \"%s\"\n", bike.c_str());
        return 2;
    }
    // Set before anything is loaded, so the data folder is known in time. --data replaces an
    // existing QZ_HOME, while the options below leave a value already in the environment alone.
    if (!data.empty())
        setenv("QZ_HOME", data.c_str(), 1);
    setenv("VEXO_OPTIONS", "[message-box:no]", 0);

    audio_device* device = audio_open_readback(nullptr, rate, block);
    if (!device)
        return 1;
    dInitODE2(0);
    dWorldID world = dWorldCreate();
    // This rider is put together by hand with just its catalogue data, one frame body, throttle
    // and engine speed. The world is not stepped, so the body stays 1 unit along -z from the
    // listener.
    auto r = std::make_unique<rider>();
    r->info = *row;
    r->bodies[body_frame] = dBodyCreate(world);
    dBodySetPosition(r->bodies[body_frame], 0, 0, -1);
    sound_listener = {};
    // Ones on the diagonal make the listener's 3 x 3 axes the identity.
    sound_listener.view[0] = sound_listener.view[4] = sound_listener.view[8] = 1;

    auto es = std::make_unique<engine_sound>();
    engine_sound_init(es.get(), r.get(), nullptr);
    std::string opened;
    pipe_params check{};
    // Loaded again just to learn which file was opened for the report; the parameters in check are
    // not used.
    pipeinfo_load(&check, row->bike_texture, row->two_stroke, &opened);
    printf("%s (%s): exhaust from %s\n", row->name, row->two_stroke ? "two-stroke" : "four-stroke",
           opened.empty() ? "the built-in model" : opened.c_str());

    // Second gear's load: the bike and rider's mass through the gearing, as engine inertia.
    const float mass = row->frame_mass + row->fork_mass + row->swingarm_mass + row->front_wheel.tire_mass +
                       row->front_wheel.hub_mass + row->rear_wheel.tire_mass + row->rear_wheel.hub_mass + row->rider_mass;
    const float wheel = row->rear_wheel.ring_radius + row->rear_wheel.tube_radius;
    // Engine turns for one turn of the rear wheel in second gear, index 1.
    const float ratio = row->primary_ratio * row->rear_sprocket_teeth / row->countershaft_teeth * row->gear_ratios[1];
    // One radian of the engine moves the bike by wheel / ratio, so its mass acts on the engine as
    // mass times that distance squared. A mass of 10, a wheel radius of 1 and a ratio of 20 add 10
    // * 0.05 * 0.05 = 0.025.
    const float loaded_inertia = row->engine_inertia + mass * (wheel / ratio) * (wheel / ratio);

    const int total_frames = int(seconds * 32);
    std::vector<uint8_t> heard;
    std::vector<float> rpm_at_frame;
    std::vector<float> clipped_at_frame;  // share of the frame's new samples beyond the byte range
    // Engine speed is kept in radians per second; this starts it at 1200 rpm.
    r->engine_speed = float(1200.0 / rads_to_rpm);
    for (int f = 0; f < total_frames; f++) {
        const float t = float(f) / 32.0f;
        float inertia = row->engine_inertia;
        // A steady run sets the speed afresh each frame and skips the integration below. A free
        // run opens the throttle from 1 s to 5 s with the bike's load, then shuts it with the
        // engine's own inertia alone, as with the clutch pulled.
        if (steady_rpm >= 0) {
            r->engine_speed = float(double(steady_rpm) / rads_to_rpm);
            r->throttle = steady_throttle;
        } else {
            r->throttle = (t >= 1.0f && t < 5.0f) ? 1.0f : 0.0f;
            if (t >= 1.0f && t < 5.0f)
                inertia = loaded_inertia;
        }
        const int32_t before = es->write_position;
        // Must come before the readbacks of this frame, which play what it has put in the ring.
        // Speed changes made in the tick loop are heard from the next frame on.
        update_engine_sound(r.get(), es.get(), 0, 1.0f);
        rpm_at_frame.push_back(rider_engine_rpm(r.get()));
        // Number of samples just written. The mask handles the wrap at the end and needs a ring
        // size that is a power of two: in a ring of 8, going from 6 to 2 gives (2 - 6) & 7 = 4.
        const int n = (es->write_position - before) & (engine_ring_size - 1);
        int beyond = 0;
        for (int i = 0; i < n; i++)
            beyond += std::fabs(es->ring[(before + i) & (engine_ring_size - 1)]) > 1.0f;
        clipped_at_frame.push_back(n ? float(beyond) / float(n) : 0.0f);
        for (int k = 0; k < ticks_per_frame; k++) {
            if (steady_rpm < 0) {
                // The free engine's speed: its own torque over the inertia it drives, as the
                // drivetrain integrates it, never below a stall.
                r->engine_speed += tick_length * rider_engine_torque(r.get()) / inertia;
                r->engine_speed = std::max(r->engine_speed, float(800.0 / rads_to_rpm));
            }
            const uint8_t* b = audio_readback(device);
            // Each block is 690 pairs of left and right bytes, 1380 bytes.
            heard.insert(heard.end(), b, b + 2 * block);
        }
    }
    // Analysis uses the left channel, the even bytes. Unsigned 8-bit sound rests at 128, so
    // subtracting it centres the samples on zero.
    std::vector<float> left;
    for (size_t i = 0; i < heard.size(); i += 2)
        left.push_back(float(heard[i]) - 128.0f);

    const size_t frame_len = size_t(ticks_per_frame) * block;
    // A two-stroke fires every turn, a four-stroke every second turn: 12000 rpm is 200 Hz or 100
    // Hz.
    auto firing = [&](float rpm) { return rpm * (row->two_stroke ? 1.0f : 0.5f) / 60.0f; };
    std::vector<stretch> stretches;
    if (steady_rpm >= 0) {
        // Leaves out the first 16 frames, half a second, where the sound is still starting.
        stretches.push_back({"steady", frame_len * 16, left.size() - frame_len * 16, steady_rpm});
    } else {
        // A second at idle after the start, and the last second at full throttle: at the cut-off
        // (each when the run is long enough to hold it).
        if (total_frames >= 30)
            stretches.push_back({"idle", frame_len * 12, frame_len * 18, rpm_at_frame[20]});
        if (total_frames >= 160)
            stretches.push_back({"limiter", frame_len * 128, frame_len * 32, rpm_at_frame[144]});
    }
    for (const stretch& s : stretches) {
        double clipped = 0;
        // Converts sample frames back to main loop frames to average the clipped shares. The
        // stretches are whole multiples of frame_len, so nothing is lost in the division.
        const size_t first = s.first_frame / frame_len, count = s.frames / frame_len;
        for (size_t f = first; f < first + count && f < clipped_at_frame.size(); f++)
            clipped += clipped_at_frame[f] / double(count);
        report(left, s, firing(s.rpm), clipped);
    }
    if (steady_rpm < 0) {
        printf("rpm each half second:");
        // 16 frames at 32 a second are half a second.
        for (size_t f = 0; f < rpm_at_frame.size(); f += 16)
            printf(" %.0f", double(rpm_at_frame[f]));
        printf("\n");
    }
    int status = 0;
    // A failed WAV does not keep the PNG from being written; either failure makes the exit status
    // 1.
    if (!wav.empty() && !write_bytes(wav, wav_file(heard))) {
        fprintf(stderr, "sound_check: can't write %s\n", wav.c_str());
        status = 1;
    }
    if (!png.empty() && !write_bytes(png, spectrogram_png(left))) {
        fprintf(stderr, "sound_check: can't write %s\n", png.c_str());
        status = 1;
    }
    // The engine sound is stopped while its device is still open, and the world is destroyed,
    // along with the frame body in it, before the physics library is closed.
    engine_sound_stop(es.get());
    audio_close(device);
    dWorldDestroy(world);
    dCloseODE();
    return status;
}
