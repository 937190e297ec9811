// Rider creation, reset, placement and freeing: the seven bodies and six joints of a bike and
// its rider in the physics world. Models and textures are loaded separately, so a rider can be
// simulated without a window.
#include "sim/rider.h"

#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "platform/vec.h"
#include "resources/util.h"
#include "sim/body_floats.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// A zero return from growable_array_init counts as running out of memory, so creation does not go
// on with an array that failed to initialise.
void make_array(growable_array* array, int32_t element_size) {
    if (!growable_array_init(array, element_size)) out_of_memory();
}

shape_instance* make_shape(const char* name) {
    // A missing shape is not fatal: the null is stored in the rider, creation goes on, and
    // free_rider later hands it to free, which accepts null.
    shape_instance* s = new_shape_instance(name);
    // Without its shape a part never touches the ground, statues or other riders.
    if (!s) log_printf("Warning: no collision shape %s\n", name ? name : "(none)");
    return s;
}

// ODE insists the centre of mass sits exactly at the body's origin; sums of symmetric parts
// leave rounding residue of about 1e-17 ft, which is removed here.
void set_centred_mass(dBodyID body, dMass* m) {
    m->c[0] = m->c[1] = m->c[2] = 0;
    dBodySetMass(body, m);
}

// The fork is modelled as two equal upright cylinders mirrored about the centre plane, then tilted
// onto the line between the two fork bodies. The upper and the lower fork body both get their mass
// from here.
void set_fork_mass(dBodyID body, const bike_info& b) {
    dMass total, leg;
    dMassSetZero(&total);
    // With a leg spacing of 0.8 ft each leg gets a radius of 0.1 ft and sits 0.4 ft to its side of
    // the centre.
    float radius = b.fork_leg_spacing / 8.0f;
    float length = b.fork_leg_length * 2.0f / 3.0f;
    for (int side = -1; side <= 1; side += 2) {
        // Direction 2 is ODE's y axis, so the legs stand upright until the rotation below tilts
        // them.
        dMassSetCylinderTotal(&leg, b.fork_mass / 2.0f, 2, radius, length);
        dMassTranslate(&leg, side * b.fork_leg_spacing / 2.0f, 0, 0);
        dMassAdd(&total, &leg);
    }
    float dy = b.fork_lower_position[1] - b.fork_upper_position[1];
    float dz = b.fork_lower_position[2] - b.fork_upper_position[2];
    dMatrix3 R;
    // Turning about x by this angle carries the y axis onto the fork line. Only the ratio counts,
    // so it does not matter which end the difference starts from: dy = -2, dz = -1 and dy = 2, dz
    // = 1 both give atan(0.5), about 0.46 rad.
    dRFromAxisAndAngle(R, 1, 0, 0, std::atan(dz / dy));
    dMassRotate(&total, R);
    set_centred_mass(body, &total);
}

// Two thin boxes lie along z, as long as the distance from pivot to rear axle and centred half the
// frame's width to each side, then get tilted onto the pivot-to-axle line.
void set_swingarm_mass(dBodyID body, const bike_info& b) {
    float w = b.frame_box[0];
    float d[3];
    sub3(b.rear_wheel.position, b.swingarm_pivot, d);
    float length = length3(d);
    dMass total, arm;
    dMassSetZero(&total);
    for (int side = -1; side <= 1; side += 2) {
        dMassSetBoxTotal(&arm, b.swingarm_mass, w / 4.0f, w / 4.0f, length);
        dMassTranslate(&arm, side * w / 2.0f, 0, 0);
        dMassAdd(&total, &arm);
    }
    dMatrix3 R;
    // A positive turn about x carries +z toward -y, hence the minus sign: an axle lying higher
    // than the pivot needs a negative angle.
    dRFromAxisAndAngle(R, 1, 0, 0, -std::atan(d[1] / d[2]));
    dMassRotate(&total, R);
    set_centred_mass(body, &total);
}

// The part of the rider's mass that the rider body does not carry is added to the frame. This and
// set_rider_body_mass must get the same share or the sum is no longer frame plus rider: with a
// share of 1/3, a rider of 6 and a frame of 15, the frame body gets 19 and the rider body 2.
void set_frame_mass(dBodyID body, const bike_info& b, float rider_share) {
    dMass m;
    dMassSetBoxTotal(&m, (1.0f - rider_share) * b.rider_mass + b.frame_mass, b.frame_box[0],
                     b.frame_box[1], b.frame_box[2]);
    dBodySetMass(body, &m);
}

void set_rider_body_mass(dBodyID body, const bike_info& b, float rider_share) {
    dMass m;
    // The fixed radius of 1 affects only the rider body's resistance to turning, not its mass.
    dMassSetSphereTotal(&m, rider_share * b.rider_mass, 1.0);
    dBodySetMass(body, &m);
}

// Rest position of each body, by body index.
const float* rest_position(const rider* r, int index) {
    // The returned pointers lead into the rider's own catalogue copy, so r->info must be filled
    // before the first call and they stay good only as long as the rider does.
    const bike_info& b = r->info;
    switch (index) {
        case body_frame: return b.frame_position;
        case body_front_wheel: return b.front_wheel.position;
        case body_rear_wheel: return b.rear_wheel.position;
        case body_fork_upper: return b.fork_upper_position;
        case body_fork_lower: return b.fork_lower_position;
        case body_swingarm: return b.swingarm_position;
        default: return b.rider_position;
    }
}

void make_joints(rider* r) {
    const bike_info& b = r->info;
    dBodyID* body = r->bodies;
    float steer_axis[3];
    // The steering hinge and the fork slider share this line, so the fork turns about the same
    // direction it slides along. It need not be unit length, since ODE normalises joint axes.
    sub3(b.fork_upper_position, b.fork_lower_position, steer_axis);

    // ODE keeps anchors and axes relative to the bodies as they are at the time they are set,
    // so every joint is attached first and set up in the rest pose.
    dJointID j = dJointCreateHinge(r->world->ode, 0);
    // The order of the two bodies decides the sign of the angles and positions ODE reports, so
    // swapping them in a joint would also mirror its stops.
    dJointAttach(j, body[body_fork_lower], body[body_front_wheel]);
    dJointSetHingeAnchor(j, b.front_wheel.position[0], b.front_wheel.position[1],
                         b.front_wheel.position[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    r->joints[joint_front_axle] = j;

    j = dJointCreateHinge(r->world->ode, 0);
    dJointAttach(j, body[body_swingarm], body[body_rear_wheel]);
    dJointSetHingeAnchor(j, b.rear_wheel.position[0], b.rear_wheel.position[1],
                         b.rear_wheel.position[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    r->joints[joint_rear_axle] = j;

    j = dJointCreateHinge(r->world->ode, 0);
    dJointAttach(j, body[body_fork_upper], body[body_frame]);
    dJointSetHingeAnchor(j, b.fork_upper_position[0], b.fork_upper_position[1],
                         b.fork_upper_position[2]);
    dJointSetHingeAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
    // Hinge angles count from the pose in which the anchor and axis were set, so these stops allow
    // 45 degrees to either side of straight ahead.
    dJointSetHingeParam(j, dParamLoStop, -pi_f / 4.0f);
    dJointSetHingeParam(j, dParamHiStop, pi_f / 4.0f);
    r->joints[joint_steering] = j;

    j = dJointCreateSlider(r->world->ode, 0);
    dJointAttach(j, body[body_fork_upper], body[body_fork_lower]);
    dJointSetSliderAxis(j, steer_axis[0], steer_axis[1], steer_axis[2]);
    dJointSetSliderParam(j, dParamBounce, 0);
    // The rest pose is position 0 and also the high stop, so the slide can leave it only toward
    // negative values: with a travel of 1 ft it works between -1 and 0.
    dJointSetSliderParam(j, dParamLoStop, -b.fork_travel);
    dJointSetSliderParam(j, dParamHiStop, 0);
    r->joints[joint_fork_slide] = j;

    j = dJointCreateHinge(r->world->ode, 0);
    dJointAttach(j, body[body_swingarm], body[body_frame]);
    dJointSetHingeAnchor(j, b.swingarm_pivot[0], b.swingarm_pivot[1], b.swingarm_pivot[2]);
    dJointSetHingeAxis(j, 1, 0, 0);
    dJointSetHingeParam(j, dParamBounce, 0);
    // As on the fork, the rest pose is one end of the range, and the swingarm swings from it in
    // the negative direction only.
    dJointSetHingeParam(j, dParamLoStop, -b.swingarm_max_angle);
    dJointSetHingeParam(j, dParamHiStop, 0);
    r->joints[joint_swingarm_pivot] = j;

    // The mount's anchor lies 50 ft ahead, so the rider moves on a nearly straight path up and
    // back along axis 1 against the mount's suspension.
    j = dJointCreateHinge2(r->world->ode, 0);
    dJointAttach(j, body[body_rider], body[body_frame]);
    dJointSetHinge2Anchor(j, 0, b.rider_position[1], -50);
    const dReal axis1[3] = {0, 1, 1};
    const dReal axis2[3] = {1, 0, 0};
    dJointSetHinge2Axes(j, axis1, axis2);
    // Equal stops lock the turn about axis 1, which leaves the rider body the swing about axis 2
    // and the suspension movement along axis 1.
    dJointSetHinge2Param(j, dParamLoStop, 0);
    dJointSetHinge2Param(j, dParamHiStop, 0);
    r->joints[joint_rider_mount] = j;

    // ODE keeps only the pointer and writes the forces through it in each step, so the rider
    // record must not move in memory while its joints exist.
    for (int i = 0; i < rider_joint_count; ++i) dJointSetFeedback(r->joints[i], &r->joint_feedback[i]);
}

// New ODE bodies start unrotated, so setting the positions completes the rest pose that
// make_joints needs. This has to run first.
void make_bodies(rider* r) {
    const bike_info& b = r->info;
    for (int i = 0; i < rider_body_count; ++i) {
        r->bodies[i] = dBodyCreate(r->world->ode);
        const float* p = rest_position(r, i);
        dBodySetPosition(r->bodies[i], p[0], p[1], p[2]);
    }
    set_frame_mass(r->bodies[body_frame], b, 1.0f / 3.0f);
    set_wheel_mass(r->bodies[body_front_wheel], &b.front_wheel);
    set_wheel_mass(r->bodies[body_rear_wheel], &b.rear_wheel);
    set_fork_mass(r->bodies[body_fork_upper], b);
    set_fork_mass(r->bodies[body_fork_lower], b);
    set_swingarm_mass(r->bodies[body_swingarm], b);
    set_rider_body_mass(r->bodies[body_rider], b, 1.0f / 3.0f);
    // Finite rotation mode costs more per step but integrates fast spin more accurately, which
    // matters for bodies that turn as quickly as wheels.
    dBodySetFiniteRotationMode(r->bodies[body_front_wheel], 1);
    dBodySetFiniteRotationMode(r->bodies[body_rear_wheel], 1);
}

// The contact point, normal and depth keep the zeros of the fresh record, so a new wheel counts as
// off the ground until a contact is filled in.
void init_contact(wheel_contact* c, dBodyID body, const wheel_block& w) {
    c->body = body;
    c->axle[0] = 1.0f;
    c->axle[1] = c->axle[2] = 0.0f;
    c->ring_radius = w.ring_radius;
    c->tube_radius = w.tube_radius;
}

void put_body(dBodyID body, const float* p) {
    dBodySetPosition(body, p[0], p[1], p[2]);
    dMatrix3 identity;
    dRSetIdentity(identity);
    dBodySetRotation(body, identity);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    // ODE gathers forces and torques until the next step, so those added before the move are
    // dropped here and cannot kick the body in its new place.
    dBodySetForce(body, 0, 0, 0);
    dBodySetTorque(body, 0, 0, 0);
}

}  // namespace

void set_wheel_mass(dBodyID wheel, const wheel_block* w) {
    dMass total, part;
    dMassSetSphereTotal(&total, w->hub_mass, w->hub_radius);
    for (int k = 0; k < 16; ++k) {
        // The spheres stand 22.5 degrees apart in the y-z plane, around the x axle: k = 0 lies
        // along +y and k = 4, at 90 degrees, along +z.
        double angle = k * (M_PI / 8.0);
        dMassSetSphereTotal(&part, w->tire_mass / 16.0f, w->tube_radius);
        dMassTranslate(&part, 0, w->ring_radius * std::cos(angle), w->ring_radius * std::sin(angle));
        dMassAdd(&total, &part);
    }
    set_centred_mass(wheel, &total);
}

rider* create_rider(race_world* w, const char* bike_name, int slot, const char* number,
                    const char* body_texture, const char* head_texture, const char* bike_texture,
                    const char* wheel_texture) {
    const bike_info* row = bike_info_find(bike_name);
    if (!row) {
        row = bike_info_fallback(bike_name);
        console_printf("bike info for '%.20s' not found using '%.20s' instead",
                       bike_name ? bike_name : "", row->name);
    }

    // The record starts zeroed, so whatever is not set below begins as 0 or null.
    rider* r = static_cast<rider*>(xcalloc(1, sizeof(rider)));
    r->world = w;

    r->frame_shape = make_shape(row->frame_shape);
    r->fork_upper_shape = make_shape(row->fork_upper_shape);
    r->fork_lower_shape = make_shape(row->fork_lower_shape);
    r->swingarm_shape = make_shape(row->swingarm_shape);
    r->rider_shape = make_shape(row->rider_shape);
    r->front_wheel_shape = make_shape(row->front_wheel_shape);
    r->rear_wheel_shape = make_shape(row->rear_wheel_shape);

    r->body_texture_name = body_texture ? string_intern(body_texture) : nullptr;
    r->head_texture_name = head_texture ? string_intern(head_texture) : nullptr;
    r->bike_texture_name = bike_texture ? string_intern(bike_texture) : nullptr;
    r->wheel_texture_name = wheel_texture ? string_intern(wheel_texture) : nullptr;

    // At most seven characters are copied and the eighth byte ends the text, so "12345678" is kept
    // as "1234567". A null number leaves the text empty.
    if (number) std::strncpy(r->number, number, 7);
    r->number[7] = '\0';

    // The body, joint and setup functions below read r->info rather than the row, so the copy has
    // to be made before they run.
    r->info = *row;
    std::memset(r->info.reserved, 0, sizeof r->info.reserved);
    r->engine_inertia = row->engine_inertia;

    make_bodies(r);
    make_joints(r);
    init_contact(&r->front_contact, r->bodies[body_front_wheel], row->front_wheel);
    init_contact(&r->rear_contact, r->bodies[body_rear_wheel], row->rear_wheel);

    // The arrays must be set up before reset_rider_pose below, which empties them by their counts.
    make_array(&r->gate_ticks, sizeof(int));
    make_array(&r->path_buffers[0], sizeof(line_point));
    make_array(&r->path_buffers[1], sizeof(line_point));
    make_array(&r->robot_line, sizeof(line_point));

    init_bike_setup(r);
    dMass m;
    double total = 0;
    for (int i = 0; i < rider_body_count; ++i) {
        // The masses are read back from ODE, so the total matches what the world simulates,
        // including the way the helpers above split and combine the parts.
        dBodyGetMass(r->bodies[i], &m);
        total += m.mass;
    }
    r->total_mass = static_cast<float>(total);
    // This comes after the bodies, joints and arrays because it uses all three. It also gives the
    // fields whose neutral value is not zero, such as crash_immunity, their starting values.
    reset_rider_pose(r);
    r->slot = slot;
    return r;
}

void free_rider(rider* r) {
    if (!r) return;
    // Joints go first because ODE does not destroy a body's joints along with the body, and
    // because they still point at the feedback records inside the rider.
    for (int i = 0; i < rider_joint_count; ++i)
        if (r->joints[i]) dJointDestroy(r->joints[i]);
    for (int i = 0; i < rider_body_count; ++i)
        if (r->bodies[i]) dBodyDestroy(r->bodies[i]);
    growable_array_free(&r->gate_ticks);
    growable_array_free(&r->path_buffers[0]);
    growable_array_free(&r->path_buffers[1]);
    growable_array_free(&r->robot_line);
    shape_instance* shapes[] = {r->frame_shape,  r->fork_upper_shape,  r->fork_lower_shape,
                                r->swingarm_shape, r->front_wheel_shape, r->rear_wheel_shape,
                                r->rider_shape};
    // Only the instance record itself is released here, and free ignores the null of a shape that
    // could not be made.
    for (shape_instance* s : shapes) free(s);
    free(r);
}

void init_bike_setup(rider* r) {
    const bike_info& b = r->info;
    // Midpoint of a range: 20 to 60 gives 40.
    auto mid = [](float lo, float hi) { return lo + 0.5f * (hi - lo); };
    // Rear teeth over front teeth, so 48 and 12 give 4.0. The floor of 3 teeth on each keeps a
    // catalogue row with zero teeth from dividing by zero.
    r->final_drive = std::fmax(3.0f, b.rear_sprocket_teeth) / std::fmax(3.0f, b.countershaft_teeth);
    r->fork_compression = b.fork_compression_base;
    r->fork_rebound = b.fork_rebound_base;
    r->fork_spring = mid(b.fork_spring_min, b.fork_spring_max);
    r->fork_preload = mid(b.fork_preload_min, b.fork_preload_max);
    // Unlike the springs and preloads, which start in the middle of their ranges, the oil level
    // starts at the low end.
    r->fork_oil_level = b.fork_oil_level_min;
    r->shock_compression = b.shock_compression_base;
    r->shock_rebound = b.shock_rebound_base;
    r->shock_spring = mid(b.shock_spring_min, b.shock_spring_max);
    r->shock_preload = mid(b.shock_preload_min, b.shock_preload_max);
    r->rider_yspring = r->rider_ydamping = r->rider_zspring = r->rider_zdamping = 0.5f;
    r->roll_damping = 60.0f;
    r->leveling = 20.0f;
    r->roll_limit_factor = 10.0f;
    r->roll_limit_angle = pi_f / 4.0f;
    r->steering_damping = 45.0f;
    r->steering_strength = 75.0f;
    r->max_steering_force = 400.0f;
    r->direct_steering = 1.0f;
    r->slow_damping_speed = 0.0f;
    r->slow_damping_factor = 1.0f;
    r->land_damping_falloff = 0.25f;
    r->land_damping_factor = 2.0f;
    r->auto_clutch_rpms = 5000.0f;
    r->brake_torque = 250.0f;
    r->rear_brake_torque = 250.0f;
    r->max_dab_speed = 30.0f;
    r->rider_options = rider_options_default;
}

void reset_rider_pose(rider* r) {
    const bike_info& b = r->info;
    for (int i = 0; i < rider_body_count; ++i) put_body(r->bodies[i], rest_position(r, i));

    // The rider sits exactly at the seat with the frame's rotation before the mount is attached
    // again: ODE re-derives the joint's relative anchor from where the bodies are now.
    dBodyID frame = r->bodies[body_frame];
    // The frame was just put back unrotated, so the seat offset is plainly rider minus frame
    // position: a rider at height 3 over a frame at height 2 gets an offset of 1 and lands at 3
    // again.
    dVector3 seat;
    dBodyVectorToWorld(frame, b.rider_position[0] - b.frame_position[0],
                       b.rider_position[1] - b.frame_position[1],
                       b.rider_position[2] - b.frame_position[2], seat);
    const dReal* fp = dBodyGetPosition(frame);
    dBodySetPosition(r->bodies[body_rider], fp[0] + seat[0], fp[1] + seat[1], fp[2] + seat[2]);
    dBodySetRotation(r->bodies[body_rider], dBodyGetRotation(frame));
    dJointAttach(r->joints[joint_rider_mount], r->bodies[body_rider], frame);

    r->throttle = r->clutch = r->front_brake_input = r->rear_brake_input = 0.0f;
    r->steer = r->sit_dab = r->dab_blend = r->back_up = r->lean = 0.0f;
    r->gear = 0;
    r->last_shift = 0;
    r->clutch_twist = 0.0f;
    r->engine_speed = 0.0f;
    r->gates_passed = 0;
    // Setting the count to 0 empties an array without releasing it. free_rider does that.
    r->gate_ticks.count = 0;
    r->path_buffers[0].count = 0;
    r->path_buffers[1].count = 0;
    r->robot_line.count = 0;
    r->section_counter = 0;
    r->target_index = 0;
    r->last_progress_tick = 0;
    r->recovery_counter = 0;
    r->personality_index = 0;
    r->start_timer = 0.0f;
    r->throttle_slew = 0.0f;
    std::memset(r->followed_line_ids, 0, sizeof r->followed_line_ids);
    r->canceled_sections = 0;
    r->attempt_state = 0;
    r->crash_timer = 0;
    r->finished = 0;
    std::memset(r->rider_velocity_history, 0, sizeof r->rider_velocity_history);
    // Forces measured before the reset would otherwise stay readable until the next world step
    // overwrites them.
    for (dJointFeedback& f : r->joint_feedback) {
        for (int k = 0; k < 3; ++k) f.f1[k] = f.t1[k] = f.f2[k] = f.t2[k] = 0;
    }
    // Lies so far back that even tick 0 is a million ticks later, about 7,800 seconds at 128 ticks
    // a second.
    r->friction_limit_tick = -1000000;
    r->last_rider_hit_tick = -1;
    r->landing_damping_multiplier = 1.0f;
    r->crash_immunity = 1000.0f;
    for (int i = 0; i < rider_body_count; ++i) to_float3(dBodyGetPosition(r->bodies[i]), r->previous_positions[i]);
    // Gives rider_keep_finite a usable pose to return to even if its very first check fails.
    copy3(r->previous_positions[body_frame], r->last_finite_position);
    // The quaternion (1, 0, 0, 0) means no rotation, matching the rest pose.
    r->last_finite_quaternion[0] = 1.0f;
    r->last_finite_quaternion[1] = r->last_finite_quaternion[2] = r->last_finite_quaternion[3] = 0.0f;
}

void rotate_rider(rider* r, float x, float y, float z, float angle) {
    dMatrix3 R;
    dRFromAxisAndAngle(R, x, y, z, angle);
    for (dBodyID body : r->bodies) {
        const dReal* p = dBodyGetPosition(body);
        dVector3 q;
        // ODE matrices are stored by rows of four with the last column as padding, hence i * 4.
        // The result goes to q first because p points at the body's live position. A turn of 90
        // degrees about y takes (0, 0, -1) to (-1, 0, 0).
        for (int i = 0; i < 3; ++i) q[i] = R[i * 4 + 0] * p[0] + R[i * 4 + 1] * p[1] + R[i * 4 + 2] * p[2];
        dBodySetPosition(body, q[0], q[1], q[2]);
        dBodySetRotation(body, R);
    }
}

void move_rider(rider* r, float dx, float dy, float dz) {
    // All bodies shift by the same amount, so the joints stay satisfied, and rotations and
    // velocities are left as they are.
    for (dBodyID body : r->bodies) {
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

float wheel_ground_clearance(const wheel_contact* wc, const terrain* ground) {
    // The tire is every point within the tube radius of the ring. Its point deepest toward the
    // ground lies the tube radius along the ground's inward normal beyond the ring point furthest
    // that way; on level ground that is the tire's lowest point.
    float c[3], axle[3], up[3];
    to_float3(dBodyGetPosition(wc->body), c);
    body_axis(wc->body, 0, axle);
    terrain_normal(ground, c[0], c[2], up);
    vec3 into = -normalized(to_vec3(up));
    // Written as a negated test so that a NaN length is caught as well as zero. Straight down then
    // stands in for the ground's direction.
    if (!(length_squared(into) > 0.0f))
        into = {0.0f, -1.0f, 0.0f};
    const vec3 a = to_vec3(axle);
    // Removing the part along the axle keeps this direction in the wheel's plane, where the ring
    // lies. On level ground an upright wheel with ring 1.0 and tube 0.2 reaches 1.2 below its
    // centre, while one leaning 45 degrees reaches 0.707 + 0.2, about 0.91.
    const vec3 toward = normalized(into - a * dot(into, a));
    const vec3 deepest = to_vec3(c) + toward * wc->ring_radius + into * wc->tube_radius;
    // The normal was taken under the wheel's centre, but the height is taken under the deepest
    // point, which on a slope lies off to the side.
    return deepest.y - terrain_height(ground, deepest.x, deepest.z);
}

void rider_rest_on_ground(rider* r) {
    const terrain* ground = race_world_ground(r->world);
    if (!ground)
        return;
    // The smaller clearance belongs to the lower tire: 0.5 in front and -0.2 at the rear lift the
    // rider by 0.2, leaving the front at 0.7. If one value is NaN, fmin returns the other.
    const float clearance = std::fmin(wheel_ground_clearance(&r->front_contact, ground),
                                      wheel_ground_clearance(&r->rear_contact, ground));
    // One move is enough, since going straight up or down changes neither the ground sampled nor
    // the wheels' attitude. With no finite clearance the rider stays put.
    if (std::isfinite(clearance))
        move_rider(r, 0.0f, -clearance, 0.0f);
}

int rider_keep_finite(rider* r) {
    bool finite = true;
    // One bad value in any of the bodies rejects the whole rider, because the joints would spread
    // it to the others in the next step.
    for (dBodyID body : r->bodies) {
        const dReal* values[] = {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body),
                                 dBodyGetForce(body), dBodyGetTorque(body)};
        for (const dReal* v : values)
            for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(v[k]);
        const dReal* q = dBodyGetQuaternion(body);
        for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(q[k]);
    }
    dBodyID frame = r->bodies[body_frame];
    if (finite) {
        const dReal* q = dBodyGetQuaternion(frame);
        to_float3(dBodyGetPosition(frame), r->last_finite_position);
        for (int k = 0; k < 4; ++k) r->last_finite_quaternion[k] = static_cast<float>(q[k]);
        return 0;
    }
    log_printf("Rider %d (%s) left the finite world; put back at %.2f %.2f %.2f\n", r->slot, r->number,
               r->last_finite_position[0], r->last_finite_position[1], r->last_finite_position[2]);
    float position[3], quaternion[4];
    // Copies are needed because reset_rider_pose overwrites the remembered pose with the rest
    // pose.
    std::memcpy(position, r->last_finite_position, sizeof position);
    std::memcpy(quaternion, r->last_finite_quaternion, sizeof quaternion);
    reset_rider_pose(r);
    // Turn the rest pose by the remembered rotation about the frame, then move it into place.
    float w = std::fmax(-1.0f, std::fmin(1.0f, quaternion[0]));
    float angle = 2.0f * std::acos(w);
    // Here w is the cosine of half the angle and s its sine, so dividing the x, y, z part by s
    // gives the unit axis. For w = 0.7071 the angle is 1.571 rad and s is 0.7071. When s is almost
    // 0 there is no turn to make and the division is skipped.
    float s = std::sqrt(std::fmax(0.0f, 1.0f - w * w));
    if (s > 1e-6f) rotate_rider(r, quaternion[1] / s, quaternion[2] / s, quaternion[3] / s, angle);
    const dReal* p = dBodyGetPosition(frame);
    // The turn was about the world origin and may have carried the frame along, so the offset is
    // measured from where the frame is now.
    move_rider(r, position[0] - static_cast<float>(p[0]), position[1] - static_cast<float>(p[1]),
               position[2] - static_cast<float>(p[2]));
    // The reset stored the rest pose here, so the positions are taken again after the move.
    for (int i = 0; i < rider_body_count; ++i) to_float3(dBodyGetPosition(r->bodies[i]), r->previous_positions[i]);
    // Puts back what the reset overwrote, so a second failure before the next good tick returns to
    // this same pose.
    std::memcpy(r->last_finite_position, position, sizeof position);
    std::memcpy(r->last_finite_quaternion, quaternion, sizeof quaternion);
    return 1;
}

void disable_rider(rider* r) {
    // ODE wakes a disabled body that is joined to an enabled one, so the bodies have to be
    // disabled together.
    for (dBodyID body : r->bodies) dBodyDisable(body);
}

void enable_rider(rider* r) {
    // The bodies carry on from the positions and velocities they hold, as enabling resets neither.
    for (dBodyID body : r->bodies) dBodyEnable(body);
}
