/*
 * Works out where menu widgets land in window pixels, and turns key and pointer events into
 * changes of the values they hold. Drawing comes first: menu_layout gives a pen and a pixel scale,
 * and widget_rect_at and slider_record turn these into the rectangles that the hit tests compare
 * with the pointer. A click is therefore judged against the layout of the last draw. The key
 * functions edit the widget records in place and share menu_keys, pointer_x and pointer_y. Setting
 * a slider by text or by input ends in the same clamp.
 */
#include "resources/widget.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "resources/font.h"

int menu_keys[menu_key_count] = {};
int pointer_x = 0;
int pointer_y = 0;

menu_frame menu_layout(float lines, float x, float y, int width, int height, float tx, float ty) {
    menu_frame f;
    if (width * 3 > height * 4) {
        // Wider than 4:3: the area spans the full height.
        f.unit = 2.0f * ty / lines;
        f.origin_x = -ty * 4.0f / 3.0f + x * f.unit;
        f.origin_y = ty + y * f.unit;
        f.pen = {x + (tx - ty * 4.0f / 3.0f) / f.unit, y};
        f.scale = {height / lines, -height / lines};
    } else {
        f.unit = 2.0f * tx * 0.75f / lines;
        f.origin_x = -tx + x * f.unit;
        f.origin_y = tx * 0.75f + y * f.unit;
        // The bar above the area is subtracted because the pen's y grows upward.
        f.pen = {x, y - (ty - tx * 0.75f) / f.unit};
        f.scale = {width * 0.75f / lines, -(width * 0.75f / lines)};
    }
    return f;
}

// A widget is one unit tall and the pen sits at its bottom, so the top comes from pen.y + 1. The
// negative y scale turns the axis over: pen (2, -3), scale (16, -16) and width 10 give left 32,
// top 32, right 192, bottom 48.
widget_rect widget_rect_at(menu_pen pen, pixel_scale scale, float width) {
    return {static_cast<int32_t>(pen.x * scale.x), static_cast<int32_t>((pen.y + 1.0f) * scale.y),
            static_cast<int32_t>((pen.x + width) * scale.x), static_cast<int32_t>(pen.y * scale.y)};
}

// No pointer position is strictly between -1 and -1, so a hidden widget fails mouse_in_rect
// without a separate flag.
void widget_hide(widget_rect* rect) { *rect = {-1, -1, -1, -1}; }

void slider_value_text(double value, char* out, int size) { snprintf(out, size, "%.2f", value); }

// The current value plays no part, so the box keeps its width while the slider moves.
float slider_value_width(const widget_slider* slider) {
    char text[400];
    slider_value_text(slider->maximum > 1000 ? slider->maximum : 1000, text, sizeof(text));
    return text_width(text);
}

void slider_record(widget_slider* slider, menu_pen pen, pixel_scale scale, float width, float split) {
    slider->rect = widget_rect_at(pen, scale, width);
    // These ends must match x0 and x1 in draw_slider, or a click would set a value other than the
    // one the filled bar shows there.
    slider->bar_left = static_cast<int32_t>((pen.x + width * split + widget_border) * scale.x);
    slider->bar_right = static_cast<int32_t>((pen.x + width) * scale.x);
}

int choice_set(widget_choice* choice, const char* text) {
    for (int i = 0; i < choice->count; i++) {
        if (strcmp(choice->options[i], text) == 0) {
            choice->index = i;
            return 1;
        }
    }
    return 0;
}

namespace {

// Converts to single precision and clamps to the bounds taken in single precision.
double slider_clamp(const widget_slider* slider, double value) {
    // A NaN fails both comparisons and would come out unchanged, so the callers reject non-finite
    // values first.
    float v = static_cast<float>(value);
    float lo = static_cast<float>(slider->minimum), hi = static_cast<float>(slider->maximum);
    if (v < lo) v = lo;
    if (v > hi) v = hi;
    return v;
}

// The zero test keeps an unbound key from matching an event code of 0.
bool is_key(int code, int index) { return menu_keys[index] != 0 && code == menu_keys[index]; }

bool is_enter(int code) {
    return is_key(code, menu_key_enter) || is_key(code, menu_key_keypad_enter) || code == ' ';
}

}  // namespace

int slider_set(widget_slider* slider, const char* text) {
    float v;
    // A value that is not finite would stick in the settings file from run to run.
    if (sscanf(text, "%f", &v) != 1 || !std::isfinite(v)) return 0;
    slider->value = slider_clamp(slider, v);
    return 1;
}

void text_field_set(widget_text_field* field, const char* text) {
    strncpy(field->text, text, field->max_length);
    // strncpy writes no terminator when the text fills the maximum length; the buffer's extra byte
    // is for this one.
    field->text[field->max_length] = 0;
    int len = static_cast<int>(strlen(field->text));
    if (field->cursor > len) field->cursor = len;
    if (field->cursor < 0) field->cursor = 0;
}

int mouse_in_rect(const widget_rect* rect) {
    return rect->left < pointer_x && pointer_x < rect->right && rect->top < pointer_y &&
           pointer_y < rect->bottom;
}

int rect_list_hit(const widget_rect* const* rects) {
    for (int i = 0; rects[i]; i++) {
        if (mouse_in_rect(rects[i])) return i;
    }
    return -1;
}

// Enter and space count wherever the pointer is, so for them the caller must already know which
// button is selected.
int button_hit(const widget_button* button, int code) {
    if (is_enter(code)) return 1;
    return is_key(code, menu_key_cursor_left) && mouse_in_rect(&button->rect);
}

int choice_key(widget_choice* choice, int code) {
    int index = choice->index;
    if (is_enter(code) || is_key(code, menu_key_right) ||
        (is_key(code, menu_key_cursor_left) && mouse_in_rect(&choice->rect)))
        index++;
    else if (is_key(code, menu_key_left))
        index--;
    else
        return index;
    // The value before wrapping tells the caller that an end was passed: with three options,
    // stepping right from 2 returns 3 but stores 0, and stepping left from 0 returns -1 but stores
    // 2.
    int result = index;
    if (index < 0) index = choice->count - 1;
    if (index > choice->count - 1) index = 0;
    choice->index = index;
    return result;
}

void slider_key(widget_slider* slider, int code) {
    double value;
    if (is_key(code, menu_key_left)) {
        value = slider->value - slider->step;
    } else if (is_key(code, menu_key_right)) {
        value = slider->value + slider->step;
    } else if ((is_key(code, menu_key_cursor_left) || code == drag_event) && mouse_in_rect(&slider->rect) &&
               pointer_x >= slider->bar_left - 15 && pointer_x <= slider->bar_right + 15) {
        double bar = slider->bar_right - slider->bar_left;
        // A bar of no width or a step of zero has no position to snap to.
        if (!(bar > 0) || !(slider->step > 0)) return;
        // Rounds to the nearest step counted from the minimum. With a bar from 100 to 300, range 0
        // to 10, step 0.5 and the pointer at 173, 7.3 steps round to 7 and give 3.5. A pointer
        // just left of the bar gives a value below the minimum, which the clamp brings back.
        value = floor((pointer_x - slider->bar_left) / bar * (slider->maximum - slider->minimum) / slider->step +
                      0.5) * slider->step + slider->minimum;
    } else {
        return;
    }
    if (!std::isfinite(value)) return;
    slider->value = slider_clamp(slider, value);
}

void text_field_key(widget_text_field* field, int code) {
    char* text = field->text;
    int len = static_cast<int>(strlen(text));
    int max = field->max_length;
    // A cursor left past the end by an outside edit would write behind the terminator.
    if (field->cursor > len) field->cursor = len;
    if (field->cursor < 0) field->cursor = 0;
    int cursor = field->cursor;
    if (is_key(code, menu_key_left)) {
        if (cursor > 0) field->cursor--;
    } else if (is_key(code, menu_key_right)) {
        if (cursor < len) field->cursor++;
    } else if (code == 8) {
        if (cursor > 0) {
            // The count includes the terminator: in "abcd" with the cursor at 2, three bytes move
            // left and leave "acd".
            memmove(text + cursor - 1, text + cursor, len - cursor + 1);
            field->cursor--;
        }
    } else if (code == 127) {
        if (cursor < len) memmove(text + cursor, text + cursor + 1, len - cursor);
    } else if (code >= 0 && code <= 255 && cursor < max) {
        unsigned char c = static_cast<unsigned char>(code);
        // Control codes such as Enter stop here, so they never enter the text.
        if (!(isalpha(c) || isdigit(c) || ispunct(c) || isblank(c))) return;
        if (field->insert == 1) {
            // A full field loses its last character to make room: "abcd" with a maximum of 4 and x
            // typed at 1 becomes "axbc".
            int new_len = len + 1 > max ? max : len + 1;
            memmove(text + cursor + 1, text + cursor, new_len - cursor - 1);
            text[new_len] = 0;
        } else if (cursor == len) {
            // Overwriting at the end lengthens the text, so the terminator moves on by one; cursor
            // < max keeps it within the buffer.
            text[cursor + 1] = 0;
        }
        text[cursor] = static_cast<char>(c);
        field->cursor++;
    }
}
