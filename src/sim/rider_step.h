// The per-tick dynamics of a rider that the physics engine does not do by itself: the rider
// springs, the suspension forces, the drivetrain, the steering damping and the order in which
// the steering, crash and dab logic run. Everything made here acts in the next world step.
#pragma once

#include <ode/ode.h>

#include "sim/rider.h"

struct race_world;

// Walking pace limit of the back-up and dab rules, ft/s.
inline constexpr float walk_speed = 5.0f;
// Speed up to which the dab assist always works, ft/s (also bounds max_dab_speed).
inline constexpr float dab_base_speed = 15.0f;
// rad/s to rpm.
inline constexpr double rads_to_rpm = 9.549296585513721;

// ---- conventions shared by the rider step, the tethers and the contacts ----

// A one-tick spring of stiffness k (lbf/ft) and damping c (lbf·s/ft) as a soft contact in the
// world's contact group that pushes body a along the normal (and b against it) at pos, by depth.
void spring_contact(race_world* w, dBodyID a, dBodyID b, const float pos[3], const float normal[3],
                    float depth, float k, float c);
// A one-tick angular motor in the contact group turning the rider's frame against the world
// about a world axis at velocity, with at most fmax.
dJointID frame_axis_motor(const rider* r, const float axis[3], float velocity, float fmax);
// Pushes a slider with exactly force f (the motor aims at a speed it never reaches).
void slider_force_motor(dJointID joint, float f);
// Turns a hinge with exactly torque t.
void hinge_force_motor(dJointID joint, float t);

// ---- the step ----

// One tick of dynamics for a rider; simulate is 0 for replayed riders (their accumulated
// forces are cleared and nothing else happens).
void rider_physics_step(rider* r, int simulate);
// Removes from the frame the net force and torque that the six joints' last feedback leaves
// over (joint error, soft constraints, motors), so the bike cannot push itself along.
void cancel_joint_net_force(rider* r);

// ---- engine, clutch, gearbox and brakes ----

// Engine speed in rpm.
float rider_engine_rpm(const rider* r);
// Engine torque (lbf·ft) from the nearest torque-curve point, blended by the throttle, with
// the stop-wheelies cut.
float rider_engine_torque(const rider* r);
// One tick of the drivetrain: automatic shift, clutch coupling, engine speed, brakes.
void drivetrain_step(rider* r);

// ---- steering, crashes and the dab: called by the step in its fixed order ----

// Applies a torque about the steering axis between the front wheel and the frame.
void apply_steering_torque(rider* r, float torque);
// The stability steering of a riding rider.
void stability_controller_step(rider* r);
// The arcade steering (Arcade Physics), which runs crashed or not.
void arcade_controller_step(rider* r);
// Holds a slow, dabbing rider up and turns a stopped one toward where it goes next.
void dab_assist_step(rider* r);
// Detaches the rider from the bike and starts the crash countdown.
void rider_crash_start(rider* r);
// Starts a crash when the rider is thrown off the bike or jolted too hard.
void rider_ejection_check(rider* r);
// The arm and hip tethers and the rider's collisions with his own bike while thrown.
void rider_crash_constraints(rider* r);
// A one-tick soft limit in the world's contact group keeping point a of body A within length of
// point b of body B.
void tether_constraint(race_world* w, dBodyID body_a, const float a[3], dBodyID body_b, const float b[3],
                       float length);
// The remount tethers and the upper foot led back toward its peg.
void rider_remount_step(rider* r);
// The dab blend's decay and the crashed rider's feet.
void rider_feet_step(rider* r);
