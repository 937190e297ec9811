// Race order, the laps of a timed race, the finish, the cut-track penalties and the results
// file, on riders whose gate ticks are set by hand.
#include <cstring>
#include <filesystem>

#include "race/race.h"
#include "race/race_fixture.h"
#include "resources/util.h"
#include "support/test_support.h"

namespace {

struct Order : RaceTest {
    // Gives a rider its gate ticks (-1 for a missed gate) and the gates passed.
    void ride(rider* r, const std::vector<int>& ticks) {
        rider_set_gates_passed(r, 0);
        for (size_t i = 0; i < ticks.size(); i++)
            rider_set_gate_time(r, int(i), ticks[i]);
        r->gates_passed = int(ticks.size());
    }
    const race_order_entry* final_entry(int slot) const {
        for (int i = 0; i < race->final_count; i++)
            if (race->final_order[i].slot == slot)
                return &race->final_order[i];
        return nullptr;
    }
    void lap_race(int laps) {
        race->clock.time_limit = 0;
        race->clock.laps = laps;
        w->race.finishing_lap = laps;
    }
};

TEST_F(Order, MoreGatesThenTheEarlierTickThenTheLowerSlot) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    lap_race(5);
    ride(add_rider(4, control_robot), {100, 300, 500});
    ride(add_rider(2, control_robot), {100, 300, 500});
    ride(add_rider(0, control_robot), {90, 290, 600});
    ride(add_rider(7, control_robot), {100, 300, 500, 900});
    add_rider(9, control_robot);  // no gate yet
    race_update_order(race);
    ASSERT_EQ(race->order_count, 5);
    const int slots[5] = {7, 2, 4, 0, 9};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(race->order[i].slot, slots[i]) << i;
    EXPECT_EQ(race->order[4].tick, 0);
    EXPECT_EQ(w->race.leader, race->riders[7]);
    EXPECT_EQ(race->results_final, 0);
}

TEST_F(Order, CutTrackPenalties) {
    make_course(&w->track.timing, 6, {0, 1, 2, 3, 4, 5}, {0, 1, 2, 3, 4, 5});
    lap_race(1);
    w->race.gate_drop_tick = 0;
    // The field's section from gate 1 to gate 4: 3000 and 3300 ticks, a mean of 3150.
    ride(add_rider(0, control_robot), {1000, 2000, 3000, 4000, 5000, 6000});
    ride(add_rider(1, control_robot), {1100, 2100, 3300, 4500, 5400, 6500});
    // Skips gates 2 and 3 and is 3 s faster than the mean there: 3 s + 1 s added.
    ride(add_rider(2, control_robot), {1000, 2000, -1, -1, 2000 + 3150 - 384, 5800});
    // Skips them as well but is slower than the mean and a second: nothing.
    ride(add_rider(3, control_robot), {1000, 2000, -1, -1, 2000 + 3150 + 128 + 10, 7000});
    // Misses the first gate: its section and the field's run from tick 0 (the others took 2000,
    // 2100, 2000 and 2000 ticks to gate 1, a mean of 2025); its own 1 -> 4 is the mean.
    ride(add_rider(4, control_robot), {-1, 1922, 3000, 4000, 1922 + 3150, 6100});
    race_update_order(race);  // the field is the live order
    EXPECT_EQ(expected_section_time(race, 1, 4), 3150);
    EXPECT_EQ(expected_section_time(race, -1, 1), 2025);
    EXPECT_EQ(race_cut_penalty(race, 2), 512);
    EXPECT_EQ(race_cut_penalty(race, 3), 0);
    EXPECT_EQ(race_cut_penalty(race, 4), 2025 + 128 - 1922);
    EXPECT_EQ(race_cut_penalty(race, 0), 0);
    // Without a rider to compare with, a section is expected to take a minute.
    EXPECT_EQ(expected_section_time(race, 1, 30), 60 * 128);

    for (rider* r : race->riders)
        if (r)
            r->finished = 1;
    race_update_order(race);
    ASSERT_EQ(race->results_final, 1);
    EXPECT_EQ(final_entry(2)->tick, 5800 + 512);
    EXPECT_EQ(final_entry(3)->tick, 7000);
    EXPECT_EQ(final_entry(4)->tick, 6100 + 231);
    const int slots[5] = {0, 2, 4, 1, 3};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(race->final_order[i].slot, slots[i]) << i;
}

TEST_F(Order, WholeBestLapsOfPenaltyCostLapsButNeverTheFirst) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    lap_race(5);
    w->race.gate_drop_tick = 0;
    // Laps of 1000 ticks, lap lines at gates 2, 5, 8, 11, 14; gates 12 and 13 skipped.
    ride(add_rider(0, control_robot),
         {300, 600, 1000, 1300, 1600, 2000, 2300, 2600, 3000, 3300, 3600, 4000, -1, -1, 5000});
    // A field rider whose laps take 5745 ticks: the expected 11 -> 14 folds every lap onto the
    // second one, (1000 + 5745) / 2 = 3372, and 3372 + 128 against the rider's 1000 is 2500 ticks
    // of penalty, two and a half best laps.
    std::vector<int> slow;
    for (int g = 0; g < 15; g++)
        slow.push_back(1915 * (g + 1));
    ride(add_rider(1, control_robot), slow);
    // Two laps, the second one cut: a penalty of four of its best laps only takes it back to the
    // first lap.
    ride(add_rider(2, control_robot), {300, 600, 1000, -1, -1, 1500});
    ride(add_rider(3, control_robot), {300, 600, 1000, 1300, 1600, 2000});
    race_update_order(race);
    ASSERT_EQ(race->results_final, 0);
    EXPECT_EQ(expected_section_time(race, 11, 14), 3372);
    EXPECT_EQ(race_cut_penalty(race, 0), 2500);
    for (rider* r : race->riders)
        if (r)
            r->finished = 1;
    const int penalty_2 = race_cut_penalty(race, 2);
    race_update_order(race);
    ASSERT_EQ(race->results_final, 1);
    const race_order_entry* e = final_entry(0);
    EXPECT_EQ(e->gates, 15 - 2 * 3) << "two laps taken";
    EXPECT_EQ(e->tick, 5000 + 500) << "the half lap left as time";
    EXPECT_EQ(race_laps_of(race, e->gates), 3);
    const race_order_entry* g = final_entry(2);
    ASSERT_NE(g, nullptr) << race->final_count;
    ASSERT_GT(penalty_2, 1000);
    EXPECT_EQ(g->gates, 3) << "down to the first lap's gates, no further";
    EXPECT_EQ(g->tick, 1500 + penalty_2 - 500);
}

TEST_F(Order, TimedRaceFinishesOnTheLeadersLapPlusTheLapsPlusOne) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    const int limit = 10 * 60 * 128;
    race->clock = {.start_hold = 640, .time_limit = limit, .laps = 2, .marker_lap = lap_not_fixed, .time_trial = 0};
    w->race.finishing_lap = lap_not_fixed;
    std::vector<int> five_laps;
    for (int g = 0; g < 15; g++)
        five_laps.push_back(2000 + 4500 * g);
    ride(add_rider(0, control_robot), five_laps);
    ride(add_rider(1, control_robot), {3000, 6000, 9000});
    w->race.current_tick = limit / 2 - 1;
    race_update_order(race);
    EXPECT_EQ(race->clock.marker_lap, lap_not_fixed);
    w->race.current_tick = limit / 2;
    race_update_order(race);
    EXPECT_EQ(race->clock.marker_lap, 6) << "the leader's 5 laps + 1";
    w->race.current_tick = limit;
    race_update_order(race);
    EXPECT_EQ(w->race.finishing_lap, 8);
    race_update_order(race);
    EXPECT_EQ(w->race.finishing_lap, 8) << "nobody completed lap 6 before the limit";
    // A gate time that comes in late (online): rider 1 completed lap 6 (its line, gate 17) before 10:00.
    std::vector<int> six_laps;
    for (int g = 0; g < 18; g++)
        six_laps.push_back(1000 + 4200 * g);
    ASSERT_LT(six_laps[17], limit);
    ride(race->riders[1], six_laps);
    race_update_order(race);
    EXPECT_EQ(w->race.finishing_lap, 9);
    race_update_order(race);
    EXPECT_EQ(w->race.finishing_lap, 9);
}

TEST_F(Order, FinalOnlyWhenEveryRiderHasFinished) {
    make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
    lap_race(1);
    ride(add_rider(0, control_local), {100, 200, 300});
    ride(add_rider(1, control_robot), {150, 250});
    race->riders[0]->finished = 1;
    race_update_order(race);
    EXPECT_EQ(race->results_final, 0) << "the robot is still racing";
    ride(race->riders[1], {150, 250, 350});
    race_update_order(race);
    EXPECT_EQ(race->results_final, 1) << "the robot finished after the leader did";
    // Once final, nothing changes.
    ride(race->riders[1], {150, 250, 350, 400});
    race_update_order(race);
    EXPECT_EQ(race->order[0].slot, 0);
}

int64_t fixed_date() { return 1234567890; }

struct Results : Order {
    std::string home;
    void SetUp() override {
        Order::SetUp();
        data_reset_for_tests();
        home = test_home() + "/.local/share/Ruttmore";
        std::filesystem::remove_all(home + "/results.txt");
        std::filesystem::remove_all(home + "/results.txt.tmp");
        make_course(&w->track.timing, 3, {0, 1, 2}, {0, 1, 2});
        w->track.dir = string_intern("fixture");
        lap_race(2);
        w->race.gate_drop_tick = 1920;
        race->calendar_now = fixed_date;
        ride(add_rider(0, control_local, 50, 400, "crf250(2009)"), {2560, 3200, 3840, 4480, 5120, 5760});
        ride(add_rider(1, control_robot, 50, 450, "cr125"), {2600, 3300, 3900, 4600, 5300, 6000});
        ride(add_rider(2, control_robot, 50, 550, "kx125"), {2500, -1, 3700, 4400, 5000, 5600});
        std::strcpy(race->riders[0]->number, "7");
        std::strcpy(race->riders[1]->number, "42");
        std::strcpy(race->riders[2]->number, "5");
        for (rider* r : race->riders)
            if (r)
                r->finished = 1;
    }
    void TearDown() override {
        std::filesystem::remove_all(home + "/results.txt.tmp");
        Order::TearDown();
    }
};

TEST_F(Results, GoldenResultsFile) {
    race_update_order(race);
    ASSERT_EQ(race->results_final, 1);
    const std::string expected =
        "Time=0.00|Laps=2|Track=fixture|Date=1234567890\r\n"
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "   7 | crf250(2009) |    2 |   0:30.000 |    2 |   0:15.000\r\n"
        "   5 |        kx125 |    2 |   0:30.453 |    2 |   0:14.843\r\n"
        "  42 |        cr125 |    2 |   0:31.875 |    2 |   0:16.406\r\n"
        "\r\n"
        "6\r\n"
        "   5.000   10.000   15.000\r\n"
        "  20.000   25.000   30.000\r\n"
        "\r\n"
        "6\r\n"
        "   4.531       -1   13.906\r\n"
        "  19.375   24.062   28.750\r\n"
        "\r\n"
        "6\r\n"
        "   5.312   10.781   15.469\r\n"
        "  20.938   26.406   31.875\r\n";
    EXPECT_EQ(read_file(home + "/results.txt"), expected);
    EXPECT_FALSE(file_exists(home + "/results.txt.tmp"));
}

TEST_F(Results, AFailedWriteIsReportedAndTheResultsStayFinal) {
    write_file(home + "/results.txt", "old results\r\n");
    std::filesystem::create_directories(home + "/results.txt.tmp/blocked");
    console_clear();
    race_update_order(race);
    EXPECT_EQ(race->results_final, 1);
    EXPECT_EQ(read_file(home + "/results.txt"), "old results\r\n") << "the old file is kept";
    bool reported = false;
    for (int i = 0; i < console.next; i++)
        reported = reported || std::strstr(console.lines[i], "Can't write '@results.txt'") != nullptr;
    EXPECT_TRUE(reported);
}

}  // namespace
