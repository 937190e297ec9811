// The job pool's parallel-for: every index runs exactly once whoever calls, a run inside a job
// runs on the spot, and two threads may run at the same time.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/jobs.h"

namespace {

struct counts {
    std::vector<std::atomic<int>> calls;
    explicit counts(int n) : calls(size_t(n)) {}
    bool each_once() const {
        for (const std::atomic<int>& c : calls)
            if (c.load() != 1)
                return false;
        return true;
    }
};

void count_call(int index, void* user) {
    static_cast<counts*>(user)->calls[size_t(index)]++;
}

TEST(JobPool, EveryIndexRunsOnce) {
    EXPECT_GE(job_pool_threads(), 1);
    for (int n : {0, 1, 2, 7, 1000}) {
        counts c(n);
        job_pool_run(n, count_call, &c);
        EXPECT_TRUE(c.each_once()) << n;
    }
}

// Each outer job runs a whole inner run of its own.
void run_inner(int index, void* user) {
    job_pool_run(10, count_call, &(*static_cast<std::vector<counts>*>(user))[size_t(index)]);
}

TEST(JobPool, RunsInsideJobsAndFromTwoThreadsComplete) {
    std::vector<counts> inner;
    for (int k = 0; k < 8; k++)
        inner.emplace_back(10);
    job_pool_run(8, run_inner, &inner);
    for (const counts& c : inner)
        EXPECT_TRUE(c.each_once());

    counts a(5000), b(5000);
    std::thread other([&] {
        for (int k = 0; k < 20; k++) {
            counts c(250);
            job_pool_run(250, count_call, &c);
            EXPECT_TRUE(c.each_once());
        }
        job_pool_run(5000, count_call, &b);
    });
    job_pool_run(5000, count_call, &a);
    other.join();
    EXPECT_TRUE(a.each_once());
    EXPECT_TRUE(b.each_once());
}

}  // namespace
