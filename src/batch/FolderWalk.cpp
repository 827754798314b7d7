// The folder walk; the contract is in FolderWalk.h.
#include "batch/FolderWalk.h"

#include <algorithm>

#include "platform/FolderListing.h"
#include "platform/IoFailure.h"
#include "platform/TempFile.h"

namespace ossel {
namespace {

using platform::FolderEntry;
using platform::IoFailure;
using platform::WalkedFolder;

// One walk: what it appends to, whom it tells, and how many folders it may keep open.
class Walk {
 public:
  Walk(std::span<const std::string> includes, std::vector<ListedFile>& files,
       const std::function<void(const WalkProblem&)>& problem, std::size_t keepOpen)
      : includes_(includes), files_(files), problem_(problem), keepOpen_(keepOpen) {}

  // The tree of `folder`, held open as `open`, named `name`.
  void Tree(const std::shared_ptr<const WalkedFolder>& folder,
            const std::shared_ptr<const platform::OpenFolder>& open, const std::string& name) {
    std::vector<FolderEntry> entries;
    try {
      entries = platform::ListFolderAt(open->fd.Get());
    } catch (const IoFailure& failure) {
      Failed(name, failure);
      return;
    }
    for (const FolderEntry& entry : entries) {
      if (entry.kind == FolderEntry::Kind::kOther || !Taken(entry)) continue;
      const std::string entryName = Joined(name, entry.native);
      if (entry.kind == FolderEntry::Kind::kFile) {
        files_.push_back({entryName, folder, entry.native});
        continue;
      }
      try {
        const auto [child, childOpen] = folder->OpenChild(entry.native, kept_ < keepOpen_);
        if (kept_ < keepOpen_) ++kept_;
        Tree(child, childOpen, entryName);
      } catch (const IoFailure& failure) {
        Failed(entryName, failure);
      }
    }
  }

  void Failed(const std::string& name, const IoFailure& failure) {
    problem_(WalkProblem{name, failure.Code(), failure.Message()});
  }

 private:
  // A folder is always taken; a file when its name matches a pattern.
  [[nodiscard]] bool Taken(const FolderEntry& entry) const {
    return entry.kind == FolderEntry::Kind::kFolder ||
           std::any_of(includes_.begin(), includes_.end(), [&](const std::string& glob) {
             return platform::MatchesGlob(glob, entry.native);
           });
  }

  static std::string Joined(std::string_view folder, std::string_view leaf) {
    std::string joined(folder);
    if (joined.empty() || joined.back() != '/') joined += '/';
    joined += leaf;
    return joined;
  }

  std::span<const std::string> includes_;
  std::vector<ListedFile>& files_;
  const std::function<void(const WalkProblem&)>& problem_;
  std::size_t keepOpen_;
  std::size_t kept_ = 0;
};

}  // namespace

std::size_t DefaultKeptFolders() noexcept { return platform::OpenFileBudget() / 16; }

void WalkFolder(std::string_view name, std::span<const std::string> includes,
                std::vector<ListedFile>& files,
                const std::function<void(const WalkProblem&)>& problem, std::size_t keepOpen) {
  Walk walk(includes, files, problem, keepOpen);
  std::shared_ptr<const WalkedFolder> folder;
  std::shared_ptr<const platform::OpenFolder> open;
  try {
    folder = WalkedFolder::OpenNamed(name);
    open = folder->Open();
  } catch (const IoFailure& failure) {
    walk.Failed(std::string(name), failure);
    return;
  }
  walk.Tree(folder, open, std::string(name));
}

void WalkFolder(std::string_view name, std::vector<ListedFile>& files,
                const std::function<void(const WalkProblem&)>& problem) {
  const std::vector<std::string> includes(std::begin(kDefaultWalkIncludes),
                                          std::end(kDefaultWalkIncludes));
  WalkFolder(name, includes, files, problem);
}

}  // namespace ossel
