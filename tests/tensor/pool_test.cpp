// The worker pool: chunking, inline runs, nesting, and results that do not depend on the
// number of workers. Also built alone under ThreadSanitizer (tensor_pool_tsan).
#include "tensor_internal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Restarts the pool with a forced worker count, and restores the default afterwards.
struct forced_pool {
    // The stop has to come first: a start on a running pool is ignored, so without it the worker
    // count left by the previous holder would stay.
    explicit forced_pool(int workers) {
        qvt::qt_pool_stop();
        qvt::pool_start_workers(workers);
    }
    // Also runs when a failed ASSERT returns early from a test, so a forced count never leaks into
    // the next test.
    ~forced_pool() {
        qvt::qt_pool_stop();
        qvt::qt_pool_start();
    }
};

// What a job was called with. threads[i] is the thread that ran ranges[i], a pairing that holds
// until a test sorts ranges; the tests that look at threads expect a single range and do not sort.
struct range_log {
    std::mutex mutex;
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::vector<std::thread::id> threads;
};

// Both vectors grow under one lock, so their entries stay paired. The end hi is exclusive, as in
// every range function here.
void log_range(void* ctx, int32_t lo, int32_t hi) {
    auto* log = static_cast<range_log*>(ctx);
    std::lock_guard<std::mutex> lock(log->mutex);
    log->ranges.emplace_back(lo, hi);
    log->threads.push_back(std::this_thread::get_id());
}

TEST(TensorPool, ChunksAreAsEqualAsIntegerDivisionAllows) {
    forced_pool pool(3);
    ASSERT_EQ(qvt::pool_workers(), 3);
    range_log log;
    qvt::qt_parallel_for(100, log_range, &log);
    // Workers log their chunks in whatever order they get to them, so the ranges are sorted by
    // start before being compared.
    std::sort(log.ranges.begin(), log.ranges.end());
    ASSERT_EQ(log.ranges.size(), 16u);  // min(100, 4 * 3 + 4)
    // The expected bounds are 100 * c / 16 rounded down: 6 for c = 1, 12 for c = 2 and 93 for c =
    // 15. Chunks therefore hold 6 or 7 indexes.
    EXPECT_EQ(log.ranges.front(), std::make_pair(0, 6));
    EXPECT_EQ(log.ranges[1], std::make_pair(6, 12));
    EXPECT_EQ(log.ranges.back(), std::make_pair(93, 100));
    // Together with the 0 at the front and the 100 at the back, this proves that the chunks leave
    // no gap and never overlap.
    for (size_t i = 1; i < log.ranges.size(); ++i)
        EXPECT_EQ(log.ranges[i].first, log.ranges[i - 1].second);
}

TEST(TensorPool, FewerIndexesThanChunksGiveOneIndexEach) {
    forced_pool pool(3);
    range_log log;
    // Three workers would allow 4 * 3 + 4 = 16 chunks, but 10 indexes fill only 10 of them, so no
    // empty chunk may be handed out.
    qvt::qt_parallel_for(10, log_range, &log);
    std::sort(log.ranges.begin(), log.ranges.end());
    ASSERT_EQ(log.ranges.size(), 10u);
    for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(log.ranges[i], std::make_pair(i, i + 1));
}

TEST(TensorPool, RunsInlineAsOneCall) {
    struct Case {
        int workers;
        int32_t n;
    };
    // No workers; a single index; and nothing at all for an empty range.
    for (const Case& c : {Case{0, 50}, Case{3, 1}, Case{3, 0}, Case{3, -4}}) {
        // Declared inside the loop, so each case gets its own pool, and the continue below still
        // runs its destructor.
        forced_pool pool(c.workers);
        range_log log;
        qvt::qt_parallel_for(c.n, log_range, &log);
        if (c.n <= 0) {
            EXPECT_TRUE(log.ranges.empty());
            continue;
        }
        ASSERT_EQ(log.ranges.size(), 1u) << c.workers << " workers, n " << c.n;
        EXPECT_EQ(log.ranges[0], std::make_pair(0, c.n));
        // The one call must come from the caller's own thread; a single chunk handed to a worker
        // would pass the range check above but fail here.
        EXPECT_EQ(log.threads[0], std::this_thread::get_id());
    }
}

// The counters are atomic because chunks of the outer job update them at the same time. The vector
// needs no lock, since each index writes only its own element.
struct nested_ctx {
    std::atomic<int> inner_calls{0};
    std::atomic<int> inline_ok{0};
    std::vector<int> out;
};

void nested_outer(void* p, int32_t lo, int32_t hi) {
    auto* ctx = static_cast<nested_ctx*>(p);
    for (int32_t i = lo; i < hi; ++i) {
        // A fresh log for each outer index, so it records this inner job alone and no other
        // thread's ranges.
        range_log log;
        qvt::qt_parallel_for(64, log_range, &log);
        // The inner job ran as one direct call on this very thread.
        if (log.ranges.size() == 1 && log.ranges[0] == std::make_pair(0, 64) &&
            log.threads[0] == std::this_thread::get_id())
            ctx->inline_ok.fetch_add(1);
        ctx->inner_calls.fetch_add(1);
        ctx->out[static_cast<size_t>(i)] = i * 3;
    }
}

TEST(TensorPool, NestedJobsRunInlineOnTheirThread) {
    forced_pool pool(4);
    nested_ctx ctx;
    ctx.out.assign(40, -1);
    qvt::qt_parallel_for(40, nested_outer, &ctx);
    // One inner job per outer index. Equal counts mean that not a single inner job was split or
    // moved to another thread.
    EXPECT_EQ(ctx.inner_calls.load(), 40);
    EXPECT_EQ(ctx.inline_ok.load(), 40);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(ctx.out[static_cast<size_t>(i)], i * 3);
}

struct sum_job {
    const std::vector<double>* in;
    std::vector<double>* out;
};

// Each output depends only on the input at the same index and nothing is summed across elements,
// so the way the range is split cannot change the rounding. That is what lets the tests compare
// doubles exactly.
void square_range(void* p, int32_t lo, int32_t hi) {
    auto* job = static_cast<sum_job*>(p);
    for (int32_t i = lo; i < hi; ++i) {
        double x = (*job->in)[static_cast<size_t>(i)];
        (*job->out)[static_cast<size_t>(i)] = x * x + 1.0 / (1.0 + x * x);
    }
}

TEST(TensorPool, RandomJobsGiveTheSameResultsWithAnyWorkerCount) {
    // The fixed seed makes the 40 jobs the same on every run; their lengths go from 1 to 5000.
    std::mt19937 gen(7);
    std::vector<std::vector<double>> inputs;
    for (int j = 0; j < 40; ++j) {
        std::vector<double> v(static_cast<size_t>(gen() % 5000 + 1));
        for (double& x : v) x = std::uniform_real_distribution<double>(-9, 9)(gen);
        inputs.push_back(std::move(v));
    }
    std::vector<std::vector<double>> expected;
    for (const auto& v : inputs) {
        std::vector<double> out(v.size());
        sum_job job = {&v, &out};
        // One direct call over the whole range, without the pool, gives the reference.
        square_range(&job, 0, static_cast<int32_t>(v.size()));
        expected.push_back(out);
    }
    for (int workers : {0, 1, 2, 3, 7, 32, 40}) {
        forced_pool pool(workers);
        // The pool caps the count at 32, so asking for 40 gives 32.
        EXPECT_EQ(qvt::pool_workers(), std::min(workers, 32));
        for (size_t j = 0; j < inputs.size(); ++j) {
            // No result can be below 1, so an element that no chunk wrote still shows its -1.
            std::vector<double> out(inputs[j].size(), -1);
            sum_job job = {&inputs[j], &out};
            qvt::qt_parallel_for(static_cast<int32_t>(out.size()), square_range, &job);
            ASSERT_EQ(out, expected[j]) << workers << " workers, job " << j;
        }
    }
}

// The tag says which function the job belongs to: 1 for mark_a, 2 for mark_b. A mismatch is
// counted in wrong, which outlives the rounds.
struct tagged_job {
    int tag;
    std::vector<std::atomic<int>>* hits;
    std::atomic<int>* wrong;
};

void mark_a(void* p, int32_t lo, int32_t hi) {
    auto* job = static_cast<tagged_job*>(p);
    if (job->tag != 1) job->wrong->fetch_add(1);
    for (int32_t i = lo; i < hi; ++i) (*job->hits)[size_t(i)].fetch_add(1);
}

// Adds 10 where mark_a adds 1, so a hit count tells a repeated index (2 or 20) from one run by the
// other function.
void mark_b(void* p, int32_t lo, int32_t hi) {
    auto* job = static_cast<tagged_job*>(p);
    if (job->tag != 2) job->wrong->fetch_add(1);
    for (int32_t i = lo; i < hi; ++i) (*job->hits)[size_t(i)].fetch_add(10);
}

// Thousands of short jobs back to back: a worker that wakes late never runs a chunk of one
// job with another job's function or context, and every index runs exactly once.
TEST(TensorPool, BackToBackJobsNeverMixUp) {
    forced_pool pool(5);
    std::atomic<int> wrong{0};
    std::mt19937 gen(3);
    for (int round = 0; round < 3000; ++round) {
        int32_t n = static_cast<int32_t>(gen() % 64 + 1);
        // The counters live for one round only, so a chunk still running after the call returned
        // would touch freed memory.
        std::vector<std::atomic<int>> hits(static_cast<size_t>(n));
        bool first = round % 2 == 0;
        tagged_job job = {first ? 1 : 2, &hits, &wrong};
        // The function alternates every 2 rounds and the entry point every 3, so each function
        // meets each entry point within 6 rounds.
        if (round % 3 == 0)
            qvt::pool_run(n, n, first ? mark_a : mark_b, &job);
        else
            qvt::qt_parallel_for(n, first ? mark_a : mark_b, &job);
        for (int32_t i = 0; i < n; ++i)
            ASSERT_EQ(hits[size_t(i)].load(), first ? 1 : 10) << "round " << round;
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(TensorPool, SecondStartChangesNothing) {
    forced_pool pool(2);
    qvt::qt_pool_start();
    qvt::pool_start_workers(5);
    EXPECT_EQ(qvt::pool_workers(), 2);
}

TEST(TensorPool, StopAndRestartKeepsWorking) {
    for (int round = 0; round < 5; ++round) {
        // The counts go 1, 2, 3, 1, 2, with a stop and a start at both ends of each round.
        forced_pool pool(round % 3 + 1);
        std::vector<double> in(1000, 2.0), out(1000, 0.0);
        sum_job job = {&in, &out};
        qvt::qt_parallel_for(1000, square_range, &job);
        double want = 2.0 * 2.0 + 1.0 / (1.0 + 2.0 * 2.0);
        for (double x : out) ASSERT_EQ(x, want);
    }
}

// Two threads starting jobs at once: the second finds the pool busy and runs its range
// itself instead of overwriting the first one's job.
TEST(TensorPool, ConcurrentCallersBothGetTheirResults) {
    forced_pool pool(3);
    std::atomic<int> failures{0};
    // One caller squares 1 to 200 and the other 5000 to 5199. The inputs never coincide, so a
    // range run with the other caller's job gives a wrong number.
    auto caller = [&](double base) {
        for (int round = 0; round < 200; ++round) {
            std::vector<double> in(777, base + round), out(777, 0.0);
            sum_job job = {&in, &out};
            qvt::qt_parallel_for(777, square_range, &job);
            double x = base + round, want = x * x + 1.0 / (1.0 + x * x);
            for (double y : out)
                if (y != want) failures.fetch_add(1);
        }
    };
    std::thread a(caller, 1.0), b(caller, 5000.0);
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
