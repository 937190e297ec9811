// Image readers and writers: PPM/PGM, the predictive raw format K6/K7 and PNG (through libpng),
// the box-filter reduction that builds mip levels, and the PNG writers for 16-bit grey height
// images and RGB screenshots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/data_stream.h"

// Largest side any reader accepts; larger headers are refused before anything is allocated.
inline constexpr int image_max_side = 16384;
// Largest base level (width x height) any reader accepts.
inline constexpr int64_t image_max_pixels = int64_t(1) << 26;

// Flag bit of mip_reduce: the alpha of a reduced pixel is the largest of its sources.
inline constexpr int mip_max_alpha = 1;

// A mip_chain is one malloc'd block: every level one after another, level 0 first, each side
// half the previous one (never below 1) down to 1 x 1, rows from the top, 1-4 bytes a pixel.
// Bytes of a chain with that base size; 0 when a side is below 1 or the base exceeds the caps.
size_t mip_chain_size(int width, int height, int channels);

// The predictive format's guess for one channel value at p (x, y in the image): nothing for the
// first pixel, the left neighbour along the first row, the one above down the first column,
// else left + above - above-left clamped to 0..255. left and up are the neighbours' offsets.
inline int k6_prediction(const unsigned char* p, ptrdiff_t left, ptrdiff_t up, int x, int y) {
    if (x == 0 && y == 0)
        return 0;
    if (y == 0)
        return p[left];
    if (x == 0)
        return p[up];
    const int g = p[left] + p[up] - p[up + left];
    return g < 0 ? 0 : g > 255 ? 255 : g;
}

// Writes the level below the width x height level at data right behind it.
void mip_reduce(unsigned char* data, int width, int height, int channels, int flags);
// The one-dimensional RGBA case: count pixels at data reduce to count / 2 pixels behind them.
void mip_reduce_row_rgba(unsigned char* data, int count, int flags);
// Fills every lower level of an RGB chain from its level 0.
void mip_chain_rgb(unsigned char* data, int width, int height);
// Fills every lower level of an RGBA chain from its level 0 (flags 0).
void mip_chain_rgba(unsigned char* data, int width, int height);

// PPM ("P6" raw or "P3" text; the stream is just after the magic): an RGB chain with every
// level built. 1 on success; 0 leaves the outputs unset.
int ppm_read(const char* magic, data_stream* stream, unsigned char** chain, int* width, int* height);
// PGM ("P5" raw or "P2" text, magic read here): one byte per pixel, no mips. 1 on success.
int pgm_read(data_stream* stream, unsigned char** samples, int* width, int* height);
// K6 (RGB) or K7 (RGBA) predictive raw image, the stream just after the magic, decoded into a
// chain of channels (3 or 4) bytes a pixel with every level built. 1 on success.
int k6_read(const char* magic, data_stream* stream, int channels, unsigned char** chain, int* width,
            int* height);
// Any PPM or K6/K7 image as an RGB chain (reads the magic itself). 1 on success.
int image_read_rgb(data_stream* stream, unsigned char** chain, int* width, int* height);
// As image_read_rgb, but only level 0 (width x height x 3 bytes): for pictures that are data, not
// textures, where a mip chain would be a third more memory no one reads.
int image_read_rgb_base(data_stream* stream, unsigned char** pixels, int* width, int* height);
// A PNG or K6/K7 image by data name as an RGBA chain. An RGB PNG is widened to RGBA with only
// level 0 filled (the caller builds the rest). 1 on success.
int image_read_rgba(const char* name, unsigned char** chain, int* width, int* height);
// A PNG by data name as a chain of 3 or 4 channels, honouring the "[mip_max_alpha]" and
// "[mip_custom]" text flags. 1 on success.
int png_read_texture(const char* name, unsigned char** chain, int* width, int* height, int* channels);
// Any PNG by data name as 16-bit grey samples (native order, rows from the top). 1 on success.
int png_read_gray16(const char* name, uint16_t** samples, int* width, int* height);

// Writes a 16-bit greyscale PNG of the samples (rows from the top). 1 on success; the file is
// saved through data_create and data_commit, so a failure keeps the old one.
int png_write_gray16(const char* name, const uint16_t* samples, int width, int height);
// Writes an 8-bit RGB PNG of pixel rows given bottom-up (as read back from OpenGL), like
// png_write_gray16.
int png_write_rgb(const char* name, const unsigned char* pixels, int width, int height);
// Encodes the samples as png_write_gray16 does into an open stream (a save of several files
// writes each before committing any); 1 on success.
int png_write_gray16_to(data_stream* stream, const uint16_t* samples, int width, int height);

// Test seams: the largest block a reader asked for since the last reset.
size_t image_largest_alloc_for_tests();
void image_reset_alloc_for_tests();
