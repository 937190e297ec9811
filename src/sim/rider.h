// One participant of a race: a catalogue bike with its rider, built as seven bodies and six
// joints in its race world, with its controls, drivetrain, setup, timing, robot and crash
// state. Other code changes a rider through the setters here and reads its fields.
#pragma once

#include <cstdint>

#include <ode/ode.h>

#include "platform/core.h"
#include "resources/shape.h"
#include "sim/bike_catalogue.h"
#include "track/course.h"

struct race_world;
struct terrain;

// Bodies of a rider, always in this order.
enum rider_body_index {
    body_frame = 0,
    body_front_wheel = 1,
    body_rear_wheel = 2,
    body_fork_upper = 3,
    body_fork_lower = 4,
    body_swingarm = 5,
    body_rider = 6,
    rider_body_count = 7
};

// Joints of a rider, always in this order.
enum rider_joint_index {
    joint_front_axle = 0,     // hinge, lower fork to front wheel
    joint_rear_axle = 1,      // hinge, swingarm to rear wheel
    joint_steering = 2,       // hinge, upper fork to frame
    joint_fork_slide = 3,     // slider, upper fork to lower fork
    joint_swingarm_pivot = 4, // hinge, swingarm to frame
    joint_rider_mount = 5,    // hinge-2, rider body to frame
    rider_joint_count = 6
};

// Option bits of rider_options.
enum rider_option_bits : uint8_t {
    option_air_steering = 0x01,
    option_stop_wheelies = 0x06,   // bit 1 cuts engine torque, bit 2 releases the front brake
    option_front_antilock = 0x08,
    option_rear_antilock = 0x10,
    option_auto_shift = 0x20,
    option_dab_when_stopped = 0x40,
    option_arcade_physics = 0x80
};
// rider_options of a new rider: air steering, stop wheelies "Front Only", front antilock.
inline constexpr uint8_t rider_options_default = 0x0d;

// One wheel's ground contact, filled each tick by the tire contacts.
struct wheel_contact {
    dBodyID body;               // the wheel body
    float axle[3];              // axle direction in the wheel body's coordinates, (1, 0, 0)
    float ring_radius;
    float tube_radius;
    float point[3];             // contact point, world
    float point_velocity[3];    // the wheel body's velocity at the contact point
    float normal[3];            // unit, out of the ground
    float depth;                // penetration; 0 (or less) while off the ground
    dJointFeedback feedback;    // forces of the tire's contact joint, filled by the world step
};

// A rider: catalogue copy, physics, controls, drivetrain, setup, timing, robot state, assets
// and crash state, in that order.
struct rider {
    // The world the rider was made in: its bodies and joints live there, and the rider's
    // functions read the ground, the course and the race view through it.
    race_world* world;

    // The rider's own copy of its catalogue row; later code reads this, never the table.
    bike_info info;

    // Physics: bodies and joints by the index enums above, one feedback per joint.
    dBodyID bodies[rider_body_count];
    dJointID joints[rider_joint_count];
    dJointFeedback joint_feedback[rider_joint_count];

    // Tire contacts.
    wheel_contact front_contact;
    wheel_contact rear_contact;

    // Controls.
    float throttle;           // 0..1
    float clutch;             // 0..1, 1 = engaged
    float front_brake_input;  // 0..1
    float rear_brake_input;   // 0..1
    float steer;              // -1..1, positive = left
    float sit_dab;            // 0..1
    float dab_blend;          // 0..1, decays by 4 per second
    float back_up;            // 0..1
    float lean;               // -1..1, fore and aft

    // Drivetrain.
    int gear;                 // 0 = first gear
    int last_shift;           // previous shift input, -1, 0 or +1
    float clutch_twist;       // radians, kept in [-pi, pi]
    float engine_speed;       // crankshaft, rad/s
    float engine_inertia;     // slug·ft², copied from the row
    float final_drive;

    // Suspension setup.
    float fork_compression, fork_rebound, fork_spring, fork_preload, fork_oil_level;
    float shock_compression, shock_rebound, shock_spring, shock_preload;
    float rider_yspring, rider_ydamping, rider_zspring, rider_zdamping;  // each 0..1

    // Timing.
    int gates_passed;         // gate index gates_passed is the next to pass
    growable_array gate_ticks;  // int tick per gate index, -1 = no time

    // Robot and learning state.
    growable_array path_buffers[2];  // line_point, by the parity of the section ridden
    int canceled_sections;           // bit set, by section parity
    growable_array robot_line;       // line_point
    int section_counter;
    int target_index;
    int last_progress_tick;
    int recovery_counter;            // 0 normal driving, 3 recovering
    int personality_index;           // 0 = human
    float start_timer;               // seconds, its sign tells the start-revving phase
    float throttle_slew;
    int friction_limit_tick;
    int followed_line_ids[4];        // by section mod 4

    // Sum of the seven bodies' masses at creation.
    float total_mass;

    // Stability and brake settings.
    float roll_damping;
    float leveling;
    float roll_limit_factor;
    float roll_limit_angle;          // radians
    float steering_damping;
    float steering_strength;
    float max_steering_force;
    float direct_steering;
    float slow_damping_speed;        // ft/s
    float slow_damping_factor;
    float land_damping_falloff;      // seconds
    float land_damping_factor;
    float auto_clutch_rpms;
    float brake_torque;              // front
    float rear_brake_torque;
    float max_dab_speed;             // ft/s

    // Assets. Shape instances are owned. The models and textures are named by the catalogue row
    // and the names below; presentation keeps what it loaded for them (render/rider_visual.h).
    shape_instance* frame_shape;
    shape_instance* fork_upper_shape;
    shape_instance* fork_lower_shape;
    shape_instance* swingarm_shape;
    shape_instance* front_wheel_shape;
    shape_instance* rear_wheel_shape;
    shape_instance* rider_shape;
    // Texture names asked for at creation (interned; NULL = the row's default). The asset load
    // replaces each with the name the texture cache holds the texture in use under.
    const char* body_texture_name;
    const char* head_texture_name;
    const char* bike_texture_name;
    const char* wheel_texture_name;

    char number[8];                  // race number text, at most 7 characters
    int slot;                        // start slot 0..39

    // Crash and contact state.
    int last_rider_hit_tick;         // -1 = none
    int attempt_state;               // 0 clean, 1 a mishap happened, 2 handled
    float landing_damping_multiplier;
    int crash_timer;                 // 0 riding, 512 thrown, counts down to the remount
    float foot_positions[2][3];      // foot A (left) then foot B, world
    float foot_velocities[2][3];
    float rider_velocity_history[4][3];  // rider body velocity, slot = tick mod 4

    int finished;                    // set once the rider has crossed the finish
    float crash_immunity;            // 1000 neutral; above: cannot crash

    // Packed-state bookkeeping.
    float previous_positions[rider_body_count][3];
    float saved_linear_velocities[rider_body_count][3];
    float saved_angular_velocities[rider_body_count][3];

    uint8_t rider_options;           // option bits, default rider_options_default

    // The frame's last pose with every body finite; a rider that goes non-finite is put back
    // here rather than letting NaN reach an index, a terrain lookup or the network.
    float last_finite_position[3];
    float last_finite_quaternion[4];  // w, x, y, z
};

// ---- creation, reset, placement, freeing ----

// A new rider of the named bike (an unknown name takes the catalogue fallback with a console
// message) in the world w: bodies, joints, masses, shapes, arrays and setup defaults, in
// the rest pose. Texture names may be NULL; they are remembered for the asset load, which is
// separate so the physics runs without a window. Out of memory is fatal.
rider* create_rider(race_world* w, const char* bike_name, int slot, const char* number,
                    const char* body_texture, const char* head_texture, const char* bike_texture,
                    const char* wheel_texture);
// Destroys the bodies and joints, frees the arrays, the shape instances and the record; call it
// before the rider's world is destroyed.
void free_rider(rider* r);
// The creation defaults of gearing, suspension, stability and options.
void init_bike_setup(rider* r);
// Every body back to its rest pose at rest, the rider remounted, and the per-race state cleared.
void reset_rider_pose(rider* r);
// Sets every body's rotation to the axis-angle rotation and turns its position about the world
// origin by it; use right after reset_rider_pose.
void rotate_rider(rider* r, float x, float y, float z, float angle);
// Adds the offset to every body's position.
void move_rider(rider* r, float dx, float dy, float dz);
// Moves the rider straight up or down so that its lower tire just touches the ground of its
// world (wheel_ground_clearance 0): a buried rider comes out, one in the air comes down. Without
// a ground it stays. Use after placing and turning it, as the race reset does.
void rider_rest_on_ground(rider* r);
// How far the tire's point deepest toward the ground (along the ground's normal under the wheel;
// on level ground its lowest point) lies above terrain_height there, ft; negative when buried.
float wheel_ground_clearance(const wheel_contact* wc, const terrain* ground);
// Once per tick before the world step (ODE aborts on a non-finite body inside the step):
// remembers the frame's pose while every body's pose, motion and pending force are finite;
// otherwise logs it and puts the rider back, at rest, at its last finite pose. 1 when it did.
int rider_keep_finite(rider* r);
// Disables the seven bodies in the world (replayed riders stay disabled).
void disable_rider(rider* r);
// Enables the seven bodies.
void enable_rider(rider* r);
// Sets a wheel body's mass: a hub sphere plus 16 tire spheres around the axle.
void set_wheel_mass(dBodyID wheel, const wheel_block* block);

// ---- controls ----

// Throttle 0..1; 0 while crashed.
void rider_set_throttle(rider* r, float value);
// Clutch 0..1, 1 = engaged.
void rider_set_clutch(rider* r, float value);
// Front brake 0..1.
void rider_set_front_brake(rider* r, float value);
// Rear brake 0..1.
void rider_set_rear_brake(rider* r, float value);
// Steering -1..1, positive = left.
void rider_set_steer(rider* r, float value);
// Sit/dab 0..1; 0 while crashed.
void rider_set_sit_dab(rider* r, float value);
// Back-up 0..1; 0 while crashed.
void rider_set_back_up(rider* r, float value);
// Fore-and-aft lean -1..1; 0 while crashed.
void rider_set_lean(rider* r, float value);
// Edge-triggered shift by -1 or +1; an input of 0 re-arms the edge. Skips missing gears.
void rider_shift(rider* r, int input);
// Absolute gear index, clamped to 0..5 and stepped down past missing gears.
void rider_set_gear(rider* r, int index);

// ---- setup ----

// final_drive from the row's sprockets adjusted by whole teeth (each at least 3).
void rider_set_sprockets(rider* r, int front_adjust, int rear_adjust);
// Fork damping factors (0..2 of the base) and spring, preload and oil level as range fractions.
void rider_set_fork_setup(rider* r, float compression, float rebound, float spring, float preload,
                          float oil_level);
// Shock damping factors (0..2 of the base) and spring and preload as range fractions.
void rider_set_shock_setup(rider* r, float compression, float rebound, float spring, float preload);
// Rider mount springs, each 0..1.
void rider_set_rider_springs(rider* r, float vertical, float forward);
// Rider mount damping, each 0..1.
void rider_set_rider_damping(rider* r, float vertical, float forward);
// Shares the rider's mass between the rider body (fraction x) and the frame.
void rider_set_mass_distribution(rider* r, float x);
// Roll damping 0..200.
void rider_set_roll_damping(rider* r, float value);
// Leveling 0..200.
void rider_set_leveling(rider* r, float value);
// Roll limit factor 0..64.
void rider_set_roll_limit_factor(rider* r, float value);
// Roll limit angle 0..pi radians.
void rider_set_roll_limit_angle(rider* r, float value);
// Steering damping 0..100.
void rider_set_steering_damping(rider* r, float value);
// Steering strength 0..200.
void rider_set_steering_strength(rider* r, float value);
// Maximum steering force 0..1000.
void rider_set_max_steering_force(rider* r, float value);
// Direct steering 0..1.
void rider_set_direct_steering(rider* r, float value);
// Slow damping speed 0..100 ft/s.
void rider_set_slow_damping_speed(rider* r, float value);
// Slow damping factor 1..10.
void rider_set_slow_damping_factor(rider* r, float value);
// Landing damping falloff 0..1 s.
void rider_set_landing_damping_falloff(rider* r, float value);
// Landing damping factor 1..3.
void rider_set_landing_damping_factor(rider* r, float value);
// Auto clutch engine speed 0..5000 rpm.
void rider_set_auto_clutch_rpm(rider* r, float value);
// Front brake torque 0..500.
void rider_set_front_brake_torque(rider* r, float value);
// Rear brake torque 0..500.
void rider_set_rear_brake_torque(rider* r, float value);
// Highest speed the dab assist works at, 16..30 ft/s.
void rider_set_max_dab_speed(rider* r, float value);
// Option bit 0.
void rider_set_air_steering(rider* r, int on);
// Option bits 1-2 (mask 0..3).
void rider_set_stop_wheelies(rider* r, int mask);
// Option bit 3.
void rider_set_front_antilock(rider* r, int on);
// Option bit 4.
void rider_set_rear_antilock(rider* r, int on);
// Option bit 5.
void rider_set_auto_shift(rider* r, int on);
// Option bit 6.
void rider_set_dab_when_stopped(rider* r, int on);
// Option bit 7.
void rider_set_arcade_physics(rider* r, int on);

// ---- getters ----

// Option bit 0.
int rider_air_steering(const rider* r);
// Option bits 1-2 as 0..3.
int rider_stop_wheelies(const rider* r);
// Option bit 3.
int rider_front_antilock(const rider* r);
// Option bit 4.
int rider_rear_antilock(const rider* r);
// Option bit 5.
int rider_auto_shift(const rider* r);
// Option bit 6.
int rider_dab_when_stopped(const rider* r);
// Option bit 7.
int rider_arcade_physics(const rider* r);
// direct_steering.
float rider_direct_steering(const rider* r);
// slow_damping_speed.
float rider_slow_damping_speed(const rider* r);
// slow_damping_factor.
float rider_slow_damping_factor(const rider* r);
// leveling.
float rider_leveling(const rider* r);
// max_steering_force.
float rider_max_steering_force(const rider* r);
// roll_damping.
float rider_roll_damping(const rider* r);
// roll_limit_angle.
float rider_roll_limit_angle(const rider* r);
// roll_limit_factor.
float rider_roll_limit_factor(const rider* r);
// steering_damping.
float rider_steering_damping(const rider* r);
// steering_strength.
float rider_steering_strength(const rider* r);
// The clutch control.
float rider_clutch(const rider* r);
// The throttle control.
float rider_throttle(const rider* r);
// gear, 0 = first.
int rider_gear_index(const rider* r);
// Body 0, the frame.
dBodyID rider_frame_body(const rider* r);
// Body 6, the rider.
dBodyID rider_body(const rider* r);
// Forward speed of the frame in mph (negative rolling backwards).
float rider_speed_mph(const rider* r);
// The bike's catalogue name.
const char* rider_bike_name(const rider* r);
// The race number text.
const char* rider_number(const rider* r);
// The row's limit_rpm.
float rider_rpm_limit(const rider* r);
// The row's two_stroke flag.
int rider_is_two_stroke(const rider* r);
// Texture cache name of the riding-gear texture in use (until the asset load, the one asked
// for at creation), or NULL.
const char* rider_body_texture_name(const rider* r);
// Texture cache name of the helmet texture in use, or NULL.
const char* rider_head_texture_name(const rider* r);
// Texture cache name of the bike graphics in use, or NULL.
const char* rider_bike_texture_name(const rider* r);
// Texture cache name of the wheel texture in use, or NULL.
const char* rider_wheel_texture_name(const rider* r);
// Nonzero when a mishap spoiled the attempt and the rider has not finished.
int rider_attempt_spoiled(const rider* r);

// ---- physics helpers ----

// The body's roll angle in radians, positive leaning to its left.
float body_lean_angle(dBodyID body);
// Adds a horizontal force driving the body's velocity toward the target (a 0.25 ft/s dead zone).
void pull_to_velocity(dBodyID body, float gain, const float target[3]);

// ---- gate and lap timing (on the course of the rider's world) ----

// Gates passed.
int rider_gates_passed(const rider* r);
// The tick stored for that gate index, -1 when none or out of range.
int rider_gate_tick(const rider* r, int gate);
// Stores the tick for a gate index, padding with -1; refuses negative and absurd indices.
void rider_set_gate_time(rider* r, int gate, int tick);
// Sets gates_passed (lowering it clears finished), shortens gate_ticks, clears attempt_state.
void rider_set_gates_passed(rider* r, int count);
// Laps completed; *into gets the gates passed into the current lap (into may be NULL).
int rider_laps_completed(const rider* r, int* into);
// The gate number within the current lap (0 without checkpoints).
int rider_gate_in_lap(const rider* r);
// Seconds of a completed lap (negative = the last completed), 0 when unknown.
float rider_lap_time(const rider* r, int lap);
// 1 once the rider has finished; sets finished when it has just crossed the finish after the
// leader did (so reading it may change the rider).
int rider_finished(rider* r);
// Timed entries of the course among the first gates gate indices (the racing-line section number).
int count_timed_gates(const course* c, int gates);
// Highest gate index a rider may hold a time for; larger indices (from demos or the network)
// are refused rather than allocated.
inline constexpr int rider_gate_index_limit = 65535;
