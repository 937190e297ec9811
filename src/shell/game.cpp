// The hooks whose parts are built: the window's frames and events, the pointer, the audio device
// and its recording, the engine sounds, the demo files, the points series and the video
// recording. The rest are the game_* functions of game_hooks.cpp.
#include "shell/game.h"

#include <SDL_opengl.h>

#include <unistd.h>

#include <cstring>

#include "platform/core.h"
#include "platform/sound.h"
#include "platform/window.h"
#include "render/engine_sound.h"
#include "resources/detail.h"
#include "resources/font.h"
#include "resources/util.h"
#include "resources/view.h"
#include "resources/widget.h"
#include "shell/settings.h"
#include "sim/world.h"

namespace {

game_record* game_of(void* user) { return static_cast<game_record*>(user); }

// ---- start-up and shutdown ----

void hook_video_modes(void* u) { game_build_video_mode_list(game_of(u)); }

void hook_series_load_all(void* u) { series_load_all(&game_of(u)->series_list); }

int hook_open_audio(void*, program_state* p) {
    // With sound recording on, the device is opened in readback form at the recording's rate and
    // block size, and hook_record_audio_tick later collects one block per tick from it. Otherwise
    // the ordinary output device is opened.
    audio_device* device = p->options.record_audio
                               ? audio_open_readback(p->window, record_audio_rate, record_audio_frames)
                               : audio_open(p->window);
    return device != nullptr;
}

int hook_demo_track(void* u, const char* path, std::string* track_folder) {
    game_record* g = game_of(u);
    // The demo is opened only to learn which track it was made on. When it can't be opened,
    // track_folder keeps the caller's value.
    if (!demo_playback_open(&g->demo.demo, path))
        return 0;
    *track_folder = g->demo.demo.playback.header.track;
    // The race's reset opens it again.
    demo_playback_close(&g->demo.demo);
    return 1;
}

void hook_clear_slots(void* u) {
    game_record* g = game_of(u);
    game_clear_slots(g);
    // Only the playback ends here. A recording in progress is left to hook_close_demos.
    demo_playback_close(&g->demo.demo);
}

void hook_reset_race(void* u, program_state*, int with_demo) { game_reset_race(game_of(u), with_demo); }

void hook_series_record_event(void* u) { game_series_record_event(game_of(u)); }

void hook_save_lines(void* u) { game_save_lines(game_of(u)); }

void hook_free_riders(void* u) {
    game_record* g = game_of(u);
    // The sounds are stopped while their riders still exist, since hook_engine_sound computes each
    // slot's sound from its rider. The loop covers empty slots too.
    for (engine_sound& es : g->engine_sounds)
        engine_sound_stop(&es);
    game_free_race_riders(g);
}

void hook_close_demos(void* u) {
    game_record* g = game_of(u);
    demo_playback_close(&g->demo.demo);
    demo_record_close(&g->demo.demo);
}

void hook_close_audio(void* u, program_state*) {
    if (audio_device* device = audio_current_device())
        audio_close(device);
    game_record* g = game_of(u);
    // The video recording and the frame time log end here as well, whether or not an audio device
    // was open.
    video_record_stop(&g->video);
    if (g->frame_times) {
        fclose(g->frame_times);
        // Clearing the pointer keeps a second call from closing the file twice and stops
        // hook_draw_frame from writing to it.
        g->frame_times = nullptr;
    }
}

// ---- the frame loop ----

double hook_now(void*) {
    int32_t s = 0, us = 0;
    time_now(&s, &us);
    // Seconds and microseconds become one number: 5 s and 250000 us give 5.25. The loop derives
    // each tick's event window from this value, so it has to share a clock with the event stamps.
    return double(s) + double(us) * 1e-6;
}

void hook_sleep(void*, double seconds) {
    if (seconds <= 0.0)
        return;
    // The extra microsecond makes up for the truncation, so the sleep isn't cut short and a tiny
    // positive wait never becomes zero. For 1.5 s this gives 1500001 us, passed on as 1 s and
    // 500001 us.
    const int64_t us = int64_t(seconds * 1e6) + 1;
    time_sleep(int32_t(us / 1000000), int32_t(us % 1000000));
}

// Reads the frame back and writes it to the recording.
void record_video_frame(game_record* g, int width, int height) {
    // Three bytes a pixel, red, green and blue. The buffer stays in the game record, so frames of
    // the same size reuse its memory.
    g->frame_pixels.resize(size_t(width) * size_t(height) * 3);
    // OpenGL returns the bottom row first.
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, g->frame_pixels.data());
    video_record_frame(&g->video, g->frame_pixels.data(), width, height);
}

// "Paused" in opaque white over its half-alpha shadow, centred on the 30-unit-high overlay.
void draw_pause_notice(const program_state* p) {
    // The overlay's width in its own units follows the window's shape: 1920 x 1080 gives 30 x 1920
    // / 1080, about 53.3. The division relies on hook_draw_frame keeping the height at 1 or more.
    const float width = 30.0f * float(p->screen_width) / float(p->screen_height);
    hud_begin(30.0f);
    glTranslatef(0.0f, -1.0f, 0.0f);
    draw_text_centered_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, width, "Paused");
    menu_end();
}

int hook_draw_frame(void* u, program_state* p) {
    game_record* g = game_of(u);
    // Window events are pumped before the frame is asked for, so a minimised window, which returns
    // early below, still has them handled.
    window_pump(p->window);
    frame_descriptor* frame = frame_begin(p->window);
    // Cleared ahead of the early return: hook_record_audio_tick reads it to leave out the sound of
    // a frame that never reached the video.
    g->frame_recorded = 0;
    if (!frame)
        return 1;  // minimised or hidden: no frame to draw this time
    // A size of 0 is raised to 1, because the width to height ratio is computed from these values.
    p->screen_width = frame->width > 0 ? frame->width : 1;
    p->screen_height = frame->height > 0 ? frame->height : 1;
    // A window keeps its size in the settings file.
    if (game_settings.video_mode.index == 1) {
        detail_settings.xres = p->screen_width;
        detail_settings.yres = p->screen_height;
    }
    game_set_projection(g, p->screen_width, p->screen_height);
    game_draw_view(g);
    game_take_screenshot(g);
    // The recording shows the view, not the notices and menus drawn over it.
    g->frame_recorded = g->video.fd >= 0 && !p->loop.paused;
    // The read-back has to happen at this point, after the view is drawn and before the notice and
    // menu cover it. Paused frames are not recorded.
    if (g->frame_recorded)
        record_video_frame(g, p->screen_width, p->screen_height);
    if (p->loop.paused && p->loop.pause_notice)
        draw_pause_notice(p);
    game_draw_menu(g);
    if (p->options.glfinish)
        glFinish();
    // The result of showing the frame is kept and returned after the log line, so the logged time
    // falls after frame_end.
    const int shown = frame_end(p->window);
    if (g->frame_times)
        fprintf(g->frame_times, "%.3f\n", hook_now(g) * 1000.0);
    return shown;
}

// Updates the engine sound of each occupied slot with the same gain, then the device once for all
// of them. Without a device nothing is computed.
void hook_engine_sound(void* u, float gain) {
    game_record* g = game_of(u);
    audio_device* device = audio_current_device();
    if (!device)
        return;
    for (int slot = 0; slot < game_slot_count; slot++) {
        if (const rider* r = game_slot_rider(g, slot))
            update_engine_sound(r, &g->engine_sounds[slot], slot, gain);
    }
    audio_update(device);
}

int hook_next_event(void* u, const tick_window* window, event_code* code, int* pressed) {
    platform_window* w = game_of(u)->program->window;
    if (!w)
        return 0;
    window_input* input = window_input_of(w);
    // A bounded window takes only events stamped up to the tick's due time, so later input waits
    // for the tick it belongs to. An unbounded one takes whatever is queued.
    if (window->bounded)
        return event_get_until(input, window->seconds, window->microseconds, code, pressed);
    return event_get(input, code, pressed);
}

// An axis that isn't set reads as 0. The position goes both to the loop and to the globals the
// widgets use, so the two agree within a frame.
void hook_read_pointer(void* u, int* x, int* y) {
    const program_state* p = game_of(u)->program;
    *x = p->cursor_x ? axis_read(p->cursor_x) : 0;
    *y = p->cursor_y ? axis_read(p->cursor_y) : 0;
    // The widgets hit-test against the same position.
    pointer_x = *x;
    pointer_y = *y;
}

void hook_menu_hover(void* u, program_state*) { game_menu_hover(game_of(u)); }
void hook_menu_drag(void* u, program_state*) { game_menu_drag(game_of(u)); }
int hook_track_loaded(void* u) { return game_track_loaded(game_of(u)); }
int hook_viewed_local(void* u) { return game_viewed_local(game_of(u)); }
rider* hook_viewed_rider(void* u) { return game_viewed_rider(game_of(u)); }

const terrain* hook_ground(void* u) {
    const race_world* w = game_of(u)->program->world;
    return w ? race_world_ground(w) : nullptr;
}

int hook_in_time_trial(void* u) { return game_in_time_trial(game_of(u)); }
void hook_restart_attempt(void* u) { game_restart_attempt(game_of(u)); }
void hook_simulate_tick(void* u) { game_simulate_tick(game_of(u)); }

// Appends one tick's sound, 690 stereo frames of 8 bits or 1380 bytes, to the recording.
// p->audio_record must be open when this is called.
void hook_record_audio_tick(void* u, program_state* p) {
    game_record* g = game_of(u);
    // Beside a video recording the sound keeps to the frames written: none while minimised.
    if (g->video.fd >= 0 && !g->frame_recorded)
        return;
    const uint8_t* block = audio_readback(audio_current_device());
    // Without the readback device the file keeps its pace with silence.
    uint8_t silence[record_audio_block_bytes];
    if (!block) {
        // Unsigned 8-bit sound rests at its midpoint, 128. Zero bytes would be the lowest sample
        // value, not silence.
        memset(silence, 128, sizeof silence);
        block = silence;
    }
    // A short write is reported once. The flag silences later messages, but each following tick
    // still tries to write its block.
    if (fwrite(block, 1, record_audio_block_bytes, p->audio_record) != size_t(record_audio_block_bytes) &&
        !g->audio_write_failed) {
        g->audio_write_failed = 1;
        console_printf("Can't write '%.900s'\n", p->options.record_audio_file.c_str());
    }
}

int hook_warp_leader(void* u, int* g, int* first, int* per_lap, int* finishing) {
    return game_warp_leader(game_of(u), g, first, per_lap, finishing);
}
void hook_warp_restart(void* u, program_state*) { game_warp_restart(game_of(u)); }
void hook_terrain_upkeep(void* u) { game_terrain_upkeep(game_of(u)); }

void hook_menu_input(void* u, event_code code) { game_menu_input(game_of(u), code); }
// Step runs the same simulation call as an ordinary tick, so one press while paused moves the race
// by exactly one tick.
void hook_step_tick(void* u) { game_simulate_tick(game_of(u)); }
void hook_seek_demo(void* u, float seconds) { game_seek_demo(game_of(u), seconds); }
void hook_change_view(void* u, int direction) { game_change_view(game_of(u), direction); }
void hook_screenshot(void* u) { game_screenshot(game_of(u)); }

}  // namespace

// Must run before game_frame_hooks, which reads the program pointer stored here. The video stream
// is only remembered at this stage, and recording starts when the loop's hooks are made.
void game_connect(game_record* g, program_state* p, int video_fd) {
    g->program = p;
    program_hooks& h = p->hooks;
    h.user = g;
    h.build_video_mode_list = hook_video_modes;
    h.series_load_all = hook_series_load_all;
    h.open_audio = hook_open_audio;
    h.demo_track = hook_demo_track;
    h.clear_slots = hook_clear_slots;
    h.reset_race = hook_reset_race;
    // Online play is not built in: no server to leave, no client or sockets.
    h.client_leave = nullptr;
    h.client_reset = nullptr;
    h.series_record_event = hook_series_record_event;
    h.save_lines = hook_save_lines;
    h.free_riders = hook_free_riders;
    h.close_demos = hook_close_demos;
    h.close_audio = hook_close_audio;
    h.sockets_shutdown = nullptr;
    g->video_fd = video_fd;
}

// Besides filling the table, this starts the video recording and opens the frame time log, so it
// is more than a getter.
frame_hooks game_frame_hooks(game_record* g) {
    program_state* p = g->program;
    if (p->options.record_video) {
        video_record_start(&g->video, g->video_fd);
    } else if (g->video_fd >= 0) {
        // A stream that was supplied but isn't wanted is closed here, as nothing else will use it.
        close(g->video_fd);
    }
    // Forgotten in both cases: the recorder has been given the stream or it is closed, and a
    // second close could hit an unrelated file that reused the number.
    g->video_fd = -1;
    // Test option: the time each frame of the loop was shown, in milliseconds, a line each.
    const std::string times = option_text("frame-times");
    // A log that is already open is kept, since opening it again would empty it. If opening fails
    // the pointer stays null and hook_draw_frame skips the logging.
    if (!times.empty() && !g->frame_times)
        g->frame_times = fopen(times.c_str(), "w");
    frame_hooks h{};
    h.user = g;
    h.now = hook_now;
    h.sleep = hook_sleep;
    h.draw_frame = hook_draw_frame;
    h.engine_sound = hook_engine_sound;
    h.next_event = hook_next_event;
    h.read_pointer = hook_read_pointer;
    h.menu_hover = hook_menu_hover;
    h.menu_drag = hook_menu_drag;
    h.track_loaded = hook_track_loaded;
    h.viewed_local = hook_viewed_local;
    h.viewed_rider = hook_viewed_rider;
    h.ground = hook_ground;
    h.in_time_trial = hook_in_time_trial;
    h.restart_attempt = hook_restart_attempt;
    // Online play and the editor are not built in.
    h.socket_open = nullptr;
    h.server_tick_estimate = nullptr;
    h.current_tick = nullptr;
    h.gate_drop_tick = nullptr;
    h.net_update = nullptr;
    h.editor_update = nullptr;
    h.simulate_tick = hook_simulate_tick;
    h.record_audio_tick = hook_record_audio_tick;
    h.warp_leader = hook_warp_leader;
    h.warp_restart = hook_warp_restart;
    h.terrain_upkeep = hook_terrain_upkeep;
    // A reference into h, so the assignments below land in the record that is returned.
    dispatch_context& d = h.dispatch;
    // Without a window there is no input record to take key names from.
    d.input = p->window ? window_input_of(p->window) : nullptr;
    d.user = g;
    d.menu_input = hook_menu_input;
    // A null hook here makes the dispatcher drop the events meant for it.
    d.editor_event = nullptr;
    d.step_tick = hook_step_tick;
    d.leave_editor_view = nullptr;
    d.seek_demo = hook_seek_demo;
    d.change_view = hook_change_view;
    d.screenshot = hook_screenshot;
    return h;
}
