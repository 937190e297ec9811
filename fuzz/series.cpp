// Feeds arbitrary bytes to the points-series reader: the input is a ".series" file, optionally
// followed by "\n#standings\n" and its standings file. A series it takes must be in bounds, its
// round positions a ranking of every rider, and an event recorded and saved must read back the
// same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "objects_folder.h"
#include "race/series.h"
#include "track/track.h"

namespace {

// Splits the input into a series file and its standings, loads them, records one made-up finishing
// order and compares the saved result with the state in memory. This check runs after the load,
// after the recording and after the reload, and aborts on a broken bound. In completed events with
// points for first place, the round positions must be a permutation: with three riders 2, 0, 1
// passes, while 2, 0, 2 aborts at the repeat.
void check(const series& s) {
    const int riders = s.robot_count + 1;
    if (s.robot_count < 0 || s.robot_count > series_robot_max || s.events.size() > size_t(series_event_max) ||
        s.completed < 0 || s.completed > int(s.events.size()))
        abort();
    for (size_t e = 0; e < s.events.size(); e++) {
        const series_event& ev = s.events[e];
        if (ev.track < 0 || ev.track >= int(track_folder_list.size()))
            abort();
        if (int(e) >= s.completed)
            continue;
        bool seen[series_rider_max] = {};
        for (int k = 0; k < riders; k++) {
            if (ev.finishing[k] < 0 || ev.finishing[k] > s.robot_count)
                abort();
            const int p = ev.round_positions[k];
            if (ev.round_points[0] == 0 ? p != -1 : (p < 0 || p >= riders || seen[p]))
                abort();
            if (p >= 0)
                seen[p] = true;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool listed = false;
    const std::string folder = fuzz_data_folder();
    if (!listed) {
        if (FILE* f = fopen((folder + "/t/terrain.hf").c_str(), "wb")) {
            fputs("a track", f);
            fclose(f);
        }
        data_reset_for_tests();
        track_list_build();
        listed = true;
    }
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string marker = "\n#standings\n";
    const size_t split = input.find(marker);
    // Without the marker split is npos, so substr takes the whole input as the series and the
    // standings stay empty.
    const std::string text = input.substr(0, split);
    const std::string standings = split == std::string::npos ? "" : input.substr(split + marker.size());
    fuzz_write_file("x.series", reinterpret_cast<const uint8_t*>(text.data()), text.size());
    fuzz_write_file("x.series_standings", reinterpret_cast<const uint8_t*>(standings.data()), standings.size());
    const std::string saved = folder + "/Ruttmore/x.series_standings";
    // Standings saved for an earlier input must not be there when this one loads.
    remove(saved.c_str());

    std::vector<series> list(1);
    if (!series_load("@x.series", &list[0]))
        return 0;
    check(list[0]);
    // The next event: the robots by plate in reverse, the player in the middle.
    const series& s = list[0];
    // Filled completely before order takes c_str() pointers into it, since growing the vector
    // could move the strings and leave those pointers dangling.
    std::vector<std::string> numbers;
    for (int k = s.robot_count - 1; k >= 0; k--)
        numbers.push_back(std::to_string(s.plates[k]));
    std::vector<series_finisher> order;
    for (size_t i = 0; i < numbers.size(); i++) {
        order.push_back({numbers[i].c_str(), 0, 0});
        // With four robots the player follows the one at index 2, giving robots 3, 2, 1, the
        // player, then robot 0.
        if (i == numbers.size() / 2)
            order.push_back({"1", 1, int(size & 1)});
    }
    series_counted counted = {0, s.completed};
    // Copied because s refers to list[0], which the recording changes.
    const int before = s.completed;
    const int recorded = series_record_event(&list, &counted, order.data(), int(order.size()));
    // One event is recorded if any was left, none if the series was already complete.
    if (recorded != (before < int(s.events.size())) || s.completed != before + recorded || counted.series != -1)
        abort();
    check(s);
    if (recorded) {
        series again;
        if (!series_load("@x.series", &again) || series_standings_text(&again) != series_standings_text(&s))
            abort();
        check(again);
    }
    remove(saved.c_str());
    return 0;
}
