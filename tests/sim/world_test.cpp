// Race worlds share nothing: two worlds with riders stepped in turn ride exactly as each does
// alone, each world's random generator runs on its own, and the program's own world is made once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "resources/util.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// What a run does: the ground's slope and grip, and the riders' controls.
struct scenario {
    float slope;       // height gained per ft toward -z
    float mu;
    float throttle, steer;
    const char* bikes[3];
};

// A world of its own with a test ground and riders standing side by side 2.5 ft apart, close
// enough for their bars to meet.
struct world_run {
    race_world* w = race_world_create();
    std::vector<rider*> riders;
    explicit world_run(const scenario& s) {
        sim_test_terrain(&w->track.ground, 8, 2.0f, 0.0f, s.slope, s.mu, 5.0f, 15.0f);
        for (int k = 0; k < 3; k++) {
            rider* r = create_rider(w, s.bikes[k], k, "1", nullptr, nullptr, nullptr, nullptr);
            const float x = 250.0f + 2.5f * float(k), z = 400.0f;
            move_rider(r, x, terrain_height(&w->track.ground, x, z), z);
            r->clutch = 1;
            r->throttle = s.throttle;
            r->steer = k == 1 ? -s.steer : s.steer;
            riders.push_back(r);
        }
    }
    ~world_run() {
        for (rider* r : riders)
            free_rider(r);
        race_world_destroy(w);
    }
    void tick() {
        std::vector<sim_slot> slots;
        for (rider* r : riders)
            slots.push_back({r, 1});
        sim_step(w, slots.data(), int(slots.size()), nullptr);
        w->race.current_tick++;
    }
    // Every body's position, rotation, velocities and pending force, and what the rider step
    // keeps, as raw values.
    std::vector<double> state() const {
        std::vector<double> out;
        for (const rider* r : riders) {
            for (dBodyID b : r->bodies) {
                for (const dReal* v : {dBodyGetPosition(b), dBodyGetLinearVel(b), dBodyGetAngularVel(b),
                                       dBodyGetForce(b), dBodyGetTorque(b)})
                    out.insert(out.end(), v, v + 3);
                const dReal* q = dBodyGetQuaternion(b);
                out.insert(out.end(), q, q + 4);
            }
            out.push_back(r->engine_speed);
            out.push_back(r->clutch_twist);
            out.push_back(r->crash_timer);
            out.push_back(r->crash_immunity);
        }
        return out;
    }
};

const scenario launch = {0.0f, 1.0f, 1.0f, 0.3f, {"crf250(2009)", "cr125", "kx250f(2009)"}};
const scenario climb = {0.2f, 0.7f, 0.6f, -0.5f, {"yz125", "rmz250(2008)", "crf250(2009)"}};
constexpr int run_ticks = 384;

// The state after every tick of a world stepped alone.
std::vector<std::vector<double>> alone(const scenario& s) {
    world_run run(s);
    std::vector<std::vector<double>> states;
    for (int t = 0; t < run_ticks; t++) {
        run.tick();
        states.push_back(run.state());
    }
    return states;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(RaceWorld, TwoWorldsSteppedInTurnRideAsEachDoesAlone) {
    const auto launch_alone = alone(launch);
    const auto climb_alone = alone(climb);
    ASSERT_FALSE(same_bits(launch_alone.back(), climb_alone.back()));

    // Made in the other order, stepped in turn, one a tick ahead of the other now and then.
    world_run second(climb);
    world_run first(launch);
    int contacts = 0;
    for (int t = 0, u = 0; t < run_ticks || u < run_ticks;) {
        if (t < run_ticks) {
            first.tick();
            ASSERT_TRUE(same_bits(first.state(), launch_alone[size_t(t)])) << "launch, tick " << t;
            t++;
        }
        if (u < run_ticks && (t % 7 != 0 || t >= run_ticks)) {
            second.tick();
            ASSERT_TRUE(same_bits(second.state(), climb_alone[size_t(u)])) << "climb, tick " << u;
            u++;
        }
        for (const rider* r : first.riders)
            contacts += r->last_rider_hit_tick >= 0;
    }
    EXPECT_GT(contacts, 0) << "the riders of a world touched each other";
}

TEST(RaceWorld, EachWorldDrawsFromItsOwnGenerator) {
    race_world* a = race_world_create();
    race_world* b = race_world_create();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    uint32_t reference = 1;
    for (int k = 0; k < 100; k++) {
        const int expected = rand15_next(&reference);
        EXPECT_EQ(race_world_rand15(a), expected);
        rand15();  // the shared generator drawing in between changes nothing
        EXPECT_EQ(race_world_rand15(b), expected);
    }
    race_world_srand15(a, 1);
    EXPECT_EQ(race_world_rand15(a), 41);
    race_world_destroy(a);
    race_world_destroy(b);
}

TEST(RaceWorld, AWorldStartsEmpty) {
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(race_world_ground(w), nullptr);
    EXPECT_TRUE(w->track.timing.lap_sequence.empty());
    EXPECT_TRUE(w->track.objects.statues.empty());
    EXPECT_EQ(w->race.current_tick, 0);
    EXPECT_EQ(w->race.leader, nullptr);
    sim_test_terrain(&w->track.ground, 3, 2.0f, 0, 0, 1, 0, 0);
    EXPECT_EQ(race_world_ground(w), &w->track.ground);
    race_world_destroy(w);  // frees the ground it was given
}

TEST(RaceWorld, TheProgramsWorldIsMadeOnFirstUse) {
    race_world* w = game_world();
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(game_world(), w);
    w->race.current_tick = 77;
    game_world_shutdown();
    race_world* fresh = game_world();
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(fresh->race.current_tick, 0);
    game_world_shutdown();
}

// A rider of another world in the slot list is left out of the collision step, so no contact
// ever joins bodies of two ODE worlds.
TEST(RaceWorld, CollisionsLeaveOutRidersOfOtherWorlds) {
    world_run a(launch);
    race_world* other = race_world_create();
    rider* stranger = create_rider(other, "cr125", 5, "9", nullptr, nullptr, nullptr, nullptr);
    // Standing exactly where a's first rider stands: in one world they would meet.
    for (int i = 0; i < rider_body_count; i++) {
        const dReal* p = dBodyGetPosition(a.riders[0]->bodies[i]);
        dBodySetPosition(stranger->bodies[i], p[0] + 0.3, p[1], p[2]);
    }
    int joints = 0;
    for (dBodyID b : stranger->bodies)
        joints += dBodyGetNumJoints(b);
    const sim_slot slots[] = {{a.riders[0], 1}, {stranger, 1}};
    sim_collide(a.w, slots, 2);
    EXPECT_EQ(stranger->last_rider_hit_tick, -1);
    EXPECT_EQ(a.riders[0]->last_rider_hit_tick, -1);
    for (dBodyID b : stranger->bodies)
        joints -= dBodyGetNumJoints(b);
    EXPECT_EQ(joints, 0);
    free_rider(stranger);
    race_world_destroy(other);
}
