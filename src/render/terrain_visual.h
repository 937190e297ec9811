// How the ground is drawn: the GL state presentation keeps beside a terrain record (the shading
// piece textures, the ground windows and blocks composited from the tiles and decals, the
// framebuffer they are composited in, the tile, roost and decal textures, the camera cell), made
// from the terrain's data and kept current from the marks the terrain leaves (dirty shading
// pieces, changed ground rectangles). GL work goes through terrain_backend so that the upkeep
// also runs without a context.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vec.h"
#include "track/terrain.h"

inline constexpr int window_levels = 6;
inline constexpr int window_slots = 16;
inline constexpr int camera_cell_none = -1000000;

// The GL calls the ground's visual makes; the null backend hands out ids so that tests need no
// context.
struct terrain_backend {
    // A texture by data name through the texture cache; 0 when it cannot be loaded.
    uint32_t (*texture_load)(const char* name);
    // A new RGB texture from a mip chain; ground = 1 for ground window and block textures (every
    // level uploaded), 0 for shading pieces (level 0 only: they are never minified).
    uint32_t (*texture_create)(const unsigned char* chain, int width, int height, int ground);
    // Replaces a shading piece texture with the chain (level 0).
    void (*texture_replace)(uint32_t id, const unsigned char* chain, int width, int height);
    // Deletes a texture made by texture_create.
    void (*texture_delete)(uint32_t id);
    // A framebuffer object for compositing, 0 when they are not available or not wanted.
    uint32_t (*framebuffer_create)();
    // Deletes the framebuffer object.
    void (*framebuffer_delete)(uint32_t id);
    // Bytes of texture memory in use (for the "--debug" lines).
    unsigned long (*texture_memory)();
};

// The backend over the current OpenGL context and the texture cache.
const terrain_backend* terrain_gl_backend();
// The backend that makes no GL calls: ids count up, texture_load succeeds for names that open.
const terrain_backend* terrain_null_backend();

// What the main program derives from the settings and options for drawing the ground (the mesh
// tolerance is the terrain's own: terrain_set_lod_tolerance).
struct terrain_detail {
    int ground_texture_size;      // "ground_texture_dim" texels (capped at 256 without FBOs)
    int ground_texture_detail;    // minimum ground window level, 0..10 (above 5: blocks only)
    int use_framebuffer_objects;  // the "Use Framebuffer Objects" setting
};
// The program's settings, read by every load of a ground visual.
extern terrain_detail terrain_detail_settings;
// The settings before the program sets them.
inline constexpr terrain_detail terrain_detail_default = {
    .ground_texture_size = 128, .ground_texture_detail = 1, .use_framebuffer_objects = 1};

// A texture of the ground's visual loaded by data name.
struct named_texture {
    const char* name;  // interned
    uint32_t id;       // 0 when it does not load
};

// The GL state of one terrain's ground. Filled by terrain_visual_load, emptied by
// terrain_visual_free; the backend is chosen before the load. A new record is empty.
struct terrain_visual {
    const terrain_backend* backend = nullptr;  // NULL: OpenGL (terrain_gl_backend)
    uint32_t* shading_textures = nullptr;      // W x W shading piece textures
    uint32_t window_textures[window_levels][window_slots] = {};
    uint32_t* block_textures = nullptr;        // (2^(N-6))^2 ground block textures
    unsigned char* dirty_blocks = nullptr;     // bit per ground block to composite again
    unsigned char* active_nodes = nullptr;     // bit per level-of-detail node of the drawn mesh
    unsigned char* staging = nullptr;          // a piece's chain on its way up (shading_piece_bytes)
    int window_ready[window_levels][window_slots] = {};
    int window_stale[window_levels][window_slots] = {};  // frame stamp, 0 when current
    int ground_texture_size = 0;
    uint32_t framebuffer = 0;
    uint32_t tile_textures[tile_max] = {};
    uint32_t roost_textures[tile_max][roost_slots] = {};
    std::vector<named_texture> textures;       // every texture loaded by name, decals' among them
    vec3 camera_position = {};
    vec3 view_direction = {};
    int camera_cell_x = camera_cell_none;
    int camera_cell_z = camera_cell_none;
    float last_piece_scale = 0;
    int pieces_per_side = 0;                   // W, as the terrain's
    int blocks_per_side = 0;                   // 2^(N-6): blocks of 64 x 64 tiles
    int depth = 0;                             // N, as the terrain's
    int ground_polygons = 0;
    int ground_quads = 0;
    int view_octant = 0;
    int next_piece = 0;
    int frame_counter = 0;
};

// Makes the ground's GL state for a loaded terrain: every shading piece's texture, placeholder
// windows and blocks (all blocks to be composited), the framebuffer and the tile, roost and decal
// textures. What an earlier load made is released first.
void terrain_visual_load(terrain_visual* v, const terrain* t);
// Releases everything terrain_visual_load made (the backend stays chosen); safe on an empty record.
void terrain_visual_free(terrain_visual* v);
// The per-frame upkeep's GL half (after terrain_update): takes the terrain's changed ground
// rectangles and uploads at most one dirty shading piece.
void terrain_visual_update(terrain_visual* v, terrain* t);
// The complete upkeep's GL half, when the editor view is left: as terrain_visual_update, and the
// windows are placed afresh around the camera.
void terrain_visual_update_all(terrain_visual* v, terrain* t);
// The texture of a data name, loaded on first use and kept for the visual's life; 0 for NULL.
uint32_t terrain_visual_texture(terrain_visual* v, const char* name);

// The window origin (first square column and row) of a level around the camera cell.
void ground_window_origin(const terrain_visual* v, int level, int camera_x, int camera_z, int* ox, int* oz);
// A checkerboard of squares q texels wide, white scaled to brightness b; its texture.
uint32_t ground_placeholder_texture(terrain_visual* v, int square, int brightness);
// Flags the ground blocks and stamps the window slots over a sample rectangle (inclusive).
void terrain_visual_ground_stale(terrain_visual* v, const sample_rect& r);
// Uploads up to n of the terrain's dirty shading pieces, round robin (all when n is 0).
void shading_upload(terrain_visual* v, terrain* t, int n);
