// What keeps one file of a run from being replaced, told in words.
//
// A failure of a file's rewrite is told as the failure's own table text (as the window's
// failure box shows it), then the step of the rewrite that failed and its cause, in
// Slovak: "File access denied. Dočasný súbor ro/b.html$$$ sa nepodarilo vytvoriť
// (do priečinka nemáte právo zapisovať)." Every text here is UTF-8; a name in it is the name's own
// bytes.
#pragma once

#include <string>
#include <string_view>

#include "platform/IoFailure.h"

namespace ossel {

// The steps of one file's rewrite, as the messages name them.
enum class FileStep {
  kFolder,       // opening the file's folder
  kOpen,         // opening the file for reading
  kCheckAccess,  // asking whether the runner may replace it
  kRead,         // reading it
  kCreateTemp,   // creating its temporary file
  kWriteTemp,    // reading the file and writing its new text into the temporary file
  kSync,         // making the temporary file's data durable
};

// The cause of `failure` at `step`, in words: "do priečinka nemáte právo zapisovať",
// "na disku nie je voľné miesto", and so on.
[[nodiscard]] std::string FailureCause(FileStep step, const platform::IoFailure& failure);

// The step on the file `name` (as listed) and the cause: "Dočasný súbor NAME$$$ sa
// nepodarilo vytvoriť (CAUSE)."; for a NAME$$$ this run may not take over, also what the
// user can do about it (remove it when nobody works on NAME, and run again).
[[nodiscard]] std::string StepDetail(FileStep step, std::string_view name,
                                     const platform::IoFailure& failure);

// The message of a file left as it was because `failure` stopped its rewrite at `step`:
// "Súbor NAME nebol zmenený. TABLE TEXT. DETAIL"
[[nodiscard]] std::string ObstacleMessage(std::string_view name, FileStep step,
                                          const platform::IoFailure& failure);

// The message of a file left as it was because the program ran out of memory on it.
[[nodiscard]] std::string OutOfMemoryMessage(std::string_view name);

// The folder part of a name as listed ("." for a name without one), as the messages name
// a folder.
[[nodiscard]] std::string FolderOfName(std::string_view name);

// The detail of a failed fsync of the folder `folder` (as FolderOfName gives it):
// "Priečinok DIR sa nepodarilo zapísať na disk (CAUSE)."
[[nodiscard]] std::string FolderSyncDetail(std::string_view folder,
                                           const platform::IoFailure& failure);

// The message of a file whose new text took its place in a folder whose fsync then
// failed: the new text is there but not confirmed durable. Names the file and the folder.
[[nodiscard]] std::string UnconfirmedMessage(std::string_view name, std::string_view folder,
                                             const platform::IoFailure& failure);

}  // namespace ossel
