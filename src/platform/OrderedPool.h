// Work done side by side and taken back in the order it was handed over: the one ordered
// pool of the program.
//
// An OrderedPool<Result> runs its pieces on a set of worker threads (RunThreads.h): the
// run's own set, shared with the run's other pools, or a set of its own. Submit hands over
// one piece of work; the pieces begin in the order they came, at most `width` of the pool's
// at once; Take returns the result of the oldest piece not yet taken, waiting for it. At
// most `bound` pieces are in flight (handed over and not yet taken): Submit waits for room,
// so the memory the results hold stays bounded however fast they are made.
//
// Waiting never deadlocks, however busy the threads are: a Take whose piece no thread has
// begun runs it itself, on the taker's thread. So a piece may itself submit to another pool
// on the same threads and take from it (a group's commit waiting for the fsyncs of its
// files while every thread is busy), and a pool on a set of no threads runs every piece in
// its Take. A piece's own signal mask is its thread's: the stop signals are blocked on the
// set's threads, not on a taker's.
//
// A piece that throws fails the pool: the pieces not yet begun are not run, and Take
// rethrows that first failure for the failed piece and for every piece after it that was
// not run (the pieces done before it are taken as usual).
//
// The pool owns the pieces handed over, their results and the first failure (and, when it
// has them, its own threads). One thread submits and one takes (they may be the same
// thread, which must then take before it has more than `bound` pieces in flight). The
// destructor drops the pieces not yet begun and waits for those under way.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/RunThreads.h"

namespace ossel::platform {

template <class Result>
class OrderedPool final : private ReadyPieces {
 public:
  // A pool on `threads`, which must outlive it: at most `width` of its pieces run at once
  // (at least one), at most `bound` are in flight (at least one). Throws std::bad_alloc.
  OrderedPool(RunThreads& threads, std::size_t width, std::size_t bound)
      : threads_(threads), width_(width), bound_(bound) {
    assert(width >= 1 && bound >= 1);
  }
  // A pool with `threads` threads of its own (at least one; fewer where no more can be
  // started, none meaning each piece runs on its taker). Throws std::bad_alloc.
  OrderedPool(std::size_t threads, std::size_t bound)
      : own_(std::make_unique<RunThreads>(threads)),
        threads_(*own_),
        width_(threads),
        bound_(bound) {
    assert(threads >= 1 && bound >= 1);
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  // Drops the pieces not yet begun, waits for those under way; never throws.
  ~OrderedPool() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    threads_.Forget(*this);
  }

  // Hands over one piece of work, after the ones handed over before; waits while `bound`
  // pieces are in flight. Throws std::bad_alloc, and then nothing was handed over.
  void Submit(std::function<Result()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pieces_.size() < bound_; });
    pieces_.push_back(Piece{std::move(work), std::nullopt, nullptr, false});
    ++submitted_;
    try {
      threads_.Wake(*this);
    } catch (...) {
      pieces_.pop_back();  // not begun: beginning it takes the lock held here
      --submitted_;
      throw;
    }
    lock.unlock();
    changed_.notify_all();  // a piece for a Take waiting on another thread
  }

  // The result of the oldest piece not yet taken, waiting until it is handed over and
  // done, and running it here when no thread has begun it; rethrows the pool's first
  // failure for a piece that failed or was not run.
  [[nodiscard]] Result Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!pieces_.empty() && pieces_.front().done) break;
      if (!pieces_.empty() && begun_ == taken_) {
        RunNext(lock);  // the oldest piece, which nothing else runs yet
        continue;
      }
      changed_.wait(lock);
    }
    Piece piece = std::move(pieces_.front());
    pieces_.pop_front();
    ++taken_;
    lock.unlock();
    changed_.notify_all();  // room for a Submit
    if (piece.failure) std::rethrow_exception(piece.failure);
    return std::move(*piece.result);
  }

  // Whether the oldest piece not yet taken is done, so that Take would not wait.
  [[nodiscard]] bool OldestDone() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !pieces_.empty() && pieces_.front().done;
  }

  // The pieces handed over and not yet taken.
  [[nodiscard]] std::size_t InFlight() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return pieces_.size();
  }

 private:
  struct Piece {
    std::function<Result()> work;
    std::optional<Result> result;
    std::exception_ptr failure;
    bool done;
  };

  // A thread of the set woken for this pool: runs the pieces that may begin.
  void RunReady() noexcept override {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!ending_ && begun_ < submitted_ && running_ < width_) {
      RunNext(lock);
      if (begun_ < submitted_ && threads_.YieldToOthers(*this)) return;
    }
  }

  // Begins the oldest piece not yet begun and runs it with `lock` let go (held on entry
  // and on return), or marks it failed without running it after a failure.
  void RunNext(std::unique_lock<std::mutex>& lock) noexcept {
    // Pieces are only taken from the front once done, so this one stays where it is (a
    // deque keeps its elements in place) while it runs unlocked.
    Piece& piece = pieces_[static_cast<std::size_t>(begun_++ - taken_)];
    if (failure_) {
      piece.failure = failure_;
    } else {
      ++running_;
      lock.unlock();
      std::optional<Result> result;
      std::exception_ptr failure;
      try {
        result.emplace(piece.work());
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      --running_;
      piece.result = std::move(result);
      piece.failure = failure;
      if (failure && !failure_) failure_ = failure;
    }
    piece.done = true;
    piece.work = nullptr;
    changed_.notify_all();
  }

  const std::unique_ptr<RunThreads> own_;  // first: it goes after the pool has let go
  RunThreads& threads_;
  const std::size_t width_;
  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a piece done, handed over, or room for one more
  std::deque<Piece> pieces_;         // in flight, the oldest first
  std::uint64_t submitted_ = 0;
  std::uint64_t begun_ = 0;
  std::uint64_t taken_ = 0;
  std::size_t running_ = 0;  // pieces under way
  std::exception_ptr failure_;
  bool ending_ = false;
};

}  // namespace ossel::platform
