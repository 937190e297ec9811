// The game's HUD filled from the race and drawn after the view.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "race/race.h"
#include "render/hud.h"
#include "render/terrain_visual.h"
#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "shell/game.h"
#include "shell/game_hud.h"
#include "shell/program.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "track/terrain.h"

namespace {

// The HUD's records for the run: the view, the overlay's layout, the statistics' maxima and the
// minimap's texture for the loaded track.
struct game_hud_state {
    hud_view view;
    hud_draw_list overlay;
    const terrain_visual* ground;
    const char* map_name;      // the name map_texture was looked up for (interned)
    int map_generation;        // texture_generation then
    uint32_t map_texture;
};

// Zero-initialised storage: no constructor runs at start-up.
game_hud_state hud_record;

game_hud_state& hud_state() { return hud_record; }

void copy_text(char* out, int size, const char* text) { snprintf(out, size_t(size), "%s", text ? text : ""); }

void fill_title(hud_view* v, const race_state* race) {
    const race_world* w = race->world;
    v->race_seconds = float(w->race.current_tick) * tick_length;
    copy_text(v->title, hud_title_size, w->track.long_name ? w->track.long_name : w->track.dir);
    hud_format_race_length(race->clock.time_limit, race->clock.laps, v->race_length, hud_title_size);
}

void fill_statistics(hud_statistics* s, const terrain_visual* ground) {
    s->current[hud_stat_ground_polygons] = ground ? ground->ground_polygons : 0;
    s->current[hud_stat_model_polygons] = render_stats.model_polygons;
    s->current[hud_stat_billboards] = render_stats.billboards;
    s->current[hud_stat_decals] = 0;  // the ground composites its decals into textures: none drawn apart
    s->current[hud_stat_texture_changes] = render_stats.texture_changes;
    s->current[hud_stat_shader_changes] = render_stats.shader_changes;
    s->current[hud_stat_model_vertices] = render_stats.model_vertices;
    hud_statistics_update(s);
}

// The track's overview picture, looked up again only when the track or the texture generation
// changed (a missing picture would otherwise be searched for every frame).
uint32_t map_texture_for(const race_state* race) {
    game_hud_state& s = hud_state();
    const char* name = race ? race->world->track.map_name : nullptr;
    if (name != s.map_name || texture_generation != s.map_generation) {
        s.map_name = name;
        s.map_generation = texture_generation;
        s.map_texture = name ? texture_load(name) : 0;
    }
    return s.map_texture;
}

}  // namespace

void hud_view_from_race(hud_view* v, const race_state* race, int camera_slot) {
    v->has_rider = 0;
    v->arrow = 0;
    v->lapping[0] = 0;
    v->row_count = 0;
    v->results_final = race->results_final;
    const race_world* w = race->world;
    const course& c = w->track.timing;
    v->first_lap_gates = c.first_lap_count;
    v->lap_gates = c.normal_lap_count;
    v->time_trial = race->clock.time_trial;
    const terrain* ground = race_world_ground(w);
    v->world_size = ground ? ground->extent : 0.0f;
    const race_order_entry* order = race->results_final ? race->final_order : race->order;
    int count = race->results_final ? race->final_count : race->order_count;
    count = count < 0 ? 0 : count > hud_rows_max ? hud_rows_max : count;
    for (int i = 0; i < count; i++) {
        const int slot = order[i].slot;
        const rider* r = slot >= 0 && slot < race_slot_count ? race->riders[slot] : nullptr;
        if (r)
            hud_row_from_rider(&v->rows[v->row_count++], r, order[i].gates, order[i].tick, slot == camera_slot);
    }
    v->total_race_time = v->row_count > 0 ? float(v->rows[0].tick - w->race.gate_drop_tick) * tick_length : 0.0f;
    const int now = w->race.current_tick;
    v->race_time = float(now > w->race.gate_drop_tick ? now - w->race.gate_drop_tick : 0) * tick_length;
    fill_title(v, race);

    const rider* r = camera_slot >= 0 && camera_slot < race_slot_count ? race->riders[camera_slot] : nullptr;
    if (!r)
        return;
    hud_viewed_from_rider(v, r, ground);
    // The place among the rows drawn (an entry whose rider is gone has none).
    v->place = v->row_count;
    for (int i = 0; i < v->row_count; i++)
        if (v->rows[i].camera)
            v->place = i;
    v->gap = float(hud_pit_board_gap(v->rows, v->row_count, v->place)) * tick_length;
    v->last_lap = 0.0f;
    v->best_lap = 0.0f;
    // The time trial's own lap times come with its connection to the race; until then none.
    if (!v->time_trial) {
        if (v->laps_completed >= 2)
            v->last_lap = rider_lap_time(r, v->laps_completed);
        hud_rider_best_lap(r, &v->best_lap);
    }
    hud_lapping_text(v->rows, v->row_count, v->place, v->first_lap_gates, v->lap_gates, v->lapping, hud_title_size);
}

void hud_view_console(hud_view* v, const console_ring* ring) {
    int shown = ring->shown;
    shown = shown < 0 ? 0 : shown > hud_console_lines ? hud_console_lines : shown;
    v->console_count = shown;
    for (int i = 0; i < shown; i++) {
        const int line = ((ring->next - shown + i) % console_lines + console_lines) % console_lines;
        copy_text(v->console[i], hud_console_line_size, ring->lines[line]);
    }
}

void game_hud_set_ground(const terrain_visual* ground) { hud_state().ground = ground; }

void game_draw_hud(game_record* g) {
    program_state* p = g->program;
    loop_state& loop = p->loop;
    if (!loop.hud_shown)
        return;
    game_hud_state& s = hud_state();
    hud_view* v = &s.view;
    const race_state* race = g->race;
    if (race && race->world->track.dir) {
        hud_view_from_race(v, race, race->viewed_slot);
        // The series event under way names the race instead of the track.
        const series_counted& counted = g->counted;
        if (counted.series >= 0 && counted.series < int(g->series_list.size())) {
            const series& se = g->series_list[size_t(counted.series)];
            if (counted.event >= 0 && counted.event < int(se.events.size())) {
                copy_text(v->title, hud_title_size, se.events[size_t(counted.event)].name.c_str());
                v->race_length[0] = 0;
            }
        }
        v->draw_ping = race->online.active && race->online.local_slot < race_slot_count && p->options.draw_ping;
    } else {
        v->has_rider = 0;
        v->row_count = 0;
        v->arrow = 0;
        v->title[0] = 0;
        v->draw_ping = 0;
        v->race_time = 0.0f;
    }
    // The game client keeps the ping and the clock offset; offline there are none.
    v->ping_seconds = 0.0f;
    v->clock_offset_seconds = 0.0f;
    v->textures = {p->hud_textures[0], p->hud_textures[1], p->hud_textures[2], map_texture_for(race)};
    v->lean_indicator = game_settings.lean_indicator.index == 1;
    v->draw_fps = p->options.draw_fps;
    v->draw_time = p->options.draw_time;
    v->draw_statistics = p->options.draw_render_stats;
    v->frame_interval_max = loop.frame_time_max;
    if (v->draw_statistics)
        fill_statistics(&v->statistics, s.ground);
    hud_view_console(v, &console);

    const int mode = loop.camera_mode;
    if (mode == camera_rider || mode == camera_chase)
        draw_rider_hud(v);
    draw_hud_overlays(v, &s.overlay);
    // Read or not, the frame-rate line starts a new interval.
    loop.frame_time_max = 0.0;
    loop.frame_time_min = 1.0;
}
