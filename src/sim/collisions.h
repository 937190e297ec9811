// The collision step's entry points: each rider against the ground and the track's statues, and
// pairs of riders against each other, with the crashes a hard hit starts, the mishaps the line
// learning hears of, and who is to blame when two riders touch. The geometry is the contacts'.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/rider.h"
#include "track/statue.h"

// Bits of a part mask: which of a rider's parts touched something.
enum rider_part_bits {
    part_frame = 1,
    part_front_wheel = 2,
    part_rear_wheel = 4,
    part_fork_upper = 8,
    part_fork_lower = 16,
    part_swingarm = 32,
    part_rider = 64
};

// Half the side of the square around a rider's frame searched for statues, ft.
inline constexpr float statue_search_reach = 6.0f;
// Frame speed² at and above which a rider counts as moving for the blame, (ft/s)².
inline constexpr float blame_moving_speed2 = 25.0f;

// Ground and statues of the rider's world for one simulated rider (the statues' contact ticks
// are written).
void rider_collide_world(rider* r);
// rider_collide_world writing nothing that the world's other riders use: the indices of the
// statues touched go to touched, ascending, in place of their contact ticks, and each statue is
// tested through a copy of its shape. With their contacts recorded (contact_record_on_thread),
// riders of one world may collide this way at the same time.
void rider_collide_world_alone(rider* r, std::vector<int32_t>* touched);
// Both tires and every part's shape against the world's ground; nonzero when any part touches it.
int rider_collide_ground(rider* r);
// The collision step of a replayed rider: nothing. Returns 0.
int rider_collide_remote(rider* r);
// Which of the rider's parts touch the placed shape (body may be NULL), as a part mask;
// penalty nonzero pushes with clamped forces instead of contact joints.
int rider_collide_shape(rider* r, shape_instance* s, dBodyID body, const float position[3],
                        const float rotation[9], int penalty);
// rider_collide_shape with contact joints, and a crash when the rider body hits it hard.
int rider_collide_statue(rider* r, shape_instance* s, dBodyID body, const float position[3],
                         const float rotation[9]);
// Contacts between two riders; the mask of b's parts that a touched.
int riders_collide(rider* a, rider* b);
// riders_collide with the riders' reaches (rider_reach) given, as they stay for a collision step.
int riders_collide_reaching(rider* a, rider* b, double reach_a, double reach_b);
// The radius about the frame's centre that holds every shape and tire of the rider (0 without a
// frame body).
double rider_reach(const rider* r);

// The statue indices in the grid cells within reach of (x, z), ascending and without repeats.
void statue_candidates(const statue_grid& grid, float extent, float x, float z, std::vector<int32_t>* out);
// The blame after a touched b: hits is the mask of a's parts that touched, result that of b's.
void riders_settle_blame(rider* a, rider* b, int hits, int result);
// Grip factor of the tires: 1, or less for an arcade bike that leans.
float rider_ground_friction_scale(const rider* r);
