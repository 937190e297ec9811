// sim_run: runs the bike simulation headless and writes one CSV row per tick per rider.
//
// Usage: sim_run [options] [script]
//   --track NAME      ground of the track folder NAME (its terrain, through the data folders)
//   --flat            a flat test ground, 2048 ft square (the default)
//   --slope DEG       the test ground rising by DEG degrees toward -z (ahead of a new rider)
//   --mu X            friction of the test ground (default 1)
//   --roll A B        rolling resistance of the test ground, lbf (default 5 15)
//   --bike NAME       adds a rider of that catalogue bike; repeat for more riders (default one
//                     "crf250(2009)"); riders stand side by side, 8 ft apart
//   --at X Z          where the first rider stands (default the middle of the ground)
//   --ticks N         ticks to run (default 1280, 10 s)
//   --zero-gravity    no gravity
//   --out FILE        write the CSV to FILE instead of standard output
// The script is a text file of lines "TICK RIDER CONTROL VALUE": from TICK on, the control of
// rider RIDER (0-based, or * for all) is VALUE. Controls: throttle, clutch, front_brake,
// rear_brake, steer, sit_dab, back_up, lean (0..1, steer and lean -1..1), gear (1..6),
// auto_shift, dab_when_stopped, arcade (0 or 1). Lines starting with # are comments.
// Columns: tick, slot, frame position x y z (ft), velocity (ft/s), lean (rad), fork slider
// position (ft), swingarm angle (rad), rpm, gear index, front and rear tire depth (ft) and load
// (lbf), crash timer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "sim/physics.h"
#include "sim/rider_step.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/terrain.h"

namespace {

struct script_entry {
    int tick;
    int rider;  // -1 = all
    std::string control;
    float value;
};

void usage() {
    std::fprintf(stderr,
                 "usage: sim_run [--track NAME | --flat | --slope DEG] [--mu X] [--roll A B] [--bike NAME]...\n"
                 "               [--at X Z] [--ticks N] [--zero-gravity] [--out FILE] [script]\n");
}

bool read_script(const char* path, std::vector<script_entry>* out) {
    FILE* f = std::fopen(path, "r");
    if (!f) {
        std::fprintf(stderr, "sim_run: can't open '%s'\n", path);
        return false;
    }
    char line[512];
    int number = 0;
    bool ok = true;
    while (std::fgets(line, sizeof line, f)) {
        number++;
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '#' || *p == '\n' || *p == '\0')
            continue;
        char who[32], control[64];
        script_entry e;
        if (std::sscanf(p, "%d %31s %63s %f", &e.tick, who, control, &e.value) != 4 || !std::isfinite(e.value)) {
            std::fprintf(stderr, "sim_run: %s:%d: expected TICK RIDER CONTROL VALUE\n", path, number);
            ok = false;
            break;
        }
        e.rider = std::strcmp(who, "*") == 0 ? -1 : std::atoi(who);
        e.control = control;
        out->push_back(e);
    }
    std::fclose(f);
    std::stable_sort(out->begin(), out->end(), [](const script_entry& a, const script_entry& b) { return a.tick < b.tick; });
    return ok;
}

bool apply_control(rider* r, const std::string& c, float v) {
    if (c == "throttle")
        rider_set_throttle(r, v);
    else if (c == "clutch")
        rider_set_clutch(r, v);
    else if (c == "front_brake")
        rider_set_front_brake(r, v);
    else if (c == "rear_brake")
        rider_set_rear_brake(r, v);
    else if (c == "steer")
        rider_set_steer(r, v);
    else if (c == "sit_dab")
        rider_set_sit_dab(r, v);
    else if (c == "back_up")
        rider_set_back_up(r, v);
    else if (c == "lean")
        rider_set_lean(r, v);
    else if (c == "gear")
        rider_set_gear(r, int(std::clamp(v, 1.0f, 6.0f)) - 1);
    else if (c == "auto_shift")
        rider_set_auto_shift(r, v != 0);
    else if (c == "dab_when_stopped")
        rider_set_dab_when_stopped(r, v != 0);
    else if (c == "arcade")
        rider_set_arcade_physics(r, v != 0);
    else
        return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const char* track = nullptr;
    const char* script_path = nullptr;
    const char* out_path = nullptr;
    float slope_deg = 0, mu = 1, roll_a = 5, roll_b = 15;
    float at_x = NAN, at_z = NAN;
    int ticks = 1280;
    bool zero_gravity = false;
    std::vector<std::string> bikes;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--track" && more)
            track = argv[++i];
        else if (a == "--flat")
            slope_deg = 0;
        else if (a == "--slope" && more)
            slope_deg = std::strtof(argv[++i], nullptr);
        else if (a == "--mu" && more)
            mu = std::strtof(argv[++i], nullptr);
        else if (a == "--roll" && i + 2 < argc) {
            roll_a = std::strtof(argv[++i], nullptr);
            roll_b = std::strtof(argv[++i], nullptr);
        } else if (a == "--bike" && more)
            bikes.push_back(argv[++i]);
        else if (a == "--at" && i + 2 < argc) {
            at_x = std::strtof(argv[++i], nullptr);
            at_z = std::strtof(argv[++i], nullptr);
        } else if (a == "--ticks" && more)
            ticks = std::atoi(argv[++i]);
        else if (a == "--zero-gravity")
            zero_gravity = true;
        else if (a == "--out" && more)
            out_path = argv[++i];
        else if (a[0] != '-' && !script_path)
            script_path = argv[i];
        else {
            usage();
            return 2;
        }
    }
    if (bikes.empty())
        bikes.push_back("crf250(2009)");
    if (ticks < 0 || bikes.size() > 40) {
        usage();
        return 2;
    }
    std::vector<script_entry> script;
    if (script_path && !read_script(script_path, &script))
        return 1;

    race_world* w = race_world_create();
    if (!w) {
        std::fprintf(stderr, "sim_run: the physics library could not be started\n");
        return 1;
    }
    terrain* ground = &w->track.ground;
    if (track) {
        const std::string name = std::string("@") + track;
        if (!terrain_load(ground, name.c_str())) {
            std::fprintf(stderr, "sim_run: can't load the terrain of '%s'\n", track);
            race_world_destroy(w);
            return 1;
        }
    } else {
        sim_test_terrain(ground, 9, 2.0f, 0.0f, -std::tan(slope_deg * 3.14159265f / 180.0f), mu, roll_a, roll_b);
    }
    if (!std::isfinite(at_x) || !std::isfinite(at_z))
        at_x = at_z = 0.5f * ground->extent;
    if (zero_gravity)
        dWorldSetGravity(w->ode, 0, 0, 0);

    std::vector<sim_slot> slots;
    for (size_t k = 0; k < bikes.size(); k++) {
        rider* r = create_rider(w, bikes[k].c_str(), int(k), std::to_string(k + 1).c_str(), nullptr, nullptr, nullptr, nullptr);
        const float x = at_x + 8.0f * float(k);
        move_rider(r, x, terrain_height(ground, x, at_z), at_z);
        slots.push_back({r, 1});
    }

    FILE* out = out_path ? std::fopen(out_path, "w") : stdout;
    if (!out) {
        std::fprintf(stderr, "sim_run: can't write '%s'\n", out_path);
        return 1;
    }
    std::fprintf(out, "%s\n", sim_csv_header());
    size_t next = 0;
    std::string rows;
    int status = 0;
    for (int t = 0; t < ticks; t++) {
        for (; next < script.size() && script[next].tick <= t; next++) {
            const script_entry& e = script[next];
            for (size_t k = 0; k < slots.size(); k++)
                if ((e.rider < 0 || size_t(e.rider) == k) && !apply_control(slots[k].r, e.control, e.value)) {
                    std::fprintf(stderr, "sim_run: unknown control '%s'\n", e.control.c_str());
                    status = 1;
                }
        }
        if (status)
            break;
        sim_step(w, slots.data(), int(slots.size()), nullptr);
        rows.clear();
        for (const sim_slot& s : slots)
            sim_csv_row(s.r, w->race.current_tick, &rows);
        std::fputs(rows.c_str(), out);
        w->race.current_tick++;
    }
    if (out != stdout && std::fclose(out) != 0) {
        std::fprintf(stderr, "sim_run: error writing '%s'\n", out_path);
        status = 1;
    }
    for (sim_slot& s : slots)
        free_rider(s.r);
    race_world_destroy(w);
    physics_shutdown();
    return status;
}
