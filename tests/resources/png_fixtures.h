// PNG fixtures written with libpng in memory: any colour type and depth, palettes with tRNS,
// interlacing, and text chunks placed before or after the image data.
#pragma once

#include <png.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One text chunk of a fixture.
struct png_text_chunk {
    int compression;   // PNG_TEXT_COMPRESSION_NONE (tEXt), _zTXt, or PNG_ITXT_COMPRESSION_NONE (iTXt)
    std::string key;
    std::string text;
    bool after_image;  // written after IDAT
};

// What to write: samples are one value per channel per pixel, rows from the top.
struct png_recipe {
    int width, height;
    int color_type;
    int depth;
    std::vector<uint16_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> trns;          // palette alphas
    bool interlace = false;
    std::vector<png_text_chunk> texts;

    png_recipe(int w, int h, int type, int bits, std::vector<uint16_t> values = {},
               std::vector<png_color> colours = {}, std::vector<uint8_t> alphas = {})
        : width(w), height(h), color_type(type), depth(bits), samples(std::move(values)),
          palette(std::move(colours)), trns(std::move(alphas)) {}
};

inline int png_recipe_channels(int color_type) {
    switch (color_type) {
    case PNG_COLOR_TYPE_GRAY: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // palette indices
    }
}

inline void png_recipe_write_callback(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// The PNG file of the recipe (samples packed MSB first below 8 bits, big-endian at 16).
inline std::string png_bytes(const png_recipe& recipe) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_infop end = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(png, &out, png_recipe_write_callback, nullptr);
    png_set_IHDR(png, info, recipe.width, recipe.height, recipe.depth, recipe.color_type,
                 recipe.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!recipe.palette.empty())
        png_set_PLTE(png, info, recipe.palette.data(), int(recipe.palette.size()));
    if (!recipe.trns.empty())
        png_set_tRNS(png, info, recipe.trns.data(), int(recipe.trns.size()), nullptr);
    std::vector<png_text> before, after;
    for (const png_text_chunk& t : recipe.texts) {
        png_text chunk{};
        chunk.compression = t.compression;
        chunk.key = const_cast<char*>(t.key.c_str());
        chunk.text = const_cast<char*>(t.text.c_str());
        chunk.text_length = t.text.size();
        (t.after_image ? after : before).push_back(chunk);
    }
    if (!before.empty())
        png_set_text(png, info, before.data(), int(before.size()));
    png_write_info(png, info);
    const int channels = png_recipe_channels(recipe.color_type);
    const size_t row_bytes = (size_t(recipe.width) * channels * recipe.depth + 7) / 8;
    std::vector<std::vector<png_byte>> rows(recipe.height, std::vector<png_byte>(row_bytes));
    for (int y = 0; y < recipe.height; y++) {
        for (int i = 0; i < recipe.width * channels; i++) {
            uint16_t v = recipe.samples[size_t(y) * recipe.width * channels + i];
            if (recipe.depth == 16) {
                rows[y][2 * i] = png_byte(v >> 8);
                rows[y][2 * i + 1] = png_byte(v);
            } else if (recipe.depth == 8) {
                rows[y][i] = png_byte(v);
            } else {
                int bit = i * recipe.depth;
                rows[y][bit / 8] |= png_byte(v << (8 - recipe.depth - bit % 8));
            }
        }
    }
    std::vector<png_bytep> pointers;
    for (auto& r : rows)
        pointers.push_back(r.data());
    png_write_image(png, pointers.data());
    if (!after.empty())
        png_set_text(png, end, after.data(), int(after.size()));
    png_write_end(png, end);
    png_destroy_info_struct(png, &end);
    png_destroy_write_struct(&png, &info);
    return out;
}

// A PNG chunk with its length and CRC.
inline std::string png_chunk(const std::string& type, const std::string& data) {
    std::string out;
    for (int s = 24; s >= 0; s -= 8)
        out += char(data.size() >> s);
    std::string body = type + data;
    out += body;
    uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size())));
    for (int s = 24; s >= 0; s -= 8)
        out += char(crc >> s);
    return out;
}

// A signature and an IHDR claiming width x height (8-bit RGB), with no image data after it.
inline std::string png_header_only(uint32_t width, uint32_t height) {
    std::string ihdr;
    for (uint32_t v : {width, height})
        for (int s = 24; s >= 0; s -= 8)
            ihdr += char(v >> s);
    ihdr += std::string{8, 2, 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + png_chunk("IHDR", ihdr);
}
