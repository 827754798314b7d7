// The ordered pool's threads: started with the stop signals blocked (pthread_sigmask).
#include "platform/OrderedPool.h"

#include <pthread.h>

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

}  // namespace ossel::platform
