// Undoing a run that kept backups: each file it replaced gets its old text back from its
// backup, as long as neither has changed since the run.
//
// Right after a run has replaced a file (and kept its old text under the name with the
// backup suffix appended), LookAtReplaced takes note of both as they are then. Later,
// RestoreFromBackup puts the backup's bytes back in the file's place only while the file
// and its backup are still exactly as noted (the same device and inode, size,
// modification and change times), so a file edited, saved or replaced since, or whose
// backup was, is left alone. The restoring is a replacement like any of the run's
// (TempFile.h): atomic and durable, the file keeping its owner, group, mode, ACL,
// extended attributes and modification time, and done only while its name still leads
// to the file that was checked. The backup stays as it is.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileMetadata.h"

namespace ossel {

// A file a run replaced, as the run left it.
struct ReplacedFile {
  std::string name;               // as listed (the file system's bytes)
  platform::FileIdentity file;    // the new text
  platform::FileIdentity backup;  // the old text, under name + the backup suffix
};

// The file `name` and its backup `name` + `backupSuffix` as they are now; nullopt when
// either is missing or cannot be examined. Never throws.
[[nodiscard]] std::optional<ReplacedFile> LookAtReplaced(std::string_view name,
                                                         std::string_view backupSuffix) noexcept;

// What RestoreFromBackup did.
enum class RestoreOutcome {
  kRestored,      // the file holds its backup's bytes again
  kChangedSince,  // the file or its backup is not as the run left it: left as it is
  kNotRestored,   // it could not be replaced (no write access, its owner or ACL not to be
                  // kept, read-only): left as it is
};

// Puts the bytes of `file`'s backup in its place, as described above. Throws the
// layer's IoFailure when a read or write fails (the file is left as it was, no
// temporary file remains), and for a failure after the new text took its place.
[[nodiscard]] RestoreOutcome RestoreFromBackup(const ReplacedFile& file,
                                               std::string_view backupSuffix);

}  // namespace ossel
