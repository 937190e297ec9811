// Crashes: the crash start, the ejection test, the thrown rider's tethers, the remount and the
// feet of a crashed rider. The step-facing functions (rider_crash_start, rider_ejection_check,
// rider_crash_constraints, tether_constraint, rider_remount_step, rider_feet_step) are declared
// with the rider step; these are the helpers the renderer and the packed state also use.
#pragma once

#include <ode/ode.h>

#include "sim/rider.h"
#include "sim/rider_step.h"

// Ticks a crash lasts once the rider body has come to rest; crash_timer starts here.
inline constexpr int crash_duration = 512;

// Keeps point p within radius of centre c (a point of body): a point at or beyond the radius is
// put on the sphere and its velocity along the radius becomes that of the body at c. In place.
void limit_point_reach(dBodyID body, const float c[3], float radius, float p[3], float v[3]);
// Keeps point p on the positive side of the plane through q with unit normal m: a point behind
// it is put onto it and its velocity along m becomes that of the body at that point. In place.
void limit_point_plane(dBodyID body, const float q[3], const float m[3], float p[3], float v[3]);
// World positions of both feet and their dab weights (0..1): on the pegs while riding, on the
// ground while dabbing, the simulated feet while crashed. Either weight may be NULL.
void rider_feet_targets(const rider* r, float out_a[3], float* weight_a, float out_b[3], float* weight_b);
