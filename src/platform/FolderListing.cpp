// The entries of a folder; the contract is in FolderListing.h.
#include "platform/FolderListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "platform/CodePage.h"
#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {
namespace {

using sys::Calls;

// Deleter for the directory stream, so that the throws in the reading loop close it too; closedir
// also closes the descriptor the stream took over.
struct CloseFolder {
  void operator()(DIR* folder) const noexcept { (void)Calls().closedir(folder); }
};

FolderEntry::Kind KindOf(int folderFd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return FolderEntry::Kind::kFile;
    case DT_DIR:
      return FolderEntry::Kind::kFolder;
    case DT_UNKNOWN:
      break;
    default:
      return FolderEntry::Kind::kOther;
  }
  // The file system does not tell the type in the listing.
  struct stat st {};
  // AT_SYMLINK_NOFOLLOW keeps a link kOther, as DT_LNK is above. An entry gone since it was read
  // becomes kOther too instead of failing the listing.
  if (Calls().fstatat(folderFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return FolderEntry::Kind::kOther;
  }
  if (S_ISREG(st.st_mode)) return FolderEntry::Kind::kFile;
  if (S_ISDIR(st.st_mode)) return FolderEntry::Kind::kFolder;
  return FolderEntry::Kind::kOther;
}

}  // namespace

std::vector<FolderEntry> ListFolder(std::string_view name) {
  // Checked first because c_str() ends at a zero byte: "a\0b" would open "a".
  const auto native = name.find('\0') == std::string_view::npos ? NativeName(name) : std::nullopt;
  if (!native) throw IoFailure(kErrorFileNotFound);
  UniqueFd fd(sys::RetryOnEintr([&] {
    return Calls().openat(AT_FDCWD, native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  }));
  if (!fd) throw IoFailureFromErrno(errno);
  return ListFolderAt(fd.Get());
}

// Opening "." gives a separate file offset; a dup would share the caller's and move it.
std::vector<FolderEntry> ListFolderAt(int folderFd) {
  // A descriptor of its own, which the listing reads from the start and then closes.
  UniqueFd fd(sys::RetryOnEintr(
      [&] { return Calls().openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); }));
  if (!fd) throw IoFailureFromErrno(errno);
  const std::unique_ptr<DIR, CloseFolder> folder(Calls().fdopendir(fd.Get()));
  // Until fdopendir succeeds, fd still owns the descriptor and closes it on this throw.
  if (!folder) throw IoFailureFromErrno(errno);
  (void)fd.Release();  // the folder's now
  std::vector<FolderEntry> entries;
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart; the
    // fstatat in KindOf may have left it set.
    errno = 0;
    const dirent* entry = Calls().readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) throw IoFailureFromErrno(errno);
      break;
    }
    const std::string_view leaf = entry->d_name;
    if (leaf == "." || leaf == "..") continue;
    entries.push_back({std::string(leaf), KindOf(::dirfd(folder.get()), *entry)});
  }
  // readdir promises no order. Bytes compare unsigned, so "B" comes before "a".
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.native < b.native; });
  return entries;
}

bool MatchesGlob(std::string_view glob, std::string_view leaf) {
  // The copies supply the ending zero that fnmatch needs and a view may lack. An fnmatch error
  // counts as no match.
  return ::fnmatch(std::string(glob).c_str(), std::string(leaf).c_str(), FNM_CASEFOLD) == 0;
}

}  // namespace ossel::platform
