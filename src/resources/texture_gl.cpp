// The GL side of the texture cache: uploads, loading by data name, animation steps and collection.
#include <SDL_opengl.h>

#include <cstring>
#include <strings.h>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "resources/image.h"
#include "resources/texture.h"
#include "resources/util.h"

// The chain must hold each level down to 1 x 1 back to back, because the upload derives every
// level's address from the sizes alone. The chain stays the caller's, and the 2D texture binding
// is 0 after an upload.
uint32_t texture_create(const unsigned char* chain, int width, int height, int channels,
                        int repeat_s, int repeat_t) {
    if ((channels != 3 && channels != 4) || width < 1 || height < 1)
        return 0;
    // Larger than the driver takes: refused here, before the level sizes could overflow.
    GLint max_size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_size);
    if (width > max_size || height > max_size)
        return 0;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, repeat_s ? GL_REPEAT : GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, repeat_t ? GL_REPEAT : GL_CLAMP);
    // Empties the error queue, so that an error found after the edge clamp calls can only come
    // from them. The GL_CLAMP modes set above stay in force if the driver rejects
    // GL_CLAMP_TO_EDGE.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (!repeat_s)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    if (!repeat_t)
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // A driver without edge clamping gets nearest texels, which never reach the border.
    bool edge_failed = false;
    // The loop reads until the queue is empty, since a leftover error would make the check after
    // the upload delete a good texture.
    while (glGetError() != GL_NO_ERROR)
        edge_failed = true;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                    edge_failed ? GL_NEAREST_MIPMAP_NEAREST : GL_LINEAR_MIPMAP_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    float border[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Only RGB images get a border colour taken from their edges; RGBA ones keep transparent
    // black.
    if (channels == 3)
        texture_border_colour(chain, width, height, border);
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    // The small levels of an RGB chain have rows that are not multiples of 4 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char* level_data = chain;
    int added = 0;
    // Sides halve rounding down and stop at 1, so an 8 x 2 RGB chain is read as 8 x 2, 4 x 1, 2 x
    // 1 and 1 x 1: 48 + 12 + 6 + 3 = 69 bytes.
    for (int level = 0, w = width, h = height;; level++) {
        glTexImage2D(GL_TEXTURE_2D, level, channels, w, h, 0, format, GL_UNSIGNED_BYTE, level_data);
        int bytes = w * h * channels;
        level_data += bytes;
        added += bytes;
        if (w == 1 && h == 1)
            break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // A texture the driver refused (too large, out of memory) is no texture.
    if (glGetError() != GL_NO_ERROR) {
        glDeleteTextures(1, &id);
        return 0;
    }
    // Counted only once the upload has succeeded; texture_load takes the growth of this total as
    // the size of its record.
    texture_memory += added;
    return id;
}

uint32_t texture_create_packed(const unsigned char* chain, int packed_width, int packed_height,
                               int channels) {
    // The low 16 bits are the size and bit 16 is the repeat flag: 0x10040 means 64 texels,
    // repeating.
    return texture_create(chain, packed_width & 0xffff, packed_height & 0xffff, channels,
                          (packed_width >> 16) & 1, (packed_height >> 16) & 1);
}

uint32_t texture_create_scaled(const unsigned char* chain, int packed_width, int packed_height,
                               int channels, int skip) {
    int width = packed_width & 0xffff, height = packed_height & 0xffff;
    int repeat_s = (packed_width >> 16) & 1, repeat_t = (packed_height >> 16) & 1;
    if (width < 1 || height < 1 || (channels != 3 && channels != 4))
        return 0;
    // Owns the resampled copy until the function returns, because chain points into it during the
    // upload. The caller's own chain is never freed here.
    mip_chain_ptr resampled;
    if (!is_power_of_2(width) || !is_power_of_2(height)) {
        // Each side is rounded up by itself, so 100 x 64 becomes 128 x 64. The resampling fills
        // level 0 only, hence the lower levels are built right after it.
        int new_width = next_power_of_2(width), new_height = next_power_of_2(height);
        resampled.reset(texture_resample(chain, width, height, channels, new_width, new_height));
        if (channels == 4)
            mip_chain_rgba(resampled.get(), new_width, new_height);
        else
            mip_chain_rgb(resampled.get(), new_width, new_height);
        chain = resampled.get();
        width = new_width;
        height = new_height;
    }
    for (int dropped = texture_levels_skipped(width, height, skip); dropped > 0; dropped--) {
        // Dropping a level means stepping over its bytes and starting at the next one. For 512 x
        // 512 RGB, one dropped level moves the pointer by 786432 bytes and leaves a 256 x 256
        // base. The step must be computed before the sides are halved.
        chain += size_t(width) * size_t(height) * size_t(channels);
        width /= 2;
        height /= 2;
    }
    return texture_create(chain, width, height, channels, repeat_s, repeat_t);
}

namespace {

// Shows one image of an animation on every level of its texture.
void anim_show(texture_anim& anim, int image_index) {
    const texture_anim_image& image = anim.images[size_t(image_index)];
    glBindTexture(GL_TEXTURE_2D, anim.id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    GLenum format = image.channels == 4 ? GL_RGBA : GL_RGB;
    const unsigned char* level_data = image.chain.get();
    for (int level = 0, w = image.width, h = image.height;; level++) {
        // Overwrites texels in the storage texture_create allocated from the image shown first, so
        // an image has to match that one in size.
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, format, GL_UNSIGNED_BYTE, level_data);
        level_data += size_t(w) * size_t(h) * size_t(image.channels);
        if (w == 1 && h == 1)
            break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // Remembered so that textures_animate uploads again only when the image changes.
    anim.current_image = image_index;
}

// Loads an animation after its "ANIM1" token; its texture id, or 0.
uint32_t anim_load(data_stream* stream, int repeat_s, int repeat_t) {
    // Until it is handed to texture_anims the animation is owned here, so both failure returns
    // free its decoded images.
    auto anim = std::make_unique<texture_anim>();
    if (!seq_read(stream, anim.get()))
        return 0;
    const texture_anim_image& first = anim->images[size_t(anim->current_image)];
    anim->id = texture_create(first.chain.get(), first.width, first.height, first.channels,
                              repeat_s, repeat_t);
    if (!anim->id)
        return 0;
    // The id is read before the move, which leaves anim empty.
    uint32_t id = anim->id;
    texture_anims.push_back(std::move(anim));
    return id;
}

}  // namespace

// Looks for a cached record first, then decodes according to the file's first token, and last
// tries the PNG reader. A failure leaves no record, so the next request for the name tries the
// file again.
uint32_t texture_load(const char* name) {
    int skip = texture_detail_skip;
    if (name[0] == '!') {
        // The mark is removed before the search, so a name with and without it shares one record,
        // and a cached texture is returned as it was first uploaded.
        name++;
        skip = 0;
    }
    for (const auto& record : texture_registry) {
        bool exact = record->name == name;
        if (!exact && strcasecmp(record->name.c_str(), name) != 0)
            continue;
        if (!exact)
            console_printf("Warning: case mismatch on '%.900s'", name);
        // The memory total restarts at a track change, so a reused texture adds its bytes again,
        // once per generation. Moving the record to the current generation also keeps
        // textures_collect from deleting it. Generation 0 is left as it is, which keeps start-up
        // textures for good.
        if (record->generation != 0 && record->generation != texture_generation) {
            texture_memory += record->bytes;
            record->generation = texture_generation;
        }
        return record->id;
    }
    data_stream* stream = data_open(name, "rb");
    if (!stream) {
        if (debug_level)
            console_printf("Can't open texture \"%.900s\"", name);
        return 0;
    }
    char magic[16] = {};
    // The width of 15 leaves room for the terminator in the 16 bytes.
    if (data_scanf(stream, "%15s", magic) != 1) {
        data_close(stream);
        return 0;
    }
    int repeat_s = 0, repeat_t = 0;
    texture_repeat_from_name(name, &repeat_s, &repeat_t);
    // Taken before any upload, so that the difference at the end is what this file added,
    // whichever reader supplied it.
    int memory_before = texture_memory;
    uint32_t id = 0;
    bool animation = false;
    unsigned char* chain = nullptr;
    int width = 0, height = 0, channels = 0;
    if (strcmp(magic, "K7") == 0 || strcmp(magic, "K6") == 0) {
        channels = magic[1] == '7' ? 4 : 3;
        if (!k6_read(magic, stream, channels, &chain, &width, &height))
            chain = nullptr;
    } else if (strcmp(magic, "P3") == 0 || strcmp(magic, "P6") == 0) {
        channels = 3;
        if (!ppm_read(magic, stream, &chain, &width, &height))
            chain = nullptr;
    } else if (strcmp(magic, "ANIM1") == 0) {
        id = anim_load(stream, repeat_s, repeat_t);
        // Animations bypass texture_create_scaled, so neither detail reduction nor resampling
        // applies to them.
        animation = id != 0;
    }
    if (chain) {
        // The shift binds tighter than the OR: a width of 256 that repeats is passed as 0x10100.
        id = texture_create_scaled(chain, width | repeat_s << 16, height | repeat_t << 16, channels, skip);
        free(chain);
        chain = nullptr;
    }
    data_close(stream);
    // Reached for an unknown token, a failed decode and a refused upload alike. The PNG reader
    // gets the name, not the stream, which is closed by now.
    if (!id) {
        if (!png_read_texture(name, &chain, &width, &height, &channels))
            return 0;
        id = texture_create_scaled(chain, width | repeat_s << 16, height | repeat_t << 16, channels, skip);
        free(chain);
        if (!id)
            return 0;
    }
    // An animation leaves width and height at 0 here, so it is kept out of the size check.
    if (!animation && (!is_power_of_2(width) || !is_power_of_2(height)))
        console_printf("Warning: Non power of 2 texture '%.950s'", name);
    auto record = std::make_unique<texture_record>();
    record->id = id;
    record->generation = texture_generation;
    record->bytes = texture_memory - memory_before;
    record->name = name;
    texture_registry.push_back(std::move(record));
    return id;
}

void textures_animate(int tick) {
    if (tick < 0)
        return;
    // A paused animation keeps the image it showed last.
    for (const auto& anim : texture_anims) {
        if (anim->paused)
            continue;
        int image = texture_anim_image_at(*anim, tick);
        if (image != anim->current_image)
            anim_show(*anim, image);
    }
}

void texture_anim_start(uint32_t id, int tick) {
    for (const auto& anim : texture_anims)
        if (anim->id == id) {
            // Nothing is uploaded here; the next textures_animate call picks the image for the new
            // start tick. An id without an animation is ignored.
            anim->paused = 0;
            anim->start_tick = tick;
            return;
        }
}

texture_anim* texture_anim_stop(uint32_t id) {
    for (const auto& anim : texture_anims)
        if (anim->id == id) {
            anim->paused = 1;
            // texture_anims keeps ownership. Later loads do not move the animation, but the
            // pointer dies when textures_collect erases it.
            return anim.get();
        }
    return nullptr;
}

void textures_collect() {
    // Walking from the end keeps the indices still to be visited valid after an erase.
    for (size_t i = texture_registry.size(); i-- > 0;) {
        texture_record& record = *texture_registry[i];
        if (record.generation == 0 || record.generation == texture_generation)
            continue;
        if (debug_level)
            console_printf("deleting tid %d (%.900s)", int(record.id), record.name.c_str());
        GLuint id = record.id;
        // The GL texture has to go before its record, which holds the id.
        glDeleteTextures(1, &id);
        texture_registry.erase(texture_registry.begin() + std::ptrdiff_t(i));
    }
    // Must follow the loop above: an animation is dropped when its id no longer has a registered
    // name. Its GL texture was deleted with the record, so only the decoded images are freed here.
    for (size_t i = texture_anims.size(); i-- > 0;) {
        if (texture_name(texture_anims[i]->id))
            continue;
        if (debug_level)
            console_printf("deleting anim %d for tid %d", int(i), int(texture_anims[i]->id));
        texture_anims.erase(texture_anims.begin() + std::ptrdiff_t(i));
    }
}
