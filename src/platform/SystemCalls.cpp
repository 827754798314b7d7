// The table of system calls and its C library defaults; the contract is in SystemCalls.h.
#include "platform/SystemCalls.h"

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace ossel::platform::sys {

// The braces null every pointer first, so an entry added to the table but not assigned here
// crashes at its first call.
SystemCalls DefaultCalls() noexcept {
  SystemCalls calls{};
  calls.read = ::read;
  calls.pread = ::pread;
  calls.write = ::write;
  calls.pwrite = ::pwrite;
  calls.sendfile = ::sendfile;
  calls.copyFileRange = ::copy_file_range;
  calls.fsync = ::fsync;
  calls.close = ::close;
  calls.fchown = ::fchown;
  calls.fchmod = ::fchmod;
  calls.futimens = ::futimens;
  calls.renameat = ::renameat;
  calls.renameat2 = ::renameat2;
  calls.linkat = ::linkat;
  calls.fdatasync = ::fdatasync;
  // The C library's openat is variadic, so its address does not fit the four-parameter entry; a
  // lambda without captures does. The kernel ignores mode unless the flags create a file.
  calls.openat = [](int folder, const char* name, int flags, mode_t mode) {
    return ::openat(folder, name, flags, mode);
  };
  calls.fstatat = ::fstatat;
  calls.fstat = ::fstat;
  // fcntl's variadic argument is an int or a pointer depending on the command, hence two entries.
  calls.fcntlFlags = [](int fd, int command, int flags) { return ::fcntl(fd, command, flags); };
  calls.fcntlLock = [](int fd, int command, struct flock* lock) {
    return ::fcntl(fd, command, lock);
  };
  calls.ftruncate = ::ftruncate;
  calls.unlinkat = ::unlinkat;
  calls.mkdirat = ::mkdirat;
  calls.fchmodat = ::fchmodat;
  calls.syncFileRange = ::sync_file_range;
  // Unlike its neighbours, posix_fadvise returns the error number itself, not -1 with errno, so
  // RetryOnEintr would never see it fail.
  calls.fadvise = ::posix_fadvise;
  calls.faccessat = ::faccessat;
  calls.mkostemp = ::mkostemp;
  calls.dup2 = ::dup2;
  calls.poll = ::poll;
  calls.isatty = ::isatty;
  calls.fdopendir = ::fdopendir;
  calls.readdir = ::readdir;
  calls.closedir = ::closedir;
  calls.aclExtendedFd = ::acl_extended_fd;
  calls.aclGetFd = ::acl_get_fd;
  calls.aclSetFd = ::acl_set_fd;
  calls.fremovexattr = ::fremovexattr;
  calls.flistxattr = ::flistxattr;
  calls.attrCopyFd = ::attr_copy_fd;
  calls.geteuid = ::geteuid;
  calls.getegid = ::getegid;
  calls.getgroups = ::getgroups;
  // With GNU extensions, glibc's C++ declaration takes an enum here; decltype gets that type
  // without naming it.
  calls.getrlimit = [](int resource, struct rlimit* limit) {
    return ::getrlimit(static_cast<decltype(RLIMIT_NOFILE)>(resource), limit);
  };
  // The C library of Debian 12 has no wrapper of openat2.
  calls.openat2 = [](int folder, const char* name, int flags, unsigned long long resolve) {
    // Zeroed because the kernel refuses a non-zero mode without a creating flag.
    struct open_how how {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = resolve;
    return static_cast<int>(::syscall(SYS_openat2, folder, name, &how, sizeof how));
  };
  calls.readlinkat = ::readlinkat;
  calls.flock = ::flock;
  calls.ioctl = [](int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
  };
  return calls;
}

SystemCalls& Calls() noexcept {
  // Filled at the first call, so code running during static initialisation also finds a complete
  // table.
  static SystemCalls calls = DefaultCalls();
  return calls;
}

int CloseFd(int fd) noexcept {
  const int rc = Calls().close(fd);
  // Another thread may already have been given the same number, so closing again could hit its
  // file. A -1 with EINTR becomes 0; a -1 with EIO stays -1.
  return rc != 0 && errno == EINTR ? 0 : rc;
}

}  // namespace ossel::platform::sys
