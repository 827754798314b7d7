// Writing a new file fast: buffers, and the write and flush on the run's threads.
//
// A FileWriter appends lines to an open descriptor through buffers of
// kIoBufferSize. Given the run's threads (RunThreads.h), once the file outgrows
// one buffer, the full buffers are written as pieces on them, one after the
// other, while the next one fills (three buffers in all), and a failed write is
// thrown by a later write or by Drain. Every kWritebackStep bytes the kernel is
// asked to start writing them to disk (sync_file_range, unchecked), and every
// kFlushStep bytes what was written so far is made durable (fdatasync) as a
// piece of its own, so that the disk's work overlaps the writing and the final
// fsync waits only for the tail. A smaller file hands nothing over; a writer
// without the run's threads writes on the caller's thread and leaves every
// flush to the final fsync.
//
// Pieces and state. The writer owns its two ordered pools (writes, flushes),
// the buffers and everything the pieces touch. While a write is in flight, the
// file's position and what follows from it (the bytes written, the writeback
// and flush steps, the asking for flushes) are the write pieces', which run one
// at a time; the caller owns them again once it has taken every write (Drain,
// Abandon, a write of whole buffers). A flush
// piece's first failure is read only after the flush pool has gone (Finish).
//
// The interface: WriteLine/WriteLines, then Drain (everything on the
// file), then Finish (the flushes' outcome); Abandon instead drops what is not
// yet written. Every call goes through the table of SystemCalls.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/IoBuffer.h"
#include "platform/OrderedPool.h"
#include "platform/RunThreads.h"

namespace ossel::platform {

// FileWriter starts the writeback of what it wrote after every this many bytes.
inline constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;
// FileWriter has what it wrote made durable, by a piece of its own, after every
// this many bytes. As often as the writeback: on a disk whose cache takes the writes
// at once, each flush makes the disk store them, and a flush always under way keeps it
// storing while the file is written, leaving the final fsync only the last step
// (all three rules on a 200 MiB file, on a virtual disk with a write-back cache: about a
// tenth faster than with steps of 32 MiB).
inline constexpr std::size_t kFlushStep = kWritebackStep;
class FileWriter {
 public:
  // Writes to `fd`, which must stay open until Abandon, or Finish, or the
  // writer's end, on `threads` (null: on the caller's thread alone), which must
  // outlive the writer. Throws std::bad_alloc.
  FileWriter(int fd, RunThreads* threads);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Abandon(); never throws.
  ~FileWriter() { Abandon(); }

  // Appends the line's bytes and CR LF. Throws IoFailure when a write fails
  // (short writes are continued, interrupted ones retried); 112 for a full
  // disk; a failed write of the thread is thrown by a later call.
  void WriteLine(std::string_view line) {
    if (line.size() + 2 <= kIoBufferSize - current_->size) {
      char* out = current_->data.get() + current_->size;
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      current_->size += line.size() + 2;
      return;
    }
    Put(line.data(), line.size());
    Put("\r\n", 2);
  }

  // Appends bytes as they are (whole lines each ending in CR LF, for the
  // caller). Throws as WriteLine.
  void WriteLines(std::string_view lines) {
    if (lines.size() <= kIoBufferSize - current_->size) {
      std::memcpy(current_->data.get() + current_->size, lines.data(), lines.size());
      current_->size += lines.size();
      return;
    }
    Put(lines.data(), lines.size());
  }

  // Writes out what is buffered and returns when every byte appended is
  // written to the file and the buffers given back; nothing is appended after
  // it. Throws IoFailure as WriteLine.
  void Drain();

  // After Drain: the bytes written to the file.
  [[nodiscard]] std::uint64_t Written() const noexcept { return written_; }

  // After Drain: waits for the flush under way, if any (a flush asked for and
  // not begun is left to the caller's fsync); returns the errno of the first
  // failed flush, or 0. Never throws.
  [[nodiscard]] int Finish() noexcept;

  // Waits for the write and the flush under way and drops what is not yet
  // written. Never throws; calling it again does nothing.
  void Abandon() noexcept;

 private:
  // A buffer of the writer's.
  struct Block {
    IoBuffer data;
    std::size_t size = 0;
  };
  // The buffers at most: the caller's and two in flight.
  static constexpr std::size_t kBuffers = 3;

  void Put(const char* data, std::size_t size);
  // Hands the current buffer (full) to be written, and takes a free one in its
  // place.
  void SendBuffer();
  // Takes the oldest write in flight (waiting for it), its buffer back among
  // the free ones; a failed write is kept and thrown.
  void TakeWrite();
  // Takes every write in flight; throws the first failure.
  void TakeAllWrites();
  void ThrowIfFailed() const;
  void WriteOut(const char* data, std::size_t size);
  void StartWriteback() noexcept;
  void AskForFlush() noexcept;
  void EndPools() noexcept;

  const int fd_;
  RunThreads* const threads_;
  std::vector<std::unique_ptr<Block>> blocks_;  // every buffer made, at most kBuffers
  std::vector<Block*> free_;
  Block* current_;  // the buffer being filled, the caller's

  // The file's position and what follows from it: the write pieces' while one is
  // in flight, the caller's otherwise (see the top of this file).
  std::uint64_t written_ = 0;      // bytes handed to write() so far
  std::uint64_t writtenBack_ = 0;  // bytes whose writeback has been started
  std::uint64_t flushAsked_ = 0;   // bytes written when the last flush was asked for
  std::uint64_t flushesAsked_ = 0;
  std::atomic<std::uint64_t> flushesBegun_{0};
  int flushError_ = 0;  // the flush pieces'; read after their pool has gone

  std::exception_ptr failure_;  // of a write taken
  // Last: their pieces end before what they touch goes. The flushes are asked
  // for by the write pieces, so they go after the writes.
  std::optional<OrderedPool<int>> flushes_;
  std::optional<OrderedPool<Block*>> writes_;
};

}  // namespace ossel::platform
