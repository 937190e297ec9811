// The course driver's offset lines, on rabbithill's start: a rider on an offset line rides that
// far to the right (or left) of the middle of the course, wherever on the grid it started (the
// offset is measured from the surface, so it does not add up from the rider's own place), and
// stays on the course's surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "common/course_driver.h"
#include "platform/core.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "sim/world.h"
#include "support/test_support.h"
#include "track/track.h"

namespace {

struct ridden {
    float x;         // where the frame is 15 s after the gate drop
    float z;         // across the straight, on average from 10 s to 15 s after the drop
    bool on_course;  // the route's grid has it on the course's surface at the end
};

ridden ride_offset(int gate, float offset) {
    race_world* w = race_world_create();
    race_state* race = race_state_create(w);
    race->settings.track = "rabbithill";
    race->settings.roost_amount = 0;
    race->settings.learning = 0;
    int lineup[race_slot_count] = {};
    lineup[gate] = slot_human;
    race_reset(race, {.lineup = lineup, .demo = 0, .record = 0, .time_limit = 0, .laps = 1, .skill = 0, .online = 0});
    ridden out{0.0f, 0.0f, false};
    rider* r = race->riders[gate];
    if (r) {
        course_route* route = course_route_make(w);
        course_driver d = course_driver_make(route, 40.0f);
        d.lateral_offset = offset;
        double z_sum = 0.0;
        int samples = 0;
        while (w->race.current_tick < w->race.gate_drop_tick + 15 * 128) {
            course_driver_step(&d, r);
            race_tick(race);
            const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
            out.x = float(p[0]);
            if (w->race.current_tick >= w->race.gate_drop_tick + 10 * 128) {
                z_sum += p[2];
                samples++;
            }
        }
        out.z = float(z_sum / samples);
        // Room both ways across the straight (it runs east): none when off the surface.
        const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
        out.on_course = course_route_room(route, float(p[0]), float(p[2]), 0.0f, 1.0f, 1.0f) > 0.0f;
        course_route_free(route);
    }
    race_state_destroy(race);
    race_world_destroy(w);
    return out;
}

TEST(CourseDriverOffset, RidesItsLineAcrossTheCourseFromAnyStartGate) {
    setenv("QZ_HOME", RUTTMORE_DATA_DIR, 1);
    data_reset_for_tests();
    track_list_build();
    // From both ends of the grid, 6 ft left and 6 ft right of the middle. The start straight runs
    // east, so the right is +z.
    const ridden left_a = ride_offset(2, -6.0f), left_b = ride_offset(37, -6.0f);
    const ridden right_a = ride_offset(2, 6.0f), right_b = ride_offset(37, 6.0f);
    for (const ridden& r : {left_a, left_b, right_a, right_b}) {
        EXPECT_TRUE(r.on_course) << r.x << " " << r.z;
        EXPECT_GT(r.x, 500.0f) << "out along the start straight";
    }
    EXPECT_NEAR(left_a.z, left_b.z, 2.5f) << "the same line from either end of the grid";
    EXPECT_NEAR(right_a.z, right_b.z, 2.5f);
    const float apart = 0.5f * (right_a.z + right_b.z) - 0.5f * (left_a.z + left_b.z);
    EXPECT_NEAR(apart, 12.0f, 2.5f);
    track_folder_list.clear();
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}

}  // namespace
