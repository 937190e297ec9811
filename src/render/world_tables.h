// The arithmetic of drawing the world, apart from GL so that it can be checked headless: the
// projection's extents, depth-buffer distances, the flaggers' timelines, the ghost fade, the
// billboards' sort keys, radix sort and texture-batching reorder, and the lens flares' screen
// tests.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/vec.h"

// Near and far planes of every 3-D view, in feet.
inline constexpr float view_near = 0.25f;
inline constexpr float view_far = 5000.0f;

// The frustum's half-width and half-height at distance 1 for a window and a horizontal field of
// view in degrees. A window wider than 4:3 keeps the vertical extent of a 4:3 view; an empty
// window counts as 1 x 1 pixel, so that no extent becomes NaN or infinite.
void projection_extents(int width, int height, float fov_degrees, float* tx, float* ty);

// The eye distance a depth-buffer value stands for, as a fraction of the depth range.
float depth_to_distance(float depth);

// ---- flaggers ----

// What the start flagger shows at a race time: the texture index 0..4 and how far along its walk
// from A to B it is (0..1).
struct start_flagger_pose {
    int texture;
    float walk;
};
// The start flagger at race time t (seconds) for a hold of hold_ticks and a walk time (seconds).
start_flagger_pose start_flagger_at(float t, int hold_ticks, float walk_time);
// The leader's lap as the lap board counts it from the gates it passed, with F gates on the
// first lap and N on the others (N < 1 counts as 1).
int lap_board_lap(int gates_passed, int first_lap_gates, int lap_gates);
// The lap board's texture index 0..3 for the leader's lap.
int lap_board_texture(int lap, int finishing_lap, int halfway_lap);
// The gate a rider in trouble is heading for: its gates passed folded into the lap and looked up
// in the lap sequence (untimed entries stand for their gate); -1 when the sequence has none.
int marshal_gate(int gates_passed, const int32_t* lap_sequence, int first_lap_count, int normal_lap_count);
// 1 when any of a flagger's four checkpoints (those >= 0) is flagged in the gate flags.
int flagger_alert(const int32_t checkpoints[4], const unsigned char* gate_flags, int gate_count);

// ---- riders ----

// The fade of a replayed rider at distance d from the local rider for a "ghost_fade_distance" G:
// 1 draws it opaque. G of 0 or less never fades.
float ghost_fade(float distance, float fade_distance);

// ---- billboards ----

// The billboard sort key of a position along the view's backward axis b: larger is nearer the
// eye's side; clamped to the key's range.
uint32_t billboard_key(vec3 b, vec3 p, float extra);
// Sorts the indices by their keys, ascending (farthest first), stably, in four 8-bit passes;
// scratch holds as many entries as the list.
void billboard_radix_sort(int32_t* indices, int32_t* scratch, int count, const uint32_t* keys);
// One quad's horizontal extent for the batching test: its centre relative to the eye and its
// half-width vector along the view's right.
struct billboard_span {
    float x, z;    // centre minus eye
    float hx, hz;  // right vector times half the width
};
// 1 when two quads overlap as seen from the eye in the horizontal plane.
int billboard_spans_overlap(const billboard_span& moving, const billboard_span& passed);
// The batching window actually used for a "bbopt" value: values up to 1 turn batching off, and
// the window is capped so that a huge value cannot make the reorder quadratic.
int billboard_batch_window(int bbopt);
// Reorders a back-to-front list in place so that quads of one texture come together where no
// overlap forbids it (see the world renderer): textures and spans by billboard index.
void billboard_batch(int32_t* order, int count, int window, const uint32_t* textures,
                     const billboard_span* spans);

// ---- lens flares ----

// Where a flare's direction lands on the screen: 1 when it lies inside the frustum in front of
// the eye (e = the direction in eye coordinates), with its screen position at distance 1.
int flare_on_screen(vec3 e, float tx, float ty, float* sx, float* sy);
// The pixel of a screen position; 0 when it falls outside the viewport.
int flare_pixel(float sx, float sy, float tx, float ty, int width, int height, int* px, int* py);
// The fade towards the screen's edges, 0..1.
float flare_edge_fade(float sx, float sy, float tx, float ty);
// The depth a flare must be nearer than: 0.4 of the range for a directional flare, else its own.
float flare_depth(int directional, float eye_z);
