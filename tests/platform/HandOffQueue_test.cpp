#include "platform/HandOffQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace ossel::platform {
namespace {

using namespace std::chrono_literals;

struct Item {
  int value = 0;
};

// Holds the work while it is shut, and tells when the work has come to it.
class Gate {
 public:
  void Open() { open_ = true; }
  void Pass() {
    reached_ = true;
    while (!open_) std::this_thread::sleep_for(1ms);
  }
  void AwaitReached() const {
    while (!reached_) std::this_thread::sleep_for(1ms);
  }

 private:
  std::atomic<bool> open_{false};
  std::atomic<bool> reached_{false};
};

TEST(HandOffQueue, WorksOnEveryItemInOrderAndGivesSparesBack) {
  std::vector<int> done;  // the worker's until Drain returns
  int made = 0;
  HandOffQueue<Item> queue([&](Item& item) { done.push_back(item.value); }, 2,
                           [&] {
                             ++made;
                             return Item{};
                           });
  Item item;
  for (int k = 1; k <= 100; ++k) {
    item.value = k;
    queue.Hand(item);
  }
  queue.Drain();
  std::vector<int> expected;
  for (int k = 1; k <= 100; ++k) expected.push_back(k);
  EXPECT_EQ(done, expected);
  EXPECT_LE(made, 2);  // never more spares than asked for
}

TEST(HandOffQueue, HandSaysWhetherItWaitedForASpare) {
  Gate gate;
  HandOffQueue<Item> queue([&](Item&) { gate.Pass(); }, 1);
  Item item;
  EXPECT_FALSE(queue.Hand(item));  // a new spare
  gate.AwaitReached();
  std::thread opener([&] {
    std::this_thread::sleep_for(50ms);
    gate.Open();
  });
  EXPECT_TRUE(queue.Hand(item));  // the only spare is under way
  opener.join();
  queue.Drain();
  EXPECT_FALSE(queue.Hand(item));  // one came back
  queue.Drain();
}

TEST(HandOffQueue, AFailureSkipsTheRestAndIsThrownByHandAndDrain) {
  std::vector<int> done;
  HandOffQueue<Item> queue(
      [&](Item& item) {
        if (item.value == 3) throw std::runtime_error("three");
        done.push_back(item.value);
      },
      1);
  Item item;
  bool thrownByHand = false;
  for (int k = 1; k <= 6; ++k) {
    item.value = k;
    try {
      queue.Hand(item);
    } catch (const std::runtime_error&) {
      thrownByHand = true;
    }
  }
  EXPECT_THROW(queue.Drain(), std::runtime_error);
  EXPECT_EQ(done, (std::vector<int>{1, 2}));
  EXPECT_TRUE(thrownByHand);
}

TEST(HandOffQueue, StopDropsOrFinishesTheItemsNotBegun) {
  for (const auto atStop :
       {HandOffQueue<Item>::AtStop::kDropQueued, HandOffQueue<Item>::AtStop::kFinishQueued}) {
    Gate gate;
    std::vector<int> done;
    HandOffQueue<Item> queue(
        [&](Item& item) {
          gate.Pass();
          done.push_back(item.value);
        },
        3);
    Item item;
    for (int k = 1; k <= 3; ++k) {
      item.value = k;
      queue.Hand(item);  // three spares: no wait while the gate is shut
    }
    gate.AwaitReached();  // item 1 under way, 2 and 3 not begun
    std::thread opener([&] {
      std::this_thread::sleep_for(20ms);
      gate.Open();
    });
    queue.Stop(atStop);
    opener.join();
    if (atStop == HandOffQueue<Item>::AtStop::kDropQueued) {
      EXPECT_EQ(done, std::vector<int>{1});  // the item under way ends
    } else {
      EXPECT_EQ(done, (std::vector<int>{1, 2, 3}));
    }
  }
}

TEST(HandOffQueue, PostAsksOnceMoreAfterTheRunUnderWay) {
  Gate gate;
  std::atomic<int> runs{0};
  HandOffQueue<Item> queue(
      [&](Item&) {
        gate.Pass();
        ++runs;
      },
      0);
  queue.Post();
  gate.AwaitReached();                        // the first run under way
  for (int k = 0; k < 10; ++k) queue.Post();  // one waits; the rest join it
  gate.Open();
  queue.Drain();
  EXPECT_EQ(runs.load(), 2);
}

}  // namespace
}  // namespace ossel::platform
