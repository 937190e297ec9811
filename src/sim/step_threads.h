// The simulation's threads: how many the tick may use, and ODE's threading interface served from
// the job pool so that one world step steps its islands (a rider alone, or riders touching) side
// by side.
//
// ODE hands each island to one of its island threads and, in this version, also splits every
// island's own step across that many threads; the split links each body's constraint rows in
// whatever order the threads reach them, which changes the sums. Here every call that an island's
// step posts runs on the thread that runs the island, one after another, so each island is
// stepped with the arithmetic of a one-thread step: results are the same for every thread count.
#pragma once

#include <ode/ode.h>

// Limits the threads the simulation uses: 1 runs every tick on the calling thread alone, 0 (the
// default) lets it use all of the job pool's threads, N at most N of them.
void sim_set_threads(int count);
// The threads the simulation uses now: at least 1, at most the job pool's.
int sim_threads();
// Makes the ODE world step through the simulation's threads (once, before its first step).
void sim_threads_serve_world(dWorldID world);
