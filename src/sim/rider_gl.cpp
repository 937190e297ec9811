// The GL side of freeing a rider: its own race-number texture.
#include <GL/gl.h>

#include "resources/globals.h"
#include "sim/rider.h"

// Deletes the plate texture and takes its mip chain off the texture memory count.
void rider_release_plate_texture(rider* r) {
    GLuint id = r->plate_texture;
    glDeleteTextures(1, &id);
    texture_memory -= 87381;
    r->plate_texture = 0;
}
