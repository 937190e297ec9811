// The race reset: the running race torn down and the new one built, step by step in a fixed
// order (the random draws, the track load and the riders' creation depend on it).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core.h"
#include "platform/vec.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/roster.h"
#include "resources/data_stream.h"
#include "resources/model.h"
#include "resources/texture.h"
#include "resources/util.h"
#include "sim/collisions.h"
#include "sim/physics.h"
#include "track/track.h"

namespace {

// Tears down the running race and builds the next one in the same race_state and race_world.
// race_reset runs the numbered steps: it saves the learned lines and closes the demos while the
// old track is loaded, frees the riders, sets the clock, lets select_track choose and load the
// track, settles the lineup, then creates and places a rider per slot before the hooks and the
// first race_update_order. The robots' shuffle and the gate drop draw from the world's random
// numbers, so moving a draw changes the outcome. If the track cannot be loaded, the reset stops
// there with no riders and no track folder, and simulate_tick then does nothing.
void progress(const race_state* race, const char* text) {
    if (race->hooks.loading_frame)
        race->hooks.loading_frame(text, race->hooks.user);
}

bool any_line(const course& c) {
    for (const recorded_line& line : c.line_pool)
        if (line.point_count > 0)
            return true;
    return false;
}

// Where the grid puts a slot: behind its start gate (rows 10 ft apart), or on a line across the
// middle of a track without start gates.
void grid_place(const race_world* w, int gate, float* x, float* z, float* heading) {
    const course& c = w->track.timing;
    const int n = c.start_gate_count;
    if (n > 0) {
        const start_gate& g = c.start_gates[gate % n];
        // With 5 start gates, slot 7 stands behind gate 2 in the second row, 10 * (1 + 1/16) =
        // 10.625 ft back; the first row stands 0.625 ft back. gate must not be negative.
        const float d = 10.0f * (float(gate / n) + 1.0f / 16.0f);
        *heading = g.heading;
        *x = g.x + std::sin(g.heading) * d;
        *z = g.z + std::cos(g.heading) * d;
        return;
    }
    const float e = w->track.ground.extent;
    *heading = 0.0f;
    *x = 5.0f * float(gate) + e / 2.0f;
    *z = e / 2.0f;
}

// The rest pose turned to the heading over (x, z), raised a quarter foot at a time from the
// height of the sample below-left until no part touches the ground (at most 400 ft).
void place_rider(race_world* w, rider* r, float x, float z, float heading) {
    const terrain& t = w->track.ground;
    float y = 0.0f;
    if (t.heights && t.samples_per_side > 0) {
        const int last = t.samples_per_side - 1;
        const float fx = x / t.spacing, fz = z / t.spacing;
        // A coordinate that is not finite takes sample 0, since converting it to int would be
        // undefined; the others are clamped to the edge samples.
        const int i = std::isfinite(fx) ? int(clampf(fx, 0.0f, float(last))) : 0;
        const int j = std::isfinite(fz) ? int(clampf(fz, 0.0f, float(last))) : 0;
        y = t.heights[size_t(j) * size_t(t.samples_per_side) + size_t(i)];
    }
    const int steps = int(placement_height_limit / 0.25f);
    for (int k = 0;; k++) {
        // Each try starts again from the rest pose, so the turn to the heading is applied once and
        // does not add up over the tries.
        reset_rider_pose(r);
        rotate_rider(r, 0.0f, 1.0f, 0.0f, heading);
        move_rider(r, x, y, z);
        const int touching = rider_collide_ground(r);
        // The test's contacts would otherwise act in the first world step.
        dJointGroupEmpty(w->contacts);
        if (!touching)
            return;
        if (k >= steps) {
            log_printf("Rider %d still touches the ground %.0f ft up; left there\n", r->slot,
                       double(placement_height_limit));
            return;
        }
        y += 0.25f;
    }
}

// The slot kinds of the race after the lineup rules: one human at most, and never no rider.
void apply_lineup_rules(race_state* race, const race_reset_args& args, int lineup[race_slot_count]) {
    // No lineup means a time trial: the player in slot 0 and the rest empty, which leaves room for
    // the riders of a demo.
    if (!args.lineup) {
        for (int s = 0; s < race_slot_count; s++)
            lineup[s] = s == 0 ? slot_human : slot_empty;
    } else {
        for (int s = 0; s < race_slot_count; s++)
            lineup[s] = args.lineup[s];
    }
    int first = -1;
    for (int s = 0; s < race_slot_count && first < 0; s++)
        if (lineup[s] != slot_empty)
            first = s;
    // The view goes to the first occupied slot, or to slot 0 when a demo will fill the empty ones.
    // With neither, a robot is put in slot 0. A human found below takes the view from these.
    if (first >= 0) {
        race->viewed_slot = first;
    } else if (race->demo_rider_count > 0) {
        race->viewed_slot = 0;
    } else {
        lineup[0] = slot_robot;
    }
    bool human_seen = false;
    for (int s = 0; s < race_slot_count; s++) {
        if (lineup[s] != slot_human)
            continue;
        if (human_seen) {
            // A second human is dropped rather than turned into a robot; the emptied slot can
            // still receive a demo rider in make_slot_rider.
            lineup[s] = slot_empty;
        } else {
            human_seen = true;
            race->viewed_slot = s;
        }
    }
}

// Makes the rider of one slot by its kind; NULL leaves the slot empty.
rider* make_slot_rider(race_state* race, int slot, int kind, int online, int* demo_next, const robot_rider** robot) {
    race_world* w = race->world;
    race_rider_identity who = {};
    *robot = nullptr;
    if (kind == slot_human) {
        race->control[slot] = control_local;
        who = online ? race->online.riders[slot] : race->settings.human;
    } else if (kind == slot_robot || kind == slot_robot_125 || kind == slot_robot_250 ||
               (kind >= slot_robot_plate && kind <= slot_robot_plate + 999)) {
        race->control[slot] = control_robot;
        // The shuffled order decides which roster row a robot gets. race_reset moves
        // roster_position on after the rider has been created.
        const int row = roster_take(race->roster_order, race->roster_position, kind);
        if (row < 0) {
            // Every roster row is racing already.
            race->control[slot] = control_replayed;
            return nullptr;
        }
        *robot = &robot_roster[row];
        who = {(*robot)->number,       (*robot)->bike,         (*robot)->body_texture,
               (*robot)->head_texture, (*robot)->bike_texture, (*robot)->wheel_texture};
    } else if (kind == slot_remote) {
        race->control[slot] = control_replayed;
        who = race->online.riders[slot];
    } else if (kind == slot_empty) {
        race->control[slot] = control_replayed;
        // Demo riders go into the empty slots in the order of the header. demo_next moves on only
        // when one is used, so occupied slots skip no rider.
        if (!race->demo_playing || *demo_next >= race->demo_rider_count)
            return nullptr;
        who = race->demo_riders[(*demo_next)++].who;
    } else {
        // A kind no lineup of this game holds: a plain bike, the slot's kind of control kept.
        who = {nullptr, "rm125", nullptr, nullptr, nullptr, nullptr};
    }
    rider* r = create_rider(w, current_bike_name(who.bike ? who.bike : ""), slot, who.number ? who.number : "",
                            who.body_texture, who.head_texture, who.bike_texture, who.wheel_texture);
    // A slot without a rider is left as control_replayed, so it is not taken for a local or robot
    // one by its control alone.
    if (!r)
        race->control[slot] = control_replayed;
    return r;
}

// Step 7: the track of the new race, loaded when it is not the one already loaded. 0 when it
// cannot be loaded.
int select_track(race_state* race, const race_reset_args& args) {
    race_world* w = race->world;
    const race_hooks& h = race->hooks;
    const char* folder = nullptr;
    bool outside = false;  // named by a demo or the server: must be a listed track
    // The demo's track comes first. If no playback opens, the choice falls back to the online
    // track, then to the one in the settings.
    if (args.demo && h.demo_open_playback &&
        h.demo_open_playback(race, &folder, race->demo_riders, &race->demo_rider_count, h.user)) {
        race->demo_playing = 1;
        // The header's rider count is forced into 0 to race_slot_count, because make_slot_rider
        // indexes demo_riders up to it.
        if (race->demo_rider_count < 0 || race->demo_rider_count > race_slot_count)
            race->demo_rider_count = race->demo_rider_count < 0 ? 0 : race_slot_count;
        outside = true;
    } else if (args.online) {
        folder = race->online.track;
        outside = true;
    } else {
        folder = race->settings.track;
    }
    if (folder && (outside ? !track_dir_valid(folder) : !data_name_safe(folder))) {
        console_printf("Track '%.900s' refused\n", folder);
        folder = nullptr;
    }
    bool same = folder && w->track.dir && std::strcmp(folder, w->track.dir) == 0;
    // An online race starts from unmodified ground, so a track whose terrain was changed is loaded
    // again even when its name matches.
    if (same && args.online && w->track.ground.modified)
        same = false;
    if (!same) {
        track_free(&w->track);
        texture_generation++;
        model_generation++;
        texture_memory = 0;
        // The lines read so far belong to the track just freed. Clearing both fields makes
        // race_save_lines refuse until step 9 has loaded lines for the new one.
        race->lines_index = -1;
        race->lines_track = nullptr;
        if (h.track_changed)
            h.track_changed(race, h.user);
        // folder may point into the demo's header, which is valid only while the demo plays; the
        // track keeps an interned name instead.
        w->track.dir = folder ? string_intern(folder) : nullptr;
        if (!w->track.dir || !track_load(&w->track)) {
            // A null folder marks that no track is loaded: it stops simulate_tick and makes the
            // next reset load again, even for the same name.
            w->track.dir = nullptr;
            return 0;
        }
    }
    if (args.online)
        w->track.ground.edit_lock = 1;
    return 1;
}

}  // namespace

// Maps four older bike names to their present ones by exact match, so older demos and settings
// still find a bike. Other names, and null, come back unchanged.
const char* current_bike_name(const char* name) {
    static const char* const renamed[][2] = {
        {"crf250", "crf250(2008)"}, {"kx250f", "kx250f(2008)"}, {"rmz250", "rmz250(2008)"}, {"yz250f", "yz250f(2008)"}};
    for (const auto& pair : renamed)
        if (name && std::strcmp(name, pair[0]) == 0)
            return pair[1];
    return name;
}

// Writes the learned lines to the file of the skill they were loaded for. It needs learning
// switched on and lines that belong to the loaded track; otherwise it returns 0 and writes
// nothing. It must run before the pool is cleared and before the track changes.
int race_save_lines(race_state* race) {
    const race_world* w = race->world;
    const course& c = w->track.timing;
    if (!race->settings.learning || race->lines_index < 0 || !race->lines_track || !w->track.dir ||
        std::strcmp(race->lines_track, w->track.dir) != 0)
        return 0;
    // Nothing learned and nothing read: an old file (perhaps of another course) is left alone.
    if (!any_line(c))
        return 0;
    return save_lines_file(&c, w->track.dir, lines_file_names[race->lines_index]);
}

// When args.online is set, race->online must already hold the track, the riders and the gate drop
// tick, which are read from it here.
void race_reset(race_state* race, const race_reset_args& args) {
    race_world* w = race->world;
    const race_hooks& h = race->hooks;
    course& c = w->track.timing;

    // 1.
    if (h.series_record)
        h.series_record(race, h.user);
    progress(race, "Resetting...");
    // 2. The robots' order, from the tick the ending race had.
    race_world_random_seed(w, uint32_t(w->race.current_tick));
    // The seed above uses the ending race's tick, so this has to come before step 6 sets it to 0;
    // otherwise each reset would be seeded alike.
    roster_shuffle(race->roster_order, w);
    race->roster_position = 0;
    // 3-4. The lines kept, the pool emptied, the demos closed.
    progress(race, "Remembering lines...");
    if (w->track.dir) {
        race_save_lines(race);
        line_pool_clear(&c);
    }
    if (h.demo_close)
        h.demo_close(race, h.user);
    // The demo riders' names point into the header of the demo just closed, so they must not be
    // used until a new playback fills them in.
    race->demo_playing = 0;
    race->demo_rider_count = 0;
    // 5.
    progress(race, "Cleaning up...");
    log_printf("Deallocating bikes\n");
    race_free_riders(race);
    log_printf("Finished deallocating bikes\n");
    race->results_final = 0;
    race->final_count = 0;
    // 6. The clock: the gate drops 13 to 15 s after the reset.
    w->race.current_tick = 0;
    race->clock.time_limit = args.time_limit;
    race->clock.laps = args.laps;
    race->clock.start_hold = int(5.0f / tick_length);
    // Masking to 31 bits and dividing by 2^31 gives u from 0 up to but not including 1. A u of 0.5
    // drops the gate at 14 seconds. The number is drawn online too, although the online tick then
    // replaces the result.
    const double u = double(race_world_random(w) & 0x7fffffffu) * (1.0 / 2147483648.0);
    w->race.gate_drop_tick = int((13.0 + 2.0 * u) / double(tick_length));
    if (args.online)
        w->race.gate_drop_tick = race->online.gate_drop_tick;
    race->clock.time_trial = args.lineup == nullptr;
    w->race.finishing_lap = lap_not_fixed;
    // 7.
    if (!select_track(race, args)) {
        // The riders are already freed here, so the order and the leader are cleared too, leaving
        // nothing that points at them.
        race->order_count = 0;
        w->race.leader = nullptr;
        return;
    }
    // 8.
    int lineup[race_slot_count];
    apply_lineup_rules(race, args, lineup);
    // Five minutes is well past the latest drop at 15 seconds, so a time trial starts with the
    // gate phase over: race_gate_bars_step returns at once and the bars' lips hold nobody.
    if (race->clock.time_trial)
        w->race.current_tick = int(300.0f / tick_length);
    // 9. The lines of the track and skill.
    race->skill = args.online ? 0 : (args.skill < 0 ? 0 : args.skill >= lines_skill_count ? lines_skill_count - 1 : args.skill);
    load_lines(&c, w->track.dir, race->skill);
    // Remembered for race_save_lines, which uses the index to pick the file and the name to check
    // that the track is still the same.
    race->lines_index = race->skill;
    race->lines_track = w->track.dir;
    progress(race, "Analyzing lines...");
    prune_lines(&c);
    if (h.analyze_lines)
        h.analyze_lines(race, h.user);
    // 10. The riders at their grid places.
    progress(race, "Loading bikes...");
    int demo_next = 0;
    for (int slot = 0; slot < race_slot_count; slot++) {
        int gate = slot;
        float x, z, heading;
        // A local_gate equal to race_slot_count means that no gate was assigned, and the player
        // then stands by slot number.
        if (args.online && lineup[slot] == slot_human)
            gate = race->online.local_gate != race_slot_count ? race->online.local_gate : race->online.local_slot;
        // Online, the other riders wait in a row 25 ft apart near the track's corner, slot 3 at x
        // = 100, away from the grid, until their received states move them.
        if (args.online && lineup[slot] != slot_human) {
            x = 25.0f * float(slot) + 25.0f;
            z = 25.0f;
            heading = 0.0f;
        } else {
            grid_place(w, gate < 0 || gate >= race_slot_count ? slot : gate, &x, &z, &heading);
        }
        const robot_rider* robot = nullptr;
        rider* r = make_slot_rider(race, slot, lineup[slot], args.online, &demo_next, &robot);
        if (!r)
            continue;
        // Stored before the hook runs, because rider_created gets only the slot and has to find
        // the rider through race->riders.
        race->riders[slot] = r;
        if (h.rider_created)
            h.rider_created(race, slot, h.user);
        place_rider(w, r, x, z, heading);
        if (race->control[slot] == control_local) {
            const dReal* p = dBodyGetPosition(r->bodies[body_frame]);
            // false_start_step measures the 3 ft of allowed movement from here, so it is taken
            // after place_rider has settled the height.
            set3(race->start_position, float(p[0]), float(p[1]), float(p[2]));
            race->false_start_hold = 0;
        }
        // A replayed rider's state comes from a demo or the network, so its bodies are switched
        // off and the world step leaves them alone.
        if (race->control[slot] == control_replayed)
            disable_rider(r);
        else
            enable_rider(r);
        if (robot) {
            rider_set_personality(r, race->settings.practice ? "tester" : robot->personality);
            race->roster_position++;
        }
    }
    // 11.
    if (args.record && h.demo_open_recording)
        h.demo_open_recording(race, h.user);
    // 12.
    roost_pool_reset(&race->roost);
    // A tick far before 0 keeps picks of the last race from looking recent now that the clock has
    // started over.
    line_pool_set_last_picked(&c, -1000000);
    // 13.
    console_printf("%d MB texture memory used\n", texture_memory >> 20);
    if (h.collect_assets)
        h.collect_assets(h.user);
    // 14. The laps and the bars.
    if (race->clock.time_limit == 0) {
        w->race.finishing_lap = race->clock.laps;
        // The half-way lap rounds up: 5 laps give 3, and 4 give 2.
        race->clock.marker_lap = (race->clock.laps + 1) / 2;
    } else {
        // A timed race learns both laps on the way, when fix_timed_laps sees half the limit and
        // then the limit pass.
        w->race.finishing_lap = lap_not_fixed;
        race->clock.marker_lap = lap_not_fixed;
    }
    race->gate_bar_count = c.start_gate_count;
    // A timer of 1 is a standing bar; after the drop race_gate_bars_step runs it down to 0.
    for (float& t : race->gate_bar_timer)
        t = 1.0f;
    // 15-16.
    if (race->clock.time_trial && h.time_trial_place)
        h.time_trial_place(race, h.user);
    // The demo's first frame needs the riders placed, including the time trial's placing just
    // above.
    if (h.demo_prime)
        h.demo_prime(race, h.user);
    // 17.
    race->results_final = 0;
    // results_final must be 0 here or the call would return at once. Running after the placing
    // hooks, it ranks the riders with the gates those have set.
    race_update_order(race);
    // The lineup rules may have left a viewed slot whose rider was never made; the view then goes
    // to the leader.
    if (race->viewed_slot < 0 || race->viewed_slot >= race_slot_count || !race->riders[race->viewed_slot])
        if (race->order_count > 0)
            race->viewed_slot = race->order[0].slot;
    dJointGroupEmpty(w->contacts);
    // 18-19.
    rider* viewed =
        race->viewed_slot >= 0 && race->viewed_slot < race_slot_count ? race->riders[race->viewed_slot] : nullptr;
    if (viewed && race->control[race->viewed_slot] == control_local && h.apply_bike_setup)
        h.apply_bike_setup(race, viewed, h.user);
    if (viewed) {
        const dReal* p = dBodyGetPosition(viewed->bodies[body_frame]);
        set3(race->free_camera, float(p[0]), float(p[1]) + 5.0f, float(p[2]));
    }
}

void race_place_rider(race_world* w, rider* r, float x, float z, float heading) { place_rider(w, r, x, z, heading); }

// Resets the game's current race, taking the online flag from the race itself. Without a race it
// does nothing. A null lineup starts a time trial.
void reset_race(const int* lineup, int demo, int record, int time_limit, int laps, int skill) {
    race_state* race = game_race();
    if (!race)
        return;
    race_reset(race, {.lineup = lineup,
                      .demo = demo,
                      .record = record,
                      .time_limit = time_limit,
                      .laps = laps,
                      .skill = skill,
                      .online = race->online.active});
}
