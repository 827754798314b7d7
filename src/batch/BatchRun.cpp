#include "batch/BatchRun.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "batch/FileListText.h"
#include "batch/FileObstacle.h"
#include "batch/FileRewrite.h"
#include "batch/GroupCommit.h"
#include "helpers/TextScan.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

// Whether `name` may be one that the commit of a file before it gives a backup of that
// file (with `suffix` appended).
[[nodiscard]] bool MayBeBackupName(std::string_view name, std::string_view suffix) {
  return !suffix.empty() && name.ends_with(suffix);
}

// What the existence test found of a name of the list: what it leads to, looked at in its
// folder (which the run keeps open for the next file in it; for a symbolic link, the
// folder of the file it leads to), or a failure to open that folder for a file that
// exists all the same, or to look at the name.
struct LookedAtName {
  platform::FoundFile found;
  std::unique_ptr<platform::FileLocation> location;
  std::exception_ptr failure;

  [[nodiscard]] bool IsFile() const noexcept {
    return found.leadsTo == platform::NameLeadsTo::kFile || failure;
  }
};

// The existence test of a name of the list, in its folder from `folders`, symbolic links
// followed; a file a walk found in the folder the walk opened, a link at its name not
// followed. A folder that cannot be opened means a missing file unless the name leads to
// one all the same (a folder the runner may search but not read, too many files open):
// then its failure is kept, for the run to stop on, as is a failed look at the name and a
// walked folder that cannot be had again.
LookedAtName LookAtName(const ListedFile& listed, platform::FolderCache& folders) {
  LookedAtName looked;
  try {
    looked.location =
        listed.folder
            ? std::make_unique<platform::FileLocation>(listed.name, *listed.folder, listed.leaf)
            : std::make_unique<platform::FileLocation>(listed.name, folders);
  } catch (const platform::IoFailure&) {
    if (listed.folder || platform::LookAtFile(listed.name)) {
      looked.failure = std::current_exception();
    }
    return looked;
  }
  try {
    looked.found = looked.location->Find(looked.location->Links());
  } catch (const platform::IoFailure&) {
    looked.failure = std::current_exception();
  }
  return looked;
}

// The list of one run, name by name, after OnRunBegin. Every event but a file's own rows
// and progress waits until the files before it have been announced: the files not yet
// committed are committed first.
class ListRun {
 public:
  ListRun(RunShared& shared, const RunOptions& options, BatchObserver& observer)
      : shared_(shared), options_(options), observer_(observer), group_(shared.threads, observer) {}

  // Each file of the list in turn, until a stop, then the last group committed. Throws
  // what stops the run (IoFailure), the files before it announced.
  void Run(std::span<const ListedFile> files) {
    for (const ListedFile& listed : files) {
      if (observer_.StopRequested() || !Next(listed)) break;
    }
    group_.Commit();
    // The rows of the last group go out while its files read are closed.
    group_.WaitReleased();
  }

 private:
  // One name of the list; false when the run is to stop.
  bool Next(const ListedFile& listed) {
    LookedAtName looked = Look(listed);
    if (!looked.IsFile()) {
      group_.Commit();
      observer_.OnMissingFile(listed.name, NotEditedMessage(listed.name, looked.found.leadsTo));
      return true;
    }
    FileOutcome outcome = RewriteListed(listed.name, looked);
    if (outcome.kind == FileOutcome::Kind::kWritten) {
      group_.Add(std::move(outcome.pending));
      return true;
    }
    group_.Commit();
    return Tell(outcome);
  }

  // The existence test of a name, which leads to what the files before it have become.
  LookedAtName Look(const ListedFile& listed) {
    // A backup that a file not yet committed is to leave at this name is made first.
    if (MayBeBackupName(listed.name, options_.backupSuffix)) group_.Commit();
    LookedAtName looked = LookAtName(listed, folders_);
    if (looked.found.handle && group_.Holds(looked.found.id)) {
      // A name listed again, another name of a file not yet committed, or a temporary
      // file of one.
      group_.Commit();
      looked = LookAtName(listed, folders_);
    }
    return looked;
  }

  // Opens and rewrites a file found; its OnFileBegin comes first, and a failure to open
  // it waits for it. An obstacle of this file alone is its refusal; a failure of the
  // device, or one a commit of the files before it stopped on, stops the run (thrown),
  // after the files before it that were written whole have taken their places.
  FileOutcome RewriteListed(const std::string& name, LookedAtName& looked) {
    // Opened through what the existence test found (no device or FIFO is opened).
    std::exception_ptr failure = looked.failure;
    const platform::FileId file = looked.found.id;
    std::unique_ptr<platform::InputFile> input;
    if (!failure) {
      try {
        input = std::make_unique<platform::InputFile>(*looked.location, std::move(looked.found));
      } catch (...) {
        failure = std::current_exception();
      }
    }
    observer_.OnFileBegin(name);
    FileStep step = looked.failure && !looked.location ? FileStep::kFolder : FileStep::kOpen;
    try {
      if (failure) std::rethrow_exception(failure);
      step = FileStep::kRead;
      return FileRewrite(name, {file, std::move(looked.location), std::move(input)}, shared_,
                         options_, observer_, group_, step)
          .Run();
    } catch (platform::IoFailure& failed) {
      if (!failed.OfDevice() && !group_.Stopped()) {
        return {FileOutcome::Kind::kNotReplaced, ObstacleMessage(name, step, failed)};
      }
      if (failed.Detail().empty()) failed.SetDetail(StepDetail(step, name, failed));
      group_.Commit();
      throw;
    } catch (const std::bad_alloc&) {
      if (group_.Stopped()) throw;
      return {FileOutcome::Kind::kNotReplaced, OutOfMemoryMessage(name)};
    } catch (...) {
      group_.Commit();
      throw;
    }
  }

  // Tells the observer the outcome of a file known at once; false for a stop.
  bool Tell(const FileOutcome& outcome) {
    switch (outcome.kind) {
      case FileOutcome::Kind::kStopped:
        observer_.OnFileStopped();
        return false;
      case FileOutcome::Kind::kReplaced:
        if (!outcome.message.empty()) observer_.OnFileNote(outcome.message);
        observer_.OnFileReplaced();
        return true;
      case FileOutcome::Kind::kNotReplaced:
      case FileOutcome::Kind::kWritten:
        break;
    }
    observer_.OnFileNotReplaced(outcome.message);
    return true;
  }

  RunShared& shared_;
  const RunOptions& options_;
  BatchObserver& observer_;
  FileGroup group_;
  platform::FolderCache folders_;
};

// The encoding every file of the run is forced into, or null for each file's own. Throws
// std::runtime_error for one the program cannot edit.
const platform::Encoding* ForcedEncoding(const RunOptions& options) {
  if (options.encoding.empty() || options.encoding == "auto") return nullptr;
  const platform::Encoding* forced = platform::Encoding::Find(options.encoding);
  if (forced == nullptr) {
    throw std::runtime_error("The program cannot edit files in the encoding " + options.encoding);
  }
  return forced;
}

}  // namespace

void BatchObserver::OnChanges(const PackedChangeRecords& records) {
  ForEachPackedChange(records.packed, [&](std::uint64_t line, std::string_view before,
                                          std::string_view after) {
    OnChange(ChangeRecord{records.file, before, after, records.encoding, records.lineBase + line});
  });
}

bool IsBlankFieldText(std::string_view fieldText) {
  return std::all_of(fieldText.begin(), fieldText.end(), textscan::IsBlank);
}

void BatchRun(std::string_view fieldText, const RewriteSettings& settings, BatchObserver& observer,
              const RunOptions& options) {
  if (IsBlankFieldText(fieldText)) {
    observer.OnEmptyField(kEmptyFieldMessage);
    return;
  }
  const std::vector<std::string> names = SplitFileListText(fieldText);
  observer.OnNameList(names);
  RunBatch(names, settings, observer, options);
}

void RunBatch(std::span<const std::string> names, const RewriteSettings& settings,
              BatchObserver& observer, const RunOptions& options) {
  std::vector<ListedFile> files;
  files.reserve(names.size());
  for (const std::string& name : names) files.push_back({name});
  RunBatch(files, settings, observer, options);
}

void RunBatch(std::span<const ListedFile> files, const RewriteSettings& settings,
              BatchObserver& observer, const RunOptions& options) {
  // The encoding of a file that says nothing else is made on its first use; make it here,
  // where its failure (no iconv converter) reaches the caller before the run begins.
  (void)platform::Encoding::Cp1250();
  std::optional<platform::RunThreads> ownThreads;
  platform::RunThreads& threads =
      options.runThreads != nullptr
          ? *options.runThreads
          : ownThreads.emplace(options.threads != 0 ? options.threads
                                                    : platform::RunThreads::ForMachine());
  RunShared shared(settings, threads);
  shared.forced = ForcedEncoding(options);
  observer.OnRunBegin();
  ListRun list(shared, options, observer);
  try {
    list.Run(files);
  } catch (...) {
    observer.OnRunEnd();
    throw;
  }
  observer.OnRunEnd();
  if (observer.HasChanges()) {
    observer.OnReport();
  } else {
    observer.OnNoChanges(kNoChangesMessage);
  }
}

}  // namespace ossel
