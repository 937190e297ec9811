// The bike's and rider's collision shapes made by the data tools, read back through the game's
// shape loader and checked against the bike they belong to.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cmath>
#include <string>

#include "resources/shape.h"
#include "sim/bike_catalogue.h"
#include "sim/rider.h"
#include "support/test_support.h"

extern char** environ;

namespace {

const char* const shape_names[] = {"generic_frame.shp",  "generic_fork_upper.shp",
                                   "generic_fork_lower.shp", "generic_swingarm.shp",
                                   "front_wheel.shp",    "rear_wheel.shp",
                                   "generic_rider.shp"};

int run_make_shapes(const std::string& folder) {
    std::string program = std::string(RUTTMORE_TOOLS_DIR) + "/make_shapes";
    char* argv[] = {program.data(), const_cast<char*>(folder.c_str()), nullptr};
    pid_t child;
    if (posix_spawn(&child, argv[0], nullptr, nullptr, argv, environ) != 0) return -1;
    int status;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

struct placed {
    float x, y, z, r;
};

// A shape's spheres on the bike in its rest pose (bodies carry no rotation there).
std::vector<placed> at_rest(const char* name, const float origin[3]) {
    const shape* s = load_shape(name);
    std::vector<placed> out;
    if (!s) return out;
    for (int i = 0; i < s->count; ++i) {
        const shape_sphere& p = s->spheres[i];
        out.push_back({p.x + origin[0], p.y + origin[1], p.z + origin[2], p.radius});
    }
    return out;
}

}  // namespace

TEST(RiderShapes, ToolWritesTheSameFilesEveryTime) {
    temp_dir a, b;
    ASSERT_EQ(run_make_shapes(a.path), 0);
    ASSERT_EQ(run_make_shapes(b.path), 0);
    for (const char* name : shape_names) {
        std::string bytes = read_file(a / name);
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, read_file(b / name)) << name;
        EXPECT_EQ(bytes, read_file(std::string(RUTTMORE_DATA_DIR) + "/" + name)) << name;
    }
}

TEST(RiderShapes, ShapesFitTheBikeInItsRestPose) {
    const bike_info& b = *bike_info_list[0];
    for (const char* name : shape_names) {
        const shape* s = load_shape((std::string("@") + name).c_str());
        ASSERT_NE(s, nullptr) << name;
        EXPECT_GT(s->count, 3) << name;
        EXPECT_LT(shape_radius(s), 3.0f) << name;
        for (int i = 0; i < s->count; ++i) {
            EXPECT_GT(s->spheres[i].mu, 0) << name;
            EXPECT_GT(s->spheres[i].k, 0) << name;
        }
    }
    auto frame = at_rest("@generic_frame.shp", b.frame_position);
    auto rider_parts = at_rest("@generic_rider.shp", b.rider_position);
    // Parts of the bike clear the ground by most of a foot when it stands on its tires.
    struct { const char* name; const float* origin; } hard[] = {
        {"@generic_frame.shp", b.frame_position},
        {"@generic_fork_upper.shp", b.fork_upper_position},
        {"@generic_fork_lower.shp", b.fork_lower_position},
        {"@generic_swingarm.shp", b.swingarm_position},
    };
    for (auto& h : hard)
        for (const placed& p : at_rest(h.name, h.origin)) EXPECT_GT(p.y - p.r, 0.75f) << h.name;
    // The seated rider touches neither the frame nor the bars (a crashed rider collides with
    // both), so a remount never starts inside them.
    auto bike_parts = frame;
    for (const placed& p : at_rest("@generic_fork_upper.shp", b.fork_upper_position)) bike_parts.push_back(p);
    for (const placed& r : rider_parts)
        for (const placed& f : bike_parts) {
            float dx = r.x - f.x, dy = r.y - f.y, dz = r.z - f.z;
            EXPECT_GT(std::sqrt(dx * dx + dy * dy + dz * dz), r.r + f.r);
        }
    // The helmet is the top of the rider, about 6 ft above the ground.
    float top = 0;
    for (const placed& r : rider_parts) top = std::fmax(top, r.y + r.r);
    EXPECT_NEAR(top, 5.9f, 0.3f);
    // Wheel spheres fill the tire: they reach its outer radius and no further.
    for (const wheel_block* w : {&b.front_wheel, &b.rear_wheel}) {
        const shape* s = load_shape(w == &b.front_wheel ? "@front_wheel.shp" : "@rear_wheel.shp");
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(shape_radius(s), w->ring_radius + w->tube_radius, 1e-4);
        for (int i = 0; i < s->count; ++i) EXPECT_NEAR(s->spheres[i].x, 0, 1e-6);
    }
}
