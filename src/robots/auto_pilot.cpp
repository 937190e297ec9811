// The auto pilot of the robot riders.
#include "robots/auto_pilot.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/core.h"
#include "race/gates.h"
#include "race/lines.h"
#include "race/race.h"
#include "robots/planning.h"
#include "sim/body_floats.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/steering.h"
#include "sim/world.h"
#include "track/terrain.h"

const auto_pilot_personality auto_pilot_personalities[5] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"orlen", 0, 0, 1.0f, 0.2f, 0.4f},
    {"kestle", 2, 1, 10.0f, 0.2f, 0.4f},
    {"damsey", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

namespace {

constexpr float gravity_ft = 32.0f;
// Seconds without progress, and ft/s under which, an upright bike in recovery counts as jammed.
constexpr float jammed_after = 4.0f;
constexpr float jammed_speed = 3.0f;

// Controls computed this tick that were not finite (a setter would clamp a NaN into range and
// hide it); per thread, since races may run side by side.
thread_local int nonfinite_controls = 0;

// clampf's range, but a NaN stays NaN so that watched() sees it.
float clamp_nan(float v, float lo, float hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

float watched(float v) {
    if (!std::isfinite(v))
        nonfinite_controls++;
    return v;
}

void put_throttle(rider* r, float v) { rider_set_throttle(r, watched(v)); }
void put_clutch(rider* r, float v) { rider_set_clutch(r, watched(v)); }
void put_front_brake(rider* r, float v) { rider_set_front_brake(r, watched(v)); }
void put_rear_brake(rider* r, float v) { rider_set_rear_brake(r, watched(v)); }
void put_steer(rider* r, float v) { rider_set_steer(r, watched(v)); }
void put_sit_dab(rider* r, float v) { rider_set_sit_dab(r, watched(v)); }

// A world vector in the body's own coordinates.
vec3 to_body(dBodyID body, vec3 v) {
    dVector3 out;
    dBodyVectorFromWorld(body, v.x, v.y, v.z, out);
    return {float(out[0]), float(out[1]), float(out[2])};
}

vec3 angular_in_body(dBodyID body) {
    const dReal* w = dBodyGetAngularVel(body);
    return to_body(body, {float(w[0]), float(w[1]), float(w[2])});
}

// The frame's forward axis (-z) in world coordinates.
vec3 forward_of(dBodyID body) {
    const dReal* m = dBodyGetRotation(body);
    return {-float(m[2]), -float(m[6]), -float(m[10])};
}

line_point* point_at(growable_array& line, int i) {
    return static_cast<line_point*>(growable_array_at(&line, i));
}

vec3 position_of(const line_point& p) {
    return {p.x, p.y, p.z};
}

bool airborne(const line_point& p) {
    return std::signbit(p.speed);
}

// The point of the robot's line at index i, clamped into the line (the line must have points).
vec3 line_at(rider* r, int i) {
    const int count = r->robot_line.count;
    return position_of(*point_at(r->robot_line, std::clamp(i, 0, count - 1)));
}

// The line interpolated at fractional index f.
vec3 line_at(rider* r, float f) {
    const int i = int(std::floor(f));
    const float u = f - float(i);
    const vec3 a = line_at(r, i), b = line_at(r, i + 1);
    return a + (b - a) * u;
}

float speed_at(rider* r, int i) {
    const int count = r->robot_line.count;
    return std::fabs(point_at(r->robot_line, std::clamp(i, 0, count - 1))->speed);
}

// The first index from i (below the limit) where a point and its successor are both airborne.
int jump_ahead(rider* r, int i, int span) {
    const int count = r->robot_line.count;
    const int end = std::min(count, i + span);
    for (int j = std::max(i, 0); j < end && j + 1 < count; j++)
        if (airborne(*point_at(r->robot_line, j)) && airborne(*point_at(r->robot_line, j + 1)))
            return j;
    return -1;
}

float uniform(race_world* w) {
    return float(race_world_random(w) & 0x7fffffffu) / 2147483648.0f;
}

bool crashed(const rider* r) {
    return r->crash_timer > 0;
}

// Second gear when the bike has one, else first.
void second_gear(rider* r) {
    rider_set_gear(r, r->info.gear_ratios[1] > 0.0f ? 1 : 0);
}

void stop_controls(rider* r) {
    put_throttle(r, 0.0f);
    put_clutch(r, 0.0f);
    put_front_brake(r, 1.0f);
    put_rear_brake(r, 1.0f);
    put_steer(r, 0.0f);
    put_sit_dab(r, 1.0f);
}

// Held in the gate: on the brakes, clutch out, in second gear, the throttle as given.
void hold(rider* r, float throttle) {
    put_sit_dab(r, crashed(r) ? 0.0f : 1.0f);
    rider_set_auto_shift(r, 0);
    put_clutch(r, 0.0f);
    put_front_brake(r, 1.0f);
    put_rear_brake(r, 1.0f);
    put_steer(r, 0.0f);
    second_gear(r);
    put_throttle(r, crashed(r) ? 0.0f : throttle);
}

float race_seconds(const race_state* race) {
    return float(race->world->race.current_tick) * tick_length;
}

bool controls_finite(const rider* r) {
    const float c[] = {r->throttle, r->clutch, r->front_brake_input, r->rear_brake_input, r->steer, r->sit_dab,
                       r->throttle_slew};
    for (float v : c)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The start: revving in the gate, the wait for the drop and the reaction, the launch. True while
// the start has the controls.
bool start_step(race_state* race, rider* r) {
    race_world* w = race->world;
    const float t = race_seconds(race);
    const float held = float(race->clock.start_hold) * tick_length;
    const float drop = float(w->race.gate_drop_tick) * tick_length;
    if (!(t < drop + 5.0f))
        return false;
    const auto_pilot_personality& p = auto_pilot_personalities[r->personality_index];
    float& timer = r->start_timer;
    if (timer == 0.0f)
        timer = 2.0f * uniform(w);
    if (t < held) {
        // The engine blipped for 0.25-0.75 s every 2-2.5 s.
        if (timer < 0.0f) {
            hold(r, 1.0f);
            if (t > -timer)
                timer = std::min(held, t + 2.0f + 0.5f * uniform(w));
        } else {
            hold(r, 0.0f);
            if (t > timer)
                timer = -(t + 0.25f + 0.5f * uniform(w));
        }
        return true;
    }
    if (timer <= held)
        timer = held + 0.125f + 0.375f * uniform(w);
    if (timer < drop) {
        if (t < timer) {
            hold(r, 0.0f);
            return true;
        }
        timer = drop + p.reaction_min + (p.reaction_max - p.reaction_min) * uniform(w);
    }
    if (t < timer) {
        hold(r, 1.0f);
        return true;
    }
    if (t < timer + 2.0f) {
        auto_pilot_launch(r, t - timer);
        return true;
    }
    return false;
}

// Driving slowly back onto the line, and after 19 s without progress dragging the bike to it.
void recovery_step(race_state* race, rider* r) {
    const int now = race->world->race.current_tick;
    const int count = r->robot_line.count;
    if (float(now - r->last_progress_tick) * tick_length > 40.0f) {
        r->recovery_counter = 3;
        r->target_index = now % count;
        r->last_progress_tick = now;
    }
    dBodyID frame = r->bodies[body_frame];
    const vec3 target = line_at(r, r->target_index);
    const int i = int(auto_pilot_line_progress(r));
    const int jump = jump_ahead(r, i, 20);
    const float since = float(now - r->last_progress_tick) * tick_length;
    const float v = length(body_velocity(frame));
    const float lean = body_lean_angle(frame);
    // A bike standing upright on the throttle without moving has its nose against a barrier or
    // another bike: steering by lean cannot turn it, so it is dragged now rather than after 19 s.
    const bool jammed = !crashed(r) && since > jammed_after && v < jammed_speed && std::fabs(lean) < 1.0f / 6.0f;
    if (since <= 19.0f && !jammed) {
        float limit = 0.5f, speed = 15.0f;
        if (v < 10.0f) {
            limit = 1.0f / 6.0f;
            put_sit_dab(r, 1.0f);
            if (std::fabs(lean) > 1.0f / 6.0f)
                speed = 5.0f;
        } else {
            if (v < 20.0f)
                limit = 0.5f * (1.0f / 3.0f + (v - 10.0f) / 10.0f * 2.0f / 3.0f);
            put_sit_dab(r, 0.0f);
        }
        const vec3 local = to_body(frame, target - body_position(frame));
        float desired;
        if (std::fabs(local.x) <= -local.z)
            desired = local.z != 0.0f ? clamp_nan(0.5f * local.x / local.z, -limit, limit) : 0.0f;
        else
            desired = local.x < 0.0f ? limit : -limit;
        const bool off_nose = -local.z < 4.0f * std::fabs(local.x);
        if (off_nose || (jump >= i && jump <= i + 8))
            r->recovery_counter = 3;
        // A target well off the nose is turned toward at walking pace: at 15 ft/s the tightest
        // recovery lean circles a target beside the bike without ever coming within reach of it.
        if (off_nose)
            speed = std::min(speed, 5.0f);
        const float roll_rate = angular_in_body(frame).z;
        put_steer(r, clamp_nan(2.0f * (roll_rate - clamp_nan(4.0f * (desired - lean), -4.0f, 4.0f)), -1.0f, 1.0f));
        auto_pilot_speed_control(r, v, speed);
        return;
    }
    // Dragged toward the target at walking pace, lifted against the ground. The foot stays up: with
    // the throttle shut it would hold the stopped bike still against the drag.
    r->rider_options &= uint8_t(~option_dab_when_stopped);
    vec3 to = target - body_position(r->bodies[body_front_wheel]);
    to.y = 0.0f;
    const float l = length(to);
    const vec3 pull = l > 0.0f ? to * (5.0f / l) : vec3{0.0f, 0.0f, 0.0f};
    const float pull3[3] = {pull.x, pull.y, pull.z};
    pull_to_velocity(r->bodies[body_front_wheel], 2000.0f, pull3);
    dBodyAddForce(frame, 0.0, 16.0 * double(r->total_mass), 0.0);
    dJointID steering = r->joints[joint_steering];
    const float angle = float(dJointGetHingeAngle(steering)), rate = float(dJointGetHingeAngleRate(steering));
    put_steer(r, clamp_nan(-(angle + rate) * 0.25f, -1.0f, 1.0f));
    put_sit_dab(r, crashed(r) ? 0.0f : 1.0f);
    put_throttle(r, 0.0f);
    put_clutch(r, 0.0f);
    put_front_brake(r, 0.0f);
    put_rear_brake(r, 0.0f);
}

// Moves the target along the line when the frame is near it.
void advance_target(race_state* race, rider* r) {
    const int count = r->robot_line.count;
    if (r->target_index < 0 || r->target_index >= count)
        return;
    dBodyID frame = r->bodies[body_frame];
    const vec3 pos = body_position(frame);
    const line_point& p = *point_at(r->robot_line, r->target_index);
    const float reach = r->recovery_counter == 3 ? 30.0f : 60.0f;
    const float dx = p.x - pos.x, dz = p.z - pos.z;
    const float d2 = dx * dx + dz * dz;
    if (!(d2 < reach * reach))
        return;
    // A target the line reaches by coming back toward the bike waits until the bike is there: within
    // 4 ft, and 10 ft more for each second it has waited, since a bike that ran a little wide in a
    // hairpin never comes within 4 ft and would be sent into recovery while riding on round it.
    const float waited = std::max(0.0f, float(race->world->race.current_tick - r->last_progress_tick) * tick_length);
    const float there = 4.0f + 10.0f * waited;
    if (d2 > there * there && r->target_index > 0) {
        const line_point& q = *point_at(r->robot_line, r->target_index - 1);
        const float gx = p.x - q.x, gz = p.z - q.z;
        const vec3 f = forward_of(frame);
        if (gx * gx + gz * gz > 1.0f && gx * f.x + gz * f.z < 0.0f)
            return;
    }
    r->target_index++;
    r->last_progress_tick = race->world->race.current_tick;
    if (r->target_index >= count) {
        r->target_index = 0;
        r->robot_line.count = 0;
    }
    if (r->recovery_counter > 0)
        r->recovery_counter--;
}

float horizontal(const float c[3], const line_point& p) {
    const float dx = p.x - c[0], dz = p.z - c[2];
    return std::sqrt(dx * dx + dz * dz);
}

float cube(float x) {
    return x * x * x;
}

// How well a line joins what the robot is riding now (0..10 without a line yet, 0..1 else).
float join_match(rider* r, const recorded_line& line) {
    if (!line.points || line.point_count <= 0)
        return 0.0f;
    const int count = r->robot_line.count;
    if (count < 3) {
        const float d = length(position_of(line.points[0]) - body_position(r->bodies[body_frame]));
        return 10.0f * cube(clamp_nan((100.0f - d) / 96.0f, 0.0f, 1.0f));
    }
    if (line.point_count < 2)
        return 0.0f;
    const line_point& last = *point_at(r->robot_line, count - 1);
    float c[3];
    circle_center_3pt(c, *point_at(r->robot_line, count - 3), *point_at(r->robot_line, count - 2), last);
    const float radius = horizontal(c, last);
    const float d0 = horizontal(c, line.points[0]), d1 = horizontal(c, line.points[1]);
    const float speed = clamp_nan((15.0f + std::fabs(line.points[0].speed) - std::fabs(last.speed)) / 5.0f, 0.0f, 1.0f);
    return speed * cube(clamp_nan((5.0f - std::fabs(radius - d0)) / 3.5f, 0.0f, 1.0f) *
                        clamp_nan((3.0f - std::fabs(d1 - d0)) / 2.0f, 0.0f, 1.0f));
}

// Appends the chosen line, blending from where the robot rides into its start.
void append_line(rider* r, const recorded_line& line) {
    growable_array& path = r->robot_line;
    if (r->target_index > 30) {
        const int drop = r->target_index - 30;
        if (drop >= path.count) {
            path.count = 0;
        } else {
            std::memmove(path.data, point_at(path, drop), size_t(path.count - drop) * sizeof(line_point));
            path.count -= drop;
        }
        r->target_index = 30;
    }
    if (path.count == 0)
        for (int k = 0; k < 5; k++)
            if (!growable_array_append(&path, &line.points[0]))
                out_of_memory();
    const int b = path.count;
    const int a = std::max(b - 5, r->target_index);
    for (int k = 0; k < line.point_count; k++)
        if (!growable_array_append(&path, &line.points[k]))
            out_of_memory();
    const int n = b - a;
    if (n <= 0 || a >= path.count || airborne(*point_at(path, a)) || airborne(*point_at(path, b)))
        return;
    dBodyID frame = r->bodies[body_frame];
    const line_point pa = *point_at(path, a), pb = *point_at(path, b);
    vec3 s, t0;
    if (a == 0) {
        s = body_position(frame);
        t0 = forward_of(frame) * (float(b) * 7.5f);
    } else {
        s = position_of(pa);
        t0 = (position_of(pa) - position_of(*point_at(path, a - 1))) * float(n);
    }
    const vec3 e = position_of(pb);
    // A one-point line has no direction of its own to arrive along.
    const vec3 t1 = b + 1 < path.count ? (position_of(*point_at(path, b + 1)) - e) * float(n) : vec3{0.0f, 0.0f, 0.0f};
    const vec3 a2 = (e - s) * 3.0f - t0 * 2.0f - t1;
    const vec3 a3 = (s - e) * 2.0f + t0 + t1;
    for (int i = a + 1; i < b; i++) {
        const float t = float(i - a) / float(n);
        line_point& p = *point_at(path, i);
        const vec3 q = s + t0 * t + a2 * (t * t) + a3 * (t * t * t);
        p.x = q.x;
        p.y = q.y;
        p.z = q.z;
        p.speed = std::min(p.speed, pa.speed + (pb.speed - pa.speed) * t);
        p.roll = pa.roll + (pb.roll - pa.roll) * t;
    }
}

}  // namespace

int auto_pilot_cost_type(const race_state* race, const rider* r) {
    const auto_pilot_personality& p = auto_pilot_personalities[std::clamp(r->personality_index, 0, 4)];
    int gap = 0;
    if (race->order_count > 1 && race->order[0].slot == r->slot) {
        const int second_slot = race->order[1].slot;
        const rider* second = second_slot >= 0 && second_slot < race_slot_count ? race->riders[second_slot] : nullptr;
        if (second) {
            const int g = second->gates_passed - 1;
            const int theirs = rider_gate_tick(second, g), ours = rider_gate_tick(r, g);
            if (ours >= 1 && theirs >= 1 && theirs > ours)
                gap = theirs - ours;
        }
    }
    return float(gap) * tick_length <= p.gap ? p.cost_type_near : p.cost_type_clear;
}

void auto_pilot_pick(race_state* race, rider* r) {
    race_world* w = race->world;
    course* c = &w->track.timing;
    const int s = r->section_counter;
    const int block = line_pool_block(c, s);
    if (r->target_index < r->robot_line.count - 10 || c->line_pool.empty() || r->finished ||
        line_block_used(c, block) == 0)
        return;
    const int now = w->race.current_tick;
    const int type = auto_pilot_cost_type(race, r);
    // Score: the cheapest chain over the next sections from each line, against the best of them.
    plan_chains chains;
    plan_line_costs(c, &chains, s, plan_lookahead_sections, type);
    int32_t least[lines_per_block];
    int32_t m = INT32_MAX;
    for (int i = 0; i < lines_per_block; i++) {
        least[i] = *std::min_element(std::begin(chains.totals[i]), std::end(chains.totals[i]));
        m = std::min(m, least[i]);
    }
    const float race_time = float(now - w->race.gate_drop_tick) * tick_length;
    const float plan_weight = clamp_nan((race_time - 40.0f) * 0.05f, 0.0f, 1.0f);
    const int32_t planned = type <= 2 ? line_plan_id(c, type, block) : 0;
    int best = 0;
    float best_total = 0.0f;
    float best_score = 0.0f, best_match = 0.0f, best_age = 0.0f;
    for (int i = 0; i < lines_per_block; i++) {
        const recorded_line& line = *line_pool_line(c, block, i);
        float score = least[i] > 0 ? float(m) / float(least[i]) : 1.0f;
        if (type <= 2 && planned != 0 && line.id == planned)
            score += (1.0f - score) * plan_weight;
        if (block == 0)
            score = 0.2f * score + 0.8f;
        const float match = join_match(r, line);
        const float age = float(int64_t(now) - line.last_picked_tick) * tick_length;
        const float total = score * clamp_nan(age / 3.0f, 0.0f, 1.0f) + match;
        if (total > best_total) {
            best_total = total;
            best = i;
            best_score = score;
            best_match = match;
            best_age = age;
        }
    }
    if (debug_level > 0)
        log_printf("auto pilot: picking %d score = %f match = %f last_picked = %f\n", best, double(best_score),
                   double(best_match), double(best_age));
    recorded_line& chosen = *line_pool_line(c, block, best);
    chosen.last_picked_tick = now;
    if (chosen.points && chosen.point_count > 0) {
        const line_point& end = chosen.points[chosen.point_count - 1];
        for (int i = 0; i < lines_per_block; i++) {
            recorded_line& other = *line_pool_line(c, block, i);
            if (!other.points || other.point_count <= 0)
                continue;
            if (length(position_of(other.points[other.point_count - 1]) - position_of(end)) < 3.0f)
                other.last_picked_tick = now;
        }
    }
    if (!chosen.points || chosen.point_count <= 0)
        return;
    r->followed_line_ids[s % 4] = chosen.id;
    r->section_counter = s + 1;
    append_line(r, chosen);
    if (s == 0) {
        // Off the start the target is the first point clear of the grid, and the progress checks
        // wait for 30 s of race time.
        const int count = r->robot_line.count;
        const vec3 origin = position_of(*point_at(r->robot_line, 0));
        int t = 1;
        while (t < count && !(length(position_of(*point_at(r->robot_line, t)) - origin) > 10.0f))
            t++;
        r->target_index = t;
        r->last_progress_tick = int(30.0f / tick_length);
    }
}

int auto_pilot_step(race_state* race, rider* r) {
    if (r->personality_index <= 0 || r->personality_index >= 5)
        return 0;
    // Besides the assists every robot gets, it puts a foot down when slow, as the rider who taught
    // its lines did: without it a robot turning at walking pace lies its bike down.
    r->rider_options |= 0x3e | option_dab_when_stopped;
    nonfinite_controls = 0;
    advance_target(race, r);
    auto_pilot_pick(race, r);
    if (r->target_index >= r->robot_line.count) {
        stop_controls(r);
        return 0;
    }
    if (!start_step(race, r)) {
        if (r->recovery_counter == 0)
            auto_pilot_drive(race, r);
        else
            recovery_step(race, r);
    }
    if (nonfinite_controls == 0 && controls_finite(r))
        return 0;
    // A NaN control would reach the motors' forces: stop instead, and start the slew again.
    r->throttle_slew = 0.0f;
    stop_controls(r);
    return 1;
}

motion_axes motion_axes_of(vec3 velocity) {
    const float l = length(velocity);
    motion_axes axes;
    axes.back = l > 1e-6f && std::isfinite(l) ? velocity * (-1.0f / l) : vec3{0.0f, 0.0f, 1.0f};
    axes.up = {0.0f, 1.0f, 0.0f};
    axes.side = {axes.back.z, 0.0f, -axes.back.x};
    if (!(l > 1e-6f) || !std::isfinite(l))
        axes.side = {1.0f, 0.0f, 0.0f};
    return axes;
}

void box_corners(vec3 out[4], vec3 centre, const motion_axes& axes, float a, float b, float c, float d) {
    const float o[4] = {a, a, c, c}, p[4] = {b, d, d, b};
    for (int k = 0; k < 4; k++)
        out[k] = centre + axes.side * o[k] + axes.back * p[k];
}

bool boxes_overlap(const vec3 a[4], const vec3 b[4]) {
    // Any edge of one crossing any edge of the other, or one box inside the other. (Testing only
    // edge k against edge k would never see a rider straight ahead on the same heading: those
    // edges are parallel.)
    auto as_point = [](vec3 v) { return line_point{v.x, v.y, v.z, 0.0f, 0.0f}; };
    for (int k = 0; k < 4; k++)
        for (int m = 0; m < 4; m++) {
            const line_point a0 = as_point(a[k]), a1 = as_point(a[(k + 1) % 4]);
            const line_point b0 = as_point(b[m]), b1 = as_point(b[(m + 1) % 4]);
            if (points_straddle_line(a0, a1, b0, b1) && points_straddle_line(b0, b1, a0, a1))
                return true;
        }
    // A corner inside the other box: on the inner side of all four of its edges.
    auto inside = [](vec3 p, const vec3 box[4]) {
        int positive = 0, negative = 0;
        for (int k = 0; k < 4; k++) {
            const vec3 e0 = box[k], e1 = box[(k + 1) % 4];
            const float cross = (e1.x - e0.x) * (p.z - e0.z) - (e1.z - e0.z) * (p.x - e0.x);
            positive += cross > 0.0f;
            negative += cross < 0.0f;
        }
        return positive == 4 || negative == 4;
    };
    return inside(a[0], b) || inside(b[0], a);
}

float auto_pilot_turn_radius(float w, const motion_axes& axes, vec3 frame, vec3 target) {
    const vec3 d = target - frame;
    const float s = dot(d, axes.side);
    const float f = -dot(d, axes.back);
    if (!(f > 0.0f))
        return s >= 0.0f ? 10.0f : -10.0f;
    const float a = w - s;
    const float n = 1.0f / std::sqrt(a * a + f * f);
    const float aw = std::fabs(w);
    float s2 = 3.0f * s - 2.0f * w + 2.0f * aw * a * n;
    const float f2 = 3.0f * f - 2.0f * aw * f * n;
    if (std::fabs(s2) < 1e-6f)
        s2 = std::signbit(s2) ? -1e-6f : 1e-6f;
    return (s2 * s2 + f2 * f2) / (2.0f * s2);
}

float auto_pilot_follow_speed(const race_state* race, rider* r, float radius, const motion_axes& axes, float v,
                              float s, const rider* other) {
    const race_world* w = race->world;
    const float tau = std::min(100.0f, float(w->race.current_tick - w->race.gate_drop_tick) * tick_length);
    const float weight = clamp_nan((tau - 3.0f) * 0.5f, 0.0f, 1.0f) * clamp_nan((120.0f - tau) / 100.0f, 0.0f, 1.0f);
    const vec3 own = body_position(r->bodies[body_frame]);
    const vec3 theirs = body_position(other->bodies[body_frame]);
    const vec3 e = theirs - (own + axes.side * radius);
    const vec3 u_other = body_velocity(other->bodies[body_frame]);
    const float ee = dot(e, e);
    const vec3 tangential = ee > 0.0f && std::isfinite(ee) ? u_other - e * (dot(u_other, e) / ee) : u_other;
    const float u = dot(tangential, axes.back) < 0.0f ? length(tangential) : 0.0f;
    const float distance = length(theirs - own);
    const float g = 12.0f + 8.0f * weight;
    if (distance < g)
        return std::min(s, (1.0f - 0.25f * weight) * u);
    if (u < s) {
        const float a = (v - u) / 5.0f;
        const float overlap = (v * a - 2.5f * a * a) - (u * a + distance);
        if (overlap > -g) {
            const float q = clamp_nan((overlap + g) / 3.0f, 0.0f, 1.0f);
            s = s + (u - s) * q;
            std::memset(r->followed_line_ids, 0, sizeof r->followed_line_ids);
        }
    }
    return s;
}

void auto_pilot_launch(rider* r, float t) {
    float u = 4.0f * t;
    if (u < 0.0f) {
        rider_set_auto_shift(r, 0);
        second_gear(r);
        u = 0.0f;
    } else if (u > 1.0f) {
        rider_set_auto_shift(r, 1);
        u = 1.0f;
    } else if (u >= 0.75f) {
        rider_set_auto_shift(r, 1);
    } else {
        rider_set_auto_shift(r, 0);
        second_gear(r);
    }
    put_throttle(r, crashed(r) ? 0.0f : 1.0f);
    put_sit_dab(r, crashed(r) ? 0.0f : 1.0f - u);
    put_clutch(r, u);
    put_front_brake(r, 0.0f);
    put_rear_brake(r, 0.0f);
    put_steer(r, 0.0f);
}

void auto_pilot_speed_control(rider* r, float v, float s) {
    if (!std::isfinite(watched(s)))
        s = 0.0f;
    if (!(r->rear_contact.depth > 0.0f)) {
        // In the air: throttle and rear brake pitch the bike level for the landing.
        put_front_brake(r, 0.0f);
        put_rear_brake(r, 0.0f);
        dBodyID frame = r->bodies[body_frame];
        const float wx = angular_in_body(frame).x;
        const float front = float(dBodyGetPosition(r->bodies[body_front_wheel])[1]);
        const float rear = float(dBodyGetPosition(r->bodies[body_rear_wheel])[1]);
        if ((rear <= front || wx >= 0.0f) && wx >= -pi_f / 4.0f) {
            put_throttle(r, 0.0f);
            if (front - rear > 1.0f && wx >= -pi_f / 8.0f) {
                put_clutch(r, 0.0f);
                put_rear_brake(r, 1.0f);
            } else {
                put_clutch(r, 0.125f);
            }
        } else {
            put_throttle(r, crashed(r) ? 0.0f : 1.0f);
            put_clutch(r, 0.125f);
        }
        return;
    }
    if (v < s - 1.0f) {
        put_throttle(r, 1.0f);
        put_front_brake(r, 0.0f);
        put_rear_brake(r, 0.0f);
    } else if (v < s) {
        put_throttle(r, s - v);
        put_front_brake(r, 0.0f);
        put_rear_brake(r, 0.0f);
    } else {
        put_throttle(r, 0.0f);
        const float b = clamp_nan(v - s, 0.0f, 1.0f);
        put_front_brake(r, b);
        put_rear_brake(r, b);
    }
    if (crashed(r))
        put_throttle(r, 0.0f);
    if (r->gear > 0) {
        put_clutch(r, 1.0f);
    } else {
        // The clutch slips in first gear below the revs, but never quite out while the throttle is
        // open: a bike with its clutch out counts as idle, and a foot down holds an idle bike still.
        const float rpm = r->engine_speed * 60.0f / (2.0f * pi_f);
        const float least = r->throttle > 0.0f ? 0.125f : 0.0f;
        put_clutch(r, clamp_nan((rpm - (r->info.shift_down_rpm - 1000.0f)) / 1000.0f, least, 1.0f));
    }
}

void auto_pilot_drive(race_state* race, rider* r) {
    race_world* w = race->world;
    const int now = w->race.current_tick;
    if (float(now - r->last_progress_tick) * tick_length > 3.0f) {
        r->recovery_counter = 3;
        return;
    }
    put_sit_dab(r, 0.0f);
    dBodyID frame = r->bodies[body_frame];
    const vec3 pos = body_position(frame);
    const vec3 vel = body_velocity(frame);
    const float v = length(vel);
    const float f = auto_pilot_line_progress(r);
    const int i = int(f);
    const int count = r->robot_line.count;
    float target_speed = speed_at(r, i) + (speed_at(r, i + 1) - speed_at(r, i)) * (f - float(i));

    // 3. The next jump and the time to it (a bike at rest is far from any jump).
    const int jump = jump_ahead(r, i, 20);
    float to_jump = 1000000.0f;
    if (jump >= 0 && v > 0.01f)
        to_jump = float(jump - i) * 0.25f + length(line_at(r, i) - pos) / v;

    // 4. Motion axes, load and the turn radius of the present lean.
    const motion_axes axes = motion_axes_of(vel);
    float load = 0.0f;
    if (r->front_contact.depth > 0.0f)
        load += float(r->front_contact.feedback.f1[1]);
    if (r->rear_contact.depth > 0.0f)
        load += float(r->rear_contact.feedback.f1[1]);
    const float big_g = load / (gravity_ft * r->total_mass);
    const float g = std::isfinite(big_g) ? std::max(1.0f, big_g - 1.0f) : 1.0f;
    float rate_limit = pi_f / g;
    const float lean = body_lean_angle(frame);
    const float tan_lean = std::tan(lean);
    // Upright the present path is straight: a radius far to the side instead of a division by 0.
    const float r0 = std::fabs(tan_lean) > 1e-6f ? -v * v / (gravity_ft * g * tan_lean)
                                                 : (tan_lean >= 0.0f ? -1000000.0f : 1000000.0f);

    // 5. The nearest rider ahead whose box meets this one's.
    vec3 own_box[4];
    box_corners(own_box, {pos.x, 0.0f, pos.z}, axes, -2.0f, -(4.0f + v), 2.0f, 4.0f);
    const rider* ahead = nullptr;
    float ahead_distance = 0.0f;
    for (int slot = 0; slot < race_slot_count; slot++) {
        const rider* o = race->riders[slot];
        if (!o || o == r)
            continue;
        const vec3 opos = body_position(o->bodies[body_frame]);
        const vec3 ovel = body_velocity(o->bodies[body_frame]);
        // Boxes whose centres are further apart than both boxes' lengths cannot meet.
        const float reach = 12.0f + v + length(ovel);
        const float dx = opos.x - pos.x, dz = opos.z - pos.z;
        if (!(dx * dx + dz * dz <= reach * reach))
            continue;
        const motion_axes oaxes = motion_axes_of(ovel);
        vec3 other_box[4];
        box_corners(other_box, {opos.x, 0.0f, opos.z}, oaxes, -2.0f, -(4.0f + length(ovel)), 2.0f, 4.0f);
        if (!boxes_overlap(own_box, other_box))
            continue;
        const float d = length(opos - pos);
        if (ahead && !(d < ahead_distance))
            continue;
        if (dot(opos - pos, axes.back) < dot(pos - opos, oaxes.back)) {
            ahead = o;
            ahead_distance = d;
        }
    }
    if (ahead)
        target_speed = auto_pilot_follow_speed(race, r, r0, axes, v, target_speed, ahead);

    // 6. The aim point.
    float gain = 4.0f;
    vec3 aim;
    if (r->gates_passed == 0) {
        aim = line_at(r, f + 4.0f);
    } else {
        int n = 0;
        for (int j = i + 1; j <= i + 6 && j < count; j++) {
            const vec3 d = line_at(r, j) - pos;
            const float fwd = -dot(d, axes.back);
            if (std::fabs(dot(d, axes.side)) <= fwd / 8.0f)
                n++;
        }
        const float wn = clamp_nan(float(20 - n) / 17.0f, 0.0f, 1.0f);
        gain = 4.0f * wn;
        rate_limit *= wn;
        if (to_jump >= 2.0f) {
            aim = line_at(r, n > 4 && std::fabs(lean) < pi_f / 8.0f ? f + 3.0f : f + 2.0f);
        } else {
            const float u = clamp_nan((2.0f - to_jump) * 2.0f, 0.0f, 1.0f);
            const vec3 base = line_at(r, i + 3);
            aim = base + ((line_at(r, jump + 3) - line_at(r, jump) + pos) - base) * u;
        }
    }

    // 7. The lean that rides the circle through the aim point.
    const float radius = auto_pilot_turn_radius(r0, axes, pos, aim);
    float want = std::atan2(-v * v / radius, gravity_ft * g);

    // 8. Grip along the next points and under the front wheel.
    const terrain* ground = race_world_ground(w);
    if (ground) {
        const float before = want;
        const vec3 fw = body_position(r->bodies[body_front_wheel]);
        const vec3 fv = body_velocity(r->bodies[body_front_wheel]);
        for (int k = 4; k >= -1; k--) {
            const vec3 p = k >= 0 ? line_at(r, i + k) : fw + fv * 0.25f;
            if (!std::isfinite(p.x) || !std::isfinite(p.z))
                continue;
            const int tile = terrain_tile_at(ground, p.x, p.z);
            const float mu = ground->friction_values[tile][0];
            const float m = std::min(std::atan(mu), 3.0f * pi_f / 8.0f);
            float normal[3];
            terrain_normal(ground, p.x, p.z, normal);
            const vec3 n = to_body(frame, to_vec3(normal));
            const float slope = lean - std::atan2(n.x, n.y);
            want = clamp_nan(want, slope - m, slope + m);
        }
        if (want != before) {
            target_speed = std::min(target_speed, std::sqrt(std::tan(std::fabs(want)) * g * std::fabs(radius) * gravity_ft));
            r->friction_limit_tick = now;
        }
    }

    // 9. Less throttle while the front tyre slides; upright and full throttle when slow.
    float k = 1.0f;
    const float front_slide = length(to_vec3(r->front_contact.point_velocity));
    if (r->front_contact.depth > 0.0f)
        k = clamp_nan((16.0f - front_slide) / 16.0f, 0.0f, 1.0f);
    if (v < 7.5f) {
        want = 0.0f;
        k = 1.0f;
    } else if (v < 10.0f) {
        const float u = (v - 7.5f) * 0.4f;
        want *= u;
        k = 1.0f - (1.0f - k) * u;
    }

    // 10. Before a jump: on the throttle, at take-off speed, nearly upright.
    if (to_jump < 3.0f) {
        const float u = clamp_nan((3.0f - to_jump) / 2.0f, 0.0f, 1.0f);
        k += (1.0f - k) * u;
        target_speed += (std::max(v, speed_at(r, i) + 2.0f) - target_speed) * u;
        const float most = pi_f / 2.0f - 1.3744469f * u;
        want = clamp_nan(want, -most, most);
        const float u2 = clamp_nan((3.0f - to_jump) / 3.0f, 0.0f, 1.0f);
        rate_limit += (pi_f / 8.0f - rate_limit) * u2;
    }

    // 11. Steering toward the wanted lean (faster back toward upright).
    float e = (want - lean) * gain;
    const float limit = (e >= 0.0f) != (lean >= 0.0f) ? 2.0f * rate_limit : rate_limit;
    e = clamp_nan(e, -limit, limit);
    const float roll_rate = angular_in_body(frame).z;
    const float d = clamp_nan(e - roll_rate, -0.125f, 0.125f);
    const float c0 = steering_controller(r, front_slip_angle(r));
    if (r->front_contact.depth > 0.0f) {
        const float s = clamp_nan((4.0f - front_slide) / 4.0f, 0.0f, 1.0f);
        put_steer(r, clamp_nan(c0 + (4.0f * (roll_rate - e + d) - c0) * s, -1.0f, 1.0f));
    } else {
        put_steer(r, clamp_nan(c0, -1.0f, 1.0f));
    }

    // 12-13. Speed, then the throttle slewed.
    auto_pilot_speed_control(r, v, target_speed);
    float q = k * r->throttle;
    if (float(now - r->friction_limit_tick) * tick_length > 0.125f)
        q = clamp_nan(q, r->throttle_slew - 1.0f / 32.0f, 1.0f);
    else
        q = clamp_nan(q, 0.0f, r->throttle_slew + 1.0f / 32.0f);
    r->throttle_slew = q;
    put_throttle(r, crashed(r) ? 0.0f : clamp_nan(q, 0.0f, 1.0f));
}
