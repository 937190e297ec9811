// Single-precision reads of ODE bodies: ODE keeps doubles, the game computes in float, and these
// are the conversions every part of the simulation makes the same way.
#pragma once

#include <ode/ode.h>

#include "platform/vec.h"

// Three ODE values as floats.
inline void to_float3(const dReal* v, float out[3]) {
    out[0] = float(v[0]);
    out[1] = float(v[1]);
    out[2] = float(v[2]);
}

// Column k of a body's rotation: its own axis k in world coordinates.
inline void body_axis(dBodyID body, int k, float out[3]) {
    const dReal* m = dBodyGetRotation(body);
    out[0] = float(m[k]);
    out[1] = float(m[4 + k]);
    out[2] = float(m[8 + k]);
}

// World position of a point given in a body's own coordinates.
inline void body_point(dBodyID body, const float p[3], float out[3]) {
    dVector3 w;
    dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
    to_float3(w, out);
}

// Velocity of a body at a world point; zero without a body.
inline void body_point_velocity(dBodyID body, const float p[3], float out[3]) {
    if (!body) {
        out[0] = out[1] = out[2] = 0;
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    to_float3(v, out);
}

// A body's position and linear velocity as float vectors.
inline vec3 body_position(dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    return {float(p[0]), float(p[1]), float(p[2])};
}
inline vec3 body_velocity(dBodyID body) {
    const dReal* v = dBodyGetLinearVel(body);
    return {float(v[0]), float(v[1]), float(v[2])};
}
