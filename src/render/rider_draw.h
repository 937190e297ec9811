// Drawing one rider: the bike's parts at their bodies' poses and the rider posed on it (see
// render/rider_pose.h), in a lit pass with base, normal and specular maps and an additive
// reflection pass of the reflective meshes.
//
// The world renderer calls draw_rider once per rider in its rider passes, with the camera's
// modelview current (world to eye), the projection set, depth testing on, the sun's light set up
// as for the rest of the world and sound_listener.eye holding the eye (for the models' level of
// detail); shader programs, when in use, have their "envmat" uploaded for this view. The call
// sets what it needs itself (lighting, material, blending, texture units, programs) and leaves:
// the modelview as it found it, lighting off, blending on with (ONE, ONE), texturing on unit 0
// with MODULATE and the environment texture bound, units 1 and 2 disabled, the fixed-function
// program current, the colour white. Under "--super-debug" (debug_level 2) it draws the robot
// line's markers last, leaving texturing and blending off.
#pragma once

#include <cstdint>

#include <ode/ode.h>

struct rider;
struct rider_visual;

// The alpha the rider is drawn with: 1 except while the world renderer fades a rider.
extern float rider_alpha;

// Draws one rider with its visual. view_kind 0 normal; 1 the camera rides on this bike with the
// rider hidden; 2 the camera rides on it in first person (see rider_parts_drawn). eye is the
// camera's world position (reflections). environment_texture is the track's shine texture (0:
// no reflection pass). The physics bodies are only read.
void draw_rider(const rider* r, const rider_visual* v, int view_kind, const float eye[3],
                uint32_t environment_texture);
// Pushes the modelview and multiplies in the body's pose; gives the pose back as floats.
void push_body_matrix(dBodyID body, float position[3], float rotation[9]);
// Binds the lit pass's textures: base on unit 0; with shaders the normal map on unit 1 and the
// specular map on unit 2 (only with a normal map), and the program that uses them.
void bind_bike_textures(uint32_t base, uint32_t normal, uint32_t specular);
// With shaders: the normal map on unit 1 and the reflection program that uses it.
void bind_reflection_normal_map(uint32_t normal);
// Inside an open quad list: a black square of half size 1.5 at p's height and two squares of
// half size 1 in the colour at p.y + offset and p.y - offset, each in both windings.
void draw_path_marker(const float p[3], const float colour[3], float offset);
