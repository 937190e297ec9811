// The race's demo: a demo_state plugged into race_hooks. The reset closes the old demos, opens
// the playback (its track, riders, time limit, laps and gate drop taken from the header) and the
// recording of the recorded riders; the reset's last frame step and every tick write the
// recording's frame and read the playback's into the replayed riders in slot order.
#pragma once

#include <string>

#include "race/demo.h"
#include "race/race.h"

// A race's demo and the names it uses.
struct race_demo {
    demo_state demo;
    std::string record_path;                 // data name the recording writes; "" = demo_record_path
    int recorded_slots[race_slot_count] = {};  // slots of the recording's riders, in header order
    int recorded_count = 0;
    float gains[demo_rider_max] = {};        // the last playback frame's per-rider gains
    int ended = 0;                           // 1 once a playback frame found no record left
};

// Sets the race's demo hooks (demo_close, demo_open_playback, demo_open_recording, demo_prime,
// demo_frame) with rd as their user; for a caller with no other hooks.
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
// Moves playback by seconds (demo_seek), then the race order updated (and the results unfrozen
// when gates were taken back). 0 when nothing moved: no demo plays, a recording is open, a slot
// is not replayed, or the target frame is not in the file.
int race_demo_seek(race_state* race, race_demo* rd, float seconds);
