// The terrain of the loaded track: the height field with its shading and shadow maps, the tile
// map and tile table, the decals and their index, the level-of-detail radii, and the marks that
// tell presentation what changed (render/terrain_visual.h keeps the ground's GL state); its two
// surface queries, loading, saving and the data half of the per-frame upkeep. Nothing here
// calls GL: textures are kept by data name.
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
// Samples per shading piece side (plus 32-sample borders in its texture).
inline constexpr int shading_piece_samples = 448;
// Bytes that hold the RGB mip chain of the largest shading piece (512 x 512).
inline constexpr int shading_piece_bytes = 1 << 20;
// The mesh height error the radii permit until terrain_set_lod_tolerance says otherwise.
inline constexpr float lod_tolerance_default = 0.125f;
// Changed ground rectangles a terrain keeps for presentation before it merges further ones.
inline constexpr int ground_changes_max = 64;

// The light the shading is computed with (the track's lighting file gives it).
struct shading_light {
    float sun_vector[3];  // normalised direction towards the sun
    float sun_color[3];
    float ambient[3];
};
// The light of a terrain loaded without a lighting file.
inline constexpr shading_light shading_light_default = {
    .sun_vector = {1, 1, 1}, .sun_color = {1, 1, 1}, .ambient = {0.5f, 0.5f, 0.5f}};

// Thrown dirt's parameters for one kind of surface.
struct roost_type {
    int kind;  // 0 none, 1 normal, 2 splash
    const char* texture_name;  // interned data name, NULL when none is there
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
    const char* texture_name;  // the data name as read (interned), written back by a save
    float x, z;    // centre
    float angle;   // radians
    float size;    // length along (sin angle, cos angle)
    float aspect;  // width / length
    float sine, cosine;
};

// A rectangle of samples, both corners included.
struct sample_rect {
    int x0, z0, x1, z1;
};

// The ground of a track. Filled by terrain_load, emptied by terrain_free.
struct terrain {
    float* heights;                // P x P, row by row along z
    float* lod_radius;             // squared refinement radius per node, the set in use
    float* lod_radius_next;        // the set being computed
    unsigned char* shading;        // RGB mip chain, level 0 P x P, half intensity
    unsigned char* shadows;        // P x P, 255 fully shadowed
    unsigned char* tilemap;        // 2^N x 2^N tile indices
    unsigned char* dirty_pieces;   // bit per shading piece whose bytes changed since its upload
    growable_array decals;         // decal records; data NULL without a "decals" file
    growable_array decal_grid[8][8];  // sorted decal indices per bucket, rows along z
    growable_array decal_scratch[2];  // merge lists of decal_query
    // Where the ground's picture changed (decals laid or lifted) since presentation last took
    // the list; when it is full the last rectangle grows to hold every further change.
    sample_rect ground_changes[ground_changes_max];
    int ground_change_count;
    shading_light light;           // set by the track load from its lighting
    float extent;                  // E = 2^(N+1) L
    float spacing;                 // L
    float tile_size;               // 2 L
    float lod_tolerance;           // permitted mesh height error
    float height_max;
    float height_min;
    float friction_values[tile_max][curve_points];
    float friction_keys[tile_max][curve_points];
    float roll_resist[tile_max][curve_points][2];
    float roll_resist_keys[tile_max][curve_points];
    roost_type roost_types[tile_max][roost_slots];
    const char* tile_texture_names[tile_max];  // interned, NULL when the tile names none that is there
    tile_code tile_codes[tile_max];
    int tile_count;
    int depth;                     // N
    int samples_per_side;          // P = 2^(N+1) + 1
    int pieces_per_side;           // W
    int heights_generation;
    // The resumable level-of-detail error pass.
    float lod_partial_max;
    int lod_generation;            // generation of the finished radii; negated while under way
    int lod_budget;
    int lod_level, lod_column, lod_row, lod_half, lod_scan_row;
    int32_t tick;                  // the simulation tick (the race world sets it): seeds the paint's dither
    int modified;
    int edit_lock;
    char track_path[1024];         // "@" + track folder of the last load, where saves go
};

// Height of the ground at world (x, z); the border heights extend outward.
float terrain_height(const terrain* t, float x, float z);
// Upward normal (not normalised, length proportional to L^2) of the triangle under (x, z).
void terrain_normal(const terrain* t, float x, float z, float normal[3]);
// Loads the terrain of a track ("@" + folder); 1 on success, 0 (record empty) with the reason told.
// The light becomes the default one, the tolerance lod_tolerance_default.
int terrain_load(terrain* t, const char* track_path);
// Releases everything terrain_load made; safe on an empty record.
void terrain_free(terrain* t);
// Writes the terrain's files into its track folder in the home folder; 1 on success.
int terrain_save(terrain* t);
// Opens folder + "/" + name; when required and it does not open, says "Can't open '...'".
data_stream* track_file_open(const char* folder, const char* name, const char* mode, int required);
// The interned name when the data file it names opens, else NULL. A leading '!' (a texture
// without detail reduction) stays in the name but is not part of the file's.
const char* data_name_if_present(const char* name);
// The per-frame upkeep of the data: a budgeted step of the error pass.
void terrain_update(terrain* t);
// The complete upkeep, when the editor view is left: the error pass to its end.
void terrain_update_all(terrain* t);

// ---- level of detail ----

// Nodes of depth 0..d-1: (4^d - 1) / 3.
int64_t lod_offset(int d);
// Runs the error pass within a work budget; 1 when the radii are current, 0 when it must resume.
int terrain_lod_errors(terrain* t, int budget);
// Sets the permitted mesh height error (at least 1e-6); the radii are formed afresh by the
// upkeep that follows, the previous ones staying in use until then.
void terrain_set_lod_tolerance(terrain* t, float tolerance);

// ---- the decal index and the changes presentation takes ----

// Notes that the ground's picture over a sample rectangle changed.
void ground_samples_stale(terrain* t, int x0, int z0, int x1, int z1);
// The "decals" text of a decal list: "[x z] angle size aspect texture" a line, those without a
// texture name left out.
std::string decals_text(const decal* decals, int count);
// Notes the ground under a decal as changed.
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
// Texels along one axis of the texture of the pieces in column (or row) piece: the smallest
// power of 2 holding the rest of the grid from the piece's start plus both borders, at most 512.
int shading_piece_texels(const terrain* t, int piece);
// Builds the RGB mip chain of piece k (row by row) into out (shading_piece_bytes): its samples,
// with the rows and columns beyond the grid repeating the border ones.
void shading_piece_build(const terrain* t, int k, unsigned char* out, int* width, int* height);
// Builds pieces first..first + count - 1 side by side into out[0..count - 1]; sizes gets each
// one's width and height.
void shading_pieces_build(const terrain* t, int first, int count, unsigned char* const* out, int (*sizes)[2]);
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
