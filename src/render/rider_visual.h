// How a rider is drawn: the models and textures of its bike and body, kept by presentation beside
// the simulation's rider record (which names the textures and holds the collision shapes).
#pragma once

#include <cstdint>
#include <string>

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

struct rider;

// Loads a rider's models and textures from its catalogue row and the texture names it was
// created with, with every fallback to the row's defaults, its normal and specular maps and its
// number plate; then records in the rider the texture name each set ended up with (NULL when
// even the default did not load). Needs a GL context; what an earlier load made is released.
void rider_visual_load(rider_visual* v, rider* r);

// The variant name of a model for a skin texture: the model name without its extension, the
// texture's base name from its first '-' up to its second, then ext ("@crf250_frame.km" with
// "@bikes/crf250-blue-x.png" gives "@crf250_frame-blue.km"). Empty when the model name has no
// extension or the texture's base name fewer than two '-'.
std::string make_variant_path(const char* model, const char* texture, const char* ext);
// A part's model for a skin: the skin's variant model (then the same name in the skin's
// folder), never the plain one for a skin with a variant; else the plain model. NULL with
// "Warning: Can't load ..." when warn and nothing loads.
model_mesh* load_part_model(const char* model, const char* texture, int warn);
// The texture's normal map "_norm" (.seq, .png, .ppm), else the alternate name's; 0 when none
// or when the shader pipeline lacks the second texture unit.
uint32_t load_normal_map(const char* texture, const char* alternate);
// The same for the specular map "_spec", which needs a third texture unit.
uint32_t load_specular_map(const char* texture, const char* alternate);
