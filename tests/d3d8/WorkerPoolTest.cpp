// The software rasterizer's pool of threads: every task runs once, and a task that throws (a
// buffer that cannot grow, say) ends the job with its exception on the caller's thread rather
// than the process.
#include "WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(WorkerPool, RunsEveryTaskOnceAtAnyThreadCount) {
    for (unsigned threads : {1u, 2u, 5u}) {
        WorkerPool pool(threads);
        for (unsigned count : {0u, 1u, 3u, 64u}) {
            std::vector<std::atomic<int>> runs(count);
            pool.Run(count, [&](unsigned i) { runs[i].fetch_add(1); });
            for (unsigned i = 0; i < count; ++i)
                EXPECT_EQ(runs[i].load(), 1)
                    << threads << " threads, task " << i << " of " << count;
        }
    }
}

TEST(WorkerPool, ATaskThatThrowsEndsTheJobOnTheCallersThread) {
    for (unsigned threads : {1u, 2u, 4u}) {
        WorkerPool pool(threads);
        const auto caller = std::this_thread::get_id();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::atomic<int> started{0}, finished{0};
        std::atomic<bool> thrown{false};
        EXPECT_THROW(pool.Run(64,
                              [&](unsigned i) {
                                  started.fetch_add(1);
                                  // With workers the exception comes from one of them: the
                                  // caller's tasks hold on until a worker has thrown.
                                  const bool worker = std::this_thread::get_id() != caller;
                                  if (worker || (threads == 1 && i == 3)) {
                                      finished.fetch_add(1);
                                      thrown = true;
                                      throw std::bad_alloc();
                                  }
                                  while (threads > 1 && !thrown &&
                                         std::chrono::steady_clock::now() < deadline)
                                      std::this_thread::yield();
                                  finished.fetch_add(1);
                              }),
                     std::bad_alloc)
            << threads << " threads";
        // Every task that started had returned when the exception reached the caller.
        EXPECT_EQ(started.load(), finished.load()) << threads << " threads";
        EXPECT_THROW(pool.Run(2, [](unsigned) { throw std::runtime_error("both"); }),
                     std::runtime_error);
        // The pool serves the next job.
        std::atomic<int> after{0};
        pool.Run(8, [&](unsigned) { after.fetch_add(1); });
        EXPECT_EQ(after.load(), 8) << threads << " threads";
    }
}
