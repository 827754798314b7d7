#include "batch/GroupCommit.h"

#include <algorithm>
#include <span>
#include <utility>

#include "batch/FileObstacle.h"
#include "batch/RunMessages.h"
#include "helpers/OsselSubory.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

// Turns the outcome of each file replaced in a folder of `folders` whose fsync failed
// (folderErrors) into one that tells its new text unconfirmed, and keeps the first such
// failure that stops the run, naming its folder, in result.folderFailure.
void TellUnconfirmed(const std::vector<std::unique_ptr<PendingFile>>& files,
                     std::span<const platform::FileLocation* const> folders,
                     std::span<const int> folderErrors, GroupResult& result) {
  for (std::size_t f = 0; f < folders.size(); ++f) {
    if (folderErrors[f] == 0) continue;
    platform::IoFailure failure = platform::IoFailureFromErrno(folderErrors[f]);
    std::string folderName;
    for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
      FileOutcome& outcome = result.outcomes[i];
      if (outcome.kind != FileOutcome::Kind::kReplaced ||
          files[i]->location->FolderId() != folders[f]->FolderId()) {
        continue;
      }
      if (folderName.empty()) folderName = FolderOfName(files[i]->name);
      outcome = {FileOutcome::Kind::kNotReplaced,
                 UnconfirmedMessage(files[i]->name, folderName, failure)};
    }
    if (failure.OfDevice() && !result.folderFailure) {
      failure.SetDetail(FolderSyncDetail(folderName, failure));
      result.folderFailure = std::make_exception_ptr(std::move(failure));
    }
  }
}

// Puts sync(items[i]) into errors[i] for every item, side by side on `syncs`; on this
// thread those that find no memory to be handed over. Never throws.
template <class Item, class Sync>
void SyncEach(SyncPool& syncs, std::span<Item const> items, std::span<int> errors,
              const Sync& sync) noexcept {
  std::size_t handed = 0;
  try {
    for (; handed < items.size(); ++handed) {
      syncs.Submit([&sync, item = items[handed]] { return sync(item); });
    }
  } catch (...) {
    for (std::size_t i = handed; i < items.size(); ++i) errors[i] = sync(items[i]);
  }
  // A sync's piece does not throw, so neither does its Take.
  for (std::size_t i = 0; i < handed; ++i) errors[i] = syncs.Take();
}

// Makes the temporary files of `files` durable together, then renames them over their
// files in list order into result.outcomes, up to the first whose data is not durable
// (its failure kept in result.failure). Throws std::bad_alloc.
void SyncAndRename(std::vector<std::unique_ptr<PendingFile>>& files, SyncPool& syncs,
                   GroupResult& result) {
  std::vector<platform::TempFile*> temps;
  temps.reserve(files.size());
  for (const auto& file : files) temps.push_back(file->temp.get());
  std::vector<int> errors(files.size(), 0);
  SyncEach<platform::TempFile*>(syncs, temps, errors,
                                [](platform::TempFile* temp) noexcept { return temp->Sync(); });

  result.outcomes.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    PendingFile& file = *files[i];
    if (errors[i] != 0) {
      platform::IoFailure failure = platform::IoFailureFromErrno(errors[i]);
      failure.SetDetail(StepDetail(FileStep::kSync, file.name, failure));
      result.failure = std::make_exception_ptr(std::move(failure));
      break;
    }
    const platform::ReplaceOutcome renamed = file.temp->Rename(*file.input);
    if (!renamed.Replaced()) {
      result.outcomes.push_back(
          {FileOutcome::Kind::kNotReplaced, RefusalMessage(file.name, renamed)});
    } else {
      result.outcomes.push_back({FileOutcome::Kind::kReplaced, renamed.otherNames
                                                                   ? OtherNamesMessage(file.name)
                                                                   : std::string()});
    }
  }
}

// Makes each folder of the files replaced durable once, all folders together, and tells
// the files of a folder that failed unconfirmed. Throws std::bad_alloc.
void SyncFoldersOf(const std::vector<std::unique_ptr<PendingFile>>& files, SyncPool& syncs,
                   GroupResult& result) {
  std::vector<const platform::FileLocation*> folders;
  for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
    const platform::FileLocation* location = files[i]->location.get();
    if (result.outcomes[i].kind == FileOutcome::Kind::kReplaced &&
        std::none_of(folders.begin(), folders.end(), [&](const auto* folder) {
          return folder->FolderId() == location->FolderId();
        })) {
      folders.push_back(location);
    }
  }
  std::vector<int> folderErrors(folders.size(), 0);
  SyncEach<const platform::FileLocation*>(
      syncs, folders, folderErrors,
      [](const platform::FileLocation* folder) noexcept { return folder->SyncFolder(); });
  TellUnconfirmed(files, folders, folderErrors, result);
}

}  // namespace

// The message of a file that Commit or CheckReplaceable left as it was.
std::string RefusalMessage(const std::string& name, const platform::ReplaceOutcome& outcome) {
  using Refusal = platform::ReplaceOutcome::Kind;
  switch (outcome.kind) {
    case Refusal::kReplaced:
      break;
    case Refusal::kRefusedReadOnly:
      return ReadOnlyFileMessage(name);
    case Refusal::kNoWriteAccess:
      return NoWriteAccessMessage(name);
    case Refusal::kOwnerNotKept:
      return OwnerNotKeptMessage(name);
    case Refusal::kAccessNotKept:
      return AccessNotKeptMessage(name);
    case Refusal::kChangedMeanwhile:
      return ChangedMeanwhileMessage(name);
    case Refusal::kNotReplaced:
      break;
  }
  return NotReplacedMessage(name, platform::IoErrorMessage(outcome.code));
}

GroupResult CommitFiles(std::vector<std::unique_ptr<PendingFile>>& files,
                        SyncPool& syncs) noexcept {
  GroupResult result;
  try {
    SyncAndRename(files, syncs, result);
  } catch (...) {
    result.failure = std::current_exception();
  }
  // The file that failed and the ones after it stay as they were.
  for (std::size_t i = result.outcomes.size(); i < files.size(); ++i) {
    files[i]->temp.reset();
    files[i]->input.reset();
  }
  try {
    SyncFoldersOf(files, syncs, result);
  } catch (...) {
    if (!result.failure) result.failure = std::current_exception();
  }
  try {
    result.toRelease.reserve(result.outcomes.size());
    for (std::size_t i = 0; i < result.outcomes.size(); ++i) {
      result.toRelease.push_back(std::move(files[i]->input));
    }
  } catch (...) {
    // No memory for the list: the files read are closed with their group.
  }
  return result;
}

InputReleaser::InputReleaser(platform::RunThreads& threads)
    : closes_(threads, std::max<std::size_t>(threads.Count(), 1), kClosing) {}

InputReleaser::~InputReleaser() { WaitIdle(); }

void InputReleaser::TakeClosed(std::size_t room) noexcept {
  try {
    while (closes_.InFlight() > kClosing - room || closes_.OldestDone()) (void)closes_.Take();
  } catch (...) {
    // A close's piece does not throw.
  }
}

void InputReleaser::Release(Files& files) noexcept {
  for (std::unique_ptr<platform::InputFile>& file : files) {
    if (!file) continue;
    TakeClosed(1);
    platform::InputFile* const closing = file.get();
    try {
      closes_.Submit([closing] {
        delete closing;
        return true;
      });
      (void)file.release();  // the piece's now: it runs before the pool goes (WaitIdle)
    } catch (...) {
      file.reset();  // no memory to hand it over: closed here
    }
  }
  files.clear();
}

void InputReleaser::WaitIdle() noexcept { TakeClosed(kClosing); }

WriteBackStarter::WriteBackStarter(platform::RunThreads& threads) : starts_(threads, 1, kQueued) {}

void WriteBackStarter::Start(platform::TempFile& file) {
  while (starts_.InFlight() == kQueued || starts_.OldestDone()) (void)starts_.Take();
  platform::TempFile* const starting = &file;
  starts_.Submit([starting] {
    starting->StartWriteBack();
    return true;
  });
}

void WriteBackStarter::WaitIdle() noexcept {
  try {
    while (starts_.InFlight() > 0) (void)starts_.Take();
  } catch (...) {
    // StartWriteBack does not throw.
  }
}

FileGroup::FileGroup(platform::RunThreads& threads, BatchObserver& observer)
    : observer_(observer),
      maxFiles_(std::clamp<std::size_t>(platform::OpenFileBudget() / 7, 1, kGroupFiles)),
      syncs_(threads, std::max<std::size_t>(threads.Count(), 1), kGroupFiles),
      committer_(threads, 1, 1),
      writeBack_(threads),
      release_(threads) {}

FileGroup::~FileGroup() {
  if (committing_) {
    try {
      result_ = committer_.Take();
    } catch (...) {
      // CommitFiles does not throw.
    }
    committing_ = false;
  }
  release_.Release(result_.toRelease);
  release_.WaitIdle();
}

bool FileGroup::Holds(platform::FileId id) const noexcept {
  return std::any_of(held_.begin(), held_.end(),
                     [&](const Held& held) { return held.file == id || held.temp == id; });
}

bool FileGroup::HoldsName(const platform::FileLocation& location) const {
  const std::string temp = location.TempLeaf();
  return std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
    return held.folder == location.FolderId() && held.leaf == temp;
  });
}

void FileGroup::Add(std::unique_ptr<PendingFile> file) {
  // A commit that has ended is announced now, so that its files' rows need not wait for
  // the next group to fill.
  if (committing_ && committer_.OldestDone()) Wait();
  held_.push_back(
      {file->file, file->temp->Id(), file->location->FolderId(), file->location->Leaf()});
  bytes_ += file->temp->Size();
  files_.push_back(std::move(file));
  writeBack_.Start(*files_.back()->temp);
  if (files_.size() < maxFiles_ && bytes_ < kGroupBytes) return;
  Wait();
  TakeForCommit();
  committer_.Submit([this] { return CommitFiles(inFlight_, syncs_); });
  committing_ = true;
}

void FileGroup::Commit() {
  Wait();
  if (files_.empty()) return;
  TakeForCommit();
  result_ = CommitFiles(inFlight_, syncs_);
  Announce();
}

void FileGroup::TakeForCommit() {
  writeBack_.WaitIdle();
  inFlight_ = std::move(files_);
  files_.clear();
  bytes_ = 0;
}

void FileGroup::Wait() {
  if (!committing_) return;
  committing_ = false;
  result_ = committer_.Take();
  Announce();
}

void FileGroup::Announce() {
  GroupResult result = std::move(result_);
  result_ = {};
  release_.Release(result.toRelease);
  const std::size_t count = inFlight_.size();
  inFlight_.clear();
  held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(count));
  if (result.failure) {
    writeBack_.WaitIdle();
    files_.clear();
    held_.clear();
    bytes_ = 0;
  }
  for (const FileOutcome& outcome : result.outcomes) {
    if (outcome.kind == FileOutcome::Kind::kReplaced) {
      if (!outcome.message.empty()) observer_.OnFileNote(outcome.message);
      observer_.OnFileReplaced();
    } else {
      observer_.OnFileNotReplaced(outcome.message);
    }
  }
  if (result.failure || result.folderFailure) stopped_ = true;
  if (result.failure) std::rethrow_exception(result.failure);
  if (result.folderFailure) std::rethrow_exception(result.folderFailure);
}

}  // namespace ossel
