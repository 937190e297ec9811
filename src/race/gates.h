// Gate crossing, lap completion and line learning: once per tick after a rider's dynamics step,
// the front wheel is tested against the timing gates around the next one, a passed gate gets
// its tick, a lap line ends a lap and may finish the rider, the race order is rebuilt, and at
// timed gates the local human's ridden path is offered to the line pool while a robot's
// followed lines are credited with their times or charged with a failure.
#pragma once

#include "sim/rider.h"

struct race_state;

// Gates of the search around gates passed, in the order they are tried (-1 never: the gate just
// passed is not passed again).
inline constexpr int gate_search_offsets[5] = {-3, -2, 0, 1, 2};
// Ticks between two samples of a ridden path (0.25 s).
inline constexpr int path_sample_ticks = 32;

// The lap sequence entry of race gate index g (first lap, then the normal lap repeating).
int course_entry_of_gate(const course* c, int g);
// 1 when the lap sequence entry of gate g is timed.
int course_gate_timed(const course* c, int g);
// 1 when gate index g is the last gate of a lap (the lap line).
int course_gate_ends_lap(const course* c, int g);
// 1 when the rider's front wheel has passed gate index g: within the checkpoint's radius of its
// centre and on the side its direction points to (x and z only).
int rider_front_past_gate(const rider* r, int g);
// The timed gates ga < gb < gc = n found by walking back from gate index n over untimed
// entries; -1 where the start comes first.
void timed_gates_before(const course* c, int n, int* ga, int* gb);
// Where a robot is along its robot_line: the index of the point it last passed plus the
// fraction to the next (0 with no line).
float auto_pilot_line_progress(const rider* r);
// The per-tick gate, lap and learning step of a rider (nothing without checkpoints or once the
// rider has finished).
void rider_gates_and_lines_step(race_state* race, rider* r);
