// The collision step: which statues the grid offers a rider, the arcade grip, who is to blame
// when two riders touch, and what the contacts do to riders on the ground, at statues and
// against each other.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "sim/collisions.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "track/terrain.h"

namespace {

// A fresh world with riders of one bike in their rest pose, and the race at tick 100.
struct riders_fixture {
    race_world* w = race_world_create();
    std::vector<rider*> riders;
    explicit riders_fixture(int count) {
        EXPECT_NE(w, nullptr);
        w->race.current_tick = 100;
        for (int k = 0; k < count; k++)
            riders.push_back(create_rider(w, "crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr));
    }
    ~riders_fixture() {
        for (rider* r : riders)
            free_rider(r);
        race_world_destroy(w);
    }
    rider* operator[](int k) { return riders[size_t(k)]; }
};

void set_frame_speed(rider* r, float vx, float vz) {
    dBodySetLinearVel(r->bodies[body_frame], vx, 0, vz);
}

// A ball of radius 0.5 at its owner's origin, so a test knows exactly what overlaps what.
shape_sphere ball_sphere = {.x = 0, .y = 0, .z = 0, .radius = 0.5f, .mu = 1.0f, .k = 25000.0f, .c = 2500.0f};
const shape ball_template = {"ball", 1, &ball_sphere, nullptr, 0.5f};

shape_instance* new_ball() {
    auto* s = static_cast<shape_instance*>(malloc(sizeof(shape_instance) + sizeof(shape_sphere)));
    *s = ball_template;
    s->spheres = reinterpret_cast<shape_sphere*>(s + 1);
    s->spheres[0] = ball_sphere;
    s->template_shape = &ball_template;
    return s;
}

// A ball 2 ft along its owner's x axis.
shape_sphere offset_sphere = {.x = 2, .y = 0, .z = 0, .radius = 0.5f, .mu = 1.0f, .k = 25000.0f, .c = 2500.0f};
const shape offset_template = {"offset ball", 1, &offset_sphere, nullptr, 2.5f};

shape_instance* new_offset_ball() {
    shape_instance* s = new_ball();
    s->spheres[0] = offset_sphere;
    s->bounding_radius = offset_template.bounding_radius;
    s->template_shape = &offset_template;
    return s;
}

// Gives every part of the rider a ball in place of its shape (the wheels keep their tires).
void use_balls(rider* r) {
    shape_instance** parts[] = {&r->frame_shape,   &r->fork_upper_shape,  &r->fork_lower_shape, &r->swingarm_shape,
                                &r->front_wheel_shape, &r->rear_wheel_shape, &r->rider_shape};
    for (shape_instance** part : parts) {
        free(*part);
        *part = new_ball();
    }
}

// Puts the seven bodies in a row 5 ft apart along x from (x, y, z), upright and at rest, so
// that nothing of the rider touches anything until a test moves a body.
void spread(rider* r, float x, float y, float z) {
    const dMatrix3 upright = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (int i = 0; i < rider_body_count; i++) {
        dBodySetPosition(r->bodies[i], x + 5.0f * float(i), y, z);
        dBodySetRotation(r->bodies[i], upright);
        dBodySetLinearVel(r->bodies[i], 0, 0, 0);
        dBodySetAngularVel(r->bodies[i], 0, 0, 0);
    }
}

void place(rider* r, int body, float x, float y, float z) {
    dBodySetPosition(r->bodies[body], x, y, z);
}

int joints_on(const rider* r) {
    int n = 0;
    for (dBodyID b : r->bodies)
        n += dBodyGetNumJoints(b);
    return n;
}

// Moves body `part` of a onto body `target` of b so that the two just overlap: a ball beside a
// ball, or a ball resting on a tire.
void touch(rider* a, int part, rider* b, int target) {
    const dReal* at = dBodyGetPosition(b->bodies[target]);
    float up = 0.0f, side = 0.6f;
    if (target == body_front_wheel || target == body_rear_wheel) {
        const wheel_contact& w = target == body_front_wheel ? b->front_contact : b->rear_contact;
        up = w.ring_radius + w.tube_radius + 0.3f;
        side = 0.0f;
    }
    place(a, part, float(at[0]) + side, float(at[1]) + up, float(at[2]));
}

// A flat ground of 33 x 33 samples 4 ft apart as the world's: extent 128, so the statue grid
// starts at 16 ft and its cells are 12 ft wide.
struct flat_ground {
    terrain& t;
    explicit flat_ground(race_world* w) : t(w->track.ground) { sim_test_terrain(&t, 4, 4.0f, 0, 0, 1.0f, 0, 0); }
    ~flat_ground() { terrain_free(&t); }
};

}  // namespace

TEST(StatueCandidates, CellsWithinReachMergeAscendingWithoutRepeats) {
    // E = 256: the grid starts at 32 ft and its cells are 24 ft wide.
    statue_grid grid;
    grid.cells[2][3] = {1, 4, 7};
    grid.cells[2][4] = {2, 4, 9};
    grid.cells[3][3] = {4, 5};
    grid.cells[3][4] = {0, 9};
    grid.cells[0][0] = {3};
    grid.cells[7][7] = {6};
    struct row {
        float x, z;
        std::vector<int32_t> expected;
    } rows[] = {
        {116, 92, {1, 4, 7}},               // inside one cell
        {128, 104, {0, 1, 2, 4, 5, 7, 9}},  // at the corner of four
        {116, 104, {1, 4, 5, 7}},           // across a row boundary
        {-500, -500, {3}},                  // beyond the map: the edge cell
        {5000, 5000, {6}},
        {NAN, NAN, {3}},                    // a lost position still reads a valid cell
        {200, 30, {}},                      // an empty cell
    };
    for (const row& r : rows) {
        std::vector<int32_t> got = {99};
        statue_candidates(grid, 256.0f, r.x, r.z, &got);
        EXPECT_EQ(got, r.expected) << r.x << ", " << r.z;
    }
}

TEST(Collisions, ArcadeGripFallsWithLeanToFiveEighths) {
    riders_fixture f(1);
    rider* r = f[0];
    struct row {
        int arcade;
        float lean, expected;
    } rows[] = {
        {0, float(M_PI / 4), 1.0f},  {1, 0.0f, 1.0f},          {1, float(M_PI / 8), 0.8125f},
        {1, float(-M_PI / 8), 0.8125f}, {1, float(M_PI / 4), 0.625f}, {1, float(M_PI / 3), 0.625f},
    };
    for (const row& w : rows) {
        reset_rider_pose(r);
        rotate_rider(r, 0, 0, 1, w.lean);
        rider_set_arcade_physics(r, w.arcade);
        EXPECT_NEAR(rider_ground_friction_scale(r), w.expected, 1e-4f) << w.arcade << " " << w.lean;
    }
}

TEST(Collisions, BlameTable) {
    // hits: a's parts that touched; result: b's parts a touched.
    struct row {
        const char* what;
        int hits, result;
        float a_speed, b_speed, a_before, b_before, a_after, b_after;
    } rows[] = {
        {"nose into side", part_front_wheel, part_frame, 10, 0, 1000, 1000, 0, 2000},
        {"slow nose into side", part_front_wheel, part_frame, 4.9f, 0, 1000, 1000, 1000, 2000},
        {"lower fork into a rider below 1000", part_fork_lower, part_swingarm, 10, 10, 1000, 500, 0, 500},
        {"nose into an already immune rider", part_front_wheel, part_rider, 10, 0, 1000, 1500, 0, 2000},
        {"nose to nose, both moving", part_front_wheel, part_front_wheel, 10, 10, 1000, 1000, 0, 0},
        {"nose to nose, b stopped", part_front_wheel, part_fork_lower, 10, 0, 1000, 1000, 0, 2000},
        {"a's upper fork, moving", part_fork_upper, part_frame, 5, 0, 1000, 1000, 200, 1000},
        {"b's upper fork, b moving", part_frame, part_fork_upper, 0, 5, 1000, 1000, 1000, 200},
        {"b's upper fork, b stopped", part_frame, part_fork_upper, 0, 4.9f, 1000, 1000, 1000, 1000},
        {"upper fork keeps a lower immunity", part_fork_upper, part_frame, 10, 0, 100, 1000, 100, 1000},
        {"frame to frame", part_frame | part_rear_wheel, part_frame, 10, 10, 1000, 1000, 1000, 1000},
    };
    riders_fixture f(2);
    rider* a = f[0];
    rider* b = f[1];
    for (const row& w : rows) {
        a->crash_immunity = w.a_before;
        b->crash_immunity = w.b_before;
        a->last_rider_hit_tick = b->last_rider_hit_tick = -1;
        for (int k = 0; k < 4; k++)
            a->followed_line_ids[k] = b->followed_line_ids[k] = k + 1;
        set_frame_speed(a, 0, -w.a_speed);
        set_frame_speed(b, w.b_speed, 0);
        riders_settle_blame(a, b, w.hits, w.result);
        EXPECT_EQ(a->crash_immunity, w.a_after) << w.what;
        EXPECT_EQ(b->crash_immunity, w.b_after) << w.what;
        EXPECT_EQ(a->last_rider_hit_tick, 100) << w.what;
        EXPECT_EQ(b->last_rider_hit_tick, 100) << w.what;
        for (int k = 0; k < 4; k++)
            EXPECT_EQ(a->followed_line_ids[k] + b->followed_line_ids[k], 0) << w.what;
    }
}

TEST(Collisions, GroundMishapsAndUpsideDownCrash) {
    // Which body is lowered onto the ground, how, and what follows.
    struct row {
        const char* what;
        int body;
        int upside_down;
        float speed, immunity;
        int crash_before, attempt_before;
        int crash_after, attempt_after;
    } rows[] = {
        {"frame scrapes", body_frame, 0, 0, 1000, 0, 0, 0, 0},
        {"upper fork", body_fork_upper, 0, 0, 1000, 0, 0, 0, 1},
        {"upper fork again", body_fork_upper, 0, 0, 1000, 0, 2, 0, 2},
        {"lower fork", body_fork_lower, 0, 0, 1000, 0, 0, 0, 1},
        {"swingarm", body_swingarm, 0, 0, 1000, 0, 0, 0, 1},
        {"rider upright and fast", body_rider, 0, 6, 1000, 0, 0, 0, 1},
        {"rider upside down at 6 ft/s", body_rider, 1, 6, 1000, 0, 0, 512, 1},
        {"rider upside down at 5 ft/s", body_rider, 1, 5, 1000, 0, 0, 0, 1},
        {"immune", body_rider, 1, 6, 1000.5f, 0, 0, 0, 1},
        {"already crashed", body_rider, 1, 6, 1000, 100, 0, 100, 1},
    };
    for (const row& w : rows) {
        riders_fixture f(1);
        flat_ground ground(f.w);
        rider* r = f[0];
        use_balls(r);
        spread(r, 30, 10, 60);
        EXPECT_EQ(rider_collide_ground(r), 0) << w.what;
        r->crash_timer = w.crash_before;
        r->attempt_state = w.attempt_before;
        r->crash_immunity = w.immunity;
        const int before = dBodyGetNumJoints(r->bodies[w.body]);
        const dReal* at = dBodyGetPosition(r->bodies[w.body]);
        place(r, w.body, float(at[0]), 0.4f, float(at[2]));
        if (w.upside_down) {
            dMatrix3 flipped;
            dRFromAxisAndAngle(flipped, 0, 0, 1, M_PI);
            dBodySetRotation(r->bodies[w.body], flipped);
        }
        dBodySetLinearVel(r->bodies[w.body], 0, 0, -w.speed);
        EXPECT_NE(rider_collide_ground(r), 0) << w.what;
        // One ground contact more; a crash takes the rider mount off.
        const int crashed = w.crash_after != w.crash_before;
        EXPECT_EQ(dBodyGetNumJoints(r->bodies[w.body]), before + 1 - crashed) << w.what;
        EXPECT_EQ(r->crash_timer, w.crash_after) << w.what;
        EXPECT_EQ(r->attempt_state, w.attempt_after) << w.what;
    }
}

TEST(Collisions, StatueHitAndMissByTheGridCells) {
    // The frame at (62, 58.5) searches the columns and rows 3 and 4. The statue touches the
    // rider body; which cell lists it decides whether the rider meets it.
    struct row {
        const char* what;
        int column, row;  // -1: the grid built from the statues
        int hit;
    } rows[] = {
        {"built grid", -1, -1, 1}, {"own cell", 3, 3, 1},       {"diagonal neighbour", 4, 4, 1},
        {"two columns away", 5, 3, 0}, {"row below the reach", 3, 2, 0}, {"listed nowhere", -2, -2, 0},
    };
    for (const row& w : rows) {
        riders_fixture f(1);
        flat_ground ground(f.w);
        track_objects& objects = f.w->track.objects;
        rider* r = f[0];
        use_balls(r);
        spread(r, 30, 10, 20);
        place(r, body_frame, 62, 10, 58.5f);
        place(r, body_rider, 62, 12, 58.5f);
        for (int k = 0; k < 2; k++) {
            statue s{};
            s.shape = new_ball();
            s.x = k ? 62.5f : 100.0f;
            s.y = 12;
            s.z = k ? 58.5f : 100.0f;
            s.orientation[0] = s.orientation[4] = s.orientation[8] = 1;
            s.contact_tick = -1;
            objects.statues.push_back(s);
        }
        if (w.column == -1)
            statue_grid_rebuild(&objects, ground.t.extent);
        else if (w.column >= 0)
            objects.grid.cells[w.row][w.column] = {1};
        const int before = dBodyGetNumJoints(r->bodies[body_rider]);
        rider_collide_world(r);
        EXPECT_EQ(objects.statues[1].contact_tick, w.hit ? 100 : -1) << w.what;
        EXPECT_EQ(dBodyGetNumJoints(r->bodies[body_rider]), before + w.hit) << w.what;
        EXPECT_EQ(objects.statues[0].contact_tick, -1) << w.what;
        track_objects_free(&objects);
    }
}

TEST(Collisions, StatueCrashNeedsRelativeSpeedAbove20) {
    struct row {
        float rider_speed, body_speed;  // along -z; body_speed < 0: a statue without a body
        float immunity;
        int crash_before, crash_after;
    } rows[] = {
        {20.0f, -1, 1000, 0, 0},  {20.1f, -1, 1000, 0, 512}, {20.1f, -1, 1000.5f, 0, 0},
        {30.0f, 10.5f, 1000, 0, 0}, {30.0f, 9.5f, 1000, 0, 512}, {30.0f, -1, 1000, 3, 3},
    };
    for (const row& w : rows) {
        riders_fixture f(1);
        rider* r = f[0];
        use_balls(r);
        spread(r, 0, 10, 0);
        r->crash_immunity = w.immunity;
        r->crash_timer = w.crash_before;
        const dReal* at = dBodyGetPosition(r->bodies[body_rider]);
        const float p[3] = {float(at[0]) + 0.6f, float(at[1]), float(at[2])};
        dBodySetLinearVel(r->bodies[body_rider], 0, 0, -w.rider_speed);
        dBodyID other = nullptr;
        if (w.body_speed >= 0) {
            other = dBodyCreate(f.w->ode);
            dMass m;
            dMassSetSphereTotal(&m, 1, 0.5);
            dBodySetMass(other, &m);
            dBodySetPosition(other, p[0], p[1], p[2]);
            dBodySetLinearVel(other, 0, 0, -w.body_speed);
        }
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        shape_instance* s = new_ball();
        EXPECT_EQ(rider_collide_statue(r, s, other, p, identity), part_rider);
        EXPECT_EQ(r->crash_timer, w.crash_after) << w.rider_speed << " " << w.body_speed;
        free(s);
        dJointGroupEmpty(f.w->contacts);
        if (other)
            dBodyDestroy(other);
    }
}

TEST(Collisions, RidersTouchingSettleTheBlame) {
    struct row {
        const char* what;
        int a_part, b_part;
        float a_speed, b_speed;
        int result;
        float a_after, b_after;
    } rows[] = {
        {"nose into side", body_front_wheel, body_frame, 10, 0, part_frame, 0, 2000},
        {"nose to nose", body_front_wheel, body_front_wheel, 10, 10, part_front_wheel, 0, 0},
        {"fork to fork", body_fork_upper, body_fork_upper, 10, 10, part_fork_upper, 200, 200},
        {"side into b's nose", body_frame, body_fork_lower, 0, 10, part_fork_lower, 2000, 0},
        {"rear wheel on swingarm", body_rear_wheel, body_swingarm, 10, 10, part_swingarm, 1000, 1000},
        {"apart", -1, -1, 10, 10, 0, 1000, 1000},
    };
    for (const row& w : rows) {
        riders_fixture f(2);
        rider* a = f[0];
        rider* b = f[1];
        use_balls(a);
        use_balls(b);
        spread(a, 0, 10, 0);
        spread(b, 0, 10, 100);
        if (w.a_part >= 0)
            touch(a, w.a_part, b, w.b_part);
        set_frame_speed(a, 0, -w.a_speed);
        set_frame_speed(b, w.b_speed, 0);
        EXPECT_EQ(riders_collide(a, b), w.result) << w.what;
        EXPECT_EQ(a->crash_immunity, w.a_after) << w.what;
        EXPECT_EQ(b->crash_immunity, w.b_after) << w.what;
        EXPECT_EQ(b->last_rider_hit_tick, w.result ? 100 : -1) << w.what;
    }
}

TEST(Collisions, AThirdRiderIsPushedByClampedForcesNotJoints) {
    for (int earlier_hit : {0, 1}) {
        riders_fixture f(3);
        rider* a = f[0];
        rider* b = f[1];
        rider* c = f[2];
        for (rider* r : f.riders)
            use_balls(r);
        spread(a, 0, 10, 0);
        spread(b, 0, 10, 100);
        spread(c, 0, 10, 200);
        if (earlier_hit) {
            touch(a, body_front_wheel, b, body_frame);
            ASSERT_EQ(riders_collide(a, b), part_frame);
        }
        // c's rider body deep in a's: the spring alone would push with 23750 lbf.
        const dReal* at = dBodyGetPosition(a->bodies[body_rider]);
        place(c, body_rider, float(at[0]) + 0.05f, float(at[1]), float(at[2]));
        for (rider* r : f.riders)
            for (dBodyID body : r->bodies)
                dBodySetForce(body, 0, 0, 0);
        const int joints_a = joints_on(a), joints_c = joints_on(c);
        EXPECT_EQ(riders_collide(c, a), part_rider);
        const dReal* fa = dBodyGetForce(a->bodies[body_rider]);
        const dReal* fc = dBodyGetForce(c->bodies[body_rider]);
        if (earlier_hit) {
            EXPECT_EQ(joints_on(a), joints_a);
            EXPECT_EQ(joints_on(c), joints_c);
            // c stands to a's +x side: a is pushed toward -x, c toward +x.
            EXPECT_NEAR(fa[0], -1000.0, 0.01);
            EXPECT_NEAR(fc[0], 1000.0, 0.01);
        } else {
            EXPECT_EQ(joints_on(a), joints_a + 1);
            EXPECT_EQ(joints_on(c), joints_c + 1);
            EXPECT_EQ(fa[0], 0.0);
            EXPECT_EQ(fc[0], 0.0);
        }
        EXPECT_EQ(fa[1] + fa[2] + fc[1] + fc[2], 0.0);
    }
}

TEST(Collisions, RidersSideBySidePushApartEqualAndOpposite) {
    // b stands 0.6 ft to a's right, every part overlapping; with joints and with penalty
    // forces, one step without gravity gives the riders equal and opposite momentum.
    for (int penalty : {0, 1}) {
        riders_fixture f(2);
        rider* a = f[0];
        rider* b = f[1];
        use_balls(a);
        use_balls(b);
        dWorldSetGravity(f.w->ode, 0, 0, 0);
        move_rider(b, 0.6f, 0, 0);
        if (penalty)
            b->last_rider_hit_tick = f.w->race.current_tick;
        EXPECT_NE(riders_collide(a, b), 0);
        sim_world_step(f.w);
        double pa[3] = {}, pb[3] = {};
        for (int i = 0; i < rider_body_count; i++) {
            dMass m;
            dBodyGetMass(a->bodies[i], &m);
            const dReal* va = dBodyGetLinearVel(a->bodies[i]);
            const dReal* vb = dBodyGetLinearVel(b->bodies[i]);
            for (int k = 0; k < 3; k++) {
                pa[k] += m.mass * va[k];
                pb[k] += m.mass * vb[k];
            }
        }
        EXPECT_LT(pa[0], -0.01) << penalty;
        for (int k = 0; k < 3; k++)
            EXPECT_NEAR(pa[k] + pb[k], 0.0, 1e-6 * std::fabs(pa[0])) << penalty << " axis " << k;
    }
}

TEST(Collisions, AReplayedRiderMakesNoContactsOfItsOwn) {
    riders_fixture f(2);
    flat_ground ground(f.w);
    rider* live = f[0];
    rider* replayed = f[1];
    // Both stand 30 ft apart with their tires 0.05 ft into the ground.
    const wheel_contact& w = live->front_contact;
    const dReal* at = dBodyGetPosition(live->bodies[body_front_wheel]);
    const float sink = w.ring_radius + w.tube_radius - 0.05f - float(at[1]);
    move_rider(live, 40, sink, 60);
    move_rider(replayed, 70, sink, 60);
    replayed->front_contact.depth = replayed->rear_contact.depth = -1;
    const int live_before = joints_on(live), replayed_before = joints_on(replayed);
    const sim_slot slots[] = {{live, 1}, {replayed, 0}};
    sim_collide(f.w, slots, 2);
    EXPECT_GE(joints_on(live), live_before + 2);
    EXPECT_GT(live->front_contact.depth, 0);
    EXPECT_EQ(joints_on(replayed), replayed_before);
    EXPECT_EQ(replayed->front_contact.depth, -1);
    EXPECT_EQ(replayed->rear_contact.depth, -1);
    EXPECT_EQ(rider_collide_remote(replayed), 0);
}

TEST(Collisions, PartsArePlacedWithTheirBodysRotation) {
    // The frame's ball sits 2 ft along the frame's own x axis; the frame is turned a quarter
    // about y. A statue beside where the physics puts that point is hit; one beside the mirror
    // point (the rotation read transposed) is not.
    riders_fixture f(1);
    rider* r = f[0];
    use_balls(r);
    free(r->frame_shape);
    r->frame_shape = new_offset_ball();
    spread(r, 0, 10, 0);
    dMatrix3 turned;
    dRFromAxisAndAngle(turned, 0, 1, 0, M_PI / 2);
    dBodySetRotation(r->bodies[body_frame], turned);
    dVector3 ball, mirror;
    dBodyGetRelPointPos(r->bodies[body_frame], 2, 0, 0, ball);
    const dReal* centre = dBodyGetPosition(r->bodies[body_frame]);
    for (int k = 0; k < 3; k++)
        mirror[k] = 2 * centre[k] - ball[k];
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    shape_instance* s = new_ball();
    const float beside_ball[3] = {float(ball[0]) + 0.6f, float(ball[1]), float(ball[2])};
    const float beside_mirror[3] = {float(mirror[0]) + 0.6f, float(mirror[1]), float(mirror[2])};
    EXPECT_EQ(rider_collide_shape(r, s, nullptr, beside_ball, identity, 0), part_frame);
    EXPECT_EQ(rider_collide_shape(r, s, nullptr, beside_mirror, identity, 0), 0);
    free(s);
}
