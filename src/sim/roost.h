// Thrown dirt ("roost"): a spinning or sliding tire throws particles by the roost types of the
// tile under it, and every particle digs its dirt out of the ground where it is thrown and puts
// it back where it lands, so roost wears ruts and piles into the track. The pool is a fixed
// array of particles on two lists; each particle keeps what its billboard shows (position, size,
// colour), and the renderer draws particle i with the track's roost billboard i.
#pragma once

#include <cstdint>

#include "sim/rider.h"
#include "track/terrain.h"
#include "track/track.h"

struct race_world;

// One thrown particle.
struct roost_particle {
    float position[3];
    float velocity[3];
    float size;               // the drawn height, ft; grows while it flies
    uint8_t color[4];         // r, g, b, a; each changes by its type's fade byte per tick
    uint8_t amount;           // dirt carried, 1/1020 of a dig unit
    uint8_t slot;             // roost slot 0..3 of its tile
    uint8_t tile;             // the tile whose roost type threw it
    uint8_t live;             // 1 while flying (its billboard shows), 0 on the free list
    int32_t next;             // next particle of its list, -1 at the end
};

// The particle pool of a race, with the two settings that shape the roost.
struct roost_pool {
    roost_particle particles[roost_particle_count];
    int32_t free_head;        // first free particle, -1 when none
    int32_t live_head;        // most recently thrown live particle, -1 when none
    int32_t live_count;
    int amount;               // roost density: 100 is one particle per wheel per tick at count 1
    float dig_scale;          // how much of its dirt a particle moves (the erosion setting, 0..1)
};

// Largest roost density.
inline constexpr int roost_amount_max = 1000;

// Every particle hidden and back on the free list (in index order); the settings stay.
void roost_pool_reset(roost_pool* pool);
// The byte a thrown amount is stored as: trunc(clamp(x, 0, 0.25) x 1020), 0..255.
int roost_amount_byte(float amount);
// A rider's roost for one tick: n = amount / 100 particles per slot, plus one with the chance
// of the rest, from the front wheel (spread pi/8) and the rear wheel (spread 2 pi). simulated is
// 0 for a replayed rider, whose wheel contacts are found here. Returns the particles thrown.
int emit_rider_roost(roost_pool* pool, rider* r, int simulated);
// One wheel's roost: up to max_count particles per roost slot of the tile under its contact.
int emit_wheel_roost(roost_pool* pool, rider* r, wheel_contact* wc, int simulated, int max_count, float spread);
// Takes a free particle: its place, motion, amount byte and type; digs its dirt out of the
// ground at its place. 1, or 0 (nothing done) when the pool is used up.
int roost_spawn(roost_pool* pool, terrain* ground, const float position[3], const float velocity[3], float amount,
                int tile, int slot);
// Moves every live particle one tick (drag, gravity, growth, fade); one that falls below the
// ground lands, puts its dirt back there and returns to the free list.
void roost_update(roost_pool* pool, race_world* w);
