// The job pool: one fixed set of worker threads, made once, for all parallel work. A parallel
// loop shares its indices out among the workers and the calling thread, which takes part, so
// loops nest and a loop started on a worker never waits for a free one. A background task runs
// on a worker while its starter goes on; waiting for it runs it on the waiter when no worker has
// taken it yet. Where no thread can be made everything runs on the calling thread in turn.
// A worker that has just worked watches for more for a moment instead of sleeping, so loops that
// come close together (a tick's) find their workers awake.
#pragma once

struct job_pool;

// Asks job_pool_start for "[threads:N]" in VEXO_OPTIONS less the caller's thread (1 gives no
// workers), else the hardware's threads less the caller's, at least 1 and at most
// job_workers_default_max.
inline constexpr int job_workers_auto = -1;
inline constexpr int job_workers_default_max = 7;
// The most workers the pool ever makes.
inline constexpr int job_workers_limit = 64;

// Makes the workers when there are none yet: workers of them (capped at job_workers_limit; 0
// makes a pool that runs everything on the calling thread) or job_workers_auto. Threads the
// system refuses are done without. The first job that needs the pool makes it with
// job_workers_auto; later calls change nothing. Returns the worker count.
int job_pool_start(int workers);

// Ends the workers after the tasks waiting for one have run; the next job makes them again.
// Only while no job is running.
void job_pool_stop();

// The workers the pool has (0 until it is made, and when no thread could be made).
int job_pool_workers();
// The threads a run can use at once: the workers (the pool made if need be) and the calling
// thread; at least 1.
int job_pool_threads();

// Runs fn(index, user) once for each index 0..count-1, spread over the workers and the calling
// thread, and returns once every call has returned. The calls' order is not fixed: each must
// write only what its index owns.
void job_pool_run(int count, void (*fn)(int index, void* user), void* user);

// The same with a callable body(index), borrowed for the call.
template <typename F>
void job_pool_run(int count, const F& body) {
    job_pool_run(
        count, [](int index, void* user) { (*static_cast<const F*>(user))(index); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// One background task. The pool links it into its queue, so it stays where it was started; its
// destructor waits for the task, so nothing the task uses goes away under it.
struct job_handle {
    void (*fn)(void* user) = nullptr;
    void* user = nullptr;
    int state = 0;                        // the pool's, under its lock
    job_pool* pool = nullptr;             // the pool it is queued in, NULL when none
    job_handle() = default;
    job_handle(const job_handle&) = delete;
    job_handle& operator=(const job_handle&) = delete;
    ~job_handle();
};

// Starts fn(user) on a worker (on the calling thread at once when there is none); the handle
// must be idle (never started, or waited for).
void job_start(job_handle* handle, void (*fn)(void* user), void* user);

// The same with a callable body(), borrowed until the task is waited for.
template <typename F>
void job_start(job_handle* handle, const F& body) {
    job_start(
        handle, [](void* user) { (*static_cast<const F*>(user))(); },
        const_cast<void*>(static_cast<const void*>(&body)));
}

// Returns once the handle's task has run (at once for an idle handle), running it here when no
// worker has taken it; the handle is idle afterwards.
void job_wait(job_handle* handle);
