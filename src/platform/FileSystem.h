// The file system as the program sees it (POSIX).
//
// Everything the program does with files goes through this module: the
// existence test, reading a file line by line, writing its replacement under the
// temporary name and putting that in the file's place, and a file's modification
// time and attributes. It is the only code that calls the operating system's
// file functions.
//
// Names. A name is the program's Windows-1250 text; it is turned into the native
// UTF-8 name by CodePage's NativeName. A name without a native form (one of the
// five unassigned bytes, or a zero byte) fails as a missing file does.
//
// Attributes. Read-only means the owner-write permission bit is clear. It is
// checked explicitly, because root may write any file. Taking the attribute away
// sets the owner-write bit, putting it back clears it: no other bit changes.
// POSIX has no hidden attribute (a leading dot is a convention of listings, not
// an attribute), so no file here is hidden.
//
// Sharing. POSIX has no mandatory share modes; the layer uses advisory
// open-file-description locks (fcntl F_OFD_SETLK/F_OFD_GETLK) on the whole file,
// which conflict with locks of other open descriptions of the same file, in this
// or another process, and with classic fcntl record locks.
//   - InputFile holds a shared (read) lock: others may read, and may take read
//     locks, but a write lock held by someone else makes the open fail with
//     code 32.
//   - TempFile holds an exclusive (write) lock on the temporary file while it
//     writes it, so a second program writing the same temporary name fails with
//     code 32 instead of mixing its lines with ours.
//   - WritableFile (the date transfer) takes no lock and shares everything, but
//     its open fails when anyone else holds any lock on the file, since such a
//     holder does not share writing.
//   Where the file system does not support locks (ENOLCK, EINVAL, EOPNOTSUPP on
//   the lock call) the file is used without one. flock(2) locks are another
//   kind on Linux and are not seen.
//
// Every failure that a caller must stop on is an IoFailure (IoFailure.h) with
// the original platform's error code. EINTR is retried everywhere except on
// close, which is never retried.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/IoFailure.h"

namespace ossel::platform {

// Size of the read buffer of InputFile and of the write buffer of TempFile.
inline constexpr std::size_t kIoBufferSize = 256 * 1024;
// TempFile starts the writeback of what it wrote after every this many bytes.
inline constexpr std::size_t kWritebackStep = 8 * 1024 * 1024;
// TempFile has what it wrote made durable, on a thread of its own, after every
// this many bytes (a smaller file starts no thread).
inline constexpr std::size_t kFlushStep = 32 * 1024 * 1024;
// Where the I/O buffers start: the kernel copies to and from the page cache
// several times slower when the user buffer is not aligned like the page.
inline constexpr std::size_t kIoBufferAlignment = 4096;

// A buffer of chars starting at a multiple of kIoBufferAlignment.
struct IoBufferDelete {
  void operator()(char* p) const noexcept;
};
using IoBuffer = std::unique_ptr<char[], IoBufferDelete>;
// A new aligned buffer of `size` bytes (at least 1); throws std::bad_alloc.
[[nodiscard]] IoBuffer MakeIoBuffer(std::size_t size);

// ---------------------------------------------------------------------------
// Names and attributes

// True only when `name` is an existing regular file, symbolic links followed; a
// folder, a missing name, a FIFO, a device or a name without a native form give
// false. Never throws.
[[nodiscard]] bool IsExistingFile(std::string_view name) noexcept;

// A file's attributes: its st_mode (type and permission bits).
struct FileAttributes {
  std::uint32_t mode = 0;

  // True when the owner-write bit is clear.
  [[nodiscard]] bool ReadOnly() const noexcept;
  // True for a folder.
  [[nodiscard]] bool Folder() const noexcept;
  // The same attributes with the read-only attribute set (owner-write bit
  // cleared) or taken away (owner-write bit set); nothing else changes.
  [[nodiscard]] FileAttributes WithReadOnly(bool readOnly) const noexcept;
};

// The attributes of `name` (symbolic links followed); nullopt when they cannot
// be read (missing, no native form, no access).
[[nodiscard]] std::optional<FileAttributes> GetFileAttributes(std::string_view name) noexcept;

// Gives `name` the permission bits of `attributes` (the type bits are ignored);
// false on failure, and then nothing changed.
[[nodiscard]] bool SetFileAttributes(std::string_view name, FileAttributes attributes) noexcept;

// What a folder listing gives of one entry: whether it is a folder and its
// last-write time.
struct FileEntry {
  bool folder = false;
  std::int64_t modifiedSeconds = 0;  // since the epoch, UTC
  long modifiedNanoseconds = 0;      // 0..999999999
};

// The entry of `name` (symbolic links followed); nullopt when there is none
// (missing, no native form, no access). Never throws.
[[nodiscard]] std::optional<FileEntry> FindFile(std::string_view name) noexcept;

// Deletes the regular file `name`; false when it is missing, not a regular file,
// read-only, or cannot be deleted. Never throws.
[[nodiscard]] bool DeleteFile(std::string_view name) noexcept;

// ---------------------------------------------------------------------------
// An existing file opened for writing without being changed (the date transfer)

class WritableFile {
 public:
  // Opens the existing regular file `name` for writing, shared for reading and
  // writing, without creating, emptying or locking it; nullopt when it is
  // missing, has no native form, is not a regular file, is read-only (checked
  // explicitly), or anyone else holds a lock on it (an InputFile or TempFile of
  // this program counts too: TempFile::Commit sets its own file's time).
  [[nodiscard]] static std::optional<WritableFile> OpenExisting(std::string_view name) noexcept;

  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  // Closes the file if it is still open; never throws.
  ~WritableFile();

  // Sets only the last-write time to `seconds` (nanoseconds 0); the access time
  // stays. False on failure.
  [[nodiscard]] bool SetModificationTime(std::int64_t seconds) noexcept;
  // Closes the file; false when the close reports a failure. Closing twice does
  // nothing the second time and returns true.
  bool Close() noexcept;

 private:
  explicit WritableFile(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// ---------------------------------------------------------------------------
// A file of the run, with its folder held open

// A file named by the program, split into its folder, opened once (O_DIRECTORY,
// O_CLOEXEC), and its last name component; every later call on the file and on
// its temporary file is made relative to that folder (openat, renameat, ...).
class FileLocation {
 public:
  // Opens the folder of `name` (the current folder for a name without a slash).
  // Throws IoFailure: 2 for a name without a native form or ending in a slash,
  // otherwise by the errno table (2 or 3 for a missing folder).
  explicit FileLocation(std::string_view name);

  FileLocation(FileLocation&& other) noexcept;
  FileLocation& operator=(FileLocation&& other) noexcept;
  FileLocation(const FileLocation&) = delete;
  FileLocation& operator=(const FileLocation&) = delete;
  // Closes the folder; never throws.
  ~FileLocation();

  // The name as the program gave it (Windows-1250).
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  // The native last component of the file's name.
  [[nodiscard]] const std::string& Leaf() const noexcept { return leaf_; }
  // The native last component of the temporary name: Leaf() + "$$$".
  [[nodiscard]] std::string TempLeaf() const { return leaf_ + "$$$"; }
  // The folder's descriptor, for the layer's own *at() calls.
  [[nodiscard]] int FolderFd() const noexcept { return folderFd_; }

  // True when the file is an existing regular file whose owner-write bit is
  // clear (symbolic links followed); false otherwise, also when it cannot be
  // examined. Never throws.
  [[nodiscard]] bool IsReadOnly() const noexcept;

 private:
  std::string name_;
  std::string leaf_;
  int folderFd_ = -1;
};

// ---------------------------------------------------------------------------
// Reading lines

// Where the line reader takes its bytes from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Fills up to `size` bytes of `buffer`; returns how many, 0 only at the end.
  // Throws IoFailure on failure.
  virtual std::size_t Read(char* buffer, std::size_t size) = 0;
};

// Splits the bytes of a source into lines, keeping every byte:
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
// Lines have no length limit. The reader works in one buffer of `bufferSize`
// bytes (at least 1) and finds line ends with memchr.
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
  // Takes the first `size` bytes of BufferedLines(), which end just after a
  // line feed, as read.
  void SkipLines(std::size_t size) noexcept {
    begin_ += size;
    anyLine_ = true;
  }

 private:
  bool Fill();
  bool FinishAtEnd(std::string_view& line);

  ByteSource& source_;
  IoBuffer buffer_;
  std::size_t capacity_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::size_t lastFeed_ = 0;  // just after the buffer's last line feed, 0 for none
  bool sourceEnded_ = false;
  bool anyLine_ = false;
  bool done_ = false;
  std::string spill_;  // a line that spans a refill of the buffer
};

// A file of the run opened for reading, with a shared lock, read line by line.
class InputFile {
 public:
  // Opens the file of `location` for reading and takes a shared lock on it.
  // Throws IoFailure: 2 when it is missing, 5 when it is no regular file or
  // access is denied, 32 when someone else holds a write lock on it, others by
  // the errno table.
  explicit InputFile(const FileLocation& location);

  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Closes the file if it is still open; never throws.
  ~InputFile();

  // The next line as LineReader gives it, through a buffer of kIoBufferSize;
  // false when no line remains. Throws IoFailure when a read fails (EINTR is
  // retried).
  [[nodiscard]] bool ReadLine(std::string& line) { return reader_.ReadLine(line); }
  // The same as a view, valid until the next ReadLine (LineReader's view form).
  [[nodiscard]] bool ReadLine(std::string_view& line) { return reader_.ReadLine(line); }
  // LineReader's BufferedLines and SkipLines.
  [[nodiscard]] std::string_view BufferedLines() const noexcept { return reader_.BufferedLines(); }
  void SkipLines(std::size_t size) noexcept { reader_.SkipLines(size); }

  // Closes the file (the lock goes with it). Throws IoFailure when the close
  // reports a failure; the file is closed all the same. Closing twice does
  // nothing the second time.
  void Close();

 private:
  class Source final : public ByteSource {
   public:
    std::size_t Read(char* buffer, std::size_t size) override;
    int fd = -1;
  };
  Source source_;
  LineReader reader_;
};

// ---------------------------------------------------------------------------
// Writing the replacement

// Why a file was not put in place; which step failed.
enum class ReplaceStep {
  kNone,           // nothing failed
  kExamine,        // the file could not be examined, or is no longer a regular file
  kReadOnly,       // the file is read-only and is never replaced
  kOwner,          // fchown to the file's owner and group
  kMode,           // fchmod to the file's permission bits
  kTime,           // setting the file's modification time
  kRename,         // renameat of the temporary file over the file
};

// What Commit did.
struct ReplaceOutcome {
  enum class Kind {
    kReplaced,         // the file now has the new content, its mode, owner and time
    kRefusedReadOnly,  // the file is read-only: left as it was, temporary file deleted
    kNotReplaced,      // a step failed: the file left as it was, temporary file deleted
  };
  Kind kind = Kind::kReplaced;
  ReplaceStep step = ReplaceStep::kNone;
  int code = 0;  // the original platform's error code for kNotReplaced (5 for kReadOnly)

  [[nodiscard]] bool Replaced() const noexcept { return kind == Kind::kReplaced; }
};

// The replacement of a file of the run, written under its temporary name (the
// name + "$$$") in the file's folder, and then put in the file's place.
//
// The temporary name is never followed as a symbolic link. A symbolic link, a
// folder, a FIFO or any other non-regular file there, or a leftover regular
// file whose owner-write bit is clear, is refused with IoFailure (code 5) and
// left untouched. A leftover regular file is otherwise emptied and reused. A
// new file is created with mode 0600.
//
// Unless Commit has replaced the file, the temporary file is deleted when the
// object goes (or by Discard), but only while the temporary name still is the
// file this object wrote. The FileLocation must outlive the TempFile.
class TempFile {
 public:
  // Creates (or takes over) the temporary file of `location` and locks it.
  // Throws IoFailure: 5 for the refusals above, 32 when someone else holds a
  // lock on a leftover, others by the errno table (112 for a full disk).
  explicit TempFile(const FileLocation& location);

  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  // Discard(); never throws.
  ~TempFile();

  // Appends the line's bytes and CR LF, through a buffer of kIoBufferSize.
  // Throws IoFailure when a write fails (short writes are continued, EINTR
  // retried); 112 for a full disk. Once the file outgrows one buffer, the full
  // buffers are written by a thread of the file while the next one fills, and a
  // failed write is thrown by a later WriteLine or by Commit, the file left as
  // it was in either case. Every kWritebackStep bytes the kernel is asked to
  // start writing them to disk (sync_file_range, unchecked), and every
  // kFlushStep bytes another thread of the file makes what was written so far
  // durable (fdatasync; its failure fails the fsync step of Commit), so that
  // the disk's work overlaps the writing and Commit waits only for the tail.
  void WriteLine(std::string_view line);

  // Appends bytes that are whole lines each ending in CR LF as they are: the
  // same as WriteLine for each of them without its CR LF. Throws as WriteLine.
  void WriteLines(std::string_view lines);

  // Puts the temporary file in the file's place, in this order, each step
  // checked:
  //   1. write out the buffer                          - IoFailure on failure
  //   2. examine the file (symbolic links followed)    - kNotReplaced, kExamine
  //   3. refuse a read-only file                       - kRefusedReadOnly
  //   4. fchown to the file's owner and group (only when they differ; EPERM,
  //      where not allowed, is passed over)            - kNotReplaced, kOwner
  //   5. fchmod to the file's permission bits          - kNotReplaced, kMode
  //   6. the file's modification time as the date transfer hands it on
  //      (HandedOnTime; access time untouched; none to hand on: left as it is)
  //                                                    - kNotReplaced, kTime
  //   7. fsync (also failed when an earlier flush of the
  //      file by its thread failed)                    - IoFailure on failure
  //   8. close                                         - IoFailure on failure
  //   9. renameat over the file                        - kNotReplaced, kRename
  //  10. fsync of the folder                           - IoFailure on failure
  // On every failure before step 9 and on a failed step 9 the file is left as it
  // was and the temporary file is deleted before Commit returns or throws. An
  // IoFailure from step 10 comes after the file was replaced: its new content is
  // in place, only the folder entry may not have reached the disk yet. Commit may
  // be called once; a symbolic link at the file's name is replaced by the new
  // file, as deleting and copying would have done.
  [[nodiscard]] ReplaceOutcome Commit();

  // Closes and deletes the temporary file unless Commit replaced the file;
  // never throws. Calling it again does nothing.
  void Discard() noexcept;

 private:
  void WriteOut(const char* data, std::size_t size);
  void Put(const char* data, std::size_t size);
  void SendBuffer();
  void Flush();
  void StopWriter() noexcept;
  void StartWriteback() noexcept;
  int StopFlusher() noexcept;
  ReplaceOutcome Refuse(ReplaceOutcome outcome) noexcept;

  class Writer;
  class Flusher;

  const FileLocation& location_;
  std::string tempLeaf_;
  int fd_ = -1;
  bool ours_ = false;      // the temporary name holds the file this object wrote
  bool finished_ = false;  // committed or discarded
  dev_t device_ = 0;
  ino_t inode_ = 0;
  IoBuffer buffer_;
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;     // bytes handed to write() so far
  std::uint64_t writtenBack_ = 0; // bytes whose writeback has been started
  std::uint64_t flushAsked_ = 0;  // bytes written when the last flush was asked for
  std::unique_ptr<Writer> writer_;  // writes the full buffers while the next one fills
  bool noWriter_ = false;           // its thread could not be started
  std::unique_ptr<Flusher> flusher_;
  bool noFlusher_ = false;          // its thread could not be started
};

// ---------------------------------------------------------------------------
// The system calls the layer makes where failures matter most, as one table
// that a test may point elsewhere to inject failures (EINTR, short writes,
// ENOSPC, EIO). The defaults are the C library's functions. Not thread-safe:
// change it only while no file of the layer is in use (the threads of a
// TempFile make their writes and flushes through it too).
namespace sys {
struct SystemCalls {
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*renameat)(int oldFolder, const char* oldName, int newFolder, const char* newName);
  int (*fdatasync)(int fd);  // the flushes of TempFile's thread
};
// The table in use.
[[nodiscard]] SystemCalls& Calls() noexcept;
// The C library's functions.
[[nodiscard]] SystemCalls DefaultCalls() noexcept;
}  // namespace sys

}  // namespace ossel::platform
