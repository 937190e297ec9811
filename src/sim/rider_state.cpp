// Packing a rider into its 39-byte record and rebuilding a replayed rider from one.
#include "sim/rider_state.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/crash.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// A sixty-fourth of a step: rounding of a value read back from a record stays below it.
constexpr double step_slack = 1.0 / 64.0;

// The terrain's extent E and lowest height Y0, which positions are measured against.
void position_measure(const rider* r, double* extent, double* floor) {
    const terrain* ground = race_world_ground(r->world);
    if (ground && ground->extent > 0.0f) {
        *extent = ground->extent;
        *floor = ground->height_min;
    } else {
        *extent = rider_state_default_extent;
        *floor = rider_state_default_floor;
    }
}

// A quaternion component -1..1 of a U16 field.
double unit_component(const uint8_t* in) { return 2.0 * state_fraction(in, 2) - 1.0; }

// The four components of a U16 quaternion as stored, and as a body holds them once they are
// set: scaled to unit length the way the physics does it.
void decode_quaternion(const uint8_t* in, dQuaternion raw, dQuaternion unit) {
    for (int i = 0; i < 4; i++)
        raw[i] = unit[i] = unit_component(in + 2 * i);
    dSafeNormalize4(unit);
}

// Quaternion components go to the nearest step (not the step below, as other fields do): the
// unit-length scaling moves them by up to about half a step, so only nearest codes come back.
void encode_components(const dReal q[4], uint32_t out[4]) {
    for (int i = 0; i < 4; i++)
        out[i] = uint32_t(std::clamp(std::floor((q[i] + 1.0) * 0.5 * 65535.0 + 0.5), 0.0, 65535.0));
}

// True when the stored components, set on a body and read back, encode to themselves.
bool quaternion_stable(const uint32_t s[4], dQuaternion decoded) {
    uint8_t bytes[8];
    for (int i = 0; i < 4; i++)
        state_put(bytes + 2 * i, s[i], 2);
    dQuaternion raw;
    decode_quaternion(bytes, raw, decoded);
    uint32_t again[4];
    encode_components(decoded, again);
    return std::equal(s, s + 4, again);
}

}  // namespace

// A record holds four rounded components whose length is not exactly 1; a body scales them
// back to unit length, which can move a component across a step. When it would, the nearest
// neighbouring code that survives it is taken, so a replayed rider packs to the record it was
// given (no drift when a replayed state is recorded or sent on).
void state_encode_quaternion(const double q[4], uint8_t* out) {
    uint32_t s[4];
    encode_components(q, s);
    dQuaternion decoded;
    if (!quaternion_stable(s, decoded)) {
        uint32_t best[4];
        std::copy(s, s + 4, best);
        double best_distance = -1.0;
        for (int code = 0; code < 81; code++) {
            uint32_t c[4];
            bool valid = true;
            for (int i = 0, k = code; i < 4; i++, k /= 3) {
                int64_t v = int64_t(s[i]) + (k % 3) - 1;
                valid = valid && v >= 0 && v <= 65535;
                c[i] = uint32_t(std::clamp<int64_t>(v, 0, 65535));
            }
            if (!valid || !quaternion_stable(c, decoded))
                continue;
            double d = 0.0;
            for (int i = 0; i < 4; i++)
                d += (decoded[i] - q[i]) * (decoded[i] - q[i]);
            if (best_distance < 0.0 || d < best_distance) {
                best_distance = d;
                std::copy(c, c + 4, best);
            }
        }
        std::copy(best, best + 4, s);
    }
    for (int i = 0; i < 4; i++)
        state_put(out + 2 * i, s[i], 2);
}

namespace {

// Rotation about a body-local axis by angle, after the body's rotation q.
void turn_local(const dQuaternion q, double ax, double ay, double az, double angle, dQuaternion out) {
    dQuaternion local;
    dQFromAxisAndAngle(local, ax, ay, az, angle);
    dQMultiply0(out, q, local);
}

// World point of a body-local offset for a pose not yet given to a body.
void pose_point(const dReal p[3], const dQuaternion q, const double v[3], dVector3 out) {
    dMatrix3 R;
    dQtoR(q, R);
    for (int i = 0; i < 3; i++)
        out[i] = p[i] + R[4 * i] * v[0] + R[4 * i + 1] * v[1] + R[4 * i + 2] * v[2];
}

void set_pose(dBodyID body, const dReal p[3], const dQuaternion q) {
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetQuaternion(body, q);
}

double offset(const float a[3], const float b[3], int i) { return double(a[i]) - double(b[i]); }

// 4-bit throttle of the flags byte.
int throttle_nibble(float throttle) {
    return std::clamp(int(std::floor(double(throttle) * 15.0 + step_slack)), 0, 15);
}

}  // namespace

uint32_t state_encode(double f, int bytes) {
    const double scale = double(state_scale(bytes));
    if (!(f > 0.0))
        return 0;
    if (f >= 1.0)
        return state_scale(bytes);
    return uint32_t(std::min(scale, std::floor(f * scale + step_slack)));
}

void state_put(uint8_t* out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; i++)
        out[i] = uint8_t(value >> (8 * i));
}

uint32_t state_get(const uint8_t* in, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++)
        v |= uint32_t(in[i]) << (8 * i);
    return v;
}

double state_fraction(const uint8_t* in, int bytes) { return double(state_get(in, bytes)) / double(state_scale(bytes)); }

int rider_state_record_size(int version) {
    return version == 5 ? rider_state_size : version == 4 ? rider_state_size_v4 : 0;
}

void pack_rider_state(const rider* r, uint8_t out[rider_state_size]) {
    const bike_info& b = r->info;
    double extent, floor;
    position_measure(r, &extent, &floor);
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    state_put(out + 0, state_encode(p[0] / extent, 3), 3);
    state_put(out + 3, state_encode((p[1] - floor) / extent, 3), 3);
    state_put(out + 6, state_encode(p[2] / extent, 3), 3);
    state_encode_quaternion(dBodyGetQuaternion(r->bodies[body_frame]), out + state_frame_quaternion);

    const double quarter = M_PI / 4.0;
    const double steer = dJointGetHingeAngle(r->joints[joint_steering]);
    out[state_steering] = uint8_t(state_encode((steer + quarter) / (2.0 * quarter), 1));
    const double m = b.swingarm_max_angle;
    const double swing = dJointGetHingeAngle(r->joints[joint_swingarm_pivot]);
    out[state_swingarm] = uint8_t(m > 0.0 ? state_encode((swing + m) / m, 1) : 0);
    const double t = b.fork_travel;
    const double slide = dJointGetSliderPosition(r->joints[joint_fork_slide]);
    out[state_fork] = uint8_t(t > 0.0 ? state_encode((slide + t) / t, 1) : 0);

    const dReal* q = dBodyGetPosition(r->bodies[body_rider]);
    for (int i = 0; i < 3; i++)
        state_put(out + state_rider_offset + 2 * i, state_encode((q[i] - p[i] + 16.0) / 32.0, 2), 2);
    state_encode_quaternion(dBodyGetQuaternion(r->bodies[body_rider]), out + state_rider_quaternion);

    const double front = dJointGetHingeAngle(r->joints[joint_front_axle]);
    const double rear = dJointGetHingeAngle(r->joints[joint_rear_axle]);
    out[state_front_wheel] = uint8_t(state_encode((front + M_PI) / (2.0 * M_PI), 1));
    out[state_rear_wheel] = uint8_t(state_encode((rear + M_PI) / (2.0 * M_PI), 1));

    int flags;
    if (r->crash_timer >= 1) {
        flags = 7 | std::min(15, 15 * (r->crash_timer - 1) / 127) << 4;
    } else {
        flags = std::clamp(r->gear, 0, 6);
        if (r->dab_blend > 0.0f)
            flags |= 8;
        flags |= throttle_nibble(r->throttle) << 4;
    }
    out[state_flags] = uint8_t(flags);
    const double rpm = std::clamp(double(r->engine_speed) * rads_to_rpm, 0.0, 32768.0);
    state_put(out + state_engine_speed, state_encode(rpm / 32768.0, 2), 2);
}

void unpack_rider_state(rider* r, const uint8_t* s, int version, int steps) {
    if (version != 4 && version != 5)
        return;
    const bike_info& b = r->info;
    const bool moving = r->world->race.current_tick > 0;
    float before[rider_body_count][4] = {};
    if (moving)
        for (int i = 0; i < rider_body_count; i++)
            for (int k = 0; k < 4; k++)
                before[i][k] = float(dBodyGetQuaternion(r->bodies[i])[k]);

    // Frame.
    double extent, floor;
    position_measure(r, &extent, &floor);
    const dVector3 frame_p = {state_fraction(s, 3) * extent, state_fraction(s + 3, 3) * extent + floor,
                              state_fraction(s + 6, 3) * extent, 0};
    // The poses are worked out with the unit quaternions the bodies will hold; the bodies are
    // given the stored ones, which they scale to exactly those.
    dQuaternion frame_raw, frame_q;
    decode_quaternion(s + state_frame_quaternion, frame_raw, frame_q);

    // Upper fork, turned about the steering axis.
    const double fp[3] = {offset(b.fork_upper_position, b.frame_position, 0),
                          offset(b.fork_upper_position, b.frame_position, 1),
                          offset(b.fork_upper_position, b.frame_position, 2)};
    dVector3 upper_p;
    pose_point(frame_p, frame_q, fp, upper_p);
    const double steer = s[state_steering] / 255.0 * (M_PI / 2.0) - M_PI / 4.0;
    dQuaternion upper_q;
    turn_local(frame_q, offset(b.fork_upper_position, b.fork_lower_position, 0),
               offset(b.fork_upper_position, b.fork_lower_position, 1),
               offset(b.fork_upper_position, b.fork_lower_position, 2), steer, upper_q);

    // Swingarm about its pivot.
    const double m = b.swingarm_max_angle;
    const double a = m * s[state_swingarm] / 255.0 - m;
    dQuaternion swing_local, swing_q;
    dQFromAxisAndAngle(swing_local, 1, 0, 0, a);
    dQMultiply0(swing_q, frame_q, swing_local);
    dMatrix3 Ra;
    dQtoR(swing_local, Ra);
    double arm[3], turned[3];
    for (int i = 0; i < 3; i++)
        arm[i] = offset(b.swingarm_position, b.swingarm_pivot, i);
    for (int i = 0; i < 3; i++)
        turned[i] = Ra[4 * i] * arm[0] + Ra[4 * i + 1] * arm[1] + Ra[4 * i + 2] * arm[2];
    const double sp[3] = {b.swingarm_pivot[0] + turned[0] - b.frame_position[0],
                          b.swingarm_pivot[1] + turned[1] - b.frame_position[1],
                          b.swingarm_pivot[2] + turned[2] - b.frame_position[2]};
    dVector3 swing_p;
    pose_point(frame_p, frame_q, sp, swing_p);

    // Lower fork along the slide.
    const double travel = b.fork_travel;
    const double slide = travel * s[state_fork] / 255.0 - travel;
    double u[3], ul = 0.0;
    for (int i = 0; i < 3; i++) {
        u[i] = offset(b.fork_lower_position, b.fork_upper_position, i);
        ul += u[i] * u[i];
    }
    ul = std::sqrt(ul);
    double lp[3];
    for (int i = 0; i < 3; i++)
        lp[i] = offset(b.fork_lower_position, b.fork_upper_position, i) + (ul > 0.0 ? slide * u[i] / ul : 0.0);
    dVector3 lower_p;
    pose_point(upper_p, upper_q, lp, lower_p);

    // Rider body.
    const int wheel_byte = version == 5 ? state_front_wheel : 21;
    dVector3 rider_p;
    dQuaternion rider_raw, rider_q;
    if (version == 4) {
        const float* axis = b.rider_slide_axis;
        const double al = std::sqrt(double(dot3(axis, axis)));
        const double k = b.rider_slide_min + (double(b.rider_slide_max) - b.rider_slide_min) * s[20] / 255.0;
        double rp[3];
        for (int i = 0; i < 3; i++)
            rp[i] = offset(b.rider_position, b.frame_position, i) + (al > 0.0 ? k * axis[i] / al : 0.0);
        pose_point(frame_p, frame_q, rp, rider_p);
        for (int i = 0; i < 4; i++)
            rider_raw[i] = rider_q[i] = frame_q[i];
    } else {
        for (int i = 0; i < 3; i++)
            rider_p[i] = frame_p[i] + state_fraction(s + state_rider_offset + 2 * i, 2) * 32.0 - 16.0;
        decode_quaternion(s + state_rider_quaternion, rider_raw, rider_q);
    }

    // Wheels. Codes 0 and 255 are both a half turn; the joint reads a half turn back as -pi (code
    // 0), so 255 is set a hair short of it, well inside its own code.
    auto wheel_angle = [](int code) { return code == 255 ? M_PI - 1e-4 : code / 255.0 * (2.0 * M_PI) - M_PI; };
    const double front = wheel_angle(s[wheel_byte]);
    const double rear = wheel_angle(s[wheel_byte + 1]);
    dQuaternion front_q, rear_q;
    turn_local(upper_q, -1, 0, 0, front, front_q);
    turn_local(swing_q, -1, 0, 0, rear, rear_q);
    double fw[3], rw[3];
    for (int i = 0; i < 3; i++) {
        fw[i] = offset(b.front_wheel.position, b.fork_lower_position, i);
        rw[i] = offset(b.rear_wheel.position, b.swingarm_position, i);
    }
    dVector3 front_p, rear_p;
    pose_point(lower_p, upper_q, fw, front_p);
    pose_point(swing_p, swing_q, rw, rear_p);

    set_pose(r->bodies[body_frame], frame_p, frame_raw);
    set_pose(r->bodies[body_fork_upper], upper_p, upper_q);
    set_pose(r->bodies[body_swingarm], swing_p, swing_q);
    set_pose(r->bodies[body_fork_lower], lower_p, upper_q);
    set_pose(r->bodies[body_front_wheel], front_p, front_q);
    set_pose(r->bodies[body_rear_wheel], rear_p, rear_q);

    // Flags: the crash state is taken on or left before the rider body gets its pose.
    const int flags = s[version == 5 ? state_flags : 23];
    const bool crashed = (flags & 7) == 7;
    const bool leaving_crash = !crashed && r->crash_timer > 0;
    dBodyID body = r->bodies[body_rider];
    if (crashed) {
        set_pose(body, rider_p, rider_raw);
        if (r->crash_timer <= 0) {
            rider_feet_targets(r, r->foot_positions[0], nullptr, r->foot_positions[1], nullptr);
            for (int k = 0; k < 2; k++)
                body_point_velocity(body, r->foot_positions[k], r->foot_velocities[k]);
            dJointAttach(r->joints[joint_rider_mount], nullptr, nullptr);
        }
        r->throttle = 0.0f;
        // Rounded up, so that the timer packs back to the nibble it came from.
        r->crash_timer = ((flags >> 4) * 127 + 14) / 15 + 1;
    } else {
        if (r->crash_timer > 0) {
            // Back on the seat as a reset puts him there, so the mount attaches in its rest pose.
            dBodyID frame = r->bodies[body_frame];
            dVector3 seat;
            dBodyGetRelPointPos(frame, offset(b.rider_position, b.frame_position, 0),
                                offset(b.rider_position, b.frame_position, 1),
                                offset(b.rider_position, b.frame_position, 2), seat);
            dBodySetPosition(body, seat[0], seat[1], seat[2]);
            dBodySetRotation(body, dBodyGetRotation(frame));
            dJointAttach(r->joints[joint_rider_mount], body, frame);
        }
        set_pose(body, rider_p, rider_raw);
        r->crash_timer = 0;
        rider_set_gear(r, std::min(flags & 7, 5));
        r->throttle = float(flags >> 4) / 15.0f;
    }
    rider_feet_step(r);
    if (crashed || (flags & 8))
        r->dab_blend = std::min(1.0f, r->dab_blend + 8.0f * tick_length);
    else if (!leaving_crash)
        // A riding rider packs the dab bit whenever his blend is above 0, so a record without it
        // had none; only the blend a crash leaves fades out over the following records.
        r->dab_blend = 0.0f;

    const uint8_t* speed = s + (version == 5 ? state_engine_speed : 24);
    r->engine_speed = float(state_fraction(speed, 2) * 32768.0 / rads_to_rpm);

    if (steps > 0 && moving) {
        const float span = float(steps) * tick_length;
        for (int i = 0; i < rider_body_count; i++) {
            float now[3], v[3], after[4], w[3];
            to_float3(dBodyGetPosition(r->bodies[i]), now);
            for (int k = 0; k < 3; k++)
                v[k] = (now[k] - r->previous_positions[i][k]) / span;
            dBodySetLinearVel(r->bodies[i], v[0], v[1], v[2]);
            for (int k = 0; k < 4; k++)
                after[k] = float(dBodyGetQuaternion(r->bodies[i])[k]);
            angular_velocity_between(before[i], after, w);
            dBodySetAngularVel(r->bodies[i], w[0] / float(steps), w[1] / float(steps), w[2] / float(steps));
        }
    }
    for (int i = 0; i < rider_body_count; i++)
        to_float3(dBodyGetPosition(r->bodies[i]), r->previous_positions[i]);
}

void extrapolate_rider(rider* r, int steps) {
    float v[3], down[3], move[3];
    to_float3(dBodyGetLinearVel(r->bodies[body_frame]), v);
    scale3(v, float(steps) * tick_length, move);
    body_axis(r->bodies[body_frame], 1, down);
    scale3(down, -1.0f, down);
    if (const terrain* ground = race_world_ground(r->world)) {
        float low[3];
        const vec3 p = to_vec3(r->previous_positions[body_rear_wheel]) + to_vec3(move) +
                       to_vec3(down) * r->info.rear_wheel.ring_radius;
        store3(p, low);
        const float h = terrain_height(ground, low[0], low[2]);
        if (h > low[1])
            move[1] += h - low[1];
    }
    for (int i = 0; i < rider_body_count; i++) {
        float p[3];
        add3(r->previous_positions[i], move, p);
        dBodySetPosition(r->bodies[i], p[0], p[1], p[2]);
    }
}

void save_rider_velocities(rider* r) {
    for (int i = 0; i < rider_body_count; i++) {
        to_float3(dBodyGetLinearVel(r->bodies[i]), r->saved_linear_velocities[i]);
        to_float3(dBodyGetAngularVel(r->bodies[i]), r->saved_angular_velocities[i]);
    }
}

void restore_rider_velocities(rider* r) {
    for (int i = 0; i < rider_body_count; i++) {
        const float* v = r->saved_linear_velocities[i];
        const float* w = r->saved_angular_velocities[i];
        dBodySetLinearVel(r->bodies[i], v[0], v[1], v[2]);
        dBodySetAngularVel(r->bodies[i], w[0], w[1], w[2]);
    }
}

void save_rider_pose(const rider* r, float out[rider_pose_floats]) {
    for (int i = 0; i < rider_body_count; i++) {
        to_float3(dBodyGetPosition(r->bodies[i]), out + 7 * i);
        const dReal* q = dBodyGetQuaternion(r->bodies[i]);
        for (int k = 0; k < 4; k++)
            out[7 * i + 3 + k] = float(q[k]);
    }
    out[49] = r->throttle;
    out[50] = float(double(r->engine_speed) * rads_to_rpm);
}

void load_rider_pose(rider* r, const float pose[rider_pose_floats]) {
    for (int i = 0; i < rider_body_count; i++) {
        const float* p = pose + 7 * i;
        dBodySetPosition(r->bodies[i], p[0], p[1], p[2]);
        dQuaternion q = {p[3], p[4], p[5], p[6]};
        if (dSafeNormalize4(q))
            dBodySetQuaternion(r->bodies[i], q);
    }
    r->throttle = pose[49];
    r->engine_speed = float(double(pose[50]) / rads_to_rpm);
}

void quat_to_matrix(float w, float x, float y, float z, float m[9]) {
    m[0] = 1.0f - 2.0f * (y * y + z * z);
    m[1] = 2.0f * (x * y - w * z);
    m[2] = 2.0f * (x * z + w * y);
    m[3] = 2.0f * (x * y + w * z);
    m[4] = 1.0f - 2.0f * (x * x + z * z);
    m[5] = 2.0f * (y * z - w * x);
    m[6] = 2.0f * (x * z - w * y);
    m[7] = 2.0f * (y * z + w * x);
    m[8] = 1.0f - 2.0f * (x * x + y * y);
}

void angular_velocity_between(const float a[4], const float b[4], float out[3]) {
    set3(out, 0.0f, 0.0f, 0.0f);
    float A[9], B[9];
    quat_to_matrix(a[0], a[1], a[2], a[3], A);
    quat_to_matrix(b[0], b[1], b[2], b[3], B);
    vec3 ea[3], eb[3], d[3];
    for (int k = 0; k < 3; k++) {
        ea[k] = {A[k], A[3 + k], A[6 + k]};
        eb[k] = {B[k], B[3 + k], B[6 + k]};
        d[k] = eb[k] - ea[k];
    }
    // Every basis vector's change lies across the axis, so the cross products lie along it.
    const vec3 c[3] = {cross(d[0], d[1]), cross(d[1], d[2]), cross(d[2], d[0])};
    int best = 0;
    for (int k = 1; k < 3; k++)
        if (length_squared(c[k]) > length_squared(c[best]))
            best = k;
    if (!(length_squared(c[best]) > 0.0f))
        return;
    const vec3 n = normalized(c[best]);
    int pick = 0;
    for (int k = 1; k < 3; k++)
        if (length_squared(d[k]) > length_squared(d[pick]))
            pick = k;
    const vec3 pa = ea[pick] - n * dot(ea[pick], n);
    const vec3 pb = eb[pick] - n * dot(eb[pick], n);
    const float la = length(pa), lb = length(pb);
    if (!(la > 0.0f && lb > 0.0f))
        return;
    float angle = std::acos(clampf(dot(pa, pb) / (la * lb), -1.0f, 1.0f));
    if (dot(cross(pa, pb), n) < 0.0f)
        angle = -angle;
    store3(n * (angle / tick_length), out);
}
