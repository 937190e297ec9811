// make_shapes OUTDIR: writes the collision shapes of the bike parts and the rider as sphere sets
// sized to a full-size dirt bike and an adult rider. Each sphere is placed in world feet on the
// bike's rest pose and stored relative to the body that carries it.
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "common/pack.h"
#include "common/shape_write.h"
#include "sim/bike_catalogue.h"

namespace {

struct sphere {
    float x, y, z, radius;
};

// Contact values of a set: friction, spring (lbf/ft) and damping (lbf·s/ft).
struct surface {
    float mu, k, c;
};

constexpr surface hard_parts = {0.6f, 2500.0f, 250.0f};
constexpr surface rider_gear = {0.8f, 2500.0f, 250.0f};
constexpr surface tire_rubber = {1.0f, 25000.0f, 2500.0f};

// Spheres given in world rest-pose coordinates, stored relative to the body's rest position.
std::string shape_text(const std::vector<sphere>& world, const float origin[3], surface s) {
    std::vector<shape_sphere> spheres;
    for (const sphere& w : world)
        spheres.push_back({.x = w.x - origin[0], .y = w.y - origin[1], .z = w.z - origin[2], .radius = w.radius,
                           .mu = s.mu, .k = s.k, .c = s.c});
    return shape_file_text(spheres);
}

// Both sides of the bike at once.
void mirrored(std::vector<sphere>* out, float x, float y, float z, float r) {
    out->push_back({-x, y, z, r});
    out->push_back({x, y, z, r});
}

std::vector<sphere> frame_spheres(const bike_info& b) {
    std::vector<sphere> s = {
        {0.0f, 1.75f, 3.5f, 0.55f},   // engine cases and skid plate, 1.2 ft of ground clearance
        {0.0f, 2.2f, 2.7f, 0.45f},    // cylinder and down tubes
        {0.0f, 2.95f, 2.9f, 0.45f},   // tank
        {0.0f, 3.0f, 3.8f, 0.4f},     // seat, front
        {0.0f, 3.05f, 4.7f, 0.35f},   // seat, rear
        {0.0f, 3.05f, 5.6f, 0.3f},    // rear fender
        {0.4f, 2.6f, 5.3f, 0.25f},    // silencer, right side
    };
    mirrored(&s, 0.35f, 2.5f, 4.3f, 0.35f);  // side panels and airbox
    // Footpegs, where a hard lean first touches down.
    for (const auto& peg : b.peg_points)
        s.push_back({peg[0] + b.frame_position[0], peg[1] + b.frame_position[1],
                     peg[2] + b.frame_position[2], 0.15f});
    return s;
}

// Points along the steering axis from the top clamp, t in feet.
sphere along_fork(const bike_info& b, float side, float t, float r) {
    float ax = b.fork_upper_position[0] - b.fork_lower_position[0];
    float ay = b.fork_upper_position[1] - b.fork_lower_position[1];
    float az = b.fork_upper_position[2] - b.fork_lower_position[2];
    float length = std::sqrt(ax * ax + ay * ay + az * az);
    return {side * b.fork_leg_spacing / 2.0f, b.fork_upper_position[1] - t * ay / length,
            b.fork_upper_position[2] - t * az / length, r};
}

std::vector<sphere> fork_upper_spheres(const bike_info& b) {
    std::vector<sphere> s;
    // Handlebar out to the grips, and the clamps with the number plate in front.
    for (const auto& grip : b.grip_points)
        s.push_back({grip[0] * 0.85f, grip[1] + b.fork_upper_position[1] - 0.05f,
                     grip[2] + b.fork_upper_position[2] - 0.05f, 0.2f});
    s.push_back({0.0f, b.fork_upper_position[1] + 1.0f, b.fork_upper_position[2] + 0.6f, 0.2f});
    s.push_back({0.0f, b.fork_upper_position[1] + 0.2f, b.fork_upper_position[2] - 0.2f, 0.3f});
    for (float side : {-1.0f, 1.0f})
        for (float t : {0.4f, 0.8f}) s.push_back(along_fork(b, side, t, 0.15f));
    return s;
}

std::vector<sphere> fork_lower_spheres(const bike_info& b) {
    std::vector<sphere> s;
    for (float side : {-1.0f, 1.0f})
        for (float t : {1.3f, 1.7f, 2.05f}) s.push_back(along_fork(b, side, t, 0.15f));
    // Front fender above the tire.
    s.push_back({0.0f, b.front_wheel.position[1] + 1.36f, b.front_wheel.position[2] - 0.1f, 0.25f});
    return s;
}

std::vector<sphere> swingarm_spheres(const bike_info& b) {
    std::vector<sphere> s;
    const float* p = b.swingarm_pivot;
    const float* a = b.rear_wheel.position;
    for (float t : {0.15f, 0.4f, 0.65f, 0.9f})
        mirrored(&s, 0.42f, p[1] + t * (a[1] - p[1]), p[2] + t * (a[2] - p[2]), 0.13f);
    s.push_back({0.0f, 1.2f, 4.5f, 0.2f});  // shock linkage under the arm
    return s;
}

std::vector<sphere> rider_spheres(const bike_info& b) {
    const float* o = b.rider_position;
    std::vector<sphere> s = {
        {0.0f, o[1], o[2], 0.55f},                   // torso
        {0.0f, o[1] + 0.45f, o[2] - 0.55f, 0.45f},   // chest and shoulders
        {0.0f, o[1] + 0.96f, o[2] - 0.94f, 0.45f},   // helmet
        {0.0f, o[1] - 0.55f, o[2] + 0.6f, 0.5f},     // hips, just clear of the seat
    };
    mirrored(&s, 0.6f, o[1] - 1.2f, o[2], 0.3f);     // knees beside the tank
    return s;
}

// A ring of tube-sized spheres around the axle, in the wheel body's coordinates.
std::vector<sphere> wheel_spheres(const wheel_block& w) {
    std::vector<sphere> s;
    for (int k = 0; k < 12; ++k) {
        double angle = k * (std::numbers::pi / 6.0);
        s.push_back({w.position[0], w.position[1] + float(w.ring_radius * std::cos(angle)),
                     w.position[2] + float(w.ring_radius * std::sin(angle)), w.tube_radius});
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_shapes OUTDIR\n");
        return 2;
    }
    std::string folder = argv[1];
    const bike_info& b = *bike_info_list[0];  // every row shares the part geometry
    struct output {
        const char* name;
        std::string text;
    } outputs[] = {
        {"generic_frame.shp", shape_text(frame_spheres(b), b.frame_position, hard_parts)},
        {"generic_fork_upper.shp", shape_text(fork_upper_spheres(b), b.fork_upper_position, hard_parts)},
        {"generic_fork_lower.shp", shape_text(fork_lower_spheres(b), b.fork_lower_position, hard_parts)},
        {"generic_swingarm.shp", shape_text(swingarm_spheres(b), b.swingarm_position, hard_parts)},
        {"front_wheel.shp", shape_text(wheel_spheres(b.front_wheel), b.front_wheel.position, tire_rubber)},
        {"rear_wheel.shp", shape_text(wheel_spheres(b.rear_wheel), b.rear_wheel.position, tire_rubber)},
        {"generic_rider.shp", shape_text(rider_spheres(b), b.rider_position, rider_gear)},
    };
    for (const output& o : outputs) {
        std::string error;
        if (!write_output_file(folder + "/" + o.name, o.text, &error)) {
            std::fprintf(stderr, "make_shapes: %s\n", error.c_str());
            return 1;
        }
    }
    return 0;
}
