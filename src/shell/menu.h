// The menu pages: the main menu, the pages that start races, replays, time trials and series
// events, the paged chooser, the setup pages (bike, suspension and gearing, stability,
// controls, graphics and sound) and the quit confirmation. Pages are immediate-mode: each frame
// draws the open page (menu_draw.cpp), which records its widgets' rectangles; menu_input then
// hands a key to the open page, and the pointer hover picks the row under the pointer.
//
// What a page does to the running game goes through menu_hooks, so the pages' rules run headless.
#pragma once

#include <vector>

#include "platform/input.h"
#include "race/series.h"
#include "resources/widget.h"

struct demo_entry;
struct rider;

// The pages.
enum menu_page_number {
    page_none = -1,
    page_main = 0,
    page_new_race = 1,
    page_chooser = 2,
    page_playback = 3,
    page_series_list = 4,
    page_series_standings = 5,
    page_time_trial = 6,
    page_bike_setup = 7,
    page_suspension = 8,
    page_stability = 9,
    page_controls = 10,
    page_graphics_sound = 11,
    page_quit = 17,
};

inline constexpr int menu_list_rows = 20;       // rows of a chooser or list page
inline constexpr int main_menu_buttons = 8;     // the online and console pages are not offered
inline constexpr int menu_rect_max = 64;        // rows of the longest page, with the end mark
inline constexpr int playback_race_against = 1; // the "Playback Mode" option that rides along
inline constexpr int video_mode_windowed = 1;   // the "Video Mode" option kept in a window

// What the pages call in the running game. Any function may be NULL (that part is not there).
struct menu_hooks {
    void* user;
    window_input* input;                   // for a binding capture
    // The race reset: lineup (NULL for a time trial), the demo to play ("" for none), recording,
    // time limit in minutes (0 for a lap race; the reset takes trunc(minutes x 60 / tick_length)
    // ticks), laps and robot skill. The pages have closed the menu first.
    void (*start_race)(void* user, const int* lineup, const char* demo, int record, double minutes, int laps,
                       int skill);
    void (*client_leave)(void* user);
    rider* (*local_rider)(void* user);     // the viewed rider when it is the player's, else NULL
    // "Switch To Selected Mode Now": a window of width x height, or full screen (0 x 0: the desktop).
    void (*set_video_mode)(void* user, int width, int height, int fullscreen);
    void (*roost_changed)(void* user, int amount);
    const std::vector<demo_entry>* demos;  // the Playback Race list
    std::vector<series>* series_list;
    series_counted* counted;               // the series event a finishing race counts for
    int rotate_lineup_count;               // "--rotate-lineup", 0..39
    int fbo_detected, shaders_detected;    // shown beside their choices
};

// The page, cursor, page-change guard and quit flag the pages work on (the program's own).
struct menu_context {
    int* page;
    int* cursor;
    int* guard;  // set: keys are dropped until the next frame
    int* quit;
    menu_hooks hooks;
};

// The chooser: which choice it sets, its title and the page it goes back to.
struct chooser_state {
    widget_choice* target;
    const char* title;
    int return_page;
    int page_index;
    widget_button rows[menu_list_rows];
};

// A paged list (Playback Race, Points Series): its page and its rows.
struct list_page_state {
    int page_index;
    widget_button rows[menu_list_rows];
};

// What the pages keep between frames besides the page and cursor.
struct menu_state {
    chooser_state chooser;
    list_page_state playback;
    list_page_state series_list;
    int current_series;               // index in the series list
    int lineup[40];                   // the last lineup handed to a reset
    int video_mode_in_use;            // the Video Mode option last switched to
    int windowed_width, windowed_height;  // the window's size before a switch to full screen
    widget_button main_buttons[main_menu_buttons];
    widget_button back_to_main, back_to_setup, back_to_series;
    widget_button start, cancel, prev_page, next_page;
    widget_button suspension_button, stability_button;
    widget_button next_event, practice_event, reset_points;
    widget_button switch_mode;
    widget_rect fbo_box, shader_box;  // the "Detected" boxes (not rows)
};
extern menu_state menus;

// The pages' state back to its start (labels set, nothing chosen); start-up and tests.
void menu_state_reset();

// ---- pure rules ----

// The last row of a page (its rows are 0..last), -1 for a page with no rows.
int menu_last_row(int page);
// Which rows of a page can hold the cursor now (shown[0..last]); hidden and empty list rows
// cannot.
void menu_rows_shown(int page, const menu_hooks* hooks, unsigned char shown[menu_rect_max]);
// The cursor after a step of delta (+1 down, -1 up): it moves on over rows that are not shown,
// is clamped to 0..last, and from a clamped row not shown goes back to the nearest shown one.
int menu_step_cursor(int cursor, int delta, int last, const unsigned char* shown);
// A list page index clamped to 0..max(0, ceil(count / 20) - 1).
int list_page_clamp(int page, int count);
// Fills rows with the texts of entries 20 p .. 20 p + 19 (NULL hides a row).
void list_page_fill(widget_button rows[menu_list_rows], int page, const char* const* texts, int count);
// Opens the chooser on a choice: it returns to the current page; first page, cursor 0.
void open_chooser(const menu_context* m, widget_choice* choice, const char* title);
// The lineup rotated by n: the value of slot i moves to slot (i + n) mod 40.
void rotate_lineup(int lineup[40], int n);
// The slot a "Race Against" replay gives the player: the first Human gate, else slot 0.
int race_against_slot();
// The lineup of a series' next event (robots as 1000 + plate, the player as Human); 0 when the
// series is complete. The first event takes robots in file order and the player after them; a
// later one fills the placement table from the previous event's last finisher.
int series_event_lineup(const series* s, int lineup[40]);
// The events of each round (first and last index, a round ending at an event whose round
// points start non-zero; trailing events form a round too); the count.
int series_rounds(const series* s, int first[], int last[], int max);
// One standings cell of a rider for the round of events first..last: "-" not run, "%d (%d)" for
// one moto, "%d (%d-%d...)" per moto, "- (%d-)" while a round is part run.
void standings_cell(const series* s, int first, int last, int rider, char* out, int size);

// ---- the pages ----

// The series event of the current series starts: 0 when the series is complete. "Track"
// becomes the event's track.
int start_series_event(const menu_context* m);
// One key for the open page (dropped while the guard is set).
void menu_input(const menu_context* m, event_code code);
// The open page's rectangles in row order, NULL-terminated (hidden rows stay in their place).
void menu_row_rects(const menu_context* m, const widget_rect* out[menu_rect_max]);
// The pointer over the open page: the row under it becomes the cursor.
void menu_hover(const menu_context* m);

// ---- drawing (menu_draw.cpp) ----

// The open page, over a dimmed backdrop.
void draw_menu(const menu_context* m, int screen_width, double game_clock);
// The text of a Suspension and Gearing row's physical readout for the current Bike, "" when
// the row has none or the bike is not in the catalogue.
void suspension_readout(int row, char* out, int size);
