// The mixing-thread driver through a real SDL audio device: SDL's "disk" driver, which plays in
// real time into a file, so no sound card or display is needed.
#include "platform/sound_sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/core.h"
#include "platform/sound.h"
#include "support/test_support.h"

namespace {

using bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// Runs the real-time sound driver on SDL's file-writing device and checks it from outside: by its
// status counters, by its log, and by the raw bytes left in the device file. The fixture gives
// each test its own folder for the log and device file and points the environment there before a
// device is opened. Tests poll the status until the mixing thread has got far enough, close the
// device, and only then read the file. Options, log state and environment belong to the whole
// process, so TearDown puts them back even after a failed test.
struct sdl_audio : testing::Test {
    temp_dir dir;
    std::string log_path;
    std::string disk_path;
    void SetUp() override {
        log_reset_for_tests();
        log_path = dir / "log.txt";
        disk_path = dir / "device.raw";
        setenv("VEXO_LOGFILE", log_path.c_str(), 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", disk_path.c_str(), 1);
        use_options("[message-box:no]");
        audio_use_sdl();
    }
    void TearDown() override {
        // A failed ASSERT leaves the test body at once, perhaps with the thread still parked or
        // the device open. So the hold is lifted first and the device closed next, before the
        // environment it was opened under is taken away.
        waveout_hold_for_tests(0);
        if (audio_current_device())
            audio_close(audio_current_device());
        audio_set_realtime_driver(nullptr);
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("VEXO_LOGFILE");
        use_options("[message-box:no]");
        log_reset_for_tests();
    }
    // Replaces the whole option text instead of adding to it, so a test that still wants the
    // message box off has to name that option again. The reset comes after setenv, so that options
    // read from then on come from the new text.
    static void use_options(const char* text) {
        setenv("VEXO_OPTIONS", text, 1);
        options_reset_for_tests();
    }
    // The log's messages without their time prefix.
    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::string text = read_file(log_path);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            // A last line without a newline still counts: end becomes the text's size, and start
            // then lands past it, which ends the loop.
            if (end == std::string::npos)
                end = text.size();
            std::string line = text.substr(start, end - start);
            size_t body = line.find("] ");
            // Cut at the first "] "; a line without one is kept whole.
            lines.push_back(body == std::string::npos ? line : line.substr(body + 2));
            start = end + 1;
        }
        return lines;
    }
    // Matches on the start of a line, so callers can leave out a tail that varies, such as a
    // fragment number. A line shorter than the prefix compares unequal and is not counted.
    int count_lines(const std::string& prefix) const {
        int n = 0;
        for (const std::string& line : log_lines())
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
};

// Waits up to a generous bound for a condition of the driver's status.
template <typename F>
bool wait_until(F condition, std::chrono::milliseconds bound = 10s) {
    const auto end = steady::now() + bound;
    // The condition is tested before the clock, so one that already holds succeeds without a
    // sleep. Each round takes a new status.
    while (!condition(waveout_get_status())) {
        if (steady::now() > end)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Frames (two bytes each) from the first one that is not silence on both sides.
bytes from_first_sound(const bytes& frames) {
    // Device output begins with however many silent fragments went out before the voices started,
    // so two recordings can only be compared from their first sound. Frames that are silent
    // throughout give an empty result.
    size_t f = 0;
    while (2 * f + 1 < frames.size() && frames[2 * f] == 128 && frames[2 * f + 1] == 128)
        f++;
    return bytes(frames.begin() + std::ptrdiff_t(2 * f), frames.end());
}

// The same voices on whichever driver is open: a one-shot recorded at half the output rate, a
// loop played 1.5 times fast, and a clone of the loop played at half speed.
std::vector<sound_handle> start_voices(audio_device* d) {
    // At 22050 Hz output the shot's 4000 bytes last 8000 frames, about 0.36 s, so it ends inside
    // the 0.75 s that are compared. The loop is five triangle waves of 140 bytes each.
    bytes shot(4000), loop(700);
    for (size_t i = 0; i < shot.size(); i++)
        shot[i] = uint8_t(28 + (i * 37 + i / 9) % 200);
    for (size_t i = 0; i < loop.size(); i++)
        loop[i] = uint8_t(i % 140 < 70 ? 60 + 2 * (i % 70) : 200 - 2 * (i % 70));
    sound_handle a = sound_create(d, int32_t(shot.size()), shot.data(), 11025);
    sound_handle b = sound_create(d, int32_t(loop.size()), loop.data(), 0);
    sound_set_loop(b, 1);
    // Cloned after the loop flag is set, which a clone takes over; rate and volume are then set
    // separately for each. A clone starts stopped, so it needs its own play call below.
    sound_handle c = sound_clone(b);
    sound_set_volume(a, 0x6000);
    sound_set_pan(a, -0x3000);
    sound_set_rate(b, 33075);
    sound_set_pan(b, 0x5000);
    sound_set_rate(c, 11025);
    sound_set_volume(c, 0x2000);
    for (sound_handle s : {a, b, c})
        sound_play(s);
    return {a, b, c};
}

TEST_F(sdl_audio, opens_after_the_absent_directsound_driver_and_logs_its_format) {
    audio_device* d = audio_open(nullptr);
    ASSERT_NE(d, nullptr);
    waveout_status s = waveout_get_status();
    EXPECT_EQ(s.rate, 22050);
    EXPECT_EQ(s.channels, 2);
    EXPECT_EQ(s.fragment_frames, 344);
    EXPECT_EQ(s.queued, 8);
    // Eight fragments fill the queue, so a ninth can only be written once the device has given one
    // back: proof that it is playing.
    EXPECT_TRUE(wait_until([](waveout_status st) { return st.written > 8; }));
    audio_close(d);
    EXPECT_EQ(waveout_get_status().open, 0);

    std::vector<std::string> expected = {"Opening waveOut audio...", "Found a ", "Waveout rate: 22050",
                                         "Waveout channels: 16", "Waveout mixahead: 125", "Audio opened!",
                                         "Closing audio", "Audio thread end"};
    std::vector<std::string> lines = log_lines();
    size_t at = 0;
    // Looks for the expected lines in this order but lets others stand between them; at moves on
    // only when its current line is met. The thread's begin line is left out of the order and only
    // counted.
    for (const std::string& line : lines)
        if (at < expected.size() && line.compare(0, expected[at].size(), expected[at]) == 0)
            at++;
    EXPECT_EQ(at, expected.size()) << read_file(log_path);
    EXPECT_EQ(count_lines("Audio thread begin"), 1);
    EXPECT_EQ(count_lines("Audio thread: Timeout"), 0);
    // The fallback from the DirectSound-style driver says nothing: right after the log's own
    // two lines comes the waveOut driver's first.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], "Opening waveOut audio...");
}

TEST_F(sdl_audio, the_platform_options_set_rate_budget_and_mix_ahead) {
    // A fragment is 1/64 s, rounded down: 22050 / 64 = 344 frames, 44100 / 64 = 689. The queue
    // follows from the mix-ahead after it is clamped to 15..500 ms: 125 ms x 64 / 1000 = 8
    // fragments, 500 ms gives 32, and 15 ms still gives 1.
    struct { const char* options; int32_t rate, frames, queued; const char* rate_line; const char* budget_line; const char* ahead_line; } cases[] = {
        {"[sound-mixahead:10]", 22050, 344, 1, "Waveout rate: 22050", "Waveout channels: 16", "Waveout mixahead: 15"},
        {"[sound-mixahead:1000]", 22050, 344, 32, "Waveout rate: 22050", "Waveout channels: 16", "Waveout mixahead: 500"},
        {"[sound-mixahead:-40]", 22050, 344, 1, "Waveout rate: 22050", "Waveout channels: 16", "Waveout mixahead: 15"},
        {"[sound-rate:44100][sound-channels:3]", 44100, 689, 8, "Waveout rate: 44100", "Waveout channels: 3", "Waveout mixahead: 125"},
        // Rates a card cannot take are brought into range (0 would divide by zero).
        {"[sound-rate:0]", 8000, 125, 8, "Waveout rate: 8000", "Waveout channels: 16", "Waveout mixahead: 125"},
        {"[sound-rate:5000000]", 192000, 3000, 8, "Waveout rate: 192000", "Waveout channels: 16", "Waveout mixahead: 125"},
    };
    for (auto c : cases) {
        // The counts of 1 below need a log that starts over for each case; otherwise the second
        // case would find "Waveout rate: 22050" twice.
        log_reset_for_tests();
        use_options(c.options);
        audio_device* d = audio_open(nullptr);
        ASSERT_NE(d, nullptr) << c.options;
        waveout_status s = waveout_get_status();
        EXPECT_EQ(s.rate, c.rate) << c.options;
        EXPECT_EQ(s.fragment_frames, c.frames) << c.options;
        EXPECT_EQ(s.queued, c.queued) << c.options;
        audio_close(d);
        EXPECT_EQ(count_lines(c.rate_line), 1) << c.options;
        EXPECT_EQ(count_lines(c.budget_line), 1) << c.options;
        EXPECT_EQ(count_lines(c.ahead_line), 1) << c.options;
    }
}

TEST_F(sdl_audio, the_device_plays_the_bytes_the_readback_driver_mixes) {
    constexpr int blocks = 48;  // 0.75 s
    bytes device, reference;
    // An overloaded machine may starve the device once (an underrun, counted); then try again.
    for (int attempt = 0; attempt < 3; attempt++) {
        audio_device* d = audio_open(nullptr);
        ASSERT_NE(d, nullptr);
        // Park the thread so that the voices all start with the same fragment.
        waveout_hold_for_tests(1);
        ASSERT_TRUE(wait_until([](waveout_status s) { return s.held != 0; }));
        std::vector<sound_handle> voices = start_voices(d);
        // Read while the thread is parked, so every fragment counted beyond it was mixed with the
        // voices playing.
        const int32_t start = waveout_get_status().written;
        waveout_hold_for_tests(0);
        // Written fragments may still be waiting in the queue, so its length and a margin are
        // added: 48 + 8 + 4 = 60 fragments past start.
        ASSERT_TRUE(wait_until([&](waveout_status s) { return s.written >= start + blocks + s.queued + 4; }));
        std::this_thread::sleep_for(100ms);
        const int32_t underruns = waveout_get_status().underruns;
        for (sound_handle s : voices)
            sound_free(s);
        audio_close(d);
        std::string file = read_file(disk_path);
        // Each attempt replaces the bytes of the one before; if all three underrun, the last is
        // still compared.
        device = from_first_sound(bytes(file.begin(), file.end()));
        if (underruns == 0)
            break;
    }
    ASSERT_GE(device.size(), size_t(blocks) * 344 * 2);

    // Same rate and block length as the device, so that block borders, where rate changes take
    // effect, fall on the same frames.
    audio_device* r = audio_open_readback(nullptr, 22050, 344);
    ASSERT_NE(r, nullptr);
    std::vector<sound_handle> voices = start_voices(r);
    // One block more than is compared, to make up for silent frames trimmed from the front.
    for (int i = 0; i < blocks + 1; i++) {
        const uint8_t* block = audio_readback(r);
        reference.insert(reference.end(), block, block + 344 * 2);
    }
    for (sound_handle s : voices)
        sound_free(s);
    audio_close(r);
    reference = from_first_sound(reference);
    ASSERT_GE(reference.size(), size_t(blocks) * 344 * 2);
    const size_t n = size_t(blocks) * 344 * 2;
    size_t first_difference = 0;
    // Stops at the first differing byte, so a failure reports where the streams part; divided by
    // 688, that gives the block.
    while (first_difference < n && reference[first_difference] == device[first_difference])
        first_difference++;
    EXPECT_EQ(first_difference, n);
}

TEST_F(sdl_audio, opens_and_closes_fifty_times_and_the_thread_stops_within_a_bound) {
    steady::duration slowest{};
    for (int i = 0; i < 50; i++) {
        audio_device* d = audio_open(nullptr);
        ASSERT_NE(d, nullptr) << i;
        sound_handle s = sound_create(d, 1000, nullptr, 0);
        sound_set_loop(s, 1);
        sound_play(s);
        // Waits of 0, 10, 20 and 30 ms put the close at different points of a 15.6 ms fragment,
        // including straight after the open.
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 4 * 10));
        sound_free(s);
        const auto before = steady::now();
        audio_close(d);
        slowest = std::max(slowest, steady::now() - before);
        ASSERT_EQ(audio_current_device(), nullptr);
    }
    // Generous: the thread checks for the close at least every 15 ms.
    EXPECT_LT(slowest, 2s);
    EXPECT_EQ(count_lines("Audio thread begin"), 50);
    EXPECT_EQ(count_lines("Audio thread end"), 50);
    EXPECT_EQ(count_lines("Audio opened!"), 50);
}

TEST_F(sdl_audio, an_underrun_plays_silence_and_is_counted) {
    audio_device* d = audio_open(nullptr);
    ASSERT_NE(d, nullptr);
    sound_handle s = sound_create(d, 64, bytes(64, 200).data(), 0);
    sound_set_loop(s, 1);
    sound_play(s);
    ASSERT_TRUE(wait_until([](waveout_status st) { return st.written > 40; }));
    // The thread sleeps 400 ms; the device runs dry after its 125 ms of queue.
    waveout_stall_for_tests(400);
    const int32_t before = waveout_get_status().written;
    ASSERT_TRUE(wait_until([&](waveout_status st) { return st.underruns > 0; }));
    // Waits for mixing to resume, so that the file holds tone after the gap as well as before it.
    ASSERT_TRUE(wait_until([&](waveout_status st) { return st.written > before + 20; }));
    sound_free(s);
    audio_close(d);
    EXPECT_EQ(count_lines("Audio underruns: "), 1);

    // In the file: the steady tone (level 15: 128 + 33), a gap of silence, the tone again.
    std::string file = read_file(disk_path);
    bytes frames = from_first_sound(bytes(file.begin(), file.end()));
    size_t longest_gap = 0, gap = 0;
    bool tone_after_gap = false;
    for (size_t i = 0; i + 1 < frames.size(); i += 2) {
        if (frames[i] == 128 && frames[i + 1] == 128) {
            gap++;
        } else {
            EXPECT_EQ(frames[i], 161);
            tone_after_gap |= gap > 0;
            // Recorded only when tone follows, so silence at the end of the file does not count as
            // a gap.
            longest_gap = std::max(longest_gap, gap);
            gap = 0;
        }
    }
    // 400 ms of sleep less 125 ms of queue leaves about 275 ms of silence; the test asks for more
    // than 100 ms, or 2205 frames.
    EXPECT_GT(longest_gap, 22050u / 10);
    EXPECT_TRUE(tone_after_gap);
}

TEST_F(sdl_audio, a_hung_device_times_out_once_a_second_and_never_holds_up_the_game) {
    audio_device* d = audio_open(nullptr);
    ASSERT_NE(d, nullptr);
    sound_handle s = sound_create(d, 32768, nullptr, 0);
    sound_set_loop(s, 1);
    sound_play(s);
    // Lets the device get going first, so the timeouts come from the pause and not from a slow
    // start.
    ASSERT_TRUE(wait_until([](waveout_status st) { return st.written > 10; }));
    waveout_pause_device_for_tests(1);
    // Meanwhile the game keeps changing its sound as usual.
    bytes chunk(1378, 150);
    int32_t position = 0;
    const auto end = steady::now() + 2300ms;
    while (steady::now() < end) {
        // At 44100 bytes a second, 4410 bytes is 0.1 s ahead of the play position. Near the end of
        // the data the write wraps round to its start.
        sound_write(s, int32_t(chunk.size()), chunk.data(), sound_position(s) + 4410);
        // Stays within 0x4000..0x6fff, below the largest volume of 0x7fff.
        sound_set_volume(s, 0x4000 + position % 0x3000);
        sound_set_rate(s, 44100);
        position += 1378;
        std::this_thread::sleep_for(30ms);
    }
    // About 2.3 s of a stuck device at one timeout a second gives at least two.
    EXPECT_GE(waveout_get_status().timeouts, 2);
    EXPECT_GE(count_lines("Audio thread: Timeout on fragment "), 2);
    const auto before = steady::now();
    sound_free(s);
    // The device is still paused here, so this also shows that closing does not wait for a hung
    // device to recover.
    audio_close(d);
    EXPECT_LT(steady::now() - before, 2s);
}

TEST_F(sdl_audio, the_game_thread_changes_many_voices_while_the_thread_mixes) {
    audio_device* d = audio_open(nullptr);
    ASSERT_NE(d, nullptr);
    std::vector<sound_handle> voices;
    // Forty voices against a default budget of 16, so the mixer has to choose among them while
    // their volumes change.
    for (int i = 0; i < 40; i++) {
        sound_handle s = sound_create(d, 32768, nullptr, 0);
        ASSERT_NE(s, nullptr);
        sound_set_loop(s, 1);
        sound_set_volume(s, 0);
        sound_play(s);
        voices.push_back(s);
    }
    bytes chunk(700);
    for (int frame = 0; frame < 30; frame++) {
        for (size_t i = 0; i < voices.size(); i++) {
            for (size_t k = 0; k < chunk.size(); k++)
                chunk[k] = uint8_t(128 + 60 * std::sin(double(k + i) * 0.1 * double(frame + 1)));
            sound_handle s = voices[i];
            sound_write(s, int32_t(chunk.size()), chunk.data(), sound_position(s) + 4410);
            // Over the 40 voices the rate runs from 30000 to 49500, the volume from 0 to 31200 and
            // the pan from -32768 to 29632, all within range without clamping.
            sound_set_rate(s, 30000 + int32_t(i) * 500);
            sound_set_volume(s, int32_t(i) * 800);
            sound_set_pan(s, int32_t(i) * 1600 - 0x8000);
        }
        // Swaps a playing voice for a clone of another in mid-run, so voices leave and join while
        // the thread mixes. The next round gives the clone its own rate, volume and pan.
        if (frame == 15) {
            sound_free(voices.back());
            voices.back() = sound_clone(voices.front());
            sound_play(voices.back());
        }
        std::this_thread::sleep_for(10ms);
    }
    for (sound_handle s : voices)
        sound_free(s);
    audio_close(d);
    std::string file = read_file(disk_path);
    // Timing decides which writes reach which fragment, so no exact bytes can be expected, only
    // that some sound came out.
    EXPECT_NE(from_first_sound(bytes(file.begin(), file.end())).size(), 0u);
}

TEST_F(sdl_audio, without_a_sound_device_the_game_runs_silent_with_a_log_line) {
    // SDL has no driver of this name, so its audio cannot start.
    setenv("SDL_AUDIODRIVER", "none", 1);
    EXPECT_EQ(audio_open(nullptr), nullptr);
    EXPECT_EQ(count_lines("No audio device"), 1);
    EXPECT_EQ(sound_create(audio_current_device(), 100, nullptr, 0), nullptr);

    // SDL's dummy device takes the sound and plays it nowhere.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    audio_device* d = audio_open(nullptr);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(wait_until([](waveout_status st) { return st.written > 12; }));
    audio_close(d);

    // With waveOut refused and the DirectSound-style driver absent, no driver is left to open,
    // even though SDL's disk device would work.
    use_options("[message-box:no][waveout:no]");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    EXPECT_EQ(audio_open(nullptr), nullptr);
    // The log runs on through the whole test: the failed open and the dummy one each wrote this
    // line, and the refused one added none.
    EXPECT_EQ(count_lines("Opening waveOut audio..."), 2);
}

}  // namespace
