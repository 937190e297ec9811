// The time trial's files and ghost riders.
#include "race/time_trial.h"

#include <algorithm>
#include <cmath>

#include "race/save_file.h"
#include "resources/util.h"
#include "sim/world.h"

namespace {

// Names a track's lap recordings, times laps from gate ticks, decides when the last lap replaces
// the stored fast lap, and creates or frees the ghost riders. A lap time from time_trial_lap_ticks
// goes to time_trial_finish_lap, which may copy lastlap over fastlap, so the recording must be
// closed by then. time_trial_create_ghosts reads the header of the demo already open for playback,
// so that demo must be opened first.
bool fastlap_exists(const std::string& path) {
    data_stream* in = data_open(path.c_str(), "rb");
    if (!in)
        return false;
    data_close(in);
    return true;
}

const char* texture_or_null(const std::string& name) { return name.empty() ? nullptr : name.c_str(); }

}  // namespace

std::string time_trial_lastlap_path(const char* track_dir) { return std::string("@") + track_dir + "/lastlap.qzdemo"; }

std::string time_trial_fastlap_path(const char* track_dir) { return std::string("@") + track_dir + "/fastlap.qzdemo"; }

int time_trial_start_place(const course* c, float* x, float* z, float* heading) {
    if (c->checkpoint_count <= 0 || c->lap_sequence.empty())
        return 0;
    // With a first lap of 12 gates this is entry 10, one before the lap line at 11; a first lap of
    // one gate would give -1 and is raised to 0.
    const int k = std::clamp(c->first_lap_count - 2, 0, int(c->lap_sequence.size()) - 1);
    const int gate = c->lap_sequence[size_t(k)] % untimed_pass;
    if (gate < 0 || gate >= c->checkpoint_count)
        return 0;
    const checkpoint& g = c->checkpoints[size_t(gate)];
    *x = g.x;
    *z = g.z;
    *heading = std::atan2(-g.direction_x, -g.direction_z);
    return 1;
}

int time_trial_lap_ticks(const rider* r, const course* c) {
    // With 5 first-lap gates and 8 per later lap, the lap runs from gate index 4 to 12 and needs
    // at least 13 gates passed.
    const int first = c->first_lap_count - 1, last = c->first_lap_count + c->normal_lap_count - 1;
    if (first < 0 || last <= first || rider_gates_passed(r) <= last)
        return 0;
    for (int g = first; g <= last; g++)
        if (rider_gate_tick(r, g) < 0)
            return 0;
    const int lap = rider_gate_tick(r, last) - rider_gate_tick(r, first);
    return lap > 0 ? lap : 0;
}

void time_trial_note_lap(time_trial_laps* laps, int lap) {
    if (lap > 0 && (laps->best == 0 || lap < laps->best))
        laps->best = lap;
}

int time_trial_finish_lap(time_trial_laps* laps, const char* track_dir, int lap, int player_gates, int ghost_gates) {
    lap = std::max(lap, 0);
    time_trial_note_lap(laps, lap);
    laps->last = lap;
    if (lap <= 0 || !track_dir)
        return 0;
    const std::string fastlap = time_trial_fastlap_path(track_dir);
    // Equal counts keep the old ghost. A missing ghost, passed as -1, counts as behind.
    const bool ahead = player_gates >= 0 && ghost_gates < player_gates;
    if (fastlap_exists(fastlap) && !ahead)
        return 0;
    std::string why;
    if (!home_copy(time_trial_lastlap_path(track_dir).c_str(), fastlap.c_str(), &why)) {
        console_printf("Can't keep the best lap: %.900s", why.c_str());
        return 0;
    }
    return 1;
}

int time_trial_create_ghosts(const demo_state* d, race_world* w, rider* slots[time_trial_slot_count], int gates) {
    if (!d->playback.file)
        return 0;
    const demo_header& h = d->playback.header;
    // Slot 0 stays the player's, so demo rider i goes to slot i + 1 and at most 39 fit.
    const int count = std::min(h.rider_count, time_trial_slot_count - 1);
    for (int i = 0; i < count; i++) {
        const demo_rider_info& g = h.riders[i];
        rider*& slot = slots[i + 1];
        if (slot)
            free_rider(slot);
        slot = create_rider(w, demo_rider_bike(g.bike.c_str()), i + 1, g.number.c_str(), texture_or_null(g.body_texture),
                            texture_or_null(g.head_texture), texture_or_null(g.bike_texture),
                            texture_or_null(g.wheel_texture));
        disable_rider(slot);
        rider_set_gates_passed(slot, gates);
    }
    return count;
}

void time_trial_free_ghosts(rider* slots[time_trial_slot_count]) {
    for (int i = 1; i < time_trial_slot_count; i++) {
        free_rider(slots[i]);
        // Cleared so that time_trial_create_ghosts does not free the same rider again.
        slots[i] = nullptr;
    }
}
