// The simulation tick of a race, in its fixed order: what every rider sees of every other one in
// a tick depends on it.
#include <cmath>
#include <vector>

#include "platform/vec.h"
#include "race/race.h"
#include "resources/util.h"
#include "sim/collisions.h"
#include "sim/physics.h"
#include "sim/sim_step.h"
#include "track/statue.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

// The online false start: moving 3 ft before the drop holds the rider with both brakes until
// 15 s after it.
void false_start_step(race_state* race, rider* r) {
    const race_world* w = race->world;
    const int now = w->race.current_tick, drop = w->race.gate_drop_tick;
    if (race->false_start_hold <= 0 && now <= drop) {
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        const float dx = float(p[0]) - race->start_position[0];
        const float dy = float(p[1]) - race->start_position[1];
        const float dz = float(p[2]) - race->start_position[2];
        if (dx * dx + dy * dy + dz * dz >= 9.0f) {
            race->false_start_hold = int(15.0f / tick_length) + (drop - now);
            console_print("15 second false start penalty");
        }
    }
    if (race->false_start_hold > 0) {
        race->false_start_hold--;
        rider_set_front_brake(r, 1.0f);
        rider_set_rear_brake(r, 1.0f);
        rider_set_back_up(r, 0.0f);
        rider_set_clutch(r, 0.0f);
        rider_set_throttle(r, 0.0f);
        rider_set_sit_dab(r, 1.0f);
    }
}

// The collision step offline: every rider with the world (a replayed one with nothing), then every
// pair of the list sorted by speed, the faster first. slots are the occupied slots in order.
void collide_offline(race_state* race, const sim_slot* slots, int count) {
    const race_sim_calls& k = race->calls;
    if (k.collide_field) {
        if (!race->clock.time_trial) {
            k.collide_field(race->world, slots, count);
            return;
        }
        // A time trial's ghosts are only seen: the player rides through them.
        sim_slot seen[race_slot_count];
        int m = 0;
        for (int i = 0; i < count; i++)
            if (slots[i].simulated)
                seen[m++] = slots[i];
        k.collide_field(race->world, seen, m);
        return;
    }
    rider* list[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++) {
        rider* r = race->riders[s];
        if (!r || r->world != race->world)
            continue;
        // A time trial's ghosts are only seen: the player rides through them.
        if (race->clock.time_trial && race->control[s] == control_replayed)
            continue;
        if (race->control[s] == control_replayed)
            k.collide_remote(r);
        else
            k.collide_world(r);
        list[n++] = r;
    }
    if (n > 1)
        heap_sort(list, size_t(n), sizeof(rider*), compare_rider_speed);
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            k.collide_pair(list[i], list[j]);
}

// A raised start-gate bar's lip, in the bar's own frame: raised by 3 pi / 16 the lip of the
// 1.75 ft bar stands at a front wheel's axle height in front of the grid. The bar's collision
// shape is only the lying bar's low bump at the hinge, which a wheel rolls over: the lip is what
// holds the riders until the drop.
constexpr float bar_edge_z = 1.7f, bar_edge_y = 0.15f, bar_edge_radius = 0.25f;
constexpr float bar_edge_x[] = {-1.2f, -0.6f, 0.0f, 0.6f, 1.2f};

// The simulated riders against the lips of the bars that stand, up to the drop; a touch counts as
// a touch of the bar. A falling bar's lip swings back towards the grid onto a wheel that leaned on
// it, and that touch would hold the bar up, pinning the rider until the bars stop moving: so once
// the bar has begun to fall only its own shape meets the riders.
void collide_gate_bars(race_state* race) {
    race_world* w = race->world;
    const int now = w->race.current_tick;
    if (now > w->race.gate_drop_tick)
        return;
    const course& c = w->track.timing;
    std::vector<statue>& statues = w->track.objects.statues;
    const int gates = race->gate_bar_count < c.start_gate_count ? race->gate_bar_count : c.start_gate_count;
    constexpr int edge_count = int(sizeof bar_edge_x / sizeof bar_edge_x[0]);
    constexpr float edge_bound = bar_edge_z + bar_edge_radius + 1.25f;
    // The lip in the bar's frame, and the copy the collision places in the world.
    shape_sphere local[edge_count], placed[edge_count];
    for (int g = 0; g < gates; g++) {
        const int index = c.start_gates[g].statue;
        if (index < 0 || size_t(index) >= statues.size() || !(race->gate_bar_timer[g] >= 1.0f))
            continue;
        statue& s = statues[size_t(index)];
        // The lip is as hard as the bar's own shape; a bar without one holds nothing.
        if (!s.shape || s.shape->count <= 0)
            continue;
        const shape_sphere& material = s.shape->spheres[0];
        for (int k = 0; k < edge_count; k++)
            local[k] = placed[k] = {bar_edge_x[k], bar_edge_y, bar_edge_z, bar_edge_radius, material.mu, material.k,
                                    material.c};
        const shape lip = {s.shape->name, edge_count, local, nullptr, edge_bound};
        shape_instance edge = {s.shape->name, edge_count, placed, &lip, edge_bound};
        const float at[3] = {s.x, s.y, s.z};
        for (int slot = 0; slot < race_slot_count; slot++) {
            rider* r = race->riders[slot];
            if (!r || r->world != w || race->control[slot] == control_replayed)
                continue;
            const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
            const double dx = p[0] - double(s.x), dy = p[1] - double(s.y), dz = p[2] - double(s.z);
            const double reach = rider_reach(r) + double(edge_bound);
            if (dx * dx + dy * dy + dz * dz >= reach * reach)
                continue;
            if (rider_collide_statue(r, &edge, nullptr, at, s.orientation))
                s.contact_tick = now;
        }
    }
}

// The collision step online: the remote riders heard from within the last second, the local
// rider with the world and (unless warming up) with each of them, the local rider first.
void collide_online(race_state* race) {
    const race_sim_calls& k = race->calls;
    const race_online& o = race->online;
    const int now = race->world->race.current_tick;
    rider* list[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++) {
        rider* r = race->riders[s];
        if (!r || race->control[s] != control_replayed)
            continue;
        if (!(float(now - o.last_state_tick[s]) * tick_length < 1.0f))
            continue;
        k.collide_remote(r);
        list[n++] = r;
    }
    rider* local = o.local_slot >= 0 && o.local_slot < race_slot_count ? race->riders[o.local_slot] : nullptr;
    if (!local)
        return;
    k.collide_world(local);
    if (o.local_gate == race_slot_count)
        return;
    if (n > 1)
        heap_sort(list, size_t(n), sizeof(rider*), compare_rider_speed);
    for (int i = 0; i < n; i++)
        k.collide_pair(local, list[i]);
}

// Thrown dirt: the first emitter rotates every tick over the occupied slots.
void emit_roost(race_state* race) {
    int occupied[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++)
        if (race->riders[s])
            occupied[n++] = s;
    const int now = race->world->race.current_tick;
    for (int k = 0; k < n; k++) {
        const int s = occupied[int((int64_t(now) + k) % n + n) % n];
        race->calls.emit_roost(&race->roost, race->riders[s], race->control[s] != control_replayed);
    }
}

}  // namespace

int compare_rider_speed(const void* a, const void* b) {
    auto speed = [](const void* p) {
        const dReal* v = dBodyGetLinearVel((*static_cast<rider* const*>(p))->bodies[body_frame]);
        return float(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    };
    const float sa = speed(a), sb = speed(b);
    return sa < sb ? 1 : sa > sb ? -1 : 0;
}

void race_gate_bars_step(race_state* race) {
    race_world* w = race->world;
    const int now = w->race.current_tick, drop = w->race.gate_drop_tick;
    if (float(now) * tick_length > float(drop) * tick_length + 10.0f)
        return;
    course& c = w->track.timing;
    std::vector<statue>& statues = w->track.objects.statues;
    const object_ground ground = track_ground(&w->track);
    const int gates = race->gate_bar_count < c.start_gate_count ? race->gate_bar_count : c.start_gate_count;
    for (int g = 0; g < gates; g++) {
        const int index = c.start_gates[g].statue;
        float& timer = race->gate_bar_timer[g];
        if (index < 0 || size_t(index) >= statues.size() || !(timer > 0.0f))
            continue;
        statue& s = statues[size_t(index)];
        // Before the drop the bars stand; after it each falls unless a rider leans on it.
        if (now > drop && s.contact_tick != now)
            timer = timer - 8.0f * tick_length > 0.0f ? timer - 8.0f * tick_length : 0.0f;
        float upright[9];
        statue_orientation(upright, ground, s.x, s.z, s.heading);
        const float a = timer * 3.0f * pi_f / 16.0f;
        const float ca = std::cos(a), sa = std::sin(a);
        const float tilt[9] = {1, 0, 0, 0, ca, sa, 0, -sa, ca};
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                s.orientation[i * 3 + j] = upright[i * 3 + 0] * tilt[0 * 3 + j] + upright[i * 3 + 1] * tilt[1 * 3 + j] +
                                           upright[i * 3 + 2] * tilt[2 * 3 + j];
    }
}

void race_robot_hold(race_state*, rider* r, void*) {
    rider_set_throttle(r, 0.0f);
    rider_set_clutch(r, 0.0f);
    rider_set_front_brake(r, 1.0f);
    rider_set_rear_brake(r, 1.0f);
    rider_set_sit_dab(r, 1.0f);
}

void race_replayed_gates_step(race_state* race) {
    race_world* w = race->world;
    w->race.current_tick--;
    for (int s = 0; s < race_slot_count; s++)
        if (race->riders[s] && race->control[s] == control_replayed)
            race->calls.gates_step(race, race->riders[s]);
    w->race.current_tick++;
}

void race_tick(race_state* race) {
    race_world* w = race->world;
    const race_hooks& h = race->hooks;
    const race_sim_calls& k = race->calls;
    const bool online = race->online.active != 0;
    w->track.ground.tick = w->race.current_tick;
    race->roost.amount = race->settings.roost_amount;
    race->roost.dig_scale = race->settings.dig_scale;

    // 1. Online: the replayed riders from the state history.
    if (online && h.online_remote_states)
        h.online_remote_states(race, h.user);
    // 2. Time trial: the laps before the tick.
    if (race->clock.time_trial && h.time_trial_before)
        h.time_trial_before(race, h.user);
    sim_slot slots[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++)
        if (race->riders[s])
            slots[n++] = {race->riders[s], race->control[s] != control_replayed};
    sim_keep_finite(slots, n);
    // 3. Collisions.
    // A pure playback (offline, every rider replayed) skips the collisions and the world step:
    // every body in them is disabled and every state comes from the demo, so neither changes
    // anything the playback shows.
    bool pure_playback = !online && race->demo_playing;
    for (int s = 0; s < race_slot_count && pure_playback; s++)
        pure_playback = !race->riders[s] || race->control[s] == control_replayed;
    if (online)
        collide_online(race);
    else if (!pure_playback) {
        collide_offline(race, slots, n);
        collide_gate_bars(race);
    }
    // 4. Thrown dirt.
    emit_roost(race);
    // 5-7. The world step, the replayed riders' velocities kept over it online.
    if (online && h.online_save_velocities)
        h.online_save_velocities(race, h.user);
    if (!pure_playback)
        k.world_step(w, n);
    if (online && h.online_restore_velocities)
        h.online_restore_velocities(race, h.user);
    // 8. Per slot: the robot's controls, the dynamics, the gates.
    for (int s = 0; s < race_slot_count; s++) {
        rider* r = race->riders[s];
        if (!r)
            continue;
        const int kind = race->control[s];
        if (kind == control_robot && h.robot_step)
            h.robot_step(race, r, h.user);
        if (online && kind == control_replayed)
            disable_rider(r);
        if (online && kind == control_local)
            false_start_step(race, r);
        k.physics_step(r, kind != control_replayed);
        // A played-back rider takes its gates at step 12, once its frame of this tick is on.
        if ((!online && !(kind == control_replayed && race->demo_playing)) || kind == control_local)
            k.gates_step(race, r);
    }
    // 9. The particles.
    k.roost_update(&race->roost, w);
    // 10. The start-gate bars.
    race_gate_bars_step(race);
    // 11.
    w->race.current_tick++;
    // 12. Demo frames. The played-back riders then take their gates on the frame they stand on
    // now, stamped with the tick whose step moved the recorded riders there, so a played-back race
    // keeps the recorded gate times (tested against the frame left over from the previous tick
    // they came one tick late).
    if (h.demo_frame)
        h.demo_frame(race, h.user);
    if (!online && race->demo_playing)
        race_replayed_gates_step(race);
    // 13. Time trial: the ghost and the laps.
    if (race->clock.time_trial && h.time_trial_after)
        h.time_trial_after(race, h.user);
}

void simulate_tick() {
    if (race_state* race = game_race())
        if (race->world->track.dir)
            race_tick(race);
}
