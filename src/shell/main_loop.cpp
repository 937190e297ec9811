/*
 * Carries the program from one frame to the next, for as long as neither a quit nor a failed
 * present stops it. A pass draws first, so the picture shows what the ticks of the pass before
 * left behind, then waits for its time, moves the clocks on and runs the ticks that have come due.
 * Within a tick the events come first, since they can open a page, change the view or quit, and
 * the controls, cameras, network and simulation after them act on that new state.
 */
#include "shell/main_loop.h"

#include <utility>

#include "resources/util.h"
#include "shell/settings.h"
#include "sim/rider.h"

namespace {

// The fallback is typed as the hook's own return type, so it takes no part in deduction and a
// plain 0 converts to whatever the hook returns.
template <typename F, typename... A>
auto call_or(F* f, decltype(f(nullptr, std::declval<A>()...)) fallback, void* user, A... args) {
    return f ? f(user, args...) : fallback;
}

}  // namespace

int frame_loop_pass(program_state* p, const frame_hooks* h) {
    loop_state& loop = p->loop;
    void* u = h->user;
    if (loop.quit || quit_signal)
        return 0;

    // Settle the view, then draw and present.
    const int track = call_or(h->track_loaded, 0, u);
    // Good for settling the camera and for the sound only: each tick asks for both again, since
    // its events can change the view.
    int local = call_or(h->viewed_local, 0, u);
    rider* viewed = call_or(h->viewed_rider, static_cast<rider*>(nullptr), u);
    loop.camera_mode = settle_camera_mode(loop.camera_mode, track, local, viewed != nullptr);
    if (h->draw_frame && !h->draw_frame(u, p))
        return 0;
    const int menu_open = p->menu_page >= 0;
    if (h->engine_sound)
        h->engine_sound(u, engine_sound_gain(loop.paused, loop.camera_mode, menu_open, local,
                                             float(game_settings.volume.value)));

    // Pace and measure.
    double now = h->now(u);
    double dt = 0.0;
    // The clock is read again after each sleep and slept tells pace_frame that a wait has
    // happened. The time step is the one pace_frame returns, which need not be the raw difference.
    for (int slept = 0;; slept = 1) {
        const frame_pace pace = pace_frame(now - loop.last_frame_time, p->options.lock_fps, p->options.warp, slept);
        if (pace.record)
            loop_record_frame_time(&loop, now - loop.last_frame_time);
        if (pace.ready) {
            dt = pace.dt;
            break;
        }
        if (h->sleep)
            h->sleep(u, pace.sleep);
        now = h->now(u);
    }
    const int online = call_or(h->socket_open, 0, u);
    // Online the step is stretched or shrunk to follow the server's tick estimate. This comes
    // before both clocks advance, so they move by the same amount.
    if (online) {
        const int tick = call_or(h->current_tick, 0, u);
        const double lag = clock_lag(call_or(h->server_tick_estimate, 0.0, u), tick);
        dt *= clock_follow_factor(lag, tick < call_or(h->gate_drop_tick, 0, u));
    }
    tick_clock_advance(&loop.clock, dt);
    game_clock += dt;
    // The real time is kept here, not the scaled step, so the next frame is again measured on the
    // platform clock.
    loop.last_frame_time = now;

    // The pointer over the menus.
    const int previous_x = loop.pointer_x, previous_y = loop.pointer_y;
    if (h->read_pointer)
        h->read_pointer(u, &loop.pointer_x, &loop.pointer_y);
    const bool moved = loop.pointer_x != previous_x || loop.pointer_y != previous_y;
    if (p->menu_page >= 0) {
        if (menu_hover_due(&loop, 1) && h->menu_hover)
            h->menu_hover(u, p);
        if (loop.dragging && moved && h->menu_drag)
            h->menu_drag(u, p);
    }
    // menu_input ignores events while the guard is set. Clearing it once a pass, before the ticks,
    // means a guard set by one event also holds off the later events of that pass.
    p->page_changed_guard = 0;

    // The ticks.
    dispatch_context cx = h->dispatch;
    cx.menu_page = &p->menu_page;
    cx.menu_cursor = &p->menu_cursor;
    cx.page_changed_guard = &p->page_changed_guard;
    cx.server_address_set = p->options.connect_given;
    cx.editor_enabled = p->options.editor;
    cx.spy_mode = game_settings.spy;
    tick_window window;
    while (tick_clock_next(&loop.clock, now, &window)) {
        loop_tick_begin(&loop, p->menu_page);
        cx.viewed_local = call_or(h->viewed_local, 0, u);
        event_code code;
        int pressed;
        while (h->next_event && h->next_event(u, &window, &code, &pressed)) {
            dispatch_event(&loop, &cx, code, pressed);
            // Quitting leaves the remaining events unread, but the tick itself still runs to its
            // end.
            if (loop.quit)
                break;
        }
        loop_tick_controls(&loop);
        // Read after the events, so the controls go to the rider viewed now.
        local = call_or(h->viewed_local, 0, u);
        viewed = call_or(h->viewed_rider, static_cast<rider*>(nullptr), u);
        const int page_open = p->menu_page >= 0;
        // Offline, a menu over the local bike or the editor view stops the tick here: time
        // passes, the world stands still.
        bool stands_still = tick_frozen(local, page_open, p->options.connect_given) != 0;
        if (!stands_still && loop.camera_mode == camera_editor) {
            if (h->editor_update)
                h->editor_update(u);
            if (p->options.connect_given)
                loop.paused = 0;
            else
                stands_still = true;
        } else if (!stands_still && !page_open && loop.camera_mode != camera_title) {
            if (local) {
                if (call_or(h->in_time_trial, 0, u) &&
                    back_up_aborts_attempt(loop.control_vector, game_settings.time_trial_abort.index) &&
                    h->restart_attempt)
                    h->restart_attempt(u);
                if (viewed) {
                    const rider_control_values v = rider_controls_from_vector(
                        loop.control_vector, game_settings.reverse_steering.index, game_settings.sticky_dab.index,
                        &loop.sticky, rider_clutch(viewed));
                    apply_rider_controls(viewed, v);
                }
            } else if (loop.camera_mode == camera_chase) {
                orbit_camera_update(&p->chase, loop.control_vector);
            } else if (loop.camera_mode == camera_free) {
                camera_body body;
                if (viewed)
                    body = camera_body_of(rider_frame_body(viewed));
                free_camera_update(&p->free_cam, loop.control_vector, viewed ? &body : nullptr, loop.paused,
                                   call_or(h->ground, static_cast<const terrain*>(nullptr), u));
            }
            if (p->options.connect_given)
                loop.paused = 0;
        }
        if (!stands_still) {
            if (h->net_update)
                h->net_update(u);
            // The network step can take the track away; the title view needs none.
            if (!call_or(h->track_loaded, 0, u))
                loop.camera_mode = camera_title;
            const int socket = call_or(h->socket_open, 0, u);
            // The server estimate is asked for after net_update, so it reflects what that step
            // received.
            if (tick_simulates(loop.paused, loop.camera_mode, socket, call_or(h->server_tick_estimate, 0.0, u)) &&
                h->simulate_tick)
                h->simulate_tick(u);
        }
        // The recorded audio keeps pace with the recorded video: one block for every tick of a
        // frame that is written (any frame not paused, the title view's too), whether the world
        // moved or not.
        if (p->audio_record && h->record_audio_tick && !loop.paused)
            h->record_audio_tick(u, p);
    }

    // After the ticks.
    if (loop.camera_mode != camera_title) {
        // With "--warp" the race restarts with the lineup moved on by one as soon as the leader's
        // laps reach the finishing lap.
        int g = 0, first = 0, per_lap = 0, finishing = 0;
        if (p->options.warp && h->warp_leader && h->warp_leader(u, &g, &first, &per_lap, &finishing) &&
            warp_leader_laps(g, first, per_lap) >= finishing) {
            rotate_lineup_by_one(p->lineup);
            if (h->warp_restart)
                h->warp_restart(u, p);
        }
        if (h->terrain_upkeep)
            h->terrain_upkeep(u);
    }
    console_expire(game_clock);
    // Tests the flags again, so a quit during the ticks ends the loop without drawing another
    // frame.
    return loop.quit || quit_signal ? 0 : 1;
}

void frame_loop_run(program_state* p, const frame_hooks* h) {
    while (frame_loop_pass(p, h)) {
    }
}
