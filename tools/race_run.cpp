// race_run: runs a whole race headless through the game's own race reset and tick, and prints
// what the race order and the results make of it.
//
// Usage: race_run [options]
//   --track NAME      the listed track folder to race on (default rabbithill)
//   --laps N          laps, 1..50 (default 2)
//   --minutes M       a timed race of M minutes (1..60) plus the laps; default a lap race
//   --ticks N         ends the run after N ticks even when the race has not finished
//                     (default: enough for the race at a slow pace)
//   --skill N         robot skill 0..2: which lines file the race reads and learns into
//   --seed N          the tick the ending race had (it seeds the shuffle of the robots and the
//                     gate drop); default 0
//   --lineup KINDS    one character per start gate from gate 1: 'd' a rider on the course
//                     driver, 's' a rider on the script, '-' an empty gate (default "dddddddddd").
//                     The first rider is the player's (its riding is learned into the lines); the
//                     others take robot slots (roster plates and bikes) driven by the same driver
//                     or script. 'r' is a robot of the roster on the auto pilot (its personality
//                     and bike from the roster), never the player's.
//   --personality P   every 'r' robot rides with auto pilot personality P instead
//   --debug           the game's debug messages into the log (VEXO_LOGFILE): learning, picks, plans
//   --stats           also prints what the auto pilot did: controls that were not finite,
//                     crashes (in the first 30 s after the gate drop and in all), and per robot
//                     the spells of more than 5 s in recovery
//   --script FILE     controls for the 's' riders: lines "TICK GATE CONTROL VALUE" as sim_run's
//                     script, GATE counting from 0 (or * for every scripted rider)
//   --speed FT/S      the course driver's cruise speed, 10..150 (default 35)
//   --bike NAME       the player's bike (default crf250(2009))
//   --roost N         roost density 0..1000 (default 250)
//   --erode X         how much the roost moves the ground, 0..1 (default 0)
//   --nolearn         learned lines are not written back
//   --trace FILE      a CSV row per tick per rider (sim_run's columns and the gates passed)
//   --record FILE     records the race as a demo under that name in the home folder
//   --play FILE       plays back the demo of that name in the home folder: the demo's track,
//                     riders, time limit, laps and gate drop; --lineup, --track, --laps and
//                     --minutes are not used, and the run ends with the demo's last frame
//   --check           with --play (a version 5 demo): every replayed rider's packed state is
//                     compared with its record at every tick; exit status 4 at the first that
//                     differs
//   --seeks T1,T2,..  with --check: at each of these ticks playback seeks a second back and a
//                     second forward, the states compared with the records after each seek
//   --time-trial      a time trial on --track: the player alone on the course driver, lap after
//                     lap against the ghost of the track's best lap (fastlap.qzdemo in the home
//                     folder), --laps timed laps after the first crossing of the line
// Prints per rider its finishing place (or its place in the live order when the race did not
// finish), laps, lap times, missed gates and the penalty; "@results.txt" is written into the home
// folder when the race finishes; a time trial prints each lap's time instead. Exit status 0 when
// the race (or the time trial's laps) finished, 3 when the tick limit came first, 1 for a bad
// value, 2 for a bad option, 4 when a checked playback differs from its demo.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/course_driver.h"
#include "race/roster.h"
#include "robots/auto_pilot.h"
#include "robots/planning.h"
#include "platform/core.h"
#include "race/race.h"
#include "race/race_demo.h"
#include "resources/data_stream.h"
#include "sim/physics.h"
#include "sim/rider_state.h"
#include "sim/sim_script.h"
#include "sim/sim_step.h"
#include "sim/world.h"
#include "track/track.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: race_run [--track NAME] [--laps N] [--minutes M] [--ticks N] [--skill N] [--seed N]\n"
                 "                [--lineup KINDS] [--script FILE] [--speed FT/S] [--bike NAME] [--roost N]\n"
                 "                [--erode X] [--nolearn] [--trace FILE] [--record FILE] [--play FILE]\n"
                 "                [--check] [--seeks T1,T2,..] [--time-trial] [--personality NAME] [--stats] [--debug]\n");
}

int refuse(const std::string& message) {
    std::fprintf(stderr, "race_run: %s\n", message.c_str());
    return 1;
}

std::string quoted(const char* text) {
    return std::string("'") + text + "'";
}

struct run_options {
    std::string track = "rabbithill";
    long long laps = 2, minutes = 0, ticks = -1, skill = 0, seed = 0, roost = 250;
    float speed = 35.0f, erode = 0.0f;
    std::string lineup = "dddddddddd";
    const char* script_path = nullptr;
    const char* trace_path = nullptr;
    std::string record_path, play_path;  // data names ("@" + FILE), "" when not asked
    std::string bike = "crf250(2009)";
    std::string personality;  // "" keeps the roster's
    bool learning = true;
    bool check = false, time_trial = false;
    std::vector<int> seeks;  // ticks at which a checked playback seeks back and forth
    bool stats = false;
};

// "T1,T2,...": ticks from 128 (a second back must exist) to 100000000.
bool parse_ticks(const char* text, std::vector<int>* out) {
    std::string item;
    for (const char* c = text;; c++) {
        if (*c == ',' || *c == 0) {
            long long t = 0;
            if (!sim_parse_int(item.c_str(), 128, 100000000, &t))
                return false;
            out->push_back(int(t));
            item.clear();
            if (*c == 0)
                return true;
        } else {
            item += *c;
        }
    }
}

int read_options(int argc, char** argv, run_options* o) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--nolearn" || a == "--check" || a == "--time-trial") {
            if (a == "--nolearn")
                o->learning = false;
            else if (a == "--check")
                o->check = true;
            else
                o->time_trial = true;
            continue;
        }
        if (a == "--stats") {
            o->stats = true;
            continue;
        }
        if (a == "--debug") {
            debug_level = 1;
            continue;
        }
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto whole = [&](long long lo, long long hi, long long* out) {
            if (sim_parse_int(value, lo, hi, out))
                return true;
            refuse(a + " takes a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", not " +
                   quoted(value));
            return false;
        };
        auto real = [&](float lo, float hi, float* out) {
            if (sim_parse_float(value, out) && *out >= lo && *out <= hi)
                return true;
            char b[64];
            std::snprintf(b, sizeof b, " takes a number from %g to %g, not ", double(lo), double(hi));
            refuse(a + b + quoted(value));
            return false;
        };
        const bool known = a == "--track" || a == "--laps" || a == "--minutes" || a == "--ticks" || a == "--skill" ||
                           a == "--seed" || a == "--lineup" || a == "--script" || a == "--speed" || a == "--bike" ||
                           a == "--roost" || a == "--erode" || a == "--trace" ||
                           a == "--record" || a == "--play" || a == "--seeks" || a == "--personality";
        if (!known) {
            std::fprintf(stderr, "race_run: unknown option %s\n", quoted(argv[i]).c_str());
            usage();
            return 2;
        }
        if (!value) {
            std::fprintf(stderr, "race_run: %s needs a value\n", a.c_str());
            usage();
            return 2;
        }
        i++;
        bool ok = true;
        if (a == "--track")
            o->track = value;
        else if (a == "--laps")
            ok = whole(1, 50, &o->laps);
        else if (a == "--minutes")
            ok = whole(1, 60, &o->minutes);
        else if (a == "--ticks")
            ok = whole(1, 100000000, &o->ticks);
        else if (a == "--skill")
            ok = whole(0, 2, &o->skill);
        else if (a == "--seed")
            ok = whole(0, 2147483647, &o->seed);
        else if (a == "--roost")
            ok = whole(0, 1000, &o->roost);
        else if (a == "--speed")
            ok = real(10.0f, 150.0f, &o->speed);
        else if (a == "--erode")
            ok = real(0.0f, 1.0f, &o->erode);
        else if (a == "--lineup")
            o->lineup = value;
        else if (a == "--script")
            o->script_path = value;
        else if (a == "--trace")
            o->trace_path = value;
        else if (a == "--bike")
            o->bike = value;
        else if (a == "--seeks" && !parse_ticks(value, &o->seeks))
            return refuse("--seeks takes ticks from 128 to 100000000 with commas between, not " + quoted(value));
        else if (a == "--personality")
            o->personality = value;
        else if (a == "--record" || a == "--play") {
            // A name in the home folder, never a path outside it.
            const char* name = value[0] == '@' ? value + 1 : value;
            if (!data_name_safe(name))
                return refuse(a + " takes a file name in the home folder, not " + quoted(value));
            (a == "--record" ? o->record_path : o->play_path) = std::string("@") + name;
        }
        if (!ok)
            return 1;
    }
    if (o->lineup.empty() || o->lineup.size() > size_t(race_slot_count))
        return refuse("--lineup takes 1 to 40 characters, one per start gate");
    int riders = 0;
    for (char c : o->lineup) {
        if (c != 'd' && c != 's' && c != 'r' && c != '-')
            return refuse(std::string("--lineup takes 'd' (driver), 's' (script), 'r' (robot) and '-' (empty), not '") +
                          c + "'");
        riders += c != '-';
    }
    if (riders == 0)
        return refuse("--lineup names no rider");
    if (o->lineup.find('s') != std::string::npos && !o->script_path)
        return refuse("the 's' riders of --lineup need a --script");
    if (o->check && o->play_path.empty())
        return refuse("--check needs a demo to --play");
    if (!o->seeks.empty() && !o->check)
        return refuse("--seeks needs --check");
    if (o->time_trial && (!o->play_path.empty() || !o->record_path.empty()))
        return refuse("--time-trial records and plays its own laps: no --record or --play");
    if (!o->personality.empty() && personality_find(o->personality.c_str()) == 0)
        return refuse("no auto pilot personality " + quoted(o->personality.c_str()));
    if (!bike_info_find(o->bike.c_str()))
        return refuse("no bike " + quoted(o->bike.c_str()) + " in the catalogue");
    if (o->ticks < 0)
        o->ticks = 128LL * 60 * (o->minutes + 5 * o->laps + 1);
    return 0;
}

// What the auto pilot did in a run.
struct robot_stats {
    int nonfinite = 0;                       // ticks a robot's computed controls were not finite
    int crashes_early = 0;                   // crashes within 30 s of the gate drop
    int crashes = 0;
    int recovering[race_slot_count] = {};    // ticks in recovery in a row, now
    int long_spells[race_slot_count] = {};   // spells of recovery longer than 5 s
    int was_crashed[race_slot_count] = {};
    int crashed_in_spell[race_slot_count] = {};  // the rider crashed since its spell began
    bool print = false;                      // each long spell printed as it passes 5 s
};

// What drives each slot in this run.
struct run_state {
    char kind[race_slot_count] = {};  // 'd', 's', 'r' or 0
    course_driver drivers[race_slot_count];
    race_demo demo;
    robot_stats stats;
};

run_state* run_of(void* user) { return static_cast<run_state*>(user); }

// The demo hooks, through the run (the hooks share one user).
void attach_demo(race_hooks* h) {
    h->demo_close = [](race_state* race, void* user) { race_demo_close(race, &run_of(user)->demo); };
    h->demo_open_playback = [](race_state* race, const char** track, race_demo_rider* riders, int* count,
                               void* user) {
        return race_demo_open_playback(race, &run_of(user)->demo, track, riders, count);
    };
    h->demo_open_recording = [](race_state* race, void* user) { race_demo_open_recording(race, &run_of(user)->demo); };
    h->demo_prime = [](race_state* race, void* user) { race_demo_frame(race, &run_of(user)->demo); };
    h->demo_frame = [](race_state* race, void* user) { race_demo_frame(race, &run_of(user)->demo); };
    h->time_trial_before = [](race_state* race, void* user) { race_time_trial_before(race, &run_of(user)->demo); };
    h->time_trial_after = [](race_state* race, void* user) { race_time_trial_after(race, &run_of(user)->demo); };
    h->time_trial_place = [](race_state* race, void* user) { race_time_trial_place(race, &run_of(user)->demo); };
}

// A played-back race held against its demo file, read beside the playback.
struct demo_checker {
    demo_state file;
    int riders = 0;        // records a frame
    int ticks = 0;         // ticks compared
    int seeks = 0;         // seeks made and compared
    std::string failure;   // the first difference, "" while none
};

// Opens the demo again for reading its records; "" or what is wrong.
std::string checker_open(demo_checker* c, const std::string& path) {
    if (!demo_playback_open(&c->file, path.c_str()))
        return "can't read the demo " + quoted(path.c_str() + 1);
    if (c->file.playback.header.version != 5)
        return "--check compares version 5 records, and " + quoted(path.c_str() + 1) + " is version " +
               std::to_string(c->file.playback.header.version);
    c->riders = c->file.playback.header.rider_count;
    return "";
}

// Compares the replayed riders (slot order) with the records of frame `frame`; 1 when equal or
// when the file has no such frame. The reader stands after that frame.
int checker_compare(demo_checker* c, race_state* race, int64_t frame, const char* when) {
    if (!c->failure.empty())
        return 0;
    if (!demo_playback_seek_frame(&c->file, frame))
        return 1;
    std::vector<uint8_t> records(size_t(c->riders) * rider_state_size);
    if (data_read(c->file.playback.file, records.data(), int(records.size())) != int(records.size()))
        return 1;
    int i = 0;
    for (int s = 0; s < race_slot_count && i < c->riders; s++) {
        rider* r = race->riders[s];
        if (!r || race->control[s] != control_replayed)
            continue;
        uint8_t packed[rider_state_size];
        pack_rider_state(r, packed);
        const uint8_t* record = records.data() + size_t(i) * rider_state_size;
        if (std::memcmp(packed, record, rider_state_size) != 0) {
            c->failure = "the rider in slot " + std::to_string(s) + " differs from its record at tick " +
                         std::to_string(frame) + " " + when + " (byte: recorded, played";
            for (int b = 0; b < rider_state_size; b++)
                if (packed[b] != record[b]) {
                    char text[32];
                    std::snprintf(text, sizeof text, "; %d: %02x, %02x", b, record[b], packed[b]);
                    c->failure += text;
                }
            c->failure += ")";
            return 0;
        }
        i++;
    }
    return 1;
}

// The robots' control step: the auto pilot, or the slot's driver (a scripted slot keeps the
// script's controls).
void robot_step(race_state* race, rider* r, void* user) {
    run_state* run = static_cast<run_state*>(user);
    if (r->slot < 0 || r->slot >= race_slot_count)
        return;
    if (run->kind[r->slot] == 'r')
        run->stats.nonfinite += auto_pilot_step(race, r);
    else if (run->kind[r->slot] == 'd')
        course_driver_step(&run->drivers[r->slot], r);
}

// The crash and recovery counts after a tick.
void count_stats(race_state* race, robot_stats* st) {
    const race_world* w = race->world;
    const int since_drop = w->race.current_tick - w->race.gate_drop_tick;
    for (int s = 0; s < race_slot_count; s++) {
        const rider* r = race->riders[s];
        if (!r)
            continue;
        const int crashed = r->crash_timer > 0;
        if (crashed && !st->was_crashed[s]) {
            st->crashes++;
            if (since_drop >= 0 && float(since_drop) * tick_length <= 30.0f)
                st->crashes_early++;
        }
        st->was_crashed[s] = crashed;
        if (r->personality_index != 0 && r->recovery_counter > 0 && !r->finished) {
            st->crashed_in_spell[s] |= crashed;
            if (++st->recovering[s] == int(5.0f / tick_length) + 1) {
                st->long_spells[s]++;
                if (st->print) {
                    const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
                    std::printf("stats: slot %d recovering since tick %d at (%.0f, %.0f) before gate %d%s\n", s,
                                w->race.current_tick - st->recovering[s], double(p[0]), double(p[2]), r->gates_passed,
                                st->crashed_in_spell[s] ? ", after a crash" : "");
                }
            }
        } else {
            st->recovering[s] = 0;
            st->crashed_in_spell[s] = crashed;
        }
    }
}

std::string seconds_text(float s) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", double(s));
    return b;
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
        if (!sim_script_parse(text.data(), text.size(), race_slot_count, &script, &why))
            return refuse(std::string(o.script_path) + ": " + why);
    }
    track_list_build();
    if (!track_dir_valid(o.track.c_str()))
        return refuse("no track " + quoted(o.track.c_str()) + " in the data folders");

    race_world* w = race_world_create();
    if (!w)
        return refuse("the physics library could not be started");
    race_state* race = race_state_create(w);
    run_state run;
    race->hooks.user = &run;
    race->hooks.robot_step = robot_step;
    race->hooks.analyze_lines = [](race_state* race, void*) { analyze_lines(&race->world->track.timing); };
    attach_demo(&race->hooks);
    run.stats.print = o.stats;
    run.demo.record_path = o.record_path;
    run.demo.demo.requested = o.play_path;
    demo_checker checker;
    if (o.check) {
        const std::string why = checker_open(&checker, o.play_path);
        if (!why.empty()) {
            race_state_destroy(race);
            race_world_destroy(w);
            return refuse(why);
        }
    }
    const bool play = !o.play_path.empty();
    race->settings.track = o.track.c_str();
    race->settings.human.bike = o.bike.c_str();
    race->settings.learning = o.learning ? 1 : 0;
    race->settings.roost_amount = int(o.roost);
    race->settings.dig_scale = o.erode;

    int lineup[race_slot_count] = {};
    bool human = false;
    for (size_t k = 0; k < o.lineup.size() && !play && !o.time_trial; k++) {
        const char c = o.lineup[k];
        if (c == '-')
            continue;
        run.kind[k] = c;
        if (c == 'r') {
            lineup[k] = slot_robot;
            continue;
        }
        run.drivers[k] = course_driver_make(nullptr, o.speed);
        lineup[k] = human ? slot_robot : slot_human;
        human = true;
    }
    if (o.time_trial) {
        // The player alone in slot 0; the ghosts come from the best lap.
        run.kind[0] = 'd';
        run.drivers[0] = course_driver_make(nullptr, o.speed);
    }
    w->race.current_tick = int(o.seed);
    race_reset(race, {.lineup = o.time_trial ? nullptr : lineup,
                      .demo = play ? 1 : 0,
                      .record = o.record_path.empty() ? 0 : 1,
                      .time_limit = o.time_trial ? 0 : int(o.minutes * 60 * 128),
                      .laps = o.time_trial ? 1000 : int(o.laps),
                      .skill = int(o.skill),
                      .online = 0});
    if (play && !race->demo_playing) {
        race_state_destroy(race);
        race_world_destroy(w);
        return refuse("can't play the demo " + quoted(o.play_path.c_str() + 1));
    }
    if (!w->track.dir) {
        race_state_destroy(race);
        race_world_destroy(w);
        return refuse("can't load the track " + quoted(o.track.c_str()));
    }
    if (!o.personality.empty())
        for (int s = 0; s < race_slot_count; s++)
            if (race->riders[s] && run.kind[s] == 'r')
                rider_set_personality(race->riders[s], o.personality.c_str());
    course_route* route = course_route_make(w);
    for (course_driver& d : run.drivers)
        d.route = route;

    FILE* trace = nullptr;
    if (o.trace_path) {
        trace = std::fopen(o.trace_path, "w");
        if (!trace) {
            race_state_destroy(race);
            course_route_free(route);
            race_world_destroy(w);
            return refuse("can't write " + quoted(o.trace_path) + ": " + std::strerror(errno));
        }
        std::fprintf(trace, "%s,gates\n", sim_csv_header());
    }

    size_t next = 0;
    std::string rows;
    const int start = w->race.current_tick;
    if (o.check)
        checker_compare(&checker, race, w->race.current_tick, "after the reset");
    std::vector<std::string> trial_laps;  // a line per timed lap
    int crossings = 0, fastlaps = 0;
    auto trial_done = [&] { return o.time_trial && crossings > o.laps; };
    for (long long t = 0; t < o.ticks && !race->results_final && !(play && run.demo.ended) && !trial_done() &&
                          checker.failure.empty();
         t++) {
        const int now = w->race.current_tick;
        for (; next < script.size() && script[next].tick <= now - start; next++) {
            const sim_script_entry& e = script[next];
            for (int s = 0; s < race_slot_count; s++)
                if (race->riders[s] && run.kind[s] == 's' && (e.rider < 0 || e.rider == s))
                    sim_script_apply(race->riders[s], e);
        }
        // The player's controls come before the tick, as the shell's input does.
        for (int s = 0; s < race_slot_count; s++)
            if (race->riders[s] && race->control[s] == control_local && run.kind[s] == 'd')
                course_driver_step(&run.drivers[s], race->riders[s]);
        race_tick(race);
        if (o.check) {
            const int now_tick = w->race.current_tick;
            checker_compare(&checker, race, now_tick, "in straight playback");
            checker.ticks++;
            for (int at : o.seeks) {
                if (at != now_tick || !checker.failure.empty())
                    continue;
                if (race_demo_seek(race, &run.demo, -1.0f))
                    checker_compare(&checker, race, w->race.current_tick, "after a second back");
                if (race_demo_seek(race, &run.demo, 1.0f))
                    checker_compare(&checker, race, w->race.current_tick, "after a second forward");
                if (w->race.current_tick != now_tick && checker.failure.empty())
                    checker.failure = "the seeks from tick " + std::to_string(now_tick) + " ended at tick " +
                                      std::to_string(w->race.current_tick);
                checker.seeks++;
            }
        }
        if (o.time_trial && run.demo.trial_crossings != crossings) {
            crossings = run.demo.trial_crossings;
            const bool replaced = run.demo.trial_fastlaps != fastlaps;
            fastlaps = run.demo.trial_fastlaps;
            if (crossings > 1)
                trial_laps.push_back("lap " + std::to_string(crossings - 1) + ": " +
                                     (run.demo.trial.last > 0 ? seconds_text(float(run.demo.trial.last) * tick_length) + " s"
                                                              : std::string("not timed")) +
                                     (replaced ? ", the new best lap's ghost" : ""));
        }
        count_stats(race, &run.stats);
        if (trace) {
            rows.clear();
            for (int s = 0; s < race_slot_count; s++)
                if (rider* r = race->riders[s]) {
                    sim_csv_row(r, now, &rows);
                    rows.pop_back();
                    rows += "," + std::to_string(rider_gates_passed(r)) + "\n";
                }
            std::fputs(rows.c_str(), trace);
        }
    }
    int status = race->results_final || trial_done() ? 0 : 3;
    // The recording is put in place.
    race_demo_close(race, &run.demo);
    // What the player's riding taught goes into the lines file, as the game does at exit.
    race_save_lines(race);
    if (trace && (std::fclose(trace) != 0))
        status = refuse("error writing " + quoted(o.trace_path));

    if (o.check) {
        demo_playback_close(&checker.file);
        if (!checker.failure.empty()) {
            std::printf("demo check: %s\n", checker.failure.c_str());
            status = 4;
        } else {
            std::printf("demo check: %d ticks of %d riders and %d seeks, every state as recorded\n", checker.ticks,
                        checker.riders, checker.seeks);
        }
    }
    if (o.time_trial) {
        std::printf("time trial on %s: %d timed laps after %d ticks\n", w->track.dir, crossings > 0 ? crossings - 1 : 0,
                    w->race.current_tick - start);
        for (const std::string& line : trial_laps)
            std::printf("%s\n", line.c_str());
        std::printf("best lap: %s\n", run.demo.trial.best > 0
                                           ? (seconds_text(float(run.demo.trial.best) * tick_length) + " s").c_str()
                                           : "none");
        race_state_destroy(race);
        course_route_free(route);
        race_world_destroy(w);
        physics_shutdown();
        return status;
    }
    const bool final = race->results_final != 0;
    const race_order_entry* order = final ? race->final_order : race->order;
    const int count = final ? race->final_count : race->order_count;
    std::printf("%s on %s: %s after %d ticks (gate drop at tick %d)\n",
                race->clock.time_limit ? "timed race" : "lap race", w->track.dir,
                final ? "finished" : "not finished", w->race.current_tick, w->race.gate_drop_tick);
    std::printf("%5s %4s %4s %-16s %-6s %4s %5s %6s %9s  %s\n", "place", "slot", "no.", "bike", "rides", "laps",
                "gates", "missed", "penalty", "lap times (s)");
    for (int i = 0; i < count; i++) {
        const race_order_entry& e = order[i];
        rider* r = race->riders[e.slot];
        int missed = 0;
        for (int g = 0; g < rider_gates_passed(r); g++)
            missed += rider_gate_tick(r, g) == -1;
        const int laps = rider_laps_completed(r, nullptr);
        std::string times;
        for (int lap = 1; lap <= laps; lap++)
            times += (lap > 1 ? " " : "") + seconds_text(rider_lap_time(r, lap));
        const int own_tick = rider_gates_passed(r) > 0 ? rider_gate_tick(r, rider_gates_passed(r) - 1) : 0;
        const float penalty = final ? float(e.tick - own_tick) * tick_length : 0.0f;
        const int laps_removed = final ? laps - race_laps_of(race, e.gates) : 0;
        std::string penalty_text = seconds_text(penalty);
        if (laps_removed > 0)
            penalty_text += " -" + std::to_string(laps_removed) + "L";
        std::printf("%5d %4d %4s %-16s %-6s %4d %5d %6d %9s  %s%s\n", i + 1, e.slot, rider_number(r),
                    rider_bike_name(r),
                    play                       ? "demo"
                    : run.kind[e.slot] == 's' ? "script"
                    : run.kind[e.slot] == 'r' ? auto_pilot_personalities[r->personality_index].name
                                              : "driver",
                    race_laps_of(race, e.gates),
                    rider_gates_passed(r), missed, penalty_text.c_str(), times.c_str(),
                    rider_finished(r) ? "" : " (not finished)");
    }
    if (o.stats) {
        std::printf("stats: nonfinite controls %d\n", run.stats.nonfinite);
        std::printf("stats: crashes %d, in the first 30 s %d\n", run.stats.crashes, run.stats.crashes_early);
        int most = 0;
        for (int s = 0; s < race_slot_count; s++)
            most = std::max(most, run.stats.long_spells[s]);
        std::printf("stats: most recovery spells over 5 s of one robot %d\n", most);
    }
    race_state_destroy(race);
    course_route_free(route);
    race_world_destroy(w);
    physics_shutdown();
    return status;
}
