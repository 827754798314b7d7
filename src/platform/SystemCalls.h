// The system calls of the file-system layer, as one table a test can fail.
//
// Every call the layer makes on files, folders, descriptors and the runner's
// identity goes through Calls() (with libacl's and libattr's calls on a
// descriptor); only the signals and the end of the process (Process.h) do not.
// A test points an entry elsewhere to inject a failure (EINTR, a short write,
// ENOSPC, EIO) and a ScopedSystemCalls puts the table back when the test ends.
// The defaults are the C library's functions. The table is not thread-safe:
// change it only while no file of the layer is in use (the threads of a
// FileWriter and the row writer of ossel-batch make their calls through it too).
//
// Interrupted calls. RetryOnEintr is the layer's one retry of a call that
// failed with EINTR, also of one that gives way to a stop signal. Close is
// never retried: on Linux a close interrupted by a signal has closed the
// descriptor (CloseFd).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/acl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

struct error_context;

namespace ossel::platform {
namespace sys {

struct SystemCalls {
  ssize_t (*read)(int fd, void* buffer, std::size_t size);
  ssize_t (*pread)(int fd, void* buffer, std::size_t size, off_t offset);
  ssize_t (*write)(int fd, const void* buffer, std::size_t size);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t size, off_t offset);
  ssize_t (*sendfile)(int to, int from, off_t* fromOffset, std::size_t size);
  ssize_t (*copyFileRange)(int from, off64_t* fromOffset, int to, off64_t* toOffset,
                           std::size_t size, unsigned int flags);
  int (*fsync)(int fd);
  int (*close)(int fd);
  int (*fchown)(int fd, uid_t owner, gid_t group);
  int (*fchmod)(int fd, mode_t mode);
  int (*futimens)(int fd, const struct timespec times[2]);
  int (*renameat)(int oldFolder, const char* oldName, int newFolder, const char* newName);
  int (*renameat2)(int oldFolder, const char* oldName, int newFolder, const char* newName,
                   unsigned int flags);  // RENAME_EXCHANGE
  int (*linkat)(int oldFolder, const char* oldName, int newFolder, const char* newName, int flags);
  int (*fdatasync)(int fd);  // the flushes of FileWriter
  int (*openat)(int folder, const char* name, int flags, mode_t mode);
  int (*fstatat)(int folder, const char* name, struct stat* st, int flags);
  int (*fstat)(int fd, struct stat* st);
  int (*fcntlFlags)(int fd, int command, int flags);          // F_GETFL, F_SETFL
  int (*fcntlLock)(int fd, int command, struct flock* lock);  // F_OFD_SETLK, F_OFD_GETLK
  int (*ftruncate)(int fd, off_t size);
  int (*unlinkat)(int folder, const char* name, int flags);
  int (*mkdirat)(int folder, const char* name, mode_t mode);
  int (*fchmodat)(int folder, const char* name, mode_t mode, int flags);
  int (*syncFileRange)(int fd, off64_t offset, off64_t size, unsigned int flags);
  int (*fadvise)(int fd, off_t offset, off_t size, int advice);
  int (*faccessat)(int folder, const char* name, int mode, int flags);
  int (*mkostemp)(char* pattern, int flags);
  int (*dup2)(int fd, int to);
  int (*poll)(struct pollfd* fds, nfds_t count, int timeout);
  int (*isatty)(int fd);
  DIR* (*fdopendir)(int fd);
  struct dirent* (*readdir)(DIR* folder);
  int (*closedir)(DIR* folder);
  int (*aclExtendedFd)(int fd);        // libacl
  acl_t (*aclGetFd)(int fd);           // libacl
  int (*aclSetFd)(int fd, acl_t acl);  // libacl
  int (*fremovexattr)(int fd, const char* name);
  ssize_t (*flistxattr)(int fd, char* names, std::size_t size);
  int (*attrCopyFd)(const char* fromName, int from, const char* toName, int to,
                    int (*check)(const char*, struct error_context*),
                    struct error_context* context);  // libattr
  // The runner's identity.
  uid_t (*geteuid)();
  gid_t (*getegid)();
  int (*getgroups)(int size, gid_t groups[]);
  int (*getrlimit)(int resource, struct rlimit* limit);  // RLIMIT_NOFILE
  // Finding a named file and what it keeps.
  int (*openat2)(int folder, const char* name, int flags, unsigned long long resolve);
  ssize_t (*readlinkat)(int folder, const char* name, char* buffer, std::size_t size);
  int (*flock)(int fd, int operation);
  int (*ioctl)(int fd, unsigned long request, void* argument);  // FS_IOC_* on a file
};

// The table in use.
[[nodiscard]] SystemCalls& Calls() noexcept;
// The C library's functions.
[[nodiscard]] SystemCalls DefaultCalls() noexcept;

// Keeps the table as it is at construction and puts it back at destruction, so
// that a test's injected calls end with the test.
class ScopedSystemCalls {
 public:
  ScopedSystemCalls() noexcept : saved_(Calls()) {}
  ScopedSystemCalls(const ScopedSystemCalls&) = delete;
  ScopedSystemCalls& operator=(const ScopedSystemCalls&) = delete;
  ~ScopedSystemCalls() { Calls() = saved_; }

 private:
  SystemCalls saved_;
};

// Makes `call()` again while it fails with EINTR, unless `givesWay()` then says
// the call is to give way (a stop signal has come); returns its last result,
// with errno as that call left it. The call returns a negative value on failure.
template <class Call, class GivesWay>
auto RetryOnEintr(Call call, GivesWay givesWay) noexcept(noexcept(call()) && noexcept(givesWay()))
    -> decltype(call()) {
  for (;;) {
    const auto result = call();
    if (!(result < 0 && errno == EINTR) || givesWay()) return result;
  }
}
template <class Call>
auto RetryOnEintr(Call call) noexcept(noexcept(call())) -> decltype(call()) {
  return RetryOnEintr(call, []() noexcept { return false; });
}

// Closes `fd` through the table; 0 on success, else -1 with errno set. An
// interrupted close counts as done and is never made again.
int CloseFd(int fd) noexcept;

}  // namespace sys
}  // namespace ossel::platform
