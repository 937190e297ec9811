// Tire and shape contacts: every contact of a wheel, a shape's spheres, the ground and the other
// riders, found by the game and handed to the race world as a one-tick contact joint in its
// contact group (or, in penalty mode, as a pair of forces). The tire contact carries the tire
// model: stiffness and damping growing with compression, friction from the tile under the wheel
// and its sliding speed, and rolling resistance.
//
// Positions are 3 floats; rotations 3 x 3 floats row by row. A body of 0 means none.
#pragma once

#include <vector>

#include <ode/ode.h>

#include "resources/shape.h"
#include "sim/rider.h"
#include "track/terrain.h"

struct race_world;

// A body's position and its rotation as 3 x 3 floats row by row, as the shape contacts take them.
struct body_pose {
    float position[3];
    float rotation[9];
};
// The pose of an ODE body in single precision (ODE keeps its rotation as 3 x 4 doubles).
body_pose body_pose_of(dBodyID body);

// What a one-tick contact joint is made of besides its place: its soft spring as ERP and CFM, its
// friction and the mode bits beyond the soft ERP and CFM every contact has.
struct contact_surface {
    int mode;            // dContactApprox1, dContactMu2, dContactFDir1 as wanted
    float mu, mu2;       // friction; mu2 only with dContactMu2
    float erp, cfm;      // soft ERP and CFM (spring_contact_params for a spring k, c)
    const float* fdir1;  // the first friction direction (used with dContactFDir1), or NULL
};
// The one way a contact joint is made: in the world's contact group at pos with the normal (body a
// pushed along it, b against it) and depth, attached to a and b (either may be 0), reporting its
// forces to feedback when given. NULL while the calling thread records its contacts.
dJointID add_contact_joint(race_world* w, dBodyID a, dBodyID b, const float pos[3], const float normal[3],
                           float depth, const contact_surface& s, dJointFeedback* feedback = nullptr);

// A contact found while recording: the joint add_contact_joint would have made.
struct recorded_contact {
    dContact contact;
    dBodyID a, b;
    dJointFeedback* feedback;
};
// Contacts kept in the order they were found, so that riders can collide side by side and their
// joints still be made in the order of a one-thread collision step.
struct contact_record {
    std::vector<recorded_contact> contacts;
};
// Starts keeping the calling thread's contacts in rec (NULL: makes them at once again).
void contact_record_on_thread(contact_record* rec);
// Makes the recorded contacts' joints in w's contact group in the order found, then empties rec.
void contact_record_commit(race_world* w, contact_record* rec);

// Contact spring of the ground for spheres (lbf/ft) and its damping (lbf·s/ft).
inline constexpr float sphere_ground_k = 2500.0f;
inline constexpr float sphere_ground_c = 250.0f;

// The soft ERP and CFM of a spring contact of stiffness k and damping c over one tick.
void spring_contact_params(float k, float c, float* erp, float* cfm);
// The tire's stiffness and damping at a penetration depth (compression fraction depth / tube,
// at most 1, cubed).
void tire_spring(float depth, float tube_radius, float* k, float* c);
// A tile's friction coefficient at the squared sliding speed s (linear in s between keys).
float tile_friction(const terrain* t, int tile, float s);
// A tile's rolling-resistance pair (light load, full compression) at ground speed q.
void tile_rolling_resistance(const terrain* t, int tile, float q, float out[2]);

// The wheel's axle direction in world coordinates.
void wheel_axle_world(const wheel_contact* wc, float out[3]);
// The deepest tire-triangle contact of the wheel over the terrain cells it can reach: 1 with the
// point, unit normal and depth, else 0. A non-finite wheel position is no contact.
int wheel_ground_contact(const terrain* t, const wheel_contact* wc, float point[3], float normal[3],
                         float* depth);
// The wheel's tire contact for this tick: fills point, point velocity, normal and depth (0 when
// off the ground), makes the contact joint with its feedback and adds the rolling resistance.
int add_wheel_contact(race_world* w, const terrain* t, wheel_contact* wc, float friction_scale);
// The deepest sphere-triangle contact of a sphere over the terrain, as wheel_ground_contact.
int sphere_ground_contact(const terrain* t, const float centre[3], float radius, float point[3], float normal[3],
                          float* depth);
// Places every sphere of the instance in the world (rotation × template centre + position) and
// gives each one touching the ground a contact on the body (k 2500, c 250, the sphere's mu); 1
// when any sphere touches, also without a body.
int collide_shape_ground(race_world* w, shape_instance* s, dBodyID body, const float position[3],
                         const float rotation[9], const terrain* t);
// One sphere's ground contact as a joint on the body (k 2500, c 250); without a body only the hit.
int add_sphere_contact(race_world* w, const terrain* t, const float centre[3], float radius, float mu, dBodyID body);
// The same with a second friction coefficient mu2 and the first friction direction across
// normal × direction.
int add_sphere_contact_dir(race_world* w, const terrain* t, const float centre[3], float radius, float mu, float mu2,
                           const float direction[3], dBodyID body);
// Two spheres: 1 when they overlap. With a body, a contact (B pushed from A) or, in penalty
// mode, a spring force clamped to ±1000 lbf on the enabled bodies; out (when given) receives the
// contact's point, point velocity, normal and depth with its feedback cleared. Coincident
// centres give no direction and no contact.
int collide_spheres(race_world* w, const shape_sphere* a, dBodyID body_a, const shape_sphere* b, dBodyID body_b,
                    int penalty, wheel_contact* out);
// Every sphere pair of two shapes whose bounding spheres meet; 1 when any pair overlaps.
int collide_shapes(race_world* w, shape_instance* a, dBodyID body_a, const float position_a[3], const float rotation_a[9],
                   shape_instance* b, dBodyID body_b, const float position_b[3], const float rotation_b[9],
                   int penalty);
// A shape against a wheel: a tube sphere on the ring toward each sphere; the deepest hit becomes
// the wheel's contact when the wheel has no ground contact this tick. 1 when any sphere touches.
int collide_shape_wheel(race_world* w, shape_instance* s, dBodyID body, const float position[3],
                        const float rotation[9], wheel_contact* wc, int penalty);
