// The buffered writing of a new file, its writes and flushes on the run's threads; the
// contract is in FileWriter.h.
#include "platform/FileWriter.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

using sys::Calls;
using sys::RetryOnEintr;

FileWriter::FileWriter(int fd, RunThreads* threads) : fd_(fd), threads_(threads) {
  blocks_.reserve(kBuffers);
  free_.reserve(kBuffers);
  blocks_.push_back(std::make_unique<Block>(Block{MakeIoBuffer(kIoBufferSize), 0}));
  current_ = blocks_.back().get();
  if (threads_ != nullptr) {
    writes_.emplace(*threads_, 1, kBuffers - 1);
    flushes_.emplace(*threads_, 1, 2);
  }
}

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

void FileWriter::ThrowIfFailed() const {
  if (failure_) std::rethrow_exception(failure_);
}

void FileWriter::TakeWrite() {
  Block* block = nullptr;
  try {
    block = writes_->Take();
  } catch (...) {
    if (!failure_) failure_ = std::current_exception();
    throw;
  }
  block->size = 0;
  free_.push_back(block);
}

void FileWriter::TakeAllWrites() {
  ThrowIfFailed();
  if (!writes_) return;
  while (writes_->InFlight() > 0) TakeWrite();
}

void FileWriter::SendBuffer() {
  ThrowIfFailed();
  if (!writes_) {
    const std::size_t size = current_->size;
    current_->size = 0;
    WriteOut(current_->data.get(), size);
    return;
  }
  if (free_.empty() && blocks_.size() < kBuffers) {
    blocks_.push_back(std::make_unique<Block>(Block{MakeIoBuffer(kIoBufferSize), 0}));
    free_.push_back(blocks_.back().get());
  }
  while (free_.empty() || writes_->OldestDone()) TakeWrite();
  Block* const full = current_;
  writes_->Submit([this, full] {
    WriteOut(full->data.get(), full->size);
    return full;
  });
  current_ = free_.back();
  free_.pop_back();
}

void FileWriter::Put(const char* data, std::size_t size) {
  // The buffer is written out only when full, so that every write but the last
  // starts at a multiple of kIoBufferSize of the file, on a page of the buffer.
  while (size > 0) {
    if (current_->size == 0 && size >= kIoBufferSize) {
      // Whole buffers' worth straight from the caller's bytes, once the writes
      // before them are done.
      const std::size_t whole = size - size % kIoBufferSize;
      TakeAllWrites();
      WriteOut(data, whole);
      data += whole;
      size -= whole;
      continue;
    }
    const std::size_t n = std::min(size, kIoBufferSize - current_->size);
    std::memcpy(current_->data.get() + current_->size, data, n);
    current_->size += n;
    data += n;
    size -= n;
    if (current_->size == kIoBufferSize) SendBuffer();
  }
}

void FileWriter::StartWriteback() noexcept {
  if (written_ - writtenBack_ < kWritebackStep) return;
  (void)Calls().syncFileRange(fd_, static_cast<off64_t>(writtenBack_),
                              static_cast<off64_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
  writtenBack_ = written_;
  if (written_ - flushAsked_ < kFlushStep || !flushes_) return;
  flushAsked_ = written_;
  AskForFlush();
}

void FileWriter::AskForFlush() noexcept {
  // One flush waiting to begin covers everything written before it begins.
  if (flushesBegun_.load() < flushesAsked_) return;
  try {
    while (flushes_->OldestDone()) (void)flushes_->Take();
    if (flushes_->InFlight() == 2) return;
    flushes_->Submit([this] {
      flushesBegun_.fetch_add(1);
      const int rc = RetryOnEintr([this] { return Calls().fdatasync(fd_); });
      if (rc != 0 && flushError_ == 0) flushError_ = errno;
      return rc;
    });
    ++flushesAsked_;
  } catch (...) {
    // No memory for the piece: the caller's fsync does this flushing.
  }
}

void FileWriter::Drain() {
  if (writes_) {
    if (current_->size != 0) SendBuffer();
    TakeAllWrites();
  } else if (current_->size != 0) {
    const std::size_t size = current_->size;
    current_->size = 0;
    WriteOut(current_->data.get(), size);
  }
  writes_.reset();
  current_ = nullptr;
  free_.clear();
  blocks_.clear();
}

int FileWriter::Finish() noexcept {
  EndPools();
  return flushError_;
}

void FileWriter::EndPools() noexcept {
  writes_.reset();  // its pieces ask for flushes
  flushes_.reset();
}

void FileWriter::Abandon() noexcept {
  if (current_ != nullptr) current_->size = 0;
  EndPools();  // both use the descriptor
}

}  // namespace ossel::platform
