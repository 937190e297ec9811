// Immediate-mode widgets for the menus, the console and the editor panel: each draw call paints
// a widget and records its window rectangle, which the input functions later test against.
// The choice, slider and text-field records also hold the user's settings.
#pragma once

#include <cstdint>

// Window pixels, origin top-left, y down; (-1, -1, -1, -1) when hidden.
struct widget_rect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// A button, label or list row.
struct widget_button {
    const char* label;
    widget_rect rect;
};

// A choice among option texts.
struct widget_choice {
    const char* label;
    const char* const* options;
    int count;
    int index;
    widget_rect rect;
};

// A number between a minimum and a maximum, moved in steps.
struct widget_slider {
    const char* label;
    double value;
    double step;
    double minimum;
    double maximum;
    widget_rect rect;
    int32_t bar_left;   // the bar's ends in window pixels, recorded by the draw
    int32_t bar_right;
};

// An editable line of text.
struct widget_text_field {
    const char* label;
    int max_length;
    char* text;         // the caller's buffer of max_length + 1 bytes
    int cursor;
    int insert;         // 1 = insert, else overwrite
    widget_rect rect;
};

// Text-unit position of the next widget's lower-left corner, from the window's top-left, y up.
struct menu_pen {
    float x;
    float y;
};

// Pixels per text unit in x, and the negative pixels per unit in y.
struct pixel_scale {
    float x;
    float y;
};

// RGBA colour.
struct widget_colour {
    float r, g, b, a;
};

// A box colour and a text colour.
struct colour_pair {
    widget_colour box;
    widget_colour text;
};

inline constexpr colour_pair colour_odd_row = {{0.2f, 0.2f, 0.2f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
inline constexpr colour_pair colour_even_row = {{0.3f, 0.3f, 0.3f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
inline constexpr colour_pair colour_normal = {{0.5f, 0.5f, 0.5f, 0.25f}, {0.9f, 0.9f, 0.9f, 0.8f}};
inline constexpr colour_pair colour_highlighted = {{0.9f, 0.9f, 0.9f, 0.8f}, {0.0f, 0.0f, 0.0f, 1.0f}};
inline constexpr colour_pair colour_green_label = {{0.0f, 1.0f, 0.0f, 0.3f}, {0.9f, 0.9f, 0.9f, 0.8f}};
inline constexpr colour_pair colour_green_label_highlighted = {{0.0f, 1.0f, 0.0f, 0.8f}, {0.9f, 0.9f, 0.9f, 1.0f}};
inline constexpr colour_pair colour_label = {{0.0f, 0.0f, 0.0f, 0.25f}, {0.9f, 0.9f, 0.9f, 1.0f}};

// Border of the widget boxes, text units.
inline constexpr float widget_border = 0.125f;
// The drag code, sent while the primary button is held inside the menus.
inline constexpr int drag_event = 16;

// Where a 2-D page lands on the screen: the modelview origin and unit at depth -1, the pen
// and the pixel scale.
struct menu_frame {
    float origin_x;
    float origin_y;
    float unit;
    menu_pen pen;
    pixel_scale scale;
};

// ---- geometry (no GL) ----

// The page frame for a window of w x h pixels and frustum half-extents tx, ty: one unit is
// 1/lines of the largest centred 4:3 area, the origin that area's top-left shifted by (x, y).
menu_frame menu_layout(float lines, float x, float y, int width, int height, float tx, float ty);
// The rectangle of a widget of the given width at the pen.
widget_rect widget_rect_at(menu_pen pen, pixel_scale scale, float width);
// Sets a rectangle to (-1, -1, -1, -1).
void widget_hide(widget_rect* rect);
// The "%.2f" text a slider shows for its value.
void slider_value_text(double value, char* out, int size);
// Width in text units of the box for a slider's value: "%.2f" of the larger of its maximum and 1000.
float slider_value_width(const widget_slider* slider);
// Records a slider's rectangle and its bar's pixel ends for a draw at the pen.
void slider_record(widget_slider* slider, menu_pen pen, pixel_scale scale, float width, float split);

// ---- setting values ----

// Selects the first option equal to the text; 0 and unchanged when none is.
int choice_set(widget_choice* choice, const char* text);
// Parses a float and stores it clamped; 0 when the text is no finite number.
int slider_set(widget_slider* slider, const char* text);
// Copies at most the maximum length characters, zero-padded, and keeps the cursor inside.
void text_field_set(widget_text_field* field, const char* text);

// ---- input ----

// The menus' fixed key codes, resolved from key names at start-up by the shell.
enum menu_key_index {
    menu_key_up, menu_key_down, menu_key_left, menu_key_right, menu_key_enter,
    menu_key_keypad_enter, menu_key_esc, menu_key_pause, menu_key_cursor_left,
    menu_key_cursor_right, menu_key_page_up, menu_key_page_down, menu_key_count
};
// Event codes of the menu keys, indexed by menu_key_index (0 = not bound).
extern int menu_keys[menu_key_count];
// The pointer position in window pixels, read each frame by the shell.
extern int pointer_x;
extern int pointer_y;

// 1 when the pointer is strictly inside the rectangle.
int mouse_in_rect(const widget_rect* rect);
// Index of the first rectangle of a NULL-terminated list strictly containing the pointer, or -1.
int rect_list_hit(const widget_rect* const* rects);
// 1 for Enter, keypad Enter, space, or a primary click inside the button.
int button_hit(const widget_button* button, int code);
// Steps the choice; returns the new index before wrapping.
int choice_key(widget_choice* choice, int code);
// Steps the slider with left and right, or sets it from a click or drag on its bar.
void slider_key(widget_slider* slider, int code);
// Cursor movement, deletion and typing into a text field.
void text_field_key(widget_text_field* field, int code);

// ---- GL drawing (widget_gl.cpp) ----

// Pushes the modelview for a page of the given lines at (x, y); returns the pen and the scale.
void menu_begin(float lines, float x, float y, menu_pen* pen, pixel_scale* scale);
// Pushes the modelview mapping the window height to the given lines, origin one unit below
// the top-left corner.
void hud_begin(float lines);
// Moves the modelview and the pen by (dx, dy) units.
void menu_move(menu_pen* pen, pixel_scale scale, float dx, float dy);
// Pops the modelview pushed by menu_begin or hud_begin.
void menu_end();
// An untextured blended quad.
void draw_quad(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// draw_quad with the colour as one record.
void draw_quad_colour(widget_colour colour, float x0, float y0, float x1, float y1);
// A box and its border strips drawn once more, five quads.
void draw_bordered_box(widget_colour colour, float x0, float y0, float x1, float y1);
// A bordered box at least width wide with the text aligned in it (0 left .. 1 right).
void draw_text_box(const char* text, widget_colour text_colour, widget_colour box_colour,
                   float width, float alignment);
// Records the rectangle and draws a label in the given colours.
void draw_label(widget_button* button, menu_pen pen, pixel_scale scale, float width,
                float alignment, widget_colour text_colour, widget_colour box_colour);
// A button in the highlighted or normal colours.
void draw_button(widget_button* button, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment);
// A list row, highlighted or coloured by the parity of its index.
void draw_list_row(widget_button* button, int highlighted, menu_pen pen, pixel_scale scale,
                   float width, float alignment, int row);
// The label and the current option.
void draw_choice(widget_choice* choice, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment, float split);
// The label, the value and the filled bar.
void draw_slider(widget_slider* slider, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment, float split);
// The label and the text with its cursor when highlighted.
void draw_text_field(widget_text_field* field, int highlighted, menu_pen pen, pixel_scale scale,
                     float width, float alignment, float split);
// An opaque quad under the character at the position (a space's width at the end).
void draw_text_cursor(const widget_text_field* field, float r, float g, float b, int position);
