// The job pool: workers wait on one condition for a queued task or a loop with indices left. A
// worker that has just done some work watches for the next for a moment before it sleeps: the
// tick's loops come a few hundred microseconds apart, and waking a sleeping thread costs more
// than a short loop.
#include "platform/jobs.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/core.h"

namespace {

enum task_state { task_idle, task_queued, task_running };

// How long a worker that has worked watches for more before it sleeps.
constexpr auto watch_time = std::chrono::microseconds(300);
// How long the caller of a loop watches its last helpers finish before it sleeps on them.
constexpr auto finish_watch_time = std::chrono::microseconds(300);

// One parallel loop, on its caller's stack while the caller runs it.
struct job_loop {
    void (*fn)(int index, void* user);
    void* user;
    int count;
    std::atomic<int64_t> next{0};  // the next index to claim (each thread takes one past the end)
    std::atomic<int> helpers{0};   // workers inside the loop now (joined under the pool's lock)
    int helpers_max = 0;
};

}  // namespace

struct job_pool {
    std::mutex lock;
    std::condition_variable work;  // a task was queued, a loop opened, or the pool is stopping
    std::condition_variable done;  // a task finished, or a worker left a loop
    std::vector<std::thread> threads;
    std::deque<job_handle*> tasks;
    std::vector<job_loop*> loops;
    int idle = 0;                         // workers asleep on work (under lock)
    std::atomic<int> watching{0};         // workers watching for work without the lock
    std::atomic<uint64_t> generation{0};  // bumped (under lock) whenever there is new work
    bool stopping = false;
};

namespace {

std::mutex start_lock;                     // making and ending the pool
std::atomic<job_pool*> the_pool{nullptr};  // the one pool, made on first use

// Claims and runs indices until none is left.
void run_indices(job_loop* loop) {
    for (int64_t i; (i = loop->next.fetch_add(1, std::memory_order_relaxed)) < loop->count;)
        loop->fn(int(i), loop->user);
}

// A loop a worker may join: indices left and room for one more helper.
job_loop* open_loop(job_pool* p) {
    for (job_loop* loop : p->loops)
        if (loop->helpers.load(std::memory_order_relaxed) < loop->helpers_max &&
            loop->next.load(std::memory_order_relaxed) < loop->count)
            return loop;
    return nullptr;
}

// New work (a loop or a task) is published: under the lock, so that a worker that looks under the
// lock after it stops watching finds it.
void publish(job_pool* p) {
    p->generation.fetch_add(1, std::memory_order_release);
}

// Waits without the lock until the generation moves on from seen or until has passed.
void watch(job_pool* p, uint64_t seen, std::chrono::steady_clock::time_point until) {
    p->watching.fetch_add(1, std::memory_order_relaxed);
    while (p->generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    p->watching.fetch_sub(1, std::memory_order_relaxed);
}

void worker_main(job_pool* p) {
    std::unique_lock lock(p->lock);
    // Until when this worker watches for work instead of sleeping: set whenever it has worked.
    auto watch_until = std::chrono::steady_clock::time_point::min();
    for (;;) {
        // Tasks first: someone will wait for each, while every loop's caller works on it itself.
        if (!p->tasks.empty()) {
            job_handle* task = p->tasks.front();
            p->tasks.pop_front();
            task->state = task_running;
            lock.unlock();
            task->fn(task->user);
            lock.lock();
            task->state = task_idle;  // the waiter may free the handle from here on
            p->done.notify_all();
            watch_until = std::chrono::steady_clock::now() + watch_time;
            continue;
        }
        if (job_loop* loop = open_loop(p)) {
            loop->helpers.fetch_add(1, std::memory_order_relaxed);
            lock.unlock();
            run_indices(loop);
            // The caller may return (and the loop go) as soon as the count reaches 0; it watches
            // the count, or sleeps on done when it has watched too long.
            if (loop->helpers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                lock.lock();
                p->done.notify_all();
            } else {
                lock.lock();
            }
            watch_until = std::chrono::steady_clock::now() + watch_time;
            continue;
        }
        if (p->stopping)
            return;
        if (std::chrono::steady_clock::now() < watch_until) {
            const uint64_t seen = p->generation.load(std::memory_order_relaxed);
            lock.unlock();
            watch(p, seen, watch_until);
            lock.lock();
            continue;  // look again under the lock before sleeping
        }
        p->idle++;
        p->work.wait(lock);
        p->idle--;
    }
}

job_pool* pool_get() {
    if (job_pool* p = the_pool.load(std::memory_order_acquire))
        return p;
    job_pool_start(job_workers_auto);
    return the_pool.load(std::memory_order_acquire);
}

// The sleepers to wake for wanted workers, less those watching already. Under the lock.
int sleepers_for(job_pool* p, int wanted) {
    return std::min(p->idle, wanted - p->watching.load(std::memory_order_relaxed));
}

// Wakes that many sleepers: one call for several, which costs the caller far less than one call
// per worker (a few more may wake than are needed, and find nothing).
void wake(job_pool* p, int sleepers) {
    if (sleepers > 1)
        p->work.notify_all();
    else if (sleepers == 1)
        p->work.notify_one();
}

}  // namespace

int job_pool_start(int workers) {
    std::lock_guard guard(start_lock);
    if (job_pool* p = the_pool.load(std::memory_order_acquire))
        return int(p->threads.size());
    if (workers < 0) {
        const int asked = option_int("threads", 0);
        if (asked > 0) {
            workers = asked - 1;
        } else {
            const int hardware = int(std::thread::hardware_concurrency());
            workers = std::clamp(hardware - 1, 1, job_workers_default_max);
        }
    }
    workers = std::min(workers, job_workers_limit);
    job_pool* p = new job_pool;
    p->threads.reserve(size_t(workers));
    for (int k = 0; k < workers; k++) {
        try {
            p->threads.emplace_back(worker_main, p);
        } catch (const std::system_error&) {
            break;  // as many as the system gives
        }
    }
    the_pool.store(p, std::memory_order_release);
    return int(p->threads.size());
}

void job_pool_stop() {
    std::lock_guard guard(start_lock);
    job_pool* p = the_pool.exchange(nullptr, std::memory_order_acq_rel);
    if (!p)
        return;
    {
        std::lock_guard lock(p->lock);
        p->stopping = true;
        publish(p);
    }
    p->work.notify_all();
    for (std::thread& thread : p->threads)
        thread.join();
    delete p;
}

int job_pool_workers() {
    const job_pool* p = the_pool.load(std::memory_order_acquire);
    return p ? int(p->threads.size()) : 0;
}

int job_pool_threads() {
    const job_pool* p = pool_get();
    return p ? int(p->threads.size()) + 1 : 1;
}

void job_pool_run(int count, void (*fn)(int index, void* user), void* user) {
    if (count <= 0)
        return;
    job_pool* p = count > 1 ? pool_get() : nullptr;
    if (!p || p->threads.empty()) {
        for (int i = 0; i < count; i++)
            fn(i, user);
        return;
    }
    job_loop loop;
    loop.fn = fn;
    loop.user = user;
    loop.count = count;
    loop.helpers_max = std::min(count - 1, int(p->threads.size()));
    int sleepers;
    {
        std::lock_guard lock(p->lock);
        p->loops.push_back(&loop);
        publish(p);
        sleepers = sleepers_for(p, loop.helpers_max);
    }
    wake(p, sleepers);
    run_indices(&loop);
    // Every index is claimed: no worker joins from here on, and those inside finish theirs.
    {
        std::lock_guard lock(p->lock);
        p->loops.erase(std::find(p->loops.begin(), p->loops.end(), &loop));
    }
    if (loop.helpers.load(std::memory_order_acquire) == 0)
        return;
    const auto until = std::chrono::steady_clock::now() + finish_watch_time;
    while (loop.helpers.load(std::memory_order_acquire) != 0)
        if (std::chrono::steady_clock::now() >= until) {
            std::unique_lock lock(p->lock);
            p->done.wait(lock, [&] { return loop.helpers.load(std::memory_order_acquire) == 0; });
            return;
        } else {
            std::this_thread::yield();
        }
}

job_handle::~job_handle() { job_wait(this); }

void job_start(job_handle* handle, void (*fn)(void* user), void* user) {
    job_wait(handle);  // an idle handle stays as it is; a busy one is finished first
    handle->fn = fn;
    handle->user = user;
    job_pool* p = pool_get();
    if (!p || p->threads.empty()) {
        fn(user);
        return;
    }
    int sleepers;
    {
        std::lock_guard lock(p->lock);
        handle->pool = p;
        handle->state = task_queued;
        p->tasks.push_back(handle);
        publish(p);
        sleepers = sleepers_for(p, int(p->tasks.size()));
    }
    wake(p, sleepers);
}

void job_wait(job_handle* handle) {
    job_pool* p = handle->pool;
    if (!p)
        return;
    std::unique_lock lock(p->lock);
    if (handle->state == task_queued) {
        // No worker has taken it: it runs here rather than wait behind others' work.
        p->tasks.erase(std::find(p->tasks.begin(), p->tasks.end(), handle));
        handle->state = task_running;
        lock.unlock();
        handle->fn(handle->user);
        lock.lock();
        handle->state = task_idle;
    } else {
        p->done.wait(lock, [&] { return handle->state == task_idle; });
    }
    handle->pool = nullptr;
}
