// A track's light from its "lighting" file: sun, ambient light, sky box textures, fog and
// lens flares.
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
    uint32_t element_texture[flare_elements_max];      // default 0
    int32_t element_count;                             // 0..8
    int32_t directional;                               // 1: a direction from the viewer, like the sun
    float visibility;                                  // written by the renderer
};

// Sky faces in the order of their texture slots.
enum sky_face { sky_north, sky_east, sky_south, sky_west, sky_up, sky_faces };

// The light of the loaded track.
struct lighting_state {
    float sun_vector[3];      // normalised
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
    uint32_t sky_textures[sky_faces];
    uint32_t environment_texture;  // the shine layer of statues
    float fog_colour[4];      // kept from track to track until a "fog" line changes it
    float fog_density;        // fog is drawn only above 0
    std::vector<flare> flares;
};

// The one instance (fog colour starts (1, 1, 1, 1)).
extern lighting_state lighting;

// Sets the light from a "lighting" file (absent: the defaults). An unknown keyword ends the
// reading with a console message; what was read before stays. The sun, colour and ambient light
// are also handed to the terrain shading. Default sky textures fill the faces not named.
void lighting_load(lighting_state* light, const char* path);
// Releases the flare list (with the track).
void lighting_free(lighting_state* light);
