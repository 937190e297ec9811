// What the HUD shows of a rider, read through the simulation's accessors (no GL): an order row
// and the viewed rider's instruments, lean and arrow. The race's own part (its order, final order
// and clock) is the game's to fill.
#include <cmath>
#include <cstdio>

#include "render/hud.h"
#include "sim/rider.h"
#include "sim/rider_step.h"
#include "track/terrain.h"

namespace {

inline constexpr int lap_scratch_size = 1024;

void copy_text(char* out, int size, const char* text) { snprintf(out, size_t(size), "%s", text ? text : ""); }

}  // namespace

int hud_rider_best_lap(const rider* r, float* time) {
    float laps[lap_scratch_size];
    int n = rider_laps_completed(r, nullptr);
    n = n < lap_scratch_size ? n : lap_scratch_size;
    for (int lap = 1; lap <= n; lap++)
        laps[lap - 1] = rider_lap_time(r, lap);
    return hud_best_lap(laps, n, time);
}

void hud_row_from_rider(hud_order_row* row, const rider* r, int gates, int tick, int camera) {
    *row = {};
    copy_text(row->number, hud_number_size, rider_number(r));
    row->gates = gates;
    row->tick = tick;
    const int passed = rider_gates_passed(r);
    const int own = passed > 0 ? rider_gate_tick(r, passed - 1) : 0;
    row->own_tick = own > 0 ? own : 0;
    row->laps_completed = rider_laps_completed(r, nullptr);
    row->times = {static_cast<const int*>(r->gate_ticks.data), r->gate_ticks.data ? r->gate_ticks.count : 0};
    row->best_lap = hud_rider_best_lap(r, &row->best_time);
    // The field, not rider_finished: reading that one may mark the rider, and the HUD only reads.
    row->finished = r->finished;
    row->camera = camera;
    const dReal* p = dBodyGetPosition(rider_frame_body(r));
    row->x = float(p[0]);
    row->z = float(p[2]);
}

void hud_viewed_from_rider(hud_view* v, const rider* r, const terrain* ground) {
    v->has_rider = 1;
    v->rpm = rider_engine_rpm(r);
    v->gear = rider_gear_index(r);
    copy_text(v->number, hud_number_size, rider_number(r));
    v->laps_completed = rider_laps_completed(r, nullptr);
    const dBodyID frame = rider_frame_body(r);
    const dReal* p = dBodyGetPosition(frame);
    const dReal* m = dBodyGetRotation(frame);  // rows of 4
    v->lean_angle = 0.0f;
    if (ground) {
        float n[3];
        terrain_normal(ground, float(p[0]), float(p[2]), n);
        // Into the frame's coordinates: the transposed rotation.
        float local[3];
        for (int i = 0; i < 3; i++)
            local[i] = float(m[i]) * n[0] + float(m[4 + i]) * n[1] + float(m[8 + i]) * n[2];
        v->lean_angle = hud_lean_angle(local);
    }
    v->arrow = 1;
    v->arrow_x = float(p[0]);
    v->arrow_z = float(p[2]);
    const float zx = float(m[2]), zz = float(m[10]);
    const float length = std::sqrt(zx * zx + zz * zz);
    // A frame standing on its end has no heading on the ground: the arrow keeps north.
    v->arrow_dx = length > 1e-6f ? zx / length : 0.0f;
    v->arrow_dz = length > 1e-6f ? zz / length : 1.0f;
}
