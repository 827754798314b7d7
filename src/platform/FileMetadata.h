// What a file of the run is and what it keeps when its new text takes its place.
//
// The run reads a file through one descriptor and replaces it by renaming a new file over
// its name. Everything the new file is given, and everything that proves the name still
// leads to the file that was read, comes from that descriptor, never from the name: a name
// can be re-pointed or replaced by someone else while the run works.
//
//   - FileIdentity: the device, inode, owner, group, mode, link count, size and times of the
//     file read, taken once its read lock is held.
//   - CheckWritable: whether this runner may replace the file at all (an unprivileged runner
//     only a file it may write and whose owner and group it can keep).
//   - CopyAccessAndAttributes: the file's access ACL (named entries and mask as they are)
//     and its extended attributes onto the new file, with libacl and libattr.
//   - CopyInodeFlags: the file's inode flags (chattr) that a runner may set, and its
//     project id, onto the new file.
//   - NewFilesTakeNothingFrom: whether a file made in a folder of the run can have taken
//     an ACL, inode flags or a project id from it, which the copies above then undo.
//   - StillTheFileRead: the check made right before the rename.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <optional>

namespace ossel::platform {

struct OpenFolder;

// The file read, as its descriptor showed it.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;  // st_mode: type and permission bits
  nlink_t links = 0;
  off_t size = 0;
  struct timespec modified {};
  struct timespec changed {};
};

// The identity of the open file `fd`; nullopt, with errno set, when fstat fails.
[[nodiscard]] std::optional<FileIdentity> IdentityOf(int fd) noexcept;

// Whether this runner may replace the file read through `fd`.
enum class Writability {
  kWritable,     // root, or a runner who may write it and can keep its owner and group
  kNoAccess,     // the kernel's access check (effective ids, ACL entries) denies writing
  kOwnerNotKept  // the file's owner is someone else, or its group one the runner is not in
};

// Root may replace any file (the read-only rule of the run aside); anyone else only a file
// the kernel lets them write (faccessat with AT_EACCESS, on the descriptor) whose owner they
// are and whose group is one of theirs, since a new file cannot be given another's. Only
// the kernel's no (EACCES, EPERM) is kNoAccess; any other failure of the access check, or
// of the list of the runner's groups, throws IoFailure by the errno table (an EIO is an
// I/O error, a read-only file system that, never a missing right).
[[nodiscard]] Writability CheckWritable(int fd, const FileIdentity& file);

// What the new file a copy goes onto may hold from its making: kFolderGaveAny when it may
// have taken an access ACL, inode flags or a project id from its folder, kTookNothing when
// it was just made in a folder that gives none (NewFilesTakeNothingFrom), so that only what
// the file read holds needs setting.
enum class MadeIn { kFolderGaveAny, kTookNothing };

// Whether a file made in the open folder `folderFd` from now on takes nothing from it that
// CopyAccessAndAttributes or CopyInodeFlags would have to undo where the file read has
// none: the folder is the runner's own (so only the runner, or root, can change what it
// gives), has no default ACL (nor an extended ACL at all), none of the inode flags
// CopyInodeFlags carries (which a new file inherits) and hands on no project id. A file
// system without ACLs or inode flags has none to give. nullopt, with errno set, when a
// look fails otherwise. Never throws.
[[nodiscard]] std::optional<bool> NewFilesTakeNothingFrom(int folderFd) noexcept;
// The same for a folder of the run, looked up until a look succeeds, then known.
[[nodiscard]] std::optional<bool> NewFilesTakeNothingFrom(const OpenFolder& folder) noexcept;

// Gives the new file `to` the access ACL and the extended attributes of the file read
// through `from`, and then the rest of its mode, after its owner and the mode's owner and
// set-id bits were set: an extended ACL is set as it is (the mode's group bits become its
// mask, as they are on the file read); a file read without one gives `to` none, so that no
// entry `to` took from its folder's default ACL stays. `to` never gives anyone more access
// than the file read, as long as its group and other bits were clear before. The
// attributes are those libattr copies when permissions are kept (/etc/xattr.conf). 0 on
// success, else the errno of the first failure, and then `to` must not take the file's
// place. A file system without ACLs or attributes where the file read has none is no
// failure. `mode` is the file's mode as read (FileIdentity), which `to` ends with. The
// attributes' names are listed once; a file with none costs no further call but the
// removal of an inherited ACL, and not that where `made` says `to` took none.
[[nodiscard]] int CopyAccessAndAttributes(int from, mode_t mode, int to,
                                          MadeIn made = MadeIn::kFolderGaveAny) noexcept;

// Gives the new file `to` the inode flags of the file read through `from` (FS_IOC_GETFLAGS)
// that are the file's own choice and that the runner may set: no dump (d), no access time
// (A), synchronous (S), compressed (c) or not (m), no copy on write (C), no tail merging
// (t), secure deletion (s), undeletable (u), and, for root, data journaling (j); and its
// project id (FS_IOC_FSGETXATTR) when it differs. Immutable and append-only are never
// carried (such a file is not replaced anyway), nor the flags the file system keeps for
// itself (extents, inline data, ...). 0 on success, also where the file system has no
// inode flags or project ids, else the errno of the first failure, and then `to` must not
// take the file's place. A file whose flags all match `to`'s costs no further call. Where
// `made` says `to` took nothing, `to` is not asked for what the file read has none of:
// none of the carried flags, project id 0.
[[nodiscard]] int CopyInodeFlags(int from, int to, MadeIn made = MadeIn::kFolderGaveAny) noexcept;

// The check right before the rename: true when `leaf` in `folder` still is (a symbolic
// link there is not followed) the file `read` was taken of, and that file is unchanged
// since: the same device and inode, size, modification and change times. False when
// anything differs or the name is gone; then the file must not be replaced. Whatever the
// run itself does to the file read (a hard link to it as a backup, say) must come after
// this check, or it counts as a change. One look at the name: when it is the same inode,
// what it shows is that file as it is now, as its descriptor would show it. Throws
// IoFailure by the errno table when the look fails otherwise (an I/O error, say), which
// tells nothing of the file.
[[nodiscard]] bool StillTheFileRead(int folder, const char* leaf, const FileIdentity& read);

// The same check once the run itself has moved the file read to `leaf` (exchanged its
// name with the new file's), which changed its change time: the same device and inode,
// size, modification time, mode, owner and group. False also when the look fails. Never
// throws.
[[nodiscard]] bool StillTheFileReadAfterItsMove(int folder, const char* leaf,
                                                const FileIdentity& read) noexcept;

}  // namespace ossel::platform
