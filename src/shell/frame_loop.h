// The frame loop's parts that need no window: pacing of real time into game time, following the
// server's clock, the fixed-tick scheduler and each tick's event window, the per-event dispatch
// (riding controls, captures, Esc, menus, console, editor, command keys), the riding controls
// handed to the viewed local bike, camera-mode settling and the Tab cycle, Previous/Next Bike,
// the engine-sound gain and the "--warp" lap count. Each works on plain records, so the loop
// that draws and simulates only calls them.
#pragma once

#include <csignal>
#include <cstdint>

#include "platform/input.h"
#include "shell/bindings.h"

struct rider;

// Camera modes of the loop.
enum camera_mode_value {
    camera_rider = 0,   // first person from the viewed rider
    camera_editor = 2,  // the editor's top-down view
    camera_chase = 3,   // chase (local bike) or orbit (watched bike)
    camera_free = 4,    // the flying camera
    camera_title = 5,   // no track loaded
};

// The largest real time one frame may turn into game time, and the ticks of one "--warp" frame.
inline constexpr double frame_time_cap = 0.125;
inline constexpr int warp_ticks_per_frame = 100;
// A "--lock-fps" frame advances at most this much game time (a rate below 1 would otherwise run
// an unbounded number of ticks in one frame).
inline constexpr double lock_frame_max = 1.0;

// ---- pacing and clock following ----

// What one measurement of the frame's real time leads to.
struct frame_pace {
    int ready;          // 1: the frame advances game time by dt
    double dt;          // seconds of game time, when ready
    double sleep;       // seconds to sleep before measuring again, when not ready
    int record;         // 1: the measured interval goes into frame_time_min/max
};

// Turns the real time since the last frame into game time. lock_fps > 0: exactly 1/lock_fps (at
// most lock_frame_max), after sleeping off an early frame (slept: this is the measurement after
// that sleep). Else warp: 100 ticks; else the elapsed time capped at 0.125 s once a tick has
// passed, or a sleep for the rest of the tick.
frame_pace pace_frame(double elapsed, float lock_fps, int warp, int slept);

// The local clock's lag behind the server in seconds: tick_length x (estimate - current - 1).
double clock_lag(double server_tick_estimate, int current_tick);
// The speed factor toward the server's clock: behind before the gate drop 1 + 3 clamp(d, 0, 1),
// behind after it 1 + 0.125 clamp(8 d, 0, 1), ahead 0.5 + 0.5 clamp(d + 1, 0, 1).
double clock_follow_factor(double lag, int before_gate_drop);

// ---- ticks ----

// Game time to reach (T) and game time simulated (S), both 0 at start.
struct tick_clock {
    double target;
    double simulated;
};

// Where one tick may take events from.
struct tick_window {
    int bounded;           // 1: only events stamped up to the due time; 0: every queued event
    int32_t seconds;       // the due time, whole seconds (truncated)
    int32_t microseconds;  // and microseconds 0..999999 (truncated)
};

// Adds a frame's game time to the target.
void tick_clock_advance(tick_clock* clock, double dt);
// Starts the next tick when the simulated time is behind the target: S grows by one tick and the
// window is the due time now - (T - S) (kept in double precision, so that events land on their
// own tick however long the program runs). 0 when the frame's ticks are done.
int tick_clock_next(tick_clock* clock, double now, tick_window* window);

// ---- riding controls for the viewed local bike ----

// The Sticky Sit/Dab toggle and the last sit/dab sum it compares with.
struct sticky_dab_state {
    int on;
    float previous;
};

// The control values one tick hands to the rider's setters.
struct rider_control_values {
    float steer, front_brake, rear_brake, throttle, sit_dab, back_up, lean, clutch;
    int shift;  // -1, 0 or +1
};

// The control vector turned into the bike's controls: steering negated with Reversed Steering,
// sit/dab toggled on each rise through 0.5 with Sticky Sit/Dab, the clutch target
// clamp(1 - lever x 8/7, 0, 1) reached at once when it falls but rising at most 4 ticks' worth
// a tick from the current clutch, shift +1 above 0.5 and -1 below -0.5. NaN sums count as 0.
rider_control_values rider_controls_from_vector(const float vector[control_vector_size], int reversed_steering,
                                                int sticky, sticky_dab_state* sticky_state, float current_clutch);
// Hands the values to the rider through its setters.
void apply_rider_controls(rider* r, const rider_control_values& v);
// 1 when backing up restarts a time-trial attempt: the setting is on and back up is over 0.5.
int back_up_aborts_attempt(const float vector[control_vector_size], int abort_setting);

// ---- camera mode, views, sound ----

// The mode after settling: title becomes rider view once a track is loaded; over a local slot
// (outside the editor) only 0 and 3 stay; no rider means the free view; no track the title view.
int settle_camera_mode(int mode, int track_loaded, int viewed_local, int viewed_has_rider);
// Tab: 0 goes to the editor view under "--editor", else to 3; 3 to 4; 5 stays; others to 0.
int next_camera_mode(int mode, int editor_enabled);
// Previous (-1) or Next (+1) Bike: the slot before or after the viewed one in the race order,
// not past either end; the viewed slot itself when it is not in the order (or the order is empty).
int step_viewed_slot(const int* order_slots, int order_count, int viewed_slot, int direction);
// Whether Previous/Next Bike may move the view: a watched bike, warm-up online, or spy mode.
int may_change_view(int viewed_local, int warmup_online, int spy_mode);
// The engine sounds' gain: 0 paused or in the editor view, 0 with a menu over the local bike,
// 0.25 with a menu over a watched one, else 1; times volume x 0.1.
float engine_sound_gain(int paused, int camera_mode, int menu_open, int viewed_local, float volume);

// ---- "--warp" ----

// The leader's lap count from gates passed g, the gates of the first lap F and of later laps N:
// (g - F) / N + 1 once g >= F, else 0 (1 once g >= F when laps have no gates).
int warp_leader_laps(int gates_passed, int first_lap_gates, int lap_gates);
// The lineup rotated by one: the value of slot i moves to slot (i + 1) mod 40.
void rotate_lineup_by_one(int lineup[40]);

// ---- per-event dispatch ----

// The loop's own state.
struct loop_state {
    int camera_mode;             // camera_mode_value, starts at camera_rider
    int paused;
    int pause_notice;            // off with "--hidden-pause"
    int hud_shown;               // off with "--hidden-hud"
    double last_frame_time;
    tick_clock clock;
    double frame_time_min;       // 1 and 0 after the HUD's frame-rate overlay reads them
    double frame_time_max;
    int pointer_x, pointer_y;    // from the cursor axes, each frame
    int hover_x, hover_y;        // the position last hit-tested against the menu
    int dragging;                // the primary button held
    float control_vector[control_vector_size];
    control_map_entry map[control_map_size];  // the working copy
    sticky_dab_state sticky;
    int remembered_page;         // the page seen at the previous event
    int quit;                    // the loop ends before its next pass
};

// The loop's state at start-up: rider view, the notices and HUD as the options say, the working
// control map copied, the first frame at now.
void loop_state_init(loop_state* loop, int hidden_pause, int hidden_hud, double now);
// Records a measured frame interval into frame_time_min/max.
void loop_record_frame_time(loop_state* loop, double interval);

// What the dispatcher reads of the rest of the program, and where events go. A NULL function
// is a part not built in: its events are dropped.
struct dispatch_context {
    window_input* input;         // for key names during a capture
    int* menu_page;              // the open menu page, -1 when none
    int* menu_cursor;            // its cursor row
    int* page_changed_guard;     // set when the page changed during this frame's ticks
    int server_address_set;      // online: Pause is ignored
    int editor_enabled;          // "--editor"
    int viewed_local;            // the viewed slot is a local rider
    int warmup_online;           // a socket is open and the local gate is 40
    int spy_mode;
    void* user;                  // handed to every hook
    void (*menu_input)(void* user, event_code code);
    int (*editor_event)(void* user, event_code code, int pressed);  // nonzero: consumed
    void (*step_tick)(void* user);                  // Step while paused: one simulation tick now
    void (*leave_editor_view)(void* user);          // Tab from the editor view: upkeep, lift the riders
    void (*seek_demo)(void* user, float seconds);   // Rewind -1, Skip +1
    void (*change_view)(void* user, int direction); // Previous -1, Next +1 (only when allowed)
    void (*screenshot)(void* user);
};

// The menu page opened by Esc, and the console page the Chat key opens.
inline constexpr int menu_page_main = 0;
inline constexpr int menu_page_console = 15;
// The typed character of Tab.
inline constexpr event_code typed_tab = 9;

// One event of a tick, in the loop's order: the page-changed guard, the riding controls, the
// drag flag, the close box (quit), a running capture, Esc, the open menu, and with no menu the
// Chat key, the editor (every event first) and the command keys.
void dispatch_event(loop_state* loop, const dispatch_context* context, event_code code, int pressed);

// A tick's start: the control vector cleared and the open page remembered.
void loop_tick_begin(loop_state* loop, int menu_page);
// After the tick's events: a running axis capture checked, the axis-bound entries read and the
// control vector summed.
void loop_tick_controls(loop_state* loop);
// 1 when the tick stops after its input (time passes, nothing moves): offline with a menu open
// over the local viewed bike.
int tick_frozen(int viewed_local, int menu_open, int server_address_set);
// 1 when the tick runs the simulation: not paused, not in the title view, and offline or with a
// server tick estimate above 0.
int tick_simulates(int paused, int camera_mode, int socket_open, double server_tick_estimate);

// Whether the menu is hit-tested against the pointer this frame: a page open, no drag, no
// capture, and the pointer moved since the last test (which it then remembers).
int menu_hover_due(loop_state* loop, int menu_open);

// ---- ending the program ----

// Set by SIGINT and SIGTERM (and readable from a handler): the loop quits, shutdown runs in
// order and the settings are written.
extern volatile sig_atomic_t quit_signal;
// Installs the SIGINT and SIGTERM handlers and ignores SIGPIPE (a closed "--record-video" reader
// stops the recording, not the program). 1 on success.
int install_quit_signals();
