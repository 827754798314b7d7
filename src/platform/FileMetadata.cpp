// A file's identity, writability, ACL and extended attributes; the contract is in FileMetadata.h.
#include "platform/FileMetadata.h"

#include <acl/libacl.h>
#include <attr/error_context.h>
#include <attr/libattr.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {
namespace {

using sys::Calls;

constexpr mode_t kPermissionBits = 07777;

bool SameTime(const struct timespec& a, const struct timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool Unsupported(int err) noexcept { return err == ENOTSUP || err == ENOSYS; }

// The runner's effective user, asked through the table of system calls at each check.
uid_t Runner() noexcept { return Calls().geteuid(); }

// Whether the runner is in `group`, as its effective or a supplementary group. Throws
// IoFailure by the errno table when the list of its groups cannot be had.
bool InGroup(gid_t group) {
  if (group == Calls().getegid()) return true;
  const int count = Calls().getgroups(0, nullptr);
  if (count < 0) throw IoFailureFromErrno(errno);
  if (count == 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = Calls().getgroups(count, groups.data());
  if (got < 0) throw IoFailureFromErrno(errno);
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

// The kernel's write-access check of the open file `fd` with the effective ids; 0 when
// writing is allowed, else the errno.
int WriteAccess(int fd) noexcept {
  if (Calls().faccessat(fd, "", W_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A kernel without faccessat2: the descriptor's own path in /proc.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  return Calls().faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

// What the file read through `from` holds beside its mode, from one list of its extended
// attributes' names: an access ACL, and attributes other than the ACLs. Where the names do
// not fit the list's room, both are taken to be there (and the steps that copy them tell).
struct HeldBeside {
  bool accessAcl = true;
  bool attributes = true;
};

// HeldBeside of `from`, or the errno of a failed listing. A file system without extended
// attributes holds neither.
int ListBeside(int from, HeldBeside& held) noexcept {
  char names[1024];
  const ssize_t size = Calls().flistxattr(from, names, sizeof names);
  if (size < 0) {
    if (Unsupported(errno)) {
      held = {false, false};
      return 0;
    }
    if (errno == ERANGE) return 0;
    return errno;
  }
  held = {false, false};
  for (std::size_t at = 0; at < static_cast<std::size_t>(size);) {
    const std::string_view name(names + at,
                                ::strnlen(names + at, static_cast<std::size_t>(size) - at));
    if (name == "system.posix_acl_access") {
      held.accessAcl = true;
    } else if (name != "system.posix_acl_default") {
      held.attributes = true;
    }
    at += name.size() + 1;
  }
  return 0;
}

// Gives `to` the access ACL of `from`: the same entries when `from` has an extended ACL,
// none otherwise (`listed`: whether `from` may have one at all; `made`: whether `to` may
// have one). Sets `set` when an ACL was set. 0 or the errno.
int CopyAccessAcl(int from, bool listed, int to, MadeIn made, bool& set) noexcept {
  int extended = listed ? Calls().aclExtendedFd(from) : 0;
  if (extended < 0) {
    if (!Unsupported(errno)) return errno;
    extended = 0;
  }
  if (extended == 1) {
    set = true;
    acl_t acl = Calls().aclGetFd(from);
    if (acl == nullptr) return errno;
    const int rc = Calls().aclSetFd(to, acl);
    const int err = errno;
    ::acl_free(acl);
    return rc == 0 ? 0 : err;
  }
  if (made == MadeIn::kTookNothing) return 0;
  // Entries the new file took from its folder's default ACL go.
  if (Calls().fremovexattr(to, "system.posix_acl_access") != 0 && errno != ENODATA &&
      !Unsupported(errno)) {
    return errno;
  }
  return 0;
}

// The error context of attr_copy_fd, which keeps the errno of its first failure.
struct AttributeErrors {
  error_context context{};
  int first = 0;
};

void RecordAttributeError(error_context* context, const char*, ...) {
  const int err = errno;
  auto* errors = reinterpret_cast<AttributeErrors*>(context);
  if (errors->first == 0) errors->first = err != 0 ? err : EIO;
}

// Errors of an inode-flag request that mean "this file system has none".
bool NoInodeFlags(int err) noexcept { return err == ENOTTY || err == EOPNOTSUPP || err == ENOSYS; }

// The flags CopyInodeFlags carries for any runner, and those only for root.
constexpr int kCarriedForAnyRunner = FS_NODUMP_FL | FS_NOATIME_FL | FS_SYNC_FL | FS_COMPR_FL |
                                     FS_NOCOMP_FL | FS_NOCOW_FL | FS_NOTAIL_FL | FS_SECRM_FL |
                                     FS_UNRM_FL;
constexpr int kCarriedForRoot = FS_JOURNAL_DATA_FL;

// The flags CopyInodeFlags carries between two files whose flags together are `either`:
// who the runner is matters only when one of them has a flag only root may carry.
int CarriedFlags(int either) noexcept {
  if ((either & kCarriedForRoot) == 0 || Runner() != 0) return kCarriedForAnyRunner;
  return kCarriedForAnyRunner | kCarriedForRoot;
}

// The project id of `from` onto `to`. 0 or the errno.
int CopyProjectId(int from, int to, MadeIn madeIn) noexcept {
  struct fsxattr read {};
  if (Calls().ioctl(from, FS_IOC_FSGETXATTR, &read) != 0) {
    return NoInodeFlags(errno) ? 0 : errno;
  }
  // A file that took nothing from its folder has the project id 0.
  if (madeIn == MadeIn::kTookNothing && read.fsx_projid == 0) return 0;
  struct fsxattr made {};
  if (Calls().ioctl(to, FS_IOC_FSGETXATTR, &made) != 0) return errno;
  if (made.fsx_projid == read.fsx_projid) return 0;
  made.fsx_projid = read.fsx_projid;
  return Calls().ioctl(to, FS_IOC_FSSETXATTR, &made) == 0 ? 0 : errno;
}

}  // namespace

std::optional<FileIdentity> IdentityOf(int fd) noexcept {
  struct stat st {};
  if (Calls().fstat(fd, &st) != 0) return std::nullopt;
  FileIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.owner = st.st_uid;
  id.group = st.st_gid;
  id.mode = st.st_mode;
  id.links = st.st_nlink;
  id.size = st.st_size;
  id.modified = st.st_mtim;
  id.changed = st.st_ctim;
  return id;
}

Writability CheckWritable(int fd, const FileIdentity& file) {
  const uid_t runner = Runner();
  if (runner == 0) return Writability::kWritable;
  if (const int err = WriteAccess(fd); err != 0) {
    if (err == EACCES || err == EPERM) return Writability::kNoAccess;
    throw IoFailureFromErrno(err);
  }
  if (file.owner != runner || !InGroup(file.group)) return Writability::kOwnerNotKept;
  return Writability::kWritable;
}

std::optional<bool> NewFilesTakeNothingFrom(int folderFd) noexcept {
  struct stat st {};
  if (Calls().fstat(folderFd, &st) != 0) return std::nullopt;
  if (st.st_uid != Runner()) return false;
  // A default ACL, or an access ACL beside it: either way the folder is left to the copy.
  const int extended = Calls().aclExtendedFd(folderFd);
  if (extended < 0 && !Unsupported(errno)) return std::nullopt;
  if (extended > 0) return false;
  int flags = 0;
  if (Calls().ioctl(folderFd, FS_IOC_GETFLAGS, &flags) != 0) {
    if (!NoInodeFlags(errno)) return std::nullopt;
    flags = 0;
  }
  if ((flags & (kCarriedForAnyRunner | kCarriedForRoot)) != 0) return false;
  struct fsxattr project {};
  if (Calls().ioctl(folderFd, FS_IOC_FSGETXATTR, &project) != 0) {
    if (!NoInodeFlags(errno)) return std::nullopt;
    return true;
  }
  return (project.fsx_xflags & FS_XFLAG_PROJINHERIT) == 0 || project.fsx_projid == 0;
}

std::optional<bool> NewFilesTakeNothingFrom(const OpenFolder& folder) noexcept {
  return folder.newFilesTakeNothing.Get([&] { return NewFilesTakeNothingFrom(folder.fd.Get()); });
}

int CopyAccessAndAttributes(int from, mode_t mode, int to, MadeIn made) noexcept {
  HeldBeside held;
  if (const int err = ListBeside(from, held); err != 0) return err;
  bool aclSet = false;
  if (const int err = CopyAccessAcl(from, held.accessAcl, to, made, aclSet); err != 0) return err;
  if (held.attributes) {
    AttributeErrors errors;
    errors.context.error = RecordAttributeError;
    errno = 0;
    if (Calls().attrCopyFd(nullptr, from, nullptr, to, attr_copy_check_permissions,
                           &errors.context) != 0) {
      return errors.first != 0 ? errors.first : (errno != 0 ? errno : EIO);
    }
  }
  if (!aclSet && !held.attributes) {
    // Nothing else moved the mode: it has the owner and set-id bits the caller set, and
    // the group's and others' bits follow now.
    if ((mode & 077) != 0 && Calls().fchmod(to, mode & kPermissionBits) != 0) return errno;
    return 0;
  }
  // Setting an ACL sets the mode's group bits to its mask; whatever else moved, the mode
  // goes back to the file's own (which for an extended ACL sets its mask to the same bits).
  struct stat now {};
  if (Calls().fstat(to, &now) != 0) return errno;
  if ((now.st_mode & kPermissionBits) != (mode & kPermissionBits) &&
      Calls().fchmod(to, mode & kPermissionBits) != 0) {
    return errno;
  }
  return 0;
}

int CopyInodeFlags(int from, int to, MadeIn madeIn) noexcept {
  int read = 0;
  if (Calls().ioctl(from, FS_IOC_GETFLAGS, &read) != 0) return NoInodeFlags(errno) ? 0 : errno;
  // A file that took nothing from its folder has none of the carried flags either: with
  // none on the file read, there is nothing to set.
  const bool nothingToSet =
      madeIn == MadeIn::kTookNothing && (read & (kCarriedForAnyRunner | kCarriedForRoot)) == 0;
  if (!nothingToSet) {
    int made = 0;
    if (Calls().ioctl(to, FS_IOC_GETFLAGS, &made) != 0) return errno;
    const int carried = CarriedFlags(read | made);
    const int wanted = (made & ~carried) | (read & carried);
    if (wanted != made && Calls().ioctl(to, FS_IOC_SETFLAGS, const_cast<int*>(&wanted)) != 0) {
      return errno;
    }
  }
  return CopyProjectId(from, to, madeIn);
}

bool StillTheFileRead(int folder, const char* leaf, const FileIdentity& read) {
  struct stat now {};
  if (Calls().fstatat(folder, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw IoFailureFromErrno(errno);
  }
  return now.st_dev == read.device && now.st_ino == read.inode && now.st_size == read.size &&
         SameTime(now.st_mtim, read.modified) && SameTime(now.st_ctim, read.changed);
}

bool StillTheFileReadAfterItsMove(int folder, const char* leaf, const FileIdentity& read) noexcept {
  struct stat now {};
  if (Calls().fstatat(folder, leaf, &now, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return now.st_dev == read.device && now.st_ino == read.inode && now.st_size == read.size &&
         SameTime(now.st_mtim, read.modified) && now.st_mode == read.mode &&
         now.st_uid == read.owner && now.st_gid == read.group;
}

}  // namespace ossel::platform
