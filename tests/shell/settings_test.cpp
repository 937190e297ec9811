// The settings file: the defaults' golden text, a save read back and saved again byte for byte,
// the reader's rules line by line, the Stability presets, a comma-decimal locale, and a save that
// cannot be written.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/capability.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "resources/data_stream.h"
#include "resources/detail.h"
#include "resources/util.h"
#include "shell/bindings.h"
#include "shell/settings.h"
#include "support/test_support.h"

namespace {

// Runs the settings writer and reader on a config file in the home data folder and checks the
// results in the globals game_settings, detail_settings and control_bindings. The file and those
// globals outlive a test, so the fixture clears them before and after. A reload has a fixed order:
// the file is in place, then data_reset_for_tests(), then load_config(). Round trips also reset
// the settings and bindings before it, so that a changed value seen afterwards must have come from
// the file.
std::string home_config() { return std::string(data_folder(0)) + "config"; }

struct settings_file : testing::Test {
    void SetUp() override {
        data_reset_for_tests();
        // A fatal failure here also skips the test body, which would otherwise build its paths
        // from a null pointer.
        ASSERT_NE(data_folder(0), nullptr);
        // The result is ignored because the folder may be there already.
        mkdir(data_folder(0), 0755);
        remove(home_config().c_str());
        settings_reset();
        bindings_reset();
    }
    void TearDown() override {
        remove(home_config().c_str());
        settings_reset();
        bindings_reset();
    }
    // Writes a config file into the home folder and reads it.
    static void load(const std::string& text) {
        write_file(home_config(), text);
        data_reset_for_tests();
        // The settings are not reset first, so what a test set up before load() stays unless a
        // line changes it. The unknown bike test depends on that.
        load_config();
    }
};

// The last line the console printed.
std::string last_console_line() { return console.lines[(console.next + console_lines - 1) % console_lines]; }

}  // namespace

TEST_F(settings_file, defaults_write_the_golden_file) {
    const std::string golden = read_file(RUTTMORE_SOURCE_DIR "/tests/shell/default_config.txt");
    ASSERT_FALSE(golden.empty());
    EXPECT_EQ(settings_text(), golden);
    ASSERT_EQ(save_config(), 1);
    EXPECT_EQ(read_file(home_config()), golden);
    // A finished save leaves no temporary copy beside the file.
    EXPECT_FALSE(file_exists(home_config() + ".tmp"));
}

TEST_F(settings_file, a_saved_file_reads_back_and_saves_the_same_bytes) {
    // A reference to the global record itself, so it shows the state after the reset and reload
    // too.
    game_settings_record& g = game_settings;
    detail_settings.xres = 1024;
    g.spy = 1;
    choice_set(&g.robot_skill, "Expert");
    slider_set(&g.minutes, "7.5");
    choice_set(&g.gates[0], "Robot (2 stroke)");
    choice_set(&g.bike, "cr125");
    text_field_set(&g.name, "A Rider = with equals");
    slider_set(&g.rider_mass_distribution, "0.41");
    slider_set(&g.direct_steering, "0.375");
    slider_set(&g.front_sprocket, "-2");
    const std::string longest(127, 'h');  // the longest text the Server field takes
    snprintf(g.server_history[0], server_history_size, "%s", longest.c_str());
    // Entries 1 to 14 are left alone, so the byte comparison at the end also catches an entry that
    // comes back under another number.
    snprintf(g.server_history[15], server_history_size, "%s", "oldest.example");
    // Both numbers are sixteenths (-1/16 and -15/16), exact in binary and in the six decimals
    // written, so they can be compared for equality after the reload. The first number is
    // range_min even though it is the larger one.
    parse_control_binding(&control_bindings[binding_left], "(-0.0625,-0.9375)Joystick1.axis[0]");
    parse_control_binding(&control_bindings[binding_throttle], "(k)k");
    control_bindings[binding_screenshot].key_name = nullptr;  // unbound: no line
    ASSERT_EQ(save_config(), 1);
    const std::string first = read_file(home_config());
    EXPECT_NE(first.find("left_key=(-0.062500,-0.937500)Joystick1.axis[0]\n"), std::string::npos);
    EXPECT_NE(first.find("throttle_key=(k)k\n"), std::string::npos);
    EXPECT_EQ(first.find("screenshot_key="), std::string::npos);
    // The value holds an equals sign of its own, so only the first one on the line may separate
    // key from value.
    EXPECT_NE(first.find("name=A Rider = with equals\n"), std::string::npos);

    settings_reset();
    bindings_reset();
    data_reset_for_tests();
    load_config();
    EXPECT_EQ(detail_settings.xres, 1024);
    EXPECT_STREQ(g.server_history[0], longest.c_str());
    EXPECT_STREQ(control_bindings[binding_left].axis_name, "Joystick1.axis[0]");
    EXPECT_EQ(control_bindings[binding_left].range_min, -0.0625f);
    EXPECT_EQ(control_bindings[binding_left].range_max, -0.9375f);
    // The screenshot key was not in the file, so it is back at its default.
    EXPECT_STREQ(control_bindings[binding_screenshot].key_name, "s");
    // Unbound again, or the second save would have a screenshot_key line that the first one lacks.
    control_bindings[binding_screenshot].key_name = nullptr;
    ASSERT_EQ(save_config(), 1);
    EXPECT_EQ(read_file(home_config()), first);
}

TEST_F(settings_file, lines_are_read_by_exact_key) {
    game_settings_record& g = game_settings;
    // Static because bike_graphics holds only a pointer to the list, which should outlast the test
    // body until TearDown resets the settings.
    static const char* const fake_skins[] = {"default", "blue"};
    g.bike_graphics.options = fake_skins;
    g.bike_graphics.count = 2;
    g.bike_graphics.index = 1;
    // The lines share one load, and a wrongly accepted one would show in a checked value: fov
    // would end at 20 or 30 if letter case or the blank before the equals sign were overlooked.
    load("fov=200\n"
         "Fov=20\n"
         "fov =30\n"
         "no equals sign\n"
         "minutes=abc\n"
         "laps=12\r\n"
         "xres=-5\n"
         "yres=720junk\n"
         "skill=expert\n"          // choices match their text exactly
         "record=Yes\n"
         "bike=kx250f\n"
         "name=" + std::string(100, 'n') + "\n"
         "number=12345\n"
         "slot05=Robot\n"
         "slot5=Human\n"
         "slot40=Human\n"
         "slot-1=Human\n"
         "server_name_hist03=" + std::string(127, 'a') + "\n"
         "server_name_hist04=" + std::string(128, 'b') + "\n"
         "server_name_hist16=x\n"
         "ground_texture_distance=5\n"
         "throttle_key=x\n"
         "front_brake_key= (k)c\n"
         "rear_brake_key=(0.5)Joystick1.axis[0]\n"
         "clutch_key=(0.25,0.25)Joystick1.axis[1]\n"
         "unknown_key=1\n"
         "spy=1");  // the last line needs no line end
    // 200 is brought down to the slider's upper limit rather than refused.
    EXPECT_EQ(g.fov.value, 170.0);
    EXPECT_EQ(g.minutes.value, 0.0);
    EXPECT_EQ(g.laps.value, 12.0);
    // A negative width is refused and 640 stays, while 720junk below gives its leading number.
    EXPECT_EQ(detail_settings.xres, 640);
    EXPECT_EQ(detail_settings.yres, 720);
    EXPECT_EQ(g.robot_skill.index, 0);
    EXPECT_EQ(g.record_demo.index, 1);
    // The file's "kx250f" selects the option "kx250f(2008)", so a bike need not be given by its
    // full option text.
    EXPECT_STREQ(bike_options[g.bike.index], "kx250f(2008)");
    EXPECT_STREQ(g.bike_graphics.options[g.bike_graphics.index], "default");
    // Reading a bike line takes the graphics from index 1 back to 0.
    EXPECT_EQ(g.bike_graphics.index, 0);
    EXPECT_EQ(std::string(g.name.text), std::string(63, 'n'));
    EXPECT_STREQ(g.number.text, "123");
    // "slot5", without the leading zero, does not replace the "Robot" that slot05 set.
    EXPECT_STREQ(g.gates[5].options[g.gates[5].index], "Robot");
    EXPECT_EQ(g.gates[4].index, 0);
    EXPECT_EQ(g.gates[39].index, 0);
    EXPECT_EQ(std::string(g.server_history[3]), std::string(127, 'a'));
    // A history entry of 128 characters is dropped whole, unlike the name and number above, which
    // are cut to 63 and 3.
    EXPECT_STREQ(g.server_history[4], "");
    EXPECT_STREQ(control_bindings[binding_throttle].key_name, "x");
    EXPECT_STREQ(control_bindings[binding_front_brake].key_name, "c");
    // One number in the parentheses: the whole text is a key name, which names no key.
    EXPECT_STREQ(control_bindings[binding_rear_brake].key_name, "(0.5)Joystick1.axis[0]");
    EXPECT_EQ(control_bindings[binding_rear_brake].axis_name, nullptr);
    // An empty range is refused and the default stays.
    EXPECT_STREQ(control_bindings[binding_clutch].key_name, "z");
    EXPECT_EQ(control_bindings[binding_clutch].axis_name, nullptr);
    EXPECT_EQ(g.spy, 1);
    // The result says whether the key is known, not whether the value was used: "abc" gives 1 and
    // leaves 170, while the unknown "Fov" gives 0.
    EXPECT_EQ(settings_apply("fov", "abc"), 1);
    EXPECT_EQ(g.fov.value, 170.0);
    EXPECT_EQ(settings_apply("Fov", "20"), 0);
}

TEST_F(settings_file, an_unknown_bike_still_resets_the_bike_graphics) {
    game_settings_record& g = game_settings;
    choice_set(&g.bike, "rm125");
    static const char* const fake_skins[] = {"default", "red"};
    g.bike_graphics.options = fake_skins;
    g.bike_graphics.count = 2;
    g.bike_graphics.index = 1;
    load("bike=nosuchbike\nbike_texture=default\n");
    // No option matches "nosuchbike", so the rm125 chosen before the load stays.
    EXPECT_STREQ(bike_options[g.bike.index], "rm125");
    EXPECT_EQ(g.bike_graphics.index, 0);
    EXPECT_STREQ(g.bike_graphics.options[0], "default");
}

TEST_F(settings_file, an_over_long_line_is_dropped_whole) {
    // Its tail would otherwise read as a line of its own and set "fov".
    load("name=" + std::string(1100, 'x') + "fov=20\nlaps=3\n");
    // The line has 5 + 1100 + 6 = 1111 characters. Even its name is lost, so the default shows,
    // and reading resumes at the laps line.
    EXPECT_STREQ(game_settings.name.text, "Dirtwell");
    EXPECT_EQ(game_settings.fov.value, 110.0);
    EXPECT_EQ(game_settings.laps.value, 3.0);
    // A line of exactly 1023 characters still fits.
    load("name=" + std::string(1023 - 5, 'y') + "\nlaps=4\n");
    // The line is accepted at its full 1023 characters, and then the name field keeps the first 63
    // of the 1018.
    EXPECT_EQ(std::string(game_settings.name.text), std::string(63, 'y'));
    EXPECT_EQ(game_settings.laps.value, 4.0);
}

TEST_F(settings_file, stability_presets_interpolate_their_rows) {
    game_settings_record& g = game_settings;
    // 90 needs blended values: roll damping 77.5 and direct steering 0.5, against 80 and 0 at 100.
    // 130 and -20 lie outside the range and give the same values as 100 and 0.
    struct row {
        int stability, index;
        double roll_damping, roll_limit_angle, roll_limit_factor, slow_damping_factor, land_falloff, land_factor,
            direct_steering;
    } rows[] = {
        {0, 0, 40, 90, 0, 1, 0, 1, 1},
        {50, 2, 65, 42.5, 21, 1.75, 0.25, 2, 1},
        {90, 4, 77.5, 35, 32, 2, 0.25, 2, 0.5},
        {100, 4, 80, 35, 32, 2, 0.25, 2, 0},
        {130, 4, 80, 35, 32, 2, 0.25, 2, 0},
        {-20, 0, 40, 90, 0, 1, 0, 1, 1},
    };
    // Nothing is reset between rows, so each call has to write all these sliders: -20 comes after
    // 130 and must bring roll damping from 80 back to 40.
    for (const row& r : rows) {
        EXPECT_EQ(apply_stability_preset(r.stability), r.index) << r.stability;
        EXPECT_FLOAT_EQ(g.roll_damping.value, r.roll_damping) << r.stability;
        EXPECT_FLOAT_EQ(g.roll_limit_angle.value, r.roll_limit_angle) << r.stability;
        EXPECT_FLOAT_EQ(g.roll_limit_factor.value, r.roll_limit_factor) << r.stability;
        EXPECT_FLOAT_EQ(g.slow_damping_factor.value, r.slow_damping_factor) << r.stability;
        EXPECT_FLOAT_EQ(g.land_damping_falloff.value, r.land_falloff) << r.stability;
        EXPECT_FLOAT_EQ(g.land_damping_factor.value, r.land_factor) << r.stability;
        EXPECT_FLOAT_EQ(g.direct_steering.value, r.direct_steering) << r.stability;
        EXPECT_EQ(g.leveling.value, 20.0);
        EXPECT_EQ(g.max_steering_force.value, 400.0);
    }
    // Through the file: "stability" applies the preset, and preset keys after it override it.
    load("stability=50\n");
    EXPECT_EQ(g.stability.value, 50.0);
    EXPECT_FLOAT_EQ(g.roll_damping.value, 65.0);
    load("stability=50\nroll_damping=10\n");
    EXPECT_EQ(g.roll_damping.value, 10.0);
    // Lines act in file order, so here the preset comes last and its 40 replaces the 10.
    load("roll_damping=10\nstability=0\n");
    EXPECT_EQ(g.roll_damping.value, 40.0);
}

TEST_F(settings_file, numbers_survive_a_comma_decimal_locale) {
    // The program keeps LC_NUMERIC at "C", but the file must not depend on it: a locale that
    // writes "0,330000" would reset every slider on the next start.
    slider_set(&game_settings.rider_mass_distribution, "0.41");
    slider_set(&game_settings.land_damping_falloff, "0.125");
    parse_control_binding(&control_bindings[binding_left], "(-0.0625,-0.9375)Joystick1.axis[0]");
    temp_dir locales;
    if (!setlocale(LC_ALL, "de_DE.UTF-8")) {
        // Where the locale is not installed, it is compiled into the temporary folder, and LOCPATH
        // then tells the C library to look there.
        const std::string command = "localedef -i de_DE -f UTF-8 " + locales.path + "/de_DE.UTF-8 >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            setenv("LOCPATH", locales.path.c_str(), 1);
            setlocale(LC_ALL, "de_DE.UTF-8");
        }
    }
    char probe[32];
    // Tests what printf really does, which covers a failure in any step above with one check.
    snprintf(probe, sizeof probe, "%.1f", 1.5);
    if (strcmp(probe, "1,5") != 0) {
        // The locale and the environment belong to the whole process, so they are put back before
        // leaving, or later tests would inherit them.
        setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
        GTEST_SKIP() << "no comma-decimal locale: de_DE.UTF-8 is not installed and localedef could not make it";
    }
    const std::string text = settings_text();
    EXPECT_NE(text.find("rider_mass_distribution=0.410000\n"), std::string::npos);
    EXPECT_NE(text.find("left_key=(-0.062500,-0.937500)Joystick1.axis[0]\n"), std::string::npos);
    ASSERT_EQ(save_config(), 1);
    settings_reset();
    bindings_reset();
    data_reset_for_tests();
    load_config();
    // Copied out so that the locale is back at "C" before the checks. 0.41 has no exact binary
    // form, so it is compared as a float; a reader expecting a comma would stop at the point and
    // give 0.
    const float mass = float(game_settings.rider_mass_distribution.value);
    const float falloff = float(game_settings.land_damping_falloff.value);
    const float range_max = control_bindings[binding_left].range_max;
    setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    EXPECT_EQ(mass, 0.41f);
    EXPECT_EQ(falloff, 0.125f);
    EXPECT_EQ(range_max, -0.9375f);
}

namespace {

// Drops (or brings back) the capabilities that let root write into a read-only folder, for the
// calling thread only.
bool set_file_override(bool keep) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    // Version 3 of the interface passes 64 capability bits as two 32-bit halves. The three used
    // here are all in the first half.
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    const unsigned bits = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    // Only the effective set is changed. The permitted set keeps the bits, which is what allows
    // them to be raised again, and masking with it avoids asking for one the thread never had.
    if (keep)
        data[0].effective |= data[0].permitted & bits;
    else
        data[0].effective &= ~bits;
    return syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

TEST_F(settings_file, a_read_only_home_folder_keeps_the_old_file_and_says_so) {
    ASSERT_EQ(save_config(), 1);
    const std::string old = read_file(home_config());
    // Makes the new text differ from the old, so that a replaced file would be noticed.
    choice_set(&game_settings.robot_skill, "Amateur");
    const std::string home = data_folder(0);
    // Without write permission on the folder, no file can be created or renamed in it.
    ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    set_file_override(false);
    // Trying a real write decides whether the test can run, so the result of set_file_override()
    // need not be checked.
    FILE* probe = fopen((home + "probe").c_str(), "w");
    if (probe) {
        fclose(probe);
        remove((home + "probe").c_str());
        set_file_override(true);
        chmod(home.c_str(), 0755);
        GTEST_SKIP() << "the folder stays writable for this user (root with its file capabilities kept)";
    }
    const int saved = save_config();
    // Access is restored before the checks, so that TearDown can remove the file whatever they
    // find.
    set_file_override(true);
    chmod(home.c_str(), 0755);
    EXPECT_EQ(saved, 0);
    EXPECT_EQ(read_file(home_config()), old);
    EXPECT_FALSE(file_exists(home_config() + ".tmp"));
    // rfind with position 0 matches only at the start, so the line must begin with this text and
    // the path after it is left open.
    EXPECT_EQ(last_console_line().rfind("Settings could not be saved to '", 0), 0u) << last_console_line();
}
