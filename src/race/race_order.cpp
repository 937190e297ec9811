// Race order, the laps of a timed race, the finish, the cut-track penalties and the results file.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/core.h"
#include "race/race.h"
#include "resources/data_stream.h"
#include "resources/util.h"
#include "sim/physics.h"

namespace {

// Ranks the riders by gates passed and gate times, decides when the race is over and turns the
// final order into the results text. race_update_order drives it: it rebuilds race->order from the
// occupied slots, fixes the laps of a timed race from the leader, and once each rider is done
// copies the standings into final_order, adds the cut-track penalties and sorts again. From then
// on results_final makes it return at once until a reset clears the flag. Gate times come from the
// riders, where -1 marks a missed gate; the penalties compare them with the averages that
// expected_section_time takes over race->order, so the order must be collected first.
const course& course_of(const race_state* race) { return race->world->track.timing; }

// The gate index of the line that ends lap m.
int64_t lap_line(const course& c, int64_t m) {
    // With first_lap_count 12 and normal_lap_count 10, lap 1 ends at gate 11 and lap 2 at gate 21;
    // gates count from 0.
    return (m - 1) * c.normal_lap_count + c.first_lap_count - 1;
}

// Gate -1 stands for the start of the race at tick 0, so a section may begin before the first
// gate. An index out of range gives -1, the same as a missed gate.
int tick_at(const rider* r, int64_t gate) {
    if (gate < -1 || gate > INT32_MAX)
        return -1;
    return gate == -1 ? 0 : rider_gate_tick(r, int(gate));
}

// The rider's time from gate a to gate b when it passed both and every gate between; -1 otherwise.
int section_ticks(const rider* r, int64_t a, int64_t b) {
    const int ta = tick_at(r, a), tb = tick_at(r, b);
    if (ta < 0 || tb < 0)
        return -1;
    // One missed gate inside the section rejects it, so a cut never enters the averages of
    // expected_section_time.
    for (int64_t j = a + 1; j < b; j++)
        if (tick_at(r, j) < 0)
            return -1;
    return tb - ta >= 0 ? tb - ta : -1;
}

// One entry per occupied slot, in slot order.
int collect(const race_state* race, race_order_entry* out) {
    int n = 0;
    for (int s = 0; s < race_slot_count; s++) {
        const rider* r = race->riders[s];
        if (!r)
            continue;
        const int gates = rider_gates_passed(r);
        // The tick is that of the last gate counted, or 0 when the rider has no gate yet or that
        // gate was missed.
        const int tick = gates > 0 ? rider_gate_tick(r, gates - 1) : 0;
        out[n++] = {s, gates, tick < 0 ? 0 : tick};
    }
    return n;
}

// The best lap of a rider: among laps 2.. the smallest non-zero time, the earlier on ties; 0 when none.
int best_lap(const rider* r, float* time) {
    const int laps = rider_laps_completed(r, nullptr);
    int best = 0;
    float best_time = 0.0f;
    // Lap 1 is left out because it covers first_lap_count gates from the start, not a normal lap,
    // and its time does not compare with the others.
    for (int lap = 2; lap <= laps; lap++) {
        const float t = rider_lap_time(r, lap);
        if (t != 0.0f && (best == 0 || t < best_time)) {
            best = lap;
            best_time = t;
        }
    }
    if (time)
        *time = best_time;
    return best;
}

// The timed race's laps: the half-way board at half the limit, the finishing lap at the limit.
void fix_timed_laps(race_state* race) {
    race_world* w = race->world;
    const course& c = course_of(race);
    const int now = w->race.current_tick;
    const int limit = race->clock.time_limit;
    // order[0] must exist and be freshly sorted; race_update_order returns before this call when
    // no slot is occupied.
    const int leader_laps = race_laps_of(race, race->order[0].gates);
    if (race->clock.marker_lap == lap_not_fixed && now >= limit / 2)
        race->clock.marker_lap = leader_laps + 1;
    if (now < limit)
        return;
    if (w->race.finishing_lap == lap_not_fixed) {
        // If the leader has 5 laps at the limit and clock.laps is 2, the finishing lap is 8: the
        // lap under way and two more.
        w->race.finishing_lap = leader_laps + race->clock.laps + 1;
        return;
    }
    // A gate time that arrives late (online) can show a lap completed before the limit.
    const int64_t l = int64_t(w->race.finishing_lap) - race->clock.laps - 1;
    // The line of the lap that was under way when the finishing lap was fixed. With finishing lap
    // 8 and 2 laps, l is 5 and this is the end of lap 6; a rider who crossed it before the limit
    // moves the finish to lap 9. One lap is added per call, and the next call tests the following
    // line.
    const int64_t line = l * c.normal_lap_count + c.first_lap_count - 1;
    for (int i = 0; i < race->order_count; i++) {
        const int t = tick_at(race->riders[race->order[i].slot], line);
        if (t > 0 && t < limit) {
            w->race.finishing_lap++;
            return;
        }
    }
}

bool rider_done(race_state* race, int slot) {
    rider* r = race->riders[slot];
    const bool finished = rider_finished(r) != 0;
    if (finished)
        return true;
    const race_online& o = race->online;
    // An online rider not heard from for a second counts as done, so a lost connection does not
    // hold up the results. The local rider must really finish.
    return o.active && slot != o.local_slot &&
           float(race->world->race.current_tick - o.last_state_tick[slot]) * tick_length >= 1.0f;
}

}  // namespace

// More gates come first, then the earlier tick, then the lower slot. The slot settles full ties,
// which heap_sort would otherwise leave in an order of its own, as it is not stable.
int compare_race_order(const void* pa, const void* pb) {
    const race_order_entry* a = static_cast<const race_order_entry*>(pa);
    const race_order_entry* b = static_cast<const race_order_entry*>(pb);
    if (a->gates != b->gates)
        return a->gates > b->gates ? -1 : 1;
    if (a->tick != b->tick)
        return a->tick < b->tick ? -1 : 1;
    return a->slot < b->slot ? -1 : a->slot > b->slot ? 1 : 0;
}

int race_laps_of(const race_state* race, int gates) {
    const course& c = course_of(race);
    // With a first lap of 12 gates and normal laps of 10, 11 gates give 0 laps, 12 to 21 give 1
    // and 22 give 2. A course without normal laps gives 0.
    if (gates < c.first_lap_count || c.normal_lap_count <= 0)
        return 0;
    return (gates - c.first_lap_count) / c.normal_lap_count + 1;
}

// The average ticks from gate a to gate b, first over each rider's own laps and then over the
// riders, so one who rode more laps weighs no more than another. Riders without a complete passage
// are left out.
int expected_section_time(const race_state* race, int a, int b) {
    const course& c = course_of(race);
    const int first = c.first_lap_count, normal = c.normal_lap_count;
    int64_t total = 0;
    int riders = 0;
    for (int i = 0; i < race->order_count; i++) {
        const rider* r = race->riders[race->order[i].slot];
        if (!r)
            continue;
        if (a < first || normal <= 0) {
            const int t = section_ticks(r, a, b);
            if (t >= 0) {
                total += t;
                riders++;
            }
            continue;
        }
        // Later laps fold onto the second lap, and every lap the rider rode counts.
        const int64_t a2 = first + (a - first) % normal, b2 = a2 + (int64_t(b) - a);
        int64_t sum = 0;
        int pairs = 0;
        for (int64_t k = 0; b2 + k * normal < rider_gates_passed(r); k++) {
            const int t = section_ticks(r, a2 + k * normal, b2 + k * normal);
            if (t >= 0) {
                sum += t;
                pairs++;
            }
        }
        if (pairs > 0) {
            total += sum / pairs;
            riders++;
        }
    }
    // When nobody rode the section cleanly, 60 seconds is taken.
    return riders > 0 ? int(total / riders) : int(60.0f / tick_length);
}

int race_cut_penalty(const race_state* race, int slot) {
    const rider* r = race->riders[slot];
    if (!r)
        return 0;
    int64_t penalty = 0;
    int missed = 0, last = 0;
    // Gates missed at the end cost nothing here, since a penalty is worked out when the next gate
    // is passed.
    for (int i = 0; i < rider_gates_passed(r); i++) {
        const int t = rider_gate_tick(r, i);
        if (t == -1) {
            missed++;
            continue;
        }
        if (missed > 0) {
            // If gate 4 was passed at tick 1000, 5 and 6 were missed and 7 was passed at 1100, the
            // section is 4 to 7 and took 100 ticks. Should 300 be expected, the penalty is 200
            // ticks plus one second's worth. Gates missed from the start give a section from -1,
            // matching last = 0.
            const int64_t e = expected_section_time(race, i - missed - 1, i) + int64_t(1.0f / tick_length);
            if (e > int64_t(t) - last)
                penalty += e - (int64_t(t) - last);
            missed = 0;
        }
        last = t;
    }
    return int(std::min<int64_t>(penalty, INT32_MAX / 2));
}

void race_update_order(race_state* race) {
    if (race->results_final)
        return;
    race_world* w = race->world;
    const course& c = course_of(race);
    race->order_count = collect(race, race->order);
    heap_sort(race->order, size_t(race->order_count), sizeof(race_order_entry), compare_race_order);
    w->race.leader = race->order_count > 0 ? race->riders[race->order[0].slot] : nullptr;
    if (race->order_count == 0)
        return;
    if (race->clock.time_limit > 0)
        fix_timed_laps(race);

    bool all_done = true;
    // rider_done stands first in the expression, so it is called for each rider even after one was
    // found not done.
    for (int i = 0; i < race->order_count; i++)
        all_done = rider_done(race, race->order[i].slot) && all_done;
    if (!all_done)
        return;

    race->final_count = collect(race, race->final_order);
    for (int i = 0; i < race->final_count; i++) {
        race_order_entry& e = race->final_order[i];
        const rider* r = race->riders[e.slot];
        int64_t penalty = race_cut_penalty(race, e.slot);
        // Each whole best lap inside the penalty costs a lap instead of its time.
        if (const int b = best_lap(r, nullptr)) {
            // best_lap gives lap 2 or later, so the line of lap b - 1 exists. The lb > 0 test
            // below also keeps the loop from running without end.
            const int64_t lb = int64_t(tick_at(r, lap_line(c, b))) - tick_at(r, lap_line(c, b - 1));
            if (lb > 0 && lb < penalty) {
                // A penalty of 2500 ticks with a best lap of 1000 takes two laps of gates and
                // leaves 500 ticks to add. Gates stop being taken once no more than the first
                // lap's are left; the rest then stays as time.
                do {
                    if (e.gates <= c.first_lap_count)
                        break;
                    penalty -= lb;
                    e.gates -= c.normal_lap_count;
                } while (lb < penalty);
            }
        }
        e.tick = int(std::min<int64_t>(int64_t(e.tick) + penalty, INT32_MAX));
    }
    heap_sort(race->final_order, size_t(race->final_count), sizeof(race_order_entry), compare_race_order);
    // Riders can be done by silence alone, so the file is written only if the winner actually
    // finished.
    if (rider_finished(race->riders[race->final_order[0].slot]))
        race_write_results(race);
    race->results_final = 1;
    if (race->hooks.series_record)
        race->hooks.series_record(race, race->hooks.user);
}

void update_race_order() {
    if (race_state* race = game_race())
        race_update_order(race);
}

// Builds a table of the finished riders in final order, then each one's gate times. The table's
// laps and total include the penalties; the gate times are the raw ones, counted from the gate
// drop.
std::string race_results_text(race_state* race) {
    const race_world* w = race->world;
    const course& c = course_of(race);
    const int drop = w->race.gate_drop_tick;
    std::string text;
    const long date = race->calendar_now ? long(race->calendar_now()) : 0L;
    text_append_printf(&text, "Time=%.2f|Laps=%d|Track=%s|Date=%ld\r\n", double(float(race->clock.time_limit) * tick_length),
           race->clock.laps, w->track.dir ? w->track.dir : "", date);
    text_append_printf(&text, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap", "Best Time");
    auto clock_text = [](int ms) {
        char b[32];
        // 83456 ms gives 1:23.456, the minutes padded to three places.
        snprintf(b, sizeof b, "%3d:%02d.%03d", ms / 60000, (ms / 1000) % 60, ms % 1000);
        return std::string(b);
    };
    for (int i = 0; i < race->final_count; i++) {
        const race_order_entry& e = race->final_order[i];
        rider* r = race->riders[e.slot];
        if (!r || !rider_finished(r))
            continue;
        const int total = int(float(e.tick - drop) * tick_length * 1000.0f);
        float best_time = 0.0f;
        const int best = best_lap(r, &best_time);
        text_append_printf(&text, "%4s | %12s | %4d | %s | ", rider_number(r), rider_bike_name(r), race_laps_of(race, e.gates),
               clock_text(total).c_str());
        text_append_printf(&text, "%4d | %s\r\n", best, clock_text(int(best_time * 1000.0f)).c_str());
    }
    for (int i = 0; i < race->final_count; i++) {
        const race_order_entry& e = race->final_order[i];
        rider* r = race->riders[e.slot];
        if (!r || !rider_finished(r))
            continue;
        const int gates = rider_gates_passed(r);
        text_append_printf(&text, "\r\n%d\r\n", gates);
        for (int g = 0; g < gates; g++) {
            const int t = rider_gate_tick(r, g);
            if (t == -1)
                text_append_printf(&text, "%8d", -1);
            else
                text_append_printf(&text, "%8.3f", double(float(t - drop) * tick_length));
            // The row breaks after each lap's last gate: after gates 11, 21 and 31 with a first
            // lap of 12 and normal laps of 10. An unfinished lap ends its row at the rider's last
            // gate.
            const bool lap_ends = g == c.first_lap_count - 1 ||
                                  (g >= c.first_lap_count && c.normal_lap_count > 0 &&
                                   (g - c.first_lap_count + 1) % c.normal_lap_count == 0);
            text += lap_ends || g == gates - 1 ? "\r\n" : " ";
        }
    }
    return text;
}

// Writes a temporary file and renames it over the old results, so a failed write leaves the
// earlier file as it was. Returns 1 on success, 0 after a console message.
int race_write_results(race_state* race) {
    const std::string text = race_results_text(race);
    const char* final_name = "@results.txt";
    const char* temporary = "@results.txt.tmp";
    data_stream* stream = data_open(temporary, "wb");
    bool ok = stream != nullptr;
    if (ok) {
        ok = data_write(stream, text.data(), int(text.size())) == int(text.size());
        // The stream is closed even after a short write, and a failing close counts as a failed
        // write, because buffered data may reach the disk only then.
        ok = data_close(stream) == 0 && ok;
        ok = ok && data_rename(temporary, final_name);
    }
    if (!ok) {
        // The half-written file is removed by its real path; the + 1 skips the '@' of the data
        // name.
        if (const char* home = data_folder(0))
            remove((std::string(home) + (temporary + 1)).c_str());
        console_printf("Can't write '%s'\n", final_name);
        return 0;
    }
    return 1;
}
