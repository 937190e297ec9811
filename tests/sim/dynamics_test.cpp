// The rider step and the drivetrain in what runs without ground: the engine against its torque
// curves, the clutch and the brakes, a replayed rider left alone, the one-step overrides, the
// momentum of the seven bodies in zero gravity, and a scripted run's reproducibility.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/physics.h"
#include "sim/world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"

namespace {

constexpr double to_rpm = 60.0 / (2.0 * 3.14159265358979323846);

// A fresh world without ground (nothing outside the bike) and one rider of the named bike in
// its rest pose.
struct rider_fixture {
    race_world* w = race_world_create();
    rider* r = nullptr;
    explicit rider_fixture(const char* bike = "crf250(2009)") {
        EXPECT_NE(w, nullptr);
        r = create_rider(w, bike, 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    ~rider_fixture() {
        free_rider(r);
        race_world_destroy(w);
    }
    void tick(int n = 1) {
        const sim_slot slot{r, 1};
        for (int k = 0; k < n; k++) {
            sim_step(w, &slot, 1, nullptr);
            w->race.current_tick++;
        }
    }
};

// The first engine speed (rpm) at which the curve stops driving the engine up from 0 rpm, found
// from the curve alone: the midpoint between the last positive point and the one after it.
// lo and hi bound where an engine settles: one tick's change either side of that boundary.
bool settle_band(const float* curve, float inertia, double* lo, double* hi) {
    for (int k = 0; k + 1 < torque_curve_points; k++) {
        if (curve[k] > 0 && curve[k + 1] <= 0) {
            const double boundary = 500.0 * k + 250.0;
            const double per_lbft = (1.0 / 128.0) / inertia * to_rpm;
            *hi = boundary + curve[k] * per_lbft;
            *lo = boundary + curve[k + 1] * per_lbft;
            return true;
        }
    }
    return false;
}

TEST(Engine, IdleAndFreeRevSettleWhereTheCurvesTurn) {
    rider_fixture f;
    int checked = 0;
    for (int row = 0; bike_info_list[row]; row++) {
        const bike_info* b = bike_info_list[row];
        for (float throttle : {0.0f, 1.0f}) {
            double lo, hi;
            if (!settle_band(throttle > 0 ? b->torque_open : b->torque_closed, b->engine_inertia, &lo, &hi))
                continue;
            SCOPED_TRACE(std::string(b->name) + (throttle > 0 ? " free rev" : " idle"));
            f.r->info = *b;
            f.r->engine_inertia = b->engine_inertia;
            f.r->engine_speed = 0;
            f.r->clutch = 0;
            f.r->throttle = throttle;
            for (int k = 0; k < 3 * 128; k++)
                drivetrain_step(f.r);
            for (int k = 0; k < 128; k++) {
                drivetrain_step(f.r);
                const double rpm = rider_engine_rpm(f.r);
                ASSERT_GE(rpm, lo - 1e-3);
                ASSERT_LT(rpm, hi + 1e-3);
            }
            checked++;
        }
    }
    EXPECT_GE(checked, 2 * bike_info_count - 2);
}

TEST(Engine, TorqueReadsTheNearestCurvePointOnly) {
    rider_fixture f;
    const bike_info& b = f.r->info;
    f.r->rider_options = 0;
    struct {
        float rpm;
        int point;
    } cases[] = {{1240, 2}, {1249, 2}, {1251, 3}, {-300, 0}, {24900, 49}, {1e30f, 49}, {NAN, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rpm);
        f.r->engine_speed = c.rpm / 9.549296f;
        f.r->throttle = 0.25f;
        const float expected = b.torque_closed[c.point] + (b.torque_open[c.point] - b.torque_closed[c.point]) * 0.25f;
        EXPECT_FLOAT_EQ(rider_engine_torque(f.r), expected);
    }
}

TEST(Engine, StopWheeliesCutsDriveOnlyWhileTheFrontRises) {
    rider_fixture f;
    dBodyID frame = f.r->bodies[body_frame];
    f.r->engine_speed = 6000 / 9.549296f;
    struct {
        int option;
        float front_depth, rear_depth, pitch_rate, throttle;
        bool cut;
    } cases[] = {
        {0x02, 0.0f, 0.1f, 0.0f, 1, true},     // wheelie starting: no drive
        {0x02, 0.0f, 0.1f, -0.1f, 1, false},   // front already coming down
        {0x02, 0.1f, 0.1f, 0.0f, 1, false},    // both wheels down
        {0x02, 0.0f, 0.0f, 0.0f, 1, false},    // airborne
        {0x00, 0.0f, 0.1f, 0.0f, 1, false},    // option off
        {0x02, 0.0f, 0.1f, 0.0f, 0, false},    // engine braking passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.front_depth << " " << c.pitch_rate);
        f.r->rider_options = uint8_t(c.option);
        f.r->front_contact.depth = c.front_depth;
        f.r->rear_contact.depth = c.rear_depth;
        f.r->throttle = c.throttle;
        dBodySetAngularVel(frame, c.pitch_rate, 0, 0);
        const int i = int(6000 * 0.002f + 0.5f);
        const float plain = f.r->info.torque_closed[i] + (f.r->info.torque_open[i] - f.r->info.torque_closed[i]) * c.throttle;
        EXPECT_FLOAT_EQ(rider_engine_torque(f.r), c.cut ? 0.0f : plain);
    }
}

// The clutch's torque on the rear wheel for an engine speed, lever and twist, the wheel still.
TEST(Clutch, AutomaticOpeningAndEngineBraking) {
    struct {
        float rpm, lever, twist, engagement;
    } cases[] = {
        {5000, 1.0f, 0.0f, 0.0f},    // at the automatic clutch speed: fully open
        {4000, 1.0f, 0.0f, 0.0f},
        {6000, 1.0f, 0.0f, 0.5f},    // halfway through the 2000 rpm opening range
        {6000, 0.3f, 0.0f, 0.3f},    // the lever is the lower
        {8000, 0.7f, 0.0f, 0.7f},    // above the range the lever alone
        {5000, 1.0f, -0.1f, 1.0f},   // the wheel drives the engine: never opened automatically
        {5000, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rpm << " " << c.lever << " " << c.twist);
        rider_fixture f;
        f.r->auto_clutch_rpms = 5000;
        f.r->throttle = 0;
        f.r->clutch = c.lever;
        f.r->engine_speed = float(c.rpm / to_rpm);
        f.r->clutch_twist = c.twist;
        drivetrain_step(f.r);
        const double coupling = (double(c.rpm / to_rpm)) * 0.75 + c.twist * 7500.0;
        const dReal* t = dBodyGetTorque(f.r->bodies[body_rear_wheel]);
        EXPECT_NEAR(-t[0], c.engagement * c.engagement * coupling, 1e-3 * std::fabs(coupling) + 1e-6);
        EXPECT_NEAR(dBodyGetTorque(f.r->bodies[body_frame])[0], -t[0], 1e-9);
    }
}

TEST(Brakes, AntilockAndStopWheeliesRelease) {
    struct {
        int options;
        float front_depth, rear_depth, front_slip, rear_slip;
        float front, rear;  // expected holding torques
    } cases[] = {
        {0x00, 0.1f, 0.1f, 5, 5, 100, 80},
        {0x08, 0.1f, 0.1f, 2.1f, 5, 0, 80},     // front antilock, sliding
        {0x08, 0.1f, 0.1f, 1.9f, 5, 100, 80},   // front antilock, gripping
        {0x08, 0.0f, 0.1f, 5, 5, 100, 80},      // front in the air: no antilock
        {0x10, 0.1f, 0.1f, 5, 2.1f, 100, 0},    // rear antilock, sliding
        {0x04, 0.1f, 0.0f, 0, 0, 0, 80},        // stop wheelies front: rear in the air
        {0x04, 0.1f, 0.1f, 0, 0, 100, 80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "options " << c.options << " depths " << c.front_depth << " " << c.rear_depth);
        rider_fixture f;
        f.r->rider_options = uint8_t(c.options);
        f.r->brake_torque = 100;
        f.r->rear_brake_torque = 80;
        f.r->front_brake_input = f.r->rear_brake_input = 1;
        f.r->front_contact.depth = c.front_depth;
        f.r->rear_contact.depth = c.rear_depth;
        f.r->front_contact.point_velocity[2] = c.front_slip;
        f.r->rear_contact.point_velocity[0] = c.rear_slip;
        drivetrain_step(f.r);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(f.r->joints[joint_front_axle], dParamFMax), c.front);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(f.r->joints[joint_rear_axle], dParamFMax), c.rear);
        EXPECT_EQ(dJointGetHingeParam(f.r->joints[joint_front_axle], dParamVel), 0);
    }
}

// In zero gravity the engine spins the rear wheel against the frame: with the clutch locked
// the engine turns exactly as the gearing says, and the twist stays in range.
TEST(Drivetrain, LockedClutchTiesTheEngineToTheRearWheel) {
    for (int gear : {0, 2, 4}) {
        SCOPED_TRACE(gear);
        rider_fixture f;
        dWorldSetGravity(f.w->ode, 0, 0, 0);
        f.r->gear = gear;
        f.r->clutch = 1;
        f.r->throttle = 1;
        f.r->engine_speed = float(8000 / to_rpm);
        f.r->clutch_twist = 0;
        const double ratio = double(f.r->info.gear_ratios[gear]) * f.r->info.primary_ratio * f.r->final_drive;
        int locked = 0;
        for (int k = 0; k < 2 * 128; k++) {
            f.tick();
            ASSERT_LE(std::fabs(f.r->clutch_twist), 3.14159275f);
            const double rpm = rider_engine_rpm(f.r);
            const double wheel = dJointGetHingeAngleRate(f.r->joints[joint_rear_axle]) * ratio * to_rpm;
            if (k >= 128) {  // after the wheel has caught up with the engine
                ASSERT_NEAR(rpm, wheel, 0.01 * rpm) << "tick " << k;
                locked++;
            }
        }
        EXPECT_EQ(locked, 128);
    }
}

TEST(RiderStep, ReplayedRiderOnlyLosesItsForces) {
    rider_fixture f;
    rider* r = f.r;
    r->crash_immunity = 39;
    r->throttle = 1;
    r->sit_dab = 0.5f;
    r->engine_speed = 300;
    const int joints_before = dBodyGetNumJoints(r->bodies[body_frame]);
    for (dBodyID body : r->bodies) {
        dBodyAddForce(body, 1, 2, 3);
        dBodyAddTorque(body, 4, 5, 6);
    }
    rider_physics_step(r, 0);
    for (dBodyID body : r->bodies)
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(dBodyGetForce(body)[i], 0);
            EXPECT_EQ(dBodyGetTorque(body)[i], 0);
        }
    EXPECT_EQ(dBodyGetNumJoints(r->bodies[body_frame]), joints_before);
    EXPECT_EQ(r->crash_immunity, 39);
    EXPECT_EQ(r->engine_speed, 300);
    EXPECT_EQ(r->sit_dab, 0.5f);
    // A simulated rider in the same state gets its two rider springs and its drift.
    rider_physics_step(r, 1);
    EXPECT_EQ(dBodyGetNumJoints(r->bodies[body_frame]), joints_before + 2);
    EXPECT_EQ(r->crash_immunity, 39.25f);
}

TEST(RiderStep, CrashImmunityDrift) {
    struct {
        float before, after;
    } cases[] = {{39, 39.25f}, {40, 44}, {998, 1000}, {1000, 1000}, {1000.5f, 1000}, {2000, 1999}, {0, 0.25f}};
    rider_fixture f;
    for (const auto& c : cases) {
        f.r->crash_immunity = c.before;
        rider_physics_step(f.r, 1);
        EXPECT_EQ(f.r->crash_immunity, c.after) << c.before;
    }
}

// Standing still with Dab When Stopped and the throttle closed, the step holds both brakes on
// and sits the rider down for that step only: the rider's own inputs come back unchanged.
TEST(RiderStep, StoppedDabHoldsTheBrakesForOneStep) {
    rider_fixture f;
    rider* r = f.r;
    r->rider_options |= option_dab_when_stopped;
    r->front_contact.depth = r->rear_contact.depth = 0.05f;
    r->throttle = 0;
    r->sit_dab = 0.2f;
    r->front_brake_input = 0.1f;
    r->rear_brake_input = 0;
    rider_physics_step(r, 1);
    EXPECT_FLOAT_EQ(dJointGetHingeParam(r->joints[joint_front_axle], dParamFMax), r->brake_torque);
    EXPECT_FLOAT_EQ(dJointGetHingeParam(r->joints[joint_rear_axle], dParamFMax), r->rear_brake_torque);
    EXPECT_EQ(r->sit_dab, 0.2f);
    EXPECT_EQ(r->front_brake_input, 0.1f);
    EXPECT_EQ(r->rear_brake_input, 0.0f);
    // Rolling faster than the dab speed with the throttle open, the rider's brakes stand.
    dBodySetLinearVel(r->bodies[body_frame], 0, 0, -40);
    r->throttle = 1;
    r->clutch = 1;
    rider_physics_step(r, 1);
    EXPECT_FLOAT_EQ(dJointGetHingeParam(r->joints[joint_front_axle], dParamFMax), 0.1f * r->brake_torque);
    EXPECT_EQ(dJointGetHingeParam(r->joints[joint_rear_axle], dParamFMax), 0);
}

// Backing up at walking pace turns the bike with a one-tick yaw motor and pulls it backwards;
// the rider's sit/dab and brakes are untouched afterwards.
TEST(RiderStep, BackingUpPullsBackwardsForOneStep) {
    rider_fixture f;
    rider* r = f.r;
    dWorldSetGravity(f.w->ode, 0, 0, 0);
    r->back_up = 0.5f;
    r->steer = 1;
    r->sit_dab = 0;
    r->rear_brake_input = 0.4f;
    f.w->race.current_tick = 32;  // the pulsed pace is at its peak: 4 ft/s backwards
    const int joints_before = dBodyGetNumJoints(r->bodies[body_frame]);
    rider_physics_step(r, 1);
    EXPECT_EQ(dBodyGetNumJoints(r->bodies[body_frame]), joints_before + 3);  // two springs, the yaw motor
    EXPECT_GT(dBodyGetForce(r->bodies[body_frame])[2], 0);  // +z is backwards
    EXPECT_EQ(r->sit_dab, 0.0f);
    EXPECT_EQ(r->rear_brake_input, 0.4f);
    sim_world_step(f.w);
    // The yaw motor turns the frame about world y at -steer·π/4 rad/s.
    EXPECT_LT(dBodyGetAngularVel(r->bodies[body_frame])[1], 0);
}

TEST(RiderStep, ForkForceFadesToNothingAtFullExtension) {
    rider_fixture f;
    rider* r = f.r;
    r->fork_preload = r->info.fork_preload_max;
    rider_physics_step(r, 1);
    EXPECT_EQ(dJointGetSliderParam(r->joints[joint_fork_slide], dParamFMax), 0);
    // Compressed by a sixteenth of the travel the fork pushes back, extending.
    const float* up = r->info.fork_upper_position;
    const float* low = r->info.fork_lower_position;
    double axis[3] = {up[0] - low[0], up[1] - low[1], up[2] - low[2]};
    const double n = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double d = r->info.fork_travel / 16.0;
    for (int body : {body_fork_lower, body_front_wheel}) {
        const dReal* p = dBodyGetPosition(r->bodies[body]);
        dBodySetPosition(r->bodies[body], p[0] + axis[0] / n * d, p[1] + axis[1] / n * d, p[2] + axis[2] / n * d);
    }
    ASSERT_NEAR(dJointGetSliderPosition(r->joints[joint_fork_slide]), -d, 1e-6);
    rider_physics_step(r, 1);
    EXPECT_GT(dJointGetSliderParam(r->joints[joint_fork_slide], dParamFMax), r->fork_spring * d);
    EXPECT_EQ(dJointGetSliderParam(r->joints[joint_fork_slide], dParamVel), 1000);
}

TEST(RiderStep, ShockTorqueFadesToNothingAtFullExtension) {
    rider_fixture f;
    f.r->shock_preload = f.r->info.shock_preload_max;
    rider_physics_step(f.r, 1);
    EXPECT_EQ(dJointGetHingeParam(f.r->joints[joint_swingarm_pivot], dParamFMax), 0);
}

// A thrown rider's countdown holds while his body moves at 2 ft/s or more, runs when slower,
// and at zero puts him back on the seat in the same tick, keeping his velocity.
TEST(RiderStep, CrashCountdownAndRemount) {
    rider_fixture f;
    rider* r = f.r;
    dBodyID body = r->bodies[body_rider];
    rider_crash_start(r);
    ASSERT_EQ(r->crash_timer, 512);
    dBodySetLinearVel(body, 3, 0, 0);
    rider_physics_step(r, 1);
    EXPECT_EQ(r->crash_timer, 512);
    dBodySetLinearVel(body, 0, 0, 1);
    rider_physics_step(r, 1);
    EXPECT_EQ(r->crash_timer, 511);

    r->crash_timer = 1;
    dBodySetPosition(body, 5, 1, 5);
    dMatrix3 turned;
    dRFromAxisAndAngle(turned, 0, 1, 0, 0.5);
    dBodySetRotation(r->bodies[body_frame], turned);
    rider_physics_step(r, 1);
    EXPECT_EQ(r->crash_timer, 0);
    dVector3 seat;
    dBodyGetRelPointPos(r->bodies[body_frame], r->info.rider_position[0] - r->info.frame_position[0],
                        r->info.rider_position[1] - r->info.frame_position[1],
                        r->info.rider_position[2] - r->info.frame_position[2], seat);
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(dBodyGetPosition(body)[i], seat[i], 1e-6);
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(dBodyGetRotation(body)[i], turned[i]);
    EXPECT_EQ(dBodyGetLinearVel(body)[2], 1);
    EXPECT_EQ(dJointGetBody(r->joints[joint_rider_mount], 0), body);
    EXPECT_EQ(dJointGetBody(r->joints[joint_rider_mount], 1), r->bodies[body_frame]);
}

// Every internal force is paired: with nothing outside the bike, full controls leave the
// centre of mass where it was.
TEST(RiderStep, ZeroGravityMomentumStaysPut) {
    rider_fixture f;
    rider* r = f.r;
    dWorldSetGravity(f.w->ode, 0, 0, 0);
    f.w->race.current_tick = 3;
    r->crash_immunity = 1000;
    r->throttle = 1;
    r->clutch = 1;
    r->steer = 1;
    r->lean = 1;
    double max_speed = 0;
    for (int k = 0; k < 5 * 128; k++) {
        f.tick();
        double momentum[3] = {0, 0, 0}, mass = 0;
        for (dBodyID body : r->bodies) {
            dMass m;
            dBodyGetMass(body, &m);
            const dReal* v = dBodyGetLinearVel(body);
            for (int i = 0; i < 3; i++)
                momentum[i] += m.mass * v[i];
            mass += m.mass;
        }
        const double speed = std::sqrt(momentum[0] * momentum[0] + momentum[1] * momentum[1] + momentum[2] * momentum[2]) / mass;
        max_speed = std::fmax(max_speed, speed);
    }
    EXPECT_LT(max_speed, 0.05);
    EXPECT_GT(rider_engine_rpm(r), 5000);  // the controls did act
}

// A rider whose bodies went non-finite is put back at its last finite place by the tick itself,
// before anything reads the bad values.
TEST(SimStep, NonFiniteRiderIsPutBackByTheTick) {
    rider_fixture f;
    rider* r = f.r;
    move_rider(r, 10, 2, -30);
    f.tick();
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    const double before[3] = {p[0], p[1], p[2]};
    dBodySetLinearVel(r->bodies[body_swingarm], NAN, 0, 0);
    f.tick();
    for (dBodyID body : r->bodies)
        for (int i = 0; i < 3; i++) {
            ASSERT_TRUE(std::isfinite(dBodyGetPosition(body)[i]));
            ASSERT_TRUE(std::isfinite(dBodyGetLinearVel(body)[i]));
        }
    for (int i = 0; i < 3; i++)
        EXPECT_NEAR(dBodyGetPosition(r->bodies[body_frame])[i], before[i], 0.01);
}

// ---- reproducibility ----

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Two seconds in zero gravity with the controls changed along the way, as CSV.
std::string scripted_run() {
    rider_fixture f;
    dWorldSetGravity(f.w->ode, 0, 0, 0);
    rider* r = f.r;
    std::string csv;
    for (int k = 0; k < 256; k++) {
        r->throttle = k < 128 ? 1.0f : 0.2f;
        r->clutch = k < 64 ? 0.0f : 1.0f;
        r->steer = k >= 96 && k < 160 ? -0.5f : 0.0f;
        r->lean = k >= 160 ? 0.5f : 0.0f;
        r->rear_brake_input = k >= 200 ? 1.0f : 0.0f;
        f.tick();
        sim_csv_row(r, f.w->race.current_tick, &csv);
    }
    return csv;
}

TEST(SimStep, ScriptedRunIsReproducible) {
    const std::string first = scripted_run();
    const std::string second = scripted_run();
    ASSERT_EQ(first, second);
    // Re-store this value when the physics changes on purpose (the test prints the new one).
    constexpr uint64_t stored = 0x75a95f446bffe638ull;
    EXPECT_EQ(fnv1a(first), stored) << std::hex << "new hash 0x" << fnv1a(first);
}

}  // namespace
