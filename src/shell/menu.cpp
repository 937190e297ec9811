/*
 * Turns the events sent to the open menu page into changed settings, a move to another page or the
 * start of a race. menu_input either moves the cursor over the shown rows or passes the code to
 * the page's own function, which finds the widget from the cursor's row number. The same row
 * numbering is repeated in menu_last_row, menu_rows_shown and menu_row_rects, so a row added or
 * moved has to change in all of them. Lists and page state live in the shared menus record, the
 * edited values in game_settings, and menu_state_reset must run first to give the buttons their
 * labels.
 */
#include "shell/menu.h"

#include <cstdio>
#include <cstring>

#include "platform/core.h"
#include "shell/bike_setup.h"
#include "shell/bindings.h"
#include "shell/program.h"
#include "shell/settings.h"
#include "resources/detail.h"
#include "resources/util.h"

// Pages share some of these buttons: start serves both New Race and Time Trial, and prev_page and
// next_page serve the chooser, playback and series lists.
menu_state menus;

namespace {

// A key table entry of 0 means no key, so it never matches, not even a code of 0.
bool is_key(event_code code, int index) { return menu_keys[index] != 0 && code == event_code(menu_keys[index]); }
bool is_enter(event_code code) { return is_key(code, menu_key_enter) || is_key(code, menu_key_keypad_enter); }
// The keys that open a chooser on a choice row instead of stepping it.
bool opens_chooser(event_code code, const widget_rect* rect) {
    // The cursor-left code counts only with the pointer over the row. Otherwise the callers hand
    // it to choice_key.
    return is_enter(code) || code == ' ' || (is_key(code, menu_key_cursor_left) && mouse_in_rect(rect));
}

// The cursor goes back to row 0 because pages differ in length, and an old row number could mean
// another widget or lie past the end.
void go_to(const menu_context* m, int page) {
    *m->page = page;
    *m->cursor = 0;
}

// The pages that start something close the menu and leave any server first.
void close_and_leave(const menu_context* m) {
    *m->page = page_none;
    *m->cursor = 0;
    if (m->hooks.client_leave)
        m->hooks.client_leave(m->hooks.user);
}

void start_race(const menu_context* m, const int* lineup, const char* demo, int record, double minutes, int laps,
                int skill) {
    if (m->hooks.start_race)
        m->hooks.start_race(m->hooks.user, lineup, demo, record, minutes, laps, skill);
}

rider* local_rider(const menu_context* m) { return m->hooks.local_rider ? m->hooks.local_rider(m->hooks.user) : nullptr; }

// The setup pages push the whole setup into the player's bike after an edit.
void push_setup(const menu_context* m) {
    // With no local bike in view the edit still stands in game_settings; there is just nothing to
    // push it into.
    if (rider* r = local_rider(m))
        apply_bike_setup(r, 0);
}

int series_count(const menu_hooks* h) { return h->series_list ? int(h->series_list->size()) : 0; }
int demo_count(const menu_hooks* h) { return h->demos ? int(h->demos->size()) : 0; }

// The stored index is checked on each call, so a missing or shorter list gives NULL. The pointer
// leads into the list itself and is good only while that list is not resized.
series* current_series(const menu_context* m) {
    const int i = menus.current_series;
    return i >= 0 && i < series_count(&m->hooks) ? &(*m->hooks.series_list)[size_t(i)] : nullptr;
}

// Entries of the page p that exist.
int entries_on_page(int page, int count) {
    // If a page held 10 rows, 23 entries would leave 3 for page 2, while page 3 would come to -7
    // and so to 0.
    const int left = count - page * menu_list_rows;
    return left < 0 ? 0 : left > menu_list_rows ? menu_list_rows : left;
}

// Without a target the texts are NULL and the count 0, which blanks every row.
void fill_chooser() {
    chooser_state& c = menus.chooser;
    const widget_choice* t = c.target;
    list_page_fill(c.rows, c.page_index, t ? t->options : nullptr, t ? t->count : 0);
}

void fill_playback(const menu_hooks* h) {
    list_page_state& l = menus.playback;
    const int count = demo_count(h);
    // Clamped before the rows are read, since the list may have become shorter since this page
    // number was set.
    l.page_index = list_page_clamp(l.page_index, count);
    for (int i = 0; i < menu_list_rows; i++) {
        const int e = l.page_index * menu_list_rows + i;
        // The label borrows the string inside the demo list, so the rows have to be filled again
        // whenever that list changes.
        l.rows[i].label = e < count ? (*h->demos)[size_t(e)].name.c_str() : nullptr;
    }
}

// Works as fill_playback does, with labels borrowed from the series titles.
void fill_series_list(const menu_hooks* h) {
    list_page_state& l = menus.series_list;
    const int count = series_count(h);
    l.page_index = list_page_clamp(l.page_index, count);
    for (int i = 0; i < menu_list_rows; i++) {
        const int e = l.page_index * menu_list_rows + i;
        l.rows[i].label = e < count ? (*h->series_list)[size_t(e)].title.c_str() : nullptr;
    }
}

// ---- the pages' keys ----

void main_menu_input(const menu_context* m, event_code code) {
    // In the order of the labels in menu_state_reset: the row picks both the text and the page.
    static const int targets[main_menu_buttons] = {page_new_race, page_playback,      page_series_list, page_time_trial,
                                                   page_bike_setup, page_graphics_sound, page_controls, page_quit};
    const int row = *m->cursor;
    if (row < 0 || row >= main_menu_buttons || !button_hit(&menus.main_buttons[row], code))
        return;
    go_to(m, targets[row]);
    if (targets[row] == page_quit)
        *m->guard = 1;  // the press that opened it must not also answer it
    // The two list pages get their rows as they open; without this they would show the labels of
    // the last visit, or none.
    if (targets[row] == page_playback)
        fill_playback(&m->hooks);
    if (targets[row] == page_series_list)
        fill_series_list(&m->hooks);
}

void new_race_input(const menu_context* m, event_code code) {
    game_settings_record& s = game_settings;
    const int row = *m->cursor;
    switch (row) {
    case 0:
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
        return;
    case 1: {
        if (!button_hit(&menus.start, code))
            return;
        // A gate's choice index is used directly as its lineup value: 1 is the player, as
        // race_against_slot and series_event_lineup also take it.
        for (int i = 0; i < gate_count; i++)
            menus.lineup[i] = s.gates[i].index;
        close_and_leave(m);
        start_race(m, menus.lineup, "", s.record_demo.index, s.minutes.value, int(s.laps.value),
                   s.robot_skill.index);
        // Done after the start, so this race runs with the gates as shown and the rotated order is
        // written back to the settings for the next one.
        rotate_lineup(menus.lineup, m->hooks.rotate_lineup_count);
        for (int i = 0; i < gate_count; i++)
            s.gates[i].index = menus.lineup[i];
        return;
    }
    case 2:
        if (opens_chooser(code, &s.track.rect))
            open_chooser(m, &s.track, "Choose Track");
        else
            choice_key(&s.track, code);
        return;
    case 3: choice_key(&s.record_demo, code); return;
    case 4: choice_key(&s.robot_skill, code); return;
    case 5: slider_key(&s.minutes, code); return;
    case 6: slider_key(&s.laps, code); return;
    default:
        // Row 7 is gate 0, and the last row, 6 + gate_count, is the last gate.
        if (row >= 7 && row < 7 + gate_count)
            choice_key(&s.gates[row - 7], code);
        return;
    }
}

// Row 0 cancels and row 1 turns back a page, the options start at row 2, and the row after them
// turns forward.
void chooser_input(const menu_context* m, event_code code) {
    chooser_state& c = menus.chooser;
    const int row = *m->cursor;
    const int count = c.target ? c.target->count : 0;
    if (row == 0) {
        if (button_hit(&menus.cancel, code))
            go_to(m, c.return_page);
    } else if (row == 1) {
        if (button_hit(&menus.prev_page, code)) {
            c.page_index = list_page_clamp(c.page_index - 1, count);
            fill_chooser();
        }
    } else if (row == menu_list_rows + 2) {
        if (button_hit(&menus.next_page, code)) {
            c.page_index = list_page_clamp(c.page_index + 1, count);
            fill_chooser();
        }
    } else if (row >= 2 && row < menu_list_rows + 2) {
        // With 10 rows to a page, row 4 on page 1 would be option 10 + 4 - 2 = 12.
        const int option = c.page_index * menu_list_rows + row - 2;
        // The count is 0 when there is no target, so the test against it also keeps the target
        // below from being used while NULL.
        if (c.rows[row - 2].label && option < count && button_hit(&c.rows[row - 2], code)) {
            c.target->index = option;
            go_to(m, c.return_page);
        }
    }
}

// The mode choice in row 1 pushes the list down by one, so here the demos start at row 3.
void playback_input(const menu_context* m, event_code code) {
    game_settings_record& s = game_settings;
    list_page_state& l = menus.playback;
    const int row = *m->cursor;
    const int count = demo_count(&m->hooks);
    if (row == 0) {
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
    } else if (row == 1) {
        choice_key(&s.playback_mode, code);
    } else if (row == 2 || row == menu_list_rows + 3) {
        if (button_hit(row == 2 ? &menus.prev_page : &menus.next_page, code)) {
            l.page_index = list_page_clamp(l.page_index + (row == 2 ? -1 : 1), count);
            fill_playback(&m->hooks);
        }
    } else if (row >= 3 && row < menu_list_rows + 3) {
        const int e = l.page_index * menu_list_rows + row - 3;
        if (e >= count || !button_hit(&l.rows[row - 3], code))
            return;
        // A reference into the demo list, used again in start_race, so the list must stay as it is
        // until then.
        const std::string& path = (*m->hooks.demos)[size_t(e)].path;  // "@demos/..."
        // Cleared in full: a plain playback leaves every slot 0, and racing against the demo adds
        // only the player.
        for (int& slot : menus.lineup)
            slot = 0;
        int record = 0;
        if (s.playback_mode.index == playback_race_against) {
            // The player takes the gate chosen on the New Race page, or gate 0 if no gate is set
            // to the player.
            menus.lineup[race_against_slot()] = 1;
            record = s.record_demo.index;
            // Recording goes to the default demo file, so playing that file back while recording
            // would overwrite the source as it is read.
            if (record && path == "@demos/default.qzdemo") {
                console_printf("Can't record and play from same file - recording disabled\n");
                record = 0;
            }
        }
        close_and_leave(m);
        // The minutes, laps and skill have no effect with a demo path: hook_start_race hands over
        // to game_play_demo before it reaches them.
        start_race(m, menus.lineup, path.c_str(), record, 0, 10, s.robot_skill.index);
    }
}

void series_list_input(const menu_context* m, event_code code) {
    list_page_state& l = menus.series_list;
    const int row = *m->cursor;
    const int count = series_count(&m->hooks);
    if (row == 0) {
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
    } else if (row == 1 || row == menu_list_rows + 2) {
        if (button_hit(row == 1 ? &menus.prev_page : &menus.next_page, code)) {
            l.page_index = list_page_clamp(l.page_index + (row == 1 ? -1 : 1), count);
            fill_series_list(&m->hooks);
        }
    } else if (row >= 2 && row < menu_list_rows + 2) {
        const int e = l.page_index * menu_list_rows + row - 2;
        if (e < count && button_hit(&l.rows[row - 2], code)) {
            // Set before the page opens, because the standings page finds its series only through
            // this index.
            menus.current_series = e;
            go_to(m, page_series_standings);
        }
    }
}

void series_standings_input(const menu_context* m, event_code code) {
    // May be NULL, so the rows that need a series test it before their button; going back works
    // without one.
    series* s = current_series(m);
    switch (*m->cursor) {
    case 0:
        if (button_hit(&menus.back_to_series, code)) {
            go_to(m, page_series_list);
            fill_series_list(&m->hooks);
        }
        return;
    case 1: {
        if (!s || !button_hit(&menus.next_event, code))
            return;
        // Holds the series and event whose result is still awaited, and blocks a second entry for
        // as long as it names this series.
        series_counted* counted = m->hooks.counted;
        // Pressed twice before the result is in, the event would start (and count) again.
        if (counted && counted->series == menus.current_series)
            return;
        *m->page = page_none;
        *m->cursor = 0;
        // Taken before the start, so the mark names the event that is about to run, whatever the
        // start does to the series.
        const int completed = s->completed;
        // Only an event that really started is marked. A refused start must not leave a mark, as
        // it would block the button with no result to come.
        if (start_series_event(m) && counted) {
            counted->series = menus.current_series;
            counted->event = completed;
        }
        return;
    }
    case 2:
        if (!s || !button_hit(&menus.practice_event, code))
            return;
        *m->page = page_none;
        *m->cursor = 0;
        // Starts the same event as row 1 but leaves the counted mark alone.
        start_series_event(m);
        return;
    case 3:
        if (s && button_hit(&menus.reset_points, code)) {
            // Set back to 0 before the recomputation, so the rounds are worked out for a series
            // with no event run.
            s->completed = 0;
            series_compute_rounds(s);
        }
        return;
    default:
        return;
    }
}

void time_trial_input(const menu_context* m, event_code code) {
    game_settings_record& s = game_settings;
    switch (*m->cursor) {
    case 0:
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
        return;
    case 1:
        if (button_hit(&menus.start, code)) {
            close_and_leave(m);
            // The NULL lineup is what makes this a time trial: hook_start_race tests it first and
            // passes on only the skill, so the 1000 laps are not used there.
            start_race(m, nullptr, "", 0, 0, 1000, s.robot_skill.index);
        }
        return;
    case 2:
        if (opens_chooser(code, &s.track.rect))
            open_chooser(m, &s.track, "Choose Track");
        else
            choice_key(&s.track, code);
        return;
    case 3: slider_key(&s.ghost_fade_distance, code); return;
    case 4: choice_key(&s.time_trial_abort, code); return;
    default: return;
    }
}

// Rows 6 to 9, 10 to 14 and 15 to 23 index the three tables below after their first row is taken
// off: row 17 is assists[2], the rear brake.
void bike_setup_input(const menu_context* m, event_code code) {
    game_settings_record& s = game_settings;
    const int row = *m->cursor;
    static widget_choice* const skins[4] = {&s.riding_gear, &s.helmet, &s.bike_graphics, &s.wheel_graphics};
    static const char* const skin_titles[4] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                                "Choose Wheel Graphics"};
    static widget_slider* const sliders[5] = {&s.stability, &s.auto_clutch_rpms, &s.brake_torque,
                                              &s.rear_brake_torque, &s.max_dab_speed};
    static widget_choice* const assists[9] = {&s.arcade,     &s.front_brake,      &s.rear_brake,
                                              &s.stop_wheelies, &s.auto_shift,  &s.auto_dab,
                                              &s.sticky_dab, &s.reverse_steering, &s.lean_indicator};
    if (row == 0) {
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
    } else if (row == 1 || row == 2) {
        if (button_hit(row == 1 ? &menus.suspension_button : &menus.stability_button, code))
            go_to(m, row == 1 ? page_suspension : page_stability);
    } else if (row == 3) {
        const int before = s.bike.index;
        // The key may leave the choice where it was, so the graphics are rebuilt only when the
        // index really differs, since their list depends on the bike.
        choice_key(&s.bike, code);
        if (s.bike.index != before)
            settings_rebuild_bike_graphics();
    } else if (row == 4 || row == 5) {
        text_field_key(row == 4 ? &s.name : &s.number, code);
    } else if (row >= 6 && row <= 9) {
        if (opens_chooser(code, &skins[row - 6]->rect))
            open_chooser(m, skins[row - 6], skin_titles[row - 6]);
        else
            choice_key(skins[row - 6], code);
    } else if (row == 10 && code == '*') {
        // This branch has to stand before the slider branch, which also covers row 10 and would
        // take the '*' as a slider key.
        go_to(m, page_stability);
    } else if (row >= 10 && row <= 14) {
        // The preset is applied only when the whole part changes. Going from 2.4 to 2.6 keeps the
        // values set by hand on the stability page, while going from 2.9 to 3.0 replaces them.
        const int whole = int(s.stability.value);
        slider_key(sliders[row - 10], code);
        if (row == 10 && int(s.stability.value) != whole)
            apply_stability_preset(int(s.stability.value));
        // Pushed after the preset, so the bike gets the slider and the values the preset changed
        // together.
        push_setup(m);
    } else if (row >= 15 && row <= 23) {
        choice_key(assists[row - 15], code);
        // Sticky Sit/Dab, Reversed Steering and Lean Indicator are read where they are used.
        if (row <= 20)
            push_setup(m);
    }
}

// The order here is the row order from row 1 on, for the keys and for the pointer alike. The 16 is
// repeated in menu_last_row, menu_input and menu_row_rects, and has to change with the table.
widget_slider* const* suspension_sliders() {
    game_settings_record& s = game_settings;
    static widget_slider* const rows[16] = {
        &s.fork_compression,  &s.fork_rebound,    &s.fork_spring_rate, &s.fork_preload,  &s.fork_oil_level,
        &s.shock_compression, &s.shock_rebound,   &s.shock_spring_rate, &s.shock_preload, &s.front_sprocket,
        &s.rear_sprocket,     &s.rider_yspring,   &s.rider_ydamping,   &s.rider_zspring, &s.rider_zdamping,
        &s.rider_mass_distribution};
    return rows;
}

// As suspension_sliders, but with 12 rows.
widget_slider* const* stability_sliders() {
    game_settings_record& s = game_settings;
    static widget_slider* const rows[12] = {&s.leveling,           &s.roll_damping,        &s.roll_limit_angle,
                                            &s.roll_limit_factor,  &s.steering_damping,    &s.steering_strength,
                                            &s.max_steering_force, &s.direct_steering,     &s.slow_damping_speed,
                                            &s.slow_damping_factor, &s.land_damping_falloff, &s.land_damping_factor};
    return rows;
}

void slider_page_input(const menu_context* m, event_code code, widget_slider* const* sliders, int count) {
    const int row = *m->cursor;
    if (row == 0) {
        if (button_hit(&menus.back_to_setup, code))
            go_to(m, page_bike_setup);
    } else if (row >= 1 && row <= count) {
        // Row 0 is the back button, so row 1 is sliders[0].
        slider_key(sliders[row - 1], code);
        push_setup(m);
    }
}

void controls_input(const menu_context* m, event_code code) {
    const int row = *m->cursor;
    if (row == 0) {
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
    } else if (row >= 1 && row <= binding_count) {
        control_binding* b = &control_bindings[row - 1];
        // Nothing is assigned here: the row's binding is handed to watch_pots. Row 1 is the first
        // binding.
        if (is_enter(code) || (is_key(code, menu_key_cursor_left) && mouse_in_rect(&b->rect)))
            watch_pots(m->hooks.input, b);
    }
}

void graphics_sound_input(const menu_context* m, event_code code) {
    game_settings_record& s = game_settings;
    const int row = *m->cursor;
    switch (row) {
    case 0:
        if (button_hit(&menus.back_to_main, code))
            go_to(m, page_main);
        return;
    // Stepping through the modes only changes the choice; the switch itself waits for the button
    // in row 2.
    case 1: choice_key(&s.video_mode, code); return;
    case 2: {
        if (!button_hit(&menus.switch_mode, code))
            return;
        const int mode = s.video_mode.index;
        // These stay 0 x 0 for a full-screen entry that comes before "Windowed" in the list;
        // hook_set_video_mode replaces that with the desktop's size when it knows it.
        int width = 0, height = 0;
        const int fullscreen = mode != video_mode_windowed;
        // An option reading "1280x720" yields both numbers. Anything else leaves before a setting
        // or the mode in use has changed.
        if (fullscreen && mode > video_mode_windowed && mode < s.video_mode.count &&
            sscanf(s.video_mode.options[mode], "%dx%d", &width, &height) != 2)
            return;  // not a size: nothing to switch to
        if (fullscreen && menus.video_mode_in_use == video_mode_windowed) {
            // While "Windowed" is chosen the window's size follows the screen, full screen too:
            // keep the window's own for the way back.
            menus.windowed_width = detail_settings.xres;
            menus.windowed_height = detail_settings.yres;
        }
        if (!fullscreen) {
            // Zero means no window size has been saved yet, and the current xres and yres then
            // serve as they are.
            if (menus.windowed_width > 0 && menus.windowed_height > 0) {
                detail_settings.xres = menus.windowed_width;
                detail_settings.yres = menus.windowed_height;
            }
            width = detail_settings.xres;
            height = detail_settings.yres;
        }
        // Kept apart from the choice's index, which can move without a switch. The test above
        // needs the mode really in use to know when a window is being left.
        menus.video_mode_in_use = mode;
        if (m->hooks.set_video_mode)
            m->hooks.set_video_mode(m->hooks.user, width, height, fullscreen);
        return;
    }
    default:
        break;
    }
    // Both tables are indexed by row and no row is filled in both. Rows 0 to 2 are empty because
    // the switch above has dealt with them.
    widget_choice* const choices[19] = {nullptr, nullptr, nullptr, nullptr, nullptr, &s.ground_texture_dim,
                                        &s.ground_mipmaps, &s.use_fbo, &s.use_shader, nullptr, nullptr,
                                        nullptr, &s.lens_flare, &s.hide_rider, &s.rigid_camera};
    widget_slider* const sliders[19] = {nullptr, nullptr, nullptr, &s.ground_detail, &s.ground_texture_detail,
                                        nullptr, nullptr, nullptr, nullptr, &s.model_detail,
                                        &s.model_texture_detail, &s.roost_density, nullptr, nullptr, nullptr,
                                        &s.fov, &s.first_person_height, &s.first_person_angle, &s.volume};
    // Keeps the row inside the 19 entries of each table.
    if (row < 0 || row > 18)
        return;
    if (choices[row]) {
        choice_key(choices[row], code);
    } else if (sliders[row]) {
        const double before = sliders[row]->value;
        slider_key(sliders[row], code);
        // Row 11 is the roost density. The running race is told only when the value has moved, and
        // gets it cut down to a whole number.
        if (row == 11 && sliders[row]->value != before && m->hooks.roost_changed)
            m->hooks.roost_changed(m->hooks.user, int(s.roost_density.value));
    }
}

}  // namespace

// Puts every page, list and selection back to its default before the labels are set. The settings
// have to be loaded by then, because the video mode in use is taken from them at the end.
void menu_state_reset() {
    menus = menu_state{};
    static const char* const main_labels[main_menu_buttons] = {
        "New Race",   "Playback Race",        "Points Series",      "Time Trial",
        "Bike Setup", "Graphics/Sound Setup", "Customize Controls", "Quit"};
    for (int i = 0; i < main_menu_buttons; i++)
        menus.main_buttons[i].label = main_labels[i];
    menus.back_to_main.label = "Back to Main Menu";
    menus.back_to_setup.label = "Back to Bike Setup Menu";
    menus.back_to_series.label = "Back to Points Series List";
    menus.start.label = "Start";
    menus.cancel.label = "Cancel";
    menus.prev_page.label = "Prev Page";
    menus.next_page.label = "Next Page";
    menus.suspension_button.label = "Suspension and Gearing";
    menus.stability_button.label = "Advanced Stability Setup";
    menus.next_event.label = "Enter Next Event";
    menus.practice_event.label = "Practice Next Event";
    menus.reset_points.label = "Reset Points";
    menus.switch_mode.label = "Switch To Selected Mode Now";
    menus.video_mode_in_use = game_settings.video_mode.index;
}

// With 40 gates, New Race would end at row 46: seven fixed rows, 0 to 6, and then the gates. Pages
// that are not listed, page_quit among them, give -1, and menu_input then has no row to act on.
int menu_last_row(int page) {
    switch (page) {
    case page_main: return main_menu_buttons - 1;
    case page_new_race: return 6 + gate_count;
    case page_chooser: return menu_list_rows + 2;
    case page_playback: return menu_list_rows + 3;
    case page_series_list: return menu_list_rows + 2;
    case page_series_standings: return 3;
    case page_time_trial: return 4;
    case page_bike_setup: return 23;
    case page_suspension: return 16;
    case page_stability: return 12;
    case page_controls: return binding_count;
    case page_graphics_sound: return 18;
    default: return -1;
    }
}

void menu_rows_shown(int page, const menu_hooks* hooks, unsigned char shown[menu_rect_max]) {
    const int last = menu_last_row(page);
    // Starts with every row up to the last one shown; the pages with lists then take away the rows
    // that have no entry.
    for (int i = 0; i < menu_rect_max; i++)
        shown[i] = i <= last;
    if (page == page_chooser) {
        const widget_choice* t = menus.chooser.target;
        const int n = entries_on_page(menus.chooser.page_index, t ? t->count : 0);
        for (int i = n; i < menu_list_rows; i++)
            shown[2 + i] = 0;
    } else if (page == page_playback) {
        const int n = entries_on_page(menus.playback.page_index, demo_count(hooks));
        // The offset is 3 here and 2 on the other lists, because of the playback mode row.
        for (int i = n; i < menu_list_rows; i++)
            shown[3 + i] = 0;
    } else if (page == page_series_list) {
        const int count = series_count(hooks);
        const int p = menus.series_list.page_index;
        const int n = entries_on_page(p, count);
        for (int i = n; i < menu_list_rows; i++)
            shown[2 + i] = 0;
        // Only the series list hides its paging buttons: the back one on the first page, the
        // forward one on the last.
        shown[1] = p > 0;
        // On the last page the clamp brings p + 1 back to p, so the comparison fails and the
        // button is hidden.
        shown[menu_list_rows + 2] = p < list_page_clamp(p + 1, count);
    }
}

// Steps past hidden rows in the direction of travel and, if that runs off the end, clamps and
// searches back the other way. With rows 0 to 5, 4 and 5 hidden and the cursor on 3, a step down
// runs to 6, is clamped to 5 and comes back to 3. The delta must not be 0, or a hidden row would
// never be left.
int menu_step_cursor(int cursor, int delta, int last, const unsigned char* shown) {
    if (last < 0)
        return 0;
    // Without a table every row counts as shown.
    auto visible = [&](int row) { return !shown || shown[row]; };
    int row = cursor + delta;
    while (row >= 0 && row <= last && !visible(row))
        row += delta;
    if (row < 0)
        row = 0;
    if (row > last)
        row = last;
    // Clamped onto a row that cannot hold the cursor: back to the nearest one that can.
    const int back = delta >= 0 ? -1 : 1;
    while (row >= 0 && row <= last && !visible(row))
        row += back;
    // With no shown row at all the search leaves the range, and the answer is row 0.
    return row < 0 || row > last ? 0 : row;
}

int list_page_clamp(int page, int count) {
    // Rounded up, so with 10 rows to a page 20 entries make 2 pages and 21 make 3. An empty list
    // still counts as one page, which keeps page 0 valid.
    const int pages = count > 0 ? (count + menu_list_rows - 1) / menu_list_rows : 1;
    return page < 0 ? 0 : page > pages - 1 ? pages - 1 : page;
}

void list_page_fill(widget_button rows[menu_list_rows], int page, const char* const* texts, int count) {
    for (int i = 0; i < menu_list_rows; i++) {
        const int e = page * menu_list_rows + i;
        // The label is the caller's own text, not a copy, so the texts must outlive the rows.
        rows[i].label = texts && e >= 0 && e < count ? texts[e] : nullptr;
        if (!rows[i].label)
            widget_hide(&rows[i].rect);
    }
}

void open_chooser(const menu_context* m, widget_choice* choice, const char* title) {
    chooser_state& c = menus.chooser;
    c.target = choice;
    c.title = title;
    // Read before go_to overwrites the page: both choosing and cancelling return there.
    c.return_page = *m->page;
    // The chooser opens on the first page, wherever the current option stands in the list.
    c.page_index = 0;
    go_to(m, page_chooser);
    fill_chooser();
}

// Entry i moves to i + n, wrapping at 40: with n = 1, slot 39 goes to slot 0. It expects n to be
// zero or more. The copy is needed because writing in place would overwrite entries not yet moved.
void rotate_lineup(int lineup[40], int n) {
    int rotated[40];
    for (uint32_t i = 0; i < 40; i++)
        rotated[(i + uint32_t(n)) % 40] = lineup[i];
    memcpy(lineup, rotated, sizeof rotated);
}

// Returns the first gate set to the player if several are, and gate 0 if none is.
int race_against_slot() {
    for (int i = 0; i < gate_count; i++)
        if (game_settings.gates[i].index == 1)
            return i;
    return 0;
}

// Fills the gates for the next event of the series. Returns 0 and leaves the lineup untouched when
// every event has been run.
int series_event_lineup(const series* s, int lineup[40]) {
    const int events = int(s->events.size());
    if (s->completed >= events)
        return 0;
    for (int i = 0; i < 40; i++)
        lineup[i] = 0;
    const int n = s->robot_count < 0 ? 0 : s->robot_count > series_robot_max ? series_robot_max : s->robot_count;
    // Riders 0 to n - 1 are the robots, coded as 1000 plus their plate; rider n is the player,
    // coded 1. That makes n + 1 riders in all.
    auto kind = [&](int rider) { return rider < n ? 1000 + s->plates[rider] : 1; };
    if (s->completed <= 0) {
        // No result exists before the first event, so the riders take the gates in their own
        // order.
        for (int i = 0; i <= n; i++)
            lineup[i] = kind(i);
        return 1;
    }
    int table[40];
    // The table gives the gate for each pick in turn. A large field fills the first 20 gates from
    // the middle outwards: 10, 9, 11 and so on.
    if (n > 14) {
        static const int middle_out[20] = {10, 9, 11, 8, 12, 7, 13, 6, 14, 5, 15, 4, 16, 3, 17, 2, 18, 1, 19, 0};
        for (int i = 0; i < 40; i++)
            table[i] = i < 20 ? middle_out[i] : i;
    } else {
        for (int i = 0; i < 40; i++)
            table[i] = i < 15 ? 6 + 2 * i : 39;
    }
    const series_event& previous = s->events[size_t(s->completed - 1)];
    int next = 0;
    // The worst place picks first. With n = 2 and places 1, 2 and 0, rider 1 gets gate 6, rider 0
    // gate 8 and the player, who won, gate 10.
    for (int r = n; r >= 0; r--) {
        for (int rider = 0; rider <= n && next < 40; rider++) {
            int place = previous.finishing[rider];
            // A place beyond the field counts as last, so that rider still gets a gate. Riders who
            // share a place pick in rider order.
            if (place > n)
                place = n;
            if (place == r)
                lineup[table[next++]] = kind(rider);
        }
    }
    return 1;
}

// Splits the events into rounds and writes the first and last event of each, at most max of them.
// A round ends at an event that gives points to the winner, and the last event closes whatever is
// open: with points at events 1 and 3 of 5, the rounds are 0-1, 2-3 and 4-4.
int series_rounds(const series* s, int first[], int last[], int max) {
    int count = 0, start = 0;
    const int events = int(s->events.size());
    for (int e = 0; e < events && count < max; e++) {
        if (s->events[size_t(e)].round_points[0] != 0 || e == events - 1) {
            first[count] = start;
            last[count] = e;
            count++;
            start = e + 1;
        }
    }
    return count;
}

void standings_cell(const series* s, int first, int last, int rider, char* out, int size) {
    // The next line writes a terminator, which needs at least one byte.
    if (size <= 0)
        return;
    out[0] = 0;
    // A lone dash stands for a round that has not begun, and for a rider outside the tables.
    if (first >= s->completed || rider < 0 || rider >= series_rider_max) {
        snprintf(out, size_t(size), "-");
        return;
    }
    int used = 0;
    auto add = [&](const char* format, int value) {
        // snprintf returns the length it wanted, so used can pass size once the text is cut. This
        // test then stops further writes and keeps size - used from going negative.
        if (used < size)
            used += snprintf(out + used, size_t(size - used), format, value);
    };
    const int motos = last - first + 1;
    if (last >= s->completed) {
        // Part run: the motos so far, the rest to come.
        snprintf(out, size_t(size), "- (");
        // The length of the "- (" just written. After two of three motos, with stored places 2 and
        // 0, the cell reads "- (3-1-)".
        used = 3;
        for (int e = first; e < s->completed; e++)
            add("%d-", s->events[size_t(e)].finishing[rider] + 1);
        add(")", 0);
        return;
    }
    const series_event& end = s->events[size_t(last)];
    const int position = end.round_positions[rider];
    // Positions outside the points table score 0.
    const int points = position >= 0 && position < series_point_count ? end.round_points[position] : 0;
    add("%d (", points);
    // A single moto shows the position in the round; several show each finish. A round winner
    // worth 25 points with stored places 1 and 0 reads "25 (2-1)".
    if (motos == 1) {
        add("%d", position + 1);
    } else {
        for (int e = first; e <= last; e++)
            add(e == first ? "%d" : "-%d", s->events[size_t(e)].finishing[rider] + 1);
    }
    add(")", 0);
}

// Starts the next event with the series' own minutes, laps and skill. The lineup is built first,
// so when no event is left it returns 0 before the track is changed or a server is left. Closing
// the page is up to the caller.
int start_series_event(const menu_context* m) {
    series* s = current_series(m);
    if (!s || !series_event_lineup(s, menus.lineup))
        return 0;
    const series_event& e = s->events[size_t(s->completed)];
    // An event whose track is not in the list runs on the track already chosen.
    if (e.track >= 0 && e.track < game_settings.track.count)
        game_settings.track.index = e.track;
    if (m->hooks.client_leave)
        m->hooks.client_leave(m->hooks.user);
    start_race(m, menus.lineup, "", game_settings.record_demo.index, double(e.minutes), e.laps, s->skill);
    return 1;
}

void menu_input(const menu_context* m, event_code code) {
    if (*m->guard)
        return;
    const int page = *m->page;
    if (page == page_quit) {
        // A drag only follows the pointer: it is no answer.
        if (code != event_code(drag_event))
            *m->quit = 1;
        return;
    }
    const int last = menu_last_row(page);
    if (last < 0)
        return;
    // Moving the cursor is the same on every page, so these keys do not reach the page functions.
    if (is_key(code, menu_key_up) || is_key(code, menu_key_down)) {
        unsigned char shown[menu_rect_max];
        menu_rows_shown(page, &m->hooks, shown);
        *m->cursor = menu_step_cursor(*m->cursor, is_key(code, menu_key_up) ? -1 : 1, last, shown);
        return;
    }
    // The page functions use the cursor to index their tables, so it is brought into range before
    // they run.
    if (*m->cursor < 0 || *m->cursor > last)
        *m->cursor = *m->cursor < 0 ? 0 : last;
    switch (page) {
    case page_main: main_menu_input(m, code); break;
    case page_new_race: new_race_input(m, code); break;
    case page_chooser: chooser_input(m, code); break;
    case page_playback: playback_input(m, code); break;
    case page_series_list: series_list_input(m, code); break;
    case page_series_standings: series_standings_input(m, code); break;
    case page_time_trial: time_trial_input(m, code); break;
    case page_bike_setup: bike_setup_input(m, code); break;
    case page_suspension: slider_page_input(m, code, suspension_sliders(), 16); break;
    case page_stability: slider_page_input(m, code, stability_sliders(), 12); break;
    case page_controls: controls_input(m, code); break;
    case page_graphics_sound: graphics_sound_input(m, code); break;
    default: break;
    }
}

// Lists the rectangles in row order, ended by NULL. menu_hover uses the position in this list as
// the cursor row, so an entry out of order would put the cursor on the wrong widget.
void menu_row_rects(const menu_context* m, const widget_rect* out[menu_rect_max]) {
    game_settings_record& s = game_settings;
    int n = 0;
    auto add = [&](const widget_rect* r) {
        // One place is held back for the NULL at the end.
        if (n < menu_rect_max - 1)
            out[n++] = r;
    };
    switch (*m->page) {
    case page_main:
        for (const widget_button& b : menus.main_buttons)
            add(&b.rect);
        break;
    case page_new_race:
        add(&menus.back_to_main.rect);
        add(&menus.start.rect);
        add(&s.track.rect);
        add(&s.record_demo.rect);
        add(&s.robot_skill.rect);
        add(&s.minutes.rect);
        add(&s.laps.rect);
        // The gates come last and so start at row 7, as new_race_input expects.
        for (const widget_choice& g : s.gates)
            add(&g.rect);
        break;
    case page_chooser:
        add(&menus.cancel.rect);
        add(&menus.prev_page.rect);
        for (const widget_button& b : menus.chooser.rows)
            add(&b.rect);
        add(&menus.next_page.rect);
        break;
    case page_playback:
        add(&menus.back_to_main.rect);
        add(&s.playback_mode.rect);
        add(&menus.prev_page.rect);
        for (const widget_button& b : menus.playback.rows)
            add(&b.rect);
        add(&menus.next_page.rect);
        break;
    case page_series_list:
        add(&menus.back_to_main.rect);
        add(&menus.prev_page.rect);
        for (const widget_button& b : menus.series_list.rows)
            add(&b.rect);
        add(&menus.next_page.rect);
        break;
    case page_series_standings:
        add(&menus.back_to_series.rect);
        add(&menus.next_event.rect);
        add(&menus.practice_event.rect);
        add(&menus.reset_points.rect);
        break;
    case page_time_trial:
        add(&menus.back_to_main.rect);
        add(&menus.start.rect);
        add(&s.track.rect);
        add(&s.ghost_fade_distance.rect);
        add(&s.time_trial_abort.rect);
        break;
    case page_bike_setup: {
        add(&menus.back_to_main.rect);
        add(&menus.suspension_button.rect);
        add(&menus.stability_button.rect);
        add(&s.bike.rect);
        add(&s.name.rect);
        add(&s.number.rect);
        for (const widget_choice* c : {&s.riding_gear, &s.helmet, &s.bike_graphics, &s.wheel_graphics})
            add(&c->rect);
        for (const widget_slider* c :
             {&s.stability, &s.auto_clutch_rpms, &s.brake_torque, &s.rear_brake_torque, &s.max_dab_speed})
            add(&c->rect);
        for (const widget_choice* c : {&s.arcade, &s.front_brake, &s.rear_brake, &s.stop_wheelies, &s.auto_shift,
                                       &s.auto_dab, &s.sticky_dab, &s.reverse_steering, &s.lean_indicator})
            add(&c->rect);
        break;
    }
    case page_suspension:
    case page_stability: {
        add(&menus.back_to_setup.rect);
        const int count = *m->page == page_suspension ? 16 : 12;
        // The tables are the ones the keys use, so pointer and keys agree on the rows.
        widget_slider* const* rows = *m->page == page_suspension ? suspension_sliders() : stability_sliders();
        for (int i = 0; i < count; i++)
            add(&rows[i]->rect);
        break;
    }
    case page_controls:
        add(&menus.back_to_main.rect);
        for (const control_binding& b : control_bindings)
            add(&b.rect);
        break;
    case page_graphics_sound:
        add(&menus.back_to_main.rect);
        add(&s.video_mode.rect);
        add(&menus.switch_mode.rect);
        add(&s.ground_detail.rect);
        add(&s.ground_texture_detail.rect);
        add(&s.ground_texture_dim.rect);
        add(&s.ground_mipmaps.rect);
        add(&s.use_fbo.rect);
        add(&s.use_shader.rect);
        add(&s.model_detail.rect);
        add(&s.model_texture_detail.rect);
        add(&s.roost_density.rect);
        add(&s.lens_flare.rect);
        add(&s.hide_rider.rect);
        add(&s.rigid_camera.rect);
        add(&s.fov.rect);
        add(&s.first_person_height.rect);
        add(&s.first_person_angle.rect);
        add(&s.volume.rect);
        break;
    default:
        break;
    }
    out[n] = nullptr;
}

void menu_hover(const menu_context* m) {
    const widget_rect* rects[menu_rect_max];
    menu_row_rects(m, rects);
    // The index of the hit is the row number; a negative one means the pointer is over no row, and
    // the cursor stays where it is.
    const int hit = rect_list_hit(rects);
    if (hit < 0)
        return;
    unsigned char shown[menu_rect_max];
    // The rectangle list includes rows that are not shown, such as list rows without an entry, so
    // a hit moves the cursor only if the row can hold it.
    menu_rows_shown(*m->page, &m->hooks, shown);
    if (shown[hit])
        *m->cursor = hit;
}
