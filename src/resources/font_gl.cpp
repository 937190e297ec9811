// The fonts' start-up load, and text as textured quads: one unit high, the pen starting at
// the modelview origin.
#include <SDL_opengl.h>

#include <cmath>
#include <cstdlib>

#include "resources/font.h"
#include "resources/texture.h"

// Only the main font becomes a GL texture here, so a GL context must be current by now. The two
// number fonts are just loaded, and their pixels stay with them.
void load_fonts() {
    char ascii[95];
    // Covers the 94 codes from '!' (33) to '~' (126), with the last slot for the terminator. Space
    // is left out: it has an advance but no quad.
    for (int i = 0; i < 94; i++) ascii[i] = static_cast<char>('!' + i);
    ascii[94] = 0;
    load_font(&main_font, "@font.png", ascii);
    if (main_font.pixels) {
        // Clamped on both axes and every level uploaded: no detail reduction for text.
        main_font.texture = texture_create_packed(main_font.pixels, main_font.width, main_font.height, 4);
        free(main_font.pixels);
        // Cleared so that a later test of pixels cannot find the freed block.
        main_font.pixels = nullptr;
    }
    load_font(&numbers_font, "@numbers.png", "0123456789");
    load_font(&condensed_numbers_font, "@numbers-condensed.png", "0123456789");
}

// Emits vertices only, so the caller must have bound the font texture and opened
// glBegin(GL_QUADS). The pen moves in text units and is scaled at the vertex: with x0 = 10 and
// unit = 2, a pen at 3 gives a left edge at 16.
void text_glyph_quads(const char* text, float x0, float y0, float unit) {
    const font_sheet* f = &main_font;
    float tab = 8.0f * f->advance[int{' '}];
    float x = 0.0f, y = 0.0f;
    for (const char* p = text; *p; p++) {
        // A plain char may be signed, and a byte above 127 would then index the tables with a
        // negative number.
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == ' ') {
            x += f->advance[int{' '}];
        } else if (c == '\t') {
            // Moves to the next stop even when already on one: with tab = 2, both x = 2 and x =
            // 3.1 go to 4. The test avoids dividing by a zero space advance.
            if (tab > 0.0f) x = (floorf(x / tab) + 1.0f) * tab;
        } else if (c == '\n') {
            x = 0.0f;
            y -= 1.0f;
        } else if (c == '\r') {
            x = 0.0f;
        } else {
            const float* r = f->rect[c];
            float x1 = x + f->advance[c];
            glTexCoord2f(r[0], r[3]);
            glVertex2f(x0 + x * unit, y0 + y * unit);
            glTexCoord2f(r[2], r[3]);
            glVertex2f(x0 + x1 * unit, y0 + y * unit);
            glTexCoord2f(r[2], r[1]);
            glVertex2f(x0 + x1 * unit, y0 + (y + 1.0f) * unit);
            glTexCoord2f(r[0], r[1]);
            glVertex2f(x0 + x * unit, y0 + (y + 1.0f) * unit);
            x = x1;
        }
    }
}

// Blending, texturing, the bound texture and the colour stay as set here, and nothing is restored.
// Without a texture it returns before touching any GL state.
void draw_text(float red, float green, float blue, float alpha, const char* text) {
    const font_sheet* f = &main_font;
    if (!f->texture) return;
    glBindTexture(GL_TEXTURE_2D, f->texture);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(red, green, blue, alpha);
    glBegin(GL_QUADS);
    text_glyph_quads(text, 0.0f, 0.0f, 1.0f);
    glEnd();
}

void draw_text_white(const char* text) { draw_text(1, 1, 1, 1, text); }

// The shadow goes first, at half the alpha and 1/16 right and down, so that the text blends over
// it.
void draw_text_shadow(float red, float green, float blue, float alpha, const char* text) {
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    draw_text(0, 0, 0, alpha * 0.5f, text);
    glPopMatrix();
    draw_text(red, green, blue, alpha, text);
}

void draw_text_white_shadow(const char* text) { draw_text_shadow(1, 1, 1, 1, text); }

void draw_text_centered(float red, float green, float blue, float alpha, float x0, float x1,
                        const char* text) {
    glPushMatrix();
    // With x0 = 2, x1 = 10 and a width of 3 the text starts at 4.5. Text wider than the span
    // sticks out equally on both sides.
    glTranslatef(x0 + (x1 - x0 - text_width(text)) / 2, 0, 0);
    draw_text(red, green, blue, alpha, text);
    glPopMatrix();
}

void draw_text_centered_shadow(float red, float green, float blue, float alpha, float x0,
                               float x1, const char* text) {
    glPushMatrix();
    glTranslatef(x0 + (x1 - x0 - text_width(text)) / 2, 0, 0);
    draw_text_shadow(red, green, blue, alpha, text);
    glPopMatrix();
}

void draw_text_right_shadow(float red, float green, float blue, float alpha, float x,
                            const char* text) {
    glPushMatrix();
    // The text itself ends at x; its shadow reaches 1/16 further.
    glTranslatef(x - text_width(text), 0, 0);
    draw_text_shadow(red, green, blue, alpha, text);
    glPopMatrix();
}
