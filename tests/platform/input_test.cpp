/*
 * Exercises the input library from the bottom up: the event ring, the readers that pump and poll
 * into it, the tables that turn names into codes, then devices, axes and typed characters. Events
 * enter by a direct push, a window post or the fake pump, and leave in arrival order through the
 * pop and get functions. Names go the other way: one alias replacement, then a match against key
 * names or a registered device. Key names and aliases are process-wide, so the tests that depend
 * on them reset them first, while queue tests work on a zeroed queue of their own.
 */
#include "platform/input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/scancodes.h"
#include "support/test_support.h"

namespace {

// One popped event without its time stamp. The defaulted equality lets a whole drained queue be
// compared with a literal list in a single expectation.
struct popped {
    event_code code;
    int pressed;
    bool operator==(const popped&) const = default;
};

// Pops until event_pop reports 0, so the queue is empty afterwards and a test can go on using it.
// Null is passed for the two stamp outputs, which the callers do not compare.
std::vector<popped> drain(event_queue* queue) {
    std::vector<popped> out;
    popped p;
    while (event_pop(queue, &p.code, &p.pressed, nullptr, nullptr))
        out.push_back(p);
    return out;
}

// ---------------------------------------------------------------------------------------------
// The queue

TEST(input_queue, keeps_arrival_order_and_loses_the_257th) {
    // Value initialisation is all the setup a queue needs: the zeroed state is a valid empty ring.
    event_queue queue{};
    // Index 256 has code 0 again but stamp 256, so the stamps read back below tell whether the
    // newest event was refused or the oldest overwritten. Codes below 256 reserve no room for a
    // release, which is why 256 presses fit here, against 128 for keys and buttons in the flood
    // test.
    for (int i = 0; i < 257; i++)
        event_push(&queue, event_code(i % 256), 1, i, 1000 * i);
    for (int i = 0; i < 256; i++) {
        event_code code;
        int pressed;
        int32_t s, us;
        ASSERT_EQ(event_pop(&queue, &code, &pressed, &s, &us), 1);
        EXPECT_EQ(code, event_code(i));
        EXPECT_EQ(pressed, 1);
        EXPECT_EQ(s, i);
        EXPECT_EQ(us, 1000 * i);
    }
    // Every output may be null; the return value alone tells that the ring is empty.
    EXPECT_EQ(event_pop(&queue, nullptr, nullptr, nullptr, nullptr), 0);
    // The ring wraps: the next pushes land at slots 0.. again and still come out in order.
    event_push(&queue, 7, 1, 0, 0);
    event_push(&queue, 0x101d, 0, 0, 0);
    EXPECT_EQ(drain(&queue), (std::vector<popped>{{7, 1}, {0x101d, 0}}));
}

// A release is reported through the pressed output, so press and release of one key come out with
// the same code. A caller that already sets the release bit gets the plain code back too.
TEST(input_queue, a_release_pops_without_its_bit) {
    event_queue queue{};
    event_push(&queue, 0x37cb0003, 1, 0, 0);
    event_push(&queue, 0x37cb0003, 0, 0, 0);
    event_push(&queue, 0x2000 | event_release_bit, 0, 0, 0);  // the bit is the queue's own
    EXPECT_EQ(drain(&queue),
              (std::vector<popped>{{0x37cb0003, 1}, {0x37cb0003, 0}, {0x2000, 0}}));
}

TEST(input_queue, pop_until_waits_behind_a_later_stamped_entry) {
    event_queue queue{};
    event_push(&queue, 'a', 1, 5, 500000);
    event_push(&queue, 'b', 1, 5, 100000);  // earlier stamp, arrived later
    event_code code;
    int pressed;
    // The bound is 5.3 s and the head is stamped 5.5 s, so nothing pops, although 'b' behind it at
    // 5.1 s would qualify. Only the head is compared, which keeps arrival order intact.
    EXPECT_EQ(event_pop_until(&queue, 5, 300000, &code, &pressed), 0);
    // A larger microsecond part does not help a smaller second: 4.999999 s is still before 5.5 s.
    EXPECT_EQ(event_pop_until(&queue, 4, 999999, &code, &pressed), 0);
    ASSERT_EQ(event_pop_until(&queue, 5, 500000, &code, &pressed), 1);  // equal stamp pops
    EXPECT_EQ(code, event_code('a'));
    ASSERT_EQ(event_pop_until(&queue, 5, 100000, &code, &pressed), 1);
    EXPECT_EQ(code, event_code('b'));
    event_push(&queue, 'c', 1, 5, 999999);
    // The entry is at 5.999999 s and the bound at 6.0 s. Comparing microseconds without looking at
    // the seconds first would refuse it.
    EXPECT_EQ(event_pop_until(&queue, 6, 0, &code, &pressed), 1);  // seconds decide first
}

// Whatever floods the queue, every press that comes out is followed by its release.
TEST(input_queue, releases_are_never_lost_when_full) {
    event_queue queue{};
    // A held key, then a flood of typed characters and repeats while it is held.
    event_push(&queue, 0x1011, 1, 0, 0);
    // The held key uses one slot and keeps another for its release, so the 600 pushes of this loop
    // compete for the remaining 254. Repeats of a key already down must not eat into the reserved
    // slot.
    for (int i = 0; i < 300; i++) {
        event_push(&queue, 'w', 1, 0, 0);
        event_push(&queue, 0x1011, 1, 0, 0);
    }
    // The held state follows what was pushed, not what was popped: nothing has been drained yet,
    // and the release two lines below clears it while the press still sits in the ring.
    EXPECT_TRUE(event_queue_held(&queue, 0x1011));
    event_push(&queue, 0x1011, 0, 0, 0);
    EXPECT_FALSE(event_queue_held(&queue, 0x1011));
    std::vector<popped> out = drain(&queue);
    ASSERT_EQ(out.size(), 256u);
    EXPECT_EQ(out.front(), (popped{0x1011, 1}));
    EXPECT_EQ(out.back(), (popped{0x1011, 0}));

    // Many codes pressed at once (keys, mouse buttons, device buttons), all released later.
    std::vector<event_code> codes = {event_mouse_left, event_mouse_right, 0x37cb0000, 0x37cb00ff};
    // With the four buttons this makes 154 distinct codes, more than the 128 press and release
    // pairs that 256 slots can hold, so 26 presses have to be refused.
    for (int i = 0; i < 150; i++)
        codes.push_back(event_key_base + event_code(i));
    for (event_code c : codes)
        event_push(&queue, c, 1, 0, 0);
    for (event_code c : codes)
        event_push(&queue, c, 0, 0, 0);
    // Holds the last state seen for each code, so a press whose release was lost would leave a 1.
    // The index search below relies on the ring holding nothing but these codes, which the drain
    // above ensures.
    std::vector<int> state(codes.size(), 0);
    int presses = 0;
    for (const popped& p : drain(&queue)) {
        size_t i = 0;
        while (codes[i] != p.code)
            i++;
        presses += p.pressed;
        state[i] = p.pressed;
    }
    EXPECT_EQ(presses, 128);  // half the ring: each accepted press keeps a slot for its release
    EXPECT_EQ(state, std::vector<int>(codes.size(), 0));
}

// ---------------------------------------------------------------------------------------------
// The readers over a window's input part, with a fake window pump and fake devices

struct fake_device {
    // A device whose callbacks count their calls. The callbacks are lambdas without captures and
    // find their counters through the data pointer, which holds the address of this object, so a
    // fake must stay where it was built and not be copied.
    input_device device{};
    int acquire_result = 1;
    int acquires = 0, releases = 0, enables = 0, polls = 0, destroyed = 0;
    std::vector<popped> to_post;  // button changes the next poll posts

    static fake_device* of(input_device* d) { return static_cast<fake_device*>(d->data); }

    fake_device(const char* name, int buttons, int axes) {
        device.name = name;
        device.button_count = buttons;
        device.axis_count = axes;
        device.data = this;
        // The comma expression counts the call and then returns success; acquire does the same but
        // returns acquire_result, so a test can make it fail.
        device.enable_buttons = [](input_device* d) { return ++of(d)->enables, 1; };
        device.acquire = [](input_device* d) { return ++of(d)->acquires, of(d)->acquire_result; };
        device.release = [](input_device* d) { ++of(d)->releases; };
        // The value shows both the device and the axis asked for: id 0x37cb0000 and axis 2 read as
        // 0x37cb + 200.
        device.read_axis = [](input_device* d, int axis) { return d->id / 0x10000 + 100 * axis; };
        // Button codes are the device id with the button number in its low bits: 0x37cb0000 and
        // button 2 post 0x37cb0002. The list is cleared so that each change is posted by one poll
        // only.
        device.poll = [](input_device* d) {
            fake_device* f = of(d);
            f->polls++;
            for (const popped& p : f->to_post)
                window_post_event_now(d->input, event_code(d->id) | p.code, p.pressed);
            f->to_post.clear();
        };
        device.destroy = [](input_device* d) { ++of(d)->destroyed; };
    }
};

// Opens a window_input without a real window. The pump callback receives just the window pointer,
// null here, so it reaches the fixture through a static self, and the messages and the pump count
// are static as well.
struct input_window : testing::Test {
    window_input input{};
    static inline std::vector<popped> window_messages;  // what the next pump delivers
    static inline int pumps = 0;

    // Moves the waiting messages into the queue, stamped at 1 s, and clears them, so a later pump
    // delivers nothing new.
    static void pump(platform_window*) {
        pumps++;
        for (const popped& p : window_messages)
            event_push(&self->input.queue, p.code, p.pressed, 1, 0);
        window_messages.clear();
    }
    static inline input_window* self = nullptr;

    // self is set before the open call, which is handed the pump that dereferences it. The pump
    // count and messages are static and would otherwise carry over from the test before.
    void SetUp() override {
        self = this;
        window_messages.clear();
        pumps = 0;
        ASSERT_EQ(window_input_open(&input, nullptr, pump), 1);
        key_names_reset_for_tests();
        aliases_reset_for_tests();
    }
    // The device list has to be cut before the close, because the fakes are locals of the test
    // body and are already destroyed at this point.
    void TearDown() override {
        input.devices = nullptr;  // the fake devices lived in the test body
        window_input_close(&input);
        aliases_reset_for_tests();
    }
    // The id is taken before registering, since it depends on which ids are already in use. The
    // list then points at the device inside the fake, so the fake must outlive its use by the
    // window.
    void add(fake_device& f) {
        f.device.id = device_id_from_name(&input, f.device.name.c_str());
        device_register(&input, &f.device);
    }
};

TEST_F(input_window, readers_pump_first_and_poll_enabled_devices_only_when_empty) {
    fake_device stick("Joystick1", 4, 2), pad("Pad", 4, 2);
    add(stick);
    add(pad);
    stick.device.button_events = 1;
    stick.to_post = {{2, 1}};
    pad.to_post = {{1, 1}};  // never polled: its button events are off
    window_messages = {{'x', 1}};
    event_code code;
    int pressed;
    // The pump supplies 'x', so this read never needs to poll. The next read pumps nothing, finds
    // the queue empty and only then polls the stick, which posts button 2.
    ASSERT_EQ(event_get(&input, &code, &pressed), 1);
    EXPECT_EQ(code, event_code('x'));
    EXPECT_EQ(pumps, 1);
    EXPECT_EQ(stick.polls, 0);
    ASSERT_EQ(event_get(&input, &code, &pressed), 1);
    EXPECT_EQ(code, 0x37cb0002u);
    EXPECT_EQ(stick.polls, 1);
    EXPECT_EQ(event_get(&input, &code, &pressed), 0);
    EXPECT_EQ(pad.polls, 0);

    // event_get_until stays behind an entry stamped later than the bound.
    window_post_event(&input, 'l', 1, 9, 0);
    // 'e' at 2 s is within the bound of 5 s but stands behind 'l' at 9 s. The stamped read has no
    // bound and takes 'l' away, after which the same bounded read succeeds.
    window_post_event(&input, 'e', 1, 2, 0);
    EXPECT_EQ(event_get_until(&input, 5, 0, &code, &pressed), 0);
    int32_t s, us;
    ASSERT_EQ(event_get_stamped(&input, &code, &pressed, &s, &us), 1);
    EXPECT_EQ(code, event_code('l'));
    EXPECT_EQ(s, 9);
    ASSERT_EQ(event_get_until(&input, 5, 0, &code, &pressed), 1);
    EXPECT_EQ(code, event_code('e'));
}

// The source counts milliseconds: 3725500 splits into 3725 s and 500 ms, which is stamped as
// 500000 microseconds.
int32_t fake_clock() { return 3725500; }

TEST_F(input_window, posts_from_another_thread_keep_presses_and_releases_paired) {
    time_set_source_for_tests(fake_clock);
    window_post_event_now(&input, 'n', 1);
    event_code code;
    int pressed;
    int32_t s, us;
    ASSERT_EQ(event_get_stamped(&input, &code, &pressed, &s, &us), 1);
    EXPECT_EQ(s, 3725);
    EXPECT_EQ(us, 500000);
    time_set_source_for_tests(nullptr);

    // A key pressed and released over and over while the game thread reads one event at a
    // time: whatever is dropped, the reader never sees two presses without a release between.
    std::atomic<bool> done = false;
    // Even steps press and odd steps release, so the last step, 19999, is a release. That is what
    // lets the test demand that the key ends up.
    std::thread window_thread([this, &done] {
        for (int i = 0; i < 20000; i++)
            window_post_event_now(&input, 0x1039, i % 2 == 0);
        done = true;
    });
    int down = 0, double_presses = 0;
    // Takes at most one event and updates the key state as the reader sees it. A press while the
    // key is already down counts as an error; a second release in a row does not.
    auto take_one = [&] {
        if (!event_get(&input, &code, &pressed))
            return false;
        if (pressed && down)
            double_presses++;
        down = pressed;
        return true;
    };
    while (!done) {
        take_one();
        std::this_thread::yield();
    }
    // The join comes before the final drain, so no event can arrive after the drain has found the
    // queue empty.
    window_thread.join();
    while (take_one()) {
    }
    EXPECT_EQ(double_presses, 0);
    EXPECT_EQ(down, 0);
}

// ---------------------------------------------------------------------------------------------
// Key names

// A system name source standing in for the window system's names.
const char* fake_system_name(int scan_code) {
    switch (scan_code) {
    case 0x10: return "Q";
    case 0x1d: return "";            // no name: the built-in "Left Ctrl" stands
    case 0x20: return "Q";           // the same name at a higher scan code
    case 0x2e: return "Space";       // a built-in name at another key
    case 0x30: return "B\xc3\xa9";   // not printable ASCII: dropped
    case 0x39: return nullptr;
    case 0x60: return "LEFT CTRL";   // loosely equal to a built-in name
    case 0x1ff: return "Last";
    }
    return nullptr;
}

// Every key code's name leads back to it, except where an earlier entry has the same name.
void expect_round_trip(const std::vector<int>& exceptions) {
    for (int scan_code = 0; scan_code < 0x200; scan_code++) {
        event_code code = event_key_base + event_code(scan_code);
        const char* name = input_name_from_code(nullptr, code);
        ASSERT_NE(name, nullptr) << scan_code;
        event_code back = 0;
        ASSERT_EQ(key_code_from_name(&back, name), 1) << name;
        bool exception = std::find(exceptions.begin(), exceptions.end(), scan_code) != exceptions.end();
        EXPECT_EQ(back == code, !exception) << std::hex << scan_code << " " << name;
    }
    // The close event and the three mouse buttons have names too, and these must lead back whether
    // or not a system source is set.
    for (event_code special : {0xdeadu, 0x2000u, 0x2001u, 0x2002u}) {
        event_code back = 0;
        ASSERT_EQ(key_code_from_name(&back, input_name_from_code(nullptr, special)), 1);
        EXPECT_EQ(back, special);
    }
}

TEST(input_names, every_key_code_round_trips_without_system_names) {
    key_names_reset_for_tests();
    expect_round_trip({});
    EXPECT_STREQ(input_name_from_code(nullptr, 0x1039), "Space");
    EXPECT_STREQ(input_name_from_code(nullptr, 0x1045), "Pause");
    EXPECT_STREQ(input_name_from_code(nullptr, 0x1145), "Num Lock");
    // A key without a name is called by its scan code in hex, without the key base: 0x1100 -
    // 0x1000 gives 0x100. That form can be read back as a name.
    EXPECT_STREQ(input_name_from_code(nullptr, 0x1100), "0x100");
    EXPECT_STREQ(input_name_from_code(nullptr, 0x2000), "Mouse Left");
    // Codes of typed characters have no name, and neither has 0x2003, one past the last mouse
    // button.
    EXPECT_EQ(input_name_from_code(nullptr, 'a'), nullptr);
    EXPECT_EQ(input_name_from_code(nullptr, 0x2003), nullptr);
}

TEST(input_names, system_names_come_first_and_their_repeats_are_the_exceptions) {
    // The reset comes first because a source set by an earlier test would still be in force.
    key_names_reset_for_tests();
    key_names_set_system_source(fake_system_name);
    // 0x20 is named "Q" like 0x10; 0x39 falls back to "Space", which 0x2e's system name holds.
    expect_round_trip({0x20, 0x39});
    EXPECT_STREQ(input_name_from_code(nullptr, 0x101d), "Left Ctrl");
    EXPECT_STREQ(input_name_from_code(nullptr, 0x1030), "B");
    EXPECT_STREQ(input_name_from_code(nullptr, 0x11ff), "Last");
}

TEST(input_names, resolution_order_and_forms) {
    key_names_reset_for_tests();
    key_names_set_system_source(fake_system_name);
    // The rows fix the order of matching: exact system name, exact built-in name, loose system
    // name, loose built-in name. Loose means that case is ignored and an underscore counts as a
    // blank. Numbers need the 0x prefix and must be below 0x200, and one too long for an integer
    // is refused rather than wrapped.
    struct row {
        const char* name;
        event_code code;  // 0: no match
    } rows[] = {
        {"Left Ctrl", 0x101d},   // built-in exact beats the system's loose match
        {"left_ctrl", 0x1060},   // loose: system names before built-in ones
        {"LEFT CTRL", 0x1060},   // an exact system name
        {"left  ctrl", 0},       // one blank per character
        {"Q", 0x1010},           // the lowest scan code with the name
        {"Space", 0x102e},       // system before built-in
        {" ", 0x1039},
        {"mouse left", 0x2000},
        {"CLOSE", 0xdead},
        {"0x1d", 0x101d},
        {"0x1FF", 0x11ff},
        {"0x200", 0},
        {"0xffffffffffffffffff", 0},
        {"0x", 0},
        {"1d", 0},
        {"", 0},
        {"Bé", 0},
        {"No Such Key", 0},
    };
    for (const row& r : rows) {
        event_code code = 0;
        EXPECT_EQ(key_code_from_name(&code, r.name), r.code ? 1 : 0) << r.name;
        if (r.code) {
            EXPECT_EQ(code, r.code) << r.name;
        }
    }
}

// The built-in names and the SDL scancode table describe the same keys.
TEST(input_names, built_in_names_match_the_scancode_table) {
    key_names_reset_for_tests();
    struct row {
        const char* name;
        SDL_Scancode key;
    } rows[] = {
        {"Esc", SDL_SCANCODE_ESCAPE}, {"0", SDL_SCANCODE_0}, {"1", SDL_SCANCODE_1},
        {"9", SDL_SCANCODE_9}, {"A", SDL_SCANCODE_A}, {"B", SDL_SCANCODE_B},
        {"C", SDL_SCANCODE_C}, {"D", SDL_SCANCODE_D}, {"E", SDL_SCANCODE_E},
        {"F", SDL_SCANCODE_F}, {"G", SDL_SCANCODE_G}, {"H", SDL_SCANCODE_H},
        {"I", SDL_SCANCODE_I}, {"J", SDL_SCANCODE_J}, {"K", SDL_SCANCODE_K},
        {"L", SDL_SCANCODE_L}, {"M", SDL_SCANCODE_M}, {"N", SDL_SCANCODE_N},
        {"O", SDL_SCANCODE_O}, {"P", SDL_SCANCODE_P}, {"Q", SDL_SCANCODE_Q},
        {"R", SDL_SCANCODE_R}, {"S", SDL_SCANCODE_S}, {"T", SDL_SCANCODE_T},
        {"U", SDL_SCANCODE_U}, {"V", SDL_SCANCODE_V}, {"W", SDL_SCANCODE_W},
        {"X", SDL_SCANCODE_X}, {"Y", SDL_SCANCODE_Y}, {"Z", SDL_SCANCODE_Z},
        {"-", SDL_SCANCODE_MINUS}, {"=", SDL_SCANCODE_EQUALS},
        {"[", SDL_SCANCODE_LEFTBRACKET}, {"]", SDL_SCANCODE_RIGHTBRACKET},
        {";", SDL_SCANCODE_SEMICOLON}, {"'", SDL_SCANCODE_APOSTROPHE},
        {"`", SDL_SCANCODE_GRAVE}, {"\\", SDL_SCANCODE_BACKSLASH}, {",", SDL_SCANCODE_COMMA},
        {".", SDL_SCANCODE_PERIOD}, {"/", SDL_SCANCODE_SLASH},
        {"Backspace", SDL_SCANCODE_BACKSPACE}, {"Tab", SDL_SCANCODE_TAB},
        {"Enter", SDL_SCANCODE_RETURN}, {"Left Ctrl", SDL_SCANCODE_LCTRL},
        {"Left Shift", SDL_SCANCODE_LSHIFT}, {"Right Shift", SDL_SCANCODE_RSHIFT},
        {"Space", SDL_SCANCODE_SPACE}, {"Caps Lock", SDL_SCANCODE_CAPSLOCK},
        {"Right Ctrl", SDL_SCANCODE_RCTRL}, {"Insert", SDL_SCANCODE_INSERT},
        {"Delete", SDL_SCANCODE_DELETE}, {"Home", SDL_SCANCODE_HOME}, {"End", SDL_SCANCODE_END},
        {"Page Up", SDL_SCANCODE_PAGEUP}, {"Page Down", SDL_SCANCODE_PAGEDOWN},
        {"Up", SDL_SCANCODE_UP}, {"Down", SDL_SCANCODE_DOWN}, {"Left", SDL_SCANCODE_LEFT},
        {"Right", SDL_SCANCODE_RIGHT}, {"F1", SDL_SCANCODE_F1}, {"F10", SDL_SCANCODE_F10},
        {"F11", SDL_SCANCODE_F11}, {"F12", SDL_SCANCODE_F12}, {"Pause", SDL_SCANCODE_PAUSE},
        {"Num Lock", SDL_SCANCODE_NUMLOCKCLEAR}, {"Keypad /", SDL_SCANCODE_KP_DIVIDE},
        {"Keypad *", SDL_SCANCODE_KP_MULTIPLY}, {"Keypad -", SDL_SCANCODE_KP_MINUS},
        {"Keypad +", SDL_SCANCODE_KP_PLUS}, {"Keypad 7", SDL_SCANCODE_KP_7},
        {"Keypad 5", SDL_SCANCODE_KP_5}, {"Keypad 1", SDL_SCANCODE_KP_1},
        {"Keypad 0", SDL_SCANCODE_KP_0}, {"Keypad .", SDL_SCANCODE_KP_PERIOD},
        {"Keypad Enter", SDL_SCANCODE_KP_ENTER},
    };
    // Each name is resolved through the key names and each SDL key through the scancode table, and
    // the two must agree: Left Ctrl gives 0x101d one way and 0x1000 + 0x1d the other. An entry
    // changed in just one table fails here.
    for (const row& r : rows) {
        event_code code = 0;
        ASSERT_EQ(key_code_from_name(&code, r.name), 1) << r.name;
        EXPECT_EQ(code, event_key_base + event_code(scancode_to_set1(r.key))) << r.name;
    }
}

TEST(input_names, scancode_table_maps_back) {
    // The comparison is between set 1 codes, not SDL ones, because two SDL keys can share a code:
    // the ISO '#' maps to 0x2b, which maps back to backslash, which is 0x2b again. Zero means that
    // the SDL key has no set 1 code.
    for (int sdl = 0; sdl < SDL_NUM_SCANCODES; sdl++) {
        int set1 = scancode_to_set1(sdl);
        ASSERT_LT(set1, 0x200);
        if (set1) {
            EXPECT_EQ(scancode_to_set1(scancode_from_set1(set1)), set1) << sdl;
        }
    }
    EXPECT_EQ(scancode_from_set1(0x45), SDL_SCANCODE_PAUSE);
    EXPECT_EQ(scancode_from_set1(0x145), SDL_SCANCODE_NUMLOCKCLEAR);
    EXPECT_EQ(scancode_from_set1(0x2b), SDL_SCANCODE_BACKSLASH);  // not the ISO '#' sharing it
    EXPECT_EQ(scancode_from_set1(0x54), SDL_SCANCODE_UNKNOWN);
    EXPECT_EQ(scancode_from_set1(0x200), SDL_SCANCODE_UNKNOWN);
    // Values outside the SDL range on either side give 0, the same answer as a key without a code.
    EXPECT_EQ(scancode_to_set1(-1), 0);
    EXPECT_EQ(scancode_to_set1(SDL_NUM_SCANCODES), 0);
}

// ---------------------------------------------------------------------------------------------
// Aliases

TEST_F(input_window, aliases_replace_once_and_keep_the_first) {
    temp_dir dir;
    std::string log = dir / "log.txt";
    // The log path comes from the environment, so the log is reset after setting it, and reset
    // again before the file is read.
    setenv("VEXO_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();

    EXPECT_EQ(alias_add("brake", "Space"), 1);
    EXPECT_EQ(alias_add("stop", "brake"), 1);
    EXPECT_EQ(alias_add("brake", "Space"), 0);  // refused even with the same target
    EXPECT_EQ(alias_add("brake", "B"), 0);
    EXPECT_STREQ(alias_lookup("brake"), "Space");
    EXPECT_STREQ(alias_lookup("stop"), "brake");  // no chaining
    EXPECT_STREQ(alias_lookup("Brake"), "Brake");  // exact names only
    event_code code = 0;
    EXPECT_EQ(input_code_from_name(&input, &code, "brake"), 1);
    EXPECT_EQ(code, 0x1039u);
    // "stop" is replaced by "brake" and the search ends there, as no key is called "brake".
    EXPECT_EQ(input_code_from_name(&input, &code, "stop"), 0);

    log_reset_for_tests();
    unsetenv("VEXO_LOGFILE");
    std::string text = read_file(log);
    EXPECT_NE(text.find("] Second alias for 'brake' ('Space') ignored\n"), std::string::npos);
    EXPECT_NE(text.find("] Second alias for 'brake' ('B') ignored\n"), std::string::npos);
}

TEST_F(input_window, library_aliases_once_per_run) {
    temp_dir dir;
    std::string log = dir / "log.txt";
    setenv("VEXO_LOGFILE", log.c_str(), 1);
    log_reset_for_tests();

    alias_add_library_defaults(0);
    EXPECT_STREQ(alias_lookup("mouse-x"), "mouse-x");  // no device layer: no mouse aliases
    EXPECT_STREQ(alias_lookup("cursor-x"), "cursor.axis[0]");
    event_code code = 0;
    EXPECT_EQ(input_code_from_name(&input, &code, "cursor-left"), 1);
    EXPECT_EQ(code, event_mouse_left);
    // The aliases already added by the first call are refused again, one log line each, which
    // gives the 5 lines counted below.
    alias_add_library_defaults(1);  // a second window: the device aliases are new, the rest not
    EXPECT_STREQ(alias_lookup("joystick-b-2"), "Joystick2.key[1]");

    log_reset_for_tests();
    unsetenv("VEXO_LOGFILE");
    std::string text = read_file(log);
    EXPECT_NE(text.find("Second alias for 'cursor-right' ('Mouse Right') ignored\n"),
              std::string::npos);
    size_t lines = 0;
    // Stepping one past each match keeps the search from finding the same one for ever.
    for (size_t at = 0; (at = text.find("Second alias", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 5u);
}

// ---------------------------------------------------------------------------------------------
// Devices and axes

TEST_F(input_window, device_ids_hash_the_name_and_step_past_collisions) {
    // The sum of the characters at even positions plus 256 times the sum at odd ones, cut to 15
    // bits, becomes the upper half of the id. "Mouse" gives 0x127 + 0xe200 = 0xe327, cut to
    // 0x6327. The lower 16 bits stay free for the button number.
    EXPECT_EQ(device_id_from_name(&input, "cursor"), 0x5b440000);
    EXPECT_EQ(device_id_from_name(&input, "Joystick1"), 0x37cb0000);
    EXPECT_EQ(device_id_from_name(&input, "Joystick2"), 0x37cc0000);
    EXPECT_EQ(device_id_from_name(&input, "Mouse"), 0x63270000);
    EXPECT_EQ(device_id_from_name(&input, ""), 0x10000);  // never 0
    // All three names have a and c at even positions and b and d at odd ones, so they hash alike,
    // and each later one moves up by 0x10000.
    fake_device abcd("abcd", 0, 0), cbad("cbad", 0, 0), cdab("cdab", 0, 0);
    add(abcd);
    add(cbad);  // same sums at the same parities
    add(cdab);
    EXPECT_EQ(cbad.device.id, abcd.device.id + 0x10000);
    EXPECT_EQ(cdab.device.id, abcd.device.id + 0x20000);
    // Characters are signed bytes: 0x7f + 256 x 0x7f and 0x7f + 256 x -1 agree in 15 bits.
    fake_device plain("\x7f\x7f", 0, 0), high("\x7f\xff", 0, 0);
    add(plain);
    add(high);
    EXPECT_EQ(plain.device.id, 0x7f7f0000);
    EXPECT_EQ(high.device.id, 0x7f800000);
    // The highest id steps around past 0.
    fake_device top("\xff", 0, 0);  // -1: 0x7fff
    add(top);
    EXPECT_EQ(top.device.id, 0x7fff0000);
    // 0x7fff is taken and the step after it would give 0, which is not a valid id, so the search
    // goes on at 1.
    EXPECT_EQ(device_id_from_name(&input, "\xff"), 0x10000);
}

TEST_F(input_window, device_buttons_resolve_enable_events_and_name_back) {
    fake_device stick("Joystick1", 4, 2);
    add(stick);
    alias_add_library_defaults(1);
    // Button numbers in the bracket and "button" forms count from 0, while the alias counts from
    // 1: "joystick-a-1" is button 0.
    struct row {
        const char* name;
        event_code code;  // 0: no match
    } rows[] = {
        {"Joystick1 button 3", 0x37cb0003},
        {"Joystick1.key[3]", 0x37cb0003},
        {"joystick-a-1", 0x37cb0000},
        {"Joystick1.key[4]", 0},    // beyond its 4 buttons
        {"Joystick1.key[256]", 0},
        {"Joystick1.key[-1]", 0},
        {"Joystick1.key[99999999999999999999]", 0},
        {"Joystick1 key 3", 0},
        {"joystick1.key[0]", 0},    // device names are exact
        {"Joystick2.key[0]", 0},
        {"Joystick1.axis[0]", 0},
    };
    for (const row& r : rows) {
        event_code code = 0;
        EXPECT_EQ(input_code_from_name(&input, &code, r.name), r.code ? 1 : 0) << r.name;
        if (r.code) {
            EXPECT_EQ(code, r.code) << r.name;
        }
    }
    EXPECT_EQ(stick.device.button_events, 1);
    // One call for each of the three rows that resolve, even though events are already on after
    // the first; the names that fail do not touch the device.
    EXPECT_EQ(stick.enables, 3);
    EXPECT_STREQ(input_name_from_code(&input, 0x37cb0003), "Joystick1 button 3");
    EXPECT_EQ(input_name_from_code(&input, 0x37cc0003), nullptr);
    devices_close(&input);
    EXPECT_EQ(input_name_from_code(&input, 0x37cb0003), nullptr);  // no longer registered
}

TEST_F(input_window, axes_acquire_on_the_first_user_and_release_after_the_last) {
    fake_device stick("Joystick1", 2, 3), broken("Broken", 0, 1);
    add(stick);
    add(broken);
    broken.acquire_result = 0;
    alias_add_library_defaults(1);

    axis_handle* x = axis_open(&input, "joystick-a-x");
    axis_handle* z = axis_open(&input, "Joystick1 axis 2");
    ASSERT_NE(x, nullptr);
    ASSERT_NE(z, nullptr);
    // The second open only raises the user count. The device is acquired when the count leaves 0
    // and released when it returns there.
    EXPECT_EQ(stick.acquires, 1);
    EXPECT_EQ(stick.device.axis_users, 2);
    EXPECT_EQ(axis_read(x), 0x37cb);
    EXPECT_EQ(axis_read(z), 0x37cb + 200);
    for (const char* bad : {"Joystick1.axis[3]", "Joystick1.axis[-1]", "Joystick9.axis[0]",
                            "Joystick1.key[0]", "Joystick1", "Broken.axis[0]"})
        EXPECT_EQ(axis_open(&input, bad), nullptr) << bad;
    // Acquiring was tried and failed, so the count stays 0 and teardown has nothing to release for
    // this device, though it still destroys it.
    EXPECT_EQ(broken.acquires, 1);
    EXPECT_EQ(broken.device.axis_users, 0);

    axis_close(x);
    EXPECT_EQ(stick.releases, 0);
    axis_close(z);
    EXPECT_EQ(stick.releases, 1);
    EXPECT_EQ(stick.device.axis_users, 0);

    // Teardown releases a device still in use, then destroys every device.
    axis_handle* again = axis_open(&input, "Joystick1.axis[1]");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(stick.acquires, 2);
    devices_close(&input);
    EXPECT_EQ(stick.releases, 2);
    EXPECT_EQ(stick.destroyed, 1);
    EXPECT_EQ(broken.destroyed, 1);
    EXPECT_EQ(broken.releases, 0);
    EXPECT_EQ(input.devices, nullptr);
    delete again;  // its device is gone; the game closes its axes before the window
}

TEST_F(input_window, axis_names_are_listed_once_and_end_with_null) {
    EXPECT_EQ(window_axis_names(&input)[0], nullptr);  // not finished yet: empty
    EXPECT_EQ(window_add_axis_name(&input, "Joystick1 axis 0"), 1);
    EXPECT_EQ(window_add_axis_name(&input, "Joystick1 axis 1"), 1);
    // A repeated name reports success but is not listed again.
    EXPECT_EQ(window_add_axis_name(&input, "Joystick1 axis 0"), 1);
    ASSERT_EQ(window_axis_names_finish(&input), 1);
    const char* const* names = window_axis_names(&input);
    ASSERT_STREQ(names[0], "Joystick1 axis 0");
    ASSERT_STREQ(names[1], "Joystick1 axis 1");
    EXPECT_EQ(names[2], nullptr);
}

// ---------------------------------------------------------------------------------------------
// Typed characters

TEST(input_typed, control_characters_from_key_presses) {
    // Enter, Backspace and the like go by the scan code, as keypad Enter gives 13 with no
    // character at all. With Ctrl, letters and the bracket keys keep the low five bits of their
    // character: 'z' is 0x7a and gives 26. A result of 0 means that nothing is typed.
    struct row {
        int32_t scan_code, key_character;
        int ctrl, alt, expected;
    } rows[] = {
        {0x1c, '\r', 0, 0, 13},  {0x11c, 0, 0, 0, 13},   {0x1c, '\r', 1, 0, 10},
        {0x0e, '\b', 0, 0, 8},   {0x0e, '\b', 1, 0, 127}, {0x0f, '\t', 0, 0, 9},
        {0x01, 27, 0, 0, 27},    {0x153, 127, 0, 0, 127}, {0x1e, 'a', 1, 0, 1},
        {0x2c, 'z', 1, 0, 26},   {0x10, 'a', 1, 0, 1},    // the layout's letter, not the position
        {0x1e, 'A', 1, 0, 1},    {0x1a, '[', 1, 0, 27},   {0x2b, '\\', 1, 0, 28},
        {0x1b, ']', 1, 0, 29},   {0x1e, 'a', 0, 0, 0},    // printable: text input types it
        {0x1e, 'a', 1, 1, 0},    {0x1c, '\r', 0, 1, 0},   // nothing while Alt is held
        {0x02, '1', 1, 0, 0},    {0x1e, 0, 1, 0, 0},      {0x3b, 0, 0, 0, 0},
    };
    for (const row& r : rows)
        EXPECT_EQ(typed_control_character(r.scan_code, r.key_character, r.ctrl, r.alt), r.expected)
            << std::hex << r.scan_code << " " << r.key_character << " " << r.ctrl << r.alt;
}

TEST(input_typed, printable_characters_from_text_input) {
    uint8_t out[32];
    // 'a', e-acute, the euro sign (dropped), a control character (dropped), an overlong '!',
    // a stray continuation byte, then a cut-off sequence.
    int n = typed_characters_from_text("a\xc3\xa9\xe2\x82\xac\x01\xc0\xa1\x80~\xc3", out, 32);
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), (std::vector<uint8_t>{'a', 0xe9, '~'}));
    // Output stops at the given capacity, and the count returned is what was written, not what the
    // text would need.
    EXPECT_EQ(typed_characters_from_text("abc", out, 2), 2);
}

}  // namespace
