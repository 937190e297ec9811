/*
 * Writes small sphere files into a temporary data folder and loads them by "@" name, checking what
 * the loader accepts, what it refuses and what it prints. A loaded shape is a shared, cached
 * template that is read only here, while an instance is a copy the caller may change and must
 * free. Each test makes its own folder object first, because that object points the data lookup at
 * the folder and empties the shape cache.
 */
#include "resources/shape.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "resources/data_stream.h"
#include "resources/util.h"
#include "support/test_support.h"

namespace {
// A data folder of ".shp" fixtures, reached through QZ_HOME.
struct shape_folder {
    temp_dir dir;
    shape_folder() {
        // QZ_HOME is set before the resets, so whatever the data code looks up afterwards starts
        // from this folder and no shape of an earlier test remains cached.
        setenv("QZ_HOME", dir.path.c_str(), 1);
        data_reset_for_tests();
        shape_reset_for_tests();
    }
    // The body runs before the dir member is destroyed, so the cache and the variable no longer
    // refer to the folder when it goes.
    ~shape_folder() {
        shape_reset_for_tests();
        unsetenv("QZ_HOME");
        data_reset_for_tests();
    }
    void add(const char* name, const char* text) { write_file(dir / name, text); }
};

// A count, then seven numbers for each sphere: x, y, z, radius, mu, k, c. The shape's radius is
// the farthest reach from the origin: the first sphere gives 5 + 1 = 6, the second 0 + 2 = 2, so
// 6.
const char two_spheres[] = "2\n3 4 0 1 0.8 2000 40\n0 0 0 2 0.5 1000 20\n";
}  // namespace

TEST(Shape, LoadsOrRefusesFiles) {
    shape_folder data;
    // Line breaks do not matter to the reader: "lines.shp" spreads one sphere over three lines,
    // with z -2 and radius 0.25, hence 2.25. Text after the last expected number is ignored, but a
    // missing or non-numeric value refuses the whole file, as does 1e999, which overflows a float.
    struct { const char* file; const char* text; int count; float radius; } cases[] = {
        {"two.shp", two_spheres, 2, 6.0f},
        {"zero.shp", "0\n", 0, 0.0f},
        {"trailing.shp", "1\n0 -1 0 0.5 1 1 1\nanything after the spheres\n", 1, 1.5f},
        {"lines.shp", "1 0 0\n-2 0.25\n1 1 1", 1, 2.25f},
        // Refused: a count -1 marks the expected NULL.
        {"empty.shp", "", -1, 0},
        {"nocount.shp", "x\n", -1, 0},
        {"cut.shp", "3\n1 0 0 1 1 1 1\n2 0 0 1 1 1 1\n3 0 0", -1, 0},
        {"cutlate.shp", "1\n1 0 0 1 1 1", -1, 0},
        {"letters.shp", "1\n1 0 0 one 1 1 1\n", -1, 0},
        {"negative.shp", "-1\n", -1, 0},
        {"toomany.shp", "100001\n", -1, 0},
        {"intmax.shp", "2147483647\n1 1 1 1 1 1 1\n", -1, 0},
        {"nan.shp", "1\nnan 0 0 1 1 1 1\n", -1, 0},
        {"inf.shp", "1\n0 0 0 1e999 1 1 1\n", -1, 0},
        {"neginf.shp", "1\n0 0 0 1 1 -1e999 1\n", -1, 0},
    };
    for (const auto& c : cases)
        data.add(c.file, c.text);
    for (const auto& c : cases) {
        std::string name = std::string("@") + c.file;
        const shape* s = load_shape(name.c_str());
        if (c.count < 0) {
            EXPECT_EQ(s, nullptr) << c.file;
            // A refused file has no shape to look into, so the checks below are skipped.
            continue;
        }
        ASSERT_NE(s, nullptr) << c.file;
        EXPECT_EQ(s->count, c.count) << c.file;
        EXPECT_FLOAT_EQ(shape_radius(s), c.radius) << c.file;
        EXPECT_STREQ(shape_name(s), name.c_str());
        EXPECT_EQ(s->template_shape, nullptr);
    }
    EXPECT_EQ(load_shape("@missing.shp"), nullptr);

    // The two spheres are checked field by field, which catches values stored in the wrong order;
    // the radius check above would not notice mu, k and c swapped.
    const shape* s = load_shape("@two.shp");
    const shape_sphere first = s->spheres[0], second = s->spheres[1];
    EXPECT_EQ(first.x, 3.0f);
    EXPECT_EQ(first.y, 4.0f);
    EXPECT_EQ(first.radius, 1.0f);
    EXPECT_EQ(first.mu, 0.8f);
    EXPECT_EQ(first.k, 2000.0f);
    EXPECT_EQ(first.c, 40.0f);
    EXPECT_EQ(second.radius, 2.0f);
    EXPECT_EQ(second.c, 20.0f);
}

// Console lines that hold the text.
int console_count(const std::string& text) {
    int n = 0;
    // Adds 1 for a line that holds the text, however often it occurs there.
    for (const auto& line : console.lines)
        n += std::string(line).find(text) != std::string::npos;
    return n;
}

TEST(Shape, ValuesOutsideWhatARealObjectHasAreRefused) {
    shape_folder data;
    console_clear();
    // One sphere "x y z radius mu k c"; each case moves one value to or past its bound.
    struct { const char* sphere; const char* warning; } cases[] = {
        {"0 0 0 1e6 0.6 1500 40", "radius 1e+06, outside 0 to 50 ft"},
        {"0 0 0 0 0.6 1500 40", "radius 0,"},
        {"0 0 0 -1 0.6 1500 40", "radius -1,"},
        {"0 0 0 50 0.6 1500 40", nullptr},
        {"-100 100 -100 1 0.6 1500 40", nullptr},
        {"0 100.5 0 1 0.6 1500 40", "y 100.5, outside -100 to 100 ft"},
        {"-2000 0 0 1 0.6 1500 40", "x -2000,"},
        {"0 0 0 1 0 1500 40", nullptr},
        {"0 0 0 1 10 1500 40", nullptr},
        {"0 0 0 1 10.5 1500 40", "friction 10.5, outside 0 to 10"},
        {"0 0 0 1 -0.1 1500 40", "friction -0.1,"},
        {"0 0 0 1 0.6 0 40", "spring 0, outside 0 to 1e+07 lbf/ft"},
        {"0 0 0 1 0.6 1e7 0", nullptr},
        {"0 0 0 1 0.6 2e7 40", "spring 2e+07,"},
        {"0 0 0 1 0.6 1500 -1", "damping -1, outside 0 to 1e+06 lbf s/ft"},
        {"0 0 0 1 0.6 1500 1e6", nullptr},
        {"0 0 0 1 0.6 1500 3e6", "damping 3e+06,"},
        // Neither end out of range, yet a contact with it gives way without limit.
        {"0 0 0 1 0.6 1e-38 0", "spring 1e-38 and damping 0, together under 0.001"},
        {"0 0 0 1 0.6 1e-3 0", nullptr},
        {"0 0 0 1 0.6 1e-38 1e-3", nullptr},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        // Each case has a file name of its own, so neither the cache nor the once-only warning of
        // one case can affect another.
        const std::string file = "s" + std::to_string(i) + ".shp";
        // The bad sphere comes second: its number is in the warning.
        data.add(file.c_str(), ("2\n0 0 0 1 0.6 1500 40\n" + std::string(cases[i].sphere) + "\n").c_str());
        const shape* s = load_shape(("@" + file).c_str());
        const std::string heading = "Warning: shape @" + file + " refused: sphere 2 has ";
        if (!cases[i].warning) {
            EXPECT_NE(s, nullptr) << cases[i].sphere;
            // An accepted file must not be mentioned on the console at all.
            EXPECT_EQ(console_count("@" + file), 0) << cases[i].sphere;
            continue;
        }
        EXPECT_EQ(s, nullptr) << cases[i].sphere;
        EXPECT_EQ(console_count(heading + std::string(cases[i].warning)), 1) << cases[i].sphere;
    }
    // However many objects ask for a refused file, it is reported once.
    for (int k = 0; k < 5; k++)
        EXPECT_EQ(new_shape_instance("@s0.shp"), nullptr);
    // The loop over the cases already asked for this file once, so this is the sixth request and
    // still the first warning. The "@" in the text keeps "@s10.shp" from matching.
    EXPECT_EQ(console_count("@s0.shp"), 1);
}

TEST(Shape, CacheMatchesExactNamesOnly) {
    shape_folder data;
    data.add("two.shp", two_spheres);
    const shape* s = load_shape("@two.shp");
    ASSERT_NE(s, nullptr);
    // The same pointer shows that the second call took the cached shape and did not build another.
    EXPECT_EQ(load_shape("@two.shp"), s);
    // The file is found ignoring case, but the cache keeps its own entry for that spelling.
    const shape* other = load_shape("@TWO.shp");
    ASSERT_NE(other, nullptr);
    EXPECT_NE(other, s);
    EXPECT_STREQ(shape_name(other), "@TWO.shp");
}

TEST(Shape, FailedLoadIsRetried) {
    shape_folder data;
    data.add("late.shp", "3\n1 0 0 1 1 1 1\n2 0 0 1 1 1 1\n3 0 0");
    EXPECT_EQ(load_shape("@late.shp"), nullptr);
    // Completes the third sphere under the same name. Nothing is reset in between, so the load
    // below works only if the earlier failure was not kept as the answer.
    data.add("late.shp", "3\n1 0 0 1 1 1 1\n2 0 0 1 1 1 1\n3 0 0 1 1 1 1\n");
    const shape* s = load_shape("@late.shp");
    ASSERT_NE(s, nullptr);
    // The farthest sphere is the third: 3 + 1 = 4.
    EXPECT_FLOAT_EQ(shape_radius(s), 4.0f);
}

TEST(Shape, InstancesAreSeparateCopies) {
    shape_folder data;
    data.add("two.shp", two_spheres);
    shape_instance* a = new_shape_instance("@two.shp");
    shape_instance* b = new_shape_instance("@two.shp");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const shape* cached = load_shape("@two.shp");
    EXPECT_EQ(a->template_shape, cached);
    EXPECT_EQ(b->template_shape, cached);
    EXPECT_NE(a, b);
    // Each copy's pointers lead into its own block, never into the template.
    for (shape_instance* copy : {a, b}) {
        const char* begin = reinterpret_cast<const char*>(copy);
        // An instance is one block laid out as the shape header, then the spheres, then the name.
        // With two spheres the name starts right after the second.
        EXPECT_EQ(reinterpret_cast<const char*>(copy->spheres), begin + sizeof(shape));
        EXPECT_EQ(copy->name, reinterpret_cast<const char*>(copy->spheres + 2));
        EXPECT_STREQ(shape_name(copy), "@two.shp");
        EXPECT_EQ(copy->count, 2);
        EXPECT_FLOAT_EQ(shape_radius(copy), 6.0f);
    }
    // Writing to one copy must leave both the other copy and the template at 3.
    a->spheres[0].x = 100.0f;
    EXPECT_EQ(b->spheres[0].x, 3.0f);
    EXPECT_EQ(cached->spheres[0].x, 3.0f);
    // The spheres and the name lie inside the block, so one free releases a whole instance. The
    // cached template is not the caller's to free.
    free(a);
    free(b);
    EXPECT_EQ(new_shape_instance("@missing.shp"), nullptr);
}
