// A race start on the shipped track: a rider placed in the first start slot the way the race
// reset places it, full throttle with the automatic shift and the default stability settings,
// hands off the bars, down the start straight. It must leave the gate, stay upright and go as
// fast as its gearing gives: the expectation comes from the catalogue's ratios and the tire's
// outer radius, not from the drivetrain code.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/core.h"
#include "resources/data_stream.h"
#include "sim/collisions.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "track/track.h"

namespace {

constexpr double rads_to_rpm = 60.0 / (2.0 * 3.14159265358979323846);

// The shipped track loaded headless into a fresh world: its ground, statues and course.
struct rabbithill_fixture {
    race_world* w = nullptr;
    bool loaded = false;
    rabbithill_fixture() {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        track_list_build();
        w = race_world_create();
        EXPECT_NE(w, nullptr);
        w->track.dir = string_intern("rabbithill");
        loaded = track_load(&w->track) == 1;
    }
    ~rabbithill_fixture() {
        race_world_destroy(w);  // the loaded track with it
        track_folder_list.clear();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

// The race reset's placement: rest pose, turned to the gate's heading, moved to its position,
// then raised a quarter foot at a time while any part touches the ground.
rider* place_at_gate(race_world* w, const char* bike, int slot) {
    const start_gate& g = w->track.timing.start_gates[slot];
    rider* r = create_rider(w, bike, slot, "1", nullptr, nullptr, nullptr, nullptr);
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, g.heading);
    move_rider(r, g.x, g.y, g.z);
    for (int k = 0; k < 4000 && rider_collide_ground(r); k++)
        move_rider(r, 0, 0.25f, 0);
    dJointGroupEmpty(w->contacts);
    return r;
}

double outer_radius(const wheel_block& w) { return double(w.ring_radius) + double(w.tube_radius); }

TEST(Rabbithill, FullThrottleDownTheStartStraightGoesAsTheGearingGives) {
    rabbithill_fixture f;
    ASSERT_TRUE(f.loaded);
    race_world* w = f.w;
    ASSERT_GE(w->track.timing.start_gate_count, 1);
    const start_gate& gate = w->track.timing.start_gates[0];
    rider* r = place_at_gate(w, "crf250(2009)", 0);
    const std::unique_ptr<rider, void (*)(rider*)> owner(r, free_rider);
    ASSERT_FALSE(rider_collide_ground(r)) << "placed touching the ground";
    dJointGroupEmpty(w->contacts);
    EXPECT_EQ(r->rider_options, rider_options_default);

    const sim_slot slot{r, 1};
    auto tick = [&] {
        sim_step(w, &slot, 1, nullptr);
        w->race.current_tick++;
    };
    // Settle onto the tires behind the gate, then the gate drops.
    for (int k = 0; k < 128; k++)
        tick();
    w->race.gate_drop_tick = w->race.current_tick;
    rider_set_auto_shift(r, 1);
    // Full throttle in first gear lifts the front: with the default "Front Only" the wheelie lasts
    // until the first drop and the rider crashes there, so the start is ridden with "Yes".
    rider_set_stop_wheelies(r, 3);
    rider_set_clutch(r, 1);
    rider_set_throttle(r, 1);
    rider_set_steer(r, 0);

    // Expectations from the catalogue: total ratio per gear, rolling on the tire's outer radius.
    const bike_info& b = r->info;
    const double final_drive = std::max(3.0f, bike_rear_sprocket_teeth(&b)) / std::max(3.0f, bike_countershaft_teeth(&b));
    const double radius = outer_radius(b.rear_wheel);
    const double forward[2] = {-std::sin(gate.heading), -std::cos(gate.heading)};
    const dReal* start = dBodyGetPosition(r->bodies[body_frame]);
    const double x0 = start[0], z0 = start[2];

    // Run 330 ft along the heading, the start straight up to its first jump, at most 20 s.
    double along = 0, worst_lean = 0, top_speed = 0;
    int checked = 0, locked = 0, gripping = 0, shift_tick = 0, landed_tick = 0, last_gear = r->gear, highest_gear = 0;
    for (int k = 0; k < 20 * 128 && along < 330; k++) {
        tick();
        ASSERT_EQ(r->crash_timer, 0) << "crashed at tick " << k << ", " << along << " ft along";
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
        along = (p[0] - x0) * forward[0] + (p[2] - z0) * forward[1];
        const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        top_speed = std::max(top_speed, speed);
        worst_lean = std::max(worst_lean, std::fabs(double(body_lean_angle(r->bodies[body_frame]))));
        if (r->gear != last_gear) {
            EXPECT_EQ(r->gear, last_gear + 1) << "auto shift goes up one at a time";
            last_gear = r->gear;
            shift_tick = k;
        }
        highest_gear = std::max(highest_gear, r->gear);
        if (r->rear_contact.depth <= 0.0f)
            landed_tick = k;
        // The clutch is locked above the automatic clutch's range and a quarter second after a
        // shift: then the engine turns with the rear wheel through the gearing. Where the tire
        // grips (its contact point slides under 2 ft/s) the bike goes at the wheel's speed on the
        // tire's outer radius, so the speed is the engine's through the gearing. Full throttle
        // spins the tire in first gear and often on the bumps higher up, so only gripping ticks
        // from second gear count.
        const double rpm = double(r->engine_speed) * rads_to_rpm;
        if (rpm > double(r->auto_clutch_rpms) + 2000.0 && k - shift_tick > 32 && k - landed_tick > 32) {
            const double ratio = double(b.gear_ratios[r->gear]) * double(b.primary_ratio) * final_drive;
            const double wheel_rpm = std::fabs(dJointGetHingeAngleRate(r->joints[joint_rear_axle])) * ratio * rads_to_rpm;
            locked += std::fabs(wheel_rpm - rpm) < 0.03 * rpm;
            checked++;
            const float* slide = r->rear_contact.point_velocity;
            if (r->gear >= 1 && slide[0] * slide[0] + slide[1] * slide[1] + slide[2] * slide[2] < 4.0f) {
                const double expected = rpm / rads_to_rpm / ratio * radius;
                EXPECT_NEAR(speed, expected, 0.05 * expected) << "tick " << k << ", gear " << r->gear + 1;
                gripping++;
            }
        }
    }
    EXPECT_GE(along, 330) << "the rider left the gate and kept going";
    EXPECT_LT(worst_lean, 0.15) << "upright with the bars left alone";
    EXPECT_GT(checked, 128);
    EXPECT_GT(double(locked), 0.95 * checked) << locked << " of " << checked << " ticks with the engine at the wheel's rpm";
    EXPECT_GT(gripping, 16) << "ticks with the tire gripping";
    EXPECT_GE(highest_gear, 2) << "shifted up along the straight";
    // The top speed lies between the shift point of the gear below and the highest gear's.
    const auto gear_speed = [&](int gear, double rpm) {
        return rpm / rads_to_rpm / (double(b.gear_ratios[gear]) * double(b.primary_ratio) * final_drive) * radius;
    };
    EXPECT_GT(top_speed, 0.95 * gear_speed(highest_gear - 1, double(b.shift_up_rpm)));
    EXPECT_LT(top_speed, 1.05 * gear_speed(highest_gear, double(b.shift_up_rpm)));
    RecordProperty("top_speed_ft_s", std::to_string(top_speed));
    RecordProperty("highest_gear", std::to_string(highest_gear + 1));
}

}  // namespace
