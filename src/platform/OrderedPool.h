// Work done side by side and taken back in the order it was handed over: the one ordered
// pool of the program.
//
// An OrderedPool<Result> starts its threads once, in its constructor, with the stop signals
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE) blocked in them, so that such a signal is only ever
// taken by the thread that owns the pool. Submit hands over one piece of work; the threads
// run the pieces in the order they came, several at a time; Take returns the result of the
// oldest piece not yet taken, waiting for it. At most `bound` pieces are in flight (handed
// over and not yet taken): Submit waits for room, so the memory the results hold stays
// bounded however fast they are made.
//
// A piece that throws fails the pool: the pieces not yet begun are not run, and Take
// rethrows that first failure for the failed piece and for every piece after it that was
// not run (the pieces done before it are taken as usual).
//
// The pool owns its threads and everything they touch: the pieces handed over, their
// results and the first failure. One thread submits and one takes (they may be the same
// thread, which must then take before it has more than `bound` pieces in flight). The destructor
// drops the pieces not yet begun, waits for those under way and joins the threads.
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace ossel::platform {

// Starts `count` threads running `body`, each with the stop signals blocked (the caller's
// own signal mask is as it was on return). Throws std::system_error when a thread cannot be
// started; the threads already started are then handed to `stop` and joined.
[[nodiscard]] std::vector<std::thread> StartThreadsWithoutStopSignals(
    std::size_t count, const std::function<void()>& body, const std::function<void()>& stop);

template <class Result>
class OrderedPool {
 public:
  // Starts `threads` threads (at least one) for at most `bound` pieces in flight (at least
  // one). Throws std::system_error when a thread cannot be started.
  OrderedPool(std::size_t threads, std::size_t bound) : bound_(bound) {
    assert(threads >= 1 && bound >= 1);
    threads_ = StartThreadsWithoutStopSignals(
        threads, [this] { Serve(); }, [this] { End(); });
  }
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;
  // Drops the pieces not yet begun, waits for those under way, joins the threads; never
  // throws.
  ~OrderedPool() {
    End();
    for (std::thread& thread : threads_) thread.join();
  }

  // Hands over one piece of work, after the ones handed over before; waits while `bound`
  // pieces are in flight. Throws std::bad_alloc.
  void Submit(std::function<Result()> work) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return pieces_.size() < bound_; });
    pieces_.push_back(Piece{std::move(work), std::nullopt, nullptr, false});
    ++submitted_;
    lock.unlock();
    ready_.notify_one();
    changed_.notify_all();  // a piece for a Take waiting on another thread
  }

  // The result of the oldest piece not yet taken, waiting until it is handed over and
  // done; rethrows the pool's first failure for a piece that failed or was not run.
  [[nodiscard]] Result Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !pieces_.empty() && pieces_.front().done; });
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

  // A thread of the pool: runs the next piece not yet begun, until the end.
  void Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return ending_ || begun_ < submitted_; });
      if (ending_) return;
      // Pieces are only taken from the front once done, so this one stays where it is
      // (a deque keeps its elements in place) while it runs unlocked.
      Piece& piece = pieces_[static_cast<std::size_t>(begun_++ - taken_)];
      if (failure_) {
        piece.failure = failure_;
      } else {
        lock.unlock();
        std::optional<Result> result;
        std::exception_ptr failure;
        try {
          result.emplace(piece.work());
        } catch (...) {
          failure = std::current_exception();
        }
        lock.lock();
        piece.result = std::move(result);
        piece.failure = failure;
        if (failure && !failure_) failure_ = failure;
      }
      piece.done = true;
      piece.work = nullptr;
      changed_.notify_all();
    }
  }

  // Tells the threads to end once their piece under way is done.
  void End() noexcept {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    ready_.notify_all();
  }

  const std::size_t bound_;
  mutable std::mutex mutex_;
  std::condition_variable ready_;    // a piece to begin, or the end
  std::condition_variable changed_;  // a piece done, or room for one more
  std::deque<Piece> pieces_;         // in flight, the oldest first
  std::uint64_t submitted_ = 0;
  std::uint64_t begun_ = 0;
  std::uint64_t taken_ = 0;
  std::exception_ptr failure_;
  bool ending_ = false;
  std::vector<std::thread> threads_;  // last: started when everything above is made
};

}  // namespace ossel::platform
