// The state history: the lookup by tick over a ring filled in arrival order (empty, partly
// filled, full and wrapped, out of order) and the interpolation of two records field by field.
#include "race/state_history.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "sim/world.h"

namespace {

using record = std::vector<uint8_t>;

// A record whose fields all tell its tick: positions, angles, offset and engine speed grow with
// it, so a looked-up record shows which one (or which blend) it is.
record marked(int tick) {
    record s(rider_state_size, 0);
    state_put(s.data() + 0, uint32_t(1000 + 100 * tick), 3);
    state_put(s.data() + 3, uint32_t(5000 + 10 * tick), 3);
    state_put(s.data() + 6, uint32_t(9000 + 2 * tick), 3);
    const double q[4] = {1, 0, 0, 0};
    state_encode_quaternion(q, s.data() + state_frame_quaternion);
    state_encode_quaternion(q, s.data() + state_rider_quaternion);
    s[state_steering] = uint8_t(tick);
    s[state_swingarm] = 7;
    s[state_fork] = 9;
    state_put(s.data() + state_rider_offset, uint32_t(30000 + tick), 2);
    state_put(s.data() + state_rider_offset + 2, 32000, 2);
    state_put(s.data() + state_rider_offset + 4, 33000, 2);
    s[state_front_wheel] = uint8_t(3 * tick);
    s[state_rear_wheel] = 100;
    s[state_flags] = uint8_t(tick & 0xf0);
    state_put(s.data() + state_engine_speed, uint32_t(20 * tick), 2);
    return s;
}

// The tick a marked record was made for (from its x field); -1 for other records.
int tick_of(const uint8_t* s) {
    const int x = int(state_get(s, 3)) - 1000;
    return x >= 0 && x % 100 == 0 ? x / 100 : -1;
}

record at(const state_history& h, int tick, const rider* live = nullptr) {
    record out(rider_state_size);
    rider_state_at_tick(&h, live, out.data(), tick);
    return out;
}

state_history filled(const std::vector<int>& ticks) {
    state_history h;
    state_history_clear(&h);
    for (int t : ticks)
        state_history_store(&h, t, marked(t).data());
    return h;
}

}  // namespace

TEST(StateHistory, NothingStoredGivesTheLiveRider) {
    state_history h;
    state_history_clear(&h);
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    rider* r = create_rider(w, "crf250(2009)", 3, "12", nullptr, nullptr, nullptr, nullptr);
    move_rider(r, 100, 20, 100);
    record live(rider_state_size);
    pack_rider_state(r, live.data());
    EXPECT_EQ(at(h, 500, r), live);
    EXPECT_EQ(at(h, -40, r), live);
    EXPECT_EQ(at(h, 500), record(rider_state_size, 0));
    free_rider(r);
    race_world_destroy(w);
}

TEST(StateHistory, LookupByTick) {
    struct row {
        const char* ring;
        std::vector<int> stored;
        int tick;
        int expect;        // the record of that tick, or -1 for a blend
        int blend_x;       // the blend's x field
    };
    std::vector<int> full, wrapped;
    for (int t = 0; t < state_history_length; t++)
        full.push_back(1000 + t);
    for (int t = 0; t < 200; t++)
        wrapped.push_back(2000 + t);
    const row rows[] = {
        {"partly filled", {10, 14, 18}, 14, 14, 0},   // a stored tick: that record unchanged
        {"partly filled", {10, 14, 18}, 12, -1, 1000 + 1200},  // half-way: f = 0.5
        {"partly filled", {10, 14, 18}, 11, -1, 1000 + 1100},
        {"partly filled", {10, 14, 18}, 25, 18, 0},   // after everything: the newest
        {"partly filled", {10, 14, 18}, 5, 10, 0},    // before everything: the oldest
        {"partly filled", {10, 14, 18}, -5, 10, 0},   // before tick 0 as well
        {"partly filled", {10, 14, 18}, 10, 10, 0},
        {"one record", {10}, 3, 10, 0},
        {"one record", {10}, 30, 10, 0},
        {"full", full, 900, 1000, 0},                  // before the oldest of a full ring
        {"full", full, 1127, 1127, 0},
        {"full", full, 1200, 1127, 0},
        {"wrapped", wrapped, 2000, 2072, 0},           // the first 72 were overwritten
        {"wrapped", wrapped, 2100, 2100, 0},
        {"out of order", {10, 20, 15}, 17, 15, 0},     // the newest arrival is before T
        {"out of order", {10, 20, 15}, 12, -1, 1000 + 1200},  // between 10 and the next arrival, 20
        {"repeated", {10, 14, 14, 14, 18}, 16, -1, 1000 + 1600},
    };
    for (const row& x : rows) {
        const state_history h = filled(x.stored);
        const record got = at(h, x.tick);
        if (x.expect >= 0) {
            EXPECT_EQ(tick_of(got.data()), x.expect) << x.ring << " T=" << x.tick;
            EXPECT_EQ(got, marked(x.expect)) << x.ring << " T=" << x.tick;
        } else {
            EXPECT_EQ(state_get(got.data(), 3), uint32_t(x.blend_x)) << x.ring << " T=" << x.tick;
        }
    }
    // A record stored twice for the same tick takes one entry.
    state_history h = filled({10, 14, 14, 14, 18});
    EXPECT_EQ(h.newest, 3);
}

TEST(StateHistory, InterpolationField) {
    record a = marked(0), b = marked(0);
    struct field {
        const char* name;
        int offset, bytes;
        uint32_t a, b;
        float f;
        uint32_t expect;
    };
    const field rows[] = {
        {"x", 0, 3, 1000, 2001, 0.5f, 1500},       // truncated
        {"x top", 0, 3, 16777215, 16777215, 0.3f, 16777215},
        {"y", 3, 3, 0, 16777215, 0.25f, 4194303},
        {"steering", state_steering, 1, 10, 20, 0.5f, 15},
        {"fork", state_fork, 1, 255, 0, 0.1f, 229},
        {"offset", state_rider_offset, 2, 100, 50, 0.5f, 75},
        {"rpm", state_engine_speed, 2, 0, 65535, 0.25f, 16383},
        {"front wheel forward through the wrap", state_front_wheel, 1, 250, 5, 0.5f, 0},
        {"front wheel back through the wrap", state_front_wheel, 1, 5, 250, 0.5f, 0},
        {"front wheel forward", state_front_wheel, 1, 10, 100, 0.5f, 55},
        {"front wheel far forward", state_front_wheel, 1, 200, 10, 0.5f, 232},  // 65 steps on
        {"front wheel a little back", state_front_wheel, 1, 100, 80, 0.5f, 90},
        {"rear wheel 7/8 forward", state_rear_wheel, 1, 0, 223, 1.0f, 223},
        {"rear wheel more is back", state_rear_wheel, 1, 0, 224, 1.0f, 224},
    };
    for (const field& x : rows) {
        record p = a, q = b;
        state_put(p.data() + x.offset, x.a, x.bytes);
        state_put(q.data() + x.offset, x.b, x.bytes);
        record out(rider_state_size);
        rider_state_lerp(out.data(), p.data(), q.data(), x.f);
        EXPECT_EQ(state_get(out.data() + x.offset, x.bytes), x.expect) << x.name;
    }
    // The rear wheel from 0 to 224 goes back 31 steps: half-way is 15.5 steps back, 239.5.
    {
        record p = a, q = b;
        p[state_rear_wheel] = 0;
        q[state_rear_wheel] = 224;
        record out(rider_state_size);
        rider_state_lerp(out.data(), p.data(), q.data(), 0.5f);
        EXPECT_EQ(out[state_rear_wheel], 239);
    }
    // The flags byte is the nearer record's whole: no gear between gears, no half crash.
    a[state_flags] = 0x72;
    b[state_flags] = 0x0f;
    record out(rider_state_size);
    rider_state_lerp(out.data(), a.data(), b.data(), 0.4f);
    EXPECT_EQ(out[state_flags], 0x72);
    rider_state_lerp(out.data(), a.data(), b.data(), 0.6f);
    EXPECT_EQ(out[state_flags], 0x0f);
}

TEST(StateHistory, InterpolatedOrientations) {
    auto quaternion = [](double angle, double x, double y, double z) {
        record s = marked(0);
        const double q[4] = {std::cos(angle / 2), std::sin(angle / 2) * x, std::sin(angle / 2) * y,
                             std::sin(angle / 2) * z};
        state_encode_quaternion(q, s.data() + state_frame_quaternion);
        return s;
    };
    auto decoded = [](const record& s, int i) {
        return 2.0 * state_fraction(s.data() + state_frame_quaternion + 2 * i, 2) - 1.0;
    };
    // Half-way between no turn and 0.4 rad about y is 0.2 rad about y.
    record out(rider_state_size);
    rider_state_lerp(out.data(), quaternion(0, 0, 1, 0).data(), quaternion(0.4, 0, 1, 0).data(), 0.5f);
    EXPECT_NEAR(decoded(out, 0), std::cos(0.1), 5e-5);
    EXPECT_NEAR(decoded(out, 2), std::sin(0.1), 5e-5);
    EXPECT_NEAR(decoded(out, 1), 0.0, 5e-5);
    // q and -q are one orientation: the blend stays on it instead of passing through zero.
    record p = quaternion(1.0, 0.6, 0, 0.8);
    record n = p;
    for (int i = 0; i < 4; i++)
        state_put(n.data() + state_frame_quaternion + 2 * i,
                  65535 - state_get(p.data() + state_frame_quaternion + 2 * i, 2), 2);
    for (float f : {0.0f, 0.3f, 0.5f, 1.0f}) {
        rider_state_lerp(out.data(), p.data(), n.data(), f);
        for (int i = 0; i < 4; i++)
            EXPECT_NEAR(decoded(out, i), decoded(p, i), 5e-5) << f;
    }
    // A packed record blended with itself is itself.
    race_world* w = race_world_create();
    rider* r = create_rider(w, "kx125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    dMatrix3 R;
    dRFromAxisAndAngle(R, 0.2, 1, 0.1, 2.5);
    dBodySetRotation(r->bodies[body_frame], R);
    dBodySetPosition(r->bodies[body_frame], 600, 40, 900);
    record s(rider_state_size);
    pack_rider_state(r, s.data());
    rider_state_lerp(out.data(), s.data(), s.data(), 0.37f);
    EXPECT_EQ(out, s);
    free_rider(r);
    race_world_destroy(w);
}
