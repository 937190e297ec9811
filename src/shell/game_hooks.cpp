// The game's hooks that wait for parts being built elsewhere: the race (its slots and riders,
// the reset, the tick, its order and lines), the world's and riders' drawing with the cameras,
// the HUD and overlays, the loading and title screen, screenshots, the video-mode list and the
// menus. Each says what connects it; until then it does the least that keeps the program
// honest: no race exists, so the loop stays on the title view, which clears to the sky colour
// and shows the title line.
#include <SDL_opengl.h>

#include "resources/font.h"
#include "resources/view.h"
#include "resources/widget.h"
#include "shell/game.h"

// Waits for render's build_video_mode_list (the options "Default Fullscreen", "Windowed" and
// each display mode, given to settings_set_video_modes). Until then the two fixed options.
void game_build_video_mode_list(game_record*) {}

// Waits for the race: every slot's rider freed, control kind 1, the race order and the demo
// riders emptied.
void game_clear_slots(game_record*) {}

// Waits for the race: reset_race(p->lineup, with_demo, 0, 0, 1000, Robot Skill), with the
// race's hooks (engine sounds, demo files, loading frames) connected to this record.
void game_reset_race(game_record*, int) {}

// Waits for the race: game_race()->riders[slot].
rider* game_slot_rider(game_record*, int) { return nullptr; }

// Waits for the race: race_free_riders(game_race()), then game_race_shutdown().
void game_free_race_riders(game_record*) {}

// Waits for the race: series_record_event with the race's final (else live) order.
void game_series_record_event(game_record*) {}

// Waits for the race: race_save_lines(game_race()) unless "--nolearn", then the pool emptied.
void game_save_lines(game_record*) {}

// Waits for the race: whether a track is loaded (the race's track folder is set).
int game_track_loaded(game_record*) { return 0; }

// Waits for the race: the viewed slot's control kind is 0 (local).
int game_viewed_local(game_record*) { return 0; }

// Waits for the race: the viewed slot's rider.
rider* game_viewed_rider(game_record*) { return nullptr; }

// Waits for the time trial of the race.
int game_in_time_trial(game_record*) { return 0; }
void game_restart_attempt(game_record*) {}

// Waits for the race: simulate_tick().
void game_simulate_tick(game_record*) {}

// Waits for the race: the leader's gates passed and the course's first-lap and lap gate counts.
int game_warp_leader(game_record*, int*, int*, int*, int*) { return 0; }

// Waits for the race: reset_race with the rotated lineup, "Record Demo", "Minutes", "Laps" and
// "Robot Skill".
void game_warp_restart(game_record*) {}

// Waits for render's terrain upkeep of the loaded track (a work budget of 1000).
void game_terrain_upkeep(game_record*) {}

// Waits for the race's demo playback: demo_seek by the seconds.
void game_seek_demo(game_record*, float) {}

// Waits for the race: step_viewed_slot over the live race order.
void game_change_view(game_record*, int) {}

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
