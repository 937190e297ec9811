// What the OpenGL driver offers (identification, optional extensions, texture units and the
// extension entry points), the per-frame drawing counters, and the game's five GLSL programs,
// selected per draw through a slot table whose slot 0 is the fixed-function pipeline.
#pragma once

#include <SDL_opengl.h>

#include <string>

// Entry points of GL_ARB_multitexture.
#define GL_MULTITEXTURE_ENTRY_POINTS(X)                      \
    X(PFNGLACTIVETEXTUREARBPROC, glActiveTextureARB)         \
    X(PFNGLCLIENTACTIVETEXTUREARBPROC, glClientActiveTextureARB) \
    X(PFNGLMULTITEXCOORD1DARBPROC, glMultiTexCoord1dARB)     \
    X(PFNGLMULTITEXCOORD1DVARBPROC, glMultiTexCoord1dvARB)   \
    X(PFNGLMULTITEXCOORD1FARBPROC, glMultiTexCoord1fARB)     \
    X(PFNGLMULTITEXCOORD1FVARBPROC, glMultiTexCoord1fvARB)   \
    X(PFNGLMULTITEXCOORD1IARBPROC, glMultiTexCoord1iARB)     \
    X(PFNGLMULTITEXCOORD1IVARBPROC, glMultiTexCoord1ivARB)   \
    X(PFNGLMULTITEXCOORD1SARBPROC, glMultiTexCoord1sARB)     \
    X(PFNGLMULTITEXCOORD1SVARBPROC, glMultiTexCoord1svARB)   \
    X(PFNGLMULTITEXCOORD2DARBPROC, glMultiTexCoord2dARB)     \
    X(PFNGLMULTITEXCOORD2DVARBPROC, glMultiTexCoord2dvARB)   \
    X(PFNGLMULTITEXCOORD2FARBPROC, glMultiTexCoord2fARB)     \
    X(PFNGLMULTITEXCOORD2FVARBPROC, glMultiTexCoord2fvARB)   \
    X(PFNGLMULTITEXCOORD2IARBPROC, glMultiTexCoord2iARB)     \
    X(PFNGLMULTITEXCOORD2IVARBPROC, glMultiTexCoord2ivARB)   \
    X(PFNGLMULTITEXCOORD2SARBPROC, glMultiTexCoord2sARB)     \
    X(PFNGLMULTITEXCOORD2SVARBPROC, glMultiTexCoord2svARB)   \
    X(PFNGLMULTITEXCOORD3DARBPROC, glMultiTexCoord3dARB)     \
    X(PFNGLMULTITEXCOORD3DVARBPROC, glMultiTexCoord3dvARB)   \
    X(PFNGLMULTITEXCOORD3FARBPROC, glMultiTexCoord3fARB)     \
    X(PFNGLMULTITEXCOORD3FVARBPROC, glMultiTexCoord3fvARB)   \
    X(PFNGLMULTITEXCOORD3IARBPROC, glMultiTexCoord3iARB)     \
    X(PFNGLMULTITEXCOORD3IVARBPROC, glMultiTexCoord3ivARB)   \
    X(PFNGLMULTITEXCOORD3SARBPROC, glMultiTexCoord3sARB)     \
    X(PFNGLMULTITEXCOORD3SVARBPROC, glMultiTexCoord3svARB)   \
    X(PFNGLMULTITEXCOORD4DARBPROC, glMultiTexCoord4dARB)     \
    X(PFNGLMULTITEXCOORD4DVARBPROC, glMultiTexCoord4dvARB)   \
    X(PFNGLMULTITEXCOORD4FARBPROC, glMultiTexCoord4fARB)     \
    X(PFNGLMULTITEXCOORD4FVARBPROC, glMultiTexCoord4fvARB)   \
    X(PFNGLMULTITEXCOORD4IARBPROC, glMultiTexCoord4iARB)     \
    X(PFNGLMULTITEXCOORD4IVARBPROC, glMultiTexCoord4ivARB)   \
    X(PFNGLMULTITEXCOORD4SARBPROC, glMultiTexCoord4sARB)     \
    X(PFNGLMULTITEXCOORD4SVARBPROC, glMultiTexCoord4svARB)

// Entry points of GL_EXT_framebuffer_object.
#define GL_FRAMEBUFFER_ENTRY_POINTS(X)                                           \
    X(PFNGLISRENDERBUFFEREXTPROC, glIsRenderbufferEXT)                           \
    X(PFNGLBINDRENDERBUFFEREXTPROC, glBindRenderbufferEXT)                       \
    X(PFNGLDELETERENDERBUFFERSEXTPROC, glDeleteRenderbuffersEXT)                 \
    X(PFNGLGENRENDERBUFFERSEXTPROC, glGenRenderbuffersEXT)                       \
    X(PFNGLRENDERBUFFERSTORAGEEXTPROC, glRenderbufferStorageEXT)                 \
    X(PFNGLGETRENDERBUFFERPARAMETERIVEXTPROC, glGetRenderbufferParameterivEXT)   \
    X(PFNGLISFRAMEBUFFEREXTPROC, glIsFramebufferEXT)                             \
    X(PFNGLBINDFRAMEBUFFEREXTPROC, glBindFramebufferEXT)                         \
    X(PFNGLDELETEFRAMEBUFFERSEXTPROC, glDeleteFramebuffersEXT)                   \
    X(PFNGLGENFRAMEBUFFERSEXTPROC, glGenFramebuffersEXT)                         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSEXTPROC, glCheckFramebufferStatusEXT)           \
    X(PFNGLFRAMEBUFFERTEXTURE1DEXTPROC, glFramebufferTexture1DEXT)               \
    X(PFNGLFRAMEBUFFERTEXTURE2DEXTPROC, glFramebufferTexture2DEXT)               \
    X(PFNGLFRAMEBUFFERTEXTURE3DEXTPROC, glFramebufferTexture3DEXT)               \
    X(PFNGLFRAMEBUFFERRENDERBUFFEREXTPROC, glFramebufferRenderbufferEXT)         \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVEXTPROC, glGetFramebufferAttachmentParameterivEXT) \
    X(PFNGLGENERATEMIPMAPEXTPROC, glGenerateMipmapEXT)

// Entry points of GL_ARB_shader_objects.
#define GL_SHADER_OBJECT_ENTRY_POINTS(X)                             \
    X(PFNGLDELETEOBJECTARBPROC, glDeleteObjectARB)                   \
    X(PFNGLGETHANDLEARBPROC, glGetHandleARB)                         \
    X(PFNGLDETACHOBJECTARBPROC, glDetachObjectARB)                   \
    X(PFNGLCREATESHADEROBJECTARBPROC, glCreateShaderObjectARB)       \
    X(PFNGLSHADERSOURCEARBPROC, glShaderSourceARB)                   \
    X(PFNGLCOMPILESHADERARBPROC, glCompileShaderARB)                 \
    X(PFNGLCREATEPROGRAMOBJECTARBPROC, glCreateProgramObjectARB)     \
    X(PFNGLATTACHOBJECTARBPROC, glAttachObjectARB)                   \
    X(PFNGLLINKPROGRAMARBPROC, glLinkProgramARB)                     \
    X(PFNGLUSEPROGRAMOBJECTARBPROC, glUseProgramObjectARB)           \
    X(PFNGLVALIDATEPROGRAMARBPROC, glValidateProgramARB)             \
    X(PFNGLUNIFORM1FARBPROC, glUniform1fARB)                         \
    X(PFNGLUNIFORM2FARBPROC, glUniform2fARB)                         \
    X(PFNGLUNIFORM3FARBPROC, glUniform3fARB)                         \
    X(PFNGLUNIFORM4FARBPROC, glUniform4fARB)                         \
    X(PFNGLUNIFORM1IARBPROC, glUniform1iARB)                         \
    X(PFNGLUNIFORM2IARBPROC, glUniform2iARB)                         \
    X(PFNGLUNIFORM3IARBPROC, glUniform3iARB)                         \
    X(PFNGLUNIFORM4IARBPROC, glUniform4iARB)                         \
    X(PFNGLUNIFORM1FVARBPROC, glUniform1fvARB)                       \
    X(PFNGLUNIFORM2FVARBPROC, glUniform2fvARB)                       \
    X(PFNGLUNIFORM3FVARBPROC, glUniform3fvARB)                       \
    X(PFNGLUNIFORM4FVARBPROC, glUniform4fvARB)                       \
    X(PFNGLUNIFORM1IVARBPROC, glUniform1ivARB)                       \
    X(PFNGLUNIFORM2IVARBPROC, glUniform2ivARB)                       \
    X(PFNGLUNIFORM3IVARBPROC, glUniform3ivARB)                       \
    X(PFNGLUNIFORM4IVARBPROC, glUniform4ivARB)                       \
    X(PFNGLUNIFORMMATRIX2FVARBPROC, glUniformMatrix2fvARB)           \
    X(PFNGLUNIFORMMATRIX3FVARBPROC, glUniformMatrix3fvARB)           \
    X(PFNGLUNIFORMMATRIX4FVARBPROC, glUniformMatrix4fvARB)           \
    X(PFNGLGETOBJECTPARAMETERFVARBPROC, glGetObjectParameterfvARB)   \
    X(PFNGLGETOBJECTPARAMETERIVARBPROC, glGetObjectParameterivARB)   \
    X(PFNGLGETINFOLOGARBPROC, glGetInfoLogARB)                       \
    X(PFNGLGETATTACHEDOBJECTSARBPROC, glGetAttachedObjectsARB)       \
    X(PFNGLGETUNIFORMLOCATIONARBPROC, glGetUniformLocationARB)       \
    X(PFNGLGETACTIVEUNIFORMARBPROC, glGetActiveUniformARB)           \
    X(PFNGLGETUNIFORMFVARBPROC, glGetUniformfvARB)                   \
    X(PFNGLGETUNIFORMIVARBPROC, glGetUniformivARB)                   \
    X(PFNGLGETSHADERSOURCEARBPROC, glGetShaderSourceARB)

// Entry points of GL_ARB_vertex_shader (the vertex attributes).
#define GL_VERTEX_SHADER_ENTRY_POINTS(X)                                 \
    X(PFNGLVERTEXATTRIB1DARBPROC, glVertexAttrib1dARB)                   \
    X(PFNGLVERTEXATTRIB1DVARBPROC, glVertexAttrib1dvARB)                 \
    X(PFNGLVERTEXATTRIB1FARBPROC, glVertexAttrib1fARB)                   \
    X(PFNGLVERTEXATTRIB1FVARBPROC, glVertexAttrib1fvARB)                 \
    X(PFNGLVERTEXATTRIB1SARBPROC, glVertexAttrib1sARB)                   \
    X(PFNGLVERTEXATTRIB1SVARBPROC, glVertexAttrib1svARB)                 \
    X(PFNGLVERTEXATTRIB2DARBPROC, glVertexAttrib2dARB)                   \
    X(PFNGLVERTEXATTRIB2DVARBPROC, glVertexAttrib2dvARB)                 \
    X(PFNGLVERTEXATTRIB2FARBPROC, glVertexAttrib2fARB)                   \
    X(PFNGLVERTEXATTRIB2FVARBPROC, glVertexAttrib2fvARB)                 \
    X(PFNGLVERTEXATTRIB2SARBPROC, glVertexAttrib2sARB)                   \
    X(PFNGLVERTEXATTRIB2SVARBPROC, glVertexAttrib2svARB)                 \
    X(PFNGLVERTEXATTRIB3DARBPROC, glVertexAttrib3dARB)                   \
    X(PFNGLVERTEXATTRIB3DVARBPROC, glVertexAttrib3dvARB)                 \
    X(PFNGLVERTEXATTRIB3FARBPROC, glVertexAttrib3fARB)                   \
    X(PFNGLVERTEXATTRIB3FVARBPROC, glVertexAttrib3fvARB)                 \
    X(PFNGLVERTEXATTRIB3SARBPROC, glVertexAttrib3sARB)                   \
    X(PFNGLVERTEXATTRIB3SVARBPROC, glVertexAttrib3svARB)                 \
    X(PFNGLVERTEXATTRIB4NBVARBPROC, glVertexAttrib4NbvARB)               \
    X(PFNGLVERTEXATTRIB4NIVARBPROC, glVertexAttrib4NivARB)               \
    X(PFNGLVERTEXATTRIB4NSVARBPROC, glVertexAttrib4NsvARB)               \
    X(PFNGLVERTEXATTRIB4NUBARBPROC, glVertexAttrib4NubARB)               \
    X(PFNGLVERTEXATTRIB4NUBVARBPROC, glVertexAttrib4NubvARB)             \
    X(PFNGLVERTEXATTRIB4NUIVARBPROC, glVertexAttrib4NuivARB)             \
    X(PFNGLVERTEXATTRIB4NUSVARBPROC, glVertexAttrib4NusvARB)             \
    X(PFNGLVERTEXATTRIB4BVARBPROC, glVertexAttrib4bvARB)                 \
    X(PFNGLVERTEXATTRIB4DARBPROC, glVertexAttrib4dARB)                   \
    X(PFNGLVERTEXATTRIB4DVARBPROC, glVertexAttrib4dvARB)                 \
    X(PFNGLVERTEXATTRIB4FARBPROC, glVertexAttrib4fARB)                   \
    X(PFNGLVERTEXATTRIB4FVARBPROC, glVertexAttrib4fvARB)                 \
    X(PFNGLVERTEXATTRIB4IVARBPROC, glVertexAttrib4ivARB)                 \
    X(PFNGLVERTEXATTRIB4SARBPROC, glVertexAttrib4sARB)                   \
    X(PFNGLVERTEXATTRIB4SVARBPROC, glVertexAttrib4svARB)                 \
    X(PFNGLVERTEXATTRIB4UBVARBPROC, glVertexAttrib4ubvARB)               \
    X(PFNGLVERTEXATTRIB4UIVARBPROC, glVertexAttrib4uivARB)               \
    X(PFNGLVERTEXATTRIB4USVARBPROC, glVertexAttrib4usvARB)               \
    X(PFNGLVERTEXATTRIBPOINTERARBPROC, glVertexAttribPointerARB)         \
    X(PFNGLENABLEVERTEXATTRIBARRAYARBPROC, glEnableVertexAttribArrayARB) \
    X(PFNGLDISABLEVERTEXATTRIBARRAYARBPROC, glDisableVertexAttribArrayARB) \
    X(PFNGLBINDATTRIBLOCATIONARBPROC, glBindAttribLocationARB)           \
    X(PFNGLGETACTIVEATTRIBARBPROC, glGetActiveAttribARB)                 \
    X(PFNGLGETATTRIBLOCATIONARBPROC, glGetAttribLocationARB)             \
    X(PFNGLGETVERTEXATTRIBDVARBPROC, glGetVertexAttribdvARB)             \
    X(PFNGLGETVERTEXATTRIBFVARBPROC, glGetVertexAttribfvARB)             \
    X(PFNGLGETVERTEXATTRIBIVARBPROC, glGetVertexAttribivARB)             \
    X(PFNGLGETVERTEXATTRIBPOINTERVARBPROC, glGetVertexAttribPointervARB)

#define GL_CAPS_DECLARE_ENTRY_POINT(type, name) type name;

// The driver's identification, its optional extensions and their entry points.
struct gl_capabilities {
    std::string vendor;      // GL_VENDOR, "NULL" when the driver gives none
    std::string renderer;    // GL_RENDERER, "NULL" when the driver gives none
    std::string version;     // GL_VERSION, "NULL" when the driver gives none
    std::string extensions;  // GL_EXTENSIONS, "NULL" when the driver gives none
    int sgis_generate_mipmap;    // GL_SGIS_generate_mipmap
    int ext_framebuffer_object;  // GL_EXT_framebuffer_object
    int arb_multitexture;        // GL_ARB_multitexture
    int arb_fragment_shader;     // GL_ARB_fragment_shader: set while shader programs are in use
    int arb_vertex_shader;       // GL_ARB_vertex_shader
    int arb_shader_objects;      // GL_ARB_shader_objects (the programs need its functions too)
    int texture_units;           // 1 unless GL_ARB_multitexture gives more
    // Entry points: fetched only for extensions the driver lists (the platform lookup hands out
    // stubs for any name), NULL otherwise.
    GL_MULTITEXTURE_ENTRY_POINTS(GL_CAPS_DECLARE_ENTRY_POINT)
    GL_FRAMEBUFFER_ENTRY_POINTS(GL_CAPS_DECLARE_ENTRY_POINT)
    GL_SHADER_OBJECT_ENTRY_POINTS(GL_CAPS_DECLARE_ENTRY_POINT)
    GL_VERTEX_SHADER_ENTRY_POINTS(GL_CAPS_DECLARE_ENTRY_POINT)
};

#undef GL_CAPS_DECLARE_ENTRY_POINT

// The probed driver (valid after gl_init_extensions).
extern gl_capabilities gl_caps;

// 1 when name occurs in the blank-separated list as a whole word.
int extension_listed(const char* extensions, const char* name);

// Probes the current context: strings, extension flags, texture units and entry points.
void gl_init_extensions();

// ---- drawing counters ----

// Per-frame drawing counters, reset at the start of each world render and shown by the HUD.
struct render_statistics {
    int model_polygons;   // model triangles drawn
    int model_vertices;   // model vertices drawn
    int billboards;       // billboards drawn
    int texture_changes;  // texture binds that changed the bound texture
    int shader_changes;   // shader program switches
};
// This frame's drawing counters.
extern render_statistics render_stats;

// ---- shader programs ----

inline constexpr int shader_slot_count = 6;

// One program slot: the program object and its two shader objects, 0 when none.
struct shader_slot {
    GLhandleARB program;
    GLhandleARB vertex;
    GLhandleARB fragment;
};

// Slot 0 is the fixed-function pipeline; 1..5 hold "lit", "env", "norm_lit", "norm_env" and
// "norm_spec_lit".
extern shader_slot shader_slots[shader_slot_count];
// The slot whose program is current.
extern int shader_current;

// Builds the five programs when both shader flags are set; 1 on success. On failure nothing is
// left and both shader flags are cleared, so every renderer takes its fixed-function path.
int shaders_init();
// Compiles and links one program into a slot; 1 on success. On failure every slot is emptied.
int shader_build(const char* name, int slot, const char* vertex_source, const char* fragment_source);
// Makes a slot's program current (0..5), counting a switch, unless it already is.
void shader_use(int slot);
// The program object of slots 1..5, else 0.
GLhandleARB shader_program(int slot);
// Uploads the eye-to-world rotation (nine floats, transposed) as "envmat" of "env" and "norm_env".
void shader_set_envmat(const float* matrix);
// Detaches and deletes the objects of every slot.
void shaders_delete_all();

// Test seam: replaces the fragment source of one slot 1..5 for the next shaders_init (NULL restores).
void shader_fragment_source_for_tests(int slot, const char* source);
