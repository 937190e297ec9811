// A track's light from its "lighting" file: sun, ambient light, sky box textures, fog and
// lens flares. Textures are kept by data name; presentation loads them (render/track_visual.h).
#pragma once

#include <cstdint>
#include <vector>

inline constexpr int flare_elements_max = 8;

// One lens flare: up to 8 elements along the axis from the flare through the screen centre.
struct flare {
    float x, y, z;                                     // position, or direction when directional
    float screen[2];                                   // written by the renderer
    float element_offset[flare_elements_max][2];       // across and along the flare axis
    float element_colour[flare_elements_max][3];       // default (1, 1, 1)
    float element_half_size[flare_elements_max];       // default 1
    const char* element_texture_name[flare_elements_max];  // interned, NULL by default
    int32_t element_count;                             // 0..8
    int32_t directional;                               // 1: a direction from the viewer, like the sun
    float visibility;                                  // written by the renderer
};

// Sky faces in the order of their texture slots.
enum sky_face { sky_north, sky_east, sky_south, sky_west, sky_up, sky_faces };
// The sky box shows each face's picture from this texture coordinate to 1 less it on both axes,
// clear of its edge texels; the pictures are made so that this part spans the face.
inline constexpr float sky_texture_inset = 1.0f / 128.0f;

// The light of a track; a new record holds the light before any file is read.
struct lighting_state {
    float sun_vector[3] = {1, 1, 1};      // normalised once a file is read
    float sun_color[3] = {1, 1, 1};
    float ambient[3] = {0.5f, 0.5f, 0.5f};
    float global_ambient[3] = {0.2f, 0.2f, 0.2f};
    const char* sky_names[sky_faces] = {};  // texture data names (interned), NULL when none is there
    const char* environment_name = nullptr;  // the shine layer of statues, likewise
    float fog_colour[4] = {1, 1, 1, 1};   // kept from track to track until a "fog" line changes it
    float fog_density = 0.0f;             // fog is drawn only above 0
    std::vector<flare> flares;
};

// Sets the light from a "lighting" file (absent: the defaults). An unknown keyword ends the
// reading with a console message; what was read before stays. A sky face whose texture is not
// named, refused or not there gets the default picture's name.
void lighting_load(lighting_state* light, const char* path);
// Releases the flare list (with the track).
void lighting_free(lighting_state* light);
