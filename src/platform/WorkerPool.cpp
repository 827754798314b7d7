// A few threads kept for work side by side; the contract is in WorkerPool.h.
#include "platform/WorkerPool.h"

#include <algorithm>
#include <system_error>

namespace ossel::platform {

WorkerPool::~WorkerPool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

std::size_t WorkerPool::Threads() const noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size();
}

void WorkerPool::Take(const std::function<void(std::size_t)>& work, std::size_t count) noexcept {
  for (std::size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) work(i);
}

void WorkerPool::Serve(std::size_t index, std::uint64_t seen) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // A thread past the helpers of a Run sleeps on through it.
    wake_.wait(lock, [&] { return ending_ || (generation_ != seen && index < helpers_); });
    if (ending_) return;
    seen = generation_;
    const std::function<void(std::size_t)>& work = *work_;
    const std::size_t count = count_;
    lock.unlock();
    Take(work, count);
    lock.lock();
    if (--busy_ == 0) done_.notify_one();
  }
}

void WorkerPool::Run(std::size_t count, const std::function<void(std::size_t)>& work) noexcept {
  if (count <= 1) {
    if (count == 1) work(0);
    return;
  }
  const std::size_t wanted = std::min(kMaxThreads, count) - 1;
  std::unique_lock<std::mutex> lock(mutex_);
  try {
    threads_.reserve(kMaxThreads - 1);
    while (threads_.size() < wanted) {
      // Started under the lock, before this Run's generation: it takes part in it.
      threads_.emplace_back(
          [this, index = threads_.size(), seen = generation_] { Serve(index, seen); });
    }
  } catch (...) {
    // Fewer threads (std::system_error), or the calling thread alone.
  }
  const std::size_t helpers = std::min(wanted, threads_.size());
  if (helpers == 0) {
    lock.unlock();
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  work_ = &work;
  count_ = count;
  next_.store(0, std::memory_order_relaxed);
  helpers_ = helpers;
  busy_ = helpers;
  ++generation_;
  lock.unlock();
  wake_.notify_all();
  Take(work, count);
  lock.lock();
  // Every helper of this Run is done with it before the next can begin.
  done_.wait(lock, [&] { return busy_ == 0; });
  work_ = nullptr;
  helpers_ = 0;
}

}  // namespace ossel::platform
