/*
 * Connects the demo recorder and player to a race and runs the time trial on top of them. The
 * attach function installs hooks that the reset uses to open and prime demos and that the tick
 * uses to write and apply frames. Recording, playback and trial state share one race_demo, passed
 * as the hooks' user pointer. In a time trial, lap counts taken early in the tick are compared
 * after it; a completed player lap closes both demos, replaces the ghosts from the best lap's file
 * and opens a new recording.
 */
#include "race/race_demo.h"

#include <algorithm>
#include <cmath>

#include "sim/physics.h"
#include "sim/world.h"

namespace {

// The pointer belongs to s and is good only while that string lives unchanged. An empty name
// becomes NULL, which selects the default skin.
const char* text_or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

race_demo* of(void* user) { return static_cast<race_demo*>(user); }

}  // namespace

// The hooks have a single user pointer, so a hook installed by other code on this race receives rd
// too. Nothing is copied: rd must stay alive as long as the hooks can be called.
void race_demo_attach(race_state* race, race_demo* rd) {
    race_hooks& h = race->hooks;
    h.user = rd;
    h.demo_close = [](race_state* race, void* user) { race_demo_close(race, of(user)); };
    h.demo_open_playback = [](race_state* race, const char** track, race_demo_rider* riders, int* count,
                              void* user) { return race_demo_open_playback(race, of(user), track, riders, count); };
    h.demo_open_recording = [](race_state* race, void* user) { race_demo_open_recording(race, of(user)); };
    h.demo_prime = [](race_state* race, void* user) { race_demo_frame(race, of(user)); };
    h.demo_frame = [](race_state* race, void* user) { race_demo_frame(race, of(user)); };
    h.time_trial_before = [](race_state* race, void* user) { race_time_trial_before(race, of(user)); };
    h.time_trial_after = [](race_state* race, void* user) { race_time_trial_after(race, of(user)); };
    h.time_trial_place = [](race_state* race, void* user) { race_time_trial_place(race, of(user)); };
}

void race_demo_close(race_state*, race_demo* rd) {
    demo_playback_close(&rd->demo);
    demo_record_close(&rd->demo);
    rd->recorded_count = 0;
    rd->ended = 0;
}

// The track and rider names handed back point into the playback header held by rd, so they are
// valid only while that header is kept. On failure the outputs and the race clock are left
// untouched.
int race_demo_open_playback(race_state* race, race_demo* rd, const char** track, race_demo_rider* riders,
                            int* rider_count) {
    const std::string path =
        demo_playback_path(rd->demo.requested.c_str(), race->clock.time_trial, race->settings.track);
    if (!demo_playback_open(&rd->demo, path.c_str()))
        return 0;
    const demo_header& h = rd->demo.playback.header;
    *track = h.track.c_str();
    *rider_count = h.rider_count;
    for (int i = 0; i < h.rider_count && i < race_slot_count; i++) {
        const demo_rider_info& d = h.riders[i];
        riders[i].who = {d.number.c_str(),        demo_rider_bike(d.bike.c_str()), text_or_null(d.body_texture),
                         text_or_null(d.head_texture), text_or_null(d.bike_texture), text_or_null(d.wheel_texture)};
    }
    // The race as it was recorded: its clock and start.
    race->clock.time_limit = h.time_limit;
    // A negative lap count in the header leaves the race's own lap count in force.
    if (h.laps >= 0)
        race->clock.laps = h.laps;
    race->world->race.gate_drop_tick = h.gate_drop;
    return 1;
}

void race_demo_open_recording(race_state* race, race_demo* rd) {
    const race_world* w = race->world;
    const int online = race->online.active;
    const int spectating = online && race->online.local_slot == race_slot_count;
    demo_header h;
    rd->recorded_count = 0;
    for (int s = 0; s < race_slot_count; s++) {
        const rider* r = race->riders[s];
        if (!r || !demo_rider_recorded(race->control[s], online, spectating))
            continue;
        // Header riders and recorded_slots share one index, which fixes the order of riders in the
        // frames. If slots 0, 3 and 7 are recorded, they become demo riders 0, 1 and 2, and
        // race_demo_frame fetches them back through recorded_slots.
        h.riders[rd->recorded_count] = demo_rider_of(r);
        rd->recorded_slots[rd->recorded_count++] = s;
    }
    if (rd->recorded_count == 0 || !w->track.dir)
        return;
    h.rider_count = rd->recorded_count;
    h.time_limit = race->clock.time_limit;
    h.laps = race->clock.laps;
    h.gate_drop = w->race.gate_drop_tick;
    h.track = w->track.dir;
    // A time trial always records its attempt as the track's last lap.
    const std::string path = rd->record_path.empty() || race->clock.time_trial
                                 ? demo_record_path(race->clock.time_trial, w->track.dir)
                                 : rd->record_path;
    if (!demo_record_open(&rd->demo, path.c_str(), &h))
        rd->recorded_count = 0;
}

// Recording comes before playback, so when both are open the written frame holds the riders as the
// tick left them, not as the playback frame then sets them.
void race_demo_frame(race_state* race, race_demo* rd) {
    if (demo_recording_open(&rd->demo)) {
        const rider* riders[race_slot_count];
        for (int i = 0; i < rd->recorded_count; i++)
            riders[i] = race->riders[rd->recorded_slots[i]];
        demo_record_frame(&rd->demo, riders, rd->recorded_count);
    }
    if (race->demo_playing && demo_playing(&rd->demo)) {
        rider* replayed[race_slot_count];
        int n = 0;
        for (int s = 0; s < race_slot_count; s++)
            if (race->riders[s] && race->control[s] == control_replayed)
                replayed[n++] = race->riders[s];
        // Rewritten on each played frame: 1 only when there are replayed riders and no frame could
        // be applied to them. Without replayed riders no frame is read and it stays 0.
        rd->ended = n > 0 && demo_playback_frame(&rd->demo, replayed, n, rd->gains) == 0;
    }
}

int race_demo_seek(race_state* race, race_demo* rd, float seconds) {
    if (!race->demo_playing)
        return 0;
    rider* riders[race_slot_count];
    int n = 0;
    for (int s = 0; s < race_slot_count; s++) {
        if (!race->riders[s])
            continue;
        // The seek changes the world's one tick, so a single rider that is not replayed refuses
        // the whole seek, before anything is moved.
        if (race->control[s] != control_replayed)
            return 0;
        riders[n++] = race->riders[s];
    }
    race_world* w = race->world;
    const int now = w->race.current_tick;
    // Rounds toward zero. At 640 ticks per 5 s, 2.5 s gives 320 ticks, while 0.005 s gives 0 and
    // goes to demo_seek below, as negative times do.
    const double ticks = std::isfinite(seconds) ? std::trunc(double(seconds) / double(tick_length)) : 0.0;
    if (ticks > 0.0) {
        // Forward: every frame on the way applied in turn with its gates, as straight playback
        // would, only without the world step; a jump would miss the gates in between.
        const int64_t target = int64_t(std::min(double(now) + ticks, double(INT32_MAX - 1)));
        // The target frame is tried first, so a jump past what can be reached is refused before a
        // rider or the tick has changed. The second seek then sets the playback on the first frame
        // to apply. A forward seek is also refused while recording.
        if (demo_recording_open(&rd->demo) || !demo_playback_seek_frame(&rd->demo, target) ||
            !demo_playback_seek_frame(&rd->demo, int64_t(now) + 1))
            return 0;
        // From tick 1000 with target 1320, frames 1001 to 1320 are applied. The tick must be set
        // before the gate step, which stamps gates with the tick before the current one: frame
        // 1001 gives stamp 1000.
        for (int64_t f = int64_t(now) + 1; f <= target; f++) {
            demo_playback_frame(&rd->demo, riders, n, rd->gains);
            w->race.current_tick = int(f);
            race_replayed_gates_step(race);
        }
        rd->ended = 0;
        race_update_order(race);
        return 1;
    }
    int lost = 0;
    if (!demo_seek(&rd->demo, w, riders, n, seconds, &lost, rd->gains))
        return 0;
    rd->ended = 0;
    if (lost)
        race->results_final = 0;
    race_update_order(race);
    return 1;
}

// ---- the time trial ----

namespace {

// Slots 1..39 emptied (their engine sounds first) and left replayed; the demo riders gone.
void free_ghosts(race_state* race) {
    // Starts at 1 because slot 0 is the player's and must survive. The hook has to run before
    // time_trial_free_ghosts, while the riders still exist.
    for (int s = 1; s < race_slot_count; s++) {
        if (race->riders[s] && race->hooks.rider_freeing)
            race->hooks.rider_freeing(race, s, race->hooks.user);
        race->control[s] = control_replayed;
    }
    time_trial_free_ghosts(race->riders);
    race->demo_playing = 0;
    race->demo_rider_count = 0;
    // The order (and the world's leader) must not keep a freed ghost.
    race_update_order(race);
}

void close_demos(race_demo* rd) {
    demo_playback_close(&rd->demo);
    demo_record_close(&rd->demo);
    rd->ended = 0;
}

// An empty slot gives -1 both before and after the tick, so a missing rider never looks like one
// that finished a lap.
int laps_of(const race_state* race, int slot) {
    const rider* r = race->riders[slot];
    return r ? rider_laps_completed(r, nullptr) : -1;
}

}  // namespace

// A result of 0 can come after the demos are closed and the ghosts freed, so it does not mean that
// nothing changed. No recording is opened here; race_time_trial_after does that when the player's
// lap count next changes.
int race_time_trial_restart(race_state* race, race_demo* rd) {
    if (!race->clock.time_trial)
        return 0;
    close_demos(rd);
    free_ghosts(race);
    rider* player = race->riders[0];
    race_world* w = race->world;
    const course& c = w->track.timing;
    float x = 0.0f, z = 0.0f, heading = 0.0f;
    if (!player || race->control[0] != control_local || !time_trial_start_place(&c, &x, &z, &heading))
        return 0;
    race_place_rider(w, player, x, z, heading);
    // These contact joints date from before the move is complete; emptying the group destroys
    // them, so the next world step does not act on them.
    dJointGroupEmpty(w->contacts);
    // With a first_lap_count of 10 the player starts at 8 gates passed, one fewer than the 9 set
    // after a finished lap. Counts below 2 give 0.
    rider_set_gates_passed(player, std::max(c.first_lap_count - 2, 0));
    rd->trial.last = 0;
    race_update_order(race);
    return 1;
}

// Clears the whole trial record, whereas a restart alone resets only the last lap and keeps the
// rest.
void race_time_trial_place(race_state* race, race_demo* rd) {
    rd->trial = {};
    race_time_trial_restart(race, rd);
}

void race_time_trial_before(race_state* race, race_demo* rd) {
    rd->trial_laps_before[0] = laps_of(race, 0);
    rd->trial_laps_before[1] = laps_of(race, 1);
}

void race_time_trial_after(race_state* race, race_demo* rd) {
    race_world* w = race->world;
    const course& c = w->track.timing;
    // 1. The ghost's own lap can be the best.
    if (race->riders[1] && laps_of(race, 1) != rd->trial_laps_before[1])
        time_trial_note_lap(&rd->trial, time_trial_lap_ticks(race->riders[1], &c));
    rider* player = race->riders[0];
    if (!player || laps_of(race, 0) == rd->trial_laps_before[0])
        return;
    // 2. The player's lap is done: the attempt's recording is the whole last lap.
    rd->trial_crossings++;
    // Both gate counts are read now because free_ghosts below destroys the ghost; -1 stands for no
    // ghost.
    const int player_gates = rider_gates_passed(player);
    const int ghost_gates = race->riders[1] ? rider_gates_passed(race->riders[1]) : -1;
    close_demos(rd);
    free_ghosts(race);
    if (c.checkpoint_count <= 0 || !w->track.dir) {
        race_update_order(race);
        return;
    }
    // 3. Timed, maybe the new best lap; then the next attempt against the best lap's ghosts.
    const int lap = time_trial_lap_ticks(player, &c);
    rd->trial_fastlaps += time_trial_finish_lap(&rd->trial, w->track.dir, lap, player_gates, ghost_gates);
    const std::string fastlap = time_trial_fastlap_path(w->track.dir);
    const int k = std::max(c.first_lap_count - 1, 0);
    if (demo_playback_open(&rd->demo, fastlap.c_str())) {
        const int ghosts = time_trial_create_ghosts(&rd->demo, w, race->riders, k);
        for (int s = 1; s <= ghosts; s++) {
            race->control[s] = control_replayed;
            if (race->hooks.rider_created)
                race->hooks.rider_created(race, s, race->hooks.user);
        }
        race->demo_playing = ghosts > 0;
    }
    race_demo_open_recording(race, rd);
    // The new attempt starts in the tick that ended the last one: the count goes back to k, 9 for
    // a first_lap_count of 10, and the gate step runs once more from there at the player's present
    // position.
    rider_set_gates_passed(player, k);
    race->calls.gates_step(race, player);
    race_update_order(race);
}
