// Rider controls, setup setters with their clamps, getters and two small physics helpers.
#include <cmath>

#include "platform/vec.h"
#include "sim/rider.h"

namespace {

// (vec.h's clampf maps NaN to the low end, so a bad input never reaches the physics.)

bool crashed(const rider* r) { return r->crash_timer > 0; }

// Maps a 0..1 setting linearly onto lo..hi. With lo 2 and hi 6, a setting of 0.25 gives 3, while
// settings below 0 or above 1 give 2 or 6.
float range_at(float lo, float hi, float x) { return lo + clampf(x, 0.0f, 1.0f) * (hi - lo); }

// Steps down past gears the bike does not have.
int usable_gear(const rider* r, int index) {
    // Both limits must come before the loop below, which uses index to read gear_ratios.
    if (index < 0) index = 0;
    if (index > gear_count - 1) index = gear_count - 1;
    while (index > 0 && r->info.gear_ratios[index] <= 0.0f) --index;
    // The loop stops at 0 without looking at that entry's ratio, so the result is always 0 to
    // gear_count - 1, even if no ratio is positive.
    return index;
}

// Replaces just the option bits named by the mask and keeps the rest. The value must already be
// shifted into place, as whatever falls outside the mask is dropped. With options 13, bits 6 and
// value 2, 13 loses bit 2 to become 9, and the result is 11.
void set_option(rider* r, uint8_t bits, int value) {
    r->rider_options = static_cast<uint8_t>((r->rider_options & ~bits) | (value & bits));
}

}  // namespace

// ---- controls ----

void rider_set_throttle(rider* r, float v) { r->throttle = crashed(r) ? 0.0f : clampf(v, 0, 1); }
// The clutch, both brakes and the steering still take input during a crash, unlike the throttle
// and the body movement inputs, which are forced to 0.
void rider_set_clutch(rider* r, float v) { r->clutch = clampf(v, 0, 1); }
void rider_set_front_brake(rider* r, float v) { r->front_brake_input = clampf(v, 0, 1); }
void rider_set_rear_brake(rider* r, float v) { r->rear_brake_input = clampf(v, 0, 1); }
void rider_set_steer(rider* r, float v) { r->steer = clampf(v, -1, 1); }
void rider_set_sit_dab(rider* r, float v) { r->sit_dab = crashed(r) ? 0.0f : clampf(v, 0, 1); }
void rider_set_back_up(rider* r, float v) { r->back_up = crashed(r) ? 0.0f : clampf(v, 0, 1); }
void rider_set_lean(rider* r, float v) { r->lean = crashed(r) ? 0.0f : clampf(v, -1, 1); }

// Acts on a change of input, not on its level, so a held lever shifts once. From gear 2, the
// inputs 1, 1, 0, 1 lead to gears 3, 3, 3, 4 if the bike has them. A return to 0 passes through
// here too and is what arms the next shift in the same direction. During a crash last_shift is
// left as it was.
void rider_shift(rider* r, int input) {
    if (crashed(r) || input == r->last_shift || input < -1 || input > 1) return;
    r->last_shift = input;
    // Shifting up from the top gear lands on an entry with no ratio or past the table, and
    // usable_gear steps back down to a gear that exists.
    r->gear = usable_gear(r, r->gear + input);
}

// Leaves last_shift alone, so setting a gear directly does not disturb the detection of a held
// lever. Unpacking a recorded state selects its gear through here.
void rider_set_gear(rider* r, int index) { r->gear = usable_gear(r, index); }

// ---- setup ----

void rider_set_sprockets(rider* r, int front_adjust, int rear_adjust) {
    // The floor of 3 teeth keeps the divisor below positive however negative the adjustment is.
    float front = std::fmax(3.0f, r->info.countershaft_teeth + front_adjust);
    float rear = std::fmax(3.0f, r->info.rear_sprocket_teeth + rear_adjust);
    // Rear over front: 48 teeth driven by 12 gives 4, and one tooth fewer in front raises it to
    // about 4.36.
    r->final_drive = rear / front;
}

// Two scales are in use: compression and rebound are multipliers from 0 to 2, where 1 gives the
// bike's base value, while the other settings are 0..1 positions between the bike's own minimum
// and maximum.
void rider_set_fork_setup(rider* r, float compression, float rebound, float spring, float preload,
                          float oil_level) {
    const bike_info& b = r->info;
    r->fork_compression = b.fork_compression_base * clampf(compression, 0, 2);
    r->fork_rebound = b.fork_rebound_base * clampf(rebound, 0, 2);
    r->fork_spring = range_at(b.fork_spring_min, b.fork_spring_max, spring);
    r->fork_preload = range_at(b.fork_preload_min, b.fork_preload_max, preload);
    r->fork_oil_level = range_at(b.fork_oil_level_min, b.fork_oil_level_max, oil_level);
}

// Uses the same scales as the fork setup: multipliers up to 2 for damping, 0..1 positions for
// spring and preload.
void rider_set_shock_setup(rider* r, float compression, float rebound, float spring, float preload) {
    const bike_info& b = r->info;
    r->shock_compression = b.shock_compression_base * clampf(compression, 0, 2);
    r->shock_rebound = b.shock_rebound_base * clampf(rebound, 0, 2);
    r->shock_spring = range_at(b.shock_spring_min, b.shock_spring_max, spring);
    r->shock_preload = range_at(b.shock_preload_min, b.shock_preload_max, preload);
}

void rider_set_rider_springs(rider* r, float vertical, float forward) {
    r->rider_yspring = clampf(vertical, 0, 1);
    r->rider_zspring = clampf(forward, 0, 1);
}

void rider_set_rider_damping(rider* r, float vertical, float forward) {
    r->rider_ydamping = clampf(vertical, 0, 1);
    r->rider_zdamping = clampf(forward, 0, 1);
}

// Splits the rider's mass between two bodies: x goes to the rider body and the remainder is added
// to the frame, so the sum stays the same. With a rider of 80, a frame of 100 and x of 0.6, the
// frame body gets 132 and the rider body 48.
void rider_set_mass_distribution(rider* r, float x) {
    // A share outside the open range 0..1 would give one body a mass of zero or less, which
    // ODE treats as a fatal error; the setting's own range is well inside it.
    x = clampf(x, 0.01f, 0.99f);
    const bike_info& b = r->info;
    dMass m;
    dMassSetBoxTotal(&m, (1.0f - x) * b.rider_mass + b.frame_mass, b.frame_box[0], b.frame_box[1],
                     b.frame_box[2]);
    dBodySetMass(r->bodies[body_frame], &m);
    // The same dMass can be reused because this call overwrites it completely, inertia included.
    dMassSetSphereTotal(&m, x * b.rider_mass, 1.0);
    dBodySetMass(r->bodies[body_rider], &m);
}

void rider_set_roll_damping(rider* r, float v) { r->roll_damping = clampf(v, 0, 200); }
void rider_set_leveling(rider* r, float v) { r->leveling = clampf(v, 0, 200); }
void rider_set_roll_limit_factor(rider* r, float v) { r->roll_limit_factor = clampf(v, 0, 64); }
void rider_set_roll_limit_angle(rider* r, float v) { r->roll_limit_angle = clampf(v, 0, pi_f); }
void rider_set_steering_damping(rider* r, float v) { r->steering_damping = clampf(v, 0, 100); }
void rider_set_steering_strength(rider* r, float v) { r->steering_strength = clampf(v, 0, 200); }
void rider_set_max_steering_force(rider* r, float v) { r->max_steering_force = clampf(v, 0, 1000); }
void rider_set_direct_steering(rider* r, float v) { r->direct_steering = clampf(v, 0, 1); }
void rider_set_slow_damping_speed(rider* r, float v) { r->slow_damping_speed = clampf(v, 0, 100); }
// The low end is 1, not 0, so an input of 0 stores a factor of 1.
void rider_set_slow_damping_factor(rider* r, float v) { r->slow_damping_factor = clampf(v, 1, 10); }
void rider_set_landing_damping_falloff(rider* r, float v) { r->land_damping_falloff = clampf(v, 0, 1); }
void rider_set_landing_damping_factor(rider* r, float v) { r->land_damping_factor = clampf(v, 1, 3); }
void rider_set_auto_clutch_rpm(rider* r, float v) { r->auto_clutch_rpms = clampf(v, 0, 5000); }
void rider_set_front_brake_torque(rider* r, float v) { r->brake_torque = clampf(v, 0, 500); }
void rider_set_rear_brake_torque(rider* r, float v) { r->rear_brake_torque = clampf(v, 0, 500); }
// An input of 0 does not turn this off: anything under 16 is stored as 16.
void rider_set_max_dab_speed(rider* r, float v) { r->max_dab_speed = clampf(v, 16, 30); }

void rider_set_air_steering(rider* r, int on) { set_option(r, option_air_steering, on & 1); }
// A two-bit field in bits 1 and 2, so a mask of 3 is stored as 6. The shift has to match the one
// in rider_stop_wheelies.
void rider_set_stop_wheelies(rider* r, int mask) { set_option(r, option_stop_wheelies, (mask & 3) << 1); }
void rider_set_front_antilock(rider* r, int on) { set_option(r, option_front_antilock, (on & 1) << 3); }
void rider_set_rear_antilock(rider* r, int on) { set_option(r, option_rear_antilock, (on & 1) << 4); }
void rider_set_auto_shift(rider* r, int on) { set_option(r, option_auto_shift, (on & 1) << 5); }
void rider_set_dab_when_stopped(rider* r, int on) { set_option(r, option_dab_when_stopped, (on & 1) << 6); }
// Any non-zero value turns this on, whereas the other switches look at the lowest bit alone: 2
// means on here but off for rider_set_auto_shift.
void rider_set_arcade_physics(rider* r, int on) { set_option(r, option_arcade_physics, on ? 0x80 : 0); }

// ---- getters ----

int rider_air_steering(const rider* r) { return r->rider_options & 1; }
int rider_stop_wheelies(const rider* r) { return (r->rider_options >> 1) & 3; }
int rider_front_antilock(const rider* r) { return (r->rider_options >> 3) & 1; }
int rider_rear_antilock(const rider* r) { return (r->rider_options >> 4) & 1; }
int rider_auto_shift(const rider* r) { return (r->rider_options >> 5) & 1; }
int rider_dab_when_stopped(const rider* r) { return (r->rider_options >> 6) & 1; }
int rider_arcade_physics(const rider* r) { return (r->rider_options >> 7) & 1; }
float rider_direct_steering(const rider* r) { return r->direct_steering; }
float rider_slow_damping_speed(const rider* r) { return r->slow_damping_speed; }
float rider_slow_damping_factor(const rider* r) { return r->slow_damping_factor; }
float rider_leveling(const rider* r) { return r->leveling; }
float rider_max_steering_force(const rider* r) { return r->max_steering_force; }
float rider_roll_damping(const rider* r) { return r->roll_damping; }
float rider_roll_limit_angle(const rider* r) { return r->roll_limit_angle; }
float rider_roll_limit_factor(const rider* r) { return r->roll_limit_factor; }
float rider_steering_damping(const rider* r) { return r->steering_damping; }
float rider_steering_strength(const rider* r) { return r->steering_strength; }
float rider_clutch(const rider* r) { return r->clutch; }
float rider_throttle(const rider* r) { return r->throttle; }
int rider_gear_index(const rider* r) { return r->gear; }
dBodyID rider_frame_body(const rider* r) { return r->bodies[body_frame]; }
dBodyID rider_body(const rider* r) { return r->bodies[body_rider]; }

// Speed along the bike's own forward direction, so sliding sideways adds nothing and rolling
// backwards reads negative.
float rider_speed_mph(const rider* r) {
    dBodyID frame = r->bodies[body_frame];
    // ODE stores a rotation as three rows of four values, which is why a column is read at steps
    // of 4.
    const dReal* v = dBodyGetLinearVel(frame);
    const dReal* R = dBodyGetRotation(frame);
    // The frame's z axis in world coordinates is the third column of its rotation.
    double along = v[0] * R[2] + v[1] * R[6] + v[2] * R[10];
    // Forward is the negative z axis, hence the sign. 22 feet per second equal 15 miles per hour,
    // so an unrotated frame moving at -44 along z reads 30.
    return static_cast<float>(-along * 15.0 / 22.0);
}

const char* rider_bike_name(const rider* r) { return r->info.name; }
const char* rider_number(const rider* r) { return r->number; }
float rider_rpm_limit(const rider* r) { return r->info.limit_rpm; }
int rider_is_two_stroke(const rider* r) { return r->info.two_stroke; }
const char* rider_body_texture_name(const rider* r) { return r->body_texture_name; }
const char* rider_head_texture_name(const rider* r) { return r->head_texture_name; }
const char* rider_bike_texture_name(const rider* r) { return r->bike_texture_name; }
const char* rider_wheel_texture_name(const rider* r) { return r->wheel_texture_name; }
int rider_attempt_spoiled(const rider* r) { return r->attempt_state != 0 && !r->finished; }

// ---- physics helpers ----

float body_lean_angle(dBodyID body) {
    const dReal* R = dBodyGetRotation(body);
    // Up (0, 1, 0) and forward (0, 0, -1) carried into world coordinates: columns of R.
    float ux = static_cast<float>(R[1]), uz = static_cast<float>(R[9]);
    // Only the horizontal part of forward is kept and rescaled to unit length, so pitch does not
    // change which way counts as sideways.
    float fx = static_cast<float>(-R[2]), fz = static_cast<float>(-R[10]);
    float flat = std::sqrt(fx * fx + fz * fz);
    // With forward exactly vertical there is no heading; both parts stay 0 and the angle comes out
    // as about 0 instead of NaN.
    if (flat > 0.0f) {
        fx /= flat;
        fz /= flat;
    }
    // Rounding can push the product slightly past 1, where acos would return NaN.
    float d = clampf(uz * fx - ux * fz, -1.0f, 1.0f);
    // Upright gives 0. For a bike facing -z with its up axis tilted 30 degrees towards +x, d is
    // 0.5 and the result is -pi/6, so a lean to the right is negative.
    return std::acos(d) - pi_f / 2.0f;
}

// Pushes a body towards a target velocity with a force that grows with the error and levels off at
// gain. Height error counts towards the size of the error, but no vertical force is applied.
void pull_to_velocity(dBodyID body, float gain, const float target[3]) {
    const dReal* v = dBodyGetLinearVel(body);
    float ex = static_cast<float>(v[0]) - target[0];
    float ey = static_cast<float>(v[1]) - target[1];
    float ez = static_cast<float>(v[2]) - target[2];
    float e2 = ex * ex + ey * ey + ez * ez;
    // Compares squares, so errors under 0.25 are left alone; this also keeps the division by e
    // below away from zero.
    if (!(e2 >= 1.0f / 16.0f)) return;  // also refuses a NaN error
    float e = std::sqrt(e2);
    // The ramp runs from 0 at an error of 0.25 to full gain at 1.5; an error of 0.75 gives 0.4 of
    // it. Dividing by e turns the error components into a direction.
    float scale = clampf((e - 0.25f) * 0.8f, 0.0f, 1.0f) * gain / e;
    // ODE clears accumulated forces after each step, so a lasting pull needs a call before every
    // step.
    dBodyAddForce(body, -ex * scale, 0, -ez * scale);
}
