// The window under a real X server (Xvfb with Mesa): context, log order, keys typed through
// XTEST, the close request, mode switches, open/close cycles, game controllers and the cursor.
// Every test runs unthreaded and with "[threaded:yes]".
#include "platform/window.h"

#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <dlfcn.h>
#include <link.h>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/test_support.h"

// Xlib's macros (Bool, None, Status) clash with GoogleTest's names: keep them to these helpers.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace {

// Gives the X server's own id for an SDL window, or 0 when SDL can't report it. The tests need the
// id to address the window from outside SDL, through xdotool and send_close_request.
unsigned long x11_window_of(SDL_Window* window) {
    SDL_SysWMinfo info;
    // SDL reads the version out of the struct to know which layout the caller was built with, so
    // it has to be filled in before the query or the query fails.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info))
        return 0;
    return info.info.x11.window;
}

// Sends what a window manager sends for the close box; false without a display.
bool send_close_request(unsigned long window) {
    // A connection of its own, apart from the one SDL uses, so the message reaches the window as
    // if another client had sent it.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes Xlib take the payload from data.l, where each item is a long even on 64-bit
    // systems.
    e.xclient.format = 32;
    e.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers to the client that created the window,
    // whatever events that client has selected.
    XSendEvent(display, window, False, NoEventMask, &e);
    XFlush(display);
    XCloseDisplay(display);
    return true;
}

// Keeps the libraries SDL and the GL driver load at run time (X extensions, the driver)
// loaded for the rest of the run. Closing the window unloads them, and what they allocated
// once then looks leaked inside a module LeakSanitizer can no longer name, so no system-library
// suppression matches it.
void pin_loaded_libraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // Only names that are absolute paths belong to files on disk; the main program reports
            // an empty name. RTLD_NOLOAD loads nothing new and just raises the reference count of
            // a library already present. The handle is dropped, so that count never comes down
            // again.
            if (info->dlpi_name && info->dlpi_name[0] == '/')
                dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD);
            // Zero lets the walk go on to the next library; another value would stop it here.
            return 0;
        },
        nullptr);
}

}  // namespace

#undef Bool
#undef None
#undef Status

namespace {

// The parameter chooses threaded or unthreaded. A window stored in the window member is closed by
// TearDown, so a test that closes it itself must set the member back to null.
struct window_display : testing::TestWithParam<bool> {
    temp_dir dir;
    std::string log = dir / "log.txt";
    platform_window* window = nullptr;

    void SetUp() override {
        // The environment is set before the resets and before any window opens. A test that wants
        // other options has to repeat both steps, setenv and options_reset_for_tests, ahead of
        // open().
        setenv("VEXO_OPTIONS", GetParam() ? "[message-box:no][threaded:yes]" : "[message-box:no]", 1);
        setenv("VEXO_LOGFILE", log.c_str(), 1);
        options_reset_for_tests();
        log_reset_for_tests();
        window_reset_for_tests();
        aliases_reset_for_tests();
        key_names_reset_for_tests();
    }
    void TearDown() override {
        // The pointer is still null here when a test skipped before opening, closed its window
        // itself or kept it in a local variable.
        window_close_gl(window);
        log_reset_for_tests();
        unsetenv("VEXO_LOGFILE");
        // Leaves the options unthreaded for whatever test runs next in this process.
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    }

    platform_window* open(int w = 320, int h = 240) {
        window = window_open_gl("Ruttmore test", w, h, 24, 0, 16, 0, 0);
        // Comes after the open because only libraries that are loaded by then can be pinned. The
        // window may be null here; callers check the result.
        pin_loaded_libraries();
        return window;
    }
    unsigned long x11_window() { return x11_window_of(window->sdl_window); }
    // Runs a command that must succeed. A fatal assertion returns only from this helper, not from
    // the calling test, and it compiles only in a function that returns void.
    void xdotool(const std::string& args) {
        std::string command = "xdotool " + args + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0) << command;
    }
    // Gives the window the keyboard once it is on the screen.
    void focus() {
        // The X server refuses the input focus to a window that isn't viewable, so visibility has
        // to come first.
        ASSERT_TRUE(eventually([&] { return window->visible.load(); }));
        for (int attempt = 0; attempt < 5 && !window->focused; attempt++) {
            std::string command = "xdotool windowfocus " + std::to_string(x11_window()) + " >/dev/null 2>&1";
            // A failed command is tolerated here, unlike in xdotool(), because another attempt
            // follows. After a successful one, eventually() allows up to two seconds for the focus
            // to be noticed, and the assertion below the loop decides.
            if (system(command.c_str()) == 0)
                eventually([&] { return window->focused.load(); });
        }
        ASSERT_TRUE(window->focused);
        // Throws away what the focus change may have queued, so that the test's own input starts
        // from an empty queue.
        drain(std::chrono::milliseconds(50));
    }
    // Every event that arrives within the time, reading as the game does.
    std::vector<std::pair<uint32_t, int>> drain(std::chrono::milliseconds time,
                                                std::vector<int32_t>* stamps = nullptr) {
        std::vector<std::pair<uint32_t, int>> got;
        // The full time is spent even when events have already arrived, which is how tests show
        // that nothing further follows.
        int32_t end = time_ms() + int32_t(time.count());
        while (time_ms() < end) {
            event_code code;
            int pressed;
            int32_t s, us;
            if (event_get_stamped(&window->input, &code, &pressed, &s, &us)) {
                got.push_back({code, pressed});
                if (stamps)
                    stamps->push_back(s * 1000 + us / 1000);
            } else {
                // Sleeps 2 ms only when the queue is empty, so a burst of events is read without
                // pauses.
                time_sleep(0, 2000);
            }
        }
        return got;
    }
    // Reads until the condition holds or two seconds pass.
    bool eventually(const std::function<bool()>& condition) {
        for (int32_t end = time_ms() + 2000; time_ms() < end;) {
            // Pumping before each check lets the unthreaded window make progress; without it, a
            // condition that waits for a window message could never come true there.
            window_pump(window);
            if (condition())
                return true;
            time_sleep(0, 5000);
        }
        // One last check after the deadline. The condition may run many times, so one with side
        // effects has to add up its results, but it isn't called again once it has returned true.
        return condition();
    }
    // The log's lines without their time prefixes.
    std::vector<std::string> log_lines() {
        std::vector<std::string> out;
        std::string text = read_file(log);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            // Cuts at the first "] " only and keeps what follows unchanged, so the option line "
            // threaded: [on]" still has its leading space. A line without that mark is kept whole.
            size_t p = line.find("] ");
            out.push_back(p == std::string::npos ? line : line.substr(p + 2));
            // When the last line has no newline, find gives npos, substr has already taken the
            // rest, and this ends the loop.
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
    // The position of each wanted line in the log, in order; -1 for one missing or out of order.
    int in_order(const std::vector<std::string>& wanted) {
        std::vector<std::string> lines = log_lines();
        size_t at = 0;
        for (const std::string& w : wanted) {
            // Looks for a whole-line match from the current place onward and never goes back, so
            // other lines may stand in between. With a log of A, B, C, the list A, C gives 1 and
            // the list C, A gives -1. Stepping past each match means a line wanted twice must be
            // logged twice.
            while (at < lines.size() && lines[at] != w)
                at++;
            if (at == lines.size())
                return -1;
            at++;
        }
        return 1;
    }
};

TEST_P(window_display, compatibility_context_clears_and_reads_back) {
    ASSERT_NE(open(), nullptr);
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(strstr(version, "Core"), nullptr) << version;
    int major = 0, minor = 0;
    sscanf(version, "%d.%d", &major, &minor);
    // The profile mask can only be queried from OpenGL 3.2 on. Version 4.5 becomes 45 and is
    // checked; 3.1 becomes 31 and skips the query.
    if (major * 10 + minor >= 32) {
        GLint mask = 0;
        glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
        EXPECT_TRUE(mask & GL_CONTEXT_COMPATIBILITY_PROFILE_BIT) << version;
    }
    frame_descriptor* frame = frame_begin(window);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->height, 240);
    // A window opened for OpenGL offers no pixel memory; drawing goes through the context.
    EXPECT_EQ(frame->pixels, nullptr);
    glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_TRIANGLES);  // fixed-function drawing: refused by a core profile
    glEnd();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    unsigned char pixel[4] = {};
    // Read while the frame is still open, because the back buffer's contents are undefined once
    // buffers have been swapped.
    glReadPixels(5, 5, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    EXPECT_EQ(pixel[0], 0);
    EXPECT_EQ(pixel[1], 255);
    EXPECT_EQ(pixel[2], 0);
    EXPECT_EQ(frame_end(window), 1);
    EXPECT_EQ(frame_end(window), 0);  // no frame open
}

TEST_P(window_display, open_and_close_log_their_steps_in_order) {
    ASSERT_NE(open(), nullptr);
    window_close_gl(window);
    // Keeps TearDown from closing the same window a second time.
    window = nullptr;
    std::vector<std::string> wanted = {"Options:", " threaded: [" + std::string(GetParam() ? "on" : "off") + "]"};
    // The thread's lines are added at the point where they belong in the sequence, since in_order
    // depends on the order of this list.
    if (GetParam())
        wanted.push_back("Starting message processing thread");
    for (const char* line : {"Creating window", "DirectInput roll call...", "Mouse (Mouse)", "3 axes, 5 keys",
                             "End of DirectInput roll call", "Creating OpenGL context", "Deleting OpenGL context"})
        wanted.push_back(line);
    if (GetParam())
        wanted.push_back("Setting close flag");
    for (const char* line : {"Closing input devices", "Killing Mouse", "Destroying window", "Window shutdown complete"})
        wanted.push_back(line);
    if (GetParam())
        wanted.push_back("Message processing thread done");
    EXPECT_EQ(in_order(wanted), 1) << read_file(log);
    // Checked apart from the ordered list because the rest of this line depends on the desktop's
    // mode.
    EXPECT_NE(read_file(log).find("Registry mode is "), std::string::npos);
}

TEST_P(window_display, typed_keys_give_codes_characters_and_releases) {
    ASSERT_NE(open(), nullptr);
    focus();
    // Right Ctrl by its key code (105): by name xdotool would add Left Ctrl as a modifier.
    xdotool("key --delay 40 a Return Left 105 Pause BackSpace ctrl+a F10 alt+x");
    std::vector<int32_t> stamps;
    auto got = drain(std::chrono::milliseconds(600), &stamps);
    // A character follows its key's press as an event of its own, with its character value as the
    // code and no release. Left Ctrl is 0x101d and Right Ctrl 0x111d, so the right one differs by
    // 0x100. Ctrl+A types character 1 in place of 'a'.
    std::vector<std::pair<uint32_t, int>> want = {
        {0x101e, 1}, {'a', 1},    {0x101e, 0},                            // a
        {0x101c, 1}, {13, 1},     {0x101c, 0},                            // Return
        {0x114b, 1}, {0x114b, 0},                                         // Left
        {0x111d, 1}, {0x111d, 0},                                         // Right Ctrl
        {0x1045, 1}, {0x1045, 0},                                         // Pause
        {0x100e, 1}, {8, 1},      {0x100e, 0},                            // Backspace
        {0x101d, 1}, {0x101e, 1}, {1, 1},      {0x101d, 0}, {0x101e, 0},  // Ctrl+A
        {0x1044, 0},                                                      // F10: only its release
        {0x1038, 0}, {0x102d, 0},                                         // Alt+X: only releases
    };
    EXPECT_EQ(got, want);
    // Stamps may be equal but must not run backwards, and below, the last one must not lie in the
    // future. The check for an empty list matters because back() on an empty vector is undefined.
    for (size_t i = 1; i < stamps.size(); i++)
        EXPECT_LE(stamps[i - 1], stamps[i]);
    if (!stamps.empty()) {
        EXPECT_LE(stamps.back(), time_ms());
    }
}

TEST_P(window_display, a_key_read_late_keeps_the_time_it_arrived) {
    if (!GetParam())
        GTEST_SKIP() << "without the message thread a key arrives when the game pumps";
    ASSERT_NE(open(), nullptr);
    focus();
    xdotool("key x");
    int32_t typed = time_ms();
    time_sleep(0, 200000);  // the game is busy; the message thread takes the key meanwhile
    event_code code;
    int pressed;
    int32_t s, us;
    ASSERT_EQ(event_get_stamped(&window->input, &code, &pressed, &s, &us), 1);
    int32_t popped = time_ms();
    EXPECT_EQ(code, 0x102du);
    // The stamp must be near the typing, not near the read. If typing ended at 5000 and the read
    // came at 5200, the stamp has to fall between 4900 and 5050; a stamp made on reading would be
    // 5200 and fail.
    EXPECT_LE(s * 1000 + us / 1000, popped - 150);
    EXPECT_GE(s * 1000 + us / 1000, typed - 100);
}

TEST_P(window_display, the_close_box_queues_only_the_close_request) {
    ASSERT_NE(open(), nullptr);
    // Clears what opening the window queued, so that the comparison below sees the close request
    // alone.
    drain(std::chrono::milliseconds(100));
    ASSERT_TRUE(send_close_request(x11_window()));
    std::vector<std::pair<uint32_t, int>> got;
    // Collects until the first event shows up. The longer drain afterwards would catch a second
    // event, which must not come.
    eventually([&] {
        auto more = drain(std::chrono::milliseconds(20));
        got.insert(got.end(), more.begin(), more.end());
        return !got.empty();
    });
    auto later = drain(std::chrono::milliseconds(100));
    got.insert(got.end(), later.begin(), later.end());
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{0xdead, 1}}));
    frame_descriptor* frame = frame_begin(window);  // the window stays
    ASSERT_NE(frame, nullptr);
    frame_end(window);
}

TEST_P(window_display, a_windowed_mode_switch_reaches_the_next_frame) {
    ASSERT_NE(open(), nullptr);
    ASSERT_EQ(window_set_mode(window, 400, 300, 0), 1);
    event_code code;
    int pressed;
    event_get(&window->input, &code, &pressed);  // handles the window's messages
    int w = 0, h = 0;
    // Takes the size from a real frame and leaves it in w and h for the failure message. No frame
    // counts as not there yet.
    auto size_seen = [&] {
        frame_descriptor* frame = frame_begin(window);
        if (!frame)
            return false;
        w = frame->width;
        h = frame->height;
        frame_end(window);
        return w == 400 && h == 300;
    };
    // With the message thread the switch happens at some later moment, so the test polls. Without
    // it, the event_get above has already handled the request, and the very next frame must show
    // the new size.
    if (GetParam())
        EXPECT_TRUE(eventually(size_seen)) << w << "x" << h;
    else
        EXPECT_TRUE(size_seen()) << w << "x" << h;
    // Full-screen at the desktop size, then back to a window.
    window_set_mode(window, 0, 0, window_fullscreen);
    EXPECT_TRUE(eventually([&] { return window->fullscreen_active.load(); }));
    window_set_mode(window, 320, 200, 0);
    EXPECT_TRUE(eventually([&] {
        // frame_begin may give null while the modes change, so the size is tested only on a real
        // frame, and only a frame that was opened is ended.
        frame_descriptor* frame = frame_begin(window);
        bool ok = frame && frame->width == 320 && frame->height == 200;
        if (frame)
            frame_end(window);
        return ok;
    }));
    EXPECT_FALSE(window->fullscreen_active);
    window_set_mode(window, 0, 0, 0);  // a window as large as the desktop allows
    EXPECT_TRUE(eventually([&] {
        frame_descriptor* frame = frame_begin(window);
        if (frame) {
            w = frame->width;
            h = frame->height;
            frame_end(window);
        }
        // This test and the full-screen one expect a screen of 1280x1024 and fail on an X server
        // set up with another size.
        return w == 1280 && h == 1024;
    })) << w << "x" << h;
}

TEST_P(window_display, a_frame_keeps_its_size_while_a_switch_waits) {
    if (!GetParam())
        GTEST_SKIP() << "without the message thread a switch happens only when the game pumps";
    ASSERT_NE(open(), nullptr);
    frame_descriptor* frame = frame_begin(window);
    ASSERT_NE(frame, nullptr);
    // Asked for while the frame is open. The frame holds window_mutex until frame_end, and the new
    // size must not show before then.
    window_set_mode(window, 200, 150, 0);
    time_sleep(0, 200000);  // the message thread has long taken the request
    {
        std::lock_guard lock(window->window_mutex);  // recursive: the frame already holds it
        EXPECT_EQ(window->client_width, 320);
        EXPECT_EQ(window->client_height, 240);
    }
    EXPECT_EQ(frame->width, 320);
    // From here on the waiting switch can go through, and a later frame is expected at 200x150.
    frame_end(window);
    EXPECT_TRUE(eventually([&] {
        frame_descriptor* f = frame_begin(window);
        bool ok = f && f->width == 200 && f->height == 150;
        if (f)
            frame_end(window);
        return ok;
    }));
}

TEST_P(window_display, opened_full_screen_at_the_desktop_size) {
    // The full-screen flag travels in the same argument as the colour depth, and a width and
    // height of 0 ask for the desktop's size. Assigning to the member leaves the closing to
    // TearDown.
    window = window_open_gl("Ruttmore test", 0, 0, 24 | window_fullscreen, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->fullscreen_active);
    // The full-screen state is already set when the open returns, but the frame size is given time
    // to follow.
    EXPECT_TRUE(eventually([&] {
        frame_descriptor* f = frame_begin(window);
        bool ok = f && f->width == 1280 && f->height == 1024;
        if (f)
            frame_end(window);
        return ok;
    }));
}

TEST_P(window_display, key_names_come_from_the_layout_with_the_table_behind) {
    ASSERT_NE(open(), nullptr);
    struct row {
        const char* name;
        event_code code;
    } rows[] = {{"Return", 0x101c}, {"Enter", 0x101c}, {"Left Ctrl", 0x101d}, {"right ctrl", 0x111d},
                {"A", 0x101e},      {"Pause", 0x1045}, {"Keypad Enter", 0x111c}};
    // Lookup ignores case, as "right ctrl" shows, and two names can share a code: "Return" and
    // "Enter" both give 0x101c. The other direction has to settle on one of them.
    for (const row& r : rows) {
        // Starts from 0 in each round, so a failed lookup can't pass with the code of the row
        // before.
        event_code code = 0;
        EXPECT_EQ(input_code_from_name(&window->input, &code, r.name), 1) << r.name;
        EXPECT_EQ(code, r.code) << r.name;
    }
    const char* name = input_name_from_code(&window->input, 0x101c);
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "Return");  // the window system's name for the key
}

TEST_P(window_display, test_options_play_a_script_and_end_after_frames) {
    std::string script = dir / "input.txt";
    write_file(script, "# frame, then what\n1 A down\n1 A up\n2 text h\xc3\xa9\n3 Mouse Left down\n"
                       "3 no such key down\n4 Close down\n");
    std::string options = std::string(GetParam() ? "[threaded:yes]" : "") + "[message-box:no][quit-after-frames:4]" +
                          "[input-script:" + script + "]";
    setenv("VEXO_OPTIONS", options.c_str(), 1);
    // SetUp has already reset the options once for its own string; this makes the new string count
    // for the open below.
    options_reset_for_tests();
    ASSERT_NE(open(), nullptr);
    drain(std::chrono::milliseconds(50));
    std::vector<std::vector<std::pair<uint32_t, int>>> per_frame;
    std::vector<int> ends;
    // Events are gathered after each frame_end, so per_frame[0] holds what the script gave for
    // frame 1.
    for (int i = 0; i < 4; i++) {
        ASSERT_NE(frame_begin(window), nullptr);
        ends.push_back(frame_end(window));
        per_frame.push_back(drain(std::chrono::milliseconds(20)));
    }
    using list = std::vector<std::pair<uint32_t, int>>;
    // The text arrives as one press per character, with the two UTF-8 bytes of the accented letter
    // joined into 0xe9. The line that isn't understood adds nothing to frame 3.
    EXPECT_EQ(per_frame, (std::vector<list>{{{0x101e, 1}, {0x101e, 0}}, {{'h', 1}, {0xe9, 1}}, {{0x2000, 1}},
                                            {{0xdead, 1}}}));
    // The fourth frame_end returns 0 because the options ask to quit after four frames.
    EXPECT_EQ(ends, (std::vector<int>{1, 1, 1, 0}));
    EXPECT_EQ(in_order({"Input script line 6 not understood"}), 1) << read_file(log);
}

TEST_P(window_display, fifty_open_close_cycles) {
    for (int i = 0; i < 50; i++) {
        // Kept in a local variable, so the member stays null and TearDown has no window to close.
        platform_window* w = window_open_gl("Ruttmore test", 64, 64, 24, 0, 16, 0, 0);
        ASSERT_NE(w, nullptr) << i;
        pin_loaded_libraries();
        frame_descriptor* frame = frame_begin(w);
        if (frame)
            frame_end(w);
        window_close_gl(w);
    }
}

// Two simulated controllers with 4 axes and 12 buttons each. They must exist before the window
// opens, since the roll call of devices runs during the open, and open() is called afterwards to
// get the handles that move them.
struct virtual_pads {
    int index[2] = {-1, -1};
    SDL_Joystick* joystick[2] = {};
    virtual_pads() {
        // SDL otherwise ignores joystick input while none of its windows has the focus, and this
        // test never focuses its window. It is set before the joystick subsystem starts.
        setenv("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1", 1);
        SDL_InitSubSystem(SDL_INIT_JOYSTICK);
        for (int i = 0; i < 2; i++) {
            SDL_VirtualJoystickDesc desc{};
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = 4;
            desc.nbuttons = 12;
            desc.name = "Test Pad";
            // A device index, or -1 on failure. SDL_JoystickOpen takes this index, while the calls
            // that set axes and buttons take the opened handle.
            index[i] = SDL_JoystickAttachVirtualEx(&desc);
        }
    }
    void open() {
        for (int i = 0; i < 2; i++)
            joystick[i] = SDL_JoystickOpen(index[i]);
    }
    ~virtual_pads() {
        // The handles are still null when a test stopped before calling open().
        for (int i = 0; i < 2; i++)
            if (joystick[i])
                SDL_JoystickClose(joystick[i]);
        // SDL counts the starts of a subsystem, so this gives back only the one made in the
        // constructor.
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
};

TEST_P(window_display, game_controllers_are_named_and_read) {
    virtual_pads pads;
    ASSERT_EQ(pads.index[0], 0) << "a real game controller is attached";
    ASSERT_EQ(pads.index[1], 1);
    ASSERT_NE(open(), nullptr);
    pads.open();
    std::vector<std::string> names;
    // The list ends with a null pointer, and the loop also copes with no list at all.
    for (const char* const* n = window_axis_names(&window->input); n && *n; n++)
        names.push_back(*n);
    EXPECT_EQ(names, (std::vector<std::string>{"Joystick1 axis 0", "Joystick1 axis 1", "Joystick1 axis 2",
                                               "Joystick1 axis 3", "Joystick2 axis 0", "Joystick2 axis 1",
                                               "Joystick2 axis 2", "Joystick2 axis 3"}));
    EXPECT_EQ(in_order({"Joystick 1 (Test Pad)", "4 axes, 12 keys", "axis 0 is absolute", "axis 3 is absolute",
                        "Adding axis \"Joystick1 axis 0\"", "Joystick 2 (Test Pad)", "End of DirectInput roll call"}),
              1)
        << read_file(log);

    SDL_JoystickSetVirtualAxis(pads.joystick[1], 2, -32768);
    axis_handle* axis = axis_open(&window->input, "Joystick2.axis[2]");
    ASSERT_NE(axis, nullptr);
    // The lowest raw value, -32768, reads as -32767, which makes the range symmetric around zero;
    // 1000 passes through unchanged.
    EXPECT_EQ(axis_read(axis), -0x7fff);
    SDL_JoystickSetVirtualAxis(pads.joystick[1], 2, 1000);
    EXPECT_EQ(axis_read(axis), 1000);
    axis_close(axis);

    event_code code = 0;
    // This name counts buttons from 1 while "Joystick1 button 3" counts from 0: the first gives
    // 0x37cb0000, the second 0x37cb0003, the same base plus the button's index.
    ASSERT_EQ(input_code_from_name(&window->input, &code, "joystick-a-1"), 1);
    EXPECT_EQ(code, 0x37cb0000u);
    event_code code3 = 0;
    ASSERT_EQ(input_code_from_name(&window->input, &code3, "Joystick1 button 3"), 1);
    drain(std::chrono::milliseconds(50));
    // Held down across a whole drain, so that press and release are seen as separate changes.
    SDL_JoystickSetVirtualButton(pads.joystick[0], 3, 1);
    auto got = drain(std::chrono::milliseconds(100));
    SDL_JoystickSetVirtualButton(pads.joystick[0], 3, 0);
    auto released = drain(std::chrono::milliseconds(100));
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{code3, 1}}));
    EXPECT_EQ(released, (std::vector<std::pair<uint32_t, int>>{{code3, 0}}));
    EXPECT_EQ(code3, 0x37cb0003u);
}

TEST_P(window_display, cursor_axes_follow_the_pointer_in_client_pixels) {
    ASSERT_NE(open(), nullptr);
    axis_handle* x = axis_open(&window->input, "cursor-x");
    axis_handle* y = axis_open(&window->input, "cursor-y");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(y, nullptr);
    // Placed by the X server relative to the window itself, so nothing here relies on what
    // the window believes its position to be.
    for (auto [px, py] : {std::pair{10, 20}, std::pair{300, 7}, std::pair{-5, 250}}) {
        // The "--" ends xdotool's options, so that -5 is taken as a coordinate, and --sync waits
        // until the pointer has moved.
        xdotool("mousemove --sync --window " + std::to_string(x11_window()) + " -- " + std::to_string(px) + " " +
                std::to_string(py));
        EXPECT_TRUE(eventually([&] { return axis_read(x) == px && axis_read(y) == py; }))
            << px << "," << py << " read " << axis_read(x) << "," << axis_read(y);
    }
    axis_close(x);
    axis_close(y);
}

TEST_P(window_display, the_mouse_gives_its_motion_once) {
    ASSERT_NE(open(), nullptr);
    focus();
    axis_handle* x = axis_open(&window->input, "mouse-x");
    ASSERT_NE(x, nullptr);
    drain(std::chrono::milliseconds(100));
    // Reading takes the motion gathered so far, so this discards whatever came before the move
    // under test.
    axis_read(x);
    xdotool("mousemove_relative --sync 25 0");
    int total = 0;
    EXPECT_TRUE(eventually([&] {
        // The motion may come in pieces, for example 10 and then 15, and each read gives only what
        // is new, so the pieces are added up.
        total += axis_read(x);
        return total >= 25;
    })) << total;
    drain(std::chrono::milliseconds(50));
    EXPECT_EQ(axis_read(x), 0);

    event_code left = 0;
    ASSERT_EQ(input_code_from_name(&window->input, &left, "mouse-left"), 1);
    EXPECT_EQ(left, 0x63270000u);
    xdotool("click 1");
    std::vector<std::pair<uint32_t, int>> got;
    eventually([&] {
        auto more = drain(std::chrono::milliseconds(20));
        got.insert(got.end(), more.begin(), more.end());
        // One click is reported twice, through the window as 0x2000 and through the mouse device
        // under its own code, each with a press and a release.
        return got.size() >= 4;
    });
    // The two sources have no fixed order between them, so the events are sorted before comparing.
    // Pairs sort by code and then by state, which puts each release ahead of its press in the
    // expected list.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<uint32_t, int>>{{0x2000, 0}, {0x2000, 1}, {left, 0}, {left, 1}}));
    axis_close(x);
}

// Bool() supplies false and true, so each test above runs twice, and the lambda turns the value
// into the last part of the test's name.
INSTANTIATE_TEST_SUITE_P(threading, window_display, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "threaded" : "unthreaded"; });

}  // namespace
