// Points series: the series and standings files, round standings and recording an event.
#include "race/series.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/core.h"
#include "race/save_file.h"
#include "resources/util.h"
#include "track/track.h"

namespace {

// Reads series definitions and standings through a small text scanner, works out round placings
// and totals, and writes the standings back after a recorded event. Loading runs series_parse,
// series_read_standings and series_compute_rounds in that order; recording changes the finishing
// places and the completed count, then recomputes and saves. The completed count ties these
// together: events below it have results, so events are recorded strictly in order.
// series_standings only sums stored round positions, so the rounds must be recomputed after
// results change.
constexpr int text_limit = 1023;

void skip_space(data_stream* in) {
    while (std::isspace(data_peek(in)))
        data_getc(in);
}

// "%d" as the scanner reads it, but a number beyond lo..hi is refused rather than wrapped.
bool read_int(data_stream* in, long long lo, long long hi, int* out) {
    skip_space(in);
    bool negative = false;
    int c = data_peek(in);
    if (c == '-' || c == '+') {
        negative = c == '-';
        data_getc(in);
    }
    long long v = 0;
    int digits = 0;
    while ((c = data_peek(in)) >= '0' && c <= '9') {
        data_getc(in);
        // Past this limit further digits are consumed but not added, so v stays near 10^12 at most
        // and cannot overflow; the range check below then refuses it.
        if (v <= 100000000000LL)
            v = v * 10 + (c - '0');
        digits++;
    }
    if (!digits)
        return false;
    if (negative)
        v = -v;
    if (v < lo || v > hi)
        return false;
    *out = int(v);
    return true;
}

// A text in double quotes (the quotes not kept), or else one word; at most 1023 characters.
bool read_text(data_stream* in, std::string* out) {
    out->clear();
    skip_space(in);
    int c = data_peek(in);
    if (c < 0)
        return false;
    if (c == '"') {
        data_getc(in);
        // Reading past the closing quote leaves the stream at the next item. End of input before
        // that quote, an empty text or a 1024th character is a failure.
        while ((c = data_getc(in)) >= 0 && c != '"') {
            if (out->size() >= size_t(text_limit))
                return false;
            out->push_back(char(c));
        }
        return c == '"' && !out->empty();
    }
    while ((c = data_peek(in)) >= 0 && !std::isspace(c) && out->size() < size_t(text_limit)) {
        data_getc(in);
        out->push_back(char(c));
    }
    return !out->empty();
}

bool read_points(data_stream* in, int* points) {
    for (int i = 0; i < series_point_count; i++)
        if (!read_int(in, -series_points_max, series_points_max, &points[i]))
            return false;
    return true;
}

// How a rider's round is ranked: the higher total first, then the better place in this event,
// then the lower rider number.
bool ranks_before(long long total_a, int place_a, int a, long long total_b, int place_b, int b) {
    if (total_a != total_b)
        return total_a > total_b;
    if (place_a != place_b)
        return place_a < place_b;
    return a < b;
}

}  // namespace

// On failure *s stays partly filled, so the caller must drop it, as series_load_all does by not
// adding it to the list.
int series_parse(data_stream* in, series* s, std::string* why) {
    s->events.clear();
    s->completed = 0;
    if (!read_text(in, &s->title)) {
        *why = "no title";
        return 0;
    }
    std::string skill;
    if (!read_int(in, 0, series_robot_max, &s->robot_count) || !read_text(in, &skill)) {
        *why = "no robot count (0..39) and skill";
        return 0;
    }
    // The comparison is exact, so "novice" in lower case gives 2.
    s->skill = skill == "Novice" ? 0 : skill == "Amateur" ? 1 : 2;
    for (int i = 0; i < s->robot_count; i++) {
        if (!read_int(in, 0, series_plate_max, &s->plates[i])) {
            *why = "robot plate " + std::to_string(i + 1);
            return 0;
        }
    }
    int count = 0;
    if (!read_int(in, 0, series_event_max, &count)) {
        *why = "no event count (0.." + std::to_string(series_event_max) + ")";
        return 0;
    }
    // The count is already limited to 0..1000 here, and the earlier clear means that each event
    // starts from its default values.
    s->events.resize(size_t(count));
    for (int e = 0; e < count; e++) {
        series_event& ev = s->events[size_t(e)];
        std::string track;
        const std::string at = "event " + std::to_string(e + 1) + ": ";
        if (!read_text(in, &ev.name) || !read_text(in, &track)) {
            *why = at + "no name and track";
            return 0;
        }
        const track_entry* listed = track_dir_valid(track.c_str()) ? track_list_find(track.c_str()) : nullptr;
        if (!listed) {
            *why = at + "track " + track.substr(0, 100) + " is not one of the tracks";
            return 0;
        }
        // The index is the distance from the start of track_folder_list, so it holds only while
        // that list keeps its order.
        ev.track = int(listed - track_folder_list.data());
        if (!read_int(in, 0, series_minutes_max, &ev.minutes) || !read_int(in, 0, series_laps_max, &ev.laps)) {
            *why = at + "no minutes and laps";
            return 0;
        }
        if (!read_points(in, ev.moto_points) || !read_points(in, ev.round_points)) {
            *why = at + "not 40 moto points and 40 round points";
            return 0;
        }
        // Until results exist everyone shares the last place: with 5 robots each entry is 5, the
        // sixth place.
        std::fill(std::begin(ev.finishing), std::end(ev.finishing), s->robot_count);
        std::fill(std::begin(ev.round_positions), std::end(ev.round_positions), -1);
    }
    return 1;
}

int series_read_standings(series* s, data_stream* in) {
    s->completed = 0;
    const int riders = s->robot_count + 1;
    char line[2048];
    for (series_event& ev : s->events) {
        if (!data_gets(in, line, sizeof line))
            break;
        const char* p = line;
        int places[series_rider_max];
        int got = 0;
        for (; got < riders; got++) {
            while (*p == ' ' || *p == '\t' || *p == '\r')
                p++;
            char* end = nullptr;
            const long v = strtol(p, &end, 10);
            // A place outside the field would index past the points tables.
            if (end == p || v < 1 || v > riders)
                break;
            // Places are kept 0-based: with two robots the line "2 1 3" gives 1, 0, 2, so the
            // second robot won and the player came last.
            places[got] = int(v - 1);
            p = end;
        }
        // A bad line ends the reading instead of being skipped, because completed counts from the
        // first event and cannot express a gap. The event keeps its old places, as they are copied
        // only from a full line.
        if (got < riders)
            break;
        std::copy(places, places + riders, ev.finishing);
        s->completed++;
    }
    return s->completed;
}

std::string series_standings_text(const series* s) {
    std::string text;
    for (int e = 0; e < s->completed && e < int(s->events.size()); e++) {
        // Adds back the 1 that series_read_standings takes off, so places 1, 0, 2 are written as
        // "2 1 3 ".
        for (int k = 0; k <= s->robot_count; k++)
            text += std::to_string(s->events[size_t(e)].finishing[k] + 1) + " ";
        text += "\n";
    }
    return text;
}

void series_compute_rounds(series* s) {
    const int riders = s->robot_count + 1;
    // Moto points of the round in progress, carried from event to event. With 25 and 22 points for
    // the first two places, two riders who swap them over two motos both reach 47, and the winner
    // of the second moto ranks first.
    long long totals[series_rider_max] = {};
    for (size_t e = 0; e < s->events.size(); e++) {
        series_event& ev = s->events[e];
        std::fill(std::begin(ev.round_positions), std::end(ev.round_positions), -1);
        // Not a break: the later events still need their round positions set to -1.
        if (int(e) >= s->completed)
            continue;
        for (int k = 0; k < riders; k++)
            totals[k] += ev.moto_points[std::clamp(ev.finishing[k], 0, series_point_count - 1)];
        if (ev.round_points[0] == 0)
            continue;
        // Every rider ranked once, those without a point in the round too.
        bool ranked[series_rider_max] = {};
        // Each pass takes the best rider still unranked. There are as many passes as riders, so
        // one is left each time and best is a valid index after the inner loop.
        for (int place = 0; place < riders; place++) {
            int best = -1;
            for (int k = 0; k < riders; k++)
                if (!ranked[k] && (best < 0 || ranks_before(totals[k], ev.finishing[k], k, totals[best],
                                                            ev.finishing[best], best)))
                    best = k;
            ranked[best] = true;
            ev.round_positions[best] = place;
        }
        // Reached only after a round's last event, so the next round starts from zero.
        std::fill(std::begin(totals), std::end(totals), 0);
    }
}

int series_load(const char* data_name, series* s) {
    data_stream* in = data_open(data_name, "rb");
    if (!in)
        return 0;
    std::string why;
    const int ok = series_parse(in, s, &why);
    data_close(in);
    if (debug_level >= 1)
        log_printf("series %s (%s)%s%s\n", data_name, s->title.c_str(), ok ? "" : ": stopped at ", ok ? "" : why.c_str());
    if (!ok)
        return 0;
    if (debug_level >= 1)
        for (const series_event& ev : s->events)
            log_printf("  event %s (%s)\n", track_folder_list[size_t(ev.track)].folder.c_str(), ev.name.c_str());
    s->file = data_name;
    // This name no longer ends in ".series", so series_load_all passes standings files over.
    s->standings = s->file + "_standings";
    if (data_stream* st = data_open(s->standings.c_str(), "rb")) {
        series_read_standings(s, st);
        data_close(st);
    }
    series_compute_rounds(s);
    return 1;
}

int series_load_all(std::vector<series>* list) {
    list->clear();
    const char* const* names = data_file_names();
    const size_t suffix = strlen(".series");
    for (int i = 0; names && names[i]; i++) {
        const size_t length = strlen(names[i]);
        // The length test refuses a bare ".series" and keeps the comparison from starting before
        // the name.
        if (length <= suffix || strcmp(names[i] + length - suffix, ".series") != 0)
            continue;
        series s;
        if (series_load((std::string("@") + names[i]).c_str(), &s))
            list->push_back(std::move(s));
    }
    return int(list->size());
}

int series_record_event(std::vector<series>* list, series_counted* counted, const series_finisher* order, int count) {
    // Copied and cleared before any check, so a second call for the same race, such as at a reset
    // after the results were final, records nothing.
    const series_counted c = *counted;
    *counted = series_counted();
    if (c.series < 0 || c.series >= int(list->size()))
        return 0;
    series& s = (*list)[size_t(c.series)];
    // Only the next open event is accepted, which prevents a repeat or a gap; a negative event
    // fails too, since completed starts at 0 and grows.
    if (c.event != s.completed || c.event >= int(s.events.size()))
        return 0;
    series_event& ev = s.events[size_t(c.event)];
    const int n = s.robot_count;
    std::fill(std::begin(ev.finishing), std::end(ev.finishing), n);
    bool placed[series_rider_max] = {};
    int p = 0;
    // p is the next free place and moves only when a series rider takes it. For the order robot,
    // outsider, player, the robot gets 0 and the player 1.
    for (int i = 0; i < count && p <= n; i++) {
        const series_finisher& f = order[i];
        if (f.local) {
            // The player is never matched by plate, even when his number is a robot's.
            if (f.counts && !placed[n]) {
                ev.finishing[n] = p++;
                placed[n] = true;
            }
            continue;
        }
        for (int k = 0; k < n && f.number; k++) {
            // Plates are compared as text, so "07" does not match 7. If two robots share a plate,
            // the placed flag lets a second finisher with it match the other robot.
            if (!placed[k] && std::to_string(s.plates[k]) == f.number) {
                ev.finishing[k] = p++;
                placed[k] = true;
                break;
            }
        }
    }
    // Must come before the next two steps, as both the rounds and the standings text cover only
    // events below completed.
    s.completed++;
    series_compute_rounds(&s);
    std::string why;
    // A failed save leaves the results in memory and the event still counts as recorded. The text
    // holds all completed events, so a later successful save includes this one.
    if (!home_save(s.standings.c_str(), series_standings_text(&s), &why))
        console_printf("Can't save the series standings: %.900s", why.c_str());
    return 1;
}

void series_standings(const series* s, int totals[series_rider_max], int order[series_rider_max]) {
    const int riders = s->robot_count + 1;
    int last_place[series_rider_max];
    for (int k = 0; k < series_rider_max; k++) {
        totals[k] = 0;
        // Worse than any real place (0..39); it stays only while no round has been completed.
        last_place[k] = series_rider_max;
        order[k] = k;
    }
    for (int e = 0; e < s->completed && e < int(s->events.size()); e++) {
        const series_event& ev = s->events[size_t(e)];
        if (ev.round_points[0] == 0)
            continue;
        for (int k = 0; k < riders; k++) {
            const int place = std::clamp(ev.round_positions[k], 0, series_point_count - 1);
            totals[k] += ev.round_points[place];
            // Overwritten at each completed round, so the latest one decides ties.
            last_place[k] = ev.round_positions[k];
        }
    }
    // The order starts as ascending rider numbers and the sort is stable, so riders equal in both
    // total and last place keep that order.
    std::stable_sort(order, order + riders, [&](int a, int b) {
        if (totals[a] != totals[b])
            return totals[a] > totals[b];
        return last_place[a] < last_place[b];
    });
}
