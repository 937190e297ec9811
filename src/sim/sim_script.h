// Scripted controls for headless runs (the sim_run tool): a text of lines
// "TICK RIDER CONTROL VALUE", each setting one control of one rider (or of all) from a tick on,
// read and checked as a whole before anything runs. Also the strict number reading the tool's
// arguments share with it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sim/rider.h"

// The controls a script sets, each through the rider's own setter.
enum sim_control : int {
    control_throttle,          // 0..1
    control_clutch,            // 0..1, 1 = engaged
    control_front_brake,       // 0..1
    control_rear_brake,        // 0..1
    control_steer,             // -1..1, positive = left
    control_sit_dab,           // 0..1
    control_back_up,           // 0..1
    control_lean,              // -1..1
    control_gear,              // 1..6, a whole number (rider_set_gear counts from 0)
    control_auto_shift,        // 0 or 1
    control_dab_when_stopped,  // 0 or 1
    control_arcade,            // 0 or 1
    sim_control_count
};

// One script line.
struct sim_script_entry {
    int tick;             // from this tick on, 0..INT_MAX
    int rider;            // 0-based rider index, -1 for every rider
    sim_control control;
    float value;          // within the control's range
};

// Largest script text read, bytes.
inline constexpr size_t sim_script_size_limit = size_t(16) << 20;

// Reads a script of size bytes (not NUL-terminated) for a run of riders riders: blank lines and
// everything from a '#' are skipped; every other line must be four fields, a whole tick from 0,
// a rider index below riders or "*", a known control and a finite value in its range. The
// entries are sorted by tick, lines of one tick kept in order. 1 on success; otherwise 0 with
// *error set to "line N: ..." and out left empty.
int sim_script_parse(const char* text, size_t size, int riders, std::vector<sim_script_entry>* out,
                     std::string* error);
// Reads a whole script file (at most sim_script_size_limit bytes) into out; 1 on success, else 0
// with *why saying what was wrong (a folder, unreadable, too large).
int sim_script_read_file(const char* path, std::string* out, std::string* why);
// Sets the entry's control on the rider.
void sim_script_apply(rider* r, const sim_script_entry& e);
// The control's name in a script ("throttle", "front_brake", ...); NULL when out of range.
const char* sim_control_name(sim_control c);
// The control of that name; 0 when there is none.
int sim_control_find(const char* name, sim_control* out);

// The whole text as a finite decimal number ("0,5", "1e", "nan" and "" are not); 1 on success.
int sim_parse_float(const char* text, float* out);
// The whole text as a whole number from lo to hi ("1e3", "12.0" and "+-1" are not); 1 on success.
int sim_parse_int(const char* text, long long lo, long long hi, long long* out);
