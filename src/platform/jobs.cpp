// The job pool: workers wait on one condition for a queued task or a loop with indices left.
#include "platform/jobs.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

enum task_state { task_idle, task_queued, task_running };

// One parallel loop, on its caller's stack while the caller runs it.
struct job_loop {
    void (*fn)(int index, void* user);
    void* user;
    int count;
    std::atomic<int64_t> next{0};  // the next index to claim (each thread takes one past the end)
    int helpers = 0;           // workers inside the loop now (under the pool's lock)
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
    int idle = 0;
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
        if (loop->helpers < loop->helpers_max && loop->next.load(std::memory_order_relaxed) < loop->count)
            return loop;
    return nullptr;
}

void worker_main(job_pool* p) {
    std::unique_lock lock(p->lock);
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
            continue;
        }
        if (job_loop* loop = open_loop(p)) {
            loop->helpers++;
            lock.unlock();
            run_indices(loop);
            lock.lock();
            if (--loop->helpers == 0)
                p->done.notify_all();
            continue;
        }
        if (p->stopping)
            return;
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

}  // namespace

int job_pool_start(int workers) {
    std::lock_guard guard(start_lock);
    if (job_pool* p = the_pool.load(std::memory_order_acquire))
        return int(p->threads.size());
    if (workers < 0) {
        const int hardware = int(std::thread::hardware_concurrency());
        workers = std::clamp(hardware - 1, 1, job_workers_default_max);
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
    int wake;
    {
        std::lock_guard lock(p->lock);
        p->loops.push_back(&loop);
        wake = std::min(p->idle, loop.helpers_max);
    }
    for (int k = 0; k < wake; k++)
        p->work.notify_one();
    run_indices(&loop);
    // Every index is claimed: no worker joins from here on, and those inside finish theirs.
    std::unique_lock lock(p->lock);
    p->loops.erase(std::find(p->loops.begin(), p->loops.end(), &loop));
    p->done.wait(lock, [&] { return loop.helpers == 0; });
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
    {
        std::lock_guard lock(p->lock);
        handle->pool = p;
        handle->state = task_queued;
        p->tasks.push_back(handle);
    }
    p->work.notify_one();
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
