/*
 * Exercises the shared utilities: the console ring and its timed lines, the allocators, the string
 * pool, heap sort, the skin list, two random generators and suffix replacement. Sorting and one
 * generator are compared with their standard library counterparts, the rest with fixed answers.
 * Several tests work on process-wide state, so order matters inside them: the console tests clear
 * the ring before printing, the generators are seeded before drawing, and the skin list test
 * resets the data layer after each change of QZ_HOME.
 */
#include "resources/util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "support/test_support.h"

TEST(Console, RingWrapsAndCutsLongLines) {
    console_clear();
    // Exactly console_lines messages bring next back to 0 with the ring full, so the following
    // print must overwrite the oldest line and leave its neighbour alone.
    for (int i = 0; i < console_lines; i++)
        console_printf("message %d", i);
    EXPECT_EQ(console.next, 0);
    EXPECT_STREQ(console.lines[0], "message 0");
    console_print("message 1000");
    EXPECT_STREQ(console.lines[0], "message 1000");
    EXPECT_STREQ(console.lines[1], "message 1");
    EXPECT_EQ(console.next, 1);

    // This goes to slot 1, where next stood after the print above. A line keeps at most 127
    // characters and the rest is dropped.
    std::string long_text(200, 'x');
    console_print(long_text.c_str());
    EXPECT_EQ(std::string(console.lines[1]), std::string(127, 'x'));
}

TEST(Console, TextIsNeverAFormat) {
    console_clear();
    // Taken as a format, %s and %n would fetch arguments that were not passed, and %n would even
    // write through one.
    console_print("100% %s %n done");
    EXPECT_STREQ(console.lines[0], "100% %s %n done");
}

TEST(Console, HudLinesExpire) {
    console_clear();
    game_clock = 10.0;
    for (int i = 0; i < 6; i++) {
        console_print("line");
        game_clock += 0.25;
    }
    EXPECT_EQ(console.shown, 5);
    // The clock moves on after each print, so the sixth line was printed at 11.25 although the
    // loop leaves the clock at 11.5. The expiry counts from that last print, 13.25.
    double last = 10.0 + 5 * 0.25;
    EXPECT_DOUBLE_EQ(console.expiry, last + 2.0);

    // Nothing is retired until the expiry has passed, then one line per 5 s.
    struct { double at; int shown; } steps[] = {
        {last + 1.9, 5}, {last + 2.01, 4}, {last + 2.5, 4}, {last + 7.0, 4},
        {last + 7.02, 3}, {last + 12.03, 2}, {last + 17.04, 1}, {last + 22.05, 0}, {last + 99.0, 0},
    };
    // The steps depend on their order, since retiring a line also sets the next deadline: one line
    // goes at +2.01, and the next is still there at +7.0 but gone at +7.02. The final step checks
    // that the count stays at 0.
    for (const auto& step : steps) {
        console_expire(step.at);
        EXPECT_EQ(console.shown, step.shown) << "at +" << step.at - last;
    }
}

TEST(Allocation, OutOfMemoryClosesDevicesAndExits) {
    static auto closer = [] { fputs("devices closed\n", stderr); };
    // EXPECT_EXIT runs the allocation in a child process, so the exit does not end the test run.
    // With a 64-bit size_t the product is 2^65, which would wrap to 0 and look like a tiny
    // request. The pattern also fixes the order: the hook's output comes before the message.
    platform_on_fatal(closer);
    // A size that cannot be represented must take the fatal path, never wrap to a small block.
    EXPECT_EXIT(xcalloc(SIZE_MAX / 2 + 1, 4), testing::ExitedWithCode(1), "devices closed(.|\n)*Out of virtual memory");
}

TEST(Allocation, XcallocZeroesAndXmallocZeroIsUsable) {
    auto* block = static_cast<unsigned char*>(xcalloc(100, 3));
    EXPECT_TRUE(std::all_of(block, block + 300, [](unsigned char c) { return c == 0; }));
    free(block);
    // The C standard lets malloc(0) return null. Here it must not, or a request for nothing would
    // look like a failure.
    void* empty = xmalloc(0);
    EXPECT_NE(empty, nullptr);
    free(empty);
}

TEST(StringPool, EqualTextsShareOneCopy) {
    // Two arrays give two addresses for the same text, so equal results show that the pool
    // compares contents.
    char first[] = "rider_body-red";
    char second[] = "rider_body-red";
    const char* a = string_pool_intern(first);
    const char* b = string_pool_intern(second);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, first);
    // Changing the caller's buffer must not reach the pooled text, so the pool holds its own copy.
    first[0] = 'X';
    EXPECT_STREQ(a, "rider_body-red");
    // Many entries: the pool grows past its first capacity and keeps every pointer.
    std::vector<const char*> kept;
    // Each temporary string dies at the end of its statement, so the kept pointers are valid later
    // just because the pool copied the text.
    for (int i = 0; i < 100; i++)
        kept.push_back(string_pool_intern(std::to_string(i).c_str()));
    for (int i = 0; i < 100; i++)
        EXPECT_EQ(string_pool_intern(std::to_string(i).c_str()), kept[i]);
    EXPECT_EQ(string_pool_intern("rider_body-red"), a);
}

namespace {
// Built from unsigned char alone, the record has no padding and its size is exactly N, which
// allows odd sizes such as 3 and comparison as raw bytes.
template <size_t N>
struct record {
    unsigned char key;
    unsigned char rest[N - 1];
};

template <size_t N>
int compare_records(const void* a, const void* b) {
    return int(static_cast<const record<N>*>(a)->key) - int(static_cast<const record<N>*>(b)->key);
}

template <size_t N>
void check_sorts(std::mt19937& random, size_t count, int distinct_keys) {
    std::vector<record<N>> table(count);
    for (size_t i = 0; i < count; i++) {
        table[i].key = (unsigned char)(random() % distinct_keys);
        // The payload follows the record's index, so records with equal keys can mostly be told
        // apart in the permutation check.
        for (size_t j = 0; j + 1 < N; j++)
            table[i].rest[j] = (unsigned char)(i + j);
    }
    auto expected = table;
    // Neither sort promises an order for ties, so keys alone are compared position by position.
    std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
    auto unsorted = table;
    heap_sort(table.data(), count, sizeof(record<N>), compare_records<N>);
    for (size_t i = 0; i < count; i++)
        ASSERT_EQ(table[i].key, expected[i].key) << "size " << N << ", count " << count << ", at " << i;
    // Whole records moved together: the result is a permutation of the input.
    auto bytes = [](const record<N>& r) { return std::string(reinterpret_cast<const char*>(&r), N); };
    std::vector<std::string> before, after;
    for (size_t i = 0; i < count; i++) {
        before.push_back(bytes(unsorted[i]));
        after.push_back(bytes(table[i]));
    }
    // Sorting both lists of raw records removes the order. A record that was lost, doubled or torn
    // in a swap would leave them unequal.
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(before, after);
}

int compare_ints(const void* a, const void* b) {
    int x = *static_cast<const int*>(a), y = *static_cast<const int*>(b);
    // Unlike x - y, this cannot overflow. It reads the first int at each address, so a struct
    // sorted with it must have its key as first member.
    return (x > y) - (x < y);
}
}  // namespace

TEST(HeapSort, SortsLikeStdSort) {
    std::mt19937 random(7);
    // The counts include empty and single-element tables, and the small key ranges of 3 and 4
    // force many ties.
    for (size_t count : {0, 1, 2, 3, 7, 16, 100, 1001}) {
        check_sorts<1>(random, count, 256);
        check_sorts<3>(random, count, 4);
        check_sorts<4>(random, count, 256);
        check_sorts<28>(random, count, 3);
    }
}

TEST(HeapSort, OrderOfTiesFollowsTheSift) {
    // Records with equal keys: the tie order is what the heap's sift produces, fixed here so
    // that callers that sort ties keep their order from build to build.
    struct item { int key; char tag; };
    // A sift that swaps only for a strictly larger child, and takes the left one on a tie, first
    // builds the heap a e c d b f. Removing the roots a, e, c, d, b in turn fills the table from
    // the back.
    item items[] = {{2, 'a'}, {1, 'b'}, {2, 'c'}, {1, 'd'}, {2, 'e'}, {1, 'f'}};
    heap_sort(items, 6, sizeof(item), compare_ints);
    std::string order;
    for (const auto& i : items)
        order += i.tag;
    EXPECT_EQ(order, "fbdcea");  // traced by hand through the sift
}

TEST(SkinList, PngsWithThePrefixInDirectoryOrder) {
    temp_dir data;
    // Four names are near misses that must stay out: the _norm and _spec companions, the
    // upper-case extension and the prefix in mid-name. wheels-dir/foo.png stays out too, as the
    // prefix counts in the file name and not in a directory.
    for (const char* name : {"wheels-red.png", "wheels-red_norm.png", "wheels-red_spec.png", "other/wheels-blue.png",
                             "wheels-green.PNG", "xwheels-red.png", "wheels-dir/foo.png", "rider_body-blue.png"})
        write_file(data / name, "png");
    // Archive members count like loose files.
    write_file(data / "skins.saf", "3 bikes/wheels-gold.png\n-\npng");
    setenv("QZ_HOME", data.path.c_str(), 1);
    data_reset_for_tests();

    growable_array paths = {}, names = {};
    for (int pass = 0; pass < 2; pass++) {  // a rebuild starts from empty lists
        build_skin_list(&paths, &names, "wheels-");
        ASSERT_EQ(paths.count, 4);
        ASSERT_EQ(names.count, 4);
        // The first entry is the default skin, which has no path. The archive member is placed by
        // its path among the loose files.
        const char* expected_paths[] = {nullptr, "@bikes/wheels-gold.png", "@other/wheels-blue.png", "@wheels-red.png"};
        const char* expected_names[] = {"default", "gold", "blue", "red"};
        for (int i = 0; i < 4; i++) {
            const char* path = *static_cast<const char**>(growable_array_at(&paths, i));
            const char* name = *static_cast<const char**>(growable_array_at(&names, i));
            if (expected_paths[i]) {
                EXPECT_STREQ(path, expected_paths[i]);
                // Comparing addresses shows that the listed path is the pooled copy.
                EXPECT_EQ(path, string_pool_intern(expected_paths[i]));
            } else {
                EXPECT_EQ(path, nullptr);
            }
            EXPECT_STREQ(name, expected_names[i]);
        }
    }
    growable_array_free(&paths);
    growable_array_free(&names);
    unsetenv("QZ_HOME");
    data_reset_for_tests();
}

TEST(MersenneTwister, MatchesTheReferenceGenerator) {
    for (uint32_t seed : {5489u, 1u, 0xdeadbeefu}) {
        random_seed(seed);
        std::mt19937 reference(seed);
        // 10000 outputs refill the generator's 624-word state about sixteen times, so the refill
        // is tested as well as the seeding.
        for (int i = 0; i < 10000; i++)
            ASSERT_EQ(random_next(), reference()) << "seed " << seed << ", output " << i;
    }
    random_seed(5489);
    EXPECT_EQ(random_next(), 3499211612u);
}

TEST(Rand15, ClassicSequenceFromSeedOne) {
    srand15(1);
    const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
    for (int value : expected)
        EXPECT_EQ(rand15(), value);
    for (int i = 0; i < 100000; i++) {
        int value = rand15();
        ASSERT_GE(value, 0);
        ASSERT_LE(value, 32767);
    }
    srand15(1);
    EXPECT_EQ(rand15(), 41);
}

// A caller's own state runs the same sequence as the shared one, each undisturbed by the others
// drawing in between.
TEST(Rand15, StatesOfTheirOwnRunTheSameSequence) {
    uint32_t a = 1, b = 1;
    srand15(1);
    // The draws are interleaved on purpose: state shared between the three would put them out of
    // step in the first round.
    for (int i = 0; i < 1000; i++) {
        const int value = rand15_next(&a);
        ASSERT_EQ(rand15(), value) << i;
        ASSERT_EQ(rand15_next(&b), value) << i;
    }
    EXPECT_EQ(rand15_next(&a), rand15_next(&b));
}

TEST(ReplaceSuffix, Cases) {
    struct { const char* text; const char* suffix; const char* replacement; const char* expected; } cases[] = {
        {"bike.png", ".png", "_norm.png", "bike_norm.png"},
        {"bike.png", ".png", "", "bike"},
        {".png", ".png", "_spec.png", "_spec.png"},
        {"png", ".png", "_norm.png", nullptr},
        {"bike.jpg", ".png", "_norm.png", nullptr},
        {"bike.PNG", ".png", "_norm.png", nullptr},
    };
    for (const auto& c : cases) {
        // The match is case-sensitive, and a text shorter than the suffix gives null. The caller
        // owns the result; free accepts null, so both outcomes take the same path below.
        char* result = replace_suffix(c.text, c.suffix, c.replacement);
        if (c.expected)
            EXPECT_STREQ(result, c.expected) << c.text;
        else
            EXPECT_EQ(result, nullptr) << c.text;
        free(result);
    }
}
