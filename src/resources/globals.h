// Game-wide values that the resource services read but later subsystems own and set.
#pragma once

// Seconds of game time since start, advanced once per frame by the shell.
extern double game_clock;
// 0 normally, 1 with "--debug", 2 with "--super-debug".
extern int debug_level;

// Per-frame drawing counters, reset at the start of each world render and shown by the HUD.
struct render_statistics {
    int model_polygons;   // model triangles drawn
    int model_vertices;   // model vertices drawn
    int billboards;       // billboards drawn
    int texture_changes;  // texture binds that changed the bound texture
    int shader_changes;   // shader program switches
};
// This frame's drawing counters.
extern render_statistics render_stats;

// Bumped by the race reset when the track changes; textures remember the generation that used them.
extern int texture_generation;
// Bytes of texture levels uploaded (reset to 0 on a track change).
extern int texture_memory;
// Texture detail reduction: top mip levels to skip, 0..4.
extern int texture_detail_skip;
// Nonzero with "--novertexarrays": models draw without vertex arrays.
extern int no_vertex_arrays;
