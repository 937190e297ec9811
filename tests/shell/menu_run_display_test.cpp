// The menus in the real program under the test's X server, driven by the input script: New Race
// with a lineup chosen on the page reaching the race reset, a time trial and a series event
// started from their pages (the event once), a setup change and a captured key surviving in the
// settings file across a restart, a key bound on the controls page riding the bike, a video mode
// switch and back, and the quit confirmation (Enter quits, a drag over it does not).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "shell/run_program.h"

// Xlib's macros clash with GoogleTest's names: keep them to these helpers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

// The top-level window named "Ruttmore" of the process, 0 when none.
::Window program_window(Display* display, pid_t pid) {
    const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
    ::Window root = DefaultRootWindow(display), parent, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; i++) {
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
            if (owner == pid)
                found = children[i];
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Moves the pointer to (x, y) of the program's window, or of the screen when pid is 0.
bool move_pointer(pid_t pid, int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const ::Window target = pid ? program_window(display, pid) : DefaultRootWindow(display);
    if (target)
        XWarpPointer(display, 0, target, 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
    return target != 0;
}

// A window of 640 x 480: 15 pixels a text unit on the 32-unit pages.
const char* const windowed = "video_mode=Windowed\nxres=640\nyres=480\n";

// A script pressing each key (blank-separated, '_' for a blank inside a name) 4 frames apart
// from the frame given, every press released a frame later.
std::string presses(int frame, const std::string& keys) {
    std::string script;
    size_t at = 0;
    while (at < keys.size()) {
        size_t end = keys.find(' ', at);
        if (end == std::string::npos)
            end = keys.size();
        std::string key = keys.substr(at, end - at);
        for (char& c : key)
            if (c == '_')
                c = ' ';
        if (!key.empty()) {
            script += std::to_string(frame) + " " + key + " down\n";
            script += std::to_string(frame + 1) + " " + key + " up\n";
            frame += 4;
        }
        at = end + 1;
    }
    return script;
}

std::string repeat(const std::string& key, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += key + " ";
    return s;
}

// A run whose pointer starts outside the window (the screen's centre is inside it, and a hover
// would move the cursor) with the script and frame limit given.
void prepare(program_run* r, const std::string& script, int frames) {
    ASSERT_TRUE(move_pointer(0, 0, 0));
    write_file(r->folder / "script", script);
    r->options = "[message-box:no][quit-after-frames:" + std::to_string(frames) + "][input-script:" +
                 (r->folder / "script") + "]";
}

std::string config_value(const std::string& config, const std::string& key) {
    const size_t at = config.find("\n" + key + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + key.size() + 2;
    return config.substr(start, config.find('\n', start) - start);
}

}  // namespace

TEST(menu_run_display, new_race_starts_the_lineup_chosen_on_the_page) {
    program_run r;
    std::string config = windowed;
    for (int i = 0; i < 40; i++) {
        char line[32];
        snprintf(line, sizeof line, "slot%02d=%s\n", i, i == 0 ? "Human" : i == 1 ? "Robot" : "Empty");
        config += line;
    }
    r.config(config);
    // New Race; down to Gate 4 (row 10) and two steps right (Empty, Human, Robot); up to Start.
    const std::string keys = "enter " + repeat("down", 10) + "right right " + repeat("up", 9) + "enter";
    prepare(&r, presses(10, keys), 260);
    ASSERT_EQ(r.run(), 0) << r.err();
    const std::string log = r.log();
    EXPECT_NE(log.find("Race on rabbithill: 3 riders placed, slot 0 viewed"), std::string::npos) << log;
    const std::string saved = read_file(r.config_path());
    EXPECT_EQ(config_value(saved, "slot03"), "Robot") << saved;
    EXPECT_EQ(config_value(saved, "slot00"), "Human");
}

TEST(menu_run_display, a_setup_change_and_a_captured_key_survive_a_restart) {
    program_run r;
    r.config(windowed);
    // Bike Setup (main row 4), Stability (row 10) one step left; back to the main menu by Esc
    // twice; Customize Controls (main row 6), Throttle (row 1) captured as "k".
    const std::string keys = repeat("down", 4) + "enter " + repeat("down", 10) + "left esc esc " + repeat("down", 6) +
                             "enter down enter k";
    prepare(&r, presses(10, keys), 200);
    ASSERT_EQ(r.run(), 0) << r.err();
    std::string saved = read_file(r.config_path());
    EXPECT_EQ(config_value(saved, "stability"), "99.000000") << saved;
    const std::string throttle = config_value(saved, "throttle_key");
    EXPECT_EQ(throttle.rfind("(k)", 0), 0u) << saved;
    EXPECT_NE(throttle, "(k)x");
    const std::string leveling = config_value(saved, "leveling");

    // The next run reads them back and keeps them.
    prepare(&r, "", 20);
    ASSERT_EQ(r.run(), 0) << r.err();
    saved = read_file(r.config_path());
    EXPECT_EQ(config_value(saved, "stability"), "99.000000");
    EXPECT_EQ(config_value(saved, "throttle_key"), throttle);
    EXPECT_EQ(config_value(saved, "leveling"), leveling);
}

TEST(menu_run_display, enter_answers_the_quit_confirmation) {
    program_run r;
    r.config(windowed);
    // Quit (main row 7), then Enter; the frame limit is far off.
    prepare(&r, presses(10, repeat("down", 7) + "enter enter"), 2000);
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_EQ(r.run(), 0) << r.err();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(60));
    std::string missing;
    EXPECT_TRUE(in_order(r.log(), {"Running\n", "Destroying window\n"}, &missing)) << missing;
    EXPECT_NE(read_file(r.config_path()).find("throttle_key="), std::string::npos);
}

TEST(menu_run_display, a_drag_over_the_quit_confirmation_does_not_quit) {
    program_run r;
    r.config(windowed);
    r.args = {"--lock-fps", "20"};
    // The primary button goes down on Quit (frame 60, 3 s), is dragged while held and let go
    // (frame 120); Esc closes the confirmation (frame 140); the run ends at frame 200 (10 s).
    prepare(&r,
            "60 cursor-left down\n120 cursor-left up\n140 esc down\n141 esc up\n", 200);
    const pid_t pid = r.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(r.log_shows("Running\n"));
    // Quit is the eighth button: rows 1.375 units apart from 4.5 units down, 15 units wide and
    // centred, at 15 pixels a unit.
    const int quit_x = 320, quit_y = int((4.5 + 1.375 * 7 - 0.5) * 15);
    ASSERT_TRUE(move_pointer(pid, quit_x, quit_y));
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    for (int i = 1; i <= 10; i++) {
        move_pointer(pid, quit_x + 10 * i, quit_y + 5 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Well after the drag the program still runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the drag quit the program\n" << r.log();
    EXPECT_EQ(program_run::wait(pid), 0) << r.err();
}

TEST(menu_run_display, time_trial_and_series_events_start_from_their_pages) {
    program_run r;
    r.config(windowed);
    // Time Trial (main row 3): Start. Then Esc, Points Series (main row 2), the first series,
    // Enter Next Event; and the same once more, which must not start the event again.
    const std::string series = "esc " + repeat("down", 2) + "enter down down enter down enter ";
    const std::string keys = repeat("down", 3) + "enter down enter " + series + series;
    prepare(&r, presses(10, keys), 300);
    ASSERT_EQ(r.run(), 0) << r.err();
    const std::string log = r.log();
    std::string missing;
    // The cup's twelve robots and the player, who starts behind them.
    EXPECT_TRUE(in_order(log, {"Time trial on rabbithill: 1 riders placed\n",
                               "Race on rabbithill: 13 riders placed, slot 12 viewed\n"},
                         &missing))
        << missing << "\n" << log;
    size_t races = 0;
    for (size_t at = log.find("Race on "); at != std::string::npos; at = log.find("Race on ", at + 1))
        races++;
    EXPECT_EQ(races, 1u) << log;
}

TEST(menu_run_display, a_video_mode_switch_and_back) {
    program_run r;
    r.config(windowed);
    // Graphics/Sound (main row 5): Video Mode one step left (Default Fullscreen), Switch; 40
    // frames later back to Windowed and Switch again.
    std::string script = presses(10, repeat("down", 5) + "enter down left down enter");
    script += presses(90, "up right down enter");
    prepare(&r, script, 160);
    r.args = {"--lock-fps", "32", "--record-video"};
    ASSERT_EQ(r.run(), 0) << r.err();
    std::string missing;
    EXPECT_TRUE(in_order(r.log(), {"Switching to full screen 1280x1024\n", "Switching to a window 640x480\n"}, &missing))
        << missing << "\n" << r.log();
    // The recorded frames' sizes in order, each run of one size once.
    const std::string video = read_file(r.stdout_path());
    std::vector<std::string> sizes;
    size_t at = 0;
    while (at < video.size()) {
        int w = 0, h = 0, used = 0;
        if (sscanf(video.c_str() + at, "P6\n%d %d\n255\n%n", &w, &h, &used) != 2 || used == 0)
            break;
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        if (sizes.empty() || sizes.back() != size)
            sizes.push_back(size);
        at += size_t(used) + size_t(w) * size_t(h) * 3;
    }
    EXPECT_EQ(at, video.size());
    EXPECT_EQ(sizes, (std::vector<std::string>{"640x480", "1280x1024", "640x480"}));
    const std::string saved = read_file(r.config_path());
    EXPECT_EQ(config_value(saved, "video_mode"), "Windowed");
    EXPECT_EQ(config_value("\n" + saved, "xres"), "640") << saved;
}

TEST(menu_run_display, a_key_bound_on_the_controls_page_rides_the_bike) {
    // In a race, Throttle rebound to "k" on Customize Controls (main row 6, row 1); the menu
    // closed, then "k" or the old "x" held from frame 400 (tick 1,600, 12.5 s: the start gate's
    // bars hold the riders until their drop at 13 to 15 s) until the end of frame 720 (22.5 s).
    struct row {
        const char* held;
        bool rides;
    } rows[] = {{"k", true}, {"x", false}};
    for (const row& c : rows) {
        program_run r;
        r.config(windowed);
        r.args = {"--track", "rabbithill", "--lock-fps", "32", "--nolearn"};
        std::string script = presses(10, repeat("down", 6) + "enter down enter k esc");
        script += std::string("400 ") + c.held + " down\n";
        prepare(&r, script, 720);
        ASSERT_EQ(r.run(), 0) << r.err();
        const std::string log = r.log();
        const std::string throttle = config_value(read_file(r.config_path()), "throttle_key");
        EXPECT_EQ(throttle.rfind("(k)", 0), 0u);
        EXPECT_NE(throttle, "(k)x");
        const size_t at = log.find("Race ended at tick ");
        ASSERT_NE(at, std::string::npos) << log;
        int ticks = 0;
        float forward = 0.0f;
        ASSERT_EQ(sscanf(log.c_str() + at, "Race ended at tick %d; the player rode %f ft forward", &ticks, &forward),
                  2);
        if (c.rides)
            EXPECT_GT(forward, 20.0f) << c.held;
        else
            EXPECT_LT(forward, 5.0f) << c.held;
    }
}

TEST(menu_run_display, a_stick_bound_on_the_controls_page_leaves_the_held_one_out) {
    program_run r;
    r.config(windowed);
    // A game controller of the test's: axis 1 is held over half-way before the capture starts
    // and pushed on during it (left out); then axis 0 moves left and binds Left (row 4).
    std::string script = "5 axis 1 30000\n" + presses(10, repeat("down", 6) + "enter " + repeat("down", 4) + "enter");
    script += "70 axis 1 32767\n80 axis 0 -30000\n90 axis 0 0\n";
    script += presses(100, "esc");
    prepare(&r, script, 140);
    r.options += "[virtual-joystick:yes]";
    ASSERT_EQ(r.run(), 0) << r.err();
    EXPECT_NE(r.log().find("Adding axis \"Joystick1 axis 1\""), std::string::npos) << r.log();
    const std::string saved = read_file(r.config_path());
    EXPECT_EQ(config_value(saved, "left_key"), "(-0.062500,-0.937500)Joystick1 axis 0") << saved;
    EXPECT_EQ(config_value(saved, "right_key"), "(k)right");
}

TEST(menu_run_display, playback_race_plays_a_recorded_demo_and_races_against_it) {
    program_run r;
    // Three riders on the course driver, recorded into the run's home folder.
    const std::string record = "XDG_DATA_HOME='" + r.home() + "/data' " + RUTTMORE_TOOLS_DIR +
                               "/race_run --lineup ddd --ticks 2000 --seed 5 --nolearn --record demos/played.qzdemo"
                               " >/dev/null 2>&1";
    const int status = std::system(record.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << "race_run ends at its tick limit: " << status;
    ASSERT_TRUE(file_exists(r.home_folder() + "/demos/played.qzdemo"));
    // Playback Race (main row 1): the first demo of the list (row 3). Then the same with
    // "Race Against" (row 1 one step right) and "Record Demo" on: the player joins the demo's
    // riders and the race is recorded into the default demo.
    struct row {
        const char* keys;
        const char* config;
        const char* placed;
        bool records;
    } rows[] = {
        {"down enter down down down enter", "", "Race on rabbithill: 3 riders placed", false},
        {"down enter down right down down enter", "record=Yes\n", "Race on rabbithill: 4 riders placed", true},
    };
    for (const row& c : rows) {
        r.config(std::string(windowed) + c.config);
        std::remove((r.home_folder() + "/demos/default.qzdemo").c_str());
        prepare(&r, presses(10, c.keys), 120);
        ASSERT_EQ(r.run(), 0) << r.err();
        const std::string log = r.log();
        EXPECT_NE(log.find(c.placed), std::string::npos) << c.keys << "\n" << log;
        EXPECT_EQ(file_exists(r.home_folder() + "/demos/default.qzdemo"), c.records) << c.keys << "\n" << log;
    }
}

TEST(menu_run_display, warp_restarts_a_one_lap_race_with_the_lineup_rotated) {
    program_run r;
    std::string config = std::string(windowed) + "laps=1\n";
    for (int i = 0; i < 40; i++) {
        char line[32];
        snprintf(line, sizeof line, "slot%02d=%s\n", i, i < 3 ? "Robot" : "Empty");
        config += line;
    }
    r.config(config);
    r.args = {"--warp"};
    // New Race, Start: three robots race one lap at 100 ticks a frame; each finish restarts the
    // race with the gates moved on by one, so the first robot's slot (the one watched) moves too.
    prepare(&r, presses(10, "enter down enter"), 1200);
    ASSERT_EQ(r.run(), 0) << r.err();
    const std::string log = r.log();
    std::string missing;
    EXPECT_TRUE(in_order(log,
                         {"Race on rabbithill: 3 riders placed, slot 0 viewed\n",
                          "Race on rabbithill: 3 riders placed, slot 1 viewed\n",
                          "Race on rabbithill: 3 riders placed, slot 2 viewed\n",
                          "Race on rabbithill: 3 riders placed, slot 3 viewed\n", "Window shutdown complete"},
                         &missing))
        << missing << "\n" << log;
}
