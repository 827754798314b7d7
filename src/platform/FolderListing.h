// The entries of a folder, for walking a tree of files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/IoFailure.h"

namespace ossel::platform {

// One entry of a folder, as the folder itself tells it (a symbolic link is not followed).
struct FolderEntry {
  enum class Kind { kFile, kFolder, kOther };  // kOther: symbolic links, FIFOs, devices...
  std::string native;  // the entry's native name (its bytes), without its folder
  Kind kind = Kind::kOther;
};

// The entries of the folder `name` (native bytes, symbolic links followed), without "."
// and "..", sorted by the bytes of their names. Throws IoFailure when the folder cannot be
// opened or read (2 for a name holding a zero byte).
[[nodiscard]] std::vector<FolderEntry> ListFolder(std::string_view name);

// The entries of the open folder `folderFd`, as ListFolder gives them; the descriptor stays
// open and where it was. Throws IoFailure when the folder cannot be read.
[[nodiscard]] std::vector<FolderEntry> ListFolderAt(int folderFd);

// Whether the native name `leaf` matches the shell pattern `glob` (fnmatch, with a leading
// dot matched like any other character), letters of any case alike.
[[nodiscard]] bool MatchesGlob(std::string_view glob, std::string_view leaf);

}  // namespace ossel::platform
