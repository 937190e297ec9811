// The time trial: the player rides alone lap after lap with his best lap replayed beside him as
// a ghost. Each lap is recorded as "lastlap.qzdemo" in the track's folder; a lap that beats the
// ghost becomes "fastlap.qzdemo", which the ghost riders play back.
//
// The timed lap runs from the lap line at gate index F - 1 to the next lap line at F + N - 1
// (F, N: the gates of the first lap and of every later lap). The attempt starts on gate
// max(F - 2, 0) with nothing recorded and no ghost.
//
// The tick's time-trial step, at the end of every tick (l0, l1: laps completed by slots 0 and 1
// before the tick):
// 1. slot 1's laps changed: time_trial_note_lap(laps, time_trial_lap_ticks(ghost)).
// 2. slot 0's laps changed: g0 = the player's gates passed, g1 = the ghost's (-1 without one);
//    demo_playback_close and demo_record_close (the recording is now the whole lastlap); free
//    slots 1..39 (engine sounds, then time_trial_free_ghosts; control kind 1); when the track
//    has gates: time_trial_finish_lap(laps, track, time_trial_lap_ticks(player), g0, g1),
//    demo_playback_open(fastlap) and demo_record_open(lastlap) with the player's header,
//    time_trial_create_ghosts with gates max(F - 1, 0) (engine sounds prepared, control kind
//    1), the player's gates passed max(F - 1, 0), his gate step once, the race order.
// The ghost's header does not change the race clock (its gate drop, time limit and laps are the
// old session's).
#pragma once

#include "race/demo.h"
#include "sim/rider.h"
#include "track/course.h"

struct race_world;

// Rider slots of a race (the player in 0, ghosts from 1).
inline constexpr int time_trial_slot_count = 40;

// Best and last lap in ticks (0 = none); the HUD shows them, the reset clears them.
struct time_trial_laps {
    int best;
    int last;
};

// The demo files of a track's time trial, as data names.
std::string time_trial_lastlap_path(const char* track_dir);
std::string time_trial_fastlap_path(const char* track_dir);
// Where an attempt starts: the lap sequence's entry max(F - 2, 0) (without its untimed flag),
// its gate's x and z and the heading atan2(-dx, -dz) of its direction. 0 without gates.
int time_trial_start_place(const course* c, float* x, float* z, float* heading);
// The rider's timed lap in ticks: the tick of gate F + N - 1 less that of gate F - 1 when he
// passed every gate between them, else 0.
int time_trial_lap_ticks(const rider* r, const course* c);
// A lap becomes the best when it is timed (> 0) and faster than the best so far (or the first).
void time_trial_note_lap(time_trial_laps* laps, int lap);
// The player has finished a lap: it is the last lap (and maybe the best). A timed lap (> 0)
// becomes the track's fastlap when there is none, or when the ghost has passed fewer gates than
// the player (ghost_gates < player_gates, player_gates >= 0): lastlap is copied through a
// temporary file and renamed into place, so a failed copy keeps the old ghost. A lap with a
// missed gate, or the first crossing of the line (no lap yet, so no lastlap of this attempt),
// changes nothing on disk. 1 when fastlap was replaced.
int time_trial_finish_lap(time_trial_laps* laps, const char* track_dir, int lap, int player_gates, int ghost_gates);
// Creates the ghost riders of the demo that plays (the best lap) in slots 1..min(R, 39): the
// recorded bike (old names mapped), number and textures, bodies disabled, gates passed set.
// Returns how many were made; slots that were occupied are freed first.
int time_trial_create_ghosts(const demo_state* d, race_world* w, rider* slots[time_trial_slot_count], int gates);
// Frees the riders of slots 1..39 (the caller frees their engine sounds first).
void time_trial_free_ghosts(rider* slots[time_trial_slot_count]);
