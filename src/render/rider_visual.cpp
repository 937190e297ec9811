// The GL side of a rider's visual: its own race-number texture.
#include "render/rider_visual.h"

#include <SDL_opengl.h>

#include "platform/core.h"
#include "resources/texture.h"
#include "resources/texture.h"

void rider_visual_release_plate(rider_visual* v) {
    if (!v->plate_texture)
        return;
    GLuint id = v->plate_texture;
    // The upload counted every level of its RGBA chain; the same bytes come off again, whatever
    // size the plate was made at.
    GLint width = 0, height = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glBindTexture(GL_TEXTURE_2D, 0);
    if (width > 0 && height > 0)
        texture_memory -= int(mip_chain_bytes(width, height, 4));
    glDeleteTextures(1, &id);
    v->plate_texture = 0;
}

void rider_visual_free(rider_visual* v) {
    rider_visual_release_plate(v);
    *v = rider_visual{};
}
