// The race's demo: a demo_state plugged into race_hooks. The reset closes the old demos, opens
// the playback (its track, riders, time limit, laps and gate drop taken from the header) and the
// recording of the recorded riders; the reset's last frame step and every tick write the
// recording's frame and read the playback's into the replayed riders in slot order.
//
// A time trial runs on the same demo: the attempt records "lastlap.qzdemo" and the ghost riders
// play "fastlap.qzdemo" (time_trial.h); its hooks are the time_trial_* ones below.
#pragma once

#include <string>

#include "race/demo.h"
#include "race/race.h"
#include "race/time_trial.h"

// A race's demo and the names it uses.
struct race_demo {
    demo_state demo;
    std::string record_path;                 // data name the recording writes; "" = demo_record_path
    int recorded_slots[race_slot_count] = {};  // slots of the recording's riders, in header order
    int recorded_count = 0;
    float gains[demo_rider_max] = {};        // the last playback frame's per-rider gains
    int ended = 0;                           // 1 once a playback frame found no record left
    time_trial_laps trial = {};              // the time trial's best and last lap (ticks)
    int trial_laps_before[2] = {};           // laps completed by slots 0 and 1 before the tick
    int trial_crossings = 0;                 // the player's crossings of the lap line
    int trial_fastlaps = 0;                  // laps that replaced the best lap's file
};

// Sets the race's demo and time-trial hooks (demo_close, demo_open_playback, demo_open_recording,
// demo_prime, demo_frame, time_trial_before, time_trial_after, time_trial_place) with rd as
// their user; for a caller with no other hooks.
void race_demo_attach(race_state* race, race_demo* rd);
// The hooks' work, for callers whose hooks share another user: the demos closed (reset step 3-4).
void race_demo_close(race_state* race, race_demo* rd);
// Reset step 7: opens rd->demo.requested (or the default choice); 1 with the header's track and
// riders (pointing into the header, valid while it plays), the race's clock and gate drop set.
int race_demo_open_playback(race_state* race, race_demo* rd, const char** track, race_demo_rider* riders,
                            int* rider_count);
// Reset step 11: starts recording the recorded riders (offline: the local and robot riders).
void race_demo_open_recording(race_state* race, race_demo* rd);
// Reset step 16 and tick step 12: the recording's frame written, the playback's frame applied.
void race_demo_frame(race_state* race, race_demo* rd);
// Moves playback by seconds, then the race order updated. Back: demo_seek (the results unfrozen
// when gates were taken back). Forward: the frames up to the target applied in turn, each with
// the replayed riders' gate step, so the gates on the way count as in straight playback. 0 when
// nothing moved: no demo plays, a recording is open, a slot is not replayed, or the target frame
// is not in the file.
int race_demo_seek(race_state* race, race_demo* rd, float seconds);

// ---- the time trial (the player in slot 0, the ghosts of the best lap from slot 1) ----

// Reset step 15: a new session's attempt placed (best and last lap cleared).
void race_time_trial_place(race_state* race, race_demo* rd);
// A new attempt within the session (backing up): the demos closed, the ghosts freed, the player
// on the gate before the lap line with its gates passed, the last lap cleared, the order updated.
// 0 when the race is not a time trial or has no player.
int race_time_trial_restart(race_state* race, race_demo* rd);
// Tick step 2: the laps completed by slots 0 and 1.
void race_time_trial_before(race_state* race, race_demo* rd);
// Tick step 13: the ghost's lap may set the best; the player's completed lap closes the attempt
// (lastlap complete, maybe copied to fastlap), starts the next recording and makes the ghosts of
// the best lap, the player counted from the lap line again.
void race_time_trial_after(race_state* race, race_demo* rd);
