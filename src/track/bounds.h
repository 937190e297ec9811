// What a real track can hold: the ranges the track readers keep every physical value to, the
// caps on how many objects one file may add, and the one warning per file that names what was
// out of range. Values outside a range are clamped to it; objects beyond a cap are left out.
#pragma once

#include <cstdint>

// A closed range of a value read from a track file.
struct track_range {
    float low, high;
    const char* unit;  // printed after the numbers, with its leading space ("" for none)
};

// A tile's grip: rubber on dirt is about 1, on sandpaper under 2.
inline constexpr track_range tile_friction_range = {0.0f, 4.0f, ""};
// A tile's rolling resistance at light and at full load. Real ground asks 5 to 20 lbf of a bike,
// deep sand a few hundred; the force is added to the wheel each tick, and far beyond this it
// throws the bike about faster than the solver can hold it.
inline constexpr track_range tile_roll_resist_range = {0.0f, 1000.0f, " lbf"};
// Heights of the ground: both ends of the height field's range, so their difference stays finite.
inline constexpr track_range track_height_range = {-1.0e5f, 1.0e5f, " ft"};
// Positions of what stands on the ground (x, z and height above it), and a timing gate's radius.
inline constexpr track_range track_position_range = {-1.0e5f, 1.0e5f, " ft"};
// Objects of one kind a track file may add: statues, billboards, gate flaggers, decals, flares.
inline constexpr int32_t track_object_limit = 100000;
// Spheres of all the statues' collision shapes together (each statue holds its own copy).
inline constexpr int64_t track_statue_sphere_limit = int64_t(1) << 21;

// The values of one file that were out of range: the first is named, the rest are counted.
struct range_report {
    const char* file;  // data name of the file
    int count;         // values clamped so far
    char first[200];   // the first one, described
};

// A report for the file (a data name, kept by pointer).
range_report range_report_start(const char* file);
// The value clamped into the range; a value outside it (or NaN) is noted under "what".
float range_clamp(range_report* report, const char* what, float value, const track_range& range);
// Only the high end checked: values below the range are left to the caller.
float range_clamp_high(range_report* report, const char* what, float value, const track_range& range);
// Prints the file's warning when anything was clamped: "Warning: FILE: WHAT VALUE outside LOW to
// HIGH, clamped", with how many more were when there were.
void range_report_finish(const range_report* report);
// Prints the warning of a file that holds more objects of a kind than the cap: "Warning: FILE:
// more than LIMIT KIND; the rest are left out".
void object_limit_warning(const char* file, const char* kind, int64_t limit);
