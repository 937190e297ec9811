/*
 * Turns the stored game settings into one plain set of values and hands that set to a rider.
 * Control runs from apply_bike_setup through bike_setup_from_settings, which only reads the
 * settings, to apply_bike_setup_values, which only calls setters. All unit conversion happens in
 * the middle step, so the values can be inspected or built by hand without a rider. Every call
 * pushes the complete setup, so nothing here tracks which setting changed.
 */
#include "shell/bike_setup.h"

#include "platform/vec.h"
#include "shell/settings.h"

namespace {

float value(const widget_slider& s) { return float(s.value); }

// Damping sliders are percentages around a middle of 50: 50 is the base damping (factor 1).
float damping_factor(const widget_slider& s) { return float(s.value * 0.01 + 0.5); }

// Spring, preload, oil level and the rider's springs are percentages of their ranges.
float fraction(const widget_slider& s) { return float(s.value * 0.01); }

}  // namespace

bike_setup_values bike_setup_from_settings(int arcade_forbidden) {
    const game_settings_record& g = game_settings;
    // Indexed by the menu choice: 0 gives 0, 1 gives 3 and 2 gives 2, so the order of the choices
    // matters.
    static const int wheelie_masks[3] = {0, 3, 2};
    bike_setup_values v{};
    v.leveling = value(g.leveling);
    v.roll_damping = value(g.roll_damping);
    // 45 degrees become about 0.785 radians.
    v.roll_limit_angle = float(g.roll_limit_angle.value * pi_f / 180.0f);
    v.roll_limit_factor = value(g.roll_limit_factor);
    v.steering_damping = value(g.steering_damping);
    v.steering_strength = value(g.steering_strength);
    v.max_steering_force = value(g.max_steering_force);
    // The player's own choice stays untouched in the settings; only the value handed on is forced
    // to 0.
    v.arcade_physics = arcade_forbidden ? 0 : g.arcade.index;
    v.front_antilock = g.front_brake.index;
    v.rear_antilock = g.rear_brake.index;
    const int wheelies = g.stop_wheelies.index;
    // An index outside the table falls back to 0 instead of reading past its end.
    v.stop_wheelies = wheelies >= 0 && wheelies < 3 ? wheelie_masks[wheelies] : 0;
    v.auto_shift = g.auto_shift.index;
    v.dab_when_stopped = g.auto_dab.index;
    v.direct_steering = value(g.direct_steering);
    v.slow_damping_speed = value(g.slow_damping_speed);
    v.slow_damping_factor = value(g.slow_damping_factor);
    v.landing_damping_falloff = value(g.land_damping_falloff);
    v.landing_damping_factor = value(g.land_damping_factor);
    v.auto_clutch_rpm = value(g.auto_clutch_rpms);
    v.front_brake_torque = value(g.brake_torque);
    v.rear_brake_torque = value(g.rear_brake_torque);
    // 22 / 15 is the exact ratio of ft/s to mph, so 15 mph becomes 22 ft/s.
    v.max_dab_speed = float(g.max_dab_speed.value * 22.0 / 15.0);
    // The sprocket setters take whole numbers, so the cast drops any fraction.
    v.front_sprocket = int(g.front_sprocket.value);
    v.rear_sprocket = int(g.rear_sprocket.value);
    // A slider at 0 gives 0.5, at 50 gives 1 and at 100 gives 1.5, so damping is never switched
    // off within 0 to 100. The spring, preload and oil values below are plain fractions and do
    // reach 0. The array positions must match the argument order in apply_bike_setup_values.
    v.fork[0] = damping_factor(g.fork_compression);
    v.fork[1] = damping_factor(g.fork_rebound);
    v.fork[2] = fraction(g.fork_spring_rate);
    v.fork[3] = fraction(g.fork_preload);
    v.fork[4] = fraction(g.fork_oil_level);
    v.shock[0] = damping_factor(g.shock_compression);
    v.shock[1] = damping_factor(g.shock_rebound);
    v.shock[2] = fraction(g.shock_spring_rate);
    v.shock[3] = fraction(g.shock_preload);
    v.rider_springs[0] = fraction(g.rider_yspring);
    v.rider_springs[1] = fraction(g.rider_zspring);
    v.rider_damping[0] = fraction(g.rider_ydamping);
    v.rider_damping[1] = fraction(g.rider_zdamping);
    v.mass_distribution = value(g.rider_mass_distribution);
    return v;
}

// Expects converted values and a rider that exists; the null check is made in apply_bike_setup.
void apply_bike_setup_values(rider* r, const bike_setup_values& v) {
    rider_set_leveling(r, v.leveling);
    rider_set_roll_damping(r, v.roll_damping);
    rider_set_roll_limit_angle(r, v.roll_limit_angle);
    rider_set_roll_limit_factor(r, v.roll_limit_factor);
    rider_set_steering_damping(r, v.steering_damping);
    rider_set_steering_strength(r, v.steering_strength);
    rider_set_max_steering_force(r, v.max_steering_force);
    rider_set_arcade_physics(r, v.arcade_physics);
    rider_set_front_antilock(r, v.front_antilock);
    rider_set_rear_antilock(r, v.rear_antilock);
    rider_set_stop_wheelies(r, v.stop_wheelies);
    rider_set_auto_shift(r, v.auto_shift);
    rider_set_dab_when_stopped(r, v.dab_when_stopped);
    rider_set_direct_steering(r, v.direct_steering);
    rider_set_slow_damping_speed(r, v.slow_damping_speed);
    rider_set_slow_damping_factor(r, v.slow_damping_factor);
    rider_set_landing_damping_falloff(r, v.landing_damping_falloff);
    rider_set_landing_damping_factor(r, v.landing_damping_factor);
    rider_set_auto_clutch_rpm(r, v.auto_clutch_rpm);
    rider_set_front_brake_torque(r, v.front_brake_torque);
    rider_set_rear_brake_torque(r, v.rear_brake_torque);
    rider_set_max_dab_speed(r, v.max_dab_speed);
    rider_set_sprockets(r, v.front_sprocket, v.rear_sprocket);
    // Fork and shock values go over as whole groups, so changing one slider means sending its
    // neighbours again.
    rider_set_fork_setup(r, v.fork[0], v.fork[1], v.fork[2], v.fork[3], v.fork[4]);
    rider_set_shock_setup(r, v.shock[0], v.shock[1], v.shock[2], v.shock[3]);
    rider_set_rider_springs(r, v.rider_springs[0], v.rider_springs[1]);
    rider_set_rider_damping(r, v.rider_damping[0], v.rider_damping[1]);
    rider_set_mass_distribution(r, v.mass_distribution);
}

// Without a rider this does nothing, so callers need not check first.
void apply_bike_setup(rider* r, int arcade_forbidden) {
    if (r)
        apply_bike_setup_values(r, bike_setup_from_settings(arcade_forbidden));
}
