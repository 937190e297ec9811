// The robot roster: one table of every robot rider, and the shuffle and picks of the race reset.
#include "race/roster.h"

#include <cstdio>
#include <cstring>

#include "platform/core.h"
#include "race/race.h"
#include "sim/world.h"

// Plates, personalities and bikes are the game's own; no skins exist for robots yet.
const robot_rider robot_roster[robot_roster_size] = {
    {"3", "orlen", "crf250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"7", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"9", "damsey", "kx250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"11", "orlen", "rmz250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"12", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
    {"14", "orlen", "yz250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"17", "kestle", "crf250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"19", "damsey", "rm125", nullptr, nullptr, nullptr, nullptr},
    {"21", "orlen", "kx250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"23", "kestle", "rmz250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"24", "orlen", "yz125", nullptr, nullptr, nullptr, nullptr},
    {"26", "kestle", "yz250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"28", "damsey", "crf250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"31", "orlen", "125sx", nullptr, nullptr, nullptr, nullptr},
    {"33", "kestle", "kx250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"35", "orlen", "rmz250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"38", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"41", "damsey", "yz250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"43", "orlen", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"44", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
    {"47", "orlen", "crf250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"49", "kestle", "kx250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"52", "damsey", "rm125", nullptr, nullptr, nullptr, nullptr},
    {"55", "orlen", "rmz250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"58", "kestle", "yz250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"61", "orlen", "yz125", nullptr, nullptr, nullptr, nullptr},
    {"63", "kestle", "crf250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"66", "damsey", "kx250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"69", "orlen", "125sx", nullptr, nullptr, nullptr, nullptr},
    {"71", "kestle", "rmz250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"72", "orlen", "yz250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"75", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"77", "damsey", "crf250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"81", "orlen", "kx250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"84", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
    {"88", "orlen", "rmz250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"91", "kestle", "yz250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"94", "damsey", "rm125", nullptr, nullptr, nullptr, nullptr},
    {"97", "orlen", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"99", "kestle", "crf250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"101", "orlen", "yz125", nullptr, nullptr, nullptr, nullptr},
    {"104", "kestle", "kx250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"110", "damsey", "rmz250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"111", "orlen", "125sx", nullptr, nullptr, nullptr, nullptr},
    {"114", "kestle", "yz250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"118", "orlen", "crf250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"121", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"125", "damsey", "kx250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"128", "orlen", "rmz250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"133", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
    {"137", "orlen", "yz250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"142", "kestle", "crf250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"147", "damsey", "rm125", nullptr, nullptr, nullptr, nullptr},
    {"150", "orlen", "kx250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"155", "kestle", "rmz250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"163", "orlen", "yz125", nullptr, nullptr, nullptr, nullptr},
    {"168", "kestle", "yz250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"171", "damsey", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"177", "orlen", "125sx", nullptr, nullptr, nullptr, nullptr},
    {"188", "kestle", "crf250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"193", "orlen", "kx250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"199", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"204", "damsey", "rmz250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"212", "orlen", "yz250f(2009)", nullptr, nullptr, nullptr, nullptr},
    {"222", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
    {"231", "orlen", "crf250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"247", "kestle", "kx250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"256", "damsey", "rm125", nullptr, nullptr, nullptr, nullptr},
    {"277", "orlen", "rmz250(2008)", nullptr, nullptr, nullptr, nullptr},
    {"301", "kestle", "yz250f(2008)", nullptr, nullptr, nullptr, nullptr},
    {"318", "orlen", "yz125", nullptr, nullptr, nullptr, nullptr},
    {"333", "kestle", "crf250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"360", "damsey", "kx250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"404", "orlen", "125sx", nullptr, nullptr, nullptr, nullptr},
    {"420", "kestle", "rmz250(2007)", nullptr, nullptr, nullptr, nullptr},
    {"451", "orlen", "yz250f(2007)", nullptr, nullptr, nullptr, nullptr},
    {"500", "kestle", "cr125", nullptr, nullptr, nullptr, nullptr},
    {"612", "damsey", "yz250f_se(2006)", nullptr, nullptr, nullptr, nullptr},
    {"777", "orlen", "crf250(2009)", nullptr, nullptr, nullptr, nullptr},
    {"909", "kestle", "kx125", nullptr, nullptr, nullptr, nullptr},
};

const char* const personality_names[personality_count] = {"empty", "orlen", "kestle", "damsey", "tester"};

void roster_shuffle(int order[robot_roster_size], race_world* w) {
    for (int i = 0; i < robot_roster_size; i++)
        order[i] = i;
    for (int i = robot_roster_size - 1; i >= 1; i--) {
        const int j = int((race_world_random(w) >> 16) % uint32_t(i));
        const int t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
}

int roster_take(int order[robot_roster_size], int position, int kind) {
    if (position < 0 || position >= robot_roster_size)
        return -1;
    char plate[16] = "";
    const char* wanted = nullptr;
    if (kind == slot_robot_125)
        wanted = "125";
    else if (kind == slot_robot_250)
        wanted = "250";
    else if (kind >= slot_robot_plate)
        snprintf(plate, sizeof plate, "%d", kind - slot_robot_plate);
    if (wanted || plate[0]) {
        for (int i = robot_roster_size - 1; i > position; i--) {
            const robot_rider& row = robot_roster[order[i]];
            const bool hit = wanted ? std::strstr(row.bike, wanted) != nullptr : std::strcmp(row.number, plate) == 0;
            if (hit) {
                const int t = order[i];
                order[i] = order[position];
                order[position] = t;
                break;
            }
        }
    }
    return order[position];
}

void rider_set_personality(rider* r, const char* name) {
    for (int i = 1; i < personality_count; i++)
        if (name && std::strcmp(name, personality_names[i]) == 0) {
            r->personality_index = i;
            return;
        }
    log_printf("auto pilot personality '%s' not found\n", name ? name : "");
    r->personality_index = 1;
}
