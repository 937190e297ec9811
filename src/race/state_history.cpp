// The per-slot ring of relayed rider states, the lookup by tick and the interpolation.
#include "race/state_history.h"

#include <cmath>
#include <cstring>

#include "platform/vec.h"

namespace {

// Linear blend of two stored values of an n-byte field, truncated to a stored value. The blend
// runs on the stored numbers (a fraction times the scale), which single precision holds exactly
// up to 24 bits, so equal inputs give back the same code.
uint32_t blend_field(const uint8_t* a, const uint8_t* b, int bytes, float f) {
    const float va = float(state_get(a, bytes)), vb = float(state_get(b, bytes));
    const float v = clampf(va + (vb - va) * f, 0.0f, float(state_scale(bytes)));
    return uint32_t(std::floor(v));
}

void blend_fields(uint8_t* out, const uint8_t* a, const uint8_t* b, int offset, int count, int bytes, float f) {
    for (int i = 0; i < count; i++) {
        const int at = offset + i * bytes;
        state_put(out + at, blend_field(a + at, b + at, bytes, f), bytes);
    }
}

// The quaternion of two records the short way round (b turned to a's side when q and -q).
void blend_quaternion(uint8_t* out, const uint8_t* a, const uint8_t* b, float f) {
    float qa[4], qb[4];
    float d = 0.0f;
    for (int i = 0; i < 4; i++) {
        qa[i] = 2.0f * float(state_get(a + 2 * i, 2)) / 65535.0f - 1.0f;
        qb[i] = 2.0f * float(state_get(b + 2 * i, 2)) / 65535.0f - 1.0f;
        d += qa[i] * qb[i];
    }
    float v[4];
    float length2 = 0.0f;
    for (int i = 0; i < 4; i++) {
        if (d < 0.0f)
            qb[i] = -qb[i];
        v[i] = qa[i] + (qb[i] - qa[i]) * f;
        length2 += v[i] * v[i];
    }
    const float length = std::sqrt(length2);
    double q[4];
    for (int i = 0; i < 4; i++)
        q[i] = clampf(length > 0.0f ? v[i] / length : qa[i], -1.0f, 1.0f);
    state_encode_quaternion(q, out);
}

// A wheel angle, a byte of a turn of 255 steps, taken forward through the wrap: forward by up
// to 7/8 of a turn, back by up to 1/8. Worked on the byte scale, as the fields above.
uint8_t blend_wheel(int a, int b, float f) {
    float va = float(a), vb = float(b);
    if (vb < va - 255.0f / 8.0f)
        va -= 255.0f;
    else if (vb > va + 255.0f * 7.0f / 8.0f)
        vb -= 255.0f;
    float v = va + (vb - va) * f;
    if (v < 0.0f)
        v += 255.0f;
    return uint8_t(std::floor(clampf(v, 0.0f, 255.0f)));
}

}  // namespace

void state_history_clear(state_history* h) {
    for (state_history_entry& e : h->entries) {
        e.tick = -1;
        std::memset(e.state, 0, sizeof e.state);
    }
    h->newest = 0;
}

void state_history_store(state_history* h, int tick, const uint8_t state[rider_state_size]) {
    if (h->newest < 0 || h->newest >= state_history_length)
        h->newest = 0;
    if (h->entries[h->newest].tick == tick)
        return;
    h->newest = (h->newest + 1) % state_history_length;
    h->entries[h->newest].tick = tick;
    std::memcpy(h->entries[h->newest].state, state, rider_state_size);
}

void rider_state_at_tick(const state_history* h, const rider* live, uint8_t out[rider_state_size], int tick) {
    // Back from the newest record to the first stored one before T; empty entries are no
    // records and are passed over.
    int index = h->newest >= 0 && h->newest < state_history_length ? h->newest : 0;
    int found = -1, after = -1;
    for (int n = 0; n < state_history_length; n++) {
        const state_history_entry& e = h->entries[index];
        if (e.tick >= 0) {
            if (e.tick < tick) {
                found = index;
                break;
            }
            after = index;
        }
        index = index == 0 ? state_history_length - 1 : index - 1;
    }
    if (found < 0 && after < 0) {
        if (live)
            pack_rider_state(live, out);
        else
            std::memset(out, 0, rider_state_size);
        return;
    }
    // T at or before every stored record, the ring full or not: the oldest one.
    if (found < 0) {
        std::memcpy(out, h->entries[after].state, rider_state_size);
        return;
    }
    // T after everything stored: the newest.
    if (after < 0) {
        std::memcpy(out, h->entries[found].state, rider_state_size);
        return;
    }
    const int a = h->entries[found].tick, b = h->entries[after].tick;
    if (b <= tick)
        std::memcpy(out, h->entries[after].state, rider_state_size);
    else if (b <= a || tick <= a)
        std::memcpy(out, h->entries[found].state, rider_state_size);
    else
        rider_state_lerp(out, h->entries[found].state, h->entries[after].state, float(tick - a) / float(b - a));
}

void rider_state_lerp(uint8_t out[rider_state_size], const uint8_t a[rider_state_size],
                      const uint8_t b[rider_state_size], float f) {
    f = clampf(f, 0.0f, 1.0f);
    blend_fields(out, a, b, state_frame_position, 3, 3, f);
    blend_quaternion(out + state_frame_quaternion, a + state_frame_quaternion, b + state_frame_quaternion, f);
    blend_fields(out, a, b, state_steering, 3, 1, f);
    blend_fields(out, a, b, state_rider_offset, 3, 2, f);
    blend_quaternion(out + state_rider_quaternion, a + state_rider_quaternion, b + state_rider_quaternion, f);
    out[state_front_wheel] = blend_wheel(a[state_front_wheel], b[state_front_wheel], f);
    out[state_rear_wheel] = blend_wheel(a[state_rear_wheel], b[state_rear_wheel], f);
    // Gear, dab, throttle and the crash marker are bit fields that do not blend: a gear between
    // two gears, or a gear mixed with the crash marker, would be no record at all.
    out[state_flags] = f < 0.5f ? a[state_flags] : b[state_flags];
    blend_fields(out, a, b, state_engine_speed, 1, 2, f);
}
