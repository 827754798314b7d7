#include "cli/RunFiles.h"

#include <cstddef>
#include <map>
#include <optional>
#include <utility>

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
  std::map<std::string, std::size_t> seen;  // a resolved name, and its first name's index
  std::vector<ossel::ListedFile> kept;
  kept.reserve(names.size());
  for (ossel::ListedFile& listed : names) {
    const std::string& name = listed.name;
    const auto resolved =
        ossel::platform::LookAtFile(name) ? ossel::platform::ResolvedName(name) : std::nullopt;
    if (resolved) {
      const auto [at, first] = seen.try_emplace(*resolved, kept.size());
      if (!first) {
        const std::string& earlier = kept[at->second].name;
        // "je v zozname viackrát, a preto sa upraví len raz." / "je ten istý súbor ako
        // EARLIER, a preto sa upraví len raz."
        observer.FileMessage(name, (earlier == name ? std::string("je v zozname viackrát")
                                                    : "je ten istý súbor ako " + earlier) +
                                       ", a preto sa upraví len raz.");
        continue;
      }
    }
    kept.push_back(std::move(listed));
  }
  names = std::move(kept);
}

}  // namespace ossel::cli
