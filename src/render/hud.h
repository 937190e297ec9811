// The head-up display of the viewed rider (tachometer and gear, pit board, the warning bar of
// riders about to lap him, lean gauge, minimap, the title) and the overlays over every view
// (results table, frame rate, race time, ping, render statistics, console lines).
//
// The HUD draws a plain record of what it shows (hud_view), which the game fills from the race;
// the formatters and the overlays' layout below use no GL, so they are tested headless. Nothing
// here allocates: the layout goes into a fixed list the caller keeps.
#pragma once

#include <cstdint>

struct rider;
struct terrain;
struct race_world;
struct world_race_view;
struct world_visual;

inline constexpr int hud_rows_max = 40;
inline constexpr int hud_number_size = 8;       // a plate's text with its terminator
inline constexpr int hud_title_size = 128;
inline constexpr int hud_console_lines = 5;
inline constexpr int hud_console_line_size = 128;
inline constexpr int hud_items_max = 400;
inline constexpr int hud_item_text_size = 128;
// A tachometer reads 0 at -135 degrees and 16,000 rpm at +135.
inline constexpr float hud_rpm_full_scale = 16000.0f;

// A rider's gate times as the HUD reads them: tick per gate index, -1 for none.
struct hud_gate_times {
    const int* ticks;
    int count;
};

// One place of the race order (live, or final with the penalties).
struct hud_order_row {
    char number[hud_number_size];
    int gates;              // the entry's gates passed
    int tick;               // the entry's tick of its last gate (with an added penalty)
    int own_tick;           // the rider's own tick at its last passed gate
    int laps_completed;     // the rider's own laps completed
    hud_gate_times times;   // the rider's gate times
    float best_time;        // seconds, 0 for none
    int best_lap;           // its lap number, 0 for none
    int finished;
    int camera;             // 1 for the camera slot's rider
    float x, z;             // the frame's position on the ground
};

// The drawing counters of a frame and their maxima over the run.
enum hud_stat_index {
    hud_stat_ground_polygons, hud_stat_model_polygons, hud_stat_billboards, hud_stat_decals,
    hud_stat_texture_changes, hud_stat_shader_changes, hud_stat_model_vertices, hud_stat_count
};
struct hud_statistics {
    int current[hud_stat_count];
    int maximum[hud_stat_count];
};

// The textures of the HUD, 0 for an untextured quad.
struct hud_textures {
    uint32_t tach;
    uint32_t gears;       // the 3 x 3 sheet of gear digits
    uint32_t pit_board;
    uint32_t map;         // the track's overview picture; no minimap without it
};

// Everything one frame of the HUD and the overlays shows.
struct hud_view {
    hud_textures textures;
    // The viewed rider (nothing but the minimap and the title without one).
    int has_rider;
    float rpm;
    int gear;                         // gear index, 0 = first
    int lean_indicator;               // "lean_indicator"
    float lean_angle;                 // radians: the ground normal against the bike's vertical axis
    int time_trial;
    char number[hud_number_size];
    int place;                        // index in the order, the order's length when absent
    float gap;                        // seconds to the rider ahead (the leader: to the second)
    float last_lap;                   // seconds, 0 for none
    float best_lap;
    int laps_completed;
    char lapping[hud_title_size];     // " 12  7 ": riders about to lap him
    // The minimap: rows' positions, the viewed rider's arrow.
    float world_size;                 // the terrain's side in ft
    int arrow;                        // 1 when the viewed rider is there
    float arrow_x, arrow_z;           // its position
    float arrow_dx, arrow_dz;         // its frame's z axis on the ground, unit length
    // The title for the first seconds of the race.
    float race_seconds;               // current tick x tick_length
    char title[hud_title_size];       // the track's display name, or the series event's name
    char race_length[hud_title_size]; // "" during a series event
    // The order and the results.
    hud_order_row rows[hud_rows_max];
    int row_count;
    int results_final;
    float total_race_time;            // seconds, the first entry's last gate from the gate drop
    int first_lap_gates;              // F
    int lap_gates;                    // N
    // The status lines.
    int draw_fps;
    double frame_interval_max;        // the longest frame interval since the last frame-rate line
    int draw_time;
    float race_time;                  // seconds since the gate drop, 0 before it
    int draw_ping;                    // online, with a local slot
    float ping_seconds;
    float clock_offset_seconds;
    int draw_statistics;
    hud_statistics statistics;
    int console_count;                // oldest first
    char console[hud_console_lines][hud_console_line_size];
};

// ---- formatters (no GL) ----

// "%d laps", "%d minutes" or "%d minutes + %d laps" for a limit in ticks (0 for a lap race).
void hud_format_race_length(int time_limit_ticks, int laps, char* out, int size);
// The best lap among laps 2..laps (lap_times[i] is lap i + 1, seconds): the smallest time that
// is not 0, the earlier on ties, as the results file has it; 0 when none, with *time 0.
int hud_best_lap(const float* lap_times, int laps, float* time);
// The tick of a gate index, -1 out of range.
int hud_gate_tick(hud_gate_times t, int gate);
// The gap of entry k to the reference entry j in ticks (j's minus k's): the last gates' ticks
// when both passed as many, else their ticks at the gate before the fewer; 0 when a tick is
// below 1.
int hud_gap_ticks(const hud_order_row* k, const hud_order_row* j);
// The gap shown on the pit board of the entry at place p, in ticks: to the rider ahead, the
// leader's to the second; 0 with fewer than two entries or p outside the order.
int hud_pit_board_gap(const hud_order_row* rows, int count, int p);
// The numbers of the riders ahead of place p about to lap its rider, each as " n ", into out;
// the count listed: past the first lap, ahead in gates, and less than 3 s behind him at a gate he
// passed at most 15 s before his last. F and N are the course's first-lap and lap gates.
int hud_lapping_text(const hud_order_row* rows, int count, int p, int first_lap_gates, int lap_gates,
                     char* out, int size);
// The needle's clockwise turn in degrees: -135 at 0 rpm, +135 at 16,000.
float hud_needle_degrees(float rpm);
// The gear digit's cell in the 3 x 3 sheet: u0, v0 (each cell 1/3 wide, v from the top).
void hud_gear_cell(int gear, float* u0, float* v0);
// The lean gauge's inner and outer colours: red beyond 36 degrees either way, else black.
void hud_lean_colours(float angle, float inner[4], float outer[4]);
// The lean angle from the ground normal in the bike's coordinates: atan2(n.x, n.y); 0 when
// the normal is zero or not finite.
float hud_lean_angle(const float normal_in_bike[3]);
// The title's alpha at t seconds into the race: clamp(3 - t, 0, 1).
float hud_title_alpha(float seconds);
// The frame rate shown for the longest frame interval: trunc(1 / interval); 0 when no interval
// was recorded (0, negative or not finite), capped at a million.
int hud_frames_per_second(double longest_interval);
// "%d:%02d.%d" (tenths) or, with thousandths, "%d:%02d.%03d" of seconds (negative as 0).
void hud_format_clock(float seconds, int thousandths, char* out, int size);
// The laps a count of gates makes in the results table: 0 below F, else (gates - F) / N + 1.
int hud_laps_of_gates(int gates, int first_lap_gates, int lap_gates);
// The pit board's five lines (number, lap and place, gap, last lap, best lap); a line the board
// leaves out is "".
void hud_pit_board_lines(const hud_view* v, char lines[5][64]);
// Raises each maximum to the current value.
void hud_statistics_update(hud_statistics* s);

// ---- a rider's part (no GL) ----

// The rider's best lap by hud_best_lap over its completed laps (the first 1024).
int hud_rider_best_lap(const rider* r, float* time);
// An order row for a rider with its entry's gates and tick; camera 1 for the camera's rider.
void hud_row_from_rider(hud_order_row* row, const rider* r, int gates, int tick, int camera);
// The viewed rider's instruments, number, laps, lean (against the ground under it, none without
// ground) and arrow.
void hud_viewed_from_rider(hud_view* v, const rider* r, const terrain* ground);

// ---- the overlays' layout (no GL) ----

// What one item of the overlay draws, in the overlay's text units (y up from the first line).
enum hud_item_kind {
    hud_item_quad,          // colour over (x0, y0)..(x1, y1) at the pen
    hud_item_text_centered, // text centred between x0 and x1 at the pen, in the colour
    hud_item_text_right,    // text with a shadow ending at x0 at the pen
    hud_item_text_shadow,   // text with a shadow from the pen
    hud_item_text_plain     // text from the pen
};
struct hud_item {
    int kind;
    float x, y;          // the pen
    float scale;         // one text unit of the item in overlay units
    float x0, y0, x1, y1;
    float colour[4];
    char text[hud_item_text_size];
};
// A frame's overlay, laid out; the caller keeps it (it is large).
struct hud_draw_list {
    hud_item items[hud_items_max];
    int count;
};

// Lays out the results table (once the first entry has finished) and the status lines.
void hud_layout_overlays(const hud_view* v, hud_draw_list* out);

// ---- drawing (GL; the frustum's extents tx, ty set by the projection) ----

// A ring segment from angle a0 to a1 (radians, 0 up, clockwise) between radii r0 and r1, as a
// quad strip of trunc(|a1 - a0| x 31 / pi) + 2 vertex pairs.
void draw_arc(float a0, float a1, float r0, float r1, const float inner[4], const float outer[4]);
// The lean gauge for the view's lean angle.
void draw_lean_indicator(const hud_view* v);
// The viewed rider's HUD: tachometer, gear, pit board, warning bar, lean gauge, minimap, title.
void draw_rider_hud(const hud_view* v);
// The overlays, laid out into the caller's list and drawn 50 text units tall.
void draw_hud_overlays(const hud_view* v, hud_draw_list* scratch);
// The HUD of a world view without a race (track_view): the viewed slot's rider HUD over the
// riders of the view in its order, with the track's minimap, the frame-rate line for the given
// interval and the statistics. Loads the fonts (when none are) and the HUD's pictures on first use.
void draw_world_hud(const world_visual* wv, const race_world* w, const world_race_view* race, int viewed_slot,
                    double frame_interval);
