// Fixtures of the race tests: a race on flat test ground with a course laid out by hand (gates
// in a row along +x), riders placed and moved by hand, and the shipped track loaded headless.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/core.h"
#include "platform/vec.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "sim/physics.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/track.h"

// A course of gates at x = 100, 200, ... (z = 500, radius 20, passed going +x): the first lap
// takes the entries `first`, a normal lap the entries `normal` (indices into those gates, plus
// untimed_pass for an untimed pass), and a line pool sized to the timed entries.
inline void make_course(course* c, int gates, const std::vector<int32_t>& first, const std::vector<int32_t>& normal) {
    course_free(c);
    for (int k = 0; k < gates; k++)
        c->checkpoints.push_back(checkpoint{.x = 100.0f * float(k + 1),
                                            .y = 0.0f,
                                            .z = 500.0f,
                                            .direction_x = 1.0f,
                                            .direction_y = 0.0f,
                                            .direction_z = 0.0f,
                                            .radius = 20.0f,
                                            .spare = 0.0f});
    c->checkpoint_count = gates;
    c->lap_sequence = first;
    c->lap_sequence.insert(c->lap_sequence.end(), normal.begin(), normal.end());
    c->first_lap_count = int32_t(first.size());
    c->normal_lap_count = int32_t(normal.size());
    c->first_lap_timed = c->normal_lap_timed = 0;
    for (int32_t e : first)
        c->first_lap_timed += e < untimed_pass;
    for (int32_t e : normal)
        c->normal_lap_timed += e < untimed_pass;
    c->line_pool.assign(size_t(c->first_lap_timed + c->normal_lap_timed) * lines_per_block, recorded_line{});
    for (recorded_line& line : c->line_pool)
        recorded_line_empty(&line);
    c->line_plan.assign(size_t(c->first_lap_timed + c->normal_lap_timed) * plan_ids_per_block, 0);
    c->recorded_line_ids = 0;
}

// A race on a fresh world with flat ground (2048 ft square, mu 1) and no course yet.
struct RaceTest : ::testing::Test {
    race_world* w = nullptr;
    race_state* race = nullptr;
    void SetUp() override {
        w = race_world_create();
        ASSERT_NE(w, nullptr);
        sim_test_terrain(&w->track.ground, 9, 2.0f, 0.0f, 0.0f, 1.0f, 5.0f, 15.0f);
        race = race_state_create(w);
    }
    void TearDown() override {
        race_state_destroy(race);
        race_world_destroy(w);
    }
    // A rider of the slot with the control kind, standing at rest at (x, z) facing +x.
    rider* add_rider(int slot, int kind, float x = 50.0f, float z = 500.0f, const char* bike = "crf250(2009)") {
        rider* r = create_rider(w, bike, slot, std::to_string(slot + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        rotate_rider(r, 0.0f, 1.0f, 0.0f, -pi_f / 2.0f);
        move_rider(r, x, 0.0f, z);
        rider_rest_on_ground(r);
        race->riders[slot] = r;
        race->control[slot] = kind;
        return r;
    }
    // Moves a rider so that its front wheel's centre is at (x, z), keeping its height.
    void put_front_wheel(rider* r, float x, float z) {
        const dReal* p = dBodyGetPosition(r->bodies[body_front_wheel]);
        move_rider(r, x - float(p[0]), 0.0f, z - float(p[2]));
    }
    // Sets every body's linear velocity.
    void set_velocity(rider* r, float vx, float vy, float vz) {
        for (dBodyID b : r->bodies)
            dBodySetLinearVel(b, vx, vy, vz);
    }
};

// The shipped track loaded headless once for a whole test suite into its own world.
struct rabbithill_world {
    race_world* w = nullptr;
    bool loaded = false;
    rabbithill_world() {
        setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
        data_reset_for_tests();
        track_list_build();
        w = race_world_create();
    }
    ~rabbithill_world() {
        race_world_destroy(w);
        track_folder_list.clear();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
};

// A lineup of slot kinds, empty except as given.
inline std::vector<int> lineup_of(std::initializer_list<std::pair<int, int>> slots) {
    std::vector<int> l(race_slot_count, slot_empty);
    for (auto [slot, kind] : slots)
        l[size_t(slot)] = kind;
    return l;
}
