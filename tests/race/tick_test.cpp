// The race tick: the order of its calls for the offline and online cases (a trace through the
// tick's table of simulation calls), the speed sort of the collision pairs with equal speeds
// (the heap sort's own order), the roost emitter rotation, the start-gate bars, the online
// false start, and that the tick steps the same physics as the simulation's own step.
#include <cstring>
#include <string>
#include <vector>

#include "race/race.h"
#include "race/race_fixture.h"
#include "resources/util.h"
#include "sim/rider_step.h"
#include "track/statue.h"

namespace {

std::vector<std::string> trace;

void log_call(const std::string& s) { trace.push_back(s); }
std::string n(const rider* r) { return std::to_string(r->slot); }

void trace_world(rider* r) { log_call("world(" + n(r) + ")"); }
int trace_remote(rider* r) {
    log_call("remote(" + n(r) + ")");
    return 0;
}
int trace_pair(rider* a, rider* b) {
    log_call("pair(" + n(a) + "," + n(b) + ")");
    return 0;
}
int trace_roost(roost_pool*, rider* r, int simulated) {
    log_call("roost(" + n(r) + "," + std::to_string(simulated) + ")");
    return 0;
}
void trace_step(race_world*, int) { log_call("step"); }
void trace_physics(rider* r, int simulate) { log_call("physics(" + n(r) + "," + std::to_string(simulate) + ")"); }
void trace_gates(race_state*, rider* r) { log_call("gates(" + n(r) + ")"); }
void trace_particles(roost_pool*, race_world*) { log_call("particles"); }
void trace_robot(race_state*, rider* r, void*) { log_call("robot(" + n(r) + ")"); }
void trace_demo(race_state*, void*) { log_call("demo"); }
void trace_online_states(race_state*, void*) { log_call("online_states"); }
void trace_save(race_state*, void*) { log_call("save_velocities"); }
void trace_restore(race_state*, void*) { log_call("restore_velocities"); }

struct TickTrace : RaceTest {
    void SetUp() override {
        RaceTest::SetUp();
        // No whole-field collision call: the tick makes the collision step of the per-rider calls.
        race->calls = {trace_world, trace_remote, trace_pair, trace_roost, trace_step, trace_physics, trace_gates,
                       trace_particles, nullptr};
        race->hooks.robot_step = trace_robot;
        race->hooks.demo_frame = trace_demo;
        race->hooks.online_remote_states = trace_online_states;
        race->hooks.online_save_velocities = trace_save;
        race->hooks.online_restore_velocities = trace_restore;
        trace.clear();
    }
    std::string run_tick() {
        trace.clear();
        race_tick(race);
        std::string s;
        for (const std::string& t : trace)
            s += (s.empty() ? "" : " ") + t;
        return s;
    }
};

TEST_F(TickTrace, WhileADemoPlays) {
    // Played-back riders take their gates after the demo frame; a pure playback (every rider
    // replayed) leaves out the collisions and the world step; a time trial's ghosts are only seen.
    struct row {
        const char* what;
        int player;      // control kind of slot 0, -1 for none
        int time_trial;
        const char* calls;
    } rows[] = {
        {"racing against a demo", control_local, 0,
         "world(0) remote(2) pair(2,0) roost(0,1) roost(2,0) step physics(0,1) gates(0) physics(2,0) particles demo "
         "gates(2)"},
        {"a pure playback", -1, 0, "roost(2,0) physics(2,0) particles demo gates(2)"},
        {"a time trial's ghost", control_local, 1,
         "world(0) roost(0,1) roost(2,0) step physics(0,1) gates(0) physics(2,0) particles demo gates(2)"},
    };
    for (const row& x : rows) {
        race_free_riders(race);
        if (x.player >= 0)
            set_velocity(add_rider(0, x.player, 50, 400), 10, 0, 0);
        set_velocity(add_rider(2, control_replayed, 50, 550), 20, 0, 0);
        race->demo_playing = 1;
        race->clock.time_trial = x.time_trial;
        w->race.current_tick = 2;
        EXPECT_EQ(run_tick(), x.calls) << x.what;
    }
}

TEST_F(TickTrace, OfflineOrderWithLocalRobotAndReplayedRiders) {
    // Slot 0 the player at 10 ft/s, slot 1 a robot at 30, slot 3 a replayed rider at 20.
    set_velocity(add_rider(0, control_local, 50, 400), 10, 0, 0);
    set_velocity(add_rider(1, control_robot, 50, 450), 30, 0, 0);
    set_velocity(add_rider(3, control_replayed, 50, 550), 20, 0, 0);
    w->race.current_tick = 1;
    EXPECT_EQ(run_tick(),
              "world(0) world(1) remote(3) "        // every occupied slot, the replayed one without the world
              "pair(1,3) pair(1,0) pair(3,0) "      // pairs of the list by speed, the faster first
              "roost(1,1) roost(3,0) roost(0,1) "   // the emitters from (tick + k) mod 3
              "step "
              "physics(0,1) gates(0) robot(1) physics(1,1) gates(1) physics(3,0) gates(3) "
              "particles demo");
    EXPECT_EQ(w->race.current_tick, 2);
}

TEST_F(TickTrace, EqualSpeedsPairInTheHeapSortsOrder) {
    // Four riders at rest compare equal: the heap sort then swaps its root to the end each round,
    // leaving 1, 2, 3, 0.
    for (int s = 0; s < 4; s++)
        add_rider(s, control_robot, 50, 300 + 50 * float(s));
    race->hooks.robot_step = nullptr;
    const std::string t = run_tick();
    EXPECT_NE(t.find("pair(1,2) pair(1,3) pair(1,0) pair(2,3) pair(2,0) pair(3,0) roost"), std::string::npos) << t;
}

TEST_F(TickTrace, TheFirstRoostEmitterRotatesEveryTick) {
    add_rider(2, control_local, 50, 400);
    add_rider(5, control_robot, 50, 450);
    add_rider(9, control_robot, 50, 550);
    race->hooks.robot_step = nullptr;
    std::vector<std::string> firsts;
    for (int k = 0; k < 4; k++) {
        const std::string t = run_tick();
        const size_t at = t.find("roost(");
        firsts.push_back(t.substr(at, t.find(')', at) - at + 1));
    }
    EXPECT_EQ(firsts, (std::vector<std::string>{"roost(2,1)", "roost(5,1)", "roost(9,1)", "roost(2,1)"}));
}

TEST_F(TickTrace, OnlineTheLocalRiderMeetsOnlyRemotesHeardWithinASecond) {
    race->online.active = 1;
    race->online.local_slot = 1;
    race->online.local_gate = 1;
    add_rider(1, control_local, 50, 400);
    add_rider(3, control_replayed, 50, 450);
    add_rider(6, control_replayed, 50, 550);
    w->race.current_tick = 1000;
    race->online.last_state_tick[3] = 1000 - 64;   // half a second ago
    race->online.last_state_tick[6] = 1000 - 128;  // a second ago: silent
    EXPECT_EQ(run_tick(),
              "online_states remote(3) world(1) pair(1,3) roost(3,0) roost(6,0) roost(1,1) save_velocities step "
              "restore_velocities physics(1,1) gates(1) physics(3,0) physics(6,0) particles demo");
    // Warming up (start gate 40) the local rider meets the ground and objects but no rider.
    race->online.local_gate = race_slot_count;
    const std::string t = run_tick();
    EXPECT_NE(t.find("remote(3) world(1) roost"), std::string::npos) << t;
}

TEST_F(RaceTest, OnlineFalseStartHoldsTheRiderUntilFifteenSecondsAfterTheDrop) {
    race->online.active = 1;
    race->online.local_slot = 0;
    race->online.local_gate = 0;
    rider* r = add_rider(0, control_local, 100, 500);
    rider_set_sit_dab(r, 1.0f);  // held up while it waits
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    set3(race->start_position, float(p[0]), float(p[1]), float(p[2]));
    w->race.gate_drop_tick = 200;
    console_clear();
    const int before = console.next;
    for (int k = 0; k < 100; k++)
        race_tick(race);
    EXPECT_EQ(race->false_start_hold, 0) << "standing still is no false start";
    move_rider(r, 4.0f, 0.0f, 0.0f);  // rolled 4 ft forward before the drop
    race_tick(race);
    EXPECT_EQ(race->false_start_hold, int(15.0f / tick_length) + (200 - 100) - 1);
    EXPECT_EQ(r->front_brake_input, 1.0f);
    EXPECT_EQ(r->rear_brake_input, 1.0f);
    EXPECT_EQ(r->throttle, 0.0f);
    EXPECT_EQ(r->clutch, 0.0f);
    int messages = 0;
    for (int k = 0; k < 3000; k++) {
        rider_set_throttle(r, 1.0f);
        race_tick(race);
        if (w->race.current_tick == 200 + int(15.0f / tick_length)) {
            EXPECT_EQ(r->throttle, 0.0f) << "still held at the drop + 15 s";
        }
    }
    for (int i = before; i != console.next; i = (i + 1) % console_lines)
        messages += std::strstr(console.lines[i], "15 second false start penalty") != nullptr;
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(race->false_start_hold, 0);
    EXPECT_EQ(r->throttle, 1.0f) << "free after the hold";
}

// The start-gate bar of a course with one start gate.
struct GateBars : RaceTest {
    statue* bar = nullptr;
    void SetUp() override {
        RaceTest::SetUp();
        course& c = w->track.timing;
        c.start_gates[0] = {.x = 300, .y = 0, .z = 500, .heading = 0.7f, .statue = 0};
        c.start_gate_count = 1;
        statue_add(&w->track.objects, track_ground(&w->track), 300, 0, 500, 0.7f, nullptr, nullptr, nullptr);
        bar = &w->track.objects.statues[0];
        race->gate_bar_count = 1;
        race->gate_bar_timer[0] = 1.0f;
        w->race.gate_drop_tick = 100;
    }
    void expect_tilt(float timer) {
        float upright[9];
        statue_orientation(upright, track_ground(&w->track), bar->x, bar->z, bar->heading);
        const float a = timer * 3.0f * pi_f / 16.0f;
        // Upright x the turn about the bar's own x axis.
        for (int i = 0; i < 3; i++) {
            EXPECT_NEAR(bar->orientation[i * 3 + 0], upright[i * 3 + 0], 1e-6f);
            EXPECT_NEAR(bar->orientation[i * 3 + 1], upright[i * 3 + 1] * std::cos(a) - upright[i * 3 + 2] * std::sin(a),
                        1e-6f);
            EXPECT_NEAR(bar->orientation[i * 3 + 2], upright[i * 3 + 1] * std::sin(a) + upright[i * 3 + 2] * std::cos(a),
                        1e-6f);
        }
    }
};

TEST_F(GateBars, StandBeforeTheDropThenFallAtEightPerSecondUnlessTouched) {
    for (w->race.current_tick = 0; w->race.current_tick <= 100; w->race.current_tick++)
        race_gate_bars_step(race);
    EXPECT_EQ(race->gate_bar_timer[0], 1.0f) << "raised until the drop";
    expect_tilt(1.0f);
    for (int k = 0; k < 8; k++, w->race.current_tick++)
        race_gate_bars_step(race);
    EXPECT_NEAR(race->gate_bar_timer[0], 1.0f - 8 * 8.0f / 128.0f, 1e-6f);
    // A rider leaning on the bar in this tick keeps it where it is.
    bar->contact_tick = w->race.current_tick;
    race_gate_bars_step(race);
    EXPECT_NEAR(race->gate_bar_timer[0], 0.5f, 1e-6f);
    expect_tilt(0.5f);
    for (w->race.current_tick++; w->race.current_tick < 140; w->race.current_tick++)
        race_gate_bars_step(race);
    EXPECT_EQ(race->gate_bar_timer[0], 0.0f) << "down, not below";
    expect_tilt(0.0f);
}

TEST_F(GateBars, TheTickMovesNoBarTenSecondsAfterTheDrop) {
    race->gate_bar_timer[0] = 0.75f;
    w->race.current_tick = 100 + 10 * 128 + 1;
    race_gate_bars_step(race);
    EXPECT_EQ(race->gate_bar_timer[0], 0.75f);
}

// The race tick and the simulation's own step, each on its own world with the same riders
// converging under throttle, ride the same bits (the tick's collision order is the step's).
TEST(RaceTickPhysics, SameBitsAsTheSimulationStep) {
    struct run {
        race_world* w = race_world_create();
        race_state* race = race_state_create(w);
        std::vector<rider*> riders;
        run() {
            sim_test_terrain(&w->track.ground, 9, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 15.0f);
            race->settings.roost_amount = 0;
            const float z[4] = {500, 504, 508, 530};
            for (int s = 0; s < 4; s++) {
                rider* r = create_rider(w, s == 2 ? "cr125" : "crf250(2009)", s, "1", nullptr, nullptr, nullptr, nullptr);
                reset_rider_pose(r);
                rotate_rider(r, 0, 1, 0, -pi_f / 2.0f + (s == 0 ? -0.15f : s == 2 ? 0.15f : 0.0f));
                move_rider(r, 200.0f + 3.0f * float(s), 0.0f, z[s]);
                rider_rest_on_ground(r);
                rider_set_auto_shift(r, 1);
                rider_set_clutch(r, 1);
                rider_set_throttle(r, s == 3 ? 0.0f : 0.7f);
                race->riders[s] = r;
                race->control[s] = control_robot;
                riders.push_back(r);
            }
        }
        ~run() {
            race_state_destroy(race);
            race_world_destroy(w);
        }
    };
    run a, b;
    std::vector<sim_slot> slots;
    for (rider* r : b.riders)
        slots.push_back({r, 1});
    int touched = 0;
    for (int t = 0; t < 600; t++) {
        race_tick(a.race);
        sim_step(b.w, slots.data(), int(slots.size()), nullptr);
        b.w->race.current_tick++;
        for (size_t k = 0; k < 4; k++)
            ASSERT_EQ(std::memcmp(dBodyGetPosition(a.riders[k]->bodies[body_frame]),
                                  dBodyGetPosition(b.riders[k]->bodies[body_frame]), 3 * sizeof(dReal)),
                      0)
                << "rider " << k << ", tick " << t;
        touched += a.riders[0]->last_rider_hit_tick >= 0 || a.riders[1]->last_rider_hit_tick >= 0;
    }
    EXPECT_GT(touched, 0) << "the riders met";
}

}  // namespace
