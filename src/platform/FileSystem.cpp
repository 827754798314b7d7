#include "platform/FileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/LocalTime.h"

namespace ossel::platform {

namespace sys {

SystemCalls DefaultCalls() noexcept {
  return SystemCalls{::read,    ::write,    ::fsync,    ::close,    ::fchown,
                     ::fchmod,  ::futimens, ::renameat, ::fdatasync};
}

SystemCalls& Calls() noexcept {
  static SystemCalls calls = DefaultCalls();
  return calls;
}

}  // namespace sys

namespace {

using sys::Calls;

constexpr mode_t kPermissionBits = 07777;

// The native name of a program name; nullopt when it has none. A zero byte has
// no place in a native name: it would cut the name short.
std::optional<std::string> NativePath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return NativeName(name);
}

bool StatName(std::string_view name, struct stat& st) noexcept {
  try {
    const auto path = NativePath(name);
    return path && ::stat(path->c_str(), &st) == 0;
  } catch (...) {
    return false;
  }
}

int OpenAt(int folder, const char* name, int flags, mode_t mode = 0) noexcept {
  int fd;
  do {
    fd = ::openat(folder, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

int SyncFd(int fd) noexcept {
  int rc;
  do {
    rc = Calls().fsync(fd);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

// A close whose EINTR means "closed" on Linux; it is never retried.
int CloseFd(int fd) noexcept {
  const int rc = Calls().close(fd);
  return rc != 0 && errno == EINTR ? 0 : rc;
}

// Clears O_NONBLOCK, which an open carries only so that a FIFO planted under
// a name cannot make it hang.
void MakeBlocking(int fd) noexcept {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// errno values of a lock request that mean "this file system has no locks"
// rather than "someone holds one".
bool LocksUnsupported(int err) noexcept {
  return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP;
}

// Takes an advisory lock of `type` on the whole file for the open description
// of `fd`; 0 on success or where locks are unsupported, else the error code.
int LockWhole(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  const int err = errno;
  if (LocksUnsupported(err)) return 0;
  return ErrorCodeFromErrno(err, /*fromLockCall=*/true);
}

// True when anyone else holds any lock on the file of `fd`.
bool LockedByOthers(int fd) noexcept {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (::fcntl(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

bool ReadOnlyMode(mode_t mode) noexcept { return (mode & S_IWUSR) == 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Names and attributes

bool IsExistingFile(std::string_view name) noexcept {
  struct stat st {};
  return StatName(name, st) && S_ISREG(st.st_mode);
}

bool FileAttributes::ReadOnly() const noexcept { return ReadOnlyMode(mode); }

bool FileAttributes::Folder() const noexcept { return S_ISDIR(mode); }

FileAttributes FileAttributes::WithReadOnly(bool readOnly) const noexcept {
  return {readOnly ? (mode & ~std::uint32_t{S_IWUSR}) : (mode | S_IWUSR)};
}

// POSIX has no hidden attribute; the attributes are the mode alone.
std::optional<FileAttributes> GetFileAttributes(std::string_view name) noexcept {
  struct stat st {};
  if (!StatName(name, st)) return std::nullopt;
  return FileAttributes{st.st_mode};
}

bool SetFileAttributes(std::string_view name, FileAttributes attributes) noexcept {
  try {
    const auto path = NativePath(name);
    return path && ::fchmodat(AT_FDCWD, path->c_str(), attributes.mode & kPermissionBits, 0) == 0;
  } catch (...) {
    return false;
  }
}

std::optional<FileEntry> FindFile(std::string_view name) noexcept {
  struct stat st {};
  if (!StatName(name, st)) return std::nullopt;
  return FileEntry{S_ISDIR(st.st_mode), st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

bool DeleteFile(std::string_view name) noexcept {
  try {
    const auto path = NativePath(name);
    struct stat st {};
    if (!path || ::stat(path->c_str(), &st) != 0) return false;
    if (!S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode)) return false;
    return ::unlink(path->c_str()) == 0;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// WritableFile

std::optional<WritableFile> WritableFile::OpenExisting(std::string_view name) noexcept {
  try {
    const auto path = NativePath(name);
    struct stat st {};
    // Look first, so that no device or FIFO is ever opened.
    if (!path || ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const int fd = OpenAt(AT_FDCWD, path->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    WritableFile file(fd);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode) ||
        LockedByOthers(fd)) {
      return std::nullopt;
    }
    MakeBlocking(fd);
    return file;
  } catch (...) {
    return std::nullopt;
  }
}

WritableFile::WritableFile(WritableFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

WritableFile::~WritableFile() { Close(); }

bool WritableFile::SetModificationTime(std::int64_t seconds) noexcept {
  if (fd_ < 0) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return Calls().futimens(fd_, times) == 0;
}

bool WritableFile::Close() noexcept {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  return CloseFd(fd) == 0;
}

// ---------------------------------------------------------------------------
// FileLocation

FileLocation::FileLocation(std::string_view name) : name_(name) {
  const auto native = NativePath(name);
  if (!native || native->empty() || native->back() == '/') throw IoFailure(kErrorFileNotFound);
  const std::size_t slash = native->rfind('/');
  std::string folder;
  if (slash == std::string::npos) {
    folder = ".";
    leaf_ = *native;
  } else {
    folder = slash == 0 ? std::string("/") : native->substr(0, slash);
    leaf_ = native->substr(slash + 1);
  }
  folderFd_ = OpenAt(AT_FDCWD, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) throw IoFailureFromErrno(errno);
}

FileLocation::FileLocation(FileLocation&& other) noexcept
    : name_(std::move(other.name_)), leaf_(std::move(other.leaf_)), folderFd_(other.folderFd_) {
  other.folderFd_ = -1;
}

FileLocation& FileLocation::operator=(FileLocation&& other) noexcept {
  if (this != &other) {
    if (folderFd_ >= 0) (void)CloseFd(folderFd_);
    name_ = std::move(other.name_);
    leaf_ = std::move(other.leaf_);
    folderFd_ = other.folderFd_;
    other.folderFd_ = -1;
  }
  return *this;
}

FileLocation::~FileLocation() {
  if (folderFd_ >= 0) (void)CloseFd(folderFd_);
}

bool FileLocation::IsReadOnly() const noexcept {
  struct stat st {};
  return ::fstatat(folderFd_, leaf_.c_str(), &st, 0) == 0 && S_ISREG(st.st_mode) &&
         ReadOnlyMode(st.st_mode);
}

// ---------------------------------------------------------------------------
// I/O buffers

void IoBufferDelete::operator()(char* p) const noexcept {
  ::operator delete[](p, std::align_val_t{kIoBufferAlignment});
}

IoBuffer MakeIoBuffer(std::size_t size) {
  return IoBuffer(new (std::align_val_t{kIoBufferAlignment}) char[size == 0 ? 1 : size]);
}

// ---------------------------------------------------------------------------
// LineReader

LineReader::LineReader(ByteSource& source, std::size_t bufferSize)
    : source_(source),
      buffer_(MakeIoBuffer(bufferSize)),
      capacity_(bufferSize == 0 ? 1 : bufferSize) {}

bool LineReader::Fill() {
  begin_ = end_ = lastFeed_ = 0;
  if (sourceEnded_) return false;
  const std::size_t got = source_.Read(buffer_.get(), capacity_);
  if (got == 0) {
    sourceEnded_ = true;
    return false;
  }
  end_ = got;
  if (const void* feed = ::memrchr(buffer_.get(), '\n', got)) {
    lastFeed_ = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get()) + 1;
  }
  return true;
}

bool LineReader::ReadLine(std::string& line) {
  std::string_view view;
  const bool got = ReadLine(view);
  line.assign(view);
  return got;
}

bool LineReader::ReadLine(std::string_view& line) {
  line = {};
  if (done_) return false;
  if (begin_ == end_ && !Fill()) {
    spill_.clear();
    return FinishAtEnd(line);
  }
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
  if (!spill_.empty() || !anyLine_) {
    anyLine_ = true;
    line = spill_;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// InputFile

std::size_t InputFile::Source::Read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = Calls().read(fd, buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw IoFailureFromErrno(errno);
  }
}

InputFile::InputFile(const FileLocation& location) : reader_(source_) {
  const int folder = location.FolderFd();
  const char* leaf = location.Leaf().c_str();
  struct stat st {};
  // Look first, so that no device or FIFO is ever opened.
  if (::fstatat(folder, leaf, &st, 0) != 0) throw IoFailureFromErrno(errno);
  if (!S_ISREG(st.st_mode)) throw IoFailure(kErrorAccessDenied);
  const int fd = OpenAt(folder, leaf, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw IoFailureFromErrno(errno);
  int code = 0;
  if (::fstat(fd, &st) != 0) {
    code = ErrorCodeFromErrno(errno);
  } else if (!S_ISREG(st.st_mode)) {
    code = kErrorAccessDenied;
  } else {
    code = LockWhole(fd, F_RDLCK);
  }
  if (code != 0) {
    (void)CloseFd(fd);
    throw IoFailure(code);
  }
  MakeBlocking(fd);
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  source_.fd = fd;
}

InputFile::~InputFile() {
  if (source_.fd >= 0) (void)CloseFd(source_.fd);
}

void InputFile::Close() {
  if (source_.fd < 0) return;
  const int fd = source_.fd;
  source_.fd = -1;
  if (CloseFd(fd) != 0) throw IoFailureFromErrno(errno);
}

// ---------------------------------------------------------------------------
// TempFile

// Writes the full buffers of a temporary file, in the order they come, on a
// thread of its own, so that the page-cache copy of one buffer goes on while the
// next one fills. A failed write is kept and thrown to the filling side by its
// next call; the buffers after it are dropped. The file's writing state
// (written_ and what follows from it) belongs to the thread until Stop.
class TempFile::Writer {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit Writer(TempFile& file) : file_(file), thread_([this] { Work(); }) {}
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  ~Writer() { Stop(); }

  // Hands over the first `size` bytes of `buffer` and puts an empty buffer in
  // its place, waiting while every buffer is in use. Throws the failure of an
  // earlier write, or std::bad_alloc.
  void Hand(IoBuffer& buffer, std::size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    queue_.push_back(Item{std::move(buffer), size});
    wake_.notify_one();
    if (free_.empty() && made_ < kBuffers) {
      ++made_;
      lock.unlock();
      buffer = MakeIoBuffer(kIoBufferSize);
      lock.lock();
    } else {
      done_.wait(lock, [this] { return !free_.empty(); });
      buffer = std::move(free_.back());
      free_.pop_back();
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  // Returns when every buffer handed over is written; throws the failure of a
  // write.
  void Drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && !busy_; });
    if (failure_) std::rethrow_exception(failure_);
  }

  // Lets the write under way end, drops the buffers not yet begun and ends the
  // thread.
  void Stop() noexcept {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  static constexpr int kBuffers = 2;  // made here; the file's own one fills meanwhile

  struct Item {
    IoBuffer data;
    std::size_t size = 0;
  };

  void Work() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      if (stopping_) return;
      Item item = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      const bool failed = failure_ != nullptr;
      lock.unlock();
      std::exception_ptr failure;
      if (!failed) {
        try {
          file_.WriteOut(item.data.get(), item.size);
        } catch (...) {
          failure = std::current_exception();
        }
      }
      lock.lock();
      if (failure) failure_ = failure;
      free_.push_back(std::move(item.data));
      busy_ = false;
      done_.notify_one();
    }
  }

  TempFile& file_;
  std::mutex mutex_;
  std::condition_variable wake_;  // a buffer to write, or the end
  std::condition_variable done_;  // a buffer written
  std::deque<Item> queue_;
  std::vector<IoBuffer> free_;
  int made_ = 0;
  bool busy_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread thread_;  // last: it starts once the rest is made
};

// Makes what a temporary file has written so far durable (fdatasync), on a
// thread of its own, each time it is asked, so that the disk's writing and
// flushing of a large file go on while the run reads and writes, and the fsync
// of Commit waits only for the last part. The descriptor must stay open until
// Stop has returned.
class TempFile::Flusher {
 public:
  // Starts the thread; throws std::system_error when it cannot.
  explicit Flusher(int fd) : fd_(fd), thread_([this] { Work(); }) {}
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher() { (void)Stop(); }

  // Asks for one more flush after the one under way; returns at once.
  void Request() noexcept {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      requested_ = true;
    }
    wake_.notify_one();
  }

  // Waits for the flush under way, if any, and ends the thread (a flush asked
  // for and not begun is left to the caller's fsync); the errno of the first
  // failed flush, or 0.
  int Stop() noexcept {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
    return error_;
  }

 private:
  void Work() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return requested_ || stopping_; });
      if (stopping_) return;
      requested_ = false;
      lock.unlock();
      int rc;
      do {
        rc = Calls().fdatasync(fd_);
      } while (rc != 0 && errno == EINTR);
      const int err = rc != 0 ? errno : 0;
      lock.lock();
      if (err != 0 && error_ == 0) error_ = err;
    }
  }

  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  int error_ = 0;
  std::thread thread_;  // last: it starts once the rest is made
};

TempFile::TempFile(const FileLocation& location)
    : location_(location), tempLeaf_(location.TempLeaf()), buffer_(MakeIoBuffer(kIoBufferSize)) {
  const int folder = location.FolderFd();
  const char* name = tempLeaf_.c_str();

  // Refuses what lies under the temporary name and must not be used.
  const auto refusal = [&](const struct stat& st) {
    return !S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode) || st.st_nlink > 1;
  };
  // Look first, so that no device or FIFO is ever opened.
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (refusal(st)) throw IoFailure(kErrorAccessDenied);
  } else if (errno != ENOENT) {
    throw IoFailureFromErrno(errno);
  }

  constexpr int kFlags = O_WRONLY | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
  bool created = true;
  int fd = OpenAt(folder, name, kFlags | O_CREAT | O_EXCL, 0600);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = OpenAt(folder, name, kFlags);
  }
  if (fd < 0) {
    const int err = errno;
    // A symbolic link (ELOOP), a FIFO without a reader (ENXIO), a folder
    // (EISDIR) that appeared after the look above.
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
      throw IoFailure(kErrorAccessDenied);
    }
    throw IoFailureFromErrno(err);
  }
  fd_ = fd;
  try {
    if (::fstat(fd, &st) != 0) {
      const int err = errno;
      // Without its identity Discard cannot tell the file from another; one that
      // this open created (O_EXCL) is ours, so it goes now.
      if (created) (void)::unlinkat(folder, name, 0);
      throw IoFailureFromErrno(err);
    }
    if (!created && refusal(st)) throw IoFailure(kErrorAccessDenied);
    if (!S_ISREG(st.st_mode)) throw IoFailure(kErrorAccessDenied);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    if (created) {
      ours_ = true;
      // Whatever the umask took away, the owner can write the new file.
      if (::fchmod(fd, 0600) != 0) throw IoFailureFromErrno(errno);
    }
    MakeBlocking(fd);
    if (const int code = LockWhole(fd, F_WRLCK); code != 0) {
      // Someone else holds a lock and is writing the file: not ours to delete.
      // Any other failure of the lock leaves a file this open created ours.
      if (code == kErrorSharingViolation) ours_ = false;
      throw IoFailure(code);
    }
    if (!created) {
      ours_ = true;
      int rc;
      do {
        rc = ::ftruncate(fd, 0);
      } while (rc != 0 && errno == EINTR);
      if (rc != 0) throw IoFailureFromErrno(errno);
    }
  } catch (...) {
    Discard();
    throw;
  }
}

TempFile::~TempFile() { Discard(); }

void TempFile::WriteOut(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = Calls().write(fd_, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IoFailureFromErrno(errno);
    }
    if (put == 0) throw IoFailure(kErrorIoDevice);
    data += put;
    size -= static_cast<std::size_t>(put);
    written_ += static_cast<std::uint64_t>(put);
  }
  StartWriteback();
}

void TempFile::SendBuffer() {
  const std::size_t size = used_;
  used_ = 0;
  if (!writer_ && !noWriter_) {
    try {
      writer_ = std::make_unique<Writer>(*this);
    } catch (const std::system_error&) {
      noWriter_ = true;  // then the buffers are written here
    }
  }
  if (writer_) {
    writer_->Hand(buffer_, size);
  } else {
    WriteOut(buffer_.get(), size);
  }
}

void TempFile::Flush() {
  if (writer_) {
    if (used_ != 0) SendBuffer();
    writer_->Drain();
    return;
  }
  if (used_ == 0) return;
  const std::size_t size = used_;
  used_ = 0;
  WriteOut(buffer_.get(), size);
}

void TempFile::StopWriter() noexcept {
  if (!writer_) return;
  writer_->Stop();
  writer_.reset();
}

void TempFile::StartWriteback() noexcept {
  if (written_ - writtenBack_ < kWritebackStep) return;
  (void)::sync_file_range(fd_, static_cast<off64_t>(writtenBack_),
                          static_cast<off64_t>(written_ - writtenBack_), SYNC_FILE_RANGE_WRITE);
  writtenBack_ = written_;
  if (written_ - flushAsked_ < kFlushStep || noFlusher_) return;
  flushAsked_ = written_;
  if (!flusher_) {
    try {
      flusher_ = std::make_unique<Flusher>(fd_);
    } catch (...) {
      // Without the thread the fsync of Commit does all the flushing.
      noFlusher_ = true;
      return;
    }
  }
  flusher_->Request();
}

int TempFile::StopFlusher() noexcept {
  if (!flusher_) return 0;
  const int err = flusher_->Stop();
  flusher_.reset();
  return err;
}

void TempFile::WriteLine(std::string_view line) {
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  if (line.size() + 2 <= kIoBufferSize - used_) {
    char* out = buffer_.get() + used_;
    std::memcpy(out, line.data(), line.size());
    out[line.size()] = '\r';
    out[line.size() + 1] = '\n';
    used_ += line.size() + 2;
    return;
  }
  Put(line.data(), line.size());
  Put("\r\n", 2);
}

void TempFile::WriteLines(std::string_view lines) {
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  if (lines.size() <= kIoBufferSize - used_) {
    std::memcpy(buffer_.get() + used_, lines.data(), lines.size());
    used_ += lines.size();
    return;
  }
  Put(lines.data(), lines.size());
}

void TempFile::Put(const char* data, std::size_t size) {
  // The buffer is written out only when full, so that every write but the last
  // starts the page-cache copy on a page boundary of the file and the buffer.
  while (size > 0) {
    if (used_ == 0 && size >= kIoBufferSize) {
      // Whole buffers' worth straight from the caller's bytes, once the thread
      // has written what came before.
      const std::size_t whole = size - size % kIoBufferSize;
      if (writer_) writer_->Drain();
      WriteOut(data, whole);
      data += whole;
      size -= whole;
      continue;
    }
    const std::size_t n = std::min(size, kIoBufferSize - used_);
    std::memcpy(buffer_.get() + used_, data, n);
    used_ += n;
    data += n;
    size -= n;
    if (used_ == kIoBufferSize) SendBuffer();
  }
}

ReplaceOutcome TempFile::Refuse(ReplaceOutcome outcome) noexcept {
  Discard();
  return outcome;
}

ReplaceOutcome TempFile::Commit() {
  using Kind = ReplaceOutcome::Kind;
  if (finished_) throw IoFailure(kErrorInvalidHandle);
  try {
    Flush();
    StopWriter();
  } catch (...) {
    Discard();
    throw;
  }
  const int folder = location_.FolderFd();
  const char* leaf = location_.Leaf().c_str();

  struct stat original {};
  if (::fstatat(folder, leaf, &original, 0) != 0) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kExamine, ErrorCodeFromErrno(errno)});
  }
  if (!S_ISREG(original.st_mode)) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kExamine, kErrorAccessDenied});
  }
  if (ReadOnlyMode(original.st_mode)) {
    return Refuse({Kind::kRefusedReadOnly, ReplaceStep::kReadOnly, kErrorAccessDenied});
  }
  struct stat mine {};
  if (::fstat(fd_, &mine) != 0) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kOwner, ErrorCodeFromErrno(errno)});
  }
  // Owner and group first: a change of owner may clear the set-id bits, which
  // the mode then puts back.
  if ((original.st_uid != mine.st_uid || original.st_gid != mine.st_gid) &&
      Calls().fchown(fd_, original.st_uid, original.st_gid) != 0 && errno != EPERM) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kOwner, ErrorCodeFromErrno(errno)});
  }
  if (Calls().fchmod(fd_, original.st_mode & kPermissionBits) != 0) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kMode, ErrorCodeFromErrno(errno)});
  }
  if (const auto time = HandedOnTime(original.st_mtim.tv_sec)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(*time), 0}};
    if (Calls().futimens(fd_, times) != 0) {
      return Refuse({Kind::kNotReplaced, ReplaceStep::kTime, ErrorCodeFromErrno(errno)});
    }
  }
  // The fsync goes alongside a flush of the thread still under way. A flush of
  // the thread that failed is a failed fsync: the kernel reports a write-back
  // failure to one of them only.
  if (SyncFd(fd_) != 0) {
    const int err = errno;
    Discard();
    throw IoFailureFromErrno(err);
  }
  if (const int err = StopFlusher(); err != 0) {
    Discard();
    throw IoFailureFromErrno(err);
  }
  {
    const int fd = fd_;
    fd_ = -1;
    if (CloseFd(fd) != 0) {
      const int err = errno;
      Discard();
      throw IoFailureFromErrno(err);
    }
  }
  // Only the file this object wrote goes over the file.
  struct stat current {};
  if (::fstatat(folder, tempLeaf_.c_str(), &current, AT_SYMLINK_NOFOLLOW) != 0 ||
      current.st_dev != device_ || current.st_ino != inode_) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kRename, kErrorAccessDenied});
  }
  if (Calls().renameat(folder, tempLeaf_.c_str(), folder, leaf) != 0) {
    return Refuse({Kind::kNotReplaced, ReplaceStep::kRename, ErrorCodeFromErrno(errno)});
  }
  ours_ = false;
  finished_ = true;
  // EINVAL: the file system cannot sync a folder.
  if (SyncFd(folder) != 0 && errno != EINVAL) throw IoFailureFromErrno(errno);
  return {};
}

void TempFile::Discard() noexcept {
  if (finished_) return;
  finished_ = true;
  used_ = 0;
  StopWriter();         // both use the descriptor
  (void)StopFlusher();
  if (fd_ >= 0) {
    (void)CloseFd(fd_);
    fd_ = -1;
  }
  if (ours_) {
    ours_ = false;
    const int folder = location_.FolderFd();
    struct stat st {};
    if (::fstatat(folder, tempLeaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        st.st_dev == device_ && st.st_ino == inode_) {
      (void)::unlinkat(folder, tempLeaf_.c_str(), 0);
    }
  }
}

}  // namespace ossel::platform
