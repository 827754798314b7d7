#include "platform/WorkerPool.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace ossel::platform {
namespace {

using namespace std::chrono_literals;

long ThreadId() { return static_cast<long>(::syscall(SYS_gettid)); }

TEST(WorkerPool, EveryItemOnceOnThreadsStartedOnlyOnce) {
  WorkerPool pool;
  std::mutex mutex;
  std::set<long> threads;  // every thread that took an item, over all the Runs
  const std::size_t counts[] = {0, 1, 2, 3, 16, 17, 200, 5, 128, 2, 1, 300};
  for (int round = 0; round < 20; ++round) {
    for (const std::size_t count : counts) {
      std::vector<std::atomic<int>> taken(count);
      pool.Run(count, [&](std::size_t i) {
        taken[i].fetch_add(1);
        const std::lock_guard<std::mutex> lock(mutex);
        threads.insert(ThreadId());
      });
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(taken[i].load(), 1) << "item " << i << " of " << count << ", round " << round;
      }
    }
  }
  // The calling thread and at most kMaxThreads - 1 of the pool's, the same ones each Run.
  EXPECT_LE(threads.size(), WorkerPool::kMaxThreads);
  EXPECT_EQ(pool.Threads(), WorkerPool::kMaxThreads - 1);
  EXPECT_TRUE(threads.count(ThreadId()) == 1);
}

TEST(WorkerPool, ItemsGoOnSideBySide) {
  WorkerPool pool;
  // Two Runs: the second with fewer items than the pool has threads, so that the
  // threads past its helpers sleep on and must not hold it up.
  for (const std::size_t count : {std::size_t{WorkerPool::kMaxThreads}, std::size_t{4}}) {
    std::atomic<std::size_t> arrived{0};
    std::atomic<bool> allMet{true};
    pool.Run(count, [&](std::size_t) {
      // Each item waits for all the others to have begun: only threads side by side pass.
      arrived.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
          allMet = false;
          return;
        }
        std::this_thread::sleep_for(100us);
      }
    });
    EXPECT_TRUE(allMet.load()) << count << " items";
  }
}

}  // namespace
}  // namespace ossel::platform
