// ODE start-up: the double-precision check, the world's gravity and ODE's messages in the log.
#include <gtest/gtest.h>

#include "platform/core.h"
#include "sim/physics_world.h"
#include "support/test_support.h"

// physics_init fills two globals, physics_world and contact_group, and physics_shutdown sets the
// world back to null, so the second shutdown runs with no world to destroy.
TEST(PhysicsWorld, StartsOnTheDoublePrecisionBuild) {
    EXPECT_TRUE(dCheckConfiguration("ODE_double_precision"));
    EXPECT_EQ(physics_double_precision(), 1);
    ASSERT_EQ(physics_init(), 1);
    dVector3 g;
    dWorldGetGravity(physics_world, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], -32);
    EXPECT_EQ(g[2], 0);
    EXPECT_NE(contact_group, nullptr);
    physics_shutdown();
    EXPECT_EQ(physics_world, nullptr);
    physics_shutdown();  // a second shutdown is harmless
}

TEST(PhysicsWorld, OdeMessagesGoToTheLog) {
    temp_dir dir;
    log_directive((dir / "log.txt").c_str());
    ASSERT_EQ(physics_init(), 1);
    dMessage(7, "joint %d is odd", 3);
    EXPECT_NE(read_file(dir / "log.txt").find("ODE message 7: joint 3 is odd"), std::string::npos);
    physics_shutdown();
}

TEST(PhysicsWorldDeathTest, BadMassIsLoggedBeforeTheAbort) {
    temp_dir dir;
    std::string log = dir / "log.txt";
    // The block runs in a child process, which ODE's check aborts because a zeroed dMass has mass
    // 0. The parent matches the child's error output and goes on.
    EXPECT_DEATH(
        {
            log_directive(log.c_str());
            physics_init();
            dBodyID b = dBodyCreate(physics_world);
            dMass m;
            dMassSetZero(&m);
            dBodySetMass(b, &m);
        },
        "ODE check failed");
    // The child wrote this file and dir still exists in the parent, so the text shows that the
    // message was logged before the abort.
    EXPECT_NE(read_file(log).find("mass must be > 0"), std::string::npos);
}
