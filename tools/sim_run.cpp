// sim_run: runs the bike simulation headless and writes one CSV row per tick per rider.
//
// Usage: sim_run [options] [script]
//   --track NAME      ground of the listed track folder NAME (its terrain, through the data folders)
//   --flat            a flat test ground, 2048 ft square (the default)
//   --slope DEG       the test ground rising by DEG degrees (-45..45) toward -z (ahead of a new rider)
//   --mu X            friction of the test ground, 0..10 (default 1)
//   --roll A B        rolling resistance of the test ground, 0..1000 lbf each (default 5 15)
//   --bike NAME       adds a rider of that catalogue bike; repeat for more riders, at most 40 (default
//                     one "crf250(2009)"); riders stand side by side, 8 ft apart
//   --at X Z          where the first rider stands (default the middle of the ground); every rider
//                     must stand on the ground
//   --ticks N         ticks to run, 0..100000000 (default 1280, 10 s)
//   --zero-gravity    no gravity
//   --threads N       threads the tick may use, 0..1024: 1 runs it on one thread, 0 (the default)
//                     on every thread of the job pool; the CSV is the same for every N
//   --out FILE        write the CSV to FILE instead of standard output
// Riders are placed as a race reset places them: turned to the test slope, then raised or lowered
// until the lowest point of the lower tire just touches the ground.
// The script is a text file of lines "TICK RIDER CONTROL VALUE": from TICK on, the control of
// rider RIDER (0-based, or * for all) is VALUE. Controls: throttle, clutch, front_brake,
// rear_brake, sit_dab, back_up (0..1), steer, lean (-1..1), gear (1..6, counting from 1 where the
// CSV's gear_index counts from 0), auto_shift, dab_when_stopped, arcade (0 or 1). A '#' starts
// a comment. Every argument and the whole script are checked before the run: a bad value ends
// the program with a message and status 1, a wrong option with the usage and status 2.
// Columns: tick, slot, frame position x y z (ft), velocity (ft/s), lean (rad), fork slider
// position (ft), swingarm angle (rad), rpm, gear index, front and rear tire depth (ft) and load
// (lbf), crash timer.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/vec.h"
#include "sim/physics.h"
#include "sim/sim_script.h"
#include "sim/sim_step.h"
#include "sim/step_threads.h"
#include "sim/world.h"
#include "track/terrain.h"
#include "track/track.h"

namespace {

constexpr int max_riders = 40;
constexpr long long max_ticks = 100000000;
constexpr long long max_threads = 1024;
constexpr float max_slope_deg = 45.0f;
constexpr float max_mu = 10.0f;
constexpr float max_roll = 1000.0f;
constexpr float rider_spacing = 8.0f;  // ft between riders along x

void usage() {
    std::fprintf(stderr,
                 "usage: sim_run [--track NAME | --flat | --slope DEG] [--mu X] [--roll A B] [--bike NAME]...\n"
                 "               [--at X Z] [--ticks N] [--zero-gravity] [--threads N] [--out FILE] [script]\n");
}

// A bad value: the message, and status 1.
int refuse(const std::string& message) {
    std::fprintf(stderr, "sim_run: %s\n", message.c_str());
    return 1;
}

std::string quoted(const char* text) {
    return std::string("'") + text + "'";
}

// A number argument within lo..hi.
bool number_in(const char* text, float lo, float hi, float* out) {
    return sim_parse_float(text, out) && *out >= lo && *out <= hi;
}

struct run_options {
    const char* track = nullptr;
    const char* script_path = nullptr;
    const char* out_path = nullptr;
    float slope_deg = 0, mu = 1, roll_a = 5, roll_b = 15;
    int grounds = 0;               // --track, --flat and --slope given
    bool surface_set = false;      // --mu or --roll given
    bool at_set = false;
    float at_x = 0, at_z = 0;
    long long ticks = 1280;
    long long threads = 0;
    bool zero_gravity = false;
    std::vector<std::string> bikes;
};

// Reads the command line: 0 when it is good, else the exit status (the message already shown).
int read_options(int argc, char** argv, run_options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const int left = argc - 1 - i;  // arguments after this one
        const auto value = [&](int n) {
            if (left >= n)
                return true;
            std::fprintf(stderr, "sim_run: %s needs %d value%s\n", a.c_str(), n, n > 1 ? "s" : "");
            usage();
            return false;
        };
        if (a == "--track") {
            if (!value(1))
                return 2;
            o->track = argv[++i];
            o->grounds++;
        } else if (a == "--flat") {
            o->slope_deg = 0;
            o->grounds++;
        } else if (a == "--slope") {
            if (!value(1))
                return 2;
            if (!number_in(argv[++i], -max_slope_deg, max_slope_deg, &o->slope_deg))
                return refuse("--slope takes degrees from -45 to 45, not " + quoted(argv[i]));
            o->grounds++;
        } else if (a == "--mu") {
            if (!value(1))
                return 2;
            if (!number_in(argv[++i], 0, max_mu, &o->mu))
                return refuse("--mu takes a friction coefficient from 0 to 10, not " + quoted(argv[i]));
            o->surface_set = true;
        } else if (a == "--roll") {
            if (!value(2))
                return 2;
            for (float* v : {&o->roll_a, &o->roll_b})
                if (!number_in(argv[++i], 0, max_roll, v))
                    return refuse("--roll takes two forces from 0 to 1000 lbf, not " + quoted(argv[i]));
            o->surface_set = true;
        } else if (a == "--bike") {
            if (!value(1))
                return 2;
            o->bikes.push_back(argv[++i]);
        } else if (a == "--at") {
            if (!value(2))
                return 2;
            for (float* v : {&o->at_x, &o->at_z})
                if (!sim_parse_float(argv[++i], v))
                    return refuse("--at takes two positions in ft, not " + quoted(argv[i]));
            o->at_set = true;
        } else if (a == "--ticks") {
            if (!value(1))
                return 2;
            if (!sim_parse_int(argv[++i], 0, max_ticks, &o->ticks))
                return refuse("--ticks takes a whole number from 0 to 100000000, not " + quoted(argv[i]));
        } else if (a == "--threads") {
            if (!value(1))
                return 2;
            if (!sim_parse_int(argv[++i], 0, max_threads, &o->threads))
                return refuse("--threads takes a whole number from 0 to 1024, not " + quoted(argv[i]));
        } else if (a == "--zero-gravity") {
            o->zero_gravity = true;
        } else if (a == "--out") {
            if (!value(1))
                return 2;
            o->out_path = argv[++i];
        } else if (!a.empty() && a[0] != '-' && !o->script_path) {
            o->script_path = argv[i];
        } else {
            if (a.empty() || a[0] != '-')
                std::fprintf(stderr, "sim_run: only one script, not %s as well\n", quoted(argv[i]).c_str());
            else
                std::fprintf(stderr, "sim_run: unknown option %s\n", quoted(argv[i]).c_str());
            usage();
            return 2;
        }
    }
    if (o->grounds > 1)
        return refuse("--track, --flat and --slope each choose the ground: give one of them, once");
    if (o->track && o->surface_set)
        return refuse("--mu and --roll shape the test ground; a --track has its own");
    if (o->bikes.empty())
        o->bikes.push_back("crf250(2009)");
    if (o->bikes.size() > size_t(max_riders))
        return refuse("at most 40 riders, not " + std::to_string(o->bikes.size()));
    for (const std::string& bike : o->bikes)
        if (!bike_info_find(bike.c_str())) {
            std::string known;
            for (int k = 0; k < bike_info_count; k++)
                known += std::string(k ? ", " : "") + bike_info_list[k]->name;
            return refuse("no bike " + quoted(bike.c_str()) + " in the catalogue (" + known + ")");
        }
    return 0;
}

// Places a rider as a race reset does: the rest pose turned to the slope (nose up a rising
// ground), moved over the spot, then resting on its lower tire.
void place_rider(rider* r, float x, float z, float slope_deg) {
    reset_rider_pose(r);
    if (slope_deg != 0)
        rotate_rider(r, 1, 0, 0, slope_deg * pi_f / 180.0f);
    move_rider(r, x, terrain_height(race_world_ground(r->world), x, z), z);
    rider_rest_on_ground(r);
}

}  // namespace

int main(int argc, char** argv) {
    run_options o;
    if (const int status = read_options(argc, argv, &o))
        return status;

    std::vector<sim_script_entry> script;
    if (o.script_path) {
        std::string text, why;
        if (!sim_script_read_file(o.script_path, &text, &why))
            return refuse(why);
        if (!sim_script_parse(text.data(), text.size(), int(o.bikes.size()), &script, &why))
            return refuse(std::string(o.script_path) + ": " + why);
    }
    if (o.track) {
        track_list_build();
        if (!track_dir_valid(o.track)) {
            std::string known;
            for (const track_entry& t : track_folder_list)
                known += (known.empty() ? "" : ", ") + t.folder;
            return refuse("no track " + quoted(o.track) + " in the data folder" +
                          (known.empty() ? std::string(" (it lists none)") : " (" + known + ")"));
        }
    }

    race_world* w = race_world_create();
    if (!w)
        return refuse("the physics library could not be started");
    terrain* ground = &w->track.ground;
    if (o.track) {
        const std::string name = std::string("@") + o.track;
        if (!terrain_load(ground, name.c_str())) {
            race_world_destroy(w);
            return refuse("can't load the terrain of " + quoted(o.track));
        }
    } else {
        sim_test_terrain(ground, 9, 2.0f, 0.0f, -std::tan(o.slope_deg * pi_f / 180.0f), o.mu, o.roll_a,
                         o.roll_b);
    }
    if (!o.at_set)
        o.at_x = o.at_z = 0.5f * ground->extent;
    // Every rider stands on the ground, a bike length from its edges.
    const float margin = 8.0f;
    const float last_x = o.at_x + rider_spacing * float(o.bikes.size() - 1);
    if (!(o.at_x >= margin && last_x <= ground->extent - margin && o.at_z >= margin &&
          o.at_z <= ground->extent - margin)) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "--at %g %g puts a rider off the ground: with %zu rider%s 8 ft apart, X runs from %g to %g "
                      "and Z from %g to %g",
                      double(o.at_x), double(o.at_z), o.bikes.size(), o.bikes.size() == 1 ? "" : "s", double(margin),
                      double(ground->extent - margin - rider_spacing * float(o.bikes.size() - 1)), double(margin),
                      double(ground->extent - margin));
        race_world_destroy(w);
        return refuse(text);
    }
    if (o.zero_gravity)
        dWorldSetGravity(w->ode, 0, 0, 0);

    FILE* out = o.out_path ? std::fopen(o.out_path, "w") : stdout;
    if (!out) {
        race_world_destroy(w);
        return refuse("can't write " + quoted(o.out_path) + ": " + std::strerror(errno));
    }

    sim_set_threads(int(o.threads));
    std::vector<sim_slot> slots;
    for (size_t k = 0; k < o.bikes.size(); k++) {
        rider* r = create_rider(w, o.bikes[k].c_str(), int(k), std::to_string(k + 1).c_str(), nullptr, nullptr,
                                nullptr, nullptr);
        place_rider(r, o.at_x + rider_spacing * float(k), o.at_z, o.track ? 0.0f : o.slope_deg);
        slots.push_back({r, 1});
    }

    std::fprintf(out, "%s\n", sim_csv_header());
    size_t next = 0;
    std::string rows;
    for (long long t = 0; t < o.ticks; t++) {
        for (; next < script.size() && script[next].tick <= t; next++) {
            const sim_script_entry& e = script[next];
            for (size_t k = 0; k < slots.size(); k++)
                if (e.rider < 0 || size_t(e.rider) == k)
                    sim_script_apply(slots[k].r, e);
        }
        sim_step(w, slots.data(), int(slots.size()), nullptr);
        rows.clear();
        for (const sim_slot& s : slots)
            sim_csv_row(s.r, w->race.current_tick, &rows);
        std::fputs(rows.c_str(), out);
        w->race.current_tick++;
    }
    int status = 0;
    const bool written = std::fflush(out) == 0 && !std::ferror(out);
    if ((out != stdout && std::fclose(out) != 0) || !written)
        status = refuse(std::string("error writing ") + (o.out_path ? quoted(o.out_path) : "the output"));
    for (sim_slot& s : slots)
        free_rider(s.r);
    race_world_destroy(w);
    physics_shutdown();
    return status;
}
