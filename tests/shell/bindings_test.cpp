// Control bindings: their settings text both ways, resolution through the input layer, the
// control values keys and axes give, and the capture of a new key or axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/input.h"
#include "shell/bindings.h"
#include "shell/settings.h"

namespace {

// A game controller whose axes read what the test sets.
struct fake_stick {
    // The callbacks are plain function pointers and cannot capture, so they find the stick through
    // the device's data pointer.
    input_device device{};
    int axes[4] = {};
    // These count the calls to acquire and release, so a test can tell whether axes on one device
    // share a single acquisition.
    int acquires = 0, releases = 0;
    static fake_stick* of(input_device* d) { return static_cast<fake_stick*>(d->data); }
    explicit fake_stick(const char* name) {
        device.name = name;
        device.button_count = 4;
        device.axis_count = 4;
        // The device keeps this object's address, so a fake_stick must stay where it was built
        // while the device is in use.
        device.data = this;
        device.enable_buttons = [](input_device*) { return 1; };
        // The comma expression counts the call and then returns 1, the same result enable_buttons
        // gives.
        device.acquire = [](input_device* d) { return ++of(d)->acquires, 1; };
        device.release = [](input_device* d) { ++of(d)->releases; };
        device.read_axis = [](input_device* d, int axis) { return of(d)->axes[axis]; };
        device.poll = [](input_device*) {};
        device.destroy = [](input_device*) {};
    }
};

struct bindings : testing::Test {
    window_input input{};
    fake_stick stick{"Joystick1"};

    void SetUp() override {
        ASSERT_EQ(window_input_open(&input, nullptr, nullptr), 1);
        // Key names and aliases are held outside the fixture, so they are reset before each test
        // to keep the tests independent of their order.
        key_names_reset_for_tests();
        aliases_reset_for_tests();
        stick.device.id = device_id_from_name(&input, "Joystick1");
        device_register(&input, &stick.device);
        // One test binds an axis by the alias joystick-a-x, which needs these defaults to be
        // present.
        alias_add_library_defaults(1);
        settings_reset();
        bindings_reset();
        resolve_menu_keys(&input);
    }
    void TearDown() override {
        // A test that stops early can leave a capture running with candidate axes open. It is
        // ended first, while the device is still registered.
        if (binding_capture.binding)
            capture_finish();
        // Closing the axes calls the stick's release, so it has to come before the device list is
        // emptied.
        close_binding_axes();
        input.devices = nullptr;  // the fake device lives in the fixture
        window_input_close(&input);
        aliases_reset_for_tests();
        bindings_reset();
    }
    // Gives the input layer the axis names that a capture will offer as candidates. The finish
    // call comes once, after the last name.
    void name_axes(std::initializer_list<const char*> names) {
        for (const char* n : names)
            ASSERT_EQ(window_add_axis_name(&input, n), 1);
        ASSERT_EQ(window_axis_names_finish(&input), 1);
    }
    // EXPECT is used because ASSERT needs a function returning void. If the lookup fails, the test
    // is marked failed but goes on with the code as it stands.
    event_code code_of(const char* name) {
        event_code c = 0;
        EXPECT_EQ(input_code_from_name(&input, &c, name), 1) << name;
        return c;
    }
};

}  // namespace

TEST_F(bindings, settings_text_reads_and_writes_both_forms) {
    control_binding* b = &control_bindings[binding_throttle];
    // Each row holds a settings text, the fields parsing should leave in the binding, and the two
    // texts made from them.
    struct row {
        const char* text;
        int result;
        const char* key;   // NULL: none
        const char* axis;  // NULL: none
        float lo, hi;
        const char* line;  // the line written back
        const char* shown;
    } rows[] = {
        {"x", 1, "x", nullptr, 0, 1, "throttle_key=(k)x\n", "x"},
        {"(k)x", 1, "x", nullptr, 0, 1, "throttle_key=(k)x\n", "x"},
        {"  (k)left", 1, "left", nullptr, 0, 1, "throttle_key=(k)left\n", "left"},
        {"(-0.0625,-0.9375)Joystick1.axis[0]", 1, nullptr, "Joystick1.axis[0]", -0.0625f, -0.9375f,
         "throttle_key=(-0.062500,-0.937500)Joystick1.axis[0]\n", "Joystick1.axis[0] (Negative)"},
        {"( 0.0625, 0.9375)Joystick1 axis 2", 1, nullptr, "Joystick1 axis 2", 0.0625f, 0.9375f,
         "throttle_key=(0.062500,0.937500)Joystick1 axis 2\n", "Joystick1 axis 2 (Positive)"},
        {"(0.5)Joystick1.axis[0]", 1, "(0.5)Joystick1.axis[0]", nullptr, 0, 1,
         "throttle_key=(k)(0.5)Joystick1.axis[0]\n", "(0.5)Joystick1.axis[0]"},
        {"(0.1,0.9", 1, "(0.1,0.9", nullptr, 0, 1, "throttle_key=(k)(0.1,0.9\n", "(0.1,0.9"},
        {"", 1, nullptr, nullptr, 0, 1, "", "None"},
    };
    for (const row& r : rows) {
        // The reset restores the default key x, so a row without a key also proves that parsing
        // cleared the old one.
        bindings_reset();
        // Only a complete pair in brackets, such as (0.0625, 0.9375), makes an axis binding. Text
        // with one number or no closing bracket is taken whole as a key name.
        EXPECT_EQ(parse_control_binding(b, r.text), r.result) << r.text;
        EXPECT_STREQ(b->key_name, r.key) << r.text;
        EXPECT_STREQ(b->axis_name, r.axis) << r.text;
        EXPECT_EQ(b->range_min, r.lo) << r.text;
        EXPECT_EQ(b->range_max, r.hi) << r.text;
        // Keys are written with the (k) prefix even if they were read without it. An unbound
        // control gives an empty line.
        EXPECT_EQ(binding_config_line(b), r.line) << r.text;
        // The suffix follows the sign of the range: -0.0625 to -0.9375 shows as Negative.
        EXPECT_EQ(binding_row_text(b), r.shown) << r.text;
    }
    // A range that would divide by zero, or is not finite, leaves the binding as it was.
    for (const char* refused : {"(0.5,0.5)Joystick1.axis[0]", "(nan,1)Joystick1.axis[0]", "(0,inf)J"}) {
        bindings_reset();
        EXPECT_EQ(parse_control_binding(b, refused), 0) << refused;
        EXPECT_STREQ(b->key_name, "x") << refused;
        EXPECT_EQ(b->axis_name, nullptr) << refused;
    }
}

TEST_F(bindings, a_key_and_an_axis_bound_through_the_settings_give_the_control_values) {
    ASSERT_EQ(settings_apply("throttle_key", "(k)k"), 1);
    ASSERT_EQ(settings_apply("left_key", "(-0.0625,-0.9375)Joystick1.axis[0]"), 1);
    ASSERT_EQ(settings_apply("right_key", "(0.0625,0.9375)joystick-a-x"), 1);
    // Until this call the bindings hold just names. Resolving looks up the key codes and opens the
    // axes, for the defaults as well as the three bindings set above.
    resolve_bindings(&input);
    EXPECT_EQ(control_bindings[binding_throttle].key_code, code_of("k"));
    EXPECT_EQ(control_bindings[binding_front_brake].key_code, code_of("c"));
    EXPECT_EQ(control_bindings[binding_dab].key_code, code_of("Right Ctrl"));
    EXPECT_EQ(control_bindings[binding_rewind].key_code, code_of("\\"));
    ASSERT_NE(control_bindings[binding_left].axis, nullptr);
    ASSERT_NE(control_bindings[binding_right].axis, nullptr);
    // Left and right use the same stick, one by its device name and one by alias, yet the device
    // is acquired once.
    EXPECT_EQ(stick.acquires, 1);

    control_map_entry map[control_map_size];
    control_map_copy(map);
    struct row {
        int press_k;     // the throttle key held
        int stick_x;     // raw reading
        float throttle;  // expected sums
        float steer;
    } rows[] = {
        {1, 0, 1.0f, 0.0f},
        {0, 0, 0.0f, 0.0f},
        {0, -16384, 0.0f, 0.5f},    // half left: (-0.5 + 0.0625) / (-0.875)
        {0, -32768, 0.0f, 1.0f},    // beyond the range's end: clamped
        {0, 16384, 0.0f, -0.5f},    // right counts against left
        {1, 1000, 1.0f, 0.0f},      // inside the dead zone
    };
    for (const row& r : rows) {
        // The map keeps its values between rows, so the key has to be released explicitly with 0.
        control_map_key(map, code_of("k"), r.press_k);
        stick.axes[0] = r.stick_x;
        // Left and right both read this axis, and clamping at 0 keeps the opposite one out of the
        // sum. At -16384 the right binding works out as (-0.5 - 0.0625) / 0.875, about -0.64, and
        // so gives 0.
        control_map_read_axes(map);
        float vector[control_vector_size] = {};
        control_vector_sum(map, vector);
        EXPECT_FLOAT_EQ(vector[cv_throttle], r.throttle) << r.stick_x;
        EXPECT_FLOAT_EQ(vector[cv_steer], r.steer) << r.stick_x;
        for (int i : {cv_front_brake, cv_rear_brake, cv_shift, cv_clutch, cv_sit_dab, cv_back_up, cv_lean})
            EXPECT_EQ(vector[i], 0.0f);
    }
    // An unresolved binding holds code 0, which no event may press.
    control_bindings[binding_lean_forward].key_code = 0;
    control_map_key(map, 0, 1);
    EXPECT_EQ(map[10].value, 0.0f);
    // Upshift and downshift share the shift sum with opposite signs.
    control_map_key(map, code_of("up"), 1);
    control_map_key(map, code_of("down"), 1);
    float vector[control_vector_size] = {};
    control_vector_sum(map, vector);
    EXPECT_EQ(vector[cv_shift], 0.0f);

    close_binding_axes();
    // Two bindings were closed but the stick is released once, matching the single acquire.
    EXPECT_EQ(stick.releases, 1);
}

TEST(binding_values, axis_values_are_finite_for_any_range) {
    struct row {
        int raw;
        float lo, hi, value;
    } rows[] = {
        {16384, 0.0f, 1.0f, 0.5f},
        {-32768, 0.0f, 1.0f, 0.0f},
        {16384, 0.5f, 0.5f, 0.0f},     // an empty range
        {16384, 0.0f, NAN, 0.0f},
        {16384, -INFINITY, 0.0f, 0.0f},
    };
    // The value is (raw / 32768 - lo) / (hi - lo), clamped to 0 through 1. An infinite bound would
    // make this NaN, and since NaN equals nothing, the comparison with 0 would fail if one came
    // through.
    for (const row& r : rows)
        EXPECT_EQ(axis_control_value(r.raw, r.lo, r.hi), r.value) << r.lo << " " << r.hi;
}

TEST_F(bindings, a_capture_binds_the_next_named_key_and_esc_cancels_it) {
    control_binding* b = &control_bindings[binding_chat];
    watch_pots(&input, b);  // no axes named: only a key can end it
    EXPECT_EQ(binding_capture.candidates, nullptr);
    EXPECT_EQ(binding_row_text(b), "<<PRESS A KEY>>");
    EXPECT_EQ(capture_poll_axes(), 0);
    EXPECT_EQ(capture_key_press(&input, 'q'), capture_ignored);  // typed characters have no name
    EXPECT_EQ(capture_key_press(&input, event_close), capture_ignored);
    // Ignored events leave the capture waiting for the same binding.
    EXPECT_EQ(binding_capture.binding, b);
    EXPECT_EQ(capture_key_press(&input, code_of("F5")), capture_bound);
    EXPECT_EQ(binding_capture.binding, nullptr);
    EXPECT_STREQ(b->key_name, "F5");
    EXPECT_EQ(b->key_code, code_of("F5"));
    EXPECT_EQ(binding_config_line(b), "console_key=(k)F5\n");

    watch_pots(&input, b);
    // Esc ends the capture without being bound, and the F5 from the first capture stays.
    EXPECT_EQ(capture_key_press(&input, code_of("esc")), capture_cancelled);
    EXPECT_EQ(binding_capture.binding, nullptr);
    EXPECT_STREQ(b->key_name, "F5");
    // With no capture running the key is reported as capture_none, which is distinct from a key
    // ignored during one.
    EXPECT_EQ(capture_key_press(&input, code_of("F6")), capture_none);
}

TEST_F(bindings, an_axis_capture_skips_held_sticks_and_takes_the_largest_deflection) {
    name_axes({"Joystick1 axis 0", "Joystick1 axis 1", "Joystick1 axis 2"});
    control_binding* b = &control_bindings[binding_left];
    // The binding starts with an open axis that is not among the named candidates, so the test can
    // see that the old axis is closed when it is replaced.
    ASSERT_EQ(parse_control_binding(b, "(0.0625,0.9375)Joystick1 axis 3"), 1);
    resolve_binding(&input, b);
    ASSERT_NE(b->axis, nullptr);
    stick.axes[1] = 20000;  // held over half-way as the capture starts: sits it out
    watch_pots(&input, b);
    ASSERT_NE(binding_capture.candidates, nullptr);
    EXPECT_NE(binding_capture.candidates[0], nullptr);
    // A skipped axis leaves a null in its place, so the candidates keep the order of the names.
    EXPECT_EQ(binding_capture.candidates[1], nullptr);
    EXPECT_NE(binding_capture.candidates[2], nullptr);
    // The three users are the binding's own axis 3 and the candidates 0 and 2.
    EXPECT_EQ(stick.device.axis_users, 3);

    stick.axes[0] = 16000;  // under half-way: nothing yet
    stick.axes[1] = 32767;
    // Half-way is 16384, so 16000 falls short. Axis 1 is now fully deflected but is still left
    // out.
    EXPECT_EQ(capture_poll_axes(), 0);
    stick.axes[0] = 17000;
    stick.axes[2] = -30000;  // the largest magnitude wins, with its sign
    // Both candidates are past half-way, and 30000 beats 17000 by size although its reading is
    // negative.
    EXPECT_EQ(capture_poll_axes(), 1);
    EXPECT_EQ(binding_capture.binding, nullptr);
    EXPECT_STREQ(b->axis_name, "Joystick1 axis 2");
    EXPECT_EQ(b->key_name, nullptr);
    // The new range takes the sign of the winning reading and keeps a margin of 1/16 at both ends,
    // so the control starts at 0.0625 and is full at 0.9375.
    EXPECT_EQ(b->range_min, -0.0625f);
    EXPECT_EQ(b->range_max, -0.9375f);
    EXPECT_EQ(axis_read(b->axis), -30000);
    // The old axis and the other candidate were let go: one user is left, the new binding.
    EXPECT_EQ(stick.device.axis_users, 1);
    EXPECT_EQ(binding_row_text(b), "Joystick1 axis 2 (Negative)");
    EXPECT_EQ(binding_config_line(b), "left_key=(-0.062500,-0.937500)Joystick1 axis 2\n");

    // A key bound over an axis closes the axis.
    watch_pots(&input, b);
    // The stick's first three axes are still deflected past half-way here, and the key ends the
    // capture all the same.
    EXPECT_EQ(capture_key_press(&input, code_of("Home")), capture_bound);
    EXPECT_EQ(b->axis, nullptr);
    EXPECT_EQ(b->axis_name, nullptr);
    // No user remains, so neither the replaced binding nor the second capture still holds an axis.
    EXPECT_EQ(stick.device.axis_users, 0);
}
