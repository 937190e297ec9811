// The player's bike setup: the Bike Setup, Suspension and Gearing and Advanced Stability
// settings pushed into one rider through its setters, converted to the setters' units.
#pragma once

#include "sim/rider.h"

// The values apply_bike_setup hands to the setters, already converted.
struct bike_setup_values {
    float leveling, roll_damping, roll_limit_angle, roll_limit_factor;
    float steering_damping, steering_strength, max_steering_force;
    int arcade_physics, front_antilock, rear_antilock, stop_wheelies, auto_shift, dab_when_stopped;
    float direct_steering, slow_damping_speed, slow_damping_factor;
    float landing_damping_falloff, landing_damping_factor;
    float auto_clutch_rpm, front_brake_torque, rear_brake_torque, max_dab_speed;
    int front_sprocket, rear_sprocket;
    float fork[5];         // compression and rebound factors, spring, preload, oil level
    float shock[4];        // compression and rebound factors, spring, preload
    float rider_springs[2];  // vertical, forward
    float rider_damping[2];  // vertical, forward
    float mass_distribution;
};

// The settings converted: roll limit angle degrees to radians, dab speed mph to ft/s, damping
// percentages around 50 to factors (x 0.01 + 0.5), other percentages to fractions, Stop
// Wheelies through {0, 3, 2}; arcade physics off while the server forbids it.
bike_setup_values bike_setup_from_settings(int arcade_forbidden);

// Calls every setter with the values, in the fixed order.
void apply_bike_setup_values(rider* r, const bike_setup_values& v);

// Pushes the whole setup from the settings into the rider (the race reset does it for the local
// viewed rider, the setup pages after each edit).
void apply_bike_setup(rider* r, int arcade_forbidden);
