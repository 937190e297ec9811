// Game-wide values that the resource services read but later subsystems own and set.
#pragma once

// Seconds of game time since start, advanced once per frame by the shell.
extern double game_clock;
// 0 normally, 1 with "--debug", 2 with "--super-debug".
extern int debug_level;

// The menus' fixed key codes, resolved from key names at start-up by the shell.
enum menu_key_index {
    menu_key_up, menu_key_down, menu_key_left, menu_key_right, menu_key_enter,
    menu_key_keypad_enter, menu_key_esc, menu_key_pause, menu_key_cursor_left,
    menu_key_cursor_right, menu_key_page_up, menu_key_page_down, menu_key_count
};
// Event codes of the menu keys, indexed by menu_key_index (0 = not bound).
extern int menu_keys[menu_key_count];
// The pointer position in window pixels, read each frame by the shell.
extern int pointer_x;
extern int pointer_y;

// Half-width and half-height of the view at distance 1, and the viewport size in pixels;
// written by the projection setup, read by every 2-D overlay.
extern float frustum_tx;
extern float frustum_ty;
extern int viewport_width;
extern int viewport_height;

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

// ---- models ----

// Stamp of the models in use; advanced with the texture generation when the track changes.
extern int model_generation;

// Program-wide detail values derived at start-up and overridden by the command line.
struct detail_settings_record {
    int flat_shading;           // "--fugly": flat shading, no sky box
    int no_vertex_arrays;       // "--novertexarrays": draw in immediate mode
    int roost_frequency;        // 0..1000
    int practice;               // "--practice"
    int model_texture_detail;   // 0..10 top mip levels skipped for model textures
    int ground_texture_detail;  // 0..10
    int ground_texture_size;    // 32 << option index
    float erosion;              // 0..1
    float ground_detail;
    float max_detail_distance;
    float detail_fade_end;
    float lod_bias;             // subtracted from every level-of-detail switch distance
    float lod_scale;            // multiplies the eye distance before the level choice
    int xres, yres;
    int line_learning;
};
extern detail_settings_record detail_settings;

// The eye of the last rendered view (the model level of detail measures from it).
struct sound_listener_record {
    float eye[3];
    float view[9];      // row-major rotation
    float velocity[3];  // ft/s
};
extern sound_listener_record sound_listener;

// Bumped by the race reset when the track changes; textures remember the generation that used them.
extern int texture_generation;
// Bytes of texture levels uploaded (reset to 0 on a track change).
extern int texture_memory;
// Texture detail reduction: top mip levels to skip, 0..4.
extern int texture_detail_skip;
