/*
 * Turns pixels held in memory into complete image files, returned as strings; nothing here touches
 * the disk. Each writer first checks the size and, where it takes one, the channel count, and
 * returns an empty string when they do not fit. PPM and K6/K7 are built by hand as a short text
 * header followed by bytes. PNG goes through libpng, whose output callback appends to the result
 * string and whose errors jump back into png_encode.
 */
#include "image_write.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "resources/image.h"

namespace {

bool size_ok(int width, int height) { return width >= 1 && height >= 1 && width <= 65535 && height <= 65535; }

void append_callback(png_structp png, png_bytep data, size_t length) {
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// libpng must not regain control from its error handler, so this jumps to the setjmp in png_encode
// instead of returning.
[[noreturn]] void quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quiet_warning(png_structp, png_const_charp) {}

// What png_encode needs, kept outside the frame that calls setjmp.
struct png_job {
    png_structp png;
    png_infop info;
    const unsigned char* pixels;
    int width, height, channels;
    const char* text;  // NULL for none
    std::string* out;
};

int png_encode(png_job* job) {
    png_structp png = job->png;
    // An error in the libpng calls below arrives here as a second, nonzero return. Both structs
    // stay with the caller, which destroys them on success and failure alike.
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_set_write_fn(png, job->out, append_callback, nullptr);
    const int type = job->channels == 1 ? PNG_COLOR_TYPE_GRAY
                     : job->channels == 3 ? PNG_COLOR_TYPE_RGB
                                          : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, job->info, png_uint_32(job->width), png_uint_32(job->height), 8, type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_text text{};
    if (job->text) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Comment");
        text.text = const_cast<char*>(job->text);
        png_set_text(png, job->info, &text, 1);
    }
    // The text must be set before this call to land ahead of the image data.
    png_write_info(png, job->info);
    const size_t row = size_t(job->width) * size_t(job->channels);
    for (int y = 0; y < job->height; y++)
        png_write_row(png, job->pixels + size_t(y) * row);
    png_write_end(png, job->info);
    return 1;
}

}  // namespace

std::string ppm_file_bytes(const unsigned char* rgb, int width, int height) {
    if (!size_ok(width, height))
        return {};
    char header[64];
    snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    std::string out = header;
    out.append(reinterpret_cast<const char*>(rgb), size_t(width) * size_t(height) * 3);
    return out;
}

std::string k6_file_bytes(const unsigned char* pixels, int width, int height, int channels) {
    if (!size_ok(width, height) || (channels != 3 && channels != 4))
        return {};
    char header[64];
    snprintf(header, sizeof header, "%s\n%d %d\n", channels == 3 ? "K6" : "K7", width, height);
    std::string out = header;
    const size_t ch = size_t(channels), stride = size_t(width) * ch;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            const unsigned char* v = pixels + size_t(y) * stride + size_t(x) * ch;
            // Neighbours as signed offsets: left, above and above-left of this pixel.
            const ptrdiff_t left = -ptrdiff_t(ch), up = -ptrdiff_t(stride);
            // The mask wraps the difference into one byte: value 10 with prediction 250 gives
            // -240, stored as 16, and a reader gets 250 + 16 = 266, which is 10 modulo 256.
            for (size_t c = 0; c < ch; c++)
                out += char((v[c] - k6_prediction(v + c, left, up, x, y)) & 0xff);
        }
    }
    return out;
}

std::string png_file_bytes(const unsigned char* pixels, int width, int height, int channels, std::string_view text) {
    if (!size_ok(width, height) || (channels != 1 && channels != 3 && channels != 4))
        return {};
    // A string_view need not end in a NUL, but libpng reads the text as a C string; the copy must
    // outlive png_encode.
    std::string out, text_copy(text);
    png_job job{};
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.channels = channels;
    job.text = text.empty() ? nullptr : text_copy.c_str();
    job.out = &out;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quiet_error, quiet_warning);
    if (!job.png)
        return {};
    job.info = png_create_info_struct(job.png);
    int ok = job.info ? png_encode(&job) : 0;
    png_destroy_write_struct(&job.png, &job.info);
    // After a failure out may hold part of a file, so it is dropped.
    return ok ? out : std::string();
}
