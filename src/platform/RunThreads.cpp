// The run's worker threads, started with the stop signals blocked (pthread_sigmask); the
// contract is in RunThreads.h.
#include "platform/RunThreads.h"

#include <pthread.h>

#include <algorithm>
#include <csignal>
#include <system_error>

namespace ossel::platform {

namespace {

// Blocks the stop signals in the calling thread while it lives, so that the threads it
// starts inherit a mask without them; puts the caller's own mask back.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked() noexcept {
    sigset_t stop;
    sigemptyset(&stop);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&stop, signal);
    pthread_sigmask(SIG_BLOCK, &stop, &saved_);
  }
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;
  ~StopSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

 private:
  sigset_t saved_;
};

}  // namespace

std::vector<std::thread> StartThreadsWithoutStopSignals(std::size_t count,
                                                        const std::function<void()>& body,
                                                        const std::function<void()>& stop) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  try {
    const StopSignalsBlocked blocked;
    for (std::size_t i = 0; i < count; ++i) threads.emplace_back(body);
  } catch (...) {
    stop();
    for (std::thread& thread : threads) thread.join();
    throw;
  }
  return threads;
}

std::size_t RunThreads::ForMachine() noexcept {
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads);
}

RunThreads::RunThreads(std::size_t count) {
  threads_.reserve(count);
  const StopSignalsBlocked blocked;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads_.emplace_back([this] { Serve(); });
    } catch (const std::system_error&) {
      break;  // fewer threads; with none, the takers run every piece
    }
  }
}

RunThreads::~RunThreads() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    ending_ = true;
  }
  woken_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void RunThreads::Wake(ReadyPieces& queue) {
  if (threads_.empty()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    wakes_.push_back(&queue);
  }
  woken_.notify_one();
}

bool RunThreads::YieldToOthers(ReadyPieces& queue) noexcept {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (wakes_.empty()) return false;
  try {
    wakes_.push_back(&queue);
  } catch (...) {
    return false;  // no memory for the wake: the caller runs on
  }
  woken_.notify_one();
  return true;
}

void RunThreads::Forget(ReadyPieces& queue) noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  std::erase(wakes_, &queue);
  left_.wait(lock, [&] { return queue.visitors_ == 0; });
}

void RunThreads::Serve() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    woken_.wait(lock, [&] { return ending_ || !wakes_.empty(); });
    if (wakes_.empty()) return;  // ending, and every queue has gone
    ReadyPieces* queue = wakes_.front();
    wakes_.pop_front();
    ++queue->visitors_;
    lock.unlock();
    queue->RunReady();
    lock.lock();
    if (--queue->visitors_ == 0) left_.notify_all();
  }
}

}  // namespace ossel::platform
