// The terrain's backend over OpenGL: textures through the texture cache and plain uploads,
// and the framebuffer object used for compositing ground textures.
#include <SDL_opengl.h>

#include "resources/gl_caps.h"
#include "resources/texture.h"
#include "render/terrain_visual.h"

namespace {

// Set while a framebuffer object exists: ground textures then get their mipmaps from it.
bool framebuffer_in_use = false;

// Uploads every level of an RGB chain into the bound texture.
void upload_levels(const unsigned char* chain, int width, int height) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int level = 0;; level++) {
        glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, chain);
        if (width == 1 && height == 1)
            break;
        chain += size_t(width) * height * 3;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
    }
}

uint32_t gl_texture_load(const char* name) { return texture_load(name); }

// Shading pieces are only ever drawn into ground textures at one texel per height sample or
// larger, never minified: their level 0 is all that is uploaded.
void upload_level0(const unsigned char* chain, int width, int height) {
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, chain);
}

uint32_t gl_texture_create(const unsigned char* chain, int width, int height, int ground) {
    if (!ground) {
        GLuint id = 0;
        glGenTextures(1, &id);
        glBindTexture(GL_TEXTURE_2D, id);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        upload_level0(chain, width, height);
        glBindTexture(GL_TEXTURE_2D, 0);
        texture_memory += width * height * 3;
        return id;
    }
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Composited textures need mipmaps made after each render: by the framebuffer extension,
    // else by automatic generation; without either they are sampled nearest.
    GLint min_filter = GL_NEAREST;
    if (framebuffer_in_use) {
        min_filter = GL_LINEAR_MIPMAP_NEAREST;
    } else if (gl_caps.sgis_generate_mipmap) {
        glTexParameteri(GL_TEXTURE_2D, GL_GENERATE_MIPMAP_SGIS, GL_TRUE);
        min_filter = GL_LINEAR_MIPMAP_NEAREST;
    }
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, min_filter);
    upload_levels(chain, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
    texture_memory += int(mip_chain_bytes(width, height, 3));
    return id;
}

void gl_texture_replace(uint32_t id, const unsigned char* chain, int width, int height) {
    glBindTexture(GL_TEXTURE_2D, id);
    upload_level0(chain, width, height);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gl_texture_delete(uint32_t id) {
    GLuint name = id;
    glDeleteTextures(1, &name);
}

uint32_t gl_framebuffer_create() {
    if (!gl_caps.ext_framebuffer_object || !gl_caps.glGenFramebuffersEXT || !terrain_detail_settings.use_framebuffer_objects)
        return 0;
    GLuint id = 0;
    gl_caps.glGenFramebuffersEXT(1, &id);
    framebuffer_in_use = id != 0;
    return id;
}

void gl_framebuffer_delete(uint32_t id) {
    GLuint name = id;
    if (gl_caps.glDeleteFramebuffersEXT)
        gl_caps.glDeleteFramebuffersEXT(1, &name);
    framebuffer_in_use = false;
}

unsigned long gl_texture_memory() { return (unsigned long)texture_memory; }

const terrain_backend gl_backend = {
    .texture_load = gl_texture_load,
    .texture_create = gl_texture_create,
    .texture_replace = gl_texture_replace,
    .texture_delete = gl_texture_delete,
    .framebuffer_create = gl_framebuffer_create,
    .framebuffer_delete = gl_framebuffer_delete,
    .texture_memory = gl_texture_memory,
};

}  // namespace

const terrain_backend* terrain_gl_backend() { return &gl_backend; }
