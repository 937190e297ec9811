// The drivetrain: an engine whose speed the game integrates itself, the throttle-blended torque
// curves, the gearbox with its automatic shift, the clutch as a torsion spring and damper
// between the engine and the rear wheel, and the two brakes as axle motors.
#include <algorithm>
#include <cmath>

#include "platform/vec.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/world.h"

namespace {

float contact_slip_squared(const wheel_contact& c) {
    return dot3(c.point_velocity, c.point_velocity);
}

// Overall reduction of the current gear: engine turns per rear-wheel turn.
float overall_ratio(const rider* r) {
    return r->info.gear_ratios[r->gear] * r->info.primary_ratio * r->final_drive;
}

// Brings an angle into [-pi, pi]; a runaway value is folded at once rather than by looping.
float wrap_angle(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    if (std::fabs(a) > 8.0f * pi_f)
        a = std::remainder(a, two_pi_f);
    while (a > pi_f)
        a -= two_pi_f;
    while (a < -pi_f)
        a += two_pi_f;
    return a;
}

void automatic_shift(rider* r) {
    if (!(r->rider_options & option_auto_shift))
        return;
    if (!(dJointGetHingeAngle(r->joints[joint_swingarm_pivot]) < -0.01))
        return;
    if (r->world->race.current_tick % 32 != 0)
        return;
    if (r->rear_contact.depth > 0.0f && contact_slip_squared(r->rear_contact) > 4.0f)
        return;
    const double wheel_rpm = dJointGetHingeAngleRate(r->joints[joint_rear_axle]) * overall_ratio(r) * rads_to_rpm;
    int g = r->gear;
    if (wheel_rpm < r->info.shift_down_rpm)
        g = std::clamp(r->gear - 1, 0, gear_count - 1);
    else if (wheel_rpm > r->info.shift_up_rpm)
        g = std::clamp(r->gear + 1, 0, gear_count - 1);
    else
        return;
    while (g > 0 && r->info.gear_ratios[g] <= 0.0f)
        g--;
    r->gear = g;
}

// Axle brake: a motor that holds the axle still with at most the given torque.
void set_brake(dJointID axle, float torque) {
    dJointSetHingeParam(axle, dParamVel, 0.0);
    dJointSetHingeParam(axle, dParamFMax, torque);
}

}  // namespace

float rider_engine_rpm(const rider* r) {
    return r->engine_speed * float(rads_to_rpm);
}

float rider_engine_torque(const rider* r) {
    const float rpm = r->engine_speed * 9.549296f;
    // Clamped as a float first so that a runaway speed never becomes an out-of-range index.
    float point = rpm * 0.002f + 0.5f;
    if (!(point >= 0.0f))
        point = 0.0f;
    const int i = int(std::min(point, float(torque_curve_points - 1)));
    const float closed = r->info.torque_closed[i];
    float tq = closed + (r->info.torque_open[i] - closed) * r->throttle;
    if ((r->rider_options & 0x02) && r->front_contact.depth <= 0.0f && r->rear_contact.depth > 0.0f) {
        dBodyID frame = r->bodies[body_frame];
        const dReal* w = dBodyGetAngularVel(frame);
        dVector3 own;
        dBodyVectorFromWorld(frame, w[0], w[1], w[2], own);
        if (float(own[0]) > -1.0f / 32.0f && tq >= 0.0f)
            tq = 0.0f;
    }
    return tq;
}

void drivetrain_step(rider* r) {
    automatic_shift(r);
    const float tq = rider_engine_torque(r);
    const float ratio = overall_ratio(r);
    dJointID rear_axle = r->joints[joint_rear_axle];

    float coupling = 0.0f;
    // A gear without a ratio cannot occur through the shift rules; it leaves the clutch open
    // rather than dividing by zero.
    if (ratio > 0.0f) {
        const float wheel_angle = float(dJointGetHingeAngle(rear_axle));
        float e = r->clutch_twist - wheel_angle;
        if (e > pi_f)
            e -= two_pi_f;
        else if (e < -pi_f)
            e += two_pi_f;

        const float rpm = r->engine_speed * float(rads_to_rpm);
        float c = r->clutch;
        if (rpm <= r->auto_clutch_rpms + 2000.0f)
            c = std::min(clampf((rpm - r->auto_clutch_rpms) / 2000.0f, 0.0f, 1.0f), r->clutch);
        const float wheel_rate = float(dJointGetHingeAngleRate(rear_axle));
        const float torque = (r->engine_speed - ratio * wheel_rate) * 0.75f + e * 7500.0f;
        // Engine braking is never cut by the automatic clutch.
        if (torque < 0.0f)
            c = r->clutch;
        const float limit = c * (pi_f / 4.0f);
        if (e > limit)
            r->clutch_twist = wheel_angle + limit;
        else if (e < -limit)
            r->clutch_twist = wheel_angle - limit;
        coupling = c * c * torque;
        dBodyAddRelTorque(r->bodies[body_rear_wheel], -coupling, 0, 0);
        dBodyAddRelTorque(r->bodies[body_frame], coupling, 0, 0);

        r->engine_speed = r->engine_speed + tick_length * (tq - coupling / ratio) / r->engine_inertia;
        r->clutch_twist = wrap_angle(r->clutch_twist + tick_length * r->engine_speed / ratio);
    } else {
        r->engine_speed = r->engine_speed + tick_length * tq / r->engine_inertia;
    }

    const int stop_front_brake = r->rider_options & 0x04;
    const bool front_down = r->front_contact.depth > 0.0f;
    const bool rear_down = r->rear_contact.depth > 0.0f;
    float front = r->brake_torque * r->front_brake_input;
    if ((r->rider_options & option_front_antilock) && front_down && contact_slip_squared(r->front_contact) > 4.0f)
        front = 0.0f;
    if (stop_front_brake && front_down && !rear_down)
        front = 0.0f;
    set_brake(r->joints[joint_front_axle], front);

    float rear = r->rear_brake_torque * r->rear_brake_input;
    if ((r->rider_options & option_rear_antilock) && rear_down && contact_slip_squared(r->rear_contact) > 4.0f)
        rear = 0.0f;
    set_brake(rear_axle, rear);
}
