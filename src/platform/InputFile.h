// A file of the run opened for reading, with a shared lock, read line by line.
//
// The bytes come from the file through the table of system calls (read,
// retried when interrupted) into a LineReader of kIoBufferSize bytes; the lines
// are as the LineReader's format gives them. The lock is the shared one of
// FileSystem.h; it is held until Close, which the run calls only after the
// file's new text has taken its place, so that no program that honours locks
// writes the file between its reading and its replacement.
//
// The check before the replacement tells a change of the file by its size and times. A
// file changed so lately that a further change could leave them as they are (its change
// time within the file system's timestamp granularity of the present: whole seconds on
// ext3 or ext4 with 128-byte inodes) is read only once that can no longer be: the open
// waits out the tick (at most about 2 s) and looks at the file again.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/LineReader.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {

// Files of at least this size are read with the kernel told so (sequential
// read-ahead).
inline constexpr off_t kSequentialAdviceSize = 1 << 20;

class InputFile {
 public:
  // Opens the file of `location` for reading: its last component, looked at with O_PATH
  // and not followed if it is a symbolic link, as InputFile(location, found) opens a file
  // found. Throws IoFailure: 2 when it is missing, 5 when it is no regular file, and as
  // the other constructor.
  explicit InputFile(const FileLocation& location);
  // Opens the file `found` (kFile, from location.Find) for reading, reopening its O_PATH
  // descriptor (/proc/self/fd/N), so that what is opened is the very regular file found
  // and never a device or FIFO put under its name meanwhile; then takes a shared lock on
  // it of both kinds (FileSystem.h). Throws IoFailure: 32 when someone else holds a write
  // lock or an exclusive flock on it, 5 when what was opened is not the file found (only
  // where /proc is missing and the name is opened again), others by the errno table.
  InputFile(const FileLocation& location, FoundFile found);

  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Closes the file if it is still open; never throws.
  ~InputFile() = default;

  // Hands the file's bytes, from its first one, to `block`, a block of up to
  // buffer.size() bytes at a time, until `block` returns false or the bytes end
  // (all that the file held when it was opened, and any more that a read still
  // gives). Reads at offsets (pread), so the lines read afterwards still start
  // at the first byte. Throws IoFailure when a read fails (an interrupted read
  // is retried). When the first block held the whole file as it was at its open
  // (a short read), the lines are then read from `buffer`, with no further call:
  // it must stay as it is until the last line has been read.
  void ScanFromStart(std::span<char> buffer, const std::function<bool(std::string_view)>& block);

  // The next line as LineReader gives it; false when no line remains. Throws
  // IoFailure when a read fails.
  [[nodiscard]] bool ReadLine(std::string& line) { return reader_.ReadLine(line); }
  // The same as a view, valid until the next ReadLine (LineReader's view form).
  [[nodiscard]] bool ReadLine(std::string_view& line) { return reader_.ReadLine(line); }
  // LineReader's SkipLines.
  void SkipLines(std::size_t size) noexcept { reader_.SkipLines(size); }
  // LineReader's MoreBufferedLines and HandOverBufferedLines.
  [[nodiscard]] std::string_view MoreBufferedLines() { return reader_.MoreBufferedLines(); }
  std::size_t HandOverBufferedLines(IoBuffer& buffer) noexcept {
    return reader_.HandOverBufferedLines(buffer);
  }

  // The file as its descriptor showed it once the lock was held.
  [[nodiscard]] const FileIdentity& Identity() const noexcept { return identity_; }
  // CheckWritable of the file read, asked of the kernel at the first call only: what
  // decides it (the file's mode, owner, group and ACL; the runner's ids) cannot change
  // without changing the file's change time, which the check before its replacement
  // compares. Throws IoFailure as CheckWritable (and asks again at the next call).
  [[nodiscard]] Writability WritableForRunner() const;
  // The descriptor the file is read through; -1 after Close.
  [[nodiscard]] int Fd() const noexcept { return source_.fd.Get(); }
  // The file's size in bytes when it was opened.
  [[nodiscard]] std::uint64_t SizeAtOpen() const noexcept {
    return static_cast<std::uint64_t>(sizeAtOpen_);
  }

  // Gives back the read buffer once the file has been read; no line is read
  // after it. The file stays open and locked. Never throws.
  void EndReading() noexcept;

  // Closes the file (the lock goes with it). Throws IoFailure when the close
  // reports a failure; the file is closed all the same. Closing twice does
  // nothing the second time.
  void Close();

 private:
  [[nodiscard]] static FileIdentity SettledIdentity(int fd, FileId found);

  class Source final : public ByteSource {
   public:
    std::size_t Read(char* buffer, std::size_t size) override;
    UniqueFd fd;
    // ScanFromStart's block that held the whole file: what of it the reader has not taken.
    std::string_view scanned;
    bool scannedWhole = false;
  };
  Source source_;
  LineReader reader_;
  off_t sizeAtOpen_ = 0;
  FileIdentity identity_;
  mutable std::optional<Writability> writable_;  // WritableForRunner's answer
};

}  // namespace ossel::platform
