// How a rider is drawn: the models and textures of its bike and body, kept by presentation beside
// the simulation's rider record (which names the textures and holds the collision shapes).
#pragma once

#include <cstdint>

struct model_mesh;

// Models are shared cache entries; textures are shared GL names (0 = none) except
// plate_texture, which the visual owns. A new record is empty.
struct rider_visual {
    model_mesh* frame_model = nullptr;
    uint32_t bike_texture = 0, bike_normal_map = 0, bike_specular_map = 0;
    model_mesh* fork_upper_model = nullptr;
    model_mesh* fork_lower_model = nullptr;
    model_mesh* swingarm_model = nullptr;
    model_mesh* front_wheel_model = nullptr;
    model_mesh* rear_wheel_model = nullptr;
    uint32_t wheel_texture = 0, wheel_normal_map = 0, wheel_specular_map = 0;
    model_mesh* head_model = nullptr;
    model_mesh* body_model = nullptr;
    model_mesh* body_fp_model = nullptr;
    uint32_t helmet_texture = 0, helmet_normal_map = 0, helmet_specular_map = 0;
    uint32_t body_texture = 0, body_normal_map = 0, body_specular_map = 0;
    model_mesh* side_plates_model = nullptr;
    model_mesh* front_plate_model = nullptr;
    model_mesh* rider_plate_model = nullptr;
    uint32_t plate_texture = 0;  // the race-number picture, made for this rider
};

// Deletes the visual's own plate texture (GL) and takes it off the texture memory count.
void rider_visual_release_plate(rider_visual* v);
// Releases what the visual owns and empties it; the shared models and textures stay cached.
void rider_visual_free(rider_visual* v);
