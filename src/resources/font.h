// Proportional bitmap fonts whose cells are found from separator pixels in the sheet itself,
// text measuring, text drawn as textured GL quads in text units, and digits composited into
// RGBA images (number plates).
#pragma once

#include <cstdint>

inline constexpr int font_codes = 256;
// Advance of a character that has no cell.
inline constexpr float font_default_advance = 2.0f / 3.0f;

// One font image and the cell of every character code.
struct font_sheet {
    unsigned int texture;            // GL texture id, 0 when none
    unsigned char* pixels;           // RGBA mip chain (malloc'd), NULL when none or uploaded
    int width;                       // image size in pixels
    int height;
    float rect[font_codes][4];       // left, top, right, bottom in texture coordinates
    float advance[font_codes];       // text units
    int32_t cell[font_codes][4];     // the same rectangle in whole pixels (x0, y0, x1, y1)
};

// The main font (texture only), and the two digit fonts (pixels only).
extern font_sheet main_font;
extern font_sheet numbers_font;
extern font_sheet condensed_numbers_font;

// Empties a sheet: frees its pixels, forgets its texture id, no cells, default advances.
void font_reset(font_sheet* sheet);
// Finds the cells of an RGBA image (level 0 of a chain the sheet takes over) and assigns the
// characters to them; clears the separator pixels. The lower mip levels are left to the caller.
void font_assign_cells(font_sheet* sheet, unsigned char* pixels, int width, int height,
                       const char* characters);
// Resets the sheet, reads the image of a data name and assigns the characters; the sheet stays
// empty when the image does not read.
void load_font(font_sheet* sheet, const char* name, const char* characters);
// Loads the three fonts at start-up; the main font goes to a texture and its pixels are freed.
void load_fonts();

// Width of the last line of a text in text units, with the main font's advances.
float text_width(const char* text);
// The same with a given sheet's advances.
float text_width_in(const font_sheet* sheet, const char* text);

// Composites a number text, centred, into an RGBA image with the digit fonts.
void draw_text_to_image(unsigned char* image, int width, int height, float red, float green,
                        float blue, float alpha, const char* text);

// ---- GL drawing (font_gl.cpp) ----

// Draws the text as one quad per glyph from the pen at (0, 0), one unit high.
void draw_text(float red, float green, float blue, float alpha, const char* text);
// The glyph quads of a text with the main font from (x, y), unit high, for a caller that draws
// many texts in one glBegin(GL_QUADS) with the font's texture bound.
void text_glyph_quads(const char* text, float x, float y, float unit);
// draw_text in opaque white.
void draw_text_white(const char* text);
// A black copy at half the alpha offset by (+1/16, -1/16), then the text.
void draw_text_shadow(float red, float green, float blue, float alpha, const char* text);
// White text over a black shadow of alpha 0.5.
void draw_text_white_shadow(const char* text);
// The text centred between x0 and x1.
void draw_text_centered(float red, float green, float blue, float alpha, float x0, float x1,
                        const char* text);
// draw_text_centered with the shadow.
void draw_text_centered_shadow(float red, float green, float blue, float alpha, float x0,
                               float x1, const char* text);
// The text with its shadow, ending at x.
void draw_text_right_shadow(float red, float green, float blue, float alpha, float x,
                            const char* text);
