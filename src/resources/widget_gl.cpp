// Widget drawing at depth -1 in text units; every draw also records the widget's rectangle.
#include <SDL_opengl.h>

#include <cstdio>
#include <cstring>

#include "resources/font.h"
#include "resources/view.h"
#include "resources/widget.h"

// Starts from the identity, so the page does not depend on the camera transform in force. Each
// call needs a matching menu_end, and the returned pen and scale hold for drawing until then.
void menu_begin(float lines, float x, float y, menu_pen* pen, pixel_scale* scale) {
    menu_frame f = menu_layout(lines, x, y, viewport_width, viewport_height, frustum_tx, frustum_ty);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    // The translation comes before the scale because the origin is in view units, not text units.
    // Depth -1 is where the view's half-extents equal frustum_tx and frustum_ty, which the layout
    // relies on.
    glTranslatef(f.origin_x, f.origin_y, -1.0f);
    glScalef(f.unit, f.unit, 1.0f);
    *pen = f.pen;
    *scale = f.scale;
}

// Unlike menu_begin this spans the full window height at any aspect and starts at the left window
// edge; it gives no pen, so it serves drawing without hit tests. With 24 lines and frustum_ty =
// 0.75 the unit is 0.0625 and the origin is at 0.6875, so a one-unit row at y = 0 touches the top
// edge.
void hud_begin(float lines) {
    float unit = 2.0f * frustum_ty / lines;
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-frustum_tx, frustum_ty - unit, -1.0f);
    glScalef(unit, unit, 1.0f);
}

// The matrix places what is drawn and the pen places the recorded rectangle, so both must move
// together or clicks would miss the visible widget. The offsets need no scaling, since the
// modelview already works in text units.
void menu_move(menu_pen* pen, pixel_scale, float dx, float dy) {
    glTranslatef(dx, dy, 0.0f);
    pen->x += dx;
    pen->y += dy;
}

void menu_end() {
    // Selects the matrix stack again so that the pop takes the page's matrix even if another mode
    // was set meanwhile.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

// Leaves texturing and blending switched off, so code that draws afterwards and needs either must
// enable it itself.
void draw_quad(float r, float g, float b, float a, float x0, float y0, float x1, float y1) {
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex2f(x0, y0);
    glVertex2f(x1, y0);
    glVertex2f(x1, y1);
    glVertex2f(x0, y1);
    glEnd();
    glDisable(GL_BLEND);
}

void draw_quad_colour(widget_colour c, float x0, float y0, float x1, float y1) {
    draw_quad(c.r, c.g, c.b, c.a, x0, y0, x1, y1);
}

// Blending the strips over the base makes the border denser: at alpha 0.25 it covers 1 - 0.75 *
// 0.75 = 0.44 of the background. The side strips stop short of the top and bottom ones so that the
// corners are not blended a third time.
void draw_bordered_box(widget_colour c, float x0, float y0, float x1, float y1) {
    const float b = widget_border;
    draw_quad_colour(c, x0, y0, x1, y1);
    draw_quad_colour(c, x0, y1 - b, x1, y1);           // top
    draw_quad_colour(c, x0, y0, x1, y0 + b);           // bottom
    draw_quad_colour(c, x0, y0 + b, x0 + b, y1 - b);   // left
    draw_quad_colour(c, x1 - b, y0 + b, x1, y1 - b);   // right
}

void draw_text_box(const char* text, widget_colour text_colour, widget_colour box_colour,
                   float width, float alignment) {
    // The box widens to fit a text longer than the given width. The alignment shares out the spare
    // room: width 10, text 4 and alignment 0.5 shift the text by 3.
    float tw = text_width(text);
    float w = width > tw ? width : tw;
    draw_bordered_box(box_colour, -widget_border, -widget_border, w + widget_border, 1.0f + widget_border);
    glPushMatrix();
    glTranslatef((w - tw) * alignment, 0.0f, 0.0f);
    draw_text(text_colour.r, text_colour.g, text_colour.b, text_colour.a, text);
    glPopMatrix();
}

// The rectangle comes from the pen but the drawing from the modelview, so the pen must describe
// the current origin.
void draw_label(widget_button* button, menu_pen pen, pixel_scale scale, float width,
                float alignment, widget_colour text_colour, widget_colour box_colour) {
    button->rect = widget_rect_at(pen, scale, width);
    draw_text_box(button->label, text_colour, box_colour, width, alignment);
}

void draw_button(widget_button* button, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment) {
    const colour_pair& c = highlighted ? colour_highlighted : colour_normal;
    draw_label(button, pen, scale, width, alignment, c.text, c.box);
}

void draw_list_row(widget_button* button, int highlighted, menu_pen pen, pixel_scale scale,
                   float width, float alignment, int row) {
    const colour_pair& c = highlighted ? colour_highlighted : (row & 1) ? colour_odd_row : colour_even_row;
    draw_label(button, pen, scale, width, alignment, c.text, c.box);
}

namespace {

// The label box of a choice or text field, and a move to where its value goes.
void draw_split_label(const char* label, float width, float alignment, float split) {
    // Label and value boxes meet exactly at the split. With width 20 and split 0.5 the label is
    // 9.875 wide and its border ends at 10; the value starts at 10.125, and its border begins at
    // 10.
    draw_text_box(label, colour_label.text, colour_label.box, width * split - widget_border, alignment);
    // This move stays on the matrix for the value drawn next, so callers wrap the pair in a push
    // and a pop.
    glTranslatef(width * split + widget_border, 0.0f, 0.0f);
}

}  // namespace

void draw_choice(widget_choice* choice, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment, float split) {
    choice->rect = widget_rect_at(pen, scale, width);
    const colour_pair& c = highlighted ? colour_highlighted : colour_normal;
    // An index outside the options, such as the -1 that choice_key can store when there are none,
    // shows an empty text instead of reading past the array.
    const char* option = choice->index >= 0 && choice->index < choice->count ? choice->options[choice->index] : "";
    glPushMatrix();
    draw_split_label(choice->label, width, alignment, split);
    draw_text_box(option, c.text, c.box, width * (1.0f - split) - widget_border, alignment);
    glPopMatrix();
}

void draw_slider(widget_slider* slider, int highlighted, menu_pen pen, pixel_scale scale,
                 float width, float alignment, float split) {
    slider_record(slider, pen, scale, width, split);
    const colour_pair& c = highlighted ? colour_highlighted : colour_normal;
    char value[400];
    slider_value_text(slider->value, value, sizeof(value));
    float vw = slider_value_width(slider);
    // Three borders are the label's right one and the value's two. With width 30, split 0.5 and a
    // value 4 wide, the label gets 10.625, its box ends at 10.75, and the value's box runs from
    // there to 15, where the bar's box begins.
    float lw = width * split - vw - 3.0f * widget_border;
    glPushMatrix();
    draw_text_box(slider->label, colour_label.text, colour_label.box, lw, alignment);
    glTranslatef(lw + 2.0f * widget_border, 0.0f, 0.0f);
    // Right alignment keeps the two decimals in place as the number of leading digits changes.
    draw_text_box(value, colour_label.text, colour_label.box, vw, 1.0f);
    glPopMatrix();

    float x0 = width * split + widget_border, x1 = width;
    double range = slider->maximum - slider->minimum;
    double fraction = range > 0 ? (slider->value - slider->minimum) / range : 0.0;
    // The negated test also catches NaN, which a plain fraction < 0 would let through to the
    // quad's coordinates.
    if (!(fraction > 0)) fraction = 0;
    if (fraction > 1) fraction = 1;
    draw_bordered_box(c.box, x0 - widget_border, -widget_border, x1 + widget_border, 1.0f + widget_border);
    draw_quad_colour(c.text, x0, 0.0f, x0 + (x1 - x0) * static_cast<float>(fraction), 1.0f);
}

void draw_text_field(widget_text_field* field, int highlighted, menu_pen pen, pixel_scale scale,
                     float width, float alignment, float split) {
    field->rect = widget_rect_at(pen, scale, width);
    const colour_pair& c = highlighted ? colour_highlighted : colour_normal;
    glPushMatrix();
    draw_split_label(field->label, width, alignment, split);
    draw_text_box("", c.text, c.box, width * (1.0f - split) - widget_border, 0.0f);
    // The cursor quad is opaque, so it goes down before the text; drawn later it would hide the
    // character it marks.
    if (highlighted) draw_text_cursor(field, 0.5f, 0.5f, 0.5f, field->cursor);
    draw_text(c.text.r, c.text.g, c.text.b, c.text.a, field->text);
    glPopMatrix();
}

void draw_text_cursor(const widget_text_field* field, float r, float g, float b, int position) {
    const char* text = field->text;
    int len = 0;
    while (text[len]) len++;
    // A position equal to the length is valid and marks the place after the last character;
    // anything beyond draws nothing.
    if (position < 0 || position > len) return;
    // The text before the cursor, measured from a copy on the stack (this runs every frame).
    char before[1024];
    // Caps the copy at 1023 characters plus the terminator. At positions further on, the quad
    // stays at the width of those first 1023.
    const int n = position < int(sizeof before) - 1 ? position : int(sizeof before) - 1;
    memcpy(before, text, size_t(n));
    before[n] = 0;
    float x0 = text_width(before);
    char at[2] = {text[position] ? text[position] : ' ', 0};
    float x1 = x0 + text_width(at);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glColor4f(r, g, b, 1.0f);
    glBegin(GL_QUADS);
    glVertex2f(x0, 0.0f);
    glVertex2f(x1, 0.0f);
    glVertex2f(x1, 1.0f);
    glVertex2f(x0, 1.0f);
    glEnd();
}
