/*
 * Probes the OpenGL driver and keeps the result in the global gl_caps, beside the zeroed drawing
 * counters. gl_init_extensions reads the driver's strings first, since the flags come from
 * searching the extension list, and the flags then decide which groups of entry points are
 * fetched. It needs a current context, and must run before code that reads the flags or calls
 * through the pointers.
 */
#include "resources/gl_caps.h"

#include <SDL.h>

#include <cstring>

#include "platform/core.h"
#include "resources/model.h"

gl_capabilities gl_caps;
render_statistics render_stats = {};

int extension_listed(const char* extensions, const char* name) {
    if (!extensions || !name || !*name)
        return 0;
    size_t length = strlen(name);
    // A hit inside a longer name is passed over and the search resumes one character on: "GL_A" in
    // "GL_AB GL_A" fails at the first place and matches at the second.
    for (const char* at = strstr(extensions, name); at; at = strstr(at + 1, name)) {
        // The first test also keeps at[-1] from reading before the start of the list.
        bool starts = at == extensions || at[-1] == ' ';
        bool ends = at[length] == '\0' || at[length] == ' ';
        if (starts && ends)
            return 1;
    }
    return 0;
}

namespace {

std::string gl_string(GLenum which) {
    const GLubyte* text = glGetString(which);
    return text ? reinterpret_cast<const char*>(text) : "NULL";
}

// The platform's lookup, as a typed pointer.
template <typename F>
void fetch(F& entry, const char* name) {
    entry = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

}  // namespace

void gl_init_extensions() {
    // Starting from zeros keeps flags and pointers of an earlier probe from surviving into this
    // one.
    gl_caps = gl_capabilities{};
    gl_caps.vendor = gl_string(GL_VENDOR);
    gl_caps.renderer = gl_string(GL_RENDERER);
    gl_caps.version = gl_string(GL_VERSION);
    gl_caps.extensions = gl_string(GL_EXTENSIONS);
    model_set_list_functions(mesh_compile_list, mesh_delete_list);
    const char* list = gl_caps.extensions.c_str();
    gl_caps.sgis_generate_mipmap = extension_listed(list, "GL_SGIS_generate_mipmap");
    gl_caps.ext_framebuffer_object = extension_listed(list, "GL_EXT_framebuffer_object");
    gl_caps.arb_multitexture = extension_listed(list, "GL_ARB_multitexture");
    gl_caps.arb_fragment_shader = extension_listed(list, "GL_ARB_fragment_shader");
    gl_caps.arb_vertex_shader = extension_listed(list, "GL_ARB_vertex_shader");
    gl_caps.arb_shader_objects = extension_listed(list, "GL_ARB_shader_objects");
    gl_caps.texture_units = 1;
    if (gl_caps.arb_multitexture) {
        // Preset, so that 1 stands if the query writes nothing.
        GLint units = 1;
        glGetIntegerv(GL_MAX_TEXTURE_UNITS_ARB, &units);
        gl_caps.texture_units = units;
        log_printf("%d texture units\n", units);
    }
    // The lookup returns a stub even for names the driver lacks, so only listed extensions are
    // fetched; everything else stays NULL and is never called.
#define GL_CAPS_FETCH(type, name) fetch(gl_caps.name, #name);
    if (gl_caps.arb_multitexture) {
        GL_MULTITEXTURE_ENTRY_POINTS(GL_CAPS_FETCH)
    }
    if (gl_caps.ext_framebuffer_object) {
        GL_FRAMEBUFFER_ENTRY_POINTS(GL_CAPS_FETCH)
    }
    if (gl_caps.arb_shader_objects) {
        GL_SHADER_OBJECT_ENTRY_POINTS(GL_CAPS_FETCH)
    }
    if (gl_caps.arb_vertex_shader) {
        GL_VERTEX_SHADER_ENTRY_POINTS(GL_CAPS_FETCH)
    }
#undef GL_CAPS_FETCH
}
