#include "race/race_demo.h"

#include "sim/world.h"

namespace {

const char* text_or_null(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

race_demo* of(void* user) { return static_cast<race_demo*>(user); }

}  // namespace

void race_demo_attach(race_state* race, race_demo* rd) {
    race_hooks& h = race->hooks;
    h.user = rd;
    h.demo_close = [](race_state* race, void* user) { race_demo_close(race, of(user)); };
    h.demo_open_playback = [](race_state* race, const char** track, race_demo_rider* riders, int* count,
                              void* user) { return race_demo_open_playback(race, of(user), track, riders, count); };
    h.demo_open_recording = [](race_state* race, void* user) { race_demo_open_recording(race, of(user)); };
    h.demo_prime = [](race_state* race, void* user) { race_demo_frame(race, of(user)); };
    h.demo_frame = [](race_state* race, void* user) { race_demo_frame(race, of(user)); };
}

void race_demo_close(race_state*, race_demo* rd) {
    demo_playback_close(&rd->demo);
    demo_record_close(&rd->demo);
    rd->recorded_count = 0;
    rd->ended = 0;
}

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
    const std::string path =
        rd->record_path.empty() ? demo_record_path(race->clock.time_trial, w->track.dir) : rd->record_path;
    if (!demo_record_open(&rd->demo, path.c_str(), &h))
        rd->recorded_count = 0;
}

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
        if (race->control[s] != control_replayed)
            return 0;
        riders[n++] = race->riders[s];
    }
    int lost = 0;
    if (!demo_seek(&rd->demo, race->world, riders, n, seconds, &lost, rd->gains))
        return 0;
    rd->ended = 0;
    if (lost)
        race->results_final = 0;
    race_update_order(race);
    return 1;
}
