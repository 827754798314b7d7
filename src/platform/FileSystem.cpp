// Names, attributes, folders and locks of the file system; the contract is in FileSystem.h.
#include "platform/FileSystem.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "platform/CodePage.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {

namespace {

using sys::Calls;
using sys::RetryOnEintr;

constexpr mode_t kPermissionBits = 07777;

// The native name of a program name; nullopt when it has none. A zero byte has
// no place in a native name: it would cut the name short.
std::optional<std::string> NativePath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return std::nullopt;
  return NativeName(name);
}

// stat(2) of a native path, through the table.
bool StatPath(const std::string& path, struct stat& st) noexcept {
  return Calls().fstatat(AT_FDCWD, path.c_str(), &st, 0) == 0;
}

bool StatName(std::string_view name, struct stat& st) noexcept {
  try {
    const auto path = NativePath(name);
    return path && StatPath(*path, st);
  } catch (...) {
    return false;
  }
}

// errno values of a lock request that mean "this file system has no locks"
// rather than "someone holds one".
bool LocksUnsupported(int err) noexcept {
  return err == ENOLCK || err == EINVAL || err == EOPNOTSUPP;
}

}  // namespace

// ---------------------------------------------------------------------------
// Opening, locks and modes

int OpenAt(int folder, const char* name, int flags, mode_t mode) noexcept {
  return RetryOnEintr([&] { return Calls().openat(folder, name, flags, mode); });
}

void MakeBlocking(int fd) noexcept {
  const int flags = Calls().fcntlFlags(fd, F_GETFL, 0);
  if (flags >= 0) (void)Calls().fcntlFlags(fd, F_SETFL, flags & ~O_NONBLOCK);
}

int LockWhole(int fd, short type) noexcept {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (Calls().fcntlLock(fd, F_OFD_SETLK, &lock) == 0) return 0;
  const int err = errno;
  if (LocksUnsupported(err)) return 0;
  return ErrorCodeFromErrno(err, /*fromLockCall=*/true);
}

int FlockShared(int fd) noexcept {
  if (RetryOnEintr([fd] { return Calls().flock(fd, LOCK_SH | LOCK_NB); }) == 0) return 0;
  const int err = errno;
  if (err == EWOULDBLOCK) return kErrorSharingViolation;
  if (LocksUnsupported(err)) return 0;
  return ErrorCodeFromErrno(err);
}

bool LockedByOthers(int fd) noexcept {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  if (Calls().fcntlLock(fd, F_OFD_GETLK, &lock) != 0) return false;
  return lock.l_type != F_UNLCK;
}

// ---------------------------------------------------------------------------
// Names and attributes

bool IsExistingFile(std::string_view name) noexcept {
  struct stat st {};
  return StatName(name, st) && S_ISREG(st.st_mode);
}

std::optional<FileId> LookAtFile(std::string_view name) noexcept {
  struct stat st {};
  if (!StatName(name, st) || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<std::string> ResolvedName(std::string_view name) noexcept {
  try {
    const auto path = NativePath(name);
    if (!path) return std::nullopt;
    char* resolved = ::realpath(path->c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string result(resolved);
    std::free(resolved);
    return result;
  } catch (...) {
    return std::nullopt;
  }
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
    return path &&
           Calls().fchmodat(AT_FDCWD, path->c_str(), attributes.mode & kPermissionBits, 0) == 0;
  } catch (...) {
    return false;
  }
}

std::optional<FileEntry> FindFile(std::string_view name) noexcept {
  struct stat st {};
  if (!StatName(name, st)) return std::nullopt;
  return FileEntry{S_ISDIR(st.st_mode), st.st_mtim.tv_sec, st.st_mtim.tv_nsec,
                   static_cast<std::uint64_t>(st.st_size)};
}

bool DeleteFile(std::string_view name) noexcept {
  try {
    const auto path = NativePath(name);
    struct stat st {};
    if (!path || !StatPath(*path, st)) return false;
    if (!S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode)) return false;
    return Calls().unlinkat(AT_FDCWD, path->c_str(), 0) == 0;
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
    if (!path || !StatPath(*path, st) || !S_ISREG(st.st_mode)) return std::nullopt;
    UniqueFd fd(OpenAt(AT_FDCWD, path->c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    if (Calls().fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || ReadOnlyMode(st.st_mode) ||
        LockedByOthers(fd.Get())) {
      return std::nullopt;
    }
    MakeBlocking(fd.Get());
    return WritableFile(std::move(fd));
  } catch (...) {
    return std::nullopt;
  }
}

bool WritableFile::SetModificationTime(std::int64_t seconds) noexcept {
  if (!fd_) return false;
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  return Calls().futimens(fd_.Get(), times) == 0;
}

// ---------------------------------------------------------------------------
// FileLocation

namespace {

// The folder `name` of the open folder `at` (AT_FDCWD: a path), opened with `flags` added,
// and which folder it is. Throws IoFailure by the errno table.
std::shared_ptr<OpenFolder> OpenFolderIn(int at, const char* name, int flags) {
  auto folder = std::make_shared<OpenFolder>();
  folder->fd = UniqueFd(OpenAt(at, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags));
  if (!folder->fd) throw IoFailureFromErrno(errno);
  struct stat st {};
  if (Calls().fstat(folder->fd.Get(), &st) != 0) throw IoFailureFromErrno(errno);
  folder->id = {st.st_dev, st.st_ino};
  return folder;
}

// `path` opened as a folder.
std::shared_ptr<const OpenFolder> OpenFolderAt(const std::string& path) {
  return OpenFolderIn(AT_FDCWD, path.c_str(), 0);
}

// The folder `leaf` of the open folder `parent`, opened without following a link there.
std::shared_ptr<OpenFolder> OpenChildFolder(int parent, const std::string& leaf) {
  return OpenFolderIn(parent, leaf.c_str(), O_NOFOLLOW | O_NOCTTY);
}

}  // namespace

std::shared_ptr<const WalkedFolder> WalkedFolder::OpenNamed(std::string_view name) {
  const auto native = NativePath(name);
  if (!native || native->empty()) throw IoFailure(kErrorFileNotFound);
  std::shared_ptr<const OpenFolder> open = OpenFolderAt(*native);
  auto folder = std::make_shared<WalkedFolder>(nullptr, std::string(), open->id);
  folder->kept_ = open;
  folder->open_ = open;
  return folder;
}

std::pair<std::shared_ptr<const WalkedFolder>, std::shared_ptr<const OpenFolder>>
WalkedFolder::OpenChild(const std::string& leaf, bool keep) const {
  const std::shared_ptr<const OpenFolder> here = Open();
  std::shared_ptr<const OpenFolder> open = OpenChildFolder(here->fd.Get(), leaf);
  // The parent is held by its children, so that each can be opened again in it.
  auto child = std::make_shared<WalkedFolder>(shared_from_this(), leaf, open->id);
  if (keep) child->kept_ = open;
  child->open_ = open;
  return {child, open};
}

std::shared_ptr<const OpenFolder> WalkedFolder::Open() const {
  if (kept_) return kept_;
  if (auto open = open_.lock()) return open;
  const std::shared_ptr<const OpenFolder> parent = parent_->Open();
  std::shared_ptr<const OpenFolder> open = OpenChildFolder(parent->fd.Get(), leaf_);
  if (!(open->id == id_)) throw IoFailure(kErrorAccessDenied);
  open_ = open;
  return open;
}

std::shared_ptr<const OpenFolder> FolderCache::Open(const std::string& path) {
  if (folder_ && path == path_) {
    // The same name: the same folder only while it still leads to the one held open.
    struct stat st {};
    if (StatPath(path, st) && FileId{st.st_dev, st.st_ino} == folder_->id) return folder_;
  }
  folder_.reset();
  path_.clear();
  auto folder = OpenFolderAt(path);
  path_ = path;
  folder_ = folder;
  return folder;
}

std::string FileLocation::Split(std::string_view name) {
  const auto native = NativePath(name);
  if (!native || native->empty() || native->back() == '/') throw IoFailure(kErrorFileNotFound);
  const std::size_t slash = native->rfind('/');
  if (slash == std::string::npos) {
    leaf_ = *native;
    return ".";
  }
  leaf_ = native->substr(slash + 1);
  return slash == 0 ? std::string("/") : native->substr(0, slash);
}

FileLocation::FileLocation(std::string_view name) : name_(name) {
  folder_ = OpenFolderAt(Split(name));
}

FileLocation::FileLocation(std::string_view name, FolderCache& folders) : name_(name) {
  folder_ = folders.Open(Split(name));
}

FoundFile FileLocation::Find(FollowLinks links) {
  FoundFile found;
  found.handle = UniqueFd(OpenAt(FolderFd(), leaf_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!found.handle) {
    if (errno == ENOENT || errno == ENOTDIR) return found;
    throw IoFailureFromErrno(errno);
  }
  struct stat st {};
  if (Calls().fstat(found.handle.Get(), &st) != 0) throw IoFailureFromErrno(errno);
  if (S_ISREG(st.st_mode)) {
    found.leadsTo = NameLeadsTo::kFile;
    found.id = {st.st_dev, st.st_ino};
    found.size = static_cast<std::uint64_t>(st.st_size);
    return found;
  }
  found.handle = UniqueFd();
  if (!S_ISLNK(st.st_mode)) {
    found.leadsTo = NameLeadsTo::kNotRegular;
    return found;
  }
  if (links == FollowLinks::kNo) {
    found.leadsTo = NameLeadsTo::kLinkNotFollowed;
    return found;
  }
  return FollowLink();
}

namespace {

// The kernel's own open of `leaf` in `folder`, links followed but none of the kernel's
// own, as O_PATH (nothing is opened); -1 with errno set on failure.
int OpenPathFollowing(int folder, const char* leaf) noexcept {
  return RetryOnEintr(
      [&] { return Calls().openat2(folder, leaf, O_PATH | O_CLOEXEC, RESOLVE_NO_MAGICLINKS); });
}

// What a failed OpenPathFollowing of a link means.
NameLeadsTo FailedFollow(int err, int folder, const char* leaf) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return NameLeadsTo::kDanglingLink;
    case EACCES:
    case EPERM:
    case ENOSYS:  // no openat2: nothing tells the kernel's own links from others
    case E2BIG:
      return NameLeadsTo::kLinkRefused;
    case ELOOP: {
      // A loop, unless the open that may pass the kernel's own links gets through.
      UniqueFd passed(OpenAt(folder, leaf, O_PATH | O_CLOEXEC));
      return passed ? NameLeadsTo::kKernelLink : NameLeadsTo::kLinkLoop;
    }
    default:
      throw IoFailureFromErrno(err);
  }
}

}  // namespace

FoundFile FileLocation::FollowLink() {
  FoundFile found;
  found.handle = UniqueFd(OpenPathFollowing(FolderFd(), leaf_.c_str()));
  if (!found.handle) {
    found.leadsTo = FailedFollow(errno, FolderFd(), leaf_.c_str());
    return found;
  }
  struct stat st {};
  if (Calls().fstat(found.handle.Get(), &st) != 0) throw IoFailureFromErrno(errno);
  found.id = {st.st_dev, st.st_ino};
  found.size = static_cast<std::uint64_t>(st.st_size);
  if (!S_ISREG(st.st_mode)) {
    found.handle = UniqueFd();
    found.leadsTo = NameLeadsTo::kLinkToNotRegular;
  } else if (MoveToFolderOf(found.handle.Get(), found.id)) {
    found.leadsTo = NameLeadsTo::kFile;
  } else {
    found.handle = UniqueFd();
    found.leadsTo = NameLeadsTo::kMovedMeanwhile;
  }
  return found;
}

bool FileLocation::MoveToFolderOf(int handle, FileId id) {
  const std::string self = "/proc/self/fd/" + std::to_string(handle);
  char path[PATH_MAX + 1];
  const ssize_t size = Calls().readlinkat(AT_FDCWD, self.c_str(), path, sizeof path);
  if (size < 0) throw IoFailureFromErrno(errno);
  const std::string_view real(path, static_cast<std::size_t>(size));
  // A file the kernel cannot name by a path from the root (unlinked, or outside this
  // process's root) has no folder to be replaced in.
  const std::size_t slash = real.rfind('/');
  if (real.empty() || real.front() != '/' || static_cast<std::size_t>(size) == sizeof path ||
      slash + 1 == real.size()) {
    return false;
  }
  const std::string leaf(real.substr(slash + 1));
  auto folder = std::make_shared<OpenFolder>();
  const std::string folderPath = slash == 0 ? std::string("/") : std::string(real.substr(0, slash));
  folder->fd = UniqueFd(OpenAt(AT_FDCWD, folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder->fd) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw IoFailureFromErrno(errno);
  }
  struct stat st {};
  if (Calls().fstat(folder->fd.Get(), &st) != 0) throw IoFailureFromErrno(errno);
  folder->id = {st.st_dev, st.st_ino};
  // Whatever way led to the folder, its entry must be the very file followed to.
  if (Calls().fstatat(folder->fd.Get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw IoFailureFromErrno(errno);
  }
  if (!S_ISREG(st.st_mode) || FileId{st.st_dev, st.st_ino} != id) return false;
  folder_ = std::move(folder);
  leaf_ = leaf;
  return true;
}

FileLocation::FileLocation(std::string_view name, const WalkedFolder& folder, std::string leaf)
    : name_(name), leaf_(std::move(leaf)), folder_(folder.Open()), followsLinks_(false) {}

std::optional<FileId> FileLocation::LookAtFile() const noexcept {
  struct stat st {};
  if (Calls().fstatat(FolderFd(), leaf_.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) {
    return std::nullopt;
  }
  return FileId{st.st_dev, st.st_ino};
}

int FileLocation::SyncFolder() const noexcept {
  const int folder = FolderFd();
  // EINVAL: the file system cannot sync a folder.
  if (sys::RetryOnEintr([folder] { return Calls().fsync(folder); }) != 0 && errno != EINVAL) {
    return errno;
  }
  return 0;
}

bool FileLocation::IsReadOnly() const {
  struct stat st {};
  if (Calls().fstatat(FolderFd(), leaf_.c_str(), &st, 0) != 0) {
    if (errno == ENOENT) return false;
    throw IoFailureFromErrno(errno);
  }
  return S_ISREG(st.st_mode) && ReadOnlyMode(st.st_mode);
}

}  // namespace ossel::platform
