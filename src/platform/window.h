// The game's one window: an SDL window with an OpenGL compatibility context, the display
// modes, frames, and the translation of window-system input into the event queue. With the
// option "threaded" a message thread owns SDL video and handles the window's messages.
#pragma once

#include <SDL_events.h>
#include <SDL_thread.h>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core.h"
#include "platform/input.h"

// Open flags (the low 8 bits are the colour depth).
inline constexpr int32_t window_fixed = 0x100;       // cannot switch between full-screen and windowed
inline constexpr int32_t window_fullscreen = 0x200;  // start (or switch to) full-screen

// What the game draws into between frame_begin and frame_end; pixels and pitch stay 0 for OpenGL.
struct frame_descriptor {
    void* pixels;
    int32_t width;
    int32_t height;
    int32_t pitch;
    int32_t reserved;
};

// One display mode of the list.
struct display_mode {
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
};

// A mode as the system reports it, with its refresh rate (0 when unknown).
struct display_mode_report {
    int32_t width;
    int32_t height;
    int32_t bits_per_pixel;
    int32_t refresh;
};

// One line of an input script: an event posted when the given frame begins.
struct scripted_event {
    int32_t frame;
    event_code code;
    int pressed;
};

// One axis line of an input script, "<frame> axis <n> <value>": the test joystick's axis n
// reads value (-32768..32767) from that frame on.
struct scripted_axis {
    int32_t frame;
    int axis;
    int value;
};

// The game's window. The queue, devices and axis names live in `input`.
struct platform_window {
    SDL_Window* sdl_window = nullptr;
    uint32_t sdl_window_id = 0;
    SDL_GLContext gl_context = nullptr;
    SDL_Cursor* cursor = nullptr;
    frame_descriptor frame{};
    int32_t client_width = 0;   // guarded by window_mutex
    int32_t client_height = 0;  // guarded by window_mutex
    int32_t colour_bits = 0;
    int32_t fullscreen_width = 0;
    int32_t fullscreen_height = 0;
    std::string title;
    std::thread::id opener_thread;
    std::thread::id window_thread_id;
    std::recursive_mutex window_mutex;  // held from frame_begin to frame_end and for size changes
    window_input input{};               // event queue and mutex, devices, axis names
    int32_t open_flags = 0;
    std::atomic<bool> close_flag{false};
    std::atomic<bool> busy{false};
    std::atomic<bool> fullscreen_active{false};
    std::atomic<bool> visible{false};
    std::atomic<bool> has_gl{false};
    std::atomic<bool> focused{false};  // the window has the keyboard
    std::atomic<int32_t> origin_x{0};  // the client area's top-left corner on the screen
    std::atomic<int32_t> origin_y{0};
    bool can_switch = true;
    bool threaded = false;
    bool fullscreen_requested = false;
    bool frame_open = false;  // game thread only: frame_end without frame_begin does nothing
    int32_t gl_alpha = 0, gl_depth = 0, gl_stencil = 0, gl_accum = 0;
    bool want_gl = false;
    // The open and close handshake with the message thread.
    SDL_Thread* thread = nullptr;  // an SDL thread, so that SDL frees its per-thread state
    int32_t open_width = 0, open_height = 0;
    std::mutex handshake_mutex;
    std::condition_variable handshake;
    int handshake_state = 0;  // 0 waiting, 1 ready, 2 failed, 3 done
    // Modifier keys as last seen by the translator (owner thread only).
    uint16_t key_modifiers = 0;
    // The "Mouse" device while it collects motion (set by the devices, read by the translator).
    std::atomic<input_device*> relative_mouse{nullptr};
    bool joysticks_up = false;  // the joystick subsystem was started by devices_init
    // Test options: input played back at given frames, and frame_end failing after N frames.
    std::vector<scripted_event> script;
    size_t script_next = 0;
    std::vector<scripted_axis> script_axes;
    size_t script_axes_next = 0;
    SDL_Joystick* test_joystick = nullptr;  // "[virtual-joystick:yes]": a game controller of SDL's own
    int32_t frames_begun = 0;
    int32_t frames_shown = 0;
    int32_t quit_after_frames = 0;  // 0: never
};

// An input event made from one window-system event.
struct translated_event {
    uint32_t code;
    int pressed;
    int stamp_now;  // 1: stamped with time_now rather than the system's time for the event
};

// The display modes (desktop first, then the others without repeats, ended by an all-zero
// entry), built once and logged; NULL when video cannot start. Callable before any window.
const display_mode* display_modes();

// Builds a mode list from the desktop mode (NULL when unreadable) and the reported modes,
// logging each as display_modes does; malloc'ed, NULL when out of memory.
display_mode* display_modes_build(const display_mode_report* desktop, const display_mode_report* modes, int count);

// The mode for a full-screen request of width x height: the least width + height among the
// modes at least that big, the first on ties; the desktop when none is.
display_mode display_mode_pick(const display_mode* modes, int32_t width, int32_t height, display_mode desktop);

// Shows message_box texts on the screen from now on (the game calls it first thing).
void message_box_use_display();

// Opens the window (width or height 0: the desktop size); NULL with the reason logged.
platform_window* window_open(const char* title, int32_t width, int32_t height, int32_t flags);

// Opens the window with a current OpenGL compatibility context on the calling thread.
platform_window* window_open_gl(const char* title, int32_t width, int32_t height, int32_t flags, int32_t alpha_bits,
                                int32_t depth_bits, int32_t stencil_bits, int32_t accumulation_bits);

// Closes the window and frees it; NULL is ignored.
void window_close(platform_window* window);

// Deletes the OpenGL context, then closes the window.
void window_close_gl(platform_window* window);

// The frame to draw, with the window mutex held; NULL without a context, when minimised or
// hidden, or while a mode switch is under way.
frame_descriptor* frame_begin(platform_window* window);

// Shows the frame and releases the window mutex; 0 without a context or an open frame.
int frame_end(platform_window* window);

// Asks the window to switch to full-screen (flags & 0x200) or to a window of width x height
// (0 x 0: the desktop size); the switch happens when the window's messages are next handled.
int window_set_mode(platform_window* window, int32_t width, int32_t height, int32_t flags);

// Records the full-screen size for width x height (0 x 0: the desktop) and applies it to the
// window; runs on the thread that owns the window. 1 on success.
int display_set_mode(platform_window* window, int32_t width, int32_t height);

// The system window handle; none is needed on this platform.
void* window_native_handle(platform_window* window);

// The most input events one SDL event makes (a text input event carries up to 32 bytes).
inline constexpr int translated_events_max = 32;

// Makes the input events of one SDL event: key codes, typed characters, mouse buttons and the
// close request. Tracks the modifier keys in *modifiers.
int window_translate_event(const SDL_Event& event, uint16_t* modifiers, translated_event out[translated_events_max]);

// An SDL event time (SDL_GetTicks scale) on the platform clock, never later than now_ms.
int32_t window_stamp_from_sdl(uint32_t sdl_ms, uint32_t sdl_now_ms, int32_t now_ms);

// Dispatches the window's pending messages on the calling thread; with a message thread it
// only yields the processor.
void window_pump(platform_window* window);

// The window's input part (queue, devices, axis names) for the event readers.
window_input* window_input_of(platform_window* window);

// Registers the window's devices while it opens: "Mouse" and one "JoystickN" per attached
// game controller (with their log lines and aliases), then the "cursor" device. Runs on the
// opening thread.
void devices_init(platform_window* window);

// Registers the "cursor" device: 2 axes, the pointer position in client pixels.
int cursor_device_init(platform_window* window);

// Stops the joystick subsystem once the devices are closed (on the window's thread).
void devices_shutdown(platform_window* window);

// Hands one SDL event to the "Mouse" device while it collects motion and buttons (owner thread).
void mouse_device_feed(platform_window* window, const SDL_Event& event);

// Asks the window's owner thread to turn the relative mouse on or off (at once when the caller
// owns the window).
void window_request_relative_mouse(platform_window* window, bool on);

// Turns SDL's relative mouse mode on or off for the "Mouse" device (owner thread).
void mouse_device_set_relative(platform_window* window, bool on);

// A device name from an instance name: blanks and '.' removed, then "#2", "#3"... appended
// while taken(name) says the name is in use.
std::string device_name_make(const char* instance, bool (*taken)(void* context, const std::string& name),
                             void* context);

// The stamp of a buffered mouse item on the platform clock: stamp - *adjustment, never later
// than now_ms; a stamp from the future grows the adjustment.
int32_t mouse_stamp_adjust(int32_t stamp_ms, int32_t now_ms, int32_t* adjustment);

// Reads an input script: one event a line, "<frame> <key or button name> down|up" or
// "<frame> text <characters>"; a line that does not read is logged and skipped.
std::vector<scripted_event> input_script_read(window_input* input, const char* path,
                                               std::vector<scripted_axis>* axes = nullptr);
// The text of "[name:...]" in VEXO_OPTIONS, or empty.
std::string option_text(const char* name);

// Forgets the options read at the first opening and the display-mode list.
void window_reset_for_tests();

// Forgets the display-mode list.
void display_modes_reset_for_tests();
