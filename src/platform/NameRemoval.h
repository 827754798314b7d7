// Taking away a name of a folder only while it leads to a file this run knows, and never
// anything another user has put there.
//
// A look at a name followed by its unlink leaves a moment in which someone who may rename
// entries of the folder can put another file under the name, which the unlink would then
// take away. Where nobody but the runner may rename in the folder, the look and the
// unlink are enough (and where no such folder can be made). Elsewhere the entry is first moved, in
// one step, into a folder of the run's own beside it (mode 0700, made for this and checked to be
// the runner's), where nobody else can reach it; it is looked at there and unlinked only when it is
// the file expected, otherwise put back under its name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace ossel::platform {

// `prefix` followed by six letters or digits, different for every call of the process; a
// name no file is likely to have.
[[nodiscard]] std::string UnlikelyName(std::string_view prefix);

// Whether anyone but the runner may rename or unlink entries of the open folder
// `folderFd`: it belongs to someone else, or, without the sticky bit, its group or others
// may write it, or its ACL may give that; nullopt, with errno set, when the folder cannot
// be looked at.
[[nodiscard]] std::optional<bool> OthersMayRename(int folderFd) noexcept;
// The same for a folder of the run, looked up at its first call only.
[[nodiscard]] std::optional<bool> OthersMayRename(const OpenFolder& folder) noexcept;

// What RemoveIfStill did.
enum class Removal {
  kRemoved,     // the name led to the file expected and is gone
  kNotTheFile,  // the name led elsewhere, or nowhere, and what is there stays
  kFailed,      // a step failed (errno says which); the name stays
};

// Unlinks `name` of the folder `folderFd` (never following a link) while it leads to the
// file `expected`. Anything else under the name stays there (or, when the name was taken
// meanwhile, under a name of the same folder that no file had). Never throws.
Removal RemoveIfStill(int folderFd, const char* name, FileId expected) noexcept;
// The same in a folder of the run, for a name the caller has just found leading to
// `expected`: where only the runner may rename in the folder, that look stands and the
// name is unlinked at once.
Removal RemoveLookedAt(const OpenFolder& folder, const char* name, FileId expected) noexcept;

}  // namespace ossel::platform
