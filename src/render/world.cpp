// The world view: projection and first-person eye, the flaggers, the sky box, the terrain, the
// riders' two passes, the statues, the billboards and the lens flares, in the order the frame
// needs (sky and terrain without a depth test, the terrain far to near; everything after it
// against the depth the terrain wrote).
#include "render/world.h"

#include <SDL_opengl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "render/rider_draw.h"
#include "render/rider_visual.h"
#include "render/terrain_draw.h"
#include "resources/detail.h"
#include "resources/gl_caps.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/view.h"
#include "sim/physics.h"
#include "sim/rider.h"

// Draws one frame of a race from a given camera, with render_world leading the other functions
// through it. World_visual carries what lasts from frame to frame, such as the pictures the
// flaggers show and the turned statue frames, and must be set up by world_visual_init before the
// first frame. Set_projection leaves the frustum slopes and viewport size in globals that the
// culling and the lens flares read, so it has to run before them. The drawing steps also hand GL
// state to one another: the depth function, blend function and matrix set by one are relied on by
// the next.
world_render_settings world_settings;
world_phase_times world_phases;

namespace {
// With profiling on, each step waits for the GL to finish and adds its time to its phase.
std::chrono::steady_clock::time_point phase_start;
// A negative phase starts the clock without charging the elapsed time to anything. Later marks add
// the time since the previous mark, so a phase marked twice in a frame, as the riders' is, gets
// the sum of both stretches.
void phase_mark(int phase) {
    if (!world_settings.profile)
        return;
    // GL calls may return before their work is done; without this wait the cost of one phase would
    // be measured in a later one.
    glFinish();
    const auto now = std::chrono::steady_clock::now();
    if (phase >= 0)
        world_phases.ms[phase] += std::chrono::duration<double, std::milli>(now - phase_start).count();
    phase_start = now;
}
}  // namespace

namespace {

// The world-to-camera rotation of a view (row-major, columns right, up, back) as a GL matrix.
void view_matrix(const float view[9], float m[16]) {
    // The elements are copied in storage order from a row-major array into a column-major one,
    // which transposes the rotation. The transpose of a rotation is its inverse, so camera x
    // becomes the dot product of right and the world vector. No translation goes in: render_world
    // applies the eye's offset separately, so that the sky can be drawn without it.
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++)
            m[c * 4 + r] = view[c * 3 + r];
        m[c * 4 + 3] = 0.0f;
    }
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

// A row-major 3 x 3 orientation (columns side, up, forward) as a GL matrix at a position.
void orientation_matrix(const float o[9], float m[16]) {
    // Here the indices are swapped on reading, so the rotation keeps its sense and takes model
    // space to world space, the opposite direction to view_matrix.
    for (int c = 0; c < 3; c++) {
        for (int r = 0; r < 3; r++)
            m[c * 4 + r] = o[r * 3 + c];
        m[c * 4 + 3] = 0.0f;
    }
    m[12] = m[13] = m[14] = 0.0f;
    m[15] = 1.0f;
}

// Id 0 means no picture and is neither stopped nor started. Equal ids return early so that a
// running animation is not restarted from the current tick.
void texture_switch(uint32_t old_id, uint32_t new_id, int tick) {
    if (old_id == new_id)
        return;
    if (old_id)
        texture_anim_stop(old_id);
    if (new_id)
        texture_anim_start(new_id, tick);
}

}  // namespace

void world_visual_init(world_visual* w, track_visual* visual, const track_state* t) {
    *w = world_visual{};
    // The pointer is stored, not copied, so the track's visual has to outlive this record or be
    // given to it again.
    w->track = visual;
    const track_objects& o = t->objects;
    w->flagger_alert.assign(o.flaggers.size(), 0);
    w->gate_flags.assign(size_t(std::max(t->timing.checkpoint_count, 0)), 0);
    const size_t n = o.billboards.size();
    w->keys.assign(n, 0);
    // The first n entries take the list made by billboards_order and the next n serve its sort as
    // a second buffer. The extra entry leaves room for the closing -1 even when there are no
    // billboards.
    w->sort_indices.assign(2 * n + 1, -1);
    w->spans.assign(n, billboard_span{});
    w->flare_screen.assign(2 * t->light.flares.size(), 0.0f);
    w->flare_visibility.assign(t->light.flares.size(), 0.0f);
    w->statue_orientations.resize(9 * o.statues.size());
    // The frames are copied because statue_frame overwrites them while turning statues; the
    // track's own records stay as loaded.
    for (size_t i = 0; i < o.statues.size(); i++)
        memcpy(&w->statue_orientations[9 * i], o.statues[i].orientation, sizeof(float) * 9);
    w->statue_faced.assign(o.statues.size(), 0);
    // This gives the start flagger a place to be drawn at before flaggers_update first moves it,
    // and for good on a track without a lap sequence, where that function returns at once.
    if (o.start_flagger.billboard >= 0 && size_t(o.start_flagger.billboard) < n) {
        const billboard& b = o.billboards[size_t(o.start_flagger.billboard)];
        set3(w->start_flagger_position, b.x, b.y, b.z);
    }
}

// ---- projection and the first-person eye ----

void set_projection(int width, int height) {
    float tx, ty;
    projection_extents(width, height, world_settings.fov, &tx, &ty);
    // The slopes are kept for cone_of and draw_lens_flares, which have to agree with the
    // projection matrix loaded here.
    frustum_tx = tx;
    frustum_ty = ty;
    // A window shrunk to nothing still gives a viewport of at least one pixel each way.
    viewport_width = std::max(width, 1);
    viewport_height = std::max(height, 1);
    glViewport(0, 0, viewport_width, viewport_height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // glFrustum wants the extents on the near plane, so the slopes are multiplied by 0.25. That
    // factor has to equal view_near, or the picture and the culling would disagree about the edges
    // of the view.
    glFrustum(-tx * 0.25, tx * 0.25, -ty * 0.25, ty * 0.25, view_near, view_far);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// The eye lies on a line between two points in the body's own axes, chosen by height: 0 gives a, 1
// gives b, and 0.5 gives about (0, 0.78, -0.80). Height is not clamped, so values outside 0 to 1
// continue along the line.
void first_person_eye(const float p[3], const float R[12], float height, float angle_degrees, float eye[3],
                      float view[9]) {
    static constexpr float a[3] = {0.0f, 0.5f, -0.4f}, b[3] = {0.0f, 1.0583830f, -1.1933695f};
    float local[3];
    for (int i = 0; i < 3; i++)
        local[i] = a[i] + (b[i] - a[i]) * height;
    // R is in ODE's layout, three rows of four with the last of each row as padding, hence the
    // stride of 4 here against 3 in view.
    for (int i = 0; i < 3; i++)
        eye[i] = p[i] + R[i * 4 + 0] * local[0] + R[i * 4 + 1] * local[1] + R[i * 4 + 2] * local[2];
    const float angle = angle_degrees * pi_f / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    // The up and back axes turn about the right axis, which stays as it is. At 0 degrees the view
    // follows the body; at 90 the back axis becomes the body's up, and as the camera looks along
    // minus back, it looks straight down. Positive angles therefore lower the gaze.
    for (int i = 0; i < 3; i++) {
        const float y = R[i * 4 + 1], z = R[i * 4 + 2];
        view[i * 3 + 0] = R[i * 4 + 0];
        view[i * 3 + 1] = c * y - s * z;
        view[i * 3 + 2] = s * y + c * z;
    }
}

void render_first_person_view(world_visual* w, const race_world* world, const world_race_view* race, const rider* r,
                              int camera_slot) {
    const dBodyID body = rider_body(r);
    const dReal* p = dBodyGetPosition(body);
    const dReal* R = dBodyGetRotation(body);
    // The values are narrowed one by one because dReal may be double, depending on how ODE was
    // built.
    float pf[3], Rf[12], eye[3], view[9];
    for (int i = 0; i < 3; i++)
        pf[i] = float(p[i]);
    for (int i = 0; i < 12; i++)
        Rf[i] = float(R[i]);
    first_person_eye(pf, Rf, world_settings.first_person_height, world_settings.first_person_angle, eye, view);
    const dReal* v = dBodyGetLinearVel(body);
    // render_world sets the listener's eye and axes but not its velocity, so the velocity of the
    // body carrying the camera is passed on here.
    set3(sound_listener.velocity, float(v[0]), float(v[1]), float(v[2]));
    render_world(w, world, race, eye, view, camera_slot);
}

// A weighted mean of the height samples around a point: full weight inside radius r, then falling
// in a straight line to nothing one spacing further out. With spacing 1 and r = 2, a sample at
// distance 2.5 counts (1 + 2 - 2.5) / 1 = 0.5. The sloping edge keeps the result from jumping as
// samples enter or leave the circle.
float smoothed_ground_height(const terrain* t, float x, float z, float r) {
    const float s = t->spacing;
    const int last = t->samples_per_side - 1;
    // Converting a float beyond the range of int is undefined in C++, so far-off positions are
    // limited before the cast.
    const auto index = [](float v) { return int(clampf(v, -1e8f, 1e8f)); };
    const int i0 = index(std::floor((x - r) / s)), i1 = index(std::ceil((x + r) / s));
    const int j0 = index(std::floor((z - r) / s)), j1 = index(std::ceil((z + r) / s));
    // Indices past the border read the nearest edge sample, as if the edge height went on
    // outwards; the weight still comes from the unclamped position. The row offset is computed in
    // 64 bits so that a large grid cannot overflow the product.
    const auto sample = [&](int i, int j) {
        return t->heights[int64_t(std::clamp(j, 0, last)) * t->samples_per_side + std::clamp(i, 0, last)];
    };
    float sum = 0.0f, total = 0.0f;
    for (int j = j0; j <= j1; j++)
        for (int i = i0; i <= i1; i++) {
            const float dx = float(i) * s - x, dz = float(j) * s - z;
            const float e = dx * dx + dz * dz;
            float weight = 0.0f;
            if (e < r * r)
                weight = 1.0f;
            else if (e < (s + r) * (s + r))
                weight = (s + r - std::sqrt(e)) / s;
            if (weight != 0.0f) {
                sum += weight * sample(i, j);
                total += weight;
            }
        }
    // With no weighted sample there is nothing to divide by, so the first corner's height is
    // returned instead.
    if (total != 0.0f)
        return sum / total;
    return sample(i0, j0);
}

// ---- flaggers ----

void flaggers_update(world_visual* w, const track_state* t, const world_race_view* race) {
    const course& c = t->timing;
    const track_objects& o = t->objects;
    const objects_visual& ov = w->track->objects;
    // Without a lap sequence there are no gates to judge, and the pictures and positions from
    // before are kept.
    if (c.lap_sequence.empty())
        return;
    const int tick = race->current_tick;
    if (o.start_flagger.billboard >= 0 && size_t(o.start_flagger.billboard) < o.billboards.size()) {
        const start_flagger_record& f = o.start_flagger;
        // The pose follows from the current tick alone, so the flagger's place does not depend on
        // how many frames were drawn. Its walk is the fraction of the way from a to b: with a at x
        // = 10, b at x = 30 and walk 0.25, x is 15.
        const start_flagger_pose pose = start_flagger_at(float(tick) * tick_length, race->hold_ticks, f.walk_time);
        const float x = f.a[0] + pose.walk * (f.b[0] - f.a[0]);
        const float z = f.a[2] + pose.walk * (f.b[2] - f.a[2]);
        // The y values of a and b are offsets above the ground at the present x and z, so the
        // flagger follows the terrain as it walks.
        const float y = terrain_height(&t->ground, x, z) + f.a[1] + pose.walk * (f.b[1] - f.a[1]);
        set3(w->start_flagger_position, x, y, z);
        // The pictures change over only when the pose asks for another one. A negative stored
        // index means none is showing yet; the old id is then 0 and texture_switch just starts the
        // new one.
        if (pose.texture != w->start_flagger_texture) {
            const uint32_t old_id = w->start_flagger_texture >= 0 ? ov.start_flagger_textures[w->start_flagger_texture] : 0;
            texture_switch(old_id, ov.start_flagger_textures[pose.texture], tick);
            w->start_flagger_texture = pose.texture;
        }
    }
    const int first = c.first_lap_count, per_lap = c.normal_lap_count;
    if (o.lap_board_flagger.billboard >= 0) {
        int lap = 0;
        // Before any rider is in the order (none could be made) the board shows its normal side.
        if (race->order_count > 0) {
            const rider* leader = race->slots[race->order[0]];
            if (leader)
                lap = lap_board_lap(rider_gates_passed(leader), first, per_lap);
        }
        // The leader is the first in the race order, and its gates passed decide the lap on the
        // board. An empty slot at the head of the order leaves the lap at 0.
        const int texture = lap_board_texture(lap, race->finishing_lap, race->halfway_lap);
        if (texture != w->lap_board_texture) {
            const uint32_t old_id = w->lap_board_texture >= 0 ? ov.lap_board_textures[w->lap_board_texture] : 0;
            texture_switch(old_id, ov.lap_board_textures[texture], tick);
            w->lap_board_texture = texture;
        }
    }
    // The flags are built anew on each call, so a gate loses its warning once no rider with a
    // spoiled attempt calls for it. Several riders may mark the same gate, and a gate number
    // outside the list is ignored.
    std::fill(w->gate_flags.begin(), w->gate_flags.end(), 0);
    for (int k = 0; k < race->order_count; k++) {
        const rider* r = race->slots[race->order[k]];
        if (!r || !rider_attempt_spoiled(r))
            continue;
        const int gate = marshal_gate(rider_gates_passed(r), c.lap_sequence.data(), first, per_lap);
        if (gate >= 0 && size_t(gate) < w->gate_flags.size())
            w->gate_flags[size_t(gate)] = 1;
    }
    for (size_t k = 0; k < o.flaggers.size() && k < w->flagger_alert.size(); k++) {
        const int alert = flagger_alert(o.flaggers[k].checkpoints, w->gate_flags.data(), int(w->gate_flags.size()));
        // The stored alert tells which picture is running now, so the two are exchanged only on a
        // change; its new value is stored even when the visual has no entry for this flagger.
        if (alert != w->flagger_alert[k] && k < ov.flaggers.size()) {
            const flagger_visual& fv = ov.flaggers[k];
            texture_switch(alert ? fv.normal_texture : fv.alert_texture, alert ? fv.alert_texture : fv.normal_texture,
                           tick);
        }
        w->flagger_alert[k] = alert;
    }
}

// The first match wins: a particle's picture by name, then the start flagger's, the lap board's, a
// gate flagger's, and last the billboard's own. A particle whose name is not among the ground's
// textures falls through to the later rules. The result is 0 when there is no picture, which
// billboards_order uses to leave the billboard out.
uint32_t world_billboard_texture(const world_visual* w, const track_state* t, int index) {
    const track_objects& o = t->objects;
    const objects_visual& ov = w->track->objects;
    // Thrown dirt: the particle pool names the roost picture of the surface each particle came
    // from; the ground's visual loaded those pictures with the tiles.
    if (index < roost_particle_count && size_t(index) < o.billboards.size()) {
        if (const char* name = o.billboards[size_t(index)].texture_name)
            for (const named_texture& n : w->track->ground.textures)
                if (n.name == name)
                    return n.id;
    }
    if (index == o.start_flagger.billboard && w->start_flagger_texture >= 0)
        return ov.start_flagger_textures[w->start_flagger_texture];
    if (index == o.lap_board_flagger.billboard && w->lap_board_texture >= 0)
        return ov.lap_board_textures[w->lap_board_texture];
    for (size_t k = 0; k < o.flaggers.size() && k < ov.flaggers.size(); k++)
        if (o.flaggers[k].billboard == index && k < w->flagger_alert.size())
            return w->flagger_alert[k] ? ov.flaggers[k].alert_texture : ov.flaggers[k].normal_texture;
    return size_t(index) < ov.billboard_textures.size() ? ov.billboard_textures[size_t(index)] : 0;
}

// ---- sky ----

void sky_draw(const track_visual* visual) {
    // Four sides and the top of a cube around the eye, with corners running upper left, lower
    // left, lower right, upper right as seen from inside. The rows follow the order of
    // sky_textures, and the picture coordinates below follow the same corner order with v growing
    // downwards.
    static constexpr float faces[5][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},
    };
    // The coordinates stop short of the picture's border, so that filtering along the seams has
    // less to pick up from beyond the edge. An inset of 0.01 would use the range 0.01 to 0.99.
    constexpr float lo = sky_texture_inset, hi = 1.0f - sky_texture_inset;
    static constexpr float uv[4][2] = {{lo, lo}, {lo, hi}, {hi, hi}, {hi, lo}};
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    glPushMatrix();
    // The matrix holds no eye offset at this point, so the box stays centred on the eye and its
    // sides never come nearer. Its corners are about 2886 x 1.732 = 4999 away, and view_far has to
    // reach them or the box is clipped.
    glScalef(2886.0f, 2886.0f, 2886.0f);
    for (int f = 0; f < 5; f++) {
        glBindTexture(GL_TEXTURE_2D, visual->light.sky_textures[f]);
        render_stats.texture_changes++;
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(uv[k]);
            glVertex3fv(faces[f][k]);
        }
        glEnd();
        if (f == sky_up)
            continue;
        // The box has no bottom picture: the quarter of the floor below a side shows that side's
        // lowest row, so looking down past the edge of the ground the ground colour goes on.
        glBegin(GL_TRIANGLES);
        glTexCoord2fv(uv[1]);
        glVertex3fv(faces[f][1]);
        // The tip lies straight below the eye, and the four tips meet there to close the floor.
        // Using the same v for all three corners is what stretches the lowest row over the
        // triangle.
        glTexCoord2f(0.5f, uv[1][1]);
        glVertex3f(0, -1, 0);
        glTexCoord2fv(uv[2]);
        glVertex3fv(faces[f][2]);
        glEnd();
    }
    glPopMatrix();
    if (cull)
        glEnable(GL_CULL_FACE);
}

// ---- statues ----

namespace {

// The caller's record of what the unit holds spares repeated binds, and is right only while
// nothing else changes that unit. Id 0 also switches texturing off on the unit. Unit 0 is made
// active again on the way out, because the plain glBindTexture calls elsewhere are meant for it.
void bind_unit(int unit, uint32_t texture, uint32_t* bound) {
    if (*bound == texture)
        return;
    gl_caps.glActiveTextureARB(GLenum(GL_TEXTURE0_ARB + unit));
    if (texture) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, texture);
    } else {
        glBindTexture(GL_TEXTURE_2D, 0);
        glDisable(GL_TEXTURE_2D);
    }
    gl_caps.glActiveTextureARB(GL_TEXTURE0_ARB);
    *bound = texture;
}

// The statue's frame for this view, turned to face the eye when it is far enough away.
const float* statue_frame(world_visual* w, const statue& s, size_t i, const float eye[3]) {
    // This points into the kept frames, so a statue that has been turned keeps its last facing
    // when the eye comes close again, rather than snapping back to its loaded orientation.
    float* o = &w->statue_orientations[9 * i];
    if (s.facing_distance != 0.0f) {
        const float dx = eye[0] - s.x, dy = eye[1] - s.y, dz = eye[2] - s.z;
        const float d2 = dx * dx + dy * dy + dz * dz;
        const float reach = s.facing_distance - detail_settings.lod_bias;
        // Both sides are squared to avoid a root. With a facing distance of 100, a bias of 20 and
        // a scale of 2, the statue turns once the eye is more than 80 / 2 = 40 away.
        if (reach * reach < detail_settings.lod_scale * detail_settings.lod_scale * d2) {
            // Height is left out of both axes, so the statue turns about the vertical and stays
            // upright. With the eye straight along +z, side is (1, 0, 0) and back is (0, 0, 1).
            // The array holds them as columns, the layout orientation_matrix reads.
            const vec3 side = normalized(vec3{dz, 0.0f, -dx}), back = normalized(vec3{dx, 0.0f, dz});
            const float turned[9] = {side.x, 0.0f, back.x, side.y, 1.0f, back.y, side.z, 0.0f, back.z};
            memcpy(o, turned, sizeof turned);
            w->statue_faced[i] = 1;
        }
    }
    return o;
}

// The largest distance of any vertex of any level of a model from its origin.
float model_radius(const model_mesh* model) {
    // The outer loop goes through the levels of detail and the inner one through the meshes of a
    // level, so the radius holds whichever level is drawn. Squares are compared and one root is
    // taken at the end.
    float r2 = 0.0f;
    for (const model_mesh* level = model; level; level = level->next_lod)
        for (const model_mesh* m = level; m; m = m->next)
            for (int32_t k = 0; k < m->vertex_count; k++) {
                const float* p = &m->positions[3 * k];
                r2 = std::max(r2, p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            }
    return std::sqrt(r2);
}

// The view a frame's statues are tested against: the eye, its axes and the frustum's slopes.
struct view_cone {
    vec3 eye, right, up, back;
    float tx, ty, kx, ky;  // slopes and the sphere allowances per unit of radius
};

view_cone cone_of(const float eye[3], const float view[9]) {
    view_cone c;
    c.eye = to_vec3(eye);
    c.right = {view[0], view[3], view[6]};
    c.up = {view[1], view[4], view[7]};
    c.back = {view[2], view[5], view[8]};
    c.tx = frustum_tx, c.ty = frustum_ty;
    // A side plane x = tx * z has a normal of length sqrt(1 + tx * tx), so moving it outwards by a
    // radius shifts its x limit by radius * kx. With tx = 0.75, kx is 1.25: at depth 10 a sphere
    // of radius 2 passes up to x = 7.5 + 2.5 = 10.
    c.kx = std::sqrt(1.0f + c.tx * c.tx), c.ky = std::sqrt(1.0f + c.ty * c.ty);
    return c;
}

// 1 when a sphere may show in the view (never drops one that shows).
bool sphere_in_cone(const view_cone& c, vec3 centre, float radius) {
    const vec3 d = centre - c.eye;
    // The back axis points away from the scene, so the sign is turned to make depth positive in
    // front of the eye. A sphere that ends short of the near plane is dropped before the side
    // tests.
    const float z = -dot(d, c.back);
    if (z + radius < view_near)
        return false;
    const float x = dot(d, c.right), y = dot(d, c.up);
    return std::fabs(x) <= c.tx * z + radius * c.kx && std::fabs(y) <= c.ty * z + radius * c.ky;
}

bool statue_in_view(const statue& s, const float eye[3]) {
    // "Model Geometric Detail" at 10 or below drops statues beyond 20 d^2 feet.
    const int d = world_settings.model_detail;
    if (d > 10)
        return true;
    const float dx = s.x - eye[0], dy = s.y - eye[1], dz = s.z - eye[2];
    // A setting of 5 gives 20 x 25 = 500 feet, and 10 gives 2000; from 11 on there is no limit.
    const float reach = 20.0f * float(d * d);
    return dx * dx + dy * dy + dz * dz <= reach * reach;
}

void statue_draw(world_visual* w, const statue& s, const statue_visual& sv, size_t i, const float eye[3], int pass) {
    const float* o = statue_frame(w, s, i, eye);
    const float position[3] = {s.x, s.y, s.z};
    float m[16];
    // GL applies the last matrix first, so a vertex is turned about the model's own origin and
    // then moved to the statue's place. The eye, position and frame are also passed on to the
    // model's drawing call.
    orientation_matrix(o, m);
    glPushMatrix();
    glTranslatef(s.x, s.y, s.z);
    glMultMatrixf(m);
    glColor4f(1, 1, 1, 1);
    if (pass == 0)
        model_draw(sv.model, eye, position, o);
    else
        model_draw_reflective(sv.model, eye, position, o);
    glPopMatrix();
}

}  // namespace

void statues_draw(world_visual* w, const track_state* t, const float eye[3], const float view[9]) {
    const std::vector<statue>& statues = t->objects.statues;
    const std::vector<statue_visual>& visuals = w->track->objects.statues;
    // Records and visuals can differ in number while a track is being edited; the shorter list
    // bounds both indices.
    const size_t count = std::min(statues.size(), visuals.size());
    // Statues wholly outside the view are left out before any GL state changes for them: with
    // hundreds of objects the per-draw cost, not their triangles, is what a frame pays.
    // Statues added since the visual was made (the editor) start from their own frames.
    for (size_t i = w->statue_faced.size(); i < count; i++) {
        w->statue_orientations.insert(w->statue_orientations.end(), statues[i].orientation,
                                      statues[i].orientation + 9);
        w->statue_faced.push_back(0);
    }
    // Measuring reads the vertices of whole models, so the radii are kept between frames and taken
    // again when the count changes. Code that puts another model in a statue's visual at the same
    // count has to empty this list.
    if (w->statue_radius.size() != count) {
        w->statue_radius.resize(count);
        for (size_t i = 0; i < count; i++)
            w->statue_radius[i] = visuals[i].model ? model_radius(visuals[i].model) : 0.0f;
    }
    const view_cone cone = cone_of(eye, view);
    w->statue_visible.resize(count);
    for (size_t i = 0; i < count; i++) {
        const statue& s = statues[i];
        // The answer is stored because both passes use it. The null test comes first, and the
        // passes below depend on it to use sv.model without checking again.
        w->statue_visible[i] = visuals[i].model && statue_in_view(s, eye) &&
                               sphere_in_cone(cone, vec3{s.x, s.y, s.z}, w->statue_radius[i]);
    }
    const bool shaders = gl_caps.arb_fragment_shader != 0 && gl_caps.glActiveTextureARB;
    if (shaders)
        shader_use(1);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    static constexpr float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT, white);
    glMaterialfv(GL_FRONT, GL_DIFFUSE, white);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // No real id is expected to equal ~0, so the first statue binds its picture even when that id
    // is 0. The other two start at 0 because this function leaves units 1 and 2 empty when it
    // ends.
    uint32_t bound = ~0u, bound_normal = 0, bound_specular = 0;
    for (size_t i = 0; i < count; i++) {
        const statue_visual& sv = visuals[i];
        if (!w->statue_visible[i])
            continue;
        if (sv.texture != bound) {
            glBindTexture(GL_TEXTURE_2D, sv.texture);
            bound = sv.texture;
            render_stats.texture_changes++;
        }
        if (shaders) {
            if (gl_caps.texture_units >= 2)
                bind_unit(1, sv.normal_map, &bound_normal);
            if (gl_caps.texture_units >= 3)
                bind_unit(2, sv.specular_map, &bound_specular);
            // A specular map decides for program 5, else a normal map for 3, else 1. With fewer
            // than three units bound_specular stays 0, so 5 is not chosen there.
            shader_use(bound_specular ? 5 : bound_normal ? 3 : 1);
        }
        statue_draw(w, statues[i], sv, i, eye, 0);
    }
    if (shaders) {
        // The maps left by the last statue are taken off before the second pass, which uses unit 1
        // again but not unit 2.
        if (gl_caps.texture_units >= 3)
            bind_unit(2, 0, &bound_specular);
        if (gl_caps.texture_units >= 2)
            bind_unit(1, 0, &bound_normal);
        shader_use(2);
    }
    // The shine: the sky's environment picture added over the reflective parts.
    glDisable(GL_LIGHTING);
    // The shine is drawn at the same depth as the surface already there, so it depends on the
    // GL_LEQUAL set by render_world; under GL_LESS the repeated fragments would fail the test.
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, w->track->light.environment_texture);
    for (size_t i = 0; i < count; i++) {
        const statue_visual& sv = visuals[i];
        if (!w->statue_visible[i] || !model_has_reflective(sv.model))
            continue;
        if (shaders && gl_caps.texture_units >= 2) {
            bind_unit(1, sv.normal_map, &bound_normal);
            shader_use(bound_normal ? 4 : 2);
        }
        statue_draw(w, statues[i], sv, i, eye, 1);
    }
    if (shaders && gl_caps.texture_units >= 2)
        bind_unit(1, 0, &bound_normal);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (shaders)
        shader_use(0);
}

// ---- billboards ----

namespace {

// The start flagger walks, so its place comes from flaggers_update by way of the world_visual;
// other billboards stand where their records say.
vec3 billboard_position(const world_visual* w, const track_state* t, int i) {
    if (i == t->objects.start_flagger.billboard)
        return to_vec3(w->start_flagger_position);
    const billboard& b = t->objects.billboards[size_t(i)];
    return {b.x, b.y, b.z};
}

}  // namespace

// Makes the drawing order in four steps: drop what cannot show, key the rest by depth along the
// view, sort by key, then let the batching bring equal textures together. The output holds
// billboard indices and is empty when nothing is to be drawn.
void billboards_order(world_visual* w, const track_state* t, const float eye[3], const float view[9],
                      std::vector<int32_t>* out) {
    out->clear();
    const std::vector<billboard>& list = t->objects.billboards;
    const int n = int(list.size());
    // The working arrays grow when billboards were added after world_visual_init; they are not
    // shrunk, so n and not their size bounds the loops.
    if (w->keys.size() < size_t(n)) {
        w->keys.resize(size_t(n));
        w->spans.resize(size_t(n));
    }
    if (w->sort_indices.size() < size_t(2 * n + 1))
        w->sort_indices.resize(size_t(2 * n + 1));
    const vec3 b = {view[2], view[5], view[8]};
    // Looking straight up or down there is no horizontal right vector to turn the quads to.
    if (b.x == 0.0f && b.z == 0.0f)
        return;
    // This is the horizontal direction at right angles to the view, so the quads stay upright when
    // the camera tilts or rolls. A back axis of (0, 0, 1) gives (1, 0, 0).
    const vec3 right = normalized(vec3{b.z, 0.0f, -b.x});
    const vec3 e = to_vec3(eye);
    const uint32_t eye_key = billboard_key(b, e, 0.0f);
    int32_t* listed = w->sort_indices.data();
    int count = 0;
    for (int i = 0; i < n; i++) {
        const billboard& bb = list[size_t(i)];
        // Not drawn either way: kept out of the sort and of the batching's overlap tests.
        if (bb.a == 0 || !world_billboard_texture(w, t, i))
            continue;
        const vec3 p = billboard_position(w, t, i);
        const float extra = i < roost_particle_count ? bb.size * bb.aspect : 0.0f;
        w->keys[size_t(i)] = billboard_key(b, p, extra);
        // The eye's own key, taken along the same axis, is the limit: a billboard whose key
        // reaches it is left out.
        if (w->keys[size_t(i)] >= eye_key)
            continue;
        const float half = bb.size * bb.aspect * 0.5f;
        // The span is the quad seen from above, relative to the eye: its middle and the vector to
        // one end. Size 4 and aspect 0.5 give a half width of 1.
        w->spans[size_t(i)] = {.x = p.x - e.x, .z = p.z - e.z, .hx = right.x * half, .hz = right.z * half};
        listed[count++] = i;
    }
    billboard_radix_sort(listed, listed + n, count, w->keys.data());
    listed[count] = -1;
    static std::vector<uint32_t> textures;
    textures.resize(size_t(n));
    // The table is indexed by billboard, not by place in the list, and is static to reuse its
    // memory. Entries of unlisted billboards may be left from an earlier frame, so it must be read
    // through the list.
    for (int k = 0; k < count; k++)
        textures[size_t(listed[k])] = world_billboard_texture(w, t, listed[k]);
    billboard_batch(listed, count, billboard_batch_window(world_settings.bbopt), textures.data(), w->spans.data());
    out->assign(listed, listed + count);
}

int billboards_draw(world_visual* w, const track_state* t, const float eye[3], const float view[9]) {
    static std::vector<int32_t> order;
    billboards_order(w, t, eye, view, &order);
    if (order.empty())
        return 0;
    const vec3 b = {view[2], view[5], view[8]};
    const vec3 right = normalized(vec3{b.z, 0.0f, -b.x});
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Depth is still tested but not written. Otherwise the clear parts of one quad would hide
    // billboards drawn after it that lie behind, which can happen where batching has changed the
    // order.
    glDepthMask(GL_FALSE);
    uint32_t bound = ~0u;
    bool open = false;
    for (int32_t i : order) {
        const billboard& bb = t->objects.billboards[size_t(i)];
        const uint32_t texture = world_billboard_texture(w, t, i);
        // GL does not allow a texture to be bound between glBegin and glEnd, so a run of quads is
        // closed before the change and a new one opened. Neighbours with the same picture share
        // one run, which is what the batching gains.
        if (texture != bound) {
            if (open)
                glEnd();
            glBindTexture(GL_TEXTURE_2D, texture);
            render_stats.texture_changes++;
            bound = texture;
            glBegin(GL_QUADS);
            open = true;
        }
        const vec3 p = billboard_position(w, t, i);
        // The position is the middle of the quad's lower edge. Size 6 and aspect 0.5 make it 3
        // wide and 6 high, reaching 1.5 to each side and upwards from there.
        const vec3 h = right * (bb.size * bb.aspect * 0.5f);
        const vec3 up = {0.0f, bb.size, 0.0f};
        glColor4ub(bb.r, bb.g, bb.b, bb.a);
        const vec3 corners[4] = {p - h, p + h, p + h + up, p - h + up};
        static constexpr float uv[4][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(uv[k]);
            glVertex3f(corners[k].x, corners[k].y, corners[k].z);
        }
    }
    if (open)
        glEnd();
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    render_stats.billboards += int(order.size());
    return int(order.size());
}

// ---- riders ----

int world_rider_view_kind(int slot, int camera_slot, int hide_rider) {
    // Gives 0 for a rider other than the camera's, 1 for the camera's own when it is to be hidden,
    // and 2 when it is not. A camera slot that matches no rider makes them all 0.
    return slot != camera_slot ? 0 : hide_rider ? 1 : 2;
}

int world_rider_in_view(const float eye[3], const float view[9], const float position[3]) {
    // The frame sits near the middle of the bike; 6 ft takes in both wheels and the helmet at
    // any lean or wheelie short of a crash's tumble.
    static constexpr float reach = 6.0f;
    return sphere_in_cone(cone_of(eye, view), to_vec3(position), reach) ? 1 : 0;
}

// ---- lens flares ----

void draw_lens_flares(world_visual* w, const track_state* t, const float eye[3], const float view[9]) {
    const std::vector<flare>& flares = t->light.flares;
    if (flares.empty() || !world_settings.lens_flare)
        return;
    // The lists follow the light's present flare count, which may have changed since
    // world_visual_init.
    w->flare_screen.resize(2 * flares.size());
    w->flare_visibility.resize(flares.size());
    const float tx = frustum_tx, ty = frustum_ty;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The flares are tested in one loop and drawn in another, because the test reads the screen: a
    // flare drawn in between could brighten the very pixel by which the next is judged.
    for (size_t i = 0; i < flares.size(); i++) {
        const flare& f = flares[i];
        w->flare_visibility[i] = 0.0f;
        vec3 v = {f.x, f.y, f.z};
        // A directional flare is a direction, the same from everywhere, so the eye is subtracted
        // from placed ones alone.
        if (!f.directional)
            v = v - to_vec3(eye);
        // The vector is measured along the right, up and back axes, so a point in front of the
        // camera has a negative z.
        const vec3 e = {view[0] * v.x + view[3] * v.y + view[6] * v.z, view[1] * v.x + view[4] * v.y + view[7] * v.z,
                        view[2] * v.x + view[5] * v.y + view[8] * v.z};
        float sx, sy;
        if (!flare_on_screen(e, tx, ty, &sx, &sy))
            continue;
        w->flare_screen[2 * i] = sx;
        w->flare_screen[2 * i + 1] = sy;
        int px, py;
        if (!flare_pixel(sx, sy, tx, ty, viewport_width, viewport_height, &px, &py))
            continue;
        unsigned char rgb[3] = {};
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        // A flare needs a nearly white pixel at its place, with each channel at 224 or more: 255,
        // 240, 223 is refused. This lets the drawn picture itself decide whether the source is
        // covered.
        if (rgb[0] <= 223 || rgb[1] <= 223 || rgb[2] <= 223)
            continue;
        float depth = 1.0f;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        // A bright pixel is not enough: if what was drawn there is nearer than the flare, it
        // belongs to something in front and the flare stays unseen.
        if (depth_to_distance(depth) < flare_depth(f.directional, e.z))
            continue;
        w->flare_visibility[i] = flare_edge_fade(sx, sy, tx, ty);
    }
    const std::vector<flare_visual>& fv = w->track->light.flares;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (size_t i = 0; i < flares.size(); i++) {
        const float vis = w->flare_visibility[i];
        if (vis == 0.0f)
            continue;
        const flare& f = flares[i];
        const float sx = w->flare_screen[2 * i], sy = w->flare_screen[2 * i + 1];
        for (int j = 0; j < f.element_count && j < flare_elements_max; j++) {
            glBindTexture(GL_TEXTURE_2D, i < fv.size() ? fv[i].element_textures[j] : 0);
            const float g = f.element_offset[j][0], h = f.element_offset[j][1], s = f.element_half_size[j];
            // The offset is turned and scaled by the flare's place on the screen: h runs along the
            // line through the screen's centre and g across it. For a flare at (0.4, 0.2), the
            // offset g = 0, h = 1 falls on the flare itself, and h = -0.5 puts the element at
            // (-0.2, -0.1), on the far side of the centre.
            const float cx = sy * g + sx * h, cy = -sx * g + sy * h;
            glColor4f(vis * f.element_colour[j][0], vis * f.element_colour[j][1], vis * f.element_colour[j][2], 1.0f);
            glBegin(GL_QUADS);
            // At depth 1 a slope equals a coordinate, so the screen values can be used as they
            // are. This needs the identity matrix that render_world loads just before the call.
            glTexCoord2f(0, 1), glVertex3f(cx - s, cy + s, -1.0f);
            glTexCoord2f(0, 0), glVertex3f(cx - s, cy - s, -1.0f);
            glTexCoord2f(1, 0), glVertex3f(cx + s, cy - s, -1.0f);
            glTexCoord2f(1, 1), glVertex3f(cx + s, cy + s, -1.0f);
            glEnd();
        }
    }
    glDisable(GL_BLEND);
    glColor4f(1, 1, 1, 1);
}

// ---- the view ----

namespace {

// One rider in a rider pass: with its graphics, seen by the view, at an alpha; a rider without
// graphics (made without a window) is passed over.
void draw_one_rider(world_visual* w, const rider* r, const rider_visual* v, int view_kind, const float eye[3],
                    const float view[9], float alpha) {
    if (!r || !v)
        return;
    const dReal* p = dBodyGetPosition(rider_frame_body(r));
    const float position[3] = {float(p[0]), float(p[1]), float(p[2])};
    if (!world_rider_in_view(eye, view, position))
        return;
    // The alpha travels to the rider's drawing through a global, so it is set back to 1 for
    // whatever is drawn next.
    rider_alpha = alpha;
    draw_rider(r, v, view_kind, eye, w->track->light.environment_texture);
    rider_alpha = 1.0f;
    w->riders_drawn++;
}

float frame_distance(const rider* a, const rider* b) {
    const dReal* p = dBodyGetPosition(rider_frame_body(a));
    const dReal* q = dBodyGetPosition(rider_frame_body(b));
    // The difference is taken in dReal and narrowed afterwards, which keeps more of the precision
    // when ODE uses doubles.
    const float dx = float(p[0] - q[0]), dy = float(p[1] - q[1]), dz = float(p[2] - q[2]);
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

void render_world(world_visual* w, const race_world* world, const world_race_view* race, const float eye_in[3],
                  const float view_in[9], int camera_slot) {
    float eye[3], view[9];
    copy3(eye_in, eye);
    memcpy(view, view_in, sizeof view);
    const track_state* t = &world->track;
    track_visual* visual = w->track;
    render_stats = render_statistics{};
    phase_mark(-1);
    flaggers_update(w, t, race);
    // This follows flaggers_update so that a picture put up in this frame is already included in
    // the animation step.
    textures_animate(race->current_tick);

    copy3(eye, sound_listener.eye);
    memcpy(sound_listener.view, view, sizeof view);
    // The ground gets the forward direction, minus the back axis. It is set before the ground
    // textures are updated and the terrain is drawn, so both work from this frame's camera.
    terrain_set_camera(&visual->ground, to_vec3(eye), vec3{-view[2], -view[5], -view[8]});
    phase_mark(world_phase_setup);
    ground_textures_update(&visual->ground, &t->ground);
    phase_mark(world_phase_ground_textures);

    // The size is the one kept from the last call, which lets a changed field of view take effect
    // in the next frame. The call also leaves the modelview matrix selected, as the load below
    // needs.
    set_projection(viewport_width, viewport_height);
    float m[16];
    view_matrix(view, m);
    glLoadMatrixf(m);
    if (gl_caps.arb_fragment_shader) {
        // The eye-to-world rotation, transposed, for the environment programs.
        shader_set_envmat(view);
    }

    glEnable(GL_DEPTH_TEST);
    // glClear obeys the depth mask, so writing has to be on before the depth buffer is cleared.
    glDepthMask(GL_TRUE);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_FOG);
    // The ground goes first and the sky box after it, only where no ground was drawn: the
    // picture is the one of the sky painted first and the ground over it without a depth test,
    // but the software renderer then shades each pixel once. So the depth buffer starts clear.
    if (detail_settings.flat_shading)
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    else
        glClear(GL_DEPTH_BUFFER_BIT);

    // Fog: the shaders read the density whether or not fixed-function fog is on, so no fog is
    // density 0 rather than only a disabled switch.
    lighting_apply_fog(&t->light);
    if (t->light.fog_density > 0.0f) {
        glEnable(GL_FOG);
    } else {
        glFogf(GL_FOG_DENSITY, 0.0f);
        glDisable(GL_FOG);
    }
    // The eye's offset is put on for the ground, taken off for the sky, which must stay centred on
    // the eye, and put on again afterwards for the rest of the scene.
    glPushMatrix();
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glFrontFace(GL_CCW);
    // The mesh's fans come far to near; without vertex arrays they are painted in that order.
    glDepthFunc(GL_ALWAYS);
    // GL_ALWAYS lets every fragment through but still writes its depth. As the near parts come
    // last, theirs is the depth that remains for the sky and the objects to be tested against.
    terrain_draw(&visual->ground, &t->ground);
    glPopMatrix();
    phase_mark(world_phase_terrain);

    if (!detail_settings.flat_shading) {
        // Fog goes by distance and would cover a box this far away, so it is off for the sky and
        // put back for the objects. With flat shading the sky is left out, and the cleared colour
        // shows in its place.
        const GLboolean fog = glIsEnabled(GL_FOG);
        glDisable(GL_FOG);
        glDepthFunc(GL_LESS);
        sky_draw(visual);
        if (fog)
            glEnable(GL_FOG);
    }
    phase_mark(world_phase_sky);
    glTranslatef(-eye[0], -eye[1], -eye[2]);

    const lighting_state& light = t->light;
    const float sun[4] = {light.sun_vector[0], light.sun_vector[1], light.sun_vector[2], 0.0f};
    const float sun_colour[4] = {light.sun_color[0], light.sun_color[1], light.sun_color[2], 1.0f};
    const float ambient[4] = {light.ambient[0], light.ambient[1], light.ambient[2], 1.0f};
    const float global[4] = {light.global_ambient[0], light.global_ambient[1], light.global_ambient[2], 1.0f};
    // GL turns the light's vector by the matrix in force at this call, so it must come after the
    // view has been loaded. The fourth component of 0 marks a direction, which the eye's offset
    // does not affect.
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun_colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun_colour);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    glEnable(GL_LIGHT0);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    // The test serves the statues, where it drops fragments with alpha below 0.75. It is off for
    // the billboards and the second rider pass, or a rider faded to 0.5 would vanish altogether.
    glAlphaFunc(GL_GEQUAL, 0.75f);

    // Riders, first pass: the opaque ones.
    w->riders_drawn = 0;
    // The first occupied slot of control kind 0 is the rider from which ghosts are measured; with
    // none, local stays -1 and no ghost is faded.
    int local = -1;
    for (int s = 0; s < world_rider_slots; s++)
        if (race->slots[s] && race->control_kind[s] == 0) {
            local = s;
            break;
        }
    // Nearest first, so the riders in front hide the fragments of those behind them before they
    // are shaded; without the alpha test (their pictures are opaque) the depth test comes first.
    int near_order[world_rider_slots];
    float near_d2[world_rider_slots];
    int near_count = 0;
    for (int s = 0; s < world_rider_slots; s++) {
        w->fade[s] = 1.0f;
        const rider* r = race->slots[s];
        if (!r)
            continue;
        if (race->online) {
            // Online, a rider of kind 1 other than the local one is left out when its last state
            // is a second or more old. A fade of 0 keeps it out of the second pass too. With a
            // tick of 0.01 seconds that would be after 100 ticks.
            if (race->control_kind[s] == 1 && s != local &&
                float(race->current_tick - race->last_state_tick[s]) * tick_length >= 1.0f) {
                w->fade[s] = 0.0f;
                continue;
            }
        } else if (local >= 0 && race->control_kind[s] == 1) {
            // Offline, the fade depends on the distance to the local rider, not to the eye. A
            // ghost at full strength is drawn here with the rest, and a partly faded one waits for
            // the second pass, when the scene it is blended over is complete.
            w->fade[s] = ghost_fade(frame_distance(r, race->slots[local]), world_settings.ghost_fade_distance);
            if (w->fade[s] < 1.0f)
                continue;
        }
        const dReal* p = dBodyGetPosition(rider_frame_body(r));
        const float d[3] = {float(p[0]) - eye[0], float(p[1]) - eye[1], float(p[2]) - eye[2]};
        near_d2[s] = dot3(d, d);
        near_order[near_count++] = s;
    }
    // The sort is stable, so riders at equal distance keep their slot order from frame to frame.
    std::stable_sort(near_order, near_order + near_count, [&](int a, int b) { return near_d2[a] < near_d2[b]; });
    glDisable(GL_ALPHA_TEST);
    for (int k = 0; k < near_count; k++) {
        const int s = near_order[k];
        draw_one_rider(w, race->slots[s], race->visuals[s],
                       world_rider_view_kind(s, camera_slot, world_settings.hide_rider), eye, view, 1.0f);
    }
    glEnable(GL_ALPHA_TEST);
    // What draw_rider leaves, put back to what the statues and billboards start from.
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);

    phase_mark(world_phase_riders);
    statues_draw(w, t, eye, view);
    phase_mark(world_phase_statues);
    glDisable(GL_ALPHA_TEST);
    billboards_draw(w, t, eye, view);
    phase_mark(world_phase_billboards);

    // Riders, second pass: the faded ones, blended over everything opaque.
    for (int s = 0; s < world_rider_slots; s++) {
        const rider* r = race->slots[s];
        // Riders at 1 were drawn in the first pass, and those at 0 are not to be seen. Empty slots
        // were given 1 but are caught by the null test first.
        if (!r || w->fade[s] >= 1.0f || w->fade[s] <= 0.0f)
            continue;
        draw_one_rider(w, r, race->visuals[s], world_rider_view_kind(s, camera_slot, world_settings.hide_rider), eye,
                       view, w->fade[s]);
    }
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    if (gl_caps.arb_fragment_shader)
        shader_use(0);

    if (world_settings.super_debug) {
        glDisable(GL_TEXTURE_2D);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glDepthMask(GL_FALSE);
        for (const recorded_line& line : t->timing.line_pool) {
            if (!line.points || line.point_count < 2)
                continue;
            glBegin(GL_LINE_STRIP);
            for (int32_t k = 0; k < line.point_count; k++) {
                const line_point& p = line.points[k];
                const float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
                // The line is strongest near the eye: at a distance of 20 its alpha is 1 - 0.001 x
                // 400 = 0.6, and beyond about 30.6 it stays at 1/16, so distant lines remain
                // faintly visible.
                glColor4f(1, 1, 1, clampf(1.0f - 0.001f * (dx * dx + dy * dy + dz * dz), 1.0f / 16.0f, 1.0f));
                glVertex3f(p.x, p.y, p.z);
            }
            glEnd();
        }
        glDepthMask(GL_TRUE);
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
    }

    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    // From here on coordinates are relative to the camera, as the flares are placed on a plane in
    // front of it. With GL_ALWAYS the scene cannot cut into them, since draw_lens_flares has
    // already decided which are hidden.
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    phase_mark(world_phase_riders);
    draw_lens_flares(w, t, eye, view);
    glDepthFunc(GL_LEQUAL);
    phase_mark(world_phase_flares);
}
