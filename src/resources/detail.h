// The program-wide detail settings: derived by the shell at start-up from the graphics and sound
// settings, overridden by the command line, then read by the models, the renderer and the shell.
#pragma once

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
