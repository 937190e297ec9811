// The drawn pose of a rider: the leaned torso, the arms to the grips and the legs to the feet by
// two-bone inverse kinematics with pole points, the head looking along the travel, and the nine
// bones of the skinned body. Everything is computed from the physics bodies into local values:
// drawing never writes the bodies. No GL here, so the tables are tested headless.
#pragma once

#include <cstdint>

#include <ode/ode.h>

struct rider;

// A pose: position and 3 x 3 rotation given as its three axis vectors (x, y, z), floats, world.
struct body_pose {
    float position[3];
    float rotation[9];
};

// The nine bones of the rider body model, in this order.
enum rider_bone {
    bone_left_forearm = 0,
    bone_right_forearm = 1,
    bone_left_upper_arm = 2,
    bone_right_upper_arm = 3,
    bone_left_shin = 4,
    bone_right_shin = 5,
    bone_left_thigh = 6,
    bone_right_thigh = 7,
    bone_torso = 8,
    rider_bone_count = 9
};

// Everything the drawing needs of one rider's pose, all on the stack.
struct rider_skeleton {
    body_pose body;                            // the rider body, leaned back near the bar
    float translations[rider_bone_count * 3];  // each bone's joint point, world
    float matrices[rider_bone_count * 9];      // each bone's axes
    body_pose head;                            // the helmet
};

// The parts of a rider draw_rider draws (bits of rider_parts_drawn).
enum rider_part_bit : uint32_t {
    part_frame = 1u << 0,
    part_fork_upper = 1u << 1,
    part_fork_lower = 1u << 2,
    part_swingarm = 1u << 3,
    part_front_wheel = 1u << 4,
    part_rear_wheel = 1u << 5,
    part_body = 1u << 6,
    part_body_fp = 1u << 7,
    part_helmet = 1u << 8,
    part_front_plate = 1u << 9,
    part_side_plates = 1u << 10,
    part_rider_plate = 1u << 11,
};

// Which parts a view kind draws (0 normal, 1 riding on this bike with the rider hidden, 2 riding
// on it in first person): the running gear goes only while riding on it uncrashed; the
// first-person body replaces the body when the bike has one.
uint32_t rider_parts_drawn(int view_kind, int crash_timer, int has_fp_body);

// An ODE body's pose as floats (the rotation's columns are the body's axes).
void body_pose_of(dBodyID body, body_pose* out);
// A point given in a pose's coordinates, in world coordinates.
void pose_point(const body_pose* p, const float local[3], float out[3]);
// A direction given in a pose's coordinates, in world coordinates.
void pose_vector(const body_pose* p, const float local[3], float out[3]);

// The joint of a two-bone limb from root (first bone a) toward target (second bone b), bent toward
// the pole. The reach is kept between |a - b| and 0.95 (a + b); a target on the root, or a pole on
// the line, bends the limb a fixed way rather than giving NaN. out may be the pole.
void solve_two_bone_ik(float out[3], const float root[3], float a, const float target[3], float b,
                       const float pole[3]);
// The rider body as drawn: leaned back by up to its z axis x 0.375 when the left shoulder comes
// within 1.25 ft of the left grip (about the left hip, which stays put).
void pose_rider_torso(const rider* r, body_pose* out);
// The helmet's position and rotation for the drawn rider body and its velocity v: along the
// bike's axis at rest, blending to the direction of travel by 32 ft/s.
void pose_rider_head(const rider* r, const body_pose* body, const float velocity[3], body_pose* out);
// Elbows, then shoulders (points 0..3) and forearm and upper-arm axes (rotations 0..3).
void pose_rider_arms(const rider* r, const body_pose* body, float points[4][3], float rotations[4][9]);
// Knees, then hips (points 4..7 as 0..3 here) and shin and thigh axes (rotations 4..7 as 0..3),
// toward feet targets with their dab weights (0..1).
void pose_rider_legs(const rider* r, const body_pose* body, const float foot_left[3], float weight_left,
                     const float foot_right[3], float weight_right, float points[4][3], float rotations[4][9]);
// The whole drawn pose of a rider, read from its bodies (which are left untouched).
void pose_rider(const rider* r, rider_skeleton* out);
