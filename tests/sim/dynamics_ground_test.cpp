// The bike on the ground: it carries its weight on its tires, comes to rest, does not creep,
// reaches the speed its gearing gives, shifts up in order, coasts down by its rolling
// resistance and holds or slides on a slope as brake torque and friction say. Expectations
// come from hand statics on the catalogue values, never from the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/physics.h"
#include "sim/world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "track/terrain.h"

namespace {

constexpr double to_rpm = 60.0 / (2.0 * 3.14159265358979323846);
constexpr double g = 32.0;

struct ground_options {
    float slope_deg = 0;   // rising toward -z
    float mu = 1;
    float roll_a = 0, roll_b = 0;
    bool hold_roll = true;
};

// A plane of ground and one rider standing on it, stepped through the game's tick.
struct ground_fixture {
    race_world* w = race_world_create();
    terrain* ground = &w->track.ground;
    rider* r = nullptr;
    bool hold_roll;

    explicit ground_fixture(const ground_options& o = {}, const char* bike = "crf250(2009)", float lift = 0.0f) {
        hold_roll = o.hold_roll;
        sim_test_terrain(ground, 9, 2.0f, 0.0f, -std::tan(o.slope_deg * 3.14159265f / 180.0f), o.mu, o.roll_a, o.roll_b);
        r = create_rider(w, bike, 0, "1", nullptr, nullptr, nullptr, nullptr);
        if (o.slope_deg != 0) {
            const float a = o.slope_deg * 3.14159265f / 180.0f;
            rotate_rider(r, 1, 0, 0, a);  // nose up the hill
        }
        const float x = 1024, z = 1800;
        move_rider(r, x, terrain_height(ground, x, z) + lift, z);
    }
    ~ground_fixture() {
        free_rider(r);
        race_world_destroy(w);
    }
    // A test stand-in for the rider's balance: holds the frame's roll rate at zero.
    static void roll_holder(void* user) {
        rider* r = static_cast<rider*>(user);
        dJointID m = dJointCreateAMotor(r->world->ode, r->world->contacts);
        dJointAttach(m, r->bodies[body_frame], nullptr);
        dJointSetAMotorNumAxes(m, 1);
        dJointSetAMotorAxis(m, 0, 1, 0, 0, 1);
        dJointSetAMotorParam(m, dParamVel, 0);
        dJointSetAMotorParam(m, dParamFMax, 1e5);
    }
    void tick(int n = 1) {
        const sim_slot slot{r, 1};
        sim_tick_hooks hooks{.before_world_step = hold_roll ? roll_holder : nullptr,
                             .before_rider_step = nullptr,
                             .after_rider_step = nullptr,
                             .user = r};
        for (int k = 0; k < n; k++) {
            sim_step(w, &slot, 1, &hooks);
            w->race.current_tick++;
        }
    }
    double speed() const {
        const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    const dReal* frame_position() const { return dBodyGetPosition(r->bodies[body_frame]); }
    double mass() const {
        double m = 0;
        for (dBodyID b : r->bodies) {
            dMass bm;
            dBodyGetMass(b, &bm);
            m += bm.mass;
        }
        return m;
    }
    // Gives every body the same velocity along the bike's heading (-z), rolling the wheels.
    void roll_at(double v) {
        for (dBodyID b : r->bodies)
            dBodySetLinearVel(b, 0, 0, -v);
        dBodySetAngularVel(r->bodies[body_front_wheel], -v / outer_radius(r->info.front_wheel), 0, 0);
        dBodySetAngularVel(r->bodies[body_rear_wheel], -v / outer_radius(r->info.rear_wheel), 0, 0);
    }
    static double outer_radius(const wheel_block& w) { return w.ring_radius + w.tube_radius; }
};

// The engine speed (rpm) at which the full-throttle curve stops driving.
double rev_ceiling(const bike_info& b) {
    for (int k = 0; k + 1 < torque_curve_points; k++)
        if (b.torque_open[k] > 0 && b.torque_open[k + 1] <= 0)
            return 500.0 * k + 250.0;
    return 500.0 * (torque_curve_points - 1);
}

// Root of a function that changes sign once on [lo, hi].
template <class F>
double bisect(F f, double lo, double hi) {
    const bool rising = f(hi) > f(lo);
    for (int k = 0; k < 80; k++) {
        const double mid = 0.5 * (lo + hi);
        ((f(mid) < 0) == rising ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// What a standing bike must settle at, from hand statics on the rest pose: the load split by
// the centre of mass, each tire's sink by the tire law, the fork's sag where its spring, preload
// and air spring carry the front load along the steering axis, and the swingarm's angle where
// the shock's torque through the linkage balances the rear load about the pivot.
struct standing_statics {
    double weight, front_load, rear_load, front_depth, rear_depth, fork, swingarm;
};

standing_statics hand_statics(const rider* r) {
    const bike_info& b = r->info;
    double mass = 0, moment_z = 0, m[rider_body_count];
    for (int i = 0; i < rider_body_count; i++) {
        dMass bm;
        dBodyGetMass(r->bodies[i], &bm);
        m[i] = bm.mass;
        mass += m[i];
        moment_z += m[i] * dBodyGetPosition(r->bodies[i])[2];
    }
    standing_statics s;
    s.weight = mass * g;
    // Lengthwise positions in the rest pose, wherever the bike was put.
    const double shift = dBodyGetPosition(r->bodies[body_frame])[2] - b.frame_position[2];
    const double zc = moment_z / mass - shift, zf = b.front_wheel.position[2], zr = b.rear_wheel.position[2];
    s.front_load = s.weight * (zr - zc) / (zr - zf);
    s.rear_load = s.weight - s.front_load;
    auto sink = [](double load, double tube) {
        return bisect([&](double d) { const double u = d / tube; return (24000 * u * u * u + 1000) * d - load; }, 0, tube);
    };
    s.front_depth = sink(s.front_load, b.front_wheel.tube_radius);
    s.rear_depth = sink(s.rear_load, b.rear_wheel.tube_radius);

    const double axis[3] = {b.fork_upper_position[0] - b.fork_lower_position[0],
                            b.fork_upper_position[1] - b.fork_lower_position[1],
                            b.fork_upper_position[2] - b.fork_lower_position[2]};
    const double cos_rake = axis[1] / std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double fork_load = (s.front_load - (m[body_fork_lower] + m[body_front_wheel]) * g) * cos_rake;
    const double air = b.fork_travel + r->fork_oil_level;
    s.fork = bisect([&](double p) {
        return r->fork_spring * (r->fork_preload - p) + 82.4616928 * (air / (air + p) - 1) - fork_load;
    }, -b.fork_travel, 0);

    const double arm_axle = std::fabs(b.rear_wheel.position[2] - b.swingarm_pivot[2]);
    const double arm_mass = std::fabs(b.swingarm_position[2] - b.swingarm_pivot[2]);
    const double torque = (s.rear_load - m[body_rear_wheel] * g) * arm_axle - m[body_swingarm] * g * arm_mass;
    const double a = b.swingarm_max_angle, l1 = b.linkage_ratio_extended, l2 = b.linkage_ratio_compressed;
    s.swingarm = bisect([&](double theta) {
        const double u = -theta / a, slope = (l2 - l1) / a;
        return (l1 * u + 0.5 * u * slope * u + r->shock_preload) * r->shock_spring * (l1 + slope * u) - torque;
    }, -a, 0);
    return s;
}

TEST(Ground, StandingBikeSettlesAtItsStaticSag) {
    for (const char* bike : {"crf250(2009)", "cr125"}) {
        SCOPED_TRACE(bike);
        ground_fixture f({}, bike);
        const standing_statics s = hand_statics(f.r);
        f.tick(3 * 128);
        // f1 is the contacts' force on the wheels.
        const double front = f.r->front_contact.feedback.f1[1], rear = f.r->rear_contact.feedback.f1[1];
        EXPECT_NEAR(front + rear, s.weight, 0.01 * s.weight);
        EXPECT_NEAR(front, s.front_load, 0.05 * s.front_load);
        EXPECT_NEAR(rear, s.rear_load, 0.05 * s.rear_load);
        EXPECT_NEAR(f.r->front_contact.depth, s.front_depth, 0.05 * s.front_depth);
        EXPECT_NEAR(f.r->rear_contact.depth, s.rear_depth, 0.05 * s.rear_depth);
        EXPECT_NEAR(dJointGetSliderPosition(f.r->joints[joint_fork_slide]), s.fork, 0.05 * std::fabs(s.fork));
        EXPECT_NEAR(dJointGetHingeAngle(f.r->joints[joint_swingarm_pivot]), s.swingarm, 0.05 * std::fabs(s.swingarm));
    }
}

TEST(Ground, DroppedBikeComesToRest) {
    ground_fixture f({}, "crf250(2009)", 2.0f);
    f.tick(2 * 128);
    double energy = 0;
    for (dBodyID b : f.r->bodies) {
        dMass m;
        dBodyGetMass(b, &m);
        const dReal* v = dBodyGetLinearVel(b);
        energy += 0.5 * m.mass * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }
    EXPECT_LT(energy, 1e-3);
}

TEST(Ground, NoCreepInGearWithTheClutchIn) {
    ground_fixture f;
    f.tick(128);
    const double start[3] = {f.frame_position()[0], f.frame_position()[1], f.frame_position()[2]};
    f.r->gear = 0;
    f.r->clutch = 1;
    f.r->throttle = 0;
    f.tick(5 * 128);
    const dReal* p = f.frame_position();
    EXPECT_LT(std::hypot(p[0] - start[0], p[2] - start[2]), 0.1);
    EXPECT_GT(rider_engine_rpm(f.r), 700);  // idling, not stalled
    EXPECT_LT(rider_engine_rpm(f.r), 800);
}

// Full throttle in 4th and 5th on ground without rolling resistance: the bike runs out of
// revs at the ceiling, so the speed is ceiling / ratio times the tire's rolling radius. The tire
// contact sits at the tire's deepest point, where the tire does not slip: it rolls on its
// outer radius, however far it is compressed.
TEST(Ground, TopSpeedInGearIsWhatTheGearingGives) {
    for (int gear : {3, 4}) {
        SCOPED_TRACE(gear);
        ground_fixture f;
        const bike_info& b = f.r->info;
        f.tick(64);
        f.r->gear = gear;
        f.r->clutch = 1;
        f.r->throttle = 1;
        const double ratio = double(b.gear_ratios[gear]) * b.primary_ratio * f.r->final_drive;
        const double radius = ground_fixture::outer_radius(b.rear_wheel);
        const double expected = rev_ceiling(b) / to_rpm / ratio * radius;
        f.roll_at(0.8 * expected);
        f.r->engine_speed = float(0.8 * expected / radius * ratio);
        double sum = 0;
        int n = 0;
        for (int k = 0; k < 10 * 128; k++) {
            f.tick();
            if (k >= 8 * 128) {
                sum += f.speed();
                n++;
            }
        }
        EXPECT_NEAR(sum / n, expected, 0.05 * expected);
    }
}

TEST(Ground, AutomaticShiftGoesUpInOrder) {
    ground_fixture f;
    f.tick(64);
    f.r->rider_options |= option_auto_shift | 0x02;  // no wheelies in the low gears
    f.r->clutch = 1;
    f.r->throttle = 1;
    std::vector<int> gears{f.r->gear};
    for (int k = 0; k < 12 * 128; k++) {
        f.tick();
        if (f.r->gear != gears.back()) {
            EXPECT_EQ((f.w->race.current_tick - 1) % 32, 0);
            gears.push_back(f.r->gear);
        }
    }
    ASSERT_GE(gears.size(), 4u);
    for (size_t k = 0; k < gears.size(); k++)
        EXPECT_EQ(gears[k], int(k));
}

TEST(Ground, CoastDownByRollingResistance) {
    ground_options o;
    o.roll_a = o.roll_b = 20;
    ground_fixture f(o);
    f.tick(64);
    f.roll_at(40);
    f.tick(32);
    const double v0 = f.speed();
    f.tick(128);
    const double decel = v0 - f.speed();
    const double expected = 2 * 20 / f.mass();
    EXPECT_NEAR(decel, expected, 0.07 * expected);
}

// Standing on 10° takes W sin 10° × the rolling radius, about 406 × 0.174 × 1.083 = 76 lbf·ft
// at the axles: 2 × 25 cannot hold it, 2 × 50 can; with mu 0.1 below tan 10° the tires slide.
TEST(Ground, BrakesHoldOrSlideOnASlope) {
    struct {
        float brake, mu;
        bool holds;
    } cases[] = {{25, 1, false}, {50, 1, true}, {250, 0.1f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.brake << " " << c.mu);
        ground_options o;
        o.slope_deg = 10;
        o.mu = c.mu;
        ground_fixture f(o);
        f.r->brake_torque = f.r->rear_brake_torque = c.brake;
        f.r->front_brake_input = f.r->rear_brake_input = 1;
        f.r->rider_options &= uint8_t(~(option_front_antilock | option_rear_antilock));
        f.tick(64);
        const double start[3] = {f.frame_position()[0], f.frame_position()[1], f.frame_position()[2]};
        f.tick(5 * 128);
        const dReal* p = f.frame_position();
        const double moved = std::sqrt((p[0] - start[0]) * (p[0] - start[0]) + (p[1] - start[1]) * (p[1] - start[1]) + (p[2] - start[2]) * (p[2] - start[2]));
        if (c.holds)
            EXPECT_LT(moved, 0.1);
        else
            EXPECT_GT(moved, 1.0);
    }
}

// ---- reproducibility on the ground ----

uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Four seconds of a launch, a turn and a stop, without the roll holder, as CSV.
std::string scripted_ground_run() {
    ground_options o;
    o.hold_roll = false;
    ground_fixture f(o);
    rider* r = f.r;
    std::string csv;
    for (int k = 0; k < 512; k++) {
        r->clutch = k < 64 ? 0.0f : 1.0f;
        r->throttle = k < 320 ? 0.8f : 0.0f;
        r->steer = k >= 192 && k < 256 ? 0.4f : 0.0f;
        r->front_brake_input = r->rear_brake_input = k >= 384 ? 1.0f : 0.0f;
        f.tick();
        sim_csv_row(r, f.w->race.current_tick, &csv);
    }
    return csv;
}

TEST(Ground, ScriptedRunIsReproducible) {
    const std::string first = scripted_ground_run();
    ASSERT_EQ(first, scripted_ground_run());
    // Re-store this value when the physics changes on purpose (the test prints the new one).
    constexpr uint64_t stored = 0xb04b1a1d935e36baull;
    EXPECT_EQ(fnv1a(first), stored) << std::hex << "new hash 0x" << fnv1a(first);
}

}  // namespace
