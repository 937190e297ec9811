// Thrown dirt: a spinning rear wheel throws particles that dig the ground where they are thrown
// and put the dirt back where they land, leaving heights, normals and the shading's dirty state
// consistent; the emission's counts and amounts; a used-up pool.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "platform/vec.h"
#include "resources/util.h"
#include "sim/physics.h"
#include "sim/roost.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// A plane of dirt 256 ft square (one tile whose first roost slot throws with the default parameters)
// with a stored shading, so that the ground can be dug and filled, and a roost pool.
struct RoostTest : ::testing::Test {
    // The terrain lives inside the world's track, so t is a borrowed pointer that is valid only
    // while w exists. The pool is separate and owned by the fixture.
    race_world* w = nullptr;
    terrain* t = nullptr;
    roost_pool* pool = nullptr;
    void SetUp() override {
        w = race_world_create();
        ASSERT_NE(w, nullptr);
        t = &w->track.ground;
        sim_test_terrain(t, 7, 1.0f, 0.0f, 0.0f, 0.4f, 5.0f, 15.0f);
        const int p = t->samples_per_side;
        t->shading = static_cast<unsigned char*>(xcalloc(size_t(p) * size_t(p) * 3, 1));
        t->pieces_per_side = 1;
        t->dirty_pieces = static_cast<unsigned char*>(xcalloc(1, 1));
        t->light = {{0.0f, 1.0f, 0.0f}, {0.8f, 0.8f, 0.8f}, {0.2f, 0.2f, 0.2f}};
        // Computes the shading of the whole plane once, then clears the dirty flag and the edit
        // flag, so that a test that finds them set later knows that moved dirt set them.
        shading_recompute(t, 0, 0, p - 1, p - 1);
        t->dirty_pieces[0] = 0;
        t->modified = 0;
        roost_type& dirt = t->roost_types[0][0];
        dirt = {.kind = 1, .texture_name = nullptr, .count = 10, .dig = 1, .slip_threshold = 4, .slow_angle = 1.5707964f,
                .fast_angle = 0.19634955f, .slow_speed = 0, .fast_speed = 64, .size = 0.25f, .grow = 4,
                .drag = 0.5f, .vscale = 1, .randomize = 15, .r = 255, .g = 255, .b = 255, .a = 255,
                .fade_r = 0, .fade_g = 0, .fade_b = 0, .fade_a = -2};
        pool = new roost_pool{};
        pool->amount = 100;
        pool->dig_scale = 1.0f;
        roost_pool_reset(pool);
    }
    void TearDown() override {
        delete pool;
        race_world_destroy(w);
    }
    // Summed in double, because single-precision rounding over this many samples could hide a
    // small gain or loss. The samples are evenly spaced, so an equal sum means an equal volume of
    // dirt.
    double height_sum() const {
        double s = 0;
        for (int k = 0; k < t->samples_per_side * t->samples_per_side; k++)
            s += t->heights[k];
        return s;
    }
};

// A hook receives a single user pointer, so the fixture and the rider travel together in this
// struct.
struct spin_run {
    RoostTest* f;
    rider* r;
};

TEST_F(RoostTest, ASpinningWheelDigsWhereItThrowsAndFillsWhereTheDirtLands) {
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    move_rider(r, 128.0f, 0.0f, 128.0f);
    rider_rest_on_ground(r);
    move_rider(r, 0.0f, -0.25f, 0.0f);  // pressed into the ground
    // The frame held in place while the rear wheel spins on slippery dirt.
    dJointID hold = dJointCreateFixed(w->ode, nullptr);
    // With no second body the joint ties the frame to the static world. dJointSetFixed records the
    // pose of that moment, so it has to come after the attach and after the rider has been moved
    // into place.
    dJointAttach(hold, r->bodies[body_frame], nullptr);
    dJointSetFixed(hold);
    rider_set_clutch(r, 1);
    rider_set_throttle(r, 1);
    const int p = t->samples_per_side;
    const std::vector<float> before(t->heights, t->heights + size_t(p) * p);
    const double volume = height_sum();

    spin_run run{this, r};
    const sim_slot slot{r, 1};
    sim_tick_hooks hooks = {};
    hooks.user = &run;
    // A lambda without captures converts to a plain function pointer, so everything it needs comes
    // through user.
    hooks.before_world_step = [](void* user) {
        spin_run* s = static_cast<spin_run*>(user);
        emit_rider_roost(s->f->pool, s->r, 1);
    };
    std::vector<vec3> contacts;
    int thrown_most = 0;
    // 256 ticks are two seconds at the 128 ticks a second that the lap times use. Each round
    // throws from inside the step, then moves the particles, then notes where the rear wheel
    // touched.
    for (int k = 0; k < 256; k++) {
        sim_step(w, &slot, 1, &hooks);
        roost_update(pool, w);
        w->race.current_tick++;
        if (r->rear_contact.depth > 0.0f)
            contacts.push_back(to_vec3(r->rear_contact.point));
        // Particles land while others are still being thrown, so the peak is kept rather than the
        // count at the end.
        thrown_most = std::max(thrown_most, pool->live_count);
    }
    EXPECT_GT(thrown_most, 50) << "the spinning wheel throws dirt";
    const float slip = length(to_vec3(r->rear_contact.point_velocity));
    EXPECT_GT(slip, 4.0f) << "the tire slides";
    // The loop below calls roost_update without sim_step, so the hook no longer runs and nothing
    // new is thrown. Its limit of 2000 rounds ends the test even if a particle stays up.
    rider_set_throttle(r, 0);
    // Every particle comes down in the end.
    for (int k = 0; k < 2000 && pool->live_count > 0; k++)
        roost_update(pool, w);
    EXPECT_EQ(pool->live_count, 0);

    // Lowered only at the wheel, raised also well away from it.
    auto nearest_contact = [&](float x, float z) {
        // With no contacts recorded the distance stays at 1e9, and any dug sample then fails the 4
        // ft check.
        float best = 1e9f;
        for (const vec3& c : contacts)
            best = std::fmin(best, std::hypot(c.x - x, c.z - z));
        return best;
    };
    int lowered = 0, raised_away = 0;
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            // Samples are stored row by row, with x along i and z along j. The indices serve
            // directly as positions in feet, which holds only while samples are 1 ft apart.
            const float d = t->heights[size_t(j) * p + i] - before[size_t(j) * p + i];
            if (d < -1e-4f) {
                lowered++;
                EXPECT_LT(nearest_contact(float(i), float(j)), 4.0f) << "dug at " << i << ", " << j;
            }
            // Dirt raised within 4 ft of a contact is not counted, as it would not show that
            // particles carry dirt away from the wheel.
            if (d > 1e-4f && nearest_contact(float(i), float(j)) > 4.0f)
                raised_away++;
        }
    EXPECT_GT(lowered, 0);
    EXPECT_GT(raised_away, 0);
    EXPECT_NEAR(height_sum(), volume, 1e-3) << "the dirt is moved, not made or lost";

    // The derived state follows the heights: the range, the edit flag, the shading's dirty piece,
    // and the normal is the slope of the height queries.
    float lo = 1e9f, hi = -1e9f;
    for (int k = 0; k < p * p; k++) {
        lo = std::fmin(lo, t->heights[k]);
        hi = std::fmax(hi, t->heights[k]);
    }
    // Inequalities, because the stored range must enclose the heights but may be wider than they
    // are.
    EXPECT_LE(t->height_min, lo);
    EXPECT_GE(t->height_max, hi);
    EXPECT_EQ(t->modified, 1);
    EXPECT_EQ(t->dirty_pieces[0] & 1, 1);
    const vec3 spot = contacts.back();
    for (float dx : {-1.3f, 0.4f, 2.2f})
        for (float dz : {-2.1f, 0.3f, 1.6f}) {
            const float x = spot.x + dx + 0.25f, z = spot.z + dz + 0.1f;
            float n[3];
            terrain_normal(t, x, z, n);
            const float e = 0.01f;
            // Central differences over 0.02 ft give the slope. A surface normal is proportional to
            // (-gx, 1, -gz), so dividing by n[1] cancels its length: a slope of 0.1 along x gives
            // a ratio of 0.1.
            const float gx = (terrain_height(t, x + e, z) - terrain_height(t, x - e, z)) / (2 * e);
            const float gz = (terrain_height(t, x, z + e) - terrain_height(t, x, z - e)) / (2 * e);
            EXPECT_NEAR(-n[0] / n[1], gx, 2e-2f) << x << ", " << z;
            EXPECT_NEAR(-n[2] / n[1], gz, 2e-2f) << x << ", " << z;
        }
    // The joint refers to the rider's frame, so it goes before the rider does.
    dJointDestroy(hold);
    free_rider(r);
}

TEST_F(RoostTest, DensityAboveAHundredGivesOneOrTwoPerSlotHalfTheTime) {
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    move_rider(r, 64.0f, 0.0f, 64.0f);
    pool->amount = 150;
    pool->dig_scale = 0.0f;
    // No step runs in this test, so the contacts are filled in by hand, at ground height below
    // each wheel. The sliding speed of 20 is well over the dirt's slip_threshold of 4.
    for (wheel_contact* c : {&r->front_contact, &r->rear_contact}) {
        const dReal* q = dBodyGetPosition(c->body);
        set3(c->point, float(q[0]), 0.0f, float(q[2]));
        set3(c->normal, 0, 1, 0);
        set3(c->point_velocity, 0, 0, 20);  // sliding backwards
        c->depth = 0.05f;
    }
    int twos = 0, calls = 4000;
    for (int k = 0; k < calls; k++) {
        // Emptying the pool before each call keeps it from filling up over 4000 calls, and leaves
        // just this call's particles for the amount check.
        roost_pool_reset(pool);
        const int n = emit_rider_roost(pool, r, 1);
        // A density of 150 means one particle per wheel plus an even chance of a second. Both
        // wheels get the same number in a call, so the total is 2 or 4 and a 3 fails.
        ASSERT_TRUE(n == 2 || n == 4) << n;
        twos += n == 4;
        for (int i = 0; i < roost_particle_count; i++) {
            if (pool->particles[i].live) {
                EXPECT_EQ(pool->particles[i].amount, roost_amount_byte(0.05f));
            }
        }
    }
    // The standard deviation of the share over 4000 even draws is about 0.008, so 0.04 allows five
    // of them and a chance failure is very unlikely.
    EXPECT_NEAR(double(twos) / calls, 0.5, 0.04);
    free_rider(r);
}

TEST_F(RoostTest, AmountBytes) {
    const struct {
        float x;
        int byte;
    } cases[] = {{0.3f, 255}, {0.25f, 255}, {0.1f, 102}, {0.001f, 1}, {0.0f, 0}, {-1.0f, 0}, {NAN, 0}};
    // The byte is full at 0.25, which makes 1020 steps to a unit: 0.1 gives 102, and 0.001 gives
    // 1.02, cut to 1. Larger amounts stay at 255; negative ones and NaN give 0.
    for (const auto& c : cases) {
        EXPECT_EQ(roost_amount_byte(c.x), c.byte) << c.x;
    }
}

TEST_F(RoostTest, AUsedUpPoolThrowsAndDigsNothing) {
    const float start[3] = {30, 10, 30}, up[3] = {0, 1, 0};
    // Filled with particles of amount 0, which carry no dirt.
    for (int i = 0; i < roost_particle_count; i++)
        ASSERT_EQ(roost_spawn(pool, t, start, up, 0.0f, 0, 0), 1);
    const double volume = height_sum();
    const float here[3] = {60, 0, 60};
    EXPECT_EQ(roost_spawn(pool, t, here, up, 0.1f, 0, 0), 0);
    // Exact equality is right here: with no height written, the same additions in the same order
    // give the same result.
    EXPECT_EQ(height_sum(), volume);
    EXPECT_EQ(pool->live_count, roost_particle_count);
}

TEST_F(RoostTest, ARisingParticleIsNotLandedEvenBelowTheGround) {
    const float below[3] = {40, -1, 40}, rising[3] = {0, 100, 0};
    ASSERT_EQ(roost_spawn(pool, t, below, rising, 0.05f, 0, 0), 1);
    roost_update(pool, w);
    // The particle starts 1 ft under the plane but moves upward, so the update must not take it
    // for landed.
    EXPECT_EQ(pool->live_count, 1);
    EXPECT_GT(pool->particles[0].size, 0.25f) << "it grows";
    // One update adds fade_a to the starting alpha: 255 - 2 = 253.
    EXPECT_EQ(pool->particles[0].color[3], 253) << "it fades";
}

TEST_F(RoostTest, ASplashFromAStillWheelThrowsNothing) {
    t->roost_types[0][0].kind = 2;
    rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    move_rider(r, 64.0f, 0.0f, 64.0f);
    wheel_contact* c = &r->rear_contact;
    const dReal* q = dBodyGetPosition(c->body);
    set3(c->point, float(q[0]), 0.0f, float(q[2]));
    set3(c->normal, 0, 1, 0);
    // The contact has depth but, unlike in the density test, no sliding speed is set, so the 0 has
    // to come from the missing motion and not from a missing contact.
    c->depth = 0.05f;
    EXPECT_EQ(emit_wheel_roost(pool, r, c, 1, 5, 1.0f), 0);
    free_rider(r);
}

}  // namespace
