// The track generator: whole track folders (terrain, shading, tiles, course, lighting, objects
// and their textures) from a course description, and the pieces every track shares (start gate,
// roost, default sky). The same description and seed always give the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One file the generator makes: its data name (relative to the data folder) and its bytes.
struct trackgen_file {
    std::string name;
    std::string bytes;
};

// What is built on the straight that leaves a corner, placed in order along it.
enum course_feature_kind {
    feature_tabletop,
    feature_double,
    feature_step_up,
    feature_whoops,
    feature_rhythm,
    feature_roller,
    feature_finish,  // a flat 80 ft stretch
};

// One corner of the loop: the course turns here on an arc of the given radius. A positive bank
// is the berm's rise at the outer edge; a negative one makes the turn off-camber, the outside
// lower than the inside by that much. The features lie on the straight to the next corner.
struct course_corner {
    float x, z;
    float radius;
    float bank;
    std::vector<course_feature_kind> features;
};

// A course: a closed loop of corners ridden in order (the first corner is the first turn) and a
// start straight with its grid, which the loop takes over where its last corner ends; from there
// both run on along +x to the first turn. The land rises to a hill the loop climbs.
struct course_description {
    std::vector<course_corner> corners;
    float half_width = 15.0f;        // ft, the loop's riding surface each side of the centreline
    float start_half_width = 20.0f;  // ft, the start straight after the grid funnel
    float funnel_length = 380.0f;    // ft from the gate line to where the funnel reaches that width
    float grid_x = 0.0f, grid_z = 0.0f;  // centre of the gate line; the riders face +x
    int gate_count = 40;
    float gate_spacing = 3.25f;      // ft between neighbouring gates
    float hill_x = 0.0f, hill_z = 0.0f;  // the hill's top
    float hill_height = 0.0f;        // ft above the land around it
    float hill_radius = 150.0f;      // ft, its spread (the distance at which it is 60 % as high)
};

// The parameters of one generated track.
struct trackgen_params {
    std::string folder = "rabbithill";   // data folder name, also used in the '@' names
    std::string title = "Rabbit Hill";    // the display name written to "desc"
    uint32_t seed = 1;
    int depth = 10;          // N: 2^N tiles a side (6..11)
    float spacing = 0.625f;  // L: ft between height samples
};

// A few facts about a generated track, for reports and tests.
struct trackgen_summary {
    float lap_length = 0;     // ft along the loop's centreline
    float start_length = 0;   // ft from the gate line to where the start straight joins the loop
    int checkpoints = 0;
    int statues = 0;
    int billboards = 0;
    int tiles = 0;
    float height_low = 0, height_high = 0;
    float ground_low = 0, ground_high = 0;  // the ground the loop follows, features left out
};

// A point of the ridden centreline, one per foot or so.
struct course_sample {
    float x, z;
    float tx, tz;   // unit tangent in the riding direction
};

// The course "rabbithill" is made from.
course_description rabbithill_course();

// The whole folder for a course: files named "<folder>/<file>". Empty with a reason in *error
// when the parameters are out of range or the course does not fit the terrain.
std::vector<trackgen_file> generate_track(const course_description& course,
                                          const trackgen_params& params, std::string* error,
                                          trackgen_summary* summary = nullptr);

// The ridden centreline of a course after the seed's jitter: the start straight from the grid
// to where the loop takes it over, then two full laps of the loop starting there.
std::vector<course_sample> course_ride(const course_description& course, uint32_t seed);

// The files every track uses, named at the data folder's top: "startgate.km", "startgate.ppm",
// "startgate.shp", "roost.png", "sky-n.ppm" .. "sky-u.ppm" and "sky-env.ppm".
std::vector<trackgen_file> generate_global_pieces();

// The shading byte triple of sample (i, j) of a P x P height grid with spacing L, for a
// normalised sun, its colour and the ambient colour (no shadow).
void trackgen_shade(const float* heights, int p, float spacing, const float sun[3],
                    const float sun_colour[3], const float ambient[3], int i, int j,
                    unsigned char out[3]);

// Writes the files under folder; false with a reason when a write fails.
bool write_trackgen_files(const std::string& folder, const std::vector<trackgen_file>& files,
                          std::string* error);
