#include "resources/detail.h"

// What the models and the renderer see before the shell derives the real values.
detail_settings_record detail_settings = {
    .flat_shading = 0,
    .no_vertex_arrays = 0,
    .roost_frequency = 0,
    .practice = 0,
    .model_texture_detail = 0,
    .ground_texture_detail = 0,
    .ground_texture_size = 128,
    .erosion = 0.0f,
    .ground_detail = 0.125f,
    .max_detail_distance = 70.0f,
    .detail_fade_end = 75.0f,
    .lod_bias = 0.0f,
    .lod_scale = 1.0f,
    .xres = 640,
    .yres = 480,
    .line_learning = 1,
};
