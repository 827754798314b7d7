#include "platform/OrderedPool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/RunThreads.h"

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
  // Taken once done: a piece that no thread has begun would run on the taker, with its mask.
  for (int i = 0; i < 4; ++i) {
    while (!pool.OldestDone()) std::this_thread::sleep_for(1ms);
    EXPECT_EQ(pool.Take(), "1111");
  }
  for (const int signal : stopSignals) {
    EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
  }
}

// The most of something at once, as pieces running side by side count themselves in and out.
class Concurrency {
 public:
  void Enter() {
    const int now = now_.fetch_add(1) + 1;
    int most = most_.load();
    while (now > most && !most_.compare_exchange_weak(most, now)) {
    }
  }
  void Leave() { now_.fetch_sub(1); }
  [[nodiscard]] int Most() const { return most_.load(); }

 private:
  std::atomic<int> now_{0};
  std::atomic<int> most_{0};
};

// Several pools on one set of threads, fed and taken in turn: each gives its results in its
// own order and never runs more of its pieces at once than its width, whatever the set's size.
TEST(OrderedPoolOnRunThreads, PoolsShareTheThreadsEachInItsOrderAndWidth) {
  constexpr std::size_t kWidths[] = {1, 2, 4};
  constexpr int kPieces = 120;
  for (const std::size_t threadCount : {0, 1, 3, 8}) {
    RunThreads threads(threadCount);
    ASSERT_EQ(threads.Count(), threadCount);
    std::vector<std::unique_ptr<OrderedPool<int>>> pools;
    std::vector<Concurrency> running(std::size(kWidths));
    for (const std::size_t width : kWidths) {
      pools.push_back(std::make_unique<OrderedPool<int>>(threads, width, 6));
    }
    std::vector<int> next(pools.size(), 0);
    for (int i = 0; i < kPieces; ++i) {
      for (std::size_t p = 0; p < pools.size(); ++p) {
        if (pools[p]->InFlight() == 6) {
          ASSERT_EQ(pools[p]->Take(), next[p]++);
        }
        pools[p]->Submit([&, p, i] {
          running[p].Enter();
          std::this_thread::sleep_for(std::chrono::microseconds((i * 37 + p * 11) % 200));
          running[p].Leave();
          return i;
        });
      }
    }
    for (std::size_t p = 0; p < pools.size(); ++p) {
      while (next[p] < kPieces) ASSERT_EQ(pools[p]->Take(), next[p]++);
      EXPECT_LE(running[p].Most(), static_cast<int>(kWidths[p])) << threadCount << " threads";
    }
  }
}

// A pool's pieces go on side by side, as many as its width, on the threads the set has
// beside those another pool keeps busy: each piece waits for all the others to have begun.
TEST(OrderedPoolOnRunThreads, PiecesOfAPoolMeetSideBySide) {
  RunThreads threads(5);
  OrderedPool<int> busy(threads, 1, 1);
  std::atomic<bool> release{false};
  busy.Submit([&] {
    while (!release.load()) std::this_thread::sleep_for(100us);
    return 0;
  });
  constexpr int kWidth = 4;
  OrderedPool<bool> pool(threads, kWidth, kWidth);
  std::atomic<int> arrived{0};
  for (int i = 0; i < kWidth; ++i) {
    pool.Submit([&] {
      arrived.fetch_add(1);
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived.load() < kWidth) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(100us);
      }
      return true;
    });
  }
  for (int i = 0; i < kWidth; ++i) {
    while (!pool.OldestDone()) std::this_thread::sleep_for(1ms);  // not run by this thread
    EXPECT_TRUE(pool.Take()) << "piece " << i << " met no others";
  }
  release = true;
  EXPECT_EQ(busy.Take(), 0);
}

// A pool that fails leaves the other pools of its threads as they were.
TEST(OrderedPoolOnRunThreads, AFailureIsThatPoolsAlone) {
  RunThreads threads(2);
  OrderedPool<int> failing(threads, 2, 8);
  OrderedPool<int> other(threads, 2, 8);
  for (int i = 0; i < 8; ++i) {
    failing.Submit([]() -> int { throw std::runtime_error("failed"); });
    other.Submit([i] { return i; });
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_THROW((void)failing.Take(), std::runtime_error);
    EXPECT_EQ(other.Take(), i);
  }
}

TEST(OrderedPoolOnRunThreads, StopSignalsBlockedInTheSetsThreads) {
  sigset_t before;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &before), 0);
  RunThreads threads(2);
  OrderedPool<bool> pool(threads, 2, 4);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGINT), sigismember(&before, SIGINT));
  pool.Submit([] {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGINT) == 1 && sigismember(&mask, SIGTERM) == 1;
  });
  while (!pool.OldestDone()) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(pool.Take());
}

// Pieces that wait for pieces of another pool on the same threads, while every thread is
// busy with the waiting ones: each Take whose piece no thread has begun runs it itself. Run
// under a timeout (tests/CMakeLists.txt): without that a case hangs instead of failing.
TEST(OrderedPoolWaits, APieceTakingFromAnotherPoolOfItsThreadsNeverHangs) {
  struct Case {
    std::size_t threads, outerWidth;
    int outerPieces, innerPieces;
    std::size_t innerBound;
  };
  const Case cases[] = {{0, 1, 3, 5, 2},  {1, 1, 4, 8, 3},  {2, 2, 6, 16, 4},
                        {4, 4, 8, 32, 4}, {4, 4, 16, 4, 1}, {8, 8, 24, 24, 8}};
  for (const Case& c : cases) {
    RunThreads threads(c.threads);
    OrderedPool<int> inner(threads, c.threads + 1, c.innerBound * c.outerWidth);
    std::mutex innerSubmitter;  // the inner pool has one submitter and taker at a time
    OrderedPool<long> outer(threads, c.outerWidth, c.outerWidth);
    const auto outerPiece = [&](int k) {
      return [&, k]() -> long {
        const std::lock_guard<std::mutex> turn(innerSubmitter);
        long sum = 0;
        int taken = 0;
        for (int i = 0; i < c.innerPieces; ++i) {
          if (inner.InFlight() == c.innerBound) {
            sum += inner.Take();
            ++taken;
          }
          inner.Submit([k, i] { return k * 1000 + i; });
        }
        for (; taken < c.innerPieces; ++taken) sum += inner.Take();
        return sum;
      };
    };
    for (int k = 0; k < c.outerPieces; ++k) {
      if (outer.InFlight() == c.outerWidth) (void)outer.Take();
      outer.Submit(outerPiece(k));
    }
    while (outer.InFlight() > 0) {
      const long sum = outer.Take();
      EXPECT_GE(sum, 0) << c.threads << " threads";
    }
    // The last piece's inner results, taken in order, add up as they should.
    const int k = c.outerPieces;
    const long expected = static_cast<long>(c.innerPieces) * k * 1000 +
                          static_cast<long>(c.innerPieces) * (c.innerPieces - 1) / 2;
    outer.Submit(outerPiece(k));
    EXPECT_EQ(outer.Take(), expected) << c.threads << " threads";
  }
}

}  // namespace
}  // namespace ossel::platform
