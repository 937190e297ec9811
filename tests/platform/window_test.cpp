// The window's pure parts: the mode list and mode choice, the event translator, stamps and
// device naming. No display needed.
#include "platform/window.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

// Gives each test a log file of its own in a temporary directory and resets the log on both sides,
// so the text checked comes from that test.
struct logged : testing::Test {
    temp_dir dir;
    std::string log = dir / "log.txt";
    void SetUp() override {
        log_reset_for_tests();
        setenv("VEXO_LOGFILE", log.c_str(), 1);
    }
    void TearDown() override {
        log_reset_for_tests();
        unsetenv("VEXO_LOGFILE");
    }
    // The log without its time prefixes.
    std::string lines() {
        std::string text = read_file(log), out;
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            std::string line = text.substr(at, end - at);
            size_t p = line.find("] ");
            // Each line gets a newline back, even a last one that had none, so tests can search
            // for several whole lines in a row as one string.
            out += (p == std::string::npos ? line : line.substr(p + 2)) + "\n";
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return out;
    }
};

using display_modes_list = logged;

// Depth sorts before size, so 800x600 at 8 bits comes ahead of 640x480 at 24. 1024x768 is given at
// 75 and 60 Hz but kept once, at 60, and the mode equal to the desktop isn't listed again. The
// 12-bit mode is logged as ignored and left out.
TEST_F(display_modes_list, desktop_first_then_sorted_without_repeats) {
    display_mode_report desktop{1280, 1024, 24, 60};
    std::vector<display_mode_report> modes = {
        {1024, 768, 24, 75}, {640, 480, 24, 60}, {1280, 1024, 24, 60}, {1024, 768, 24, 60},
        {800, 600, 8, 60},   {800, 600, 12, 60},
    };
    display_mode* list = display_modes_build(&desktop, modes.data(), int(modes.size()));
    ASSERT_NE(list, nullptr);
    std::vector<std::vector<int>> got;
    // An entry with width 0 ends the list, which the caller releases with free().
    for (display_mode* m = list; m->width; m++)
        got.push_back({m->width, m->height, m->bits_per_pixel});
    free(list);
    EXPECT_EQ(got, (std::vector<std::vector<int>>{
                       {1280, 1024, 24}, {800, 600, 8}, {640, 480, 24}, {1024, 768, 24}}));
    EXPECT_NE(lines().find("Registry mode is 1280x1024x24@60hz\n"
                           "Found mode 800x600x8@60hz\n"
                           "Found mode 800x600x12@60hz (ignored)\n"
                           "Found mode 640x480x24@60hz\n"
                           "Found mode 1024x768x24@60hz\n"),
              std::string::npos)
        << lines();
}

// The desktop normally comes first, but at 30 bits it is only logged, so the 16-bit mode moves up
// to the front and the end marker follows it. A refresh rate of 0 is logged as it stands.
TEST_F(display_modes_list, unusable_desktop_depth_is_left_out) {
    display_mode_report desktop{1024, 768, 30, 0};
    display_mode_report mode{640, 480, 16, 0};
    display_mode* list = display_modes_build(&desktop, &mode, 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0].width, 640);
    EXPECT_EQ(list[1].width, 0);
    free(list);
    EXPECT_NE(lines().find("Registry mode is 1024x768x30@0hz (ignored)\n"), std::string::npos);
}

// A mode qualifies only when both its sides are large enough, and the smallest sum of width and
// height wins. For 700x500, 800+600 and 900+500 both make 1400, while 1024+768 makes 1792.
// 1025x100 fits no mode because of its width alone.
TEST(display_mode_choice, least_larger_mode_first_on_ties_else_desktop) {
    display_mode modes[] = {{640, 480, 16}, {800, 600, 16}, {1024, 768, 16}, {900, 500, 16}, {0, 0, 0}};
    display_mode desktop{1920, 1080, 24};
    struct row {
        int w, h, want_w, want_h;
    } rows[] = {
        {700, 500, 800, 600},    // 800+600 ties 900+500: the first listed wins
        {640, 480, 640, 480},    // exact
        {1, 1, 640, 480},        //
        {1025, 100, 1920, 1080}, // wider than every mode: the desktop
        {2000, 2000, 1920, 1080},
    };
    for (const row& r : rows) {
        display_mode m = display_mode_pick(modes, r.w, r.h, desktop);
        EXPECT_EQ(m.width, r.want_w) << r.w << "x" << r.h;
        EXPECT_EQ(m.height, r.want_h) << r.w << "x" << r.h;
    }
    // With no list at all, the desktop is the answer.
    EXPECT_EQ(display_mode_pick(nullptr, 640, 480, desktop).width, 1920);
}

// Builds a key event with all other fields zero. The modifier state is whatever the caller passes,
// so releasing a modifier is written with mod 0 or the modifiers still held.
SDL_Event key_event(bool down, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event text_event(const char* text) {
    SDL_Event e{};
    e.type = SDL_TEXTINPUT;
    // SDL's text field has a fixed size; snprintf cuts longer text to fit and always ends it with
    // a zero byte.
    snprintf(e.text.text, sizeof e.text.text, "%s", text);
    return e;
}

using events = std::vector<std::pair<uint32_t, int>>;

events translate(const std::vector<SDL_Event>& in) {
    // One modifier state runs through the whole batch, because a text event carries none itself:
    // the "a" after Ctrl+A can be dropped only by remembering the key before it. Each call starts
    // with no modifiers held.
    uint16_t modifiers = 0;
    events out;
    for (const SDL_Event& e : in) {
        // One SDL event can give more than one result: pressing Return gives both 0x101c and
        // character 13.
        translated_event t[translated_events_max];
        int n = window_translate_event(e, &modifiers, t);
        for (int i = 0; i < n; i++)
            out.push_back({t[i].code, t[i].pressed});
    }
    return out;
}

TEST(window_translator, keys_characters_and_system_keys) {
    // Each row is a batch of its own, with what it must produce. In the text rows, the UTF-8 bytes
    // c3 a9 decode to 0xe9, which fits Latin-1, while e2 82 ac decodes to 0x20ac, which is above
    // 0xff and gives no event.
    struct row {
        const char* what;
        std::vector<SDL_Event> in;
        events want;
    } rows[] = {
        {"letter: key, then its text",
         {key_event(true, SDL_SCANCODE_A, 'a', 0), text_event("a"), key_event(false, SDL_SCANCODE_A, 'a', 0)},
         {{0x101e, 1}, {'a', 1}, {0x101e, 0}}},
        {"Return types 13, repeats too",
         {key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 0),
          key_event(true, SDL_SCANCODE_RETURN, SDLK_RETURN, 0, true)},
         {{0x101c, 1}, {13, 1}, {0x101c, 1}, {13, 1}}},
        {"extended keys and Pause",
         {key_event(true, SDL_SCANCODE_LEFT, SDLK_LEFT, 0), key_event(true, SDL_SCANCODE_RCTRL, SDLK_RCTRL, KMOD_RCTRL),
          key_event(false, SDL_SCANCODE_RCTRL, SDLK_RCTRL, 0), key_event(true, SDL_SCANCODE_PAUSE, SDLK_PAUSE, 0)},
         {{0x114b, 1}, {0x111d, 1}, {0x111d, 0}, {0x1045, 1}}},
        {"Ctrl+A types 1 and no text",
         {key_event(true, SDL_SCANCODE_LCTRL, SDLK_LCTRL, KMOD_LCTRL),
          key_event(true, SDL_SCANCODE_A, 'a', KMOD_LCTRL), text_event("a")},
         {{0x101d, 1}, {0x101e, 1}, {1, 1}}},
        {"Alt, Alt+X and F10 press nothing, their releases get through",
         {key_event(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT), key_event(true, SDL_SCANCODE_X, 'x', KMOD_LALT),
          text_event("x"), key_event(false, SDL_SCANCODE_X, 'x', KMOD_LALT),
          key_event(false, SDL_SCANCODE_LALT, SDLK_LALT, 0), key_event(true, SDL_SCANCODE_F10, SDLK_F10, 0)},
         {{0x102d, 0}, {0x1038, 0}}},
        {"a key held across Alt still releases",
         {key_event(true, SDL_SCANCODE_W, 'w', 0), key_event(true, SDL_SCANCODE_LALT, SDLK_LALT, KMOD_LALT),
          key_event(false, SDL_SCANCODE_W, 'w', KMOD_LALT)},
         {{0x1011, 1}, {0x1011, 0}}},
        {"AltGr text is typing", {text_event("\xc3\xa9@")}, {{0xe9, 1}, {'@', 1}}},
        {"text beyond Latin-1 is dropped", {text_event("\xe2\x82\xac")}, {}},
    };
    for (const row& r : rows)
        EXPECT_EQ(translate(r.in), r.want) << r.what;
}

TEST(window_translator, mouse_buttons_and_close) {
    std::vector<SDL_Event> in;
    // Four buttons go in but only three pairs come out: the X1 button is not translated. The codes
    // follow the order left, middle, right.
    for (int b : {SDL_BUTTON_LEFT, SDL_BUTTON_MIDDLE, SDL_BUTTON_RIGHT, SDL_BUTTON_X1}) {
        SDL_Event e{};
        e.type = SDL_MOUSEBUTTONDOWN;
        e.button.button = uint8_t(b);
        in.push_back(e);
        e.type = SDL_MOUSEBUTTONUP;
        in.push_back(e);
    }
    SDL_Event close{};
    close.type = SDL_WINDOWEVENT;
    close.window.event = SDL_WINDOWEVENT_CLOSE;
    in.push_back(close);
    EXPECT_EQ(translate(in),
              (events{{0x2000, 1}, {0x2000, 0}, {0x2001, 1}, {0x2001, 0}, {0x2002, 1}, {0x2002, 0}, {0xdead, 1}}));
    // Called directly here because translate() keeps only the code and the state and would lose
    // stamp_now.
    uint16_t modifiers = 0;
    translated_event t[translated_events_max];
    ASSERT_EQ(window_translate_event(close, &modifiers, t), 1);
    EXPECT_EQ(t[0].stamp_now, 1);  // the close request carries the time it is handled
}

TEST(window_stamps, sdl_times_map_onto_the_platform_clock) {
    // The event's age on SDL's clock is taken off the platform's current time: 1005 - 1000 = 5,
    // and 50000 - 5 = 49995. In the wrapped case, unsigned subtraction of 0xfffffffe from 3 also
    // gives 5. A stamp ahead of SDL's clock counts as age 0.
    EXPECT_EQ(window_stamp_from_sdl(1000, 1005, 50000), 49995);
    EXPECT_EQ(window_stamp_from_sdl(0xfffffffe, 3, 50000), 49995);  // SDL's tick count wrapped
    EXPECT_EQ(window_stamp_from_sdl(1010, 1005, 50000), 50000);     // never later than now
}

TEST(device_names, blanks_and_dots_go_and_repeats_are_numbered) {
    std::set<std::string> names;
    // Captures nothing and gets the set through the context pointer.
    auto taken = [](void* context, const std::string& name) {
        return static_cast<std::set<std::string>*>(context)->count(name) > 0;
    };
    std::vector<std::string> got;
    for (const char* instance : {"USB Game Pad 2.0", "Joystick", "Joystick", "Joy.stick", "Joystick 1"}) {
        got.push_back(device_name_make(instance, taken, &names));
        // The test records each name itself; the naming function learns what is in use only by
        // asking taken.
        names.insert(got.back());
    }
    // Repeats are judged after blanks and dots are gone, so "Joy.stick" is the third "Joystick"
    // and gets #3. "Joystick 1" becomes "Joystick1", which is still free and needs no number.
    EXPECT_EQ(got, (std::vector<std::string>{"USBGamePad20", "Joystick", "Joystick#2", "Joystick#3", "Joystick1"}));
}

TEST(mouse_stamps, a_stamp_from_the_future_shifts_later_items_back) {
    // Carried from call to call. 1030 is 30 ahead of the time 1000, so it is cut to 1000 and 30 is
    // remembered; the next stamp, 1040, then becomes 1010, which is not past 1020, so the
    // adjustment stays at 30.
    int32_t adjustment = 0;
    EXPECT_EQ(mouse_stamp_adjust(990, 1000, &adjustment), 990);
    EXPECT_EQ(mouse_stamp_adjust(1030, 1000, &adjustment), 1000);
    EXPECT_EQ(adjustment, 30);
    EXPECT_EQ(mouse_stamp_adjust(1040, 1020, &adjustment), 1010);
    EXPECT_EQ(adjustment, 30);
}

}  // namespace
