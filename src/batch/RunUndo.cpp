/*
 * Notes the identities of a replaced file and its backup, and later copies the backup over the
 * file if both identities still match. The copy goes into a temporary file, and the file itself is
 * replaced only by the final commit. The backup is compared both before and after it is read, so a
 * change during the copy stops the restore as well.
 */
#include "batch/RunUndo.h"

#include <memory>
#include <span>

#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/IoBuffer.h"
#include "platform/TempFile.h"

namespace ossel {
namespace {

[[nodiscard]] bool SameTime(const timespec& a, const timespec& b) noexcept {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Whether a file is still as it was noted: the same inode, unchanged.
[[nodiscard]] bool Unchanged(const platform::FileIdentity& now,
                             const platform::FileIdentity& noted) noexcept {
  // The change time also catches an edit whose modification time was set back afterwards. It moves
  // on a change of mode or link count too, so those count as changes even when the text is the
  // same.
  return now.device == noted.device && now.inode == noted.inode && now.size == noted.size &&
         SameTime(now.modified, noted.modified) && SameTime(now.changed, noted.changed);
}

[[nodiscard]] std::string BackupName(std::string_view name, std::string_view suffix) {
  return std::string(name) + std::string(suffix);
}

}  // namespace

std::optional<ReplacedFile> LookAtReplaced(std::string_view name,
                                           std::string_view backupSuffix) noexcept {
  // Opening either file or building a name may throw, and an exception leaving a noexcept function
  // would end the program.
  try {
    const platform::FileLocation location(name);
    const platform::InputFile file(location);
    const platform::FileLocation backupLocation(BackupName(name, backupSuffix));
    const platform::InputFile backup(backupLocation);
    return ReplacedFile{std::string(name), file.Identity(), backup.Identity()};
  } catch (...) {
    return std::nullopt;
  }
}

RestoreOutcome RestoreFromBackup(const ReplacedFile& file, std::string_view backupSuffix) {
  const platform::FileLocation location(file.name);
  // Optionals let the files be opened inside the try block and stay open after it.
  std::optional<platform::InputFile> current;
  std::optional<platform::InputFile> backup;
  const platform::FileLocation backupLocation(BackupName(file.name, backupSuffix));
  try {
    current.emplace(location);
    backup.emplace(backupLocation);
  } catch (const platform::IoFailure& failure) {
    // Gone since the run.
    if (failure.Code() == 2 || failure.Code() == 3) return RestoreOutcome::kChangedSince;
    // No longer a regular file, or no access.
    if (failure.Code() == 5) return RestoreOutcome::kNotRestored;
    throw;
  }
  if (!Unchanged(current->Identity(), file.file) || !Unchanged(backup->Identity(), file.backup)) {
    return RestoreOutcome::kChangedSince;
  }
  // Asked before the temporary file is made, so a refusal costs no copying.
  if (platform::CheckReplaceable(*current)) return RestoreOutcome::kNotRestored;

  platform::TempFile restored(location);
  // Plain new[] leaves the buffer unzeroed, unlike std::make_unique.
  const std::unique_ptr<char[]> buffer(new char[platform::kIoBufferSize]);
  backup->ScanFromStart(std::span<char>(buffer.get(), platform::kIoBufferSize),
                        [&restored](std::string_view block) {
                          restored.WriteLines(block);
                          return true;
                        });
  // The backup read through its locked descriptor is the one checked above.
  const std::optional<platform::FileIdentity> read = platform::IdentityOf(backup->Fd());
  // An identity that cannot be read counts as a change.
  if (!read || !Unchanged(*read, file.backup)) return RestoreOutcome::kChangedSince;
  const platform::ReplaceOutcome outcome = restored.Commit(*current);
  if (outcome.Replaced()) return RestoreOutcome::kRestored;
  return outcome.kind == platform::ReplaceOutcome::Kind::kChangedMeanwhile
             ? RestoreOutcome::kChangedSince
             : RestoreOutcome::kNotRestored;
}

}  // namespace ossel
