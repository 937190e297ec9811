// The rider's physical build: masses, joints and their stops, reset, placement and the
// behaviour of the articulated bike in free fall.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "resources/util.h"
#include "sim/contacts.h"
#include "sim_fixture.h"
#include "track/terrain.h"

namespace {

// Body masses worked out by hand from the catalogue values: frame = rider × 2/3 + frame mass,
// wheels = hub + tire, each fork body = fork mass, swingarm = two boxes of swingarm mass each,
// rider body = rider mass / 3.
struct mass_case {
    // The total counts the fork mass twice, once for each fork body, and adds the wheels and the
    // rider body, which weigh the same on both engine types. For the four-stroke: 7.365 + 0.5625 +
    // 0.78125 + 2 × 0.703125 + 1.00875 + 1.5625 = 12.68625.
    double frame, fork, swingarm, total;
};
// The rider body's 1.5625 is a third of a 4.6875 rider, so 3.125 of each frame value is rider and
// the rest, 4.24 here, is the frame's own mass.
constexpr mass_case four_stroke_masses = {7.365, 0.703125, 1.00875, 12.68625};
constexpr mass_case two_stroke_masses = {6.77875, 0.7396875, 1.08375, 12.248125};

double body_mass(dBodyID b) {
    dMass m;
    dBodyGetMass(b, &m);
    return m.mass;
}

// A body's position in the frame's coordinates.
void in_frame(const rider* r, int body, double out[3]) {
    // The position arrives in world coordinates; dBodyGetPosRelPoint undoes the frame's
    // translation and rotation, so the result can be compared with the rest pose wherever the bike
    // has moved or turned.
    const dReal* p = dBodyGetPosition(r->bodies[body]);
    dVector3 q;
    dBodyGetPosRelPoint(r->bodies[body_frame], p[0], p[1], p[2], q);
    for (int k = 0; k < 3; ++k) out[k] = q[k];
}

const float* rest_of(const rider* r, int body) {
    const bike_info& b = r->info;
    // The table is indexed by body number, so its entries must stand in the order of the body
    // constants. The pointers lead into the rider's own info and are good only while the rider
    // exists.
    const float* rest[rider_body_count] = {b.frame_position,      b.front_wheel.position,
                                           b.rear_wheel.position, b.fork_upper_position,
                                           b.fork_lower_position, b.swingarm_position,
                                           b.rider_position};
    return rest[body];
}

bool console_has(const std::string& text) {
    // The whole line has to match, not a part of it, so the tests that call this also pin down
    // where a long name is cut in the message.
    for (const auto& line : console.lines)
        if (text == line) return true;
    return false;
}

}  // namespace

TEST_F(SimTest, EveryRowBuildsWithTheCatalogueMasses) {
    for (int i = 0; i < bike_info_count; ++i) {
        const bike_info* row = bike_info_list[i];
        SCOPED_TRACE(row->name);
        rider* r = create_rider(w, row->name, i, "7", nullptr, nullptr, nullptr, nullptr);
        // The engine type alone picks the expected masses, so a new catalogue row with different
        // frame, fork or swingarm masses needs its own case here.
        const mass_case& m = row->two_stroke ? two_stroke_masses : four_stroke_masses;
        EXPECT_STREQ(r->info.name, row->name);
        EXPECT_NEAR(body_mass(r->bodies[body_frame]), m.frame, 1e-5);
        // Hub plus tire: 0.15625 + 0.40625 for the front wheel, and 0.3125 + 0.46875 = 0.78125 for
        // the rear.
        EXPECT_NEAR(body_mass(r->bodies[body_front_wheel]), 0.5625, 1e-5);
        EXPECT_NEAR(body_mass(r->bodies[body_rear_wheel]), 0.78125, 1e-5);
        EXPECT_NEAR(body_mass(r->bodies[body_fork_upper]), m.fork, 1e-5);
        EXPECT_NEAR(body_mass(r->bodies[body_fork_lower]), m.fork, 1e-5);
        EXPECT_NEAR(body_mass(r->bodies[body_swingarm]), m.swingarm, 1e-5);
        EXPECT_NEAR(body_mass(r->bodies[body_rider]), 1.5625, 1e-5);
        EXPECT_NEAR(r->total_mass, m.total, 1e-5);
        EXPECT_EQ(r->slot, i);
        // The contact has to refer to the wheel body of this same rider, since ground clearance is
        // later asked of the contact and not of the body.
        EXPECT_EQ(r->front_contact.body, r->bodies[body_front_wheel]);
        EXPECT_FLOAT_EQ(r->rear_contact.ring_radius, 0.75f);
        EXPECT_FLOAT_EQ(r->engine_inertia, 0.0048828125f);
        free_rider(r);
    }
}

TEST_F(SimTest, WheelInertiaIsAHubAndARingOfTubes) {
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    // About the axle each tire sphere adds 2/5 m r² + m R²; across it 2/5 m r² + m R²/2 on
    // average over the ring; the hub sphere adds 2/5 m r² both ways.
    struct { int body; double hub_m, hub_r, tire_m, ring, tube; } wheels[] = {
        {body_front_wheel, 0.15625, 0.5, 0.40625, 0.833333, 0.333333},
        {body_rear_wheel, 0.3125, 0.5, 0.46875, 0.75, 0.333333},
    };
    // Inside this loop w is a wheel row and hides the fixture's world of the same name.
    for (auto& w : wheels) {
        dMass m;
        dBodyGetMass(r->bodies[w.body], &m);
        // For the front wheel the hub gives 0.4 × 0.15625 × 0.25 = 0.015625. The tire adds about
        // 0.30017 about the axle and 0.15912 across it, for totals near 0.3158 and 0.1747.
        double hub = 0.4 * w.hub_m * w.hub_r * w.hub_r;
        double axle = hub + w.tire_m * (0.4 * w.tube * w.tube + w.ring * w.ring);
        double across = hub + w.tire_m * (0.4 * w.tube * w.tube + w.ring * w.ring / 2);
        // ODE stores the inertia as three rows of four, so 0, 5 and 10 are the diagonal and 6 is
        // the yz term. The axle lies along x, which makes I[0] the large one.
        EXPECT_NEAR(m.I[0], axle, 1e-5);
        EXPECT_NEAR(m.I[5], across, 1e-5);
        EXPECT_NEAR(m.I[10], across, 1e-5);
        EXPECT_NEAR(m.I[6], 0, 1e-9);
    }
    free_rider(r);
}

TEST_F(SimTest, UnknownBikeFallsBackWithMessageAndNumberIsCut) {
    rider* r = create_rider(w, "mystery 250f", 3, "1234567890", nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_bike_name(r), "kx250f(2009)");
    EXPECT_TRUE(console_has("bike info for 'mystery 250f' not found using 'kx250f(2009)' instead"));
    // Seven characters of the number are kept; the other three are dropped without the creation
    // failing.
    EXPECT_STREQ(rider_number(r), "1234567");
    free_rider(r);
    // A name containing 125 ends up on a different fallback bike from the 250 above. The message
    // quotes the first 20 characters of the request, including the space after the comma, and a
    // null number reads back as an empty string.
    r = create_rider(w, "a 125 of some kind, long name", 0, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(rider_bike_name(r), "cr125");
    EXPECT_TRUE(console_has("bike info for 'a 125 of some kind, ' not found using 'cr125' instead"));
    EXPECT_STREQ(rider_number(r), "");
    free_rider(r);
}

TEST_F(SimTest, JointsDrivenToTheirStopsReadTheirLimits) {
    // Without gravity the push is the only outside load on the bike, so the reading shows the stop
    // and not the bike's weight.
    dWorldSetGravity(w->ode, 0, 0, 0);
    constexpr double quarter_turn = M_PI / 4;
    struct stop_case {
        int joint;
        double push;      // torque or force applied between the joint's two bodies
        double expected;  // the stop it reaches
    } cases[] = {
        {joint_steering, 40, quarter_turn},   {joint_steering, -40, -quarter_turn},
        {joint_fork_slide, -60, -1.0},        {joint_fork_slide, 60, 0.0},
        {joint_swingarm_pivot, -40, -0.55},   {joint_swingarm_pivot, 40, 0.0},
        {joint_rider_mount, 40, 0.0},         {joint_rider_mount, -40, 0.0},
    };
    // A new rider for each case starts the joint from its rest reading, untouched by the push
    // before it.
    for (const stop_case& c : cases) {
        SCOPED_TRACE(testing::Message() << "joint " << c.joint << " push " << c.push);
        rider* r = create_rider(w, "yz125", 0, "1", nullptr, nullptr, nullptr, nullptr);
        dJointID j = r->joints[c.joint];
        double reading = 0;
        // ODE clears the accumulated forces after a step, so the push is added again on each tick.
        // At 128 ticks a second, 384 ticks give the joint three seconds to reach its stop and
        // settle.
        for (int t = 0; t < 384; ++t) {
            switch (c.joint) {
                case joint_fork_slide: dJointAddSliderForce(j, c.push); break;
                case joint_rider_mount: dJointAddHinge2Torques(j, c.push, 0); break;
                default: dJointAddHingeTorque(j, c.push); break;
            }
            sim_world_step(w);
        }
        switch (c.joint) {
            case joint_fork_slide: reading = dJointGetSliderPosition(j); break;
            // The mount's first angle is expected at 0 for either direction of push: it has no
            // travel, unlike the steering, which turns a quarter of pi each way.
            case joint_rider_mount: reading = dJointGetHinge2Angle1(j); break;
            default: reading = dJointGetHingeAngle(j); break;
        }
        EXPECT_NEAR(reading, c.expected, 2e-3);
        free_rider(r);
    }
}

TEST_F(SimTest, AxlesTurnFreely) {
    dWorldSetGravity(w->ode, 0, 0, 0);
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    for (int t = 0; t < 256; ++t) {
        // The torques have opposite signs, so their reactions on the fork and the swingarm work
        // against each other. The rates checked below are therefore taken without their sign.
        dJointAddHingeTorque(r->joints[joint_front_axle], 2);
        dJointAddHingeTorque(r->joints[joint_rear_axle], -2);
        sim_world_step(w);
    }
    // A steady torque keeps spinning the wheels up: no stop holds them.
    EXPECT_GT(std::fabs(dJointGetHingeAngleRate(r->joints[joint_front_axle])), 5.0);
    EXPECT_GT(std::fabs(dJointGetHingeAngleRate(r->joints[joint_rear_axle])), 5.0);
    free_rider(r);
}

TEST_F(SimTest, PlacedRiderKeepsItsShapeInZeroGravity) {
    dWorldSetGravity(w->ode, 0, 0, 0);
    rider* r = create_rider(w, "kx250f(2008)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const float heading = 1.0f;
    // The order matters: the turn is about the world's origin and carries the frame's rest
    // position round with it, so moving first would swing the offset round as well.
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, heading);
    move_rider(r, 100, 5, -40);

    // Placement: the frame at the turned rest position plus the offset, every body turned alike.
    const float* fp = r->info.frame_position;
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    EXPECT_NEAR(p[0], std::cos(heading) * fp[0] + std::sin(heading) * fp[2] + 100, 1e-5);
    EXPECT_NEAR(p[1], fp[1] + 5, 1e-5);
    EXPECT_NEAR(p[2], -std::sin(heading) * fp[0] + std::cos(heading) * fp[2] - 40, 1e-5);

    // Coast with a common velocity and both wheels spinning on their axles.
    const double v[3] = {3, 1, -20};
    dVector3 axle;
    // The axle is the frame's x axis, and angular velocities are given in world axes, so the axis
    // is turned by the heading before it is scaled to 20 rad/s.
    dBodyVectorToWorld(r->bodies[body_frame], 1, 0, 0, axle);
    for (dBodyID b : r->bodies) dBodySetLinearVel(b, v[0], v[1], v[2]);
    for (int w : {body_front_wheel, body_rear_wheel})
        dBodySetAngularVel(r->bodies[w], 20 * axle[0], 20 * axle[1], 20 * axle[2]);
    // The pointer p leads to the body's live position, which changes with each step, so the
    // starting values are copied out first.
    double start[3] = {p[0], p[1], p[2]};
    // At 128 ticks a second this is 10 seconds of coasting, the factor used below: the velocity of
    // -20 along z should carry the frame 200 ft.
    step_ticks(w, 1280);

    for (int i = 0; i < rider_body_count; ++i) {
        double q[3];
        // Spinning wheels do not move their own centres, so each body should still be at its rest
        // offset from the frame. Any drift shows a joint pulling against the common motion.
        in_frame(r, i, q);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(q[k], rest_of(r, i)[k] - fp[k], 1e-4) << "body " << i << " axis " << k;
    }
    p = dBodyGetPosition(r->bodies[body_frame]);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(p[k], start[k] + v[k] * 10.0, 1e-4);
    // The axle's rate is the fork's relative to the wheel.
    EXPECT_NEAR(dJointGetHingeAngleRate(r->joints[joint_front_axle]), -20, 1e-3);
    free_rider(r);
}

TEST_F(SimTest, ResetRiderEqualsAFreshOne) {
    rider* used = create_rider(w, "rmz250(2008)", 4, "12", nullptr, nullptr, nullptr, nullptr);

    // Ride, crash and race a little: bodies scattered, rider thrown off, every field dirty.
    for (int i = 0; i < rider_body_count; ++i) {
        dBodySetLinearVel(used->bodies[i], i, 2, -3);
        dBodySetAngularVel(used->bodies[i], 1, -i, 0.5);
    }
    step_ticks(w, 50);
    // Both bodies are detached, as for a thrown rider, so the reset has to join the mount again as
    // well as put the rider body back.
    dJointAttach(used->joints[joint_rider_mount], nullptr, nullptr);
    dBodySetPosition(used->bodies[body_rider], 30, -2, 7);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 1, 1, 0, 2.0);
    dBodySetRotation(used->bodies[body_rider], R);
    // This force comes after the last step, so it stays pending on the frame until the reset
    // clears it; left there, it would kick the bike on its next tick.
    dBodyAddForce(used->bodies[body_frame], 5, 5, 5);
    used->throttle = used->clutch = used->front_brake_input = used->rear_brake_input = 0.7f;
    used->steer = used->sit_dab = used->dab_blend = used->back_up = used->lean = 0.3f;
    used->gear = 3;
    used->last_shift = 1;
    used->clutch_twist = 0.4f;
    used->engine_speed = 900;
    rider_set_gate_time(used, 6, 1234);
    used->gates_passed = 7;
    line_point lp = {1, 2, 3, 4, 5};
    // One entry in each growable array is enough to show whether the reset empties it; the counts
    // are compared further down.
    growable_array_append(&used->path_buffers[0], &lp);
    growable_array_append(&used->path_buffers[1], &lp);
    growable_array_append(&used->robot_line, &lp);
    used->section_counter = used->target_index = used->last_progress_tick = 9;
    used->recovery_counter = 3;
    used->personality_index = 2;
    used->start_timer = -1.5f;
    used->throttle_slew = 0.25f;
    used->friction_limit_tick = 77;
    used->followed_line_ids[2] = 41;
    used->canceled_sections = 3;
    used->attempt_state = 2;
    used->crash_timer = 300;
    used->finished = 1;
    used->rider_velocity_history[1][2] = 8;
    used->joint_feedback[3].f2[1] = 6;
    used->last_rider_hit_tick = 500;
    used->landing_damping_multiplier = 2;
    used->crash_immunity = 0;
    used->previous_positions[2][0] = 99;
    // The setup belongs to the rider, not to the race: a reset keeps it.
    rider_set_roll_damping(used, 99);
    rider_set_front_antilock(used, 0);

    reset_rider_pose(used);
    // The fresh rider is made only after the ticks above, so it has not been stepped when the two
    // are compared.
    rider* fresh = create_rider(w, "rmz250(2008)", 4, "12", nullptr, nullptr, nullptr, nullptr);

    for (int i = 0; i < rider_body_count; ++i) {
        SCOPED_TRACE(testing::Message() << "body " << i);
        for (int k = 0; k < 3; ++k) {
            // Exact equality is meant: the reset has to restore the same values that creation
            // gives, not merely close ones.
            EXPECT_EQ(dBodyGetPosition(used->bodies[i])[k], dBodyGetPosition(fresh->bodies[i])[k]);
            EXPECT_EQ(dBodyGetLinearVel(used->bodies[i])[k], 0);
            EXPECT_EQ(dBodyGetAngularVel(used->bodies[i])[k], 0);
            EXPECT_EQ(dBodyGetForce(used->bodies[i])[k], 0);
            EXPECT_EQ(used->previous_positions[i][k], fresh->previous_positions[i][k]);
        }
        for (int k = 0; k < 12; ++k)
            EXPECT_EQ(dBodyGetRotation(used->bodies[i])[k], dBodyGetRotation(fresh->bodies[i])[k]);
    }
    // The order of the bodies is part of the check, because it sets the sign of the joint's angles
    // and forces: rider first, frame second.
    EXPECT_EQ(dJointGetBody(used->joints[joint_rider_mount], 0), used->bodies[body_rider]);
    EXPECT_EQ(dJointGetBody(used->joints[joint_rider_mount], 1), used->bodies[body_frame]);

// Comparing bytes lets one macro serve scalars and whole arrays, but even 0 and -0 would differ.
// For growable arrays only the count is compared, since their storage pointers belong to each
// rider.
#define SAME(field) EXPECT_EQ(std::memcmp(&used->field, &fresh->field, sizeof used->field), 0) << #field
    SAME(throttle); SAME(clutch); SAME(front_brake_input); SAME(rear_brake_input); SAME(steer);
    SAME(sit_dab); SAME(dab_blend); SAME(back_up); SAME(lean); SAME(gear); SAME(last_shift);
    SAME(clutch_twist); SAME(engine_speed); SAME(gates_passed); SAME(gate_ticks.count);
    SAME(path_buffers[0].count); SAME(path_buffers[1].count); SAME(robot_line.count);
    SAME(section_counter); SAME(target_index); SAME(last_progress_tick); SAME(recovery_counter);
    SAME(personality_index); SAME(start_timer); SAME(throttle_slew); SAME(friction_limit_tick);
    SAME(followed_line_ids); SAME(canceled_sections); SAME(attempt_state); SAME(crash_timer);
    SAME(finished); SAME(rider_velocity_history); SAME(last_rider_hit_tick);
    SAME(landing_damping_multiplier); SAME(crash_immunity); SAME(previous_positions);
#undef SAME
    for (int j = 0; j < rider_joint_count; ++j)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(used->joint_feedback[j].f2[k], 0) << j;
    // The fixed values guard against a mistake that creation and reset share, which a comparison
    // with the fresh rider could not show.
    EXPECT_EQ(used->crash_immunity, 1000);
    EXPECT_EQ(used->friction_limit_tick, -1000000);
    EXPECT_EQ(rider_gate_tick(used, 6), -1);
    EXPECT_EQ(used->roll_damping, 99);
    EXPECT_EQ(rider_front_antilock(used), 0);

    // The remounted rider is held exactly like the fresh one: the same push on both riders
    // gives the same motion.
    for (int t = 0; t < 64; ++t) {
        for (rider* r : {fresh, used}) {
            // The push is repeated on each tick because the step uses it up, and both riders are
            // stepped together in the one world.
            dBodyAddForce(r->bodies[body_rider], 30, 10, -20);
            dBodyAddTorque(r->bodies[body_frame], 0, 0, 15);
        }
        sim_world_step(w);
    }
    for (int i = 0; i < rider_body_count; ++i)
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(dBodyGetPosition(used->bodies[i])[k], dBodyGetPosition(fresh->bodies[i])[k], 1e-9);
    free_rider(used);
    free_rider(fresh);
}

TEST_F(SimTest, DisabledRiderStaysPut) {
    rider* r = create_rider(w, "cr125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    disable_rider(r);
    step_ticks(w, 64);
    EXPECT_FLOAT_EQ(dBodyGetPosition(r->bodies[body_frame])[1], r->info.frame_position[1]);
    enable_rider(r);
    step_ticks(w, 64);
    // 64 ticks of free fall, the velocity updated before the position each tick.
    double drop = 0;
    // With 32 ft/s² and 128 ticks a second, tick k moves the bike 32k/128² ft, and the 64 ticks
    // sum to 4.0625 ft, not the 4 ft of the continuous formula. A velocity gathered while disabled
    // would make the drop longer.
    for (int k = 1; k <= 64; ++k) drop += 32.0 * k / (128.0 * 128.0);
    EXPECT_NEAR(dBodyGetPosition(r->bodies[body_frame])[1], r->info.frame_position[1] - drop, 1e-5);
    free_rider(r);
}

TEST_F(SimTest, NonFiniteRiderIsPutBackAtItsLastFinitePose) {
    rider* r = create_rider(w, "crf250(2009)", 5, "9", nullptr, nullptr, nullptr, nullptr);
    rotate_rider(r, 0, 1, 0, 0.7f);
    move_rider(r, 40, 2, 60);
    // With no gravity and the bodies at rest, the ticks run before each fault leave the pose where
    // it is, so the positions saved in before stay the right ones to return to.
    dWorldSetGravity(w->ode, 0, 0, 0);
    EXPECT_EQ(rider_keep_finite(r), 0);
    double before[rider_body_count][3];
    for (int i = 0; i < rider_body_count; ++i)
        for (int k = 0; k < 3; ++k) before[i][k] = dBodyGetPosition(r->bodies[i])[k];

    // A NaN velocity or a NaN force, caught before the step that would spread it.
    for (int fault = 0; fault < 2; ++fault) {
        // A crash is set going before each fault so that the check after the loop can tell whether
        // the recovery ends it.
        r->crash_timer = 200;
        step_ticks(w, 3);
        if (fault == 0) dBodySetLinearVel(r->bodies[body_swingarm], NAN, 0, 0);
        else dBodyAddForce(r->bodies[body_rider], 0, INFINITY, 0);
        EXPECT_EQ(rider_keep_finite(r), 1);
        for (int i = 0; i < rider_body_count; ++i)
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(dBodyGetPosition(r->bodies[i])[k], before[i][k], 1e-4) << i;
                EXPECT_EQ(dBodyGetLinearVel(r->bodies[i])[k], 0);
                // The pending force must go too, or the infinite one would enter the velocities on
                // the next step.
                EXPECT_EQ(dBodyGetForce(r->bodies[i])[k], 0);
            }
    }
    EXPECT_EQ(r->crash_timer, 0);
    // A second call finds nothing left to repair, so the recovered state is itself finite.
    EXPECT_EQ(rider_keep_finite(r), 0);
    free_rider(r);
}

// Resting on the ground, as the race reset places a rider: from buried or in the air, turned
// any way on a slope, the lower tire ends just touching (its deepest point on the ground) and the
// other clear of it.
TEST_F(SimTest, RiderRestsOnItsLowerTireWhereverItStarts) {
    // The slope of -0.3 along z matches the 0.29 rad turns below: atan(0.3) is about 0.29, which
    // lays the bike nearly parallel to the rise in that direction.
    sim_test_terrain(&w->track.ground, 7, 2.0f, 0.15f, -0.3f, 1, 0, 0);
    const terrain* ground = race_world_ground(w);
    ASSERT_NE(ground, nullptr);
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    const struct {
        float axis[3], angle, lift;
    } cases[] = {
        {{1, 0, 0}, 0.29f, 0},  {{1, 0, 0}, 0.29f, -2}, {{1, 0, 0}, 0.29f, 3},   // nose up the slope
        {{0, 1, 0}, 3.14159f, 0}, {{0, 1, 0}, 1.2f, 1},                         // facing down, across
        {{1, 1, 0}, -0.4f, -1},                                                  // turned and leaning
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.angle << " " << c.lift);
        // One rider serves all the cases, and without the reset each turn and move would add to
        // the last.
        reset_rider_pose(r);
        rotate_rider(r, c.axis[0], c.axis[1], c.axis[2], c.angle);
        // The lift is measured from the ground under the bike's origin, so -2 starts it buried and
        // 3 starts it in the air.
        move_rider(r, 128, terrain_height(ground, 128, 128) + c.lift, 128);
        rider_rest_on_ground(r);
        const float front = wheel_ground_clearance(&r->front_contact, ground);
        const float rear = wheel_ground_clearance(&r->rear_contact, ground);
        // The smaller clearance is the tire that touches. The larger may also be near 0, when the
        // bike lies along the slope, but must not be below ground by more than rounding.
        EXPECT_NEAR(std::fmin(front, rear), 0, 1e-4);
        EXPECT_GE(std::fmax(front, rear), -1e-4);
        // The tire contacts agree: nothing deeper than a hair.
        for (const wheel_contact* wc : {&r->front_contact, &r->rear_contact}) {
            // The depth starts at 0, so a tire that is clear of the ground passes if the call
            // leaves it alone.
            float point[3], normal[3], depth = 0;
            wheel_ground_contact(ground, wc, point, normal, &depth);
            EXPECT_LT(depth, 2e-3);
        }
    }
    free_rider(r);
}
