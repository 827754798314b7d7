// Seam: the name removals of the layer (mkdirat, renameat, fstatat, unlinkat).
#include "platform/NameRemoval.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <optional>

#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {
namespace {

using sys::Calls;

// Whether `name` of the folder leads to `expected` (never following a link); nullopt,
// with errno set, when the look failed for another reason than the name being gone.
[[nodiscard]] std::optional<bool> Leads(int folderFd, const char* name, FileId expected) noexcept {
  struct stat st {};
  if (Calls().fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::nullopt;
  }
  return st.st_dev == expected.device && st.st_ino == expected.inode;
}

// The private folder made beside the entry, open, and its name; no descriptor when none
// could be made that is surely the runner's own and empty.
struct PrivateFolder {
  UniqueFd fd;
  std::string name;
};

PrivateFolder MakePrivateFolder(int folderFd) noexcept {
  PrivateFolder made;
  try {
    made.name = UnlikelyName(".ossel-");
  } catch (...) {
    return made;
  }
  if (Calls().mkdirat(folderFd, made.name.c_str(), 0700) != 0) return made;
  UniqueFd fd(Calls().openat(folderFd, made.name.c_str(),
                             O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0));
  if (!fd) {
    (void)Calls().unlinkat(folderFd, made.name.c_str(), AT_REMOVEDIR);
    return made;
  }
  struct stat st {};
  // Another folder swapped in under the name between its making and its opening is not
  // the runner's, or not of mode 0700 (a set-group-ID bit comes from the folder), or not
  // empty: it is left alone.
  if (Calls().fstat(fd.Get(), &st) != 0 || st.st_uid != Calls().geteuid() ||
      (st.st_mode & 0777) != 0700 || st.st_nlink != 2) {
    return made;
  }
  made.fd = std::move(fd);
  return made;
}

// Puts `inside` of the private folder back into `folderFd` under `name`, or, when that name
// is taken meanwhile, under a name no file had.
void PutBack(int privateFd, const char* inside, int folderFd, const char* name) noexcept {
  if (Calls().renameat2(privateFd, inside, folderFd, name, RENAME_NOREPLACE) == 0) return;
  for (int tries = 0; tries < 16; ++tries) {
    try {
      const std::string other = UnlikelyName(std::string(name) + ".");
      if (Calls().renameat2(privateFd, inside, folderFd, other.c_str(), RENAME_NOREPLACE) == 0) {
        return;
      }
    } catch (...) {
      return;
    }
  }
}

}  // namespace

std::string UnlikelyName(std::string_view prefix) {
  static std::atomic<std::uint64_t> calls{0};
  struct timespec now {};
  (void)::clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = (static_cast<std::uint64_t>(now.tv_nsec) << 20) ^
                    (static_cast<std::uint64_t>(::getpid()) << 40) ^
                    (calls.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull);
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name(prefix);
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    name += kLetters[x % (sizeof kLetters - 1)];
  }
  return name;
}

std::optional<bool> OthersMayRename(int folderFd) noexcept {
  struct stat st {};
  if (Calls().fstat(folderFd, &st) != 0) return std::nullopt;
  if (st.st_uid != Calls().geteuid()) return true;
  if ((st.st_mode & S_ISVTX) != 0) return false;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  const int extended = Calls().aclExtendedFd(folderFd);
  if (extended < 0) {
    if (errno == ENOTSUP || errno == ENOSYS) return false;
    return std::nullopt;
  }
  return extended != 0;
}

std::optional<bool> OthersMayRename(const OpenFolder& folder) noexcept {
  return folder.othersMayRename.Get([&] { return OthersMayRename(folder.fd.Get()); });
}

namespace {

// Unlinks `name`, found leading to `expected` a moment ago, as RemoveIfStill says;
// `others` is whether anyone but the runner may rename in the folder.
Removal RemoveFound(int folderFd, const char* name, FileId expected, bool others) noexcept {
  PrivateFolder own;
  if (others) own = MakePrivateFolder(folderFd);
  if (!own.fd) {
    // Nobody else may rename here, or no private folder can be made (no room for one, a
    // file system without folders' modes): the look and the unlink.
    return Calls().unlinkat(folderFd, name, 0) == 0 ? Removal::kRemoved : Removal::kFailed;
  }
  Removal done = Removal::kNotTheFile;
  if (Calls().renameat2(folderFd, name, own.fd.Get(), "entry", RENAME_NOREPLACE) != 0) {
    done = errno == ENOENT ? Removal::kNotTheFile : Removal::kFailed;
  } else {
    const std::optional<bool> there = Leads(own.fd.Get(), "entry", expected);
    if (!there) {
      done = Removal::kFailed;
    } else if (*there) {
      done = Calls().unlinkat(own.fd.Get(), "entry", 0) == 0 ? Removal::kRemoved : Removal::kFailed;
    }
    if (done != Removal::kRemoved) {
      const int err = errno;
      PutBack(own.fd.Get(), "entry", folderFd, name);
      errno = err;
    }
  }
  // Only the folder made here goes; one swapped in meanwhile is another user's and stays.
  const int err = errno;
  struct stat st {};
  struct stat at {};
  if (Calls().fstat(own.fd.Get(), &st) == 0 &&
      Calls().fstatat(folderFd, own.name.c_str(), &at, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == at.st_dev && st.st_ino == at.st_ino) {
    (void)Calls().unlinkat(folderFd, own.name.c_str(), AT_REMOVEDIR);
  }
  errno = err;
  return done;
}

}  // namespace

Removal RemoveIfStill(int folderFd, const char* name, FileId expected) noexcept {
  const std::optional<bool> leads = Leads(folderFd, name, expected);
  if (!leads) return Removal::kFailed;
  if (!*leads) return Removal::kNotTheFile;
  const std::optional<bool> others = OthersMayRename(folderFd);
  if (!others) return Removal::kFailed;
  return RemoveFound(folderFd, name, expected, *others);
}

Removal RemoveLookedAt(const OpenFolder& folder, const char* name, FileId expected) noexcept {
  const std::optional<bool> others = OthersMayRename(folder);
  if (!others) return Removal::kFailed;
  return RemoveFound(folder.fd.Get(), name, expected, *others);
}

}  // namespace ossel::platform
