// The one physics world of the game: ODE start-up and shutdown, the world with its gravity and
// the contact group that every one-tick contact joint and motor lives in.
#pragma once

#include <ode/ode.h>

// Length of one simulation tick, seconds (128 ticks a second).
inline constexpr float tick_length = 1.0f / 128.0f;
// Gravity along y, ft/s².
inline constexpr float world_gravity_y = -32.0f;

// The world, 0 before physics_init.
extern dWorldID physics_world;
// The contact group, emptied after every world step; 0 before physics_init.
extern dJointGroupID contact_group;

// Starts ODE (messages to the log), checks that it is the double-precision build and creates
// the world and the contact group. 0 with a log line when the library is not double precision.
int physics_init();
// Destroys the group and the world and closes ODE; safe to call without physics_init.
void physics_shutdown();
// 1 when the ODE library reports the double-precision configuration.
int physics_double_precision();
// One world step of tick_length, then the contact group emptied.
void physics_step();
