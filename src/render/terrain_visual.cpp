// The ground's GL state: loading and freeing it, the placeholders of windows and blocks, their
// staleness, the shading pieces' upload, and the null backend that makes no GL calls.
#include "render/terrain_visual.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/data_stream.h"
#include "platform/core.h"
#include "resources/texture.h"
#include "resources/image.h"
#include "resources/util.h"

// Keeps a terrain_visual in step with its terrain through a table of backend calls, so the same
// upkeep runs with or without a GL context. terrain_visual_load empties the record, then fills it;
// the framebuffer has to come before the first placeholder, because it decides the texture size
// and, in the GL backend, the minification filter. From then on terrain_visual_update turns the
// terrain's changed rectangles and dirty pieces into dirty block bits and window stamps, which say
// what must be composited again. The placeholder picture and the null backend's names and ids are
// shared by every visual.
terrain_detail terrain_detail_settings = terrain_detail_default;

namespace {

// Bit i sits in byte i / 8, lowest bit first: i = 13 is bit 5 of byte 1. Nothing here checks the
// range, so callers allocate (count + 7) / 8 bytes.
bool bit_get(const unsigned char* bits, int64_t i) { return (bits[i >> 3] >> (i & 7)) & 1; }
void bit_set(unsigned char* bits, int64_t i) { bits[i >> 3] |= (unsigned char)(1u << (i & 7)); }
void bit_clear(unsigned char* bits, int64_t i) { bits[i >> 3] &= (unsigned char)~(1u << (i & 7)); }

// ---- the null backend ----

uint32_t null_next_id = 1;
// Names of the textures the null backend "loaded", by id - 1 (empty for created ones).
std::vector<std::string> null_names;

// The name list and the counter must advance together, so that id n has its name at index n - 1.
// Created textures push a name too for that reason, and counting from 1 leaves 0 to mean failure.
uint32_t null_new_id(const std::string& name) {
    null_names.push_back(name);
    return null_next_id++;
}

uint32_t null_texture_load(const char* name) {
    for (size_t i = 0; i < null_names.size(); i++)
        if (!null_names[i].empty() && null_names[i] == name)
            return uint32_t(i + 1);
    // A name that cannot be opened would fail in the real cache too.
    data_stream* stream = data_open(name, "rb");
    if (!stream)
        return 0;
    data_close(stream);
    return null_new_id(name);
}

uint32_t null_texture_create(const unsigned char*, int, int, int) { return null_new_id(""); }
void null_texture_replace(uint32_t, const unsigned char*, int, int) {}
void null_texture_delete(uint32_t) {}
// Returning 0 sends terrain_visual_load down its path without a framebuffer, so ground textures
// stay at 256 texels or less with this backend.
uint32_t null_framebuffer_create() { return 0; }
void null_framebuffer_delete(uint32_t) {}
unsigned long null_texture_memory() { return 0; }

const terrain_backend null_backend = {
    .texture_load = null_texture_load,
    .texture_create = null_texture_create,
    .texture_replace = null_texture_replace,
    .texture_delete = null_texture_delete,
    .framebuffer_create = null_framebuffer_create,
    .framebuffer_delete = null_framebuffer_delete,
    .texture_memory = null_texture_memory,
};

// The placeholder picture last built, kept while one load makes its windows and blocks.
struct placeholder_picture {
    std::vector<unsigned char> chain;
    // These values match no request from a load, which asks for a size of at least 1 and a
    // brightness of 0 to 255, so the first request builds the picture.
    int size = 0, square = 0, brightness = -1;
};
placeholder_picture placeholder;

const terrain_backend* backend_of(const terrain_visual* v) { return v->backend ? v->backend : terrain_gl_backend(); }

// The format must hold exactly one %lu, as the byte count is the only argument.
void debug_memory(const terrain_visual* v, const char* format) {
    if (debug_level >= 1)
        log_printf(format, backend_of(v)->texture_memory());
}

// Every piece's texture, built a batch at a time on worker threads and uploaded in order by this
// thread (the one holding the GL context).
void shading_create_textures(terrain_visual* v, const terrain* t) {
    const int w = t->pieces_per_side;
    const int total = w * w;
    constexpr int batch = 8;
    std::vector<std::vector<unsigned char>> chains(size_t(std::min(batch, total)));
    unsigned char* out[batch];
    for (size_t k = 0; k < chains.size(); k++) {
        chains[k].resize(shading_piece_bytes);
        out[k] = chains[k].data();
    }
    int sizes[batch][2];
    for (int first = 0; first < total; first += batch) {
        // The last batch may be short: 25 pieces go as 8, 8, 8 and 1. The count never exceeds the
        // number of buffers, so the unset entries of out are not needed when the total is below 8.
        const int count = std::min(batch, total - first);
        shading_pieces_build(t, first, count, out, sizes);
        for (int k = 0; k < count; k++)
            v->shading_textures[first + k] = backend_of(v)->texture_create(out[k], sizes[k][0], sizes[k][1], 0);
    }
    v->last_piece_scale = 1.0f / float(shading_piece_texels(t, w - 1));
}

}  // namespace

const terrain_backend* terrain_null_backend() { return &null_backend; }

uint32_t terrain_visual_texture(terrain_visual* v, const char* name) {
    if (!name)
        return 0;
    // Names are interned: one name, one pointer.
    for (const named_texture& n : v->textures)
        if (n.name == name)
            return n.id;
    const uint32_t id = backend_of(v)->texture_load(name);
    // A failed load is stored with id 0 as well, so a missing texture is not tried again on each
    // request.
    v->textures.push_back({.name = name, .id = id});
    return id;
}

void terrain_visual_load(terrain_visual* v, const terrain* t) {
    terrain_visual_free(v);
    const terrain_backend* gl = backend_of(v);
    v->depth = t->depth;
    v->camera_cell_x = v->camera_cell_z = camera_cell_none;

    debug_memory(v, "%lu bytes texture memory used before ground tiles loaded\n");
    for (int k = 0; k < t->tile_count; k++) {
        v->tile_textures[k] = terrain_visual_texture(v, t->tile_texture_names[k]);
        for (int slot = 0; slot < roost_slots; slot++)
            v->roost_textures[k][slot] = terrain_visual_texture(v, t->roost_types[k][slot].texture_name);
    }
    debug_memory(v, "%lu bytes texture memory used after ground tiles loaded\n");

    const int w = t->pieces_per_side;
    v->pieces_per_side = w;
    v->shading_textures = (uint32_t*)xcalloc(size_t(w) * w, sizeof(uint32_t));
    v->staging = (unsigned char*)xmalloc(shading_piece_bytes);
    shading_create_textures(v, t);
    v->next_piece = 0;
    debug_memory(v, "%lu bytes texture memory used after low detail ground textures\n");

    v->active_nodes = (unsigned char*)xcalloc(size_t((lod_offset(t->depth + 1) + 7) / 8), 1);

    int size = std::clamp(terrain_detail_settings.ground_texture_size, 1, 4096);
    v->framebuffer = gl->framebuffer_create();
    if (!v->framebuffer) {
        size = std::min(size, 256);
    } else {
        console_print("Using frame buffer objects");
    }
    // Must be set before the loops below, since ground_placeholder_texture takes its size from
    // here.
    v->ground_texture_size = size;

    for (int level = 0; level < window_levels; level++) {
        // Level 0 gets checks of 64 texels at brightness 255, level 5 checks of 2 texels at 42. A
        // slot of a level spans 2^(level + 1) samples, so in a 128 texel texture a check is one
        // sample wide at every level.
        for (int slot = 0; slot < window_slots; slot++)
            v->window_textures[level][slot] = ground_placeholder_texture(v, 64 >> level, (1530 - 255 * level) / 6);
    }
    // Needs a depth of at least 6, or the shift count is negative. Depth 10 gives 16 blocks a
    // side.
    v->blocks_per_side = 1 << (t->depth - 6);
    const int blocks = v->blocks_per_side * v->blocks_per_side;
    v->block_textures = (uint32_t*)xcalloc(size_t(blocks), sizeof(uint32_t));
    // Brightness 0 makes both kinds of square black, so a block shows plain black until it is
    // composited.
    for (int k = 0; k < blocks; k++)
        v->block_textures[k] = ground_placeholder_texture(v, 16, 0);
    v->dirty_blocks = (unsigned char*)xcalloc(size_t(blocks + 7) / 8, 1);
    for (int k = 0; k < blocks; k++)
        bit_set(v->dirty_blocks, k);

    // The ids are dropped here: the calls fill v->textures, where later requests for the same
    // names find them.
    for (int32_t k = 0; k < t->decals.count; k++)
        terrain_visual_texture(v, static_cast<const decal*>(growable_array_at(&t->decals, k))->texture_name);
    // The placeholders are uploaded; at a large ground texture size their picture is megabytes.
    placeholder = placeholder_picture{};
}

void terrain_visual_free(terrain_visual* v) {
    const terrain_backend* gl = backend_of(v);
    if (v->framebuffer)
        gl->framebuffer_delete(v->framebuffer);
    for (auto& level : v->window_textures)
        for (uint32_t id : level)
            if (id)
                gl->texture_delete(id);
    if (v->block_textures) {
        // The side counts must still be those of the load, which is why the record is reset only
        // at the end.
        for (int k = 0; k < v->blocks_per_side * v->blocks_per_side; k++)
            if (v->block_textures[k])
                gl->texture_delete(v->block_textures[k]);
        free(v->block_textures);
    }
    if (v->shading_textures) {
        for (int k = 0; k < v->pieces_per_side * v->pieces_per_side; k++)
            if (v->shading_textures[k])
                gl->texture_delete(v->shading_textures[k]);
        free(v->shading_textures);
    }
    free(v->dirty_blocks);
    free(v->active_nodes);
    free(v->staging);
    // Textures loaded by name belong to the texture cache, which collects them on a track change.
    const terrain_backend* backend = v->backend;
    *v = terrain_visual{};
    v->backend = backend;
}

void terrain_visual_update(terrain_visual* v, terrain* t) {
    if (!t->heights || !v->shading_textures)
        return;
    for (int k = 0; k < t->ground_change_count; k++)
        terrain_visual_ground_stale(v, t->ground_changes[k]);
    // The list is consumed here, so a second visual of the same terrain would not see these
    // rectangles.
    t->ground_change_count = 0;
    shading_upload(v, t, 1);
}

void terrain_visual_update_all(terrain_visual* v, terrain* t) {
    if (!t->heights || !v->shading_textures)
        return;
    terrain_visual_update(v, t);
    // Cleared only after the update, whose stamping still reads the camera cell to find which
    // slots the changes fall in.
    v->camera_cell_x = camera_cell_none;
}

// Picks the 4 x 4 slots whose centre is the slot boundary nearest the camera. At level 1 slots are
// 4 samples wide: camera 100 gives ((100 - 2) >> 2) - 1 = 23, covering samples 92 to 108, and
// cameras 98 to 101 share that origin. The unset camera cell clamps to origin 0.
void ground_window_origin(const terrain_visual* v, int level, int camera_x, int camera_z, int* ox, int* oz) {
    // On a small map a coarse level has fewer than 4 squares a side: the window starts at 0.
    const int last = (1 << (v->depth - level)) - 4;
    *ox = std::max(0, std::min(((camera_x - (1 << level)) >> (level + 1)) - 1, last));
    *oz = std::max(0, std::min(((camera_z - (1 << level)) >> (level + 1)) - 1, last));
}

uint32_t ground_placeholder_texture(terrain_visual* v, int square, int brightness) {
    // Every slot of a level shows the same picture: build it once.
    std::vector<unsigned char>& chain = placeholder.chain;
    int& built_size = placeholder.size;
    int& built_square = placeholder.square;
    int& built_brightness = placeholder.brightness;
    const int size = v->ground_texture_size;
    if (size != built_size || square != built_square || brightness != built_brightness) {
        // Clears the previous picture too, as the loop below writes only the bright squares.
        chain.assign(mip_chain_size(size, size, 3), 0);
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++)
                if (((x / square) ^ (y / square)) & 1)
                    memset(&chain[(size_t(y) * size + x) * 3], brightness, 3);
        mip_chain_rgb(chain.data(), size, size);
        built_size = size;
        built_square = square;
        built_brightness = brightness;
    }
    // Only the picture is shared: each call makes a texture of its own, so terrain_visual_free can
    // delete every slot separately.
    return backend_of(v)->texture_create(chain.data(), size, size, 1);
}

void terrain_visual_ground_stale(terrain_visual* v, const sample_rect& rect) {
    if (!v->dirty_blocks)
        return;
    const int x0 = rect.x0, z0 = rect.z0, x1 = rect.x1, z1 = rect.z1;
    const int blocks = v->blocks_per_side;
    // A block is 128 samples wide, so samples 100 to 130 flag blocks 0 and 1. The clamp keeps the
    // far edge on the map: with 2 blocks a side, sample 256 would give block 2 and becomes 1.
    for (int r = std::clamp(z0 >> 7, 0, blocks - 1); r <= std::clamp(z1 >> 7, 0, blocks - 1); r++)
        for (int c = std::clamp(x0 >> 7, 0, blocks - 1); c <= std::clamp(x1 >> 7, 0, blocks - 1); c++)
            bit_set(v->dirty_blocks, r * blocks + c);
    // Levels finer than the detail setting are skipped; a setting above 5 leaves no level to
    // stamp.
    for (int level = std::max(0, terrain_detail_settings.ground_texture_detail); level < window_levels; level++) {
        int ox, oz;
        ground_window_origin(v, level, v->camera_cell_x, v->camera_cell_z, &ox, &oz);
        for (int r = 0; r < 4; r++) {
            const int sz0 = (oz + r) << (level + 1), sz1 = (oz + r + 1) << (level + 1);
            // Touching edges count as overlap: at level 0 a change starting at sample 98 stamps
            // both the slot 96 to 98 and the slot 98 to 100.
            if (sz0 > z1 || sz1 < z0)
                continue;
            for (int c = 0; c < 4; c++) {
                const int sx0 = (ox + c) << (level + 1), sx1 = (ox + c + 1) << (level + 1);
                if (sx0 > x1 || sx1 < x0)
                    continue;
                int& stamp = v->window_stale[level][r * 4 + c];
                // An earlier stamp is kept, so a slot that changes again still shows how long it
                // has been waiting.
                if (stamp == 0)
                    stamp = v->frame_counter;
            }
        }
    }
}

void shading_upload(terrain_visual* v, terrain* t, int n) {
    const int w = t->pieces_per_side;
    const int total = w * w;
    if (!t->dirty_pieces || !v->shading_textures || w != v->pieces_per_side || total < 1)
        return;
    // Taken before the loop because n is counted down and goes negative when all pieces are
    // wanted.
    const bool all = n == 0;
    const int s = shading_piece_samples;
    // Examining at most total pieces ends the loop after one full round, even when few or none are
    // dirty.
    for (int examined = 0; (all || n > 0) && examined < total; examined++) {
        const int k = v->next_piece;
        // Advances past clean pieces as well, so the next call resumes where this one stopped.
        // With 16 pieces, 1 and 15 dirty, next_piece 14 and n = 1, this call uploads 15 and the
        // next one uploads 1.
        v->next_piece = (v->next_piece + 1) % total;
        if (!bit_get(t->dirty_pieces, k))
            continue;
        bit_clear(t->dirty_pieces, k);
        const int c = k % w, r = k / w;
        // The composited textures contain the shading, so those over this piece go stale with it.
        // The rectangle includes the edge samples shared with the neighbouring pieces.
        terrain_visual_ground_stale(v, {.x0 = s * c, .z0 = s * r, .x1 = s * c + s, .z1 = s * r + s});
        int width, height;
        shading_piece_build(t, k, v->staging, &width, &height);
        backend_of(v)->texture_replace(v->shading_textures[k], v->staging, width, height);
        n--;
    }
}
