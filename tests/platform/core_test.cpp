/*
 * Checks the platform layer's log, options, clock, growable array, interned strings, loose name
 * comparison and printf-style text. The log, the options and the clock source are process-wide
 * state, so their tests run in a fixture that resets them before and after each test and puts a
 * settable clock in place of the real one. The platform_clock tests stay outside the fixture
 * because they measure real time. Expected log texts are compared with their time prefix, which is
 * why the clock has to stand still.
 */
#include "platform/core.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

namespace {

// A global because the clock source is a plain function and can carry no state of its own. Time
// moves only when a test assigns to it.
int32_t fake_ms = 0;
int32_t fake_clock() { return fake_ms; }

// Gives each test its own folder and a log and option state as at program start.
struct platform_core : testing::Test {
    temp_dir dir;
    void SetUp() override {
        log_reset_for_tests();
        // The options text is kept after its first use, so without this a test would see the
        // options of the one before.
        options_reset_for_tests();
        unsetenv("VEXO_LOGFILE");
        fake_ms = 0;
        time_set_source_for_tests(fake_clock);
    }
    void TearDown() override {
        log_reset_for_tests();
        options_reset_for_tests();
        // With the fake clock left in, the sleep test would measure an elapsed time of 0 and fail.
        time_set_source_for_tests(nullptr);
        unsetenv("VEXO_LOGFILE");
        // Tests here overwrite VEXO_OPTIONS, so a fixed text is put back for whatever runs next.
        setenv("VEXO_OPTIONS", "[message-box:no]", 1);
    }
};

TEST_F(platform_core, environment_beats_directive_and_appends) {
    std::string log = dir / "x.log";
    write_file(log, "old line\n");
    // ">>" asks for appending, so the old line has to survive; the directive's a.txt must lose to
    // the environment and never be created.
    setenv("VEXO_LOGFILE", (">>" + log).c_str(), 1);
    log_directive((dir / "a.txt").c_str());
    log_printf("hello %d\n", 7);
    EXPECT_EQ(read_file(log), "old line\n[0:00:00.00] Logfile \"" + log +
                                  "\" opened\n[0:00:00.00] VEXO 0.31\n[0:00:00.00] hello 7\n");
    EXPECT_FALSE(file_exists(dir / "a.txt"));
}

TEST_F(platform_core, directive_through_log_printf_is_not_formatted_or_logged) {
    // The path holds "%s" so that passing it through a formatter would change the name and show
    // up.
    std::string log = dir / "100%s.txt";
    // Here the directive is only an argument and the format is "%s", so it must not be taken as a
    // directive and no file may appear.
    log_printf("%s", ("VEXO_LOGFILE=" + log).c_str());  // the first message's format is checked
    EXPECT_FALSE(file_exists(log));
    log_reset_for_tests();
    // The prefix is recognised on the format text itself; a '%' in the path is not formatted.
    std::string format = "VEXO_LOGFILE=" + log;
    log_directive(log.c_str());
    log_printf("x\n");
    std::string text = read_file(log);
    EXPECT_NE(text.find("Logfile \"" + log + "\" opened\n"), std::string::npos);
    EXPECT_EQ(text.find("VEXO_LOGFILE"), std::string::npos);
}

TEST_F(platform_core, no_log_without_a_path_for_the_whole_run) {
    // SetUp has removed VEXO_LOGFILE, so this first message finds no path. That settles it for the
    // run: the directive that follows comes too late.
    log_printf("first message\n");
    log_directive((dir / "late.txt").c_str());
    log_printf("more\n");
    EXPECT_FALSE(file_exists(dir / "late.txt"));
}

TEST_F(platform_core, write_mode_truncates_and_prefix_uses_the_clock) {
    std::string log = dir / "w.log";
    write_file(log, "stale\n");
    setenv("VEXO_LOGFILE", (">" + log).c_str(), 1);
    // 3725500 ms is 1 hour, 2 minutes, 5 seconds and 500 ms, printed as 1:02:05.50.
    fake_ms = 3725500;
    log_printf("tick\n");
    EXPECT_EQ(read_file(log), "[1:02:05.50] Logfile \"" + log + "\" opened\n[1:02:05.50] VEXO 0.31\n[1:02:05.50] tick\n");
    // 90000000 ms is 25 hours; the remaining 61990 ms is 1 minute, 1 second and 99 hundredths.
    fake_ms = 90061990;  // hours do not wrap at 24
    log_printf("late");
    EXPECT_NE(read_file(log).find("[25:01:01.99] late"), std::string::npos);
}

// Occurrences of needle in text.
int count_of(const std::string& text, const std::string& needle) {
    int n = 0;
    // Moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        n++;
    return n;
}

TEST_F(platform_core, log_never_waits_and_says_once_when_it_cannot_be_written) {
    const std::string fifo = dir / "log.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // A FIFO (no reader: the plain open would wait for ever), a folder that does not exist, a
    // full device (opens, every write fails), a folder; /dev/null is a quiet log.
    struct {
        std::string path;
        // Expected number of complaints on stderr over all three log calls, not per call.
        int said;
    } cases[] = {
        {fifo, 1}, {">>" + fifo, 1}, {dir / "absent/x.log", 1}, {"/dev/full", 1}, {dir.path, 1}, {"/dev/null", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Forgets the previous case's outcome, so that each path is tried, and complained about,
        // afresh.
        log_reset_for_tests();
        setenv("VEXO_LOGFILE", c.path.c_str(), 1);
        stderr_capture err(dir / "stderr.txt");
        EXPECT_TRUE(returns_despite_fifos(
            [] {
                log_printf("one\n");
                log_printf("two %d\n", 2);
                log_error("three");
            },
            {fifo}));
        // The complaint names the path without its mode prefix, so ">>" is stripped before
        // comparing.
        const std::string path = c.path.substr(c.path.find_first_not_of('>'));
        EXPECT_EQ(count_of(err.text(), "Can't write the log file \"" + path + "\""), c.said) << err.text();
        // Counting without the path as well catches a further complaint that names some other
        // file.
        EXPECT_EQ(count_of(err.text(), "Can't write the log file"), c.said) << err.text();
    }
}

TEST_F(platform_core, log_error_keeps_a_copy) {
    std::string log = dir / "e.log";
    log_directive(log.c_str());
    // The text before any error has been logged.
    EXPECT_STREQ(last_error_text(), "Unknown");
    {
        // The string is destroyed at the end of this block, so the check after it passes only if
        // log_error kept its own copy.
        std::string text = "device lost";
        log_error(text.c_str());
    }
    EXPECT_STREQ(last_error_text(), "device lost");
    EXPECT_NE(read_file(log).find("Error: device lost\n"), std::string::npos);
}

// One lookup: is_bool chooses between option_bool and option_int, and logs tells whether an
// "unrecognized setting" line is expected.
struct option_case {
    const char* options;
    const char* name;
    bool is_bool;
    int default_value;
    int expected;
    bool logs;
};

TEST_F(platform_core, options_table) {
    // The rows fix these rules: the first of two equal names wins; names match whole, so "xdsnd"
    // is not "dsnd"; values are case-sensitive, so "YES" is refused. A refused value gives the
    // default and a log line, a missing name gives the default silently. Numbers are read
    // leniently: leading space, trailing letters and a missing bracket are accepted, and a value
    // too large becomes 2147483647. A bool without its closing bracket is refused.
    const option_case cases[] = {
        {"[dsnd:no][sound-rate:11025]", "dsnd", true, 1, 0, false},
        {"[dsnd:no][sound-rate:11025]", "sound-rate", false, 22050, 11025, false},
        {"[dsnd:no][sound-rate:11025]", "waveout", true, 1, 1, false},
        {"[dsnd:maybe]", "dsnd", true, 1, 1, true},
        {"[sound-rate:fast]", "sound-rate", false, 22050, 22050, true},
        {"[dsnd:YES]", "dsnd", true, 0, 0, true},
        {"[dsnd:on]", "dsnd", true, 0, 1, false},
        {"[dsnd:off]", "dsnd", true, 1, 0, false},
        {"[dsnd:yes", "dsnd", true, 0, 0, true},
        {"[xdsnd:no]", "dsnd", true, 1, 1, false},
        {"[dsnd:no][dsnd:yes]", "dsnd", true, 1, 0, false},
        {"[sound-rate: -42x]", "sound-rate", false, 5, -42, false},
        {"[sound-rate:+7", "sound-rate", false, 5, 7, false},
        {"[sound-rate:99999999999]", "sound-rate", false, 5, 2147483647, false},
        {"", "threaded", true, 0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.name);
        log_reset_for_tests();
        options_reset_for_tests();
        // The log has to start over for each row: a line about "dsnd" left by an earlier row would
        // make a later quiet row fail.
        std::string log = dir / "o.log";
        log_directive(log.c_str());
        // Set after the reset and before the lookup, because the first lookup fixes the text.
        setenv("VEXO_OPTIONS", c.options, 1);
        int got = c.is_bool ? option_bool(c.name, c.default_value) : option_int(c.name, c.default_value);
        EXPECT_EQ(got, c.expected);
        bool logged = read_file(log).find(std::string("unrecognized setting for ") + c.name + "\n") != std::string::npos;
        EXPECT_EQ(logged, c.logs);
    }
}

TEST_F(platform_core, options_text_is_fetched_once) {
    setenv("VEXO_OPTIONS", "[sound-rate:11025]", 1);
    EXPECT_EQ(option_int("sound-rate", 0), 11025);
    // The changed environment must have no effect, so the first value comes back.
    setenv("VEXO_OPTIONS", "[sound-rate:8000]", 1);
    EXPECT_EQ(option_int("sound-rate", 0), 11025);
}

TEST_F(platform_core, clock_splits_milliseconds) {
    // 3725512 ms splits into 3725 seconds and a remainder of 512 ms, returned as 512000
    // microseconds.
    fake_ms = 3725512;
    int32_t s, us;
    EXPECT_EQ(time_now(&s, &us), 1);
    EXPECT_EQ(s, 3725);
    EXPECT_EQ(us, 512000);
}

TEST(platform_clock, counts_from_program_start) {
    int32_t s, us;
    time_now(&s, &us);
    EXPECT_GE(s, 0);
    EXPECT_LT(s, 600);  // the test binary has not run for ten minutes
    EXPECT_GE(us, 0);
}

TEST(platform_clock, sleep_reaches_its_deadline) {
    for (int32_t us : {500, 3000, 20000}) {
        int32_t ms0 = time_ms();
        time_sleep(0, us);
        int32_t elapsed = time_ms() - ms0;
        // The millisecond clock may tick just after the start reading, so allow one tick less.
        EXPECT_GE(elapsed, us / 1000 - 1 + (us < 1000 ? 1 : 0)) << us;
        EXPECT_LT(elapsed, us / 1000 + 50) << us;
    }
}

TEST(growable_array, grows_by_doubling_and_zero_fills) {
    growable_array a;
    ASSERT_EQ(growable_array_init(&a, sizeof(int)), 1);
    EXPECT_EQ(a.capacity, 16);
    for (int i = 0; i < 16; i++)
        ASSERT_EQ(growable_array_append(&a, &i), 1);
    EXPECT_EQ(a.capacity, 16);
    int v = 16;
    // The 17th element is the first that does not fit, so the capacity goes from 16 to 32.
    ASSERT_EQ(growable_array_append(&a, &v), 1);
    EXPECT_EQ(a.capacity, 32);
    // Appending a null pointer adds a zeroed element, read back below at index 17.
    ASSERT_EQ(growable_array_append(&a, nullptr), 1);
    EXPECT_EQ(a.count, 18);
    EXPECT_EQ(*static_cast<int*>(growable_array_at(&a, 16)), 16);
    EXPECT_EQ(*static_cast<int*>(growable_array_at(&a, 17)), 0);
    EXPECT_EQ(growable_array_at(&a, 18), nullptr);
    EXPECT_EQ(growable_array_at(&a, -1), nullptr);
    // Trimming hands the memory to the caller: the array's data becomes null and the caller has to
    // free the block.
    int* kept = static_cast<int*>(growable_array_trim(&a));
    EXPECT_EQ(kept[5], 5);
    EXPECT_EQ(a.data, nullptr);
    free(kept);
}

TEST(growable_array, holds_pointers_at_their_full_width) {
    growable_array a;
    ASSERT_EQ(growable_array_init(&a, sizeof(void*)), 1);
    // Twenty entries pass the first capacity of 16, so the pointers also have to survive a growth.
    // All of them are the same interned "x", which is why the last can be compared with the first.
    const char* texts[20];
    for (auto& t : texts) {
        t = string_intern("x");
        growable_array_append(&a, &t);
    }
    EXPECT_EQ(*static_cast<const char**>(growable_array_at(&a, 19)), texts[0]);
    growable_array_free(&a);
}

TEST(string_intern, shares_copies) {
    // Two strings with the same text at different addresses, so an equal result shows that the
    // text is compared and not the pointer.
    std::string a = "alpha", a2 = "alpha";
    const char* p = string_intern(a.c_str());
    EXPECT_EQ(p, string_intern(a2.c_str()));
    EXPECT_NE(p, a.c_str());
    const char* c = string_intern("c-name");
    const char* b = string_intern("b-name");
    EXPECT_STREQ(b, "b-name");
    // An earlier entry is still found at its old address after another name has been added.
    EXPECT_EQ(c, string_intern("c-name"));
}

TEST(name_compare_loose, table) {
    // Case is ignored for ASCII letters, and space, tab and underscore count as equal, one for
    // one: two spaces do not match a single one. Bytes above 127 are compared as they are, so the
    // UTF-8 forms of é and É differ.
    struct row {
        const char* a;
        const char* b;
        bool equal;
    } rows[] = {
        {"left_ctrl", "Left Ctrl", true},  {"LEFT CTRL", "left_ctrl", true}, {"Left Ctrl", "Left Ctrl2", false},
        {"Left  Ctrl", "Left Ctrl", false}, {"a\tb", "A_B", true},          {"", "", true},
        {"abc", "ab", false},               {"\xc3\xa9", "\xc3\x89", false}, {"\xff", "\xff", true},
    };
    for (const auto& r : rows)
        EXPECT_EQ(name_compare_loose(r.a, r.b) == 0, r.equal) << r.a << " / " << r.b;
    // The sign gives an order as well: a name sorts before a longer one that begins with it.
    EXPECT_LT(name_compare_loose("ab", "abc"), 0);
    EXPECT_GT(name_compare_loose("b", "A"), 0);
}

}  // namespace

TEST(platform_text, printf_texts_of_any_length) {
    // The "%s" inside the argument must come out as plain text and not be formatted again.
    EXPECT_EQ(text_printf("%d %s %.2f", 7, "x%sy", 0.5), "7 x%sy 0.50");
    const std::string long_name(5000, 'n');
    std::string text = "[";
    text_append_printf(&text, "%s|%d", long_name.c_str(), 42);
    EXPECT_EQ(text, "[" + long_name + "|42");
    text_append_printf(&text, "%s", "");
    // One bracket, 5000 letters and "|42" make 5004 characters; appending an empty text adds none.
    EXPECT_EQ(text.size(), long_name.size() + 4);
}
