// Engine sound through the readback driver (the game's recording format: 88,320 Hz, one block of
// 690 frames per tick, four ticks per frame), and the exhaust files.
#include "render/engine_sound.h"

#include <gtest/gtest.h>

#include <ode/ode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/sound.h"
#include "platform/vec.h"
#include "resources/data_stream.h"
#include "resources/view.h"
#include "resources/util.h"
#include "sim/bike_catalogue.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "support/test_support.h"

namespace {

constexpr int32_t output_rate = 88320;
constexpr int32_t block_frames = 690;

// A rider record with just what the engine sound reads: its catalogue row, engine, throttle and
// a frame body (in a world of its own) for position and velocity.
struct engine_rider {
    rider r{};
    dWorldID world = nullptr;
    explicit engine_rider(const char* bike) {
        world = dWorldCreate();
        r.info = *bike_info_find(bike);
        r.bodies[body_frame] = dBodyCreate(world);
        place({0, 0, 0}, {0, 0, 0});
    }
    ~engine_rider() { dWorldDestroy(world); }
    void place(vec3 at, vec3 velocity) {
        dBodySetPosition(r.bodies[body_frame], at.x, at.y, at.z);
        dBodySetLinearVel(r.bodies[body_frame], velocity.x, velocity.y, velocity.z);
    }
    void run(float rpm, float throttle) {
        r.engine_speed = float(double(rpm) / rads_to_rpm);
        r.throttle = throttle;
    }
};

struct engine_test : testing::Test {
    temp_dir data;
    audio_device* device = nullptr;
    std::unique_ptr<engine_sound> es = std::make_unique<engine_sound>();
    std::vector<uint8_t> heard;  // every readback block, interleaved stereo

    static void SetUpTestSuite() { dInitODE2(0); }
    static void TearDownTestSuite() { dCloseODE(); }
    void SetUp() override {
        setenv("QZ_HOME", data.path.c_str(), 1);
        data_reset_for_tests();
        options_reset_for_tests();
        srand15(1);
        sound_listener = {};
        sound_listener.view[0] = sound_listener.view[4] = sound_listener.view[8] = 1.0f;
        // A file with no pipe lines: the raw pulse stream.
        write_file(data / "raw.pipeinfo", "# no sections\n");
        device = audio_open_readback(nullptr, output_rate, block_frames);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override {
        engine_sound_stop(es.get());
        if (audio_current_device())
            audio_close(audio_current_device());
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    // Frames of the game loop at 32 a second: one update, then four ticks' blocks.
    std::vector<int> frames(engine_rider& bike, int count, float gain = 1.0f) {
        std::vector<int> written;
        for (int f = 0; f < count; f++) {
            const int32_t before = es->write_position;
            update_engine_sound(&bike.r, es.get(), 0, gain);
            written.push_back(int((es->write_position - before) & (engine_ring_size - 1)));
            for (int t = 0; t < 4; t++) {
                const uint8_t* block = audio_readback(device);
                heard.insert(heard.end(), block, block + 2 * block_frames);
            }
        }
        return written;
    }
    // One channel of what was heard from frame start on, as signed values.
    std::vector<float> channel(int which, size_t start_frame = 0) const {
        std::vector<float> out;
        for (size_t i = start_frame * 2 + size_t(which); i < heard.size(); i += 2)
            out.push_back(float(heard[i]) - 128.0f);
        return out;
    }
};

float mean_abs(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v)
        sum += std::fabs(x);
    return v.empty() ? 0.0f : float(sum / double(v.size()));
}

// The lag (in frames, within lo..hi) where the signal best matches itself.
int autocorrelation_peak(const std::vector<float>& x, int lo, int hi) {
    int best = lo;
    double best_value = -1e300;
    const size_t n = x.size() - size_t(hi);
    for (int lag = lo; lag <= hi; lag++) {
        double sum = 0;
        for (size_t i = 0; i < n; i++)
            sum += double(x[i]) * double(x[i + size_t(lag)]);
        if (sum > best_value) {
            best_value = sum;
            best = lag;
        }
    }
    return best;
}

TEST_F(engine_test, a_four_stroke_fires_every_second_turn_and_a_two_stroke_every_turn) {
    struct { const char* bike; float rpm; float firings_per_second; } cases[] = {
        {"crf250(2009)", 6000, 50}, {"crf250(2009)", 12000, 100}, {"cr125", 3000, 50}, {"cr125", 6000, 100},
    };
    for (auto c : cases) {
        SCOPED_TRACE(std::string(c.bike) + " at " + std::to_string(int(c.rpm)));
        heard.clear();
        engine_sound_stop(es.get());
        engine_rider bike(c.bike);
        bike.place({0, 0, -1}, {0, 0, 0});
        bike.run(c.rpm, 1.0f);
        engine_sound_init(es.get(), &bike.r, "@raw.png");
        frames(bike, 16);
        const int32_t pulses_before = es->pulse_count;
        frames(bike, 32);  // one second of engine sound
        // Each firing's rate is jittered up by 0..1/32.
        const float pulses = float(es->pulse_count - pulses_before);
        EXPECT_GE(pulses, c.firings_per_second * 0.99f);
        EXPECT_LE(pulses, c.firings_per_second * 1.04f);
        // The period heard: frames of output per firing.
        const float period = float(output_rate) / c.firings_per_second;
        const int peak = autocorrelation_peak(channel(0, size_t(24) * 4 * block_frames), int(period * 0.6f), int(period * 1.4f));
        EXPECT_GE(peak, int(period / 1.04f));
        EXPECT_LE(peak, int(period * 1.01f));
    }
}

TEST_F(engine_test, the_listener_gives_doppler_distance_and_pan) {
    const float eye[3] = {0, 0, 0};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float turned[9] = {0, 0, 1, 0, 1, 0, -1, 0, 0};  // right axis (0, 0, -1)
    struct { vec3 at, velocity, listener_velocity; const float* view; float gain; int32_t rate_lo, rate_hi, volume, pan; } cases[] = {
        // 570 ft/s toward a still listener: about twice the pitch.
        {{0, 0, -200}, {0, 0, 570}, {0, 0, 0}, identity, 1, 88140, 88160, 32767 * 48 / 247, 0},
        // and away: two thirds.
        {{0, 0, -200}, {0, 0, -570}, {0, 0, 0}, identity, 1, 29400, 29410, 32767 * 48 / 247, 0},
        // The listener moving toward a still source.
        {{0, 0, -10}, {0, 0, 0}, {0, 0, -570}, identity, 1, 66130, 66140, 32767 * 48 / 57, 0},
        // At or past the speed of sound toward the listener: the low rate, not a division by zero.
        {{0, 0, -10}, {0, 0, 1140.63f}, {0, 0, 0}, identity, 1, 5512, 5513, 32767 * 48 / 57, 0},
        {{0, 0, -10}, {0, 0, 3000}, {0, 0, 0}, identity, 1, 5512, 5513, 32767 * 48 / 57, 0},
        // Distance: 1 ft is full volume, 49 ft half, 97 ft a third; the gain scales it.
        {{0, 0, -1}, {0, 0, 0}, {0, 0, 0}, identity, 1, 44100, 44100, 32767, 0},
        {{0, 0, -49}, {0, 0, 0}, {0, 0, 0}, identity, 1, 44100, 44100, 16383, 0},
        {{0, 0, -97}, {0, 0, 0}, {0, 0, 0}, identity, 1, 44100, 44100, 10922, 0},
        {{0, 0, -49}, {0, 0, 0}, {0, 0, 0}, identity, 0.25f, 44100, 44100, 4095, 0},
        // Pan: positive to the listener's right, whichever way the view turns.
        {{10, 0, 0}, {0, 0, 0}, {0, 0, 0}, identity, 1, 44100, 44100, 32767 * 48 / 57, 32767},
        {{-10, 0, 0}, {0, 0, 0}, {0, 0, 0}, identity, 1, 44100, 44100, 32767 * 48 / 57, -32767},
        {{0, 0, -10}, {0, 0, 0}, {0, 0, 0}, turned, 1, 44100, 44100, 32767 * 48 / 57, 32767},
        // At the listener: no shift, centred, full volume.
        {{0, 0, 0.01f}, {0, 0, 500}, {0, 0, 0}, identity, 1, 44100, 44100, 32767, 0},
    };
    for (auto c : cases) {
        const float at[3] = {c.at.x, c.at.y, c.at.z};
        const float v[3] = {c.velocity.x, c.velocity.y, c.velocity.z};
        const float lv[3] = {c.listener_velocity.x, c.listener_velocity.y, c.listener_velocity.z};
        engine_sound_placing p = engine_sound_place(at, v, eye, c.view, lv, c.gain);
        SCOPED_TRACE(testing::Message() << c.at.x << " " << c.at.y << " " << c.at.z << " v " << c.velocity.z);
        EXPECT_GE(p.rate, c.rate_lo);
        EXPECT_LE(p.rate, c.rate_hi);
        EXPECT_NEAR(p.volume, c.volume, 1);
        EXPECT_NEAR(p.pan, c.pan, 1);
    }
}

TEST_F(engine_test, an_approaching_bike_plays_twice_as_fast_and_a_far_one_half_as_loud) {
    engine_rider bike("crf250(2009)");
    bike.run(8000, 1.0f);
    bike.place({0, 0, -1}, {0, 0, 0});
    engine_sound_init(es.get(), &bike.r, nullptr);
    frames(bike, 20);
    // The play position moves 690 x 44,100 / 88,320 bytes a tick at rest.
    auto advance_per_tick = [&](int count) {
        const int32_t start = sound_position(es->sound);
        frames(bike, count);
        return float((sound_position(es->sound) - start) & (engine_ring_size - 1)) / float(4 * count);
    };
    const float at_rest = advance_per_tick(8);
    EXPECT_NEAR(at_rest, 344.53f, 0.5f);
    bike.place({0, 0, -200}, {0, 0, 570});
    frames(bike, 1);
    EXPECT_NEAR(advance_per_tick(8) / at_rest, 1.9989f, 0.003f);

    // Loudness: the same engine (same random draws) near and at 49 ft.
    auto loudness = [&](vec3 at) {
        engine_sound_stop(es.get());
        srand15(7);
        heard.clear();
        bike.place(at, {0, 0, 0});
        engine_sound_init(es.get(), &bike.r, nullptr);
        frames(bike, 40);
        return mean_abs(channel(0, size_t(8) * 4 * block_frames));
    };
    const float near = loudness({0, 0, -1});
    const float far = loudness({0, 0, -49});
    EXPECT_GT(near, 5.0f);
    // Levels 15 and 7 of the mixer's 32 steps.
    EXPECT_GT(far / near, 0.40f);
    EXPECT_LT(far / near, 0.55f);
}

TEST_F(engine_test, the_bike_is_heard_on_the_side_it_is_on) {
    for (float side : {1.0f, -1.0f}) {
        engine_sound_stop(es.get());
        heard.clear();
        engine_rider bike("cr125");
        bike.run(7000, 1.0f);
        bike.place({10 * side, 0, 0}, {0, 0, 0});
        engine_sound_init(es.get(), &bike.r, nullptr);
        frames(bike, 24);
        const float left = mean_abs(channel(0, 16 * 4 * block_frames));
        const float right = mean_abs(channel(1, 16 * 4 * block_frames));
        if (side > 0) {
            EXPECT_EQ(left, 0.0f);
            EXPECT_GT(right, 3.0f);
        } else {
            EXPECT_GT(left, 3.0f);
            EXPECT_EQ(right, 0.0f);
        }
    }
}

TEST_F(engine_test, the_first_updates_write_8820_samples_until_the_lead_settles) {
    engine_rider bike("crf250(2009)");
    bike.run(5000, 0.5f);
    engine_sound_init(es.get(), &bike.r, nullptr);
    EXPECT_EQ(es->write_position, 11025);
    EXPECT_EQ(es->rate, 10.0f);
    EXPECT_EQ(es->gain, 1.0f);
    std::vector<int> written = frames(bike, 3);
    EXPECT_EQ(written, (std::vector<int>{8820, 8820, 8820}));
    // From then on the synthesis stays 4,410 samples ahead of the play position.
    for (int f = 0; f < 20; f++) {
        frames(bike, 1);
        const int32_t lead = (es->write_position - sound_position(es->sound) + engine_ring_size) & (engine_ring_size - 1);
        // The four blocks after the update have moved the play position on by about 1,378.
        EXPECT_NEAR(lead, 4410 - 1378, 1) << f;
    }
    // A slot without audio makes no sound and the update leaves it alone.
    engine_sound_stop(es.get());
    audio_close(device);
    engine_sound_init(es.get(), &bike.r, nullptr);
    EXPECT_EQ(es->sound, nullptr);
    update_engine_sound(&bike.r, es.get(), 0, 1.0f);
    EXPECT_EQ(es->write_position, 11025);
}

TEST_F(engine_test, firings_draw_from_the_15_bit_random_source) {
    // Torque half-way through the four-stroke's range: half of the pulses weak; each pulse's
    // rate up to 1/32 above the engine's firing rate. (A 31-bit rand() scaled by 1/32767 would
    // make nearly every pulse weak and the rates wild.)
    engine_sound_start(es.get(), 0, nullptr);
    const float firing = 9000.0f * 0.5f / 60.0f;
    int pulses = 0, weak = 0;
    float lowest = 1e9f, highest = 0, sum = 0;
    for (int i = 0; i < 44100 * 20; i++) {
        const int32_t before = es->pulse_count;
        engine_synthesise(es.get(), 1, 9000.0f, 1.0f, 0.0f);
        if (es->pulse_count != before && es->pulse_count > 1) {
            pulses++;
            weak += es->weak_pulse;
            lowest = std::min(lowest, es->rate / firing);
            highest = std::max(highest, es->rate / firing);
            sum += es->rate / firing;
        }
    }
    ASSERT_GT(pulses, 1000);
    EXPECT_NEAR(float(weak) / float(pulses), 0.5f, 0.05f);
    EXPECT_GE(lowest, 1.0f);
    EXPECT_LE(highest, 1.0f + 1.0f / 32.0f + 1e-6f);
    EXPECT_NEAR(sum / float(pulses), 1.0f + 1.0f / 64.0f, 0.002f);
    // At rpm 0 the pulses come 20 times a second.
    engine_synthesise(es.get(), 44100, 0.0f, 0.0f, 0.0f);
    EXPECT_EQ(es->rate, 20.0f);
}

// ---- the exhaust model and its files ----

std::vector<int32_t> delays_of(const pipe_params& p) {
    std::vector<int32_t> d;
    for (int32_t stored : p.delays)
        d.push_back(0x8000 - stored);
    return d;
}

TEST(pipe_sections, spread_the_delays_of_a_pipe_and_share_its_gain) {
    pipe_params p = *engine_default_pipe(0);
    EXPECT_EQ(delays_of(p), (std::vector<int32_t>{386, 382, 377, 373, 368, 363, 359, 354, 349, 345, 340, 335, 330, 325, 320, 315}));
    for (float g : p.gains)
        EXPECT_FLOAT_EQ(g, -0.85f / 16);
    EXPECT_EQ(p.pulses_per_rev, 0.5f);
    EXPECT_EQ(engine_default_pipe(1)->pulses_per_rev, 1.0f);
    EXPECT_EQ(delays_of(*engine_default_pipe(1)).front(), 135);
    EXPECT_EQ(delays_of(*engine_default_pipe(1)).back(), 112);

    // One section alone: pipe 3 1 -0.5 4 4.
    pipe_set_sections(&p, 3, 1, -0.5f, 4, 4);
    EXPECT_EQ(p.delays[4], 0x8000 - 231);
    EXPECT_EQ(p.gains[4], -0.5f);
    EXPECT_EQ(delays_of(p)[3], 373);
    // Sections beyond the last clamp to the single section 15.
    pipe_set_sections(&p, 2, 1, -0.8f, 20, 30);
    EXPECT_EQ(delays_of(p)[15], 154);
    EXPECT_EQ(p.gains[15], -0.8f);
    EXPECT_EQ(delays_of(p)[14], 320);
    // A last before the first is the first alone; a negative first is 0.
    pipe_set_sections(&p, 1, 1, 0.5f, 6, 2);
    EXPECT_EQ(delays_of(p)[6], 77);
    pipe_set_sections(&p, 1, 1, 0.25f, -4, 0);
    EXPECT_EQ(p.gains[0], 0.25f);

    // Lengths a file may give that the ring cannot hold stay inside it; gains stay finite.
    struct { float a, b, c; int32_t first_delay, last_delay; float gain; } hostile[] = {
        {1000, 1, -0.5f, 32767, 32767, -0.5f / 16},
        {-3, 1, -0.5f, 1, 1, -0.5f / 16},
        {5, -400, -0.5f, 386, 31316, -0.5f / 16},
        {NAN, 1, NAN, 1, 1, 0},
        {INFINITY, 1, 1e30f, 32767, 32767, 16},
        {1, 1, -1e30f, 77, 1, -16},
    };
    for (auto h : hostile) {
        pipe_set_sections(&p, h.a, h.b, h.c, 0, 15);
        EXPECT_EQ(delays_of(p)[0], h.first_delay) << h.a << " " << h.b;
        EXPECT_EQ(delays_of(p)[15], h.last_delay) << h.a << " " << h.b;
        EXPECT_EQ(p.gains[7], h.gain) << h.c;
    }
}

struct pipeinfo_test : testing::Test {
    temp_dir data;
    void SetUp() override {
        setenv("QZ_HOME", data.path.c_str(), 1);
        data_reset_for_tests();
    }
    void TearDown() override {
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    pipe_params parse(const std::string& text, int* applied = nullptr) {
        write_file(data / "t.pipeinfo", text);
        data_reset_for_tests();
        pipe_params p = *engine_default_pipe(0);
        data_stream* s = data_open("@t.pipeinfo", "rb");
        EXPECT_NE(s, nullptr);
        const int n = pipeinfo_parse(&p, s);
        data_close(s);
        if (applied)
            *applied = n;
        return p;
    }
};

bool same_sections(const pipe_params& a, const pipe_params& b) {
    for (int i = 0; i < pipe_section_count; i++)
        if (a.delays[i] != b.delays[i] || a.gains[i] != b.gains[i])
            return false;
    return true;
}

TEST_F(pipeinfo_test, lines_set_the_sections_they_name_after_all_are_silenced) {
    using set = std::vector<std::array<float, 5>>;
    struct { const char* text; set calls; int applied; } cases[] = {
        {"", {}, 0},
        {"# only a comment\nexhaust 3\npipe\npipeline 4\n", {}, 0},
        {"pipe 3\n", {{3, 0.918207f, -0.85f, 0, 15}}, 1},
        {"pipe 3 1 -0.5 4 4 # just one\n", {{3, 1, -0.5f, 4, 4}}, 1},
        {"pipe 3 1 # -0.5 4 4\n", {{3, 1, -0.85f, 0, 15}}, 1},
        {"  pipe 2 1 -0.8 20 30\r\n", {{2, 1, -0.8f, 15, 15}}, 1},
        {"pipe 4 1 -0.6\npipe 1.5 0.2 -0.4 8 15\n", {{4, 1, -0.6f, 0, 15}, {1.5f, 0.2f, -0.4f, 8, 15}}, 2},
        // Values that are not numbers make the line count for nothing.
        {"pipe nan 1 1\npipe 3 inf\npipe 1e999\npipe 2 1 -0.5 1 x\n", {{2, 1, -0.5f, 1, 15}}, 1},
        {"pipe 2 1 -0.8 99999999999 -99999999999\n", {{2, 1, -0.8f, 15, 15}}, 1},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.text);
        int applied = -1;
        pipe_params got = parse(c.text, &applied);
        pipe_params expected = *engine_default_pipe(0);
        pipe_set_sections(&expected, 1, 1, 0, 0, 15);
        for (auto& call : c.calls)
            pipe_set_sections(&expected, call[0], call[1], call[2], int(call[3]), int(call[4]));
        EXPECT_TRUE(same_sections(got, expected));
        EXPECT_EQ(applied, c.applied);
    }
    // No pipe lines: every gain 0, only the raw pulses are heard.
    for (float g : parse("").gains)
        EXPECT_EQ(g, 0.0f);
}

TEST_F(pipeinfo_test, the_file_is_looked_for_beside_the_bike_texture_then_by_shorter_names) {
    EXPECT_EQ(pipeinfo_names("@bikes/acme-red-2.png", 0),
              (std::vector<std::string>{"@bikes/acme-red-2.pipeinfo", "@bikes/acme-red.pipeinfo", "@bikes/acme.pipeinfo",
                                        "@default250f.pipeinfo"}));
    EXPECT_EQ(pipeinfo_names("@crf250.png", 0), (std::vector<std::string>{"@crf250.pipeinfo", "@default250f.pipeinfo"}));
    EXPECT_EQ(pipeinfo_names("@cr125-blue.png", 1),
              (std::vector<std::string>{"@cr125-blue.pipeinfo", "@cr125.pipeinfo", "@default125.pipeinfo"}));
    // Only the base name is cut; a name without an extension gets one.
    EXPECT_EQ(pipeinfo_names("@my-bikes/acme.v2/crf", 0),
              (std::vector<std::string>{"@my-bikes/acme.v2/crf.pipeinfo", "@default250f.pipeinfo"}));
    // Nothing outside the data folders is looked at.
    for (const char* outside : {"@../acme.png", "/etc/acme.png", "bikes/acme.png", "@bikes\\acme.png"})
        EXPECT_EQ(pipeinfo_names(outside, 1), (std::vector<std::string>{"@default125.pipeinfo"})) << outside;
    EXPECT_EQ(pipeinfo_names(nullptr, 0), (std::vector<std::string>{"@default250f.pipeinfo"}));

    write_file(data / "bikes/acme.pipeinfo", "pipe 2 0.5 -0.7\n");
    data_reset_for_tests();
    pipe_params p{};
    std::string opened;
    EXPECT_EQ(pipeinfo_load(&p, "@bikes/acme-red-2.png", 1, &opened), 1);
    EXPECT_EQ(opened, "@bikes/acme.pipeinfo");
    pipe_params expected = *engine_default_pipe(1);
    pipe_set_sections(&expected, 2, 0.5f, -0.7f, 0, 15);
    EXPECT_TRUE(same_sections(p, expected));
    EXPECT_EQ(p.pulses_per_rev, 1.0f);  // the engine type's pulses stay
    // No file anywhere: the built-in exhaust.
    EXPECT_EQ(pipeinfo_load(&p, "@other.png", 0, &opened), 0);
    EXPECT_TRUE(same_sections(p, *engine_default_pipe(0)));
}

TEST_F(pipeinfo_test, hostile_files_leave_the_synthesis_finite) {
    const char* files[] = {
        "pipe 1000 1 -0.99\n",
        "pipe -50 -20 -5 0 15\n",
        "pipe 3 1 1e30 0 15\n",
        "pipe 400 0.001 -1 0 0\npipe 0 0 16 1 15\n",
        "pipe 2 1 -2 -2147483648 2147483647\n",
        "pipe 0x1p10 1 -0.5\npipe 5e-40 1 1\n",
    };
    auto es = std::make_unique<engine_sound>();
    for (const char* text : files) {
        SCOPED_TRACE(text);
        write_file(data / "hostile.pipeinfo", text);
        data_reset_for_tests();
        engine_sound_start(es.get(), 0, "@hostile.png");
        for (int i = 0; i < 4; i++)
            engine_synthesise(es.get(), 8820, 14000.0f, 1.0f, 20.0f);
        for (float s : es->ring) {
            ASSERT_TRUE(std::isfinite(s));
            ASSERT_LE(std::fabs(s), 16.0f);
        }
        uint8_t bytes[engine_update_max];
        engine_sound_bytes(es.get(), engine_update_max, bytes);
    }
}

// The exhaust files the data tools make, read back through the game's reader.
TEST(shipped_pipeinfo, every_bike_finds_an_exhaust_and_the_engine_kinds_differ) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    for (const char* name : {"@default125.pipeinfo", "@default250f.pipeinfo"}) {
        data_stream* s = data_open(name, "rb");
        ASSERT_NE(s, nullptr) << name;
        pipe_params p = *engine_default_pipe(0);
        EXPECT_GE(pipeinfo_parse(&p, s), 1) << name;
        data_close(s);
    }
    for (int i = 0; i < bike_info_count; i++) {
        const bike_info* row = bike_info_list[i];
        SCOPED_TRACE(row->name);
        pipe_params p{};
        std::string opened;
        ASSERT_EQ(pipeinfo_load(&p, row->bike_texture, row->two_stroke, &opened), 1);
        // Every bike's own file, named after its graphics.
        EXPECT_EQ(opened, pipeinfo_names(row->bike_texture, row->two_stroke).front());
        // The reflections together stay below 1, so every pipe rings down rather than up.
        float reflected = 0;
        for (float g : p.gains)
            reflected += std::fabs(g);
        EXPECT_GT(reflected, 0.5f);
        EXPECT_LT(reflected, 1.0f);
        // The two-strokes' pipes are the shorter, higher-pitched ones.
        const int32_t longest = 0x8000 - *std::min_element(p.delays, p.delays + pipe_section_count);
        if (row->two_stroke)
            EXPECT_LT(longest, 250);
        else
            EXPECT_GT(longest, 250);
    }
    // Different models sound different.
    pipe_params crf{}, kx{};
    pipeinfo_load(&crf, "@crf250.png", 0, nullptr);
    pipeinfo_load(&kx, "@kx250f.png", 0, nullptr);
    EXPECT_FALSE(same_sections(crf, kx));
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}

TEST(shipped_pipeinfo, the_sound_check_tool_writes_a_wave_file_of_the_readback) {
    temp_dir out;
    const std::string wav = out / "rev.wav";
    const std::string command = std::string(RUTTMORE_TOOLS_DIR) + "/sound_check --data " + RUTTMORE_DATA_DIR +
                                " cr125 --seconds 2 --wav " + wav + " > " + (out / "report.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string bytes = read_file(wav);
    // A 44-byte header, then 2 s of 88,320 stereo 8-bit frames.
    ASSERT_EQ(bytes.size(), 44u + 2u * 88320u * 2u);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    size_t sounding = 0;
    for (size_t i = 44; i < bytes.size(); i++)
        sounding += uint8_t(bytes[i]) != 128;
    EXPECT_GT(sounding, bytes.size() / 4);
    EXPECT_NE(read_file(out / "report.txt").find("exhaust from @cr125.pipeinfo"), std::string::npos);
}

TEST(shipped_pipeinfo, the_tool_writes_the_same_bytes_every_time) {
    temp_dir a, b;
    ASSERT_EQ(std::system((std::string(RUTTMORE_TOOLS_DIR) + "/make_sounds " + a.path).c_str()), 0);
    ASSERT_EQ(std::system((std::string(RUTTMORE_TOOLS_DIR) + "/make_sounds " + b.path).c_str()), 0);
    for (const char* name : {"default125.pipeinfo", "default250f.pipeinfo", "crf250.pipeinfo", "cr125.pipeinfo"}) {
        const std::string bytes = read_file(a / name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, read_file(b / name)) << name;
        EXPECT_EQ(bytes, read_file(std::string(RUTTMORE_DATA_DIR) + "/" + name)) << name;
    }
}

}  // namespace
