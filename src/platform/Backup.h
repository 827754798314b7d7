// Keeping a file's old text under a backup name, as a step of replacing it.
#pragma once

#include <optional>
#include <string>

#include "platform/FileMetadata.h"

namespace ossel::platform {

// Puts the file read through `fileFd`, whose identity is `file` and which lies at `leaf` of
// the folder `folderFd` (symbolic links followed), under the name `backupLeaf` in the same
// folder, replacing whatever regular file had that name in one step (renameat). The backup
// is a hard link to the file, which costs no copy; where the file system or the system's
// rules allow no link (EPERM, EMLINK, EXDEV, EOPNOTSUPP), it is a copy read through
// `fileFd`, given what the new text of a file is given, by the same code (the file's
// owner and group, mode, ACL, extended attributes and modification time), and made durable
// before it takes the name; a copy that cannot be given all of them is not made. A link
// that turns out to lead to another file (the name was changed meanwhile) is taken back.
// The backup is made under a stage name of its own beside the file (`stagingPrefix` and
// six letters or digits), created exclusively, so that no name that was
// there is ever removed or written; what it made is removed again on failure, while the
// name still leads to it. Returns nullopt when the backup is in place, otherwise the
// original platform's error code (5 when the name no longer leads to the file). Never
// throws.
[[nodiscard]] std::optional<int> KeepBackup(int folderFd, const std::string& leaf,
                                            const std::string& backupLeaf,
                                            const std::string& stagingPrefix, int fileFd,
                                            const FileIdentity& file) noexcept;

}  // namespace ossel::platform
