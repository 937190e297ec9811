// The GL half of the lighting: the fog.
#include <SDL_opengl.h>

#include "render/track_visual.h"

void lighting_apply_fog(const lighting_state* light) {
    glFogi(GL_FOG_MODE, GL_EXP);
    glFogf(GL_FOG_DENSITY, light->fog_density);
    glFogfv(GL_FOG_COLOR, light->fog_colour);
}
