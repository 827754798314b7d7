// Handing work from one thread to a thread of its own, in order.
//
// A HandOffQueue owns one worker thread and everything that thread touches:
// the items handed over and not yet worked on, the spare items, and the first
// failure. One producer hands items over; the worker calls `work` on each in
// the order they came and then keeps it as a spare, so that the producer gets
// it back to fill again. The producer waits only when every item is in use.
//
// An item may also be given without a spare in return (Give): it is dropped once
// worked on, never kept as a spare, and AwaitWorked tells when the worker is done
// with it, so that it may point at memory of the producer's.
//
// Failures. An exception thrown by `work` is kept; the items after it are not
// worked on (they still come back as spares, or are dropped), and Hand, Give and
// Drain throw it.
//
// Only the producer calls Hand, Give, Post, AwaitWorked, Drain and Stop. What
// `work` touches beside its item belongs to the worker from Hand, Give or Post
// until Drain or Stop returns, and to the producer after that, until it hands
// over the next item.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ossel::platform {

template <class Item>
class HandOffQueue {
 public:
  using Work = std::function<void(Item&)>;
  using Make = std::function<Item()>;

  // What Stop does with the items handed over and not begun.
  enum class AtStop { kDropQueued, kFinishQueued };

  // Starts the worker. Hand makes up to `spares` new items with `make` before
  // it waits for one to come back. Throws std::system_error when no thread can
  // be started, std::bad_alloc.
  HandOffQueue(
      Work work, std::size_t spares, Make make = [] { return Item{}; })
      : work_(std::move(work)), make_(std::move(make)), spares_(spares) {
    free_.reserve(spares + 2);
    thread_ = std::thread([this] { Run(); });
  }
  HandOffQueue(const HandOffQueue&) = delete;
  HandOffQueue& operator=(const HandOffQueue&) = delete;
  // Stop(kDropQueued); never throws.
  ~HandOffQueue() { Stop(AtStop::kDropQueued); }

  // Hands `item` over and puts a spare in its place: one that came back, else a
  // new one while fewer than `spares` were made, else the next to come back
  // (waiting for it). Returns whether it waited: the worker is behind. Then
  // throws the kept failure, if any; std::bad_alloc.
  bool Hand(Item& item) {
    bool waited = false;
    std::unique_lock<std::mutex> lock(mutex_);
    assert(!stopping_);
    queue_.push_back({std::move(item), true});
    ++queued_;
    wake_.notify_one();
    if (free_.empty() && made_ < spares_) {
      ++made_;
      lock.unlock();
      item = make_();
      lock.lock();
    } else {
      waited = free_.empty();
      done_.wait(lock, [this] { return !free_.empty(); });
      item = std::move(free_.back());
      free_.pop_back();
    }
    if (failure_) std::rethrow_exception(failure_);
    return waited;
  }

  // Gives `item` over to be worked on after those before it and then dropped;
  // returns its number for AwaitWorked (1 for the first item handed, given or
  // posted, and so on). Throws the kept failure, if any, and then nothing was
  // given; std::bad_alloc.
  std::uint64_t Give(Item item) {
    std::uint64_t number = 0;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      assert(!stopping_);
      if (failure_) std::rethrow_exception(failure_);
      queue_.push_back({std::move(item), false});
      number = ++queued_;
    }
    wake_.notify_one();
    return number;
  }

  // Returns once the worker is done with the item numbered `number` (Give) and
  // every one before it: worked on, skipped after a failure, or dropped by Stop.
  // Never throws.
  void AwaitWorked(std::uint64_t number) noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return worked_ >= number || ended_; });
  }

  // Asks for one more run of `work` after the one under way, on a spare or a
  // new item, unless one is already waiting to begin; never waits. Throws
  // std::bad_alloc, and then nothing was asked for.
  void Post() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      assert(!stopping_);
      if (!queue_.empty()) return;
      if (free_.empty()) {
        queue_.push_back({make_(), true});
      } else {
        queue_.push_back({std::move(free_.back()), true});
        free_.pop_back();
      }
      ++queued_;
    }
    wake_.notify_one();
  }

  // Returns when every item handed over has been worked on; throws the kept
  // failure, if any.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  // Lets the work under way end, drops or finishes the items not begun, and
  // ends the worker. Calling it again does nothing.
  void Stop(AtStop atStop) noexcept {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      finishQueued_ = atStop == AtStop::kFinishQueued;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  // An item handed over, and whether it becomes a spare once worked on.
  struct Queued {
    Item item;
    bool keep;
  };

  void Run() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (stopping_ && (queue_.empty() || !finishQueued_)) {
        ended_ = true;
        done_.notify_one();
        return;
      }
      Item item = std::move(queue_.front().item);
      const bool keep = queue_.front().keep;
      queue_.pop_front();
      busy_ = true;
      const bool failed = failure_ != nullptr;
      lock.unlock();
      std::exception_ptr failure;
      if (!failed) {
        try {
          work_(item);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) failure_ = failure;
      if (keep) free_.push_back(std::move(item));
      ++worked_;
      busy_ = false;
      done_.notify_one();
    }
  }

  const Work work_;
  const Make make_;
  const std::size_t spares_;
  std::mutex mutex_;
  std::condition_variable wake_;  // an item to work on, or the end
  std::condition_variable done_;  // an item worked on
  std::deque<Queued> queue_;
  std::vector<Item> free_;
  std::size_t made_ = 0;
  std::uint64_t queued_ = 0;  // items handed, given or posted so far
  std::uint64_t worked_ = 0;  // items the worker is done with
  bool ended_ = false;        // the worker has returned
  bool busy_ = false;
  bool stopping_ = false;
  bool finishQueued_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is made
};

}  // namespace ossel::platform
