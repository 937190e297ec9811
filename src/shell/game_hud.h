// The game's HUD: what render's HUD shows, read from the race (its order or final order with the
// penalties, the clock, the viewed rider), the loop's frame times, the settings and the console,
// and drawn after the view. The records it fills live in this module's one static record, so a
// frame allocates nothing.
#pragma once

#include "render/hud.h"

struct game_record;
struct race_state;
struct terrain_visual;
struct console_ring;

// Fills the race's part of a view for a camera slot (the viewed slot): the viewed rider's
// instruments and pit board, the order's rows, the results, the minimap's positions, the title
// and the race clock. The textures, the status switches and the console are left as they are.
void hud_view_from_race(hud_view* v, const race_state* race, int camera_slot);
// The oldest-first HUD lines of the console ring (its shown count, wrapping over the ring).
void hud_view_console(hud_view* v, const console_ring* ring);

// The ground's visual the statistics count its polygons from (the world's drawing sets it;
// NULL for none).
void game_hud_set_ground(const terrain_visual* ground);
// The viewed slot's rider HUD (first-person and chase views) and the overlays, unless the HUD is
// hidden; the frame-rate overlay's interval is read and set back.
void game_draw_hud(game_record* g);
