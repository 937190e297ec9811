/*
 * Tests one rider's bike and body against the ground, the statues or another rider, and turns what
 * touched into bit masks, crash starts and blame. The world path collides with the ground first,
 * then gathers nearby statues from a grid, drops those out of reach and tests the rest. The rider
 * pair path runs parts of one rider through the same shape test against the other and passes both
 * masks to the blame step. The paths meet in the rider's crash_immunity: blame lowers or raises
 * it, and the ground and statue tests read it before starting a crash. The hit tick written by the
 * blame step also switches later pairs of that tick to penalty forces.
 */
#include "sim/collisions.h"

#include <algorithm>
#include <cmath>

#include "platform/vec.h"
#include "sim/contacts.h"
#include "sim/rider_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

// Stands in for the orientation of a statue whose facing_distance is not zero.
constexpr float identity_rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

// Squared speed, so limits compared with it are squares too: 25 stands for 5 ft/s and 400 for 20
// ft/s.
float speed2(dBodyID body) {
    const dReal* v = dBodyGetLinearVel(body);
    return float(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// A rider's part as the shape tests see it.
struct rider_part {
    // May be null, in which case the loops over parts skip the entry.
    shape_instance* shape;
    int body;
    // Mask bit reported when this part touches; 0 in rider_reach, which builds no mask.
    int bit;
};

// Merges two ascending lists into one without repeats.
void merge_ascending(const std::vector<int32_t>& a, const std::vector<int32_t>& b, std::vector<int32_t>* out) {
    // Clearing comes first, so out must be a different vector from a and b. Both inputs must be
    // ascending without repeats for the result to be so: {1, 4} and {4, 7} give {1, 4, 7}.
    out->clear();
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size() || (i < a.size() && a[i] < b[j]))
            out->push_back(a[i++]);
        else if (i == a.size() || b[j] < a[i])
            out->push_back(b[j++]);
        else {
            // Equal heads: store the value once and step past it in both lists.
            out->push_back(a[i++]);
            j++;
        }
    }
}

double distance(const dReal* p, const dReal* q) {
    const double d[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

}  // namespace

// Radius about the frame body's position that covers the bike and rider: the largest sum of a
// part's distance from the frame and its own radius. A part 3 ft away with a radius of 1.5 ft
// gives 4.5 ft. It holds for the current pose, so it must be taken again once the bodies move.
double rider_reach(const rider* r) {
    if (!r->bodies[body_frame])
        return 0;
    const dReal* centre = dBodyGetPosition(r->bodies[body_frame]);
    const rider_part parts[] = {{r->front_wheel_shape, body_front_wheel, 0}, {r->rear_wheel_shape, body_rear_wheel, 0},
                                {r->frame_shape, body_frame, 0},           {r->fork_upper_shape, body_fork_upper, 0},
                                {r->fork_lower_shape, body_fork_lower, 0}, {r->swingarm_shape, body_swingarm, 0},
                                {r->rider_shape, body_rider, 0}};
    double reach = 0;
    for (const rider_part& part : parts)
        if (part.shape)
            reach = std::max(reach, distance(dBodyGetPosition(r->bodies[part.body]), centre) +
                                        double(part.shape->bounding_radius));
    // The wheels are also tested as tori through their contacts, whether or not they have a shape,
    // so their outer radius (ring + tube) has to count as well.
    for (const wheel_contact* wc : {&r->front_contact, &r->rear_contact})
        if (wc->body)
            reach = std::max(reach, distance(dBodyGetPosition(wc->body), centre) + double(wc->ring_radius) +
                                    double(wc->tube_radius));
    return reach;
}

float rider_ground_friction_scale(const rider* r) {
    if (!(r->rider_options & option_arcade_physics))
        return 1.0f;
    const float lean = body_lean_angle(r->bodies[body_frame]);
    // The share grows linearly with lean to either side and is full at a quarter of pi. A lean of
    // pi/8 gives a share of 0.5 and a scale of 0.8125; from pi/4 on the scale stays at 0.625.
    const float share = clampf(4.0f * std::fabs(lean) / pi_f, 0.0f, 1.0f);
    return 1.0f - 0.375f * share;
}

int rider_collide_ground(rider* r) {
    const terrain* ground = race_world_ground(r->world);
    if (!ground)
        return 0;
    const float scale = rider_ground_friction_scale(r);
    int touched = add_wheel_contact(r->world, ground, &r->front_contact, scale);
    // The results are joined with |=, which does not short-circuit, so the rear wheel gets its
    // test even when the front one already touches.
    touched |= add_wheel_contact(r->world, ground, &r->rear_contact, scale);
    if (r->frame_shape) {
        const body_pose p = body_pose_of(r->bodies[body_frame]);
        touched |= collide_shape_ground(r->world, r->frame_shape, r->bodies[body_frame], p.position, p.rotation, ground);
    }
    // Any of these on the ground is a mishap; the frame scraping is not.
    const rider_part mishap_parts[] = {{r->fork_upper_shape, body_fork_upper, part_fork_upper},
                                       {r->fork_lower_shape, body_fork_lower, part_fork_lower},
                                       {r->swingarm_shape, body_swingarm, part_swingarm},
                                       {r->rider_shape, body_rider, part_rider}};
    int mishap = 0;
    for (const rider_part& part : mishap_parts) {
        if (!part.shape)
            continue;
        const body_pose p = body_pose_of(r->bodies[part.body]);
        if (collide_shape_ground(r->world, part.shape, r->bodies[part.body], p.position, p.rotation, ground))
            mishap |= part.bit;
    }
    touched |= mishap;
    if (mishap & part_rider) {
        dBodyID body = r->bodies[body_rider];
        // The y component of the body's own y axis: below 0 when it lies upside down.
        const float up_y = float(dBodyGetRotation(body)[5]);
        // Landing on the rider starts a crash if the body is upside down, moves faster than 5
        // ft/s, is not already crashing and has no immunity above 1000.
        if (up_y < 0.0f && speed2(body) > 25.0f && r->crash_timer <= 0 && r->crash_immunity <= 1000.0f)
            rider_crash_start(r);
    }
    // Only state 0 moves to 1; an attempt in another state keeps it.
    if (mishap && r->attempt_state == 0)
        r->attempt_state = 1;
    return touched;
}

void statue_candidates(const statue_grid& grid, float extent, float x, float z, std::vector<int32_t>* out) {
    const int x0 = statue_grid_cell(x - statue_search_reach, extent);
    const int x1 = statue_grid_cell(x + statue_search_reach, extent);
    const int z0 = statue_grid_cell(z - statue_search_reach, extent);
    const int z1 = statue_grid_cell(z + statue_search_reach, extent);
    // The search square usually needs no merging when it falls within one cell: that cell's list
    // is the answer.
    if (x0 == x1 && z0 == z1) {
        *out = grid.cells[z0][x0];
        return;
    }
    out->clear();
    std::vector<int32_t> scratch;
    for (int row = z0; row <= z1; row++)
        for (int column = x0; column <= x1; column++) {
            // The merge clears its output before reading, so the list so far is moved to scratch
            // first. A statue listed in several cells comes out once, and would otherwise be
            // collided repeatedly.
            scratch.swap(*out);
            merge_ascending(scratch, grid.cells[row][column], out);
        }
}

// Reports the statues hit through touched and leaves their contact_tick alone; rider_collide_world
// does the stamping. The ground is collided even when the track has no statues.
void rider_collide_world_alone(rider* r, std::vector<int32_t>* touched) {
    touched->clear();
    rider_collide_ground(r);
    const terrain* ground = race_world_ground(r->world);
    const track_objects& objects = r->world->track.objects;
    if (!ground || objects.statues.empty())
        return;
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    std::vector<int32_t> list;
    statue_candidates(objects.grid, ground->extent, float(p[0]), float(p[2]), &list);
    const double reach = rider_reach(r);
    std::vector<shape_sphere> spheres;
    for (int32_t index : list) {
        // The grid only holds valid indices; one that is not is left alone.
        if (index < 0 || size_t(index) >= objects.statues.size())
            continue;
        const statue& s = objects.statues[size_t(index)];
        if (!s.shape)
            continue;
        // Farther than both reaches every part's own bounding test fails (as for two riders).
        const dReal at_d[3] = {s.x, s.y, s.z};
        if (distance(p, at_d) >= reach + double(s.shape->bounding_radius) + 0.01)
            continue;
        // The shape tests write the placed spheres into the shape: the statue's own is shared.
        shape_instance copy = *s.shape;
        spheres.assign(s.shape->spheres, s.shape->spheres + std::max(s.shape->count, 0));
        // Taken after assign, which may move the vector's storage. The buffer is reused for the
        // next statue, so the copy is good for this pass of the loop only.
        copy.spheres = spheres.data();
        const float at[3] = {s.x, s.y, s.z};
        const float* rotation = s.facing_distance != 0.0f ? identity_rotation : s.orientation;
        // The null body marks a statue as having no velocity of its own, so the crash test uses
        // the rider's full speed.
        if (rider_collide_statue(r, &copy, nullptr, at, rotation))
            touched->push_back(index);
    }
}

void rider_collide_world(rider* r) {
    std::vector<int32_t> touched;
    rider_collide_world_alone(r, &touched);
    for (int32_t index : touched)
        r->world->track.objects.statues[size_t(index)].contact_tick = r->world->race.current_tick;
}

int rider_collide_remote(rider*) {
    return 0;
}

// Tests one shape against both wheels and the other parts of the rider without stopping at the
// first hit, since every touching part needs its own contact. The mask returned names the rider's
// parts, not the shape's owner.
int rider_collide_shape(rider* r, shape_instance* s, dBodyID body, const float position[3],
                        const float rotation[9], int penalty) {
    int mask = 0;
    if (collide_shape_wheel(r->world, s, body, position, rotation, &r->front_contact, penalty))
        mask |= part_front_wheel;
    if (collide_shape_wheel(r->world, s, body, position, rotation, &r->rear_contact, penalty))
        mask |= part_rear_wheel;
    const rider_part parts[] = {{r->frame_shape, body_frame, part_frame},
                                {r->fork_upper_shape, body_fork_upper, part_fork_upper},
                                {r->fork_lower_shape, body_fork_lower, part_fork_lower},
                                {r->swingarm_shape, body_swingarm, part_swingarm},
                                {r->rider_shape, body_rider, part_rider}};
    for (const rider_part& part : parts) {
        if (!part.shape)
            continue;
        const body_pose p = body_pose_of(r->bodies[part.body]);
        if (collide_shapes(r->world, part.shape, r->bodies[part.body], p.position, p.rotation, s, body, position,
                           rotation, penalty))
            mask |= part.bit;
    }
    return mask;
}

int rider_collide_statue(rider* r, shape_instance* s, dBodyID body, const float position[3],
                         const float rotation[9]) {
    const int mask = rider_collide_shape(r, s, body, position, rotation, 0);
    if ((mask & part_rider) && r->crash_timer == 0) {
        const dReal* v = dBodyGetLinearVel(r->bodies[body_rider]);
        double rel[3] = {v[0], v[1], v[2]};
        if (body) {
            const dReal* w = dBodyGetLinearVel(body);
            for (int i = 0; i < 3; i++)
                rel[i] -= w[i];
        }
        // Speed relative to the struck body: moving along with it at nearly the same velocity
        // starts no crash, however fast both go. The limit of 400 is 20 ft/s.
        const float rel2 = float(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
        if (rel2 > 400.0f && r->crash_timer < 1 && r->crash_immunity <= 1000.0f)
            rider_crash_start(r);
    }
    return mask;
}

// hits holds the parts of a that touched and result those of b. An immunity of up to 1000 lets a
// crash start, so capping it at 200 or 0 exposes a rider, while 2000 protects.
void riders_settle_blame(rider* a, rider* b, int hits, int result) {
    const bool a_moving = speed2(a->bodies[body_frame]) >= blame_moving_speed2;
    const bool b_moving = speed2(b->bodies[body_frame]) >= blame_moving_speed2;
    if ((hits & part_fork_upper) && a_moving)
        a->crash_immunity = std::min(a->crash_immunity, 200.0f);
    if ((result & part_fork_upper) && b_moving)
        b->crash_immunity = std::min(b->crash_immunity, 200.0f);
    // Running one's front end into the other rider is to blame; the other is spared a crash.
    if (hits & (part_front_wheel | part_fork_lower)) {
        if (a_moving)
            a->crash_immunity = std::min(a->crash_immunity, 0.0f);
        if (b->crash_immunity >= 1000.0f)
            b->crash_immunity = 2000.0f;
    }
    // Runs after the same rule for a, so order matters when both front ends meet. With both
    // immunities at 1500 and both moving, a drops to 0 and b rises to 2000, then b drops to 0 and
    // a, now below 1000, is not raised: neither is spared.
    if (result & (part_front_wheel | part_fork_lower)) {
        if (b_moving)
            b->crash_immunity = std::min(b->crash_immunity, 0.0f);
        if (a->crash_immunity >= 1000.0f)
            a->crash_immunity = 2000.0f;
    }
    // Makes riders_collide_reaching choose penalty forces for further pairs with either rider
    // during this tick.
    a->last_rider_hit_tick = b->last_rider_hit_tick = a->world->race.current_tick;
    std::fill(std::begin(a->followed_line_ids), std::end(a->followed_line_ids), 0);
    std::fill(std::begin(b->followed_line_ids), std::end(b->followed_line_ids), 0);
}

int riders_collide(rider* a, rider* b) {
    return riders_collide_reaching(a, b, rider_reach(a), rider_reach(b));
}

// Takes the reaches from the caller so that they can be computed once per rider and used for many
// pairs; they must belong to the bodies' present positions. Returns the mask of b's parts that
// touched.
int riders_collide_reaching(rider* a, rider* b, double reach_a, double reach_b) {
    // A rider already in a rider-rider collision this tick is pushed by forces, not joints.
    const int tick = a->world->race.current_tick;
    // Read once before the parts are tested, so the whole pair is handled one way; the tick is
    // stamped only after the loop.
    const int penalty = a->last_rider_hit_tick == tick || b->last_rider_hit_tick == tick;
    // Riders farther apart than their reaches fail every part pair's own bounding test; the margin
    // is far above what rounding to float moves those tests.
    if (a->bodies[body_frame] && b->bodies[body_frame]) {
        const double apart =
            distance(dBodyGetPosition(a->bodies[body_frame]), dBodyGetPosition(b->bodies[body_frame]));
        if (apart >= reach_a + reach_b + 0.01)
            return 0;
    }
    const rider_part parts[] = {{a->front_wheel_shape, body_front_wheel, part_front_wheel},
                                {a->rear_wheel_shape, body_rear_wheel, part_rear_wheel},
                                {a->frame_shape, body_frame, part_frame},
                                {a->fork_upper_shape, body_fork_upper, part_fork_upper},
                                {a->fork_lower_shape, body_fork_lower, part_fork_lower},
                                {a->swingarm_shape, body_swingarm, part_swingarm},
                                {a->rider_shape, body_rider, part_rider}};
    int result = 0, hits = 0;
    // Null without a frame body, which turns off the per-part distance test below instead of
    // reading a missing position.
    const dReal* b_centre = b->bodies[body_frame] ? dBodyGetPosition(b->bodies[body_frame]) : nullptr;
    for (const rider_part& part : parts) {
        if (!part.shape)
            continue;
        // A part farther from b's frame than its own radius and b's reach meets none of b's parts.
        if (b_centre && distance(dBodyGetPosition(a->bodies[part.body]), b_centre) >=
                            double(part.shape->bounding_radius) + reach_b + 0.01)
            continue;
        const body_pose p = body_pose_of(a->bodies[part.body]);
        // Here b is the rider under test and a's part is the shape. If a's front wheel meets b's
        // swingarm, result gains part_swingarm and hits gains part_front_wheel.
        const int touched = rider_collide_shape(b, part.shape, a->bodies[part.body], p.position, p.rotation, penalty);
        result |= touched;
        if (touched)
            hits |= part.bit;
    }
    if (result)
        riders_settle_blame(a, b, hits, result);
    return result;
}
