// The tick on several threads: a field leaving rabbithill's grid at angles, so that riders run
// into each other (pair contacts, islands of two or more riders in the world step) and over the
// track's statues, rides bit for bit as on one thread, tick after tick.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "sim/collisions.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/step_threads.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

uint64_t fnv1a(const void* data, size_t n, uint64_t h) {
    const unsigned char* c = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= c[i];
        h *= 1099511628211ull;
    }
    return h;
}

// What one run did: a digest of every body and rider state after each tick, and how often riders
// touched each other and the statues.
struct field_run {
    std::vector<uint64_t> digests;
    int rider_hits = 0;
    std::vector<int32_t> statue_ticks;
};

field_run ride_field(int threads, int riders, int ticks) {
    field_run out;
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    track_list_build();
    race_world* w = race_world_create();
    w->track.dir = string_intern("rabbithill");
    EXPECT_EQ(track_load(&w->track), 1);
    std::vector<sim_slot> slots;
    for (int k = 0; k < riders && k < w->track.timing.start_gate_count; k++) {
        // Placed as the race reset places a rider, then turned off the gate's heading by turns.
        const start_gate& g = w->track.timing.start_gates[k];
        rider* r = create_rider(w, "crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0, 1, 0, g.heading + 0.6f * float(k % 3 - 1));
        move_rider(r, g.x, g.y, g.z);
        for (int n = 0; n < 4000 && rider_collide_ground(r); n++)
            move_rider(r, 0, 0.25f, 0);
        dJointGroupEmpty(w->contacts);
        rider_set_auto_shift(r, 1);
        rider_set_clutch(r, 1);
        rider_set_throttle(r, 1);
        slots.push_back({r, 1});
    }
    sim_set_threads(threads);
    for (int t = 0; t < ticks; t++) {
        sim_step(w, slots.data(), int(slots.size()), nullptr);
        w->race.current_tick++;
        uint64_t h = 1469598103934665603ull;
        for (const sim_slot& s : slots) {
            const rider* r = s.r;
            for (dBodyID b : r->bodies) {
                h = fnv1a(dBodyGetPosition(b), 3 * sizeof(dReal), h);
                h = fnv1a(dBodyGetQuaternion(b), 4 * sizeof(dReal), h);
                h = fnv1a(dBodyGetLinearVel(b), 3 * sizeof(dReal), h);
                h = fnv1a(dBodyGetAngularVel(b), 3 * sizeof(dReal), h);
            }
            h = fnv1a(&r->front_contact.feedback, sizeof(dJointFeedback), h);
            h = fnv1a(&r->rear_contact.feedback, sizeof(dJointFeedback), h);
            h = fnv1a(&r->crash_timer, sizeof r->crash_timer, h);
            h = fnv1a(&r->crash_immunity, sizeof r->crash_immunity, h);
            out.rider_hits += r->last_rider_hit_tick == t;
        }
        out.digests.push_back(h);
    }
    sim_set_threads(0);
    for (const statue& s : w->track.objects.statues)
        out.statue_ticks.push_back(s.contact_tick);
    for (sim_slot& s : slots)
        free_rider(s.r);
    race_world_destroy(w);
    track_folder_list.clear();
    unsetenv("QZ_HOME");
    data_reset_for_tests();
    return out;
}

TEST(SimThreads, AFieldRidesTheSameOnOneThreadAndOnSeveral) {
    const field_run one = ride_field(1, 16, 320);
    ASSERT_EQ(one.digests.size(), 320u);
    ASSERT_GT(one.rider_hits, 50) << "the riders must run into each other for this to test anything";
    int touched = 0;
    for (int32_t t : one.statue_ticks)
        touched += t > 0;
    ASSERT_GT(touched, 0) << "and over statues";
    for (int threads : {4, 0}) {
        SCOPED_TRACE(threads);
        const field_run many = ride_field(threads, 16, 320);
        size_t tick = 0;
        while (tick < one.digests.size() && one.digests[tick] == many.digests[tick])
            tick++;
        EXPECT_EQ(tick, one.digests.size()) << "first different after tick " << tick;
        EXPECT_EQ(many.rider_hits, one.rider_hits);
        EXPECT_EQ(many.statue_ticks, one.statue_ticks);
    }
}

}  // namespace
