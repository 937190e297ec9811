// The menus in the running game: the open page drawn over the view, its keys, the pointer's
// hover and drag, and what the pages start (races, replays, time trials, series events) handed
// to the game's race resets.
#include <cstring>

#include "platform/core.h"
#include "platform/window.h"
#include "race/race.h"
#include "resources/detail.h"
#include "resources/util.h"
#include "shell/game.h"
#include "shell/menu.h"
#include "shell/program.h"
#include "shell/settings.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

game_record* game_of(void* user) { return static_cast<game_record*>(user); }

void hook_start_race(void* u, const int* lineup, const char* demo, int record, double minutes, int laps, int skill) {
    game_record* g = game_of(u);
    program_state* p = g->program;
    if (!lineup) {
        game_start_time_trial(g, skill);
        return;
    }
    memcpy(p->lineup, lineup, sizeof p->lineup);
    if (demo && demo[0]) {
        // The demo's header gives the laps and time limit.
        game_play_demo(g, demo, record);
        return;
    }
    // The game's next-race reset takes "Record Demo", "Minutes", "Laps" and "Robot Skill" from
    // the settings: a series event's own values stand in for them during the call.
    game_settings_record& s = game_settings;
    const int saved_record = s.record_demo.index, saved_skill = s.robot_skill.index;
    const double saved_minutes = s.minutes.value, saved_laps = s.laps.value;
    s.record_demo.index = record;
    s.minutes.value = minutes;
    s.laps.value = laps;
    s.robot_skill.index = skill;
    game_warp_restart(g);
    s.record_demo.index = saved_record;
    s.minutes.value = saved_minutes;
    s.laps.value = saved_laps;
    s.robot_skill.index = saved_skill;
}

void hook_client_leave(void* u) {
    program_state* p = game_of(u)->program;
    if (p->hooks.client_leave)
        p->hooks.client_leave(p->hooks.user);
}

rider* hook_local_rider(void* u) {
    game_record* g = game_of(u);
    return game_viewed_local(g) ? game_viewed_rider(g) : nullptr;
}

void hook_set_video_mode(void* u, int width, int height, int fullscreen) {
    program_state* p = game_of(u)->program;
    if (!p->window)
        return;
    // The window layer takes 0 x 0 as "the desktop" only for a window already full screen: from
    // a window, ask for the desktop's size.
    const display_mode* modes = display_modes();
    if (fullscreen && width == 0 && height == 0 && modes && modes[0].width > 0) {
        width = modes[0].width;
        height = modes[0].height;
    }
    log_printf("Switching to %s %dx%d\n", fullscreen ? "full screen" : "a window", width, height);
    window_set_mode(p->window, width, height, fullscreen ? 0x200 : 0);
}

void hook_roost_changed(void* u, int amount) {
    race_state* race = game_of(u)->race;
    if (!race)
        return;
    race->settings.roost_amount = amount;
    race->roost.amount = amount;
}

menu_context context_of(game_record* g) {
    static int prepared = 0;
    if (!prepared) {
        menu_state_reset();
        prepared = 1;
    }
    program_state* p = g->program;
    menu_context m{};
    m.page = &p->menu_page;
    m.cursor = &p->menu_cursor;
    m.guard = &p->page_changed_guard;
    m.quit = &p->loop.quit;
    menu_hooks& h = m.hooks;
    h.user = g;
    h.input = p->window ? window_input_of(p->window) : nullptr;
    h.start_race = hook_start_race;
    h.client_leave = hook_client_leave;
    h.local_rider = hook_local_rider;
    h.set_video_mode = hook_set_video_mode;
    h.roost_changed = hook_roost_changed;
    h.demos = &p->demos;
    h.series_list = &g->series_list;
    h.counted = &g->counted;
    h.rotate_lineup_count = p->options.rotate_lineup;
    h.fbo_detected = p->fbo_detected;
    h.shaders_detected = p->shaders_detected;
    return m;
}

}  // namespace

void game_draw_menu(game_record* g) {
    const menu_context m = context_of(g);
    const program_state* p = g->program;
    draw_menu(&m, p->screen_width, game_clock);
}

void game_menu_hover(game_record* g) {
    const menu_context m = context_of(g);
    menu_hover(&m);
}

void game_menu_drag(game_record* g) {
    const menu_context m = context_of(g);
    menu_input(&m, event_code(drag_event));
}

void game_menu_input(game_record* g, event_code code) {
    const menu_context m = context_of(g);
    menu_input(&m, code);
}
