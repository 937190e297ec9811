// Gate crossing, lap completion and line learning.
#include "race/gates.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core.h"
#include "platform/vec.h"
#include "race/lines.h"
#include "race/race.h"
#include "platform/core.h"
#include "resources/util.h"
#include "sim/body_floats.h"
#include "sim/physics.h"
#include "sim/world.h"

namespace {

// Once per tick, moves a rider from gate to gate and learns from the ride.
// rider_gates_and_lines_step samples the local player's path, charges a robot's mishap to its
// lines, looks for a passed gate, stores its tick and ends laps. At a timed gate, learn_at_gate
// hands the player's path to offer_path or a robot to judge_robot. Both rate a line one section
// late, because its figure covers its own section plus the one after it. They share the course's
// line pool and the rider's path buffers and followed line ids, indexed by section number modulo 2
// and 4.
const line_point* path_point(const growable_array& a, int i) {
    return static_cast<const line_point*>(growable_array_at(&a, i));
}

// True when every gate index from first to last (inclusive) has a tick.
bool gates_timed(const rider* r, int first, int last) {
    // Gate -1 stands for the start, which has no tick to check, so the loop begins at 0.
    for (int j = std::max(first, 0); j <= last; j++)
        if (rider_gate_tick(r, j) == -1)
            return false;
    return true;
}

int tick_or_start(const rider* r, int gate) {
    return gate < 0 ? 0 : rider_gate_tick(r, gate);
}

int saturating_add(int a, int b) {
    return int(std::min<int64_t>(int64_t(a) + b, INT32_MAX));
}

// A robot's line of section k gets one failure and is no longer followed.
void fail_followed(course* c, rider* r, int k) {
    if (k < 0)
        return;
    // The ids form a ring of four, so section 6 uses entry 2. The lookup goes by id, not slot,
    // because offer_path may meanwhile have put a different line in that slot.
    int& id = r->followed_line_ids[k % 4];
    if (recorded_line* line = line_pool_find(c, line_pool_block(c, k), id))
        line->fails = saturating_add(line->fails, 1);
    // Zero matches nothing in line_pool_find, so a second mishap in this section charges nothing.
    id = 0;
}

void clear_followed(rider* r) {
    std::memset(r->followed_line_ids, 0, sizeof r->followed_line_ids);
}

bool same_path(const recorded_line& line, const growable_array& path) {
    if (line.point_count != path.count || !line.points)
        return false;
    for (int i = 0; i < line.point_count; i++) {
        const line_point& a = line.points[i];
        const line_point& b = *path_point(path, i);
        const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
        // Written as a negated <= so that a NaN counts as a difference. Speed and distance may
        // each differ by 1/16, squared to 1/256 for the distance; roll is not compared.
        if (!(std::fabs(a.speed - b.speed) <= 0.0625f) || !(dx * dx + dy * dy + dz * dz <= 1.0f / 256.0f))
            return false;
    }
    return true;
}

// The human's path of section k - 1 offered to its block at timed gate g.
void offer_path(course* c, rider* r, int g, int k) {
    int ga, gb;
    timed_gates_before(c, g, &ga, &gb);
    if (!gates_timed(r, ga, g))
        return;
    // Section k - 1 runs from ga to gb and section k from gb to g. Ticks 1000, 1600 and 2300 give
    // 600 for the section and 1300 for both.
    const int t0 = tick_or_start(r, ga), t1 = tick_or_start(r, gb), t2 = rider_gate_tick(r, g);
    const int block = line_pool_block(c, k - 1);
    const growable_array& path = r->path_buffers[(k - 1) % 2];
    if (path.count == 0 || (r->canceled_sections & (1 << ((k - 1) % 2)))) {
        if (debug_level > 0)
            log_printf("auto pilot: %d canceled\n", block);
        return;
    }
    // A line of more points than a lines file may hold could not be read back.
    if (path.count > line_point_count_max)
        return;
    for (int i = 0; i < lines_per_block; i++)
        if (same_path(*line_pool_line(c, block, i), path)) {
            if (debug_level > 0)
                log_printf("auto pilot: %d rejected (duplicate)\n", block);
            return;
        }
    int slot = -1;
    for (int i = 0; i < lines_per_block && slot < 0; i++)
        if (line_pool_line(c, block, i)->point_count <= 0)
            slot = i;
    if (slot < 0)
        slot = choose_line_to_evict(c, block);
    if (slot < 0)
        return;
    recorded_line* line = line_pool_line(c, block, slot);
    // A free slot has no time to beat, so INT64_MAX passes the test below. Otherwise the new path
    // is rated like an untested line, at 5/4 of its time: with two = 1000, a held line expected at
    // 1200 stays and one at 1250 is replaced.
    const int64_t expected = line->point_count > 0 ? line_expected_time(*line) : INT64_MAX;
    const int two = t2 - t0;
    if (expected < 5 * int64_t(two) / 4) {
        log_printf("auto pilot: %d rejected (too slow)\n", block);
        return;
    }
    const double sec = tick_length;
    const double runs = line->runs;
    log_printf("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", block,
               line->recorded_section_time * sec, line->recorded_two_section_time * sec, line->runs, line->fails,
               runs > 0 ? line->section_time_sum / runs * sec : 0.0,
               runs > 0 ? line->two_section_time_sum / runs * sec : 0.0, (t1 - t0) * sec, two * sec);
    // The points are copied because the rider's buffer is emptied and refilled for a later
    // section. The line owns its array, so the old one is freed.
    line_point* points = static_cast<line_point*>(xcalloc(size_t(path.count), sizeof(line_point)));
    std::memcpy(points, path.data, size_t(path.count) * sizeof(line_point));
    free(line->points);
    line->points = points;
    line->point_count = path.count;
    line->recorded_section_time = t1 - t0;
    line->recorded_two_section_time = two;
    line->runs = 0;
    line->best_section_time = 1000000;
    line->best_two_section_time = 1000000;
    line->section_time_sum = 0;
    line->two_section_time_sum = 0;
    line->fails = 0;
    // The fresh id cuts off robots still following the replaced line: their stored id finds
    // nothing, so they neither credit nor charge the new one.
    line->id = ++c->recorded_line_ids;
}

// A robot at timed gate g (k timed gates before it): its lines credited or charged.
void judge_robot(course* c, rider* r, int g, int k) {
    // Progress is one more than the index of the last point behind, so i - 1 and i lie on either
    // side of the robot: 7.25 means a quarter of the way from point 6 to point 7.
    const float f = auto_pilot_line_progress(r);
    const int i = int(f);
    const line_point* p = path_point(r->robot_line, i - 1);
    const line_point* q = path_point(r->robot_line, i);
    bool on_line = false;
    if (p && q) {
        const vec3 x = body_position(r->bodies[body_frame]);
        const float ax = q->x - p->x, az = q->z - p->z;
        const float bx = x.x - p->x, bz = x.z - p->z;
        const float l = std::sqrt(ax * ax + az * az);
        // The cross product over the segment length is the sideways distance in x and z: a = (3,
        // 4) and b = (4, 2) give |6 - 16| / 5 = 2. Coinciding points have no direction, so the
        // plain distance is used.
        const float offset = l > 0.0f ? std::fabs(ax * bz - az * bx) / l : std::sqrt(bx * bx + bz * bz);
        const float speed = length(body_velocity(r->bodies[body_frame]));
        on_line = offset <= 4.0f && speed * 0.9375f <= std::max(std::fabs(p->speed), std::fabs(q->speed));
    }
    int ga, gb;
    timed_gates_before(c, g, &ga, &gb);
    if (!on_line || !gates_timed(r, ga + 1, gb)) {
        fail_followed(c, r, k);
        clear_followed(r);
        return;
    }
    if (!gates_timed(r, ga, g))
        return;
    const int t0 = tick_or_start(r, ga), t1 = tick_or_start(r, gb), t2 = rider_gate_tick(r, g);
    // Credit goes to section k - 1, whose two-section time is known only now. If its line was
    // replaced or already charged, the id finds nothing and the times are dropped.
    recorded_line* line = line_pool_find(c, line_pool_block(c, k - 1), r->followed_line_ids[(k - 1) % 4]);
    if (!line)
        return;
    line->runs = saturating_add(line->runs, 1);
    line->best_section_time = std::min(line->best_section_time, t1 - t0);
    line->best_two_section_time = std::min(line->best_two_section_time, t2 - t0);
    line->section_time_sum = saturating_add(line->section_time_sum, t1 - t0);
    line->two_section_time_sum = saturating_add(line->two_section_time_sum, t2 - t0);
}

void empty_paths(rider* r) {
    r->path_buffers[0].count = 0;
    r->path_buffers[1].count = 0;
}

// The learning at timed gate g, reached with search offset i.
void learn_at_gate(race_state* race, rider* r, int g, int i) {
    course* c = &race->world->track.timing;
    const int k = count_timed_gates(c, g);
    const bool pool = !c->line_pool.empty();
    if (r->personality_index == 0) {
        // Only the player's own riding is learned: a replayed rider (a demo, the network) is not.
        if (r->slot < 0 || r->slot >= race_slot_count || race->control[r->slot] != control_local)
            return;
        if (i != 0) {
            empty_paths(r);
            return;
        }
        if (k > 0 && pool)
            offer_path(c, r, g, k);
        // Gate g is timed, so this is the buffer of section k + 1, shared with k - 1. It may be
        // emptied only after offer_path has read it; section k waits in the other buffer for the
        // next timed gate.
        const int next = count_timed_gates(c, g + 1) % 2;
        r->path_buffers[next].count = 0;
        r->canceled_sections &= ~(1 << next);
        return;
    }
    if (k > 0 && pool)
        judge_robot(c, r, g, k);
    empty_paths(r);
}

// A finished robot slows down along the rest of its line.
void taper_line(rider* r) {
    // With f = 6 and count = 10 the factors are 1, 0.8125, 0.625 and 0.4375. If f equals count,
    // the loop does not run and nothing is divided by zero. Speeds are scaled in place, so a
    // second call would slow the line again.
    const int f = int(auto_pilot_line_progress(r));
    const int count = r->robot_line.count;
    for (int j = f; j < count; j++) {
        line_point* p = static_cast<line_point*>(growable_array_at(&r->robot_line, j));
        p->speed *= 0.25f + 0.75f * float(count - j) / float(count - f);
    }
}

}  // namespace

int course_entry_of_gate(const course* c, int g) {
    const int a = c->first_lap_count, b = c->normal_lap_count;
    if (g < 0)
        return -1;
    int index = g;
    if (g >= a) {
        if (b <= 0)
            return -1;
        index = a + (g - a) % b;
    }
    if (index >= int(c->lap_sequence.size()))
        return -1;
    return c->lap_sequence[size_t(index)];
}

int course_gate_timed(const course* c, int g) {
    const int e = course_entry_of_gate(c, g);
    return e >= 0 && e < untimed_pass;
}

int course_gate_ends_lap(const course* c, int g) {
    // With 5 gates in the first lap and 8 in later ones, gates 4, 12 and 20 end laps.
    const int64_t past = int64_t(g) - c->first_lap_count + 1;
    return c->normal_lap_count > 0 && past >= 0 && past % c->normal_lap_count == 0;
}

int rider_front_past_gate(const rider* r, int g) {
    const course* c = &r->world->track.timing;
    const int e = course_entry_of_gate(c, g);
    if (e < 0)
        return 0;
    const size_t k = size_t(e % untimed_pass);
    if (k >= c->checkpoints.size())
        return 0;
    const checkpoint& gate = c->checkpoints[k];
    const vec3 wheel = body_position(r->bodies[body_front_wheel]);
    const float dx = wheel.x - gate.x, dz = wheel.z - gate.z;
    return dx * dx + dz * dz <= gate.radius * gate.radius && dx * gate.direction_x + dz * gate.direction_z >= 0.0f;
}

void timed_gates_before(const course* c, int n, int* ga, int* gb) {
    *ga = *gb = -1;
    // Walking back meets the nearer gate first, so gb is filled before ga. With timed gates 0, 3
    // and 5 and n = 6, gb is 5 and ga is 3.
    int* want[2] = {gb, ga};
    int found = 0;
    for (int j = n - 1; j >= 0 && found < 2; j--)
        if (course_gate_timed(c, j))
            *want[found++] = j;
}

float auto_pilot_line_progress(const rider* r) {
    const int count = r->robot_line.count;
    int t = std::min(r->target_index, count);
    if (t <= 0)
        return 0.0f;
    const dReal* m = dBodyGetRotation(r->bodies[body_frame]);
    const vec3 forward = {-float(m[2]), -float(m[6]), -float(m[10])};
    const vec3 frame = body_position(r->bodies[body_frame]);
    auto along = [&](int i) {
        const line_point* p = path_point(r->robot_line, i);
        return dot(vec3{p->x, p->y, p->z} - frame, forward);
    };
    // Searching back from the target, not over the whole line, keeps out later points that lie
    // behind the robot where the track doubles back.
    for (int b = t - 1; b >= 0; b--) {
        const float db = along(b);
        if (db >= 0.0f)
            continue;
        if (b == t - 1)
            return float(t);
        const float dn = along(b + 1);
        // With point b 1 behind and the next 3 ahead, the fraction is 1 / (3 + 1) = 0.25.
        if (dn > 0.0f)
            return float(b + 1) + clampf(-db / (dn - db), 0.0f, 1.0f);
        return float(b + 1);
    }
    return 0.0f;
}

void rider_gates_and_lines_step(race_state* race, rider* r) {
    race_world* w = r->world;
    course* c = &w->track.timing;
    if (c->checkpoint_count <= 0 || c->lap_sequence.empty() || r->finished)
        return;
    const int now = w->race.current_tick;
    dBodyID frame = r->bodies[body_frame];
    const float speed = length(body_velocity(frame));
    const bool local = r->slot >= 0 && r->slot < race_slot_count && race->control[r->slot] == control_local;
    const bool human = r->personality_index == 0;

    // 1. The player's path, every quarter second.
    if (human && local && now % path_sample_ticks == 0) {
        const vec3 p = body_position(frame);
        const bool airborne = !(r->front_contact.depth > 0.0f) && !(r->rear_contact.depth > 0.0f);
        const line_point point = {p.x, p.y, p.z, airborne ? -speed : speed, body_lean_angle(frame)};
        growable_array* path = &r->path_buffers[count_timed_gates(c, r->gates_passed) % 2];
        if (!growable_array_append(path, &point))
            out_of_memory();
    }
    // 2. Stalling after the start is a mishap.
    if (r->attempt_state == 0 && float(now - w->race.gate_drop_tick) * tick_length > 2.0f && speed < 5.0f)
        r->attempt_state = 1;
    // 3. A robot's mishap fails the lines it was riding.
    if (r->attempt_state == 1) {
        // State 2 keeps this block to one pass per mishap while still marking the section as
        // spoiled, until passing a gate resets it to 0.
        r->attempt_state = 2;
        if (!human) {
            fail_followed(c, r, count_timed_gates(c, r->gates_passed));
            // A mishap within 128 ticks (1 s) of the last gate is also blamed on the section
            // leading to it. If that gate was untimed, both calls name the same section, and the
            // cleared id prevents a double charge.
            const int before = rider_gate_tick(r, r->gates_passed - 1);
            if (before != -1 && now - before < 128)
                fail_followed(c, r, count_timed_gates(c, r->gates_passed - 1));
            clear_followed(r);
        }
    }
    // 4. The gates around the next one; a gate behind only after a gap, a lap line never skipped.
    bool gap = false;
    // With gates_passed = 10 the loop tries 7, 8, 10, 11 and 12. Gate 8 is accepted if 7 or 8 has
    // no tick, and gates_passed then falls back to 9.
    int g = -1, offset = 0;
    for (const int i : gate_search_offsets) {
        const int64_t candidate = int64_t(r->gates_passed) + i;
        if (candidate < 0)
            continue;
        if (candidate > rider_gate_index_limit)
            break;
        const int k = int(candidate);
        if (rider_gate_tick(r, k) == -1)
            gap = true;
        if (rider_front_past_gate(r, k)) {
            if (i >= 0 || gap) {
                g = k;
                offset = i;
                break;
            }
            continue;
        }
        if (course_gate_ends_lap(c, k) && rider_gate_tick(r, k) == -1)
            break;
    }
    if (g < 0)
        return;
    // 5. The gate passed.
    if (r->attempt_state != 0)
        r->canceled_sections |= 1 << (count_timed_gates(c, r->gates_passed) % 2);
    // The canceled bit above needs the old gates_passed to mark the section just ridden. The tick
    // must be stored before learn_at_gate, which computes its times from it.
    r->gates_passed = g;
    rider_set_gate_time(r, g, now);
    if (course_gate_timed(c, g))
        learn_at_gate(race, r, g, offset);
    r->gates_passed = g + 1;
    const int a = c->first_lap_count, b = c->normal_lap_count;
    if (r->gates_passed - a >= 0 && b > 0 && (r->gates_passed - a) % b == 0 && !r->finished) {
        const int64_t lap = w->race.finishing_lap;
        // With a = 5, b = 8 and lap 3 the finishing gate is 4 + 16 = 20. Once the leader has
        // passed it, any rider finishes at the next lap line; otherwise a rider needs its own
        // laps: (21 - 5) / 8 + 1 = 3.
        const int64_t finish_gate = lap == 0 ? 0 : a - 1 + int64_t(b) * (lap - 1);
        const rider* leader = w->race.leader;
        if ((leader && leader->gates_passed > finish_gate) || (r->gates_passed - a) / b + 1 >= lap)
            r->finished = 1;
        if (r->finished && r->personality_index != 0)
            taper_line(r);
    }
    // 6.
    race_update_order(race);
    r->attempt_state = 0;
}
