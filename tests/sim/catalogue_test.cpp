// The bike catalogue: lookups, per-row invariants, the two torque-curve families, the setup
// display conversions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "sim/bike_catalogue.h"

namespace {

// The order matters as much as the spelling, because the lookup test compares entry i here with
// entry i of the catalogue list. A row added, removed or moved in the catalogue needs the same
// change here.
const char* const expected_names[bike_info_count] = {
    "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
    "rmz250(2008)", "yz250f(2008)", "cr125",        "kx125",        "rm125",        "yz125",
    "125sx",        "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)"};

// Matches "125" anywhere in the name, so "125sx" counts as well as "cr125". The other tests take
// the two-stroke figures from this and not from the row's own flag, which lets them check the flag
// too.
bool is_125(const bike_info* b) { return std::strstr(b->name, "125") != nullptr; }

// The closed-throttle curves, written out from their rules rather than copied.
float closed_expected(bool two_stroke, int i) {
    // Points 0 to 25, which follow no single formula. From point 21 (-9) on, the values equal the
    // four-stroke rule below.
    static const float two_stroke_head[26] = {2,  1,     0,     0,    -1,    -1.2f, -1.4f,
                                              -1.6f, -1.8f, -2,    -2.25f, -2.5f, -2.75f, -3,
                                              -3.33f, -3.67f, -4, -5,    -6,    -7,    -8,
                                              -9,    -10,   -10,   -11,   -11};
    // The integer division gives each value to two neighbouring points: 26 and 27 are -12, 28 and
    // 29 are -13, and point 49 is -23.
    if (two_stroke) return i < 26 ? two_stroke_head[i] : -(12 + (i - 26) / 2);
    if (i < 4) return i == 0 ? 2 : i == 1 ? 1 : 0;
    // Pairs again: points 4 and 5 give -1, 6 and 7 give -2, and 49 gives -23.
    return -(1 + (i - 4) / 2);
}

}  // namespace

TEST(BikeCatalogue, ListOrderAndExactLookup) {
    for (int i = 0; i < bike_info_count; ++i) {
        // An assertion that stops the test, since the next line reads through the pointer.
        ASSERT_NE(bike_info_list[i], nullptr);
        EXPECT_STREQ(bike_info_list[i]->name, expected_names[i]);
        // Compares addresses, so the lookup must return the list's own row and not an equal copy.
        EXPECT_EQ(bike_info_find(expected_names[i]), bike_info_list[i]);
    }
    // The list holds one entry past the count, a null that ends it.
    EXPECT_EQ(bike_info_list[bike_info_count], nullptr);
    // Near misses: no year, wrong case, a trailing space, empty, and a stem without its year. None
    // may match.
    for (const char* miss : {"crf250", "CR125", "cr125 ", "", "yz250f_se"})
        EXPECT_EQ(bike_info_find(miss), nullptr) << miss;
    EXPECT_EQ(bike_info_find(nullptr), nullptr);
}

TEST(BikeCatalogue, FallbackForUnknownNames) {
    // Any name containing "125" gets the cr125 row, even one of another make; the rest, empty and
    // null included, get kx250f(2009).
    struct { const char* name; const char* row; } cases[] = {
        {"kx125(2011)", "cr125"}, {"125", "cr125"},     {"crf250f", "kx250f(2009)"},
        {"honda", "kx250f(2009)"}, {"", "kx250f(2009)"}, {nullptr, "kx250f(2009)"},
    };
    for (auto& c : cases) EXPECT_STREQ(bike_info_fallback(c.name)->name, c.row) << (c.name ? c.name : "NULL");
}

TEST(BikeCatalogue, RowInvariants) {
    for (int i = 0; i < bike_info_count; ++i) {
        const bike_info* b = bike_info_list[i];
        SCOPED_TRACE(b->name);
        bool two = is_125(b);
        EXPECT_EQ(b->two_stroke, two ? 1 : 0);
        EXPECT_FLOAT_EQ(b->frame_mass, two ? 3.65375f : 4.24f);
        EXPECT_FLOAT_EQ(b->fork_mass, two ? 0.7396875f : 0.703125f);
        EXPECT_FLOAT_EQ(b->swingarm_mass, two ? 0.541875f : 0.504375f);
        EXPECT_FLOAT_EQ(b->shift_down_rpm, two ? 9400 : 8000);
        EXPECT_FLOAT_EQ(b->shift_up_rpm, two ? 12000 : 12500);
        EXPECT_FLOAT_EQ(b->engine_inertia, 0.0048828125f);
        // Gears: descending ratios; only cr125 and the four-strokes lack a sixth.
        bool five_speed = !two || std::strcmp(b->name, "cr125") == 0;
        // A missing sixth gear is marked by a ratio of zero or less, so the loop below stops
        // before that slot.
        EXPECT_EQ(b->gear_ratios[5] <= 0, five_speed);
        for (int g = 1; g < (five_speed ? 5 : 6); ++g) EXPECT_LT(b->gear_ratios[g], b->gear_ratios[g - 1]);

        // Torque curves: the closed family exactly, the open one by its shape.
        int peak = 0, zero = -1;
        for (int k = 0; k < torque_curve_points; ++k) {
            EXPECT_FLOAT_EQ(b->torque_closed[k], closed_expected(two, k)) << k;
            // The strict comparison keeps the earliest of equal peaks.
            if (b->torque_open[k] > b->torque_open[peak]) peak = k;
            if (zero < 0 && b->torque_open[k] <= 0) zero = k;
        }
        for (int k = 0; k < 5; ++k) EXPECT_FLOAT_EQ(b->torque_open[k], 5);
        float top = b->torque_open[peak];
        if (two) {
            EXPECT_NEAR(top, 16, 1);
            // Curve points are 500 rpm apart, so 9500 to 11000 rpm means a peak at points 19 to
            // 22.
            EXPECT_GE(peak * 500, 9500);
            EXPECT_LE(peak * 500, 11000);
        } else {
            EXPECT_NEAR(top, 20, 1);
            EXPECT_GE(peak * 500, 7500);
            EXPECT_LE(peak * 500, 9500);
        }
        EXPECT_GE(zero * 500, 12500);
        EXPECT_LE(zero * 500, 14500);
        for (int k = 5; k <= peak; ++k) EXPECT_GT(b->torque_open[k], b->torque_open[k - 1]) << k;
        for (int k = zero; k < torque_curve_points; ++k) EXPECT_LE(b->torque_open[k], 0) << k;
        // Starts one past the zero point because the fall onto it can be large, such as 13.97 to 0
        // in the crf250(2009) curve.
        for (int k = zero + 1; k < torque_curve_points; ++k) {
            float step = b->torque_open[k - 1] - b->torque_open[k];
            EXPECT_TRUE(step == 0 || step == 1) << k;
        }
        EXPECT_FLOAT_EQ(b->torque_open[49], -11);

        // Asset names from the model stem (the name up to '(').
        std::string stem(b->name, std::strcspn(b->name, "("));
        // Built before the stem is changed below: yz250f_se keeps its own texture but shares the
        // yz250f models.
        std::string graphics = "@" + stem + ".png";
        if (stem == "yz250f_se") stem = "yz250f";
        EXPECT_EQ(std::string(b->frame_model), "@" + stem + "_frame.km");
        EXPECT_EQ(std::string(b->fork_upper_model), "@" + stem + "_fork_upper.km");
        EXPECT_EQ(std::string(b->fork_lower_model), "@" + stem + "_fork_lower.km");
        EXPECT_EQ(std::string(b->swingarm_model), "@" + stem + "_swingarm.km");
        EXPECT_EQ(std::string(b->side_plates_model), "@" + stem + "_side_plates.km");
        EXPECT_EQ(std::string(b->front_plate_model), "@" + stem + "_front_plate.km");
        EXPECT_EQ(std::string(b->bike_texture), graphics);
        EXPECT_STREQ(b->rider_shape, "@generic_rider.shp");
        EXPECT_STREQ(b->rear_wheel_shape, "@rear_wheel.shp");
        EXPECT_EQ(b->bone_points, bike_info_list[0]->bone_points);
        EXPECT_FLOAT_EQ(b->bone_points[4][1], -2.208f);
        EXPECT_LT(b->grip_points[0][0], 0);
        EXPECT_GT(b->grip_points[1][0], 0);
        for (int w : b->reserved) EXPECT_EQ(w, 0);
    }
}

TEST(BikeCatalogue, GivenCurvesAndGearing) {
    const bike_info* crf = bike_info_find("crf250(2009)");
    const bike_info* cr = bike_info_find("cr125");
    const bike_info* rm = bike_info_find("rm125");
    // The free-rev ceilings sit where these curves reach zero.
    EXPECT_FLOAT_EQ(crf->torque_open[27], 13.97f);
    // Point 28 is 14000 rpm, above the row's 13250 limit; the cr125 curve reaches zero at 13000,
    // above its 12750.
    EXPECT_FLOAT_EQ(crf->torque_open[28], 0);
    EXPECT_FLOAT_EQ(crf->torque_open[17], 20.39f);
    EXPECT_FLOAT_EQ(cr->torque_open[25], 2.10085f);
    EXPECT_FLOAT_EQ(cr->torque_open[26], 0);
    EXPECT_FLOAT_EQ(cr->torque_open[10], 9.4538f);
    EXPECT_FLOAT_EQ(rm->limit_rpm, 13750);
    EXPECT_FLOAT_EQ(cr->limit_rpm, 12750);
    EXPECT_FLOAT_EQ(crf->limit_rpm, 13250);
    EXPECT_FLOAT_EQ(bike_countershaft_teeth(rm), 12);
    EXPECT_FLOAT_EQ(bike_rear_sprocket_teeth(rm), 50);
    EXPECT_FLOAT_EQ(rm->gear_ratios[5], 0.95f);
    EXPECT_FLOAT_EQ(bike_info_find("kx250f(2007)")->primary_ratio, 3.35f);
}

TEST(BikeCatalogue, DisplayConversionsClampTheFraction) {
    const bike_info* b = bike_info_list[0];
    using conv = float (*)(const bike_info*, float);
    // Each pair is the value shown at fraction 0 and at fraction 1. Fork preload, for example,
    // runs from 0 to about 25.4, and oil level from about 127 down to 76.2.
    struct { conv f; double lo, hi; } cases[] = {
        {bike_fork_spring_rate_display, 510.6964 * 0.0007440819724087572, 698.8477 * 0.0007440819724087572},
        {bike_shock_spring_rate_display, 2217.4976 * 0.0014881639448175144, 4031.814 * 0.0014881639448175144},
        {bike_fork_preload_display, 0, 0.0833333 * 304.8},
        {bike_shock_preload_display, 0, 0.0275 * 304.8},
        {bike_fork_oil_level_display, 0.416667 * 304.8, 0.25 * 304.8},  // runs downward
    };
    for (auto& c : cases) {
        EXPECT_NEAR(c.f(b, -1), c.lo, 1e-3);
        EXPECT_NEAR(c.f(b, 0), c.lo, 1e-3);
        // The midpoint shows that the scale is linear: oil level at one half is about 101.6.
        EXPECT_NEAR(c.f(b, 0.5f), (c.lo + c.hi) / 2, 1e-3);
        EXPECT_NEAR(c.f(b, 1), c.hi, 1e-3);
        EXPECT_NEAR(c.f(b, 2), c.hi, 1e-3);
        // NaN fails every ordered comparison, so a clamp that only tests for below 0 and above 1
        // would let it through. It must give the fraction 0 value.
        EXPECT_NEAR(c.f(b, NAN), c.lo, 1e-3);
    }
}
