// The job pool: workers started on first use, one per core beside the caller's. A run takes only
// the workers it has work for; a worker that helped watches for the next run for a moment (a
// tick's runs come a few hundred microseconds apart) before it sleeps.
#include "platform/jobs.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace {

// How long an idle worker watches for the next run before it sleeps.
constexpr auto idle_spin = std::chrono::microseconds(300);

struct pool_run {
    void (*fn)(int index, void* user);
    void* user;
    int count;
    std::atomic<int> next{0};  // the next index to hand out
    std::atomic<int> done{0};  // calls that have returned
    int places = 0;            // workers still wanted, under the pool's lock
};

struct job_pool {
    std::mutex lock;
    std::condition_variable wake;      // workers: a new run
    std::condition_variable released;  // the caller: the last worker let go of the run
    pool_run* current = nullptr;       // under lock
    int holders = 0;                   // workers inside current, under lock
    int sleepers = 0;                  // workers waiting on wake, under lock
    std::atomic<uint64_t> generation{0};
    std::mutex run_lock;               // one run at a time
    int workers = 0;
};

thread_local bool inside_job = false;

void work_on(pool_run* run) {
    for (;;) {
        const int i = run->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= run->count)
            return;
        run->fn(i, run->user);
        run->done.fetch_add(1, std::memory_order_release);
    }
}

void worker_main(job_pool* pool) {
    inside_job = true;
    uint64_t seen = 0;
    bool helped = false;
    for (;;) {
        if (helped) {
            const auto until = std::chrono::steady_clock::now() + idle_spin;
            while (pool->generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
        }
        std::unique_lock<std::mutex> held(pool->lock);
        pool->sleepers++;
        pool->wake.wait(held, [&] { return pool->generation.load(std::memory_order_relaxed) != seen; });
        pool->sleepers--;
        seen = pool->generation.load(std::memory_order_relaxed);
        pool_run* run = pool->current;
        helped = run && run->places > 0;
        if (!helped)
            continue;  // finished before this worker woke, or enough workers on it
        run->places--;
        pool->holders++;
        held.unlock();
        work_on(run);
        held.lock();
        if (--pool->holders == 0)
            pool->released.notify_one();
    }
}

job_pool* start_pool() {
    job_pool* pool = new job_pool;
    const unsigned cores = std::thread::hardware_concurrency();
    pool->workers = cores > 1 ? int(cores) - 1 : 0;
    // The workers live as long as the process; they hold no resources worth releasing at exit.
    for (int k = 0; k < pool->workers; k++)
        std::thread(worker_main, pool).detach();
    return pool;
}

job_pool* the_pool() {
    static job_pool* pool = start_pool();
    return pool;
}

}  // namespace

void job_pool_run(int count, void (*fn)(int index, void* user), void* user) {
    if (count <= 0)
        return;
    job_pool* pool = count > 1 && !inside_job ? the_pool() : nullptr;
    if (!pool || pool->workers == 0 || !pool->run_lock.try_lock()) {
        for (int i = 0; i < count; i++)
            fn(i, user);
        return;
    }
    pool_run run;
    run.fn = fn;
    run.user = user;
    run.count = count;
    run.places = count - 1 < pool->workers ? count - 1 : pool->workers;
    bool wake_sleepers;
    {
        std::lock_guard<std::mutex> held(pool->lock);
        pool->current = &run;
        pool->generation.fetch_add(1, std::memory_order_release);
        // The workers still watching take the places first; sleepers are woken (one call, which
        // costs the caller far less than one call per worker) only when those are too few.
        wake_sleepers = run.places > pool->workers - pool->sleepers;
    }
    if (wake_sleepers)
        pool->wake.notify_all();
    inside_job = true;
    work_on(&run);
    inside_job = false;
    while (run.done.load(std::memory_order_acquire) < count)
        std::this_thread::yield();
    {
        std::unique_lock<std::mutex> held(pool->lock);
        pool->released.wait(held, [&] { return pool->holders == 0; });
        pool->current = nullptr;
    }
    pool->run_lock.unlock();
}

int job_pool_threads() {
    return the_pool()->workers + 1;
}
