// Lap planning: which learned lines chain into a good ride. A line gets a cost from its runs,
// failures and times; a line of one section may be followed by a line of the next when the next
// starts on the arc the first ends on at a reachable speed; a dynamic programme finds the
// cheapest chains. The race reset plans a best first lap and a best repeating normal lap per cost
// type into the course's line plan; the auto pilot scores its choices with the same programme.
#pragma once

#include <cstdint>
#include <vector>

#include "track/course.h"

// Cost types: 0-2 lap plans (0 and 1 need more than 4 runs, 2 any run), 3 counts only.
inline constexpr int plan_cost_types = 4;
// The cost of a line a type cannot rate, and the total of a chain that cannot be ridden.
inline constexpr int32_t plan_no_cost = 1000000;
inline constexpr int32_t plan_no_chain = 100000000;
// A predecessor byte meaning "none".
inline constexpr uint8_t plan_no_line = lines_per_block;
// Sections the auto pilot looks ahead when it scores a pick.
inline constexpr int plan_lookahead_sections = 8;

// What plan_line_costs fills: totals[start][arrival] and one 45 x 45 predecessor layer per
// section after the first (layer l, start r, line b at index (l * 45 + r) * 45 + b).
struct plan_chains {
    int32_t totals[lines_per_block][lines_per_block];
    std::vector<uint8_t> predecessors;
};

// The cost of a line under a cost type (0..3).
int32_t plan_line_cost(const recorded_line& line, int type);
// The centre of the circle through a, b and c in x and z (y from a); a point 1e6 ft away along
// the perpendicular of ab when they are collinear.
void circle_center_3pt(float out[3], const line_point& a, const line_point& b, const line_point& c);
// True when line b (of the next section) can follow line a: b starts on the arc through a's last
// three points (within 2.5 ft), keeps along it, and at most 15 ft/s slower than a ends.
bool lines_follow(const recorded_line& a, const recorded_line& b);
// The chains through sections s0 .. s0 + count - 1 (count >= 1): totals[r][x] is the cheapest
// chain from line r of section s0 to line x of section s0 + count, x's own cost not counted.
void plan_line_costs(const course* c, plan_chains* out, int s0, int count, int type);
// Plans the normal lap, then the first lap into it, for one cost type (0..2) into the plan.
void plan_lap_lines(course* c, int type);
// The lap plans of cost types 0, 1 and 2 from the pool (at the race reset, after the lines load).
void analyze_lines(course* c);
// The planned line id of a block for a cost type (0..2); 0 when none or outside the plan.
int32_t line_plan_id(const course* c, int type, int block);
