// The terrain of the loaded track: the height field with its shading and shadow maps, the tile
// map and tile table, the decals and their index, the level-of-detail radii and the bookkeeping
// of the ground textures; its two surface queries, loading, saving and the per-frame upkeep.
// GL work goes through terrain_backend so that everything here also runs without a context.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core.h"

struct data_stream;

// Depths and spacings a terrain may have; others are refused at load.
inline constexpr int terrain_depth_min = 6;
inline constexpr int terrain_depth_max = 11;
inline constexpr float terrain_spacing_min = 1.0f / 1024.0f;
inline constexpr float terrain_spacing_max = 1024.0f;

inline constexpr int tile_max = 256;
inline constexpr int curve_points = 8;
inline constexpr int roost_slots = 4;
inline constexpr int window_levels = 6;
inline constexpr int window_slots = 16;
inline constexpr int staging_bytes = 1 << 20;
inline constexpr int camera_cell_none = -1000000;
// Samples per shading piece side (plus 32-sample borders in its texture).
inline constexpr int shading_piece_samples = 448;

// The GL calls the terrain makes; the null backend hands out ids so that tests need no context.
struct terrain_backend {
    // A texture by data name through the texture cache; 0 when it cannot be loaded.
    uint32_t (*texture_load)(const char* name);
    // The registered data name of a texture, or NULL.
    const char* (*texture_name)(uint32_t id);
    // A new RGB texture from a whole mip chain; ground = 1 for ground window and block textures.
    uint32_t (*texture_create)(const unsigned char* chain, int width, int height, int ground);
    // Replaces every mip level of an RGB texture with the chain.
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

// The backend in use (the null backend until terrain_set_backend is called).
const terrain_backend* terrain_get_backend();
// Selects the backend; NULL selects the null backend.
void terrain_set_backend(const terrain_backend* backend);
// The backend that makes no GL calls: ids count up, texture_load succeeds for names that open.
const terrain_backend* terrain_null_backend();

// What the main program derives from the settings and options for the terrain.
struct terrain_detail {
    float ground_detail;        // permitted mesh height error (lod_tolerance)
    int ground_texture_size;    // "ground_texture_dim" texels (capped at 256 without FBOs)
    int ground_texture_detail;  // minimum ground window level, 0..10 (above 5: blocks only)
    int use_framebuffer_objects;  // the "Use Framebuffer Objects" setting
};
extern terrain_detail terrain_detail_settings;

// The light the shading is computed with (filled by the lighting file's reader).
struct light_globals {
    float sun_vector[3];  // normalised direction towards the sun
    float sun_color[3];
    float ambient[3];
};
extern light_globals terrain_light;

// The current simulation tick, set by the tick loop; it seeds the shading paint's dither.
extern int32_t terrain_tick;

// Thrown dirt's parameters for one kind of surface.
struct roost_type {
    int kind;  // 0 none, 1 normal, 2 splash
    uint32_t texture;
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    unsigned char r, g, b, a;
    signed char fade_r, fade_g, fade_b, fade_a;
};

// base << 16 | other << 8 | corner mask (bit 0 high x high z, 1 low x high z, 2 high x low z,
// 3 low x low z: the corners that show the other surface).
using tile_code = int32_t;

// One decal laid flat on the ground.
struct decal {
    uint32_t texture;
    float x, z;    // centre
    float angle;   // radians
    float size;    // length along (sin angle, cos angle)
    float aspect;  // width / length
    float sine, cosine;
    const char* texture_name;  // the data name as read (interned), written back by a save
};

// The ground of the loaded track. One instance; filled by terrain_load, emptied by terrain_free.
struct terrain {
    float* heights;                // P x P, row by row along z
    float* lod_radius;             // squared refinement radius per node, the set in use
    float* lod_radius_next;        // the set being computed
    uint32_t* shading_textures;    // W x W shading piece textures
    unsigned char* shading;        // RGB mip chain, level 0 P x P, half intensity
    unsigned char* shadows;        // P x P, 255 fully shadowed
    unsigned char* tilemap;        // 2^N x 2^N tile indices
    unsigned char* active_nodes;   // bit per node
    unsigned char* dirty_pieces;   // bit per shading piece
    unsigned char* dirty_blocks;   // bit per ground block
    growable_array decals;         // decal records; data NULL without a "decals" file
    growable_array decal_grid[8][8];  // sorted decal indices per bucket, rows along z
    growable_array decal_scratch[2];  // merge lists of decal_query
    uint32_t window_textures[window_levels][window_slots];
    uint32_t* block_textures;      // (2^(N-6))^2 ground block textures
    int window_ready[window_levels][window_slots];
    int window_stale[window_levels][window_slots];  // frame stamp, 0 when current
    int ground_texture_size;
    uint32_t framebuffer;
    float extent;                  // E = 2^(N+1) L
    float spacing;                 // L
    float tile_size;               // 2 L
    float camera_position[3];
    float view_direction[3];
    float lod_tolerance;
    float height_max;
    float height_min;
    float friction_values[tile_max][curve_points];
    float friction_keys[tile_max][curve_points];
    float roll_resist[tile_max][curve_points][2];
    float roll_resist_keys[tile_max][curve_points];
    roost_type roost_types[tile_max][roost_slots];
    float last_piece_scale;
    int depth;                     // N
    int samples_per_side;          // P = 2^(N+1) + 1
    int camera_cell_x, camera_cell_z;
    uint32_t tile_textures[tile_max];
    tile_code tile_codes[tile_max];
    int tile_count;
    int ground_polygons;
    int ground_quads;
    int view_octant;
    int pieces_per_side;           // W
    int heights_generation;
    // The resumable level-of-detail error pass.
    float lod_partial_max;
    int lod_generation;            // generation of the finished radii; negated while under way
    int lod_budget;
    int lod_level, lod_column, lod_row, lod_half, lod_scan_row;
    unsigned char staging[staging_bytes];
    int next_piece;
    int frame_counter;
    int modified;
    int edit_lock;
    char track_path[1024];         // "@" + track folder of the last load, where saves go
};

// Height of the ground at world (x, z); the border heights extend outward.
float terrain_height(const terrain* t, float x, float z);
// Upward normal (not normalised, length proportional to L^2) of the triangle under (x, z).
void terrain_normal(const terrain* t, float x, float z, float normal[3]);
// Loads the terrain of a track ("@" + folder); 1 on success, 0 (record empty) with the reason told.
int terrain_load(terrain* t, const char* track_path);
// Releases everything terrain_load made; safe on an empty record.
void terrain_free(terrain* t);
// Writes the terrain's files into its track folder in the home folder; 1 on success.
int terrain_save(terrain* t);
// Opens folder + "/" + name; when required and it does not open, says "Can't open '...'".
data_stream* track_file_open(const char* folder, const char* name, const char* mode, int required);
// The per-frame upkeep: a budgeted error pass and at most one shading piece upload.
void terrain_update(terrain* t);
// The complete upkeep, when the editor view is left.
void terrain_update_all(terrain* t);

// ---- level of detail ----

// Nodes of depth 0..d-1: (4^d - 1) / 3.
int64_t lod_offset(int d);
// Runs the error pass within a work budget; 1 when the radii are current, 0 when it must resume.
int terrain_lod_errors(terrain* t, int budget);

// ---- ground windows, blocks and the decal index ----

// The window origin (first square column and row) of a level around the camera cell.
void ground_window_origin(const terrain* t, int level, int camera_x, int camera_z, int* ox, int* oz);
// A checkerboard of squares q texels wide, white scaled to brightness b; its texture.
uint32_t ground_placeholder_texture(terrain* t, int square, int brightness);
// Flags the ground blocks and stamps the window slots over a sample rectangle (inclusive).
void ground_samples_stale(terrain* t, int x0, int z0, int x1, int z1);
// The "decals" text of a decal list: "[x z] angle size aspect texture" a line, those without a
// texture name left out.
std::string decals_text(const decal* decals, int count);
// Marks the ground under a decal for re-compositing.
void decal_ground_stale(terrain* t, int index);
// Adds a decal index to the buckets its footprint covers.
void decal_index_add(terrain* t, int index);
// Removes one occurrence of a decal index from its buckets.
void decal_index_remove(terrain* t, int index);
// Empties the buckets and adds every decal in list order.
void decal_index_rebuild(terrain* t);
// The sorted decal indices of the buckets covering a world rectangle (valid until the next query).
const growable_array* decal_query(terrain* t, float x0, float z0, float x1, float z1);

// ---- shading ----

// The computed lit colour of a sample at half intensity.
void terrain_shade_sample(const terrain* t, int x, int z, unsigned char rgb[3]);
// Recomputes the stored shading of a sample rectangle (inclusive, clamped) and flags its pieces.
void shading_recompute(terrain* t, int x0, int z0, int x1, int z1);
// Flags the shading pieces whose squares hold the sample range.
void shading_dirty_rect(terrain* t, int x0, int z0, int x1, int z1);
// Uploads up to n dirty pieces (all when n is 0).
void shading_upload(terrain* t, int n);
// Builds and creates every piece's texture (at load).
void shading_create_textures(terrain* t);
// Moves a sample's painted difference towards the offset by the strength, with a dithered step.
void shading_paint(terrain* t, int x, int z, float strength, const int offset[3]);
// Raises (amount > 0) or lowers the ground around world (x, z).
void terrain_deform(terrain* t, float x, float z, float amount);

// ---- tile table ----

// Fills the tile table from an open "tileinfo"; problems are warnings. Returns 1.
int tileinfo_parse(terrain* t, data_stream* stream);
// Fills the tile table from an open "texturelist". Returns 1.
int texturelist_read(terrain* t, data_stream* stream);
// The code a tile base name gives among the tiles' base names; -1 when its first part names no
// tile, -256 when the second part names none.
tile_code tile_name_code(const char* name, const char* const* names, int count);
// The tile index of world (x, z), clamped to the map.
int terrain_tile_at(const terrain* t, float x, float z);
