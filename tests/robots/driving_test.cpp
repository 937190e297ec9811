// The auto pilot driving the real physics on flat test ground through the race tick: a robot
// launched from rest follows a straight line and a bend at the line's speeds, staying near the
// line without falling, at a slow and a brisk pace; a robot in recovery rides back onto its line.
// DRIVE_TRACE=1 prints the rides.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "race/gates.h"
#include "race/lines.h"
#include "race/race_fixture.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "sim/body_floats.h"
#include "sim/rider.h"

namespace {

struct DrivingTest : RaceTest {
    // One line per block of a course of gates along +x at z = 500, the lines joined end to end
    // along the path given by the function (x along the course -> z), at speed s.
    void lay_lines(float speed, float (*path)(float)) {
        make_course(&w->track.timing, 6, {0, 1, 2}, {3, 4, 5});
        course* c = &w->track.timing;
        float x = 50.0f;
        const float step = speed * 0.25f;
        for (int b = 0; b < 6; b++) {
            const float end = 100.0f * float(b + 1) + 20.0f;
            std::vector<line_point> pts;
            for (; x < end; x += step)
                pts.push_back({x, 0.0f, 500.0f + path(x), speed, 0.0f});
            recorded_line* line = line_pool_line(c, b, 0);
            line->points = static_cast<line_point*>(calloc(pts.size(), sizeof(line_point)));
            std::copy(pts.begin(), pts.end(), line->points);
            line->point_count = int(pts.size());
            line->id = b + 1;
        }
        line_pool_set_last_picked(c, -1000000);
    }
    struct outcome {
        float worst_offset = 0, end_x = 0;
        int crashed_ticks = 0;
    };
    outcome ride(float (*path)(float), int ticks) {
        rider* r = add_rider(0, control_robot, 50.0f, 500.0f);
        r->personality_index = 1;
        race->hooks.robot_step = [](race_state* rs, rider* rr, void*) { auto_pilot_step(rs, rr); };
        race->clock.start_hold = 640;
        w->race.gate_drop_tick = 700;
        outcome o;
        for (int t = 0; t < ticks; t++) {
            race_tick(race);
            const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
            // Measured once the launch is over, before the robot turns for the next lap (the normal lap starts back at x = 320).
            if (t > 1200 && p[0] < 560.0)
                o.worst_offset = std::max(o.worst_offset, std::fabs(float(p[2]) - 500.0f - path(float(p[0]))));
            o.crashed_ticks += r->crash_timer > 0;
            if (getenv("DRIVE_TRACE") && t % 32 == 0)
                printf("%d x=%.1f dz=%.2f v=%.1f lean=%.2f steer=%.2f thr=%.2f tgt=%d rec=%d\n", t, float(p[0]),
                       float(p[2]) - 500.0f - path(float(p[0])), float(std::sqrt(dBodyGetLinearVel(r->bodies[0])[0] * dBodyGetLinearVel(r->bodies[0])[0] + dBodyGetLinearVel(r->bodies[0])[2] * dBodyGetLinearVel(r->bodies[0])[2])),
                       body_lean_angle(r->bodies[0]), r->steer, r->throttle, r->target_index, r->recovery_counter);
            o.end_x = float(p[0]);
        }
        return o;
    }
};

float straight(float) { return 0.0f; }
float bend(float x) { return x < 250.0f ? 0.0f : 40.0f * (1.0f - std::cos((x - 250.0f) / 60.0f)); }

TEST_F(DrivingTest, FollowsAStraightLineAndABendAtTheLinesPace) {
    struct row {
        float speed;
        float (*path)(float);
        const char* what;
    } rows[] = {{12.0f, straight, "slow, straight"}, {35.0f, straight, "brisk, straight"},
                {12.0f, bend, "slow, bend"}, {35.0f, bend, "brisk, bend"}};
    for (const row& x : rows) {
        TearDown();
        SetUp();
        lay_lines(x.speed, x.path);
        const outcome o = ride(x.path, 700 + int(500.0f / x.speed * 128.0f) + 400);
        EXPECT_EQ(o.crashed_ticks, 0) << x.what;
        EXPECT_LT(o.worst_offset, 4.0f) << x.what;
        EXPECT_GT(o.end_x, 450.0f) << x.what;
    }
}

// A robot that lost its line, at rest beside it facing along it, across it or back, its target
// 50 ft ahead along the line: it rides back onto the line and out of recovery within 8 s without
// falling. (With its foot down at walking pace a robot whose clutch slipped right out sat idle,
// held still by the foot, and circled for 8-18 s.)
TEST_F(DrivingTest, RecoveryRidesBackOntoTheLine) {
    struct row {
        float heading, offset;  // degrees turned from +x, ft beside the line
    } rows[] = {{0, 0}, {0, 15}, {90, 10}, {-90, 10}, {135, 10}, {180, 0}, {-150, 15}};
    for (const row& x : rows) {
        TearDown();
        SetUp();
        make_course(&w->track.timing, 6, {0, 1, 2}, {3, 4, 5});
        rider* r = add_rider(0, control_robot, 0.0f, 0.0f);
        rotate_rider(r, 0.0f, 1.0f, 0.0f, -x.heading * pi_f / 180.0f);
        move_rider(r, 200.0f, 0.0f, 500.0f + x.offset);
        r->personality_index = 1;
        race->hooks.robot_step = [](race_state* rs, rider* rr, void*) { auto_pilot_step(rs, rr); };
        race->clock.start_hold = 64;
        w->race.gate_drop_tick = 100;
        w->race.current_tick = 100 + 6 * 128;
        r->start_timer = 1.0f;
        r->robot_line.count = 0;
        for (float px = 0.0f; px < 1200.0f; px += 10.0f) {
            const line_point p{px, 0.0f, 500.0f, 40.0f, 0.0f};
            ASSERT_TRUE(growable_array_append(&r->robot_line, &p));
        }
        r->target_index = 25;
        r->section_counter = 1;
        r->recovery_counter = 3;
        r->last_progress_tick = w->race.current_tick;
        int out = -1, crashed = 0;
        for (int t = 0; t < 20 * 128 && out < 0; t++) {
            race_tick(race);
            crashed += r->crash_timer > 0;
            if (r->recovery_counter == 0)
                out = t;
            const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
            if (getenv("DRIVE_TRACE") && t % 32 == 0)
                printf("%d x=%.1f z=%.1f v=%.1f lean=%.2f steer=%.2f thr=%.2f clutch=%.2f tgt=%d rec=%d\n", t,
                       float(p[0]), float(p[2]) - 500.0f, length(body_velocity(r->bodies[body_frame])),
                       body_lean_angle(r->bodies[body_frame]), r->steer, r->throttle, r->clutch, r->target_index,
                       r->recovery_counter);
        }
        EXPECT_GE(out, 0) << "heading " << x.heading << ", offset " << x.offset;
        EXPECT_LT(out, 8 * 128) << "heading " << x.heading << ", offset " << x.offset;
        EXPECT_EQ(crashed, 0) << "heading " << x.heading << ", offset " << x.offset;
    }
}

}  // namespace
