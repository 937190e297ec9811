/*
 * Cuts RGBA font sheets into one cell per character, then uses those cells to measure text and to
 * blend digits into images. load_font empties a sheet, reads its image, assigns the cells and
 * builds the mip levels last, so that the cleared markers carry down into them. Text widths come
 * from the advances, which are fractions of the band height, while drawing into an image works
 * from the whole-pixel cells and needs the sheet's pixels still in memory.
 */
#include "resources/font.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "resources/image.h"

font_sheet main_font;
font_sheet numbers_font;
font_sheet condensed_numbers_font;

// Zeroed cells make a character without one zero pixels wide, yet its advance is still the
// default. The sheet must be zeroed or already filled, since its old pixels pointer is freed.
void font_reset(font_sheet* sheet) {
    free(sheet->pixels);
    memset(sheet, 0, sizeof(*sheet));
    for (float& a : sheet->advance) a = font_default_advance;
}

namespace {

bool is_separator(const unsigned char* pixels, int width, int x, int y, const unsigned char* sep) {
    return memcmp(pixels + (static_cast<size_t>(y) * width + x) * 4, sep, 4) == 0;
}

// The row where the band starting at y0 ends: the next row whose first pixel is a separator.
int band_end(const unsigned char* pixels, int width, int height, int y0, const unsigned char* sep) {
    // Starting below y0 skips the band's own marker and makes every band at least one row high, so
    // the advance never divides by zero.
    int y = y0 + 1;
    while (y < height && !is_separator(pixels, width, 0, y, sep)) y++;
    return y;
}

}  // namespace

void font_assign_cells(font_sheet* sheet, unsigned char* pixels, int width, int height,
                       const char* characters) {
    // Ownership is taken before the size check, so a later font_reset frees the pixels even after
    // the early return.
    sheet->pixels = pixels;
    sheet->width = width;
    sheet->height = height;
    if (width < 1 || height < 1) return;
    unsigned char sep[4];
    // A copy is needed because the clearing pass overwrites pixel (0, 0) itself.
    memcpy(sep, pixels, 4);

    int y0 = 0;
    int y1 = band_end(pixels, width, height, 0, sep);
    int x = 0;
    for (const char* p = characters; *p; p++) {
        if (x >= width) {
            // The previous cell reached the right edge: the next band, or the first again.
            y0 = y1 >= height ? 0 : y1;
            y1 = band_end(pixels, width, height, y0, sep);
            x = 0;
        }
        int x0 = x;
        // A cell includes its marker column. With width 10 and markers at 0, 4 and 7, the cells
        // are 0-4, 4-7 and 7-10, and the fourth character moves to another band.
        int x1 = x0 + 1;
        while (x1 < width && !is_separator(pixels, width, x1, y0, sep)) x1++;
        unsigned char c = static_cast<unsigned char>(*p);
        sheet->rect[c][0] = static_cast<float>(x0) / width;
        sheet->rect[c][1] = static_cast<float>(y0) / height;
        sheet->rect[c][2] = static_cast<float>(x1) / width;
        sheet->rect[c][3] = static_cast<float>(y1) / height;
        // A cell 12 pixels wide in a band 16 high advances 0.75. A repeated character keeps its
        // last cell.
        sheet->advance[c] = static_cast<float>(x1 - x0) / (y1 - y0);
        sheet->cell[c][0] = x0;
        sheet->cell[c][1] = y0;
        sheet->cell[c][2] = x1;
        sheet->cell[c][3] = y1;
        x = x1;
    }
    // Replaces any advance the space got from a cell of its own.
    sheet->advance[int{' '}] = sheet->advance[int{'-'}];

    // The markers in every band's first row become transparent white, pixel (0, 0) with them.
    static const unsigned char clear[4] = {255, 255, 255, 0};
    for (int y = 0; y < height; y++) {
        // Only marker rows are cleaned, so glyph pixels of the separator's colour lower in a band
        // survive.
        if (y > 0 && !is_separator(pixels, width, 0, y, sep)) continue;
        for (int i = 0; i < width; i++) {
            if (is_separator(pixels, width, i, y, sep))
                memcpy(pixels + (static_cast<size_t>(y) * width + i) * 4, clear, 4);
        }
    }
}

void load_font(font_sheet* sheet, const char* name, const char* characters) {
    font_reset(sheet);
    unsigned char* chain;
    int width, height;
    if (!image_read_rgba(name, &chain, &width, &height)) return;
    font_assign_cells(sheet, chain, width, height, characters);
    mip_chain_rgba(chain, width, height);
}

float text_width_in(const font_sheet* sheet, const char* text) {
    float width = 0.0f;
    // Tab stops lie eight spaces apart: with a space of 0.5, a width of 5 moves to 8, and so does
    // a width of exactly 4.
    float tab = 8.0f * sheet->advance[int{' '}];
    for (const char* p = text; *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '\t') {
            if (tab > 0.0f) width = (floorf(width / tab) + 1.0f) * tab;
        } else if (c == '\n' || c == '\r') {
            width = 0.0f;
        } else {
            width += sheet->advance[c];
        }
    }
    return width;
}

float text_width(const char* text) { return text_width_in(&main_font, text); }

namespace {

void measure(const font_sheet* sheet, const char* text, int* width, int* height) {
    *width = 0;
    *height = 0;
    for (const char* p = text; *p; p++) {
        const int32_t* cell = sheet->cell[static_cast<unsigned char>(*p)];
        *width += cell[2] - cell[0];
        if (cell[3] - cell[1] > *height) *height = cell[3] - cell[1];
    }
}

unsigned char to_byte(float v) {
    // The negated test also sends NaN to 0, which a plain cast could not handle.
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<unsigned char>(v);
}

}  // namespace

void draw_text_to_image(unsigned char* image, int width, int height, float red, float green,
                        float blue, float alpha, const char* text) {
    const font_sheet* sheet = &numbers_font;
    if (!sheet->pixels) return;
    int text_w, text_h;
    measure(sheet, text, &text_w, &text_h);
    // The condensed digits step in only past an eighth of overhang: at width 64, a text of 72
    // pixels keeps the normal font and 73 switches.
    if (text_w > width * 9 / 8 && condensed_numbers_font.pixels) {
        sheet = &condensed_numbers_font;
        measure(sheet, text, &text_w, &text_h);
    }
    const float colour[3] = {red, green, blue};
    // The start may be negative, -4 for 72 pixels in 64; the bounds checks below then clip both
    // sides evenly.
    int x = width / 2 - text_w / 2;
    int y = height / 2 - text_h / 2;
    for (const char* p = text; *p; p++) {
        const int32_t* cell = sheet->cell[static_cast<unsigned char>(*p)];
        for (int j = 0; j < cell[3] - cell[1]; j++) {
            int sy = cell[1] + j, dy = y + j;
            if (dy < 0 || dy >= height || sy < 0 || sy >= sheet->height) continue;
            for (int i = 0; i < cell[2] - cell[0]; i++) {
                int sx = cell[0] + i, dx = x + i;
                if (dx < 0 || dx >= width || sx < 0 || sx >= sheet->width) continue;
                const unsigned char* src = sheet->pixels + (static_cast<size_t>(sy) * sheet->width + sx) * 4;
                unsigned char* dst = image + (static_cast<size_t>(dy) * width + dx) * 4;
                float f = src[3] / 255.0f * alpha;
                // The sheet's colour is tinted, then mixed by f: white at f = 0.5 over a value of
                // 100 gives 177.5, stored as 177.
                for (int k = 0; k < 3; k++)
                    dst[k] = to_byte((dst[k] / 255.0f * (1.0f - f) + src[k] / 255.0f * colour[k] * f) * 255.0f);
                dst[3] = to_byte((f * f + dst[3] / 255.0f * (1.0f - f)) * 255.0f);
            }
        }
        x += cell[2] - cell[0];
    }
}
