// The list of files of an ossel-batch run: the names as they came, each folder among them
// walked under -r, and each file that two names lead to taken once.
#pragma once

#include <string>
#include <vector>

#include "batch/FolderWalk.h"
#include "cli/BatchCommandLine.h"
#include "cli/TerminalObserver.h"

namespace ossel::cli {

// The files of `command`'s operands, in order: with -r a folder stands for the files of
// its tree that match its includes (FolderWalk.h). A folder that cannot be walked is told
// through `observer` and passed over (the run then ends with status 1); a file that two
// names lead to is taken once, with a note (DropRepeatedFiles). Throws std::bad_alloc.
[[nodiscard]] std::vector<ossel::ListedFile> ListRunFiles(const BatchCommand& command,
                                                          TerminalObserver& observer);

// Drops from `names` each name that leads to the directory entry of a file an earlier name
// already leads to (a name repeated, a symbolic link, a folder walked twice), so that no
// file is rewritten twice in one run, with a note on each. Two hard links are two entries:
// each is rewritten, from the old text the first rewrite left under the other. Names that
// lead to no file stay, for the run to tell them.
void DropRepeatedFiles(std::vector<ossel::ListedFile>& names, TerminalObserver& observer);

}  // namespace ossel::cli
