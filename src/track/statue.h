// Objects standing on a track: statues (models with optional collision shapes), billboards,
// the flag-waving figures, the 8 x 8 statue grid that the rider collisions search, and the
// "statues", "billboards" and "flaggers" files. Models and textures are kept by data name;
// presentation loads them (render/track_visual.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "resources/shape.h"

// The ground objects stand on: a height query over the terrain and the terrain's extent E.
struct object_ground {
    float (*height)(const void* terrain, float x, float z);
    const void* terrain;
    float extent;
};

// A 3-D model placed on the ground.
struct statue {
    shape_instance* shape;    // own collision shape, or NULL; freed with the objects
    float x, y, z;            // y absolute: ground height + height_above_ground
    float height_above_ground;
    float heading;            // radians; >= 3.25 faces the eye, <= -2 pi stands upright
    float orientation[9];     // row-major; columns side, up, forward
    float facing_distance;    // 2^heading when heading >= 3.25, else 0
    int32_t contact_tick;     // written by the rider collisions
    const char* model_name;   // names as given (interned, NULL when none or refused), so a
    const char* texture_name; // save writes back what was read even when a file is missing;
    const char* shape_name;   // without a model the statue is undrawn but still collides
};

// An upright textured rectangle.
struct billboard {
    float x, y, z;            // y absolute
    float size;               // the quad's height
    float height_above_ground;
    float aspect;             // width as a fraction of size
    uint32_t run_time;        // the renderer's word
    uint8_t r, g, b, a;       // tint, 255 each unless given
    const char* texture_name; // the name after any tint prefix (interned), NULL when none
};

// The figure at the start: walks from A to B after the start.
struct start_flagger_record {
    int32_t billboard;        // billboard index, -1 when none
    const char* texture_names[5];  // t0..t4 (interned, NULL when none or refused); t0 is the billboard's
    float a[3], b[3];         // x, height above ground, z
    float walk_time;          // seconds
};

// The lap board figure.
struct lap_board_flagger_record {
    int32_t billboard;        // -1 when none
    const char* texture_names[4];  // t0..t3, likewise
};

// A figure beside the course that warns of a mishap near its checkpoints.
struct flagger {
    int32_t billboard;
    const char* normal_texture_name;  // the billboard's (interned, NULL when none or refused)
    const char* alert_texture_name;
    int32_t checkpoints[4];   // -1 for none, else 0..checkpoint count - 1
};

// The flaggers of a track before its "flaggers" file is read.
inline constexpr start_flagger_record start_flagger_none = {.billboard = -1, .texture_names = {}, .a = {}, .b = {},
                                                            .walk_time = 1.0f};
inline constexpr lap_board_flagger_record lap_board_flagger_none = {.billboard = -1, .texture_names = {}};

inline constexpr int statue_grid_size = 8;

// The statues whose collision shape reaches into each cell; rows along z: cells[row z][column x].
struct statue_grid {
    std::vector<int32_t> cells[statue_grid_size][statue_grid_size];
};

// Everything standing on the loaded track.
struct track_objects {
    std::vector<statue> statues;
    std::vector<billboard> billboards;
    std::vector<uint32_t> billboard_words;    // two renderer words per billboard
    start_flagger_record start_flagger = start_flagger_none;
    lap_board_flagger_record lap_board_flagger = lap_board_flagger_none;
    std::vector<flagger> flaggers;
    statue_grid grid;
    int32_t first_file_statue = 0;            // objects before these the loader made itself
    int32_t first_file_billboard = 0;
};

// Empties the objects (shapes freed) and resets the flaggers to none.
void track_objects_free(track_objects* objects);

// 1 when a data name read from a track file may be opened: "@" + a safe name (a leading '!'
// for textures allowed). Prints a console warning and returns 0 otherwise.
int track_data_name_ok(const char* name);

// Writes a whole text file into a track folder ("@" + track_dir + "/" + file) under a temporary
// name, then renames it into place; 1 on success. On failure the old file stays and
// "Can't open '<file>'" or "Can't write '<file>'" goes to the console.
int track_file_write(const char* track_dir, const char* file, const std::string& text);

// Adds a statue; its index. A refused name leaves that part out (with a warning).
int statue_add(track_objects* objects, const object_ground& ground, float x, float height_above_ground,
               float z, float heading, const char* model_name, const char* texture_name,
               const char* shape_name);
// Recomputes y and the orientation after a move, turn or ground change.
void statue_settle(statue* s, const object_ground& ground);
// The statue frame at (x, z) for a heading (row-major 3 x 3).
void statue_orientation(float out[9], const object_ground& ground, float x, float z, float heading);
// Adds a billboard (texture name may carry a "#rrggbb#" tint, or be NULL); its index.
int billboard_add(track_objects* objects, const object_ground& ground, float x, float height_above_ground,
                  float z, float size, float aspect, const char* texture_name);

// The grid cell along one axis for a world coordinate c, 0..7.
int statue_grid_cell(float c, float extent);
// Adds statue i to every cell its shape's bounding circle reaches (none without a shape).
void statue_grid_insert(track_objects* objects, float extent, int32_t i);
// Empties all cells and inserts every statue in index order.
void statue_grid_rebuild(track_objects* objects, float extent);

// Reads a "statues" file (absent: nothing); stops at the first entry that does not scan.
void statues_load(track_objects* objects, const object_ground& ground, const char* path);
// Reads a "billboards" file likewise.
void billboards_load(track_objects* objects, const object_ground& ground, const char* path);
// Reads a "flaggers" file: start flagger, then lap board, then gate flaggers, each only when the
// part before it read; checkpoint indices are clamped to the course's checkpoint_count.
void flaggers_load(track_objects* objects, const object_ground& ground, const char* path,
                   int checkpoint_count);
// The "statues" text: the statues from first_file_statue on that have a texture name.
std::string statues_text(const track_objects* objects);
// The "billboards" text: the billboards from first_file_billboard on that have a texture name.
std::string billboards_text(const track_objects* objects);
// Writes "statues" (statues_text); 1 or 0.
int statues_save(const track_objects* objects, const char* track_dir);
// Writes "billboards" (billboards_text); 1 or 0.
int billboards_save(const track_objects* objects, const char* track_dir);
