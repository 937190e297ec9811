// The steering: its control laws on chosen inputs (expected values worked out by hand from the
// laws), the front-wheel servo, where a rider heads next on a small course, the dab assist's
// push, and the bike's behaviour under the steering in the air and on the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/physics.h"
#include "sim/world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/steering.h"
#include "track/terrain.h"

namespace {

constexpr float pi = 3.14159265358979f;

// A fresh world without ground or course and one rider of the crf250(2009) in its rest pose.
struct rider_fixture {
    race_world* w = race_world_create();
    rider* r = nullptr;
    rider_fixture() {
        EXPECT_NE(w, nullptr);
        r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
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

// Round numbers for every setting the stability steering reads; each case changes a few.
void plain_settings(rider* r) {
    r->steer = 0.0f;
    r->roll_damping = 10.0f;
    r->leveling = 0.0f;
    r->roll_limit_factor = 2.0f;
    r->roll_limit_angle = 1.0f;
    r->steering_strength = 10.0f;
    r->max_steering_force = 1000.0f;
    r->direct_steering = 1.0f;
    r->slow_damping_speed = 10.0f;
    r->slow_damping_factor = 3.0f;
    r->land_damping_falloff = 0.5f;
    r->land_damping_factor = 3.0f;
    r->landing_damping_multiplier = 1.0f;
    r->max_dab_speed = 20.0f;
    r->crash_immunity = 1000.0f;
    r->rider_options = option_air_steering;
}

TEST(SteeringLaw, StabilityTorqueTable) {
    rider_fixture f;
    struct row {
        const char* what;
        float lean, roll_rate, speed;
        int rolling;
        float steer_angle;
        float steer, direct, leveling, immunity, max_force;
        uint8_t options;
        float torque;
    };
    // Worked by hand: torque = 1.5 (T + S); in the air T = -50 angle; rolling T = leveling·lean +
    // roll_damping·roll_rate (x slow-speed gain, x roll-limit boost); S = 10·steer with direct 1.
    const row rows[] = {
        {"direct steering is exactly strength x steer", 0, 0, 30, 1, 0, 0.5f, 1, 0, 1000, 1000, 1, 7.5f},
        {"bars centre in the air", 0, 0, 30, 0, 0.1f, 0, 1, 0, 1000, 1000, 1, -7.5f},
        {"air steering adds the input", 0, 0, 30, 0, 0.1f, 0.5f, 1, 0, 1000, 1000, 1, 0.0f},
        {"without air steering the input is dropped", 0, 0, 30, 0, 0.1f, 0.5f, 1, 0, 1000, 1000, 0, -7.5f},
        {"immunity 0 reverses the correction", 0, 0, 30, 0, 0.1f, 0, 1, 0, 0, 1000, 1, 7.5f},
        {"immunity 100 halves and reverses it", 0, 0, 30, 0, 0.1f, 0, 1, 0, 100, 1000, 1, 3.75f},
        {"immunity 600 halves it", 0, 0, 30, 0, 0.1f, 0, 1, 0, 600, 1000, 1, -3.75f},
        {"immunity 2000 leaves it", 0, 0, 30, 0, 0.1f, 0, 1, 0, 2000, 1000, 1, -7.5f},
        {"immunity never scales the input", 0, 0, 30, 0, 0.1f, 0.5f, 1, 0, 100, 1000, 1, 3.75f + 7.5f},
        {"clamped to the maximum force", 0, 0, 30, 0, 1.0f, 0, 1, 0, 1000, 20, 1, -20.0f},
        {"roll damping", 0.5f, 1.0f, 30, 1, 0, 0, 1, 0, 1000, 1000, 1, 15.0f},
        {"roll limit boosts damping when leaning further", 1.3f, 1.0f, 30, 1, 0, 0, 1, 0, 1000, 1000, 1,
         1.5f * 10 * (0.3f * 2 + 1)},
        {"but not when rolling back up", 1.3f, -1.0f, 30, 1, 0, 0, 1, 0, 1000, 1000, 1, -15.0f},
        {"leveling", -0.2f, 0, 30, 1, 0, 0, 1, 4, 1000, 1000, 1, -1.2f},
        {"slow speed doubles it halfway to slow_damping_speed", -0.2f, 0, 5, 1, 0, 0, 1, 4, 1000, 1000, 1,
         -2.4f},
        {"and triples it at a standstill", -0.2f, 0, 0, 1, 0, 0, 1, 4, 1000, 1000, 1, -3.6f},
    };
    for (const row& c : rows) {
        plain_settings(f.r);
        f.r->steer = c.steer;
        f.r->direct_steering = c.direct;
        f.r->leveling = c.leveling;
        f.r->crash_immunity = c.immunity;
        f.r->max_steering_force = c.max_force;
        f.r->rider_options = c.options;
        const steering_sense s{.lean = c.lean, .roll_rate = c.roll_rate, .speed = c.speed, .rolling = c.rolling, .steer_angle = c.steer_angle};
        EXPECT_NEAR(stability_torque(f.r, s), c.torque, 1e-4f) << c.what;
    }
}

TEST(SteeringLaw, LeanTargetRateControl) {
    rider_fixture f;
    struct row {
        const char* what;
        float lean, roll_rate, steer;
        float u;  // the lean steering term over steering_strength
    };
    // steer 0: target upright, wanted roll rate 2.5 x (0 - lean) = -0.5 at lean 0.2. Fast enough
    // (30 ft/s, above max_dab_speed) for an unlimited budget, so steer 1 aims at -2 pi.
    const row rows[] = {
        {"rolling at the wanted rate", 0.2f, -0.5f, 0, 0.0f},
        {"inside the 0.125 dead band", 0.2f, -0.4f, 0, 0.0f},
        {"0.125 past the band: gain 4", 0.2f, -0.25f, 0, 0.5f},
        {"far too slow toward upright saturates", 0.2f, 2.0f, 0, 1.0f},
        {"rolling toward upright too fast countersteers the other way", 0.2f, -1.5f, 0, -1.0f},
        {"toward upright the wanted rate stops at 25 pi / 8", 1.0f, -9.817477f, 1, 0.0f},
        {"away from upright it stops at 5 pi / 4", 0.0f, 3.926991f, -1, 0.0f},
        {"5 pi / 4 is a real limit", 0.0f, 3.926991f - 0.375f, -1, -1.0f},
    };
    for (const row& c : rows) {
        plain_settings(f.r);
        f.r->roll_damping = 0.0f;
        f.r->direct_steering = 0.0f;
        f.r->steer = c.steer;
        const steering_sense s{.lean = c.lean, .roll_rate = c.roll_rate, .speed = 30.0f, .rolling = 1, .steer_angle = 0.0f};
        EXPECT_NEAR(stability_torque(f.r, s), 1.5f * 10.0f * c.u, 1e-3f) << c.what;
    }
    // Half direct: the blend keeps half the input and half the lean term.
    plain_settings(f.r);
    f.r->roll_damping = 0.0f;
    f.r->direct_steering = 0.5f;
    f.r->steer = 0.4f;
    const steering_sense s{.lean = 0.0f, .roll_rate = 0.0f, .speed = 30.0f, .rolling = 1, .steer_angle = 0.0f};
    // Target -0.4 x 2 pi from upright counts as toward upright: the wanted rate -2 pi saturates u at 1.
    EXPECT_NEAR(stability_torque(f.r, s), 1.5f * (10.0f * 1.0f + (10.0f * 0.4f * 0.5f - 10.0f) * 0.5f), 1e-4f);
}

TEST(SteeringLaw, LandingMultiplierReturnsToOneOverTheFalloff) {
    rider_fixture f;
    plain_settings(f.r);
    // falloff 0.5 s at 128 ticks a second: 64 rolling ticks, the first still at factor 3.
    const steering_sense air{.lean = 0, .roll_rate = 1.0f, .speed = 30.0f, .rolling = 0, .steer_angle = 0};
    const steering_sense ground{.lean = 0, .roll_rate = 1.0f, .speed = 30.0f, .rolling = 1, .steer_angle = 0};
    stability_torque(f.r, air);
    EXPECT_EQ(f.r->landing_damping_multiplier, 3.0f);
    EXPECT_NEAR(stability_torque(f.r, ground), 1.5f * 10.0f * 3.0f, 1e-4f);
    for (int k = 2; k <= 63; k++)
        stability_torque(f.r, ground);
    EXPECT_GT(f.r->landing_damping_multiplier, 1.0f);
    stability_torque(f.r, ground);
    EXPECT_EQ(f.r->landing_damping_multiplier, 1.0f);
    EXPECT_NEAR(stability_torque(f.r, ground), 15.0f, 1e-4f);

    // Without a falloff the first rolling tick still damps threefold, the next normally.
    f.r->land_damping_falloff = 0.0f;
    stability_torque(f.r, air);
    EXPECT_NEAR(stability_torque(f.r, ground), 45.0f, 1e-4f);
    EXPECT_NEAR(stability_torque(f.r, ground), 15.0f, 1e-4f);
}

TEST(SteeringLaw, LeanBudget) {
    rider_fixture f;
    plain_settings(f.r);  // roll_limit_angle 1, max_dab_speed 20 (D = 400)
    struct row {
        float s2;
        int p;
        float budget;
    };
    const row rows[] = {
        {0, 4, 0},
        {-1, 32, 0},
        {100, 4, 1.0f - 0.31640625f},        // 1 - 0.75^4
        {100, 32, 1.0f - 1.00452e-4f},       // 1 - 0.75^32
        {225, 4, 1.0f - 0.036636353f},       // 1 - 0.4375^4
        {312.5f, 4, 1.0f + (2 * pi - 1.0f) * 0.5f},
        {312.5f, 32, 1.0f + (2 * pi - 1.0f) * 0.5f},
        {400, 4, 2 * pi},
        {5000, 32, 2 * pi},
    };
    for (const row& c : rows)
        EXPECT_NEAR(lean_budget(f.r, c.s2, c.p), c.budget, 1e-5f) << c.s2 << " p " << c.p;
}

TEST(SteeringLaw, ServoDeadBandsAndClamp) {
    struct row {
        float target, angle, rate, command;
    };
    const row rows[] = {
        {0.02f, 0, 0, 0},                                    // inside 1/32
        {0.5f, 0, 0, 2.0f / 3.0f},                           // error clamped to 0.25, then 2/3
        {0.1f, 0, 0, 0.5f * (8 * (0.1f - 1 / 32.f) - 1 / 2400.f)},
        {0.3f, 0.2f, 0, 0.5f * (8 * (0.1f - 1 / 32.f) - 1 / 2400.f)},
        {-0.1f, 0, 0, -0.5f * (8 * (0.1f - 1 / 32.f) - 1 / 2400.f)},
        {0, 0, 0.0003f, 0},                                  // inside 1/2400
        {0, 0, 1.0f, 0.5f * (-1.0f + 1 / 2400.f)},           // the rate alone damps
        {0, 0, -5.0f, 2.0f / 3.0f},
    };
    for (const row& c : rows)
        EXPECT_NEAR(steering_servo(c.target, c.angle, c.rate), c.command, 1e-6f)
            << c.target << " " << c.angle << " " << c.rate;

    // On a bike at rest the controller reads its own hinge: angle 0, rate 0.
    rider_fixture f;
    EXPECT_EQ(steering_controller(f.r, 0.02f), 0.0f);
    EXPECT_NEAR(steering_controller(f.r, 0.5f), 2.0f / 3.0f, 1e-6f);
}

TEST(SteeringLaw, FrontSlipAngle) {
    rider_fixture f;
    // The steering axis from the catalogue row, in the plane of the bike.
    const float* up = f.r->info.fork_upper_position;
    const float* low = f.r->info.fork_lower_position;
    const float ay = up[1] - low[1], az = up[2] - low[2];
    const float cos_rake = ay / std::sqrt(ay * ay + az * az);
    struct row {
        float vx, vz, slip;
    };
    // Moving forward (-z) at 10 ft/s with a sideways part: seen across the tilted steering axis,
    // the forward part shortens by the cosine of the rake. Travel to the right reads negative.
    const row rows[] = {
        {0, -0.9f, 0},
        {0.6f, -0.6f, 0},  // 0.85 ft/s: still too slow
        {0, -10, 0},
        {10, -10, -std::atan2(10.0f, 10.0f * cos_rake)},
        {-3, -10, std::atan2(3.0f, 10.0f * cos_rake)},
    };
    for (const row& c : rows) {
        dBodySetLinearVel(f.r->bodies[body_front_wheel], c.vx, 0, c.vz);
        EXPECT_NEAR(front_slip_angle(f.r), c.slip, 1e-5f) << c.vx << " " << c.vz;
    }
}

// A course of 3 gates: a first lap of 2 entries (both timed) and a normal lap of 2 (one timed,
// one untimed), and a line pool of (2 + 1) x 45 lines, as the world's course (which owns the
// lines' points).
struct course_fixture {
    course& c;
    explicit course_fixture(race_world* w) : c(w->track.timing) {
        // Three gates facing +z, 10 ft across.
        const float gates[3][3] = {{0, 0, -100}, {50, 1, -200}, {90, 2, -50}};
        for (const auto& at : gates)
            c.checkpoints.push_back({.x = at[0], .y = at[1], .z = at[2], .direction_x = 0, .direction_y = 0,
                                     .direction_z = 1, .radius = 10, .spare = 0});
        c.checkpoint_count = 3;
        c.lap_sequence = {0, 1, 2, 0 + untimed_pass};
        c.first_lap_count = 2;
        c.normal_lap_count = 2;
        c.first_lap_timed = 2;
        c.normal_lap_timed = 1;
        c.line_pool.resize(3 * lines_per_block);
    }
    ~course_fixture() { course_free(&c); }
    // A straight line of count points along -z from z0, 10 ft apart, at x.
    void line(int block, int index, int count, float x, float z0, int section_time) {
        recorded_line& l = c.line_pool[size_t(block) * lines_per_block + index];
        l.points = static_cast<line_point*>(calloc(size_t(count), sizeof(line_point)));
        for (int i = 0; i < count; i++)
            l.points[i] = {x, 0, z0 - 10.0f * i, 30, 0};
        l.point_count = count;
        l.recorded_section_time = section_time;
    }
};

void expect_point(const rider* r, float x, float y, float z, const char* what) {
    float p[3];
    rider_target_point(r, 0, p);
    EXPECT_FLOAT_EQ(p[0], x) << what;
    EXPECT_FLOAT_EQ(p[1], y) << what;
    EXPECT_FLOAT_EQ(p[2], z) << what;
}

void place_frame(rider* r, float x, float z) {
    dBodySetPosition(r->bodies[body_frame], x, 0, z);
}

TEST(TargetPoint, GateFallback) {
    rider_fixture f;
    course_fixture cf(f.w);
    place_frame(f.r, 0, 0);
    struct row {
        int gates_passed;
        int gate;
    };
    // Lap entries 0, 1 | 2, 0 (untimed), the normal lap repeating from entry 2.
    const row rows[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {4, 2}, {7, 0}};
    for (const row& c : rows) {
        f.r->gates_passed = c.gates_passed;
        const checkpoint& g = cf.c.checkpoints[size_t(c.gate)];
        expect_point(f.r, g.x, g.y, g.z, "lines empty: the next gate's centre");
    }
    // A course without a timed or any normal-lap entry folds nothing rather than dividing by 0.
    cf.c.normal_lap_timed = 0;
    cf.c.normal_lap_count = 0;
    f.r->gates_passed = 9;
    float p[3];
    rider_target_point(f.r, 0, p);
    EXPECT_TRUE(std::isfinite(p[0]) && std::isfinite(p[2]));
}

TEST(TargetPoint, BestRecordedLineFourPointsAhead) {
    rider_fixture f;
    course_fixture cf(f.w);
    f.r->gates_passed = 0;  // section 0
    cf.line(0, 3, 10, 5, 0, 900);   // slower
    cf.line(0, 7, 10, 1, 0, 800);   // best: x = 1
    cf.line(0, 9, 1, 2, 0, 800);    // as fast but a single point, never picked over index 7
    cf.c.line_pool[0 * lines_per_block + 1].recorded_section_time = 10;  // fastest, but no points

    place_frame(f.r, 1, -21);  // nearest point 2 (z = -20)
    expect_point(f.r, 1, 0, -60, "4 further on");
    place_frame(f.r, 1, -70);  // nearest 7: 11 is past the end, section 1 is empty
    expect_point(f.r, 1, 0, -70, "the nearest point itself");
    cf.line(1, 0, 5, 3, -100, 500);  // section 1's only line
    expect_point(f.r, 3, 0, -110, "spills into the next section at index 7 + 4 - 10");
    place_frame(f.r, 1, -95);  // nearest is the last point: the next section heads on
    expect_point(f.r, 3, 0, -140, "the next section's line 4 points ahead of its nearest");

    // Robots follow their own line at target_index, else the gate.
    f.r->personality_index = 2;
    line_point lp{7, 8, 9, 30, 0};
    growable_array_append(&f.r->robot_line, &lp);
    f.r->target_index = 0;
    expect_point(f.r, 7, 8, 9, "robot line");
    f.r->target_index = 1;
    expect_point(f.r, 0, 0, -100, "robot past its line: the gate");
}

TEST(DabAssist, PushesALeaningBikeUpright) {
    rider_fixture f;
    rider* r = f.r;
    sim_test_terrain(&f.w->track.ground, 4, 2.0f, 0, 0, 1.0f, 0, 0);
    struct row {
        float lean;      // rad, positive left
        float sit_dab;
        float depth;     // of both tires as the contacts left it
        float height;    // of the bike above the ground
        int pushes;      // 0 none, 1 a sideways push rolling it upright, 2 a lift only
    };
    const row rows[] = {
        {0.3f, 1, 0.05f, 0, 1},
        {-0.3f, 1, 0.05f, 0, 1},
        {0.3f, 0, 0.05f, 0, 0},   // no foot down
        {0.3f, 1, 0, 0, 1},       // front wheel light, but the rider is near the ground
        {0.3f, 1, 0, 20, 0},      // in the air
        {1.2f, 1, 0.05f, 0, 2},   // lying over: lifted at the top
    };
    for (const row& c : rows) {
        reset_rider_pose(r);
        // Leaning about the bike's long axis (z backwards): a left lean turns +z by the lean.
        rotate_rider(r, 0, 0, 1, c.lean);
        move_rider(r, 32, c.height, 32);
        r->rider_options = 0;
        r->sit_dab = c.sit_dab;
        r->dab_blend = 0;
        r->front_contact.depth = r->rear_contact.depth = c.depth;
        for (int b = 0; b < rider_body_count; b++) {
            dBodySetForce(r->bodies[b], 0, 0, 0);
            dBodySetTorque(r->bodies[b], 0, 0, 0);
        }
        ASSERT_NEAR(body_lean_angle(r->bodies[body_frame]), c.lean, 1e-4f);
        dab_assist_step(r);
        const dReal* force = dBodyGetForce(r->bodies[body_frame]);
        const dReal* torque = dBodyGetTorque(r->bodies[body_frame]);
        dVector3 local;
        dBodyVectorFromWorld(r->bodies[body_frame], torque[0], torque[1], torque[2], local);
        const char* what = c.pushes == 0 ? "none" : c.pushes == 1 ? "upright" : "lift";
        if (c.pushes == 0) {
            EXPECT_EQ(force[0], 0.0) << c.lean;
            EXPECT_EQ(force[1], 0.0) << c.lean;
            EXPECT_EQ(r->dab_blend, 0.0f);
            continue;
        }
        EXPECT_FLOAT_EQ(r->dab_blend, 8.0f / 128.0f);
        if (c.pushes == 1) {
            // Rolling it back: the roll torque opposes the lean, the push is 400 lbf sideways.
            EXPECT_LT(local[2] * c.lean, 0.0) << what << " " << c.lean;
            EXPECT_NEAR(std::hypot(force[0], force[2]), 400.0 * std::cos(c.lean), 1.0) << what;
            EXPECT_NEAR(force[1], 50.0 + 400.0 * std::sin(std::fabs(c.lean)), 1.0) << what;
        } else {
            EXPECT_NEAR(force[0], 0.0, 1e-6) << what;
            EXPECT_NEAR(force[1], 400.0, 1e-3) << what;
        }
    }
}

// The yaw motor that the dab assist put on the frame this tick, or 0.
dJointID frame_yaw_motor(const rider* r) {
    for (int k = 0; k < dBodyGetNumJoints(r->bodies[body_frame]); k++) {
        dJointID j = dBodyGetJoint(r->bodies[body_frame], k);
        if (dJointGetType(j) == dJointTypeAMotor)
            return j;
    }
    return nullptr;
}

TEST(DabAssist, StoppedBikeTurnsTowardTheNextGate) {
    rider_fixture f;
    course_fixture cf(f.w);
    rider* r = f.r;
    const float force = 320.0f * r->total_mass;
    struct row {
        float gate_x, gate_z;  // the next gate, the bike at the origin facing -z
        int gates_passed;
        uint8_t options;
        float velocity;        // of the yaw motor, 0 = none
        float fmax;
        bool lifts;
    };
    const row rows[] = {
        {-20, -10, 1, option_dab_when_stopped, pi / 2, force, true},     // left, well off the nose
        {20, 10, 1, option_dab_when_stopped, -pi / 2, force, true},      // right and behind
        {-1, -40, 1, option_dab_when_stopped, pi / 2, force * 1 / (0.25f * 40), false},  // nearly ahead
        {-20, -10, 0, option_dab_when_stopped, 0, 0, false},             // no gate passed yet
        {-20, -10, 1, 0, 0, 0, false},                                   // not dabbing when stopped
    };
    for (const row& c : rows) {
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, 0.5f);  // leaning on the foot
        r->rider_options = c.options;
        r->sit_dab = 1;
        r->gates_passed = c.gates_passed;
        r->front_contact.depth = r->rear_contact.depth = 0.05f;
        for (int b = 0; b < rider_body_count; b++)
            dBodySetForce(r->bodies[b], 0, 0, 0);
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        cf.c.checkpoints[1].x = float(p[0]) + c.gate_x;
        cf.c.checkpoints[1].z = float(p[2]) + c.gate_z;
        dab_assist_step(r);
        dJointID motor = frame_yaw_motor(r);
        if (c.velocity == 0) {
            EXPECT_EQ(motor, nullptr) << c.gate_x;
        } else {
            ASSERT_NE(motor, nullptr) << c.gate_x;
            EXPECT_FLOAT_EQ(float(dJointGetAMotorParam(motor, dParamVel)), c.velocity) << c.gate_x;
            EXPECT_NEAR(dJointGetAMotorParam(motor, dParamFMax), c.fmax, 1e-3 * c.fmax) << c.gate_x;
        }
        const double lift = c.lifts ? 32.0 * r->total_mass : 0.0;
        EXPECT_NEAR(dBodyGetForce(r->bodies[body_rear_wheel])[1], lift, 1e-3) << c.gate_x;
        EXPECT_NEAR(dBodyGetForce(r->bodies[body_front_wheel])[1], lift, 1e-3) << c.gate_x;
        // While pivoting on lifted wheels the bike gets no lean push.
        EXPECT_EQ(dBodyGetForce(r->bodies[body_frame])[0] == 0.0, c.lifts) << c.gate_x;
        dJointGroupEmpty(f.w->contacts);
    }

    // Once the leader has taken the flag, a rider past its own lap line has finished: the turn is
    // skipped and the rider marked as finished.
    rider* leader = create_rider(f.w, "cr125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    f.w->race.finishing_lap = 1;  // the finish is gate index 1, the end of the first lap
    f.w->race.leader = leader;
    rider_set_gates_passed(leader, 2);
    rider_set_gate_time(leader, 1, 100);
    reset_rider_pose(r);
    rotate_rider(r, 0, 0, 1, 0.5f);
    r->rider_options = option_dab_when_stopped;
    r->sit_dab = 1;
    r->front_contact.depth = r->rear_contact.depth = 0.05f;
    rider_set_gates_passed(r, 1);
    rider_set_gate_time(r, 0, 150);
    dab_assist_step(r);
    EXPECT_EQ(frame_yaw_motor(r), nullptr);
    EXPECT_EQ(r->finished, 1);
    f.w->race.leader = nullptr;
    free_rider(leader);
}

TEST(SteeringBehaviour, BarsCentreInTheAir) {
    rider_fixture f;
    rider* r = f.r;
    // Bars knocked to one side while the bike falls freely: no ground, steer 0.
    for (int k = 0; k < 8; k++) {
        apply_steering_torque(r, 300.0f);
        f.tick();
    }
    auto angle = [&] { return dJointGetHingeAngle(r->joints[joint_steering]); };
    f.tick(16);
    const double a0 = angle();
    ASSERT_GT(a0, 0.2);
    // The light fork against the centring spring 1.5 x 50 and the steering damping: a first-order
    // return at rate 75 / steering_damping, without overshoot.
    const double rate = 75.0 / r->steering_damping;
    f.tick(96);
    const double a1 = angle();
    ASSERT_GT(a1, 0.0);
    EXPECT_NEAR(std::log(a0 / a1) / (96.0 / 128.0), rate, 0.15 * rate);
    f.tick(192);
    EXPECT_LT(std::fabs(angle()), 0.02);
    EXPECT_GT(angle(), 0.0);
}

// A rider on a flat plane of 1024 ft a side (friction 1, no rolling resistance).
struct ground_fixture : rider_fixture {
    ground_fixture() {
        sim_test_terrain(&w->track.ground, 8, 2.0f, 0, 0, 1.0f, 0, 0);
        move_rider(r, 512, 0, 700);
        r->clutch = 0;
        r->throttle = 0;
    }
    // Every body moving forward (-z) at v, the wheels rolling with it.
    void launch(float v) {
        for (int b = 0; b < rider_body_count; b++)
            dBodySetLinearVel(r->bodies[b], 0, 0, -v);
        const float front = r->front_contact.ring_radius + r->front_contact.tube_radius;
        const float rear = r->rear_contact.ring_radius + r->rear_contact.tube_radius;
        dBodySetAngularVel(r->bodies[body_front_wheel], -v / front, 0, 0);
        dBodySetAngularVel(r->bodies[body_rear_wheel], -v / rear, 0, 0);
    }
    float lean() const { return body_lean_angle(r->bodies[body_frame]); }
    float speed() const {
        const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
        return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    // Heading of the bike's nose (-z) in the ground plane, rad.
    float heading() const {
        const dReal* m = dBodyGetRotation(r->bodies[body_frame]);
        return float(std::atan2(-m[2], -m[10]));
    }
    float yaw_rate() const { return float(dBodyGetAngularVel(r->bodies[body_frame])[1]); }
};

// The game's default stability (Stability 100): the input sets a target lean.
void default_stability(rider* r) {
    r->leveling = 20;
    r->roll_damping = 80;
    r->roll_limit_angle = 35 * pi / 180;
    r->roll_limit_factor = 32;
    r->steering_damping = 45;
    r->steering_strength = 75;
    r->direct_steering = 0;
    r->max_steering_force = 400;
    r->slow_damping_speed = 40;
    r->slow_damping_factor = 2;
    r->land_damping_falloff = 0.25f;
    r->land_damping_factor = 2;
}

// The whole bike and rider: mass (slug), centre of mass and its velocity.
struct mass_centre {
    double m = 0, p[3] = {0, 0, 0}, v[3] = {0, 0, 0};
    explicit mass_centre(const rider* r) {
        for (int b = 0; b < rider_body_count; b++) {
            dMass bm;
            dBodyGetMass(r->bodies[b], &bm);
            const dReal* bp = dBodyGetPosition(r->bodies[b]);
            const dReal* bv = dBodyGetLinearVel(r->bodies[b]);
            m += bm.mass;
            for (int i = 0; i < 3; i++) {
                p[i] += bm.mass * bp[i];
                v[i] += bm.mass * bv[i];
            }
        }
        for (int i = 0; i < 3; i++) {
            p[i] /= m;
            v[i] /= m;
        }
    }
};

TEST(SteeringBehaviour, StoppedBikeFallsUnlessTheRiderDabs) {
    struct row {
        uint8_t options;
        bool falls;
    };
    const row rows[] = {{rider_options_default, true},
                        {uint8_t(rider_options_default | option_dab_when_stopped), false}};
    for (const row& c : rows) {
        ground_fixture f;
        default_stability(f.r);
        f.r->rider_options = c.options;
        f.tick(256);
        ASSERT_LT(std::fabs(f.lean()), 1e-3f);
        dBodySetAngularVel(f.r->bodies[body_frame], 0, 0, 0.05);  // a nudge to the left
        if (!c.falls) {
            for (int k = 0; k < 1280; k++) {
                f.tick();
                ASSERT_LT(std::fabs(f.lean()), pi / 8) << "tick " << k;
            }
            continue;
        }
        // Standing on its tires the bike is an inverted pendulum about the line through them:
        // the lean grows as exp(t sqrt(M g h / I)), I the roll inertia about that line.
        const mass_centre mc(f.r);
        double inertia = 0;
        const float line_x = f.r->front_contact.point[0];
        for (int b = 0; b < rider_body_count; b++) {
            dMass bm;
            dBodyGetMass(f.r->bodies[b], &bm);
            const dReal* bp = dBodyGetPosition(f.r->bodies[b]);
            const double dx = bp[0] - line_x, dy = bp[1] - f.r->front_contact.point[1];
            inertia += bm.I[2 * 4 + 2] + bm.mass * (dx * dx + dy * dy);
        }
        const double rate = std::sqrt(mc.m * 32.0 * (mc.p[1] - f.r->front_contact.point[1]) / inertia);
        int t_small = -1, t_large = -1, t_fallen = -1;
        for (int k = 0; k < 512 && t_fallen < 0; k++) {
            f.tick();
            const float l = std::fabs(f.lean());
            if (t_small < 0 && l > 0.01f)
                t_small = k;
            if (t_large < 0 && l > 0.1f)
                t_large = k;
            if (l > 1.0f)
                t_fallen = k;
        }
        ASSERT_GE(t_fallen, 0) << "still up after 4 s";
        EXPECT_GT(f.lean(), 0.0f) << "falls the way it was nudged";
        const double measured = std::log(10.0) / ((t_large - t_small) / 128.0);
        EXPECT_NEAR(measured, rate, 0.2 * rate);
    }
}

TEST(SteeringBehaviour, RollingBikeHoldsItselfUpAndGoesStraight) {
    struct row {
        bool default_stability;
        float nudge;  // roll rate, rad/s
    };
    const row rows[] = {{true, 0.3f}, {true, -0.3f}, {false, 0.3f}};
    for (const row& c : rows) {
        ground_fixture f;
        if (c.default_stability)
            default_stability(f.r);
        f.tick(256);
        f.launch(35);
        const float heading0 = f.heading();
        dBodySetAngularVel(f.r->bodies[body_frame], 0, 0, c.nudge);
        float worst = 0;
        for (int k = 0; k < 1280; k++) {
            f.tick();
            if (k >= 256)
                worst = std::max(worst, std::fabs(f.lean()));
        }
        EXPECT_LT(worst, 0.05f) << c.default_stability << " " << c.nudge;
        const float drift = std::remainder(f.heading() - heading0, 2 * pi);
        EXPECT_LT(std::fabs(drift), 5 * pi / 180) << c.default_stability << " " << c.nudge;
        EXPECT_GT(f.speed(), 30.0f);
    }
}

TEST(SteeringBehaviour, SteadyTurnLeansAsSpeedAndYawRateSay) {
    for (const float steer : {0.04f, 0.08f}) {
        ground_fixture f;
        default_stability(f.r);
        f.tick(256);
        f.launch(35);
        f.r->steer = steer;
        f.tick(768);
        // Bars left (positive) lean the bike right and turn it right.
        EXPECT_LT(f.lean(), -0.1f) << steer;
        EXPECT_LT(f.yaw_rate(), -0.05f) << steer;
        // In a steady turn the ground's push on the tires passes through the centre of mass:
        // tan(lean) = v omega / g, with the lean that of the centre of mass over the tire contacts.
        const mass_centre mc(f.r);
        const float* a = f.r->front_contact.point;
        const float* b = f.r->rear_contact.point;
        const double hx = a[0] - b[0], hz = a[2] - b[2], hl = std::hypot(hx, hz);
        const double side = ((mc.p[0] - b[0]) * hz - (mc.p[2] - b[2]) * hx) / hl;
        const double height = mc.p[1] - 0.5 * (a[1] + b[1]);
        const double v = std::hypot(mc.v[0], mc.v[2]);
        const double omega = f.yaw_rate();
        const double law = v * std::fabs(omega) / 32.0;
        EXPECT_NEAR(std::fabs(side) / height, law, 0.2 * law) << steer;
        // The frame itself leans further: its contact rolls inward on the round tire.
        EXPECT_GT(std::tan(std::fabs(f.lean())), std::fabs(side) / height) << steer;
    }
}

TEST(SteeringBehaviour, ArcadeSteeringReachesItsTargetLean) {
    for (const float steer : {0.5f, -0.25f, 0.0f}) {
        ground_fixture f;
        f.r->rider_options |= option_arcade_physics;
        f.tick(256);
        f.launch(30);
        f.r->steer = steer;
        f.tick(384);
        EXPECT_NEAR(f.lean(), -(pi / 4) * steer, 0.02f) << steer;
        EXPECT_GT(f.speed(), 20.0f);
    }
}

TEST(SteeringBehaviour, LandingDampingFadesAfterTouchDown) {
    ground_fixture f;
    default_stability(f.r);  // land_damping_factor 2, falloff 0.25 s: 32 rolling ticks
    f.tick(256);
    move_rider(f.r, 0, 1.0f, 0);
    f.launch(35);
    f.tick(2);
    ASSERT_EQ(f.r->front_contact.depth, 0.0f);
    EXPECT_EQ(f.r->landing_damping_multiplier, 2.0f);
    int landed = -1;
    for (int k = 0; k < 256 && landed < 0; k++) {
        f.tick();
        if (f.r->landing_damping_multiplier < 2.0f)
            landed = k;
    }
    ASSERT_GE(landed, 0);
    f.tick(30);
    EXPECT_GT(f.r->landing_damping_multiplier, 1.0f);
    f.tick(8);
    EXPECT_EQ(f.r->landing_damping_multiplier, 1.0f);
}

}  // namespace
