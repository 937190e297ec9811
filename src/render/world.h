// One 3-D view of the race world: the flaggers' pictures for the race clock, the sky box, the
// terrain, the riders, the track objects, the billboards sorted back to front, faded ghosts and
// the lens flares, with the projection and the first-person eye. The renderer reads the race
// world, its track and what the race tells it; it writes only its own records (the track's
// visual, its scratch, the listener and the statistics).
#pragma once

#include <cstdint>
#include <vector>

#include "render/track_visual.h"
#include "render/world_tables.h"
#include "sim/world.h"

struct rider;
struct rider_visual;

inline constexpr int world_rider_slots = 40;

// The drawing settings of the world (the shell sets them from its settings and console).
struct world_render_settings {
    float fov = 90.0f;                  // "fov", degrees
    float first_person_height = 0.5f;   // "first_person_height", 0..1
    float first_person_angle = 0.0f;    // "first_person_angle", degrees
    int hide_rider = 0;                 // "hide_rider"
    float ghost_fade_distance = 10.0f;  // "ghost_fade_distance", ft
    int lens_flare = 1;                 // "lens_flare"
    int bbopt = 8;                      // console "bbopt": the billboard batching window
    int super_debug = 0;                // "--super-debug": the robots' lines
    int profile = 0;                    // time each step of render_world (waits for the GL)
    int model_detail = 10;              // "model_detail": at 10 or below statues beyond 20 d^2 ft go
};
extern world_render_settings world_settings;

// The steps of render_world that profiling times.
enum world_phase {
    world_phase_setup,            // flaggers, animations, listener
    world_phase_ground_textures,  // compositing
    world_phase_sky,
    world_phase_terrain,
    world_phase_riders,           // both passes and the robots' lines
    world_phase_statues,
    world_phase_billboards,
    world_phase_flares,
    world_phase_count
};
// Milliseconds spent in each step since the counters were zeroed (world_settings.profile on).
struct world_phase_times {
    double ms[world_phase_count];
};
extern world_phase_times world_phases;

// What the race tells the renderer for one frame (the race fills it; tools fill their own).
struct world_race_view {
    int current_tick = 0;
    int hold_ticks = 640;               // the start flagger's hold
    int finishing_lap = 1000000;        // 1000000 while not fixed
    int halfway_lap = 1000000;
    const rider* slots[world_rider_slots] = {};  // the rider in each slot, NULL for none
    // Presentation's graphics of each slot's rider (render/rider_visual.h); NULL for a rider
    // without graphics, which is not drawn.
    const rider_visual* visuals[world_rider_slots] = {};
    int control_kind[world_rider_slots] = {};    // 0 local, 1 replayed, 2 robot...
    int last_state_tick[world_rider_slots] = {}; // online: tick of the last state received
    int order[world_rider_slots] = {};  // the live race order as slots, leader first
    int order_count = 0;
    int online = 0;                     // connected to a server
};

// The renderer's own state for one track, beside the track's visual: what a frame changes.
struct world_visual {
    track_visual* track = nullptr;        // the loaded track's visual
    // The flaggers as drawn: the current texture of each special flagger and the start
    // flagger's walked position (the track's records keep the file's).
    int start_flagger_texture = -1;
    int lap_board_texture = -1;
    std::vector<int> flagger_alert;       // by flagger: 1 while waving
    std::vector<unsigned char> gate_flags;  // by checkpoint: 1 while a rider in trouble heads there
    float start_flagger_position[3] = {};
    // Billboard scratch: keys, two index halves for the radix sort, spans for batching.
    std::vector<uint32_t> keys;
    std::vector<int32_t> sort_indices;
    std::vector<billboard_span> spans;
    // Per flare: screen position at distance 1 and visibility.
    std::vector<float> flare_screen;      // 2 per flare
    std::vector<float> flare_visibility;
    float fade[world_rider_slots] = {};   // this frame's rider fades
    int riders_drawn = 0;                 // this frame's riders drawn (both passes)
    // Faces of the statues that turn to the eye (a statue keeps its last turn).
    std::vector<float> statue_orientations;  // 9 per statue
    std::vector<unsigned char> statue_faced;
    std::vector<float> statue_radius;          // of each statue's model, found on first use
    std::vector<unsigned char> statue_visible;  // this frame's view test
};

// Prepares the renderer's state for a loaded track and its visual (after track_visual_load).
void world_visual_init(world_visual* w, track_visual* visual, const track_state* t);

// ---- projection ----

// The viewport and perspective of a window, the extents into frustum_tx / frustum_ty and the
// viewport size into the view record; the modelview is left current and the identity.
void set_projection(int width, int height);
// The eye inside a rider body: the eye point and the view rotation (row-major) it gives.
void first_person_eye(const float body_position[3], const float body_rotation[12], float height, float angle_degrees,
                      float eye[3], float view[9]);
// Renders the whole view from inside the given body (the viewed rider's body).
void render_first_person_view(world_visual* w, const race_world* world, const world_race_view* race,
                              const rider* r, int camera_slot);
// The terrain height averaged over a disc of radius r around (x, z).
float smoothed_ground_height(const terrain* t, float x, float z, float radius);

// ---- the view ----

// Draws one view for an eye and a view rotation (row-major, columns right, up, backward) from
// a camera slot (-1 for none), into the current frame.
void render_world(world_visual* w, const race_world* world, const world_race_view* race, const float eye[3],
                  const float view[9], int camera_slot);
// The flaggers' pictures and positions for the race clock (the first step of render_world).
void flaggers_update(world_visual* w, const track_state* t, const world_race_view* race);
// The sky box around the eye.
void sky_draw(const track_visual* visual);
// The track's statues, lit, then their shine.
void statues_draw(world_visual* w, const track_state* t, const float eye[3], const float view[9]);
// Every billboard in front of the eye, back to front; the number drawn.
int billboards_draw(world_visual* w, const track_state* t, const float eye[3], const float view[9]);
// The billboards' drawing order for a view: the indices in front of the eye, back to front,
// batched by texture (what billboards_draw draws).
void billboards_order(world_visual* w, const track_state* t, const float eye[3], const float view[9],
                      std::vector<int32_t>* out);
// Tests the flares against the frame drawn so far and draws the visible ones.
void draw_lens_flares(world_visual* w, const track_state* t, const float eye[3], const float view[9]);

// The view kind a slot's rider is drawn with (see draw_rider): 0 for another's, for the camera's
// own 1 with "hide_rider" set and 2 (first person) without.
int world_rider_view_kind(int slot, int camera_slot, int hide_rider);
// 1 when a rider whose frame is at position may show in the view (a sphere around the bike and
// its rider against the view's cone).
int world_rider_in_view(const float eye[3], const float view[9], const float position[3]);

// The billboard texture a frame draws: the flaggers' current pictures in place of their own;
// for the thrown-dirt particles (the first roost_particle_count billboards, which the race's
// particle pool moves, sizes and colours) the roost picture their record names (interned, one of
// the tiles' roost pictures), 0 (not drawn) while a particle names none.
uint32_t world_billboard_texture(const world_visual* w, const track_state* t, int index);
