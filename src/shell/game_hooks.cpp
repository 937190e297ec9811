// The game's hooks on the race (its slots and riders, the reset, the tick, its order and lines,
// the viewed slot) and those that wait for parts being built elsewhere: the world's and riders'
// drawing with the cameras, the HUD and overlays, the loading and title screen, screenshots, the
// video-mode list, the menus, the demo seek and the time trial. Each waiting one says what
// connects it; until then a frame clears to the sky colour and the title view shows the title
// line, during a race too.
#include <SDL_opengl.h>

#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "race/lines.h"
#include "race/race.h"
#include "render/engine_sound.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "resources/font.h"
#include "resources/view.h"
#include "resources/widget.h"
#include "shell/bike_setup.h"
#include "shell/game.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "track/track.h"

// Waits for render's build_video_mode_list (the options "Default Fullscreen", "Windowed" and
// each display mode, given to settings_set_video_modes). Until then the two fixed options.
void game_build_video_mode_list(game_record*) {}

namespace {


// The race's hooks on the game's records: each new rider's engine sound, the freed rider's
// sound stopped, the local rider's Bike Setup and a finished race's series event.
void hook_rider_created(race_state* race, int slot, void* user) {
    engine_sound_init(&static_cast<game_record*>(user)->engine_sounds[slot], race->riders[slot], nullptr);
}

void hook_rider_freeing(race_state*, int slot, void* user) {
    engine_sound_stop(&static_cast<game_record*>(user)->engine_sounds[slot]);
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
    race->hooks.robot_step = [](race_state* rs, rider* r, void*) { auto_pilot_step(rs, r); };
    race->hooks.analyze_lines = [](race_state* rs, void*) { analyze_lines(&rs->world->track.timing); };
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
    int riders = 0;
    for (const rider* r : race->riders)
        riders += r != nullptr;
    const int slot = race->viewed_slot;
    const course& c = w->track.timing;
    g->start_heading = c.start_gate_count > 0 ? c.start_gates[slot % c.start_gate_count].heading : 0.0f;
    if (w->track.dir)
        log_printf("Race on %s: %d riders placed, slot %d viewed\n", w->track.dir, riders, slot);
    else
        log_printf("Race reset without a track\n");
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
    }
    race_free_riders(g->race);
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

// The time trial is not connected yet: a race is never one, so no attempt restarts.
int game_in_time_trial(game_record*) { return 0; }
void game_restart_attempt(game_record*) {}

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

// Waits for render's terrain upkeep of the loaded track (a work budget of 1000).
void game_terrain_upkeep(game_record*) {}

// Waits for the race's demo playback: demo_seek by the seconds.
void game_seek_demo(game_record*, float) {}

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

// Waits for render's set_projection. Until then the same extents for the 2-D overlays: one unit
// at depth -1 is half the window's height in 0.75 units.
void game_set_projection(game_record*, int width, int height) {
    frustum_ty = 0.75f;
    frustum_tx = 0.75f * float(width) / float(height);
    viewport_width = width;
    viewport_height = height;
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-frustum_tx * 0.25, frustum_tx * 0.25, -frustum_ty * 0.25, frustum_ty * 0.25, 0.25, 10000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// Waits for render: by camera mode the first-person view (0) and the chase or orbit view (3)
// with the rider HUD and the overlays, the free view (4) and the editor view (2) with the
// overlays, and the title picture (5, render's draw_loading_screen("")) with the overlays.
// Until then every mode clears to the sky colour and the title view shows the title line.
void game_draw_view(game_record* g) {
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (g->program->loop.camera_mode != camera_title)
        return;
    const program_state* p = g->program;
    const float lines = 12.0f;
    const float width = lines * float(p->screen_width) / float(p->screen_height);
    hud_begin(lines);
    glTranslatef(0.0f, -2.0f, 0.0f);
    draw_text_centered_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, width, "Ruttmore");
    menu_end();
}

// Waits for the menus: draw_menu of the open page.
void game_draw_menu(game_record*) {}
void game_menu_hover(game_record*) {}
void game_menu_drag(game_record*) {}
void game_menu_input(game_record*, event_code) {}

// Waits for render's save_screenshot.
void game_screenshot(game_record*) {}
