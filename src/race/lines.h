// The robots' racing lines: the line pool of the loaded course (one block of 45 lines per timed
// section), its lines files ("ct03"), their reading with every count and value checked (a file
// in a data folder is outside input), the pruning of crowded first-lap blocks, and the measures
// the learning uses to choose which line a new one replaces.
#pragma once

#include <cstdint>
#include <string>

#include "track/course.h"

struct data_stream;

// Lines files by robot skill: novice, amateur, expert.
inline constexpr int lines_skill_count = 3;
extern const char* const lines_file_names[lines_skill_count];
// Most points a line may have (a section of over an hour); a longer one is refused.
inline constexpr int line_point_count_max = 16384;
// Ticks a failed run counts for in a line's expected time (5 s).
inline constexpr int line_fail_ticks = 640;
// Limits the counters of a read line are brought within.
inline constexpr int32_t line_sum_limit = 100000000;
inline constexpr int32_t line_count_limit = 65535;

// Blocks of the pool (F + N; 0 without a course).
int line_pool_blocks(const course* c);
// Line slot of a block, or NULL outside the pool.
recorded_line* line_pool_line(course* c, int block, int slot);
// Lines of a block with points.
int line_block_used(const course* c, int block);
// Every line of the pool in its empty state.
void line_pool_clear(course* c);
// Sets every line's last-picked tick (the reset gives -1000000).
void line_pool_set_last_picked(course* c, int tick);
// The line of a block with that id, or NULL (id 0 never matches).
recorded_line* line_pool_find(course* c, int block, int id);

// Halves runs, sums and fails until they are in range, then caps them (after a read).
void lines_rescale(recorded_line* line);
// Reads one line's nine numbers and its points into slot (NULL: read and dropped). A line with
// a negative number or a point count outside 1..line_point_count_max, or a point that does not
// scan or is not finite, leaves the slot as it was. 0 when the nine numbers did not scan (the
// reading of the file ends), 1 otherwise; a stored line takes the pool's next id.
int read_recorded_line(data_stream* stream, recorded_line* slot, course* c);
// The lines file's text of the pool.
std::string lines_file_text(const course* c);
// Writes the pool as lines file name of the track folder (home folder, atomically); 1 or 0.
int save_lines_file(const course* c, const char* track_dir, const char* name);
// Empties the pool and reads the lines file of the skill into it: nothing when the file is
// absent or made for another course. 1 when a file of this course was read.
int load_lines(course* c, const char* track_dir, int skill);
// Thins every first-lap block holding more than 43 lines, two lines per round (the line most
// crossed by others, then the eviction choice) until fewer than 44 are counted.
void prune_lines(course* c);

// True when p and q lie on opposite sides of the line through a and b (x and z only; a point on
// the line counts as the non-negative side).
bool points_straddle_line(const line_point& a, const line_point& b, const line_point& p, const line_point& q);
// True when some segment of one line and some segment of the other straddle each other.
bool lines_cross(const recorded_line& a, const recorded_line& b);
// The ticks a robot is expected to take on a line for its two sections.
int line_expected_time(const recorded_line& line);
// The slot of a block a new line should replace, or -1 when no line has points.
int choose_line_to_evict(const course* c, int block);
