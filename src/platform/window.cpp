/*
 * Opens and closes the game window over SDL, turns SDL events into input events for the window's
 * input queue, and brackets drawing with a frame lock. One thread owns SDL video: the opener
 * itself, or, with the "threaded" option, a message thread that creates the window, runs its event
 * loop and destroys it, reporting its progress through a handshake state. Other threads reach the
 * owner by pushing private user events, which the event handler carries out. Drawing goes
 * frame_begin, draw, frame_end, with window_mutex held in between, so a mode change marked by the
 * busy flag waits for the frame to end and then keeps new frames from starting. The same file
 * reads named options from the environment and plays scripted input by frame number.
 */
#include "platform/window.h"

#include <SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sched.h>

#include "platform/scancodes.h"

namespace {

// Private messages to the window's owner thread, as SDL user events (their `code`).
enum private_message : int32_t {
    message_close = 0x8001,
    // This message and the next carry the wanted size in data1, width in the upper 16 bits and
    // height in the lower 16, as window_set_mode packs it.
    message_fullscreen = 0x8006,
    message_windowed = 0x8007,
    message_mouse_acquire = 0x8010,
    message_mouse_release = 0x8011,
};

// The window layer's state, shared by every window of the process.
struct window_state {
    uint32_t private_event_type = 0;  // SDL's event type for the private messages, 0 until registered
    // Later windows reuse the first reading; window_reset_for_tests clears this so that the
    // options are read again.
    bool options_read = false;        // the window options were read and logged
    bool option_threaded = false;     // "threaded": a message thread owns SDL video
    bool fatal_registered = false;    // the fatal close is registered with the platform core
    // Set as the last step of a successful open, so it names the window opened most recently;
    // window_close takes it back.
    std::atomic<platform_window*> open_window{nullptr};  // closed by the fatal close
};
constinit window_state windowing;

// Queues a request for the thread that runs the window's event loop. SDL_PushEvent may be called
// from another thread, and the event wakes a loop sleeping in SDL_WaitEventTimeout. The caller
// does not wait for the request to be carried out.
void push_private(platform_window* window, int32_t message, int32_t data) {
    SDL_Event e{};
    e.type = windowing.private_event_type;
    e.user.code = message;
    e.user.windowID = window->sdl_window_id;
    e.user.data1 = reinterpret_cast<void*>(intptr_t(data));
    SDL_PushEvent(&e);
}

// Taking window_mutex makes the caller wait until an open frame reaches frame_end. Once busy is
// set, frame_begin returns null until it is cleared, so the window can be changed without the
// mutex being held throughout.
void set_busy(platform_window* window, bool busy) {
    std::lock_guard lock(window->window_mutex);
    window->busy = busy;
}

// A minimized or hidden window counts as not visible, and frame_begin then hands out no frames.
void update_visibility(platform_window* window) {
    uint32_t flags = SDL_GetWindowFlags(window->sdl_window);
    window->visible = !(flags & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN));
}

void update_origin(platform_window* window) {
    int x = 0, y = 0;
    SDL_GetWindowPosition(window->sdl_window, &x, &y);
    window->origin_x = x;
    window->origin_y = y;
}

// The client size as the window now has it, recorded for the next frames.
void record_client_size(platform_window* window) {
    int w = 0, h = 0;
    // Tests want_gl, not has_gl, because window_create calls this before the GL context exists.
    // The drawable size is in pixels and can differ from the window size on a high-density
    // display.
    if (window->want_gl)
        SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
    else
        SDL_GetWindowSize(window->sdl_window, &w, &h);
    std::lock_guard lock(window->window_mutex);
    window->client_width = w;
    window->client_height = h;
}

// The mode of the first display. When SDL can't tell, 640x480 with 0 bits stands in, so callers
// that derive a size from it still get a non-zero one.
display_mode desktop_mode_or_default() {
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0)
        return {m.w, m.h, int32_t(SDL_BITSPERPIXEL(m.format))};
    return {640, 480, 0};
}

// Must run before SDL_CreateWindow, since SDL picks the window's pixel format from these
// attributes. The reset drops what an earlier window asked for. Colour depths other than 15, 16
// and 8 get 8 bits per channel.
void set_gl_attributes(const platform_window* window) {
    SDL_GL_ResetAttributes();
    int bits = window->colour_bits;
    int r = 8, g = 8, b = 8;
    if (bits == 15)
        r = g = b = 5;
    else if (bits == 16)
        r = 5, g = 6, b = 5;
    else if (bits == 8)
        r = 3, g = 3, b = 2;
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, window->gl_alpha);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, window->gl_depth);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, window->gl_stencil);
    // The accumulation bits are shared out over four channels and alpha takes the remainder: 32
    // gives 8, 8, 8, 8, while 30 gives 7, 7, 7, 9.
    int accum = window->gl_accum / 4;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, window->gl_accum - 3 * accum);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    // The game draws with the fixed-function pipeline: never a core profile.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
}

// Creates the SDL window on the thread that owns video; false with the reason logged.
bool window_create(platform_window* window, int32_t width, int32_t height) {
    // The hints come before the video start because SDL reads the signal handler hint while it
    // initialises. With it set, SDL leaves SIGINT and SIGTERM alone. The second hint stops SDL
    // from adding a quit event when the last window closes; the close request arrives as a window
    // event instead.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        log_printf("SDL video: %s\n", SDL_GetError());
        log_error("Can't create window!\n");
        return false;
    }
    // One event type serves the whole process; a later window finds it registered and reuses it.
    if (!windowing.private_event_type)
        windowing.private_event_type = SDL_RegisterEvents(1);
    if (window->want_gl)
        set_gl_attributes(window);
    // A zero in either dimension means the desktop size, replacing both values.
    if (width == 0 || height == 0) {
        display_mode desktop = desktop_mode_or_default();
        width = desktop.width;
        height = desktop.height;
    }
    uint32_t flags = SDL_WINDOW_SHOWN;
    if (window->want_gl)
        flags |= SDL_WINDOW_OPENGL;
    if (window->can_switch)
        flags |= SDL_WINDOW_RESIZABLE;
    log_printf("Creating window\n");
    window->sdl_window = SDL_CreateWindow(window->title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, flags);
    if (!window->sdl_window) {
        log_printf("SDL window: %s\n", SDL_GetError());
        log_error("Can't create window!\n");
        // Each failure exit after the video start gives its SDL_InitSubSystem back, because SDL
        // counts these calls and window_destroy won't run for a window that was not created.
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    window->sdl_window_id = SDL_GetWindowID(window->sdl_window);
    window->cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    if (window->cursor)
        SDL_SetCursor(window->cursor);
    // The window is first made as an ordinary one and then switched. display_set_mode may pick
    // another size than the one asked for, so the client size is recorded further down, after the
    // switch.
    if (window->fullscreen_requested) {
        display_set_mode(window, width, height);
        window->fullscreen_active = true;
    }
    SDL_SetWindowData(window->sdl_window, "platform_window", window);
    if (SDL_GetWindowData(window->sdl_window, "platform_window") != window) {
        log_error("Can't set window user data\n");
        SDL_DestroyWindow(window->sdl_window);
        window->sdl_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    SDL_RaiseWindow(window->sdl_window);
    // Text input must be on for SDL to send the SDL_TEXTINPUT events from which typed characters
    // are made.
    SDL_StartTextInput();
    record_client_size(window);
    update_visibility(window);
    update_origin(window);
    return true;
}

// Tears the window down on the thread that owns video.
void window_destroy(platform_window* window) {
    // Input and devices are closed while the SDL window still exists. This also closes the input
    // on the normal path, so open_window_with closes it itself just where window creation failed.
    window_input_close(&window->input);
    devices_shutdown(window);
    if (window->sdl_window) {
        log_printf("Destroying window\n");
        SDL_DestroyWindow(window->sdl_window);
        window->sdl_window = nullptr;
    }
    if (window->cursor)
        SDL_FreeCursor(window->cursor);
    window->cursor = nullptr;
    // Balances the SDL_InitSubSystem in window_create.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    log_printf("Window shutdown complete\n");
}

// A window opened with window_fixed ignores the request, apart from the short busy period. The new
// client size is recorded before busy is cleared, so the next frame already sees it.
void go_fullscreen(platform_window* window, int32_t width, int32_t height) {
    set_busy(window, true);
    if (window->can_switch) {
        display_set_mode(window, width, height);
        window->fullscreen_active = true;
        record_client_size(window);
    }
    set_busy(window, false);
}

void go_windowed(platform_window* window, int32_t width, int32_t height) {
    set_busy(window, true);
    // Cleared first, so that later focus changes are no longer treated as those of a full-screen
    // window.
    window->fullscreen_active = false;
    if (window->can_switch) {
        // Full-screen is left and the border restored before the size is worked out: the border
        // widths are needed below, and SDL_SetWindowSize is meant for a window that is not
        // full-screen.
        SDL_SetWindowFullscreen(window->sdl_window, 0);
        SDL_SetWindowBordered(window->sdl_window, SDL_TRUE);
        SDL_SetWindowResizable(window->sdl_window, SDL_TRUE);
        if (width == 0 || height == 0) {
            display_mode desktop = desktop_mode_or_default();
            int top = 0, left = 0, bottom = 0, right = 0;
            SDL_GetWindowBordersSize(window->sdl_window, &top, &left, &bottom, &right);
            // Leaves room for the border so that the whole window fits the desktop: 1920x1080 with
            // borders of 4 left, 4 right, 24 top and 4 bottom gives a client area of 1912x1052.
            width = desktop.width - left - right;
            height = desktop.height - top - bottom;
        }
        SDL_SetWindowSize(window->sdl_window, width, height);
        SDL_ShowWindow(window->sdl_window);
        record_client_size(window);
        update_origin(window);
    }
    set_busy(window, false);
}

// Splits the millisecond stamp into seconds and microseconds: 12345 ms becomes 12 s and 345000 us.
// Events marked stamp_now skip this and go through window_post_event_now.
void post_translated(platform_window* window, const translated_event& t, int32_t stamp_ms) {
    if (t.stamp_now)
        window_post_event_now(&window->input, t.code, t.pressed);
    else
        window_post_event(&window->input, t.code, t.pressed, stamp_ms / 1000, stamp_ms % 1000 * 1000);
}

// The window procedure: one SDL event, on the thread that owns the window.
void handle_event(platform_window* window, const SDL_Event& e) {
    // Once closing has begun, remaining events are dropped, so nothing more is posted to an input
    // queue about to be closed.
    if (window->close_flag)
        return;
    if (e.type == windowing.private_event_type) {
        int32_t data = int32_t(reinterpret_cast<intptr_t>(e.user.data1));
        switch (e.user.code) {
        case message_close: window->close_flag = true; break;
        // Unpacks the size. The mask after the shift matters because data is signed: a width of
        // 32768 or more makes it negative, and the shift alone would then give a negative width.
        case message_fullscreen: go_fullscreen(window, data >> 16 & 0xffff, data & 0xffff); break;
        case message_windowed: go_windowed(window, data >> 16 & 0xffff, data & 0xffff); break;
        case message_mouse_acquire:
        case message_mouse_release:
            mouse_device_set_relative(window, e.user.code == message_mouse_acquire);
            break;
        }
        // Private messages end here and reach neither the mouse device nor the translation below.
        return;
    }
    if (e.type == SDL_WINDOWEVENT) {
        switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            if (window->has_gl) {
                // frame_begin copies the client size under the same mutex, so a frame never sees a
                // new width with an old height. The resize waits for an open frame to end.
                std::lock_guard lock(window->window_mutex);
                int w = 0, h = 0;
                SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
                window->client_width = w;
                window->client_height = h;
            }
            log_printf("WM_SIZE message %dx%d\n", e.window.data1, e.window.data2);
            break;
        case SDL_WINDOWEVENT_MOVED: update_origin(window); break;
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_HIDDEN:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_EXPOSED: update_visibility(window); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            window->focused = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            // SDL leaves full-screen (and minimises) on focus loss and re-enters it on return;
            // no frame is drawn across the change.
            if (window->fullscreen_active) {
                // Setting busy waits for an open frame to finish, and visible is then brought up
                // to date before frames may start again. After a minimise, frame_begin returns
                // null from here on.
                set_busy(window, true);
                update_visibility(window);
                set_busy(window, false);
            }
            break;
        }
    }
    // Window events fall through to here as well: the close request becomes an input event in
    // window_translate_event.
    mouse_device_feed(window, e);
    translated_event out[translated_events_max];
    int n = window_translate_event(e, &window->key_modifiers, out);
    if (n == 0)
        return;
    int32_t now = time_ms();
    // SDL stamps events with its own tick count, so the stamp is moved to the clock of time_ms.
    // Events made from the same SDL event share one stamp.
    int32_t stamp = window_stamp_from_sdl(e.common.timestamp, SDL_GetTicks(), now);
    for (int i = 0; i < n; i++)
        post_translated(window, out[i], stamp);
}

void pump_messages(platform_window* window) {
    SDL_Event e;
    while (SDL_PollEvent(&e))
        handle_event(window, e);
}

// States go from 1 (window created) to 3 (window destroyed), or to 2 when creation failed. The
// change and the wake-up happen under the mutex, so a waiter can't miss them.
void set_handshake(platform_window* window, int state) {
    std::lock_guard lock(window->handshake_mutex);
    window->handshake_state = state;
    window->handshake.notify_all();
}

// Creation, event loop and destruction run on this one thread, since SDL expects the thread that
// started video to handle its events. After a failed creation it reports state 2 and ends, leaving
// the platform_window for open_window_with to delete.
int window_thread(void* argument) {
    auto* window = static_cast<platform_window*>(argument);
    window->window_thread_id = std::this_thread::get_id();
    if (!window_create(window, window->open_width, window->open_height)) {
        set_handshake(window, 2);
        return 0;
    }
    set_handshake(window, 1);
    SDL_Event e;
    while (!window->close_flag) {
        // The 100 ms limit bounds how long a set close_flag can go unnoticed, even when no event
        // arrives.
        if (SDL_WaitEventTimeout(&e, 100))
            handle_event(window, e);
    }
    window_destroy(window);
    set_handshake(window, 3);
    return 0;
}

// Waits for the message thread to reach a state; false when it does not within the time.
bool wait_handshake(platform_window* window, int at_least, std::chrono::milliseconds timeout) {
    std::unique_lock lock(window->handshake_mutex);
    // Waits for at_least, not for an exact state, so that the opener waiting for 1 also wakes on
    // 2, the failure. The predicate is checked before sleeping, so a state reached earlier returns
    // at once.
    return window->handshake.wait_for(lock, timeout, [&] { return window->handshake_state >= at_least; });
}

// The window system's name for a set-1 scan code in the current layout; printable ASCII only
// reaches the table (the input side filters).
const char* system_key_name(int scan_code) {
    // Returns null for a scan code with no SDL counterpart. Going through the key code rather than
    // naming the scan code makes the result follow the user's keyboard layout.
    SDL_Scancode sc = scancode_from_set1(scan_code);
    if (sc == SDL_SCANCODE_UNKNOWN)
        return nullptr;
    return SDL_GetKeyName(SDL_GetKeyFromScancode(sc));
}

void pump_callback(platform_window* window) { window_pump(window); }


void close_open_window_on_fatal() {
    // Closes with window_close_gl, which also copes with a window that has no context. Does
    // nothing when no window is recorded.
    if (platform_window* window = windowing.open_window.load())
        window_close_gl(window);
}

// What window_open_gl asks for beyond a plain window.
struct gl_request {
    int32_t alpha, depth, stencil, accumulation;
};

// The shared part of both open calls; gl is null for a plain window. A failure undoes the steps
// taken so far and returns null, so the caller gets either a complete window or nothing.
platform_window* open_window_with(const char* title, int32_t width, int32_t height, int32_t flags,
                                  const gl_request* gl) {
    display_modes();
    if (!windowing.options_read) {
        windowing.options_read = true;
        option_bool("fullscreen", 0);
        windowing.option_threaded = option_bool("threaded", 0);
        log_printf("Options:\n");
        log_printf("%10s [%s]\n", "threaded:", windowing.option_threaded ? "on" : "off");
    }
    auto* window = new (std::nothrow) platform_window;
    if (!window)
        return nullptr;
    window->title = title ? title : "";
    // The low byte of flags is the colour depth; the window_ flags are tested separately.
    window->colour_bits = flags & 0xff;
    window->open_flags = flags;
    window->can_switch = !(flags & window_fixed);
    window->fullscreen_requested = flags & window_fullscreen;
    window->threaded = windowing.option_threaded;
    window->opener_thread = std::this_thread::get_id();
    if (gl) {
        window->want_gl = true;
        window->gl_alpha = gl->alpha;
        window->gl_depth = gl->depth;
        window->gl_stencil = gl->stencil;
        window->gl_accum = gl->accumulation;
    }
    // The input is opened before the window or its thread exists, because events can be posted to
    // it as soon as the window is there.
    if (!window_input_open(&window->input, window, pump_callback)) {
        delete window;
        return nullptr;
    }
    if (window->threaded) {
        log_printf("Starting message processing thread\n");
        // The size is stored in the window before the thread starts, since the thread gets nothing
        // but this pointer.
        window->open_width = width;
        window->open_height = height;
        window->thread = SDL_CreateThread(window_thread, "window", window);
        if (!window->thread) {
            log_error("Can't create thread!\n");
            window_input_close(&window->input);
            delete window;
            return nullptr;
        }
        // In effect a wait without limit: window_thread reports 1 or 2 as soon as window_create
        // returns.
        wait_handshake(window, 1, std::chrono::hours(24));
        if (window->handshake_state != 1) {
            // The thread returns by itself after reporting a failure. It is joined before the
            // delete because it still uses the window while signalling.
            SDL_WaitThread(window->thread, nullptr);
            window_input_close(&window->input);
            delete window;
            return nullptr;
        }
    } else {
        window->window_thread_id = window->opener_thread;
        if (!window_create(window, width, height)) {
            window_input_close(&window->input);
            delete window;
            return nullptr;
        }
    }
    devices_init(window);
    window_axis_names_finish(&window->input);
    key_names_set_system_source(system_key_name);
    // Test options, for runs of the game without a person at the keyboard.
    window->quit_after_frames = option_int("quit-after-frames", 0);
    std::string script = option_text("input-script");
    if (!script.empty())
        window->script = input_script_read(&window->input, script.c_str(), &window->script_axes);
    // One registration serves later windows too, because the callback looks up open_window when it
    // runs.
    if (!windowing.fatal_registered) {
        windowing.fatal_registered = true;
        platform_on_fatal(close_open_window_on_fatal);
    }
    windowing.open_window = window;
    return window;
}


}  // namespace

// Finds "[name:value]" in the environment variable and returns the value. With
// "[threaded:1][input-script:a.txt]", the name input-script gives "a.txt". The bracket and colon
// in the key keep a name from matching inside a longer one. The first match wins, and a missing
// closing bracket yields the rest of the string.
std::string option_text(const char* name) {
    const char* options = getenv("VEXO_OPTIONS");
    if (!options)
        return {};
    std::string key = std::string("[") + name + ":";
    const char* hit = strstr(options, key.c_str());
    if (!hit)
        return {};
    hit += key.size();
    const char* end = strchr(hit, ']');
    return end ? std::string(hit, end) : std::string(hit);
}

// Reads lines of a frame number followed by "text ...", "axis N VALUE" or an input name with
// "down" or "up". Blank lines and those starting with # are skipped, and a line that fits no form
// is logged without stopping the reading. A file that can't be opened gives an empty script.
std::vector<scripted_event> input_script_read(window_input* input, const char* path,
                                               std::vector<scripted_axis>* axes) {
    std::vector<scripted_event> script;
    FILE* f = fopen(path, "r");
    if (!f) {
        log_printf("Can't open input script %s\n", path);
        return script;
    }
    char line[512];
    for (int number = 1; fgets(line, sizeof line, f); number++) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        if (text.empty() || text[0] == '#')
            continue;
        int frame = 0, used = 0;
        // %n records where the rest of the line starts: "30 text hi" gives frame 30 and used 3,
        // leaving "text hi".
        bool ok = sscanf(text.c_str(), "%d %n", &frame, &used) == 1 && frame >= 0;
        std::string rest = ok ? text.substr(size_t(used)) : "";
        if (ok && rest.compare(0, 5, "text ") == 0) {
            uint8_t chars[256];
            int n = typed_characters_from_text(rest.c_str() + 5, chars, int(sizeof chars));
            // The characters share one frame number, so the whole text is sent in a single frame,
            // in order. At most 256 characters are taken from a line.
            for (int i = 0; i < n; i++)
                script.push_back({frame, chars[i], 1});
            continue;
        }
        int axis = 0, value = 0, axis_used = 0;
        // axis_used must equal the length of the rest, which rejects trailing text that sscanf
        // would ignore. The value range is that of a 16-bit integer, so the cast in frame_begin
        // loses nothing.
        if (ok && axes && sscanf(rest.c_str(), "axis %d %d%n", &axis, &value, &axis_used) == 2 &&
            size_t(axis_used) == rest.size() && axis >= 0 && value >= -32768 && value <= 32767) {
            axes->push_back({frame, axis, value});
            continue;
        }
        // Splits at the last blank, so an input name may itself contain blanks.
        size_t blank = rest.rfind(' ');
        std::string name = blank == std::string::npos ? "" : rest.substr(0, blank);
        std::string action = blank == std::string::npos ? "" : rest.substr(blank + 1);
        event_code code = 0;
        if (ok && (action == "down" || action == "up") && input_code_from_name(input, &code, name.c_str())) {
            script.push_back({frame, code, action == "down"});
            // As from the keyboard: Tab, Enter, Backspace, Esc and Delete also type their character.
            if (action == "down" && code >= event_key_base && code < event_key_base + 0x1000) {
                const int typed = typed_control_character(int32_t(code - event_key_base), 0, 0, 0);
                if (typed > 0)
                    script.push_back({frame, event_code(typed), 1});
            }
            continue;
        }
        log_printf("Input script line %d not understood\n", number);
    }
    fclose(f);
    // The sort lets frame_begin play the script with a single forward index. It has to be stable:
    // events of the same frame keep their file order, so a key press still comes before the
    // character it types.
    std::stable_sort(script.begin(), script.end(),
                     [](const scripted_event& a, const scripted_event& b) { return a.frame < b.frame; });
    if (axes)
        std::stable_sort(axes->begin(), axes->end(),
                         [](const scripted_axis& a, const scripted_axis& b) { return a.frame < b.frame; });
    return script;
}

// Converts an SDL tick stamp to the clock of now_ms by way of the event's age. With a stamp of
// 0xfffffff0 and SDL now at 0x10, the age is 32 ms, so a now_ms of 5000 gives 4968.
int32_t window_stamp_from_sdl(uint32_t sdl_ms, uint32_t sdl_now_ms, int32_t now_ms) {
    uint32_t age = sdl_now_ms - sdl_ms;  // modular: SDL's 32-bit tick count may wrap
    if (age > 0x7fffffffu)
        age = 0;  // stamped "after" now: treat as now
    return int32_t(int64_t(now_ms) - int64_t(age));
}

// Writes the input events for one SDL event to out and returns their number, 0 when it means
// nothing to the game. A key press can give two events, the key and a control character; ordinary
// characters come from SDL_TEXTINPUT instead. modifiers carries state between calls, because a
// text event has no modifier field of its own.
int window_translate_event(const SDL_Event& e, uint16_t* modifiers, translated_event out[translated_events_max]) {
    int n = 0;
    switch (e.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
        const SDL_Keysym& key = e.key.keysym;
        *modifiers = key.mod;
        uint32_t scan = scancode_to_set1(key.scancode);
        bool pressed = e.type == SDL_KEYDOWN;
        if (!pressed) {
            // A release always gets through, so that no control stays held.
            if (scan)
                out[n++] = {0x1000 + scan, 0, 0};
            break;
        }
        bool alt = key.mod & KMOD_ALT;
        bool ctrl = key.mod & KMOD_CTRL;
        // What the window system keeps for its menus: Alt itself, F10, and Alt combinations
        // (Ctrl+Alt is AltGr and stays ordinary typing).
        bool system_key = key.sym == SDLK_LALT || key.sym == SDLK_RALT || key.scancode == SDL_SCANCODE_F10 ||
                          (alt && !ctrl);
        if (system_key)
            break;
        if (scan)
            out[n++] = {0x1000 + scan, 1, 0};
        // Limits the key code to ASCII below Delete. SDL's codes for keys without a character lie
        // far above that and become 0.
        int32_t key_character = key.sym > 0 && key.sym < 0x7f ? key.sym : 0;
        int c = typed_control_character(int32_t(scan), key_character, ctrl, alt);
        if (c > 0)
            out[n++] = {uint32_t(c), 1, 0};
        break;
    }
    case SDL_TEXTINPUT: {
        bool alt = *modifiers & KMOD_ALT;
        bool ctrl = *modifiers & KMOD_CTRL;
        if (alt != ctrl)
            break;  // Alt alone is a system key; Ctrl alone makes control characters, not text
        uint8_t chars[translated_events_max];
        int count = typed_characters_from_text(e.text.text, chars, translated_events_max);
        for (int i = 0; i < count; i++)
            out[n++] = {chars[i], 1, 0};
        break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        int pressed = e.type == SDL_MOUSEBUTTONDOWN;
        // SDL also makes mouse events out of touches; those are ignored.
        if (e.button.which == SDL_TOUCH_MOUSEID)
            break;
        if (e.button.button == SDL_BUTTON_LEFT)
            out[n++] = {0x2000, pressed, 0};
        else if (e.button.button == SDL_BUTTON_MIDDLE)
            out[n++] = {0x2001, pressed, 0};
        else if (e.button.button == SDL_BUTTON_RIGHT)
            out[n++] = {0x2002, pressed, 0};
        break;
    }
    case SDL_WINDOWEVENT:
        // The close request is passed to the game as an input event; the window itself stays open
        // until window_close. The last field asks for a stamp taken when it is posted.
        if (e.window.event == SDL_WINDOWEVENT_CLOSE)
            out[n++] = {0xdead, 1, 1};
        break;
    }
    return n;
}

// Chooses the full-screen size and applies it to the window, returning 1 on success and 0 when SDL
// refuses. A zero in either dimension selects the desktop mode. The chosen size is stored even
// when there is no SDL window yet.
int display_set_mode(platform_window* window, int32_t width, int32_t height) {
    display_mode desktop = desktop_mode_or_default();
    if (width != 0 && height != 0) {
        display_mode m = display_mode_pick(display_modes(), width, height, desktop);
        window->fullscreen_width = m.width;
        window->fullscreen_height = m.height;
        if (!window->sdl_window)
            return 1;
        // At the desktop's size no display mode switch is needed, so SDL's desktop full-screen is
        // used; other sizes set the display mode first and then enter real full-screen.
        if (m.width == desktop.width && m.height == desktop.height)
            return SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
        SDL_DisplayMode mode{};
        mode.w = m.width;
        mode.h = m.height;
        if (SDL_SetWindowDisplayMode(window->sdl_window, &mode) != 0)
            return 0;
        return SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN) == 0;
    }
    window->fullscreen_width = desktop.width;
    window->fullscreen_height = desktop.height;
    if (!window->sdl_window)
        return 1;
    // The desktop's own mode: a full-screen window stays full-screen, at the desktop size.
    if (window->fullscreen_active || (SDL_GetWindowFlags(window->sdl_window) & SDL_WINDOW_FULLSCREEN))
        return SDL_SetWindowFullscreen(window->sdl_window, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    return 1;
}

platform_window* window_open(const char* title, int32_t width, int32_t height, int32_t flags) {
    return open_window_with(title, width, height, flags, nullptr);
}

platform_window* window_open_gl(const char* title, int32_t width, int32_t height, int32_t flags, int32_t alpha_bits,
                                int32_t depth_bits, int32_t stencil_bits, int32_t accumulation_bits) {
    // The visual is fixed when the X window is made, so the pixel format goes in with it.
    if ((flags & 0xff) == 32)
        flags = (flags & ~0xff) | 24;
    gl_request gl{alpha_bits, depth_bits, stencil_bits, accumulation_bits};
    platform_window* window = open_window_with(title, width, height, flags, &gl);
    if (!window)
        return nullptr;
    log_printf("Creating OpenGL context\n");
    // A GL context is current on one thread at a time, and it is made current here, on the
    // opener's thread. Drawing and frame_end's buffer swap therefore belong on this thread, even
    // when a message thread owns the window.
    window->gl_context = SDL_GL_CreateContext(window->sdl_window);
    if (!window->gl_context) {
        log_printf("SDL: %s\n", SDL_GetError());
        log_printf("Couldn't create OpenGL context\n");
        // window_close is enough here, as there is no context to delete.
        window_close(window);
        return nullptr;
    }
    SDL_GL_MakeCurrent(window->sdl_window, window->gl_context);
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window->sdl_window, &w, &h);
    {
        std::lock_guard lock(window->window_mutex);
        window->client_width = w;
        window->client_height = h;
    }
    // Set after the context exists; from then on size changes are recorded by the event handler.
    window->has_gl = true;
    return window;
}

// Closes and deletes the window, after which the pointer must not be used; null is accepted. It
// does not delete a GL context, so a window with one goes through window_close_gl.
void window_close(platform_window* window) {
    if (!window)
        return;
    platform_window* expected = window;
    // Clears the record if it still names this window; one opened later stays recorded.
    windowing.open_window.compare_exchange_strong(expected, nullptr);
    if (window->frame_open) {
        window->frame_open = false;
        // A close can come between frame_begin and frame_end. Without this unlock a message thread
        // waiting in set_busy could not go on to finish, and the mutex would be destroyed while
        // locked.
        window->window_mutex.unlock();
    }
    if (window->threaded) {
        log_printf("Setting close flag\n");
        window->close_flag = true;
        // The flag alone would end the loop at its next timeout; the message wakes it at once.
        push_private(window, message_close, 0);
        if (wait_handshake(window, 3, std::chrono::seconds(10))) {
            // State 3 is reported by the thread while it still uses the window's mutex, so the
            // delete below has to wait for the join.
            SDL_WaitThread(window->thread, nullptr);
        } else {
            // The thread is stuck inside the window system; leave it rather than hang the game.
            log_printf("Message processing thread did not finish\n");
            SDL_DetachThread(window->thread);
            log_printf("Message processing thread done\n");
            // Returns without deleting the window, because the detached thread may still use it.
            return;
        }
        log_printf("Message processing thread done\n");
    } else {
        window->close_flag = true;
        window_destroy(window);
    }
    delete window;
}

// The context goes before the window it was made for. has_gl is cleared first so that the event
// handler stops asking for a drawable size.
void window_close_gl(platform_window* window) {
    if (!window)
        return;
    if (window->gl_context) {
        log_printf("Deleting OpenGL context\n");
        window->has_gl = false;
        SDL_GL_MakeCurrent(window->sdl_window, nullptr);
        SDL_GL_DeleteContext(window->gl_context);
        window->gl_context = nullptr;
    }
    window_close(window);
}

// Starts a frame and returns its descriptor, or null when nothing should be drawn: no context,
// window not visible, or a mode change under way. On success window_mutex stays locked, so each
// non-null result needs a frame_end on the same thread. The size in the descriptor holds for the
// whole frame.
frame_descriptor* frame_begin(platform_window* window) {
    if (!window || !window->gl_context || !window->visible)
        return nullptr;
    window->window_mutex.lock();
    if (window->busy) {
        window->window_mutex.unlock();
        return nullptr;
    }
    window->frame = {.pixels = nullptr, .width = window->client_width, .height = window->client_height,
                     .pitch = 0, .reserved = 0};
    window->frame_open = true;
    window->frames_begun++;
    // Sends the scripted events due by now. Comparing with <= means several events for one frame
    // go out together, and one with an earlier frame number is not left blocking the queue. Calls
    // that return null do not advance the count.
    while (window->script_next < window->script.size() &&
           window->script[window->script_next].frame <= window->frames_begun) {
        const scripted_event& e = window->script[window->script_next++];
        window_post_event_now(&window->input, e.code, e.pressed);
    }
    while (window->script_axes_next < window->script_axes.size() &&
           window->script_axes[window->script_axes_next].frame <= window->frames_begun) {
        const scripted_axis& a = window->script_axes[window->script_axes_next++];
        // Without a test joystick the axis entries are still used up, so the index keeps pace with
        // the frames.
        if (window->test_joystick)
            SDL_JoystickSetVirtualAxis(window->test_joystick, a.axis, int16_t(a.value));
    }
    return &window->frame;
}

// Shows the frame and releases the mutex taken by frame_begin; returns 0 without doing anything
// when no frame is open. The swap comes before the unlock, so the window can't change mode in the
// middle of it.
int frame_end(platform_window* window) {
    if (!window || !window->gl_context || !window->frame_open)
        return 0;
    SDL_GL_SwapWindow(window->sdl_window);
    window->frame_open = false;
    window->window_mutex.unlock();
    window->frames_shown++;
    // With quit-after-frames at 3, the third frame is still shown and its call returns 0; zero or
    // a negative value turns this off.
    if (window->quit_after_frames > 0 && window->frames_shown >= window->quit_after_frames)
        return 0;  // as a failed swap: the game shuts down
    return 1;
}

int window_set_mode(platform_window* window, int32_t width, int32_t height, int32_t flags) {
    // Packs both dimensions into one message value: 1024x768 becomes 1024 * 65536 + 768 =
    // 67109632. The 1 returned below means the request was queued; the size changes when the owner
    // thread handles it.
    int32_t size = (width & 0xffff) << 16 | (height & 0xffff);
    push_private(window, flags & window_fullscreen ? message_fullscreen : message_windowed, size);
    return 1;
}

void* window_native_handle(platform_window*) { return nullptr; }

// Handles waiting events when the caller's thread owns the window. In threaded mode the message
// thread does that, so the caller just gives up its time slice, which keeps a polling loop from
// crowding that thread out.
void window_pump(platform_window* window) {
    if (window->threaded) {
        sched_yield();
        return;
    }
    SDL_PumpEvents();
    pump_messages(window);
}

window_input* window_input_of(platform_window* window) { return &window->input; }

// The mouse mode is changed on the thread that owns the window: directly when called there,
// otherwise by a message, in which case the change comes later.
void window_request_relative_mouse(platform_window* window, bool on) {
    if (std::this_thread::get_id() == window->window_thread_id)
        mouse_device_set_relative(window, on);
    else
        push_private(window, on ? message_mouse_acquire : message_mouse_release, 0);
}

// The registered event type and the fatal callback are kept, since both are set up once per
// process.
void window_reset_for_tests() {
    windowing.options_read = false;
    windowing.option_threaded = false;
    display_modes_reset_for_tests();
}
