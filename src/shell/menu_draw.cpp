// The pages drawn: every draw records its widget's rectangle for the pointer and the keys. A
// page is laid out in text units of a centred 4:3 area 32 units high (the gates 42, the
// standings table 48, the quit confirmation 25). Nothing here allocates: texts are formatted
// into stack buffers.
#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>

#include "render/screen.h"
#include "resources/font.h"
#include "resources/gl_caps.h"
#include "resources/view.h"
#include "shell/bindings.h"
#include "shell/menu.h"
#include "shell/settings.h"
#include "sim/bike_catalogue.h"

namespace {

// One unit is one line of text, so a 4:3 area 32 units high is 42.667 units wide. Positions run
// right from the top-left corner, and y goes negative downwards.
constexpr float area_lines = 32.0f;
// A full row leaves (42.667 - 41.997) / 2 = 0.335 units on each side, which is where left_x comes
// from. Changing area_lines or this width means changing left_x too.
constexpr float full_width = 41.99667f;
constexpr float half_width = 20.333334f;
constexpr float title_width = 15.0f;
constexpr float button_width = 15.0f;
constexpr float row_step = 1.375f;
constexpr float list_step = 1.25f;
constexpr float left_x = 0.335f;                               // full-width rows centred in the area
// This comes to 21.998. The left half column ends at 0.335 + 20.333 = 20.668, so the two columns
// keep a gap of 1.33 units and the right one ends level with the full-width rows.
constexpr float right_x = left_x + full_width - half_width;   // the right-hand half column
constexpr float title_y = -1.25f;
constexpr float first_y = -3.25f;

// A page being drawn: its pen and scale after menu_begin.
struct page_pen {
    // The origin stays at the area's top-left corner while pen follows each move; at() needs both
    // to turn a page position into a step.
    menu_pen origin;
    menu_pen pen;
    pixel_scale scale;
};

// Each call is paired with a menu_end. A page that needs two text sizes closes the first area
// before it begins the second, and positions from the first have to be rescaled by the ratio of
// the two heights.
page_pen begin_area(float lines) {
    page_pen p;
    menu_begin(lines, 0.0f, 0.0f, &p.origin, &p.scale);
    p.pen = p.origin;
    return p;
}

// Moves the pen to (x, y) from the area's top-left corner.
void at(page_pen* p, float x, float y) {
    // The move is relative, so the step is the target minus where the pen is now: from (0.335,
    // -1.25) to (0.335, -3.25) it is (0, -2). This holds only while pen matches the GL
    // translation, so code that translates on its own must restore the matrix before the next
    // at().
    menu_move(&p->pen, p->scale, p->origin.x + x - p->pen.x, p->origin.y + y - p->pen.y);
}

void draw_title(page_pen* p, const char* title) {
    at(p, left_x, title_y);
    draw_text_box(title, colour_label.text, colour_label.box, title_width, 0.0f);
}

// Callers pass highlighted as a test of the cursor against the widget's row number. The pen and
// scale go along so that draw_button can record the rectangle the pointer is tested against.
void button(page_pen* p, widget_button* b, int highlighted, float x, float y, float width = button_width) {
    at(p, x, y);
    draw_button(b, highlighted, p->pen, p->scale, width, 0.0f);
}

// split is the share of the width given to the label, the rest going to the value; widgets stacked
// in one column use one split so that their values line up.
void choice(page_pen* p, widget_choice* c, int highlighted, float x, float y, float width, float split) {
    at(p, x, y);
    draw_choice(c, highlighted, p->pen, p->scale, width, 0.0f, split);
}

void slider(page_pen* p, widget_slider* s, int highlighted, float x, float y, float width, float split) {
    at(p, x, y);
    draw_slider(s, highlighted, p->pen, p->scale, width, 0.0f, split);
}

// Text in a colour at the pen, its right end at x.
void text_right(page_pen* p, float x, float y, widget_colour c, const char* text) {
    // Draws start at the pen and run right, so the start is the right end less the measured width:
    // a text 5 units wide that ends at 42 starts at 37.
    at(p, x - text_width(text), y);
    draw_text(c.r, c.g, c.b, c.a, text);
}

void text_at(page_pen* p, float x, float y, widget_colour c, const char* text) {
    at(p, x, y);
    draw_text(c.r, c.g, c.b, c.a, text);
}

constexpr widget_colour white = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr widget_colour grey = {0.75f, 0.75f, 0.75f, 1.0f};
constexpr widget_colour readout_grey = {0.5f, 0.5f, 0.5f, 0.8f};

void draw_backdrop() {
    glMatrixMode(GL_MODELVIEW);
    // The caller's modelview matrix is put back after the quad, because the quad is placed in eye
    // space and not in the scene.
    glPushMatrix();
    glLoadIdentity();
    // At one unit in front of the eye the frustum's half extents are the quad's half extents, so
    // it covers the view whatever the aspect or field of view.
    glTranslatef(0.0f, 0.0f, -1.0f);
    // Without this the scene's depth values could hide the backdrop. The test is not turned on
    // again here.
    glDisable(GL_DEPTH_TEST);
    draw_quad(0.2f, 0.2f, 0.2f, 0.5f, -frustum_tx, -frustum_ty, frustum_tx, frustum_ty);
    glPopMatrix();
    draw_version_label();
}

void draw_main(const menu_context* m, double game_clock) {
    page_pen p = begin_area(area_lines);
    // The column is centred: (42.667 - 15) / 2 = 13.83 units in from the left.
    const float x = (area_lines * 4.0f / 3.0f - button_width) * 0.5f;
    for (int i = 0; i < main_menu_buttons; i++)
        button(&p, &menus.main_buttons[i], *m->cursor == i, x, -4.5f - row_step * float(i));
    // The menu's area is closed before the early return below, so the begin and end calls balance
    // whether or not the notice is drawn.
    menu_end();
    // The notice fades out over the first ten seconds.
    float alpha = float(10.0 - game_clock);
    // The clamp keeps the notice fully opaque until 9 seconds and fades it during the tenth: a
    // clock of 5 gives 5, cut to 1, while 9.25 gives 0.75 and 10 or more gives 0.
    alpha = alpha < 0.0f ? 0.0f : alpha > 1.0f ? 1.0f : alpha;
    if (alpha <= 0.0f)
        return;
    // A taller area makes smaller text. Its width is 40 x 4 / 3 = 53.33, the width both lines are
    // centred in, and y -37 and -38 put them near the bottom edge.
    p = begin_area(40.0f);
    at(&p, 0.0f, -37.0f);
    draw_text_centered(1.0f, 1.0f, 1.0f, alpha, 0.0f, 53.333332f,
                       "Although this software depicts real objects and places, it is not");
    at(&p, 0.0f, -38.0f);
    draw_text_centered(1.0f, 1.0f, 1.0f, alpha, 0.0f, 53.333332f,
                       "endorsed by or affiliated with any of the subjects depicted.");
    menu_end();
}

void draw_new_race(const menu_context* m) {
    game_settings_record& s = game_settings;
    // The numbers compared with the cursor are the page's row numbers: 0 and 1 are the buttons, 2
    // to 6 the race settings, and the gates start at 7. They must agree with the row order that
    // menu_row_rects and menu_input use, or the highlight and the row a key acts on would differ.
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "New Race");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    // Start is a label that acts as a button: green, to stand out.
    at(&p, left_x, first_y - row_step);
    const colour_pair& start = c == 1 ? colour_green_label_highlighted : colour_green_label;
    draw_label(&menus.start, p.pen, p.scale, button_width, 0.0f, start.text, start.box);
    // The settings start half a unit right of the 15-unit buttons, and the width makes them end at
    // 15.835 + 26.497 = 42.33, level with a full-width row.
    const float x = left_x + 15.5f, w = 27.166668f - 0.67f;
    choice(&p, &s.track, c == 2, x, first_y, w, 0.375f);
    choice(&p, &s.record_demo, c == 3, x, first_y - row_step, w, 0.375f);
    choice(&p, &s.robot_skill, c == 4, x, first_y - 2 * row_step, w, 0.375f);
    slider(&p, &s.minutes, c == 5, x, first_y - 3 * row_step, w, 0.375f);
    slider(&p, &s.laps, c == 6, x, first_y - 4 * row_step, w, 0.375f);
    menu_end();
    // The gates in two columns of twenty, in an area of 42 units.
    p = begin_area(42.0f);
    const float gate_w = 18.666666f, column_gap = 28.0f;
    // The two columns are centred as one block: the area is 56 wide and the block 28 + 18.667,
    // which leaves 4.667 on each side.
    const float x0 = (42.0f * 4.0f / 3.0f - column_gap - gate_w) * 0.5f;
    for (int i = 0; i < gate_count; i++) {
        // Gates fill the left column first. Gate index 27 goes to the right column at place 7, so
        // its y is -14.5 - 9.625 = -24.125, and its cursor row is 7 + 27 = 34. The last place, 19,
        // is at -40.625, just inside the 42 units.
        const float gx = x0 + (i < 20 ? 0.0f : column_gap);
        const float gy = -14.5f - row_step * float(i % 20);
        choice(&p, &s.gates[i], c == 7 + i, gx, gy, gate_w, 0.33f);
    }
    menu_end();
}

// A list of rows 1.25 apart under Prev Page, then Next Page.
void draw_list(page_pen* p, widget_button* rows, int first_row, int cursor, float y) {
    for (int i = 0; i < menu_list_rows; i++) {
        if (!rows[i].label) {
            // A row without a label may have been drawn on an earlier frame, so its old rectangle
            // is hidden to keep the pointer from landing on it. The row keeps its place and
            // number, since both come from i.
            widget_hide(&rows[i].rect);
            continue;
        }
        at(p, left_x, y - list_step * float(i));
        // first_row is the number of widgets that come before the list in cursor order: 2 in the
        // chooser and 3 on the playback page, which has one choice more.
        draw_list_row(&rows[i], cursor == first_row + i, p->pen, p->scale, full_width, 0.0f, i);
    }
}

void draw_chooser(const menu_context* m) {
    const int c = *m->cursor;
    chooser_state& ch = menus.chooser;
    page_pen p = begin_area(area_lines);
    draw_title(&p, ch.title ? ch.title : "");
    button(&p, &menus.cancel, c == 0, left_x, first_y);
    button(&p, &menus.prev_page, c == 1, left_x, first_y - row_step, full_width);
    draw_list(&p, ch.rows, 2, c, first_y - 2 * row_step - 0.125f);
    // Next Page stands below the twentieth place even when the list is short, so it doesn't move
    // as the pages are turned. Its row follows the list's rows 2 to 21, which makes it 22.
    button(&p, &menus.next_page, c == menu_list_rows + 2, left_x, first_y - 2 * row_step - 0.125f - list_step * 20,
           full_width);
    menu_end();
}

void draw_playback(const menu_context* m) {
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Playback Race");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    // The mode is row 1 although it stands in the right column, so stepping down from the back
    // button goes there before Prev Page. That shifts the list to rows 3 to 22 and Next Page to
    // 23.
    choice(&p, &game_settings.playback_mode, c == 1, right_x, first_y, half_width, 0.5f);
    button(&p, &menus.prev_page, c == 2, left_x, first_y - row_step, full_width);
    draw_list(&p, menus.playback.rows, 3, c, first_y - 2 * row_step - 0.125f);
    button(&p, &menus.next_page, c == menu_list_rows + 3, left_x, first_y - 2 * row_step - 0.125f - list_step * 20,
           full_width);
    menu_end();
}

void draw_series_list(const menu_context* m) {
    const int c = *m->cursor;
    unsigned char shown[menu_rect_max];
    // The paging buttons here follow the same rule that decides where the cursor can stop, so a
    // button is drawn exactly when the cursor can reach it.
    menu_rows_shown(page_series_list, &m->hooks, shown);
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Points Series");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    // prev_page and next_page are shared with the chooser and the playback page. When one isn't
    // drawn its rectangle must be hidden, or the place it had on another page would still answer
    // to the pointer.
    if (shown[1])
        button(&p, &menus.prev_page, c == 1, left_x, first_y - row_step, full_width);
    else
        widget_hide(&menus.prev_page.rect);
    list_page_state& l = menus.series_list;
    const float y = first_y - 2 * row_step - 0.125f;
    for (int i = 0; i < menu_list_rows; i++) {
        if (!l.rows[i].label) {
            widget_hide(&l.rows[i].rect);
            continue;
        }
        // These are plain buttons and not list rows, but they keep the list's spacing, and empty
        // places are hidden in the same way.
        button(&p, &l.rows[i], c == 2 + i, left_x, y - list_step * float(i), full_width);
    }
    if (shown[menu_list_rows + 2])
        button(&p, &menus.next_page, c == menu_list_rows + 2, left_x, y - list_step * 20, full_width);
    else
        widget_hide(&menus.next_page.rect);
    menu_end();
}

// The standings order, kept until the series or its results change (sorting may allocate).
struct standings_cache {
    // The key is the series' address together with its completed count. The null pointer and -1
    // match no series being drawn, so the first draw fills the arrays.
    const series* s = nullptr;
    int completed = -1;
    int totals[series_rider_max];
    int order[series_rider_max];
};
standings_cache cached;

void draw_standings(const menu_context* m) {
    const int c = *m->cursor;
    const int index = menus.current_series;
    // The index is checked against the list's present size on each frame; a missing list or an
    // index outside it gives a null series.
    const series* s = m->hooks.series_list && index >= 0 && index < int(m->hooks.series_list->size())
                          ? &(*m->hooks.series_list)[size_t(index)]
                          : nullptr;
    page_pen p = begin_area(area_lines);
    draw_title(&p, s ? s->title.c_str() : "Points Series");
    // The four buttons are drawn even without a series, so the page still has its rows and the
    // player can go back.
    button(&p, &menus.back_to_series, c == 0, left_x, first_y);
    button(&p, &menus.next_event, c == 1, left_x, first_y - row_step);
    button(&p, &menus.practice_event, c == 2, left_x, first_y - 2 * row_step);
    button(&p, &menus.reset_points, c == 3, left_x, first_y - 3 * row_step);
    if (!s) {
        menu_end();
        return;
    }
    char text[1024];
    const int events = int(s->events.size());
    // completed is also the index of the next event: with 3 of 8 events run, events[3] is the
    // fourth. When it equals the count there is no next event to read, hence the test before the
    // index.
    if (s->completed < events)
        snprintf(text, sizeof text, "Next Event: %.900s", s->events[size_t(s->completed)].name.c_str());
    else
        snprintf(text, sizeof text, "%.900s Final Standings", s->title.c_str());
    at(&p, left_x, first_y - 3 * row_step - 2.333334f);
    draw_text_box(text, colour_label.text, colour_label.box, 38.0f, 0.0f);
    menu_end();

    // Sorting is done only when another series is opened or an event has been counted; on other
    // frames the table is drawn from the kept arrays.
    if (cached.s != s || cached.completed != s->completed) {
        series_standings(s, cached.totals, cached.order);
        cached.s = s;
        cached.completed = s->completed;
    }
    int first[series_event_max], last[series_event_max];
    // A round has at least one event, so there can't be more rounds than events, and arrays of
    // series_event_max entries are enough.
    const int rounds = series_rounds(s, first, last, series_event_max);
    // The player comes after the robots: rider indices 0 to robot_count - 1 are robots and
    // robot_count is the player.
    const int riders = s->robot_count + 1;
    // The table at two thirds of the text size, in blocks of eight rounds.
    p = begin_area(48.0f);
    // The heading's position carried over to the new scale. It was at -9.708 in 32 units; another
    // 1.5 below that is -11.208, and times 48 / 32 that is -16.81. A change to the heading's y
    // above must be made here as well.
    float y = (-first_y + 3 * row_step + 2.333334f + 1.5f) * -1.5f;
    const float x0 = left_x * 1.5f;
    // Rounds beyond eight go into further blocks below, each with its own header and all the
    // riders again: 17 rounds give blocks of 8, 8 and 1. With no rounds nothing is drawn.
    for (int block = 0; block < rounds; block += 8) {
        const int in_block = rounds - block < 8 ? rounds - block : 8;
        at(&p, x0, y);
        // The number and total columns take 6 units together and each round 6 more, so a full
        // block is 54 units wide in an area of 64. Texts are set 0.25 in from their column's edge.
        draw_quad(0.0f, 0.0f, 0.0f, 0.25f, 0.0f, 0.0f, 6.0f + 6.0f * float(in_block), 1.0f);
        text_at(&p, x0 + 0.25f, y, white, "No.");
        text_at(&p, x0 + 3.25f, y, white, "Total");
        for (int r = 0; r < in_block; r++) {
            snprintf(text, sizeof text, "Rd %d", block + r + 1);
            text_at(&p, x0 + 6.25f + 6.0f * float(r), y, white, text);
        }
        for (int row = 0; row < riders; row++) {
            // Stepping down before drawing puts the first rider one unit under the header, and
            // leaves y on the last rider's row when the loop ends.
            y -= 1.0f;
            // row is the place in the standings and rider the index into plates and totals; mixing
            // them up would show one rider's points beside another's number.
            const int rider = cached.order[row];
            at(&p, x0, y);
            if (row & 1)
                draw_quad(1.0f, 1.0f, 1.0f, 0.1f, 0.0f, 0.0f, 6.0f + 6.0f * float(in_block), 1.0f);
            if (rider < s->robot_count) {
                snprintf(text, sizeof text, "%d", s->plates[rider]);
                text_at(&p, x0 + 0.25f, y, white, text);
            } else {
                // The player has no entry in plates, so the number comes from the settings, in
                // pale blue to be found quickly.
                text_at(&p, x0 + 0.25f, y, {0.75f, 0.75f, 1.0f, 1.0f}, game_settings.number_text);
            }
            snprintf(text, sizeof text, "%d", cached.totals[rider]);
            text_at(&p, x0 + 3.25f, y, white, text);
            for (int r = 0; r < in_block; r++) {
                standings_cell(s, first[block + r], last[block + r], rider, text, sizeof text);
                text_at(&p, x0 + 6.25f + 6.0f * float(r), y, white, text);
            }
        }
        // Since y is still on the last rider's row, one unit of this clears that row and half a
        // unit separates the blocks.
        y -= 1.5f;
    }
    menu_end();
}

void draw_time_trial(const menu_context* m) {
    game_settings_record& s = game_settings;
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Time Trial");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    at(&p, left_x, first_y - row_step);
    const colour_pair& start = c == 1 ? colour_green_label_highlighted : colour_green_label;
    draw_label(&menus.start, p.pen, p.scale, button_width, 0.0f, start.text, start.box);
    // The extra half unit sets the settings apart from the two buttons; the rows below repeat it
    // to keep an even step.
    choice(&p, &s.track, c == 2, left_x, first_y - 2 * row_step - 0.5f, full_width, 0.4f);
    slider(&p, &s.ghost_fade_distance, c == 3, left_x, first_y - 3 * row_step - 0.5f, full_width, 0.4f);
    choice(&p, &s.time_trial_abort, c == 4, left_x, first_y - 4 * row_step - 0.5f, full_width, 0.4f);
    menu_end();
}

void draw_bike_setup(const menu_context* m) {
    game_settings_record& s = game_settings;
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Bike Setup");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    button(&p, &menus.suspension_button, c == 1, left_x, first_y - row_step);
    button(&p, &menus.stability_button, c == 2, left_x, first_y - 2 * row_step);
    choice(&p, &s.bike, c == 3, right_x, first_y, half_width, 0.33f);
    at(&p, right_x, first_y - row_step);
    draw_text_field(&s.name, c == 4, p.pen, p.scale, half_width, 0.0f, 0.33f);
    at(&p, right_x, first_y - 2 * row_step);
    draw_text_field(&s.number, c == 5, p.pen, p.scale, half_width, 0.0f, 0.33f);
    float y = first_y - 2 * row_step - 1.875f;
    // The order of these arrays fixes the cursor rows: skins 6 to 9, sliders 10 to 14, left
    // choices 15 to 19 and right choices 20 to 24. Moving an entry changes which row its setting
    // answers to.
    widget_choice* skins[4] = {&s.riding_gear, &s.helmet, &s.bike_graphics, &s.wheel_graphics};
    for (int i = 0; i < 4; i++)
        choice(&p, skins[i], c == 6 + i, left_x, y - row_step * float(i), full_width, 0.33f);
    // From the first row of one group to the first of the next: three steps reach the group's last
    // row, then 1.875 is one more step and a half-unit gap. That takes y from -7.875 to -13.875.
    y -= 3 * row_step + 1.875f;
    widget_slider* sliders[5] = {&s.stability, &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque,
                                 &s.max_dab_speed};
    for (int i = 0; i < 5; i++)
        slider(&p, sliders[i], c == 10 + i, left_x, y - row_step * float(i), full_width, 0.5f);
    y -= 4 * row_step + 1.875f;
    widget_choice* left[5] = {&s.arcade, &s.front_brake, &s.rear_brake, &s.stop_wheelies, &s.auto_shift};
    for (int i = 0; i < 5; i++)
        choice(&p, left[i], c == 15 + i, left_x, y - row_step * float(i), half_width, 0.67f);
    widget_choice* right[4] = {&s.auto_dab, &s.sticky_dab, &s.reverse_steering, &s.lean_indicator};
    // The right column starts at the same y as the left but is numbered after it, so the cursor
    // runs down the left column before it enters the right one.
    for (int i = 0; i < 4; i++)
        choice(&p, right[i], c == 20 + i, right_x, y - row_step * float(i), half_width, 0.67f);
    menu_end();
}

void draw_suspension(const menu_context* m) {
    game_settings_record& s = game_settings;
    const int c = *m->cursor;
    // Entry i is cursor row i + 1, and suspension_readout picks its formula by that row number, so
    // reordering this array means changing the cases there too.
    widget_slider* rows[16] = {&s.fork_compression,  &s.fork_rebound,      &s.fork_spring_rate, &s.fork_preload,
                               &s.fork_oil_level,    &s.shock_compression, &s.shock_rebound,    &s.shock_spring_rate,
                               &s.shock_preload,     &s.front_sprocket,    &s.rear_sprocket,    &s.rider_yspring,
                               &s.rider_ydamping,    &s.rider_zspring,     &s.rider_zdamping,
                               &s.rider_mass_distribution};
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Suspension and Gearing");
    button(&p, &menus.back_to_setup, c == 0, left_x, first_y, 20.0f);
    float y = first_y - 1.875f;
    char text[64];
    for (int i = 0; i < 16; i++) {
        // Half a row between the fork, shock, gearing, rider springs, damping and mass.
        if (i == 5 || i == 9 || i == 11 || i == 13 || i == 15)
            y -= row_step * 0.5f;
        // With five half-row gaps the sixteenth slider ends up at y -29.19, which still fits the
        // 32 units; there is little room for more rows.
        slider(&p, rows[i], c == 1 + i, left_x, y, full_width, 0.5f);
        suspension_readout(1 + i, text, sizeof text);
        // The readout is drawn after the slider so that it lies over the bar, a quarter unit in
        // from the right end. Rows without a physical readout give an empty text and are skipped.
        if (text[0])
            text_right(&p, left_x + full_width - 0.25f, y, readout_grey, text);
        y -= row_step;
    }
    menu_end();
}

void draw_stability(const menu_context* m) {
    game_settings_record& s = game_settings;
    const int c = *m->cursor;
    widget_slider* rows[12] = {&s.leveling,           &s.roll_damping,        &s.roll_limit_angle,
                               &s.roll_limit_factor,  &s.steering_damping,    &s.steering_strength,
                               &s.max_steering_force, &s.direct_steering,     &s.slow_damping_speed,
                               &s.slow_damping_factor, &s.land_damping_falloff, &s.land_damping_factor};
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Advanced Stability Setup");
    button(&p, &menus.back_to_setup, c == 0, left_x, first_y, 20.0f);
    // The sliders follow the back button in cursor order, entry i at row i + 1, and the twelfth is
    // at y -20.25.
    for (int i = 0; i < 12; i++)
        slider(&p, rows[i], c == 1 + i, left_x, first_y - 1.875f - row_step * float(i), full_width, 0.5f);
    menu_end();
}

// One binding's row: its label, and its key, axis, "None" or the capture prompt.
void draw_binding_row(control_binding* b, int highlighted, page_pen* p, float width, float split) {
    char value[1100];
    // The capture is tested first because a binding waiting for a new key may still have its old
    // one, which would otherwise be shown in place of the prompt. A key is then shown ahead of an
    // axis.
    if (binding_capture.binding == b)
        snprintf(value, sizeof value, "<<PRESS A KEY>>");
    else if (b->key_name)
        snprintf(value, sizeof value, "%.1023s", b->key_name);
    else if (b->axis_name)
        snprintf(value, sizeof value, "%.1000s %s", b->axis_name, b->range_max >= 0.0f ? "(Positive)" : "(Negative)");
    else
        snprintf(value, sizeof value, "None");
    // The row is made of two plain text boxes, so no widget draw records its rectangle; it is
    // taken here, over the full width, so that pointing at either box picks the row.
    b->rect = widget_rect_at(p->pen, p->scale, width);
    const colour_pair& c = highlighted ? colour_highlighted : colour_normal;
    // The translation to the value box bypasses the page's pen. Without the pop the pen would no
    // longer match the matrix and each later row would be drawn too far right.
    glPushMatrix();
    draw_text_box(b->label, c.text, c.box, width * split - widget_border, 0.0f);
    // Both boxes give up one border at the split, leaving two borders between them, while the
    // value box still ends at the row's full width.
    glTranslatef(width * split + widget_border, 0.0f, 0.0f);
    draw_text_box(value, c.text, c.box, width * (1.0f - split) - widget_border, 0.0f);
    glPopMatrix();
}

void draw_controls(const menu_context* m) {
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Customize Controls");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    for (int i = 0; i < binding_count; i++) {
        at(&p, left_x, first_y - 1.875f - row_step * float(i));
        draw_binding_row(&control_bindings[i], c == 1 + i, &p, full_width, 0.25f);
    }
    menu_end();
}

// A capability's box beside its choice.
void detected_box(page_pen* p, widget_rect* rect, int detected, float x, float y, float width) {
    at(p, x, y);
    *rect = widget_rect_at(p->pen, p->scale, width);
    if (detected)
        draw_text_box("Detected", {0.9f, 0.9f, 0.9f, 1.0f}, {0.0f, 1.0f, 0.0f, 0.5f}, width, 0.5f);
    else
        draw_text_box("Not Detected", {0.0f, 0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.5f}, width, 0.5f);
}

void draw_graphics_sound(const menu_context* m) {
    game_settings_record& s = game_settings;
    const int c = *m->cursor;
    page_pen p = begin_area(area_lines);
    draw_title(&p, "Graphics/Sound Setup");
    button(&p, &menus.back_to_main, c == 0, left_x, first_y);
    choice(&p, &s.video_mode, c == 1, right_x, first_y, half_width, 0.5f);
    button(&p, &menus.switch_mode, c == 2, right_x, first_y - row_step, half_width);
    float y = first_y - 2 * row_step - 0.5f;
    // Returns the current row's y and then steps down. A row that holds two widgets must store the
    // result once, as yy does below, or the second widget would land a row lower.
    auto next = [&]() {
        const float here = y;
        y -= row_step;
        return here;
    };
    slider(&p, &s.ground_detail, c == 3, left_x, next(), full_width, 0.5f);
    slider(&p, &s.ground_texture_detail, c == 4, left_x, next(), full_width, 0.5f);
    choice(&p, &s.ground_texture_dim, c == 5, left_x, next(), full_width, 0.5f);
    choice(&p, &s.ground_mipmaps, c == 6, left_x, next(), full_width, 0.5f);
    // The choice and its box share a full row: 31.67 + 0.375 + 9.95 = 41.997. The split of 0.663
    // puts the value at 31.67 x 0.663 = 21.0 units, level with the 0.5 split of the full-width
    // rows.
    const float cap_w = 31.67f, box_x = left_x + cap_w + 0.375f, box_w = full_width - cap_w - 0.375f;
    float yy = next();
    choice(&p, &s.use_fbo, c == 7, left_x, yy, cap_w, 0.663f);
    detected_box(&p, &menus.fbo_box, m->hooks.fbo_detected, box_x, yy, box_w);
    yy = next();
    choice(&p, &s.use_shader, c == 8, left_x, yy, cap_w, 0.663f);
    detected_box(&p, &menus.shader_box, m->hooks.shaders_detected, box_x, yy, box_w);
    slider(&p, &s.model_detail, c == 9, left_x, next(), full_width, 0.5f);
    slider(&p, &s.model_texture_detail, c == 10, left_x, next(), full_width, 0.5f);
    slider(&p, &s.roost_density, c == 11, left_x, next(), full_width, 0.5f);
    choice(&p, &s.lens_flare, c == 12, left_x, next(), full_width, 0.5f);
    choice(&p, &s.hide_rider, c == 13, left_x, next(), full_width, 0.5f);
    choice(&p, &s.rigid_camera, c == 14, left_x, next(), full_width, 0.5f);
    slider(&p, &s.fov, c == 15, left_x, next(), full_width, 0.5f);
    slider(&p, &s.first_person_height, c == 16, left_x, next(), full_width, 0.5f);
    slider(&p, &s.first_person_angle, c == 17, left_x, next(), full_width, 0.5f);
    slider(&p, &s.volume, c == 18, left_x, next(), full_width, 0.5f);
    text_at(&p, left_x, y - 0.25f, white, "Some settings will not take effect until next restart");
    // Kept in 32-unit terms and multiplied by 1.5 in the smaller area. After sixteen rows y is
    // -28.5, so this is -30, and the three driver lines come at -45, -46 and -47 of 48. Another
    // settings row would push them off the bottom.
    const float info_y = y - 1.5f;
    menu_end();
    // The driver's strings at two thirds of the size, so that long renderer names fit.
    p = begin_area(48.0f);
    char text[300];
    // The precision cuts a long driver string so that it fits the buffer together with its prefix.
    snprintf(text, sizeof text, "Driver info: %.250s", gl_caps.vendor.c_str());
    text_at(&p, left_x * 1.5f, info_y * 1.5f, grey, text);
    snprintf(text, sizeof text, "%.250s", gl_caps.renderer.c_str());
    text_at(&p, left_x * 1.5f, info_y * 1.5f - 1.0f, grey, text);
    snprintf(text, sizeof text, "%.250s", gl_caps.version.c_str());
    text_at(&p, left_x * 1.5f, info_y * 1.5f - 2.0f, grey, text);
    menu_end();
}

void draw_quit(int width) {
    page_pen p = begin_area(25.0f);
    // The full width of a 4:3 area 25 units high, 33.33 units, so both lines are centred on the
    // area.
    const float w = 25.0f * 4.0f / 3.0f;
    (void)width;
    at(&p, 0.0f, -10.0f);
    draw_text_centered_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, w, "Ruttmore");
    at(&p, 0.0f, -14.0f);
    draw_text_centered_shadow(1.0f, 1.0f, 1.0f, 1.0f, 0.0f, w, "Press any key to exit or ESC to keep playing");
    menu_end();
}

}  // namespace

void suspension_readout(int row, char* out, int size) {
    // The text is emptied first, so an unknown bike or a row without a readout leaves a valid
    // empty string. The buffer must hold at least one character.
    out[0] = 0;
    const game_settings_record& s = game_settings;
    const int bike = s.bike.index;
    // The index is checked against the option count before it is used, which covers an empty bike
    // list or nothing chosen.
    const bike_info* info = bike >= 0 && bike < s.bike.count ? bike_info_find(s.bike.options[bike]) : nullptr;
    if (!info)
        return;
    switch (row) {
    case 3:
        // The 0.01 turns the slider's hundredths into a fraction for the bike's own conversion: a
        // slider at 50 is passed as 0.5.
        snprintf(out, size_t(size), "%.3f kg/mm",
                 double(bike_fork_spring_rate_display(info, float(s.fork_spring_rate.value * 0.01))));
        break;
    case 4:
        snprintf(out, size_t(size), "%.2f mm", double(bike_fork_preload_display(info, float(s.fork_preload.value * 0.01))));
        break;
    case 5:
        snprintf(out, size_t(size), "%.2f mm",
                 double(bike_fork_oil_level_display(info, float(s.fork_oil_level.value * 0.01))));
        break;
    case 8:
        snprintf(out, size_t(size), "%.2f kg/mm",
                 double(bike_shock_spring_rate_display(info, float(s.shock_spring_rate.value * 0.01))));
        break;
    case 9:
        snprintf(out, size_t(size), "%.2f mm", double(bike_shock_preload_display(info, float(s.shock_preload.value * 0.01))));
        break;
    case 10:
        // The sprocket sliders count teeth added to or taken from the bike's own sprocket, so they
        // are not scaled: a bike with 13 teeth and a slider at -1 shows 12.00.
        snprintf(out, size_t(size), "%.2f teeth", double(bike_countershaft_teeth(info) + float(s.front_sprocket.value)));
        break;
    case 11:
        snprintf(out, size_t(size), "%.2f teeth", double(bike_rear_sprocket_teeth(info) + float(s.rear_sprocket.value)));
        break;
    default:
        break;
    }
}

void draw_menu(const menu_context* m, int screen_width, double game_clock) {
    const int page = *m->page;
    // A page number without rows, such as page_none, draws nothing, not even the backdrop. The
    // quit confirmation is let through by name because it has no widgets but still has to appear.
    if (menu_last_row(page) < 0 && page != page_quit)
        return;
    // Drawn before the page so that the dimming falls on the scene and not on the widgets.
    draw_backdrop();
    switch (page) {
    case page_main: draw_main(m, game_clock); break;
    case page_new_race: draw_new_race(m); break;
    case page_chooser: draw_chooser(m); break;
    case page_playback: draw_playback(m); break;
    case page_series_list: draw_series_list(m); break;
    case page_series_standings: draw_standings(m); break;
    case page_time_trial: draw_time_trial(m); break;
    case page_bike_setup: draw_bike_setup(m); break;
    case page_suspension: draw_suspension(m); break;
    case page_stability: draw_stability(m); break;
    case page_controls: draw_controls(m); break;
    case page_graphics_sound: draw_graphics_sound(m); break;
    case page_quit: draw_quit(screen_width); break;
    default: break;
    }
}
