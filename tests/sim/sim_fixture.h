// A fresh race world per test, for the rider tests.
#pragma once

#include <gtest/gtest.h>

#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"

struct SimTest : ::testing::Test {
    race_world* w = nullptr;
    void SetUp() override {
        w = race_world_create();
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override { race_world_destroy(w); }
};

// Steps the world n ticks the way the race does (step, then the contact group emptied).
inline void step_ticks(race_world* w, int n) {
    for (int i = 0; i < n; ++i) sim_world_step(w);
}
