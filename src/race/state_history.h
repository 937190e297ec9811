// The state history of one rider slot: the last 128 packed states the server relayed for it,
// stamped with the tick they describe, and the state at any tick between them by interpolation.
// Spectators are shown the world about a second in the past from these, and online recordings
// store that delayed picture.
#pragma once

#include <cstdint>

#include "sim/rider_state.h"

inline constexpr int state_history_length = 128;

// One stored record; tick -1 marks an entry never written.
struct state_history_entry {
    int32_t tick;
    uint8_t state[rider_state_size];  // format version 5
};

// A ring of records in arrival order, newest at index newest.
struct state_history {
    state_history_entry entries[state_history_length];
    int32_t newest;  // 0..127
};

// Every entry empty (tick -1), newest index 0; done when the client starts a connection.
void state_history_clear(state_history* h);
// Stores a record for tick t, unless the newest entry already holds t: the newest index moves on
// one entry (127 wraps to 0), which takes t and the record.
void state_history_store(state_history* h, int tick, const uint8_t state[rider_state_size]);
// The slot's state at tick T into out: the stored record at or around T, interpolated between
// the two stored records either side; the newest record after every stored tick; the oldest
// stored record before every stored tick (a full ring included); the live rider packed now when
// nothing is stored (39 zero bytes without a rider).
void rider_state_at_tick(const state_history* h, const rider* live, uint8_t out[rider_state_size], int tick);
// The record between a (earlier) and b (later) at fraction f (0..1), field by field on the
// encoded fractions in single precision: positions, joint angles and engine speed linearly,
// quaternions the short way round and scaled to unit length, wheel angles forward through a
// full turn (up to 7/8 of a turn forward or 1/8 back); the flags byte of the nearer record.
void rider_state_lerp(uint8_t out[rider_state_size], const uint8_t a[rider_state_size],
                      const uint8_t b[rider_state_size], float f);
