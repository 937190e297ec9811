// make_series OUTDIR: writes the game's points series, "rabbithill_cup.series": three rounds
// on rabbithill for the player and twelve numbered robots (two motos, two motos, a main),
// scored with the usual descending moto and round points. The text is fixed, so every run
// writes the same bytes.
#include <cstdio>
#include <string>
#include <vector>

#include "common/pack.h"

namespace {

// The robots' number plates; the race's robot roster has a rider for each.
const int plates[] = {3, 7, 11, 14, 22, 27, 33, 41, 56, 68, 72, 91};

// Points for places 1..40: 25, 22, 20, 18, 16, 15 and one less a place down to 1, then 0.
std::vector<int> moto_points() {
    std::vector<int> p = {25, 22, 20, 18, 16};
    for (int v = 15; v >= 1; v--)
        p.push_back(v);
    p.resize(40, 0);
    return p;
}

std::vector<int> doubled(const std::vector<int>& p) {
    std::vector<int> out;
    for (int v : p)
        out.push_back(2 * v);
    return out;
}

std::string row(const std::vector<int>& values) {
    std::string text;
    for (size_t i = 0; i < values.size(); i++)
        text += std::to_string(values[i]) + (i % 20 == 19 ? "\n" : " ");
    return text;
}

struct event {
    const char* name;
    int minutes, laps;
    bool ends_round;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: make_series OUTDIR\n");
        return 2;
    }
    const event events[] = {
        {"Round 1, Moto 1", 0, 3, false}, {"Round 1, Moto 2", 0, 3, true},
        {"Round 2, Moto 1", 5, 1, false}, {"Round 2, Moto 2", 5, 1, true},
        {"Round 3, Main Event", 0, 6, true},
    };
    const std::vector<int> moto = moto_points(), none(40, 0), round = doubled(moto);
    std::string text = "\"Rabbit Hill Cup\"\n";
    text += std::to_string(sizeof plates / sizeof plates[0]) + " Amateur\n";
    for (int plate : plates)
        text += std::to_string(plate) + " ";
    text += "\n" + std::to_string(sizeof events / sizeof events[0]) + "\n";
    for (const event& e : events) {
        text += std::string("\n\"") + e.name + "\" rabbithill " + std::to_string(e.minutes) + " " + std::to_string(e.laps) + "\n";
        text += row(moto);
        text += row(e.ends_round ? round : none);
    }
    std::string error;
    if (!write_output_file(std::string(argv[1]) + "/rabbithill_cup.series", text, &error)) {
        fprintf(stderr, "make_series: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
