// The buffered, background writing of a new file; the contract is in FileWriter.h.
#include "platform/FileWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

using sys::Calls;
using sys::RetryOnEintr;

namespace {
// The buffers the write thread makes; the caller's own one fills meanwhile.
constexpr std::size_t kSpareBuffers = 2;
}  // namespace

FileWriter::FileWriter(int fd) : fd_(fd), current_{MakeIoBuffer(kIoBufferSize), 0} {}

void FileWriter::WriteOut(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = RetryOnEintr([&] { return Calls().write(fd_, data, size); });
    if (put < 0) throw IoFailureFromErrno(errno);
    if (put == 0) throw IoFailure(kErrorIoDevice);
    data += put;
    size -= static_cast<std::size_t>(put);
    written_ += static_cast<std::uint64_t>(put);
  }
  StartWriteback();
}

bool FileWriter::StartWriter() {
  if (!writer_ && !noWriter_) {
    try {
      writer_ = std::make_unique<HandOffQueue<Block>>(
          [this](Block& block) {
            WriteOut(block.shared != nullptr ? block.shared : block.data.get(), block.size);
          },
          kSpareBuffers,
          [] {
            return Block{MakeIoBuffer(kIoBufferSize), 0};
          });
    } catch (const std::system_error&) {
      noWriter_ = true;  // then the buffers are written here
    }
  }
  return writer_ != nullptr;
}

void FileWriter::SendBuffer() {
  if (!StartWriter()) {
    const std::size_t size = current_.size;
    current_.size = 0;
    WriteOut(current_.data.get(), size);
    return;
  }
  try {
    writer_->Hand(current_);
  } catch (...) {
    current_.size = 0;
    throw;
  }
  current_.size = 0;
}

void FileWriter::Put(const char* data, std::size_t size) {
  // The buffer is written out only when full (or at a multiple of kSharedUnit
  // before a shared piece), so that every write but the last starts the
  // page-cache copy at such a multiple of the file, on a page of the buffer.
  while (size > 0) {
    if (current_.size == 0 && size >= kIoBufferSize) {
      // Whole buffers' worth straight from the caller's bytes, once the thread
      // has written what came before.
      const std::size_t whole = size - size % kIoBufferSize;
      if (writer_) writer_->Drain();
      WriteOut(data, whole);
      data += whole;
      size -= whole;
      continue;
    }
    const std::size_t n = std::min(size, kIoBufferSize - current_.size);
    std::memcpy(current_.data.get() + current_.size, data, n);
    current_.size += n;
    data += n;
    size -= n;
    if (current_.size == kIoBufferSize) SendBuffer();
  }
}

FileWriter::Ticket FileWriter::PutShared(std::string_view lines) {
  // The buffer starts at a multiple of kSharedUnit in the file: the bytes up to the
  // next one are copied after what it holds, then written with it, so that the
  // caller's whole units follow at a multiple too; the rest is copied after them.
  const std::size_t head = (kSharedUnit - current_.size % kSharedUnit) % kSharedUnit;
  if (lines.size() < head + kSharedUnit) {
    Put(lines.data(), lines.size());
    return 0;
  }
  const std::size_t units = (lines.size() - head) / kSharedUnit * kSharedUnit;
  const char* const shared = lines.data() + head;
  Put(lines.data(), head);
  const bool thread = StartWriter();
  if (current_.size != 0) SendBuffer();
  Ticket ticket = 0;
  if (thread) {
    ticket = writer_->Give(Block{IoBuffer(), units, shared});
  } else {
    WriteOut(shared, units);
  }
  Put(shared + units, lines.size() - head - units);
  return ticket;
}

void FileWriter::StartWriteback() noexcept {
  if (written_ - writtenBack_ < kWritebackStep) return;
  (void)Calls().syncFileRange(fd_, static_cast<off64_t>(writtenBack_),
                              static_cast<off64_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
  writtenBack_ = written_;
  if (written_ - flushAsked_ < kFlushStep || noFlusher_) return;
  flushAsked_ = written_;
  try {
    if (!flusher_) {
      flusher_ = std::make_unique<HandOffQueue<FlushRequest>>(
          [this](FlushRequest&) {
            const int rc = RetryOnEintr([this] { return Calls().fdatasync(fd_); });
            if (rc != 0 && flushError_ == 0) flushError_ = errno;
          },
          0);
    }
    flusher_->Post();
  } catch (...) {
    // Without the thread the caller's fsync does all the flushing.
    if (!flusher_) noFlusher_ = true;
  }
}

void FileWriter::Drain() {
  if (writer_) {
    if (current_.size != 0) SendBuffer();
    writer_->Drain();
  } else if (current_.size != 0) {
    const std::size_t size = current_.size;
    current_.size = 0;
    WriteOut(current_.data.get(), size);
  }
  StopWriter();
  current_.data.reset();
}

void FileWriter::StopWriter() noexcept {
  if (!writer_) return;
  writer_->Stop(HandOffQueue<Block>::AtStop::kDropQueued);
  writer_.reset();
}

int FileWriter::Finish() noexcept {
  if (flusher_) {
    flusher_->Stop(HandOffQueue<FlushRequest>::AtStop::kDropQueued);
    flusher_.reset();
  }
  return flushError_;
}

void FileWriter::Abandon() noexcept {
  current_.size = 0;
  StopWriter();  // both use the descriptor
  (void)Finish();
}

}  // namespace ossel::platform
