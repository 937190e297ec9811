// The bike setup pushed from the settings into a rider: every conversion, the Stop Wheelies
// table, the server's arcade rule and the setters' clamps.
#include <gtest/gtest.h>

#include <cmath>

#include "platform/vec.h"
#include "shell/bike_setup.h"
#include "shell/settings.h"
#include "sim/world.h"

namespace {

// Each test gets default settings, a fresh world and one rider in it, so a test only has to set
// what it checks.
struct bike_setup : testing::Test {
    race_world* w = nullptr;
    rider* r = nullptr;
    void SetUp() override {
        settings_reset();
        w = race_world_create();
        // A failed ASSERT leaves SetUp at once, so create_rider is not reached with a null world,
        // and gtest then skips the test body.
        ASSERT_NE(w, nullptr);
        r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
    }
    void TearDown() override {
        // The rider was created inside the world, so it goes first and the world after it.
        free_rider(r);
        race_world_destroy(w);
        // The settings are global: values left by one test would otherwise reach later tests in
        // the same process.
        settings_reset();
    }
};

void set(widget_slider& s, double v) { s.value = v; }

}  // namespace

TEST_F(bike_setup, settings_reach_the_rider_converted) {
    game_settings_record& g = game_settings;
    set(g.leveling, 30);
    set(g.roll_damping, 55);
    set(g.roll_limit_angle, 90);
    set(g.roll_limit_factor, 12);
    set(g.steering_damping, 44);
    set(g.steering_strength, 66);
    set(g.max_steering_force, 500);
    set(g.direct_steering, 0.25);
    set(g.slow_damping_speed, 33);
    set(g.slow_damping_factor, 2.5);
    set(g.land_damping_falloff, 0.375);
    set(g.land_damping_factor, 1.5);
    set(g.auto_clutch_rpms, 3000);
    set(g.brake_torque, 120);
    set(g.rear_brake_torque, 80);
    set(g.max_dab_speed, 15);
    set(g.front_sprocket, -2);
    set(g.rear_sprocket, 2);
    set(g.fork_compression, 50);
    set(g.fork_rebound, 100);
    set(g.fork_spring_rate, 0);
    set(g.fork_preload, 100);
    set(g.fork_oil_level, 50);
    set(g.shock_compression, 0);
    set(g.shock_rebound, 50);
    set(g.shock_spring_rate, 100);
    set(g.shock_preload, 0);
    set(g.rider_yspring, 25);
    set(g.rider_zspring, 75);
    set(g.rider_ydamping, 10);
    set(g.rider_zdamping, 90);
    set(g.rider_mass_distribution, 0.4);
    // The two brake choices differ on purpose. With equal values, a mix-up of front and rear would
    // go unnoticed.
    g.arcade.index = 0;
    g.front_brake.index = 0;
    g.rear_brake.index = 1;
    g.auto_shift.index = 0;
    g.auto_dab.index = 0;
    // The 0 means the server does not forbid arcade physics, so the arcade result checked below
    // comes from the choice alone.
    apply_bike_setup(r, 0);

    const bike_info& b = r->info;
    // Plain copies are compared exactly. Fractions such as 0.25, 2.5 and 0.375 have exact float
    // forms, so narrowing from the slider's double loses nothing.
    EXPECT_EQ(r->leveling, 30.0f);
    EXPECT_EQ(r->roll_damping, 55.0f);
    // The slider holds degrees and the rider radians: 90 becomes pi / 2.
    EXPECT_FLOAT_EQ(r->roll_limit_angle, pi_f / 2.0f);
    EXPECT_EQ(r->roll_limit_factor, 12.0f);
    EXPECT_EQ(r->steering_damping, 44.0f);
    EXPECT_EQ(r->steering_strength, 66.0f);
    EXPECT_EQ(r->max_steering_force, 500.0f);
    EXPECT_EQ(r->direct_steering, 0.25f);
    EXPECT_EQ(r->slow_damping_speed, 33.0f);
    EXPECT_EQ(r->slow_damping_factor, 2.5f);
    EXPECT_EQ(r->land_damping_falloff, 0.375f);
    EXPECT_EQ(r->land_damping_factor, 1.5f);
    EXPECT_EQ(r->auto_clutch_rpms, 3000.0f);
    EXPECT_EQ(r->brake_torque, 120.0f);
    EXPECT_EQ(r->rear_brake_torque, 80.0f);
    EXPECT_FLOAT_EQ(r->max_dab_speed, 22.0f);  // 15 mph in ft/s
    // The sprocket sliders are tooth offsets from the bike's own sprockets, not tooth counts. Two
    // more at the rear and two fewer at the front both raise the ratio.
    EXPECT_FLOAT_EQ(r->final_drive, (b.rear_sprocket_teeth + 2.0f) / (b.countershaft_teeth - 2.0f));
    // Damping sliders scale the bike's base value by value * 0.01 + 0.5, so the middle position,
    // 50, leaves the base as it is. Springs, preloads and the oil level instead run linearly from
    // the bike's minimum to its maximum.
    EXPECT_FLOAT_EQ(r->fork_compression, b.fork_compression_base);        // 50: factor 1
    EXPECT_FLOAT_EQ(r->fork_rebound, b.fork_rebound_base * 1.5f);          // 100: factor 1.5
    EXPECT_FLOAT_EQ(r->fork_spring, b.fork_spring_min);                    // 0 %: the range's start
    EXPECT_FLOAT_EQ(r->fork_preload, b.fork_preload_max);                  // 100 %: its end
    EXPECT_FLOAT_EQ(r->fork_oil_level, 0.5f * (b.fork_oil_level_min + b.fork_oil_level_max));
    EXPECT_FLOAT_EQ(r->shock_compression, b.shock_compression_base * 0.5f);  // 0: factor 0.5
    EXPECT_FLOAT_EQ(r->shock_rebound, b.shock_rebound_base);
    EXPECT_FLOAT_EQ(r->shock_spring, b.shock_spring_max);
    EXPECT_FLOAT_EQ(r->shock_preload, b.shock_preload_min);
    EXPECT_FLOAT_EQ(r->rider_yspring, 0.25f);
    EXPECT_FLOAT_EQ(r->rider_zspring, 0.75f);
    EXPECT_FLOAT_EQ(r->rider_ydamping, 0.1f);
    EXPECT_FLOAT_EQ(r->rider_zdamping, 0.9f);
    EXPECT_EQ(rider_arcade_physics(r), 0);
    EXPECT_EQ(rider_front_antilock(r), 0);
    EXPECT_EQ(rider_rear_antilock(r), 1);
    EXPECT_EQ(rider_auto_shift(r), 0);
    EXPECT_EQ(rider_dab_when_stopped(r), 0);
    // The mass share moved mass from the frame to the rider body.
    dMass m;
    // The share is checked on the physics body itself, as that is the mass the simulation works
    // with.
    dBodyGetMass(rider_body(r), &m);
    EXPECT_NEAR(m.mass, 0.4 * b.rider_mass, 1e-3);
}

TEST_F(bike_setup, choices_and_the_servers_arcade_rule) {
    game_settings_record& g = game_settings;
    // Each row pairs the menu choices and the server's rule with the values the rider should
    // report.
    struct row {
        int stop_wheelies;  // the choice: No, Yes, Front Only
        int arcade;         // the choice
        int forbidden;      // the server forbids arcade physics
        int mask, arcade_on;
    } rows[] = {
        {0, 1, 0, 0, 1},
        {1, 1, 0, 3, 1},
        {2, 0, 0, 2, 0},
        {2, 1, 1, 2, 0},
    };
    // The rows share one rider, so each call must also clear what the row before it set: the mask
    // falls from 3 to 2 and arcade physics goes from on to off.
    for (const row& x : rows) {
        g.stop_wheelies.index = x.stop_wheelies;
        g.arcade.index = x.arcade;
        apply_bike_setup(r, x.forbidden);
        // The choice index is not the mask: 0, 1 and 2 become 0, 3 and 2, so Yes sets both bits
        // and Front Only just the higher one.
        EXPECT_EQ(rider_stop_wheelies(r), x.mask) << x.stop_wheelies;
        EXPECT_EQ(rider_arcade_physics(r), x.arcade_on) << x.forbidden;
    }
}

TEST_F(bike_setup, the_setters_clamp_what_the_conversions_give) {
    // The expected values are the defaults from settings_reset: a compression slider at 50 gives
    // factor 1, and a dab speed of 20 mph is multiplied by 22 / 15 to give ft/s.
    bike_setup_values v = bike_setup_from_settings(0);
    EXPECT_FLOAT_EQ(v.fork[0], 1.0f);
    EXPECT_FLOAT_EQ(v.max_dab_speed, 20.0f * 22.0f / 15.0f);
    // "Fork Compression Damping" 200 would be a factor of 2.5: the setter holds it at 2.
    v.fork[0] = float(200 * 0.01 + 0.5);
    // The slowest dab speed of the slider (10 mph) is below the rider's lowest (16 ft/s).
    v.max_dab_speed = 10.0f * 22.0f / 15.0f;
    // Passing the values directly skips the conversion from the settings, so out-of-range input
    // reaches the setters. The dab speed here is about 14.67 ft/s and is raised to 16.
    apply_bike_setup_values(r, v);
    EXPECT_FLOAT_EQ(r->fork_compression, 2.0f * r->info.fork_compression_base);
    EXPECT_EQ(r->max_dab_speed, 16.0f);
    // Without a rider there is nothing to set.
    apply_bike_setup(nullptr, 0);
}
