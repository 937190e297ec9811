#include "sim/crash.h"

#include <algorithm>
#include <cmath>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// The seat point in frame coordinates: where the rider body's origin rests while riding.
void seat_offset(const rider* r, float out[3]) {
    sub3(r->info.rider_position, r->info.frame_position, out);
}

// The race tick folded into 0..3 (the clock may start below zero).
int history_slot(const rider* r) {
    const int k = r->world->race.current_tick % 4;
    return k < 0 ? k + 4 : k;
}

// Ground height under (x, z); false without a ground, so crashed feet then fall freely and a
// dabbing foot stays on its peg.
bool ground_height(const rider* r, float x, float z, float* out) {
    const terrain* ground = race_world_ground(r->world);
    if (!ground)
        return false;
    *out = terrain_height(ground, x, z);
    return true;
}

// Moves a dabbing foot from its peg point toward the ground under the world point p.
void dab_foot(const rider* r, const float peg[3], const float p[3], float blend, float out[3]) {
    float g;
    if (!ground_height(r, p[0], p[2], &g)) {
        copy3(peg, out);
        return;
    }
    const vec3 from = to_vec3(peg);
    store3(from + (vec3{p[0], g + 0.125f, p[2]} - from) * blend, out);
}

bool may_crash(const rider* r) {
    return r->crash_timer < 1 && r->crash_immunity <= 1000.0f;
}

}

void rider_crash_start(rider* r) {
    dJointAttach(r->joints[joint_rider_mount], nullptr, nullptr);
    // crash_timer is still 0 here, so the feet start where the riding pose has them.
    rider_feet_targets(r, r->foot_positions[0], nullptr, r->foot_positions[1], nullptr);
    for (int k = 0; k < 2; k++)
        body_point_velocity(r->bodies[body_rider], r->foot_positions[k], r->foot_velocities[k]);
    r->crash_timer = crash_duration;
}

void rider_ejection_check(rider* r) {
    if (r->crash_timer != 0)
        return;
    dBodyID body = r->bodies[body_rider];
    float p[3], v[3], w[3], u[3];
    to_float3(dBodyGetPosition(body), p);
    to_float3(dBodyGetLinearVel(body), v);
    body_point_velocity(r->bodies[body_frame], p, w);
    sub3(v, w, u);
    if (dot3(u, u) > 961.0f && may_crash(r))
        rider_crash_start(r);

    // The mean acceleration over the last four ticks less gravity: what the rider feels.
    const float* old = r->rider_velocity_history[history_slot(r)];
    const float scale = 0.25f / tick_length;
    const float a[3] = {(v[0] - old[0]) * scale, (v[1] - old[1]) * scale + 32.0f, (v[2] - old[2]) * scale};
    if (dot3(a, a) > 1893376.0f && may_crash(r))
        rider_crash_start(r);
}

void rider_crash_constraints(rider* r) {
    dBodyID body = r->bodies[body_rider];
    dBodyID fork = r->bodies[body_fork_upper];
    const bike_info& b = r->info;
    const float arm = 0.875f * (b.upper_arm_length + b.forearm_length);
    for (int side = 0; side < 2; side++)
        tether_constraint(r->world, body, b.shoulder_points[side], fork, b.grip_points[side], arm);
    if (r->crash_timer == crash_duration) {
        // The middle of the hips stays within 8 ft of the fork's centre line 10 ft behind the grips.
        const float hip[3] = {0.0f, b.hip_points[1][1], b.hip_points[1][2]};
        const float behind[3] = {0.0f, b.grip_points[1][1], b.grip_points[1][2] + 10.0f};
        tether_constraint(r->world, body, hip, fork, behind, 8.0f);
    }
    // A thrown rider collides with his own frame and bars; while riding he never does.
    if (!r->rider_shape)
        return;
    const body_pose rider_pose = body_pose_of(body);
    const struct {
        shape_instance* shape;
        dBodyID body;
    } parts[] = {{r->frame_shape, r->bodies[body_frame]}, {r->fork_upper_shape, fork}};
    for (const auto& part : parts) {
        if (!part.shape)
            continue;
        const body_pose p = body_pose_of(part.body);
        collide_shapes(r->world, part.shape, part.body, p.position, p.rotation, r->rider_shape, body, rider_pose.position,
                       rider_pose.rotation, 0);
    }
}

void rider_remount_step(rider* r) {
    dBodyID frame = r->bodies[body_frame];
    dBodyID body = r->bodies[body_rider];
    const float length = 5.0f * clampf(float(r->crash_timer - 128) * 0.0026041667f, 0.0f, 1.0f);
    float seat[3];
    seat_offset(r, seat);
    static const float offsets[3][3] = {{0.0f, 0.0f, 0.0f}, {-5.0f, 10.0f, 0.0f}, {5.0f, 10.0f, 0.0f}};
    for (const float* o : offsets) {
        float on_frame[3];
        add3(seat, o, on_frame);
        tether_constraint(r->world, frame, on_frame, body, o, length);
    }
    if (r->crash_timer > 319)
        return;

    // The upper foot: the right one unless the bike leans to its right.
    const int side = body_lean_angle(frame) >= 0.0f ? 1 : 0;
    const float* peg = r->info.peg_points[side];
    const float above[3] = {peg[0], peg[1] + 3.0f, peg[2] + 1.0f};
    float target[3];
    body_point(frame, above, target);
    vec3 d = (to_vec3(target) - to_vec3(r->foot_positions[side])) * 32.0f;
    float dd = dot(d, d);
    if (dd <= 0.0f)
        return;
    if (dd > 1.0f)
        d = d / std::sqrt(dd);
    store3(d * 4.0f, r->foot_velocities[side]);
}

void rider_feet_step(rider* r) {
    r->dab_blend = std::max(0.0f, r->dab_blend - 4.0f * tick_length);
    if (r->crash_timer <= 0)
        return;
    for (int k = 0; k < 2; k++)
        store3(to_vec3(r->foot_positions[k]) + to_vec3(r->foot_velocities[k]) * tick_length, r->foot_positions[k]);

    dBodyID body = r->bodies[body_rider];
    float hips[2][3];
    for (int side = 0; side < 2; side++)
        body_point(body, r->info.hip_points[side], hips[side]);
    const float reach = r->info.thigh_length + r->info.shin_length;
    dVector3 down;
    dBodyVectorToWorld(body, 0.0, -1.0, 0.0, down);
    float n[3];
    to_float3(down, n);
    // One plane 1 ft below the left hip along the body's down axis holds both feet.
    float q[3];
    add3(hips[0], n, q);

    for (int k = 0; k < 2; k++) {
        float* p = r->foot_positions[k];
        float* v = r->foot_velocities[k];
        v[1] -= 32.0f * tick_length;
        float g;
        if (ground_height(r, p[0], p[2], &g) && p[1] < g + 0.25f) {
            p[1] = g + 0.25f;
            set3(v, 0.0f, 0.0f, 0.0f);
        }
        scale3(v, 0.9375f, v);
        limit_point_reach(body, hips[k], reach, p, v);
        limit_point_plane(body, q, n, p, v);
    }
}

void limit_point_reach(dBodyID body, const float c[3], float radius, float p[3], float v[3]) {
    float d[3], n[3], w[3];
    sub3(p, c, d);
    const float dd = dot3(d, d);
    // A point exactly at the radius is treated; one at the centre has no direction to push along.
    if (dd < radius * radius || dd <= 0.0f)
        return;
    store3(to_vec3(d) / std::sqrt(dd), n);
    store3(to_vec3(c) + to_vec3(n) * radius, p);
    body_point_velocity(body, c, w);
    const float vn = dot3(v, n);
    const float wn = dot3(w, n);
    // The velocity along n becomes the body's.
    store3(to_vec3(v) - to_vec3(n) * vn + to_vec3(n) * wn, v);
}

void limit_point_plane(dBodyID body, const float q[3], const float m[3], float p[3], float v[3]) {
    float rel[3], w[3];
    sub3(p, q, rel);
    const float r = dot3(m, rel);
    if (r >= 0.0f)
        return;
    store3(to_vec3(p) - to_vec3(m) * r, p);
    body_point_velocity(body, p, w);
    const float mv = dot3(m, v);
    const float mw = dot3(m, w);
    // The velocity along m becomes the body's.
    store3(to_vec3(v) - to_vec3(m) * mv + to_vec3(m) * mw, v);
}

void rider_feet_targets(const rider* r, float out_a[3], float* weight_a, float out_b[3], float* weight_b) {
    dBodyID frame = r->bodies[body_frame];
    float pegs[2][3];
    for (int side = 0; side < 2; side++)
        copy3(r->info.peg_points[side], pegs[side]);
    if (r->crash_timer > 0) {
        // Thrown, the feet sit wider, higher and further back, and come back as the timer runs out.
        const float t = clampf(float(r->crash_timer), 1.0f, 128.0f) / 128.0f;
        const float k1 = clampf(2.0f * t, 0.0f, 1.0f);
        const float k2 = 0.5f * clampf(2.0f * (t - 0.5f), 0.0f, 1.0f);
        const float k3 = clampf(t * 1.3333334f, 0.0f, 1.0f);
        pegs[0][0] -= k2;
        pegs[1][0] += k2;
        for (auto& peg : pegs) {
            peg[1] += 1.75f * k1;
            peg[2] += k3;
        }
    }
    float pa[3], pb[3], a[3], b[3];
    body_point(frame, pegs[0], pa);
    body_point(frame, pegs[1], pb);
    copy3(pa, a);
    copy3(pb, b);
    float wa = 0.0f, wb = 0.0f;

    if (r->dab_blend != 0.0f && r->crash_timer <= 127) {
        dVector3 fw;
        dBodyVectorToWorld(frame, 0.0, 0.0, -1.0, fw);
        float f[3], v[3];
        to_float3(fw, f);
        to_float3(dBodyGetLinearVel(frame), v);
        const float lean = body_lean_angle(frame);
        const float ka = clampf(dot3(f, v) / dab_base_speed, 0.0f, 1.0f);
        const float kb = clampf(std::fabs(lean) * 1.2732395f, 0.0f, 1.0f);
        // A leaning bike puts the dabbing foot a little back when standing, well forward at speed.
        const float reach = (1.25f * ka - 0.25f) * kb * 2.5f;
        const vec3 o = to_vec3(f) * reach;
        float hl[3], hr[3], p[3];
        body_point(r->bodies[body_rider], r->info.hip_points[0], hl);
        body_point(r->bodies[body_rider], r->info.hip_points[1], hr);
        const vec3 h = to_vec3(hr) - to_vec3(hl);
        if (lean > -0.1f) {
            const float s = 0.5f * kb - 0.5f;
            store3(to_vec3(hl) + h * s + o, p);
            dab_foot(r, pa, p, r->dab_blend, a);
            wa = r->dab_blend;
        }
        if (lean < 0.1f) {
            const float s = 0.5f - 0.5f * kb;
            store3(to_vec3(hr) + h * s + o, p);
            dab_foot(r, pb, p, r->dab_blend, b);
            wb = r->dab_blend;
        }
    }

    if (r->crash_timer > 0) {
        // From 128 up the feet are the simulated ones; below, they hand over to the targets.
        const float s = clampf(float(2 * r->crash_timer - 128), 1.0f, 128.0f) / 128.0f;
        store3(to_vec3(a) + (to_vec3(r->foot_positions[0]) - to_vec3(a)) * s, a);
        store3(to_vec3(b) + (to_vec3(r->foot_positions[1]) - to_vec3(b)) * s, b);
        wa = wb = 1.0f;
    }

    copy3(a, out_a);
    copy3(b, out_b);
    if (weight_a)
        *weight_a = wa;
    if (weight_b)
        *weight_b = wb;
}
