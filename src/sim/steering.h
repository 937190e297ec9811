// The steering layer between the rider's input and the bike: the stability steering that keeps
// a rolling bike up and turns it by leaning, the simpler arcade steering, the front-wheel servo
// the robots also use, and where a slow or stopped rider should head next. The per-tick entry
// points (stability_controller_step, arcade_controller_step, dab_assist_step,
// apply_steering_torque) are declared with the rider step that calls them.
#pragma once

#include "sim/rider.h"

// What the stability steering reads of the bike in one tick.
struct steering_sense {
    float lean;         // body_lean_angle of the frame, rad, positive to the left
    float roll_rate;    // the frame's angular velocity about its own long axis, rad/s
    float speed;        // the frame's speed, ft/s
    int rolling;        // front wheel on the ground and turning forward faster than pi/4 rad/s
    float steer_angle;  // the steering hinge's angle, rad
};

// The largest target lean (rad) allowed at squared speed s2: p = 4 for the stability steering,
// p = 32 for the dab assist (which also keeps the budget below max_dab_speed itself).
float lean_budget(const rider* r, float s2, int p);
// The stability steering's torque about the steering axis for one tick, clamped to
// max_steering_force; it also carries the landing damping multiplier (set while not rolling,
// decaying to 1 while rolling).
float stability_torque(rider* r, const steering_sense& s);
// The angle between the front wheel's direction of travel and the fork's heading; 0 at
// 1 ft/s or slower.
float front_slip_angle(const rider* r);
// The steering servo from a target angle and the steering hinge's angle and rate (dead bands,
// then clamped to +-2/3).
float steering_servo(float target, float angle, float rate);
// steering_servo on the rider's own steering hinge.
float steering_controller(const rider* r, float target);
// Where the rider should head next: the robot's line point, the best recorded line a few points
// ahead, or the next timing gate's centre. depth is 0 for callers. Without a course the frame's
// own position.
void rider_target_point(const rider* r, int depth, float out[3]);
