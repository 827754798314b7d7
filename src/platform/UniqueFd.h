// One open file descriptor and its one owner.
//
// A UniqueFd closes its descriptor when it goes, through the layer's table of
// system calls (never retried, see SystemCalls.h); it moves and never copies.
// Every descriptor the layer opens is held in one.
#pragma once

#include "platform/SystemCalls.h"

namespace ossel::platform {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes `fd` (or nothing, for a negative value).
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      (void)Close();
      fd_ = other.Release();
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  // Closes the descriptor, its failure passed over; never throws.
  ~UniqueFd() { (void)Close(); }

  // The descriptor, or -1 for none.
  [[nodiscard]] int Get() const noexcept { return fd_; }
  [[nodiscard]] explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership; returns the descriptor, which the caller now owns.
  [[nodiscard]] int Release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor now; 0 on success or when there was none, else -1
  // with errno set. The descriptor is gone either way.
  int Close() noexcept {
    if (fd_ < 0) return 0;
    return sys::CloseFd(Release());
  }

 private:
  int fd_ = -1;
};

}  // namespace ossel::platform
