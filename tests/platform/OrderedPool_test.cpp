#include "platform/OrderedPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>

namespace ossel::platform {
namespace {

using namespace std::chrono_literals;

// Submits `count` pieces returning their numbers after a random pause of up to `pause`
// microseconds, taking whenever the pool is full, and checks every result in order.
void ExpectOrderKept(std::size_t threads, std::size_t bound, int count, int pause) {
  OrderedPool<int> pool(threads, bound);
  std::mt19937 random(static_cast<unsigned>(threads * 131 + bound));
  std::uniform_int_distribution<int> micros(0, pause);
  int next = 0;
  for (int i = 0; i < count; ++i) {
    if (pool.InFlight() == bound) {
      ASSERT_EQ(pool.Take(), next++);
    }
    const int wait = micros(random);
    pool.Submit([i, wait] {
      std::this_thread::sleep_for(std::chrono::microseconds(wait));
      return i;
    });
  }
  while (next < count) ASSERT_EQ(pool.Take(), next++) << threads << " threads, bound " << bound;
  EXPECT_EQ(pool.InFlight(), 0u);
}

TEST(OrderedPool, ResultsTakenInTheOrderSubmittedWhateverTheWorkTakes) {
  struct Case {
    std::size_t threads, bound;
    int count, pause;
  };
  const Case cases[] = {{1, 1, 50, 100},   {4, 1, 50, 100},  {4, 4, 400, 300},
                        {4, 16, 400, 300}, {8, 3, 400, 200}, {2, 64, 300, 50}};
  for (const Case& c : cases) ExpectOrderKept(c.threads, c.bound, c.count, c.pause);
}

// OldestDone answers for the oldest piece alone: a later piece done does not make it true.
TEST(OrderedPool, OldestDoneOnlyOnceTheOldestPieceIsDone) {
  OrderedPool<int> pool(2, 4);
  EXPECT_FALSE(pool.OldestDone());  // nothing in flight
  std::atomic<bool> release{false};
  std::atomic<bool> secondDone{false};
  pool.Submit([&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
    return 1;
  });
  pool.Submit([&] {
    secondDone.store(true);
    return 2;
  });
  while (!secondDone.load()) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(pool.OldestDone());
  release.store(true);
  while (!pool.OldestDone()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.Take(), 1);
  while (!pool.OldestDone()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.Take(), 2);
  EXPECT_FALSE(pool.OldestDone());
}

TEST(OrderedPool, SubmitWaitsWhileBoundPiecesAreInFlightAndThreadsRunSideBySide) {
  constexpr std::size_t kThreads = 3;
  constexpr std::size_t kBound = 5;
  constexpr int kCount = 200;
  OrderedPool<int> pool(kThreads, kBound);
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  std::atomic<std::size_t> mostInFlight{0};
  std::thread submitter([&] {
    for (int i = 0; i < kCount; ++i) {
      pool.Submit([&, i] {
        const int now = running.fetch_add(1) + 1;
        int most = mostRunning.load();
        while (now > most && !mostRunning.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(100us);
        running.fetch_sub(1);
        return i;
      });
      const std::size_t inFlight = pool.InFlight();
      std::size_t most = mostInFlight.load();
      while (inFlight > most && !mostInFlight.compare_exchange_weak(most, inFlight)) {
      }
    }
  });
  for (int i = 0; i < kCount; ++i) {
    if (i % 10 == 0) std::this_thread::sleep_for(2ms);  // a slow taker: the pool fills up
    ASSERT_EQ(pool.Take(), i);
  }
  submitter.join();
  EXPECT_LE(mostInFlight.load(), kBound);
  EXPECT_EQ(mostInFlight.load(), kBound);
  EXPECT_LE(mostRunning.load(), static_cast<int>(kThreads));
  EXPECT_GT(mostRunning.load(), 1);
}

TEST(OrderedPool, FirstFailureRethrownToTheTakerAndLaterPiecesNotRun) {
  // One thread: the pieces begin in order, so none after the failed one begins.
  OrderedPool<int> pool(1, 16);
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    pool.Submit([&, i]() -> int {
      ran.fetch_add(1);
      if (i == 4 || i == 7) throw std::runtime_error("piece " + std::to_string(i));
      return i;
    });
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pool.Take(), i);
  for (int i = 4; i < 10; ++i) {
    try {
      (void)pool.Take();
      ADD_FAILURE() << "piece " << i << " taken without its failure";
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "piece 4") << "taking piece " << i;
    }
  }
  EXPECT_EQ(ran.load(), 5);
  // Pieces handed over after the failure are not run either.
  pool.Submit([&] { return ran.fetch_add(1); });
  EXPECT_THROW((void)pool.Take(), std::runtime_error);
  EXPECT_EQ(ran.load(), 5);
}

TEST(OrderedPool, FailureWithSeveralThreadsLeavesEarlierResultsIntact) {
  OrderedPool<int> pool(4, 32);
  for (int i = 0; i < 32; ++i) {
    pool.Submit([i]() -> int {
      if (i == 20) throw std::runtime_error("twenty");
      return i;
    });
  }
  for (int i = 0; i < 20; ++i) ASSERT_EQ(pool.Take(), i);
  EXPECT_THROW((void)pool.Take(), std::runtime_error);
  // After it, each piece was either done before the failure or not run.
  for (int i = 21; i < 32; ++i) {
    try {
      EXPECT_EQ(pool.Take(), i);
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(), "twenty");
    }
  }
}

TEST(OrderedPool, DestructionWaitsForPiecesUnderWayAndDropsTheRest) {
  constexpr int kThreads = 2;
  auto pool = std::make_unique<OrderedPool<int>>(kThreads, 10);
  std::atomic<bool> release{false};
  std::atomic<int> begun{0};
  for (int i = 0; i < 10; ++i) {
    pool->Submit([&, i] {
      begun.fetch_add(1);
      while (!release.load()) std::this_thread::sleep_for(1ms);
      return i;
    });
  }
  while (begun.load() < kThreads) std::this_thread::sleep_for(1ms);
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    pool.reset();
    destroyed = true;
  });
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(destroyed.load()) << "the pool went while its pieces were still running";
  release = true;
  destroyer.join();
  EXPECT_EQ(begun.load(), kThreads);
}

TEST(OrderedPool, StopSignalsBlockedInItsThreadsOnly) {
  const int stopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  OrderedPool<std::string> pool(2, 4);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  for (int i = 0; i < 4; ++i) {
    pool.Submit([&] {
      sigset_t mask;
      pthread_sigmask(SIG_BLOCK, nullptr, &mask);
      std::string blocked;
      for (const int signal : stopSignals) blocked += sigismember(&mask, signal) ? '1' : '0';
      return blocked;
    });
  }
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pool.Take(), "1111");
  for (const int signal : stopSignals) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

}  // namespace
}  // namespace ossel::platform
