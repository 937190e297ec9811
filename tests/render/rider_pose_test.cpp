#include "render/rider_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/vec.h"
#include "resources/data_stream.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

bool finite3(const float* v) { return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]); }
float distance(const float* a, const float* b) {
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return length3(d);
}

// Each axis unit length and at right angles to the others.
void expect_orthonormal(const float m[9]) {
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(length3(&m[3 * i]), 1.0f, 1e-4f) << "axis " << i;
        for (int k = i + 1; k < 3; k++)
            EXPECT_NEAR(dot3(&m[3 * i], &m[3 * k]), 0.0f, 1e-4f) << "axes " << i << " " << k;
    }
}

TEST(TwoBoneIk, JointsAreAtTheBoneLengthsAndBendTowardThePole) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct ik_case {
        const char* what;
        float root[3], target[3], pole[3];
        float a, b;
        bool reach_kept;  // the joint lies a from the root and b from the target
    } cases[] = {
        {"bent within reach", {0, 0, 0}, {1.5f, 0, 0}, {0.5f, 1, 0}, 1.0f, 1.0f, true},
        {"unequal bones", {1, 2, 3}, {1, 0.5f, 4}, {2, 2, 3}, 0.9f, 1.15f, true},
        {"beyond reach: 0.95 of it", {0, 0, 0}, {5, 0, 0}, {1, 1, 0}, 1.0f, 1.0f, false},
        {"nearer than |a - b|", {0, 0, 0}, {0.05f, 0, 0}, {0, 1, 0}, 1.0f, 0.5f, false},
        {"target on the root", {1, 1, 1}, {1, 1, 1}, {1, 2, 1}, 1.0f, 1.0f, false},
        {"pole on the line", {0, 0, 0}, {1, 0, 0}, {3, 0, 0}, 1.0f, 1.0f, true},
        {"pole at the root", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1.0f, 1.0f, true},
        {"zero bones", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0.0f, 0.0f, false},
        {"not-a-number target", {0, 0, 0}, {nan, 0, 0}, {0, 1, 0}, 1.0f, 1.0f, false},
    };
    for (const ik_case& c : cases) {
        SCOPED_TRACE(c.what);
        float joint[3];
        solve_two_bone_ik(joint, c.root, c.a, c.target, c.b, c.pole);
        ASSERT_TRUE(finite3(joint));
        if (c.reach_kept) {
            EXPECT_NEAR(distance(joint, c.root), c.a, 1e-4f);
            EXPECT_NEAR(distance(joint, c.target), c.b, 1e-4f);
        }
    }
    // Beyond reach: the joint of a 0.95 (a + b) reach, on the pole's side of the line.
    float joint[3];
    const float root[3] = {0, 0, 0}, target[3] = {5, 0, 0}, pole[3] = {1, 1, 0};
    solve_two_bone_ik(joint, root, 1.0f, target, 1.0f, pole);
    EXPECT_NEAR(joint[0], 0.95f, 1e-5f);
    EXPECT_NEAR(joint[1], std::sqrt(1.0f - 0.95f * 0.95f), 1e-5f);
    EXPECT_FLOAT_EQ(joint[2], 0.0f);
    // The output may share the pole's storage.
    float shared[3] = {1, 1, 0};
    solve_two_bone_ik(shared, root, 1.0f, target, 1.0f, shared);
    EXPECT_NEAR(shared[0], 0.95f, 1e-5f);
    EXPECT_GT(shared[1], 0.0f);
}

TEST(RiderParts, ViewKindsHideWhatTheCameraRidesIn) {
    const uint32_t bike = part_frame | part_fork_upper | part_front_plate | part_side_plates;
    const uint32_t running = part_fork_lower | part_swingarm | part_front_wheel | part_rear_wheel;
    const uint32_t rider = part_body | part_helmet | part_rider_plate;
    struct parts_case {
        int view, crash_timer, has_fp;
        uint32_t parts;
    } cases[] = {
        {0, 0, 1, bike | running | rider},
        {0, 300, 0, bike | running | rider},
        {1, 0, 1, bike},                      // helmet view with the rider hidden
        {1, 12, 1, bike | running},           // crashed: the whole bike again
        {2, 0, 1, bike | part_body_fp},       // first person
        {2, 0, 0, bike | part_body},          // no first-person body: the body itself
        {2, 1, 1, bike | running | part_body_fp},
    };
    for (const parts_case& c : cases)
        EXPECT_EQ(rider_parts_drawn(c.view, c.crash_timer, c.has_fp), c.parts)
            << "view " << c.view << " crash " << c.crash_timer << " fp " << c.has_fp;
}

// A real rider on flat ground in a world of its own (the shapes come from the built data).
struct posed_rider : testing::Test {
    race_world* world = nullptr;
    rider* r = nullptr;
    void SetUp() override {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        world = race_world_create();
        ASSERT_NE(world, nullptr);
        sim_test_terrain(&world->track.ground, 6, 2.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f);
        r = create_rider(world, "crf250(2009)", 0, "12", nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        move_rider(r, 32.0f, 0.0f, 32.0f);
        rider_rest_on_ground(r);
    }
    void TearDown() override {
        if (r)
            free_rider(r);
        race_world_destroy(world);
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    void settle(int ticks) {
        sim_slot slot = {r, 1};
        for (int t = 0; t < ticks; t++)
            sim_step(world, &slot, 1, nullptr);
    }
};

TEST_F(posed_rider, LimbsReachTheirTargetsWithUprightAxesAndTheBodiesStayUntouched) {
    settle(64);
    r->throttle = 0.7f;
    unsigned char before[rider_body_count][4 * 13 * sizeof(dReal)];
    const auto snapshot = [&](unsigned char out[rider_body_count][4 * 13 * sizeof(dReal)]) {
        for (int i = 0; i < rider_body_count; i++) {
            dBodyID b = r->bodies[i];
            const dReal* parts[4] = {dBodyGetPosition(b), dBodyGetQuaternion(b), dBodyGetLinearVel(b),
                                     dBodyGetAngularVel(b)};
            std::memset(out[i], 0, sizeof out[i]);
            for (int k = 0; k < 4; k++)
                std::memcpy(out[i] + k * 4 * sizeof(dReal), parts[k], (k == 1 ? 4 : 3) * sizeof(dReal));
        }
    };
    snapshot(before);
    rider_skeleton s;
    pose_rider(r, &s);
    unsigned char after[rider_body_count][4 * 13 * sizeof(dReal)];
    snapshot(after);
    EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);

    const bike_info& b = r->info;
    for (int side = 0; side < 2; side++) {
        SCOPED_TRACE(side ? "right" : "left");
        const float* elbow = &s.translations[3 * (bone_left_forearm + side)];
        const float* shoulder = &s.translations[3 * (bone_left_upper_arm + side)];
        const float* knee = &s.translations[3 * (bone_left_shin + side)];
        const float* hip = &s.translations[3 * (bone_left_thigh + side)];
        EXPECT_NEAR(distance(elbow, shoulder), b.upper_arm_length, 1e-3f);
        EXPECT_NEAR(distance(knee, hip), b.thigh_length, 1e-3f);
        // The elbow is behind and the knee ahead of their limbs' ends, as a rider holds them.
        body_pose frame;
        body_pose_of(r->bodies[body_frame], &frame);
        const float back[3] = {frame.rotation[6], frame.rotation[7], frame.rotation[8]};
        float grip[3];
        body_pose fork;
        body_pose_of(r->bodies[body_fork_upper], &fork);
        pose_point(&fork, b.grip_points[side], grip);
        float to_grip[3];
        sub3(grip, elbow, to_grip);
        EXPECT_LT(dot3(to_grip, back), 0.0f);
        float foot[3];
        pose_point(&frame, b.peg_points[side], foot);
        float to_knee[3];
        sub3(knee, foot, to_knee);
        EXPECT_LT(dot3(to_knee, back), 0.0f);
        EXPECT_GT(knee[1], foot[1]);
    }
    for (int bone = 0; bone < rider_bone_count; bone++) {
        SCOPED_TRACE(bone);
        expect_orthonormal(&s.matrices[9 * bone]);
        for (int k = 0; k < 9; k++)
            ASSERT_TRUE(std::isfinite(s.matrices[9 * bone + k]));
    }
    expect_orthonormal(s.head.rotation);
    expect_orthonormal(s.body.rotation);
    // The torso bone runs up its axis from the hips to the shoulders.
    EXPECT_GT(s.matrices[9 * bone_torso + 4], 0.5f);
}

TEST_F(posed_rider, TorsoLeansBackNearTheBarAboutTheLeftHip) {
    body_pose plain, leaned;
    body_pose_of(r->bodies[body_rider], &plain);
    pose_rider_torso(r, &leaned);
    body_pose fork;
    body_pose_of(r->bodies[body_fork_upper], &fork);
    const bike_info& b = r->info;
    const float shoulder_local[3] = {0, b.shoulder_points[0][1], b.shoulder_points[0][2]};
    const float grip_local[3] = {0, b.grip_points[0][1], b.grip_points[0][2]};
    float shoulder[3], grip[3];
    pose_point(&plain, shoulder_local, shoulder);
    pose_point(&fork, grip_local, grip);
    const float k = clampf(1.25f - distance(shoulder, grip), 0.0f, 1.0f);
    ASSERT_GT(k, 0.0f);  // the catalogue's rest pose is close enough to the bar to lean
    const vec3 y = normalized(to_vec3(&plain.rotation[3]) + to_vec3(&plain.rotation[6]) * (0.375f * k));
    EXPECT_NEAR(leaned.rotation[3], y.x, 1e-5f);
    EXPECT_NEAR(leaned.rotation[4], y.y, 1e-5f);
    EXPECT_NEAR(leaned.rotation[5], y.z, 1e-5f);
    float hip_plain[3], hip_leaned[3];
    pose_point(&plain, b.hip_points[0], hip_plain);
    pose_point(&leaned, b.hip_points[0], hip_leaned);
    EXPECT_LT(distance(hip_plain, hip_leaned), 1e-4f);
    expect_orthonormal(leaned.rotation);
}

TEST_F(posed_rider, HeadLooksAlongTheBikeStandingAndAlongTheTravelAtSpeed) {
    body_pose body;
    body_pose_of(r->bodies[body_rider], &body);
    body_pose still, fast, backward, sideways;
    const float zero[3] = {0, 0, 0};
    const float back_v[3] = {0, 0, 20};       // rolling backward: ignored
    const float side_v[3] = {-60.0f, 0, 0};   // far beyond 32 ft/s toward the bike's left
    const float fwd_v[3] = {0, 0, -40.0f};
    pose_rider_head(r, &body, zero, &still);
    pose_rider_head(r, &body, fwd_v, &fast);
    pose_rider_head(r, &body, back_v, &backward);
    pose_rider_head(r, &body, side_v, &sideways);
    for (const body_pose* p : {&still, &fast, &backward, &sideways})
        expect_orthonormal(p->rotation);
    // Standing still the helmet's sides line up with the bike's; it looks ahead and down a little.
    EXPECT_NEAR(still.rotation[0], 1.0f, 1e-4f);
    EXPECT_GT(still.rotation[8], 0.5f);  // its z (back) axis points mostly backward
    for (int k = 0; k < 9; k++)
        EXPECT_NEAR(backward.rotation[k], still.rotation[k], 1e-5f);
    // At speed toward the left the helmet's back axis turns to the right, away from the travel.
    EXPECT_GT(sideways.rotation[6], 0.3f);
    float head[3];
    pose_point(&body, r->info.head_point, head);
    EXPECT_LT(distance(head, still.position), 1e-5f);
}

TEST_F(posed_rider, HeadOfAStillBodyStandingOnItsTailIsFinite) {
    body_pose body = {};
    body.position[1] = 5.0f;
    // z axis straight up, y axis backward: the bike stands on its rear wheel, at rest.
    const float m[9] = {1, 0, 0, 0, 0, 1, 0, -1, 0};
    std::memcpy(body.rotation, m, sizeof m);
    const float zero[3] = {0, 0, 0};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float wild[3] = {nan, 1e30f, -1e30f};
    for (const float* v : {zero, wild}) {
        body_pose head;
        pose_rider_head(r, &body, v, &head);
        for (int k = 0; k < 9; k++)
            ASSERT_TRUE(std::isfinite(head.rotation[k])) << k;
        ASSERT_TRUE(finite3(head.position));
    }
    // Arms and legs toward impossible targets stay finite too.
    float points[4][3], rotations[4][9];
    const float on_hip[3] = {0, 0, 0};
    pose_rider_legs(r, &body, on_hip, 1.0f, wild, nan, points, rotations);
    for (int i = 0; i < 4; i++) {
        ASSERT_TRUE(finite3(points[i])) << i;
        for (int k = 0; k < 9; k++)
            ASSERT_TRUE(std::isfinite(rotations[i][k])) << i;
    }
}

}  // namespace
