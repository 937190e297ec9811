// The sim_run script reader: a good script comes back sorted by tick with its comments gone, and
// every kind of bad line is refused up front with the line number and the reason.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sim/sim_script.h"

namespace {

// Passes the size along with the pointer, so a NUL inside the text reaches the parser. Only a
// return of exactly 1 counts as success.
bool parse(const std::string& text, int riders, std::vector<sim_script_entry>* out, std::string* error) {
    return sim_script_parse(text.data(), text.size(), riders, out, error) == 1;
}

}  // namespace

// The lines are given out of order, with two at tick 0 and two at tick 20, so an unstable sort
// could swap them. They also mix tabs, leading spaces, a CRLF ending and a trailing comment.
TEST(SimScript, GoodScriptIsSortedByTickKeepingTheOrderOfOneTick) {
    const std::string text =
        "# launch\n"
        "\n"
        "  20 * steer -0.3   # into the turn\r\n"
        "0 1 gear 2\n"
        "0\t*\tthrottle\t1\n"
        "20 0 lean 1e-1\n"
        "5 0 arcade 1";  // no newline at the end
    std::vector<sim_script_entry> e;
    std::string error;
    ASSERT_TRUE(parse(text, 2, &e, &error)) << error;
    ASSERT_EQ(e.size(), 5u);
    const struct {
        int tick, rider;
        sim_control control;
        float value;
    } expected[] = {{0, 1, control_gear, 2}, {0, -1, control_throttle, 1}, {5, 0, control_arcade, 1},
                    {20, -1, control_steer, -0.3f}, {20, 0, control_lean, 0.1f}};
    // A rider written as * comes back as -1. Values are compared exactly, so -0.3 and 1e-1 must be
    // read to the same floats as the literals -0.3f and 0.1f.
    for (size_t i = 0; i < e.size(); i++) {
        EXPECT_EQ(e[i].tick, expected[i].tick) << i;
        EXPECT_EQ(e[i].rider, expected[i].rider) << i;
        EXPECT_EQ(e[i].control, expected[i].control) << i;
        EXPECT_EQ(e[i].value, expected[i].value) << i;
    }
    // An empty script is valid, and e still holds the five entries from above, so this also shows
    // that the parser clears the list first.
    EXPECT_TRUE(parse("", 1, &e, &error));
    EXPECT_TRUE(e.empty());
}

// Messages are compared whole, so a change to their wording, to a control's range or to the list
// of controls has to be made here too.
TEST(SimScript, BadLinesAreRefusedWithTheLineAndTheReason) {
    const struct {
        const char* text;
        const char* message;  // the whole message
    } cases[] = {
        {"0 * throttle\n", "line 1: expected TICK RIDER CONTROL VALUE"},
        {"0 * throttle 1 2\n", "line 1: expected TICK RIDER CONTROL VALUE"},
        {"# fine\n0 * throttle nan\n", "line 2: throttle takes a value from 0 to 1, not 'nan'"},
        {"0 * throttle inf\n", "line 1: throttle takes a value from 0 to 1, not 'inf'"},
        {"0 * throttle 0,5\n", "line 1: throttle takes a value from 0 to 1, not '0,5'"},
        {"0 * throttle 1.5\n", "line 1: throttle takes a value from 0 to 1, not '1.5'"},
        {"0 * steer -1.01\n", "line 1: steer takes a value from -1 to 1, not '-1.01'"},
        {"0 * gear 2.5\n", "line 1: gear takes a whole number from 1 to 6, not '2.5'"},
        {"0 * gear 0\n", "line 1: gear takes a whole number from 1 to 6, not '0'"},
        {"0 * arcade 0.5\n", "line 1: arcade takes 0 or 1, not '0.5'"},
        {"5 0 turbo 1\n", "line 1: unknown control 'turbo' (the controls are throttle, clutch, front_brake, "
                          "rear_brake, steer, sit_dab, back_up, lean, gear, auto_shift, dab_when_stopped, arcade)"},
        {"-1 * throttle 1\n", "line 1: the tick '-1' is not a whole number from 0"},
        {"1.5 * throttle 1\n", "line 1: the tick '1.5' is not a whole number from 0"},
        {"1e3 * throttle 1\n", "line 1: the tick '1e3' is not a whole number from 0"},
        {"99999999999 * throttle 1\n", "line 1: the tick '99999999999' is not a whole number from 0"},
        {"0 -1 throttle 1\n", "line 1: the rider '-1' is not * or a rider index from 0 to 1 (the run has 2 riders)"},
        {"0 2 throttle 1\n", "line 1: the rider '2' is not * or a rider index from 0 to 1 (the run has 2 riders)"},
        {"0 x throttle 1\n", "line 1: the rider 'x' is not * or a rider index from 0 to 1 (the run has 2 riders)"},
        {"0 * thr\x01ottle 1\n", "line 1: unknown control 'thr?ottle' (the controls are throttle, clutch, "
                                 "front_brake, rear_brake, steer, sit_dab, back_up, lean, gear, auto_shift, "
                                 "dab_when_stopped, arcade)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The list starts with one entry so that the final check proves a refused script leaves it
        // empty, rather than it having been empty all along.
        std::vector<sim_script_entry> e = {{.tick = 1, .rider = 0, .control = control_clutch, .value = 1}};
        std::string error;
        // Two riders make 0 and 1 the valid indices, as the rider messages say.
        EXPECT_FALSE(parse(c.text, 2, &e, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_TRUE(e.empty());
    }
    // A NUL byte is a byte like any other, not the end of the script.
    const std::string with_nul("0 * throttle 1\n0 * clutch \0\n", 28);
    // The length of 28 is spelled out (15 bytes for the first line, 13 for the second) because a
    // string built from the literal alone would end at the NUL.
    std::vector<sim_script_entry> e;
    std::string error;
    EXPECT_FALSE(parse(with_nul, 1, &e, &error));
    // The NUL is shown as '?', as is the \x01 in the table above, so the message stays printable.
    EXPECT_EQ(error, "line 2: clutch takes a value from 0 to 1, not '?'");
}

TEST(SimScript, NumbersAreWholeTexts) {
    float f = 7;
    // The whole text has to be a finite number: spaces at either end, a decimal comma and an
    // unfinished exponent are refused. So is 1e39, which is beyond the largest float, about
    // 3.4e38.
    for (const char* bad : {"", " 1", "1 ", "1,5", "0x", "nan", "-inf", "1e39", "--1", "1e"}) {
        EXPECT_EQ(sim_parse_float(bad, &f), 0) << bad;
    }
    // The 7 set at the start is still there, so a refused text leaves the output untouched.
    EXPECT_EQ(f, 7);
    EXPECT_EQ(sim_parse_float("-2.5e-1", &f), 1);
    EXPECT_EQ(f, -0.25f);
    long long n = 7;
    // The last text has twenty digits, more than a long long can hold, and must be refused rather
    // than wrapped or clamped. A leading plus sign is refused as well.
    for (const char* bad : {"", "+1", "1.0", "1e3", "-", " 3", "99999999999999999999"})
        EXPECT_EQ(sim_parse_int(bad, -100, 100, &n), 0) << bad;
    EXPECT_EQ(sim_parse_int("101", -100, 100, &n), 0);
    EXPECT_EQ(n, 7);
    // The limits are inclusive: -100 is accepted, while 101 just above was one too many.
    EXPECT_EQ(sim_parse_int("-100", -100, 100, &n), 1);
    EXPECT_EQ(n, -100);
}
