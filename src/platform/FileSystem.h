// Names, attributes, folders and locks of the file system (POSIX).
//
// The existence test, a file's attributes and modification time, deleting a
// file, opening an existing file for the date transfer (WritableFile), a file
// of the run held by its open folder (FileLocation), and that folder kept open
// for the run's next file in it (FolderCache). The other files of the platform
// layer, and what each holds: README.md in this folder.
//
// Names. A name is the file system's own bytes, used as they are (CodePage's
// NativeName); only a name holding a zero byte has no native form, and it fails
// as a missing file does.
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
//     code 32. The run holds it until the file's new text has taken its place.
//   - TempFile holds an exclusive (write) lock on the temporary file from its
//     creation until after the rename, so a second program writing the same
//     temporary name fails with code 32 instead of mixing its lines with ours,
//     and no second run takes it over before it has taken the file's place.
//   - WritableFile (the date transfer) takes no lock and shares everything, but
//     its open fails when anyone else holds any lock on the file, since such a
//     holder does not share writing.
//   - InputFile also takes a shared flock(2) lock, another kind on Linux, so that
//     a program holding an exclusive flock on the file is seen as a write lock is.
//   Where the file system does not support locks (ENOLCK, EINVAL, EOPNOTSUPP on
//   the lock call) the file is used without one.
//
// Every failure that a caller must stop on is an IoFailure (IoFailure.h) with
// the original platform's error code. Every system call goes through the table
// of SystemCalls.h.
//
// The whole platform layer is in namespace ossel::platform, which the layers above
// name as platform:: (the windows' stand-ins are ossel::ui's, src/ui/).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/IoFailure.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {

// ---------------------------------------------------------------------------
// Names and attributes

// True only when `name` is an existing regular file, symbolic links followed; a
// folder, a missing name, a FIFO, a device or a name without a native form give
// false. Never throws.
[[nodiscard]] bool IsExistingFile(std::string_view name) noexcept;

// Which file a name leads to: its device and inode.
struct FileId {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// The file `name` leads to (symbolic links followed) when it is an existing
// regular file, as IsExistingFile says, from the same one look; nullopt
// otherwise. Never throws.
[[nodiscard]] std::optional<FileId> LookAtFile(std::string_view name) noexcept;

// The native name `name` leads to, with every symbolic link, "." and ".." resolved
// (realpath): two names of one directory entry give the same; two hard links do not.
// nullopt when it leads nowhere or has no native form. Never throws.
[[nodiscard]] std::optional<std::string> ResolvedName(std::string_view name) noexcept;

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

// What a folder listing gives of one entry: whether it is a folder, its
// last-write time and its size.
struct FileEntry {
  bool folder = false;
  std::int64_t modifiedSeconds = 0;  // since the epoch, UTC
  long modifiedNanoseconds = 0;      // 0..999999999
  std::uint64_t size = 0;            // in bytes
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

  // Sets only the last-write time to `seconds` (nanoseconds 0); the access time
  // stays. False on failure.
  [[nodiscard]] bool SetModificationTime(std::int64_t seconds) noexcept;
  // Closes the file; false when the close reports a failure. Closing twice does
  // nothing the second time and returns true.
  bool Close() noexcept { return fd_.Close() == 0; }

 private:
  explicit WritableFile(UniqueFd fd) noexcept : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// ---------------------------------------------------------------------------
// A file of the run, with its folder held open

// A yes-or-no answer about a folder, looked up by the first thread that asks and then
// known to every thread; a look that fails is not kept, so the next one asks again.
class KeptAnswer {
 public:
  // The answer, from `look` (a std::optional<bool>, nullopt on failure) until one is had.
  template <class Look>
  [[nodiscard]] std::optional<bool> Get(Look look) const noexcept {
    const signed char known = answer_.load(std::memory_order_relaxed);
    if (known >= 0) return known == 1;
    const std::optional<bool> found = look();
    if (found) answer_.store(*found ? 1 : 0, std::memory_order_relaxed);
    return found;
  }

 private:
  mutable std::atomic<signed char> answer_{-1};  // -1 not yet, else 0 or 1
};

// A folder of files of the run, open (O_DIRECTORY, O_CLOEXEC), and which folder it is;
// shared by the FileLocations of the files in it, and closed with the last of them.
struct OpenFolder {
  UniqueFd fd;
  FileId id;
  // Whether anyone but the runner may rename entries of it (NameRemoval's
  // OthersMayRename).
  KeptAnswer othersMayRename;
  // Whether a file made in it takes nothing from it that the copy of a file's access and
  // flags must undo (FileMetadata's NewFilesTakeNothingFrom).
  KeptAnswer newFilesTakeNothing;
};

// The folder of the files of a run, kept open from one file to the next in the same
// folder, so that a run over many files in few folders opens each folder once (again
// after a file in another folder). Used by one thread.
class FolderCache {
 public:
  // The folder of the native path `path`, open: the one kept when `path` is the path it
  // was opened by and a look at that path now finds the same folder (device and inode:
  // while it is held open neither can be another folder's), else `path` opened anew and
  // kept in its place. So a folder renamed, or another put in its place, since the file
  // before is never taken for the one the name leads to now. Throws IoFailure by the
  // errno table (2 or 3 for a missing folder).
  [[nodiscard]] std::shared_ptr<const OpenFolder> Open(const std::string& path);

 private:
  std::string path_;
  std::shared_ptr<const OpenFolder> folder_;
};

// What a name of the run leads to, as FileLocation::Find found it.
enum class NameLeadsTo {
  kFile,              // an existing regular file
  kNothing,           // no such name
  kNotRegular,        // a folder, FIFO, socket or device
  kLinkNotFollowed,   // a symbolic link, where links are not followed
  kDanglingLink,      // a symbolic link that leads to nothing
  kLinkLoop,          // symbolic links that lead in a loop (or too many in a row)
  kKernelLink,        // a link through one of the kernel's own (/proc/self/fd/N, ...)
  kLinkRefused,       // a link the kernel does not let the runner follow (sticky
                      // folders under fs.protected_symlinks, no search right on its way)
  kLinkToNotRegular,  // a symbolic link to a folder, FIFO, socket or device
  kMovedMeanwhile,    // the file a link leads to left its folder while it was looked at
};

// Whether a symbolic link at a name's last component is followed.
enum class FollowLinks { kYes, kNo };

// A file found by FileLocation::Find: for kFile, held by an O_PATH descriptor (which
// opens nothing and reads nothing), and which file it is.
struct FoundFile {
  NameLeadsTo leadsTo = NameLeadsTo::kNothing;
  UniqueFd handle;
  FileId id;
  std::uint64_t size = 0;  // of a file found, in bytes, when it was looked at
};

// A folder of a folder walk: the folder named (symbolic links followed, as the user named
// it), or a folder found in another walked folder, opened in that folder's descriptor by
// its own name and never through a symbolic link (O_NOFOLLOW | O_DIRECTORY), and known by
// device and inode. Its descriptor is kept from the walk to the end of the run when it
// was opened with `keep`; otherwise it is closed when the last user lets go of it, and
// opened again the same way, in its parent's descriptor, when it is needed, and taken only
// when it is the same folder. No path is ever resolved again. Used by one thread; the
// OpenFolder it gives may go to others.
class WalkedFolder : public std::enable_shared_from_this<WalkedFolder> {
 public:
  // Opens the folder `name` (the program's text). Throws IoFailure: 2 for a name without
  // a native form, otherwise by the errno table (3 for a name that is no folder).
  [[nodiscard]] static std::shared_ptr<const WalkedFolder> OpenNamed(std::string_view name);

  // Opens the folder `leaf` (native) of this folder, and gives it with its descriptor,
  // which stays open while the caller holds it. Throws IoFailure by the errno table: a
  // symbolic link or anything but a folder there gives 1921 or 3.
  [[nodiscard]] std::pair<std::shared_ptr<const WalkedFolder>, std::shared_ptr<const OpenFolder>>
  OpenChild(const std::string& leaf, bool keep) const;

  // The folder, open: the descriptor kept or still held by someone, else opened again as
  // OpenChild opened it. Throws IoFailure: 5 when the name now leads to another folder,
  // otherwise as OpenChild.
  [[nodiscard]] std::shared_ptr<const OpenFolder> Open() const;

  // Which folder it is.
  [[nodiscard]] FileId Id() const noexcept { return id_; }

  WalkedFolder(std::shared_ptr<const WalkedFolder> parent, std::string leaf, FileId id) noexcept
      : parent_(std::move(parent)), leaf_(std::move(leaf)), id_(id) {}

 private:
  std::shared_ptr<const WalkedFolder> parent_;  // null for the folder named
  std::string leaf_;                            // native; empty for the folder named
  FileId id_;
  std::shared_ptr<const OpenFolder> kept_;
  mutable std::weak_ptr<const OpenFolder> open_;
};

// A file named by the program, split into its folder, opened once (O_DIRECTORY,
// O_CLOEXEC), and its last name component; every later call on the file and on
// its temporary file is made relative to that folder (openat, renameat, ...).
class FileLocation {
 public:
  // Opens the folder of `name` (the current folder for a name without a slash).
  // Throws IoFailure: 2 for a name without a native form or ending in a slash,
  // otherwise by the errno table (2 or 3 for a missing folder).
  explicit FileLocation(std::string_view name);
  // The same, with the folder from `folders` (FolderCache::Open).
  FileLocation(std::string_view name, FolderCache& folders);
  // The file `leaf` (native) that a folder walk found in `folder`, listed as `name`; a
  // symbolic link met at its name is never followed. Throws IoFailure as
  // WalkedFolder::Open.
  FileLocation(std::string_view name, const WalkedFolder& folder, std::string leaf);

  // The name as the program gave it.
  [[nodiscard]] const std::string& Name() const noexcept { return name_; }
  // The native last component of the file's name.
  [[nodiscard]] const std::string& Leaf() const noexcept { return leaf_; }
  // How every temporary name ends.
  static constexpr std::string_view kTempSuffix = "$$$";
  // The native last component of the temporary name: Leaf() + kTempSuffix.
  [[nodiscard]] std::string TempLeaf() const { return leaf_ + std::string(kTempSuffix); }
  // The folder's descriptor, for the layer's own *at() calls.
  [[nodiscard]] int FolderFd() const noexcept { return folder_->fd.Get(); }
  // The open folder itself.
  [[nodiscard]] const OpenFolder& Folder() const noexcept { return *folder_; }
  // Which folder it is (two names of one folder give the same).
  [[nodiscard]] FileId FolderId() const noexcept { return folder_->id; }
  // Whether a symbolic link at the file's name is to be followed (Find): for a name the
  // user gave, not for a file a folder walk found.
  [[nodiscard]] FollowLinks Links() const noexcept {
    return followsLinks_ ? FollowLinks::kYes : FollowLinks::kNo;
  }

  // The existence test of the file in its folder (symbolic links followed): which file
  // it is when it is an existing regular file, as IsExistingFile says of the whole
  // name; nullopt otherwise, also when it cannot be examined. Never throws.
  [[nodiscard]] std::optional<FileId> LookAtFile() const noexcept;

  // Finds what the file's name leads to, opening no file but with O_PATH. A regular file
  // at the name is kFile. A symbolic link there is followed, with `links` kYes, as the
  // kernel's own open follows it (so fs.protected_symlinks holds), but never through one
  // of the kernel's own links (openat2 RESOLVE_NO_MAGICLINKS); when it leads to a regular
  // file, this location becomes that file's own: the folder the kernel names it in
  // (/proc/self/fd/N), opened, and its last component there, which must still be that
  // same file (else kMovedMeanwhile). Every other outcome is the kind of NameLeadsTo that
  // tells it; a kernel without openat2 gives kLinkRefused for every link. Throws
  // IoFailure by the errno table when a look fails otherwise (EIO, ENOMEM, ...).
  [[nodiscard]] FoundFile Find(FollowLinks links);

  // Makes the folder's entries durable (fsync of the folder); 0, or the errno
  // of the failure (a file system that cannot sync a folder is passed over).
  // Never throws.
  [[nodiscard]] int SyncFolder() const noexcept;

  // True when the file is an existing regular file whose owner-write bit is
  // clear (symbolic links followed); false when it is missing or writable.
  // Throws IoFailure when it cannot be examined for any other reason.
  [[nodiscard]] bool IsReadOnly() const;

 private:
  // Splits `name` into the native folder path, which it returns, and leaf_.
  std::string Split(std::string_view name);
  // Find's part for a symbolic link at the name.
  [[nodiscard]] FoundFile FollowLink();
  // Makes this the location of the file `handle` (O_PATH) in the folder the kernel
  // names it in; false when that folder's entry is no longer that file.
  [[nodiscard]] bool MoveToFolderOf(int handle, FileId id);

  std::string name_;
  std::string leaf_;
  std::shared_ptr<const OpenFolder> folder_;
  bool followsLinks_ = true;
};

// ---------------------------------------------------------------------------
// For the layer's own files: opening, locks and modes

// True when the owner-write bit of `mode` is clear.
[[nodiscard]] inline bool ReadOnlyMode(mode_t mode) noexcept { return (mode & S_IWUSR) == 0; }

// Opens `name` relative to `folder` (openat, retried when interrupted); -1
// with errno set on failure.
[[nodiscard]] int OpenAt(int folder, const char* name, int flags, mode_t mode = 0) noexcept;

// Clears O_NONBLOCK, which an open carries only so that a FIFO planted under
// a name cannot make it hang.
void MakeBlocking(int fd) noexcept;

// Takes an advisory lock of `type` (F_RDLCK, F_WRLCK) on the whole file for the
// open description of `fd`; 0 on success or where locks are unsupported, else
// the original platform's error code (32 for a lock someone else holds).
[[nodiscard]] int LockWhole(int fd, short type) noexcept;

// Takes a shared flock(2) lock on the file of `fd` without waiting; 0 on success or
// where flock is unsupported, 32 when someone else holds an exclusive one, else the
// original platform's error code.
[[nodiscard]] int FlockShared(int fd) noexcept;

// True when anyone else holds any lock on the file of `fd`.
[[nodiscard]] bool LockedByOthers(int fd) noexcept;

}  // namespace ossel::platform
