// Per-rider gate ticks and what follows from them: laps, lap times, the finish and the
// racing-line section.
#include <algorithm>
#include <cstdint>

#include "platform/core.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/world.h"

namespace {

// The course of the rider's world.
const course* course_of(const rider* r) { return &r->world->track.timing; }

bool has_timing(const course* c) { return c->checkpoint_count > 0; }

// Entries of the lap sequence, clamped to what the course holds.
const int32_t* lap_entries(const course* c, int* first, int* normal) {
    // The counts are cut so that first + normal never passes the end of the sequence: with 10
    // entries, a first lap of 4 and a normal lap of 8 become 4 and 6. An empty sequence gives
    // null.
    int size = static_cast<int>(c->lap_sequence.size());
    *first = std::clamp(c->first_lap_count, 0, size);
    *normal = std::clamp(c->normal_lap_count, 0, size - *first);
    return size ? c->lap_sequence.data() : nullptr;
}

// Gates into the normal lap and normal laps done, for a gate count at or past the first lap.
// A course without normal-lap entries never starts a second lap.
void split_normal(const course* c, int gates, int* laps, int* into) {
    // With a first lap of 5 gates and normal laps of 8, 15 gates leave 10 past the first lap: 1
    // normal lap done and 2 gates into the next.
    int b = c->normal_lap_count;
    int past = gates - c->first_lap_count;
    if (b <= 0) {
        *laps = 0;
        *into = 0;
        return;
    }
    *laps = past / b;
    *into = past % b;
}

int timed_among(const int32_t* entries, int count) {
    int timed = 0;
    for (int i = 0; i < count; ++i)
        if (entries[i] < untimed_pass) ++timed;
    return timed;
}

}  // namespace

int rider_gates_passed(const rider* r) { return r->gates_passed; }

// -1 stands both for a gate beyond the stored ticks and for one skipped when a later gate was
// recorded.
int rider_gate_tick(const rider* r, int gate) {
    const int* tick = static_cast<const int*>(growable_array_at(&r->gate_ticks, gate));
    return tick ? *tick : -1;
}

void rider_set_gate_time(rider* r, int gate, int tick) {
    if (gate < 0) return;
    if (gate > rider_gate_index_limit) {
        log_printf("Gate index %d refused\n", gate);
        return;
    }
    // Gates skipped on the way are filled with -1. If the array cannot grow, the time is dropped.
    // gates_passed is left alone, so the caller has to keep it in step.
    const int none = -1;
    while (r->gate_ticks.count <= gate)
        if (!growable_array_append(&r->gate_ticks, &none)) return;
    *static_cast<int*>(growable_array_at(&r->gate_ticks, gate)) = tick;
}

void rider_set_gates_passed(rider* r, int count) {
    if (count < 0) count = 0;
    if (count > rider_gate_index_limit + 1) count = rider_gate_index_limit + 1;
    // Compared before the count is overwritten: going back to fewer gates revokes a finish. Ticks
    // past the new count are cut off, so a gate ridden again cannot show its old time.
    if (count < r->gates_passed) r->finished = 0;
    if (r->gate_ticks.count > count) r->gate_ticks.count = count;
    r->gates_passed = count;
    r->attempt_state = 0;
}

int rider_laps_completed(const rider* r, int* into) {
    const course* c = course_of(r);
    int laps = 0, gates_in = 0;
    if (has_timing(c) && r->gates_passed >= c->first_lap_count) {
        split_normal(c, r->gates_passed, &laps, &gates_in);
        // The first lap is counted on top of the normal ones: with laps of 5 and then 8 gates, 4
        // gates give 0 laps, 5 give 1, and 15 give 2 with into = 2. During the first lap into
        // stays 0.
        laps += 1;
    }
    if (into) *into = gates_in;
    return laps;
}

int rider_gate_in_lap(const rider* r) {
    const course* c = course_of(r);
    if (!has_timing(c)) return 0;
    if (r->gates_passed < c->first_lap_count) return r->gates_passed;
    int laps, into;
    split_normal(c, r->gates_passed, &laps, &into);
    return into + 1;
}

float rider_lap_time(const rider* r, int lap) {
    const course* c = course_of(r);
    if (!has_timing(c)) return 0.0f;
    int done = rider_laps_completed(r, nullptr);
    if (lap < 0) lap = done;
    if (lap <= 0 || lap > done) return 0.0f;
    int64_t a = c->first_lap_count, b = c->normal_lap_count;
    // A lap ends at the gate that closes it and starts at the gate that closed the lap before.
    // With laps of 5 and 8, lap 2 runs from gate 4 to gate 12. The sums are 64-bit so that a huge
    // lap number cannot overflow.
    int64_t end_gate = a - 1 + (lap - 1) * b;
    int start = lap == 1 ? r->world->race.gate_drop_tick
                         : rider_gate_tick(r, static_cast<int>(a - 1 + (lap - 2) * b));
    int end = end_gate <= INT32_MAX ? rider_gate_tick(r, static_cast<int>(end_gate)) : -1;
    if (start == -1 || end == -1) return 0.0f;
    return static_cast<float>(end - start) * tick_length;
}

int rider_finished(rider* r) {
    if (r->finished) return 1;
    const course* c = course_of(r);
    // An empty course is no course: nobody finishes on it.
    if (c->lap_sequence.empty()) return 0;
    int64_t a = c->first_lap_count, b = c->normal_lap_count;
    int64_t lap = r->world->race.finishing_lap;
    int64_t finish_gate = lap == 0 ? 0 : a + b * (lap - 1) - 1;
    const rider* leader = r->world->race.leader;
    if (!leader || finish_gate < 0 || finish_gate > INT32_MAX) return 0;
    if (leader->gates_passed <= finish_gate) return 0;
    int leader_tick = rider_gate_tick(leader, static_cast<int>(finish_gate));
    if (leader_tick == -1) return 0;
    int line_gate = 0;
    // Finds the last time this rider crossed the line: 15 gates with laps of 5 and 8 give gate 12.
    // He finishes once that crossing is no earlier than the leader's finish, so a lapped rider
    // ends at his next crossing without riding the missing laps.
    if (r->gates_passed >= a && b > 0)
        line_gate = static_cast<int>(a + b * ((r->gates_passed - a) / b) - 1);
    if (rider_gate_tick(r, line_gate) >= leader_tick) {
        r->finished = 1;
        return 1;
    }
    return 0;
}

int count_timed_gates(const course* c, int gates) {
    int a, b;
    const int32_t* entries = lap_entries(c, &a, &b);
    if (gates <= 0 || !entries) return 0;
    if (gates < a) return timed_among(entries, gates);
    int laps, into;
    split_normal(c, gates, &laps, &into);
    // The split uses the course's own lap length, while b was cut to the entries present; without
    // this limit the count could read past the sequence.
    if (into > b) into = b;
    return c->first_lap_timed + laps * c->normal_lap_timed +
           timed_among(entries + a, into);
}
