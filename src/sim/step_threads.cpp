// ODE's threaded calls on the job pool. A call posted from outside any call (ODE's world step
// posting one job per island thread) starts a lane; every call a lane's calls post, and every
// call they release, joins that lane. A lane runs on one thread from start to end, so the calls of
// one island never overlap; the world step's wait runs the lanes on the job pool.
#include "sim/step_threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include <ode/threading.h>

#include "platform/core.h"
#include "platform/jobs.h"

namespace {

std::atomic<int> thread_limit{0};

struct call_wait {
    std::atomic<int> done{0};
};

struct threaded_call {
    dThreadedCallFunction* fn;
    void* context;
    dcallindex_t index;
    // Before the start: the dependencies still to complete. From the start: 1 while the function
    // runs, plus the dependencies it added to itself; the call completes when it reaches 0.
    std::atomic<ptrdiff_t> pending;
    std::atomic<int> started;
    std::atomic<int> fault;
    threaded_call* dependent;
    call_wait* wait;
    int* summary_fault;
};

// Call records handed out in blocks and taken back all at once when their calls are done.
struct call_store {
    static constexpr size_t block = 256;
    std::vector<std::unique_ptr<threaded_call[]>> blocks;
    size_t used = 0;
    threaded_call* take() {
        if (used == blocks.size() * block)
            blocks.emplace_back(new threaded_call[block]);
        threaded_call* c = &blocks[used / block][used % block];
        used++;
        return c;
    }
    void clear() { used = 0; }
};

// One thread's state: the lane it runs (if any) and the calls it posted outside any lane.
struct thread_calls {
    bool in_lane = false;
    std::vector<threaded_call*> lane_ready;
    call_store lane_store;
    std::vector<threaded_call*> roots;  // ready, posted outside a lane
    call_store root_store;
};

thread_local thread_calls here;

void make_ready(threaded_call* c) {
    (here.in_lane ? here.lane_ready : here.roots).push_back(c);
}

void release(threaded_call* c);

void complete(threaded_call* c) {
    if (c->fault.load(std::memory_order_relaxed)) {
        if (c->summary_fault)
            *c->summary_fault = 1;
        if (c->dependent)
            c->dependent->fault.store(1, std::memory_order_relaxed);
    }
    if (c->wait)
        c->wait->done.store(1, std::memory_order_release);
    if (c->dependent)
        release(c->dependent);
}

void counted_down(threaded_call* c) {
    if (c->started.load(std::memory_order_acquire))
        complete(c);
    else
        make_ready(c);
}

void release(threaded_call* c) {
    if (c->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
        counted_down(c);
}

void run_call(threaded_call* c) {
    c->pending.store(1, std::memory_order_relaxed);
    c->started.store(1, std::memory_order_release);
    if (!c->fn(c->context, c->index, reinterpret_cast<dCallReleaseeID>(c)))
        c->fault.store(1, std::memory_order_relaxed);
    release(c);
}

void run_lane(int index, void* user) {
    threaded_call* start = (*static_cast<std::vector<threaded_call*>*>(user))[size_t(index)];
    here.in_lane = true;
    run_call(start);
    while (!here.lane_ready.empty()) {
        threaded_call* c = here.lane_ready.back();
        here.lane_ready.pop_back();
        run_call(c);
    }
    // Everything the lane posted has completed: a lane waits on nothing outside itself.
    here.lane_store.clear();
    here.in_lane = false;
}

// ---- the functions ODE calls ----

struct mutex_group {
    std::unique_ptr<std::mutex[]> mutexes;
};

dMutexGroupID alloc_mutex_group(dThreadingImplementationID, dmutexindex_t count, const char* const*) {
    mutex_group* g = new mutex_group;
    g->mutexes.reset(new std::mutex[count ? count : 1]);
    return reinterpret_cast<dMutexGroupID>(g);
}

void free_mutex_group(dThreadingImplementationID, dMutexGroupID group) {
    delete reinterpret_cast<mutex_group*>(group);
}

void lock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index) {
    reinterpret_cast<mutex_group*>(group)->mutexes[index].lock();
}

void unlock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t index) {
    reinterpret_cast<mutex_group*>(group)->mutexes[index].unlock();
}

dCallWaitID alloc_call_wait(dThreadingImplementationID) {
    return reinterpret_cast<dCallWaitID>(new call_wait);
}

void reset_call_wait(dThreadingImplementationID, dCallWaitID wait) {
    reinterpret_cast<call_wait*>(wait)->done.store(0, std::memory_order_relaxed);
}

void free_call_wait(dThreadingImplementationID, dCallWaitID wait) {
    delete reinterpret_cast<call_wait*>(wait);
}

void post_call(dThreadingImplementationID, int* out_summary_fault, dCallReleaseeID* out_post_releasee,
               ddependencycount_t dependencies_count, dCallReleaseeID dependent_releasee, dCallWaitID wait,
               dThreadedCallFunction* fn, void* context, dcallindex_t index, const char*) {
    threaded_call* c = (here.in_lane ? here.lane_store : here.root_store).take();
    c->fn = fn;
    c->context = context;
    c->index = index;
    c->pending.store(ptrdiff_t(dependencies_count), std::memory_order_relaxed);
    c->started.store(0, std::memory_order_relaxed);
    c->fault.store(0, std::memory_order_relaxed);
    c->dependent = reinterpret_cast<threaded_call*>(dependent_releasee);
    c->wait = reinterpret_cast<call_wait*>(wait);
    c->summary_fault = out_summary_fault;
    if (out_post_releasee)
        *out_post_releasee = reinterpret_cast<dCallReleaseeID>(c);
    if (dependencies_count == 0)
        make_ready(c);
}

void alter_call_dependencies_count(dThreadingImplementationID, dCallReleaseeID target, ddependencychange_t change) {
    threaded_call* c = reinterpret_cast<threaded_call*>(target);
    if (c->pending.fetch_add(change, std::memory_order_acq_rel) + change == 0)
        counted_down(c);
}

void wait_call(dThreadingImplementationID, int* out_wait_status, dCallWaitID wait, const dThreadedWaitTime*,
               const char*) {
    call_wait* w = reinterpret_cast<call_wait*>(wait);
    // Runs every lane this thread started, including any the lanes' ends make ready here.
    while (!here.roots.empty()) {
        std::vector<threaded_call*> lanes;
        lanes.swap(here.roots);
        job_pool_run(int(lanes.size()), run_lane, &lanes);
    }
    if (!w->done.load(std::memory_order_acquire)) {
        // Nothing is left to run, so nothing could complete the call: a fault of this code.
        log_printf("world step: a threaded call was waited for that can never complete\n");
        fprintf(stderr, "world step: a threaded call was waited for that can never complete\n");
        abort();
    }
    here.root_store.clear();
    if (out_wait_status)
        *out_wait_status = 1;
}

unsigned retrieve_thread_count(dThreadingImplementationID) {
    return unsigned(sim_threads());
}

int preallocate_resources_for_calls(dThreadingImplementationID, ddependencycount_t) {
    return 1;
}

constexpr dThreadingFunctionsInfo functions = {
    .struct_size = sizeof(dThreadingFunctionsInfo),
    .alloc_mutex_group = alloc_mutex_group,
    .free_mutex_group = free_mutex_group,
    .lock_group_mutex = lock_group_mutex,
    .unlock_group_mutex = unlock_group_mutex,
    .alloc_call_wait = alloc_call_wait,
    .reset_call_wait = reset_call_wait,
    .free_call_wait = free_call_wait,
    .post_call = post_call,
    .alter_call_dependencies_count = alter_call_dependencies_count,
    .wait_call = wait_call,
    .retrieve_thread_count = retrieve_thread_count,
    .preallocate_resources_for_calls = preallocate_resources_for_calls,
};

// ODE wants a non-NULL implementation handle beside the functions; the functions keep no state in it.
char implementation_tag;

}  // namespace

void sim_set_threads(int count) {
    thread_limit.store(count < 0 ? 0 : count, std::memory_order_relaxed);
}

int sim_threads() {
    const int limit = thread_limit.load(std::memory_order_relaxed);
    if (limit == 1)
        return 1;  // without starting the pool
    const int pool = job_pool_threads();
    return limit == 0 || limit > pool ? pool : limit;
}

void sim_threads_serve_world(dWorldID world) {
    dWorldSetStepThreadingImplementation(world, &functions,
                                         reinterpret_cast<dThreadingImplementationID>(&implementation_tag));
}
