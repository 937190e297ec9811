// The job pool: one fixed set of worker threads for all parallel work of the program. This is
// the blocking parallel-for alone (the simulation's tick uses it); background tasks come later.
#pragma once

// Calls fn(index, user) once for every index 0..count-1, spread over the pool's workers and the
// calling thread, and returns when every call has returned. Called from inside a job (or while
// another thread's run is under way) it makes the calls on the calling thread, in index order.
void job_pool_run(int count, void (*fn)(int index, void* user), void* user);

// The threads a run can use at once: the workers and the calling thread (at least 1).
int job_pool_threads();
