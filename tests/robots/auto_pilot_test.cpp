// The auto pilot's parts on flat test ground: speed control, launch, turn radius, following a
// rider ahead, box overlap and line progress as tables; finite controls for a bike at rest and
// upright and for one-point lines; the cost type by the lead; personalities by name; the start,
// a pick's tie and a robot without lines; recovery with a jammed bike and a target off the nose.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "race/race_fixture.h"
#include "race/gates.h"
#include "race/lines.h"
#include "race/roster.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "support/test_support.h"

namespace {

struct AutoPilotTest : RaceTest {
    // A robot of personality p at rest at (x, 500) facing +x, the race clock past the start.
    rider* robot(int slot, int p = 1, float x = 50.0f) {
        rider* r = add_rider(slot, control_robot, x, 500.0f);
        r->personality_index = p;
        return r;
    }
    void past_start() {
        w->race.gate_drop_tick = 14 * 128;
        w->race.current_tick = w->race.gate_drop_tick + 6 * 128;
    }
    // A robot at rest facing +x on a course of three gates, the start behind it.
    rider* driving_robot() {
        make_course(&w->track.timing, 3, {0, 1}, {2});
        rider* r = robot(0);
        past_start();
        r->start_timer = 1.0f;
        return r;
    }
    void line_of(rider* r, std::initializer_list<line_point> points) {
        r->robot_line.count = 0;
        for (const line_point& p : points)
            ASSERT_TRUE(growable_array_append(&r->robot_line, &p));
    }
    // A line of n points along +x from x0 every step ft at speed s.
    recorded_line* pool_line(int block, int slot, int n, float x0, float step, float s, int id) {
        recorded_line* line = line_pool_line(&w->track.timing, block, slot);
        line->points = static_cast<line_point*>(calloc(size_t(n), sizeof(line_point)));
        for (int k = 0; k < n; k++)
            line->points[k] = {x0 + step * float(k), 0.0f, 500.0f, s, 0.0f};
        line->point_count = n;
        line->id = id;
        return line;
    }
};

vec3 frame_pos(const rider* r) {
    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
    return {float(p[0]), float(p[1]), float(p[2])};
}

TEST_F(AutoPilotTest, SpeedControlTable) {
    rider* r = robot(0);
    const float down = r->info.shift_down_rpm;
    struct row {
        float v, target;
        int gear;
        float rpm;
        float throttle, brake, clutch;
    } rows[] = {
        {10.0f, 20.0f, 2, 0.0f, 1.0f, 0.0f, 1.0f},       // well below: full throttle
        {19.5f, 20.0f, 2, 0.0f, 0.5f, 0.0f, 1.0f},       // within a ft/s: the difference
        {20.25f, 20.0f, 2, 0.0f, 0.0f, 0.25f, 1.0f},     // above: braking by the excess
        {25.0f, 20.0f, 2, 0.0f, 0.0f, 1.0f, 1.0f},       // at most full brakes
        {10.0f, 20.0f, 0, down - 500.0f, 1.0f, 0.0f, 0.5f},  // first gear slips the clutch
        {10.0f, 20.0f, 0, down - 1500.0f, 1.0f, 0.0f, 0.125f},  // but never out on the throttle
        {25.0f, 20.0f, 0, down - 1500.0f, 0.0f, 1.0f, 0.0f},    // off it, it may be
        {10.0f, 20.0f, 0, down + 10.0f, 1.0f, 0.0f, 1.0f},
        {0.0f, NAN, 2, 0.0f, 0.0f, 0.0f, 1.0f},          // a NaN target is a stop, not a NaN
    };
    for (const row& x : rows) {
        r->rear_contact.depth = 0.1f;
        r->gear = x.gear;
        r->engine_speed = x.rpm * 2.0f * pi_f / 60.0f;
        auto_pilot_speed_control(r, x.v, x.target);
        EXPECT_NEAR(r->throttle, x.throttle, 1e-4f) << x.v << " toward " << x.target << " gear " << x.gear;
        EXPECT_NEAR(r->front_brake_input, x.brake, 1e-4f) << x.v;
        EXPECT_NEAR(r->rear_brake_input, x.brake, 1e-4f) << x.v;
        EXPECT_NEAR(r->clutch, x.clutch, 1e-3f) << x.v << " rpm " << x.rpm;
    }
    // In the air, level: throttle off, the clutch nearly out, no brakes.
    r->rear_contact.depth = 0.0f;
    auto_pilot_speed_control(r, 30.0f, 10.0f);
    EXPECT_EQ(r->throttle, 0.0f);
    EXPECT_EQ(r->clutch, 0.125f);
    EXPECT_EQ(r->rear_brake_input, 0.0f);
    // Nose down and pitching further down fast: throttle to lift it.
    dBodySetAngularVel(r->bodies[body_frame], 0.0, 0.0, -2.0);  // about the bike's own x axis, nose down
    const dReal* fw = dBodyGetPosition(r->bodies[body_front_wheel]);
    dBodySetPosition(r->bodies[body_front_wheel], fw[0], fw[1] - 2.0, fw[2]);
    auto_pilot_speed_control(r, 30.0f, 10.0f);
    EXPECT_EQ(r->throttle, 1.0f);
}

TEST_F(AutoPilotTest, LaunchTable) {
    rider* r = robot(0);
    struct row {
        float t;
        int auto_shift, gear;
        float clutch, sit;
    } rows[] = {
        {-0.1f, 0, 1, 0.0f, 1.0f}, {0.0f, 0, 1, 0.0f, 1.0f},  {0.1f, 0, 1, 0.4f, 0.6f},
        {0.2f, 1, -1, 0.8f, 0.2f}, {0.25f, 1, -1, 1.0f, 0.0f}, {1.5f, 1, -1, 1.0f, 0.0f},
    };
    for (const row& x : rows) {
        r->gear = 3;
        auto_pilot_launch(r, x.t);
        EXPECT_EQ(rider_auto_shift(r), x.auto_shift) << x.t;
        EXPECT_EQ(r->gear, x.gear < 0 ? 3 : x.gear) << x.t;
        EXPECT_NEAR(r->clutch, x.clutch, 1e-6f) << x.t;
        EXPECT_NEAR(r->sit_dab, x.sit, 1e-6f) << x.t;
        EXPECT_EQ(r->throttle, 1.0f);
        EXPECT_EQ(r->front_brake_input + r->rear_brake_input + r->steer, 0.0f);
    }
}

TEST(AutoPilot, TurnRadiusTable) {
    const motion_axes axes = motion_axes_of({0.0f, 0.0f, -10.0f});  // moving along -z; side +x
    ASSERT_FLOAT_EQ(axes.side.x, 1.0f);
    struct row {
        float w, side, ahead, radius;
    } rows[] = {
        {0.0f, 10.0f, 10.0f, 30.0f},       // no turn: the target pushed out to three times
        {20.0f, 20.0f, 20.0f, 20.0f},      // a target on the current turn keeps it
        {0.0f, -10.0f, 10.0f, -30.0f},     // to the left: negative
        {5.0f, 3.0f, 0.0f, 10.0f},         // beside (f <= 0): +-10 by the side
        {5.0f, -3.0f, -40.0f, -10.0f},     // behind
        {1e6f, 0.0f, 50.0f, 0.0f},         // straight ahead of a straight path: very large
    };
    for (const row& x : rows) {
        const float r = auto_pilot_turn_radius(x.w, axes, {0, 0, 0}, {x.side, 0.0f, -x.ahead});
        EXPECT_TRUE(std::isfinite(r)) << x.w;
        if (x.radius == 0.0f)
            EXPECT_GT(std::fabs(r), 1e5f) << x.w;
        else
            EXPECT_NEAR(r, x.radius, 1e-3f * std::fabs(x.radius)) << x.w << " " << x.side << " " << x.ahead;
    }
    // A target on the frame itself is beside it (f = 0), not a division by zero.
    EXPECT_EQ(auto_pilot_turn_radius(0.0f, axes, {1, 2, 3}, {1, 2, 3}), 10.0f);
}

TEST(AutoPilot, BoxCornersAndOverlap) {
    const motion_axes along_x = motion_axes_of({10.0f, 0.0f, 0.0f});  // back -x, side -z... to the right
    vec3 c[4];
    box_corners(c, {100, 0, 50}, along_x, -2.0f, -14.0f, 2.0f, 4.0f);
    // Corner 0 is (a, b): 2 ft to the left and 14 ft ahead.
    EXPECT_FLOAT_EQ(c[0].x, 114.0f);
    EXPECT_FLOAT_EQ(c[0].z, 50.0f + 2.0f * along_x.side.z * -1.0f);
    EXPECT_FLOAT_EQ(c[2].x, 96.0f);
    const motion_axes along_z = motion_axes_of({0.0f, 0.0f, -10.0f});
    struct row {
        vec3 centre;
        const motion_axes* axes;
        bool overlap;
    } rows[] = {
        {{108, 0, 50}, &along_z, true},    // crossing its path ahead
        {{160, 0, 50}, &along_z, false},   // crossing far ahead
        {{100, 0, 80}, &along_z, false},   // off to the side
        {{104, 0, 50}, &along_x, true},    // just ahead on the same heading
        {{103, 0, 53}, &along_x, true},    // beside and a little ahead
        {{100, 0, 56}, &along_x, false},   // alongside with room between
    };
    for (const row& x : rows) {
        vec3 o[4];
        box_corners(o, x.centre, *x.axes, -2.0f, -14.0f, 2.0f, 4.0f);
        EXPECT_EQ(boxes_overlap(c, o), x.overlap) << x.centre.x << " " << x.centre.z;
        EXPECT_EQ(boxes_overlap(o, c), x.overlap);
    }
}

TEST_F(AutoPilotTest, FollowSpeedTable) {
    rider* r = robot(0, 1, 50.0f);
    rider* other = robot(1, 1, 50.0f);
    past_start();
    w->race.current_tick = w->race.gate_drop_tick + 10 * 128;  // full weight: gap 20 ft, 0.75 of its speed
    const motion_axes axes = motion_axes_of({30.0f, 0.0f, 0.0f});
    struct row {
        float ahead, other_speed, s, expect;
        bool cleared;
    } rows[] = {
        {8.0f, 20.0f, 30.0f, 15.0f, false},   // close behind: 0.75 of its speed
        {8.0f, 50.0f, 30.0f, 30.0f, false},   // close but faster: no lower than the target
        {8.0f, -20.0f, 30.0f, 0.0f, false},   // coming back toward us: stop
        {30.0f, 10.0f, 30.0f, 10.0f, true},   // closing fast: down to its speed, lines no longer clean
        {100.0f, 10.0f, 30.0f, 30.0f, false}, // far enough to brake later
    };
    for (const row& x : rows) {
        move_rider(other, 50.0f + x.ahead - frame_pos(other).x, 0.0f, 0.0f);
        set_velocity(other, x.other_speed, 0.0f, 0.0f);
        r->followed_line_ids[2] = 7;
        const float s = auto_pilot_follow_speed(race, r, 1e6f, axes, 30.0f, x.s, other);
        EXPECT_NEAR(s, x.expect, 1e-3f) << x.ahead << " ft ahead at " << x.other_speed;
        EXPECT_EQ(r->followed_line_ids[2] == 0, x.cleared) << x.ahead;
    }
}

TEST_F(AutoPilotTest, LineProgressTable) {
    rider* r = robot(0);
    const float x0 = frame_pos(r).x;
    // Points along the bike's heading (+x) at these offsets from the frame.
    auto put = [&](std::initializer_list<float> offsets) {
        r->robot_line.count = 0;
        for (float d : offsets) {
            const line_point p = {x0 + d, 0.0f, 500.0f, 30.0f, 0.0f};
            ASSERT_TRUE(growable_array_append(&r->robot_line, &p));
        }
    };
    struct row {
        std::initializer_list<float> offsets;
        int target;
        float progress;
    } rows[] = {
        // Half way from point 1 to point 2 reads 2.5: the index after the point passed, plus the
        // fraction (the gates' judging reads points f - 1 and f around the frame).
        {{-10, -5, 5, 15}, 3, 2.5f},
        {{-10, -5, 5, 15}, 2, 2.0f},   // the point just before the target already behind
        {{-10, -2, 6, 15}, 3, 2.25f},
        {{5, 10, 15}, 3, 0.0f},        // everything ahead
        {{-10, -5}, 0, 0.0f},          // no target yet
    };
    for (const row& x : rows) {
        put(x.offsets);
        r->target_index = x.target;
        EXPECT_NEAR(auto_pilot_line_progress(r), x.progress, 1e-4f) << x.target;
    }
}

TEST_F(AutoPilotTest, AtRestUprightAndOnShortLinesTheControlsStayFinite) {
    make_course(&w->track.timing, 3, {0, 1}, {2});
    rider* r = robot(0);
    past_start();
    r->start_timer = 1.0f;
    r->last_progress_tick = w->race.current_tick;
    ASSERT_EQ(body_lean_angle(r->bodies[body_frame]), 0.0f) << "upright";
    const float x0 = frame_pos(r).x;
    // One-, two- and three-point lines, on the ground and in the air, with the bike at rest.
    for (int n = 1; n <= 3; n++)
        for (float speed : {30.0f, -30.0f, 0.0f}) {
            r->robot_line.count = 0;
            r->target_index = 0;
            r->section_counter = 1;
            for (int k = 0; k < n; k++) {
                const line_point p = {x0 + 20.0f * float(k + 1), 0.0f, 500.0f, speed, 0.0f};
                ASSERT_TRUE(growable_array_append(&r->robot_line, &p));
            }
            for (int t = 0; t < 3; t++) {
                EXPECT_EQ(auto_pilot_step(race, r), 0) << n << " points at " << speed;
                for (float c : {r->throttle, r->clutch, r->steer, r->front_brake_input, r->rear_brake_input,
                                r->sit_dab, r->throttle_slew})
                    EXPECT_TRUE(std::isfinite(c)) << n << " points at " << speed;
            }
        }
    // The drive itself on a point exactly at the frame and with no speed anywhere.
    line_of(r, {{x0, 0, 500, 0, 0}, {x0, 0, 500, 0, 0}, {x0, 0, 500, 0, 0}});
    r->target_index = 1;
    r->recovery_counter = 0;
    r->gates_passed = 1;
    auto_pilot_drive(race, r);
    EXPECT_TRUE(std::isfinite(r->steer) && std::isfinite(r->throttle) && std::isfinite(r->throttle_slew));
    // A picked one-point line is appended and blended without reading past it.
    pool_line(0, 0, 1, x0 + 30.0f, 10.0f, 30.0f, 5);
    r->robot_line.count = 0;
    r->target_index = 0;
    r->section_counter = 0;
    EXPECT_EQ(auto_pilot_step(race, r), 0);
    EXPECT_EQ(r->followed_line_ids[0], 5);
    EXPECT_EQ(r->robot_line.count, 6) << "the first point five times, then the line";
}

TEST_F(AutoPilotTest, RecoveryDragsAJammedBikeAndSlowsForATargetOffTheNose) {
    rider* r = driving_robot();
    const vec3 at = frame_pos(r);
    const int now = w->race.current_tick;
    // The bike faces +x; the target lies 40 ft away (out of the recovery's reach), ahead or beside.
    struct recovery_case {
        const char* what;
        float ahead, beside, speed, since;
        bool dragged, braking;
    } cases[] = {
        {"ahead, at rest, just stopped", 40.0f, 0.0f, 0.0f, 2.0f, false, false},
        {"ahead, at rest on the throttle for 5 s: jammed", 40.0f, 0.0f, 0.0f, 5.0f, true, false},
        {"ahead, riding at 12 ft/s", 40.0f, 0.0f, 12.0f, 5.0f, false, false},
        {"beside, riding at 15 ft/s", 0.0f, 40.0f, 15.0f, 5.0f, false, true},
        {"beside, riding at 4 ft/s", 0.0f, 40.0f, 4.0f, 2.0f, false, false},
    };
    for (const recovery_case& c : cases) {
        line_of(r, {{at.x, 0, 500, 30, 0}, {at.x + c.ahead, 0, 500 + c.beside, 30, 0},
                    {at.x + c.ahead + 10, 0, 500 + c.beside, 30, 0}});
        r->target_index = 1;
        r->recovery_counter = 3;
        r->section_counter = 1;
        r->last_progress_tick = now - int(c.since * 128.0f);
        r->rear_contact.depth = 0.1f;
        r->front_contact.depth = 0.1f;
        dBodySetLinearVel(r->bodies[body_frame], c.speed, 0.0, 0.0);
        ASSERT_EQ(auto_pilot_step(race, r), 0) << c.what;
        EXPECT_EQ(r->recovery_counter, 3) << c.what;
        if (c.dragged) {
            EXPECT_EQ(r->throttle, 0.0f) << c.what;
            EXPECT_EQ(r->clutch, 0.0f) << c.what;
            EXPECT_EQ(r->front_brake_input + r->rear_brake_input, 0.0f) << c.what;
        } else if (c.braking) {
            EXPECT_EQ(r->throttle, 0.0f) << c.what;
            EXPECT_GT(r->front_brake_input, 0.5f) << c.what;
        } else {
            EXPECT_GT(r->throttle, 0.5f) << c.what;
            EXPECT_EQ(r->front_brake_input, 0.0f) << c.what;
        }
    }
}

TEST_F(AutoPilotTest, AReturningTargetIsWaitedForWithinAWideningReach) {
    rider* r = driving_robot();
    const vec3 at = frame_pos(r);
    const int now = w->race.current_tick;
    // The bike faces +x; the line comes back toward it along -x, its target 12 ft ahead.
    struct wait_case {
        float waited;
        int target;
    } cases[] = {{0.0f, 1}, {0.5f, 1}, {1.0f, 2}};
    for (const wait_case& c : cases) {
        line_of(r, {{at.x + 30, 0, 500, 30, 0}, {at.x + 12, 0, 500, 30, 0}, {at.x - 6, 0, 500, 30, 0},
                    {at.x - 24, 0, 500, 30, 0}});
        r->target_index = 1;
        r->recovery_counter = 0;
        r->section_counter = 1;
        r->last_progress_tick = now - int(c.waited * 128.0f);
        auto_pilot_step(race, r);
        EXPECT_EQ(r->target_index, c.target) << "after waiting " << c.waited << " s";
    }
}

TEST_F(AutoPilotTest, TheLeadPicksTheCostType) {
    rider* r = robot(0, 2);  // kestle: type 2 within 10 s of the second, type 1 beyond
    rider* second = robot(1, 1, 10.0f);
    race->order_count = 2;
    race->order[0] = {0, 1, 1000};
    race->order[1] = {1, 1, 0};
    rider_set_gate_time(r, 0, 1000);
    r->gates_passed = 1;
    second->gates_passed = 1;
    struct row {
        int personality;
        float lead;
        int type;
    } rows[] = {
        {2, 12.0f, 1}, {2, 8.0f, 2}, {3, 12.0f, 0}, {3, 8.0f, 1}, {1, 12.0f, 0}, {4, 8.0f, 3},
    };
    for (const row& x : rows) {
        r->personality_index = x.personality;
        rider_set_gate_time(second, 0, 1000 + int(x.lead * 128.0f));
        EXPECT_EQ(auto_pilot_cost_type(race, r), x.type) << auto_pilot_personalities[x.personality].name << " " << x.lead;
    }
    // Not leading: the near type.
    race->order[0].slot = 1;
    race->order[1].slot = 0;
    r->personality_index = 2;
    EXPECT_EQ(auto_pilot_cost_type(race, r), 2);
}

TEST_F(AutoPilotTest, PersonalitiesByName) {
    rider* r = robot(0, 0);
    for (int i = 1; i < 5; i++) {
        EXPECT_STREQ(auto_pilot_personalities[i].name, personality_names[i]);
        rider_set_personality(r, personality_names[i]);
        EXPECT_EQ(r->personality_index, i);
    }
    temp_dir dir;
    const std::string log = dir / "log.txt";
    setenv("VEXO_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();
    for (const char* name : {"nobody", "empty", "Kestle"}) {
        r->personality_index = 3;
        rider_set_personality(r, name);
        EXPECT_EQ(r->personality_index, 1) << name;
        EXPECT_NE(read_file(log).find(std::string("auto pilot personality '") + name + "' not found"),
                  std::string::npos)
            << name;
    }
    log_reset_for_tests();
    unsetenv("VEXO_LOGFILE");
}

TEST_F(AutoPilotTest, AHumanIsLeftAloneAndARobotWithoutLinesHoldsStill) {
    rider* human = robot(0, 0);
    human->throttle = 0.5f;
    const uint8_t options = human->rider_options;
    EXPECT_EQ(auto_pilot_step(race, human), 0);
    EXPECT_EQ(human->rider_options, options);
    EXPECT_EQ(human->throttle, 0.5f);

    rider* r = robot(1, 1, 80.0f);
    past_start();
    r->throttle = 0.7f;
    EXPECT_EQ(auto_pilot_step(race, r), 0);
    EXPECT_EQ(r->throttle, 0.0f);
    EXPECT_EQ(r->front_brake_input, 1.0f);
    EXPECT_EQ(r->rear_brake_input, 1.0f);
    EXPECT_EQ(r->sit_dab, 1.0f);
    EXPECT_EQ(r->rider_options & 0x3e, 0x3e) << "the assists on";
    EXPECT_TRUE(r->rider_options & option_dab_when_stopped) << "a foot down when slow";
}

TEST_F(AutoPilotTest, PickingTiesTakeTheLowerSlotAndTheFirstPickWaitsThirtySeconds) {
    make_course(&w->track.timing, 3, {0, 1}, {2});
    rider* r = robot(0);
    const float x0 = frame_pos(r).x;
    line_pool_set_last_picked(&w->track.timing, -1000000);
    pool_line(0, 2, 8, x0 + 5.0f, 8.0f, 30.0f, 11);
    pool_line(0, 3, 8, x0 + 5.0f, 8.0f, 30.0f, 12);
    w->race.current_tick = 10;
    auto_pilot_pick(race, r);
    EXPECT_EQ(r->followed_line_ids[0], 11);
    EXPECT_EQ(r->section_counter, 1);
    EXPECT_EQ(r->last_progress_tick, 30 * 128);
    EXPECT_EQ(r->robot_line.count, 5 + 8);
    // The target is the first point more than 10 ft from the first.
    EXPECT_EQ(r->target_index, 7);
    // Both lines end together, so both were stamped as picked now.
    EXPECT_EQ(line_pool_line(&w->track.timing, 0, 3)->last_picked_tick, 10);
}

TEST_F(AutoPilotTest, TheStartRevsInTheGateAndLaunchesAfterTheDrop) {
    make_course(&w->track.timing, 3, {0, 1}, {2});
    rider* r = robot(0, 1);  // reaction 0.2 to 0.4 s
    const float x0 = frame_pos(r).x;
    pool_line(0, 0, 40, x0 + 5.0f, 8.0f, 30.0f, 1);
    race->clock.start_hold = 640;
    w->race.gate_drop_tick = 14 * 128;
    bool revved = false, blipped_off = false, launched_early = false;
    float first_clutch = -1.0f;
    for (int t = 0; t < w->race.gate_drop_tick + 128; t++) {
        w->race.current_tick = t;
        EXPECT_EQ(auto_pilot_step(race, r), 0);
        if (t < w->race.gate_drop_tick) {
            EXPECT_EQ(r->front_brake_input, 1.0f) << t;
            EXPECT_EQ(r->clutch, 0.0f) << t;
            EXPECT_EQ(r->gear, 1) << "held in second gear";
            if (t < 640) {
                revved |= r->throttle == 1.0f;
                blipped_off |= r->throttle == 0.0f;
            }
            launched_early |= r->clutch > 0.0f;
        } else if (r->clutch > 0.0f && first_clutch < 0.0f) {
            first_clutch = float(t - w->race.gate_drop_tick) * tick_length;
        }
    }
    EXPECT_TRUE(revved && blipped_off) << "the engine blipped in the gate";
    EXPECT_FALSE(launched_early);
    EXPECT_GE(first_clutch, 0.2f);
    EXPECT_LE(first_clutch, 0.41f);
}

}  // namespace
