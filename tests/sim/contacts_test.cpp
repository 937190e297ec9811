#include "sim/contacts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <limits>
#include <memory>
#include <vector>

#include "sim/collision_geometry.h"
#include "sim_fixture.h"

namespace {

// An in-memory terrain at depth 6 (129 samples of 2 ft a side), heights from a plane, every tile
// index 0.
struct ground_fixture {
    std::unique_ptr<terrain> t = std::make_unique<terrain>();
    std::vector<float> heights;
    std::vector<unsigned char> tiles;
    explicit ground_fixture(float slope_x = 0, float base = 0) {
        t->depth = 6;
        t->samples_per_side = 129;
        t->spacing = 2;
        heights.resize(129 * 129);
        for (int j = 0; j < 129; j++)
            for (int i = 0; i < 129; i++)
                heights[j * 129 + i] = base + slope_x * float(i) * 2;
        tiles.assign(64 * 64, 0);
        t->heights = heights.data();
        t->tilemap = tiles.data();
        t->friction_values[0][0] = 1;
    }
    // Rolling bumps of up to 0.6 ft instead of the plane.
    void bumpy() {
        for (int j = 0; j < 129; j++)
            for (int i = 0; i < 129; i++)
                heights[j * 129 + i] = 0.6f * std::sin(i * 0.4f) * std::cos(j * 0.3f);
    }
    ~ground_fixture() {
        t->heights = nullptr;
        t->tilemap = nullptr;
    }
};

// A lone wheel body of the front wheel's size, its axle along x.
wheel_contact lone_wheel(race_world* w, float mass, float x, float y, float z) {
    wheel_contact wc{};
    wc.body = dBodyCreate(w->ode);
    dMass m;
    dMassSetSphereTotal(&m, mass, 0.8);
    dBodySetMass(wc.body, &m);
    dBodySetPosition(wc.body, x, y, z);
    wc.axle[0] = 1;
    wc.ring_radius = 0.833333f;
    wc.tube_radius = 0.333333f;
    return wc;
}

// Depth where the tire's spring carries the load, by bisection of (24000 (d/r)^3 + 1000) d = load.
double tire_depth(double load, double r) {
    double lo = 0, hi = r;
    for (int i = 0; i < 100; i++) {
        double d = (lo + hi) / 2;
        ((24000 * std::pow(d / r, 3) + 1000) * d < load ? lo : hi) = d;
    }
    return (lo + hi) / 2;
}

}  // namespace

TEST(Contacts, TireSpringAndTileCurves) {
    struct {
        float depth, k, c;
    } springs[] = {{0, 1000, 200}, {0.333333f / 2, 4000, 487.5f}, {0.333333f, 25000, 2500}, {1.0f, 25000, 2500}};
    for (const auto& s : springs) {
        float k, c;
        tire_spring(s.depth, 0.333333f, &k, &c);
        EXPECT_NEAR(k, s.k, 1e-2) << s.depth;
        EXPECT_NEAR(c, s.c, 1e-3) << s.depth;
    }
    float erp, cfm;
    spring_contact_params(2500, 250, &erp, &cfm);
    EXPECT_FLOAT_EQ(erp, (2500.0f / 128) / (2500.0f / 128 + 250));
    EXPECT_FLOAT_EQ(cfm, 1 / (2500.0f / 128 + 250));

    ground_fixture g;
    terrain* t = g.t.get();
    // Tile 1: one point. Tile 2: 0.5 at 2 ft/s, 0.9 at 4 ft/s, 0.7 at 6 ft/s.
    t->friction_values[1][0] = 0.8f, t->friction_keys[1][0] = 3;
    const float values[] = {0.5f, 0.9f, 0.7f}, keys[] = {2, 4, 6};
    for (int i = 0; i < 3; i++)
        t->friction_values[2][i] = values[i], t->friction_keys[2][i] = keys[i];
    struct {
        int tile;
        float speed, mu;
    } friction[] = {
        {1, 0, 0.8f},  {1, 3, 0.8f},  {1, 10, 0.8f},                        // a single point throughout
        {2, 1, 0.5f},  {2, 2, 0.5f},  {2, 3, 0.5f + 0.4f * 5 / 12},         // blend in squared speed
        {2, 5, 0.9f - 0.2f * 9 / 20}, {2, 6, 0.7f}, {2, 50, 0.7f},          // past the last key
    };
    for (const auto& f : friction)
        EXPECT_NEAR(tile_friction(t, f.tile, f.speed * f.speed), f.mu, 1e-6) << f.tile << " " << f.speed;

    // Rolling resistance: (10, 20) at 1 ft/s, (30, 60) at 5 ft/s, linear in the speed itself.
    t->roll_resist[2][0][0] = 10, t->roll_resist[2][0][1] = 20, t->roll_resist_keys[2][0] = 1;
    t->roll_resist[2][1][0] = 30, t->roll_resist[2][1][1] = 60, t->roll_resist_keys[2][1] = 5;
    struct {
        float q, a, b;
    } rolling[] = {{0, 10, 20}, {1, 10, 20}, {2, 15, 30}, {5, 30, 60}, {9, 30, 60}};
    for (const auto& r : rolling) {
        float ab[2];
        tile_rolling_resistance(t, 2, r.q, ab);
        EXPECT_NEAR(ab[0], r.a, 1e-5) << r.q;
        EXPECT_NEAR(ab[1], r.b, 1e-5) << r.q;
    }
}

using ContactsWorld = SimTest;

// A lone wheel dropped on flat ground comes to rest where the tire's spring carries its weight.
TEST_F(ContactsWorld, LoneWheelSettlesAtTireDepth) {
    ground_fixture g(0, 1);
    for (float load : {18.0f, 320.0f}) {
        SCOPED_TRACE(load);
        wheel_contact wc = lone_wheel(w, load / 32, 40, 1 + 0.833333f + 0.333333f, 40);
        const dReal identity[4] = {1, 0, 0, 0};
        for (int i = 0; i < 3 * 128; i++) {
            // Only the vertical settling is of interest: keep the wheel upright.
            dBodySetQuaternion(wc.body, identity);
            dBodySetAngularVel(wc.body, 0, 0, 0);
            add_wheel_contact(w, g.t.get(), &wc, 1);
            sim_world_step(w);
        }
        double expected = tire_depth(load, 0.333333);
        EXPECT_NEAR(wc.depth, expected, 0.02 * expected);
        EXPECT_NEAR(wc.normal[1], 1, 1e-6);
        EXPECT_NEAR(wc.feedback.f1[1], load, 0.02 * load);  // the contact carries the weight
        dBodyDestroy(wc.body);
    }
}

// A lone sphere of 1 slug rests on the ground spring of 2500 lbf/ft at m g / k.
TEST_F(ContactsWorld, LoneSphereSettlesOnGroundSpring) {
    ground_fixture g;
    dBodyID body = dBodyCreate(w->ode);
    dMass m;
    dMassSetSphereTotal(&m, 1, 0.5);
    dBodySetMass(body, &m);
    dBodySetPosition(body, 30, 0.5, 30);
    float depth = 0;
    for (int i = 0; i < 3 * 128; i++) {
        const dReal* p = dBodyGetPosition(body);
        const float c[3] = {float(p[0]), float(p[1]), float(p[2])};
        float point[3], normal[3];
        sphere_ground_contact(g.t.get(), c, 0.5f, point, normal, &depth);
        add_sphere_contact(w, g.t.get(), c, 0.5f, 1, body);
        sim_world_step(w);
    }
    EXPECT_NEAR(depth, 32.0 / 2500, 0.02 * 32.0 / 2500);
}

TEST_F(ContactsWorld, WheelGroundQueries) {
    ground_fixture flat;
    // 0.1 ft above the ground: airborne, depth 0, no joint.
    wheel_contact wc = lone_wheel(w, 1, 20, 0.833333f + 0.333333f + 0.1f, 20);
    wc.depth = 0.5f;
    EXPECT_EQ(add_wheel_contact(w, flat.t.get(), &wc, 1), 0);
    EXPECT_EQ(wc.depth, 0);

    // On a 20% slope rising along x, the axle along the slope: the slope's unit normal, and the
    // depth of the tube around the ring's lowest point, measured along that normal.
    ground_fixture slope(0.2f);
    double n_len = std::sqrt(1 + 0.04), r = 0.333333;
    dBodySetPosition(wc.body, 20, 0.2 * 20 + 0.833333 + r - 0.05, 20);
    float point[3], normal[3], depth;
    ASSERT_EQ(wheel_ground_contact(slope.t.get(), &wc, point, normal, &depth), 1);
    EXPECT_NEAR(normal[0], -0.2 / n_len, 1e-5);
    EXPECT_NEAR(normal[1], 1 / n_len, 1e-5);
    EXPECT_NEAR(depth, r - (r - 0.05) / n_len, 1e-5);

    // A position that is not a place: no contact, no endless cell loop.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float bad : {nan, std::numeric_limits<float>::infinity(), 1e30f}) {
        dBodySetPosition(wc.body, bad, 1, 20);
        EXPECT_EQ(wheel_ground_contact(flat.t.get(), &wc, point, normal, &depth), 0);
        EXPECT_EQ(add_wheel_contact(w, flat.t.get(), &wc, 1), 0);
        const float c[3] = {20, 0, bad};
        EXPECT_EQ(sphere_ground_contact(flat.t.get(), c, 0.5f, point, normal, &depth), 0);
    }
    dBodyDestroy(wc.body);
}

TEST_F(ContactsWorld, SpheresOverlapAndPenaltyClamp) {
    dBodyID a = dBodyCreate(w->ode), b = dBodyCreate(w->ode);
    dBodySetPosition(a, 0, 0, 0);
    dBodySetPosition(b, 1.5, 0, 0);
    shape_sphere A = {.x = 0, .y = 0, .z = 0, .radius = 1, .mu = 0.5f, .k = 3000, .c = 300};
    shape_sphere B = {.x = 1.5f, .y = 0, .z = 0, .radius = 1, .mu = 0.8f, .k = 2000, .c = 100};
    wheel_contact out{};
    out.feedback.f1[0] = 7;
    ASSERT_EQ(collide_spheres(w, &A, a, &B, b, 0, &out), 1);
    EXPECT_NEAR(out.depth, 0.5, 1e-6);
    EXPECT_NEAR(out.point[0], 0.75, 1e-6);
    EXPECT_NEAR(out.normal[0], 1, 1e-6);
    EXPECT_EQ(out.feedback.f1[0], 0);

    // Penalty: 0.5 ft x 2000 lbf/ft would be 1000+; the force is held at 1000, B pushed along +x.
    B.x = 1.2f;
    dBodySetLinearVel(a, 5, 0, 0);
    ASSERT_EQ(collide_spheres(w, &A, a, &B, b, 1, nullptr), 1);
    EXPECT_NEAR(dBodyGetForce(b)[0], 1000, 1e-9);
    EXPECT_NEAR(dBodyGetForce(a)[0], -1000, 1e-9);

    // Apart, or with coincident centres: nothing.
    B.x = 2.0f;
    EXPECT_EQ(collide_spheres(w, &A, a, &B, b, 0, nullptr), 0);
    B.x = 0;
    EXPECT_EQ(collide_spheres(w, &A, a, &B, b, 1, nullptr), 0);
    EXPECT_EQ(collide_spheres(w, &A, nullptr, &B, nullptr, 1, nullptr), 1);  // overlap told without bodies
    dBodyDestroy(a);
    dBodyDestroy(b);
}

// A statue's sphere touching a wheel in the air becomes the wheel's contact; on the ground the
// wheel keeps its ground contact.
TEST_F(ContactsWorld, ShapeHitOnWheel) {
    shape_sphere local = {.x = 0, .y = 0, .z = 0, .radius = 0.5f, .mu = 0.6f, .k = 20000, .c = 200};
    shape_sphere world = local;
    shape tmpl = {"post", 1, &local, nullptr, 0.5f};
    shape_instance post = {"post", 1, &world, &tmpl, 0.5f};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // The ring's front point is at z = -0.833333; the post's sphere reaches it 0.1 deep.
    const float at[3] = {0, 5, -(0.833333f + 0.333333f + 0.5f - 0.1f)};
    for (bool grounded : {false, true}) {
        SCOPED_TRACE(grounded);
        wheel_contact wc = lone_wheel(w, 1, 0, 5, 0);
        wc.depth = grounded ? 0.02f : 0;
        wc.normal[1] = 1;
        ASSERT_EQ(collide_shape_wheel(w, &post, nullptr, at, identity, &wc, 0), 1);
        EXPECT_EQ(world.z, at[2]);  // the instance's sphere is placed in the world
        if (grounded) {
            EXPECT_EQ(wc.depth, 0.02f);
            EXPECT_EQ(wc.normal[1], 1);
        } else {
            EXPECT_NEAR(wc.depth, 0.1, 1e-5);
            EXPECT_NEAR(wc.normal[2], -1, 1e-5);  // from the tube toward the post
        }
        dBodyDestroy(wc.body);
    }
    // Out of reach: nothing.
    wheel_contact wc = lone_wheel(w, 1, 0, 5, 0);
    const float far[3] = {0, 5, -3};
    EXPECT_EQ(collide_shape_wheel(w, &post, nullptr, far, identity, &wc, 0), 0);
    dBodyDestroy(wc.body);
}

// A shape's spheres are placed by the body's rotation and position before they meet the ground
// or another shape.
TEST_F(ContactsWorld, ShapesArePlacedByTheirBodies) {
    ground_fixture g;
    shape_sphere local[2] = {{.x = 1, .y = 0, .z = 0, .radius = 0.5f, .mu = 0.7f, .k = 3000, .c = 30},
                             {.x = -1, .y = 0, .z = 0, .radius = 0.5f, .mu = 0.7f, .k = 3000, .c = 30}};
    shape_sphere world[2] = {local[0], local[1]};
    shape tmpl = {"bar", 2, local, nullptr, 1.5f};
    shape_instance bar = {"bar", 2, world, &tmpl, 1.5f};
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float quarter_z[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // x to y
    const float at[3] = {30, 1.4f, 30};

    EXPECT_EQ(collide_shape_ground(w, &bar, nullptr, at, identity, g.t.get()), 0);  // lying level, 0.9 up
    dBodyID body = dBodyCreate(w->ode);
    EXPECT_EQ(collide_shape_ground(w, &bar, body, at, quarter_z, g.t.get()), 1);    // standing: the lower one
    EXPECT_FLOAT_EQ(world[0].y, 2.4f);
    EXPECT_FLOAT_EQ(world[1].y, 0.4f);
    EXPECT_FLOAT_EQ(world[1].x, 30);
    float point[3], normal[3], depth;
    const float lower[3] = {world[1].x, world[1].y, world[1].z};
    ASSERT_EQ(sphere_ground_contact(g.t.get(), lower, 0.5f, point, normal, &depth), 1);
    EXPECT_NEAR(depth, 0.1, 1e-6);

    // Two bars: nothing unless their bounding spheres meet, then their spheres pair up.
    shape_sphere world2[2] = {local[0], local[1]};
    shape_instance other = {"bar", 2, world2, &tmpl, 1.5f};
    const float far[3] = {30, 1.4f, 33.1f}, near[3] = {30, 1.4f, 30.8f};
    EXPECT_EQ(collide_shapes(w, &bar, body, at, identity, &other, nullptr, far, identity, 0), 0);
    EXPECT_EQ(collide_shapes(w, &bar, body, at, identity, &other, nullptr, near, identity, 1), 1);
    EXPECT_FLOAT_EQ(world2[0].z, 30.8f);
    dBodyDestroy(body);
}

// The scan finds the deepest of the triangles near the wheel, each built from the samples in the
// terrain's own split; the triangles it leaves out could not have touched.
TEST_F(ContactsWorld, WheelScanKeepsTheDeepestTriangle) {
    ground_fixture g;
    g.bumpy();
    const terrain* t = g.t.get();
    auto vertex = [&](int i, int j, float out[3]) {
        out[0] = float(i) * t->spacing;
        out[1] = g.heights[std::clamp(j, 0, 128) * 129 + std::clamp(i, 0, 128)];
        out[2] = float(j) * t->spacing;
    };
    std::mt19937 gen(3);
    std::uniform_real_distribution<float> across(-4, 60), lift(0.5f, 1.6f), tilt(-0.7f, 0.7f);
    wheel_contact wc = lone_wheel(w, 1, 0, 0, 0);
    int touching = 0;
    for (int n = 0; n < 300; n++) {
        float x = across(gen), z = across(gen);
        dBodySetPosition(wc.body, x, terrain_height(t, x, z) + lift(gen), z);
        dMatrix3 rot;
        dRFromEulerAngles(rot, tilt(gen), tilt(gen) * 4, tilt(gen));
        dBodySetRotation(wc.body, rot);
        float c[3] = {x, float(dBodyGetPosition(wc.body)[1]), z}, a[3];
        wheel_axle_world(&wc, a);
        float best = 0, best_normal[3] = {0, 0, 0};
        int u0 = int(std::floor(x / t->spacing)) - 3, v0 = int(std::floor(z / t->spacing)) - 3;
        for (int v = v0; v < v0 + 7; v++)
            for (int u = u0; u < u0 + 7; u++) {
                int w = (u % 2 == 0) == (v % 2 == 0) ? 1 : 0;
                float tris[2][3][3];
                vertex(u, v, tris[0][0]), vertex(u, v + 1, tris[0][1]), vertex(u + 1, v + w, tris[0][2]);
                vertex(u + 1, v + 1, tris[1][0]), vertex(u + 1, v, tris[1][1]), vertex(u, v + 1 - w, tris[1][2]);
                for (auto& tri : tris) {
                    float p[3], nrm[3];
                    float d = wheel_triangle_depth(p, nrm, c, a, wc.ring_radius, wc.tube_radius, tri);
                    if (d > best)
                        best = d, best_normal[0] = nrm[0], best_normal[1] = nrm[1], best_normal[2] = nrm[2];
                }
            }
        float point[3], normal[3], depth;
        int hit = wheel_ground_contact(t, &wc, point, normal, &depth);
        ASSERT_EQ(hit, best > 0) << n;
        if (!hit)
            continue;
        touching++;
        ASSERT_EQ(depth, best) << n;
        float l = std::sqrt(best_normal[0] * best_normal[0] + best_normal[1] * best_normal[1] +
                            best_normal[2] * best_normal[2]);
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(normal[k], best_normal[k] / l, 1e-6) << n;
    }
    EXPECT_GT(touching, 100);
    dBodyDestroy(wc.body);
}

// The same for a sphere: the scan and its shortcuts (ground wholly below the sphere, triangles
// that cannot beat the deepest so far) find what the full test of every nearby triangle finds.
TEST_F(ContactsWorld, SphereScanKeepsTheDeepestTriangle) {
    ground_fixture g;
    g.bumpy();
    const terrain* t = g.t.get();
    auto vertex = [&](int i, int j, float out[3]) {
        out[0] = float(i) * t->spacing;
        out[1] = g.heights[std::clamp(j, 0, 128) * 129 + std::clamp(i, 0, 128)];
        out[2] = float(j) * t->spacing;
    };
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> across(-4, 60), lift(-0.3f, 1.0f), size(0.1f, 0.9f);
    int touching = 0;
    for (int n = 0; n < 400; n++) {
        const float x = across(gen), z = across(gen), radius = size(gen);
        const float c[3] = {x, terrain_height(t, x, z) + lift(gen), z};
        float best = 0, best_normal[3] = {0, 0, 0};
        int u0 = int(std::floor(x / t->spacing)) - 2, v0 = int(std::floor(z / t->spacing)) - 2;
        for (int v = v0; v < v0 + 5; v++)
            for (int u = u0; u < u0 + 5; u++) {
                int w = (u % 2 == 0) == (v % 2 == 0) ? 1 : 0;
                float tris[2][3][3];
                vertex(u, v, tris[0][0]), vertex(u, v + 1, tris[0][1]), vertex(u + 1, v + w, tris[0][2]);
                vertex(u + 1, v + 1, tris[1][0]), vertex(u + 1, v, tris[1][1]), vertex(u, v + 1 - w, tris[1][2]);
                for (auto& tri : tris) {
                    float p[3], nrm[3];
                    float d = sphere_triangle_depth(p, nrm, c, radius, tri);
                    if (d > best)
                        best = d, best_normal[0] = nrm[0], best_normal[1] = nrm[1], best_normal[2] = nrm[2];
                }
            }
        float point[3], normal[3], depth;
        int hit = sphere_ground_contact(t, c, radius, point, normal, &depth);
        ASSERT_EQ(hit, best > 0) << n;
        if (!hit)
            continue;
        touching++;
        ASSERT_EQ(depth, best) << n;
        for (int k = 0; k < 3; k++)
            ASSERT_NEAR(normal[k], best_normal[k], 1e-6) << n;
    }
    EXPECT_GT(touching, 100);
}
