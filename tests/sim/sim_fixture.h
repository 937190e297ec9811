// A physics world per test, for the rider tests.
#pragma once

#include <gtest/gtest.h>

#include "sim/physics_world.h"
#include "sim/rider.h"

struct SimTest : ::testing::Test {
    void SetUp() override { ASSERT_EQ(physics_init(), 1); }
    void TearDown() override { physics_shutdown(); }
};

// Steps the world n ticks the way the race does (step, then the contact group emptied).
inline void step_ticks(int n) {
    for (int i = 0; i < n; ++i) physics_step();
}
