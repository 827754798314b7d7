// Splitting bytes into lines (pure: no system call, no file).
//
// A LineReader takes its bytes from a ByteSource and gives them back line by
// line, with every byte kept; InputFile feeds it from a file, the fuzz target
// and the tests from memory. The line format:
//   - a line ends at a line feed (10); a carriage return (13) directly before
//     the line feed belongs to the line end; neither is part of the line;
//   - the bytes after the last line feed, if any, form one more line; a source
//     that ends with a line end has no empty line after it;
//   - an empty source reads as one empty line;
//   - a byte 26 that is the very last byte of the source is an end-of-file mark
//     and belongs to no line (a source of just that byte reads as one empty
//     line);
//   - a carriage return not followed by a line feed, a byte 26 anywhere else,
//     byte 0 and bytes above 127 are line text.
// Lines have no length limit.
#pragma once

#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/IoBuffer.h"

namespace ossel::platform {

// Where the line reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes of `buffer`; returns how many, 0 only at the end.
  // Throws what the source's failures are (IoFailure for a file).
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// The reader works in one buffer of `bufferSize` bytes (at least 1) and finds
// line ends with memchr. A line read across the end of the buffer is copied
// aside, unless its start is short: then it moves to the front of the buffer
// and the next bytes are read behind it (all lines but long ones then come
// whole from BufferedLines and ReadLine's view in the buffer).
class LineReader {
 public:
  explicit LineReader(ByteSource& source, std::size_t bufferSize = kIoBufferSize);

  // Puts the next line into `line` (replacing its content, reusing its
  // capacity) and returns true; returns false, leaving `line` empty, when no
  // line remains. Throws what the source throws.
  [[nodiscard]] bool ReadLine(std::string& line);

  // The same without a copy: `line` views the next line, in the reader's
  // buffer when the line lies wholly in it, otherwise in a string of the
  // reader's own. The view is valid until the next ReadLine; false (and an
  // empty view) when no line remains.
  [[nodiscard]] bool ReadLine(std::string_view& line);

  // The lines from the next one on that lie whole in the buffer, with their
  // line ends, as one view that ends just after a line feed; empty when the
  // next line is not whole in the buffer (ReadLine then reads it). Valid until
  // the next ReadLine or SkipLines.
  [[nodiscard]] std::string_view BufferedLines() const noexcept {
    return begin_ < lastFeed_ ? std::string_view(buffer_.get() + begin_, lastFeed_ - begin_)
                              : std::string_view();
  }
  // Takes BufferedLines() (not empty) as read without copying them: `buffer`, of
  // at least the reader's buffer size, takes the place of the reader's buffer,
  // with the bytes after the lines copied to its start, and `buffer` then holds
  // the reader's old one, the lines at [the offset returned, + their size).
  std::size_t HandOverBufferedLines(IoBuffer& buffer) noexcept;

  // Gives back the buffer and the spill; no line is read after it.
  void Release() noexcept {
    buffer_.reset();
    std::string().swap(spill_);
    begin_ = end_ = lastFeed_ = 0;
    done_ = true;
  }

  // BufferedLines(), after reading on when they are none: a fresh buffer's worth
  // when the buffer has been taken, or behind the start of the next line when it
  // is short. Throws what the source throws.
  [[nodiscard]] std::string_view MoreBufferedLines();

  // Takes the first `size` bytes of BufferedLines(), which must end just after
  // a line feed, as read.
  void SkipLines(std::size_t size) noexcept {
    assert(size <= BufferedLines().size());
    assert(size == 0 || buffer_[begin_ + size - 1] == '\n');
    begin_ += size;
    anyLine_ = true;
  }

 private:
  bool Fill();
  // When the next line is not whole in the buffer and what there is of it fits
  // in the room in front of where the bytes are read to, moves it there and reads
  // behind it.
  void ReadBehind();
  bool FinishAtEnd(std::string_view& line);

  ByteSource& source_;
  IoBuffer buffer_;
  std::size_t capacity_;
  // The room in front of a read that follows part of a line, for that part.
  std::size_t reserve_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t lastFeed_ = 0;  // just after the buffer's last line feed, 0 for none
  bool sourceEnded_ = false;
  bool anyLine_ = false;
  bool done_ = false;
  std::string spill_;  // a line that spans a refill of the buffer
};

}  // namespace ossel::platform
