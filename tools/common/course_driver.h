// A simple driver that rides a race's course, for tests and tools (and the line teacher):
// it waits for the gate drop, then heads for the next timing gate and holds a target speed that
// it lowers for turns and before jumps (which it rolls), and walks the bike back when it is
// jammed against something; it sets the rider's controls once per tick like a player's input or
// the robots' auto pilot. A straight line from gate to gate would cut through the barriers at the
// corners, so the way to each gate is the shortest path over a grid of the ground that keeps
// clear of the track's objects and prefers the course's own surface (a distance field per
// gate, shared by every driver of a world). Not a racer: a steady lap for timing and learning.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/rider.h"

struct race_world;

// The distance fields of a world's course.
struct course_route {
    const race_world* world;
    float cell;                        // ft per grid cell
    int side;                          // cells per side
    std::vector<uint8_t> blocked;      // 1 where an object stands (with room for a bike)
    std::vector<uint8_t> off_course;   // 1 where the ground is not the course's surface
    std::vector<std::vector<float>> fields;  // per checkpoint: path length to passing it (made when needed)
};

// A driver's settings.
struct course_driver {
    course_route* route;        // the world's route (its fields are made as they are needed); NULL
                                // drives straight at the gates
    float cruise_speed;         // ft/s wanted where the way runs straight
    float roll_speed;           // ft/s jumps are rolled at
    float jump_rise;            // ft a steep rise must climb to be a jump's face (smaller ones, such
                                // as whoops, are ridden at speed); 0: any steep rise
    int cut_gate;               // a race gate index it heads past without passing, -1 none
    int stuck_ticks;            // ticks it has tried to ride on without moving
    int backing_ticks;          // ticks left of walking the bike back out of a jam
    float lateral_offset;       // 0 rides the way (the shortest); otherwise the line it rides, ft to
                                // the right (negative: left) of the middle of the course's surface
                                // across the way, kept clear of the surface's edges and objects
    float offset_now;           // the offset it rides now: it eases to lateral_offset once going
};

// The route of a world with a loaded track (objects and course as they are now).
course_route* course_route_make(const race_world* w);
void course_route_free(course_route* route);
// Path length (ft) from (x, z) to where a checkpoint counts as passed; huge when unreachable.
float course_route_distance(course_route* route, int checkpoint, float x, float z);
// The point ahead ft along the way from (x, z) to a checkpoint (downhill in its field).
void course_route_ahead(course_route* route, int checkpoint, float x, float z, float ahead, float out[2]);

// A driver at the given cruise speed on the route that cuts no gate and rides the way itself.
course_driver course_driver_make(course_route* route, float cruise_speed);
// How far (ft, at most reach) a rider may stand beside (x, z) toward the unit direction (dx, dz)
// and still be on the course's surface, clear of objects; 0 when (x, z) itself is not.
float course_route_room(const course_route* route, float x, float z, float dx, float dz, float reach);
// The gate index the driver heads for next (the cut gate skipped).
int course_driver_target_gate(const course_driver* d, const rider* r);
// Sets the rider's controls for this tick.
void course_driver_step(course_driver* d, rider* r);
