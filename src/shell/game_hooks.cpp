// The game's hooks on the race (its slots and riders, the reset, the tick, its order and lines,
// the viewed slot, its demos with seeking and the time trial) and on the drawing: the track's and
// riders' visuals made as the race loads them, the world drawn from the camera of the loop's mode,
// the loading and title screen, the terrain upkeep, screenshots and the video-mode list.
#include <SDL_opengl.h>

#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "platform/window.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/race_demo.h"
#include "render/engine_sound.h"
#include "render/rider_draw.h"
#include "render/screen.h"
#include "render/terrain_draw.h"
#include "render/world.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "resources/font.h"
#include "resources/view.h"
#include "resources/widget.h"
#include "shell/bike_setup.h"
#include "shell/game.h"
#include "shell/game_hud.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "track/track.h"

// The Video Mode options from this machine's display modes; the texts live as long as the game.
void game_build_video_mode_list(game_record* g) {
    game_view& v = g->view;
    v.video_modes = build_video_mode_list();
    v.video_mode_names.clear();
    for (const std::string& text : v.video_modes.texts)
        v.video_mode_names.push_back(text.c_str());
    settings_set_video_modes(v.video_mode_names.data(), int(v.video_mode_names.size()));
}

namespace {

// GL work needs the window's context: headless runs (no window) make no visuals.
bool has_gl(const game_record* g) { return g->program && g->program->window; }

void free_rider_visual(game_view* v, int slot) {
    if (!v->rider_loaded[slot])
        return;
    rider_visual_free(&v->riders[slot]);
    v->rider_loaded[slot] = 0;
}

void free_track_visual(game_view* v) {
    if (!v->track_dir)
        return;
    track_visual_free(&v->track);
    v->world = world_visual{};
    v->track_dir = nullptr;
}

// The loaded track's visual, made once per track (the reset keeps a track it already has).
void ensure_track_visual(game_record* g, const race_world* w) {
    game_view& v = g->view;
    if (!has_gl(g) || !w->track.dir || v.track_dir == w->track.dir)
        return;
    free_track_visual(&v);
    track_visual_load(&v.track, &w->track);
    world_visual_init(&v.world, &v.track, &w->track);
    v.track_dir = w->track.dir;
}


// The race's hooks on the game's records: each new rider's engine sound, the freed rider's
// sound stopped, the local rider's Bike Setup and a finished race's series event.
void hook_rider_created(race_state* race, int slot, void* user) {
    game_record* g = static_cast<game_record*>(user);
    engine_sound_init(&g->engine_sounds[slot], race->riders[slot], nullptr);
    if (has_gl(g) && slot >= 0 && slot < game_slot_count) {
        free_rider_visual(&g->view, slot);
        rider_visual_load(&g->view.riders[slot], race->riders[slot]);
        g->view.rider_loaded[slot] = 1;
    }
}

void hook_rider_freeing(race_state*, int slot, void* user) {
    game_record* g = static_cast<game_record*>(user);
    engine_sound_stop(&g->engine_sounds[slot]);
    if (slot >= 0 && slot < game_slot_count)
        free_rider_visual(&g->view, slot);
}

// The old track's visual goes before its textures and models are collected.
void hook_track_changed(race_state*, void* user) { free_track_visual(&static_cast<game_record*>(user)->view); }

// One frame of the title picture with the reset's progress text, shown at once.
void hook_loading_frame(const char* text, void* user) {
    game_record* g = static_cast<game_record*>(user);
    program_state* p = g->program;
    if (!has_gl(g))
        return;
    frame_descriptor* frame = frame_begin(p->window);
    if (!frame)
        return;
    set_projection(frame->width > 0 ? frame->width : 1, frame->height > 0 ? frame->height : 1);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    draw_loading_screen(text);
    frame_end(p->window);
}

void hook_apply_bike_setup(race_state*, rider* r, void*) {
    // Offline no server forbids the arcade physics.
    apply_bike_setup(r, 0);
}

// The series event of the race's final order (else the live one) when one is being counted.
void record_series(game_record* g, race_state* race) {
    if (g->counted.series < 0)
        return;
    const race_order_entry* order = race->results_final ? race->final_order : race->order;
    const int count = race->results_final ? race->final_count : race->order_count;
    series_finisher finishers[race_slot_count];
    int n = 0;
    for (int i = 0; i < count && n < race_slot_count; i++) {
        const rider* r = race->riders[order[i].slot];
        if (!r)
            continue;
        const int local = race->control[order[i].slot] == control_local;
        finishers[n++] = {rider_number(r), local,
                          local && (race->results_final || race_cut_penalty(race, order[i].slot) == 0)};
    }
    series_record_event(&g->series_list, &g->counted, finishers, n);
}

void hook_series_record(race_state* race, void* user) { record_series(static_cast<game_record*>(user), race); }

// The demos and the time trial run on the game's race_demo; a played-back bike's engine sound
// follows its record (silent once the file has run out).
race_demo* demo_of(void* user) { return &static_cast<game_record*>(user)->demo; }

void playback_gains_to_sounds(game_record* g, const race_state* race) {
    int slots[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++)
        if (race->riders[s] && race->control[s] == control_replayed)
            slots[n++] = s;
    const int recorded = g->demo.demo.playback.header.rider_count;
    engine_sounds_set_gains(g->engine_sounds, slots, g->demo.gains, n < recorded ? n : recorded);
}

void hook_demo_frame(race_state* race, void* user) {
    game_record* g = static_cast<game_record*>(user);
    race_demo_frame(race, &g->demo);
    if (race->demo_playing && demo_playing(&g->demo.demo))
        playback_gains_to_sounds(g, race);
}

void attach_demo_hooks(race_hooks* h) {
    h->demo_close = [](race_state* race, void* user) { race_demo_close(race, demo_of(user)); };
    h->demo_open_playback = [](race_state* race, const char** track, race_demo_rider* riders, int* count,
                               void* user) { return race_demo_open_playback(race, demo_of(user), track, riders, count); };
    h->demo_open_recording = [](race_state* race, void* user) { race_demo_open_recording(race, demo_of(user)); };
    h->demo_prime = hook_demo_frame;
    h->demo_frame = hook_demo_frame;
    h->time_trial_before = [](race_state* race, void* user) { race_time_trial_before(race, demo_of(user)); };
    h->time_trial_after = [](race_state* race, void* user) { race_time_trial_after(race, demo_of(user)); };
    h->time_trial_place = [](race_state* race, void* user) { race_time_trial_place(race, demo_of(user)); };
}

// The program's race with this record's hooks; NULL without a world.
race_state* race_of(game_record* g) {
    if (g->race)
        return g->race;
    race_state* race = game_race();
    if (!race)
        return nullptr;
    race->hooks.user = g;
    race->hooks.rider_created = hook_rider_created;
    race->hooks.rider_freeing = hook_rider_freeing;
    race->hooks.apply_bike_setup = hook_apply_bike_setup;
    race->hooks.series_record = hook_series_record;
    attach_demo_hooks(&race->hooks);
    race->hooks.track_changed = hook_track_changed;
    race->hooks.loading_frame = hook_loading_frame;
    // Robots ride the learned lines on the auto pilot; on a track without any they wait where
    // they stand (a bike left without controls topples onto its neighbour at the gate).
    race->hooks.robot_step = [](race_state* rs, rider* r, void* user) {
        if (static_cast<game_record*>(user)->robots_have_lines)
            auto_pilot_step(rs, r);
        else
            race_robot_hold(rs, r, user);
    };
    race->hooks.analyze_lines = [](race_state* rs, void* user) {
        course* c = &rs->world->track.timing;
        analyze_lines(c);
        int lines = 0;
        for (int b = 0; b < line_pool_blocks(c) && lines == 0; b++)
            lines = line_block_used(c, b);
        static_cast<game_record*>(user)->robots_have_lines = lines > 0;
    };
    g->race = race;
    return race;
}

// A skin choice's text, NULL for the default skin.
const char* skin_of(const widget_choice& c) {
    if (c.index < 0 || c.index >= c.count || !c.options[c.index] || strcmp(c.options[c.index], "default") == 0)
        return nullptr;
    return c.options[c.index];
}

// The race's settings from the game's settings and the command line.
void settings_into_race(race_state* race, const program_state* p) {
    const game_settings_record& s = game_settings;
    race_settings& r = race->settings;
    const int track = s.track.index;
    r.track = track >= 0 && track < int(track_folder_list.size()) ? track_folder_list[size_t(track)].folder.c_str()
                                                                  : nullptr;
    r.human.number = s.number_text;
    r.human.bike = s.bike.index >= 0 && s.bike.index < bike_option_count ? bike_options[s.bike.index] : bike_options[0];
    r.human.body_texture = skin_of(s.riding_gear);
    r.human.head_texture = skin_of(s.helmet);
    r.human.bike_texture = skin_of(s.bike_graphics);
    r.human.wheel_texture = skin_of(s.wheel_graphics);
    r.learning = p->options.detail.line_learning;
    r.practice = p->options.detail.practice;
    r.roost_amount = int(s.roost_density.value);
    r.dig_scale = p->options.detail.erosion;
    race->roost.amount = r.roost_amount;
    race->roost.dig_scale = r.dig_scale;
}

// The lineup of the Gate settings: their kinds are the race's slot kinds (empty, human, robot,
// robot on a 125, robot on a 250).
void lineup_from_gates(int lineup[race_slot_count]) {
    for (int i = 0; i < race_slot_count; i++) {
        const int kind = game_settings.gates[i].index;
        lineup[i] = kind >= slot_empty && kind <= slot_robot_250 ? kind : slot_empty;
    }
}

void reset_with(game_record* g, race_state* race, const race_reset_args& args) {
    settings_into_race(race, g->program);
    race_reset(race, args);
    const race_world* w = race->world;
    ensure_track_visual(g, w);
    // The flying camera starts above the viewed rider.
    free_camera& fc = g->program->free_cam;
    fc.position = {race->free_camera[0], race->free_camera[1], race->free_camera[2]};
    int riders = 0;
    for (const rider* r : race->riders)
        riders += r != nullptr;
    const int slot = race->viewed_slot;
    const course& c = w->track.timing;
    g->start_heading = c.start_gate_count > 0 ? c.start_gates[slot % c.start_gate_count].heading : 0.0f;
    if (w->track.dir && args.lineup) {
        log_printf("Race on %s: %d riders placed, slot %d viewed\n", w->track.dir, riders, slot);
        log_printf("The gate drops at tick %d\n", w->race.gate_drop_tick);
    } else if (w->track.dir) {
        log_printf("Time trial on %s: %d riders placed\n", w->track.dir, riders);
    } else {
        log_printf("Race reset without a track\n");
    }
}

int viewed_slot_valid(const race_state* race) {
    return race->viewed_slot >= 0 && race->viewed_slot < race_slot_count;
}

}  // namespace

// Every slot's rider freed, the slots replayed (empty), the order and the demo riders emptied.
void game_clear_slots(game_record* g) {
    race_state* race = race_of(g);
    if (!race)
        return;
    race_free_riders(race);
    for (int& c : race->control)
        c = control_replayed;
    race->demo_rider_count = 0;
    race->demo_playing = 0;
}

// The first race: the Gate settings' lineup (a demo fills the empty slots with its riders), no
// recording, no time limit, 1000 laps, the Robot Skill.
void game_reset_race(game_record* g, int with_demo) {
    race_state* race = race_of(g);
    if (!race)
        return;
    program_state* p = g->program;
    if (!with_demo)
        lineup_from_gates(p->lineup);
    // The command line's demo (the reset falls back to the default demo without one).
    g->demo.demo.requested = with_demo && p->requested_demo_set ? p->requested_demo : std::string();
    reset_with(g, race,
               {.lineup = p->lineup, .demo = with_demo, .record = 0, .time_limit = 0, .laps = 1000,
                .skill = game_settings.robot_skill.index, .online = 0});
}

rider* game_slot_rider(game_record* g, int slot) {
    if (!g->race || slot < 0 || slot >= race_slot_count)
        return nullptr;
    return g->race->riders[slot];
}

void game_free_race_riders(game_record* g) {
    if (!g->race)
        return;
    const race_state* race = g->race;
    // What the run left behind, for the log: the race's tick and how far the player rode.
    if (viewed_slot_valid(race) && race->riders[race->viewed_slot] && race->control[race->viewed_slot] == control_local) {
        const dReal* at = dBodyGetPosition(race->riders[race->viewed_slot]->bodies[body_frame]);
        const float dx = float(at[0]) - race->start_position[0], dz = float(at[2]) - race->start_position[2];
        // The grid stands behind the gate: forward is against the heading's (sin, cos).
        const float forward = -(dx * std::sin(g->start_heading) + dz * std::cos(g->start_heading));
        log_printf("Race ended at tick %d; the player rode %.1f ft forward\n", race->world->race.current_tick,
                   double(forward));
    } else if (race->world->track.dir) {
        log_printf("Race ended at tick %d\n", race->world->race.current_tick);
    }
    race_free_riders(g->race);
    free_track_visual(&g->view);
    game_race_shutdown();
    g->race = nullptr;
}

void game_series_record_event(game_record* g) {
    if (g->race)
        record_series(g, g->race);
}

void game_save_lines(game_record* g) {
    race_state* race = g->race;
    if (!race || !race->world->track.dir)
        return;
    // race_save_lines keeps them only with learning on ("--nolearn" turns it off).
    race_save_lines(race);
    line_pool_clear(&race->world->track.timing);
}

int game_track_loaded(game_record* g) { return g->race && g->race->world->track.dir != nullptr; }

int game_viewed_local(game_record* g) {
    const race_state* race = g->race;
    return race && viewed_slot_valid(race) && race->riders[race->viewed_slot] &&
           race->control[race->viewed_slot] == control_local;
}

rider* game_viewed_rider(game_record* g) {
    const race_state* race = g->race;
    return race && viewed_slot_valid(race) ? race->riders[race->viewed_slot] : nullptr;
}

int game_in_time_trial(game_record* g) {
    return g->race && g->race->world->track.dir && g->race->clock.time_trial;
}

void game_restart_attempt(game_record* g) {
    if (game_in_time_trial(g))
        race_time_trial_restart(g->race, &g->demo);
}

void game_start_time_trial(game_record* g, int skill) {
    race_state* race = race_of(g);
    if (!race)
        return;
    g->demo.demo.requested.clear();
    reset_with(g, race,
               {.lineup = nullptr, .demo = 0, .record = 0, .time_limit = 0, .laps = 1000, .skill = skill,
                .online = 0});
}

void game_play_demo(game_record* g, const char* demo, int record) {
    race_state* race = race_of(g);
    if (!race)
        return;
    g->demo.demo.requested = demo ? demo : "";
    reset_with(g, race,
               {.lineup = g->program->lineup, .demo = 1, .record = record, .time_limit = 0, .laps = 1000,
                .skill = game_settings.robot_skill.index, .online = 0});
    g->demo.demo.requested.clear();
}

void game_simulate_tick(game_record* g) {
    if (!g->race)
        return;
    race_tick(g->race);
    race_update_order(g->race);
}

int game_warp_leader(game_record* g, int* gates_passed, int* first_lap_gates, int* lap_gates, int* finishing_lap) {
    const race_state* race = g->race;
    if (!race || race->order_count <= 0 || !race->world->track.dir)
        return 0;
    const course& c = race->world->track.timing;
    *gates_passed = race->order[0].gates;
    *first_lap_gates = c.first_lap_count;
    *lap_gates = c.normal_lap_count;
    *finishing_lap = race->world->race.finishing_lap;
    return 1;
}

// The next race of a warp run: the loop rotated the lineup; "Record Demo", "Minutes", "Laps" and
// "Robot Skill" as set.
void game_warp_restart(game_record* g) {
    race_state* race = race_of(g);
    if (!race)
        return;
    const game_settings_record& s = game_settings;
    reset_with(g, race,
               {.lineup = g->program->lineup, .demo = 0, .record = s.record_demo.index,
                .time_limit = int(s.minutes.value * 60.0 / double(tick_length)), .laps = int(s.laps.value),
                .skill = s.robot_skill.index, .online = 0});
}

// The data half of the ground's upkeep, a budgeted step of its error pass (the GL half goes with
// the next frame's drawing, where the context is the frame's).
void game_terrain_upkeep(game_record* g) {
    if (g->race && g->race->world->track.dir)
        terrain_update(&g->race->world->track.ground);
}

void game_seek_demo(game_record* g, float seconds) {
    race_state* race = g->race;
    if (!race || !race->demo_playing || !std::isfinite(seconds))
        return;
    bool replayed = !demo_recording_open(&g->demo.demo);
    for (int s = 0; s < race_slot_count && replayed; s++)
        replayed = !race->riders[s] || race->control[s] == control_replayed;
    if (!replayed)
        return;
    if (seconds > 0.0f && g->program->options.accurate_skip) {
        // Re-simulated: the ticks run, without thrown dirt.
        const int target = race->world->race.current_tick + int(seconds / tick_length);
        const int roost = race->settings.roost_amount;
        race->settings.roost_amount = 0;
        while (race->world->race.current_tick < target && race->demo_playing && !g->demo.ended)
            game_simulate_tick(g);
        race->settings.roost_amount = roost;
        return;
    }
    if (race_demo_seek(race, &g->demo, seconds))
        playback_gains_to_sounds(g, race);
}

// Previous/Next Bike: the viewed slot steps along the live race order.
void game_change_view(game_record* g, int direction) {
    race_state* race = g->race;
    if (!race || race->order_count <= 0)
        return;
    int slots[race_slot_count];
    for (int i = 0; i < race->order_count; i++)
        slots[i] = race->order[i].slot;
    race->viewed_slot = step_viewed_slot(slots, race->order_count, race->viewed_slot, direction);
}

// The world's drawing settings from the game's, then the frame's projection for the field of view.
void game_set_projection(game_record*, int width, int height) {
    const game_settings_record& s = game_settings;
    world_settings.fov = float(s.fov.value);
    world_settings.first_person_height = float(s.first_person_height.value);
    world_settings.first_person_angle = float(s.first_person_angle.value);
    world_settings.hide_rider = s.hide_rider.index;
    world_settings.ghost_fade_distance = float(s.ghost_fade_distance.value);
    world_settings.lens_flare = s.lens_flare.index;
    world_settings.model_detail = int(s.model_detail.value);
    set_projection(width, height);
}

namespace {

// What the renderer reads of the race this frame.
world_race_view race_view_of(const race_state* race, const game_view& visuals) {
    world_race_view v;
    const race_world* w = race->world;
    v.current_tick = w->race.current_tick;
    v.hold_ticks = race->clock.start_hold;
    v.finishing_lap = w->race.finishing_lap;
    v.halfway_lap = race->clock.marker_lap;
    for (int s = 0; s < race_slot_count && s < world_rider_slots; s++) {
        v.slots[s] = race->riders[s];
        v.visuals[s] = s < game_slot_count && visuals.rider_loaded[s] ? &visuals.riders[s] : nullptr;
        v.control_kind[s] = race->control[s];
    }
    for (int i = 0; i < race->order_count && i < world_rider_slots; i++)
        v.order[v.order_count++] = race->order[i].slot;
    return v;
}

// The camera of the loop's mode: first person in the viewed rider, the chase or orbit view of
// its bike, else the flying camera (the editor's own view is not built in).
camera_view camera_of(game_record* g, const rider* viewed) {
    program_state* p = g->program;
    const game_settings_record& s = game_settings;
    const int slot = g->race->viewed_slot;
    switch (viewed ? p->loop.camera_mode : camera_free) {
    case camera_rider:
        return first_person_view(camera_body_of(rider_body(viewed)), world_settings.first_person_height,
                                 world_settings.first_person_angle, slot);
    case camera_chase:
        return chase_view(&p->chase, camera_body_of(rider_frame_body(viewed)), game_viewed_local(g),
                          s.rigid_camera.index, race_world_ground(g->race->world));
    default:
        return free_view(p->free_cam);
    }
}

}  // namespace

// The title picture while no track is loaded; else the world from the mode's camera, then the HUD.
void game_draw_view(game_record* g) {
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    race_state* race = g->race;
    game_view& v = g->view;
    const int mode = g->program->loop.camera_mode;
    if (mode == camera_title || !race || !race->world->track.dir || v.track_dir != race->world->track.dir) {
        draw_loading_screen("");
        game_hud_set_ground(nullptr);
        game_draw_hud(g);
        return;
    }
    race_world* w = race->world;
    terrain_visual_update(&v.track.ground, &w->track.ground);
    const rider* viewed = game_viewed_rider(g);
    const camera_view c = camera_of(g, viewed);
    const float eye[3] = {c.eye.x, c.eye.y, c.eye.z};
    // Row-major with the columns right, up and back.
    const float view[9] = {c.right.x, c.up.x, c.back.x, c.right.y, c.up.y, c.back.y, c.right.z, c.up.z, c.back.z};
    set3(sound_listener.velocity, c.listener_velocity.x, c.listener_velocity.y, c.listener_velocity.z);
    const world_race_view rv = race_view_of(race, v);
    render_world(&v.world, w, &rv, eye, view, c.camera_slot);
    game_hud_set_ground(&v.track.ground);
    game_draw_hud(g);
}

// The Screenshot key comes between frames: the shot is taken from the next one drawn.
void game_screenshot(game_record* g) { g->view.screenshot_due = 1; }

void game_take_screenshot(game_record* g) {
    if (!g->view.screenshot_due)
        return;
    g->view.screenshot_due = 0;
    log_printf("Screenshot of camera mode %d\n", g->program->loop.camera_mode);
    save_screenshot();
}
