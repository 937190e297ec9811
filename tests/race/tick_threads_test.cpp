// The race tick's collision step in one call of the whole field (its riders' ground and object
// tests shared out over the simulation's threads) rides a race bit for bit as the per-rider calls
// do on one thread: a field leaving rabbithill's grid on the course-following driver, through the
// start gate's bars and into each other.
#include <cstdint>
#include <vector>

#include "common/course_driver.h"
#include "race/race.h"
#include "race/race_fixture.h"
#include "sim/step_threads.h"

namespace {

uint64_t fnv1a(const void* data, size_t n, uint64_t h) {
    const unsigned char* c = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; i++) {
        h ^= c[i];
        h *= 1099511628211ull;
    }
    return h;
}

// One race on a world of its own, every robot on the course driver.
struct driven_race {
    race_world* w = race_world_create();
    race_state* race = race_state_create(w);
    course_route* route = nullptr;
    course_driver drivers[race_slot_count];
    driven_race(int riders) {
        race->settings.track = "rabbithill";
        race->settings.learning = 0;
        race->hooks.user = this;
        race->hooks.robot_step = [](race_state*, rider* r, void* user) {
            course_driver_step(&static_cast<driven_race*>(user)->drivers[r->slot], r);
        };
        std::vector<int> lineup(race_slot_count, slot_empty);
        for (int s = 0; s < riders; s++)
            lineup[size_t(s)] = slot_robot;
        race_reset(race, {.lineup = lineup.data(), .demo = 0, .record = 0, .time_limit = 0, .laps = 2, .skill = 0,
                          .online = 0});
        route = course_route_make(w);
        for (course_driver& d : drivers)
            d = course_driver_make(route, 35.0f);
        w->race.gate_drop_tick = w->race.current_tick + 8;  // the drop at once, not after 13 s
    }
    ~driven_race() {
        race_state_destroy(race);
        course_route_free(route);
        race_world_destroy(w);
    }
    // A digest of every rider's bodies, contact loads, crash state and gates after a tick.
    uint64_t digest() const {
        uint64_t h = 1469598103934665603ull;
        for (const rider* r : race->riders) {
            if (!r)
                continue;
            for (dBodyID b : r->bodies) {
                h = fnv1a(dBodyGetPosition(b), 3 * sizeof(dReal), h);
                h = fnv1a(dBodyGetQuaternion(b), 4 * sizeof(dReal), h);
                h = fnv1a(dBodyGetLinearVel(b), 3 * sizeof(dReal), h);
                h = fnv1a(dBodyGetAngularVel(b), 3 * sizeof(dReal), h);
            }
            h = fnv1a(&r->front_contact.feedback, sizeof(dJointFeedback), h);
            h = fnv1a(&r->rear_contact.feedback, sizeof(dJointFeedback), h);
            h = fnv1a(&r->crash_timer, sizeof r->crash_timer, h);
            h = fnv1a(&r->gates_passed, sizeof r->gates_passed, h);
        }
        return h;
    }
};

// What a run did: the digest after each tick, the rider contacts and the statues' contact ticks.
struct race_run {
    std::vector<uint64_t> digests;
    int rider_hits = 0;
    std::vector<int32_t> statue_ticks;
};

race_run ride(int threads, bool whole_field, int riders, int ticks) {
    race_run out;
    driven_race d(riders);
    EXPECT_NE(d.w->track.dir, nullptr);
    if (!whole_field)
        d.race->calls.collide_field = nullptr;
    sim_set_threads(threads);
    for (int t = 0; t < ticks; t++) {
        race_tick(d.race);
        out.digests.push_back(d.digest());
        for (const rider* r : d.race->riders)
            out.rider_hits += r && r->last_rider_hit_tick == d.w->race.current_tick - 1;
    }
    sim_set_threads(0);
    for (const statue& s : d.w->track.objects.statues)
        out.statue_ticks.push_back(s.contact_tick);
    return out;
}

TEST(RaceTickThreads, TheWholeFieldCallOnAnyThreadsRidesAsThePerRiderCallsOnOne) {
    rabbithill_world shared;  // the data folder and the track list
    const race_run one = ride(1, false, 12, 480);
    ASSERT_EQ(one.digests.size(), 480u);
    ASSERT_GT(one.rider_hits, 20) << "the riders must run into each other for this to test anything";
    int touched = 0;
    for (int32_t t : one.statue_ticks)
        touched += t > 0;
    ASSERT_GT(touched, 0) << "and lean on the gate's bars";
    for (int threads : {1, 3, 0}) {
        SCOPED_TRACE(threads);
        const race_run many = ride(threads, true, 12, 480);
        size_t tick = 0;
        while (tick < one.digests.size() && one.digests[tick] == many.digests[tick])
            tick++;
        EXPECT_EQ(tick, one.digests.size()) << "first different after tick " << tick;
        EXPECT_EQ(many.rider_hits, one.rider_hits);
        EXPECT_EQ(many.statue_ticks, one.statue_ticks);
    }
}

}  // namespace
