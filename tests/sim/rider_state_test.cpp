// The packed rider state: records of a riding, steering, crashing bike applied to a fresh
// rider pack again to the same bytes; the geometry an applied record builds agrees with the
// bike's joints; the flags, version 4 records, velocities and extrapolation.
#include "sim/rider_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "sim/crash.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

using record = std::vector<uint8_t>;

// A world on a plane rising gently along x (height 0.05·x + 10), so Y0 is 10, E is 512 ft.
struct state_world {
    race_world* w = race_world_create();
    state_world() {
        EXPECT_NE(w, nullptr);
        sim_test_terrain(&w->track.ground, 6, 4.0f, 0.05f, 0.0f, 1.0f, 0.0f, 0.0f);
        for (int i = 0; i < w->track.ground.samples_per_side * w->track.ground.samples_per_side; i++)
            w->track.ground.heights[i] += 10.0f;
        w->track.ground.height_min += 10.0f;
        w->track.ground.height_max += 10.0f;
    }
    ~state_world() { race_world_destroy(w); }
    rider* make(const char* bike = "crf250(2009)") {
        rider* r = create_rider(w, bike, 0, "7", nullptr, nullptr, nullptr, nullptr);
        move_rider(r, 200.0f, 0.0f, 250.0f);
        rider_rest_on_ground(r);
        return r;
    }
};

record pack(const rider* r) {
    record out(rider_state_size);
    pack_rider_state(r, out.data());
    return out;
}

std::string hex(const record& r) {
    std::string s;
    char b[4];
    for (uint8_t v : r) {
        snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

// Riding states of a bike ridden on the test plane: throttle, steering and shifting, then a
// thrown rider after a crash and his remount countdown.
std::vector<record> ridden_states(state_world& sw) {
    rider* r = sw.make();
    rider_set_auto_shift(r, 1);
    rider_set_clutch(r, 1.0f);
    std::vector<record> states;
    sim_slot slot = {r, 1};
    for (int t = 0; t < 900; t++) {
        rider_set_throttle(r, t < 400 ? 0.7f : 0.2f);
        rider_set_steer(r, std::sin(t * 0.03f) * 0.6f);
            if (t == 500)
            rider_crash_start(r);
        sim_step(sw.w, &slot, 1, nullptr);
        sw.w->race.current_tick++;
        // Now and then a foot down, so the dab flag is covered too.
        if (t % 45 == 0)
            r->dab_blend = 0.25f;
        if (t % 15 == 0)
            states.push_back(pack(r));
    }
    free_rider(r);
    sw.w->race.current_tick = 0;
    return states;
}

}  // namespace

TEST(RiderState, AppliedRecordsPackBackToTheSameBytes) {
    state_world sw;
    const std::vector<record> states = ridden_states(sw);
    int crashed = 0, dabbing = 0, wheels_turned = 0;
    for (const record& s : states) {
        rider* fresh = sw.make("crf250(2009)");
        crashed += (s[state_flags] & 7) == 7;
        dabbing += (s[state_flags] & 7) != 7 && (s[state_flags] & 8);
        wheels_turned += s[state_front_wheel] != s[state_rear_wheel];
        unpack_rider_state(fresh, s.data(), 5, 0);
        EXPECT_EQ(hex(pack(fresh)), hex(s));
        free_rider(fresh);
    }
    // The run covered what the record holds.
    EXPECT_GT(crashed, 5);
    EXPECT_GT(dabbing, 0);
    EXPECT_GT(wheels_turned, 5);
}

TEST(RiderState, WheelHalfTurnsAndTheDabBitPackBack) {
    // A record applied to a rider that has just replayed others packs back to its own bytes:
    // wheel codes at both ends of the turn (the joint reads a half turn as -pi), and a dab that
    // ended (a riding rider packs the bit whenever his blend is above 0).
    state_world sw;
    rider* r = sw.make();
    record s = pack(r);
    for (int code : {0, 1, 127, 254, 255}) {
        s[state_front_wheel] = uint8_t(code);
        s[state_rear_wheel] = uint8_t(255 - code);
        unpack_rider_state(r, s.data(), 5, 1);
        EXPECT_EQ(hex(pack(r)), hex(s)) << code;
    }
    for (int flags : {0x31, 0x39, 0x39, 0x31, 0x32, 0x3a, 0x02}) {
        s[state_flags] = uint8_t(flags);
        unpack_rider_state(r, s.data(), 5, 1);
        EXPECT_EQ(hex(pack(r)), hex(s)) << flags;
    }
    free_rider(r);
}

TEST(RiderState, AppliedPoseAgreesWithTheBikesJoints) {
    // Whatever a record says, the bodies it builds sit where the joints hold them: each hinge's
    // two anchors meet, and the joints read back the angles and the slide the record gave.
    state_world sw;
    for (const char* bike : {"crf250(2009)", "kx125"}) {
        rider* r = sw.make(bike);
        record s(rider_state_size);
        pack_rider_state(r, s.data());
        s[state_steering] = 40;
        s[state_swingarm] = 90;
        s[state_fork] = 200;
        s[state_front_wheel] = 17;
        s[state_rear_wheel] = 230;
        // The frame turned about an oblique axis.
        const double half = 0.6, axis[3] = {0.3, 0.8, -0.52};
        const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double q[4] = {std::cos(half), std::sin(half) * axis[0] / n, std::sin(half) * axis[1] / n,
                             std::sin(half) * axis[2] / n};
        for (int i = 0; i < 4; i++)
            state_put(s.data() + state_frame_quaternion + 2 * i, state_encode((q[i] + 1) / 2, 2), 2);
        unpack_rider_state(r, s.data(), 5, 0);

        const double m = r->info.swingarm_max_angle, t = r->info.fork_travel;
        EXPECT_NEAR(dJointGetHingeAngle(r->joints[joint_steering]), 40 / 255.0 * M_PI / 2 - M_PI / 4, 1e-9);
        EXPECT_NEAR(dJointGetHingeAngle(r->joints[joint_swingarm_pivot]), m * 90 / 255.0 - m, 1e-9);
        EXPECT_NEAR(dJointGetSliderPosition(r->joints[joint_fork_slide]), t * 200 / 255.0 - t, 1e-9);
        EXPECT_NEAR(dJointGetHingeAngle(r->joints[joint_front_axle]), 17 / 255.0 * 2 * M_PI - M_PI, 1e-9);
        EXPECT_NEAR(dJointGetHingeAngle(r->joints[joint_rear_axle]), 230 / 255.0 * 2 * M_PI - M_PI, 1e-9);
        for (int j : {joint_front_axle, joint_rear_axle, joint_steering, joint_swingarm_pivot}) {
            dVector3 a1, a2;
            dJointGetHingeAnchor(r->joints[j], a1);
            dJointGetHingeAnchor2(r->joints[j], a2);
            for (int k = 0; k < 3; k++)
                EXPECT_NEAR(a1[k], a2[k], 1e-9) << bike << " joint " << j;
        }
        // The fork legs keep their rotation along the slide.
        const dReal* qu = dBodyGetQuaternion(r->bodies[body_fork_upper]);
        const dReal* ql = dBodyGetQuaternion(r->bodies[body_fork_lower]);
        for (int k = 0; k < 4; k++)
            EXPECT_DOUBLE_EQ(qu[k], ql[k]);
        free_rider(r);
    }
}

TEST(RiderState, FramePositionsAtTheEdgesOfTheTerrain) {
    state_world sw;
    rider* r = sw.make();
    const float e = sw.w->track.ground.extent;
    // At x = E the bytes are all set and read back as exactly E; beyond the terrain, the edge.
    for (float x : {e, e + 50.0f}) {
        dBodySetPosition(r->bodies[body_frame], x, 30.0, -8.0);
        record s = pack(r);
        EXPECT_EQ(s[0], 0xff);
        EXPECT_EQ(s[1], 0xff);
        EXPECT_EQ(s[2], 0xff);
        EXPECT_EQ(state_get(s.data() + 6, 3), 0u);
        unpack_rider_state(r, s.data(), 5, 0);
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        EXPECT_EQ(p[0], double(e));
        EXPECT_EQ(p[2], 0.0);
        EXPECT_NEAR(p[1], 30.0, e / 16777215.0 * 1.01);
    }
    // A rider body more than 16 ft from the bike is recorded at the edge of the offset's range.
    dBodySetPosition(r->bodies[body_rider], 100.0, 30.0 + 40.0, -8.0);
    record s = pack(r);
    EXPECT_EQ(state_get(s.data() + state_rider_offset + 2, 2), 65535u);
    free_rider(r);
}

TEST(RiderState, FlagsGearThrottleAndCrashTimer) {
    state_world sw;
    struct row {
        const char* bike;
        int flags;         // applied
        int gear;          // expected gear index
        int crash_timer;   // expected
        float throttle;    // expected
    };
    const row rows[] = {
        {"kx125", 0x06, 5, 0, 0.0f},          // gear bits 6 give the sixth gear, the highest index
        {"crf250(2009)", 0x06, 4, 0, 0.0f},   // a five-speed steps down to its fifth
        {"crf250(2009)", 0xf2, 2, 0, 1.0f},
        {"crf250(2009)", 0x73, 3, 0, 7.0f / 15.0f},
        {"crf250(2009)", 0xf7, 0, 128, 0.0f},  // crashed: the high nibble is the timer
        {"crf250(2009)", 0x07, 0, 1, 0.0f},
    };
    for (const row& x : rows) {
        rider* r = sw.make(x.bike);
        record s = pack(r);
        s[state_flags] = uint8_t(x.flags);
        unpack_rider_state(r, s.data(), 5, 0);
        EXPECT_EQ(r->crash_timer, x.crash_timer) << x.flags;
        if (x.crash_timer == 0) {
            EXPECT_EQ(r->gear, x.gear) << x.flags;
        }
        EXPECT_FLOAT_EQ(r->throttle, x.throttle) << x.flags;
        // Thrown riders are off the mount; riding ones are on it.
        EXPECT_EQ(dJointGetBody(r->joints[joint_rider_mount], 0) != nullptr, x.crash_timer == 0) << x.flags;
        EXPECT_EQ(pack(r)[state_flags], x.crash_timer ? x.flags : (x.flags & 0xf0) | x.gear) << x.flags;
        free_rider(r);
    }
    // Packing a crash timer: 512 (just thrown) is f7, 1 (about to remount) is 07; a packed gear
    // is never above 6, whatever the field holds.
    rider* r = sw.make();
    r->crash_timer = 512;
    EXPECT_EQ(pack(r)[state_flags], 0xf7);
    r->crash_timer = 1;
    EXPECT_EQ(pack(r)[state_flags], 0x07);
    r->crash_timer = 0;
    r->gear = 9;
    r->throttle = 0.5f;
    EXPECT_EQ(pack(r)[state_flags], 0x76);
    // Riding again after a crash: the rider is back on the mount.
    record s = pack(r);
    s[state_flags] = 0xf7;
    unpack_rider_state(r, s.data(), 5, 0);
    s[state_flags] = 0x01;
    unpack_rider_state(r, s.data(), 5, 0);
    EXPECT_EQ(r->crash_timer, 0);
    EXPECT_EQ(dJointGetBody(r->joints[joint_rider_mount], 0), r->bodies[body_rider]);
    // The crashed record raised the dab blend, which fades over the next ticks.
    s[state_flags] = 0x09;
    EXPECT_EQ(hex(pack(r)), hex(s));
    free_rider(r);
}

TEST(RiderState, VersionFourRecordsApply) {
    // A hand-made 26-byte record: frame upright at a known place, rider slid fully back, second
    // gear at two thirds throttle, 6000 rpm.
    state_world sw;
    rider* r = sw.make();
    const float e = sw.w->track.ground.extent;
    uint8_t v4[rider_state_size_v4] = {};
    state_put(v4 + 0, state_encode(100.0 / e, 3), 3);
    state_put(v4 + 3, state_encode(20.0 / e, 3), 3);  // 20 ft above the terrain's lowest height
    state_put(v4 + 6, state_encode(300.0 / e, 3), 3);
    state_put(v4 + 9, 65535, 2);  // w = 1
    for (int i = 1; i < 4; i++)
        state_put(v4 + 9 + 2 * i, 32767, 2);  // x, y, z just below 0
    v4[17] = 127;
    v4[18] = 255;  // swingarm extended
    v4[19] = 255;  // fork extended
    v4[20] = 255;  // rider at the far end of his slide
    v4[21] = v4[22] = 128;
    v4[23] = 0xa9;  // second gear, a foot down, throttle 10/15
    state_put(v4 + 24, state_encode(6000.0 / 32768.0, 2), 2);
    unpack_rider_state(r, v4, 4, 0);

    const bike_info& b = r->info;
    const dReal* frame = dBodyGetPosition(r->bodies[body_frame]);
    const dReal* body = dBodyGetPosition(r->bodies[body_rider]);
    const float* axis = b.rider_slide_axis;
    const double al = std::sqrt(double(axis[0]) * axis[0] + double(axis[1]) * axis[1] + double(axis[2]) * axis[2]);
    for (int k = 0; k < 3; k++) {
        const double expected = frame[k] + (b.rider_position[k] - b.frame_position[k]) + b.rider_slide_max * axis[k] / al;
        EXPECT_NEAR(body[k], expected, 1e-4) << k;  // the frame's rotation is within 3e-5 of none
    }
    EXPECT_NEAR(frame[0], 100.0, 1e-3);
    EXPECT_NEAR(frame[1], 30.0, 1e-3);
    EXPECT_NEAR(frame[2], 300.0, 1e-3);
    EXPECT_EQ(r->gear, 1);
    EXPECT_FLOAT_EQ(r->throttle, 10.0f / 15.0f);
    EXPECT_NEAR(r->engine_speed * rads_to_rpm, 6000.0, 0.6);
    EXPECT_GT(r->dab_blend, 0.0f);
    EXPECT_NEAR(dJointGetSliderPosition(r->joints[joint_fork_slide]), 0.0, 1e-9);
    EXPECT_NEAR(dJointGetHingeAngle(r->joints[joint_swingarm_pivot]), 0.0, 1e-9);
    // Other versions are not records at all.
    const record before = pack(r);
    unpack_rider_state(r, v4, 3, 0);
    EXPECT_EQ(hex(pack(r)), hex(before));
    EXPECT_EQ(rider_state_record_size(5), 39);
    EXPECT_EQ(rider_state_record_size(4), 26);
    EXPECT_EQ(rider_state_record_size(6), 0);
    free_rider(r);
}

TEST(RiderState, StepsGiveTheBodiesTheMovesVelocities) {
    state_world sw;
    rider* r = sw.make();
    sw.w->race.current_tick = 100;
    record s = pack(r);
    unpack_rider_state(r, s.data(), 5, 1);
    // The same record 2 ticks later, moved 0.5 ft along z and turned 0.02 rad about y.
    const double half = 0.01;
    const double q[4] = {std::cos(half), 0, std::sin(half), 0};
    record t = s;
    state_put(t.data() + 6, state_get(s.data() + 6, 3) + uint32_t(0.5 / sw.w->track.ground.extent * 16777215.0), 3);
    for (int i = 0; i < 4; i++)
        state_put(t.data() + state_frame_quaternion + 2 * i, state_encode((q[i] + 1) / 2, 2), 2);
    for (int i = 0; i < 4; i++)
        state_put(t.data() + state_rider_quaternion + 2 * i, state_encode((q[i] + 1) / 2, 2), 2);

    // With steps 0 the velocities stay as they were.
    dBodySetLinearVel(r->bodies[body_frame], 1, 2, 3);
    unpack_rider_state(r, s.data(), 5, 0);
    const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 3.0);

    unpack_rider_state(r, t.data(), 5, 2);
    v = dBodyGetLinearVel(r->bodies[body_frame]);
    const dReal* w = dBodyGetAngularVel(r->bodies[body_frame]);
    EXPECT_NEAR(v[0], 0.0, 1e-2);
    EXPECT_NEAR(v[2], 0.5 / (2 * tick_length), 0.05);
    EXPECT_NEAR(w[1], 0.02 / (2 * tick_length), 0.02);
    EXPECT_NEAR(w[0], 0.0, 0.02);
    EXPECT_NEAR(w[2], 0.0, 0.02);

    // At tick 0 nothing gets a velocity.
    sw.w->race.current_tick = 0;
    dBodySetLinearVel(r->bodies[body_frame], 0, 0, 0);
    unpack_rider_state(r, s.data(), 5, 1);
    EXPECT_EQ(dBodyGetLinearVel(r->bodies[body_frame])[2], 0.0);
    free_rider(r);
}

TEST(RiderState, AngularVelocityBetweenOrientations) {
    struct row {
        double axis[3];
        double angle;
    };
    const row rows[] = {
        {{1, 0, 0}, 0.01}, {{0, 1, 0}, -0.03}, {{0, 0, 1}, 0.2}, {{0.6, -0.8, 0}, 0.05},
        {{0.267, 0.535, 0.802}, -0.5}, {{0, 1, 0}, 0.0},
    };
    // From an arbitrary start, so that the axis is not one of the start's own.
    const double a[4] = {0.9, 0.1, -0.3, 0.3};
    const double an = std::sqrt(0.81 + 0.01 + 0.09 + 0.09);
    float fa[4];
    for (int k = 0; k < 4; k++)
        fa[k] = float(a[k] / an);
    for (const row& x : rows) {
        // b = turn(axis, angle) · a: turned in world axes.
        const double s = std::sin(x.angle / 2), c = std::cos(x.angle / 2);
        const double t[4] = {c, s * x.axis[0], s * x.axis[1], s * x.axis[2]};
        const double qa[4] = {fa[0], fa[1], fa[2], fa[3]};
        const double b[4] = {t[0] * qa[0] - t[1] * qa[1] - t[2] * qa[2] - t[3] * qa[3],
                             t[0] * qa[1] + t[1] * qa[0] + t[2] * qa[3] - t[3] * qa[2],
                             t[0] * qa[2] - t[1] * qa[3] + t[2] * qa[0] + t[3] * qa[1],
                             t[0] * qa[3] + t[1] * qa[2] - t[2] * qa[1] + t[3] * qa[0]};
        const float fb[4] = {float(b[0]), float(b[1]), float(b[2]), float(b[3])};
        float w[3];
        angular_velocity_between(fa, fb, w);
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(w[k], x.axis[k] * x.angle / tick_length, 0.003 / tick_length + 1e-3)
                << x.angle << " axis " << k;
    }
}

TEST(RiderState, ExtrapolationCarriesTheRiderForward) {
    state_world sw;
    struct row {
        float velocity[3];
        int steps;
        bool lifted;  // the rear tire would sink: the move is raised to the ground
    };
    const row rows[] = {
        {{10, 0, 0}, 0, false}, {{10, 0, -4}, 8, false}, {{0, 5, 0}, 64, false}, {{0, -8, 0}, 16, true},
        {{40, 0, 0}, 32, true},  // uphill along x: the ground rises 0.05 ft per ft
    };
    for (const row& x : rows) {
        rider* r = sw.make();
        const float* v = x.velocity;
        dBodySetLinearVel(r->bodies[body_frame], v[0], v[1], v[2]);
        float before[rider_body_count][3];
        for (int i = 0; i < rider_body_count; i++) {
            // The previous pose lies 0.3 ft behind where the bodies stand now.
            for (int k = 0; k < 3; k++)
                before[i][k] = float(dBodyGetPosition(r->bodies[i])[k]) + (k == 1 ? 0.0f : -0.3f);
            std::memcpy(r->previous_positions[i], before[i], sizeof before[i]);
        }
        const float d[3] = {v[0] * x.steps * tick_length, v[1] * x.steps * tick_length, v[2] * x.steps * tick_length};
        // Where the rear tire's lowest point lands without a lift, and the ground there.
        const float low[3] = {before[body_rear_wheel][0] + d[0],
                              before[body_rear_wheel][1] + d[1] - r->info.rear_wheel.ring_radius,
                              before[body_rear_wheel][2] + d[2]};
        const float ground = terrain_height(&sw.w->track.ground, low[0], low[2]);
        const float lift = ground > low[1] ? ground - low[1] : 0.0f;
        EXPECT_EQ(lift > 0.0f, x.lifted) << x.steps;
        extrapolate_rider(r, x.steps);
        for (int i = 0; i < rider_body_count; i++) {
            const dReal* p = dBodyGetPosition(r->bodies[i]);
            EXPECT_NEAR(p[0], before[i][0] + d[0], 1e-4);
            EXPECT_NEAR(p[1], before[i][1] + d[1] + lift, 1e-4);
            EXPECT_NEAR(p[2], before[i][2] + d[2], 1e-4);
        }
        // Rotations and velocities are left alone.
        EXPECT_EQ(dBodyGetLinearVel(r->bodies[body_frame])[0], double(v[0]));
        free_rider(r);
    }
}

TEST(RiderState, FloatPoseAndSavedVelocities) {
    state_world sw;
    rider* a = sw.make();
    rider* b = sw.make("kx125");
    sim_slot slot = {a, 1};
    rider_set_throttle(a, 0.8f);
    rider_set_clutch(a, 1.0f);
    for (int t = 0; t < 60; t++)
        sim_step(sw.w, &slot, 1, nullptr);
    float pose[rider_pose_floats], again[rider_pose_floats];
    save_rider_pose(a, pose);
    load_rider_pose(b, pose);
    save_rider_pose(b, again);
    for (int i = 0; i < rider_pose_floats; i++)
        EXPECT_NEAR(again[i], pose[i], 1e-5f * std::fmax(1.0f, std::fabs(pose[i]))) << i;
    EXPECT_FLOAT_EQ(b->throttle, 0.8f);

    save_rider_velocities(a);
    const double v = dBodyGetLinearVel(a->bodies[body_front_wheel])[2];
    const double w = dBodyGetAngularVel(a->bodies[body_front_wheel])[0];
    for (dBodyID body : a->bodies) {
        dBodySetLinearVel(body, 0, 0, 0);
        dBodySetAngularVel(body, 0, 0, 0);
    }
    restore_rider_velocities(a);
    EXPECT_FLOAT_EQ(float(dBodyGetLinearVel(a->bodies[body_front_wheel])[2]), float(v));
    EXPECT_FLOAT_EQ(float(dBodyGetAngularVel(a->bodies[body_front_wheel])[0]), float(w));
    free_rider(a);
    free_rider(b);
}

TEST(RiderState, QuaternionCodesSurviveTheUnitScaling) {
    // Random orientations: the code is within a step of each component, and the quaternion a
    // body makes of it (scaled to unit length) encodes to the same code.
    uint32_t x = 12345;
    auto next = [&x] {
        x = x * 1664525u + 1013904223u;
        return double(x >> 8) / double(1 << 24) * 2.0 - 1.0;
    };
    int moved = 0;
    for (int n = 0; n < 5000; n++) {
        double q[4] = {next(), next(), next(), next()};
        if (!dSafeNormalize4(q))
            continue;
        uint8_t code[8], again[8];
        state_encode_quaternion(q, code);
        dQuaternion d;
        for (int i = 0; i < 4; i++) {
            d[i] = 2.0 * state_fraction(code + 2 * i, 2) - 1.0;
            EXPECT_NEAR(d[i], q[i], 2.0 / 65535.0 * 1.5);
            moved += state_get(code + 2 * i, 2) != uint32_t(std::floor((q[i] + 1) * 0.5 * 65535 + 0.5));
        }
        dSafeNormalize4(d);
        state_encode_quaternion(d, again);
        ASSERT_EQ(std::memcmp(code, again, 8), 0) << n;
    }
    EXPECT_GT(moved, 0);  // some codes had to leave the nearest step
}
