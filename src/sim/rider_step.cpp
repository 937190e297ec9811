/*
 * Applies one tick of forces to a rider's bodies for the world step that follows. The step settles
 * the crash state first, then expresses springs, suspension, steering and drivetrain as one-tick
 * contact joints, as motor limits on the lasting joints, or as plain body torques. The sit/dab
 * blend and the two brake inputs carry the low-speed rules to the later stages: they are
 * overridden early, read on the way and put back before the feet step. The joint feedback summed
 * near the end comes from the previous world step, so the order of the calls matters.
 */
#include "sim/rider_step.h"

#include <algorithm>
#include <cmath>

#include "platform/vec.h"
#include "sim/body_floats.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/world.h"

namespace {

float speed_squared(dBodyID body) {
    float v[3];
    to_float3(dBodyGetLinearVel(body), v);
    return dot3(v, v);
}

// The race tick folded into 0..m-1 (the clock may start below zero).
int tick_mod(const rider* r, int m) {
    // In C++ the remainder keeps the sign of the tick: -1 with m = 128 gives -1, lifted here to
    // 127. Without that, a tick below zero would index before the start of the velocity history.
    const int k = r->world->race.current_tick % m;
    return k < 0 ? k + m : k;
}

// World position of the seat point, the frame point where the rider body's origin rests.
void seat_point(const rider* r, float out[3]) {
    float offset[3];
    sub3(r->info.rider_position, r->info.frame_position, offset);
    body_point(r->bodies[body_frame], offset, out);
}

// Step 4: the crash phase, while crash_timer > 0.
void crash_phase(rider* r) {
    dBodyID body = r->bodies[body_rider];
    // The countdown runs only while the thrown rider is slower than 2 ft/s (4 when squared); at
    // higher speed the timer stands still and the crash constraints act instead.
    if (speed_squared(body) >= 4.0f)
        rider_crash_constraints(r);
    else
        r->crash_timer--;
    if (r->crash_timer <= 511)
        rider_remount_step(r);
    // The body is put on the seat point and given the frame's rotation before the mount is
    // attached, so that the joint does not start out with two bodies lying apart. With the timer
    // at 0 the rest of this same tick treats him as riding.
    if (r->crash_timer == 0) {
        float q[3];
        seat_point(r, q);
        dBodySetPosition(body, q[0], q[1], q[2]);
        dBodySetRotation(body, dBodyGetRotation(r->bodies[body_frame]));
        dJointAttach(r->joints[joint_rider_mount], body, r->bodies[body_frame]);
    }
}

// Step 6: walking backwards, and holding a stopped bike for the dab.
void low_speed_overrides(rider* r) {
    dBodyID frame = r->bodies[body_frame];
    float v[3];
    to_float3(dBodyGetLinearVel(frame), v);
    const float s2 = dot3(v, v);
    if (r->back_up > 0.0f && s2 < walk_speed * walk_speed) {
        r->sit_dab = r->crash_timer > 0 ? 0.0f : 1.0f;
        const int k = tick_mod(r, 128);
        float z[3], target[3];
        body_axis(frame, 2, z);
        // The pace swings between 0 and 4 ft/s. Dividing by 127 makes k = 127 a full turn, so the
        // last tick of the cycle has the same pace as the first, 2 ft/s.
        const float pace = 2.0f * (1.0f + std::sin(float(k) * (2.0f * pi_f / 127.0f)));
        scale3(z, pace, target);
        pull_to_velocity(frame, 2000.0f, target);
        const float up[3] = {0.0f, 1.0f, 0.0f};
        frame_axis_motor(r, up, -r->steer * (pi_f / 4.0f), 2000.0f);
        return;
    }
    if (!(r->rider_options & option_dab_when_stopped) || s2 > r->max_dab_speed * r->max_dab_speed)
        return;
    const bool idle = r->throttle == 0.0f || r->clutch == 0.0f;
    if (!(idle || s2 < walk_speed * walk_speed || std::fabs(body_lean_angle(frame)) > pi_f / 16.0f))
        return;
    // The blend is 1 at rest and falls linearly to 0 at max_dab_speed: with a limit of 15 ft/s, a
    // speed of 6 gives (6 - 15) / -15 = 0.6. A larger sit_dab already held by the rider wins.
    float f = clampf((std::sqrt(s2) - r->max_dab_speed) / (0.0f - r->max_dab_speed), 0.0f, 1.0f);
    f = std::max(f, r->sit_dab);
    if (r->crash_timer > 0)
        f = 0.0f;
    r->sit_dab = clampf(f, 0.0f, 1.0f);
    // The bike is held only with both wheels on the ground and no drive, since a pull toward zero
    // velocity would otherwise fight the engine or hang the bike in the air.
    if (s2 < walk_speed * walk_speed && idle && r->front_contact.depth > 0.0f && r->rear_contact.depth > 0.0f) {
        r->front_brake_input = 1.0f;
        r->rear_brake_input = 1.0f;
        const float still[3] = {0.0f, 0.0f, 0.0f};
        pull_to_velocity(frame, 1000.0f, still);
    }
}

// Step 7: the two springs holding the rider body at the seat, fore-and-aft and up-and-down.
void rider_springs(rider* r) {
    dBodyID frame = r->bodies[body_frame];
    dBodyID body = r->bodies[body_rider];
    float y[3], z[3], q[3], p[3], e[3], n[3];
    body_axis(frame, 1, y);
    body_axis(frame, 2, z);
    seat_point(r, q);
    to_float3(dBodyGetPosition(body), p);
    sub3(q, p, e);
    const float ez = dot3(e, z);
    const float ey = dot3(e, y);

    // The fore-and-aft target follows the rider's height as well as his lean: ey grows as he sinks
    // below the seat point, and the dab blend raises its share from one half to the whole.
    const float t = clampf((0.5f * r->sit_dab + 0.5f) * ey - r->lean, -0.75f, 0.75f);
    float d = ez - t;
    float k = 2500.0f, c = 2500.0f;
    if (ez >= -0.75f && ez <= 0.75f) {
        // Inside 0.75 ft the spring stiffens with the error: rider_zspring 1 and an error of 0.2
        // give 600 + 20 = 620. It has no damping here because the mount's suspension axis supplies
        // it. Outside that range the stiff 2500 pair acts as a stop.
        k = 600.0f * r->rider_zspring + 100.0f * std::fabs(d);
        c = 0.0f;
    }
    if (k > 0.0f) {
        scale3(z, d >= 0 ? 1.0f : -1.0f, n);
        spring_contact(r->world, body, frame, p, n, std::fabs(d), k, c);
    }

    // The error is zero at ey = 0.5 x sit_dab - 0.125, so the rider rests 0.125 ft above the seat
    // point when sit_dab is 0 and 0.375 ft below it when it is 1.
    d = ey + 0.125f - 0.5f * r->sit_dab;
    k = c = 2500.0f;
    if (ey >= -0.75f && ey <= 0.5f) {
        k = 400.0f * r->rider_yspring;
        c = 100.0f * r->rider_ydamping;
    }
    if (k + c > 0.0f) {
        scale3(y, d >= 0 ? 1.0f : -1.0f, n);
        spring_contact(r->world, body, frame, p, n, std::fabs(d), k, c);
    }
}

// Step 9: fork spring, preload, damping and the air spring of the sealed legs.
void fork_force(rider* r) {
    dJointID slide = r->joints[joint_fork_slide];
    const float travel = r->info.fork_travel;
    const float pos = float(dJointGetSliderPosition(slide));
    const float rate = float(dJointGetSliderPositionRate(slide));
    // The slider position goes negative as the fork compresses, so a negative rate means
    // compression and picks that damping.
    const float c = rate < 0.0f ? r->fork_compression : r->fork_rebound;
    const float x = clampf(-pos, 0.0f, travel);
    // The sealed air shortens from air to air - x. With travel 1, oil level 0.5 and x = 0.75 the
    // ratio is 1.5 / 0.75, which less 1 leaves one full unit of air force. A positive oil level
    // keeps the divisor above zero at full travel.
    const float air = travel + r->fork_oil_level;
    const float f = r->fork_spring * (r->fork_preload - pos) - c * rate + 82.4616928f * (air / (air - x) - 1.0f);
    // The force fades in over the first 1/32 of the travel and is zero at full extension, so the
    // fork does not push against its own end stop.
    const float fade = clampf(-32.0f * pos / travel, 0.0f, 1.0f);
    slider_force_motor(slide, f * fade);
}

// Step 10: shock spring and damping through the linkage, as a torque about the pivot.
void shock_torque(rider* r) {
    dJointID pivot = r->joints[joint_swingarm_pivot];
    const float theta = float(dJointGetHingeAngle(pivot));
    const float omega = float(dJointGetHingeAngleRate(pivot));
    const float a = r->info.swingarm_max_angle;
    const float l1 = r->info.linkage_ratio_extended;
    const float l2 = r->info.linkage_ratio_compressed;
    const float u = -theta / a;
    const float slope = (l2 - l1) / a;
    const float leverage = l1 + slope * u;
    // Shock travel is the integral of the leverage over u, so a change to the leverage line has to
    // be made in both expressions.
    const float travel = l1 * u + 0.5f * u * slope * u;
    const float c = omega < 0.0f ? r->shock_compression : r->shock_rebound;
    // Leverage enters the damping twice: once to turn the swing rate into shock speed, once to
    // turn the shock's force back into torque.
    const float t = (travel + r->shock_preload) * r->shock_spring * leverage - c * omega * leverage * leverage;
    const float fade = clampf(-32.0f * theta / a, 0.0f, 1.0f);
    hinge_force_motor(pivot, t * fade);
}

// Step 13: damps the front wheel's spin across its axle (the steering), wheel against frame.
void steering_damping(rider* r) {
    dBodyID wheel = r->bodies[body_front_wheel];
    float a[3], w[3];
    body_axis(wheel, 0, a);
    to_float3(dBodyGetAngularVel(wheel), w);
    // For an axle along x and a spin of (50, 2, 0), aw is 50 and the torque is (0, -2, 0) x
    // damping: rolling is not braked, only the turn across the axle.
    const float aw = dot3(a, w);
    // The spin less its part along the axle, damped.
    const vec3 tau = (to_vec3(a) * aw - to_vec3(w)) * r->steering_damping;
    dBodyAddTorque(wheel, tau.x, tau.y, tau.z);
    dBodyAddTorque(r->bodies[body_frame], -tau.x, -tau.y, -tau.z);
}

}  // namespace

void spring_contact(race_world* w, dBodyID a, dBodyID b, const float pos[3], const float normal[3], float depth,
                    float k, float c) {
    float erp, cfm;
    spring_contact_params(k, c, &erp, &cfm);
    add_contact_joint(w, a, b, pos, normal, depth,
                      {.mode = 0, .mu = 0.0f, .mu2 = 0.0f, .erp = erp, .cfm = cfm, .fdir1 = nullptr});
}

dJointID frame_axis_motor(const rider* r, const float axis[3], float velocity, float fmax) {
    dJointID motor = dJointCreateAMotor(r->world->ode, r->world->contacts);
    dJointAttach(motor, r->bodies[body_frame], nullptr);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(motor, dParamVel, velocity);
    dJointSetAMotorParam(motor, dParamFMax, fmax);
    return motor;
}

// The motor works at its force limit as long as the slide stays short of 1000 in that direction.
// The settings stay on the joint after the step, so a fresh value is needed each tick; zero
// switches the motor off.
void slider_force_motor(dJointID joint, float f) {
    dJointSetSliderParam(joint, dParamVel, f >= 0.0f ? 1000.0 : -1000.0);
    dJointSetSliderParam(joint, dParamFMax, std::fabs(f));
}

void hinge_force_motor(dJointID joint, float t) {
    dJointSetHingeParam(joint, dParamVel, t >= 0.0f ? 1000.0 : -1000.0);
    dJointSetHingeParam(joint, dParamFMax, std::fabs(t));
}

void rider_physics_step(rider* r, int simulate) {
    if (!simulate) {
        for (dBodyID body : r->bodies) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
        return;
    }

    // Immunity drifts back to 1000 from either side. From 0 it needs 160 ticks to reach 40 and
    // another 240 to reach 1000.
    if (r->crash_immunity < 1000.0f)
        r->crash_immunity = std::min(1000.0f, r->crash_immunity + (r->crash_immunity < 40.0f ? 0.25f : 4.0f));
    else if (r->crash_immunity > 1000.0f)
        r->crash_immunity = std::max(1000.0f, r->crash_immunity - 1.0f);

    rider_ejection_check(r);
    // The timer is read after the ejection check, so a crash that begins in this tick gets its
    // crash phase at once.
    if (r->crash_timer > 0)
        crash_phase(r);

    // The overrides below hold for this step only.
    const float saved_sit_dab = r->sit_dab;
    const float saved_front_brake = r->front_brake_input;
    const float saved_rear_brake = r->rear_brake_input;
    low_speed_overrides(r);

    rider_springs(r);
    // The mount's suspension axis is a pure damper; the springs above hold the rider in place.
    dJointSetHinge2Param(r->joints[joint_rider_mount], dParamSuspensionERP, 0.0);
    // With an ERP of 0 the axis has no spring, and the CFM is the inverse of its damping. The
    // added 5 keeps the divisor positive when rider_zdamping is 0, giving 0.2.
    dJointSetHinge2Param(r->joints[joint_rider_mount], dParamSuspensionCFM, 1.0f / (30.0f * r->rider_zdamping + 5.0f));
    fork_force(r);
    shock_torque(r);

    if (r->rider_options & option_arcade_physics)
        arcade_controller_step(r);
    else if (r->crash_timer <= 0)
        stability_controller_step(r);

    drivetrain_step(r);
    steering_damping(r);
    cancel_joint_net_force(r);
    dab_assist_step(r);

    // Restored before the feet step, so that the decay of the dab works on the lasting value and
    // not on this tick's override.
    r->sit_dab = saved_sit_dab;
    r->front_brake_input = saved_front_brake;
    r->rear_brake_input = saved_rear_brake;

    rider_feet_step(r);
    to_float3(dBodyGetLinearVel(r->bodies[body_rider]), r->rider_velocity_history[tick_mod(r, 4)]);
}

void cancel_joint_net_force(rider* r) {
    // The feedback is filled by the world step; before tick 2 it holds nothing yet.
    if (r->world->race.current_tick < 2 || r->crash_timer > 0)
        return;
    const dReal* pf = dBodyGetPosition(r->bodies[body_frame]);
    double force[3] = {0, 0, 0}, torque[3] = {0, 0, 0};
    for (int j = 0; j < rider_joint_count; j++) {
        dBodyID b1 = dJointGetBody(r->joints[j], 0);
        dBodyID b2 = dJointGetBody(r->joints[j], 1);
        // A joint without two bodies ends the whole correction before anything is applied, as a
        // partial sum would itself push the bike.
        if (!b1 || !b2)
            return;
        const dJointFeedback& fb = r->joint_feedback[j];
        const dReal* p1 = dBodyGetPosition(b1);
        const dReal* p2 = dBodyGetPosition(b2);
        const double d1[3] = {p1[0] - pf[0], p1[1] - pf[1], p1[2] - pf[2]};
        const double d2[3] = {p2[0] - pf[0], p2[1] - pf[1], p2[2] - pf[2]};
        for (int i = 0; i < 3; i++) {
            // Feedback torques are about each body's own centre, so the moment of each force about
            // the frame's position is added: the cross product of the lever arm and the force.
            const int a = (i + 1) % 3, b = (i + 2) % 3;
            force[i] += fb.f1[i] + fb.f2[i];
            torque[i] += fb.t1[i] + fb.t2[i] + (d1[a] * fb.f1[b] - d1[b] * fb.f1[a]) + (d2[a] * fb.f2[b] - d2[b] * fb.f2[a]);
        }
    }
    dBodyAddForce(r->bodies[body_frame], -force[0], -force[1], -force[2]);
    dBodyAddTorque(r->bodies[body_frame], -torque[0], -torque[1], -torque[2]);
}

// ---- the tethers the crash code uses ----

void tether_constraint(race_world* w, dBodyID body_a, const float a[3], dBodyID body_b, const float b[3],
                       float length) {
    float pa[3], pb[3], d[3];
    body_point(body_a, a, pa);
    body_point(body_b, b, pb);
    sub3(pb, pa, d);
    const float dd = dot3(d, d);
    // Two points that coincide also return here, even at length 0, so the normal passed on is
    // never zero. The contact pulls a toward b by the overshoot alone: 2.5 ft apart on a 2 ft
    // tether gives a depth of 0.5.
    if (dd <= length * length)
        return;
    // The normal is d itself, not scaled to unit length.
    spring_contact(w, body_a, body_b, pa, d, std::sqrt(dd) - length, 5000.0f, 500.0f);
}
