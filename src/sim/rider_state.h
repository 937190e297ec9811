// The packed rider state: one rider at one tick in 39 bytes (format version 5; version 4 records
// of 26 bytes are still read), carried by demo files, the state history and the online game.
// Packing reads a simulated rider; applying rebuilds all seven bodies of a replayed rider from a
// record, so it is drawn, heard and collided with as if simulated. Between records a remote
// rider is carried forward by extrapolation.
#pragma once

#include <cstdint>

#include "sim/rider.h"

// Bytes of a record in format version 5 and 4.
inline constexpr int rider_state_size = 39;
inline constexpr int rider_state_size_v4 = 26;
// Floats of the float pose: position and quaternion of each body, then throttle and rpm.
inline constexpr int rider_pose_floats = 51;
// The measure of positions when the rider's world has no ground: an extent from a lowest height.
inline constexpr float rider_state_default_extent = 4096.0f;
inline constexpr float rider_state_default_floor = -2048.0f;

// Byte offsets of the fields of a version 5 record.
enum rider_state_field {
    state_frame_position = 0,   // 3 x U24
    state_frame_quaternion = 9, // 4 x U16, w x y z
    state_steering = 17,        // U8
    state_swingarm = 18,        // U8
    state_fork = 19,            // U8
    state_rider_offset = 20,    // 3 x U16
    state_rider_quaternion = 26,// 4 x U16
    state_front_wheel = 34,     // U8
    state_rear_wheel = 35,      // U8
    state_flags = 36,           // gear, dab and throttle, or the crashed marker and timer
    state_engine_speed = 37     // U16
};

// ---- the encodings: little-endian unsigned fractions of 24, 16 and 8 bits ----

// Largest stored value of an n-byte fraction: 16777215, 65535 or 255.
inline constexpr uint32_t state_scale(int bytes) { return (1u << (8 * bytes)) - 1u; }
// The stored value of fraction f (clamped to 0..1) in an n-byte field: floor(f x scale). A value
// within a sixty-fourth of a step below a whole step counts as that step, so that a value read
// back from a record packs again to the same bytes despite rounding on the way.
uint32_t state_encode(double f, int bytes);
// Writes a stored value as n little-endian bytes.
void state_put(uint8_t* out, uint32_t value, int bytes);
// Reads n little-endian bytes.
uint32_t state_get(const uint8_t* in, int bytes);
// The fraction of an n-byte field, stored / scale.
double state_fraction(const uint8_t* in, int bytes);

// Writes a quaternion (w x y z, unit) as four U16 fields of (q + 1) / 2, each to its nearest
// step, chosen so that a body given the decoded quaternion packs it to the same bytes.
void state_encode_quaternion(const double q[4], uint8_t out[8]);

// ---- packing and applying ----

// Bytes of a record of that format version: 39 for 5, 26 for 4, 0 for any other.
int rider_state_record_size(int version);
// Writes the rider as a version 5 record: frame and rider body poses, the joint angles and
// positions of steering, swingarm, fork slide and axles, flags, gear, throttle and engine speed;
// every value clamped to its range.
void pack_rider_state(const rider* r, uint8_t out[rider_state_size]);
// Rebuilds the rider from a record of version 4 or 5 (any other is ignored): every body placed
// by forward kinematics from the frame, the crash state taken on or left, gear, throttle, dab and
// engine speed set. steps is the number of ticks since the previous applied record; with
// steps > 0 (and the race past tick 0) the bodies get the velocities of the move, with 0 they
// keep theirs.
void unpack_rider_state(rider* r, const uint8_t* record, int version, int steps);
// Moves a replayed rider forward from its previous_positions by the frame's velocity over steps
// ticks, lifted when the rear tire would end below the ground; rotations and velocities stay.
void extrapolate_rider(rider* r, int steps);
// Copies the seven bodies' linear and angular velocities into the rider's saved ones.
void save_rider_velocities(rider* r);
// Puts the saved velocities back into the bodies.
void restore_rider_velocities(rider* r);
// The float pose: per body position and quaternion (w x y z), then throttle and rpm.
void save_rider_pose(const rider* r, float out[rider_pose_floats]);
// Sets the bodies, throttle and engine speed from a float pose.
void load_rider_pose(rider* r, const float pose[rider_pose_floats]);

// ---- rotations ----

// The 3 x 3 rotation (row-major) of a quaternion w, x, y, z (taken as unit).
void quat_to_matrix(float w, float x, float y, float z, float out[9]);
// The angular velocity (rad/s, world axes) that turns orientation a into orientation b within
// one tick; zero when they are the same.
void angular_velocity_between(const float a[4], const float b[4], float out[3]);
