/*
 * Turns body poses and the per-tick control vector into camera views. camera_body_of copies an ODE
 * body into a plain record, from which first_person_view and chase_view compute a view, while
 * free_view needs just the flying camera's own state. The two update functions move the orbit and
 * flying cameras by one tick, and the view functions then read what they left. chase_view also
 * writes to its camera: it stores the last usable direction for later calls. Both chase_view and
 * free_camera_update hold their eye above the disc-averaged ground.
 */
#include "shell/camera.h"

#include <cmath>

#include "sim/physics.h"
#include "track/terrain.h"

namespace {

constexpr vec3 world_up = {0.0f, 1.0f, 0.0f};

// The point of the body at local coordinates.
vec3 body_point(const camera_body& b, vec3 local) {
    return b.position + b.axes[0] * local.x + b.axes[1] * local.y + b.axes[2] * local.z;
}

// An angle wrapped into (-pi, pi].
float wrap_half_open(float a) {
    a = wrap_angle(a);
    // wrap_angle can return either end of its range; folding -pi onto pi gives a half turn a
    // single sign.
    return a <= -pi_f ? a + two_pi_f : a;
}

// Moves v toward 0 by step without crossing it.
float toward_zero(float v, float step) {
    // A value within step of zero lands exactly on zero instead of oscillating around it. NaN
    // fails both comparisons and also gives 0.
    if (v > step)
        return v - step;
    if (v < -step)
        return v + step;
    return 0.0f;
}

// Right, up and back of a camera at eye looking at target with the world's up.
void look_at(camera_view* view, vec3 eye, vec3 target) {
    vec3 back = normalized(eye - target);
    // An eye exactly on its target has no direction, so the camera then looks along -z.
    if (length_squared(back) == 0.0f)
        back = {0.0f, 0.0f, 1.0f};
    vec3 right = normalized(cross(world_up, back));
    // Looking straight up or down makes back parallel to world_up and the cross product zero; the
    // world x axis stands in.
    if (length_squared(right) == 0.0f)
        right = {1.0f, 0.0f, 0.0f};
    view->eye = eye;
    view->right = right;
    view->back = back;
    view->up = cross(back, right);
}

}  // namespace

float wrap_angle(float a) {
    if (!std::isfinite(a))
        return 0.0f;
    if (a >= -pi_f && a <= pi_f)
        return a;
    // Removes whole turns: for a = 4, (4 + pi) / 2pi is about 1.14, its floor is 1, and the result
    // is about -2.28.
    a = a - two_pi_f * std::floor((a + pi_f) / two_pi_f);
    return a > pi_f ? a - two_pi_f : a;
}

camera_body camera_body_of(dBodyID body) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    const dReal* v = dBodyGetLinearVel(body);
    camera_body b;
    b.position = {float(p[0]), float(p[1]), float(p[2])};
    // ODE keeps the rotation as three rows of four values, so axis k is the column at k, 4 + k and
    // 8 + k.
    for (int k = 0; k < 3; k++)
        b.axes[k] = {float(r[k]), float(r[4 + k]), float(r[8 + k])};
    b.velocity = {float(v[0]), float(v[1]), float(v[2])};
    return b;
}

void chase_camera_init(chase_camera* c, const float point[3]) {
    c->point = to_vec3(point);
    c->orbit_yaw = 0.0f;
    c->orbit_distance = 10.0f;
    c->orbit_height = 5.0f;
    // Gives chase_view a usable offset before any heading has been seen; it equals the orbit's
    // offset at yaw 0.
    c->last_direction = {0.0f, 0.0f, 1.0f};
}

float camera_ground_height(const terrain* t, float x, float z, float r) {
    // Writing the spacing test as a negated comparison also turns away NaN.
    if (!t || !t->heights || t->samples_per_side <= 0 || !(t->spacing > 0.0f))
        return 0.0f;
    const float s = t->spacing;
    const int last = t->samples_per_side - 1;
    if (!(r >= 0.0f))
        r = 0.0f;
    // Beyond the grid by more than the disc and a spacing every sample clamps to the edge, so
    // pulling the point in changes nothing and keeps the indices small.
    const float reach = r + 2.0f * s;
    x = clampf(x, -reach, float(last) * s + reach);
    z = clampf(z, -reach, float(last) * s + reach);
    // Rounding outward takes in samples less than one spacing beyond the disc. The next ones out
    // are at least r + s away and would weigh nothing, so none that count are missed.
    const int i0 = int(std::floor((x - r) / s)), i1 = int(std::ceil((x + r) / s));
    const int j0 = int(std::floor((z - r) / s)), j1 = int(std::ceil((z + r) / s));
    auto sample = [&](int i, int j) {
        // Indices off the grid repeat the edge height, though their weight still comes from the
        // unclamped position.
        i = i < 0 ? 0 : i > last ? last : i;
        j = j < 0 ? 0 : j > last ? last : j;
        return t->heights[int64_t(j) * t->samples_per_side + i];
    };
    float sum = 0.0f, total = 0.0f;
    const float r2 = r * r, outer = (s + r) * (s + r);
    for (int j = j0; j <= j1; j++) {
        for (int i = i0; i <= i1; i++) {
            const float dx = float(i) * s - x, dz = float(j) * s - z;
            const float e = dx * dx + dz * dz;
            float w = 0.0f;
            // With s = 4 and r = 10, a sample 9 away weighs 1, one 12 away weighs (14 - 12) / 4 =
            // 0.5, and one at 14 or more weighs 0. The fade keeps the height from jumping as
            // samples enter or leave the disc.
            if (e < r2)
                w = 1.0f;
            else if (e < outer)
                w = (s + r - std::sqrt(e)) / s;
            if (w != 0.0f) {
                sum += w * sample(i, j);
                total += w;
            }
        }
    }
    return total != 0.0f ? sum / total : sample(i0, j0);
}

camera_view first_person_view(const camera_body& body, float height, float angle_degrees, int slot) {
    const vec3 a = {0.0f, 0.5f, -0.4f}, b = {0.0f, 1.0583830f, -1.1933695f};
    camera_view v;
    // Height 0.5 gives the midpoint, about (0, 0.78, -0.80). Height isn't clamped here, so values
    // outside 0..1 extend the line past its ends.
    v.eye = body_point(body, a + (b - a) * height);
    const float angle = angle_degrees * pi_f / 180.0f;
    const float c = std::cos(angle), s = std::sin(angle);
    v.right = body.axes[0];
    // At angle 0 these are the body's own axes; at 90 degrees back becomes the body's y axis, so
    // the view points straight down its -y.
    v.up = body.axes[1] * c - body.axes[2] * s;
    v.back = body.axes[1] * s + body.axes[2] * c;
    v.listener_velocity = body.velocity;
    v.camera_slot = slot;
    return v;
}

camera_view chase_view(chase_camera* c, const camera_body& frame, int viewed_local, int rigid, const terrain* ground) {
    const vec3 p = body_point(frame, c->point);
    vec3 offset;
    float distance, height;
    if (viewed_local) {
        const vec3 f = -frame.axes[2];
        const float vx = frame.velocity.x, vz = frame.velocity.z;
        vec3 d;
        if (rigid) {
            d = {f.x, 0.0f, f.z};
        } else if (vx * vx + vz * vz < 900.0f) {
            // At 20 ft/s blend is 0.5. f is a unit vector at most while the velocity keeps its
            // full length, so travel outweighs facing soon after 10 ft/s. At 30 ft/s blend reaches
            // 1, which joins the next branch without a step.
            const float speed = std::sqrt(vx * vx + vz * vz);
            const float blend = clampf((speed - 10.0f) * 0.05f, 0.0f, 1.0f);
            d = {f.x + (vx - f.x) * blend, 0.0f, f.z + (vz - f.z) * blend};
        } else {
            d = {vx, 0.0f, vz};
        }
        // A bike standing on its tail has no heading to chase: keep the last direction.
        const vec3 back = normalized(-d);
        if (length_squared(back) > 0.0f && std::isfinite(back.x) && std::isfinite(back.z))
            c->last_direction = back;
        offset = c->last_direction;
        distance = 10.0f;
        height = 5.0f;
    } else {
        offset = {std::sin(c->orbit_yaw), 0.0f, std::cos(c->orbit_yaw)};
        distance = c->orbit_distance;
        height = c->orbit_height;
    }
    // The distance is measured level and the height added separately: 10 back and 5 up puts the
    // eye about 11.2 ft from the point.
    vec3 eye = {p.x + offset.x * distance, 0.0f, p.z + offset.z * distance};
    eye.y = p.y + height;
    if (ground) {
        // The floor is applied before look_at, so a raised eye is still aimed at the chase point.
        const float floor = camera_ground_height(ground, eye.x, eye.z, 10.0f) + 5.0f;
        if (eye.y < floor)
            eye.y = floor;
    }
    camera_view v;
    look_at(&v, eye, p);
    v.listener_velocity = frame.velocity;
    v.camera_slot = -1;
    return v;
}

camera_view free_view(const free_camera& f) {
    const float cy = std::cos(f.yaw), sy = std::sin(f.yaw), cp = std::cos(f.pitch), sp = std::sin(f.pitch);
    camera_view v;
    v.eye = f.position;
    // At zero yaw and pitch the camera looks along +z with its right along -x. The look direction,
    // -back, is the same vector along which free_camera_update moves the position.
    v.right = {-cy, 0.0f, sy};
    v.up = {-sy * sp, cp, -cy * sp};
    v.back = {-sy * cp, -sp, -cy * cp};
    v.listener_velocity = {0.0f, 0.0f, 0.0f};
    v.camera_slot = -1;
    return v;
}

void orbit_camera_update(chase_camera* c, const float cv[control_vector_size]) {
    // Full steering turns pi/512 per tick, a full circle in 1024 ticks. The wrap also resets a
    // non-finite yaw to 0.
    c->orbit_yaw = wrap_angle(c->orbit_yaw + cv[cv_steer] * pi_f / 512.0f);
    if (cv[cv_throttle] > 0.5f)
        c->orbit_distance = std::fmax(c->orbit_distance - 1.0f / 64.0f, 0.25f);
    if (cv[cv_front_brake] > 0.5f)
        c->orbit_distance += 1.0f / 64.0f;
    // A single NaN added here would stay in the height for good.
    if (std::isfinite(cv[cv_shift]))
        c->orbit_height += tick_length * cv[cv_shift];
}

void free_camera_update(free_camera* f, const float cv[control_vector_size], const camera_body* followed, int paused,
                        const terrain* ground) {
    const float dt = tick_length;
    float yaw_command, pitch_command;
    if (cv[cv_sit_dab] > 0.125f && followed) {
        const vec3 p = followed->position, v = followed->velocity;
        // Compares the direction to the body now with the one after a further tick of its
        // velocity; the difference over dt is the rate needed to keep up with it.
        const vec3 d0 = p - f->position, d1 = p + v * dt - f->position;
        const float a0 = std::atan2(d0.x, d0.z), a1 = std::atan2(d1.x, d1.z);
        // Wrapping makes a step from 3.1 to -3.1 count as about 0.08 rad rather than -6.2. The
        // rate is held to one turn per second.
        float rate = paused ? 0.0f : clampf(wrap_half_open(a1 - a0) / dt, -two_pi_f, two_pi_f);
        const float e = wrap_half_open(a0 - f->yaw);
        // If the body is already moving toward the camera's heading, adding its rate would turn
        // the camera away from it, so only the error steers.
        if (rate * e < 0.0f)
            rate = 0.0f;
        yaw_command = rate + clampf(e, -pi_f / 2.0f, pi_f / 2.0f);
        // Measured against the horizontal distance, elevation stays within a quarter turn of
        // level, so the differences below need no wrapping.
        const float b0 = std::atan2(d0.y, std::sqrt(d0.x * d0.x + d0.z * d0.z));
        const float b1 = std::atan2(d1.y, std::sqrt(d1.x * d1.x + d1.z * d1.z));
        float pitch_rate = paused ? 0.0f : clampf((b1 - b0) / dt, -two_pi_f, two_pi_f);
        const float e2 = b0 - f->pitch;
        if (pitch_rate * e2 < 0.0f)
            pitch_rate = 0.0f;
        pitch_command = e2 * pi_f / 4.0f + pitch_rate;
    } else {
        yaw_command = cv[cv_steer] * 3.0f * pi_f / 8.0f;
        pitch_command = cv[cv_shift] * pi_f / 4.0f;
    }
    if (!std::isfinite(yaw_command))
        yaw_command = 0.0f;
    if (!std::isfinite(pitch_command))
        pitch_command = 0.0f;
    // The rate closes on the command by at most pi rad/s per second, so reaching full steering,
    // 3pi/8, from rest takes 0.375 s.
    f->yaw_rate = toward_zero(f->yaw_rate - yaw_command, pi_f * dt) + yaw_command;
    f->yaw = wrap_angle(f->yaw + f->yaw_rate * dt);
    f->pitch_rate = toward_zero(f->pitch_rate - pitch_command, pi_f * dt) + pitch_command;
    f->pitch = clampf(f->pitch + f->pitch_rate * dt, -pi_f / 2.0f, pi_f / 2.0f);

    // The drag below also runs while driving, so throttle gains a net 20 ft/s per second. Front
    // brake carries on through zero into reverse.
    if (cv[cv_throttle] > 0.5f)
        f->speed = std::fmin(f->speed + 80.0f * dt, 100.0f);
    if (cv[cv_front_brake] > 0.5f)
        f->speed = std::fmax(f->speed - 80.0f * dt, -100.0f);
    f->speed = toward_zero(f->speed, 60.0f * dt);
    // A camera that is practically at rest skips the ground check along with the move.
    if (std::fabs(f->speed) > 0.0001f) {
        const float cp = std::cos(f->pitch);
        f->position += vec3{std::sin(f->yaw) * cp, std::sin(f->pitch), std::cos(f->yaw) * cp} * (f->speed * dt);
        if (ground) {
            const float floor = camera_ground_height(ground, f->position.x, f->position.z, 10.0f) + 2.0f;
            if (f->position.y < floor)
                f->position.y = floor;
        }
    }
}
