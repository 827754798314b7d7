#include "cli/RunFiles.h"

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/IoFailure.h"

namespace ossel::cli {
namespace {

// Adds the files of the tree of `folder` that match one of `includes` to `files`
// (FolderWalk.h). A folder that cannot be walked is told and passed over (the run then
// ends with status 1).
void WalkFolder(const std::string& folder, const std::vector<std::string>& includes,
                std::vector<ossel::ListedFile>& files, TerminalObserver& observer) {
  ossel::WalkFolder(folder, includes, files, [&](const ossel::WalkProblem& problem) {
    observer.MarkIncomplete();
    observer.FileMessage(problem.name, ossel::platform::WithFullStop(problem.message));
  });
}

}  // namespace

std::vector<ossel::ListedFile> ListRunFiles(const BatchCommand& command,
                                            TerminalObserver& observer) {
  std::vector<ossel::ListedFile> names;
  for (const std::string& operand : command.operands) {
    const auto attributes =
        command.recursive ? ossel::platform::GetFileAttributes(operand) : std::nullopt;
    if (attributes && attributes->Folder()) {
      WalkFolder(operand, command.includes, names, observer);
    } else {
      names.push_back({operand});
    }
  }
  DropRepeatedFiles(names, observer);
  return names;
}

void DropRepeatedFiles(std::vector<ossel::ListedFile>& names, TerminalObserver& observer) {
  // Names of one directory entry lead to one file: a name is resolved only when its file
  // is one an earlier name led to, and then compared with those names, resolved once each.
  using File = std::pair<dev_t, ino_t>;
  std::map<File, std::vector<std::size_t>> namesOf;  // a file, and the kept names leading to it
  std::vector<std::optional<std::optional<std::string>>> resolvedKept;  // once asked
  std::vector<ossel::ListedFile> kept;
  kept.reserve(names.size());
  const auto resolvedOf = [&](std::size_t at) -> const std::optional<std::string>& {
    if (!resolvedKept[at]) resolvedKept[at] = ossel::platform::ResolvedName(kept[at].name);
    return *resolvedKept[at];
  };
  for (ossel::ListedFile& listed : names) {
    const std::string& name = listed.name;
    std::vector<std::size_t>* same = nullptr;
    if (const auto file = ossel::platform::LookAtFile(name)) {
      same = &namesOf[{file->device, file->inode}];
    }
    const std::string* earlier = nullptr;
    if (same != nullptr && !same->empty()) {
      if (const auto resolved = ossel::platform::ResolvedName(name)) {
        for (const std::size_t at : *same) {
          if (resolvedOf(at) == resolved) {
            earlier = &kept[at].name;
            break;
          }
        }
      }
    }
    if (earlier != nullptr) {
      // "je v zozname viackrát, a preto sa upraví len raz." / "je ten istý súbor ako
      // EARLIER, a preto sa upraví len raz."
      observer.FileMessage(name, (*earlier == name ? std::string("je v zozname viackrát")
                                                   : "je ten istý súbor ako " + *earlier) +
                                     ", a preto sa upraví len raz.");
      continue;
    }
    if (same != nullptr) same->push_back(kept.size());
    kept.push_back(std::move(listed));
    resolvedKept.emplace_back();
  }
  names = std::move(kept);
}

}  // namespace ossel::cli
