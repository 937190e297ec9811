#include "platform/jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Each case runs on a pool of its own size: none (every job in turn on the caller), one worker,
// and several.
struct job_pool_sizes : testing::TestWithParam<int> {
    void SetUp() override {
        job_pool_stop();
        ASSERT_EQ(job_pool_start(GetParam()), GetParam());
    }
    void TearDown() override { job_pool_stop(); }
};

INSTANTIATE_TEST_SUITE_P(workers, job_pool_sizes, testing::Values(0, 1, 3));

// Counts per index, so that a skipped or repeated index shows.
struct tally {
    std::unique_ptr<std::atomic<int>[]> runs;
    int count;
    explicit tally(int n) : runs(new std::atomic<int>[size_t(n > 0 ? n : 1)]), count(n) {
        for (int i = 0; i < n; i++)
            runs[size_t(i)] = 0;
    }
    void expect_each_once() const {
        for (int i = 0; i < count; i++)
            ASSERT_EQ(runs[size_t(i)].load(), 1) << "index " << i << " of " << count;
    }
};

TEST_P(job_pool_sizes, every_index_runs_once_before_the_loop_returns) {
    for (int count : {0, 1, 2, 5, 64, 10000}) {
        tally t(count);
        job_pool_run(count, [&](int i) { t.runs[size_t(i)]++; });
        t.expect_each_once();
    }
    // The plain function form hands the user pointer through.
    tally t(100);
    job_pool_run(100, [](int i, void* user) { static_cast<tally*>(user)->runs[size_t(i)]++; }, &t);
    t.expect_each_once();
}

TEST_P(job_pool_sizes, loops_nest_inside_loops_and_tasks) {
    constexpr int outer = 12, inner = 300;
    tally t(outer * inner);
    const auto nested = [&] {
        job_pool_run(outer, [&](int o) { job_pool_run(inner, [&](int i) { t.runs[size_t(o * inner + i)]++; }); });
    };
    nested();
    t.expect_each_once();
    // The same from a background task, while the caller runs a loop of its own.
    tally again(outer * inner), beside(1000);
    auto task = [&] {
        job_pool_run(outer, [&](int o) { job_pool_run(inner, [&](int i) { again.runs[size_t(o * inner + i)]++; }); });
    };
    job_handle handle;
    job_start(&handle, task);
    job_pool_run(1000, [&](int i) { beside.runs[size_t(i)]++; });
    job_wait(&handle);
    again.expect_each_once();
    beside.expect_each_once();
}

TEST_P(job_pool_sizes, many_small_loops_add_up) {
    // Short loops one after another: each must see every write of the one before.
    std::vector<int> values(3, 0);
    for (int round = 0; round < 20000; round++)
        job_pool_run(3, [&](int i) { values[size_t(i)] += i + 1; });
    EXPECT_EQ(values, (std::vector<int>{20000, 40000, 60000}));
}

TEST_P(job_pool_sizes, a_task_has_run_when_its_wait_returns) {
    std::vector<int> written(50000, 0);
    auto fill = [&] {
        for (size_t k = 0; k < written.size(); k++)
            written[k] = int(k);
    };
    job_handle handle;
    job_start(&handle, fill);
    job_wait(&handle);
    for (size_t k = 0; k < written.size(); k += 997)
        ASSERT_EQ(written[k], int(k));
    // An idle handle waits for nothing, and may start again; its destructor waits too.
    job_wait(&handle);
    int second = 0;
    {
        job_handle scoped;
        auto bump = [&] { second = 7; };
        job_start(&scoped, bump);
    }
    EXPECT_EQ(second, 7);
}

TEST(job_pool, a_task_no_worker_takes_runs_on_its_waiter) {
    job_pool_stop();
    ASSERT_EQ(job_pool_start(1), 1);
    // The one worker is held by a first task until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, holding = false;
    auto hold = [&] {
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    job_handle held;
    job_start(&held, hold);
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    std::thread::id ran_on;
    auto second = [&] { ran_on = std::this_thread::get_id(); };
    job_handle queued;
    job_start(&queued, second);
    job_wait(&queued);  // would never return if it waited for the held worker
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    // A loop started now is done by the caller alone.
    tally t(40);
    job_pool_run(40, [&](int i) { t.runs[size_t(i)]++; });
    t.expect_each_once();
    {
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    job_wait(&held);
    job_pool_stop();
}

TEST(job_pool, size_is_fixed_once_made) {
    job_pool_stop();
    EXPECT_EQ(job_pool_workers(), 0);
    const int automatic = job_pool_start(job_workers_auto);
    EXPECT_GE(automatic, 1);
    EXPECT_LE(automatic, job_workers_default_max);
    EXPECT_EQ(job_pool_start(5), automatic);
    job_pool_stop();
    EXPECT_EQ(job_pool_start(job_workers_limit + 100), job_workers_limit);
    job_pool_stop();
    // The first loop makes the pool when nothing has.
    job_pool_run(2, [](int) {});
    EXPECT_EQ(job_pool_workers(), automatic);
    job_pool_stop();
}

}  // namespace

namespace {

// Loops started from two threads at the same time (the tick's and a loader's) both complete,
// each index once.
void count_index(int index, void* user) {
    (*static_cast<std::vector<std::atomic<int>>*>(user))[size_t(index)]++;
}
bool each_once(const std::vector<std::atomic<int>>& calls) {
    for (const std::atomic<int>& c : calls)
        if (c.load() != 1)
            return false;
    return true;
}

TEST(job_pool, loops_from_two_threads_at_once_complete) {
    EXPECT_GE(job_pool_threads(), 1);
    std::vector<std::atomic<int>> a(5000), b(5000);
    std::thread other([&] {
        for (int k = 0; k < 20; k++) {
            std::vector<std::atomic<int>> c(250);
            job_pool_run(250, count_index, &c);
            EXPECT_TRUE(each_once(c));
        }
        job_pool_run(5000, count_index, &b);
    });
    job_pool_run(5000, count_index, &a);
    other.join();
    EXPECT_TRUE(each_once(a));
    EXPECT_TRUE(each_once(b));
}

}  // namespace
