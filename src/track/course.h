// The course of a track from its "timing_gates" file: start gates (each with its start-gate
// statue), checkpoints, the lap sequence, and the robots' racing-line pool sized to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "track/statue.h"

inline constexpr int start_gate_max = 40;
inline constexpr int checkpoint_max = 256;
inline constexpr int lap_entries_max = 256;
// Added to a lap entry's checkpoint index when that pass is untimed.
inline constexpr int32_t untimed_pass = 100000;
// Lines per block of the line pool, and line ids per block of the line plan.
inline constexpr int lines_per_block = 45;
inline constexpr int plan_ids_per_block = 3;

// One sample of a racing line.
struct line_point {
    float x, y, z;  // the frame's position, ft
    float speed;    // ft/s; sign bit set when both wheels are off the ground
    float roll;     // radians
};

// One learned racing line of the pool (the robots fill and use it; the course only sizes the
// pool and empties it).
struct recorded_line {
    line_point* points;               // owned (malloc), or NULL
    int32_t point_count;
    int32_t recorded_section_time;    // ticks
    int32_t recorded_two_section_time;
    int32_t runs;
    int32_t best_section_time;
    int32_t best_two_section_time;
    int32_t section_time_sum;
    int32_t two_section_time_sum;
    int32_t fails;
    int32_t last_picked_tick;
    int32_t id;                       // 0 = free slot
};

// Puts a line in its empty state (points freed; last_picked_tick kept).
void recorded_line_empty(recorded_line* line);

// A place on the start grid.
struct start_gate {
    float x, y, z;   // as read; y is the start-gate statue's height above ground
    float heading;   // radians, in [-pi, pi]
    int32_t statue;  // index of its start-gate statue
};

// A timing gate: passed within radius of the centre (ground plane) on the side direction points to.
struct checkpoint {
    float x, y, z;
    float direction_x, direction_y, direction_z;
    float radius;
    float spare;
};

// The loaded course; empty (counts 0) when the track has none.
struct course {
    start_gate start_gates[start_gate_max];
    int32_t start_gate_count;
    std::vector<checkpoint> checkpoints;
    int32_t checkpoint_count;
    std::vector<int32_t> lap_sequence;  // first-lap entries, then normal-lap entries
    int32_t first_lap_count;
    int32_t normal_lap_count;
    int32_t first_lap_timed;            // entries of each list that were timed in the file
    int32_t normal_lap_timed;
    std::vector<recorded_line> line_pool;  // (first_lap_timed + normal_lap_timed) x 45
    std::vector<int32_t> line_plan;        // 3 line ids per block
    int32_t recorded_line_ids;             // the id counter of recorded lines
};

// A heading wrapped into [-pi, pi] (left alone when already inside).
float start_gate_heading_wrap(float heading);
// A lap entry normalised for a course of checkpoint_count (>= 1) gates.
int32_t lap_entry_normalise(int32_t entry, int32_t checkpoint_count);
// The line pool block of a rider's timed section k (first lap, then normal laps repeating).
int32_t line_pool_block(const course* c, int32_t section);

// Loads "timing_gates" from path: start gates (their statues added to objects) and, only when it
// is complete, the course and the sized line pool. An incomplete course is refused with a
// console warning and leaves the start gates only.
void timing_gates_load(course* c, track_objects* objects, const object_ground& ground, const char* path);
// The "timing_gates" text of a course: the start gates, then the checkpoints and both lap lists
// when there are any.
std::string timing_gates_text(const course* c);
// Writes "timing_gates" into the track folder; 1 or 0 (the old file kept, a console message).
int timing_gates_save(const course* c, const char* track_dir);
// Releases the course (line points included) and zeroes the counts.
void course_free(course* c);
