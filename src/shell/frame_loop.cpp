/*
 * The decisions of the main loop: frame pacing, tick timing, rider controls, camera modes, input
 * events and quit signals. pace_frame says whether a frame is due and how much time it covers,
 * tick_clock_advance adds that time to a target, and tick_clock_next hands out ticks until the
 * simulated time catches up. Key events go through dispatch_event into the control map in
 * loop_state; loop_tick_begin clears the control vector and loop_tick_controls then sums the map
 * into it. rider_controls_from_vector turns such a vector into values for apply_rider_controls.
 */
#include "shell/frame_loop.h"

#include <cmath>
#include <cstring>

#include "platform/vec.h"
#include "sim/physics.h"
#include "sim/rider.h"

// The handler does nothing but set this, as volatile sig_atomic_t is a type that a signal handler
// may write.
volatile sig_atomic_t quit_signal = 0;

namespace {

// NaN fails both comparisons and comes back unchanged, so clock_follow_factor tests for it first.
double clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

// A control sum made safe: NaN (from a broken axis) counts as released.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

bool is_binding(event_code code, int index) {
    // Code 0 means unbound; without the test an event of code 0 would trigger every unbound
    // action.
    const event_code bound = control_bindings[index].key_code;
    return bound != 0 && code == bound;
}

bool is_menu_key(event_code code, int index) { return menu_keys[index] != 0 && code == event_code(menu_keys[index]); }

void on_quit_signal(int) { quit_signal = 1; }

}  // namespace

frame_pace pace_frame(double elapsed, float lock_fps, int warp, int slept) {
    frame_pace p = {0, 0.0, 0.0, 0};
    if (lock_fps > 0.0f) {
        const double frame = std::fmin(1.0 / double(lock_fps), lock_frame_max);
        // A 0.02 s frame with 0.005 s elapsed asks for 0.015 s of sleep. Once slept is set the
        // frame runs even if the sleep ended early, and dt is the fixed frame length, not the
        // measured time.
        if (elapsed < frame && !slept) {
            p.sleep = frame - elapsed;
            return p;
        }
        p.ready = 1;
        p.dt = frame;
        p.record = 1;
        return p;
    }
    p.record = 1;
    if (warp) {
        p.ready = 1;
        // The elapsed time plays no part here, so warp never sleeps.
        p.dt = warp_ticks_per_frame * double(tick_length);
    } else if (elapsed >= double(tick_length)) {
        p.ready = 1;
        // Time beyond the cap is dropped, so a long stall doesn't bring a burst of ticks to make
        // up for it.
        p.dt = std::fmin(elapsed, frame_time_cap);
    } else {
        p.record = 0;  // recorded once the tick has passed
        p.sleep = double(tick_length) - elapsed;
    }
    return p;
}

double clock_lag(double server_tick_estimate, int current_tick) {
    // Zero when the estimate is one tick ahead of the current tick. An estimate of 105 at tick 100
    // is a lag of 4 ticks.
    return double(tick_length) * (server_tick_estimate - double(current_tick) - 1.0);
}

double clock_follow_factor(double d, int before_gate_drop) {
    if (std::isnan(d))
        return 1.0;
    // When behind, half a second gives 2.5 times speed before the gate drop, up to 4 at a full
    // second. Afterwards the gain is at most 1.125, reached at an eighth of a second.
    if (d >= 0.0)
        return before_gate_drop ? 1.0 + 3.0 * clamp01(d) : 1.0 + 0.125 * clamp01(8.0 * d);
    // When ahead, the clock slows: d = -0.5 gives 0.75, and a second or more gives 0.5. Both
    // branches meet at 1 for d = 0.
    return 0.5 + 0.5 * clamp01(d + 1.0);
}

void tick_clock_advance(tick_clock* clock, double dt) { clock->target += dt; }

int tick_clock_next(tick_clock* clock, double now, tick_window* window) {
    // The last tick may carry simulated past target by less than a tick; later calls then return 0
    // until the target overtakes it.
    if (!(clock->simulated < clock->target))
        return 0;
    clock->simulated += double(tick_length);
    // With simulated 0.02 s short of target after the step, the tick was due 0.02 s before now.
    // The tick that reaches or passes the target is due at now or later, and so isn't bounded.
    const double due = now - (clock->target - clock->simulated);
    window->bounded = due < now;
    double whole = std::floor(due);
    // floor leaves a fraction that isn't negative even for a negative time; the limits then keep
    // the microseconds within 0..999999 whatever the rounding.
    int32_t us = int32_t((due - whole) * 1e6);
    if (us > 999999)
        us = 999999;
    if (us < 0)
        us = 0;
    window->seconds = int32_t(whole);
    window->microseconds = us;
    return 1;
}

rider_control_values rider_controls_from_vector(const float vector[control_vector_size], int reversed_steering,
                                                int sticky, sticky_dab_state* state, float current_clutch) {
    float c[control_vector_size];
    for (int i = 0; i < control_vector_size; i++)
        c[i] = finite_or_zero(vector[i]);
    rider_control_values v{};
    v.steer = reversed_steering ? -c[cv_steer] : c[cv_steer];
    v.front_brake = c[cv_front_brake];
    v.rear_brake = c[cv_rear_brake];
    v.throttle = c[cv_throttle];
    if (sticky) {
        // Only the crossing from below half to half or more toggles, so holding the control
        // doesn't flip it again.
        if (state->previous < 0.5f && c[cv_sit_dab] >= 0.5f)
            state->on = !state->on;
        state->previous = c[cv_sit_dab];
        v.sit_dab = state->on ? 1.0f : 0.0f;
    } else {
        // Tracked here as well, so switching sticky on while the control is held doesn't count as
        // a new press.
        state->previous = c[cv_sit_dab];
        v.sit_dab = c[cv_sit_dab];
    }
    v.back_up = c[cv_back_up];
    v.lean = c[cv_lean];
    // The clutch is fully released at seven eighths of the lever's travel; half travel leaves
    // about 0.43 engaged.
    float target = clampf(1.0f - c[cv_clutch] * 8.0f / 7.0f, 0.0f, 1.0f);
    // Only engaging is limited below. A target under the current value, from pulling the lever in,
    // applies at once.
    const float current = finite_or_zero(current_clutch);
    // Letting the lever out engages the clutch over a quarter second, never at once.
    if (current < target)
        target = std::fmin(target, current + 4.0f * tick_length);
    v.clutch = target;
    v.shift = c[cv_shift] > 0.5f ? 1 : c[cv_shift] < -0.5f ? -1 : 0;
    return v;
}

void apply_rider_controls(rider* r, const rider_control_values& v) {
    rider_set_steer(r, v.steer);
    rider_set_front_brake(r, v.front_brake);
    rider_set_rear_brake(r, v.rear_brake);
    rider_set_throttle(r, v.throttle);
    rider_set_sit_dab(r, v.sit_dab);
    rider_set_back_up(r, v.back_up);
    rider_set_lean(r, v.lean);
    rider_set_clutch(r, v.clutch);
    rider_shift(r, v.shift);
}

int back_up_aborts_attempt(const float vector[control_vector_size], int abort_setting) {
    return abort_setting && vector[cv_back_up] > 0.5f;
}

int settle_camera_mode(int mode, int track_loaded, int viewed_local, int viewed_has_rider) {
    // Later tests override earlier ones: a missing rider forces the free camera even on a local
    // bike, and a missing track forces the title whatever came before.
    if (mode == camera_title && track_loaded)
        mode = camera_rider;
    // next_camera_mode goes from chase to free, which this turns into the rider view for a local
    // bike that has a rider.
    if (viewed_local && mode != camera_editor && mode != camera_rider && mode != camera_chase)
        mode = camera_rider;
    if (!viewed_has_rider)
        mode = camera_free;
    if (!track_loaded)
        mode = camera_title;
    return mode;
}

int next_camera_mode(int mode, int editor_enabled) {
    switch (mode) {
    case camera_editor:
        return camera_chase;
    case camera_rider:
        return editor_enabled ? camera_editor : camera_chase;
    case camera_chase:
        return camera_free;
    case camera_title:
        return camera_title;
    default:
        return camera_rider;
    }
}

int step_viewed_slot(const int* order, int count, int viewed, int direction) {
    int at = -1;
    for (int i = 0; i < count; i++) {
        if (order[i] == viewed) {
            at = i;
            break;
        }
    }
    // A slot that isn't in the order stays as it is, which also covers an empty order.
    if (at < 0)
        return viewed;
    // A direction of 0 counts as forward. The limits below stop at either end instead of wrapping
    // round.
    at += direction < 0 ? -1 : 1;
    if (at < 0)
        at = 0;
    if (at > count - 1)
        at = count - 1;
    return order[at];
}

int may_change_view(int viewed_local, int warmup_online, int spy_mode) {
    return !viewed_local || warmup_online || spy_mode;
}

float engine_sound_gain(int paused, int mode, int menu_open, int viewed_local, float volume) {
    float gain = 1.0f;
    // Pause and the editor outrank the menu. With the menu open over a watched bike, volume 4
    // gives 0.25 * 4 * 0.1 = 0.1.
    if (paused || mode == camera_editor)
        gain = 0.0f;
    else if (menu_open)
        gain = viewed_local ? 0.0f : 0.25f;
    return gain * volume * 0.1f;
}

int warp_leader_laps(int g, int first, int per_lap) {
    if (g < first)
        return 0;
    if (per_lap <= 0)
        return 1;
    // With first = 3 and per_lap = 10, g = 3 gives 1 and g = 23 gives 3.
    return (g - first) / per_lap + 1;
}

void rotate_lineup_by_one(int lineup[40]) {
    // Shifting in place would overwrite entries before they were read; entry 39 comes round to 0.
    int rotated[40];
    for (int i = 0; i < 40; i++)
        rotated[(i + 1) % 40] = lineup[i];
    memcpy(lineup, rotated, sizeof rotated);
}

void loop_state_init(loop_state* loop, int hidden_pause, int hidden_hud, double now) {
    *loop = loop_state{};
    loop->camera_mode = camera_rider;
    loop->pause_notice = !hidden_pause;
    loop->hud_shown = !hidden_hud;
    loop->last_frame_time = now;
    // The minimum starts high and the maximum at zero, so the first interval under a second sets
    // both.
    loop->frame_time_min = 1.0;
    loop->frame_time_max = 0.0;
    loop->remembered_page = -1;
    control_map_copy(loop->map);
}

void loop_record_frame_time(loop_state* loop, double interval) {
    if (interval < loop->frame_time_min)
        loop->frame_time_min = interval;
    if (interval > loop->frame_time_max)
        loop->frame_time_max = interval;
}

void dispatch_event(loop_state* loop, const dispatch_context* cx, event_code code, int pressed) {
    int& page = *cx->menu_page;
    // The page can change between events. loop_tick_begin also updates remembered_page, so a
    // change it has already noted doesn't raise the guard here.
    if (page != loop->remembered_page) {
        loop->remembered_page = page;
        *cx->page_changed_guard = 1;
    }
    // Runs ahead of every early return, so a key released while a menu is open or a capture is
    // running still reaches the map.
    control_map_key(loop->map, code, pressed);
    if (is_menu_key(code, menu_key_cursor_left))
        loop->dragging = pressed;
    if (code == event_close) {
        // The close box ends the program the ordinary way: shutdown in order, settings saved.
        if (pressed)
            loop->quit = 1;
        return;
    }
    // Comes before Esc and the menu, so the press goes to the capture and not to them.
    if (binding_capture.binding && pressed) {
        capture_key_press(cx->input, code);
        return;
    }
    if (pressed && is_menu_key(code, menu_key_esc)) {
        page = page < 0 ? menu_page_main : -1;
        *cx->menu_cursor = 0;
    }
    // An open page keeps everything from the bindings below, releases included, though only
    // presses are passed to the menu. An Esc that has just opened the page arrives here too.
    if (page >= 0) {
        if (pressed && cx->menu_input)
            cx->menu_input(cx->user, code);
        return;
    }
    const int mode = loop->camera_mode;
    // Tested before the title check, so the console opens from the title screen as well.
    if (pressed && is_binding(code, binding_chat) && mode != camera_editor) {
        page = menu_page_console;
        *cx->menu_cursor = 0;
        return;
    }
    if (mode == camera_title)
        return;
    // The editor sees presses and releases first; a nonzero return means it used the event.
    if (mode == camera_editor && cx->editor_event && cx->editor_event(cx->user, code, pressed))
        return;
    if (!pressed)
        return;
    if (is_binding(code, binding_pause)) {
        // With a server address set, the pause key does nothing.
        if (!cx->server_address_set)
            loop->paused = !loop->paused;
    } else if (is_binding(code, binding_step)) {
        if (loop->paused && cx->step_tick)
            cx->step_tick(cx->user);
    } else if (code == typed_tab) {
        // Called while the mode is still the editor, before the next line moves on.
        if (mode == camera_editor && cx->leave_editor_view)
            cx->leave_editor_view(cx->user);
        loop->camera_mode = next_camera_mode(mode, cx->editor_enabled);
    } else if (is_binding(code, binding_rewind)) {
        if (cx->seek_demo)
            cx->seek_demo(cx->user, -1.0f);
    } else if (is_binding(code, binding_skip)) {
        if (cx->seek_demo)
            cx->seek_demo(cx->user, 1.0f);
    } else if (is_binding(code, binding_prev) || is_binding(code, binding_next)) {
        if (may_change_view(cx->viewed_local, cx->warmup_online, cx->spy_mode) && cx->change_view)
            cx->change_view(cx->user, is_binding(code, binding_prev) ? -1 : 1);
    } else if (is_binding(code, binding_screenshot)) {
        if (mode != camera_editor && cx->screenshot)
            cx->screenshot(cx->user);
    }
}

void loop_tick_begin(loop_state* loop, int menu_page) {
    // Has to come before loop_tick_controls, which sums into the same array.
    for (float& c : loop->control_vector)
        c = 0.0f;
    loop->remembered_page = menu_page;
}

void loop_tick_controls(loop_state* loop) {
    capture_poll_axes();
    // The axes are read before the sum, so this tick uses their current positions.
    control_map_read_axes(loop->map);
    control_vector_sum(loop->map, loop->control_vector);
}

int tick_frozen(int viewed_local, int menu_open, int server_address_set) {
    return viewed_local && menu_open && !server_address_set;
}

int tick_simulates(int paused, int mode, int socket_open, double server_tick_estimate) {
    // Without a socket the estimate doesn't matter; with one, ticks wait until it is above zero.
    return !paused && mode != camera_title && (!socket_open || server_tick_estimate > 0.0);
}

int menu_hover_due(loop_state* loop, int menu_open) {
    // The stored position isn't updated on this path, so a move made during a drag is still
    // reported once the drag ends.
    if (!menu_open || loop->dragging || binding_capture.binding)
        return 0;
    if (loop->pointer_x == loop->hover_x && loop->pointer_y == loop->hover_y)
        return 0;
    loop->hover_x = loop->pointer_x;
    loop->hover_y = loop->pointer_y;
    return 1;
}

int install_quit_signals() {
    struct sigaction action;
    // Zeroed flags leave out SA_RESTART, so a blocking call can return early when a signal
    // arrives.
    memset(&action, 0, sizeof action);
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    int ok = sigaction(SIGINT, &action, nullptr) == 0;
    // The call stands before "&& ok", so it is made even if an earlier one failed.
    ok = sigaction(SIGTERM, &action, nullptr) == 0 && ok;
    struct sigaction ignore;
    memset(&ignore, 0, sizeof ignore);
    // With SIGPIPE ignored, writing to a closed pipe or socket returns an error instead of ending
    // the process.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ok = sigaction(SIGPIPE, &ignore, nullptr) == 0 && ok;
    return ok ? 1 : 0;
}
