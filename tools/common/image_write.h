// Writers of the image files the tools make for the game: PPM (P6), the predictive K6/K7 format
// and PNG (grey, RGB, RGBA) with an optional text flag. The same pixels always give the same bytes.
#pragma once

#include <string>
#include <string_view>

// A "P6" file of width x height RGB pixels, rows from the top, maxval 255.
std::string ppm_file_bytes(const unsigned char* rgb, int width, int height);

// A "K6" (channels 3) or "K7" (channels 4) file: each channel stored as its difference from the
// reader's prediction (left, above, or the clamped gradient), modulo 256. Empty for other
// channel counts or sizes below 1.
std::string k6_file_bytes(const unsigned char* pixels, int width, int height, int channels);

// An 8-bit PNG of width x height pixels with channels 1 (grey), 3 (RGB) or 4 (RGBA), rows from
// the top. A non-empty text goes into a "Comment" tEXt chunk before the image data (for the
// readers' "[mip_max_alpha]" and "[mip_custom]" flags). No time chunk, fixed compression.
// Empty on bad arguments.
std::string png_file_bytes(const unsigned char* pixels, int width, int height, int channels,
                           std::string_view text = {});
