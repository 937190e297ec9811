// The robot riders: the built-in roster of 80 riders (number plate, personality, bike, skins),
// its shuffled order made anew at every race reset, the picks a lineup asks for, and the
// personality names of the auto pilot.
#pragma once

#include <cstdint>

#include "sim/rider.h"

struct race_world;

// One robot of the roster; a NULL skin is the default.
struct robot_rider {
    const char* number;        // number plate text, unique, "2".."999"
    const char* personality;   // an auto pilot personality name
    const char* bike;          // a catalogue bike name (with "125" or "250" in it)
    const char* body_texture;  // riding gear
    const char* head_texture;  // helmet
    const char* bike_texture;  // bike graphics
    const char* wheel_texture;
};

inline constexpr int robot_roster_size = 80;
extern const robot_rider robot_roster[robot_roster_size];

// The auto pilot personalities by index; 0 "empty" means no auto pilot (a human).
inline constexpr int personality_count = 5;
extern const char* const personality_names[personality_count];
// The index 1..4 of the personality of that name (case-sensitive; "empty" is not chosen by
// name), 0 when there is none.
int personality_find(const char* name);

// The roster indices 0..79 put in one random cycle: for i = 79 down to 1, position i swaps with
// position j = (next output >> 16) mod i of w's twister.
void roster_shuffle(int order[robot_roster_size], race_world* w);
// The roster row for a robot of a slot kind at a position of the order: slot_robot takes the
// row there; slot_robot_125 and slot_robot_250 and slot_robot_plate + n search from the end of
// the order down to the position after it for a row with "125" or "250" in its bike name or the
// plate n, and swap the first found into the position (without one the row there is used).
int roster_take(int order[robot_roster_size], int position, int kind);
// Stores the index of the personality of that name (1..4, case-sensitive) in the rider; an
// unknown name (and "empty") logs "auto pilot personality '%s' not found" and stores 1.
void rider_set_personality(rider* r, const char* name);
