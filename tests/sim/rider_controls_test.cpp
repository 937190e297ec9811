// Control and setup setters with their clamps, shifting, option bits, getters and the two
// physics helpers.
#include <gtest/gtest.h>

#include <cmath>

#include "sim_fixture.h"

namespace {

using setter = void (*)(rider*, float);
using reader = float (*)(const rider*);

struct clamp_case {
    const char* name;
    setter set;
    reader get;
    float input;
    float expected;
    bool crashed;
};

// Lambdas without captures turn into plain function pointers, which lets one table hold readers of
// different fields and calls to different setters.
#define FIELD(f) [](const rider* r) { return r->f; }
#define S(fn) [](rider* r, float v) { fn(r, v); }

// Rows marked crashed show which controls a crash cuts: throttle, sit dab, back up and lean read
// 0, while clutch, rear brake and steer still take their value. NaN must land on the lower limit,
// 0 for throttle and -1 for steer, instead of being stored. Max dab speed has a lower limit above
// zero, so 5 becomes 16.
const clamp_case clamp_cases[] = {
    {"throttle", S(rider_set_throttle), FIELD(throttle), 1.5f, 1, false},
    {"throttle", S(rider_set_throttle), FIELD(throttle), -2, 0, false},
    {"throttle crashed", S(rider_set_throttle), FIELD(throttle), 1, 0, true},
    {"clutch crashed", S(rider_set_clutch), FIELD(clutch), 1, 1, true},
    {"clutch", S(rider_set_clutch), FIELD(clutch), 3, 1, false},
    {"front brake", S(rider_set_front_brake), FIELD(front_brake_input), -1, 0, false},
    {"rear brake", S(rider_set_rear_brake), FIELD(rear_brake_input), 0.4f, 0.4f, true},
    {"steer", S(rider_set_steer), FIELD(steer), -5, -1, false},
    {"steer crashed", S(rider_set_steer), FIELD(steer), 0.5f, 0.5f, true},
    {"sit dab", S(rider_set_sit_dab), FIELD(sit_dab), 2, 1, false},
    {"sit dab crashed", S(rider_set_sit_dab), FIELD(sit_dab), 1, 0, true},
    {"back up crashed", S(rider_set_back_up), FIELD(back_up), 1, 0, true},
    {"back up", S(rider_set_back_up), FIELD(back_up), 9, 1, false},
    {"lean", S(rider_set_lean), FIELD(lean), -3, -1, false},
    {"lean crashed", S(rider_set_lean), FIELD(lean), -1, 0, true},
    {"roll damping", S(rider_set_roll_damping), FIELD(roll_damping), 250, 200, false},
    {"leveling", S(rider_set_leveling), FIELD(leveling), -1, 0, false},
    {"roll limit factor", S(rider_set_roll_limit_factor), FIELD(roll_limit_factor), 65, 64, false},
    {"roll limit angle", S(rider_set_roll_limit_angle), FIELD(roll_limit_angle), 4, float(M_PI), false},
    {"steering damping", S(rider_set_steering_damping), FIELD(steering_damping), 101, 100, false},
    {"steering strength", S(rider_set_steering_strength), FIELD(steering_strength), 300, 200, false},
    {"max steering force", S(rider_set_max_steering_force), FIELD(max_steering_force), 1e6f, 1000, false},
    {"direct steering", S(rider_set_direct_steering), FIELD(direct_steering), 1.1f, 1, false},
    {"slow damping speed", S(rider_set_slow_damping_speed), FIELD(slow_damping_speed), 150, 100, false},
    {"slow damping factor", S(rider_set_slow_damping_factor), FIELD(slow_damping_factor), 0, 1, false},
    {"slow damping factor", S(rider_set_slow_damping_factor), FIELD(slow_damping_factor), 11, 10, false},
    {"landing falloff", S(rider_set_landing_damping_falloff), FIELD(land_damping_falloff), 2, 1, false},
    {"landing factor", S(rider_set_landing_damping_factor), FIELD(land_damping_factor), 0.5f, 1, false},
    {"landing factor", S(rider_set_landing_damping_factor), FIELD(land_damping_factor), 4, 3, false},
    {"auto clutch", S(rider_set_auto_clutch_rpm), FIELD(auto_clutch_rpms), 6000, 5000, false},
    {"front brake torque", S(rider_set_front_brake_torque), FIELD(brake_torque), 600, 500, false},
    {"rear brake torque", S(rider_set_rear_brake_torque), FIELD(rear_brake_torque), -5, 0, false},
    {"max dab speed", S(rider_set_max_dab_speed), FIELD(max_dab_speed), 5, 16, false},
    {"max dab speed", S(rider_set_max_dab_speed), FIELD(max_dab_speed), 100, 30, false},
    {"max dab speed", S(rider_set_max_dab_speed), FIELD(max_dab_speed), 20, 20, false},
    {"throttle NaN", S(rider_set_throttle), FIELD(throttle), NAN, 0, false},
    {"steer NaN", S(rider_set_steer), FIELD(steer), NAN, -1, false},
    {"rider spring y", [](rider* r, float v) { rider_set_rider_springs(r, v, 0.5f); }, FIELD(rider_yspring), 2, 1, false},
    {"rider spring z", [](rider* r, float v) { rider_set_rider_springs(r, 0.5f, v); }, FIELD(rider_zspring), -1, 0, false},
    {"rider damping y", [](rider* r, float v) { rider_set_rider_damping(r, v, 0.5f); }, FIELD(rider_ydamping), -1, 0, false},
    {"rider damping z", [](rider* r, float v) { rider_set_rider_damping(r, 0.5f, v); }, FIELD(rider_zdamping), 7, 1, false},
};

#undef FIELD
#undef S

// Gives the tests a fresh rider in the world w that SimTest sets up. Teardown mirrors the setup:
// the rider is freed before the base class tears down.
struct SetterTest : SimTest {
    rider* r = nullptr;
    void SetUp() override {
        SimTest::SetUp();
        r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        free_rider(r);
        SimTest::TearDown();
    }
};

}  // namespace

TEST_F(SetterTest, ClampTable) {
    for (const clamp_case& c : clamp_cases) {
        // One rider serves the whole table, so the timer is written for rows without a crash too;
        // otherwise a crashed row would spoil those after it.
        r->crash_timer = c.crashed ? 512 : 0;
        c.set(r, c.input);
        EXPECT_FLOAT_EQ(c.get(r), c.expected) << c.name << " " << c.input;
    }
}

TEST_F(SetterTest, CreationDefaults) {
    // 0x0d is bits 0, 2 and 3: the stop wheelies value 2 sits in the 0x06 pair as 0x04, and the
    // other two bits are air steering and front antilock.
    EXPECT_EQ(r->rider_options, 0x0d);
    EXPECT_EQ(rider_air_steering(r), 1);
    EXPECT_EQ(rider_stop_wheelies(r), 2);
    EXPECT_EQ(rider_front_antilock(r), 1);
    EXPECT_EQ(rider_rear_antilock(r) | rider_auto_shift(r) | rider_dab_when_stopped(r) | rider_arcade_physics(r), 0);
    EXPECT_FLOAT_EQ(r->final_drive, 51.0f / 13.0f);
    EXPECT_FLOAT_EQ(r->fork_spring, (510.6964f + 698.8477f) / 2);
    EXPECT_FLOAT_EQ(r->fork_oil_level, 0.416667f);
    EXPECT_FLOAT_EQ(r->shock_preload, 0.0275f / 2);
    EXPECT_FLOAT_EQ(r->shock_compression, 800);
    EXPECT_FLOAT_EQ(rider_roll_limit_angle(r), float(M_PI / 4));
    EXPECT_FLOAT_EQ(rider_steering_strength(r), 75);
    EXPECT_FLOAT_EQ(r->max_dab_speed, 30);
    EXPECT_FLOAT_EQ(r->rider_zdamping, 0.5f);
}

// The setup values are settings, not physical units: shock compression 0.5 turns the default 800
// into 400, shock preload 0.5 gives half of 0.0275, and a fork rebound of -1 ends at 0 rather than
// below it.
TEST_F(SetterTest, SuspensionAndGearingSetup) {
    rider_set_fork_setup(r, 3, -1, -1, 2, 1);
    EXPECT_FLOAT_EQ(r->fork_compression, 120);
    EXPECT_FLOAT_EQ(r->fork_rebound, 0);
    EXPECT_FLOAT_EQ(r->fork_spring, 510.6964f);
    EXPECT_FLOAT_EQ(r->fork_preload, 0.0833333f);
    EXPECT_FLOAT_EQ(r->fork_oil_level, 0.25f);
    rider_set_shock_setup(r, 0.5f, 1.5f, 1, 0.5f);
    EXPECT_FLOAT_EQ(r->shock_compression, 400);
    EXPECT_FLOAT_EQ(r->shock_rebound, 900);
    EXPECT_FLOAT_EQ(r->shock_spring, 4031.814f);
    EXPECT_FLOAT_EQ(r->shock_preload, 0.01375f);
    // The arguments are tooth offsets from the stock 13 front and 51 rear, not from the last call:
    // after 1 and -2 give 49/14, the next row has the rear back at 51. A sprocket is held at 3
    // teeth or more, so 13 - 20 = -7 becomes 3 and the ratio cannot turn negative or divide by
    // zero.
    struct { int front, rear; float drive; } sprockets[] = {
        {0, 0, 51.0f / 13}, {1, -2, 49.0f / 14}, {-20, 0, 51.0f / 3}, {0, -100, 3.0f / 13}};
    for (auto& s : sprockets) {
        rider_set_sprockets(r, s.front, s.rear);
        EXPECT_FLOAT_EQ(r->final_drive, s.drive) << s.front << " " << s.rear;
    }
}

TEST_F(SetterTest, MassDistributionMovesMassBetweenFrameAndRider) {
    float total = r->total_mass;
    auto mass = [](dBodyID b) { dMass m; dBodyGetMass(b, &m); return m.mass; };
    // The rider and the movable share of the frame add up to 4.6875, with 4.24 more fixed in the
    // frame. At 0.5 the frame has 6.58375 and the rider 2.34375, and total_mass must not change.
    rider_set_mass_distribution(r, 0.5f);
    EXPECT_NEAR(mass(r->bodies[body_frame]), 0.5 * 4.6875 + 4.24, 1e-6);
    EXPECT_NEAR(mass(r->bodies[body_rider]), 0.5 * 4.6875, 1e-6);
    EXPECT_FLOAT_EQ(r->total_mass, total);
    // Shares that would leave a body without mass are held inside the range (ODE would abort).
    for (float x : {0.0f, -1.0f, 3.0f, NAN}) {
        // NaN is among the shares because it fails ordinary comparisons, so the limit has to catch
        // it before a mass reaches ODE.
        rider_set_mass_distribution(r, x);
        EXPECT_GT(mass(r->bodies[body_frame]), 0) << x;
        EXPECT_GT(mass(r->bodies[body_rider]), 0) << x;
    }
}

// A shift needs a change of input: 1, 1 moves up once, and 1, 0, 1 twice. Going straight from 1 to
// -1 is a change too, so the last case drops back to gear 0 without a pause, and the input 2 does
// not shift. Gears count from 0, so one bike stops at index 4 and the other at 5.
TEST_F(SetterTest, ShiftingIsEdgeTriggeredAndSkipsMissingGears) {
    struct shift_case {
        const char* bike;
        std::vector<int> inputs;
        std::vector<int> gears;  // gear after each input
    } cases[] = {
        {"crf250(2009)", {1, 1}, {1, 1}},
        {"crf250(2009)", {1, 0, 1}, {1, 1, 2}},
        {"crf250(2009)", {1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 2, 2, 3, 3, 4, 4, 4}},
        {"kx125", {1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 5}},
        {"crf250(2009)", {-1, 0, 1, -1, 2, -2}, {0, 0, 1, 0, 0, 0}},
    };
    for (const shift_case& c : cases) {
        rider* b = create_rider(w, c.bike, 0, "1", nullptr, nullptr, nullptr, nullptr);
        for (size_t i = 0; i < c.inputs.size(); ++i) {
            rider_shift(b, c.inputs[i]);
            EXPECT_EQ(rider_gear_index(b), c.gears[i]) << c.bike << " step " << i;
        }
        free_rider(b);
    }
    // While crashed, the input is neither obeyed nor remembered, so last_shift stays 0. The timer
    // keeps this value for the loop over the absolute setter below.
    r->crash_timer = 10;
    rider_shift(r, 1);
    EXPECT_EQ(r->gear, 0);
    EXPECT_EQ(r->last_shift, 0);
    // The absolute setter ignores the crash and the edge.
    for (auto [index, gear] : {std::pair{9, 4}, {5, 4}, {3, 3}, {-4, 0}}) {
        rider_set_gear(r, index);
        EXPECT_EQ(r->gear, gear) << index;
    }
}

TEST_F(SetterTest, OptionBits) {
    // 7 is clamped to 3, which fills both bits of 0x06 and turns 0x0d into 0x0f; unclamped, it
    // could spill into bit 3.
    rider_set_stop_wheelies(r, 7);
    EXPECT_EQ(rider_stop_wheelies(r), 3);
    EXPECT_EQ(r->rider_options, 0x0f);
    rider_set_air_steering(r, 2);  // only bit 0 of the argument counts
    EXPECT_EQ(rider_air_steering(r), 0);
    // Unlike with air steering, the argument 2 counts as on here, though its bit 0 is clear.
    rider_set_arcade_physics(r, 2);
    EXPECT_EQ(rider_arcade_physics(r), 1);
    rider_set_rear_antilock(r, 1);
    rider_set_auto_shift(r, 1);
    rider_set_dab_when_stopped(r, 1);
    rider_set_front_antilock(r, 0);
    // Bits 0 and 3 are now off, the stop wheelies pair is still 0x06 and the four options just
    // switched on fill the upper half: 0xf6. Clearing the pair next must leave 0xf0 and touch
    // nothing else.
    EXPECT_EQ(r->rider_options, 0x80 | 0x40 | 0x20 | 0x10 | 0x06);
    rider_set_stop_wheelies(r, 0);
    EXPECT_EQ(r->rider_options, 0xf0);
}

TEST_F(SetterTest, GettersReadTheRider) {
    EXPECT_FLOAT_EQ(rider_rpm_limit(r), 13250);
    EXPECT_EQ(rider_is_two_stroke(r), 0);
    EXPECT_EQ(rider_frame_body(r), r->bodies[0]);
    EXPECT_EQ(rider_body(r), r->bodies[6]);
    EXPECT_EQ(rider_body_texture_name(r), nullptr);
    r->attempt_state = 1;
    EXPECT_NE(rider_attempt_spoiled(r), 0);
    r->finished = 1;
    EXPECT_EQ(rider_attempt_spoiled(r), 0);

    // 22 ft/s forward is 15 mph, in any heading; backwards reads negative.
    rotate_rider(r, 0, 1, 0, 2.0f);
    dVector3 forward;
    dBodyVectorToWorld(r->bodies[body_frame], 0, 0, -1, forward);
    // The 5 ft/s upward must not count: with it the speed would be 22.56 ft/s, or 15.38 mph, well
    // outside the tolerance.
    dBodySetLinearVel(r->bodies[body_frame], 22 * forward[0], 5, 22 * forward[2]);
    EXPECT_NEAR(rider_speed_mph(r), 15, 1e-5);
    dBodySetLinearVel(r->bodies[body_frame], -11 * forward[0], 0, -11 * forward[2]);
    EXPECT_NEAR(rider_speed_mph(r), -7.5, 1e-5);
}

TEST_F(SetterTest, LeanAngleIsPositiveToTheLeft) {
    for (float heading : {0.0f, 1.0f, -2.5f}) {
        for (float lean : {0.3f, -0.3f, 1.2f}) {
            // Turn to the heading, then roll about the bike's own long axis: a positive roll
            // about +z carries the top toward -x, the rider's left.
            dQuaternion yaw, roll, q;
            dQFromAxisAndAngle(yaw, 0, 1, 0, heading);
            dQFromAxisAndAngle(roll, 0, 0, 1, lean);
            // The product yaw × roll applies the roll first, in the bike's own frame, and then the
            // heading. Swapped, the roll would be about the world's z axis and the lean would
            // change with the heading.
            dQMultiply0(q, yaw, roll);
            dBodySetQuaternion(r->bodies[body_frame], q);
            EXPECT_NEAR(body_lean_angle(r->bodies[body_frame]), lean, 1e-5) << heading;
        }
    }
}

// The pull is (|e| - 0.25) × 0.8 of the gain, capped at the full gain from |e| = 1.5 on. With the
// gain 50, an error of 0.3 gives 0.04 × 50 = 2 against it, and an error of 10 gives the full 50.
TEST_F(SetterTest, PullToVelocityHasADeadZone) {
    dBodyID b = r->bodies[body_frame];
    const float target[3] = {10, 0, 0};
    struct { double vx, vy; double force_x; } cases[] = {
        {10.2, 0, 0},           // |e| 0.2: inside the dead zone
        {10.3, 0, -0.04 * 50},  // |e| 0.3: (0.3 - 0.25) × 0.8 of the gain, against the error
        {9.0, 0, 0.6 * 50},     // |e| 1: 0.6 of the gain
        {20.0, 0, -50},         // saturates at the gain
        {10.0, 4.0, 0},         // vertical error counts in |e| but gets no force
    };
    for (auto& c : cases) {
        // No step runs between the cases to clear ODE's force accumulator, so it is zeroed by hand
        // before each one.
        dBodySetForce(b, 0, 0, 0);
        dBodySetLinearVel(b, c.vx, c.vy, 0);
        pull_to_velocity(b, 50, target);
        const dReal* f = dBodyGetForce(b);
        EXPECT_NEAR(f[0], c.force_x, 1e-4) << c.vx << " " << c.vy;
        EXPECT_EQ(f[1], 0);
        EXPECT_NEAR(f[2], 0, 1e-9);
    }
}
