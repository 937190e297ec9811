// The course-following test driver and its route.
#include "common/course_driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <queue>

#include "platform/vec.h"
#include "race/gates.h"
#include "sim/body_floats.h"
#include "sim/physics.h"
#include "sim/steering.h"
#include "sim/world.h"

namespace {

constexpr float route_cell = 2.5f;       // ft
constexpr float object_clearance = 3.5f; // ft kept from an object's shape
constexpr float off_course_cost = 4.0f;  // a foot off the course counts as this many on it
constexpr float pass_margin = 4.0f;      // ft inside a gate's radius the way ends
constexpr float unreachable = 1e30f;
constexpr float lean_limit = 0.6f;       // rad
constexpr float rate_damping = 0.3f;     // rad of lean per rad/s of turn rate error
constexpr float stuck_speed = 1.5f;      // ft/s under which a rider on the throttle is not moving
constexpr int stuck_limit = 256;         // ticks of that before it walks back
constexpr int backing_time = 192;        // ticks it walks back
constexpr float ramp_step = 5.0f;        // ft between the heights looked at ahead
constexpr float ramp_slope = 0.2f;       // a rise steeper than this is a jump's face
constexpr float room_step = 0.5f;        // ft between the places looked at across the way
constexpr float room_reach = 40.0f;      // ft looked across the way each side
constexpr float edge_margin = 3.0f;      // ft an offset line keeps from the surface's edge
constexpr float offset_ease = 6.0f / 128.0f;  // ft a tick an offset line moves out or in

int cell_of(const course_route* route, float v) {
    const float f = v / route->cell;
    if (!(f >= 0.0f))
        return 0;
    return std::min(int(f), route->side - 1);
}

float cell_centre(const course_route* route, int i) {
    return (float(i) + 0.5f) * route->cell;
}

// Checkpoint k's centre and unit direction.
void checkpoint_frame(const course* c, int k, vec3* centre, vec3* direction) {
    const checkpoint& g = c->checkpoints[size_t(k)];
    *centre = {g.x, 0.0f, g.z};
    *direction = normalized(vec3{g.direction_x, 0.0f, g.direction_z});
}

// Whether two tiles ride alike (the same friction and rolling resistance).
bool same_surface(const terrain* t, int a, int b) {
    return std::memcmp(t->friction_values[a], t->friction_values[b], sizeof t->friction_values[a]) == 0 &&
           std::memcmp(t->roll_resist[a], t->roll_resist[b], sizeof t->roll_resist[a]) == 0;
}

const std::vector<float>& field_of(course_route* route, int k) {
    std::vector<float>& field = route->fields[size_t(k)];
    if (!field.empty())
        return field;
    const int n = route->side;
    field.assign(size_t(n) * size_t(n), unreachable);
    // The sources: the cells where the front wheel has passed the gate (inside its radius, less a
    // margin, on the side its direction points to).
    const checkpoint& gate = route->world->track.timing.checkpoints[size_t(k)];
    vec3 centre, direction;
    checkpoint_frame(&route->world->track.timing, k, &centre, &direction);
    const float reach = std::fmax(gate.radius - pass_margin, route->cell);
    using item = std::pair<float, int>;
    std::priority_queue<item, std::vector<item>, std::greater<item>> open;
    for (int j = cell_of(route, centre.z - reach); j <= cell_of(route, centre.z + reach); j++)
        for (int i = cell_of(route, centre.x - reach); i <= cell_of(route, centre.x + reach); i++) {
            const vec3 d = vec3{cell_centre(route, i), 0.0f, cell_centre(route, j)} - centre;
            const int at = j * n + i;
            if (length_squared(d) > reach * reach || dot(d, direction) < route->cell || route->blocked[size_t(at)])
                continue;
            field[size_t(at)] = 0.0f;
            open.push({0.0f, at});
        }
    static const int dx[8] = {1, -1, 0, 0, 1, 1, -1, -1};
    static const int dz[8] = {0, 0, 1, -1, 1, -1, 1, -1};
    while (!open.empty()) {
        const auto [d, at] = open.top();
        open.pop();
        if (d > field[size_t(at)])
            continue;
        const int x = at % n, z = at / n;
        for (int m = 0; m < 8; m++) {
            const int nx = x + dx[m], nz = z + dz[m];
            if (nx < 0 || nz < 0 || nx >= n || nz >= n)
                continue;
            const int to = nz * n + nx;
            if (route->blocked[size_t(to)])
                continue;
            const float step = (m < 4 ? 1.0f : 1.41421356f) * route->cell *
                               (route->off_course[size_t(to)] ? off_course_cost : 1.0f);
            if (d + step < field[size_t(to)]) {
                field[size_t(to)] = d + step;
                open.push({d + step, to});
            }
        }
    }
    return field;
}

// The nearest reachable cell to (x, z) in a field (a rider beside an object stands in a blocked cell).
int nearest_reachable(const course_route* route, const std::vector<float>& field, float x, float z) {
    const int n = route->side;
    const int cx = cell_of(route, x), cz = cell_of(route, z);
    for (int radius = 0; radius < n; radius++)
        for (int j = cz - radius; j <= cz + radius; j++)
            for (int i = cx - radius; i <= cx + radius; i++) {
                if (i < 0 || j < 0 || i >= n || j >= n || (std::abs(i - cx) != radius && std::abs(j - cz) != radius))
                    continue;
                if (field[size_t(j) * n + i] < unreachable)
                    return j * n + i;
            }
    return cz * n + cx;
}

}  // namespace

course_route* course_route_make(const race_world* w) {
    course_route* route = new course_route{};
    route->world = w;
    route->cell = route_cell;
    const terrain* t = &w->track.ground;
    const float extent = t->heights ? t->extent : 1.0f;
    route->side = std::max(1, int(std::ceil(extent / route_cell)));
    const int n = route->side;
    route->blocked.assign(size_t(n) * size_t(n), 0);
    route->off_course.assign(size_t(n) * size_t(n), 0);
    const course* c = &w->track.timing;
    route->fields.assign(c->checkpoints.size(), {});

    // The course's surface: the tiles that ride like those under the gates.
    std::vector<int> course_tiles;
    if (t->tilemap) {
        for (const checkpoint& g : c->checkpoints)
            course_tiles.push_back(terrain_tile_at(t, g.x, g.z));
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++) {
                const int tile = terrain_tile_at(t, cell_centre(route, i), cell_centre(route, j));
                bool on = false;
                for (int k : course_tiles)
                    on = on || tile == k || same_surface(t, tile, k);
                route->off_course[size_t(j) * n + i] = on ? 0 : 1;
            }
    }
    // Objects with shapes, but not the start gates' bars (they drop).
    std::vector<bool> bar(w->track.objects.statues.size(), false);
    for (int g = 0; g < c->start_gate_count; g++)
        if (c->start_gates[g].statue >= 0 && size_t(c->start_gates[g].statue) < bar.size())
            bar[size_t(c->start_gates[g].statue)] = true;
    for (size_t s = 0; s < w->track.objects.statues.size(); s++) {
        const statue& st = w->track.objects.statues[s];
        if (bar[s] || !st.shape)
            continue;
        const float reach = st.shape->bounding_radius + object_clearance;
        for (int j = cell_of(route, st.z - reach); j <= cell_of(route, st.z + reach); j++)
            for (int i = cell_of(route, st.x - reach); i <= cell_of(route, st.x + reach); i++) {
                const float ex = cell_centre(route, i) - st.x, ez = cell_centre(route, j) - st.z;
                if (ex * ex + ez * ez <= reach * reach)
                    route->blocked[size_t(j) * n + i] = 1;
            }
    }
    return route;
}

float course_route_room(const course_route* route, float x, float z, float dx, float dz, float reach) {
    const float extent = float(route->side) * route->cell;
    float room = -room_step;
    for (float s = 0.0f; s <= reach; s += room_step) {
        const float px = x + dx * s, pz = z + dz * s;
        if (!(px >= 0.0f && pz >= 0.0f && px < extent && pz < extent))
            break;
        const size_t at = size_t(cell_of(route, pz)) * size_t(route->side) + size_t(cell_of(route, px));
        if (route->blocked[at] || route->off_course[at])
            break;
        room = s;
    }
    return std::fmax(room, 0.0f);
}

void course_route_free(course_route* route) {
    delete route;
}

float course_route_distance(course_route* route, int checkpoint, float x, float z) {
    if (checkpoint < 0 || size_t(checkpoint) >= route->fields.size())
        return unreachable;
    const std::vector<float>& field = field_of(route, checkpoint);
    return field[size_t(nearest_reachable(route, field, x, z))];
}

void course_route_ahead(course_route* route, int checkpoint, float x, float z, float ahead, float out[2]) {
    out[0] = x;
    out[1] = z;
    if (checkpoint < 0 || size_t(checkpoint) >= route->fields.size())
        return;
    const std::vector<float>& field = field_of(route, checkpoint);
    const int n = route->side;
    int at = nearest_reachable(route, field, x, z);
    float walked = 0.0f;
    while (walked < ahead && field[size_t(at)] > 0.0f) {
        const int cx = at % n, cz = at / n;
        int best = at;
        for (int j = cz - 1; j <= cz + 1; j++)
            for (int i = cx - 1; i <= cx + 1; i++)
                if (i >= 0 && j >= 0 && i < n && j < n && field[size_t(j) * n + i] < field[size_t(best)])
                    best = j * n + i;
        if (best == at)
            break;
        walked += (best % n != cx && best / n != cz ? 1.41421356f : 1.0f) * route->cell;
        at = best;
    }
    out[0] = cell_centre(route, at % n);
    out[1] = cell_centre(route, at / n);
}

course_driver course_driver_make(course_route* route, float cruise_speed) {
    return course_driver{.route = route, .cruise_speed = cruise_speed, .roll_speed = 18.0f, .jump_rise = 0.0f,
                         .cut_gate = -1, .stuck_ticks = 0, .backing_ticks = 0, .lateral_offset = 0.0f,
                         .offset_now = 0.0f};
}

int course_driver_target_gate(const course_driver* d, const rider* r) {
    return r->gates_passed == d->cut_gate ? r->gates_passed + 1 : r->gates_passed;
}

void course_driver_step(course_driver* d, rider* r) {
    const race_world* w = r->world;
    const course* c = &w->track.timing;
    rider_set_auto_shift(r, 1);
    rider_set_stop_wheelies(r, 3);
    rider_set_dab_when_stopped(r, 1);
    rider_set_direct_steering(r, 0.0f);
    rider_set_back_up(r, 0.0f);
    rider_set_lean(r, 0.0f);
    const int e = course_entry_of_gate(c, course_driver_target_gate(d, r));
    if (w->race.current_tick <= w->race.gate_drop_tick || e < 0 || r->crash_timer > 0) {
        // Behind the bar, down, or nowhere to go.
        rider_set_throttle(r, 0.0f);
        rider_set_clutch(r, 0.0f);
        rider_set_front_brake(r, 1.0f);
        rider_set_rear_brake(r, 1.0f);
        rider_set_steer(r, 0.0f);
        rider_set_sit_dab(r, 1.0f);
        return;
    }
    const int k = e % untimed_pass;
    dBodyID frame = r->bodies[body_frame];
    float p[3], v[3], right[3], back[3];
    to_float3(dBodyGetPosition(frame), p);
    to_float3(dBodyGetLinearVel(frame), v);
    body_axis(frame, 0, right);
    body_axis(frame, 2, back);
    const float speed = length(to_vec3(v));
    const vec3 forward = normalized(vec3{-back[0], 0.0f, -back[2]});
    const vec3 side = normalized(vec3{right[0], 0.0f, right[2]});
    const vec3 here = {p[0], 0.0f, p[2]};

    // Along the way to where the gate counts as passed.
    vec3 centre, direction;
    checkpoint_frame(c, k, &centre, &direction);
    const float lookahead = clampf(speed, 15.0f, 45.0f);
    auto way_ahead = [&](float ahead) {
        if (!d->route)
            return centre + direction * ahead;
        float out[2];
        course_route_ahead(d->route, k, p[0], p[2], ahead, out);
        return vec3{out[0], 0.0f, out[1]};
    };
    // An offset line is measured from the middle of the surface across the way, not from the way
    // itself: the way starts where the rider is, so an offset from it would keep adding up.
    if (d->backing_ticks == 0)
        d->offset_now += clampf(d->lateral_offset - d->offset_now, -offset_ease, offset_ease);
    const float offset = d->offset_now;
    auto point_ahead = [&](float ahead) {
        const vec3 on = way_ahead(ahead);
        if (offset == 0.0f)
            return on;
        vec3 along = way_ahead(ahead + 5.0f) - way_ahead(std::fmax(ahead - 5.0f, 0.0f));
        if (length_squared(along) < 1.0f)
            along = direction;  // at the gate, where the way ends
        along = normalized(along);
        const vec3 right = {-along.z, 0.0f, along.x};
        if (!d->route)
            return on + right * offset;
        const float to_right = course_route_room(d->route, on.x, on.z, right.x, right.z, room_reach);
        const float to_left = course_route_room(d->route, on.x, on.z, -right.x, -right.z, room_reach);
        const float limit = std::fmax(0.5f * (to_right + to_left) - edge_margin, 0.0f);
        return on + right * (0.5f * (to_right - to_left) + clampf(offset, -limit, limit));
    };
    const vec3 aim = point_ahead(lookahead);
    const vec3 far = point_ahead(lookahead + 1.5f * speed);
    auto bearing_of = [&](vec3 target) {
        const vec3 to = target - here;
        return std::atan2(-dot(to, side), dot(to, forward));  // positive to the left
    };
    const float bearing = bearing_of(aim);
    // Jammed (against an object or another bike): walk it back a little, its nose turning
    // toward the aim, then ride on.
    if (d->backing_ticks > 0) {
        d->backing_ticks--;
        rider_set_back_up(r, 1.0f);
        rider_set_throttle(r, 0.0f);
        rider_set_clutch(r, 0.0f);
        rider_set_front_brake(r, 0.0f);
        rider_set_rear_brake(r, 0.0f);
        rider_set_steer(r, -clampf(bearing, -1.0f, 1.0f));
        return;
    }

    // Pure pursuit: the turn rate of the arc through the aim point, ridden with the lean that gives
    // it at this speed, less where the bike already turns faster than wanted.
    const bool airborne = !(r->front_contact.depth > 0.0f) && !(r->rear_contact.depth > 0.0f);
    const float yaw_rate = float(dBodyGetAngularVel(frame)[1]);
    const float distance = std::fmax(length(aim - here), 1.0f);
    // An aim behind turns as hard as one square to the side.
    const float reach = std::fabs(bearing) > pi_f / 2.0f ? (bearing > 0.0f ? 1.0f : -1.0f) : std::sin(bearing);
    const float wanted_rate = speed * 2.0f * reach / distance;
    const float lean = clampf(std::atan(speed * wanted_rate / 32.0f) + rate_damping * (wanted_rate - yaw_rate),
                              -lean_limit, lean_limit);
    const float budget = lean_budget(r, speed * speed, 4);
    rider_set_steer(r, airborne || !(budget > 0.0f) ? 0.0f : clampf(-lean / budget, -1.0f, 1.0f));

    // Slower where the way turns ahead, and for an aim well off the nose.
    const float turn = std::fmax(std::fabs(bearing_of(far)), std::fabs(bearing));
    float target = d->cruise_speed * clampf(1.0f - (turn - 0.2f) / 1.2f, 0.3f, 1.0f);
    if (std::fabs(bearing) > 1.2f)
        target = std::fmin(target, 10.0f);
    // Jumps are rolled: a steep rise of the ground on the way ahead brings the speed down first.
    const terrain* ground = race_world_ground(w);
    if (ground) {
        const float reach = std::fmax(30.0f, 2.0f * speed);
        // A face counts once its steep rise, step after step, is more than jump_rise high.
        const float face = std::fmax(ramp_slope * ramp_step, d->jump_rise);
        float last = terrain_height(ground, p[0], p[2]);
        float rise = 0.0f;
        for (float along = ramp_step; along <= reach; along += ramp_step) {
            const vec3 q = point_ahead(along);
            const float h = terrain_height(ground, q.x, q.z);
            rise = h - last > ramp_slope * ramp_step ? rise + (h - last) : 0.0f;
            if (rise > face) {
                target = std::fmin(target, d->roll_speed);
                break;
            }
            last = h;
        }
    }
    target = std::fmax(target, 8.0f);
    const float lean_now = std::fabs(body_lean_angle(frame));
    if (airborne) {
        rider_set_throttle(r, 0.3f);
        rider_set_front_brake(r, 0.0f);
        rider_set_rear_brake(r, 0.0f);
    } else if (speed < target && lean_now < 0.9f) {
        rider_set_throttle(r, clampf((target - speed) / 4.0f, 0.0f, 1.0f));
        rider_set_front_brake(r, 0.0f);
        rider_set_rear_brake(r, 0.0f);
    } else {
        rider_set_throttle(r, 0.0f);
        // Hard braking in a lean would tuck the front.
        const float brake = clampf((speed - target - 2.0f) / 8.0f, 0.0f, 1.0f) * clampf(1.0f - lean_now / 0.6f, 0.2f, 1.0f);
        rider_set_front_brake(r, brake);
        rider_set_rear_brake(r, brake);
    }
    rider_set_clutch(r, 1.0f);
    rider_set_sit_dab(r, speed < 6.0f ? 1.0f : 0.0f);
    d->stuck_ticks = speed < stuck_speed && r->throttle > 0.0f ? d->stuck_ticks + 1 : 0;
    if (d->stuck_ticks > stuck_limit) {
        d->stuck_ticks = 0;
        d->backing_ticks = backing_time;
    }
}
