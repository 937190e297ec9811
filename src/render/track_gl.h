// The GL side of the loaded track: the terrain's texture backend over the current context and
// the track's fog.
#pragma once

#include "track/lighting.h"
#include "track/terrain.h"

// The backend over the current OpenGL context and the texture cache.
const terrain_backend* terrain_gl_backend();
// Sets the OpenGL fog (exponential) from the loaded light; needs a GL context.
void lighting_apply_fog(const lighting_state* light);
