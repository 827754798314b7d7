// The files of a folder's tree that a run takes: the folder walk of `ossel-batch -r` and of
// a folder named in the window's file field.
//
// The walk starts at the folder named (a symbolic link there is followed, as the user named
// it) and goes down, depth first, each folder's entries in the byte order of their native
// names. Every folder below it is opened in its parent's descriptor by its own name, never
// through a symbolic link, and each file found is handed on with the folder the walk opened
// (platform::WalkedFolder), so that the run opens and replaces it in that folder: a folder
// renamed, or swapped for a link or another folder after the walk, never leads the run
// anywhere else. Symbolic links, devices, FIFOs and sockets met in the tree are passed over.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace ossel {

// The patterns of the files a walk takes unless told otherwise: *.htm and *.html, in any
// letter case.
inline constexpr std::string_view kDefaultWalkIncludes[] = {"*.htm", "*.html"};

// A name of a run's list (RunBatch): a name as given, or a file a walk found.
struct ListedFile {
  // The name the run lists and reports it by; for a file a walk found, the folder named,
  // "/", and the names below it, as the file system's bytes.
  std::string name;
  // The folder the walk found it in and its native name there; null for a name as given,
  // which the run looks up as the name says.
  std::shared_ptr<const platform::WalkedFolder> folder{};
  std::string leaf{};
};

// A folder a walk could not open or list, with the failure's code and message.
struct WalkProblem {
  std::string name;  // as ListedFile::name
  int code = 0;
  std::string message;
};

// How many folders a walk keeps open by default: a sixteenth of what a run may hold open.
[[nodiscard]] std::size_t DefaultKeptFolders() noexcept;

// Appends the files of the tree of the folder `name` whose names match one of `includes` (shell
// patterns, any letter case) to `files`, in walk order, and hands every problem to `problem` as it
// is met; the walk goes on past it. The folder named itself failing to open is a problem too. Keeps
// at most `keepOpen` folders' descriptors open from the walk to the end of the run; the others are
// opened again, in their parents' descriptors, when the run reaches them. Throws only what memory
// throws.
void WalkFolder(std::string_view name, std::span<const std::string> includes,
                std::vector<ListedFile>& files,
                const std::function<void(const WalkProblem&)>& problem,
                std::size_t keepOpen = DefaultKeptFolders());

// The same with kDefaultWalkIncludes.
void WalkFolder(std::string_view name, std::vector<ListedFile>& files,
                const std::function<void(const WalkProblem&)>& problem);

}  // namespace ossel
