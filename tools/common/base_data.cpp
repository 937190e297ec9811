/*
 * Supplies the content of the base archive: three fixed texts and a noise texture that is computed
 * on request. base_archive_items gathers them in archive order, calling noise_texture, which
 * blends hashed lattice values from lattice. The game checks the archive's first MiB against a
 * digest built into it, so a change to a text, a hash constant, the arithmetic or the item order
 * changes what is checked. The texture alone is 1024 x 1024 bytes, exactly 1 MiB.
 */
#include "base_data.h"

#include <cstdint>

namespace {

// Part of the checked archive: even a changed word here alters its bytes.
const char readme[] =
    "Ruttmore game data\n"
    "==================\n"
    "\n"
    "This folder holds the data that the Ruttmore motocross game reads while it runs:\n"
    "archives (files ending in \".saf\") and loose files beside them. All of it is original\n"
    "and is made at build time by the game's own tools (the program make_data); building\n"
    "it again gives the same bytes.\n"
    "\n"
    "zzzz.saf is the base archive. The game checks the first MiB of it against a digest\n"
    "built into the program, so this archive never changes; the rest of the content lives\n"
    "in other archives and loose files. A loose file takes precedence over an archive\n"
    "member of the same name, and a file of the same name in the home folder\n"
    "($XDG_DATA_HOME/Ruttmore, else ~/.local/share/Ruttmore) takes precedence over both.\n"
    "\n"
    "textures/noise.raw is a 1024 x 1024 grey noise texture, 8 bits a pixel, that tiles\n"
    "seamlessly.\n";

// Carries the font licence in full because that licence asks for its notices to be included in all
// copies of the typefaces.
const char credits[] =
    "Ruttmore credits\n"
    "================\n"
    "\n"
    "The code of the game and every picture, model, track and sound of its data are\n"
    "original work of the Ruttmore project, made by its own tools.\n"
    "\n"
    "Fonts\n"
    "-----\n"
    "\n"
    "The game's text is drawn with glyphs rendered from DejaVu Sans (the DejaVu fonts,\n"
    "https://dejavu-fonts.github.io/). The DejaVu fonts are derived from the Bitstream Vera\n"
    "fonts; the DejaVu changes are in the public domain. The Bitstream Vera licence:\n"
    "\n"
    "Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a\n"
    "trademark of Bitstream, Inc.\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining a copy\n"
    "of the fonts accompanying this license (\"Fonts\") and associated\n"
    "documentation files (the \"Font Software\"), to reproduce and distribute the\n"
    "Font Software, including without limitation the rights to use, copy, merge,\n"
    "publish, distribute, and/or sell copies of the Font Software, and to permit\n"
    "persons to whom the Font Software is furnished to do so, subject to the\n"
    "following conditions:\n"
    "\n"
    "The above copyright and trademark notices and this permission notice shall\n"
    "be included in all copies of one or more of the Font Software typefaces.\n"
    "\n"
    "The Font Software may be modified, altered, or added to, and in particular\n"
    "the designs of glyphs or characters in the Fonts may be modified and\n"
    "additional glyphs or characters may be added to the Fonts, only if the fonts\n"
    "are renamed to names not containing either the words \"Bitstream\" or the word\n"
    "\"Vera\".\n"
    "\n"
    "This License becomes null and void to the extent applicable to Fonts or Font\n"
    "Software that has been modified and is distributed under the \"Bitstream\n"
    "Vera\" names.\n"
    "\n"
    "The Font Software may be sold as part of a larger software package but no\n"
    "copy of one or more of the Font Software typefaces may be sold by itself.\n"
    "\n"
    "THE FONT SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS\n"
    "OR IMPLIED, INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY,\n"
    "FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT,\n"
    "TRADEMARK, OR OTHER RIGHT. IN NO EVENT SHALL BITSTREAM OR THE GNOME\n"
    "FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER LIABILITY, INCLUDING\n"
    "ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL DAMAGES,\n"
    "WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF\n"
    "THE USE OR INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE\n"
    "FONT SOFTWARE.\n"
    "\n"
    "Except as contained in this notice, the names of Gnome, the Gnome\n"
    "Foundation, and Bitstream Inc., shall not be used in advertising or\n"
    "otherwise to promote the sale, use or other dealings in this Font Software\n"
    "without prior written authorization from the Gnome Foundation or Bitstream\n"
    "Inc., respectively. For further information, contact: fonts at gnome dot\n"
    "org.\n";

const char version[] = "Ruttmore base data 1\n";

// A fixed hash of a lattice point and octave, so the texture never depends on a library's
// random generator.
uint32_t lattice(uint32_t x, uint32_t y, uint32_t octave) {
    // Unsigned products wrap modulo 2 to the power of 32, so each platform gets the same result.
    // Multiplication binds tighter than the exclusive or, so the three products are formed first.
    uint32_t h = x * 0x8da6b343u ^ y * 0xd8163841u ^ octave * 0xcb1ab31fu;
    // A product only carries information upward, and just the low 8 bits are returned, so the
    // right shifts fold the high bits back down between the multiplications. Input 0, 0, 0 stays 0
    // all the way through.
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    h *= 0x297a2d39u;
    h ^= h >> 15;
    // Leaves 0..255, a range the interpolation below relies on for its bounds.
    return h & 0xff;
}

}  // namespace

std::string noise_texture() {
    constexpr int side = 1024;
    std::string pixels(size_t(side) * side, '\0');
    // Five octaves of bilinear value noise, cells of 128 down to 8 pixels, weights halving;
    // the lattice wraps at the texture's side so the texture tiles. Integer arithmetic only.
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            uint32_t sum = 0, weight_sum = 0;
            for (uint32_t octave = 0; octave < 5; octave++) {
                // Cells of 128, 64, 32, 16 and 8 pixels, so 8 to 128 cells a side. Each size
                // divides 1024 evenly, which the wrapping needs.
                int cell = 128 >> octave;
                int cells = side / cell;
                int cx = x / cell, cy = y / cell;
                // The position inside the cell in 256ths. For x = 200 in the first octave, cx is 1
                // and the remainder 72 gives 72 * 256 / 128 = 144. The remainder is less than the
                // cell, so the fraction stays below 256.
                uint32_t fx = uint32_t(x % cell) * 256 / uint32_t(cell);
                uint32_t fy = uint32_t(y % cell) * 256 / uint32_t(cell);
                // The right neighbour wraps at the edge: for x = 1023 in the first octave cx is 7,
                // and (7 + 1) % 8 takes column 0, the same lattice values the left edge starts
                // from.
                uint32_t x0 = uint32_t(cx), x1 = uint32_t((cx + 1) % cells);
                uint32_t y0 = uint32_t(cy), y1 = uint32_t((cy + 1) % cells);
                // The two weights add up to 256, so top and bottom are at most 255 * 256 = 65280.
                uint32_t top = lattice(x0, y0, octave) * (256 - fx) + lattice(x1, y0, octave) * fx;
                uint32_t bottom = lattice(x0, y1, octave) * (256 - fx) + lattice(x1, y1, octave) * fx;
                // The second blend scales by another 256, so the shift by 16 removes both factors.
                // The largest sum is 65280 * 256 = 16711680, well within 32 bits.
                uint32_t value = (top * (256 - fy) + bottom * fy) >> 16;  // 0..255
                // Weights 16, 8, 4, 2 and 1, together 31, so the coarsest octave has a little more
                // than half the say.
                uint32_t weight = 16u >> octave;
                sum += value * weight;
                weight_sum += weight;
            }
            // The sum is at most 255 * 31 = 7905, so the rounded-down quotient fits a byte. Where
            // char is signed, values above 127 turn negative but keep their bit pattern.
            pixels[size_t(y) * side + size_t(x)] = char(sum / weight_sum);
        }
    return pixels;
}

// Computes the noise anew at each call. The content is given unpacked in every item; the true flag
// on version.txt only says that it is stored as version.txt.gz.
std::vector<data_item> base_archive_items() {
    return {
        {"credits.txt", credits, false},
        {"readme.txt", readme, false},
        {"textures/noise.raw", noise_texture(), false},
        {"version.txt", version, true},
    };
}
