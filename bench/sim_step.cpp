// Simulated ticks per second for 1, 10 and 40 riders, on one thread (threads:1) and on every
// thread of the job pool (threads:0), with the share of each tick spent in the collision step,
// the world step and the rider steps:
// - on a flat test ground, riders 8 ft apart turning;
// - on rabbithill from its start grid (its ground, statues and course, full throttle with the
//   automatic shift, the first 10 s of a race: the start, the straight and its jumps, the first
//   turn, where most riders crash);
// - on rabbithill with a field riding on for a minute, spread round the lap: a small driver steers
//   each rider at the centre of his next gate at a moderate speed, which takes him straight over
//   whatever lies between gates, so riders crash often (a rider standing still after his crash is
//   put back on his wheels); gates passed, resets and riders down are counted.
// The track comes from QZ_HOME, else the data folder beside this program. Five rounds each: read
// the min and the median (the machine may be shared).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_data.h"
#include "platform/core.h"
#include "resources/data_stream.h"
#include "sim/body_floats.h"
#include "sim/collisions.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/step_threads.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

using bench_clock = std::chrono::steady_clock;

double seconds_since(bench_clock::time_point start) {
    return std::chrono::duration<double>(bench_clock::now() - start).count();
}

// Steps the riders once per iteration, timing the three parts of the tick apart.
void run_ticks(benchmark::State& state, race_world* w, std::vector<sim_slot>& slots,
               const sim_tick_hooks* hooks = nullptr) {
    const int count = int(slots.size());
    sim_set_threads(int(state.range(1)));
    state.counters["threads"] = sim_threads();
    double collide = 0, world = 0, riders = 0;
    long touching = 0, down = 0;
    for (auto _ : state) {
        auto t0 = bench_clock::now();
        sim_keep_finite(slots.data(), count);
        sim_collide(w, slots.data(), count);
        collide += seconds_since(t0);
        t0 = bench_clock::now();
        sim_world_step(w, count);
        world += seconds_since(t0);
        t0 = bench_clock::now();
        sim_rider_steps(slots.data(), count, hooks);
        riders += seconds_since(t0);
        for (const sim_slot& s : slots) {
            touching += s.r->last_rider_hit_tick == w->race.current_tick;
            down += s.r->crash_timer > 0;
        }
        w->race.current_tick++;
    }
    const double total = collide + world + riders;
    state.counters["ticks_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["contacts_share"] = total > 0 ? collide / total : 0;
    state.counters["world_step_share"] = total > 0 ? world / total : 0;
    state.counters["rider_steps_share"] = total > 0 ? riders / total : 0;
    // Riders touching another (their islands merge in the world step) and riders down, a tick.
    state.counters["riders_touching"] = double(touching) / double(state.iterations());
    state.counters["riders_down"] = double(down) / double(state.iterations());
    sim_set_threads(0);
}

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// Riders, then threads (1: the one-thread run; 0: every thread of the pool); five rounds.
void tick_args(benchmark::internal::Benchmark* b) {
    for (int riders : {1, 10, 40})
        for (int threads : {1, 0})
            b->Args({riders, threads});
    b->ArgNames({"riders", "threads"})->Repetitions(5)->ComputeStatistics("min", minimum)->ReportAggregatesOnly(true);
}

void sim_ticks(benchmark::State& state) {
    const int count = int(state.range(0));
    race_world* w = race_world_create();
    sim_test_terrain(&w->track.ground, 9, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 15.0f);
    std::vector<sim_slot> slots;
    for (int k = 0; k < count; k++) {
        rider* r = create_rider(w, "crf250(2009)", k, "1", nullptr, nullptr, nullptr, nullptr);
        move_rider(r, 200.0f + 8.0f * float(k), 0.0f, 1024.0f);
        r->throttle = 1;
        r->clutch = 1;
        r->steer = 0.2f;
        slots.push_back({r, 1});
    }
    run_ticks(state, w, slots);
    for (sim_slot& s : slots)
        free_rider(s.r);
    race_world_destroy(w);
}

BENCHMARK(sim_ticks)->Apply(tick_args)->Unit(benchmark::kMicrosecond);

// A world with rabbithill loaded, made once for the process (the load is slow); NULL when the
// track can't be found.
race_world* rabbithill_world() {
    static race_world* w = nullptr;
    static int state = -1;
    if (state < 0) {
        bench_use_built_data();
        data_reset_for_tests();
        track_list_build();
        w = race_world_create();
        w->track.dir = string_intern("rabbithill");
        state = track_load(&w->track);
    }
    return state == 1 ? w : nullptr;
}

// count riders on rabbithill's start grid; empty (with the benchmark skipped) without the track.
std::vector<sim_slot> rabbithill_grid(benchmark::State& state, race_world** out, int count) {
    race_world* w = rabbithill_world();
    *out = w;
    std::vector<sim_slot> slots;
    if (!w || w->track.timing.start_gate_count < count) {
        state.SkipWithError("rabbithill with enough start gates not found (set QZ_HOME)");
        return slots;
    }
    w->race = {.current_tick = 0, .gate_drop_tick = 0, .finishing_lap = 1000000, .leader = nullptr};
    for (int k = 0; k < count; k++) {
        // Placed as the race reset places a rider: turned to the gate, moved there, raised clear.
        const start_gate& g = w->track.timing.start_gates[k];
        rider* r = create_rider(w, "crf250(2009)", k, std::to_string(k + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0, 1, 0, g.heading);
        move_rider(r, g.x, g.y, g.z);
        for (int n = 0; n < 4000 && rider_collide_ground(r); n++)
            move_rider(r, 0, 0.25f, 0);
        dJointGroupEmpty(w->contacts);
        rider_set_auto_shift(r, 1);
        rider_set_stop_wheelies(r, 3);
        rider_set_clutch(r, 1);
        rider_set_throttle(r, 1);
        slots.push_back({r, 1});
    }
    return slots;
}

void sim_ticks_rabbithill(benchmark::State& state) {
    race_world* w = nullptr;
    std::vector<sim_slot> slots = rabbithill_grid(state, &w, int(state.range(0)));
    if (slots.empty())
        return;
    run_ticks(state, w, slots);
    for (sim_slot& s : slots)
        free_rider(s.r);
}

// A fixed 10 s of race per run, so every run rides the same part of the track.
BENCHMARK(sim_ticks_rabbithill)->Apply(tick_args)->Iterations(1280)->Unit(benchmark::kMicrosecond);

// ---- a field riding laps ----

// A small course-following driver: it steers toward the centre of the rider's next gate and opens
// the throttle toward a target speed, lower where the gate lies off the rider's nose.
struct lap_driver {
    const course* c;
    std::vector<int> next;     // per slot: the entry of the lap sequence aimed at
    std::vector<int> gates;    // per slot: gates passed
    std::vector<int> stopped;  // per slot: ticks standing still, up after a crash
    std::vector<float> lane;   // per slot: how far right of each gate's centre he aims, ft
    int resets;
};

// A rider that stands still after his crash is put back on his wheels where he is, facing the
// gate, as the race's reset would.
void put_back(rider* r, const checkpoint* gate) {
    float p[3];
    to_float3(dBodyGetPosition(r->bodies[body_frame]), p);
    const float heading = std::atan2(-(gate->x - p[0]), -(gate->z - p[2]));
    reset_rider_pose(r);
    rotate_rider(r, 0, 1, 0, heading);
    move_rider(r, p[0], terrain_height(race_world_ground(r->world), p[0], p[2]) + 1.0f, p[2]);
    rider_set_auto_shift(r, 1);
    rider_set_clutch(r, 1);
}

// The checkpoint of lap sequence position g (the first lap once, then the normal lap over again).
const checkpoint* lap_gate(const course* c, int g) {
    if (g >= c->first_lap_count && c->normal_lap_count > 0)
        g = c->first_lap_count + (g - c->first_lap_count) % c->normal_lap_count;
    if (g < 0 || g >= int(c->lap_sequence.size()))
        return nullptr;
    const int entry = lap_entry_normalise(c->lap_sequence[size_t(g)], c->checkpoint_count) % untimed_pass;
    return &c->checkpoints[size_t(entry)];
}

void drive(rider* r, void* user) {
    lap_driver* d = static_cast<lap_driver*>(user);
    const checkpoint* gate = lap_gate(d->c, d->next[size_t(r->slot)]);
    if (!gate)
        return;
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    const dReal* front = dBodyGetPosition(r->bodies[body_front_wheel]);
    const dReal* rear = dBodyGetPosition(r->bodies[body_rear_wheel]);
    double fx = front[0] - rear[0], fz = front[2] - rear[2];
    const double fl = std::sqrt(fx * fx + fz * fz);
    // His own lane through the gate, so that the field does not funnel into one point.
    const float dl = std::sqrt(gate->direction_x * gate->direction_x + gate->direction_z * gate->direction_z);
    const float lane = d->lane[size_t(r->slot)];
    const double gx = gate->x - lane * gate->direction_z / dl, gz = gate->z + lane * gate->direction_x / dl;
    double tx = gx - p[0], tz = gz - p[2];
    const double tl = std::sqrt(tx * tx + tz * tz);
    if (!(fl > 0) || !(tl > 0))
        return;
    fx /= fl, fz /= fl, tx /= tl, tz /= tl;
    // Through the gate: past its plane, or (a wide line) close by it.
    const double beyond = (p[0] - gx) * gate->direction_x + (p[2] - gz) * gate->direction_z;
    if ((beyond > 0 && tl < 3.0 * gate->radius + 10.0) || tl < gate->radius) {
        d->next[size_t(r->slot)]++;
        d->gates[size_t(r->slot)]++;
    }
    const double ahead = fx * tx + fz * tz;
    const double left = fx * tz - fz * tx;  // positive with the gate on the rider's left
    const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
    const double speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    // Damped by the turn rate (a turn to the left spins the frame negatively about y), and gentle
    // while slow, where the bike wobbles.
    const double yaw = dBodyGetAngularVel(r->bodies[body_frame])[1];
    const double gain = std::clamp(speed / 15.0, 0.0, 1.0);
    r->steer = float(std::clamp(gain * (ahead > 0 ? 0.5 * left + 0.4 * yaw : (left >= 0 ? 0.5 : -0.5)), -0.5, 0.5));
    const double target = 12.0 + 18.0 * std::max(ahead, 0.0) * std::max(ahead, 0.0);
    int& still = d->stopped[size_t(r->slot)];
    still = r->crash_timer == 0 && speed < 2.0 ? still + 1 : 0;
    if (still > 256) {
        put_back(r, gate);
        still = 0;
        d->resets++;
        return;
    }
    // Off the throttle in the air: a wheel spun up there pitches the bike over.
    const bool flying = !(r->front_contact.depth > 0) && !(r->rear_contact.depth > 0);
    r->throttle = flying ? 0.0f : float(std::clamp((target - speed) * 0.1, 0.0, 0.6));
    const float brake = float(std::clamp((speed - target) * 0.1, 0.0, 1.0));
    r->front_brake_input = r->rear_brake_input = brake;
}

// count riders spread round the lap as a race's field is once it has strung out: up to three
// abreast 10 ft apart at each gate of the normal lap, facing the next one; the driver aims each
// at the gate after his, keeping to his lane.
std::vector<sim_slot> rabbithill_field(benchmark::State& state, race_world** out, int count, lap_driver* d) {
    race_world* w = rabbithill_world();
    *out = w;
    std::vector<sim_slot> slots;
    if (!w || w->track.timing.normal_lap_count < 1) {
        state.SkipWithError("rabbithill with its course not found (set QZ_HOME)");
        return slots;
    }
    w->race = {.current_tick = 0, .gate_drop_tick = 0, .finishing_lap = 1000000, .leader = nullptr};
    const course* c = &w->track.timing;
    *d = {.c = c, .next = {}, .gates = {}, .stopped = {}, .lane = {}, .resets = 0};
    for (int k = 0; k < count; k++) {
        const int at = c->first_lap_count + k % c->normal_lap_count;
        const checkpoint* gate = lap_gate(c, at);
        const checkpoint* next = lap_gate(c, at + 1);
        const float across = 10.0f * float(k / c->normal_lap_count % 3 - 1);
        const float dl = std::sqrt(gate->direction_x * gate->direction_x + gate->direction_z * gate->direction_z);
        const float x = gate->x - across * gate->direction_z / dl, z = gate->z + across * gate->direction_x / dl;
        rider* r = create_rider(w, "crf250(2009)", k, std::to_string(k + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0, 1, 0, std::atan2(-(next->x - x), -(next->z - z)));
        move_rider(r, x, terrain_height(race_world_ground(w), x, z) + 1.0f, z);
        rider_set_auto_shift(r, 1);
        rider_set_stop_wheelies(r, 3);
        rider_set_clutch(r, 1);
        slots.push_back({r, 1});
        d->next.push_back(at + 1);
        d->gates.push_back(0);
        d->stopped.push_back(0);
        d->lane.push_back(across);
    }
    return slots;
}

void sim_ticks_laps(benchmark::State& state) {
    race_world* w = nullptr;
    lap_driver d;
    std::vector<sim_slot> slots = rabbithill_field(state, &w, int(state.range(0)), &d);
    if (slots.empty())
        return;
    const sim_tick_hooks hooks = {.before_world_step = nullptr, .before_rider_step = drive,
                                  .after_rider_step = nullptr, .user = &d};
    run_ticks(state, w, slots, &hooks);
    int gates = 0, down = 0;
    for (size_t k = 0; k < slots.size(); k++) {
        gates += d.gates[k];
        down += slots[k].r->crash_timer > 0;
    }
    state.counters["gates_per_rider"] = double(gates) / double(slots.size());
    state.counters["down_at_end"] = down;
    state.counters["resets"] = d.resets;
    for (sim_slot& s : slots)
        free_rider(s.r);
}

// A minute of the field riding on.
BENCHMARK(sim_ticks_laps)->Apply(tick_args)->Iterations(7680)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
