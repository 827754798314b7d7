// Writing a new file fast: buffers, and the background write and flush.
//
// A FileWriter appends lines to an open descriptor through buffers of
// kIoBufferSize. Once the file outgrows one buffer, the full buffers are
// written by a thread of the writer while the next one fills (three buffers in
// all), and a failed write is thrown by a later write or by Drain. Every
// kWritebackStep bytes the kernel is asked to start writing them to disk
// (sync_file_range, unchecked), and every kFlushStep bytes another thread of
// the writer makes what was written so far durable (fdatasync), so that the
// disk's work overlaps the writing and the final fsync waits only for the tail.
// A smaller file starts no thread.
//
// Threads and state. The writer owns both threads and everything they touch.
// The write thread, while it has a buffer to write, owns the file's position
// and what follows from it (the bytes written, the writeback and flush steps,
// the flush thread itself); the caller owns them again once Drain or Abandon
// has returned, or while it writes directly after waiting for the thread (a
// write of whole buffers). The flush thread's first failure is read only after
// the thread has ended (Finish).
//
// Large pieces the caller keeps alive may go to the write thread as they are
// (WriteShared), without being copied into a buffer; AwaitWritten tells when
// the thread is done with one, so that the caller may reuse its memory.
//
// The interface: WriteLine/WriteLines/WriteShared, then Drain (everything on the
// file), then Finish (the flush thread's outcome); Abandon instead drops what is
// not yet written. Every call goes through the table of SystemCalls.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/HandOffQueue.h"
#include "platform/IoBuffer.h"

namespace ossel::platform {

// FileWriter starts the writeback of what it wrote after every this many bytes.
inline constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;
// FileWriter has what it wrote made durable, on a thread of its own, after every
// this many bytes. As often as the writeback: on a disk whose cache takes the writes
// at once, each flush makes the disk store them, and a flush always under way keeps it
// storing while the file is written, leaving the final fsync only the last step
// (all three rules on a 200 MiB file, on a virtual disk with a write-back cache: about a
// tenth faster than with steps of 32 MiB).
inline constexpr std::size_t kFlushStep = kWritebackStep;
// FileWriter::WriteShared writes a piece of the caller's from where it is in whole
// multiples of this many bytes, at file offsets that are multiples of it (the page
// cache copies such writes into larger folios, faster); what comes before and after
// them is copied into the buffer.
inline constexpr std::size_t kSharedUnit = 64 * 1024;

class FileWriter {
 public:
  // Writes to `fd`, which must stay open until Abandon, or Finish, or the
  // writer's end. Throws std::bad_alloc.
  explicit FileWriter(int fd);
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;
  // Abandon(); never throws.
  ~FileWriter() { Abandon(); }

  // Appends the line's bytes and CR LF. Throws IoFailure when a write fails
  // (short writes are continued, interrupted ones retried); 112 for a full
  // disk; a failed write of the thread is thrown by a later call.
  void WriteLine(std::string_view line) {
    if (line.size() + 2 <= kIoBufferSize - current_.size) {
      char* out = current_.data.get() + current_.size;
      std::memcpy(out, line.data(), line.size());
      out[line.size()] = '\r';
      out[line.size() + 1] = '\n';
      current_.size += line.size() + 2;
      return;
    }
    Put(line.data(), line.size());
    Put("\r\n", 2);
  }

  // Appends bytes as they are (whole lines each ending in CR LF, for the
  // caller). Throws as WriteLine.
  void WriteLines(std::string_view lines) {
    if (lines.size() <= kIoBufferSize - current_.size) {
      std::memcpy(current_.data.get() + current_.size, lines.data(), lines.size());
      current_.size += lines.size();
      return;
    }
    Put(lines.data(), lines.size());
  }

  // Which piece of WriteShared the write thread may still be reading; 0: none.
  using Ticket = std::uint64_t;

  // Appends bytes as WriteLines does, but most of a large piece (all but less
  // than 2 * kSharedUnit bytes around it) is not copied: it is written from
  // where it is, after what is buffered, by the write thread (started for it),
  // and may be read until AwaitWritten(returned ticket) has returned. Ticket 0:
  // nothing was left to be read (a short piece; no thread, and it was written
  // before this returned). Throws as WriteLine.
  [[nodiscard]] Ticket WriteShared(std::string_view lines) {
    if (lines.size() < kSharedUnit) {
      WriteLines(lines);
      return 0;
    }
    return PutShared(lines);
  }

  // Returns once the write thread is done with the piece of `ticket` and those
  // before it: written, or skipped after a failed write (thrown by a later call
  // as ever), or dropped by Abandon. Never throws.
  void AwaitWritten(Ticket ticket) noexcept {
    if (ticket != 0 && writer_) writer_->AwaitWorked(ticket);
  }

  // Writes out what is buffered and returns when every byte appended is
  // written to the file, the write thread ended and the buffers given back;
  // nothing is appended after it. Throws IoFailure as WriteLine.
  void Drain();

  // After Drain: the bytes written to the file.
  [[nodiscard]] std::uint64_t Written() const noexcept { return written_; }

  // After Drain: waits for the flush under way, if any, and ends the flush
  // thread (a flush asked for and not begun is left to the caller's fsync);
  // returns the errno of the thread's first failed flush, or 0. Never throws.
  [[nodiscard]] int Finish() noexcept;

  // Ends both threads, waiting for the write and the flush under way, and
  // drops what is not yet written. Never throws; calling it again does nothing.
  void Abandon() noexcept;

 private:
  // A buffer of the writer's, or a piece of the caller's (`shared`, no buffer).
  struct Block {
    IoBuffer data;
    std::size_t size = 0;
    const char* shared = nullptr;
  };
  struct FlushRequest {};

  void Put(const char* data, std::size_t size);
  Ticket PutShared(std::string_view lines);
  bool StartWriter();
  void SendBuffer();
  void WriteOut(const char* data, std::size_t size);
  void StartWriteback() noexcept;
  void StopWriter() noexcept;

  const int fd_;
  Block current_;  // the buffer being filled, the caller's

  // The file's position and what follows from it: the write thread's while it
  // has a buffer, the caller's otherwise (see the top of this file).
  std::uint64_t written_ = 0;      // bytes handed to write() so far
  std::uint64_t writtenBack_ = 0;  // bytes whose writeback has been started
  std::uint64_t flushAsked_ = 0;   // bytes written when the last flush was asked for
  std::unique_ptr<HandOffQueue<FlushRequest>> flusher_;
  bool noFlusher_ = false;  // its thread could not be started
  int flushError_ = 0;      // the flush thread's; read after it ended

  std::unique_ptr<HandOffQueue<Block>> writer_;  // writes the full buffers
  bool noWriter_ = false;                        // its thread could not be started
};

}  // namespace ossel::platform
