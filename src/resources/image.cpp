// Image readers and writers and the mip reduction.
#include "resources/image.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/util.h"

namespace {

// High-water mark of image_alloc in bytes; it rises until image_reset_alloc_for_tests puts it back
// to 0.
size_t largest_alloc = 0;

// Every pixel block goes through here so that tests can see the largest request.
void* image_alloc(size_t size) {
    largest_alloc = std::max(largest_alloc, size);
    return xmalloc(size);
}

// Sides and channel count are within the caps.
bool image_size_ok(int64_t width, int64_t height, int channels) {
    // The sides are tested before the product, so the multiplication cannot overflow. Parameters
    // are 64-bit so that an unsigned 32-bit PNG side arrives unchanged. Zero and negative sides
    // are refused here, which lets later code divide and index without checking again.
    return width >= 1 && height >= 1 && width <= image_max_side && height <= image_max_side &&
           width * height <= image_max_pixels && channels >= 1 && channels <= 4;
}

// Rounds down but never below 1, so 5 goes to 2 and then 1, and a side that has reached 1 stays
// there while the other shrinks.
int half(int side) { return side > 1 ? side / 2 : 1; }

// Builds every level below level 0.
void mip_chain_build(unsigned char* data, int width, int height, int channels, int flags) {
    // Level 0 must be filled and the block must hold mip_chain_size bytes. Each reduction writes
    // directly behind its source, so stepping over the source lands on the level just made. A 4x2
    // RGB image uses 24 bytes, then 6 for 2x1, then 3 for 1x1.
    while (width > 1 || height > 1) {
        mip_reduce(data, width, height, channels, flags);
        data += size_t(width) * size_t(height) * size_t(channels);
        width = half(width);
        height = half(height);
    }
}

// ---- text headers ----

// White space, then any lines beginning with '#'.
void skip_comments(data_stream* stream) {
    char hash[2];
    // The count is 1 as soon as '#' is stored; the rest of the line is matched without being
    // assigned, so a bare '#' still counts as a comment. When no '#' follows, only the white space
    // is used up and the loop ends.
    while (data_scanf(stream, " %1[#]%*[^\n]", hash) == 1) {
    }
}

// A header number after optional comments; -1 when it is missing or negative.
int header_number(data_stream* stream) {
    skip_comments(stream);
    int value = -1;
    // Zero is let through here; pnm_header and image_size_ok refuse it where it makes no sense.
    if (data_scanf(stream, "%d", &value) != 1 || value < 0)
        return -1;
    return value;
}

// Scales a sample to 0..255; out-of-range samples are clamped into 0..maxval first.
unsigned char scale_sample(int sample, int maxval) {
    // This also turns the -1 of an unreadable text sample into 0.
    sample = std::clamp(sample, 0, maxval);
    if (maxval == 255)
        return static_cast<unsigned char>(sample);
    // Integer scaling that rounds down: with maxval 15, sample 7 gives 7 * 255 / 15 = 119. The
    // largest product, 65535 * 255, still fits an int.
    return static_cast<unsigned char>(sample * 255 / maxval);
}

// Reads count decimal samples (comments allowed before each); one that does not parse reads
// as -1. Once the input stops moving every further sample would fail the same way.
void read_text_samples(data_stream* stream, unsigned char* out, size_t count, int maxval) {
    // Broken text is not an error, unlike a short raw body: the samples that cannot be read come
    // out as 0 and the image is still returned.
    bool stuck = false;
    for (size_t i = 0; i < count; i++) {
        int sample = -1;
        if (!stuck) {
            int32_t before = stream->position;
            skip_comments(stream);
            if (data_scanf(stream, "%d", &sample) != 1) {
                sample = -1;
                // A failed parse that used up white space or a comment may be tried again for the
                // next sample. One that left the position alone would repeat for the whole image,
                // so reading stops and the loop just fills in zeros.
                stuck = stream->position == before;
            }
        }
        out[i] = scale_sample(sample, maxval);
    }
}

// Reads count raw bytes and scales them; false when the body is short.
bool read_raw_samples(data_stream* stream, unsigned char* out, size_t count, int maxval) {
    // data_read takes an int count, so a larger count is refused before the cast could change it.
    if (count > size_t(INT_MAX) || data_read(stream, out, int(count)) != int(count))
        return false;
    // Scaling works in place, since each byte depends only on itself; with maxval 255 the bytes
    // are already final.
    if (maxval != 255)
        for (size_t i = 0; i < count; i++)
            out[i] = scale_sample(out[i], maxval);
    return true;
}

// The netpbm header after the magic: width, height and maxval. Raw bodies hold one byte per
// sample, so a raw maxval above 255 is refused.
bool pnm_header(data_stream* stream, bool raw, int channels, int* width, int* height, int* maxval) {
    *width = header_number(stream);
    // The outputs double as working storage, so after a failure they may hold -1 or a partial
    // header and must not be used.
    if (*width < 0)
        return false;
    *height = header_number(stream);
    if (*height < 0)
        return false;
    *maxval = header_number(stream);
    // Text samples may go up to 65535 because they are parsed as ints and scaled down to a byte
    // later.
    if (*maxval < 1 || *maxval > (raw ? 255 : 65535))
        return false;
    return image_size_ok(*width, *height, channels);
}

// ---- PNG ----

[[noreturn]] void png_quiet_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped and decoding goes on, while the error handler above jumps back to the
// setjmp in png_decode or png_encode.
void png_quiet_warning(png_structp, png_const_charp) {}

// Reads from the data stream; running out of data is an error, never stale bytes.
void png_read_callback(png_structp png, png_bytep out, size_t length) {
    data_stream* stream = static_cast<data_stream*>(png_get_io_ptr(png));
    while (length > 0) {
        // Large requests are split so that each part fits the int that data_read takes.
        int want = int(std::min(length, size_t(1) << 30));
        int got = data_read(stream, out, want);
        // A short read is continued by the loop; only no progress at all is an error. png_error
        // does not return, so nothing below runs with a bad count.
        if (got <= 0)
            png_error(png, "unexpected end of data");
        out += got;
        length -= size_t(got);
    }
}

// Counterpart of the read callback, except that a partial write is an error at once and is not
// continued.
void png_write_callback(png_structp png, png_bytep data, size_t length) {
    data_stream* stream = static_cast<data_stream*>(png_get_io_ptr(png));
    while (length > 0) {
        int chunk = int(std::min(length, size_t(1) << 30));
        if (data_write(stream, data, chunk) != chunk)
            png_error(png, "write failed");
        data += chunk;
        length -= size_t(chunk);
    }
}

// A failed flush also takes libpng's error return, so png_encode reports 0 for it.
void png_flush_callback(png_structp png) {
    data_stream* stream = static_cast<data_stream*>(png_get_io_ptr(png));
    if (data_flush(stream) != 0)
        png_error(png, "flush failed");
}

// These bits describe what the file asks for and are separate from the mip_ flags;
// png_read_texture translates the alpha one when it builds the levels.
constexpr int text_flag_max_alpha = 1;
constexpr int text_flag_custom = 2;

// The flags named by the text chunks held in info.
int png_text_flags(png_structp png, png_infop info) {
    // The array belongs to info and must not be freed here. With no text chunks the count stays 0
    // and so do the flags.
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    int flags = 0;
    for (int i = 0; i < count; i++) {
        const char* text = texts[i].text;
        if (!text)
            continue;
        // The marker may stand anywhere in a chunk's text, and the chunk's keyword is not looked
        // at. Both markers can be found in the same image.
        if (strstr(text, "[mip_max_alpha]"))
            flags |= text_flag_max_alpha;
        if (strstr(text, "[mip_custom]"))
            flags |= text_flag_custom;
    }
    return flags;
}

// State of one PNG decode, kept in memory outside the frame that calls setjmp.
struct png_read_job {
    // Borrowed: png_read_any opens and closes it around the decode.
    data_stream* stream;
    png_structp png;
    png_infop info;
    png_infop end_info;
    bool gray16;               // decode as 16-bit grey instead of an RGB(A) texture
    // Freed by png_read_any when the decode fails, otherwise handed on to the caller.
    unsigned char* pixels;     // the chain (texture) or the samples (grey)
    // One pointer per row into the base level of pixels; freed by png_read_any whether or not the
    // decode worked.
    png_bytep* rows;
    int width, height;
    int channels;              // texture channels, or grey bytes per sample (1 or 2)
    int flags;                 // text flags
};

// Sets the transformations of a texture decode.
void png_texture_setup(png_read_job* job, int type, int depth) {
    // Whatever the file's colour type, the result is 8-bit RGB, or RGBA when there is an alpha
    // channel or a tRNS chunk. job->channels must agree with the transformations chosen here,
    // because png_decode compares the row size with it.
    png_structp png = job->png;
    bool trns = png_get_valid(png, job->info, PNG_INFO_tRNS) != 0;
    // The condition groups as (alpha or trns) ? 4 : 3.
    job->channels = (type & PNG_COLOR_MASK_ALPHA) || trns ? 4 : 3;
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (trns)
        png_set_tRNS_to_alpha(png);
    if (depth == 16)
        png_set_strip_16(png);
    // Palette images carry the colour bit in their type, so this reaches only grey and grey-alpha
    // images.
    if (!(type & PNG_COLOR_MASK_COLOR))
        png_set_gray_to_rgb(png);
}

// Sets the transformations of a 16-bit grey decode.
void png_gray16_setup(png_read_job* job, int type, int depth) {
    // The result has one channel of 8 or 16 bits. The depth is left as the file has it, and
    // png_read_gray16 widens the 8-bit case afterwards.
    png_structp png = job->png;
    if (type == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Expanding a palette also expands its tRNS chunk into alpha, which goes as well.
    if ((type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, job->info, PNG_INFO_tRNS))
        png_set_strip_alpha(png);
    // Includes palettes, which have been expanded to RGB by then. The 1 asks libpng to convert
    // coloured pixels silently, and the negative weights select its default ones.
    if (type & PNG_COLOR_MASK_COLOR)
        png_set_rgb_to_gray(png, 1, -1, -1);
}

// The libpng part of a decode. Everything it changes lives in *job, so nothing is lost when
// libpng's error return lands here; the caller cleans up.
int png_decode(png_read_job* job) {
    png_structp png = job->png;
    // Any libpng error below comes back to this point with a non-zero value. Blocks already
    // allocated are reachable through job and are released by png_read_any.
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_set_read_fn(png, job->stream, png_read_callback);
    // png_read_any has already consumed the 8 signature bytes; without this libpng would look for
    // them again in the data that follows.
    png_set_sig_bytes(png, 8);
    png_set_user_limits(png, image_max_side, image_max_side);
    png_read_info(png, job->info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, type = 0;
    png_get_IHDR(png, job->info, &width, &height, &depth, &type, nullptr, nullptr, nullptr);
    // Adds the limit on total pixels, which the per-side limits given to libpng do not cover. It
    // runs before the casts to int and before any pixel memory is requested, and uses four
    // channels as the widest case.
    if (!image_size_ok(width, height, 4))
        return 0;
    job->width = int(width);
    job->height = int(height);
    if (job->gray16)
        png_gray16_setup(job, type, depth);
    else
        png_texture_setup(job, type, depth);
    // Must come before png_read_update_info, so that the layout is settled with all interlace
    // passes in mind and png_read_image delivers finished rows.
    png_set_interlace_handling(png);
    // From here on the png_get_ calls describe the transformed output, not the file; the checks
    // below depend on that.
    png_read_update_info(png, job->info);

    if (job->gray16) {
        int out_depth = png_get_bit_depth(png, job->info);
        if (png_get_channels(png, job->info) != 1 || (out_depth != 8 && out_depth != 16))
            return 0;
        // One byte per sample for 8-bit output, two for 16-bit.
        job->channels = out_depth / 8;
    }
    // The rows must be exactly what the buffer is sized for.
    const size_t row_bytes = size_t(width) * size_t(job->channels);
    // A mismatch would make libpng write past the row spacing used below, so the decode is given
    // up instead.
    if (png_get_rowbytes(png, job->info) != row_bytes)
        return 0;
    // Grey always gets two bytes per sample, even when 8-bit data will fill only the first half,
    // so it can be widened in place. A texture gets room for its whole chain, although only level
    // 0 is decoded here.
    const size_t size = job->gray16 ? size_t(width) * size_t(height) * 2
                                    : mip_chain_size(job->width, job->height, job->channels);
    job->pixels = static_cast<unsigned char*>(image_alloc(size));
    job->flags = png_text_flags(png, job->info);
    // Stored in job straight away, so that an error during png_read_image still leaves it to be
    // freed.
    job->rows = static_cast<png_bytep*>(image_alloc(size_t(height) * sizeof(png_bytep)));
    for (png_uint_32 y = 0; y < height; y++)
        job->rows[y] = job->pixels + size_t(y) * row_bytes;
    png_read_image(png, job->rows);
    // Text chunks may also follow the pixel data and are collected in end_info, which is why the
    // flags are merged a second time below.
    png_read_end(png, job->end_info);
    job->flags |= png_text_flags(png, job->end_info);
    return 1;
}

// Opens the name, checks the signature and decodes it; on success job->pixels is the caller's.
int png_read_any(const char* name, png_read_job* job) {
    // The job must come in zeroed apart from gray16, since the cleanup frees rows and pixels even
    // if the decode never reached their allocation.
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return 0;
    unsigned char signature[8];
    // A file of another type fails here, before any libpng object exists; image_read_rgba relies
    // on this to try its other formats.
    if (data_read(stream, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0) {
        data_close(stream);
        return 0;
    }
    job->stream = stream;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    int ok = 0;
    if (job->png) {
        job->info = png_create_info_struct(job->png);
        job->end_info = png_create_info_struct(job->png);
        if (job->info && job->end_info)
            ok = png_decode(job);
        // Also runs when one of the info structs could not be created; libpng accepts null ones.
        png_destroy_read_struct(&job->png, &job->info, &job->end_info);
    }
    data_close(stream);
    free(job->rows);
    job->rows = nullptr;
    // A decode that broke off may have left a partly filled block, which is not returned.
    if (!ok) {
        free(job->pixels);
        job->pixels = nullptr;
    }
    return ok;
}

// Copies the w x h rectangle at (x, y) of the image into dest; parts outside the image stay.
void copy_rect(unsigned char* dest, int w, int h, const unsigned char* image, int image_width,
               int image_height, int channels, int x, int y) {
    // Without this the width left to copy would be zero or negative, and a negative one would
    // become a huge size_t.
    if (x >= image_width)
        return;
    // Only the visible part of a row is copied, but dest still advances by the full w. With w 4, x
    // 4 and an image 6 wide, each row gets 2 pixels and its last 2 keep their old content.
    size_t n = size_t(std::min(w, image_width - x)) * size_t(channels);
    for (int r = 0; r < h && y + r < image_height; r++)
        memcpy(dest + size_t(r) * size_t(w) * size_t(channels),
               image + (size_t(y + r) * size_t(image_width) + size_t(x)) * size_t(channels), n);
}

// The hand-made levels of a "[mip_custom]" image of base height base_height: level 0 on top,
// level 1 below it on the left, the rest in columns to the right of level 1.
unsigned char* cut_custom_levels(const unsigned char* image, int width, int height, int channels,
                                 int base_height) {
    // The chain is sized for the base level, not for the whole sheet, and has the same packed
    // layout that mip_chain_build produces. The sheet is only read; the new block belongs to the
    // caller.
    size_t size = mip_chain_size(width, base_height, channels);
    unsigned char* chain = static_cast<unsigned char*>(image_alloc(size));
    // copy_rect skips whatever lies outside the sheet, so those pixels must have a defined value
    // first.
    memset(chain, 0, size);
    copy_rect(chain, width, base_height, image, width, height, channels, 0, 0);
    unsigned char* dest = chain + size_t(width) * size_t(base_height) * size_t(channels);
    int w = half(width), h = half(base_height);
    copy_rect(dest, w, h, image, width, height, channels, 0, base_height);
    dest += size_t(w) * size_t(h) * size_t(channels);
    // Level 2 starts at the top right corner of level 1, and the following levels stack downwards
    // from there.
    int x = width / 2, y = base_height, previous_width = 0;
    while (w > 1 || h > 1) {
        w = half(w);
        h = half(h);
        // When a level would run below the sheet, a new column starts to the right of the last
        // level placed. For a 256x96 sheet the base is 256x64; the 2x1 level ends at y 96, so the
        // 1x1 level goes to x 130, y 64.
        if (previous_width && y + h > height) {
            x += previous_width;
            y = base_height;
        }
        copy_rect(dest, w, h, image, width, height, channels, x, y);
        dest += size_t(w) * size_t(h) * size_t(channels);
        y += h;
        previous_width = w;
    }
    return chain;
}

// Writes a PNG through a temporary name: the part inside libpng's error return.
struct png_write_job {
    data_stream* stream;
    png_structp png;
    png_infop info;
    // Native 16-bit samples when gray16 is set, otherwise packed RGB bytes.
    const void* pixels;
    int width, height;
    bool gray16;
    unsigned char* row;  // one output row
};

// Returns 0 through the setjmp below when libpng or one of the callbacks fails; png_write_stream
// releases the row and the libpng structs either way.
int png_encode(png_write_job* job) {
    png_structp png = job->png;
    if (setjmp(png_jmpbuf(png)))
        return 0;
    png_set_write_fn(png, job->stream, png_write_callback, png_flush_callback);
    png_set_IHDR(png, job->info, png_uint_32(job->width), png_uint_32(job->height), job->gray16 ? 16 : 8,
                 job->gray16 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, job->info);
    const size_t w = size_t(job->width);
    for (int y = 0; y < job->height; y++) {
        if (job->gray16) {
            // PNG samples are big-endian.
            const uint16_t* in = static_cast<const uint16_t*>(job->pixels) + size_t(y) * w;
            for (size_t x = 0; x < w; x++) {
                // Splitting by shifts gives the same bytes on any host: 0x1234 is written as 0x12,
                // 0x34.
                job->row[2 * x] = static_cast<unsigned char>(in[x] >> 8);
                job->row[2 * x + 1] = static_cast<unsigned char>(in[x]);
            }
            png_write_row(png, job->row);
        } else {
            const unsigned char* in = static_cast<const unsigned char*>(job->pixels);
            // RGB rows are taken from the last to the first, so the input is expected bottom row
            // first: at height 480 the first row written is row 479. Grey samples above are
            // written in their stored order.
            png_write_row(png, in + size_t(job->height - 1 - y) * w * 3);
        }
    }
    png_write_end(png, job->info);
    return 1;
}

// Encodes a PNG into an open stream; 1 when libpng finished it and every write went through.
int png_write_stream(data_stream* stream, const void* pixels, int width, int height, bool gray16) {
    // The stream stays open in every case; closing or committing it is up to the caller.
    if (!stream || !image_size_ok(width, height, 4))
        return 0;
    png_write_job job{};
    job.stream = stream;
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.gray16 = gray16;
    // Only grey needs a conversion row, as RGB rows are passed to libpng directly. It is taken
    // from xmalloc, so it does not count towards largest_alloc.
    job.row = gray16 ? static_cast<unsigned char*>(xmalloc(size_t(width) * 2)) : nullptr;
    int ok = 0;
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet_error, png_quiet_warning);
    if (job.png) {
        job.info = png_create_info_struct(job.png);
        if (job.info)
            ok = png_encode(&job);
        png_destroy_write_struct(&job.png, &job.info);
    }
    free(job.row);
    return ok;
}

// Writes a whole PNG file as one save: the old file stays unless the new one is complete.
int png_write_file(const char* name, const void* pixels, int width, int height, bool gray16) {
    // Checked before data_create, so that a bad size does not even begin a save.
    if (!image_size_ok(width, height, 4))
        return 0;
    data_stream* stream = data_create(name);
    if (!stream)
        return 0;
    if (!png_write_stream(stream, pixels, width, height, gray16)) {
        data_close(stream);  // discards the save
        return 0;
    }
    // The save counts as successful only if the commit does, so its result is passed on.
    return data_commit(stream);
}

}  // namespace

// Returns 0 for sizes outside the caps. Otherwise it adds up the levels down to and including 1x1:
// 4x2 with 3 channels is (8 + 2 + 1) * 3 = 33 bytes.
size_t mip_chain_size(int width, int height, int channels) {
    if (!image_size_ok(width, height, channels))
        return 0;
    size_t pixels = 0;
    for (;;) {
        pixels += size_t(width) * size_t(height);
        if (width == 1 && height == 1)
            break;
        width = half(width);
        height = half(height);
    }
    return pixels * size_t(channels);
}

// Halves a run of count RGBA pixels and writes the result right behind it. Pixels are taken in
// pairs, so the last one of an odd run is left out: 5 pixels give 2.
void mip_reduce_row_rgba(unsigned char* data, int count, int flags) {
    unsigned char* out = data + size_t(count) * 4;
    for (int i = 0; i + 1 < count; i += 2, out += 4) {
        const unsigned char* p = data + size_t(i) * 4;
        const unsigned char* q = p + 4;
        // Colours are weighted by alpha so that invisible pixels do not bleed in. Red 200 at alpha
        // 255 beside red 0 at alpha 0 stays 200, where a plain average would give 100. Equal
        // weights at sum 510 need no weighting, and sum 0 must avoid the division.
        const int a0 = p[3], a1 = q[3], sum = a0 + a1;
        for (int c = 0; c < 3; c++)
            out[c] = static_cast<unsigned char>(sum == 0 || sum == 510 ? (p[c] + q[c]) >> 1
                                                                      : (p[c] * a0 + q[c] * a1) / sum);
        // With mip_max_alpha the larger alpha is kept, so thin opaque details do not fade in the
        // smaller levels: 255 and 0 give 255 instead of 127.
        out[3] = static_cast<unsigned char>(flags & mip_max_alpha ? std::max(a0, a1) : sum >> 1);
    }
}

// Makes one level from the one at data and writes it directly behind, so the block must have room
// for both. A 1x1 level has nothing below it and is left alone.
void mip_reduce(unsigned char* data, int width, int height, int channels, int flags) {
    if (width <= 1 && height <= 1)
        return;
    const size_t ch = size_t(channels);
    unsigned char* out = data + size_t(width) * size_t(height) * ch;
    if (width == 1 || height == 1) {
        // A single row or column is contiguous either way: reduce along the longer side.
        const int count = std::max(width, height);
        if (channels == 4) {
            // The helper finds the same output position by itself, because count equals width *
            // height here.
            mip_reduce_row_rgba(data, count, flags);
            return;
        }
        for (int i = 0; i + 1 < count; i += 2)
            for (size_t c = 0; c < ch; c++)
                *out++ = static_cast<unsigned char>((data[i * ch + c] + data[(i + 1) * ch + c]) >> 1);
        return;
    }
    const size_t stride = size_t(width) * ch;
    // Pixels are taken in blocks of 2x2, and an odd last row or column is ignored. This matches
    // half(): 5x3 gives 2x1.
    for (int y = 0; y + 1 < height; y += 2) {
        for (int x = 0; x + 1 < width; x += 2) {
            const unsigned char* p[4] = {data + y * stride + x * ch, data + y * stride + (x + 1) * ch,
                                         data + (y + 1) * stride + x * ch, data + (y + 1) * stride + (x + 1) * ch};
            if (channels == 4) {
                const int a[4] = {p[0][3], p[1][3], p[2][3], p[3][3]};
                // Same weighting as in the row version, where 1020 is four opaque pixels. One
                // opaque pixel of value 200 among three clear ones gives 200, with alpha 255 >> 2
                // = 63, or 255 when mip_max_alpha is set.
                const int t = a[0] + a[1] + a[2] + a[3];
                for (int c = 0; c < 3; c++) {
                    if (t == 0 || t == 1020)
                        out[c] = static_cast<unsigned char>((p[0][c] + p[1][c] + p[2][c] + p[3][c]) >> 2);
                    else
                        out[c] = static_cast<unsigned char>(
                            (p[0][c] * a[0] + p[1][c] * a[1] + p[2][c] * a[2] + p[3][c] * a[3]) / t);
                }
                out[3] = static_cast<unsigned char>(flags & mip_max_alpha ? std::max({a[0], a[1], a[2], a[3]})
                                                                          : t >> 2);
            } else {
                // Plain average rounded down: 10, 11, 11, 11 sum to 43 and give 10.
                for (size_t c = 0; c < ch; c++)
                    out[c] = static_cast<unsigned char>((p[0][c] + p[1][c] + p[2][c] + p[3][c]) >> 2);
            }
            out += ch;
        }
    }
}

// Expects level 0 in place and room for mip_chain_size bytes, like mip_chain_build.
void mip_chain_rgb(unsigned char* data, int width, int height) { mip_chain_build(data, width, height, 3, 0); }

// Passes no flags, so alpha is averaged in the lower levels and not kept at its maximum.
void mip_chain_rgba(unsigned char* data, int width, int height) { mip_chain_build(data, width, height, 4, 0); }

namespace {

// PPM after its magic: with levels false only level 0 is allocated and filled.
int ppm_read_levels(const char* magic, data_stream* stream, unsigned char** chain, int* width, int* height,
                    bool levels) {
    // The caller has already read the magic, so the stream stands just behind it. P6 has a binary
    // body and P3 a decimal one.
    const bool raw = strcmp(magic, "P6") == 0;
    if (!raw && strcmp(magic, "P3") != 0)
        return 0;
    int w, h, maxval;
    if (!pnm_header(stream, raw, 3, &w, &h, &maxval))
        return 0;
    const size_t count = size_t(w) * size_t(h) * 3;
    // Without levels the block has no room behind level 0, so mip_chain_rgb must not be run on it.
    unsigned char* pixels = static_cast<unsigned char*>(image_alloc(levels ? mip_chain_size(w, h, 3) : count));
    if (raw) {
        // Exactly one byte separates maxval from a binary body. Skipping white space in general
        // could swallow pixels whose value happens to be a space or newline.
        if (data_getc(stream) < 0 || !read_raw_samples(stream, pixels, count, maxval)) {
            free(pixels);
            return 0;
        }
    } else {
        read_text_samples(stream, pixels, count, maxval);
    }
    // From here nothing can fail, so the outputs are set only for a complete image.
    if (levels)
        mip_chain_rgb(pixels, w, h);
    *chain = pixels;
    *width = w;
    *height = h;
    return 1;
}

}  // namespace

int ppm_read(const char* magic, data_stream* stream, unsigned char** chain, int* width, int* height) {
    return ppm_read_levels(magic, stream, chain, width, height, true);
}

// Unlike ppm_read this reads the magic itself and returns a single level of one byte per sample.
// The caller owns the block.
int pgm_read(data_stream* stream, unsigned char** samples, int* width, int* height) {
    char magic[16];
    if (data_scanf(stream, "%15s", magic) != 1)
        return 0;
    const bool raw = strcmp(magic, "P5") == 0;
    if (!raw && strcmp(magic, "P2") != 0)
        return 0;
    int w, h, maxval;
    if (!pnm_header(stream, raw, 1, &w, &h, &maxval))
        return 0;
    const size_t count = size_t(w) * size_t(h);
    unsigned char* pixels = static_cast<unsigned char*>(image_alloc(count));
    if (raw) {
        // As for PPM, a single separator byte comes before the binary samples, and a short body
        // discards the image.
        if (data_getc(stream) < 0 || !read_raw_samples(stream, pixels, count, maxval)) {
            free(pixels);
            return 0;
        }
    } else {
        read_text_samples(stream, pixels, count, maxval);
    }
    *samples = pixels;
    *width = w;
    *height = h;
    return 1;
}

namespace {

// K6/K7 after its magic: with levels false only level 0 is allocated and filled.
int k6_read_levels(const char* magic, data_stream* stream, int channels, unsigned char** chain, int* width,
                   int* height, bool levels) {
    // The channels in the file and the channels asked for are independent, so either kind can be
    // read as RGB or RGBA.
    int file_channels;
    if (strcmp(magic, "K6") == 0)
        file_channels = 3;
    else if (strcmp(magic, "K7") == 0)
        file_channels = 4;
    else
        return 0;
    if (channels != 3 && channels != 4)
        return 0;
    const int w = header_number(stream);
    if (w < 0)
        return 0;
    const int h = header_number(stream);
    // The size is checked before the separator byte is taken and before anything is allocated.
    if (h < 0 || !image_size_ok(w, h, channels) || data_getc(stream) < 0)
        return 0;
    const size_t base_bytes = size_t(w) * size_t(h) * size_t(channels);
    unsigned char* pixels =
        static_cast<unsigned char*>(image_alloc(levels ? mip_chain_size(w, h, channels) : base_bytes));
    const size_t ch = size_t(channels), fch = size_t(file_channels);
    const size_t row_bytes = size_t(w) * fch;
    // One row of the file at a time is enough, as prediction looks at finished pixels and not at
    // residuals.
    unsigned char* residuals = static_cast<unsigned char*>(image_alloc(row_bytes));
    // Reading K7 as RGB decodes three channels and steps over the fourth residual; reading K6 as
    // RGBA decodes three and fills in the alpha.
    const size_t decoded = std::min(ch, fch);
    const size_t stride = size_t(w) * ch;
    bool ok = true;
    for (int y = 0; y < h && ok; y++) {
        if (data_read(stream, residuals, int(row_bytes)) != int(row_bytes)) {
            ok = false;
            break;
        }
        unsigned char* row = pixels + size_t(y) * stride;
        // Rows run downwards and pixels left to right because each prediction is based on
        // neighbours already decoded in this same buffer. Another order would read pixels that are
        // not there yet.
        for (int x = 0; x < w; x++) {
            unsigned char* v = row + size_t(x) * ch;
            const unsigned char* r = residuals + size_t(x) * fch;
            // Neighbours as signed offsets: left, above and above-left of this pixel.
            const ptrdiff_t left = -ptrdiff_t(ch), up = -ptrdiff_t(stride);
            // The sum wraps modulo 256: a prediction of 250 with residual 10 gives 260, stored as
            // 4. At the image edges the offsets point outside the current row or block, so x and y
            // are passed along as well.
            for (size_t c = 0; c < decoded; c++)
                v[c] = static_cast<unsigned char>(k6_prediction(v + c, left, up, x, y) + r[c]);
            if (ch > fch)
                v[3] = 255;
        }
    }
    free(residuals);
    // A single short row rejects the whole image; no partial picture is returned.
    if (!ok) {
        free(pixels);
        return 0;
    }
    if (levels)
        mip_chain_build(pixels, w, h, channels, 0);
    *chain = pixels;
    *width = w;
    *height = h;
    return 1;
}

// Any PPM or K6/K7 image as RGB, with or without its lower levels.
int image_read_rgb_levels(data_stream* stream, unsigned char** chain, int* width, int* height, bool levels) {
    // The width of 15 in the format leaves room for the terminator.
    char magic[16];
    if (data_scanf(stream, "%15s", magic) != 1)
        return 0;
    if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0)
        return ppm_read_levels(magic, stream, chain, width, height, levels);
    // Asks for three channels, so the alpha of a K7 file is dropped.
    if (strcmp(magic, "K6") == 0 || strcmp(magic, "K7") == 0)
        return k6_read_levels(magic, stream, 3, chain, width, height, levels);
    return 0;
}

}  // namespace

int k6_read(const char* magic, data_stream* stream, int channels, unsigned char** chain, int* width,
            int* height) {
    return k6_read_levels(magic, stream, channels, chain, width, height, true);
}

int image_read_rgb(data_stream* stream, unsigned char** chain, int* width, int* height) {
    return image_read_rgb_levels(stream, chain, width, height, true);
}

// For callers that need no smaller levels: the block is exactly width * height * 3 bytes, without
// the extra third or so that a chain takes.
int image_read_rgb_base(data_stream* stream, unsigned char** pixels, int* width, int* height) {
    return image_read_rgb_levels(stream, pixels, width, height, false);
}

// The outputs are written only on success, and the block then belongs to the caller.
int png_read_texture(const char* name, unsigned char** chain, int* width, int* height, int* channels) {
    png_read_job job{};
    if (!png_read_any(name, &job))
        return 0;
    const int w = job.width, h = job.height, ch = job.channels;
    unsigned char* pixels = job.pixels;
    int base_height = h;
    if (job.flags & text_flag_custom) {
        // A custom sheet is one and a half times as high as its base level: height 96 means a base
        // of 96 / 3 * 2 = 64, with 32 rows below it for the smaller levels.
        if (h % 3 == 0) {
            base_height = h / 3 * 2;
            unsigned char* cut = cut_custom_levels(pixels, w, h, ch, base_height);
            free(pixels);
            pixels = cut;
        } else {
            console_printf("Warning: Invalid height for custom MIP map in '%.950s'", name);
            // Still build the levels: the caller uploads the whole chain.
            mip_chain_build(pixels, w, h, ch, job.flags & text_flag_max_alpha ? mip_max_alpha : 0);
        }
    } else {
        // The flag from the file's text is turned into the flag that mip_reduce understands.
        mip_chain_build(pixels, w, h, ch, job.flags & text_flag_max_alpha ? mip_max_alpha : 0);
    }
    *chain = pixels;
    *width = w;
    *height = base_height;
    *channels = ch;
    return 1;
}

int image_read_rgba(const char* name, unsigned char** chain, int* width, int* height) {
    unsigned char* pixels = nullptr;
    int w = 0, h = 0, ch = 0;
    // PNG is tried first; if it fails, the name is opened afresh below, so the bytes used up by
    // the signature check do not matter.
    if (png_read_texture(name, &pixels, &w, &h, &ch)) {
        if (ch != 4) {
            unsigned char* wide = static_cast<unsigned char*>(image_alloc(mip_chain_size(w, h, 4)));
            const size_t count = size_t(w) * size_t(h);
            for (size_t i = 0; i < count; i++) {
                memcpy(wide + i * 4, pixels + i * 3, 3);
                wide[i * 4 + 3] = 255;
            }
            free(pixels);
            pixels = wide;
        }
        *chain = pixels;
        *width = w;
        *height = h;
        return 1;
    }
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return 0;
    char magic[16];
    int ok = 0;
    // A K7 file keeps its own alpha and a K6 file gets 255. Any other magic, PPM included, leaves
    // ok at 0.
    if (data_scanf(stream, "%15s", magic) == 1 && (strcmp(magic, "K6") == 0 || strcmp(magic, "K7") == 0))
        ok = k6_read(magic, stream, 4, chain, width, height);
    data_close(stream);
    return ok;
}

int png_read_gray16(const char* name, uint16_t** samples, int* width, int* height) {
    png_read_job job{};
    // Must be set before the decode, since it selects both the transformations and the two-byte
    // buffer.
    job.gray16 = true;
    if (!png_read_any(name, &job))
        return 0;
    const size_t count = size_t(job.width) * size_t(job.height);
    unsigned char* bytes = job.pixels;
    if (job.channels == 2) {
        for (size_t i = 0; i < count; i++) {
            // Joins PNG's high byte and low byte into a native value. Both are read before the
            // same two bytes are overwritten, so this works in place from the front.
            uint16_t v = static_cast<uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
            memcpy(bytes + 2 * i, &v, 2);
        }
    } else {
        // Widen 8-bit samples in place from the end, so no sample is overwritten before it is read.
        for (size_t i = count; i-- > 0;) {
            // Multiplying by 257 repeats the byte in both halves, so the full range is kept: 0
            // stays 0, 128 becomes 32896 and 255 becomes 65535.
            uint16_t v = static_cast<uint16_t>(bytes[i] * 257);
            memcpy(bytes + 2 * i, &v, 2);
        }
    }
    *samples = reinterpret_cast<uint16_t*>(bytes);
    *width = job.width;
    *height = job.height;
    return 1;
}

int png_write_gray16(const char* name, const uint16_t* samples, int width, int height) {
    return png_write_file(name, samples, width, height, true);
}

// The pixels are given bottom row first, as png_encode reverses the rows of RGB images.
int png_write_rgb(const char* name, const unsigned char* pixels, int width, int height) {
    return png_write_file(name, pixels, width, height, false);
}

// Writes into a stream the caller has opened; nothing is committed or closed here, and after a
// failure part of a PNG may already have been written.
int png_write_gray16_to(data_stream* stream, const uint16_t* samples, int width, int height) {
    return png_write_stream(stream, samples, width, height, true);
}

size_t image_largest_alloc_for_tests() { return largest_alloc; }

// Call this before the operation to be measured, otherwise the peak of earlier images is still
// reported.
void image_reset_alloc_for_tests() { largest_alloc = 0; }
