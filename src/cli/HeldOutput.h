// The output of ossel-batch's rows: a descriptor (standard output) through a buffer of our
// own, written with write(2) when full, and the holding back of each file's rows until
// that file's outcome is known.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "platform/IoFailure.h"
#include "platform/SpillFile.h"

namespace ossel::cli {

// Holding back: the bytes of each file's rows are kept until the file is resolved, in the
// order the files come (their rows come in that order too, and so do their outcomes, also
// when outcomes arrive later than the next file's rows): kept, they are written out; dropped,
// they go. What is held lies in the buffer and, beyond it, in an unnamed spill file, so
// that memory stays bounded whatever a file changes. Without holding back (a dry run, whose
// outcomes are known before the first row), the bytes go out as the buffer fills.
//
// Held rows reach the output only after their file's new text has taken its place, on a
// regular file as on a pipe, so that a run killed at any moment (SIGKILL, a power cut) leaves
// no row of a file that was left as it was: a file's fate is decided by its rename, and a
// row written before it could not be taken back once the process is gone. Writing the rows
// straight into a regular file and cutting it back when the file is refused would save the
// spill but break that: a kill between the rows and the rename leaves them. So the spill
// stays, and its bytes go out by the kernel's own copy (sendfile: page references into a
// pipe, an in-kernel copy into a file), never through this process's memory again.
//
// A write that finds the reader gone (EPIPE) marks the output gone; any other failure
// marks it failed, and Loss says what failed; either way later bytes are dropped. Used by
// one thread at a time, which need not be one that takes the stop signals: a write to a
// pipe is given only what the pipe takes without waiting (platform::WritableNow), so that a
// reader that does not read holds the writer up only until a stop signal comes.
class HeldOutput {
 public:
  // What made rows go unwritten, besides a reader gone.
  struct Loss {
    enum class Kind { kNone, kClosed, kWrite, kSpill } kind = Kind::kNone;
    int error = 0;      // kWrite: the errno of the write
    std::string cause;  // kSpill: the message of the spill file's failure
  };

  static constexpr std::size_t kCapacity = 512 << 10;

  // Writes to `fd`, which outlives the output. Throws std::bad_alloc.
  HeldOutput(int fd, bool holdBack);

  // Room for n more bytes (n <= kCapacity), writing or spilling the buffer first when needed.
  char* Room(std::size_t n) {
    if (kCapacity - used_ < n) MakeRoom();
    return data_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void Append(std::string_view text);
  void Append(char c) {
    *Room(1) = c;
    ++used_;
  }

  // The bytes appended from now on belong to file `file` (numbered in the order the files
  // come), until another file's bytes begin.
  void BelongTo(std::uint64_t file) {
    if (!holdBack_ || (!held_.empty() && held_.back().file == file)) return;
    held_.push_back({file, End()});
  }
  // The outcome of file `file`, the oldest one not yet resolved (a file without rows may be
  // resolved too, and then nothing happens): its bytes are written out, or dropped.
  void Resolve(std::uint64_t file, bool keep);

  // Writes out what is buffered and not held back; false once the output failed or went.
  bool Flush();

  // Marks the output failed from the start (standard output was closed).
  void MarkFailed() noexcept {
    failed_ = true;
    loss_.kind = Loss::Kind::kClosed;
  }
  [[nodiscard]] bool Failed() const noexcept { return failed_; }
  // What failed, once Failed().
  [[nodiscard]] const Loss& WhatFailed() const noexcept { return loss_; }
  // Whether a write found the reader gone; may be asked from any thread.
  [[nodiscard]] bool Gone() const noexcept { return gone_.load(std::memory_order_relaxed); }

 private:
  struct Held {
    std::uint64_t file;
    std::uint64_t begin;  // where its bytes begin in the stream of all bytes appended
  };

  // The stream position just past the last byte appended.
  [[nodiscard]] std::uint64_t End() const noexcept {
    return consumed_ + (spill_.Size() - spillRead_) + (used_ - start_);
  }

  void MakeRoom();
  // Everything held goes; the bytes appended later count from here.
  void DropAll();
  // Takes the oldest n bytes of the stream: the spilled ones first, then the buffer's.
  void Take(std::uint64_t n, bool write);
  void WriteOut(const char* data, std::size_t n);
  void CopyOut(std::uint64_t offset, std::uint64_t n);
  void Failure(int error);
  void SpillFailed(const ossel::platform::IoFailure& failure);

  int fd_;
  std::unique_ptr<char[]> data_;
  std::size_t start_ = 0;  // the first byte of the buffer not yet written out or dropped
  std::size_t used_ = 0;
  bool holdBack_;
  bool failed_ = false;
  Loss loss_;
  std::atomic<bool> gone_{false};
  std::deque<Held> held_;
  std::uint64_t consumed_ = 0;  // stream bytes written out or dropped
  ossel::platform::SpillFile spill_;
  std::uint64_t spillRead_ = 0;  // the spill's first byte not yet taken
};

}  // namespace ossel::cli
