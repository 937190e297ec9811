// The bikes' and rider's models, built in code from the catalogue's geometry: each bike stem's
// frame, forks, swingarm and plates, the two wheels, the rider's skinned body (nine bones at the
// catalogue's rest points), its first-person body and number, and the helmet. Every part is
// modelled in world feet on the bike's rest pose and stored relative to the body it follows, so
// the suspension and steering move the right pieces. Levels of detail come from the same code
// with fewer segments.
#pragma once

#include <string>
#include <vector>

#include "common/km_write.h"

struct bike_info;

// A rectangle of a texture atlas, in image coordinates (v down from the top), 0..1.
struct atlas_rect {
    float u0, v0, u1, v1;
};

// The regions the bike texture "@<stem>.png" is painted in (shared by every stem).
namespace bike_atlas {
inline constexpr atlas_rect plastic = {0.0f, 0.0f, 0.5f, 0.25f};        // main plastics, plain
inline constexpr atlas_rect shroud_art = {0.5f, 0.0f, 1.0f, 0.25f};     // shroud and tank sides
inline constexpr atlas_rect side_panel = {0.0f, 0.25f, 0.5f, 0.5f};     // side panels and fenders' sides
inline constexpr atlas_rect seat = {0.5f, 0.25f, 0.75f, 0.375f};
inline constexpr atlas_rect frame_metal = {0.75f, 0.25f, 1.0f, 0.375f};  // frame spars, swingarm
inline constexpr atlas_rect engine = {0.5f, 0.375f, 0.75f, 0.5f};       // cases and cylinder
inline constexpr atlas_rect engine_fins = {0.75f, 0.375f, 1.0f, 0.5f};  // cylinder head, radiators
inline constexpr atlas_rect exhaust = {0.0f, 0.5f, 0.25f, 0.625f};      // pipe, heat-blued
inline constexpr atlas_rect silencer = {0.25f, 0.5f, 0.5f, 0.625f};
inline constexpr atlas_rect chrome = {0.5f, 0.5f, 0.75f, 0.625f};       // fork tubes, bolts
inline constexpr atlas_rect black = {0.75f, 0.5f, 1.0f, 0.625f};        // rubber, grips, guards
inline constexpr atlas_rect plate_back = {0.0f, 0.625f, 0.25f, 0.75f};  // number plate grounds
inline constexpr atlas_rect fork_gold = {0.25f, 0.625f, 0.5f, 0.75f};   // coated fork legs
inline constexpr atlas_rect spring = {0.5f, 0.625f, 0.75f, 0.75f};      // shock spring
inline constexpr atlas_rect chain = {0.75f, 0.625f, 1.0f, 0.75f};
inline constexpr atlas_rect accent = {0.0f, 0.75f, 0.5f, 1.0f};         // second colour
inline constexpr atlas_rect alloy = {0.5f, 0.75f, 1.0f, 1.0f};          // clamps, bar, hubs
}  // namespace bike_atlas

// The regions of "@wheels.png".
namespace wheel_atlas {
inline constexpr atlas_rect tread = {0.0f, 0.0f, 1.0f, 0.5f};      // knobs, wrapped around
inline constexpr atlas_rect sidewall = {0.0f, 0.5f, 0.5f, 0.75f};
inline constexpr atlas_rect rim = {0.5f, 0.5f, 1.0f, 0.75f};
inline constexpr atlas_rect hub = {0.0f, 0.75f, 0.25f, 1.0f};
inline constexpr atlas_rect spoke = {0.25f, 0.75f, 0.5f, 1.0f};
inline constexpr atlas_rect disc = {0.5f, 0.75f, 0.75f, 1.0f};
inline constexpr atlas_rect sprocket = {0.75f, 0.75f, 1.0f, 1.0f};
}  // namespace wheel_atlas

// The regions of "@rider_body.png".
namespace gear_atlas {
inline constexpr atlas_rect jersey_front = {0.0f, 0.0f, 0.5f, 0.5f};
inline constexpr atlas_rect jersey_back = {0.5f, 0.0f, 1.0f, 0.5f};
inline constexpr atlas_rect sleeve = {0.0f, 0.5f, 0.25f, 0.75f};
inline constexpr atlas_rect cuff = {0.25f, 0.5f, 0.375f, 0.625f};
inline constexpr atlas_rect pants = {0.375f, 0.5f, 0.75f, 0.75f};
inline constexpr atlas_rect pants_knee = {0.75f, 0.5f, 1.0f, 0.75f};
inline constexpr atlas_rect boot = {0.0f, 0.75f, 0.375f, 1.0f};
inline constexpr atlas_rect boot_sole = {0.375f, 0.75f, 0.5f, 0.875f};
inline constexpr atlas_rect glove = {0.5f, 0.75f, 0.75f, 1.0f};
inline constexpr atlas_rect neck = {0.75f, 0.75f, 1.0f, 1.0f};
}  // namespace gear_atlas

// The regions of "@rider_head.png".
namespace helmet_atlas {
inline constexpr atlas_rect shell = {0.0f, 0.0f, 1.0f, 0.5f};       // wrapped around the shell
inline constexpr atlas_rect peak = {0.0f, 0.5f, 0.5f, 0.75f};
inline constexpr atlas_rect chin = {0.5f, 0.5f, 1.0f, 0.75f};
inline constexpr atlas_rect goggle_frame = {0.0f, 0.75f, 0.25f, 1.0f};
inline constexpr atlas_rect lens = {0.25f, 0.75f, 0.5f, 1.0f};
inline constexpr atlas_rect strap = {0.5f, 0.75f, 0.75f, 1.0f};
inline constexpr atlas_rect vents = {0.75f, 0.75f, 1.0f, 1.0f};
}  // namespace helmet_atlas

// How a bike stem differs in its shapes.
struct bike_style {
    bool two_stroke = false;   // expansion chamber and slim cylinder instead of header and big head
    float tank_rise = 0.0f;    // ft, the tank's top line
    float shroud_reach = 0.0f; // ft, how far the shrouds come forward
    float seat_drop = 0.0f;    // ft, the seat's rear end
    int shroud_shape = 0;      // 0..2: the shrouds' outline
};

// One model file to write, with its levels of detail (level 0 first).
struct model_file {
    std::string name;              // data name without '@', e.g. "crf250_frame.km"
    std::vector<km_model> levels;  // level k > 0 is written as "<stem>_lod<n>.km"
};

// Distances 2^n of the levels after the first: level 1 from 2^4 = 16 ft, level 2 from 2^5 ft.
// The chase camera is 11 ft from its own rider, which keeps the nearest level; a grid of 40
// seen from behind stands mostly beyond 32 ft.
inline constexpr int model_lod_exponents[2] = {4, 5};
// Levels written per model.
inline constexpr int model_level_count = 3;
// The builder's detail of each level: 0 full, 1 half the segments, 3 the outline (round tyres,
// no small parts).
inline constexpr int model_level_detail[model_level_count] = {0, 1, 3};

// The six models of one bike stem (frame, fork upper, fork lower, swingarm, side plates, front
// plate), each with its levels, for the row's geometry.
std::vector<model_file> bike_stem_models(const bike_info& b, const std::string& stem, const bike_style& style);
// The front and rear wheels.
std::vector<model_file> wheel_models(const bike_info& b);
// The rider's body, first-person body, number model and helmet.
std::vector<model_file> rider_models(const bike_info& b);
// Triangles of a model's level (every mesh).
int km_triangles(const km_model& m);
