/*
 * Writes two spheres out as shape text, loads that text from a temporary file and expects every
 * value back unchanged. This ties the writer to the loader: a change of field order or precision
 * in one alone fails here. The loader's state is reset before the load and after the last use of
 * the shape.
 */
#include "common/shape_write.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/data_stream.h"
#include "support/test_support.h"

namespace {

TEST(shape_write, reads_back_through_the_shape_loader) {
    // Values "%f" carries exactly, each sphere with contact values of its own.
    const std::vector<shape_sphere> written = {
        {.x = 0.5f, .y = -1.25f, .z = 2.0f, .radius = 0.75f, .mu = 0.6f, .k = 1500.0f, .c = 40.0f},
        {.x = -3.0f, .y = 0.125f, .z = 0.0f, .radius = 0.3f, .mu = 1.0f, .k = 25000.0f, .c = 2500.0f},
    };
    const std::string text = shape_file_text(written);
    EXPECT_EQ(text,
              "2\n"
              "0.500000 -1.250000 2.000000 0.750000 0.600000 1500.000000 40.000000\n"
              "-3.000000 0.125000 0.000000 0.300000 1.000000 25000.000000 2500.000000\n");
    temp_dir dir;
    write_file(dir / "ball.shp", text);
    data_reset_for_tests();
    shape_reset_for_tests();
    const shape* s = load_shape((dir / "ball.shp").c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 2);
    for (int i = 0; i < 2; i++) {
        const shape_sphere& a = s->spheres[i];
        const shape_sphere& b = written[size_t(i)];
        // Exact equality is meant: 0.3f is written as "0.300000", and the float nearest to that
        // text is 0.3f again.
        EXPECT_EQ(a.x, b.x);
        EXPECT_EQ(a.y, b.y);
        EXPECT_EQ(a.z, b.z);
        EXPECT_EQ(a.radius, b.radius);
        EXPECT_EQ(a.mu, b.mu);
        EXPECT_EQ(a.k, b.k);
        EXPECT_EQ(a.c, b.c);
    }
    shape_reset_for_tests();
}

}  // namespace
