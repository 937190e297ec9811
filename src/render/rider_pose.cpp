/*
 * Turns the physics state of a rider into the pose to draw: body, head, and position and axes for
 * nine bones. pose_rider runs the steps in order, and the torso must come first because arms, legs
 * and head hang from its corrected pose. Elbows and knees are found by solve_two_bone_ik from the
 * joint at the root, the target and a pole the joint bends toward. Rotations are stored column
 * after column, and a rider's forward is -z. Degenerate directions fall back to some usable axis,
 * so the matrices stay well formed.
 */
#include "render/rider_pose.h"

#include <cmath>

#include "platform/vec.h"
#include "sim/crash.h"
#include "sim/rider.h"

namespace {

vec3 column(const float m[9], int k) { return {m[3 * k], m[3 * k + 1], m[3 * k + 2]}; }
void set_columns(float m[9], vec3 x, vec3 y, vec3 z) {
    store3(x, m);
    store3(y, m + 3);
    store3(z, m + 6);
}

// Any unit vector at right angles to a unit u (for limbs whose pole gives no direction).
vec3 some_perpendicular(vec3 u) {
    // Close to vertical, the y axis would be nearly parallel to u and the cross product would
    // vanish, so z takes over.
    const vec3 helper = std::fabs(u.y) < 0.9f ? vec3{0.0f, 1.0f, 0.0f} : vec3{0.0f, 0.0f, 1.0f};
    // The double product is the helper with its part along u removed.
    return normalized(cross(cross(u, helper), u));
}

// The unit vector of a, else the fallback when a has no length.
vec3 unit_or(vec3 a, vec3 fallback) {
    const float l = length(a);
    // A NaN length fails the first comparison and an infinite one the second, so both take the
    // fallback.
    return l > 1e-12f && std::isfinite(l) ? a / l : fallback;
}

// Axes from a bone direction x and a second vector s that fixes the twist: y = s x x, z = x x y
// (forearms); with s parallel to x some perpendicular serves.
void axes_y_from(vec3 x, vec3 s, float out[9]) {
    x = unit_or(x, {1.0f, 0.0f, 0.0f});
    // The fallback covers s parallel to x, where the cross product has no length and the twist is
    // open.
    vec3 y = unit_or(cross(s, x), some_perpendicular(x));
    vec3 z = normalized(cross(x, y));
    set_columns(out, x, y, z);
}

// Axes from a bone direction x and a reference t: z = x x t, y = z x x (upper arms).
void axes_z_from(vec3 x, vec3 t, float out[9]) {
    x = unit_or(x, {1.0f, 0.0f, 0.0f});
    // The fallback is the product of two perpendicular unit vectors, so it has unit length
    // already.
    vec3 z = unit_or(cross(x, t), cross(x, some_perpendicular(x)));
    vec3 y = normalized(cross(z, x));
    set_columns(out, x, y, z);
}

// Axes from a bone direction y and a reference x0: z = x0 x y, x = y x z (legs).
void axes_leg(vec3 y, vec3 x0, float out[9]) {
    y = unit_or(y, {0.0f, 1.0f, 0.0f});
    vec3 z = unit_or(cross(x0, y), cross(some_perpendicular(y), y));
    vec3 x = normalized(cross(y, z));
    set_columns(out, x, y, z);
}

}  // namespace

// While the camera rides on this bike, the lower fork, swingarm and wheels are left out unless
// crash_timer is running. View 2 adds a body without helmet or plate, view 1 no rider at all, and
// other views the complete rider.
uint32_t rider_parts_drawn(int view_kind, int crash_timer, int has_fp_body) {
    uint32_t parts = part_frame | part_fork_upper | part_front_plate | part_side_plates;
    const bool on_this_bike = view_kind == 1 || view_kind == 2;
    if (!on_this_bike || crash_timer != 0)
        parts |= part_fork_lower | part_swingarm | part_front_wheel | part_rear_wheel;
    if (view_kind == 2)
        parts |= has_fp_body ? part_body_fp : part_body;
    else if (view_kind != 1)
        parts |= part_body | part_helmet | part_rider_plate;
    return parts;
}

void body_pose_of(dBodyID body, body_pose* out) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);  // 3 x 4, row-major
    for (int i = 0; i < 3; i++) {
        out->position[i] = float(p[i]);
        // Transposes the engine's rows into columns and skips the fourth entry of each row: row 0,
        // column 2 is r[2] and goes to rotation[6].
        for (int k = 0; k < 3; k++)
            out->rotation[3 * k + i] = float(r[4 * i + k]);
    }
}

void pose_vector(const body_pose* p, const float local[3], float out[3]) {
    const float* m = p->rotation;
    // Copied first so that out may be the same array as local.
    const float v[3] = {local[0], local[1], local[2]};
    for (int i = 0; i < 3; i++)
        out[i] = m[i] * v[0] + m[3 + i] * v[1] + m[6 + i] * v[2];
}

void pose_point(const body_pose* p, const float local[3], float out[3]) {
    float v[3];
    pose_vector(p, local, v);
    add3(p->position, v, out);
}

// Finds the middle joint of a limb with bones a and b. For a = b = 1 and a target 1.2 away, g is
// 0.6 along the line and h is 0.8 to the side, toward the pole. The target itself is not moved, so
// a limb may fall short of it.
void solve_two_bone_ik(float out[3], const float root[3], float a, const float target[3], float b,
                       const float pole[3]) {
    const vec3 r = to_vec3(root);
    const vec3 p = to_vec3(pole);  // read first: out may be the pole
    const vec3 to_target = to_vec3(target) - r;
    float d = length(to_target);
    // A target on the root gives no direction, so the limb points at the pole, or straight down if
    // that fails too.
    vec3 u = d > 1e-6f && std::isfinite(d) ? to_target / d : unit_or(p - r, {0.0f, -1.0f, 0.0f});
    // A reach below |a - b| has no triangle; 0 would divide by zero.
    const float lo = std::fmax(std::fabs(a - b), 1e-4f);
    // Stopping at 95 percent of full reach keeps the joint bent: with two bones of 1, a target 5
    // away is treated as 1.9 away.
    const float hi = 0.95f * (a + b);
    if (!(hi > lo)) {  // bones too short (or not numbers) to bend: the joint stays at the root
        copy3(root, out);
        return;
    }
    // The negated test sends a NaN distance to the upper limit as well.
    d = !(d <= hi) ? hi : d;
    d = d < lo ? lo : d;
    // The law of cosines: g is how far along the line to the target the joint lies, and h its
    // distance from that line.
    const float g = (a * a + d * d - b * b) / (2.0f * d);
    const float h = std::sqrt(std::fmax(0.0f, a * a - g * g));
    const vec3 off = p - r;
    // The pole's offset without its part along u, so the bend is square to the line and the bone
    // lengths hold.
    const vec3 w = unit_or(off - u * dot(off, u), some_perpendicular(u));
    store3(r + u * g + w * h, out);
}

// Starts from the physics body and leans the torso back when the shoulders come too close to the
// grips, to leave room for the arms.
void pose_rider_torso(const rider* r, body_pose* out) {
    const bike_info& b = r->info;
    body_pose_of(r->bodies[body_rider], out);
    body_pose fork;
    body_pose_of(r->bodies[body_fork_upper], &fork);
    const float shoulder_local[3] = {0.0f, b.shoulder_points[0][1], b.shoulder_points[0][2]};
    const float grip_local[3] = {0.0f, b.grip_points[0][1], b.grip_points[0][2]};
    float shoulder[3], grip[3], gap[3];
    pose_point(out, shoulder_local, shoulder);
    pose_point(&fork, grip_local, grip);
    sub3(shoulder, grip, gap);
    // Full lean at a gap of 0.25 or less, half at 0.75, none from 1.25 on.
    const float k = clampf(1.25f - length3(gap), 0.0f, 1.0f);
    if (!(k > 0.0f))
        return;
    // Taken before the rotation changes, as the fixed point for the new position.
    float hip[3];
    pose_point(out, b.hip_points[0], hip);
    const vec3 x = column(out->rotation, 0);
    vec3 y = normalized(column(out->rotation, 1) + column(out->rotation, 2) * (0.375f * k));
    const vec3 z = normalized(cross(x, y));
    // Recomputed from z and x so that the three axes are exactly at right angles.
    y = cross(z, x);
    set_columns(out->rotation, x, y, z);
    // The left hip stays where it was.
    float moved[3];
    pose_vector(out, b.hip_points[0], moved);
    sub3(hip, moved, out->position);
}

void pose_rider_head(const rider* r, const body_pose* body, const float velocity[3], body_pose* out) {
    pose_point(body, r->info.head_point, out->position);
    const vec3 x = column(body->rotation, 0);
    const vec3 y = column(body->rotation, 1);
    const vec3 z = column(body->rotation, 2);
    vec3 v = to_vec3(velocity);
    // One bad velocity would otherwise spread NaN through the whole head matrix.
    if (!std::isfinite(length_squared(v)))
        v = {0.0f, 0.0f, 0.0f};
    if (dot(v, z) >= 0.0f)
        v -= z * dot(v, z);  // rolling backward: the head keeps looking ahead
    // Points backward, against the motion, and equals the body's z axis when the rider stands
    // still.
    vec3 w = z - v;
    const float wl = length(w);
    // At low speed the look direction is drawn to the body's own: at a length of 16, half of the
    // sideways and backward difference remains.
    if (wl < 32.0f) {
        const float t = wl / 32.0f;
        w.x = z.x + (w.x - z.x) * t;
        w.z = z.z + (w.z - z.z) * t;
    }
    const float h = std::sqrt(w.x * w.x + w.z * w.z);
    // Raises the backward axis, which tips the gaze down. At h = 20 the first term is about 4.67
    // and the second 5; from 60 on only the quarter of h is left.
    const float lift = std::fmax(0.0f, (60.0f - h) * h * 0.0058333334f) + 0.25f * h;
    // A still body standing on its tail has no horizontal direction: look along its axis.
    const vec3 d = unit_or({w.x, lift, w.z}, unit_or(z, {0.0f, 0.0f, 1.0f}));
    const vec3 up0 = unit_or(y * 1.5f - z, {0.0f, 1.0f, 0.0f});
    const vec3 back0 = unit_or(y * 1.5f + z, {0.0f, 0.0f, 1.0f});
    vec3 up = {0.0f, 1.0f, 0.0f};
    const vec3 to_up = up - up0;
    // World up is followed only within 0.5 of the body's tilted up, so the head levels itself
    // partly when the bike leans far.
    if (length(to_up) > 0.5f)
        up = up0 + normalized(to_up) * 0.5f;
    // Triples the part along up0, so the limit below is stricter for nodding than for turning. A
    // part of 0.2 becomes 0.6, and the later removal of two thirds brings it back to 0.2.
    vec3 l = d + up0 * (2.0f * dot(d, up0));
    vec3 from_back = l - back0;
    const float fb = length(from_back);
    if (fb > 0.75f)
        l = back0 + from_back * (0.75f / fb);
    l -= up0 * (dot(l, up0) * (2.0f / 3.0f));
    const vec3 side = cross(up, l);
    // If up and l are parallel the body's own axes step in.
    const vec3 hx = unit_or(side, x);
    const vec3 hz = unit_or(l, z);
    const vec3 hy = unit_or(cross(l, side), cross(hz, hx));
    set_columns(out->rotation, hx, hy, hz);
}

// Fills points with left elbow, right elbow, left shoulder, right shoulder, and rotations with the
// forearms and upper arms in that same order.
void pose_rider_arms(const rider* r, const body_pose* body, float points[4][3], float rotations[4][9]) {
    const bike_info& b = r->info;
    body_pose fork;
    body_pose_of(r->bodies[body_fork_upper], &fork);
    float sl[3], sr[3], gl[3], gr[3];
    pose_point(body, b.shoulder_points[0], sl);
    pose_point(body, b.shoulder_points[1], sr);
    pose_point(&fork, b.grip_points[0], gl);
    pose_point(&fork, b.grip_points[1], gr);
    const vec3 g = to_vec3(gr) - to_vec3(gl);
    const float tl[3] = {0.0f, b.shoulder_points[0][1] - b.hip_points[0][1],
                         b.shoulder_points[0][2] - b.hip_points[0][2]};
    float t_world[3];
    pose_vector(body, tl, t_world);
    const vec3 t = to_vec3(t_world);

    // The elbow is drawn outward, down and back. The lower shoulder's elbow drops further: with
    // the right shoulder 0.2 higher, the left pole is 1.3 below instead of 1.
    const float left_pole_local[3] = {b.shoulder_points[0][0] - 0.5f,
                                      b.shoulder_points[0][1] - (1.5f * std::fmax(0.0f, sr[1] - sl[1]) + 1.0f),
                                      b.shoulder_points[0][2] + 2.0f};
    const float throttle = std::isfinite(r->throttle) ? r->throttle : 0.0f;
    // Mirrors the left side, and opening the throttle lowers the elbow a little: at 1 the drop is
    // 1.025 instead of 0.9.
    const float right_pole_local[3] = {
        b.shoulder_points[1][0] + 0.5f,
        b.shoulder_points[1][1] - (0.125f * throttle + 1.5f * std::fmax(0.0f, sl[1] - sr[1]) + 0.9f),
        b.shoulder_points[1][2] + 2.0f};
    float pole[3];
    pose_point(body, left_pole_local, pole);
    // Shifting by the grip line pushes the left pole further out to the left, as adding it does on
    // the right.
    store3(to_vec3(pole) - g, pole);
    solve_two_bone_ik(points[0], sl, b.upper_arm_length, gl, b.forearm_length, pole);
    pose_point(body, right_pole_local, pole);
    store3(to_vec3(pole) + g, pole);
    solve_two_bone_ik(points[1], sr, b.upper_arm_length, gr, b.forearm_length, pole);
    copy3(sl, points[2]);
    copy3(sr, points[3]);

    const vec3 el = to_vec3(points[0]), er = to_vec3(points[1]);
    // Left limbs point toward the body, right ones away from it (mirrored meshes).
    axes_y_from(el - to_vec3(gl), to_vec3(gl) - to_vec3(gr), rotations[0]);
    axes_y_from(to_vec3(gr) - er, g, rotations[1]);
    axes_z_from(to_vec3(sl) - el, t, rotations[2]);
    axes_z_from(er - to_vec3(sr), t, rotations[3]);
}

void pose_rider_legs(const rider* r, const body_pose* body, const float foot_left[3], float weight_left,
                     const float foot_right[3], float weight_right, float points[4][3], float rotations[4][9]) {
    const bike_info& b = r->info;
    float hl[3], hr[3];
    pose_point(body, b.hip_points[0], hl);
    pose_point(body, b.hip_points[1], hr);
    const vec3 hip_line = to_vec3(hr) - to_vec3(hl);
    const float* hips[2] = {hl, hr};
    const float* feet[2] = {foot_left, foot_right};
    const float weights[2] = {weight_left, weight_right};
    for (int side = 0; side < 2; side++) {
        const float* hip_local = b.hip_points[side];
        // Knees bend outward and forward, so the pole lies half a unit to the side and 2 toward
        // -z.
        const float pole_local[3] = {hip_local[0] + (side ? 0.5f : -0.5f), hip_local[1], hip_local[2] - 2.0f};
        float pole[3];
        pose_point(body, pole_local, pole);
        solve_two_bone_ik(points[side], hips[side], b.thigh_length, feet[side], b.shin_length, pole);
        copy3(hips[side], points[2 + side]);
        const vec3 k = to_vec3(points[side]);
        const vec3 h = to_vec3(hips[side]);
        const vec3 f = to_vec3(feet[side]);
        axes_leg(h - k, hip_line, rotations[2 + side]);
        const vec3 c = cross(h - k, f - k);
        vec3 x0 = hip_line;
        // The weight blends the shin's twist: 0 keeps it in line with the hips, 1 follows the
        // plane of the bent leg. An unusable weight counts as 0.
        const float w = std::isfinite(weights[side]) ? clampf(weights[side], 0.0f, 1.0f) : 0.0f;
        // A nearly straight leg has a cross product too short to give a plane, so the hip line
        // stays.
        if (length_squared(c) >= 0.001f)
            x0 = hip_line + (c - hip_line) * w;
        axes_leg(k - f, x0, rotations[side]);
    }
}

void pose_rider(const rider* r, rider_skeleton* out) {
    const bike_info& b = r->info;
    pose_rider_torso(r, &out->body);
    float points[4][3], rotations[4][9];
    pose_rider_arms(r, &out->body, points, rotations);
    for (int i = 0; i < 4; i++) {
        copy3(points[i], &out->translations[3 * i]);
        for (int k = 0; k < 9; k++)
            out->matrices[9 * i + k] = rotations[i][k];
    }
    float foot_a[3], foot_b[3], weight_a = 0.0f, weight_b = 0.0f;
    rider_feet_targets(r, foot_a, &weight_a, foot_b, &weight_b);
    pose_rider_legs(r, &out->body, foot_a, weight_a, foot_b, weight_b, points, rotations);
    for (int i = 0; i < 4; i++) {
        // Legs follow the four arm bones, so the left thigh, i = 2, starts at translations[18] and
        // matrices[54].
        copy3(points[i], &out->translations[3 * (4 + i)]);
        for (int k = 0; k < 9; k++)
            out->matrices[9 * (4 + i) + k] = rotations[i][k];
    }
    // The torso bone runs from the middle of the hips to the middle of the shoulders.
    const float hip_local[3] = {0.0f, b.hip_points[0][1], b.hip_points[0][2]};
    const float shoulder_local[3] = {0.0f, b.shoulder_points[0][1], b.shoulder_points[0][2]};
    float hip[3], shoulder[3];
    pose_point(&out->body, hip_local, hip);
    pose_point(&out->body, shoulder_local, shoulder);
    const vec3 x = column(out->body.rotation, 0);
    const vec3 y = unit_or(to_vec3(shoulder) - to_vec3(hip), column(out->body.rotation, 1));
    // Both torso points have x = 0 in the body, so y is square to x and the product has unit
    // length without normalizing.
    const vec3 z = cross(x, y);
    copy3(hip, &out->translations[3 * bone_torso]);
    set_columns(&out->matrices[9 * bone_torso], x, y, z);
    const dReal* v = dBodyGetLinearVel(r->bodies[body_rider]);
    const float velocity[3] = {float(v[0]), float(v[1]), float(v[2])};
    pose_rider_head(r, &out->body, velocity, &out->head);
}
