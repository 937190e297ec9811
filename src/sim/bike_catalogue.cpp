// The bike catalogue: 18 rows built at compile time from the values all bikes share and the few
// that differ per model.
#include "sim/bike_catalogue.h"

#include <cstring>

namespace {

using torque_curve = float[torque_curve_points];

// Rest points of the rider body model's bones: hands, shoulders, feet, knees, pelvis centre.
constexpr float bone_table[bone_point_count][3] = {
    {-1.456f, 0.875f, 0.01f}, {1.456f, 0.875f, 0.01f},  {-0.556f, 0.875f, 0.01f},
    {0.556f, 0.875f, 0.01f},  {-0.269f, -2.208f, 0.01f}, {0.269f, -2.208f, 0.01f},
    {-0.269f, -0.88f, 0.01f}, {0.269f, -0.88f, 0.01f},  {0.0f, -0.88f, 0.01f},
};

// Torque with the throttle closed, for the 250 rows: positive in the first two samples, then one
// unit lower every second sample down to -23. An initializer shorter than torque_curve_points
// would still compile, with zeros filling the tail, so count the values after an edit to this or
// another curve.
constexpr torque_curve closed_four_stroke = {
    2, 1, 0, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11, -12, -12, -13, -13, -14, -14, -15,
    -15, -16, -16, -17, -17, -18, -18, -19, -19, -20, -20, -21, -21, -22, -22, -23, -23};
// Falls more gently than the four-stroke curve through the middle, then rejoins it: sample 16,
// counting from 0, is -4 here against -7 there, and from sample 22 (-10) on the two are identical.
constexpr torque_curve closed_two_stroke = {
    2, 1, 0, 0, -1, -1.2f, -1.4f, -1.6f, -1.8f, -2, -2.25f, -2.5f, -2.75f,
    -3, -3.33f, -3.67f, -4, -5, -6, -7, -8, -9, -10, -10, -11, -11,
    -12, -12, -13, -13, -14, -14, -15, -15, -16, -16, -17, -17, -18, -18,
    -19, -19, -20, -20, -21, -21, -22, -22, -23, -23};

// Counting from 0, the curve is flat at 5 for five samples, peaks at 20.39 in sample 17, still
// gives 13.97 in sample 27 and drops to 0 in sample 28. The negative tail ends at -11, less drag
// than the -23 of the closed curves.
constexpr torque_curve open_crf250_2009 = {
    5, 5, 5, 5, 5, 6.4f, 7.9f, 9.4f, 10.8f, 12.3f, 13.8f, 15.3f, 16.3f, 17.76f, 19.1f,
    19.9f, 20.27f, 20.39f, 20.23f, 19.99f, 19.21f, 18.69f, 18.23f, 17.21f, 16.61f,
    15.92f, 15.21f, 13.97f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7,
    -8, -8, -9, -9, -10, -10, -11, -11};
// Peaks at sample 20 with 15.96642, later and lower than the 250 above, and has almost nothing
// left at sample 25 (2.10085) before the zeros begin at 26.
constexpr torque_curve open_cr125 = {
    5, 5, 5, 5, 5, 5.7f, 6.4f, 7.2f, 7.9f, 8.6f, 9.4538f, 10.21775f, 10.32916f,
    10.66583f, 11.40459f, 12.46502f, 13.26159f, 14.14981f, 14.76427f, 15.81162f,
    15.96642f, 15.9064f, 15.75634f, 15.11695f, 12.73637f, 2.10085f, 0, 0, -1, -1, -2,
    -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};

// The other rows' full-throttle curves, each with its own peak and cut-off.
constexpr torque_curve open_kx250f_2009 = {5, 5, 5, 5, 5, 6.99f, 8.86f, 10.62f, 12.26f, 13.78f,
    15.17f, 16.42f, 17.54f, 18.51f, 19.33f, 19.97f, 20.42f, 20.62f, 20.46f, 20.12f, 19.67f, 19.11f,
    18.47f, 17.74f, 16.94f, 16.06f, 15.11f, 14.1f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_rmz250_2009 = {5, 5, 5, 5, 5, 6.76f, 8.42f, 9.99f, 11.46f, 12.84f,
    14.11f, 15.27f, 16.33f, 17.26f, 18.08f, 18.76f, 19.3f, 19.67f, 19.84f, 19.68f, 19.37f, 18.94f,
    18.41f, 17.79f, 17.1f, 16.33f, 15.5f, 14.6f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_yz250f_2009 = {5, 5, 5, 5, 5, 6.93f, 8.74f, 10.45f, 12.04f, 13.51f,
    14.85f, 16.07f, 17.16f, 18.1f, 18.89f, 19.51f, 19.95f, 20.14f, 19.98f, 19.66f, 19.22f, 18.68f,
    18.05f, 17.34f, 16.56f, 15.7f, 14.78f, 13.8f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_crf250_2008 = {5, 5, 5, 5, 5, 6.91f, 8.72f, 10.42f, 12, 13.46f,
    14.8f, 16.01f, 17.08f, 18.02f, 18.81f, 19.43f, 19.86f, 20.05f, 19.89f, 19.57f, 19.12f, 18.58f,
    17.96f, 17.25f, 16.46f, 15.61f, 14.69f, 13.7f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_kx250f_2008 = {5, 5, 5, 5, 5, 6.95f, 8.79f, 10.51f, 12.12f, 13.6f,
    14.97f, 16.2f, 17.29f, 18.25f, 19.04f, 19.67f, 20.11f, 20.31f, 20.15f, 19.82f, 19.38f, 18.83f,
    18.2f, 17.48f, 16.69f, 15.82f, 14.89f, 13.9f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_rmz250_2008 = {5, 5, 5, 5, 5, 6.73f, 8.37f, 9.92f, 11.37f, 12.72f,
    13.97f, 15.12f, 16.16f, 17.08f, 17.88f, 18.55f, 19.09f, 19.46f, 19.62f, 19.46f, 19.13f, 18.69f,
    18.14f, 17.5f, 16.79f, 15.99f, 15.13f, 14.2f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_yz250f_2008 = {5, 5, 5, 5, 5, 6.9f, 8.69f, 10.37f, 11.94f, 13.39f,
    14.72f, 15.92f, 16.99f, 17.92f, 18.7f, 19.31f, 19.74f, 19.93f, 19.77f, 19.44f, 18.99f, 18.45f,
    17.81f, 17.09f, 16.3f, 15.43f, 14.5f, 13.5f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
// This curve reaches 0 at sample 27, one sooner than the 2008 and 2009 curves of the same model,
// although all three years share one row_values and so the same limit_rpm. The cut-off in a curve
// and the limit are therefore separate numbers to keep in step by hand.
constexpr torque_curve open_crf250_2007 = {5, 5, 5, 5, 5, 7.02f, 8.92f, 10.69f, 12.33f, 13.83f,
    15.18f, 16.39f, 17.44f, 18.32f, 19.01f, 19.49f, 19.71f, 19.55f, 19.21f, 18.76f, 18.21f, 17.56f,
    16.84f, 16.03f, 15.15f, 14.21f, 13.2f, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7,
    -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_kx250f_2007 = {5, 5, 5, 5, 5, 6.9f, 8.7f, 10.38f, 11.95f, 13.41f,
    14.74f, 15.94f, 17.01f, 17.94f, 18.72f, 19.34f, 19.77f, 19.96f, 19.77f, 19.39f, 18.86f, 18.22f,
    17.48f, 16.64f, 15.71f, 14.69f, 13.6f, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7,
    -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_rmz250_2007 = {5, 5, 5, 5, 5, 6.83f, 8.55f, 10.16f, 11.67f, 13.06f,
    14.34f, 15.5f, 16.52f, 17.42f, 18.16f, 18.75f, 19.17f, 19.35f, 19.21f, 18.94f, 18.56f, 18.09f,
    17.55f, 16.94f, 16.27f, 15.54f, 14.75f, 13.9f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7,
    -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_yz250f_2007 = {5, 5, 5, 5, 5, 6.87f, 8.63f, 10.28f, 11.82f, 13.25f,
    14.56f, 15.74f, 16.79f, 17.7f, 18.47f, 19.07f, 19.49f, 19.68f, 19.48f, 19.09f, 18.55f, 17.88f,
    17.11f, 16.24f, 15.28f, 14.23f, 13.1f, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7,
    -8, -8, -9, -9, -10, -10, -11, -11};
// Peaks one sample later than the 2009 yz250f curve, with 20.48 at sample 18 against 20.14 at
// sample 17. Apart from its name and graphics, this curve is all that sets the row apart from the
// other yz250f rows.
constexpr torque_curve open_yz250f_se_2006 = {5, 5, 5, 5, 5, 6.83f, 8.57f, 10.21f, 11.74f,
    13.18f, 14.5f, 15.72f, 16.81f, 17.79f, 18.64f, 19.35f, 19.91f, 20.31f, 20.48f, 20.3f, 19.93f,
    19.43f, 18.82f, 18.11f, 17.3f, 16.41f, 15.44f, 14.4f, 0, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6,
    -6, -7, -7, -8, -8, -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_kx125 = {5, 5, 5, 5, 5, 6.11f, 7.17f, 8.18f, 9.14f, 10.05f, 10.91f,
    11.72f, 12.47f, 13.17f, 13.81f, 14.38f, 14.9f, 15.34f, 15.72f, 16.01f, 16.22f, 16.31f, 15.82f,
    14.82f, 13.46f, 11.8f, 0, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9,
    -9, -10, -10, -11, -11};
// Stays positive through sample 26 (9.7), where the other 125 curves are already at 0. This goes
// with the higher limit_rpm that rm125 is given below, so change the two together.
constexpr torque_curve open_rm125 = {5, 5, 5, 5, 5, 6.1f, 7.16f, 8.16f, 9.11f, 10, 10.84f,
    11.63f, 12.35f, 13.02f, 13.62f, 14.15f, 14.61f, 15, 15.31f, 15.52f, 15.62f, 15.28f, 14.6f,
    13.67f, 12.53f, 11.2f, 9.7f, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8,
    -9, -9, -10, -10, -11, -11};
constexpr torque_curve open_yz125 = {5, 5, 5, 5, 5, 6.09f, 7.12f, 8.11f, 9.06f, 9.95f, 10.79f,
    11.58f, 12.32f, 13, 13.63f, 14.19f, 14.7f, 15.13f, 15.5f, 15.79f, 15.99f, 16.08f, 15.66f, 14.8f,
    13.63f, 12.2f, 0, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9, -9, -10,
    -10, -11, -11};
constexpr torque_curve open_125sx = {5, 5, 5, 5, 5, 6.13f, 7.22f, 8.25f, 9.24f, 10.17f, 11.05f,
    11.88f, 12.65f, 13.36f, 14.01f, 14.6f, 15.13f, 15.58f, 15.96f, 16.27f, 16.48f, 16.57f, 16.17f,
    15.36f, 14.25f, 12.9f, 0, 0, -1, -1, -2, -2, -3, -3, -4, -4, -5, -5, -6, -6, -7, -7, -8, -8, -9,
    -9, -10, -10, -11, -11};

// What differs between the rows, besides the names.
struct row_values {
    // The two builders below fill this struct by position, and every field but the last is a
    // float. Reordering fields without changing both builders would still compile, with values
    // landing in the wrong places.
    float frame_mass, fork_mass, swingarm_mass;
    float primary_ratio, countershaft_teeth, rear_sprocket_teeth;
    float gear_ratios[gear_count];
    float shift_down_rpm, shift_up_rpm, limit_rpm;
    // 1 for the 125 rows, 0 for the 250 rows. It does not choose the closed-throttle curve:
    // make_row takes that as a separate argument, so the flag and the curve must be matched by
    // hand in the rows table.
    int32_t two_stroke;
};

// Builds the values of a 250: masses and shift points are common to all of them, so a model
// supplies only its gearing. The ratios go from first gear upwards, each smaller than the one
// before.
constexpr row_values four_stroke(float primary, float front, float rear, float g1, float g2,
                                 float g3, float g4, float g5) {
    // The sixth slot holds -1 because these models have five ratios; code that walks gear_ratios
    // must not use it as a real ratio. The shift points leave room between them: for crf250, 12500
    // rpm in first becomes 12500 * 1.75 / 2.14286, about 10208 rpm, in second at the same road
    // speed, still above the 8000 of the downshift.
    return {4.24f, 0.703125f, 0.504375f, primary, front, rear, {g1, g2, g3, g4, g5, -1.0f},
            8000.0f, 12500.0f, 13250.0f, 0};
}

// Takes a sixth ratio and the rev limit from the caller, because the 125 models differ in both. A
// five-speed model passes -1 for g6, as cr125 does.
constexpr row_values two_stroke(float primary, float front, float rear, float g1, float g2,
                                float g3, float g4, float g5, float g6, float limit) {
    // The upshift point is fixed at 12000 whatever limit is passed, which leaves 750 rpm below a
    // limit of 12750 but 1750 below the 13750 of rm125. A limit under 12000 would put the upshift
    // out of reach of the rev limit.
    return {3.65375f, 0.7396875f, 0.541875f, primary, front, rear, {g1, g2, g3, g4, g5, g6},
            9400.0f, 12000.0f, limit, 1};
}

// One set of values serves all model years, so an edit here changes the 2009, 2008 and 2007 rows
// together; a year that needs its own gearing needs its own constant. The yz250f set reaches four
// rows, the 2006 one included.
constexpr row_values crf250 = four_stroke(3.16667f, 13, 51, 2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f);
constexpr row_values kx250f = four_stroke(3.35f, 13, 48, 2.14286f, 1.78571f, 1.44444f, 1.2f, 1.05263f);
constexpr row_values rmz250 = four_stroke(3.21053f, 13, 48, 2.15385f, 1.76471f, 1.47059f, 1.2381f, 1.09091f);
constexpr row_values yz250f = four_stroke(3.35294f, 13, 48, 2.14286f, 1.75f, 1.45f, 1.22727f, 1.04167f);
constexpr row_values cr125 = two_stroke(3.15f, 13, 52, 2.35714f, 1.86667f, 1.57895f, 1.29412f, 1.13333f, -1.0f, 12750.0f);
constexpr row_values kx125 = two_stroke(3.2f, 13, 51, 2.38462f, 1.85714f, 1.52941f, 1.29412f, 1.125f, 1.0f, 12750.0f);
constexpr row_values rm125 = two_stroke(3.36842f, 12, 50, 2.07143f, 1.6875f, 1.44444f, 1.2f, 1.05263f, 0.95f, 13750.0f);
constexpr row_values yz125 = two_stroke(3.36842f, 13, 48, 2.38462f, 1.93333f, 1.58824f, 1.35294f, 1.2f, 1.09524f, 12750.0f);
constexpr row_values sx125 = two_stroke(3.04348f, 13, 50, 2.46154f, 2.0f, 1.64706f, 1.4f, 1.21053f, 1.09091f, 12750.0f);

// The seven data names formed from a model stem: six models and the default graphics.
struct row_assets {
    const char *frame, *fork_upper, *fork_lower, *swingarm, *side_plates, *front_plate, *graphics;
};
// A macro because the names are joined from adjacent string literals during translation, which a
// function taking a pointer could not do; the stem must therefore be a literal. "125sx" gives
// "@125sx_frame.km", for example. The graphics name is passed whole, since it does not always
// follow the stem.
#define ROW_ASSETS(stem, graphics)                                                              \
    row_assets {                                                                                \
        "@" stem "_frame.km", "@" stem "_fork_upper.km", "@" stem "_fork_lower.km",             \
            "@" stem "_swingarm.km", "@" stem "_side_plates.km", "@" stem "_front_plate.km",    \
            graphics                                                                            \
    }

// Arrays cannot be assigned as a whole, so this sets the elements one by one. Taking the array by
// reference keeps its length in the type, where a pointer would lose it.
template <size_t n>
constexpr void copy3(float (&to)[n], float x, float y, float z) {
    // Without this check a four-element array would be accepted and its last element silently left
    // as it was.
    static_assert(n == 3);
    to[0] = x;
    to[1] = y;
    to[2] = z;
}

// A full row from its name, its own values, its curves and its asset names.
constexpr bike_info make_row(const char* name, const row_values& v, const torque_curve& closed,
                             const torque_curve& open, const row_assets& a) {
    // The braces give each field a defined starting value, so a field added to bike_info but not
    // set below is the same in every row rather than indeterminate, which constant evaluation
    // would not accept.
    bike_info b{};
    b.name = name;
    b.front_wheel = {{0.0f, 1.09f, 1.11f}, 0.833333f, 0.333333f, 0.40625f, 0.5f, 0.15625f};
    b.rear_wheel = {{0.0f, 1.04f, 6.0f}, 0.75f, 0.333333f, 0.46875f, 0.5f, 0.3125f};
    copy3(b.frame_position, 0.0f, 1.98f, 3.6f);
    b.frame_mass = v.frame_mass;
    copy3(b.frame_box, 0.833333f, 1.666667f, 1.666667f);
    copy3(b.fork_upper_position, 0.0f, 2.9f, 2.16f);
    copy3(b.swingarm_position, 0.0f, 1.34f, 4.99f);
    copy3(b.swingarm_pivot, 0.0f, 1.58f, 4.17f);
    copy3(b.fork_lower_position, 0.0f, 1.77f, 1.59f);
    b.fork_leg_spacing = 0.833333f;
    b.fork_leg_length = 3.0f;
    b.fork_mass = v.fork_mass;
    // The _min and _max pairs here and for the shock are the two ends of an adjustment: the
    // display functions at the end of the file interpolate between them with a position from 0 to
    // 1.
    b.fork_spring_min = 510.6964f;
    b.fork_spring_max = 698.8477f;
    b.fork_preload_min = 0.0f;
    b.fork_preload_max = 0.0833333f;
    // Min is the larger number on purpose of the scale: position 0 means 0.416667 and position 1
    // means 0.25, so the value falls as the setting rises. Sorting the pair would reverse the
    // adjustment.
    b.fork_oil_level_min = 0.416667f;
    b.fork_oil_level_max = 0.25f;
    b.fork_compression_base = 60.0f;
    b.fork_rebound_base = 30.0f;
    b.fork_travel = 1.0f;
    b.swingarm_mass = v.swingarm_mass;
    b.shock_spring_min = 2217.4976f;
    b.shock_spring_max = 4031.814f;
    b.shock_preload_min = 0.0f;
    b.shock_preload_max = 0.0275f;
    b.shock_compression_base = 800.0f;
    b.shock_rebound_base = 600.0f;
    b.swingarm_max_angle = 0.55f;
    b.linkage_ratio_extended = 0.6153846f;
    b.linkage_ratio_compressed = 0.6153846f;
    b.primary_ratio = v.primary_ratio;
    b.countershaft_teeth = v.countershaft_teeth;
    b.rear_sprocket_teeth = v.rear_sprocket_teeth;
    for (int i = 0; i < gear_count; ++i) b.gear_ratios[i] = v.gear_ratios[i];
    b.engine_inertia = 0.0048828125f;
    // The curves are copied into the row, unlike the names and bone_points, which are stored as
    // pointers to data that lasts for the whole run.
    for (int i = 0; i < torque_curve_points; ++i) {
        b.torque_closed[i] = closed[i];
        b.torque_open[i] = open[i];
    }
    b.shift_down_rpm = v.shift_down_rpm;
    b.shift_up_rpm = v.shift_up_rpm;
    b.limit_rpm = v.limit_rpm;
    b.two_stroke = v.two_stroke;
    copy3(b.rider_slide_axis, 0.0f, 0.0833333f, 0.0833333f);
    copy3(b.rider_position, 0.0f, 4.5f, 4.12f);
    b.rider_slide_min = -0.666667f;
    b.rider_slide_max = 0.5f;
    b.rider_mass = 4.6875f;
    b.frame_model = a.frame;
    // Shapes are the same for every row while most of the frame, fork and swingarm models are per
    // bike, so a new model does not bring a new shape with it.
    b.frame_shape = "@generic_frame.shp";
    b.bike_texture = a.graphics;
    b.fork_upper_model = a.fork_upper;
    b.fork_upper_shape = "@generic_fork_upper.shp";
    b.fork_lower_model = a.fork_lower;
    b.fork_lower_shape = "@generic_fork_lower.shp";
    b.swingarm_model = a.swingarm;
    b.swingarm_shape = "@generic_swingarm.shp";
    b.front_wheel_model = "@front_wheel.km";
    b.front_wheel_shape = "@front_wheel.shp";
    b.rear_wheel_model = "@rear_wheel.km";
    b.rear_wheel_shape = "@rear_wheel.shp";
    b.wheel_texture = "@wheels.png";
    b.head_model = "@rider_head.km";
    b.head_texture = "@rider_head.png";
    b.body_model = "@rider_body.km";
    b.body_fp_model = "@rider_body_fp.km";
    b.rider_shape = "@generic_rider.shp";
    b.body_texture = "@rider_body.png";
    b.side_plates_model = a.side_plates;
    b.front_plate_model = a.front_plate;
    b.rider_plate_model = "@rider_plate.km";
    copy3(b.head_point, 0.0f, 0.808383f, -0.943369f);
    // In each pair index 0 has the negative x and index 1 the same point mirrored to positive x,
    // the order bone_table uses as well. Keep both the order and the mirroring when changing a
    // point.
    copy3(b.shoulder_points[0], -0.556f, 0.580375f, -0.654514f);
    copy3(b.shoulder_points[1], 0.556f, 0.580375f, -0.654514f);
    copy3(b.hip_points[0], -0.269f, -0.570887f, 0.670607f);
    copy3(b.hip_points[1], 0.269f, -0.570887f, 0.670607f);
    copy3(b.grip_points[0], -1.097f, 1.145f, 0.753f);
    copy3(b.grip_points[1], 1.097f, 1.145f, 0.753f);
    copy3(b.peg_points[0], -0.6f, -0.557f, 0.584f);
    copy3(b.peg_points[1], 0.6f, -0.557f, 0.584f);
    // Two of these lengths repeat distances in bone_table: 0.9 is 1.456 - 0.556 between its first
    // and third points, and the thigh's 1.328 is 2.208 - 0.88 between its fifth and seventh.
    // Changing one side alone breaks the match.
    b.upper_arm_length = 0.9f;
    b.forearm_length = 1.15f;
    b.thigh_length = 1.328f;
    b.shin_length = 1.701f;
    // All rows point at the one table, so a change to it moves the bones for every bike.
    b.bone_points = bone_table;
    return b;
}

constexpr row_assets crf250_assets = ROW_ASSETS("crf250", "@crf250.png");
constexpr row_assets kx250f_assets = ROW_ASSETS("kx250f", "@kx250f.png");
constexpr row_assets rmz250_assets = ROW_ASSETS("rmz250", "@rmz250.png");
constexpr row_assets yz250f_assets = ROW_ASSETS("yz250f", "@yz250f.png");
// Reuses the yz250f models and replaces only the default graphics, which is why the macro takes
// the two separately.
constexpr row_assets yz250f_se_assets = ROW_ASSETS("yz250f", "@yz250f_se.png");
constexpr row_assets cr125_assets = ROW_ASSETS("cr125", "@cr125.png");
constexpr row_assets kx125_assets = ROW_ASSETS("kx125", "@kx125.png");
constexpr row_assets rm125_assets = ROW_ASSETS("rm125", "@rm125.png");
constexpr row_assets yz125_assets = ROW_ASSETS("yz125", "@yz125.png");
constexpr row_assets sx125_assets = ROW_ASSETS("125sx", "@125sx.png");

// Short names to keep the table below readable. They are references to arrays, not pointers,
// because make_row accepts only an array of the full length.
constexpr const float (&c4)[torque_curve_points] = closed_four_stroke;
constexpr const float (&c2)[torque_curve_points] = closed_two_stroke;

// The order matters: bike_info_list repeats it, and bike_info_fallback returns the first row whose
// name contains its token. The names are the lookup keys and must be unique, since a second row
// with the same name could never be found.
constexpr bike_info rows[bike_info_count] = {
    make_row("crf250(2009)", crf250, c4, open_crf250_2009, crf250_assets),
    make_row("kx250f(2009)", kx250f, c4, open_kx250f_2009, kx250f_assets),
    make_row("rmz250(2009)", rmz250, c4, open_rmz250_2009, rmz250_assets),
    make_row("yz250f(2009)", yz250f, c4, open_yz250f_2009, yz250f_assets),
    make_row("crf250(2008)", crf250, c4, open_crf250_2008, crf250_assets),
    make_row("kx250f(2008)", kx250f, c4, open_kx250f_2008, kx250f_assets),
    make_row("rmz250(2008)", rmz250, c4, open_rmz250_2008, rmz250_assets),
    make_row("yz250f(2008)", yz250f, c4, open_yz250f_2008, yz250f_assets),
    make_row("cr125", cr125, c2, open_cr125, cr125_assets),
    make_row("kx125", kx125, c2, open_kx125, kx125_assets),
    make_row("rm125", rm125, c2, open_rm125, rm125_assets),
    make_row("yz125", yz125, c2, open_yz125, yz125_assets),
    make_row("125sx", sx125, c2, open_125sx, sx125_assets),
    make_row("crf250(2007)", crf250, c4, open_crf250_2007, crf250_assets),
    make_row("kx250f(2007)", kx250f, c4, open_kx250f_2007, kx250f_assets),
    make_row("rmz250(2007)", rmz250, c4, open_rmz250_2007, rmz250_assets),
    make_row("yz250f(2007)", yz250f, c4, open_yz250f_2007, yz250f_assets),
    make_row("yz250f_se(2006)", yz250f, c4, open_yz250f_se_2006, yz250f_se_assets),
};

// Linear interpolation with the position clamped to 0..1, so the result stays between the two
// ends. Min may be greater than max: for the oil level, 0.5 gives 0.416667 + 0.5 * (0.25 -
// 0.416667), about 0.3333.
float range_at(float min, float max, float x) {
    if (!(x >= 0.0f)) x = 0.0f;  // NaN reads as the bottom of the range
    if (x > 1.0f) x = 1.0f;
    return min + x * (max - min);
}

}  // namespace

// The rows are private to this file and reached through these pointers, which stay valid for the
// whole run. The extra null entry ends the list; both searches below stop there, so it must remain
// last, and a new row needs its own entry before it.
const bike_info* const bike_info_list[bike_info_count + 1] = {
    &rows[0],  &rows[1],  &rows[2],  &rows[3],  &rows[4],  &rows[5],  &rows[6],
    &rows[7],  &rows[8],  &rows[9],  &rows[10], &rows[11], &rows[12], &rows[13],
    &rows[14], &rows[15], &rows[16], &rows[17], nullptr,
};

// Matches the whole name, case included: "kx250f(2008)" is found, "kx250f" is not. Returns null
// for a null or unknown name, so check the result before using it.
const bike_info* bike_info_find(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; bike_info_list[i]; ++i)
        if (std::strcmp(bike_info_list[i]->name, name) == 0) return bike_info_list[i];
    return nullptr;
}

const bike_info* bike_info_fallback(const char* name) {
    // A null name, like one without "125", selects "250f". The first row containing that is
    // kx250f(2009), not the crf250 at the top, whose name has no f after the 250.
    const char* token = name && std::strstr(name, "125") ? "125" : "250f";
    for (int i = 0; bike_info_list[i]; ++i)
        if (std::strstr(bike_info_list[i]->name, token)) return bike_info_list[i];
    // Reached only if no row name contains the token, which keeps the result non-null even if the
    // table changes.
    return bike_info_list[0];
}

// The row must not be null, here and in the functions below; x is a position from 0 to 1, not a
// rate. With the catalogue's values the result runs from about 0.38 to 0.52.
float bike_fork_spring_rate_display(const bike_info* row, float x) {
    return range_at(row->fork_spring_min, row->fork_spring_max, x) * 0.0007440819724087572f;
}

float bike_shock_spring_rate_display(const bike_info* row, float x) {
    // The factor is exactly twice the fork's, so equal stored rates would read twice as high here.
    // The catalogue's range comes out as about 3.3 to 6.0.
    return range_at(row->shock_spring_min, row->shock_spring_max, x) * 0.0014881639448175144f;
}

float bike_fork_preload_display(const bike_info* row, float x) {
    // Runs from 0 to about 25.4, as 0.0833333 * 304.8.
    return range_at(row->fork_preload_min, row->fork_preload_max, x) * 304.8f;
}

float bike_shock_preload_display(const bike_info* row, float x) {
    return range_at(row->shock_preload_min, row->shock_preload_max, x) * 304.8f;
}

// Falls as x rises, because the stored ends are reversed: 0 gives about 127 and 1 gives 76.2.
float bike_fork_oil_level_display(const bike_info* row, float x) {
    return range_at(row->fork_oil_level_min, row->fork_oil_level_max, x) * 304.8f;
}

// Reads the catalogue row alone, so the result does not follow the sprocket settings; the same
// holds for the rear sprocket below.
float bike_countershaft_teeth(const bike_info* row) { return row->countershaft_teeth; }

float bike_rear_sprocket_teeth(const bike_info* row) { return row->rear_sprocket_teeth; }
