// The worker threads of a run: one set, started once, that every ordered queue of the run
// (OrderedPool.h) runs its pieces on.
//
// A RunThreads starts its threads in its constructor, with the stop signals (SIGINT,
// SIGTERM, SIGHUP, SIGPIPE) blocked in them, so that such a signal is only ever taken by
// the thread that catches them (Process.h); it joins them in its destructor. The threads run
// nothing of their own: a queue with a piece ready to begin wakes the set (Wake), and a thread then
// calls that queue's RunReady, which runs the queue's pieces that may begin. Wakes are taken
// in the order they came, and a queue with more to run gives its thread up while others
// wait (YieldToOthers), so no queue waits behind another's later work.
//
// A set of no threads is allowed (RunThreads(0), or where no thread could be started): the
// queues' pieces then all run on the threads that take their results.
//
// Ownership: the set owns its threads, the wakes not yet taken and, for each queue, the
// count of its threads inside that queue's RunReady. A queue must be forgotten (Forget)
// before it goes, and every queue made on a set must go before the set does.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ossel::platform {

// Starts `count` threads running `body`, each with the stop signals blocked (the caller's
// own signal mask is as it was on return). Throws std::system_error when a thread cannot be
// started; the threads already started are then handed to `stop` and joined. Every thread
// of the program other than the one that takes the stop signals is started here.
[[nodiscard]] std::vector<std::thread> StartThreadsWithoutStopSignals(
    std::size_t count, const std::function<void()>& body, const std::function<void()>& stop);

// What a thread of a RunThreads calls on a queue that woke it.
class ReadyPieces {
 public:
  // Runs the queue's pieces that may begin, until none may; never throws.
  virtual void RunReady() noexcept = 0;

 protected:
  ReadyPieces() = default;
  ReadyPieces(const ReadyPieces&) = delete;
  ReadyPieces& operator=(const ReadyPieces&) = delete;
  ~ReadyPieces() = default;

 private:
  friend class RunThreads;
  std::size_t visitors_ = 0;  // the set's threads inside RunReady, under the set's mutex
};

class RunThreads {
 public:
  // The threads a run has by default: one a hardware thread, at most kMaxThreads, at
  // least one.
  static constexpr std::size_t kMaxThreads = 8;
  [[nodiscard]] static std::size_t ForMachine() noexcept;

  // Starts `count` threads, or as many as can be started (Count says how many). Throws
  // std::bad_alloc.
  explicit RunThreads(std::size_t count);
  RunThreads(const RunThreads&) = delete;
  RunThreads& operator=(const RunThreads&) = delete;
  // Ends and joins the threads; every queue made on the set has gone. Never throws.
  ~RunThreads();

  // The threads of the set.
  [[nodiscard]] std::size_t Count() const noexcept { return threads_.size(); }

  // `queue` has one more piece ready to begin: a thread is to call its RunReady. Throws
  // std::bad_alloc, and then no thread was told.
  void Wake(ReadyPieces& queue);

  // For a thread inside `queue`'s RunReady with more of its pieces to run: whether other
  // queues' wakes are waiting, and then `queue` is woken again behind them and the caller
  // returns from RunReady, so that no queue keeps a thread while others wait. Never throws.
  [[nodiscard]] bool YieldToOthers(ReadyPieces& queue) noexcept;

  // Drops the wakes of `queue` not yet taken and returns once no thread of the set is
  // inside its RunReady (the queue lets no more pieces begin before it calls this). Never
  // throws.
  void Forget(ReadyPieces& queue) noexcept;

 private:
  // A thread of the set: takes the wakes, oldest first, until the end.
  void Serve() noexcept;

  std::mutex mutex_;
  std::condition_variable woken_;  // a wake to take, or the end
  std::condition_variable left_;   // a thread has left a queue's RunReady
  std::deque<ReadyPieces*> wakes_;
  bool ending_ = false;
  std::vector<std::thread> threads_;  // last: started when everything above is made
};

}  // namespace ossel::platform
