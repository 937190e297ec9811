// ODE as a library: its one start-up and shutdown per process, with its messages sent to the log
// and the double-precision check, and the tick and gravity every race world steps with. The
// worlds themselves (ODE world and contact group) are race worlds' (sim/world.h).
#pragma once

#include <ode/ode.h>

// Length of one simulation tick, seconds (128 ticks a second).
inline constexpr float tick_length = 1.0f / 128.0f;
// Gravity along y, ft/s².
inline constexpr float world_gravity_y = -32.0f;

// Starts ODE once (messages to the log) and checks that it is the double-precision build; safe to
// call again. 0 with a log line when it cannot start or is not double precision.
int physics_init();
// Closes ODE; call it after every race world is destroyed. Safe to call without physics_init.
void physics_shutdown();
// 1 when the ODE library reports the double-precision configuration.
int physics_double_precision();
