// The race's engines in the "--record-audio" file: a race recorded at a locked 32 frames a
// second, with the player alone on the gate so that the throttle is the only thing that
// changes the sound. The engines are heard from the view's eye, the throttle makes them louder,
// the Volume setting scales them, and the main menu over the player's bike keeps them quiet.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "shell/run_program.h"

namespace {

// A small window, and every gate empty but the player's (slot 19).
std::string lone_player_config(int volume) {
    std::string text = "video_mode=Windowed\nxres=320\nyres=240\n";
    for (int slot = 0; slot < 40; slot++) {
        char line[32];
        snprintf(line, sizeof line, "slot%02d=%s\n", slot, slot == 19 ? "Human" : "Empty");
        text += line;
    }
    return text + "volume=" + std::to_string(volume) + "\n";
}

constexpr int block_bytes = 1380;  // one tick: 690 stereo frames of 8-bit sound
constexpr int loop_frames = 150;   // 4 ticks each
// The engine has settled under the throttle (held from frame 20) well before this block.
constexpr int first_measured_block = 4 * 60;

// The menu closed at once; with the throttle, "X" held from frame 20 to the end.
const char* const idle_script = "2 Esc down\n2 Esc up\n";
const char* const throttle_script = "2 Esc down\n2 Esc up\n20 X down\n";
// The main menu left open: the world stands still and the player's bike is not heard.
const char* const menu_open_script = "20 X down\n";

struct recorded_race {
    int status = -1;
    std::string sound;
    std::string diagnostics;  // the log and standard error, for failure messages
};

recorded_race record_race(const std::string& config, const char* script) {
    program_run r;
    r.config(config);
    write_file(r.folder / "script", script);
    r.options = "[message-box:no][quit-after-frames:" + std::to_string(loop_frames + 6) + "][input-script:" +
                (r.folder / "script") + "]";
    const std::string audio = r.folder / "audio.raw";
    r.args = {"--track", "rabbithill", "--lock-fps", "32", "--record-audio", audio};
    recorded_race out;
    out.status = r.run();
    out.sound = read_file(audio);
    out.diagnostics = r.err() + r.log();
    return out;
}

// How loud the recording is from the given block on, as it is heard: the root mean square of
// both channels above about 300 Hz (a first-order high-pass). The pipe's idle thump near 60 Hz
// carries much energy the ear hardly hears, and would weigh more than the engine's note.
double loudness(const std::string& sound, int from_block) {
    constexpr double rate = 88320.0, cutoff = 300.0;
    const double a = 1.0 / (1.0 + 2.0 * M_PI * cutoff / rate);
    const size_t from = size_t(from_block) * block_bytes;
    double sum = 0.0;
    size_t count = 0;
    for (size_t channel = 0; channel < 2; channel++) {
        double y = 0.0, previous = 128.0;
        for (size_t i = channel; i < sound.size(); i += 2) {
            const double x = double(uint8_t(sound[i]));
            y = a * (y + x - previous);
            previous = x;
            if (i >= from) {
                sum += y * y;
                count++;
            }
        }
    }
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

}  // namespace

TEST(race_audio_display, the_engine_is_heard_louder_with_the_throttle_and_scaled_by_the_volume) {
    struct {
        const char* name;
        const char* script;
        int volume;
        double level;  // filled in: the loudness of the run
        bool silent;   // and whether every byte of it is 128
    } runs[] = {
        {"throttle", throttle_script, 10, 0, false},
        {"idle", idle_script, 10, 0, false},
        {"throttle at volume 5", throttle_script, 5, 0, false},
        {"throttle at volume 0", throttle_script, 0, 0, false},
        {"throttle under the main menu", menu_open_script, 10, 0, false},
    };
    for (auto& run : runs) {
        SCOPED_TRACE(run.name);
        const recorded_race race = record_race(lone_player_config(run.volume), run.script);
        ASSERT_EQ(race.status, 0) << race.diagnostics;
        // Whole blocks, one a tick, and enough of them past the settling to measure.
        ASSERT_EQ(race.sound.size() % block_bytes, 0u);
        ASSERT_GE(race.sound.size() / block_bytes, size_t(first_measured_block + 4 * 60)) << race.diagnostics;
        run.level = loudness(race.sound, first_measured_block);
        run.silent = race.sound.find_first_not_of('\x80') == std::string::npos;
        printf("%s: loudness %.2f\n", run.name, run.level);
    }
    const double throttle = runs[0].level, idle = runs[1].level, half = runs[2].level;
    // Heard at all: the listener at the view's eye a few feet from the bike (an engine heard
    // from afar falls below the mixer's lowest level and the file is silent).
    EXPECT_GT(idle, 1.0);
    EXPECT_GT(throttle, 1.5 * idle);
    // Half the volume is about half the level (the mixer's 32 steps round it down a little).
    EXPECT_GT(half, 0.3 * throttle);
    EXPECT_LT(half, 0.6 * throttle);
    // Volume 0, and the menu over the player's own bike, are exact silence.
    EXPECT_FALSE(runs[0].silent);
    EXPECT_TRUE(runs[3].silent);
    EXPECT_TRUE(runs[4].silent);
}
