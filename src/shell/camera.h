// The cameras' own motion, as math over plain records: the first-person eye in the rider's
// helmet, the chase view behind a local bike (or orbiting a watched one), the free flying camera
// (steered, or following the viewed bike), the ground under a camera averaged over a disc, and
// the per-tick orbit and free-camera updates from the control vector. Presentation draws the
// world from the views they make.
#pragma once

#include <ode/ode.h>

#include "platform/vec.h"
#include "shell/bindings.h"

struct terrain;

// A body as the cameras see it: position, its own x, y and z axes in world coordinates (the
// columns of its rotation) and its linear velocity. A bike faces along -z of its frame body.
struct camera_body {
    vec3 position;
    vec3 axes[3];
    vec3 velocity;
};

// The pose and velocity of an ODE body.
camera_body camera_body_of(dBodyID body);

// One view: the eye, the camera's right, up and back axes (it looks along -back), the sound
// listener's velocity and the rider slot hidden from the view (-1: none).
struct camera_view {
    vec3 eye;
    vec3 right, up, back;
    vec3 listener_velocity;
    int camera_slot;
};

// The chase point and the orbit camera used for a watched bike.
struct chase_camera {
    vec3 point;            // in the frame body's coordinates, ft; (0, 2.52, 0.52) by default
    float orbit_yaw;       // radians, starts 0
    float orbit_distance;  // ft, starts 10, never below 0.25
    float orbit_height;    // ft, starts 5
    vec3 last_direction;   // the last offset direction that could be made, for a bike standing on end
};

// The flying camera.
struct free_camera {
    vec3 position;     // ft (the race reset places it)
    float yaw, pitch;  // radians
    float yaw_rate, pitch_rate;  // rad/s
    float speed;       // ft/s, -100..100
};

// A chase camera at the chase point with the orbit's starting values.
void chase_camera_init(chase_camera* camera, const float chase_point[3]);

// The terrain height averaged over a disc of the radius around (x, z): samples inside weigh 1,
// those up to one spacing beyond weigh less linearly. The height of the first corner when no
// sample weighs anything. 0 without a terrain.
float camera_ground_height(const terrain* ground, float x, float z, float radius);

// The eye in the rider body's helmet: between (0, 0.5, -0.4) and (0, 1.058383, -1.1933695) of the
// body by height 0..1, looking along the body turned down by angle degrees about its x axis.
camera_view first_person_view(const camera_body& body, float height, float angle_degrees, int camera_slot);

// The chase view of the viewed bike's frame body: behind a local bike along its heading (blended
// into its direction of travel from 10 to 30 ft/s unless rigid), around a watched one by the
// orbit; at least 5 ft above the averaged ground; looking at the chase point with a level x axis.
camera_view chase_view(chase_camera* camera, const camera_body& frame, int viewed_local, int rigid,
                       const terrain* ground);

// The free camera's view (listener at rest, no rider hidden).
camera_view free_view(const free_camera& camera);

// One tick of the orbit camera: steering turns it, throttle pulls in, front brake pushes out,
// shift raises or lowers it.
void orbit_camera_update(chase_camera* camera, const float vector[control_vector_size]);

// One tick of the free camera: with sit/dab held it follows the followed body (NULL: no rider),
// else steering and shift turn it; throttle and front brake drive it, drag slows it; it stays 2 ft
// above the averaged ground. While paused the following adds no rate of its own.
void free_camera_update(free_camera* camera, const float vector[control_vector_size], const camera_body* followed,
                        int paused, const terrain* ground);

// An angle wrapped into [-pi, pi]; NaN and infinities give 0.
float wrap_angle(float a);
