// The GL side of a rider's visual: its own race-number texture.
#include "render/rider_visual.h"

#include <SDL_opengl.h>

#include "resources/globals.h"

void rider_visual_release_plate(rider_visual* v) {
    if (!v->plate_texture)
        return;
    GLuint id = v->plate_texture;
    glDeleteTextures(1, &id);
    // The plate's whole mip chain, as its upload counted it.
    texture_memory -= 87381;
    v->plate_texture = 0;
}

void rider_visual_free(rider_visual* v) {
    rider_visual_release_plate(v);
    *v = rider_visual{};
}
