// A race: the 40 rider slots on a race world, the race clock, the live and final order, the
// start-gate bars, the thrown dirt, and the two things that make riders on a track a race: the
// reset that builds the start and the tick that runs it. The race record is owned beside its
// world; the game's no-argument functions (reset_race, simulate_tick, update_race_order) act on
// the program's one (game_race), tests and tools make their own.
//
// Later parts of the game plug in through race_hooks (demos, the time trial, the game client,
// the robots' auto pilot, engine sounds, the loading screen); every hook may be NULL, and the
// race then runs as a plain offline race without that part.
#pragma once

#include <cstdint>
#include <string>

#include "sim/rider.h"
#include "sim/roost.h"
#include "sim/world.h"

struct sim_slot;

struct race_state;

inline constexpr int race_slot_count = 40;
// A lap number that is not fixed yet (the marker and finishing laps of a timed race).
inline constexpr int lap_not_fixed = 1000000;
// Highest height the race reset raises a rider to while it still touches the ground, ft.
inline constexpr float placement_height_limit = 400.0f;

// Who drives a slot's rider.
enum control_kind : int {
    control_local = 0,     // the player at this computer
    control_replayed = 1,  // a demo or online rider, or an empty slot
    control_robot = 2      // the auto pilot
};

// What a lineup asks for in a slot.
enum slot_kind : int {
    slot_empty = 0,        // filled by the next demo rider while a demo plays back
    slot_human = 1,
    slot_robot = 2,
    slot_robot_125 = 3,    // a robot on a bike whose name contains "125"
    slot_robot_250 = 4,    // a robot on a bike whose name contains "250"
    slot_remote = 5,       // an online rider
    slot_robot_plate = 1000  // 1000 + n: the robot with number plate n
};

// Who a rider is: number plate, bike and skins (NULL skin = the bike's or rider's default).
struct race_rider_identity {
    const char* number;
    const char* bike;
    const char* body_texture;   // riding gear
    const char* head_texture;   // helmet
    const char* bike_texture;   // bike graphics
    const char* wheel_texture;
};

// The race's counters beyond the world's race view (which holds the current tick, the gate
// drop and the finishing lap).
struct race_clock {
    int start_hold;   // ticks the start flagger holds before the walk (5 s)
    int time_limit;   // ticks; 0 for a lap race
    int laps;
    int marker_lap;   // the half-way board; lap_not_fixed until known
    int time_trial;   // 1 in a time trial
};

// One place of a race order.
struct race_order_entry {
    int slot;
    int gates;   // gates passed
    int tick;    // tick of the last gate passed, 0 when none
};

// What the shell's settings and options give the race.
struct race_settings {
    const char* track;            // the "Track" setting's folder
    race_rider_identity human;    // "Number", "Bike", "Riding Gear", "Helmet", "Bike Graphics", "Wheel Graphics"
    int learning;                 // 0 with "--nolearn": learned lines are not written back
    int practice;                 // "--practice": robots ride as "tester"
    int roost_amount;             // "Roost Density", 0..1000
    float dig_scale;              // "--erode": how much the roost moves the ground, 0..1
};

// The game client's part of a race (inactive offline).
struct race_online {
    int active;                              // 1 in an online race
    int local_slot;                          // the player's slot, race_slot_count when none
    int local_gate;                          // the player's start gate, race_slot_count in warm-up or spectating
    int last_state_tick[race_slot_count];    // tick of each slot's last state from the server
    // The server's announcement of a race, used by an online reset.
    race_rider_identity riders[race_slot_count];
    int gate_drop_tick;
    const char* track;
};

// A demo rider waiting to fill an empty slot.
struct race_demo_rider {
    race_rider_identity who;
};

// The calls later parts of the game make at their places in the reset and the tick.
struct race_hooks {
    void* user;
    // Tick step 1, online: the replayed riders set from the state history.
    void (*online_remote_states)(race_state* race, void* user);
    // Tick steps 5 and 7, online: the replayed riders' velocities kept over the world step.
    void (*online_save_velocities)(race_state* race, void* user);
    void (*online_restore_velocities)(race_state* race, void* user);
    // Tick step 8.1: a robot's controls for the tick (the auto pilot); without one the tick
    // leaves the robots' controls as they are.
    void (*robot_step)(race_state* race, rider* r, void* user);
    // Tick step 12: the recording frame written, the playback frame read.
    void (*demo_frame)(race_state* race, void* user);
    // Tick steps 2 and 13: the time trial's lap counts and its ghost and lap handling.
    void (*time_trial_before)(race_state* race, void* user);
    void (*time_trial_after)(race_state* race, void* user);
    // Reset step 1 and the results: a pending series event recorded.
    void (*series_record)(race_state* race, void* user);
    // One loading-screen frame with a progress text ("Resetting...").
    void (*loading_frame)(const char* text, void* user);
    // Reset steps 3 and 4: the playback and recording demos closed.
    void (*demo_close)(race_state* race, void* user);
    // Reset step 7: opens the demo for playback; 1 with its track folder and riders.
    int (*demo_open_playback)(race_state* race, const char** track, race_demo_rider* riders, int* rider_count,
                              void* user);
    // Reset step 11: opens the demo recording.
    void (*demo_open_recording)(race_state* race, void* user);
    // Reset step 16: the first recording frame written and the playback primed.
    void (*demo_prime)(race_state* race, void* user);
    // Reset step 7: the track changed (texture and model generations advanced).
    void (*track_changed)(race_state* race, void* user);
    // Reset step 13: textures and models of older generations deleted.
    void (*collect_assets)(void* user);
    // Reset step 9: the lap plans made from the loaded lines (the robots).
    void (*analyze_lines)(race_state* race, void* user);
    // Reset step 10.4 and 5: a slot's rider made (its engine sound and models) or about to be freed.
    void (*rider_created)(race_state* race, int slot, void* user);
    void (*rider_freeing)(race_state* race, int slot, void* user);
    // Reset step 15: the time trial's attempt placed.
    void (*time_trial_place)(race_state* race, void* user);
    // Reset step 18: the Bike Setup settings pushed into the viewed local rider.
    void (*apply_bike_setup)(race_state* race, rider* r, void* user);
};

// The simulation's calls in the tick, in one table so that a test can watch their order and a
// benchmark can time them; race_state_create fills it with the real functions.
struct race_sim_calls {
    void (*collide_world)(rider* r);
    int (*collide_remote)(rider* r);
    int (*collide_pair)(rider* a, rider* b);
    int (*emit_roost)(roost_pool* pool, rider* r, int simulated);
    void (*world_step)(race_world* w, int riders);  // riders: how many the world holds
    void (*physics_step)(rider* r, int simulate);
    void (*gates_step)(race_state* race, rider* r);
    void (*roost_update)(roost_pool* pool, race_world* w);
    // The offline collision step of the whole field in one call (the simulation's, which shares
    // the riders' ground and object tests out over its threads); NULL makes it of the calls above,
    // in the same order.
    void (*collide_field)(race_world* w, const sim_slot* slots, int count);
};

// A race on a world.
struct race_state {
    race_world* world;
    rider* riders[race_slot_count];          // NULL for an empty slot
    int control[race_slot_count];            // control_kind per slot
    race_clock clock;
    race_order_entry order[race_slot_count]; // the live order
    int order_count;
    race_order_entry final_order[race_slot_count];  // with penalties, once the results are final
    int final_count;
    int results_final;
    int viewed_slot;                         // the slot the camera follows and the controls drive
    int roster_order[80];                    // the shuffled robot roster
    int roster_position;                     // the next robot's place in it
    int lines_index;                         // lines file loaded for lines_track, -1 when none
    const char* lines_track;                 // the track the loaded lines belong to (interned)
    int skill;                               // robot skill 0..2 of the last reset
    int gate_bar_count;                      // start gates whose bars the tick moves
    float gate_bar_timer[race_slot_count];   // 1 raised .. 0 down, per start gate
    int false_start_hold;                    // ticks the online false-start hold has left
    float start_position[3];                 // the local rider's frame at the start
    float free_camera[3];
    int demo_playing;                        // 1 while a demo is played back
    int demo_rider_count;                    // demo riders waiting for empty slots
    race_demo_rider demo_riders[race_slot_count];
    roost_pool roost;
    race_settings settings;
    race_online online;
    race_hooks hooks;
    race_sim_calls calls;
    // Calendar seconds for the results file (time() unless a test injects a clock).
    int64_t (*calendar_now)();
};

// What a reset builds.
struct race_reset_args {
    const int* lineup;   // race_slot_count slot_kind values; NULL for a time trial
    int demo;            // play back the requested demo
    int record;          // record a demo
    int time_limit;      // ticks, 0 for a lap race
    int laps;
    int skill;           // robot skill 0..2: the lines file
    int online;          // take the track, gate drop and riders from race_online
};

// ---- the race record ----

// A race on w with no riders, the default settings (learning on, roost density 250, no dig),
// no hooks and the real simulation calls.
race_state* race_state_create(race_world* w);
// Frees the riders (the world stays) and the record. NULL is ignored.
void race_state_destroy(race_state* race);
// Frees every slot's rider and empties the live order.
void race_free_riders(race_state* race);
// The program's race on game_world (created on first use; NULL when there is no world).
race_state* game_race();
// Destroys the program's race (at shutdown, before game_world_shutdown).
void game_race_shutdown();

// ---- the tick ----

// One tick of the race: remote riders, collisions, thrown dirt, the world step, per slot the
// robot's controls, the dynamics and the gates, the particles, the start-gate bars, the clock,
// the demo frames and the time trial.
void race_tick(race_state* race);
// race_tick on the program's race.
void simulate_tick();
// The gate step of every replayed rider on the demo frame it has just been given, stamped with
// the tick before the current one: the tick whose step moved the recorded riders there.
void race_replayed_gates_step(race_state* race);
// The heap-sort comparison of two rider pointers by frame speed: faster first, equal speeds equal.
int compare_rider_speed(const void* a, const void* b);
// The start-gate bars of one tick (tick step 10).
void race_gate_bars_step(race_state* race);
// A robot step for a race without an auto pilot: the robot waits where it stands, clutch out,
// both brakes on, a foot down. With no controls at all a robot standing at the gate tips over
// onto the rider beside it and pins that rider's rear wheel.
void race_robot_hold(race_state* race, rider* r, void* user);

// ---- the reset ----

// Tears down the running race and builds the new one (see race_reset.cpp for the steps). When
// the track cannot be loaded the race has no riders.
void race_reset(race_state* race, const race_reset_args& args);
// Places a rider as the reset places it on the grid: at (x, z) turned to heading, raised from
// the ground a quarter foot at a time until nothing touches (the time trial's attempts too).
void race_place_rider(race_world* w, rider* r, float x, float z, float heading);
// race_reset on the program's race.
void reset_race(const int* lineup, int demo, int record, int time_limit, int laps, int skill);
// The current catalogue name of a bike name an older settings file may hold.
const char* current_bike_name(const char* name);
// Writes the loaded lines back into the lines file they came from (nothing with learning off
// or when none were loaded); 1 when written. The reset calls it, and the shell at exit.
int race_save_lines(race_state* race);

// ---- order, finish and results (race_order.cpp) ----

// Rebuilds the live order; fixes a timed race's laps; once every rider is done freezes the final
// order with the penalties, writes "@results.txt" and records the series event.
void race_update_order(race_state* race);
// race_update_order on the program's race.
void update_race_order();
// More gates first, then the earlier tick, then the lower slot.
int compare_race_order(const void* a, const void* b);
// The typical ticks of the live order's riders from gate index a (-1: the start, tick 0) to gate
// index b; a minute when none of them rode it.
int expected_section_time(const race_state* race, int a, int b);
// The laps a count of gates passed completes on the race's course.
int race_laps_of(const race_state* race, int gates);
// The cut-track penalty of a slot's rider in ticks (the missed gates' sections).
int race_cut_penalty(const race_state* race, int slot);
// The results file's text for the final order (CR LF lines).
std::string race_results_text(race_state* race);
// Writes "@results.txt" atomically; 1, or 0 with the failure on the console.
int race_write_results(race_state* race);
