/*
 * Turns the rider's steer input and the bike's measured motion into ODE torques and forces, tick
 * by tick. The stability path samples the bike into a steering_sense, derives one torque from it
 * and applies that between front wheel and frame. The arcade path rolls the frame with a motor,
 * steers through the angle servo and adds a trailing drag. The dab path runs through a chain of
 * early exits, may swing a stopped bike toward a target point, then pushes it upright. Between
 * ticks the rider record carries the landing damping multiplier and the dab blend.
 */
#include "sim/steering.h"

#include <algorithm>
#include <cmath>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/world.h"

namespace {

// Left squared because the dab code compares it with squared speed limits;
// stability_controller_step takes the root itself.
float frame_speed_squared(const rider* r) {
    float v[3];
    to_float3(dBodyGetLinearVel(r->bodies[body_frame]), v);
    return dot3(v, v);
}

// The frame's angular velocity about its own long axis.
float frame_roll_rate(const rider* r) {
    dBodyID frame = r->bodies[body_frame];
    const dReal* w = dBodyGetAngularVel(frame);
    dVector3 local;
    dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
    return float(local[2]);
}

// The steering axis in frame coordinates: the unit vector from the lower to the upper fork point.
void steering_axis(const rider* r, float a[3]) {
    float d[3];
    sub3(r->info.fork_upper_position, r->info.fork_lower_position, d);
    store3(normalized(to_vec3(d)), a);
}

// True when a sphere about the rider body's position reaches the ground.
bool rider_body_near_ground(const rider* r) {
    const terrain* ground = race_world_ground(r->world);
    if (!ground)
        return false;
    float centre[3], point[3], normal[3], depth;
    to_float3(dBodyGetPosition(r->bodies[body_rider]), centre);
    return sphere_ground_contact(ground, centre, r->info.rider_position[1] + 1.0f, point, normal, &depth) != 0;
}

// The best line of a line pool block: one with points and the least recorded section time
// (the lowest index on a tie); NULL when none has points.
const recorded_line* best_line(const course* c, int32_t block) {
    // A negative block, or one that does not fit wholly in the pool, has no line.
    // rider_target_point relies on this, since it passes on line_pool_block's result untested.
    if (block < 0 || int64_t(block + 1) * lines_per_block > int64_t(c->line_pool.size()))
        return nullptr;
    const recorded_line* best = nullptr;
    for (int i = 0; i < lines_per_block; i++) {
        const recorded_line& line = c->line_pool[size_t(block) * lines_per_block + i];
        if (!line.points || line.point_count <= 0)
            continue;
        if (!best || line.recorded_section_time < best->recorded_section_time)
            best = &line;
    }
    return best;
}

void copy_point(const line_point& p, float out[3]) {
    set3(out, p.x, p.y, p.z);
}

void frame_position(const rider* r, float out[3]) {
    to_float3(dBodyGetPosition(r->bodies[body_frame]), out);
}

// The centre of the next timing gate by gates_passed; the frame's position without a course.
void gate_fallback(const rider* r, float out[3]) {
    const course* c = &r->world->track.timing;
    int64_t g = r->gates_passed;
    // Past the first lap the index wraps within the normal lap: with first_lap_count 5 and
    // normal_lap_count 4, gate 11 becomes 5 + 6 % 4 = 7. The second test also keeps the modulo
    // from dividing by zero.
    if (g >= c->first_lap_count && c->normal_lap_count > 0)
        g = c->first_lap_count + (g - c->first_lap_count) % c->normal_lap_count;
    if (g < 0 || g >= int64_t(c->lap_sequence.size())) {
        frame_position(r, out);
        return;
    }
    int32_t entry = c->lap_sequence[size_t(g)];
    // Entries from untimed_pass upward hold a checkpoint index with untimed_pass added, so it
    // comes off before the range check.
    if (entry >= untimed_pass)
        entry -= untimed_pass;
    if (entry < 0 || entry >= int32_t(c->checkpoints.size())) {
        frame_position(r, out);
        return;
    }
    const checkpoint& gate = c->checkpoints[size_t(entry)];
    set3(out, gate.x, gate.y, gate.z);
}

// Dab assist, the stopped-bike turn toward the target point. False when the step ends here
// (the target is well off the nose: the bike pivots on lifted wheels).
bool stopped_bike_turn(rider* r) {
    const float turn_speed = r->crash_immunity > 1000.0f ? pi_f : pi_f / 2.0f;
    const float force = 320.0f * r->total_mass;
    float target[3], pos[3], b[3];
    rider_target_point(r, 0, target);
    frame_position(r, pos);
    const float dx = target[0] - pos[0], dz = target[2] - pos[2];
    body_axis(r->bodies[body_frame], 2, b);
    // Only the heading over the ground matters. With the frame's long axis nearly vertical its
    // horizontal part is too short to divide by, so no turn is made and the caller goes on to
    // lean_assist.
    const float bb = b[0] * b[0] + b[2] * b[2];
    if (bb <= 1.0f / 1024.0f)
        return true;
    const float bl = std::sqrt(bb);
    const float bx = b[0] / bl, bz = b[2] / bl;
    const float ahead = dx * bx + dz * bz;  // negative when the target lies ahead
    const float side = bz * dx - bx * dz;
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // The sign of side picks the direction that swings the nose toward the target. The motor is
    // made with no force; both paths below set dParamFMax.
    dJointID motor = frame_axis_motor(r, up, side < 0.0f ? turn_speed : -turn_speed, 0.0f);
    // Within about 14 degrees of the nose the force fades with the sideways offset, so the turn
    // dies out at the target: ahead = -8 and side = 1 give 1 / 2, half the force.
    if (ahead < 0.0f && std::fabs(side) < -0.25f * ahead) {
        dJointSetAMotorParam(motor, dParamFMax, force * std::fabs(side / (0.25f * ahead)));
        return true;
    }
    dJointSetAMotorParam(motor, dParamFMax, force);
    const float lift = 32.0f * r->total_mass;
    if (r->rear_contact.depth > 0.0f)
        dBodyAddForce(r->bodies[body_rear_wheel], 0.0, lift, 0.0);
    if (r->front_contact.depth > 0.0f)
        dBodyAddForce(r->bodies[body_front_wheel], 0.0, lift, 0.0);
    return false;
}

// Dab assist, the push that stands a leaning bike up.
void lean_assist(rider* r, float lean, float s2) {
    const float abs_lean = std::fabs(lean);
    // tr is the wanted roll rate back to upright, so its sign opposes the lean. Below pi/16 it
    // shrinks with the lean (half at pi/32), which lets the bike settle instead of swinging past.
    float tr = lean >= 0.0f ? -pi_f / 8.0f : pi_f / 8.0f;
    if ((r->rider_options & option_dab_when_stopped) && r->crash_immunity > 1000.0f)
        tr *= 4.0f;
    if (abs_lean < pi_f / 16.0f)
        tr = tr * abs_lean * 16.0f / pi_f;
    const float roll_rate = frame_roll_rate(r);
    float f = 0.0f;
    // f stays 0 while the bike already rolls upright at least as fast as tr asks, so a quick
    // enough recovery gets no extra push.
    if (tr > 0.0f && tr > roll_rate)
        f = -400.0f;
    else if (tr < 0.0f && tr < roll_rate)
        f = 400.0f;
    if (abs_lean < pi_f / 32.0f)
        f = f * abs_lean * 32.0f / pi_f;
    const float budget = 1.25f * lean_budget(r, s2, 32);
    const float k = tr >= 0.0f ? -r->steer : r->steer;
    const float k2 = clampf(2.0f * (k - 0.5f), 0.0f, 1.0f);
    const float g = clampf((abs_lean - budget) * 4.0f, 0.0f, 1.0f);
    // Either leaning past the budget (g) or steering more than halfway against the lean (k2) calls
    // for the push. A lean 0.125 rad over budget gives g = 0.5, steer 0.75 against it gives k2 =
    // 0.5, and together they give 0.75 of f. With both at 0 the rider may hold the lean.
    const float push = f * (g + (1.0f - g) * k2);
    if (push == 0.0f)
        return;
    dBodyID frame = r->bodies[body_frame];
    float up[3];
    body_axis(frame, 1, up);
    // up[1] is the cosine of the frame's tilt, so 0.707 is about 45 degrees. Beyond that the push
    // is purely vertical in world axes, applied 2.25 up the frame's own axis, where the tilt
    // itself supplies the lever arm.
    if (up[1] >= 0.707f) {
        dBodyAddForceAtRelPos(frame, 0.0, 0.125f * std::fabs(push), 0.0, 0.0, 2.25, 0.0);
        dBodyAddRelForceAtRelPos(frame, push, 0.0, 0.0, 0.0, 2.25, 0.0);
    } else {
        dBodyAddForceAtRelPos(frame, 0.0, std::fabs(push), 0.0, 0.0, 2.25, 0.0);
    }
}

}  // namespace

// Grows with squared speed in stages: 0 at rest, a curve toward roll_limit_angle up to
// dab_base_speed, then a straight climb to two_pi_f at max_dab_speed.
float lean_budget(const rider* r, float s2, int p) {
    const float a = r->roll_limit_angle;
    const float d = r->max_dab_speed * r->max_dab_speed;
    if (s2 <= 0.0f)
        return 0.0f;
    // The stability steering is unlimited from max_dab_speed on, the dab assist only above it.
    if (p == 4 ? s2 >= d : s2 > d)
        return two_pi_f;
    if (s2 <= dab_base_speed * dab_base_speed) {
        const float rest = 1.0f - clampf(s2 / d, 0.0f, 1.0f);
        // A larger p makes the curve rise sooner. Where s2 is half of d, p = 4 gives 1 - 1/16,
        // about 0.94 of a, while p = 32 gives practically all of it.
        return a * (1.0f - std::pow(rest, float(p)));
    }
    const float base2 = dab_base_speed * dab_base_speed;
    // The earlier returns leave only base2 < s2 <= d here, so the divisor is positive.
    return a + (two_pi_f - a) * clampf((s2 - base2) / (d - base2), 0.0f, 1.0f);
}

// Adds a self-correcting part to the part the rider steers. Call it once per tick: a second call
// while rolling would decay the landing damping twice.
float stability_torque(rider* r, const steering_sense& s) {
    float direct = r->steering_strength * r->steer * r->direct_steering;
    float correct;
    if (!s.rolling) {
        r->landing_damping_multiplier = r->land_damping_factor;
        correct = -50.0f * s.steer_angle;
        if (!(r->rider_options & option_air_steering))
            direct = 0.0f;
    } else {
        // Damping takes the multiplier before it decays, so the first rolling tick gets the full
        // land_damping_factor. With factor 3 and falloff 0.5 each tick then removes 2 *
        // tick_length / 0.5, reaching 1 once the ticks add up to 0.5.
        float damping = s.roll_rate * r->roll_damping * r->landing_damping_multiplier;
        if (r->landing_damping_multiplier > 1.0f) {
            if (r->land_damping_falloff == 0.0f)
                r->landing_damping_multiplier = 1.0f;
            else
                r->landing_damping_multiplier =
                    std::max(1.0f, r->landing_damping_multiplier -
                                       (r->land_damping_factor - 1.0f) * tick_length / r->land_damping_falloff);
        }
        float leveling = r->leveling * s.lean;
        // Slow riding weakens both terms, from slow_damping_factor at standstill to full at
        // slow_damping_speed; factor 0.5 at half that speed gives 0.75. A slow_damping_speed of 0
        // never enters, so nothing divides by zero.
        if (s.speed < r->slow_damping_speed) {
            const float g = r->slow_damping_factor +
                            (1.0f - r->slow_damping_factor) * clampf(s.speed / r->slow_damping_speed, 0.0f, 1.0f);
            leveling *= g;
            damping *= g;
        }
        const bool rolling_further = (s.lean >= 0.0f) == (s.roll_rate >= 0.0f);
        // Extra damping resists only a roll that deepens a lean already past the limit: limit 0.5,
        // factor 4 and lean 0.75 double it.
        if (rolling_further && std::fabs(s.lean) > r->roll_limit_angle)
            damping *= (std::fabs(s.lean) - r->roll_limit_angle) * r->roll_limit_factor + 1.0f;
        correct = leveling + damping;
        if (r->direct_steering < 1.0f) {
            const float target = -r->steer * lean_budget(r, s.speed * s.speed, 4);
            // e is the roll rate that would close the lean error; the limit below allows 2.5 times
            // more of it toward upright than away.
            const float e = 2.5f * (target - s.lean);
            const bool toward_upright = s.lean >= 0.0f ? e < 0.0f : e >= 0.0f;
            const float limit = toward_upright ? 9.817477f : 3.926991f;
            const float rate = clampf(e, -limit, limit);
            // Together with the next line this makes a dead band of 0.125 rad/s around the wanted
            // rate. For rate 1 and roll_rate 0.75, dc is 0.125 and u = 4 * (0.75 - 0.875) = -0.5.
            const float dc = clampf(rate - s.roll_rate, -0.125f, 0.125f);
            const float u = clampf(4.0f * (s.roll_rate - (rate - dc)), -1.0f, 1.0f);
            const float lean_term = r->steering_strength * u;
            // direct already holds one factor of direct_steering, so at 0.5 the raw steer counts a
            // quarter and the lean term half.
            direct = lean_term + (direct - lean_term) * r->direct_steering;
        }
    }
    // A rider just blamed for a collision gets the correction weakened, or reversed below 200.
    const float c = r->crash_immunity;
    // At 0 the correction is fully reversed, at 100 half reversed, at 200 gone, at 600 back to
    // half and from 1000 whole. The rider's direct part is untouched.
    if (c < 200.0f)
        correct *= clampf(c * 0.005f, 0.0f, 1.0f) - 1.0f;
    else if (c < 1000.0f)
        correct *= clampf((c - 200.0f) * 0.00125f, 0.0f, 1.0f);
    return clampf(1.5f * (correct + direct), -r->max_steering_force, r->max_steering_force);
}

void stability_controller_step(rider* r) {
    dBodyID frame = r->bodies[body_frame];
    steering_sense s;
    s.lean = body_lean_angle(frame);
    s.roll_rate = frame_roll_rate(r);
    s.speed = std::sqrt(frame_speed_squared(r));
    // Rolling backwards never counts.
    s.rolling = r->front_contact.depth > 0.0f &&
                dJointGetHingeAngleRate(r->joints[joint_front_axle]) > pi_f / 4.0f;
    s.steer_angle = float(dJointGetHingeAngle(r->joints[joint_steering]));
    apply_steering_torque(r, stability_torque(r, s));
}

void arcade_controller_step(rider* r) {
    dBodyID frame = r->bodies[body_frame];
    const float lean = body_lean_angle(frame);
    const float k = clampf((r->roll_damping - 40.0f) * 0.025f, 0.0f, 1.0f);
    const float target = -(pi_f / 4.0f) * r->steer;
    // Roll speed follows the lean error up to 0.0625 rad and is constant beyond: 1.5 rad/s with
    // roll_damping at 40 or less, 1 rad/s from 80 up.
    float w = 16.0f * (1.5f - 0.5f * k) * std::min(std::fabs(lean - target), 0.0625f);
    if (!(target > lean))
        w = -w;
    float axis[3];
    body_axis(frame, 2, axis);
    frame_axis_motor(r, axis, w, 1000.0f);

    apply_steering_torque(r, steering_controller(r, front_slip_angle(r) - 0.5f * r->steer) * r->steering_strength);

    // Drag on a point far behind the bike turns it into its direction of travel like a vane.
    dVector3 pv;
    // The velocity comes back in world axes and the force is given in world axes at the same body
    // point, so the negative sign makes it a true drag.
    dBodyGetRelPointVel(frame, 0.0, 0.0, 20.0, pv);
    dBodyAddForceAtRelPos(frame, -0.25 * pv[0], -0.25 * pv[1], -0.25 * pv[2], 0.0, 0.0, 20.0);
}

// The frame takes the exact opposite of the wheel's torque, so steering adds no net torque to the
// bike as a whole. The axis is fixed in the frame and must be turned into world axes for
// dBodyAddTorque.
void apply_steering_torque(rider* r, float torque) {
    float axis[3];
    steering_axis(r, axis);
    dVector3 world;
    dBodyVectorToWorld(r->bodies[body_frame], axis[0], axis[1], axis[2], world);
    dBodyAddTorque(r->bodies[body_front_wheel], world[0] * torque, world[1] * torque, world[2] * torque);
    dBodyAddTorque(r->bodies[body_frame], -world[0] * torque, -world[1] * torque, -world[2] * torque);
}

float front_slip_angle(const rider* r) {
    float a[3];
    steering_axis(r, a);
    // The fork's own heading across the steering axis, in the plane of the bike.
    const float g[3] = {0.0f, -a[2], a[1]};
    const dReal* v = dBodyGetLinearVel(r->bodies[body_front_wheel]);
    dVector3 own;
    dBodyVectorFromWorld(r->bodies[body_fork_upper], v[0], v[1], v[2], own);
    float w[3];
    to_float3(own, w);
    const float along = dot3(w, g);
    const float side = w[0];
    if (along * along + side * side <= 1.0f)
        return 0.0f;
    return -std::atan2(side, -along);
}

float steering_servo(float target, float angle, float rate) {
    const float e = clampf(target - angle, -0.25f, 0.25f);
    const float band = 1.0f / 32.0f;
    const float e2 = e < 0.0f ? std::min(e + band, 0.0f) : std::max(e - band, 0.0f);
    const float d = 8.0f * e2 - rate;
    const float small = 1.0f / 2400.0f;
    float d2 = 0.0f;
    if (d >= 0.0f && d - small >= 0.0f)
        d2 = d - small;
    else if (d < 0.0f && d + small <= 0.0f)
        d2 = d + small;
    return clampf(0.5f * d2, -2.0f / 3.0f, 2.0f / 3.0f);
}

float steering_controller(const rider* r, float target) {
    const float angle = float(dJointGetHingeAngle(r->joints[joint_steering]));
    const float rate = float(dJointGetHingeAngleRate(r->joints[joint_steering]));
    return steering_servo(target, angle, rate);
}

void rider_target_point(const rider* r, int depth, float out[3]) {
    if (r->personality_index != 0) {
        const int count = r->robot_line.count;
        if (r->target_index < count && count > 0) {
            // A negative target_index is raised to the first point; one past the end has already
            // gone to the gate instead.
            const int index = std::clamp(r->target_index, 0, count - 1);
            copy_point(*static_cast<const line_point*>(growable_array_at(&r->robot_line, index)), out);
            return;
        }
        gate_fallback(r, out);
        return;
    }
    const course* c = &r->world->track.timing;
    // Ends the recursion below: after the current section and the next, the gate centre serves.
    if (depth > 1) {
        gate_fallback(r, out);
        return;
    }
    const int32_t section = line_pool_block(c, count_timed_gates(c, r->gates_passed) + depth);
    const recorded_line* line = best_line(c, section);
    if (!line || line->point_count < 2) {
        gate_fallback(r, out);
        return;
    }
    float pos[3];
    frame_position(r, pos);
    int nearest = 0;
    float nearest_d2 = 0.0f;
    for (int i = 0; i < line->point_count; i++) {
        const line_point& p = line->points[i];
        const float dx = p.x - pos[0], dy = p.y - pos[1], dz = p.z - pos[2];
        const float d2 = dx * dx + dy * dy + dz * dz;
        if (i == 0 || d2 < nearest_d2) {
            nearest = i;
            nearest_d2 = d2;
        }
    }
    // Nothing lies ahead on this line, so the search starts over on the next section's line.
    if (nearest == line->point_count - 1) {
        rider_target_point(r, depth + 1, out);
        return;
    }
    if (nearest + 4 < line->point_count) {
        copy_point(line->points[nearest + 4], out);
        return;
    }
    const recorded_line* next = best_line(c, line_pool_block(c, count_timed_gates(c, r->gates_passed) + depth + 1));
    if (!next) {
        copy_point(line->points[nearest], out);
        return;
    }
    // The four-point lead carries over into the next line: nearest 8 of 10 points gives index 8 +
    // 4 - 10 = 2. A shorter line yields its last point.
    copy_point(next->points[std::min(next->point_count - 1, nearest + 4 - line->point_count)], out);
}

// Only ever raises dab_blend, at a pace that fills it from 0 in an eighth of a second; every early
// return before that leaves it as it was.
void dab_assist_step(rider* r) {
    if (r->crash_timer > 0) {
        r->dab_blend = std::min(1.0f, r->dab_blend + 8.0f * tick_length);
        return;
    }
    if (r->sit_dab == 0.0f)
        return;
    if (r->front_contact.depth <= 0.0f && !rider_body_near_ground(r))
        return;
    const float s2 = frame_speed_squared(r);
    if (s2 > r->max_dab_speed * r->max_dab_speed)
        return;
    const float lean = body_lean_angle(r->bodies[body_frame]);
    const float abs_lean = std::fabs(lean);
    const bool both_down = r->front_contact.depth > 0.0f && r->rear_contact.depth > 0.0f;
    // Above dab_base_speed a dab needs both wheels down and a lean of at least 33.75 degrees.
    if (s2 > dab_base_speed * dab_base_speed && !(both_down && abs_lean >= 3.0f * pi_f / 16.0f))
        return;
    r->dab_blend = std::min(1.0f, r->dab_blend + 8.0f * tick_length);
    if (r->rider_options & option_arcade_physics)
        return;
    if (s2 >= walk_speed * walk_speed) {
        if (r->crash_immunity < 40.0f)
            return;
    } else if (abs_lean > pi_f / 8.0f && abs_lean < 7.0f * pi_f / 20.0f && !r->world->track.timing.checkpoints.empty() &&
               !r->world->track.timing.lap_sequence.empty() && r->gates_passed > 0 &&
               !r->finished && !rider_finished(r) && (r->rider_options & option_dab_when_stopped) &&
               r->back_up <= 0.125f) {
        if (!stopped_bike_turn(r))
            return;
    }
    lean_assist(r, lean, s2);
}
