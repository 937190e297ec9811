// Crashes in isolation: the ejection and jolt thresholds, the crash start's feet, the thrown
// rider's tethers, the remount tethers and foot lead, the crashed feet's limits and the feet
// targets. Expectations are worked out here from body poses, not read back from the code.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "sim/collisions.h"
#include "sim/crash.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "sim/sim_step.h"
#include "track/terrain.h"

namespace {

// A fresh world with one rider in its rest pose, moved into the middle of a gently sloped test
// ground (height 0.1·x) that the feet and dab code read; nothing collides with it.
struct crash_fixture {
    race_world* w = race_world_create();
    rider* r = nullptr;
    crash_fixture() {
        EXPECT_NE(w, nullptr);
        sim_test_terrain(&w->track.ground, 5, 4.0f, 0.1f, 0.0f, 1.0f, 0.0f, 0.0f);
        r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        move_rider(r, 100.0f, 10.0f, 100.0f);
    }
    ~crash_fixture() {
        free_rider(r);
        race_world_destroy(w);
    }
    dBodyID body(int k) const { return r->bodies[k]; }
};

// World position of a body point, worked out from the body's pose.
void world_point(dBodyID b, const float p[3], double out[3]) {
    const dReal* R = dBodyGetRotation(b);
    const dReal* c = dBodyGetPosition(b);
    for (int i = 0; i < 3; i++)
        out[i] = c[i] + R[4 * i] * p[0] + R[4 * i + 1] * p[1] + R[4 * i + 2] * p[2];
}

// Velocity of a body at a world point: v + w x (p - c).
void world_point_velocity(dBodyID b, const double p[3], double out[3]) {
    const dReal* v = dBodyGetLinearVel(b);
    const dReal* w = dBodyGetAngularVel(b);
    const dReal* c = dBodyGetPosition(b);
    const double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    out[0] = v[0] + w[1] * d[2] - w[2] * d[1];
    out[1] = v[1] + w[2] * d[0] - w[0] * d[2];
    out[2] = v[2] + w[0] * d[1] - w[1] * d[0];
}

double distance(const double a[3], const float b[3]) {
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Contact joints (tethers and the like) between two bodies in the contact group.
int contacts_between(dBodyID a, dBodyID b) {
    int n = 0;
    for (int i = 0; i < dBodyGetNumJoints(a); i++) {
        dJointID j = dBodyGetJoint(a, i);
        if (dJointGetType(j) != dJointTypeContact)
            continue;
        dBodyID b0 = dJointGetBody(j, 0), b1 = dJointGetBody(j, 1);
        if ((b0 == a && b1 == b) || (b0 == b && b1 == a))
            n++;
    }
    return n;
}

// Leans the frame to its left by angle (radians) about its own backward axis.
void lean_frame(dBodyID frame, double angle) {
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0, 0, 1, angle);
    dBodySetRotation(frame, R);
}

bool mounted(const rider* r) {
    return dJointGetBody(r->joints[joint_rider_mount], 0) != nullptr;
}

}

// The rider body is thrown off when it moves faster than 31 ft/s against the frame, and jolted
// off when the mean acceleration over four ticks, less gravity, passes 1376 ft/s²; neither while
// immune (above 1000) or already crashed.
TEST(Crash, EjectionAndJoltThresholds) {
    struct {
        const char* name;
        float body_v[3];     // rider body velocity
        float frame_v[3];    // frame velocity
        float history_v[3];  // the rider body four ticks earlier
        float immunity;
        int timer;
        bool crashes;
    } cases[] = {
        {"31 ft/s against the frame", {31, 0, 0}, {0, 0, 0}, {31, 0, 0}, 1000, 0, false},
        {"31.1 ft/s against the frame", {31.1f, 0, 0}, {0, 0, 0}, {31.1f, 0, 0}, 1000, 0, true},
        {"31.1 ft/s while immune", {31.1f, 0, 0}, {0, 0, 0}, {31.1f, 0, 0}, 1000.5f, 0, false},
        {"31.1 ft/s while crashed", {31.1f, 0, 0}, {0, 0, 0}, {31.1f, 0, 0}, 1000, 300, false},
        {"standing still feels 32", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0, 0, false},
        // Sideways jolt: (32·dv)² + 32² against 1376².
        {"sideways 42.9 ft/s in four ticks", {42.9f, 0, 0}, {42.9f, 0, 0}, {0, 0, 0}, 1000, 0, false},
        {"sideways 43.1 ft/s in four ticks", {43.1f, 0, 0}, {43.1f, 0, 0}, {0, 0, 0}, 1000, 0, true},
        // Vertically gravity offsets the felt acceleration: 32·dv + 32 against ±1376.
        {"free fall", {0, -1, 0}, {0, -1, 0}, {0, 0, 0}, 1000, 0, false},
        {"falling 43.5 ft/s faster", {0, -43.5f, 0}, {0, -43.5f, 0}, {0, 0, 0}, 1000, 0, false},
        {"falling 44.5 ft/s faster", {0, -44.5f, 0}, {0, -44.5f, 0}, {0, 0, 0}, 1000, 0, true},
        {"stopped 42.5 ft/s upward", {0, 42.5f, 0}, {0, 42.5f, 0}, {0, 0, 0}, 1000, 0, true},
        {"jolt while immune", {0, 42.5f, 0}, {0, 42.5f, 0}, {0, 0, 0}, 1000.5f, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        crash_fixture f;
        rider* r = f.r;
        f.w->race.current_tick = 6;  // slot 2 holds the velocity of four ticks earlier
        for (auto& slot : r->rider_velocity_history)
            for (float& v : slot) v = 1e4f;
        for (int i = 0; i < 3; i++) r->rider_velocity_history[2][i] = c.history_v[i];
        dBodySetLinearVel(f.body(body_rider), c.body_v[0], c.body_v[1], c.body_v[2]);
        dBodySetLinearVel(f.body(body_frame), c.frame_v[0], c.frame_v[1], c.frame_v[2]);
        r->crash_immunity = c.immunity;
        r->crash_timer = c.timer;
        rider_ejection_check(r);
        EXPECT_EQ(r->crash_timer, c.crashes ? 512 : c.timer);
        EXPECT_EQ(mounted(r), !c.crashes);
    }
}

// The crash start puts the feet where the riding pose has them (the pegs, or the ground while
// dabbing) with the rider body's velocity there.
TEST(Crash, StartSeedsTheFeetFromTheRidingPose) {
    for (float dab : {0.0f, 1.0f}) {
        SCOPED_TRACE(dab);
        crash_fixture f;
        rider* r = f.r;
        r->dab_blend = dab;
        dBodySetLinearVel(f.body(body_rider), 1, -2, 3);
        dBodySetAngularVel(f.body(body_rider), 0.5, 1, -2);
        double pegs[2][3];
        for (int k = 0; k < 2; k++) world_point(f.body(body_frame), r->info.peg_points[k], pegs[k]);
        rider_crash_start(r);
        EXPECT_EQ(r->crash_timer, 512);
        EXPECT_FALSE(mounted(r));
        for (int k = 0; k < 2; k++) {
            if (dab == 0.0f) {
                EXPECT_LT(distance(pegs[k], r->foot_positions[k]), 1e-5) << k;
            } else {
                // On the ground beside the bike (height 0.1·x), 0.125 ft up.
                const float* p = r->foot_positions[k];
                EXPECT_NEAR(p[1], 0.1f * p[0] + 0.125f, 1e-4) << k;
            }
            const double foot[3] = {r->foot_positions[k][0], r->foot_positions[k][1], r->foot_positions[k][2]};
            double v[3];
            world_point_velocity(f.body(body_rider), foot, v);
            EXPECT_LT(distance(v, r->foot_velocities[k]), 1e-4) << k;
        }
    }
}

// Thrown, each shoulder is tethered to its grip beyond 0.875 of the arm's length, and the hips
// to the fork only until the countdown has begun.
TEST(Crash, ArmTethersAlwaysAndTheHipTetherOnlyWhileThrown) {
    for (int timer : {512, 511, 40}) {
        SCOPED_TRACE(timer);
        crash_fixture f;
        rider_crash_start(f.r);
        f.r->crash_timer = timer;
        dBodySetPosition(f.body(body_rider), 130, 15, 100);  // far beyond arm's reach and 8 ft
        rider_crash_constraints(f.r);
        EXPECT_EQ(contacts_between(f.body(body_rider), f.body(body_fork_upper)), timer == 512 ? 3 : 2);
        EXPECT_EQ(contacts_between(f.body(body_rider), f.body(body_frame)), 0);
    }
    // Slid sideways from the seat, one shoulder and then the other passes out of reach.
    for (float dx : {-1.5f, -1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 1.5f}) {
        SCOPED_TRACE(dx);
        crash_fixture f;
        rider_crash_start(f.r);
        f.r->crash_timer = 300;
        const bike_info& b = f.r->info;
        const double arm = 0.875 * (b.upper_arm_length + b.forearm_length);
        const dReal* p = dBodyGetPosition(f.body(body_rider));
        dBodySetPosition(f.body(body_rider), p[0] + dx, p[1], p[2]);
        int expected = 0;
        for (int k = 0; k < 2; k++) {
            double s[3], g[3];
            world_point(f.body(body_rider), b.shoulder_points[k], s);
            world_point(f.body(body_fork_upper), b.grip_points[k], g);
            const float gf[3] = {float(g[0]), float(g[1]), float(g[2])};
            expected += distance(s, gf) > arm;
        }
        rider_crash_constraints(f.r);
        EXPECT_EQ(contacts_between(f.body(body_rider), f.body(body_fork_upper)), expected);
    }
}

// The three remount tethers act beyond a length that shrinks from 5 ft at 512 to 0 at 128.
TEST(Crash, RemountTetherLengthShrinksWithTheTimer) {
    struct {
        int timer;
        float offset;  // the rider body's distance from the seat, turned as the frame
        int tethers;
    } cases[] = {
        {511, 4.98f, 0}, {511, 4.995f, 3},  // 5 × 383/384 = 4.98698
        {320, 2.49f, 0}, {320, 2.51f, 3},
        {128, 0.001f, 3}, {60, 0.001f, 3}, {60, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timer << " at " << c.offset);
        crash_fixture f;
        rider* r = f.r;
        rider_crash_start(r);
        r->crash_timer = c.timer;
        const float seat[3] = {r->info.rider_position[0] - r->info.frame_position[0],
                               r->info.rider_position[1] - r->info.frame_position[1],
                               r->info.rider_position[2] - r->info.frame_position[2]};
        dVector3 s;
        dBodyGetRelPointPos(f.body(body_frame), seat[0], seat[1], seat[2], s);
        dBodySetRotation(f.body(body_rider), dBodyGetRotation(f.body(body_frame)));
        dBodySetPosition(f.body(body_rider), s[0] + c.offset, s[1], s[2]);
        rider_remount_step(r);
        EXPECT_EQ(contacts_between(f.body(body_frame), f.body(body_rider)), c.tethers);
    }
}

// From 319 down the upper foot (the right one unless the bike leans right) is led at 4 ft/s to
// 3 ft above and 1 ft behind its peg, slower once within 1/32 ft.
TEST(Crash, RemountLeadsTheUpperFootBack) {
    struct {
        int timer;
        double lean;
        float distance;  // of the foot from its target
        int foot;        // the foot that is led, -1 none
        float speed;
    } cases[] = {
        {320, 0.0, 2.0f, -1, 0},
        {319, 0.0, 2.0f, 1, 4},
        {319, 0.3, 2.0f, 1, 4},
        {319, -0.3, 2.0f, 0, 4},
        {100, 0.0, 1.0f / 64, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timer << " lean " << c.lean);
        crash_fixture f;
        rider* r = f.r;
        lean_frame(f.body(body_frame), c.lean);
        rider_crash_start(r);
        r->crash_timer = c.timer;
        double targets[2][3];
        for (int k = 0; k < 2; k++) {
            const float* peg = r->info.peg_points[k];
            const float above[3] = {peg[0], peg[1] + 3, peg[2] + 1};
            world_point(f.body(body_frame), above, targets[k]);
            // Each foot sits straight below its target.
            for (int i = 0; i < 3; i++) r->foot_positions[k][i] = float(targets[k][i]);
            r->foot_positions[k][1] -= c.distance;
            for (float& v : r->foot_velocities[k]) v = 0.0f;
        }
        rider_remount_step(r);
        for (int k = 0; k < 2; k++) {
            const float* v = r->foot_velocities[k];
            if (k == c.foot) {
                EXPECT_NEAR(v[1], c.speed, 1e-3) << k;
                EXPECT_NEAR(std::fabs(v[0]) + std::fabs(v[2]), 0.0f, 1e-3) << k;
            } else {
                EXPECT_EQ(v[0], 0.0f) << k;
                EXPECT_EQ(v[1], 0.0f) << k;
                EXPECT_EQ(v[2], 0.0f) << k;
            }
        }
    }
}

// The crashed feet: the dab blend decays, a foot below the ground is lifted to 0.25 ft above it
// and stopped, one beyond thigh plus shin from its hip is pulled onto that sphere with its radial
// speed that of the hip, and one above the plane 1 ft below the hips is put onto it.
TEST(Crash, FeetStepKeepsTheFeetOnTheGroundWithinReachAndBelowTheHips) {
    crash_fixture f;
    rider* r = f.r;
    rider_crash_start(r);
    dBodyID body = f.body(body_rider);
    // Upright and unturned, the right hip 2.2 ft above the ground under it.
    dBodySetPosition(body, 100, 20, 100);
    dBodySetLinearVel(body, 1, 0, 0);
    double hips[2][3];
    world_point(body, r->info.hip_points[1], hips[1]);
    dBodySetPosition(body, 100, 20 + (0.1 * hips[1][0] + 2.2 - hips[1][1]), 100);
    for (int k = 0; k < 2; k++) world_point(body, r->info.hip_points[k], hips[k]);
    const float reach = r->info.thigh_length + r->info.shin_length;
    r->dab_blend = 1.0f;

    // Foot A 5 ft left of and 2 ft below its hip: beyond reach. Foot B under its hip, well below.
    const float a0[3] = {float(hips[0][0]) - 5, float(hips[0][1]) - 2, float(hips[0][2])};
    for (int i = 0; i < 3; i++) r->foot_positions[0][i] = a0[i];
    r->foot_positions[1][0] = float(hips[1][0]);
    r->foot_positions[1][1] = 0.1f * float(hips[1][0]) - 3;  // below the ground there
    r->foot_positions[1][2] = float(hips[1][2]);
    for (auto& v : r->foot_velocities)
        for (float& c : v) c = 0.0f;

    r->crash_timer = 300;
    rider_feet_step(r);
    EXPECT_EQ(r->dab_blend, 1.0f - 4.0f / 128.0f);

    const double n[3] = {-5 / std::sqrt(29.0), -2 / std::sqrt(29.0), 0};
    const float* a = r->foot_positions[0];
    for (int i = 0; i < 3; i++) EXPECT_NEAR(a[i], hips[0][i] + reach * n[i], 1e-4) << i;
    const float* va = r->foot_velocities[0];
    EXPECT_NEAR(va[0] * n[0] + va[1] * n[1] + va[2] * n[2], n[0] * 1.0, 1e-5);

    const float* b = r->foot_positions[1];
    EXPECT_NEAR(b[1], 0.1f * b[0] + 0.25f, 1e-4);
    for (float v : r->foot_velocities[1]) EXPECT_EQ(v, 0.0f);

    // Foot B up at hip height, within reach: pressed down onto the plane 1 ft below the left hip.
    r->foot_positions[1][1] = float(hips[1][1]);
    rider_feet_step(r);
    EXPECT_NEAR(r->foot_positions[1][1], hips[0][1] - 1.0, 1e-4);
    EXPECT_NEAR(r->foot_velocities[1][1], 0.0f, 1e-5);  // the body does not move along y

    // Riding, the feet are left alone.
    r->crash_timer = 0;
    r->dab_blend = 0.01f;
    const float kept = r->foot_positions[1][1];
    rider_feet_step(r);
    EXPECT_EQ(r->dab_blend, 0.0f);
    EXPECT_EQ(r->foot_positions[1][1], kept);
}

// The feet targets: the pegs while riding, the ground beside the bike while dabbing (both feet
// upright, the low side's when leaning), the simulated feet while thrown, and a blend of the two
// as the countdown ends.
TEST(Crash, FeetTargets) {
    crash_fixture f;
    rider* r = f.r;
    dBodyID frame = f.body(body_frame);
    double pegs[2][3];
    for (int k = 0; k < 2; k++) world_point(frame, r->info.peg_points[k], pegs[k]);
    float a[3], b[3], wa = -1, wb = -1;

    r->dab_blend = 0.0f;
    rider_feet_targets(r, a, &wa, b, &wb);
    EXPECT_LT(distance(pegs[0], a), 1e-5);
    EXPECT_LT(distance(pegs[1], b), 1e-5);
    EXPECT_EQ(wa, 0.0f);
    EXPECT_EQ(wb, 0.0f);

    // Dabbing half way at rest: which feet go down, and how far toward the ground.
    struct {
        double lean;
        bool a_down, b_down;
    } dabs[] = {{0.0, true, true}, {0.05, true, true}, {0.2, true, false}, {-0.2, false, true}};
    for (const auto& d : dabs) {
        SCOPED_TRACE(d.lean);
        lean_frame(frame, d.lean);
        for (int k = 0; k < 2; k++) world_point(frame, r->info.peg_points[k], pegs[k]);
        r->dab_blend = 0.5f;
        rider_feet_targets(r, a, &wa, b, &wb);
        EXPECT_EQ(wa, d.a_down ? 0.5f : 0.0f);
        EXPECT_EQ(wb, d.b_down ? 0.5f : 0.0f);
        const float* feet[2] = {a, b};
        const bool down[2] = {d.a_down, d.b_down};
        for (int k = 0; k < 2; k++) {
            if (!down[k]) {
                EXPECT_LT(distance(pegs[k], feet[k]), 1e-5) << k;
                continue;
            }
            // Half way from the peg to a point 0.125 ft above the ground.
            const double gx = 2 * feet[k][0] - pegs[k][0], gy = 2 * feet[k][1] - pegs[k][1];
            EXPECT_NEAR(gy, 0.1 * gx + 0.125, 1e-4) << k;
        }
    }
    lean_frame(frame, 0.0);
    for (int k = 0; k < 2; k++) world_point(frame, r->info.peg_points[k], pegs[k]);

    // Crashed: the simulated feet from 128 up whatever the dab blend; at 96 half way to points
    // 0.25 ft wider, 1.75 ft higher and 1 ft behind the pegs.
    rider_crash_start(r);
    const float feet[2][3] = {{90, 5, 95}, {110, 6, 97}};
    for (int k = 0; k < 2; k++)
        for (int i = 0; i < 3; i++) r->foot_positions[k][i] = feet[k][i];
    r->dab_blend = 1.0f;
    for (int timer : {512, 128}) {
        r->crash_timer = timer;
        rider_feet_targets(r, a, &wa, b, &wb);
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(a[i], feet[0][i], 1e-5) << timer;
            EXPECT_NEAR(b[i], feet[1][i], 1e-5) << timer;
        }
        EXPECT_EQ(wa, 1.0f);
        EXPECT_EQ(wb, 1.0f);
    }
    r->dab_blend = 0.0f;
    r->crash_timer = 96;
    rider_feet_targets(r, a, nullptr, b, nullptr);
    const float* peg = r->info.peg_points[0];
    const float off_a[3] = {peg[0] - 0.25f, peg[1] + 1.75f, peg[2] + 1};
    peg = r->info.peg_points[1];
    const float off_b[3] = {peg[0] + 0.25f, peg[1] + 1.75f, peg[2] + 1};
    double ta[3], tb[3];
    world_point(frame, off_a, ta);
    world_point(frame, off_b, tb);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(a[i], 0.5 * (ta[i] + feet[0][i]), 1e-4) << i;
        EXPECT_NEAR(b[i], 0.5 * (tb[i] + feet[1][i]), 1e-4) << i;
    }
}

// ---- crashes through real motion on a flat ground ----

namespace {

// Ground height 0 over 256 x 256 ft with grip 1, riders stepped through the whole tick (ground,
// statues and pairs, the world step, the rider steps), and the race clock advanced.
struct motion_fixture {
    race_world* w = race_world_create();
    std::vector<rider*> riders;
    terrain* ground = &w->track.ground;
    track_objects& objects = w->track.objects;
    explicit motion_fixture(int count = 1) {
        sim_test_terrain(ground, 5, 4.0f, 0, 0, 1.0f, 0, 0);
        for (int k = 0; k < count; k++) {
            riders.push_back(create_rider(w, "crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr));
            EXPECT_NE(riders.back()->rider_shape, nullptr);
        }
    }
    ~motion_fixture() {
        for (rider* r : riders) free_rider(r);
        race_world_destroy(w);
    }
    rider* operator[](int k) { return riders[size_t(k)]; }
    // One tick; watch (when given) sees each rider after its step.
    template <typename F>
    void tick(F&& watch) {
        std::vector<sim_slot> slots;
        for (rider* r : riders) slots.push_back({r, 1});
        sim_step(w, slots.data(), int(slots.size()), nullptr);
        w->race.current_tick++;
        for (rider* r : riders) watch(r);
    }
    void tick() {
        tick([](rider*) {});
    }
};

// Every body moving at velocity (vx, 0, vz), the wheels rolling with it on the ground.
void set_rolling(rider* r, float vx, float vz) {
    for (dBodyID b : r->bodies) {
        dBodySetLinearVel(b, vx, 0, vz);
        dBodySetAngularVel(b, 0, 0, 0);
    }
    for (int k : {body_front_wheel, body_rear_wheel}) {
        const wheel_contact& c = k == body_front_wheel ? r->front_contact : r->rear_contact;
        const float radius = c.ring_radius + c.tube_radius;
        // A wheel rolling along -z turns about -x: v = w x (0, -radius, 0).
        dBodySetAngularVel(r->bodies[k], vz / radius, 0, -vx / radius);
    }
}

// A branch across the way at chest height: five spheres of radius 0.5 from x = -2 to 2, 5.25 ft
// up, stiff like a tree. The wheels, the fork and the bars pass under it; the rider does not.
shape_sphere branch_spheres[5] = {{-2, 5.25f, 0, 0.5f, 1, 25000, 2500}, {-1, 5.25f, 0, 0.5f, 1, 25000, 2500},
                                  {0, 5.25f, 0, 0.5f, 1, 25000, 2500},  {1, 5.25f, 0, 0.5f, 1, 25000, 2500},
                                  {2, 5.25f, 0, 0.5f, 1, 25000, 2500}};
const shape branch_template = {"branch", 5, branch_spheres, nullptr, 6.2f};

void add_branch(track_objects* objects, float x, float z, float extent) {
    auto* s = static_cast<shape_instance*>(malloc(sizeof(shape_instance) + sizeof(branch_spheres)));
    *s = branch_template;
    s->spheres = reinterpret_cast<shape_sphere*>(s + 1);
    for (int i = 0; i < 5; i++) s->spheres[i] = branch_spheres[i];
    s->template_shape = &branch_template;
    statue st{};
    st.shape = s;
    st.x = x;
    st.z = z;
    st.orientation[0] = st.orientation[4] = st.orientation[8] = 1;
    st.contact_tick = -1;
    objects->statues.push_back(st);
    statue_grid_rebuild(objects, extent);
}

float speed_of(dBodyID b) {
    const dReal* v = dBodyGetLinearVel(b);
    return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

}

// Riding into a branch at chest height: at 30 ft/s the rider body hits it faster than 20 ft/s
// and crashes on the tick of impact; at 12 ft/s neither that, the 31 ft/s ejection nor a
// 1376 ft/s² jolt (12 ft/s lost within four ticks is at most 384 ft/s²) can start a crash.
TEST(CrashMotion, RidingIntoABranchCrashesOnlyAtSpeed) {
    for (float speed : {30.0f, 12.0f}) {
        SCOPED_TRACE(speed);
        motion_fixture f;
        rider* r = f[0];
        move_rider(r, 128, 0, 140);
        add_branch(&f.objects, 128, 128, f.ground->extent);
        set_rolling(r, 0, -speed);
        int crash_tick = -1, first_contact = -1;
        for (int t = 0; t < 256 && crash_tick < 0; t++) {
            f.tick();
            const int contact = f.objects.statues[0].contact_tick;
            if (contact >= 0 && first_contact < 0) first_contact = contact;
            if (r->crash_timer) crash_tick = f.w->race.current_tick - 1;
        }
        ASSERT_GE(first_contact, 0);  // it did ride into the branch
        if (speed > 20) {
            EXPECT_EQ(crash_tick, first_contact);
            EXPECT_EQ(r->crash_timer, 512);
            EXPECT_FALSE(mounted(r));
        } else {
            EXPECT_LT(crash_tick, 0);
            EXPECT_TRUE(mounted(r));
        }
    }
}

namespace {

// Lowest point of the rider body's shape above the flat ground at height 0, from the shape's
// own spheres and the body's pose.
double rider_shape_bottom(const rider* r) {
    const shape* s = r->rider_shape->template_shape ? r->rider_shape->template_shape : r->rider_shape;
    dBodyID body = r->bodies[body_rider];
    double bottom = 1e9;
    for (int i = 0; i < s->count; i++) {
        const shape_sphere& q = s->spheres[i];
        const float c[3] = {q.x, q.y, q.z};
        double w[3];
        world_point(body, c, w);
        bottom = std::fmin(bottom, w[1] - q.radius);
    }
    return bottom;
}

void set_linear(rider* r, float vx, float vy, float vz) {
    for (dBodyID b : r->bodies) dBodySetLinearVel(b, vx, vy, vz);
}

}

// Upside down, the rider body's shape touching the ground crashes him in that tick when he moves
// faster than 5 ft/s, and not when slower.
TEST(CrashMotion, UpsideDownOnTheGroundCrashesAboveFiveFeetPerSecond) {
    for (float speed : {8.0f, 3.0f}) {
        SCOPED_TRACE(speed);
        motion_fixture f;
        rider* r = f[0];
        rotate_rider(r, 0, 0, 1, 3.14159265f);
        move_rider(r, 128, 0, 128);
        move_rider(r, 0, float(0.02 - rider_shape_bottom(r)), 0);
        set_linear(r, 0, 0, -speed);
        int touch_tick = -1, crash_tick = -1;
        for (int t = 0; t < 64 && crash_tick < 0; t++) {
            const double before = rider_shape_bottom(r);  // what this tick's collision step sees
            f.tick();
            if (before < 0 && touch_tick < 0) touch_tick = t;
            if (r->crash_timer) crash_tick = t;
        }
        ASSERT_GE(touch_tick, 0);
        if (speed > 5)
            EXPECT_EQ(crash_tick, touch_tick);
        else
            EXPECT_LT(crash_tick, 0);
    }
}

// Dropped level, the bike lands on its wheels. From 3 ft (13.9 ft/s at impact) neither 31 ft/s
// between the rider and the frame nor 1376 ft/s² over four ticks can happen: stopping 13.9 ft/s
// within four ticks is 444 ft/s². From 40 ft (50.6 ft/s) the rider is thrown.
TEST(CrashMotion, AHighDropCrashesAndALowOneDoesNot) {
    for (float height : {40.0f, 3.0f}) {
        SCOPED_TRACE(height);
        motion_fixture f;
        rider* r = f[0];
        move_rider(r, 128, height, 128);
        const int landing = int(std::sqrt(2 * height / 32) * 128);
        int crash_tick = -1;
        for (int t = 0; t < landing + 64 && crash_tick < 0; t++) {
            f.tick();
            if (r->crash_timer) crash_tick = t;
        }
        if (height > 20)
            EXPECT_GE(crash_tick, landing - 2);
        else
            EXPECT_LT(crash_tick, 0);
    }
}

// After a crash the rider is back on the seat, the mount attached, exactly when his body has
// moved slower than 2 ft/s in 512 ticks; meanwhile his shoulders stay near the grips, his feet
// above the ground and within reach of his hips, and, counting down, the rider stays within
// 5 × clamp((timer - 128) / 384) + 0.5 ft of the seat.
TEST(CrashMotion, RemountAfter512SlowTicksWithinTheTetherAndFootBounds) {
    motion_fixture f;
    rider* r = f[0];
    move_rider(r, 128, 40, 128);
    for (int t = 0; t < 512 && !r->crash_timer; t++) f.tick();
    ASSERT_EQ(r->crash_timer, 512);

    const bike_info& b = r->info;
    const float reach = b.thigh_length + b.shin_length;
    const float seat[3] = {b.rider_position[0] - b.frame_position[0], b.rider_position[1] - b.frame_position[1],
                           b.rider_position[2] - b.frame_position[2]};
    int slow = 0, ticks = 0;
    double worst_shoulder = 0, worst_foot_reach = 0, lowest_foot = 1e9, worst_seat = -1e9;
    while (r->crash_timer > 0 && ticks < 128 * 60) {
        f.tick([&](rider* x) {
            const float v = speed_of(x->bodies[body_rider]);
            if (v * v < 4.0f) slow++;
            for (int k = 0; k < 2; k++) {
                double s[3], g[3], hip[3];
                world_point(x->bodies[body_rider], b.shoulder_points[k], s);
                world_point(x->bodies[body_fork_upper], b.grip_points[k], g);
                const float gf[3] = {float(g[0]), float(g[1]), float(g[2])};
                worst_shoulder = std::fmax(worst_shoulder, distance(s, gf));
                world_point(x->bodies[body_rider], b.hip_points[k], hip);
                worst_foot_reach = std::fmax(worst_foot_reach, distance(hip, x->foot_positions[k]) - reach);
                lowest_foot = std::fmin(lowest_foot, x->foot_positions[k][1]);
            }
            if (x->crash_timer > 0 && x->crash_timer < 512) {
                double q[3];
                world_point(x->bodies[body_frame], seat, q);
                const float length = 5.0f * std::fmin(std::fmax((x->crash_timer - 128) / 384.0f, 0.0f), 1.0f);
                const dReal* p = dBodyGetPosition(x->bodies[body_rider]);
                const float pf[3] = {float(p[0]), float(p[1]), float(p[2])};
                worst_seat = std::fmax(worst_seat, distance(q, pf) - length);
            }
        });
        ticks++;
        if (r->crash_timer > 0) {
            ASSERT_EQ(r->crash_timer, 512 - slow) << ticks;
        }
    }
    EXPECT_EQ(slow, 512);
    EXPECT_EQ(r->crash_timer, 0);
    EXPECT_TRUE(mounted(r));
    EXPECT_LT(worst_shoulder, 2.3);
    EXPECT_LT(worst_foot_reach, 1e-4);
    EXPECT_GT(lowest_foot, 0.25 - 1e-4);
    EXPECT_LT(worst_seat, 0.5);
}

// Two riders touching: meeting front to front at 10 ft/s each, both are to blame (immunity 0,
// growing back); a moving rider nosing into a stopped one's side is to blame and the other is
// spared (2000), falling by 1 a tick, so he cannot crash for 1000 ticks.
TEST(CrashMotion, BlameAndImmunityBetweenTwoRiders) {
    {
        SCOPED_TRACE("front to front");
        motion_fixture f(2);
        rider *a = f[0], *b = f[1];
        move_rider(a, 128, 0, 140);
        rotate_rider(b, 0, 1, 0, 3.14159265f);
        move_rider(b, 128, 0, 124);
        set_rolling(a, 0, -10);
        set_rolling(b, 0, 10);
        float low_a = 1000, low_b = 1000;
        for (int t = 0; t < 128; t++) {
            f.tick();
            low_a = std::fmin(low_a, a->crash_immunity);
            low_b = std::fmin(low_b, b->crash_immunity);
        }
        EXPECT_LE(low_a, 0.25f);
        EXPECT_LE(low_b, 0.25f);
        EXPECT_LT(a->crash_immunity, 1000);
        EXPECT_LT(b->crash_immunity, 1000);
    }
    {
        SCOPED_TRACE("nose into a side");
        motion_fixture f(2);
        rider *a = f[0], *b = f[1];
        move_rider(a, 128, 0, 140);
        rotate_rider(b, 0, 1, 0, 3.14159265f / 2);
        move_rider(b, 128, 0, 132);
        set_rolling(a, 0, -10);
        int hit = -1;
        float low_a = 1000;
        for (int t = 0; t < 128 && hit < 0; t++) {
            f.tick();
            low_a = std::fmin(low_a, a->crash_immunity);
            if (b->crash_immunity > 1000) hit = t;
        }
        ASSERT_GE(hit, 0);
        EXPECT_LE(low_a, 0.25f);
        EXPECT_GE(b->crash_immunity, 1999);
        // From the last touch on, the spared rider's immunity falls by one a tick.
        int since = 0;
        for (int t = 0; t < 1024 && since < 32; t++) {
            f.tick();
            since = f.w->race.current_tick - 1 - b->last_rider_hit_tick;
        }
        EXPECT_GE(since, 32);
        EXPECT_EQ(b->crash_immunity, 2000.0f - float(since + 1));
    }
}
