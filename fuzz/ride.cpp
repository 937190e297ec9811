// Rides a rider over a small track built from the input: a "tileinfo" and, after a line "%%",
// a ".shp" that becomes both the bike frame's collision shape and the shape of a block standing
// in the rider's way. Every input that loads is ridden for a second at full throttle
// in a fresh race world; a body that stops being finite, like an abort inside the solver, is a
// finding.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "resources/data_stream.h"
#include "resources/shape.h"
#include "resources/util.h"
#include "scratch_folder.h"
#include "sim/physics.h"
#include "sim/rider.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

const char default_shape[] = "2\n0 0.5 0 0.5 0.6 2500 250\n0 1.5 0 0.5 0.6 2500 250\n";

void put(const std::string& name, const std::string& bytes) {
    if (!fuzz_write_file(name, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        abort();
}

// Spheres x y z radius, with the contact values of a hard part.
std::string shape_text(std::initializer_list<std::initializer_list<float>> spheres) {
    std::string text = std::to_string(spheres.size()) + "\n";
    for (const auto& s : spheres) {
        char line[128];
        const float* v = s.begin();
        snprintf(line, sizeof line, "%g %g %g %g 0.6 2500 250\n", double(v[0]), double(v[1]), double(v[2]),
                 double(v[3]));
        text += line;
    }
    return text;
}

// The track "f" (256 ft of gently rolling ground, a start gate, a block ahead of it) and the
// bike's and rider's shapes, once per process.
void prepare() {
    static bool done = false;
    if (done)
        return;
    done = true;
    if (mkdir((fuzz_scratch_folder() + "/f").c_str(), 0755) != 0)
        abort();
    const int p = 129;
    std::string hf = "6 2 0 6\n:";
    for (int j = 0; j < p; j++)
        for (int i = 0; i < p; i++) {
            const unsigned v = unsigned(32768 + 12000 * std::sin(i * 0.15) * std::cos(j * 0.11));
            hf += char(v & 0xff);
            hf += char(v >> 8);
        }
    put("f/terrain.hf", hf);
    put("f/shadingx2.ppm", "P6\n129 129\n255\n" + std::string(size_t(p) * p * 3, '\x50'));
    put("f/dirt.png", "x");
    std::string map(4096, '\0');
    for (size_t k = 0; k < map.size(); k++)
        map[k] = char(k % 7 == 0);  // the second tile here and there, when there is one
    put("f/tilemap", map);
    put("f/timing_gates", "startinggate:\n[128 0 170] 0\ncheckpoints:\n10 [128 0 64] [0 0 -1]\n"
                          "firstlap: 0\nnormallap: 0\n");
    put("f/statues", "[128 0 140] 0 NULL @f/block.png @f/block.shp\n");
    put("startgate.shp", shape_text({{0, 1, 0, 0.5f}}));
    put("generic_fork_upper.shp", shape_text({{0, 0, 0, 0.15f}}));
    put("generic_fork_lower.shp", shape_text({{0, 0, 0, 0.12f}}));
    put("generic_swingarm.shp", shape_text({{0, 0, 0.5f, 0.15f}, {0, 0, -0.5f, 0.15f}}));
    put("front_wheel.shp", shape_text({{0, 0, 0, 0.3f}}));
    put("rear_wheel.shp", shape_text({{0, 0, 0, 0.3f}}));
    put("generic_rider.shp", shape_text({{0, 0, 0, 0.6f}, {0, 1.6f, 0, 0.4f}}));
}

bool finite_body(dBodyID body) {
    for (const dReal* v : {dBodyGetPosition(body), dBodyGetLinearVel(body), dBodyGetAngularVel(body)})
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(v[k]))
                return false;
    return true;
}

void ride() {
    race_world* w = race_world_create();
    if (!w)
        abort();
    w->track.dir = string_intern("f");
    if (track_load(&w->track) && w->track.timing.start_gate_count > 0) {
        const start_gate& g = w->track.timing.start_gates[0];
        rider* r = create_rider(w, "crf250(2009)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        reset_rider_pose(r);
        move_rider(r, g.x, 0, g.z - 6);  // past the gate's own statue, the block ahead
        rider_rest_on_ground(r);
        rider_set_auto_shift(r, 1);
        rider_set_clutch(r, 1);
        rider_set_throttle(r, 1);
        const sim_slot slot{r, 1};
        for (int k = 0; k < 128; k++) {
            sim_step(w, &slot, 1, nullptr);
            w->race.current_tick++;
            for (dBodyID body : r->bodies)
                if (!finite_body(body)) {
                    fprintf(stderr, "a body of the rider is not finite after tick %d\n", k);
                    abort();
                }
        }
        free_rider(r);
    }
    race_world_destroy(w);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepare();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find("\n%%\n");
    put("f/tileinfo", split == std::string::npos ? input : input.substr(0, split + 1));
    const std::string shape = split == std::string::npos ? default_shape : input.substr(split + 4);
    put("f/block.shp", shape);
    put("generic_frame.shp", shape);
    data_reset_for_tests();
    shape_reset_for_tests();
    console_clear();
    ride();
    return 0;
}
