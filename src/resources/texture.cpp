// The parts of the texture cache that need no GL: the generation and memory counters, name
// rules, sizes, resampling, the border colour, animation frames and the ".seq" reader.
#include "resources/texture.h"

#include <cctype>
#include <cstring>

#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/util.h"

int texture_generation = 0;
int texture_memory = 0;
int texture_detail_skip = 0;

// Records are held by pointer, so their addresses stay the same when the vector grows.
std::vector<std::unique_ptr<texture_record>> texture_registry;
std::vector<std::unique_ptr<texture_anim>> texture_anims;

// The dot is part of the match, so the marker must stand right before one: "grass-repeat.png"
// repeats both ways, "grass-hrepeat.png" only in s, and "grass-repeat2.png" in neither.
void texture_repeat_from_name(const char* name, int* repeat_s, int* repeat_t) {
    bool both = strstr(name, "-repeat.") != nullptr;
    *repeat_s = both || strstr(name, "-hrepeat.") ? 1 : 0;
    *repeat_t = both || strstr(name, "-vrepeat.") ? 1 : 0;
}

// n & (n - 1) clears the lowest set bit, leaving 0 when there was only one: 8 & 7 is 0, 6 & 5 is
// 4. Zero and negative numbers give 0.
int is_power_of_2(int n) { return n > 0 && (n & (n - 1)) == 0 ? 1 : 0; }

// Returns n itself when it is a power of two already, and 1 for anything below 1. The stop at 1 <<
// 30 keeps the shift from overflowing, so larger requests get 1 << 30.
int next_power_of_2(int n) {
    int p = 1;
    while (p < n && p < (1 << 30))
        p <<= 1;
    return p;
}

int texture_levels_skipped(int width, int height, int skip) {
    int dropped = 0;
    // Both sides must still exceed 128 for another halving. A 512 x 256 image with skip 3 drops
    // one level to 256 x 128 and stops there, returning 1.
    while (dropped < skip && width > 128 && height > 128) {
        width /= 2;
        height /= 2;
        dropped++;
    }
    return dropped;
}

// Adds up every level down to 1 x 1, with a side that reaches 1 staying there. For 4 x 2 with 3
// channels that is 24 + 6 + 3 = 33 bytes.
size_t mip_chain_bytes(int width, int height, int channels) {
    size_t total = 0;
    for (;;) {
        total += size_t(width) * size_t(height) * size_t(channels);
        if (width == 1 && height == 1)
            return total;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

unsigned char* texture_resample(const unsigned char* source, int width, int height, int channels,
                                int new_width, int new_height) {
    // Room for the whole mip chain is allocated, but only the first level is written here. The
    // caller owns the block.
    auto* chain = static_cast<unsigned char*>(xmalloc(mip_chain_bytes(new_width, new_height, channels)));
    for (int y = 0; y < new_height; y++) {
        // Takes the nearest source row at or above, without blending: going from 4 rows to 8, rows
        // 0 and 1 both read source row 0. The 64-bit product cannot overflow, and the result stays
        // below height.
        int sy = int(int64_t(y) * height / new_height);
        for (int x = 0; x < new_width; x++) {
            int sx = int(int64_t(x) * width / new_width);
            memcpy(chain + (size_t(y) * new_width + x) * channels,
                   source + (size_t(sy) * width + sx) * channels, size_t(channels));
        }
    }
    return chain;
}

// Finds the most common colour along the image's edge, after reducing each channel to 8 steps.
// Pixels must be 3 bytes each with no padding between rows.
void texture_border_colour(const unsigned char* pixels, int width, int height, float colour[4]) {
    std::vector<int> bins(512, 0);
    auto count = [&](int x, int y) {
        const unsigned char* p = pixels + (size_t(y) * width + x) * 3;
        // A channel value of 255 gives step 7, 254 gives 6 and 128 gives 3, so the index stays
        // within 0..511.
        bins[(p[0] * 7 / 255) + (p[1] * 7 / 255) * 8 + (p[2] * 7 / 255) * 64]++;
    };
    for (int x = 0; x < width; x++) {
        count(x, 0);
        count(x, height - 1);
    }
    // The corners were already counted by the loop above, so they weigh double.
    for (int y = 0; y < height; y++) {
        count(0, y);
        count(width - 1, y);
    }
    // Blue outermost, then green, then red; a tie keeps the first found.
    int best = 0;
    for (int bin = 1; bin < 512; bin++)
        if (bins[bin] > bins[best])
            best = bin;
    // Undoes the bin index: bin 83 is 3 + 2 * 8 + 1 * 64, giving 3/7, 2/7 and 1/7.
    colour[0] = float(best % 8) / 7.0f;
    colour[1] = float(best / 8 % 8) / 7.0f;
    colour[2] = float(best / 64) / 7.0f;
    colour[3] = 0.0f;
}

int texture_anim_image_at(const texture_anim& anim, int tick) {
    // Widened before subtracting so that distant ticks cannot overflow. A tick before the start
    // shows the first frame.
    int64_t elapsed = int64_t(tick) - anim.start_tick;
    int64_t frame = (elapsed > 0 ? elapsed : 0) / anim.ticks_per_frame;
    // With 5 ticks per frame and 4 frames, 23 elapsed ticks give frame 4: a loop wraps it to 0,
    // otherwise the last frame, 3, stays.
    if (anim.loop)
        frame %= anim.frame_count;
    else if (frame > anim.frame_count - 1)
        frame = anim.frame_count - 1;
    return anim.sequence[size_t(frame)];
}

namespace {

// Cuts white space from both ends of a text in place.
char* trim(char* text) {
    // The cast matters because isspace is undefined for negative char values. The result may point
    // past the start of text, so it is not a pointer to free.
    while (*text && isspace(static_cast<unsigned char>(*text)))
        text++;
    size_t length = strlen(text);
    while (length > 0 && isspace(static_cast<unsigned char>(text[length - 1])))
        text[--length] = '\0';
    return text;
}

// Reads one image of a ".seq"; 1 on success.
int seq_read_image(data_stream* stream, int index, texture_anim_image* image) {
    char token[16] = {};
    if (data_scanf(stream, "%15s", token) != 1) {
        console_printf("Error reading .seq frame %d", index);
        return 0;
    }
    unsigned char* chain = nullptr;
    int width = 0, height = 0, channels = 0;
    if (strcmp(token, "K7") == 0) {
        if (!k6_read(token, stream, 4, &chain, &width, &height)) {
            console_printf("Error reading .seq frame %d", index);
            return 0;
        }
        channels = 4;
    } else if (strcmp(token, "PNG") == 0) {
        char line[1024];
        if (!data_gets(stream, line, sizeof line)) {
            console_print("EOF while reading .seq");
            return 0;
        }
        // The rest of the line is the name, so it may contain inner spaces; trimming removes the
        // line end.
        const char* name = trim(line);
        // The name comes from the file: it must stay inside the data folders.
        bool safe = name[0] == '@' && data_name_safe(name + 1);
        if (!safe || !png_read_texture(name, &chain, &width, &height, &channels)) {
            console_printf("Can't read %.900s", name);
            return 0;
        }
    } else {
        console_printf("Error reading .seq frame %d", index);
        return 0;
    }
    image->width = width;
    image->height = height;
    image->channels = channels;
    // The image owns the pixel block from here on.
    image->chain.reset(chain);
    return 1;
}

}  // namespace

int seq_read(data_stream* stream, texture_anim* anim) {
    int frames = 0, images = 0, ticks = 0, loop = 0;
    // A short header or a count below 1 fails without a message, unlike the checks that follow.
    if (data_scanf(stream, "%d %d %d %d", &frames, &images, &ticks, &loop) != 4 || frames <= 0 ||
        images <= 0)
        return 0;
    // The limits are tested before the counts size any vector, and a positive tick count keeps
    // texture_anim_image_at from dividing by zero.
    if (ticks <= 0 || frames > seq_max_frames || images > seq_max_images) {
        console_print("Bad frame counts in .seq");
        return 0;
    }
    *anim = texture_anim{};
    anim->frame_count = frames;
    anim->ticks_per_frame = ticks;
    anim->loop = loop;
    anim->sequence.resize(size_t(frames));
    for (int& index : anim->sequence) {
        if (data_scanf(stream, "%d ", &index) != 1)
            return 0;
        // Checked here because texture_anim_image_at hands out these indices without a test of its
        // own.
        if (index < 0 || index >= images) {
            console_printf("Bad image index %d in .seq", index);
            return 0;
        }
    }
    anim->images.resize(size_t(images));
    for (int i = 0; i < images; i++)
        if (!seq_read_image(stream, i, &anim->images[size_t(i)]))
            return 0;
    // All images must match the first in size and channels; a K7 image always has 4, so it cannot
    // be mixed with a PNG of another depth.
    const texture_anim_image& first = anim->images[0];
    for (const texture_anim_image& image : anim->images) {
        if (image.width != first.width || image.height != first.height) {
            console_print("Width/height mismatch reading .seq");
            return 0;
        }
        if (image.channels != first.channels) {
            console_print("Depth mismatch reading .seq");
            return 0;
        }
    }
    anim->current_image = anim->sequence[0];
    return 1;
}

// The returned text belongs to the record and lasts no longer than it. An unknown id gives NULL.
const char* texture_name(uint32_t id) {
    for (const auto& record : texture_registry)
        if (record->id == id)
            return record->name.c_str();
    return nullptr;
}

void texture_reset_for_tests() {
    texture_registry.clear();
    texture_anims.clear();
}
