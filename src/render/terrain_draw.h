// Drawing the ground: the crack-free level-of-detail mesh, drawn far to near around the camera
// of the ground's visual, each piece bound to the finest ready ground texture holding it; and
// the ground textures composited offscreen from the tiles, the decals and the shading, in
// windows that follow the camera, one window texture a frame.
#pragma once

#include <cstdint>
#include <vector>

#include "render/terrain_visual.h"
#include "track/terrain.h"

// Sets the camera the mesh and the windows follow: the eye and the view direction (forward).
void terrain_set_camera(terrain_visual* v, vec3 eye, vec3 forward);
// Draws the mesh for the visual's camera into the current GL frame (world coordinates).
void terrain_draw(terrain_visual* v, const terrain* t);
// Marks the refined nodes for the visual's camera (the first half of terrain_draw).
void terrain_mark_active(terrain_visual* v, const terrain* t);
// 1 when node (d, x, z) is refined in the last marked set.
int terrain_node_active(const terrain_visual* v, int depth, int x, int z);
// Counts the broken restrictions in the last marked set: an unrefined drawn node with a refined
// node of the next depth beside one of its children. Logs "Found a crack!" once per run.
int terrain_crack_check(const terrain_visual* v, const terrain* t);

// The per-frame compositing: scrolls the windows to the camera cell, composites every dirty
// ground block and at most one window texture.
void ground_textures_update(terrain_visual* v, const terrain* t);
// Composites n x n tiles from tile (tx, tz) into a ground texture: tiles, decals, shading.
void ground_texture_render(terrain_visual* v, const terrain* t, uint32_t texture, int tx, int tz, int n);
// The window slots of the ground's levels that are ready (a bit per slot, level by level), for
// tests and statistics.
int ground_windows_ready(const terrain_visual* v);

// Decal indices over a world rectangle, from the terrain's buckets (sorted, each once), into out;
// the terrain is only read.
void ground_decals_over(const terrain* t, float x0, float z0, float x1, float z1, std::vector<int32_t>* out);
