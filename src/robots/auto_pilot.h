// The auto pilot: drives a robot rider along racing lines that humans rode. Each tick before the
// dynamics step it moves the robot's target along its private robot_line, appends the next
// section's line (picked by lap plan, cost, recency and how well it joins what is being ridden)
// when the end comes near, revs and launches at the start, and otherwise sets the controls with a
// lean-and-speed controller that keeps clear of riders ahead and within the ground's grip, or
// with a slower recovery drive when the robot stops making progress.
#pragma once

#include "platform/vec.h"
#include "sim/rider.h"

struct race_state;

// One row of the personality table (index 0 "empty" is a human: no auto pilot).
struct auto_pilot_personality {
    const char* name;
    int cost_type_near;   // cost type while the lead over the second rider is at most gap
    int cost_type_clear;  // cost type with a larger lead
    float gap;            // seconds
    float reaction_min;   // seconds after the gate drop before the launch
    float reaction_max;
};
extern const auto_pilot_personality auto_pilot_personalities[5];

// The axes of a rider's motion in the ground plane: back (against the velocity), up, side (to
// the right).
struct motion_axes {
    vec3 back, up, side;
};

// The controls for one tick of a robot (nothing for a human). 1 when a computed control was not
// finite and the controls were put to a stop instead, else 0.
int auto_pilot_step(race_state* race, rider* r);
// The normal driving of one tick.
void auto_pilot_drive(race_state* race, rider* r);
// The launch control t seconds after the robot's reaction instant.
void auto_pilot_launch(rider* r, float t);
// Throttle, brakes and clutch for speed v toward target speed s.
void auto_pilot_speed_control(rider* r, float v, float s);
// The cost type a robot scores its next pick with (by its lead over the second rider).
int auto_pilot_cost_type(const race_state* race, const rider* r);
// The signed radius of the path from the frame, tangent to its motion, through the target pushed
// away from the current turn of radius w; +-10 for a target beside or behind.
float auto_pilot_turn_radius(float w, const motion_axes& axes, vec3 frame, vec3 target);
// The target speed s limited for the other rider ahead, given the own turn radius and speed v.
float auto_pilot_follow_speed(const race_state* race, rider* r, float radius, const motion_axes& axes, float v,
                              float s, const rider* other);
// The corners of an oriented rectangle: centre + o side + p back, o = a, a, c, c and p = b, d, d, b.
void box_corners(vec3 out[4], vec3 centre, const motion_axes& axes, float a, float b, float c, float d);
// True when two such rectangles overlap in x and z.
bool boxes_overlap(const vec3 a[4], const vec3 b[4]);
// The motion axes of a frame velocity (a bike at rest looks along -z).
motion_axes motion_axes_of(vec3 velocity);
// Picks and appends the next line when the robot nears the end of its line (the pick step).
void auto_pilot_pick(race_state* race, rider* r);
