// ODE start-up and race worlds: the double-precision check, a world's gravity and group, ODE's
// messages in the log, the program's own world, and worlds that do not share anything.
#include <gtest/gtest.h>

#include "platform/core.h"
#include "sim/physics.h"
#include "sim/world.h"
#include "support/test_support.h"

TEST(PhysicsWorld, StartsOnTheDoublePrecisionBuild) {
    EXPECT_TRUE(dCheckConfiguration("ODE_double_precision"));
    EXPECT_EQ(physics_double_precision(), 1);
    race_world* w = race_world_create();
    ASSERT_NE(w, nullptr);
    dVector3 g;
    dWorldGetGravity(w->ode, g);
    EXPECT_EQ(g[0], 0);
    EXPECT_EQ(g[1], -32);
    EXPECT_EQ(g[2], 0);
    EXPECT_NE(w->contacts, nullptr);
    race_world_destroy(w);
    physics_shutdown();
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
    EXPECT_DEATH(
        {
            log_directive(log.c_str());
            race_world* w = race_world_create();
            dBodyID b = dBodyCreate(w->ode);
            dMass m;
            dMassSetZero(&m);
            dBodySetMass(b, &m);
        },
        "ODE check failed");
    EXPECT_NE(read_file(log).find("mass must be > 0"), std::string::npos);
}
