/*
 * Runs one simulation tick over the rider slots: non-finite bodies are restored, collisions make
 * contact joints, the ODE world takes one step with them, and each rider's own step follows. The
 * joints sit in the world's contact group, which is emptied right after the step, so collisions
 * must run again before the next one. World collisions may be spread over threads, but their
 * effects on the shared world are applied afterwards by the calling thread. Separate helpers build
 * sloped test planes and write a rider's state as CSV.
 */
#include "sim/sim_step.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/jobs.h"
#include "resources/util.h"
#include "sim/collisions.h"
#include "sim/contacts.h"
#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/step_threads.h"
#include "track/terrain.h"

namespace {

float frame_speed(const rider* r) {
    const dReal* v = dBodyGetLinearVel(r->bodies[body_frame]);
    return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// Faster riders first; equal speeds compare equal.
int compare_rider_speed(const void* a, const void* b) {
    const float sa = frame_speed(*static_cast<rider* const*>(a));
    const float sb = frame_speed(*static_cast<rider* const*>(b));
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}

// The riders' ground and statue collisions shared out over the job pool, each rider's contacts
// kept to be made afterwards in slot order.
struct world_collisions {
    rider* const* riders;
    int count;
    contact_record* contacts;
    std::vector<int32_t>* touched;
    std::atomic<int> next{0};
};

void collide_alone(int, void* user) {
    world_collisions* job = static_cast<world_collisions*>(user);
    // fetch_add hands each index to exactly one thread, which fills only that rider's contacts and
    // touched entries, so the threads need no lock. A thread stops at its first index past the
    // last rider.
    for (int i; (i = job->next.fetch_add(1, std::memory_order_relaxed)) < job->count;) {
        contact_record_on_thread(&job->contacts[i]);
        rider_collide_world_alone(job->riders[i], &job->touched[i]);
        contact_record_on_thread(nullptr);
    }
}

}  // namespace

void sim_collide(race_world* w, const sim_slot* slots, int count) {
    std::vector<rider*> list, simulated;
    list.reserve(size_t(count));
    for (int k = 0; k < count; k++) {
        // A rider of another world would join bodies of two ODE worlds in one contact.
        if (!slots[k].r || slots[k].r->world != w)
            continue;
        // A replayed rider gets no ground or statue contacts but still joins list, so it takes
        // part in the rider pairs below.
        if (slots[k].simulated)
            simulated.push_back(slots[k].r);
        else
            rider_collide_remote(slots[k].r);
        list.push_back(slots[k].r);
    }
    // A rider's world collisions touch only its own bodies; the joints they make and the statues'
    // contact ticks are the world's, so they are made afterwards in the one-thread order.
    const int threads = std::min(sim_threads(), int(simulated.size()));
    // There are never more threads than simulated riders: 8 threads and 3 riders give 3. With one
    // or none the plain loop does the work.
    if (threads > 1) {
        std::vector<contact_record> contacts(simulated.size());
        std::vector<std::vector<int32_t>> touched(simulated.size());
        world_collisions job;
        job.riders = simulated.data();
        job.count = int(simulated.size());
        job.contacts = contacts.data();
        job.touched = touched.data();
        job_pool_run(threads, collide_alone, &job);
        std::vector<statue>& statues = w->track.objects.statues;
        // Walks the riders in slot order, whichever thread finished first, so the order of the
        // joints does not depend on thread timing.
        for (size_t i = 0; i < simulated.size(); i++) {
            contact_record_commit(w, &contacts[i]);
            for (int32_t index : touched[i])
                statues[size_t(index)].contact_tick = w->race.current_tick;
        }
    } else {
        for (rider* r : simulated)
            rider_collide_world(r);
    }
    if (list.size() > 1)
        heap_sort(list.data(), list.size(), sizeof(rider*), compare_rider_speed);
    // The collisions move no body, so each rider's reach holds for every pair.
    std::vector<double> reach(list.size());
    // Filled after the sort, so that reach[i] belongs to list[i].
    for (size_t i = 0; i < list.size(); i++)
        reach[i] = rider_reach(list[i]);
    // Starting j past i takes each pair once, the faster rider first: three riders give (0,1),
    // (0,2) and (1,2).
    for (size_t i = 0; i < list.size(); i++)
        for (size_t j = i + 1; j < list.size(); j++)
            riders_collide_reaching(list[i], list[j], reach[i], reach[j]);
}

void sim_world_step(race_world* w, int riders) {
    // Island threads beyond the riders would find no island to step.
    dWorldSetStepIslandsProcessingMaxThreadCount(w->ode, riders > 0 ? unsigned(riders) : dWORLDSTEP_THREADCOUNT_UNLIMITED);
    dWorldStep(w->ode, tick_length);
    // Contact joints describe this tick's touching only; left in the group, they would act again
    // in the next step beside the new ones.
    dJointGroupEmpty(w->contacts);
}

void sim_rider_steps(const sim_slot* slots, int count, const sim_tick_hooks* hooks) {
    for (int k = 0; k < count; k++) {
        rider* r = slots[k].r;
        if (!r)
            continue;
        // This hook runs for simulated slots only, while after_rider_step runs for replayed riders
        // too.
        if (hooks && hooks->before_rider_step && slots[k].simulated)
            hooks->before_rider_step(r, hooks->user);
        rider_physics_step(r, slots[k].simulated);
        if (hooks && hooks->after_rider_step)
            hooks->after_rider_step(r, hooks->user);
    }
}

void sim_keep_finite(const sim_slot* slots, int count) {
    for (int k = 0; k < count; k++)
        if (slots[k].r)
            rider_keep_finite(slots[k].r);
}

void sim_step(race_world* w, const sim_slot* slots, int count, const sim_tick_hooks* hooks) {
    sim_keep_finite(slots, count);
    sim_collide(w, slots, count);
    if (hooks && hooks->before_world_step)
        hooks->before_world_step(hooks->user);
    sim_world_step(w, count);
    sim_rider_steps(slots, count, hooks);
}

// ---- test grounds ----

void sim_test_terrain(terrain* t, int depth, float spacing, float slope_x, float slope_z, float mu,
                      float roll_a, float roll_b) {
    // A tile spans two sample intervals: depth 3 gives 8 tiles and 17 samples a side, and with a
    // spacing of 2 ft a tile_size of 4 and an extent of 32.
    const int p = (1 << (depth + 1)) + 1;
    const int tiles = 1 << depth;
    t->depth = depth;
    t->samples_per_side = p;
    t->spacing = spacing;
    t->tile_size = 2.0f * spacing;
    t->extent = float(1 << (depth + 1)) * spacing;
    t->heights = static_cast<float*>(xmalloc(sizeof(float) * size_t(p) * size_t(p)));
    // Zero is the height of the sample at the origin, so it is a true starting value for both
    // limits whichever way the plane slopes.
    t->height_min = t->height_max = 0.0f;
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            const float h = slope_x * float(i) * spacing + slope_z * float(j) * spacing;
            t->heights[size_t(j) * size_t(p) + size_t(i)] = h;
            t->height_min = std::fmin(t->height_min, h);
            t->height_max = std::fmax(t->height_max, h);
        }
    // Zero-filled, so every tile has type 0, the one type whose curves are filled in below.
    t->tilemap = static_cast<unsigned char*>(calloc(size_t(tiles) * size_t(tiles), 1));
    t->tile_count = 1;
    // The same value at every point makes each curve flat.
    for (int k = 0; k < curve_points; k++) {
        t->friction_values[0][k] = mu;
        t->friction_keys[0][k] = 0;
        t->roll_resist[0][k][0] = roll_a;
        t->roll_resist[0][k][1] = roll_b;
        t->roll_resist_keys[0][k] = 0;
    }
    t->friction_keys[0][0] = 1;
    t->roll_resist_keys[0][0] = 1;
}

// ---- recording a run ----

namespace {

// The load a tire contact carried in the last world step: its force on the wheel along the
// ground normal.
float tire_load(const wheel_contact& c) {
    // A wheel off the ground carries no load, and its feedback may still hold the force of an
    // earlier step, so it is not read.
    if (!(c.depth > 0.0f))
        return 0.0f;
    // A force of (100, 900, 0) on level ground with normal (0, 1, 0) gives 900; the sideways part
    // drops out.
    return float(c.feedback.f1[0] * c.normal[0] + c.feedback.f1[1] * c.normal[1] + c.feedback.f1[2] * c.normal[2]);
}

}  // namespace

// The names must keep the order of the format and arguments in sim_csv_row, so a new column means
// changing all three.
const char* sim_csv_header() {
    return "tick,slot,x,y,z,vx,vy,vz,lean,fork,swingarm,rpm,gear_index,front_depth,rear_depth,front_load,"
           "rear_load,crash_timer";
}

void sim_csv_row(const rider* r, int tick, std::string* out) {
    dBodyID frame = r->bodies[body_frame];
    const dReal* p = dBodyGetPosition(frame);
    const dReal* v = dBodyGetLinearVel(frame);
    char line[512];
    // Nine significant digits bring a float back exactly. The 18 fields take under 300 characters
    // at their longest, so the newline is never cut off.
    snprintf(line, sizeof line, "%d,%d,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%.9g,%d,%.9g,%.9g,%.9g,%.9g,%d\n",
             tick, r->slot, p[0], p[1], p[2], v[0], v[1], v[2], double(body_lean_angle(frame)),
             dJointGetSliderPosition(r->joints[joint_fork_slide]),
             dJointGetHingeAngle(r->joints[joint_swingarm_pivot]), double(rider_engine_rpm(r)), r->gear,
             double(r->front_contact.depth), double(r->rear_contact.depth), double(tire_load(r->front_contact)),
             double(tire_load(r->rear_contact)), r->crash_timer);
    out->append(line);
}
