// The cameras: the first-person eye, the chase and orbit views with their ground floor, the free
// camera's axes and motion, and the disc-averaged ground height.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "shell/camera.h"
#include "sim/physics.h"
#include "track/terrain.h"

namespace {

// A body at p with its own axes along the world's and velocity v.
camera_body upright(vec3 p, vec3 v = {0, 0, 0}) {
    camera_body b;
    b.position = p;
    b.axes[0] = {1, 0, 0};
    b.axes[1] = {0, 1, 0};
    b.axes[2] = {0, 0, 1};
    b.velocity = v;
    return b;
}

void expect_near(vec3 a, vec3 b, float tolerance = 1e-4f) {
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// The view's axes are unit length, at right angles and right-handed.
void expect_orthonormal(const camera_view& v) {
    EXPECT_NEAR(length(v.right), 1.0f, 1e-5f);
    EXPECT_NEAR(length(v.up), 1.0f, 1e-5f);
    EXPECT_NEAR(length(v.back), 1.0f, 1e-5f);
    EXPECT_NEAR(dot(v.right, v.up), 0.0f, 1e-5f);
    EXPECT_NEAR(dot(v.up, v.back), 0.0f, 1e-5f);
    expect_near(cross(v.right, v.up), v.back, 1e-5f);
}

// A terrain of n x n samples spacing s apart with heights from a function.
struct test_ground {
    std::unique_ptr<terrain> t = std::make_unique<terrain>();
    std::vector<float> heights;
    test_ground(int n, float s, float (*height)(float x, float z)) {
        heights.resize(size_t(n) * n);
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
                heights[size_t(j) * n + i] = height(i * s, j * s);
        t->heights = heights.data();
        t->samples_per_side = n;
        t->spacing = s;
    }
};

}  // namespace

TEST(cameras, first_person_eye_sits_in_the_helmet) {
    const camera_body body = upright({1, 2, 3}, {4, 0, 0});
    camera_view v = first_person_view(body, 0.0f, 0.0f, 7);
    expect_near(v.eye, {1.0f, 2.5f, 2.6f});
    expect_near(v.back, {0, 0, 1});
    expect_near(v.listener_velocity, {4, 0, 0});
    EXPECT_EQ(v.camera_slot, 7);
    v = first_person_view(body, 1.0f, 0.0f, 7);
    expect_near(v.eye, {1.0f, 3.058383f, 1.8066305f});
    v = first_person_view(body, 0.5f, 90.0f, 7);
    expect_near(v.up, {0, 0, -1});  // turned down a quarter turn: looking at the ground
    expect_near(v.back, {0, 1, 0});
    expect_orthonormal(v);
}

TEST(cameras, ground_height_averages_a_disc) {
    test_ground flat(9, 2.0f, [](float, float) { return 3.0f; });
    for (vec3 p : {vec3{4, 0, 4}, vec3{-50, 0, 7}, vec3{1e30f, 0, -1e30f}, vec3{NAN, 0, 3}})
        EXPECT_FLOAT_EQ(camera_ground_height(flat.t.get(), p.x, p.z, 10.0f), 3.0f) << p.x;

    test_ground ramp(9, 2.0f, [](float x, float) { return x; });
    // Radius 0 exactly on a sample gives that sample.
    EXPECT_FLOAT_EQ(camera_ground_height(ramp.t.get(), 6.0f, 6.0f, 0.0f), 6.0f);
    // Between samples, with radius 0, corners closer than a spacing weigh (s - distance) / s.
    const float near = (2.0f - 0.5f) / 2.0f;                  // the samples at x = 4, 0.5 away
    const float far = (2.0f - std::sqrt(1.5f * 1.5f)) / 2.0f; // x = 6, 1.5 away (z on the sample row)
    const float expected = (near * 4.0f + far * 6.0f) / (near + far);
    EXPECT_FLOAT_EQ(camera_ground_height(ramp.t.get(), 4.5f, 4.0f, 0.0f), expected);
    // A disc over a plane inside the grid averages to the plane's height at its centre.
    EXPECT_NEAR(camera_ground_height(ramp.t.get(), 8.0f, 8.0f, 3.0f), 8.0f, 1e-4f);
    EXPECT_EQ(camera_ground_height(nullptr, 1.0f, 1.0f, 10.0f), 0.0f);
}

TEST(cameras, chase_view_follows_heading_then_travel) {
    chase_camera c;
    const float point[3] = {0.0f, 2.52f, 0.52f};
    chase_camera_init(&c, point);
    const vec3 p = {0.0f, 2.52f, 0.52f};
    struct row {
        vec3 velocity;
        int rigid;
        vec3 offset;  // expected direction of the eye from the chase point, horizontal
    } rows[] = {
        {{0, 0, 0}, 0, {0, 0, 1}},        // standing: straight behind along its heading
        {{5, 0, 0}, 0, {0, 0, 1}},        // below 10 ft/s the heading alone
        {{40, 0, 0}, 0, {-1, 0, 0}},      // above 30 ft/s the direction of travel
        {{20, 0, 0}, 0, normalized(vec3{-10.0f, 0.0f, 0.5f})},  // half way between
        {{40, 0, 0}, 1, {0, 0, 1}},       // rigid: the heading whatever the speed
    };
    for (const row& r : rows) {
        const camera_view v = chase_view(&c, upright({0, 0, 0}, r.velocity), 1, r.rigid, nullptr);
        expect_near(v.eye, {p.x + 10.0f * r.offset.x, p.y + 5.0f, p.z + 10.0f * r.offset.z});
        expect_near(v.listener_velocity, r.velocity);
        EXPECT_EQ(v.camera_slot, -1);
        EXPECT_NEAR(v.right.y, 0.0f, 1e-6f);  // the x axis stays level
        expect_near(v.back, normalized(v.eye - p), 1e-5f);
        expect_orthonormal(v);
    }

    // A bike standing on its tail has no heading: the last direction serves, never NaN.
    camera_body tail = upright({0, 0, 0});
    tail.axes[1] = {0, 0, -1};
    tail.axes[2] = {0, 1, 0};
    c.last_direction = {0, 0, 1};
    const camera_view v = chase_view(&c, tail, 1, 0, nullptr);
    for (float x : {v.eye.x, v.eye.y, v.eye.z, v.right.x, v.up.y, v.back.z})
        EXPECT_TRUE(std::isfinite(x));
    EXPECT_NEAR(v.eye.z - (tail.position.z - 2.52f), 10.0f, 1e-4f);

    // A watched bike: the orbit camera's yaw, distance and height.
    c.orbit_yaw = pi_f / 2.0f;
    c.orbit_distance = 4.0f;
    c.orbit_height = 1.0f;
    const camera_view o = chase_view(&c, upright({0, 0, 0}, {40, 0, 0}), 0, 0, nullptr);
    expect_near(o.eye, {p.x + 4.0f, p.y + 1.0f, p.z});
}

TEST(cameras, chase_eye_stays_above_a_slope_rising_behind) {
    test_ground slope(65, 2.0f, [](float, float z) { return z; });  // rises toward +z, behind the bike
    chase_camera c;
    const float point[3] = {0.0f, 2.52f, 0.52f};
    chase_camera_init(&c, point);
    const camera_body bike = upright({64.0f, 40.0f, 40.0f});
    const camera_view v = chase_view(&c, bike, 1, 0, slope.t.get());
    EXPECT_NEAR(v.eye.z, 40.52f + 10.0f, 1e-4f);
    EXPECT_NEAR(v.eye.y, 50.52f + 5.0f, 0.05f);  // 5 ft over the averaged ground, not 5 ft over the bike
    EXPECT_GT(v.eye.y, 42.52f + 5.0f);
}

TEST(cameras, orbit_camera_moves_by_the_controls) {
    chase_camera c;
    const float point[3] = {0, 0, 0};
    chase_camera_init(&c, point);
    float cv[control_vector_size] = {};
    cv[cv_throttle] = 1.0f;
    for (int i = 0; i < 2000; i++)
        orbit_camera_update(&c, cv);
    EXPECT_EQ(c.orbit_distance, 0.25f);
    cv[cv_throttle] = 0.0f;
    cv[cv_front_brake] = 1.0f;
    for (int i = 0; i < 6400; i++)
        orbit_camera_update(&c, cv);
    EXPECT_NEAR(c.orbit_distance, 100.25f, 1e-2f);  // no upper limit
    cv[cv_front_brake] = 0.0f;
    cv[cv_steer] = 1.0f;
    cv[cv_shift] = 1.0f;
    for (int i = 0; i < 1536; i++)  // one and a half turns: pi/512 a tick
        orbit_camera_update(&c, cv);
    EXPECT_GE(c.orbit_yaw, -pi_f);
    EXPECT_LE(c.orbit_yaw, pi_f);
    EXPECT_NEAR(std::fabs(c.orbit_yaw), pi_f, 1e-3f);
    EXPECT_NEAR(c.orbit_height, 5.0f + 1536 * tick_length, 1e-3f);
}

TEST(cameras, free_camera_flies_turns_and_stops_at_straight_up) {
    free_camera f{};
    f.position = {10, 50, 10};
    for (float yaw : {0.0f, 1.0f, -2.5f}) {
        for (float pitch : {0.0f, 0.7f, -1.2f}) {
            f.yaw = yaw;
            f.pitch = pitch;
            const camera_view v = free_view(f);
            expect_orthonormal(v);
            expect_near(-v.back, {std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch)});
            EXPECT_EQ(v.camera_slot, -1);
            expect_near(v.listener_velocity, {0, 0, 0});
        }
    }
    f.yaw = f.pitch = 0.0f;
    float cv[control_vector_size] = {};
    cv[cv_shift] = 1.0f;
    cv[cv_throttle] = 1.0f;
    for (int i = 0; i < 1000; i++)
        free_camera_update(&f, cv, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(f.pitch, pi_f / 2.0f);
    EXPECT_FLOAT_EQ(f.speed, 100.0f - 60.0f * tick_length);  // the limit, less one tick's drag
    cv[cv_shift] = -1.0f;
    for (int i = 0; i < 2000; i++)
        free_camera_update(&f, cv, nullptr, 0, nullptr);
    EXPECT_FLOAT_EQ(f.pitch, -pi_f / 2.0f);
    // Flying into the ground: it stays 2 ft over it.
    test_ground flat(33, 4.0f, [](float, float) { return 7.0f; });
    f.position = {64, 9.5f, 64};
    for (int i = 0; i < 50; i++)
        free_camera_update(&f, cv, nullptr, 0, flat.t.get());
    EXPECT_FLOAT_EQ(f.position.y, 9.0f);
    // Drag brings it to rest without overshooting.
    cv[cv_throttle] = 0.0f;
    for (int i = 0; i < 400; i++)
        free_camera_update(&f, cv, nullptr, 0, nullptr);
    EXPECT_EQ(f.speed, 0.0f);
}

TEST(cameras, a_following_free_camera_corrects_only_its_error_while_paused) {
    float cv[control_vector_size] = {};
    cv[cv_sit_dab] = 1.0f;
    // The bike crosses in front of the camera; the camera looks straight at it already.
    const camera_body bike = upright({0, 0, 20}, {30, 0, 0});
    free_camera running{}, paused{};
    free_camera_update(&running, cv, &bike, 0, nullptr);
    free_camera_update(&paused, cv, &bike, 1, nullptr);
    // With no angle error, the paused camera has nothing to turn by; the running one follows
    // the bike's motion (toward +x, which is +yaw).
    EXPECT_EQ(paused.yaw_rate, 0.0f);
    EXPECT_GT(running.yaw_rate, 0.0f);
    // Off to one side, the paused camera turns toward it at the capped angle rate.
    free_camera aside{};
    aside.yaw = -1.0f;
    free_camera_update(&aside, cv, &bike, 1, nullptr);
    EXPECT_GT(aside.yaw_rate, 0.0f);
    EXPECT_NEAR(aside.yaw_rate, pi_f * tick_length, 1e-6f);  // the rate moves pi rad/s^2 toward the command
    // Without a rider to follow, sit/dab changes nothing.
    free_camera alone{};
    free_camera_update(&alone, cv, nullptr, 0, nullptr);
    EXPECT_EQ(alone.yaw_rate, 0.0f);
}

TEST(cameras, angles_wrap_into_one_turn) {
    EXPECT_FLOAT_EQ(wrap_angle(0.5f), 0.5f);
    EXPECT_NEAR(wrap_angle(3.0f * pi_f / 2.0f), -pi_f / 2.0f, 1e-5f);
    EXPECT_NEAR(wrap_angle(-7.0f * pi_f / 2.0f), pi_f / 2.0f, 1e-5f);
    EXPECT_EQ(wrap_angle(NAN), 0.0f);
    EXPECT_EQ(wrap_angle(INFINITY), 0.0f);
}
