/*
 * Treats all appended bytes as one stream: those consumed, then the unread part of the spill, then
 * the buffer from start_ to used_. Held files are marked by positions in that stream, so bytes may
 * move from buffer to spill without any mark changing. Resolving a file takes its bytes off the
 * front.
 */
#include "cli/HeldOutput.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/Process.h"

namespace ossel::cli {

HeldOutput::HeldOutput(int fd, bool holdBack)
    : fd_(fd), data_(new char[kCapacity]), holdBack_(holdBack) {}

void HeldOutput::Append(std::string_view text) {
  // Many bytes held back would only pass through the buffer into the spill: they go
  // there straight, after what the buffer holds.
  if (text.size() >= kCapacity / 4 && !held_.empty() && !failed_) {
    try {
      if (used_ != start_) spill_.Append(data_.get() + start_, used_ - start_);
      start_ = used_ = 0;
      spill_.Append(text.data(), text.size());
    } catch (const ossel::platform::IoFailure& failure) {
      SpillFailed(failure);
      DropAll();
    }
    return;
  }
  while (!text.empty()) {
    // Room gives at most kCapacity at once: a text of 1280 KiB goes in as 512, 512 and 256 KiB.
    const std::size_t n = std::min(text.size(), kCapacity);
    char* p = Room(n);
    std::memcpy(p, text.data(), n);
    Commit(p + n);
    text.remove_prefix(n);
  }
}

void HeldOutput::Resolve(std::uint64_t file, bool keep) {
  while (!held_.empty() && held_.front().file < file) Resolve(held_.front().file, false);
  if (held_.empty() || held_.front().file != file) return;
  // With files beginning at 0 and 100 and nothing consumed, resolving the first takes 100 bytes;
  // the last file held runs to the end of the stream.
  const std::uint64_t end = held_.size() > 1 ? held_[1].begin : End();
  held_.pop_front();
  Take(end - consumed_, keep);
}

bool HeldOutput::Flush() {
  if (held_.empty()) {
    WriteOut(data_.get() + start_, used_ - start_);
    consumed_ += used_ - start_;
    start_ = used_ = 0;
  }
  return !failed_ && !gone_;
}

void HeldOutput::MakeRoom() {
  const std::size_t n = used_ - start_;
  if (held_.empty()) {
    WriteOut(data_.get() + start_, n);
    consumed_ += n;
  } else if (!failed_) {
    try {
      // consumed_ stays as it is here: the bytes only change place, so End() gives the same
      // position.
      spill_.Append(data_.get() + start_, n);
    } catch (const ossel::platform::IoFailure& failure) {
      // Rows that cannot be held cannot be written either: the report is lost.
      SpillFailed(failure);
    }
    if (failed_) DropAll();
  } else {
    DropAll();
  }
  start_ = used_ = 0;
}

void HeldOutput::DropAll() {
  // Must come first, as End() is worked out from the spill and buffer counts reset below.
  consumed_ = End();
  held_.clear();
  spill_.Clear();
  spillRead_ = 0;
  start_ = used_ = 0;
}

void HeldOutput::Take(std::uint64_t n, bool write) {
  // Spilled bytes are older than buffered ones: of 100 bytes with 70 left in the spill, 30 come
  // from the buffer.
  const std::uint64_t spilled = std::min<std::uint64_t>(n, spill_.Size() - spillRead_);
  if (spilled != 0) {
    if (write) CopyOut(spillRead_, spilled);
    spillRead_ += spilled;
    if (spillRead_ == spill_.Size()) {
      spill_.Clear();
      spillRead_ = 0;
    }
  }
  const auto buffered = static_cast<std::size_t>(n - spilled);
  if (write) WriteOut(data_.get() + start_, buffered);
  start_ += buffered;
  if (start_ == used_) start_ = used_ = 0;
  // Dropped bytes count too, or the positions of later files would no longer fit.
  consumed_ += n;
}

void HeldOutput::WriteOut(const char* data, std::size_t n) {
  if (n != 0 && !failed_ && !gone_) Failure(ossel::platform::WriteAll(fd_, data, n));
}

void HeldOutput::CopyOut(std::uint64_t offset, std::uint64_t n) {
  try {
    // A failing output comes back as an error number, a failing spill as an exception.
    if (n != 0 && !failed_ && !gone_) Failure(spill_.CopyTo(fd_, offset, n));
  } catch (const ossel::platform::IoFailure& failure) {
    SpillFailed(failure);
  }
}

void HeldOutput::Failure(int error) {
  if (error == EPIPE) {
    gone_ = true;
  } else if (error == EINTR) {
    // After a stop signal the reader took nothing: after SIGPIPE it is gone, after
    // another signal the run ends by it.
    if (ossel::platform::CaughtStopSignal() == SIGPIPE) {
      gone_ = true;
    } else {
      // loss_ is left alone, so no write error is recorded for a stop by signal.
      failed_ = true;
    }
  } else if (error != 0 && !failed_) {
    failed_ = true;
    loss_ = {Loss::Kind::kWrite, error, {}};
  }
}

void HeldOutput::SpillFailed(const ossel::platform::IoFailure& failure) {
  // Tested before failed_ is set, so that the first failure is the one kept.
  if (!failed_) loss_ = {Loss::Kind::kSpill, 0, failure.Message()};
  failed_ = true;
}

}  // namespace ossel::cli
