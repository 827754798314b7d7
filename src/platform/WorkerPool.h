// A few threads kept for work that is to go on side by side: the fsyncs of a group of
// files, the fsyncs of their folders, the closes of the files read.
//
// A WorkerPool starts its threads when a Run first needs them, at most kMaxThreads
// with the calling thread among them, and keeps them, asleep between Runs, until it
// goes; so a run that commits many groups starts them once. Run calls work(i) for
// every i below its count, each i once, the calling thread taking items beside the
// pool's, and returns when every item is done. Where no thread can be started, the
// calling thread does all the items itself.
//
// The pool owns its threads and everything they touch between Runs: the work of the
// Run under way and its count of items left. Only one thread calls Run at a time (the
// one that owns the pool, or the one it handed it to); what `work` touches belongs to
// the pool's threads from the start of Run until it returns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ossel::platform {

class WorkerPool {
 public:
  // The threads of a Run at most, the calling one among them.
  static constexpr std::size_t kMaxThreads = 16;

  // Starts no thread yet.
  WorkerPool() noexcept = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  // Ends the threads; never throws.
  ~WorkerPool();

  // Calls work(i) for every i below `count`, on up to kMaxThreads threads (the calling
  // one among them; count - 1 of the pool's at most), each taking the next i not yet
  // taken; returns when all are done. Starts the threads missing for this count, and
  // uses fewer, or the calling thread alone, where no more can be started. `work`
  // must not throw.
  void Run(std::size_t count, const std::function<void(std::size_t)>& work) noexcept;

  // The pool's threads started so far.
  [[nodiscard]] std::size_t Threads() const noexcept;

 private:
  // A thread of the pool: takes part in every Run after the generation `seen` whose
  // helpers include `index`, until the end.
  void Serve(std::size_t index, std::uint64_t seen) noexcept;
  // Takes items of the Run under way, `work` and `count` being its own, until none is left.
  void Take(const std::function<void(std::size_t)>& work, std::size_t count) noexcept;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // a Run for the threads, or the end
  std::condition_variable done_;  // the last helper of a Run is done
  std::vector<std::thread> threads_;
  // The Run under way; set and read under mutex_, except next_.
  const std::function<void(std::size_t)>* work_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  std::size_t helpers_ = 0;  // the pool's threads with an index below it take part
  std::size_t busy_ = 0;     // of those, the ones not yet done
  std::uint64_t generation_ = 0;
  bool ending_ = false;
};

}  // namespace ossel::platform
