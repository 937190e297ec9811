/*
 * Draws a rider as a set of rigid parts and skinned models, twice over the same geometry.
 * draw_rider chooses the parts for the view, poses the skeleton once and runs draw_pass first lit
 * with alpha blending, then unlit with additive blending for reflections. The parts take their
 * matrices from the physics bodies, the skinned models from the skeleton. The passes share
 * OpenGL's texture state, so the binding helpers must hand back unit 0 as the active unit.
 */
#include "render/rider_draw.h"

#include <SDL_opengl.h>

#include <cmath>

#include "platform/core.h"
#include "platform/vec.h"
#include "render/rider_pose.h"
#include "render/rider_visual.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "sim/rider.h"

float rider_alpha = 1.0f;

namespace {

bool shaders_on() { return gl_caps.arb_fragment_shader != 0; }
// Both the entry point and a second unit are needed before a normal map can be bound beside the
// base texture.
bool multitexture() { return gl_caps.glActiveTextureARB != nullptr && gl_caps.texture_units >= 2; }

void active_unit(GLenum unit) {
    // Without the entry point there is just one unit, which is current already.
    if (gl_caps.glActiveTextureARB)
        gl_caps.glActiveTextureARB(unit);
}

// A unit's texture, or the unit disabled for 0.
void unit_texture(GLenum unit, uint32_t id) {
    // Leaves this unit active, so callers have to switch back to unit 0 before binding a base
    // texture.
    active_unit(unit);
    if (id) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, id);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// Works on whichever unit is active, which its callers make unit 0.
void base_texture(uint32_t id) {
    if (id) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, id);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

// The rotation is stored column after column, as OpenGL wants it, so its three columns go in with
// a 0 after each and the position becomes the fourth. The caller must pop the matrix.
void push_pose(const body_pose& p) {
    const float* m = p.rotation;
    const GLfloat matrix[16] = {m[0], m[1], m[2], 0.0f, m[3], m[4], m[5], 0.0f,
                                m[6], m[7], m[8], 0.0f, p.position[0], p.position[1], p.position[2], 1.0f};
    glPushMatrix();
    glMultMatrixf(matrix);
}

// One rigid part on its body, in the lit or the reflection pass.
void draw_part(model_mesh* model, dBodyID body, const float eye[3], bool reflective) {
    // Returning before the push keeps pushes and pops paired.
    if (!model || (reflective && !model_has_reflective(model)))
        return;
    float position[3], rotation[9];
    push_body_matrix(body, position, rotation);
    if (reflective)
        model_draw_reflective(model, eye, position, rotation);
    else
        model_draw(model, eye, position, rotation);
    glPopMatrix();
}

// A skinned model (body, first-person body, number) drawn in world coordinates by its bones.
void draw_skinned(model_mesh* model, const rider* r, const rider_skeleton& s, const float eye[3], bool reflective) {
    if (!model || (reflective && !model_has_reflective(model)))
        return;
    // The rest positions of the bones are handed over as one flat run of floats, three to a bone.
    const float* rest = &r->info.bone_points[0][0];
    if (reflective)
        model_draw_reflective_meshes(model, eye, s.body.position, s.body.rotation, rest, s.translations,
                                     s.matrices, rider_bone_count);
    else
        model_draw_meshes(model, eye, s.body.position, s.body.rotation, rest, s.translations, s.matrices,
                          rider_bone_count);
}

void draw_helmet(model_mesh* model, const rider_skeleton& s, const float eye[3], bool reflective) {
    if (!model || (reflective && !model_has_reflective(model)))
        return;
    // The head has no physics body of its own here, so its pose comes from the skeleton.
    push_pose(s.head);
    if (reflective)
        model_draw_reflective(model, eye, s.head.position, s.head.rotation);
    else
        model_draw(model, eye, s.head.position, s.head.rotation);
    glPopMatrix();
}

// Both passes draw the same parts in the same order; the lit pass binds textures and maps, the
// reflection pass only each set's normal map.
// maps 0 leaves out the normal and specular maps (a rider drawn at a coarser level, too small
// for them to show).
void draw_pass(const rider* r, const rider_visual* v, uint32_t parts, const rider_skeleton& s, const float eye[3],
               bool reflective, bool maps) {
    const auto set = [&](uint32_t base, uint32_t normal, uint32_t specular) {
        // Zeroed maps also steer the binding functions to their programs without normal mapping.
        if (!maps)
            normal = specular = 0;
        if (reflective)
            bind_reflection_normal_map(normal);
        else
            bind_bike_textures(base, normal, specular);
    };
    set(v->bike_texture, v->bike_normal_map, v->bike_specular_map);
    if (parts & part_frame)
        draw_part(v->frame_model, r->bodies[body_frame], eye, reflective);
    if (parts & part_fork_upper)
        draw_part(v->fork_upper_model, r->bodies[body_fork_upper], eye, reflective);
    if (parts & part_fork_lower)
        draw_part(v->fork_lower_model, r->bodies[body_fork_lower], eye, reflective);
    if (parts & part_swingarm)
        draw_part(v->swingarm_model, r->bodies[body_swingarm], eye, reflective);
    // Either wheel's bit draws both wheels, since they share one texture set.
    if (parts & (part_front_wheel | part_rear_wheel)) {
        set(v->wheel_texture, v->wheel_normal_map, v->wheel_specular_map);
        draw_part(v->front_wheel_model, r->bodies[body_front_wheel], eye, reflective);
        draw_part(v->rear_wheel_model, r->bodies[body_rear_wheel], eye, reflective);
    }
    // The first-person body wins if both bits are set, so two bodies are never drawn over each
    // other.
    model_mesh* body = (parts & part_body_fp) ? v->body_fp_model : (parts & part_body) ? v->body_model : nullptr;
    if (body) {
        set(v->body_texture, v->body_normal_map, v->body_specular_map);
        draw_skinned(body, r, s, eye, reflective);
    }
    if ((parts & part_helmet) && v->head_model) {
        set(v->helmet_texture, v->helmet_normal_map, v->helmet_specular_map);
        draw_helmet(v->head_model, s, eye, reflective);
    }
    // The plates carry only the number picture, with no maps.
    if (!reflective)
        bind_bike_textures(v->plate_texture, 0, 0);
    else
        bind_reflection_normal_map(0);
    // These two are drawn without a test because rider_parts_drawn sets the plate bits for every
    // view. The front plate follows the upper fork, the side plates the frame.
    draw_part(v->front_plate_model, r->bodies[body_fork_upper], eye, reflective);
    draw_part(v->side_plates_model, r->bodies[body_frame], eye, reflective);
    if (parts & part_rider_plate)
        draw_skinned(v->rider_plate_model, r, s, eye, reflective);
}

void draw_robot_line(const rider* r) {
    const growable_array& line = r->robot_line;
    // The array is untyped, so its element size is checked before the cast below relies on it.
    if (!line.data || line.count <= 0 || line.element_size != int32_t(sizeof(line_point)))
        return;
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_BLEND);
    glBegin(GL_QUADS);
    const line_point* points = static_cast<const line_point*>(line.data);
    for (int32_t i = 0; i < line.count; i++) {
        const line_point& lp = points[i];
        const float p[3] = {lp.x, lp.y, lp.z};
        static const float target[3] = {1.0f, 0.9f, 0.1f};
        static const float airborne[3] = {0.2f, 0.5f, 1.0f};
        static const float grounded[3] = {0.1f, 0.9f, 0.3f};
        const bool is_target = i == r->target_index;
        // The sign bit of the speed marks an airborne point, so even -0.0 counts as airborne,
        // which a comparison with 0 would miss.
        const float* colour = is_target ? target : std::signbit(lp.speed) ? airborne : grounded;
        draw_path_marker(p, colour, is_target ? 0.25f : 0.125f);
    }
    glEnd();
}

}  // namespace

// Leaves one matrix on the modelview stack that the caller must pop after drawing.
void push_body_matrix(dBodyID body, float position[3], float rotation[9]) {
    body_pose p;
    body_pose_of(body, &p);
    push_pose(p);
    copy3(p.position, position);
    for (int i = 0; i < 9; i++)
        rotation[i] = p.rotation[i];
}

void bind_bike_textures(uint32_t base, uint32_t normal, uint32_t specular) {
    if (shaders_on() && multitexture()) {
        // A specular map without a normal map is not bound, in step with the program chosen below.
        if (gl_caps.texture_units >= 3)
            unit_texture(GL_TEXTURE2_ARB, normal ? specular : 0);
        unit_texture(GL_TEXTURE1_ARB, normal);
        active_unit(GL_TEXTURE0_ARB);
        const bool with_specular = normal && specular && gl_caps.texture_units >= 3;
        // Program 5 uses both maps, 3 the normal map and 1 just the base. With two units a
        // specular map is ignored and 3 is used.
        shader_use(with_specular ? 5 : normal ? 3 : 1);
    }
    base_texture(base);
}

void bind_reflection_normal_map(uint32_t normal) {
    // Without shaders nothing changes, and the environment texture on unit 0 serves every part.
    if (!shaders_on() || !multitexture())
        return;
    unit_texture(GL_TEXTURE1_ARB, normal);
    active_unit(GL_TEXTURE0_ARB);
    shader_use(normal ? 4 : 2);
}

void draw_path_marker(const float p[3], const float colour[3], float offset) {
    // Eight vertices make two quads in opposite order, so one of them faces the viewer from either
    // side even with culling on.
    const auto square = [&](float half, float y) {
        glVertex3f(p[0] - half, y, p[2] - half);
        glVertex3f(p[0] + half, y, p[2] - half);
        glVertex3f(p[0] + half, y, p[2] + half);
        glVertex3f(p[0] - half, y, p[2] + half);
        glVertex3f(p[0] - half, y, p[2] + half);
        glVertex3f(p[0] + half, y, p[2] + half);
        glVertex3f(p[0] + half, y, p[2] - half);
        glVertex3f(p[0] - half, y, p[2] - half);
    };
    glColor3f(0.0f, 0.0f, 0.0f);
    // Half a unit wider than the coloured squares, the black one shows as a border round them. The
    // offsets above and below keep them from fighting with it for depth.
    square(1.5f, p[1]);
    glColor3f(colour[0], colour[1], colour[2]);
    square(1.0f, p[1] + offset);
    square(1.0f, p[1] - offset);
}

void draw_rider(const rider* r, const rider_visual* v, int view_kind, const float eye[3],
                uint32_t environment_texture) {
    if (!r || !v)
        return;
    const uint32_t parts = rider_parts_drawn(view_kind, r->crash_timer, v->body_fp_model != nullptr);
    rider_skeleton s;
    // Posed once for both passes, so the reflection falls exactly on the lit surface.
    pose_rider(r, &s);
    // The maps only while the frame is drawn at its nearest level (the camera's own and its
    // neighbours): farther off the per-pixel lighting costs the most and shows the least.
    bool maps = true;
    if (v->frame_model) {
        body_pose frame;
        body_pose_of(r->bodies[body_frame], &frame);
        // The detail choice returns the model itself when the nearest level is wanted, so
        // comparing pointers is enough. With no frame model the maps stay on.
        maps = model_lod_for(v->frame_model, frame.position) == v->frame_model;
    }

    glEnable(GL_LIGHTING);
    // The fade goes in through the material's alpha, because with lighting on the current colour
    // is not used.
    const GLfloat material[4] = {1.0f, 1.0f, 1.0f, rider_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    draw_pass(r, v, parts, s, eye, false, maps);

    glDisable(GL_LIGHTING);
    glBlendFunc(GL_ONE, GL_ONE);
    if (shaders_on() && multitexture() && gl_caps.texture_units >= 3)
        unit_texture(GL_TEXTURE2_ARB, 0);
    active_unit(GL_TEXTURE0_ARB);
    // Bound once for the whole pass, as bind_reflection_normal_map leaves unit 0's texture alone.
    base_texture(environment_texture);
    // With no environment texture the additive pass would add untextured colour to the rider, so
    // it is left out.
    if (environment_texture)
        draw_pass(r, v, parts, s, eye, true, maps);

    if (shaders_on() && multitexture()) {
        unit_texture(GL_TEXTURE1_ARB, 0);
        active_unit(GL_TEXTURE0_ARB);
        // Back to the fixed-function pipeline, or later drawing would run through the last program
        // bound.
        shader_use(0);
    }
    base_texture(environment_texture);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    if (debug_level >= 2)
        draw_robot_line(r);
}
