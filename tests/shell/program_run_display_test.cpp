// The program run as a player runs it, in a window under the test's X server: start-up's log in
// its order, the title view in the "--record-video" stream and the "--record-audio" file, and
// every way of ending (the close box, a scripted close, SIGTERM, SIGINT, a closed video reader)
// running the shutdown in order and writing the settings file.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "shell/frame_loop.h"
#include "shell/run_program.h"

// Xlib's macros (Bool, None, Status) clash with GoogleTest's names: keep them to this helper.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// Sends the window manager's close request to the top-level window named "Ruttmore" of the
// process; false when no such window is found.
bool close_program_window(pid_t pid) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    ::Window root = DefaultRootWindow(display), parent, *children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; i++) {
            char* name = nullptr;
            const bool named = XFetchName(display, children[i], &name) && name && strcmp(name, "Ruttmore") == 0;
            if (name)
                XFree(name);
            Atom type;
            int format;
            unsigned long items, after;
            unsigned char* value = nullptr;
            long owner = -1;
            if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items,
                                   &after, &value) == Success &&
                value && items == 1)
                owner = *reinterpret_cast<long*>(value);
            if (value)
                XFree(value);
            if (!named || owner != pid)
                continue;
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = children[i];
            e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
            e.xclient.format = 32;
            e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &e);
            XFlush(display);
            sent = true;
        }
    }
    if (children)
        XFree(children);
    XCloseDisplay(display);
    return sent;
}

// A small window, so that the software renderer keeps up.
const char* const windowed_config = "video_mode=Windowed\nxres=320\nyres=240\n";

// One frame of a PPM stream.
struct ppm_frame {
    int width = 0, height = 0;
    std::string pixels;  // RGB, top row first
};

// Reads a stream of "P6\n%d %d\n255\n" frames with nothing else in it; false (with the byte
// offset in *where) on anything else.
bool read_ppm_stream(const std::string& s, std::vector<ppm_frame>* frames, size_t* where) {
    size_t at = 0;
    while (at < s.size()) {
        *where = at;
        int width = 0, height = 0, consumed = 0;
        if (sscanf(s.c_str() + at, "P6\n%d %d\n255\n%n", &width, &height, &consumed) != 2 || consumed == 0 ||
            width <= 0 || height <= 0)
            return false;
        // The header ends with exactly one newline; %n after "\n" would also eat blanks.
        const std::string header = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
        if (s.compare(at, header.size(), header) != 0)
            return false;
        at += header.size();
        const size_t bytes = size_t(width) * size_t(height) * 3;
        if (s.size() - at < bytes)
            return false;
        frames->push_back({width, height, s.substr(at, bytes)});
        at += bytes;
    }
    return true;
}

// The lines shutdown logs, in order.
const std::vector<std::string> shutdown_lines = {
    "Running\n", "Deallocating bikes\n", "Finished deallocating bikes\n", "Deleting OpenGL context\n",
    "Window shutdown complete\n",
};

// The settings file after shutdown holds every setting, not only the few the run began with.
void expect_settings_written(const program_run& r) {
    const std::string config = read_file(r.config_path());
    EXPECT_NE(config.find("xres=320\n"), std::string::npos) << config;
    EXPECT_NE(config.find("draw_fps="), std::string::npos) << config;
    EXPECT_NE(config.find("throttle_key="), std::string::npos) << config;
}

void expect_clean_shutdown(const program_run& r) {
    std::string missing;
    EXPECT_TRUE(in_order(r.log(), shutdown_lines, &missing)) << "missing " << missing << " in\n" << r.log();
    expect_settings_written(r);
}

}  // namespace

TEST(program_run_display, start_up_logs_in_order_and_a_scripted_close_shuts_down) {
    program_run r;
    r.config(windowed_config);
    write_file(r.folder / "script", "# the close box, as the second frame of the loop begins\n3 Close down\n");
    r.options = "[message-box:no][quit-after-frames:200][input-script:" + (r.folder / "script") + "]";
    r.args = {"--debug", "--nosound", "--record-video"};
    ASSERT_EQ(r.run(), 0) << r.err() << r.log();
    std::string missing;
    EXPECT_TRUE(in_order(r.log(),
                         {"Logfile \"" + r.log_path() + "\" opened", "VEXO 0.31\n", "Game data found in ",
                          "rabbithill -> Rabbit Hill\n", "Creating window\n", "Creating OpenGL context\n", "GL_VENDOR: ",
                          "GL_RENDERER: ", "GL_VERSION: ", "GL_EXTENSIONS: ", "Running\n"},
                         &missing))
        << "missing " << missing << " in\n"
        << r.log();
    expect_clean_shutdown(r);
    // The close came with the loop's second frame: two frames were recorded, not 200.
    std::vector<ppm_frame> frames;
    size_t where = 0;
    EXPECT_TRUE(read_ppm_stream(read_file(r.stdout_path()), &frames, &where)) << "at byte " << where;
    EXPECT_EQ(frames.size(), 2u);
}

TEST(program_run_display, the_title_view_is_recorded_at_four_ticks_a_frame) {
    program_run r;
    r.config(windowed_config);
    // The start-up frame counts as the first: the loop draws 11, and runs the ticks of 10.
    r.options = "[message-box:no][quit-after-frames:12]";
    const std::string audio = r.folder / "audio.raw";
    r.args = {"--lock-fps", "32", "--record-video", "--record-audio", audio};
    ASSERT_EQ(r.run(), 0) << r.err() << r.log();
    std::vector<ppm_frame> frames;
    size_t where = 0;
    ASSERT_TRUE(read_ppm_stream(read_file(r.stdout_path()), &frames, &where)) << "at byte " << where;
    ASSERT_EQ(frames.size(), 11u);
    for (const ppm_frame& f : frames) {
        EXPECT_EQ(f.width, 320);
        EXPECT_EQ(f.height, 240);
    }
    // Not blank: the title view shows more than one colour.
    std::map<uint32_t, int> colours;
    const std::string& px = frames.back().pixels;
    for (size_t i = 0; i + 2 < px.size(); i += 3)
        colours[uint32_t(uint8_t(px[i])) << 16 | uint32_t(uint8_t(px[i + 1])) << 8 | uint8_t(px[i + 2])]++;
    EXPECT_GE(colours.size(), 2u);
    // 32 frames a second are 4 ticks each, and every tick is one block of 690 stereo frames;
    // nothing plays in the title view, so it is silence.
    const std::string sound = read_file(audio);
    EXPECT_EQ(sound.size(), size_t(1380 * 4 * 10));
    EXPECT_EQ(sound.find_first_not_of('\x80'), std::string::npos);
    expect_clean_shutdown(r);
}

TEST(program_run_display, the_close_box_and_the_quit_signals_shut_down_in_order) {
    struct {
        const char* how;
        int signal;  // 0: the window manager's close request
    } cases[] = {{"close box", 0}, {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};
    for (const auto& c : cases) {
        program_run r;
        r.config(windowed_config);
        r.args = {"--nosound"};
        const pid_t child = r.start();
        ASSERT_TRUE(r.log_shows("Running\n")) << c.how << "\n" << r.log();
        if (c.signal)
            ASSERT_EQ(kill(child, c.signal), 0);
        else
            ASSERT_TRUE(close_program_window(child));
        EXPECT_EQ(program_run::wait(child, 60), 0) << c.how << "\n" << r.err();
        expect_clean_shutdown(r);
    }
}

TEST(program_run_display, a_closed_video_reader_stops_the_recording_not_the_game) {
    program_run r;
    r.config(windowed_config);
    r.options = "[message-box:no][quit-after-frames:30]";
    r.args = {"--nosound", "--record-video"};
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // the program gets only the write end
    const pid_t child = r.start(ends[1]);
    close(ends[1]);
    // Part of the first frame, then the reader goes away.
    char bytes[1000];
    size_t got = 0;
    for (ssize_t n; got < sizeof bytes && (n = read(ends[0], bytes + got, sizeof bytes - got)) > 0;)
        got += size_t(n);
    close(ends[0]);
    EXPECT_EQ(got, sizeof bytes);
    EXPECT_EQ(std::string(bytes, 13), "P6\n320 240\n25");
    EXPECT_EQ(program_run::wait(child, 60), 0) << r.err();
    EXPECT_NE(r.log().find("Video recording stopped"), std::string::npos) << r.log();
    expect_clean_shutdown(r);
}

TEST(program_run_display, an_audio_file_that_cannot_be_made_fails_the_start) {
    program_run r;
    r.config(windowed_config);
    r.args = {"--record-audio", r.folder / "no-such-folder/audio.raw"};
    EXPECT_EQ(r.run(), 1);
    const std::string message = "Can't open '" + (r.folder / "no-such-folder/audio.raw") + "' for --record-audio";
    EXPECT_NE(r.err().find(message), std::string::npos) << r.err();
    EXPECT_NE(r.log().find(message), std::string::npos) << r.log();
    // What was opened is taken down again.
    EXPECT_NE(r.log().find("Window shutdown complete"), std::string::npos) << r.log();
    EXPECT_EQ(r.log().find("Running\n"), std::string::npos);
}

// Once with the racing lines learned and kept at exit, once with "--nolearn".
TEST(program_run_display, a_track_on_the_command_line_runs_a_race_the_player_rides_and_pause_holds) {
    for (const bool nolearn : {false, true}) {
        SCOPED_TRACE(nolearn ? "--nolearn" : "learning");
        program_run r;
        r.config(windowed_config);
        // The menu closed, the throttle held from just before the gate drops (at tick 1894, frame
        // 474 of the loop, which starts after the first frame and the reset's five loading
        // frames; the bars hold the rider until then), three upshifts, and 20 frames paused. The
        // run lasts until the player has ridden through the first lap's first gate, 630 ft down
        // the track, and learned a line there.
        write_file(r.folder / "script",
                   "2 Esc down\n2 Esc up\n465 X down\n500 Up down\n502 Up up\n540 Up down\n542 Up up\n"
                   "580 Pause down\n580 Pause up\n600 Pause down\n600 Pause up\n640 Up down\n642 Up up\n");
        const int loop_frames = 1099;
        r.options = "[message-box:no][quit-after-frames:" + std::to_string(loop_frames + 6) + "][input-script:" +
                    (r.folder / "script") + "]";
        const std::string audio = r.folder / "audio.raw";
        r.args = {"--track", "rabbithill", "--lock-fps", "32", "--record-audio", audio};
        if (nolearn)
            r.args.push_back("--nolearn");
        ASSERT_EQ(r.run(), 0) << r.err() << r.log();
        const std::string log = r.log();
        std::string missing;
        EXPECT_TRUE(in_order(log, {"Deallocating track\n", "Race on rabbithill: 6 riders placed, slot 19 viewed\n",
                                   "Running\n", "Race ended at tick "},
                             &missing))
            << "missing " << missing << " in\n"
            << log;
        expect_clean_shutdown(r);
        int ticks = -1;
        float forward = 0.0f;
        const size_t at = log.find("Race ended at tick ");
        ASSERT_NE(at, std::string::npos) << log;
        ASSERT_EQ(sscanf(log.c_str() + at, "Race ended at tick %d; the player rode %f ft forward", &ticks, &forward), 2)
            << log.substr(at);
        // Along the start straight, well past the gate.
        EXPECT_GT(forward, 20.0f);
        // A block of sound for every tick not paused: the loop frames of 4 ticks, less the 20
        // paused ones (a frame either side of the pause keys' tick).
        const std::string sound = read_file(audio);
        ASSERT_EQ(sound.size() % 1380, 0u);
        const int blocks = int(sound.size() / 1380);
        EXPECT_LE(blocks, 4 * (loop_frames - 20));
        EXPECT_GE(blocks, 4 * (loop_frames - 22));
        // The race ticks with the sound, none while paused and only the menu's few frames fewer.
        EXPECT_LE(ticks, blocks);
        EXPECT_GE(ticks, blocks - 16);
        // The lines the ride taught go to the home folder's copy of the track, not the game data.
        EXPECT_EQ(file_exists(r.home_folder() + "/rabbithill/lines_novice"), !nolearn);
    }
}

namespace {

// The mean colour of a frame's top rows (rows from the top, as the stream has them).
struct mean_colour {
    double r = 0, g = 0, b = 0;
};
mean_colour top_rows(const ppm_frame& f, int rows) {
    mean_colour m;
    const size_t n = size_t(f.width) * size_t(rows);
    for (size_t i = 0; i < n; i++) {
        m.r += uint8_t(f.pixels[3 * i]);
        m.g += uint8_t(f.pixels[3 * i + 1]);
        m.b += uint8_t(f.pixels[3 * i + 2]);
    }
    m.r /= double(n), m.g /= double(n), m.b /= double(n);
    return m;
}

// How far apart two frames of one size are: the mean difference per channel.
double frame_difference(const ppm_frame& a, const ppm_frame& b) {
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++)
        sum += std::abs(int(uint8_t(a.pixels[i])) - int(uint8_t(b.pixels[i])));
    return sum / double(a.pixels.size());
}

// The tick the race ended at, from the log; -1 when it does not say.
int race_end_tick(const std::string& log) {
    const size_t at = log.find("Race ended at tick ");
    int tick = -1;
    if (at == std::string::npos || sscanf(log.c_str() + at, "Race ended at tick %d", &tick) != 1)
        return -1;
    return tick;
}

// The loop's frames start after the start-up frame and the reset's five loading frames: a key
// pressed in frame F of the script acts from loop frame F - 5 on (its ticks run after F's draw).
constexpr int frames_before_loop = 6;

}  // namespace

// Tab from the first-person view: over the local player the chase camera and back; over a watched
// robot the orbit and the free camera too. Every camera's eye stays above the ground: the top
// rows of its recorded frame are sky and the bottom rows are not (from under the ground, whose
// faces turn away, the sky would fill the frame).
TEST(program_run_display, tab_walks_the_cameras_and_every_eye_sees_the_sky) {
    struct row {
        const char* name;
        const char* extra_config;     // the lineup
        std::vector<int> modes;       // the camera of each third of the run, from the screenshots
    } rows[] = {
        {"the player", "", {camera_rider, camera_chase, camera_rider}},
        {"a watched robot", "slot19=Robot\n", {camera_rider, camera_chase, camera_free}},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        program_run r;
        r.config(std::string(windowed_config) + c.extra_config);
        // A screenshot in each third names its camera in the log; Tab between them.
        write_file(r.folder / "script",
                   "2 Esc down\n2 Esc up\n30 S down\n30 S up\n40 Tab down\n40 Tab up\n70 S down\n70 S up\n"
                   "80 Tab down\n80 Tab up\n110 S down\n110 S up\n");
        r.options = "[message-box:no][quit-after-frames:120][input-script:" + (r.folder / "script") + "]";
        r.args = {"--track", "rabbithill", "--lock-fps", "32", "--record-video"};
        ASSERT_EQ(r.run(), 0) << r.err() << r.log();
        const std::string log = r.log();
        std::vector<std::string> shots;
        for (int mode : c.modes)
            shots.push_back("Screenshot of camera mode " + std::to_string(mode) + "\n");
        std::string missing;
        EXPECT_TRUE(in_order(log, shots, &missing)) << "missing " << missing << " in\n" << log;
        // The shots are PNG files in the home folder, numbered on.
        for (const char* name : {"/screenshot001.png", "/screenshot002.png", "/screenshot003.png"})
            EXPECT_EQ(read_file(r.home_folder() + name).compare(0, 8, "\x89PNG\r\n\x1a\n"), 0) << name;
        std::vector<ppm_frame> frames;
        size_t where = 0;
        ASSERT_TRUE(read_ppm_stream(read_file(r.stdout_path()), &frames, &where)) << "at byte " << where;
        ASSERT_GE(frames.size(), size_t(120 - frames_before_loop - 1));
        const int sampled[3] = {30, 70, 110};
        for (int k = 0; k < 3; k++) {
            const ppm_frame& f = frames[size_t(sampled[k] - frames_before_loop)];
            const mean_colour sky = top_rows(f, 8);
            EXPECT_GT(sky.b, 120.0) << "camera " << c.modes[size_t(k)];
            EXPECT_GT(sky.b, sky.r + 40.0) << "camera " << c.modes[size_t(k)];
            ppm_frame bottom = f;
            bottom.pixels = f.pixels.substr(size_t(f.width) * size_t(f.height - 8) * 3);
            const mean_colour below = top_rows(bottom, 8);
            EXPECT_LT(below.b, below.r + 10.0) << "camera " << c.modes[size_t(k)];
        }
        // The cameras see the race from different places.
        EXPECT_GT(frame_difference(frames[size_t(30 - frames_before_loop)], frames[size_t(70 - frames_before_loop)]),
                  10.0);
        expect_clean_shutdown(r);
    }
}

// Paused, the race stands and no frame is recorded; each Step while paused runs one tick.
TEST(program_run_display, pause_records_no_frames_and_step_runs_one_tick) {
    int ticks[2] = {}, recorded[2] = {};
    for (const int steps : {0, 3}) {
        SCOPED_TRACE(std::to_string(steps) + " steps");
        program_run r;
        r.config(windowed_config);
        std::string script = "2 Esc down\n2 Esc up\n30 Pause down\n30 Pause up\n";
        for (int k = 0; k < steps; k++)
            script += std::to_string(40 + 10 * k) + " . down\n" + std::to_string(40 + 10 * k) + " . up\n";
        write_file(r.folder / "script", script);
        r.options = "[message-box:no][quit-after-frames:90][input-script:" + (r.folder / "script") + "]";
        r.args = {"--track", "rabbithill", "--lock-fps", "32", "--record-video"};
        ASSERT_EQ(r.run(), 0) << r.err() << r.log();
        std::vector<ppm_frame> frames;
        size_t where = 0;
        ASSERT_TRUE(read_ppm_stream(read_file(r.stdout_path()), &frames, &where)) << "at byte " << where;
        ticks[steps ? 1 : 0] = race_end_tick(r.log());
        recorded[steps ? 1 : 0] = int(frames.size());
        expect_clean_shutdown(r);
    }
    // The frames up to the pause, none of the 60 after it.
    EXPECT_EQ(recorded[0], recorded[1]);
    EXPECT_GE(recorded[0], 30 - frames_before_loop - 1);
    EXPECT_LE(recorded[0], 30 - frames_before_loop + 1);
    ASSERT_GT(ticks[0], 0);
    EXPECT_EQ(ticks[1], ticks[0] + 3);
}
