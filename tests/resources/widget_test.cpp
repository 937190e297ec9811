/*
 * Checks the menu layout arithmetic, the hit tests and the key handling of buttons, choices,
 * sliders and text fields without opening a window. The fixture fills the shared menu_keys table
 * and puts the pointer at the origin; a test then sets pointer_x and pointer_y, passes an event
 * code to a handler and reads back the result and the widget's own state. Layout works in menu
 * units with y upward, while rectangles and the pointer use window pixels with y downward, so the
 * scale's y is negative.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "resources/font.h"
#include "resources/widget.h"

namespace {

// The arrow, keypad and mouse codes lie above 0xff, so they cannot be mistaken for a typed
// character.
constexpr int key_left = 0x114b, key_right = 0x114d, key_enter = 13, key_kp_enter = 0x111c,
              mouse_primary = 0x2000;

struct WidgetTest : ::testing::Test {
    // This runs before each test, so a pointer position left by one test cannot decide a hit in
    // the next.
    void SetUp() override {
        menu_keys[menu_key_left] = key_left;
        menu_keys[menu_key_right] = key_right;
        menu_keys[menu_key_enter] = key_enter;
        menu_keys[menu_key_keypad_enter] = key_kp_enter;
        menu_keys[menu_key_cursor_left] = mouse_primary;
        pointer_x = pointer_y = 0;
    }
};

// The half-extents the projection keeps for a window (a 90 degree field of view).
void half_extents(int w, int h, float* tx, float* ty) {
    // A window wider than 4:3 keeps its half-height at 0.75 and widens; others keep the half-width
    // at 1 and grow in height. The cast matters, as whole-number division would make 1600 / 900
    // equal 1.
    if (static_cast<float>(w) / h > 4.0f / 3.0f) {
        *ty = 0.75f;
        *tx = static_cast<float>(w) / h * *ty;
    } else {
        *tx = 1.0f;
        *ty = *tx * h / w;
    }
}

TEST_F(WidgetTest, MenuLayoutKeepsA43AreaAndAgreesWithThePixels) {
    // The scale is the height of the centred 4:3 area over 20 lines. For 1600 x 900 that area is
    // 1200 wide, so 900 / 20 = 45 and the 200-pixel margin is 200 / 45 units. For 1024 x 1280 it
    // is 768 high, so the scale is 38.4 and the pen starts 256 / 38.4 units down.
    struct Case {
        int w, h;
        float sx, pen_x, pen_y;
    } cases[] = {
        {1600, 900, 45.0f, 200.0f / 45.0f, 0.0f},
        {800, 600, 30.0f, 0.0f, 0.0f},
        {1024, 1280, 38.4f, 0.0f, -(1.25f - 0.75f) / 0.075f},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.w);
        float tx, ty;
        half_extents(k.w, k.h, &tx, &ty);
        menu_frame f = menu_layout(20, 0, 0, k.w, k.h, tx, ty);
        EXPECT_FLOAT_EQ(f.scale.x, k.sx);
        EXPECT_FLOAT_EQ(f.scale.y, -k.sx);
        EXPECT_NEAR(f.pen.x, k.pen_x, 1e-4);
        EXPECT_NEAR(f.pen.y, k.pen_y, 1e-4);
        // A point (2, -3) units from the origin lands on the same window pixel both ways: through
        // the modelview at depth -1 and through pen x scale.
        float gx = f.origin_x + 2 * f.unit, gy = f.origin_y - 3 * f.unit;
        // The view spans -tx to tx across and ty to -ty down. At 1600 x 900 both routes give pixel
        // (290, 135).
        float px = (gx + tx) / (2 * tx) * k.w, py = (ty - gy) / (2 * ty) * k.h;
        EXPECT_NEAR(px, (f.pen.x + 2) * f.scale.x, 0.01);
        EXPECT_NEAR(py, (f.pen.y - 3) * f.scale.y, 0.01);
    }
}

TEST_F(WidgetTest, RectAtPenAndHitTestingIsStrict) {
    // The pen marks the bottom left corner and the rectangle rises one unit from it: the bottom is
    // -3 * -45 = 135, the top (-3 + 1) * -45 = 90, and the right (2 + 10) * 45 = 540.
    widget_rect r = widget_rect_at({2, -3}, {45, -45}, 10);
    EXPECT_EQ(r.left, 90);
    EXPECT_EQ(r.top, 90);
    EXPECT_EQ(r.right, 540);
    EXPECT_EQ(r.bottom, 135);

    // Rectangle a lies inside b, so a point in both must report the earlier index, 0. A point on
    // a's edge is outside a and falls through to b, index 1. The null pointer ends the list.
    widget_rect a = {10, 10, 20, 20}, b = {0, 0, 100, 100};
    struct Case {
        int x, y, in_a, list;
    } cases[] = {{11, 15, 1, 0}, {19, 19, 1, 0}, {10, 15, 0, 1}, {20, 15, 0, 1},
                 {15, 10, 0, 1}, {15, 20, 0, 1}, {100, 5, 0, -1}};
    const widget_rect* list[] = {&a, &b, nullptr};
    for (const Case& k : cases) {
        pointer_x = k.x, pointer_y = k.y;
        EXPECT_EQ(mouse_in_rect(&a), k.in_a) << k.x << "," << k.y;
        EXPECT_EQ(rect_list_hit(list), k.list) << k.x << "," << k.y;
    }
    widget_hide(&a);
    // A hidden rectangle must not be hit even with the pointer at negative coordinates.
    pointer_x = -1, pointer_y = -1;
    EXPECT_EQ(mouse_in_rect(&a), 0);
}

TEST_F(WidgetTest, ButtonHit) {
    widget_button button = {"Go", {10, 10, 20, 20}};
    // Enter, keypad enter and space press the button wherever the pointer is; the mouse code
    // counts only inside the rectangle.
    struct Case {
        int code, x, res;
    } cases[] = {{key_enter, 0, 1}, {key_kp_enter, 0, 1}, {' ', 0, 1}, {mouse_primary, 15, 1},
                 {mouse_primary, 25, 0}, {'a', 15, 0}, {key_right, 15, 0}};
    for (const Case& k : cases) {
        pointer_x = k.x, pointer_y = 15;
        EXPECT_EQ(button_hit(&button, k.code), k.res) << k.code;
    }
}

TEST_F(WidgetTest, ChoiceKeyStepsAndWraps) {
    static const char* const options[] = {"Off", "Low", "High"};
    // The result is the new index before wrapping: stepping on from 2 returns 3 and stores 0,
    // stepping left from 0 returns -1 and stores 2. Codes that do nothing return the current
    // index.
    struct Case {
        int index, code, x, result, after;
    } cases[] = {
        {2, key_enter, 0, 3, 0},  {0, key_left, 0, -1, 2},     {1, key_right, 0, 2, 2},
        {1, ' ', 0, 2, 2},        {1, key_kp_enter, 0, 2, 2},  {0, mouse_primary, 15, 1, 1},
        {0, mouse_primary, 30, 0, 0}, {1, 'x', 0, 1, 1},
    };
    for (const Case& k : cases) {
        widget_choice c = {"Detail", options, 3, k.index, {10, 10, 20, 20}};
        pointer_x = k.x, pointer_y = 15;
        EXPECT_EQ(choice_key(&c, k.code), k.result) << k.index << " " << k.code;
        EXPECT_EQ(c.index, k.after) << k.index << " " << k.code;
    }
    widget_choice c = {"Detail", options, 3, 0, {}};
    EXPECT_EQ(choice_set(&c, "High"), 1);
    EXPECT_EQ(c.index, 2);
    // Names match case and all, and an unknown one leaves the index as it was.
    EXPECT_EQ(choice_set(&c, "high"), 0);
    EXPECT_EQ(c.index, 2);
}

TEST_F(WidgetTest, SliderKeysClicksAndDrags) {
    // Bar from pixel 100 to 400 inside a rectangle 80..450.
    struct Case {
        double value;
        int code, x;
        double after;
    } cases[] = {
        {5, mouse_primary, 200, 3.5},   // one third along the bar
        {5, drag_event, 400, 10},       {5, drag_event, 100, 0},
        {5, mouse_primary, 414, 10},    // within 15 px of the end: snapped and clamped
        {5, mouse_primary, 416, 5},     // too far from the bar
        {5, mouse_primary, 86, 0},      {5, mouse_primary, 84, 5},
        {10, key_right, 0, 10},         {0, key_left, 0, 0},            {3, key_right, 0, 3.5},
        {3, 'x', 200, 3},
    };
    for (const Case& k : cases) {
        widget_slider s = {"Volume", k.value, 0.5, 0, 10, {80, 0, 450, 50}, 100, 400};
        pointer_x = k.x, pointer_y = 25;
        slider_key(&s, k.code);
        EXPECT_DOUBLE_EQ(s.value, k.after) << k.value << " " << k.code << " " << k.x;
    }
    // A bar of no width or a step of 0 leaves the value alone instead of making it NaN.
    widget_slider flat = {"a", 5, 0.5, 0, 10, {80, 0, 450, 50}, 200, 200};
    widget_slider stepless = {"b", 5, 0, 0, 10, {80, 0, 450, 50}, 100, 400};
    // Pixel 200 lies on both bars, so both clicks get as far as the value calculation.
    pointer_x = 200, pointer_y = 25;
    slider_key(&flat, mouse_primary);
    slider_key(&stepless, mouse_primary);
    EXPECT_EQ(flat.value, 5);
    EXPECT_EQ(stepless.value, 5);
}

TEST_F(WidgetTest, SliderValuesAreClampedInSinglePrecision) {
    widget_slider s = {"Gain", 1, 0.1, 0.1, 2.7, {}, 0, 0};
    // The value goes through a float before it is stored as a double, so 0.3 and the limits read
    // back as their float versions and an exact comparison with the plain double would fail. Text
    // that is no finite number returns 0 and changes nothing.
    struct Case {
        const char* text;
        int ok;
        double value;
    } cases[] = {{"1.5", 1, 1.5},  {"0.3", 1, static_cast<float>(0.3)}, {"9", 1, static_cast<float>(2.7)},
                 {"-4", 1, static_cast<float>(0.1)}, {"abc", 0, 1.5}, {"nan", 0, 1.5}, {"inf", 0, 1.5}};
    s.value = 1.5;
    for (const Case& k : cases) {
        s.value = 1.5;
        EXPECT_EQ(slider_set(&s, k.text), k.ok) << k.text;
        EXPECT_EQ(s.value, k.value) << k.text;
    }
    // The value box is as wide as "%.2f" of max(maximum, 1000).
    font_reset(&main_font);
    for (char c : std::string("0123456789.")) main_font.advance[static_cast<unsigned char>(c)] = 0.5f;
    // Making '5' twice as wide shows that the text itself is measured: seven characters at 0.5
    // give 3.5, and the leading 5 adds 0.5 more.
    main_font.advance['5'] = 1.0f;
    widget_slider small = {"a", 0, 1, 0, 50, {}, 0, 0}, big = {"b", 0, 1, 0, 5000, {}, 0, 0};
    EXPECT_FLOAT_EQ(slider_value_width(&small), 3.5f);  // "1000.00"
    EXPECT_FLOAT_EQ(slider_value_width(&big), 4.0f);    // "5000.00"
}

TEST_F(WidgetTest, SliderRecordsItsBar) {
    widget_slider s = {"Volume", 0, 1, 0, 10, {}, 0, 0};
    slider_record(&s, {2, -3}, {45, -45}, 10, 0.5f);
    EXPECT_EQ(s.rect.left, 90);
    EXPECT_EQ(s.rect.right, 540);
    // 7.125 * 45 = 320.625, cut to 320. The bar ends at the right edge of the rectangle.
    EXPECT_EQ(s.bar_left, static_cast<int>((2 + 5 + 0.125f) * 45));
    EXPECT_EQ(s.bar_right, 540);
}

TEST_F(WidgetTest, TextFieldEditing) {
    // With insert 0 a typed character replaces the one at the cursor, or is appended at the end if
    // there is room. With insert 1 the tail moves right, and a full field loses its last
    // character: "abcde" becomes "axbcd". Code 8 deletes before the cursor and 127 at it. Codes 1,
    // 0xe9 and 300 are ignored.
    struct Case {
        const char* text;
        int cursor, insert, code;
        const char* after;
        int cursor_after;
    } cases[] = {
        {"abc", 1, 0, 'x', "axc", 2},   {"abc", 3, 0, 'x', "abcx", 4},  {"abcde", 5, 0, 'x', "abcde", 5},
        {"abcde", 1, 1, 'x', "axbcd", 2}, {"ab", 0, 1, 'x', "xab", 1},  {"ab", 2, 1, ' ', "ab ", 3},
        {"abc", 0, 0, 8, "abc", 0},     {"abc", 2, 0, 8, "ac", 1},      {"abc", 3, 0, 127, "abc", 3},
        {"abc", 0, 0, 127, "bc", 0},    {"abc", 0, 0, key_left, "abc", 0},
        {"abc", 3, 0, key_right, "abc", 3}, {"abc", 1, 0, key_right, "abc", 2},
        {"abc", 1, 0, 300, "abc", 1},   {"abc", 1, 0, 1, "abc", 1},     {"abc", 1, 0, 0xe9, "abc", 1},
        {"ab", 4, 0, 'x', "abx", 3},    // a cursor past the end is brought back first
    };
    for (const Case& k : cases) {
        char buf[6] = {};
        widget_text_field f = {"Name", 5, buf, 0, k.insert, {}};
        text_field_set(&f, k.text);
        // Set after the text, because text_field_set pulls the cursor back inside the new text and
        // would undo the case's value.
        f.cursor = k.cursor;
        text_field_key(&f, k.code);
        EXPECT_STREQ(buf, k.after) << k.text << " " << k.cursor << " " << k.code;
        EXPECT_EQ(f.cursor, k.cursor_after) << k.text << " " << k.cursor << " " << k.code;
        EXPECT_EQ(buf[5], 0);
    }
}

TEST_F(WidgetTest, TextFieldSetCutsAndKeepsTheCursorInside) {
    char buf[6];
    // Filling with 'z' first means the zeros checked below were written by text_field_set and were
    // not there from the start.
    memset(buf, 'z', sizeof(buf));
    widget_text_field f = {"Name", 5, buf, 4, 1, {}};
    text_field_set(&f, "abcdefgh");
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(f.cursor, 4);
    text_field_set(&f, "ab");
    // The explicit length of 6 compares the bytes beyond the first terminator too, so leftovers of
    // "abcde" would show.
    EXPECT_EQ(std::string(buf, 6), std::string("ab\0\0\0\0", 6));
    EXPECT_EQ(f.cursor, 2);
}

}  // namespace
