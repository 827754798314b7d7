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
#include "batch/FilesAhead.h"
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

// The list of one run, name by name, after OnRunBegin. Every event but a file's own rows
// and progress waits until the files before it have been announced: the files not yet
// committed are committed first. A file found that nothing before it can change goes to
// be rewritten ahead (FilesAhead.h), and is settled when it is taken back, in list order,
// as if it had been rewritten then; any other name waits until the files before it have
// been taken.
class ListRun {
 public:
  ListRun(RunShared& shared, const RunOptions& options, BatchObserver& observer)
      : shared_(shared),
        options_(options),
        observer_(observer),
        group_(shared.threads, observer),
        ahead_(shared, options, group_.MaxFiles()) {}

  // Each file of the list in turn, until a stop, then the last group committed. Throws
  // what stops the run (IoFailure), the files before it announced.
  void Run(std::span<const ListedFile> files) {
    try {
      if (!RunList(files)) ahead_.Discard();
    } catch (...) {
      ahead_.Discard();
      throw;
    }
    group_.Commit();
    // The rows of the last group go out while its files read are closed.
    group_.WaitReleased();
  }

 private:
  // Every name of the list; false on a stop.
  bool RunList(std::span<const ListedFile> files) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!Dispatch(files[i], i + 1 == files.size())) return false;
    }
    return Drain();
  }

  // Hands a name to the workers, or settles it here once those before it are taken (the
  // last name too: nothing would be done while it is rewritten ahead); false when the run
  // is to stop.
  bool Dispatch(const ListedFile& listed, bool last) {
    if (!ahead_.Enabled() || last || MayBeBackupName(listed.name, options_.backupSuffix)) {
      return Drain() && !observer_.StopRequested() && Next(listed, Look(listed));
    }
    LookedAtName looked = LookAtName(listed, folders_);
    if (MayGoAhead(looked)) return Submit(listed.name, std::move(looked));
    if (!Drain() || observer_.StopRequested()) return false;
    // What a name that ends as temporary names do leads to may have been made by a file
    // that was in flight.
    if (looked.location && looked.location->Leaf().ends_with(platform::FileLocation::kTempSuffix))
      return Next(listed, Look(listed));
    return Next(listed, Rechecked(listed, std::move(looked)));
  }

  // Whether a name looked at may be rewritten ahead: a small file found that is none of
  // the files held or in flight, nor one of their temporary files, and whose temporary
  // name is no held file's name (a file in flight has no name that ends as temporary
  // names do).
  [[nodiscard]] bool MayGoAhead(const LookedAtName& looked) const {
    if (looked.failure || looked.found.leadsTo != platform::NameLeadsTo::kFile ||
        looked.found.size > options_.files.maxFileSize) {
      return false;
    }
    const platform::FileLocation& at = *looked.location;
    return !at.Leaf().ends_with(platform::FileLocation::kTempSuffix) &&
           !group_.Holds(looked.found.id) && !group_.HoldsName(at) &&
           !ahead_.Holds(looked.found.id);
  }

  // Hands a file to the workers, taking back first those whose turn it is; false when
  // the run is to stop. The files in flight and those of the group being filled are
  // together no more than a group, so that no more temporary files than two groups' are
  // ever on disk at once.
  bool Submit(const std::string& name, LookedAtName looked) {
    while (!ahead_.Empty() &&
           (ahead_.Full() || group_.Waiting() + ahead_.Size() >= group_.MaxFiles())) {
      if (!TakeAhead()) return false;
    }
    ahead_.Submit(std::make_unique<FileAhead>(name, std::move(looked)));
    while (ahead_.OldestDone()) {
      if (!TakeAhead()) return false;
    }
    return true;
  }

  // Takes back every file in flight; false when the run is to stop.
  bool Drain() {
    while (!ahead_.Empty()) {
      if (!TakeAhead()) return false;
    }
    return true;
  }

  // Takes back the oldest file in flight and settles it as Next would have; false when
  // the run is to stop.
  bool TakeAhead() {
    const std::unique_ptr<FileAhead> file = ahead_.Take();
    if (observer_.StopRequested()) return false;
    FileOutcome outcome = Settled(*file);
    if (outcome.kind == FileOutcome::Kind::kWritten) {
      group_.Add(std::move(outcome.pending));
      return true;
    }
    group_.Commit();
    return Tell(outcome);
  }

  // What became of a file taken back: its events told, and then its outcome, or its
  // failure judged as here; a large one rewritten here.
  FileOutcome Settled(FileAhead& file) {
    observer_.OnFileBegin(file.name);
    if (file.large) return RewriteOpened(file.name, std::move(file.opened));
    if (!file.events.Replay(observer_)) return {FileOutcome::Kind::kStopped, {}};
    if (file.failure) return Failed(file.name, file.step, file.failure);
    return std::move(file.outcome);
  }

  // One name of the list, looked at; false when the run is to stop.
  bool Next(const ListedFile& listed, LookedAtName looked) {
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
    return Rechecked(listed, LookAtName(listed, folders_));
  }

  // The existence test `looked` of a name, made again once the files held have been
  // committed when it found one of them.
  LookedAtName Rechecked(const ListedFile& listed, LookedAtName looked) {
    if (looked.found.handle && group_.Holds(looked.found.id)) {
      // A name listed again, another name of a file not yet committed, or a temporary
      // file of one.
      group_.Commit();
      looked = LookAtName(listed, folders_);
    }
    return looked;
  }

  // Opens and rewrites a file found; its OnFileBegin comes first, and a failure to open
  // it waits for it. As RewriteOpened for what follows.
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
    if (failure) {
      const bool folder = looked.failure && !looked.location;
      return Failed(name, folder ? FileStep::kFolder : FileStep::kOpen, failure);
    }
    return RewriteOpened(name, {file, std::move(looked.location), std::move(input)});
  }

  // Rewrites a file opened, here. An obstacle of this file alone is its refusal; a
  // failure of the device, or one a commit of the files before it stopped on, stops the
  // run (thrown), after the files before it that were written whole have taken their
  // places.
  FileOutcome RewriteOpened(const std::string& name, OpenedFile opened) {
    FileStep step = FileStep::kRead;
    try {
      return FileRewrite(name, std::move(opened), shared_, options_, observer_, &group_, step)
          .Run();
    } catch (...) {
      return Failed(name, step, std::current_exception());
    }
  }

  // The outcome of a file whose rewrite failed at `step` with `failure`: its refusal for
  // an obstacle of its own, else the failure thrown, as RewriteOpened says.
  FileOutcome Failed(const std::string& name, FileStep step, const std::exception_ptr& failure) {
    try {
      std::rethrow_exception(failure);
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
  // After the group: the files in flight go first.
  FilesAhead ahead_;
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
