// teach_lines DATADIR [--out DIR] [--track NAME] [--verbose]: teaches a track's racing lines to the
// robots by riding it (rabbithill unless told otherwise) on the game data of DATADIR.
//
// The robots only ride lines that a human rode, so the lines the game ships with are ridden here:
// a human rider (the player's slot) on the course-following driver races the track in the game's
// own race reset and tick, at three paces (the robots' skills novice, amateur and expert) and on
// a spread of lines across the course's width from a spread of start gates, and the game's own
// learning fills the line pool as it passes the gates. Each race reset writes the pool back and
// reads it again, as the game does between races; at the end the pool is saved with
// save_lines_file and put in the track's folder of DIR (DATADIR unless told otherwise) as
// "lines_novice", "lines_amateur" and "lines_expert", where the game's lines loader finds them.
// --verbose tells on standard error how each ride went.
//
// Each pace rides in a process of its own (the program runs itself with --pace N), so the three
// run side by side with nothing shared; every ride is the same on every run, so the files are the
// same bytes every time. Exit status 0 when every section of the first lap and of the normal lap
// got lines at every pace, 1 otherwise (the message says which), 2 for a bad command line.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/course_driver.h"
#include "platform/core.h"
#include "platform/jobs.h"
#include "race/gates.h"
#include "race/lines.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "sim/physics.h"
#include "sim/step_threads.h"
#include "sim/world.h"
#include "track/track.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// One pace: the skill whose lines file it teaches and how the driver rides.
struct teach_pace {
    int skill;
    float cruise_speed;  // ft/s on the straights
    float roll_speed;    // ft/s over the jumps' faces
    float jump_rise;     // ft of rise that makes a jump (lower ones are ridden at speed)
};
constexpr teach_pace paces[lines_skill_count] = {
    {0, 28.0f, 10.0f, 0.0f},
    {1, 38.0f, 12.0f, 0.0f},
    {2, 46.0f, 14.0f, 0.0f},
};

// One race of a pace: the start gate the rider leaves from and its line across the course (ft
// right of the middle; 0 rides the driver's own shortest way).
struct teach_ride {
    int gate;
    float offset;
};
constexpr teach_ride rides[] = {
    {19, 0.0f}, {4, -7.0f}, {34, 7.0f}, {12, -3.5f}, {27, 3.5f}, {0, -10.0f}, {39, 10.0f}, {23, 1.5f},
};
// Laps a ride teaches; it rides on to the first timed gate after them, where the last section's
// line is offered.
constexpr int ride_laps = 2;
// Ticks a ride may take at most (a ride that gets stuck ends there).
constexpr int ride_tick_limit = 128 * 60 * 4 * ride_laps;
const char* const human_bike = "crf250(2009)";
bool verbose = false;  // --verbose: a line on standard error per ride

int fail(const std::string& message) {
    std::fprintf(stderr, "teach_lines: %s\n", message.c_str());
    return 1;
}

// What one pace's riding gave.
struct pace_report {
    int lines = 0;
    int fewest = 0;        // lines of the block with the fewest
    int fewest_block = -1;
    float best_lap = 0.0f; // s, the best normal lap ridden (0 when none)
    float first_lap = 0.0f;  // s, the best first lap
    int rides_done = 0;
};

// Rides one race: the rider leaves start gate ride.gate and rides its line until it has passed the
// first timed gate after ride_laps laps, or the tick limit comes. The race reset before it writes
// back and reads again what the rides before it taught.
void ride_once(race_state* race, course_route** route, const teach_pace& pace, const teach_ride& ride,
               pace_report* report) {
    race_world* w = race->world;
    int lineup[race_slot_count] = {};
    lineup[ride.gate] = slot_human;
    // The tick the ending race had seeds the gate drop: the same for every ride of every run.
    w->race.current_tick = 0;
    race_reset(race, {.lineup = lineup,
                      .demo = 0,
                      .record = 0,
                      .time_limit = 0,
                      .laps = ride_laps + 2,
                      .skill = pace.skill,
                      .online = 0});
    rider* r = race->riders[ride.gate];
    if (!r || !w->track.dir)
        return;
    if (!*route)
        *route = course_route_make(w);
    const course* c = &w->track.timing;
    const int last_gate = c->first_lap_count + (ride_laps - 1) * c->normal_lap_count;
    // The first timed gate after the last lap's line.
    int stop = last_gate + 1;
    while (stop < last_gate + 1 + c->normal_lap_count && !course_gate_timed(c, stop))
        stop++;
    course_driver driver = course_driver_make(*route, pace.cruise_speed);
    driver.roll_speed = pace.roll_speed;
    driver.jump_rise = pace.jump_rise;
    driver.lateral_offset = ride.offset;
    for (int t = 0; t < ride_tick_limit && rider_gates_passed(r) <= stop && !rider_finished(r); t++) {
        course_driver_step(&driver, r);
        race_tick(race);
    }
    report->rides_done++;
    const int laps = rider_laps_completed(r, nullptr);
    if (verbose) {
        int used = 0;
        for (int b = 0; b < line_pool_blocks(c); b++)
            used += line_block_used(c, b);
        std::string times;
        for (int lap = 1; lap <= laps; lap++)
            times += " " + std::to_string(rider_lap_time(r, lap));
        std::fprintf(stderr, "pace %d gate %d offset %.1f: %d gates, %d lines in the pool after it, laps%s\n",
                     pace.skill, ride.gate, double(ride.offset), rider_gates_passed(r), used, times.c_str());
    }
    for (int lap = 1; lap <= laps; lap++) {
        const float s = rider_lap_time(r, lap);
        float* best = lap == 1 ? &report->first_lap : &report->best_lap;
        if (s > 0.0f && (*best == 0.0f || s < *best))
            *best = s;
    }
}

// Reads a whole file; false when it cannot.
bool read_whole(const fs::path& path, std::string* out) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    out->clear();
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out->append(buffer, got);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// Writes a file in one step: a temporary beside it, renamed over it.
bool write_whole(const fs::path& path, const std::string& bytes) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    const fs::path temporary = path.string() + ".teaching";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    if (ok)
        ok = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok)
        std::remove(temporary.c_str());
    return ok;
}

// One pace taught on the data of data_dir into out_dir/track/ (the rides' own files go into a
// temporary home folder of this process).
int teach_one_pace(const std::string& data_dir, const std::string& out_dir, const std::string& track, int index) {
    const teach_pace& pace = paces[index];
    const char* name = lines_file_names[pace.skill];
    std::error_code ec;
    std::string home_template = (fs::temp_directory_path(ec) / "teach_lines.XXXXXX").string();
    if (ec || !mkdtemp(home_template.data()))
        return fail("can't make a temporary home folder");
    const fs::path home = home_template;
    // The first race starts from no lines: an empty file in the home folder hides any lines
    // file of the data folder (an earlier build's), and the first save replaces it.
    if (!write_whole(home / "Ruttmore" / track / name, "")) {
        fs::remove_all(home, ec);
        return fail("can't write in the temporary home folder " + home.string());
    }
    // Everything the race writes goes into the temporary home; the data is only read.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    setenv("QZ_HOME", data_dir.c_str(), 1);
    setenv("VEXO_LOGFILE", "/dev/null", 1);
    // One rider needs no threads; the three paces already keep the cores busy.
    job_pool_start(0);
    sim_set_threads(1);
    int status = 0;
    track_list_build();
    race_world* w = track_dir_valid(track.c_str()) ? race_world_create() : nullptr;
    if (!w) {
        fs::remove_all(home, ec);
        return fail("no track '" + track + "' in " + data_dir + ", or no physics");
    }
    race_state* race = race_state_create(w);
    race->settings.track = track.c_str();
    race->settings.human.bike = human_bike;
    race->settings.learning = 1;
    race->settings.roost_amount = 0;
    course_route* route = nullptr;
    pace_report report;
    for (const teach_ride& ride : rides)
        ride_once(race, &route, pace, ride, &report);
    course* c = &w->track.timing;
    const int blocks = line_pool_blocks(c);
    if (!w->track.dir || blocks == 0) {
        status = fail("can't race on '" + track + "'");
    } else if (!race_save_lines(race)) {
        status = fail(std::string("can't save ") + name);
    } else {
        report.fewest = lines_per_block + 1;
        for (int b = 0; b < blocks; b++) {
            const int used = line_block_used(c, b);
            report.lines += used;
            if (used < report.fewest) {
                report.fewest = used;
                report.fewest_block = b;
            }
        }
        std::string bytes;
        const fs::path from = home / "Ruttmore" / track / name;
        const fs::path to = fs::path(out_dir) / track / name;
        if (report.fewest == 0)
            status = fail(std::string(name) + ": no line for section " + std::to_string(report.fewest_block) + " (of " +
                          std::to_string(blocks) + ")");
        else if (!read_whole(from, &bytes) || !write_whole(to, bytes))
            status = fail("can't write " + to.string());
        std::printf("%s: %d lines in %d sections (at least %d each) from %d rides; best laps: first %.2f s, "
                    "normal %.2f s\n",
                    name, report.lines, blocks, report.fewest, report.rides_done, double(report.first_lap),
                    double(report.best_lap));
    }
    race_state_destroy(race);
    if (route)
        course_route_free(route);
    race_world_destroy(w);
    physics_shutdown();
    fs::remove_all(home, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data_dir, out_dir, track = "rabbithill";
    int pace = -1;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--verbose") {
            verbose = true;
        } else if ((a == "--track" || a == "--pace" || a == "--out") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--track") {
                track = value;
            } else if (a == "--out") {
                out_dir = value;
            } else if (value.size() == 1 && value[0] >= '0' && value[0] < char('0' + lines_skill_count)) {
                pace = value[0] - '0';
            } else {
                std::fprintf(stderr, "teach_lines: --pace takes 0 to %d\n", lines_skill_count - 1);
                return 2;
            }
        } else if (data_dir.empty() && !a.empty() && a[0] != '-') {
            data_dir = a;
        } else {
            std::fprintf(stderr, "usage: teach_lines DATADIR [--out DIR] [--track NAME] [--verbose]\n");
            return 2;
        }
    }
    if (data_dir.empty() || !data_name_safe(track.c_str())) {
        std::fprintf(stderr, "usage: teach_lines DATADIR [--out DIR] [--track NAME] [--verbose]\n");
        return 2;
    }
    if (out_dir.empty())
        out_dir = data_dir;
    if (pace >= 0)
        return teach_one_pace(data_dir, out_dir, track, pace);

    // One process per pace, all at once.
    pid_t children[lines_skill_count];
    int started = 0;
    for (int p = 0; p < lines_skill_count; p++) {
        std::string pace_text = std::to_string(p);
        char* child_argv[] = {argv[0], data_dir.data(), const_cast<char*>("--out"), out_dir.data(),
                              const_cast<char*>("--track"), track.data(), const_cast<char*>("--pace"), pace_text.data(),
                              verbose ? const_cast<char*>("--verbose") : nullptr, nullptr};
        if (const int e = posix_spawn(&children[p], "/proc/self/exe", nullptr, nullptr, child_argv, environ)) {
            std::fprintf(stderr, "teach_lines: can't start a rider process: %s\n", std::strerror(e));
            break;
        }
        started++;
    }
    int status = started == lines_skill_count ? 0 : 1;
    for (int p = 0; p < started; p++) {
        int child = 0;
        if (waitpid(children[p], &child, 0) != children[p] || !WIFEXITED(child) || WEXITSTATUS(child) != 0)
            status = 1;
    }
    return status;
}
