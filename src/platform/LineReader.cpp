// Splitting bytes into lines (pure); the contract is in LineReader.h.
#include "platform/LineReader.h"

#include <cstring>

namespace ossel::platform {

// Cuts the source's bytes into lines inside one buffer: begin_ to end_ is unread, and lastFeed_
// bounds the whole lines in it. ReadLine and MoreBufferedLines share two refills: Fill when
// nothing is left, ReadBehind when a short piece of a line is. A line that still runs past the
// buffer gathers in spill_, and FinishAtEnd decides what the bytes after the last feed amount to.
LineReader::LineReader(ByteSource& source, std::size_t bufferSize)
    : source_(source),
      buffer_(MakeIoBuffer(bufferSize)),
      capacity_(bufferSize == 0 ? 1 : bufferSize),
      reserve_(capacity_ >= 16 * kIoBufferAlignment ? kIoBufferAlignment : capacity_ / 16) {}

// Overwrites the buffer from its start, so the caller must have used or copied every unread byte
// first.
bool LineReader::Fill() {
  begin_ = end_ = lastFeed_ = 0;
  if (sourceEnded_) return false;
  const std::size_t got = source_.Read(buffer_.get(), capacity_);
  if (got == 0) {
    sourceEnded_ = true;
    return false;
  }
  end_ = got;
  // With "ab\ncd" lastFeed_ becomes 3: "ab\n" can be handed out whole, "cd" waits for more.
  if (const void* feed = ::memrchr(buffer_.get(), '\n', got)) {
    lastFeed_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
  }
  return true;
}

std::size_t LineReader::HandOverBufferedLines(IoBuffer& buffer) noexcept {
  assert(begin_ < lastFeed_);
  assert(buffer.get_deleter().size >= capacity_);
  const std::size_t from = begin_;
  // No line feed is after the last one: what is left is part of a line.
  const std::size_t tail = end_ - lastFeed_;
  if (tail != 0) std::memcpy(buffer.get(), buffer_.get() + lastFeed_, tail);
  // Must follow the copy of the tail, which reads the old buffer. The swap exchanges the deleters
  // too, so each size stays with its memory.
  buffer_.swap(buffer);
  begin_ = 0;
  end_ = tail;
  lastFeed_ = 0;
  anyLine_ = true;
  return from;
}

bool LineReader::ReadLine(std::string& line) {
  std::string_view view;
  const bool got = ReadLine(view);
  line.assign(view);
  return got;
}

void LineReader::ReadBehind() {
  const std::size_t available = end_ - begin_;
  // A longer piece is left to ReadLine's spill_.
  if (available == 0 || available > reserve_ || sourceEnded_) return;
  char* const at = buffer_.get() + reserve_;
  // The piece ends exactly where the new bytes start: with a reserve of 4096 and 100 bytes left,
  // begin_ becomes 3996. The two ranges may overlap, hence memmove.
  std::memmove(at - available, buffer_.get() + begin_, available);
  const std::size_t got = source_.Read(at, capacity_ - reserve_);
  begin_ = reserve_ - available;
  end_ = reserve_ + got;
  lastFeed_ = 0;
  if (got == 0) sourceEnded_ = true;
  if (const void* feed = got != 0 ? ::memrchr(at, '\n', got) : nullptr) {
    lastFeed_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
  }
}

std::string_view LineReader::MoreBufferedLines() {
  if (!done_) {
    if (begin_ == end_) {
      (void)Fill();
    } else if (begin_ >= lastFeed_) {
      ReadBehind();
    }
  }
  return BufferedLines();
}

bool LineReader::ReadLine(std::string_view& line) {
  line = {};
  if (done_) return false;
  // spill_ may still hold an earlier line, which FinishAtEnd would give out again.
  if (begin_ == end_ && !Fill()) {
    spill_.clear();
    return FinishAtEnd(line);
  }
  if (begin_ >= lastFeed_) ReadBehind();
  // The usual case: the whole line lies in the buffer.
  const char* start = buffer_.get() + begin_;
  std::size_t available = end_ - begin_;
  const auto* feed = static_cast<const char*>(std::memchr(start, '\n', available));
  if (feed != nullptr) {
    auto length = static_cast<std::size_t>(feed - start);
    begin_ += length + 1;
    if (length > 0 && start[length - 1] == '\r') --length;
    line = std::string_view(start, length);
    anyLine_ = true;
    return true;
  }
  // The line goes on behind the buffer's end.
  spill_.assign(start, available);
  begin_ = end_;
  while (Fill()) {
    start = buffer_.get();
    available = end_;
    feed = static_cast<const char*>(std::memchr(start, '\n', available));
    if (feed != nullptr) {
      const auto length = static_cast<std::size_t>(feed - start);
      spill_.append(start, length);
      begin_ = length + 1;
      // The carriage return may have been the previous buffer's last byte, so it is looked for in
      // spill_.
      if (!spill_.empty() && spill_.back() == '\r') spill_.pop_back();
      line = spill_;
      anyLine_ = true;
      return true;
    }
    spill_.append(start, available);
    begin_ = end_;
  }
  return FinishAtEnd(line);
}

// The source has ended; spill_ holds the bytes after the last line feed.
bool LineReader::FinishAtEnd(std::string_view& line) {
  done_ = true;
  if (!spill_.empty() && spill_.back() == '\x1A') spill_.pop_back();
  // After "a\n" anyLine_ is set and nothing more comes; a source without any line gives one empty
  // line here, once.
  if (!spill_.empty() || !anyLine_) {
    anyLine_ = true;
    line = spill_;
    return true;
  }
  return false;
}

}  // namespace ossel::platform
