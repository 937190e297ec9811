// Collision shapes: spheres with their own contact friction, spring and damping, loaded from
// ".shp" files, cached by data name and copied once per object that uses them.
#pragma once

#include <cstdint>

// One sphere of a shape.
struct shape_sphere {
    float x, y, z;  // centre, in the shape's frame (a copy's owner writes world positions)
    float radius;
    float mu;       // friction coefficient
    float k;        // spring constant, lbf/ft
    float c;        // damping constant, lbf·s/ft
};

// A shape: one allocation holding the record, its spheres and its name.
struct shape {
    const char* name;              // the data name it was loaded from
    int32_t count;                 // spheres
    shape_sphere* spheres;
    const shape* template_shape;   // the cached shape a copy was made from; NULL in the cache
    float bounding_radius;         // largest |centre| + radius, 0 without spheres
};

// A per-object copy of a cached shape; its owner frees it with free() as one allocation.
using shape_instance = shape;

// Spheres a ".shp" file may declare; larger counts are refused before anything is allocated.
inline constexpr int32_t shape_sphere_limit = 100000;

// The range a value read from a ".shp" file must lie in: low < (or <=) value <= high.
struct shape_bound {
    float low, high;
    bool low_open;     // the low end itself is outside
    const char* unit;  // for the warning, with its leading space
};

// What a real object's sphere can have. A sphere outside them (one of radius 1e6 ft fills every
// cell of the statue grid and holds every rider) makes the whole file refused with a warning.
inline constexpr shape_bound shape_position_bound = {-100.0f, 100.0f, false, " ft"};  // each of x, y, z
inline constexpr shape_bound shape_radius_bound = {0.0f, 50.0f, true, " ft"};
inline constexpr shape_bound shape_friction_bound = {0.0f, 10.0f, false, ""};
inline constexpr shape_bound shape_spring_bound = {0.0f, 1.0e7f, true, " lbf/ft"};
inline constexpr shape_bound shape_damping_bound = {0.0f, 1.0e6f, false, " lbf s/ft"};
// Spring and damping of a sphere together at least this: a contact's give is 1 / (k h + c) for a
// tick of h, which for a sphere softer still is beyond a float and throws the solver off.
inline constexpr float shape_spring_damping_min = 1.0e-3f;

// The cached shape of that exact data name, else loaded from its ".shp" file; NULL when the
// file is missing or does not read (nothing is cached or printed then), or when a value lies
// outside its bound (then a warning naming the file and the value goes to the console, once).
const shape* load_shape(const char* name);
// A fresh copy of the named shape whose template is the cached shape; NULL as load_shape.
shape_instance* new_shape_instance(const char* name);
// The data name a shape was loaded from.
const char* shape_name(const shape* s);
// The shape's bounding radius.
float shape_radius(const shape* s);

// Test seam: frees the cached shapes (instances made from them must be gone) and the cache.
void shape_reset_for_tests();
