// The game's GLSL programs (GLSL 1.10 on the compatibility context's built-in state) and the slot
// table that selects them.
#include <cstring>

#include "platform/core.h"
#include "resources/gl_caps.h"

shader_slot shader_slots[shader_slot_count];
// Holds a slot number, not a program handle. It has to change together with the program GL has in
// use, because shader_use skips the GL call when the numbers agree.
int shader_current = 0;

namespace {

// What the programs keep beside the slot table.
struct shader_state {
    // Cached "envmat" locations of "env" and "norm_env", -1 until looked up.
    GLint envmat_location_env = -1;
    GLint envmat_location_norm_env = -1;
    const char* fragment_override[shader_slot_count] = {};  // tests' sources, NULL for the game's
};
// Initialised at compile time, so no other static initialiser can see it half set up.
constinit shader_state shaders;

// ---- sources ----

// Light 0 as a directional light on the front material, with the ambient terms folded together.
#define LIT_VARYINGS                 \
    "varying vec3 normal;\n"         \
    "varying vec3 light_dir;\n"      \
    "varying vec4 eye_pos;\n"        \
    "varying vec4 diffuse;\n"        \
    "varying vec4 ambient;\n"

// The light's position is already in eye space and only its xyz is used, as a direction. The two
// ambient products can add up to an alpha of 2, hence the clamp to 1.
#define LIT_VERTEX_BODY                                                                        \
    "    normal = gl_NormalMatrix * gl_Normal;\n"                                              \
    "    light_dir = normalize(gl_LightSource[0].position.xyz);\n"                             \
    "    eye_pos = gl_ModelViewMatrix * gl_Vertex;\n"                                          \
    "    diffuse = gl_FrontMaterial.diffuse * gl_LightSource[0].diffuse;\n"                    \
    "    ambient = gl_FrontMaterial.ambient * gl_LightSource[0].ambient\n"                     \
    "            + gl_LightModel.ambient * gl_FrontMaterial.ambient;\n"                        \
    "    ambient.a = min(ambient.a, 1.0);\n"                                                   \
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"                                                \
    "    gl_Position = ftransform();\n"

// Makes the tangent orthogonal to n, and turns the normal map's texel into eye space.
#define NORMAL_MAP_PERTURB                                                     \
    "    vec3 t = normalize(tangent - n * dot(n, tangent));\n"                 \
    "    vec3 b = cross(n, t);\n"                                              \
    "    vec3 m = texture2D(nmap, gl_TexCoord[0].st).xyz * 2.0 - 1.0;\n"       \
    "    n = normalize(t * m.x + b * m.y + n * m.z);\n"

// ndl and rdl from n, both 0 on the unlit side.
#define LIT_TERMS                                                                        \
    "    vec3 l = normalize(light_dir);\n"                                               \
    "    float ndl = dot(n, l);\n"                                                       \
    "    float rdl = max(dot(reflect(normalize(eye_pos.xyz / eye_pos.w), n), l), 0.0);\n" \
    "    if (ndl < 0.0) {\n"                                                             \
    "        ndl = 0.0;\n"                                                               \
    "        rdl = 0.0;\n"                                                               \
    "    }\n"                                                                            \
    "    vec4 colour = (ambient + diffuse * ndl) * texture2D(tex, gl_TexCoord[0].st);\n"

// Exponential fog by the fragment's depth over w, mixing from the fog colour.
#define FOG_OUTPUT                                                                           \
    "    float z = gl_FragCoord.z / gl_FragCoord.w;\n"                                       \
    "    float fog = clamp(exp2(-1.4426950408889634 * gl_Fog.density * z), 0.0, 1.0);\n"    \
    "    gl_FragColor = vec4(mix(gl_Fog.color.rgb, colour.rgb, fog), colour.a);\n"

// pow(0, e) is undefined in GLSL; no reflected light is no highlight.
#define SPECULAR_POWER "    float highlight = rdl > 0.0 ? pow(rdl, exponent) : 0.0;\n"

// Both stages take their varyings from the same macro, because a varying declared with different
// types in the two stages would not link.
const char lit_vertex[] =
    LIT_VARYINGS
    "void main() {\n"
    LIT_VERTEX_BODY
    "}\n";

// The pieces depend on each other's locals, so their order is fixed: LIT_TERMS needs n and leaves
// rdl and colour, SPECULAR_POWER needs rdl and exponent and leaves highlight, and FOG_OUTPUT
// writes the final colour.
const char lit_fragment[] =
    LIT_VARYINGS
    "uniform sampler2D tex;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    LIT_TERMS
    "    float exponent = gl_FrontMaterial.shininess;\n"
    SPECULAR_POWER
    "    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb * highlight;\n"
    FOG_OUTPUT
    "}\n";

// The tangent arrives as the texture coordinate of unit 1, so a mesh drawn with this program must
// supply it there. It is used by both "norm_lit" and "norm_spec_lit".
const char norm_lit_vertex[] =
    LIT_VARYINGS
    "varying vec3 tangent;\n"
    "void main() {\n"
    LIT_VERTEX_BODY
    "    tangent = gl_NormalMatrix * gl_MultiTexCoord1.xyz;\n"
    "}\n";

// The normal is perturbed before LIT_TERMS so that diffuse and highlight both see the bumped
// surface. A texel of (0.5, 0.5, 1) decodes to (0, 0, 1) and leaves n as it was.
const char norm_lit_fragment[] =
    LIT_VARYINGS
    "varying vec3 tangent;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    NORMAL_MAP_PERTURB
    LIT_TERMS
    "    float exponent = gl_FrontMaterial.shininess;\n"
    SPECULAR_POWER
    "    colour.rgb += gl_FrontMaterial.specular.rgb * gl_LightSource[0].specular.rgb * highlight;\n"
    FOG_OUTPUT
    "}\n";

// The specular map replaces the material's specular colour with its rgb, and its alpha sets the
// exponent: 0.5 gives 64.125. Full alpha gives 128.125, which passes the threshold and selects the
// material's shininess instead; in an 8-bit map 254 gives about 127.62 and does not.
const char norm_spec_lit_fragment[] =
    LIT_VARYINGS
    "varying vec3 tangent;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform sampler2D smap;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    NORMAL_MAP_PERTURB
    LIT_TERMS
    "    vec4 s = texture2D(smap, gl_TexCoord[0].st);\n"
    "    float exponent = s.a * 128.0 + 0.125;\n"
    "    if (exponent >= 127.875)\n"
    "        exponent = gl_FrontMaterial.shininess;\n"
    SPECULAR_POWER
    "    colour.rgb += s.rgb * gl_LightSource[0].specular.rgb * highlight;\n"
    FOG_OUTPUT
    "}\n";

#define ENV_VARYINGS          \
    "varying vec3 normal;\n"  \
    "varying vec4 eye_pos;\n"

// The polar map: straight up at the centre, the horizon at radius 0.25, straight down at 0.5.
#define ENV_LOOKUP                                                              \
    "    vec3 v = normalize(envmat * reflect(eye, n));\n"                       \
    "    float h = length(v.xz);\n"                                             \
    "    vec2 across = h > 0.0 ? v.xz / h : vec2(0.0);\n"                        \
    "    vec2 st = 0.5 + across * acos(clamp(v.y, -1.0, 1.0)) / 6.283185307179586;\n" \
    "    gl_FragColor = texture2D(tex, st) * gl_Color;\n"

// The colour has to be passed on by hand, since a vertex program replaces the fixed-function
// colour path. No texture coordinate is written: the fragment stage derives its own from the
// reflection.
const char env_vertex[] =
    ENV_VARYINGS
    "void main() {\n"
    "    normal = gl_NormalMatrix * gl_Normal;\n"
    "    eye_pos = gl_ModelViewMatrix * gl_Vertex;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// The view ray is reflected in eye space and envmat then turns it into the world, where y is up. A
// world direction of (1, 0, 0) has acos(0) / 2pi = 0.25 and reads the map at (0.75, 0.5). No
// lighting or fog is applied.
const char env_fragment[] =
    ENV_VARYINGS
    "uniform sampler2D tex;\n"
    "uniform mat3 envmat;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    "    vec3 eye = eye_pos.xyz / eye_pos.w;\n"
    ENV_LOOKUP
    "}\n";

// Unlike env_vertex it passes a texture coordinate on, which only the normal map lookup uses.
const char norm_env_vertex[] =
    ENV_VARYINGS
    "varying vec3 tangent;\n"
    "void main() {\n"
    "    normal = gl_NormalMatrix * gl_Normal;\n"
    "    eye_pos = gl_ModelViewMatrix * gl_Vertex;\n"
    "    tangent = gl_NormalMatrix * gl_MultiTexCoord1.xyz;\n"
    "    gl_FrontColor = gl_Color;\n"
    "    gl_TexCoord[0] = gl_MultiTexCoord0;\n"
    "    gl_Position = ftransform();\n"
    "}\n";

// Here eye is not divided by w. The reflection scales with its input and is normalised afterwards,
// so a positive w does not change the direction.
const char norm_env_fragment[] =
    ENV_VARYINGS
    "varying vec3 tangent;\n"
    "uniform sampler2D tex;\n"
    "uniform sampler2D nmap;\n"
    "uniform mat3 envmat;\n"
    "void main() {\n"
    "    vec3 n = normalize(normal);\n"
    NORMAL_MAP_PERTURB
    "    vec3 eye = eye_pos.xyz;\n"
    ENV_LOOKUP
    "}\n";

struct program_source {
    const char* name;
    const char* vertex;
    const char* fragment;
};

// The index is the slot number. shaders_init and shader_set_envmat name slots 2 to 5 by literal
// number, so reordering the rows means changing those too.
constexpr program_source program_sources[shader_slot_count] = {
    {nullptr, nullptr, nullptr},
    {"lit", lit_vertex, lit_fragment},
    {"env", env_vertex, env_fragment},
    {"norm_lit", norm_lit_vertex, norm_lit_fragment},
    {"norm_env", norm_env_vertex, norm_env_fragment},
    {"norm_spec_lit", norm_lit_vertex, norm_spec_lit_fragment},
};

// Writes an object's info log, when it has one, to the platform log.
void log_info(const char* status, const char* name, GLhandleARB object) {
    GLint length = 0;
    gl_caps.glGetObjectParameterivARB(object, GL_OBJECT_INFO_LOG_LENGTH_ARB, &length);
    // The length counts the terminator, so 1 is an empty log.
    if (length <= 1)
        return;
    std::string text(static_cast<size_t>(length), '\0');
    GLsizei written = 0;
    gl_caps.glGetInfoLogARB(object, length, &written, text.data());
    // GL reports the written count without the terminator. If that count is zero or out of range,
    // everything but the last byte is kept: a length of 20 gives 19 characters.
    text.resize(static_cast<size_t>(written > 0 && written < length ? written : length - 1));
    log_printf("%s for %s:\n%s\n", status, name, text.c_str());
}

// Compiles one shader object; its handle is stored in *handle before anything can fail.
int compile(GLenum type, const char* source, GLhandleARB* handle, const char* status,
            const char* name) {
    *handle = gl_caps.glCreateShaderObjectARB(type);
    if (!*handle)
        return 0;
    // The null length array tells GL that the source ends at its terminator.
    gl_caps.glShaderSourceARB(*handle, 1, &source, nullptr);
    gl_caps.glCompileShaderARB(*handle);
    // Logged before the status is read, so warnings from a successful compile are recorded as
    // well.
    log_info(status, name, *handle);
    GLint ok = 0;
    gl_caps.glGetObjectParameterivARB(*handle, GL_OBJECT_COMPILE_STATUS_ARB, &ok);
    return ok ? 1 : 0;
}

// Sets a sampler uniform of one slot's program to a texture unit, when the program has it.
void set_sampler(int slot, const char* name, int unit) {
    // glUniform1iARB writes to the program in use, so the slot is selected first. The
    // fixed-function pipeline is current again afterwards, and each switch counts in render_stats.
    shader_use(slot);
    GLint location = gl_caps.glGetUniformLocationARB(shader_slots[slot].program, name);
    // The location is -1 when the linked program has no such active uniform, which can happen with
    // a replaced fragment source.
    if (location >= 0)
        gl_caps.glUniform1iARB(location, unit);
    shader_use(0);
}

// Checks each shader entry point that this file calls, so the code behind it can call them without
// testing again.
bool shader_functions_present() {
    return gl_caps.arb_shader_objects && gl_caps.glCreateShaderObjectARB &&
           gl_caps.glShaderSourceARB && gl_caps.glCompileShaderARB &&
           gl_caps.glGetObjectParameterivARB && gl_caps.glGetInfoLogARB &&
           gl_caps.glCreateProgramObjectARB && gl_caps.glAttachObjectARB &&
           gl_caps.glLinkProgramARB && gl_caps.glUseProgramObjectARB &&
           gl_caps.glDetachObjectARB && gl_caps.glDeleteObjectARB &&
           gl_caps.glGetUniformLocationARB && gl_caps.glUniform1iARB &&
           gl_caps.glUniformMatrix3fvARB;
}

}  // namespace

namespace {

// Detaches and deletes one slot's objects.
void delete_slot(shader_slot& slot) {
    // An empty slot makes no GL calls at all, so this also works when the entry points were never
    // fetched.
    if (slot.program) {
        // GL keeps a deleted shader object alive while it is attached to a program, hence the
        // detach first.
        if (slot.vertex)
            gl_caps.glDetachObjectARB(slot.program, slot.vertex);
        if (slot.fragment)
            gl_caps.glDetachObjectARB(slot.program, slot.fragment);
        gl_caps.glDeleteObjectARB(slot.program);
    }
    if (slot.vertex)
        gl_caps.glDeleteObjectARB(slot.vertex);
    if (slot.fragment)
        gl_caps.glDeleteObjectARB(slot.fragment);
    // Zeroed handles make a second delete do nothing.
    slot = shader_slot{};
}

}  // namespace

void shaders_delete_all() {
    for (shader_slot& slot : shader_slots)
        delete_slot(slot);
    // Nothing is left to draw with but the fixed-function pipeline.
    if (shader_current != 0 && gl_caps.glUseProgramObjectARB)
        gl_caps.glUseProgramObjectARB(0);
    shader_current = 0;
    // A uniform location belongs to one linked program, and a rebuilt program may place "envmat"
    // elsewhere, so both are looked up afresh.
    shaders.envmat_location_env = -1;
    shaders.envmat_location_norm_env = -1;
}

// Replaces whatever the slot held. A failed compile or link empties all the slots, not just this
// one, so a partial set of programs does not remain. A bad slot number or absent functions return
// 0 before any slot is touched.
int shader_build(const char* name, int slot, const char* vertex_source, const char* fragment_source) {
    if (slot < 1 || slot >= shader_slot_count || !shader_functions_present())
        return 0;
    shader_slot& s = shader_slots[slot];
    // The old program is taken out of use before it is deleted. This goes straight to GL, so it
    // does not count as a shader change.
    if (shader_current == slot) {
        gl_caps.glUseProgramObjectARB(0);
        shader_current = 0;
    }
    delete_slot(s);
    // If the vertex stage fails, the fragment stage is not tried. The handles are already in the
    // slot by then, so the cleanup finds the failed objects too.
    if (!compile(GL_VERTEX_SHADER_ARB, vertex_source, &s.vertex, "vertex shader status", name) ||
        !compile(GL_FRAGMENT_SHADER_ARB, fragment_source, &s.fragment, "fragment shader status", name)) {
        shaders_delete_all();
        return 0;
    }
    s.program = gl_caps.glCreateProgramObjectARB();
    if (!s.program) {
        shaders_delete_all();
        return 0;
    }
    gl_caps.glAttachObjectARB(s.program, s.vertex);
    gl_caps.glAttachObjectARB(s.program, s.fragment);
    gl_caps.glLinkProgramARB(s.program);
    log_info("link status", name, s.program);
    GLint linked = 0;
    gl_caps.glGetObjectParameterivARB(s.program, GL_OBJECT_LINK_STATUS_ARB, &linked);
    if (!linked) {
        shaders_delete_all();
        return 0;
    }
    return 1;
}

int shaders_init() {
    if (!gl_caps.arb_fragment_shader || !gl_caps.arb_vertex_shader)
        return 0;
    bool built = shader_functions_present();
    if (built) {
        shaders_delete_all();
        // Stops at the first failure, when shader_build has already emptied the slots.
        for (int slot = 1; slot < shader_slot_count && built; slot++) {
            const program_source& p = program_sources[slot];
            const char* override_source = shaders.fragment_override[slot];
            const char* fragment = override_source ? override_source : p.fragment;
            built = shader_build(p.name, slot, p.vertex, fragment) == 1;
        }
    }
    if (!built) {
        // With the flags cleared, another shaders_init returns 0 at once until gl_init_extensions
        // sets them again.
        gl_caps.arb_fragment_shader = 0;
        gl_caps.arb_vertex_shader = 0;
        return 0;
    }
    // Samplers start at unit 0, which is what "tex" uses and why it is not set. Renderers have to
    // bind the normal map on unit 1 and the specular map on unit 2.
    set_sampler(3, "nmap", 1);
    set_sampler(4, "nmap", 1);
    set_sampler(5, "nmap", 1);
    set_sampler(5, "smap", 2);
    return 1;
}

// An out-of-range slot is ignored and the current program stays. Selecting a slot that was never
// built uses program 0, the fixed-function pipeline, yet still records that slot as current.
void shader_use(int slot) {
    if (slot < 0 || slot >= shader_slot_count || slot == shader_current)
        return;
    if (gl_caps.glUseProgramObjectARB)
        gl_caps.glUseProgramObjectARB(shader_slots[slot].program);
    shader_current = slot;
    // Going back to slot 0 counts too, so one draw with a program that then returns to slot 0 adds
    // two.
    render_stats.shader_changes++;
}

GLhandleARB shader_program(int slot) {
    if (slot < 1 || slot >= shader_slot_count)
        return 0;
    return shader_slots[slot].program;
}

void shader_set_envmat(const float* matrix) {
    // The input is read row by row, while GLSL takes columns when the transpose flag is GL_FALSE.
    // So matrix[1], row 0 and column 1, moves to transposed[3], the top of the second column.
    float transposed[9];
    for (int row = 0; row < 3; row++)
        for (int column = 0; column < 3; column++)
            transposed[column * 3 + row] = matrix[row * 3 + column];
    // Pairs each slot that has "envmat" with its cached location. The pointer lets the loop store
    // the result of the first lookup back into the shared state.
    struct {
        int slot;
        GLint* location;
    } const targets[] = {{2, &shaders.envmat_location_env}, {4, &shaders.envmat_location_norm_env}};
    for (const auto& target : targets) {
        // Slots without a program are skipped, so the call makes no GL calls when the shaders
        // failed to build.
        GLhandleARB program = shader_slots[target.slot].program;
        if (!program)
            continue;
        shader_use(target.slot);
        // A program without the uniform stays at -1: it is asked again on the next call and
        // nothing is uploaded.
        if (*target.location == -1)
            *target.location = gl_caps.glGetUniformLocationARB(program, "envmat");
        if (*target.location != -1)
            gl_caps.glUniformMatrix3fvARB(*target.location, 1, GL_FALSE, transposed);
    }
    // Ends on the fixed-function pipeline whichever slot was current before, so a caller must
    // select its program after this call, not before.
    shader_use(0);
}

// Only the pointer is kept, so the text must outlive the next shaders_init. Programs already built
// do not change, and shaders_delete_all leaves the replacement in place.
void shader_fragment_source_for_tests(int slot, const char* source) {
    if (slot >= 1 && slot < shader_slot_count)
        shaders.fragment_override[slot] = source;
}
