#include "batch/BatchRun.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <vector>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>


#include "batch/FileEncoding.h"
#include "batch/FileListText.h"
#include "batch/FileObstacle.h"
#include "batch/LineBlocks.h"
#include "helpers/OsselSubory.h"
#include "helpers/TextScan.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/HandOffQueue.h"
#include "platform/InputFile.h"
#include "platform/IoBuffer.h"
#include "platform/TempFile.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

constexpr std::uint8_t kFileColumnWidth = 40;

// A file written whole whose prepared temporary file waits for the commit of its group;
// the file read stays open, and locked, until its new text has taken its place.
struct PendingFile {
  std::string name;  // as listed
  platform::FileId file;
  std::unique_ptr<platform::FileLocation> location;
  std::unique_ptr<platform::InputFile> input;  // after location: they go first
  std::unique_ptr<platform::TempFile> temp;
};

// What became of one file of the list.
struct FileOutcome {
  enum class Kind { kReplaced, kNotReplaced, kStopped, kWritten };
  Kind kind = Kind::kReplaced;
  std::string message;  // why not, when not replaced; a note, when replaced
  std::unique_ptr<PendingFile> pending = nullptr;  // kWritten: the file, for its group
};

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

// What the commit of one group of files gave: the outcome of each file put in place (or
// refused at its rename), in list order, and the failure that stopped it, if any. A file
// whose folder could not be made durable is not replaced as far as anyone is told: its
// outcome says its new text is unconfirmed.
struct GroupResult {
  std::vector<FileOutcome> outcomes;
  std::exception_ptr failure;  // a file's data not durable, or its close failed
  // A failed fsync of a folder that stops the run (a failure of the device), its detail
  // naming the folder; thrown once the outcomes have been told.
  std::exception_ptr folderFailure;
  // The files read of the outcomes, still open and locked, to be released (InputReleaser).
  std::vector<std::unique_ptr<platform::InputFile>> toRelease;
};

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

// Makes the temporary files of `files` durable together (fsyncs on a few threads, the
// disk already busy with them since each was written), renames them over their files in
// list order, then makes each folder of the group durable once, all folders together.
// The files read of the outcomes are left open and locked, in toRelease.
// When a file's data cannot be made durable, or its temporary file cannot be closed, the
// files before it are put in place, that file and the ones after it stay as they were
// (their temporary files deleted), and the failure is kept. The fsyncs go on the threads
// of `workers`. Never throws.
GroupResult CommitFiles(std::vector<std::unique_ptr<PendingFile>>& files,
                        platform::WorkerPool& workers) noexcept {
  GroupResult result;
  try {
    std::vector<platform::TempFile*> temps;
    temps.reserve(files.size());
    for (const auto& file : files) temps.push_back(file->temp.get());
    std::vector<int> errors(files.size(), 0);
    platform::SyncAll(workers, temps, errors);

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
        result.outcomes.push_back({FileOutcome::Kind::kNotReplaced, RefusalMessage(file.name, renamed)});
      } else {
        result.outcomes.push_back(
            {FileOutcome::Kind::kReplaced, renamed.otherNames ? OtherNamesMessage(file.name) : std::string()});
      }
    }
  } catch (...) {
    result.failure = std::current_exception();
  }
  // The file that failed and the ones after it stay as they were.
  for (std::size_t i = result.outcomes.size(); i < files.size(); ++i) {
    files[i]->temp.reset();
    files[i]->input.reset();
  }

  try {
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
    platform::SyncFolders(workers, folders, folderErrors);
    TellUnconfirmed(files, folders, folderErrors, result);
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

// Closes the files read of committed groups, their read locks let go, on a thread of its
// own (made at the first release), so that the files' outcomes can be announced and their
// rows written meanwhile: closing a file replaced frees its old text, which costs the file
// system more than its rename did (with `discard`, a synchronous discard of every block),
// so a group's files are closed concurrently, on a pool of its own. Where no thread can be
// started, on the caller's. The thread, the files handed to it and the pool (which only
// that thread runs, or the caller where there is no thread) are its hand-off queue's.
class InputReleaser {
 public:
  using Files = std::vector<std::unique_ptr<platform::InputFile>>;

  // Closes `files`, now or soon; `files` is left empty. Waits while the files of two
  // groups before are still being closed, which bounds the descriptors held. Never throws.
  void Release(Files& files) noexcept {
    if (files.empty()) return;
    try {
      if (!queue_ && !noThread_) {
        try {
          queue_ = std::make_unique<platform::HandOffQueue<Files>>(
              [this](Files& batch) { CloseAll(batch); }, 1);
        } catch (const std::system_error&) {
          noThread_ = true;
        }
      }
      if (queue_) {
        queue_->Hand(files);
        files.clear();
        return;
      }
    } catch (...) {
      // No memory: closed here, one by one while the thread may use the pool.
      if (queue_) {
        for (auto& file : files) file.reset();
        files.clear();
        return;
      }
    }
    CloseAll(files);
  }

  // Returns once every file handed over has been closed. Never throws.
  void WaitIdle() noexcept {
    if (!queue_) return;
    try {
      queue_->Drain();
    } catch (...) {
      // CloseAll does not throw.
    }
  }

 private:
  void CloseAll(Files& files) noexcept {
    pool_.Run(files.size(), [&](std::size_t i) { files[i].reset(); });
    files.clear();
  }

  platform::WorkerPool pool_;
  bool noThread_ = false;
  // Last: its thread ends before the pool goes; files it drops are closed as they go.
  std::unique_ptr<platform::HandOffQueue<Files>> queue_;
};

// Starts the write-back of prepared temporary files (TempFile::StartWriteBack) on a
// thread of its own, in the order they come, so that the run's thread does not wait for
// the disk to take the requests. Where no thread can be started, on the caller's. The
// thread and the files queued for it are its hand-off queue's; a file handed to it must
// stay until WaitIdle has returned.
class WriteBackStarter {
 public:
  // The files queued at most before Start waits: a group's worth, since the group waits
  // for them before its commit.
  static constexpr std::size_t kQueued = 128;

  WriteBackStarter() {
    try {
      queue_ = std::make_unique<platform::HandOffQueue<platform::TempFile*>>(
          [](platform::TempFile*& file) { file->StartWriteBack(); }, kQueued);
    } catch (const std::system_error&) {
      // Each on the caller's thread.
    }
  }

  // Queues the write-back of `file`.
  void Start(platform::TempFile& file) {
    if (!queue_) {
      file.StartWriteBack();
      return;
    }
    platform::TempFile* item = &file;
    queue_->Hand(item);
  }

  // Returns once every file queued has had its write-back started.
  void WaitIdle() {
    if (queue_) queue_->Drain();
  }

 private:
  // Ends the thread at its end; files still queued are passed over.
  std::unique_ptr<platform::HandOffQueue<platform::TempFile*>> queue_;
};

// Files written whole whose new texts have not yet taken their places, in list order.
// They are committed (CommitFiles) in groups of at most kGroupFiles files (fewer where
// the descriptor limit is low: each holds its folder, the file read and its temporary file
// open, and the file read stays open a while after its commit) and kGroupBytes bytes. A
// full group is committed on a thread of its own while the run reads and writes the next
// group; the next commit waits for it, so at most two groups' worth
// of temporary files are on disk at any moment, which bounds what a kill or a power cut
// leaves behind. The observer hears of a group's files, in list order and on the run's
// thread, once the group has been committed: when the next file is added after the
// commit has ended, or when the run waits for it; the files read of a group are closed
// meanwhile (InputReleaser), and all of them before the group goes. The class
// owns the thread and everything it touches: the files handed to it (inFlight_) and its
// result, which the run's side reads only after joining it.
class FileGroup {
 public:
  explicit FileGroup(BatchObserver& observer)
      : observer_(observer),
        maxFiles_(std::clamp<std::size_t>(platform::OpenFileBudget() / 7, 1, kGroupFiles)) {}
  FileGroup(const FileGroup&) = delete;
  FileGroup& operator=(const FileGroup&) = delete;
  // Lets a commit under way end; the files not committed are discarded, the files read
  // closed. Never throws.
  ~FileGroup() {
    if (thread_.joinable()) thread_.join();
    release_.Release(result_.toRelease);
    release_.WaitIdle();
  }

  // Whether `id` is a file held here or one of their temporary files.
  [[nodiscard]] bool Holds(platform::FileId id) const noexcept {
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& held) { return held.file == id || held.temp == id; });
  }
  // Whether the temporary name of `location` is the name of a file held here.
  [[nodiscard]] bool HoldsName(const platform::FileLocation& location) const {
    const std::string temp = location.TempLeaf();
    return std::any_of(held_.begin(), held_.end(), [&](const Held& held) {
      return held.folder == location.FolderId() && held.leaf == temp;
    });
  }

  // Adds a file written whole and prepared. A full group goes to be committed, once the
  // one before it has been (and announced). Throws what that one failed with (IoFailure);
  // the files after the failure, this one included, are discarded then.
  void Add(std::unique_ptr<PendingFile> file) {
    // A commit that has ended is announced now, so that its files' rows need not wait
    // for the next group to fill.
    if (thread_.joinable() && committed_.load(std::memory_order_acquire)) Wait();
    held_.push_back({file->file, file->temp->Id(), file->location->FolderId(), file->location->Leaf()});
    bytes_ += file->temp->Size();
    files_.push_back(std::move(file));
    writeBack_.Start(*files_.back()->temp);
    if (files_.size() < maxFiles_ && bytes_ < kGroupBytes) return;
    Wait();
    writeBack_.WaitIdle();
    inFlight_ = std::move(files_);
    files_.clear();
    bytes_ = 0;
    try {
      committed_.store(false, std::memory_order_relaxed);
      thread_ = std::thread([this] {
        result_ = CommitFiles(inFlight_, workers_);
        committed_.store(true, std::memory_order_release);
      });
    } catch (const std::system_error&) {
      result_ = CommitFiles(inFlight_, workers_);
      Announce();
    }
  }

  // Puts every file held in its place and tells the observer, in list order. Throws the
  // failure that stopped a commit (IoFailure), after the files before it were announced;
  // the files from the failing one on stay as they were and are not announced. The files
  // of a folder whose fsync failed are announced as not replaced (their new texts are in
  // place, but their folder entries may not have reached the disk); when that failure is
  // one of the device, it is thrown then, its detail naming the folder.
  void Commit() {
    Wait();
    if (files_.empty()) return;
    writeBack_.WaitIdle();
    inFlight_ = std::move(files_);
    files_.clear();
    bytes_ = 0;
    result_ = CommitFiles(inFlight_, workers_);
    Announce();
  }

  // Returns once the files read of every group announced have been closed. Never throws.
  void WaitReleased() noexcept { release_.WaitIdle(); }

  // Whether a commit has thrown a failure that stops the run.
  [[nodiscard]] bool Stopped() const noexcept { return stopped_; }

 private:
  static constexpr std::size_t kGroupFiles = 128;
  static_assert(kGroupFiles <= WriteBackStarter::kQueued, "Start never waits within a group");
  static constexpr std::uint64_t kGroupBytes = 32 << 20;

  // What the run's side knows of each file held, in list order: the in-flight ones first.
  struct Held {
    platform::FileId file, temp, folder;
    std::string leaf;
  };

  // Waits for the commit under way, if any, and announces it.
  void Wait() {
    if (!thread_.joinable()) return;
    thread_.join();
    Announce();
  }

  // Tells the observer what the commit of inFlight_ gave; throws its failure, and then
  // discards the files not yet handed over too: they come after it.
  void Announce() {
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

  BatchObserver& observer_;
  const std::size_t maxFiles_;
  std::vector<std::unique_ptr<PendingFile>> files_;  // not yet handed over
  std::uint64_t bytes_ = 0;
  std::deque<Held> held_;
  std::vector<std::unique_ptr<PendingFile>> inFlight_;  // the thread's, until joined
  // The commits' fsync threads, started once for the run; the commit thread's until joined.
  platform::WorkerPool workers_;
  GroupResult result_;                                  // the thread's, until joined
  std::thread thread_;
  std::atomic<bool> committed_{false};  // the thread has set result_
  bool stopped_ = false;
  // After files_: it ends before they go.
  WriteBackStarter writeBack_;
  InputReleaser release_;
};

// Whether `name` may be one that the commit of a file before it gives a backup of that
// file (with `suffix` appended).
[[nodiscard]] bool MayBeBackupName(std::string_view name, std::string_view suffix) {
  return !suffix.empty() && name.ends_with(suffix);
}

// How the messages name an encoding.
std::string_view DisplayName(const platform::Encoding& encoding) {
  return &encoding == &platform::Encoding::Cp1250() ? std::string_view("Windows-1250")
                                                     : std::string_view(encoding.Name());
}

// A file's line that a rule would rewrite with a text its encoding cannot hold: a
// replacement text where its search text occurs (in the line as the pairs before it left
// it), the attribute text where the tag rule takes the line after the replace rule. Such a
// line refuses the file.
struct UnwritableTexts {
  // A pair of the replace rule that is on, its texts in the file's encoding.
  struct Pair {
    std::string_view search;       // not empty
    std::string_view replacement;  // empty when `unwritable`
    bool unwritable = false;       // the replacement text cannot be written
  };
  bool replacement = false;  // some pair's replacement text cannot be written
  bool attribute = false;
  std::vector<Pair> pairs;   // in order
  std::string_view tagName;  // upper-cased in the file's encoding
  UpperCasing casing;

  [[nodiscard]] bool Any() const { return replacement || attribute; }
  // The text that `line` (as read) would need and its encoding cannot hold, if any.
  [[nodiscard]] std::optional<SettingsText> Needed(std::string_view line) const {
    std::string replaced(line);
    for (const Pair& pair : pairs) {
      if (replaced.find(pair.search) == std::string::npos) continue;
      if (pair.unwritable) return SettingsText::kReplacement;
      if (!attribute && !replacement) break;
      replaced = ReplaceAll(pair.search, pair.replacement, replaced);
    }
    if (attribute && LineRewriter::IsBareTagLine(replaced, tagName, casing)) {
      return SettingsText::kAttribute;
    }
    return std::nullopt;
  }
};

// The settings for the files of one encoding: the texts of the rules that are on, in that
// encoding (the tag name upper-cased as the lines are), and the tag rule's upper-casing.
// A search text or a tag name the encoding cannot hold occurs in no file of it, so its rule
// is off there; a replacement or attribute text it cannot hold is left empty, and refuses
// a file only on a line that would take it (unwritable).
struct EncodedSettings {
  RewriteSettings settings;
  std::array<unsigned char, 256> table{};  // the upper-casing of a code page but Windows-1250
  UpperCasing casing;
  UnwritableTexts unwritable;
};

// The settings of a run in each encoding met so far, each made once.
class SettingsByEncoding {
 public:
  explicit SettingsByEncoding(const RewriteSettings& settings) : settings_(settings) {}

  const EncodedSettings& For(const platform::Encoding& encoding) {
    const auto [at, made] = made_.try_emplace(&encoding);
    EncodedSettings& encoded = at->second;
    if (!made) return encoded;
    RewriteSettings& into = encoded.settings;
    into.tagRule = settings_.tagRule;
    into.spaceRule = settings_.spaceRule;
    into.replaceRule = settings_.replaceRule;
    // The texts of a rule that is off are not used, and need not fit; false for a text the
    // encoding cannot hold.
    const auto put = [&](bool on, const std::string& text, std::string& to) {
      to.clear();
      if (!on) return true;
      std::optional<std::string> bytes = encoding.FromUtf8(text);
      if (bytes) to = std::move(*bytes);
      return bytes.has_value();
    };
    UnwritableTexts& unwritable = encoded.unwritable;
    const std::vector<bool> unwritablePairs = PutReplacements(encoding, into);
    if (!put(into.tagRule, settings_.tagName, into.tagName)) into.tagRule = false;
    if (!put(into.tagRule, settings_.attributeText, into.attributeText)) {
      unwritable.attribute = true;
    }
    if (encoding.IsUtf8()) {
      encoded.casing = UpperCasing::Utf8();
    } else if (&encoding != &platform::Encoding::Cp1250()) {
      std::array<std::string_view, 256> decoded;
      for (int b = 0; b < 256; ++b) decoded[b] = encoding.ByteToUtf8(static_cast<unsigned char>(b));
      encoded.table = UpperCaseTableFor(decoded);
      encoded.casing = UpperCasing(encoded.table);
    }
    // The line is compared upper-cased, so the name is too: "html" means <html>.
    into.tagName = UpperCase(into.tagName, encoded.casing);
    if (into.replaceRule && into.replacements.empty()) {
      unwritable.pairs.push_back({into.searchText, into.replacementText, unwritablePairs[0]});
    }
    for (std::size_t i = 0; i < into.replacements.size(); ++i) {
      const Replacement& pair = into.replacements[i];
      unwritable.pairs.push_back({pair.searchText, pair.replacementText, unwritablePairs[i]});
    }
    for (const bool pair : unwritablePairs) unwritable.replacement = unwritable.replacement || pair;
    unwritable.tagName = into.tagName;
    unwritable.casing = encoded.casing;
    return encoded;
  }

 private:
  // The pairs of the replace rule in `encoding`, into `into` (one pair as searchText and
  // replacementText, more as replacements), and for each whether its replacement text is
  // one the encoding cannot hold (then left empty). A pair whose search text the encoding
  // cannot hold occurs in no file of it, and one with an empty search text changes
  // nothing: both are left out, and the rule is off without a pair.
  std::vector<bool> PutReplacements(const platform::Encoding& encoding, RewriteSettings& into) {
    std::vector<Replacement> pairs = settings_.replacements;
    if (pairs.empty()) pairs.push_back({settings_.searchText, settings_.replacementText});
    std::vector<Replacement> encoded;
    std::vector<bool> unwritable;
    for (const Replacement& pair : settings_.replaceRule ? pairs : std::vector<Replacement>{}) {
      std::optional<std::string> search = encoding.FromUtf8(pair.searchText);
      if (!search || search->empty()) continue;
      std::optional<std::string> replacement = encoding.FromUtf8(pair.replacementText);
      unwritable.push_back(!replacement);
      encoded.push_back({std::move(*search), replacement ? std::move(*replacement) : std::string()});
    }
    into.replaceRule = !encoded.empty();
    into.searchText.clear();
    into.replacementText.clear();
    into.replacements.clear();
    if (encoded.size() == 1) {
      into.searchText = std::move(encoded[0].searchText);
      into.replacementText = std::move(encoded[0].replacementText);
    } else {
      into.replacements = std::move(encoded);
    }
    return unwritable;
  }

  const RewriteSettings& settings_;
  std::map<const platform::Encoding*, EncodedSettings> made_;  // nodes stay where they are
};

// What the files of one run share.
struct RunShared {
  explicit RunShared(const RewriteSettings& settings) : settingsByEncoding(settings) {}
  SettingsByEncoding settingsByEncoding;
  const platform::Encoding* forced = nullptr;  // the encoding of every file, or null
  platform::IoBuffer scanBuffer;  // for deciding files' encodings, made at its first use
};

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
    looked.location = listed.folder ? std::make_unique<platform::FileLocation>(
                                          listed.name, *listed.folder, listed.leaf)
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

// A file of the list opened for its rewrite: which file it is, its location, and the file
// read, held open, and its read lock with it, until the new text has taken its place.
struct OpenedFile {
  platform::FileId file;
  std::unique_ptr<platform::FileLocation> location;
  std::unique_ptr<platform::InputFile> input;
};

// The blocks whose new bytes went to the temporary file's writer to be written from where
// they are, each with the ticket of its last piece. A block goes to a worker again only
// once the writer is done with its bytes (Await), and the blocks go only once it is done
// with all of them: declared after the blocks, this waits for that when it goes.
class SharedOut {
 public:
  explicit SharedOut(platform::TempFile* temp) noexcept : temp_(temp) {}
  SharedOut(const SharedOut&) = delete;
  SharedOut& operator=(const SharedOut&) = delete;
  ~SharedOut() { AwaitAll(); }

  // Appends the block's new bytes to the temporary file. Throws as TempFile::WriteShared.
  void Write(const LineBlock& block) {
    const platform::FileWriter::Ticket ticket = temp_->WriteShared(block.Out());
    if (ticket == 0) return;
    last_ = ticket;
    for (auto& [written, its] : pending_) {
      if (written == &block) {
        its = ticket;
        return;
      }
    }
    pending_.push_back({&block, ticket});
  }
  // Returns once the writer is done with the block's bytes. Never throws.
  void Await(const LineBlock& block) noexcept {
    for (auto at = pending_.begin(); at != pending_.end(); ++at) {
      if (at->first == &block) {
        temp_->AwaitWritten(at->second);
        pending_.erase(at);
        return;
      }
    }
  }
  // Returns once the writer is done with every block's bytes. Never throws.
  void AwaitAll() noexcept {
    if (last_ != 0) temp_->AwaitWritten(last_);
    last_ = 0;
    pending_.clear();
  }

 private:
  platform::TempFile* const temp_;
  std::vector<std::pair<const LineBlock*, platform::FileWriter::Ticket>> pending_;
  platform::FileWriter::Ticket last_ = 0;
};

// Rewrites one existing file of the list, `opened`, through its temporary file and
// prepares that for the commit of its group (kWritten); in a dry run, only reads it. A file
// whose temporary name is the name of a file not yet committed has those committed first.
// Throws IoFailure, with `step` the step it came from, and std::bad_alloc.
FileOutcome RewriteFile(const std::string& name, OpenedFile opened, RunShared& shared,
                        const RunOptions& options, BatchObserver& observer, FileGroup& group,
                        FileStep& step) {
  using Kind = FileOutcome::Kind;
  const std::string column = FitNameToWidth(name, kFileColumnWidth);
  const platform::FileId file = opened.file;
  auto location = std::move(opened.location);
  auto inputFile = std::move(opened.input);
  platform::InputFile& input = *inputFile;
  // A file this runner may not replace (read-only, not to be written by the runner, an
  // owner or group not to be kept) is known before it is read, so that it gives no rows
  // and its leftover temporary file is not touched; the commit checks again.
  step = FileStep::kCheckAccess;
  if (const auto refusal = platform::CheckReplaceable(input)) {
    return {Kind::kNotReplaced, RefusalMessage(name, *refusal)};
  }
  step = FileStep::kRead;

  // The progress, told, and whether a stop was requested, asked, each time the bytes taken
  // (by the scan, then by the rewrite) reach another multiple of a read buffer's size.
  FileProgress progress;
  progress.fileSize = input.SizeAtOpen();
  // A forced code page needs only the file's first bytes looked at, no pass of its own.
  progress.scanPass = shared.forced == nullptr || shared.forced->IsUtf8();
  std::uint64_t lines = 0;
  // The bytes taken so far, by the scan and the rewrite: the progress is told each time
  // they reach another multiple of kIoBufferSize.
  const auto position = [&] { return progress.bytesScanned + progress.bytesRead; };
  // Whether taking `taken` more bytes makes stopAfter tell the progress.
  const auto progressDue = [&](std::size_t taken) {
    return ReachesProgressStep(position(), taken);
  };
  const auto stopAfter = [&](std::size_t taken, bool scanning = false) {
    const bool due = progressDue(taken);
    (scanning ? progress.bytesScanned : progress.bytesRead) += taken;
    if (!due) return false;
    progress.linesRead = lines;
    observer.OnProgress(progress);
    return observer.StopRequested();
  };

  // The file's encoding, from all of its bytes, before anything is written.
  FileEncoding found;
  {
    if (!shared.scanBuffer) shared.scanBuffer = platform::MakeIoBuffer(platform::kIoBufferSize);
    EncodingSniffer sniffer(shared.forced);
    bool stopped = false;
    input.ScanFromStart(std::span<char>(shared.scanBuffer.get(), platform::kIoBufferSize),
                        [&](std::string_view block) {
                          if (stopAfter(block.size(), true)) {
                            stopped = true;
                            return false;
                          }
                          return sniffer.Add(block);
                        });
    // Back to the pool of read buffers, for the temporary file's writer to take.
    shared.scanBuffer.reset();
    if (stopped) return {Kind::kStopped, {}};
    found = sniffer.Decide();
  }
  if (found.unreadable) {
    return {Kind::kNotReplaced, UnreadableInEncodingMessage(name, DisplayName(*shared.forced))};
  }
  if (found.encoding == nullptr) {
    return {Kind::kNotReplaced, UnsupportedEncodingMessage(name, found.refusedName)};
  }
  const platform::Encoding& encoding = *found.encoding;
  const EncodedSettings& encoded = shared.settingsByEncoding.For(encoding);
  const RewriteSettings& settings = encoded.settings;

  std::unique_ptr<platform::TempFile> temp;
  if (!options.dryRun) {
    if (group.HoldsName(*location)) group.Commit();
    step = FileStep::kCreateTemp;
    temp = std::make_unique<platform::TempFile>(*location);
    temp->KeepBackupAs(options.backupSuffix);
    step = FileStep::kWriteTemp;
  }

  LineRewriter rewriter(encoded.casing);
  std::string rewritten;
  // Writes the lines to the temporary file (none in a dry run), tells the observer of
  // each changed line, and counts the lines taken.
  // A line that would take a text the encoding cannot hold ends the rewrite (as a stop
  // does) with `unwritten` set; the unchanged runs of lines (UnchangedLines) hold neither
  // the search text nor a tag the rule takes.
  struct FileSink {
    void Unchanged(std::string_view line) {
      Check(line);
      if (temp) temp->WriteLine(line);
    }
    void UnchangedLines(std::string_view bytes) {
      if (temp) temp->WriteLines(bytes);
    }
    void Rewritten(std::string_view line, std::string_view out) {
      Check(line);
      if (temp) temp->WriteLine(out);
      if (out != line) observer.OnChange(ChangeRecord{column, line, out, encoding});
    }
    bool Taken(std::size_t bytes, std::uint64_t count) {
      linesTaken += count;
      return !unwritten && !stopAfterTaking(countAs != 0 ? countAs : bytes);
    }
    void Check(std::string_view line) {
      if (unwritable.Any() && !unwritten) unwritten = unwritable.Needed(line);
    }
    const UnwritableTexts& unwritable;
    std::optional<SettingsText> unwritten;
    platform::TempFile* temp;
    BatchObserver& observer;
    std::string_view column;
    const platform::Encoding* encoding;
    std::uint64_t& linesTaken;
    const decltype(stopAfter)& stopAfterTaking;
    std::size_t countAs = 0;  // a line read across a buffer's end, copied with CR LF
  } sink{encoded.unwritable, std::nullopt, temp.get(), observer, column, &encoding, lines,
         stopAfter};
  // Why the rewrite ended early: a stop, or a line that needs an unwritable text.
  const auto endedEarly = [&]() -> FileOutcome {
    if (!sink.unwritten) return {Kind::kStopped, {}};
    return {Kind::kNotReplaced, UnencodableTextMessage(name, DisplayName(encoding), *sink.unwritten)};
  };
  // One line through the rules; `line` must stay valid until it returns.
  const auto rewrite = [&](std::string_view line) {
    if (rewriter.RewriteInto(line, settings, rewritten)) {
      sink.Rewritten(line, rewritten);
    } else {
      sink.Unchanged(line);
    }
    ++lines;
    return !sink.unwritten;
  };
  if (found.utf8Mark) {
    // The byte-order mark is no part of the first line for the rules, and goes back as it
    // was.
    std::string_view first;
    if (input.ReadLine(first)) {
      if (first.starts_with(kUtf8Mark)) {
        const std::string_view line = first.substr(kUtf8Mark.size());
        sink.Check(line);
        if (sink.unwritten) return endedEarly();
        const bool changed = rewriter.RewriteInto(line, settings, rewritten);
        const std::string_view out = changed ? std::string_view(rewritten) : line;
        if (temp) temp->WriteLine(std::string(kUtf8Mark) + std::string(out));
        if (out != line) observer.OnChange(ChangeRecord{column, line, out, &encoding});
        ++lines;
      } else if (!rewrite(first)) {
        return endedEarly();
      }
      if (stopAfter(first.size() + 1)) return {Kind::kStopped, {}};
    }
  }

  const BlockRules rules(settings, encoded.casing);
  // A large file's lines are rewritten in blocks on worker threads, and each block comes
  // back here, in file order, to be written and told as the lines were read; where no
  // thread can be started, here. Declared after everything its workers read.
  std::optional<BlockWorkers> workers;
  // A file that may need an unwritable text is rewritten here, where each line is checked.
  if (const BlockTuning tuning = CurrentBlockTuning();
      tuning.workers > 0 && progress.fileSize >= tuning.minFileSize && !encoded.unwritable.Any()) {
    try {
      workers.emplace(tuning.workers, rules, temp != nullptr, tuning.maxBlockOut,
                      rewriter.TagIndent(), position());
    } catch (const std::system_error&) {
      // On this thread.
    }
  }
  SharedOut sharedOut(temp.get());
  // The block being filled since the last hand-over, if any. Its new bytes of before may
  // still be being written until it goes to a worker, which overwrites them.
  LineBlock* filling = nullptr;
  const auto current = [&]() -> LineBlock& {
    LineBlock& block = workers->Current();
    filling = &block;
    return block;
  };
  // Before the block being filled goes to a worker.
  const auto beforeHand = [&] {
    if (filling != nullptr) sharedOut.Await(*filling);
    filling = nullptr;
  };
  // Passes on a block the workers gave back: its new bytes to the temporary file, its
  // changed lines to the observer, with the progress as the lines were taken, then
  // rewrites here what the worker left of it; true when a stop was requested. The changed
  // lines go together, as many as come before the next progress event.
  const auto passOn = [&](LineBlock& block) {
    // Written at once: what is written before a stop or a failure is thrown away.
    if (temp) sharedOut.Write(block);
    const std::span<PackedChunk> chunks = block.Chunks();
    std::size_t chunk = 0;       // the first chunk with lines not yet told
    std::size_t from = 0;        // where they start in it
    std::size_t chunkFirst = 0;  // the changed lines of the block in front of it
    std::size_t told = 0;        // the changed lines of the block told
    // Tells the changed lines in front of byte `end` of chunk `last`, each chunk's in one
    // call, whole when it can be: then the observer may take it.
    const auto tellUpTo = [&](std::size_t last, std::size_t end, std::size_t changesEnd) {
      while (chunk < chunks.size() && (chunk < last || (chunk == last && from < end))) {
        PackedChunk& lines = chunks[chunk];
        const std::size_t to = chunk < last ? lines.used : end;
        const bool toEnd = to == lines.used;
        const std::size_t count = (toEnd ? chunkFirst + block.ChunkLines(chunk) : changesEnd) - told;
        const bool whole = from == 0 && toEnd;
        observer.OnChanges(PackedChangeRecords{column,
                                               std::string_view(lines.data.get() + from, to - from),
                                               count, &encoding, whole ? &lines : nullptr});
        told += count;
        if (toEnd) {
          chunkFirst += block.ChunkLines(chunk);
          ++chunk;
          from = 0;
        } else {
          from = to;
        }
      }
    };
    for (const LineBlock::Piece& piece : block.Pieces()) {
      lines += piece.lines;
      if (progressDue(piece.countedAs)) tellUpTo(piece.chunk, piece.chunkEnd, piece.changesEnd);
      if (stopAfter(piece.countedAs)) return true;
    }
    tellUpTo(chunks.size(), 0, 0);
    const std::vector<LineBlock::Rest> rest = block.RestParts();
    if (!rest.empty()) rewriter.SetTagIndent(block.RestIndent());
    for (const LineBlock::Rest& part : rest) {
      sink.countAs = part.countedAs;
      const bool went = RewriteLines(part.lines, rules, rewriter, rewritten, sink);
      sink.countAs = 0;
      if (!went) return true;
    }
    return false;
  };
  // Hands the block being filled to the workers once it is big enough; true when a stop
  // was requested.
  const auto handWhenFull = [&] {
    if (!workers->Full()) return false;
    beforeHand();
    LineBlock* done = workers->Hand();
    return done != nullptr && passOn(*done);
  };
  // Passes on every block still with the workers; true when a stop was requested.
  const auto passOnAll = [&] {
    for (;;) {
      beforeHand();
      LineBlock* done = workers->Next();
      if (done == nullptr) return false;
      if (passOn(*done)) return true;
    }
  };
  for (;;) {
    const std::string_view buffered = input.MoreBufferedLines();
    if (!buffered.empty()) {
      if (workers) {
        LineBlock& block = current();
        if (block.Empty()) {
          // The reader's buffer goes to the block as it is, and the block's own takes
          // its place.
          block.AdoptLines(platform::kIoBufferSize, [&](platform::IoBuffer& buffer) noexcept {
            const std::size_t begin = input.HandOverBufferedLines(buffer);
            return std::pair{begin, buffered.size()};
          });
        } else {
          block.AddLines(buffered);
          input.SkipLines(buffered.size());
        }
        if (handWhenFull()) return {Kind::kStopped, {}};
        continue;
      }
      if (!RewriteLines(buffered, rules, rewriter, rewritten, sink)) return endedEarly();
      input.SkipLines(buffered.size());
      continue;
    }
    std::string_view line;  // in the reader's buffer, valid until the next ReadLine
    if (!input.ReadLine(line)) break;
    if (workers && line.size() <= BlockWorkers::kBlockLines) {
      current().AddLine(line, line.size() + 1);
      if (handWhenFull()) return {Kind::kStopped, {}};
      continue;
    }
    if (workers) {
      // A long line is not copied: the blocks before it are passed on, and it goes
      // through the rules here.
      if (passOnAll()) return {Kind::kStopped, {}};
      rewriter.SetTagIndent(workers->TagIndent());
      rewrite(line);
      workers->GoOnFrom(rewriter.TagIndent(), position() + line.size() + 1);
    } else if (!rewrite(line)) {
      return endedEarly();
    }
    if (stopAfter(line.size() + 1)) return {Kind::kStopped, {}};
  }
  if (workers && passOnAll()) return {Kind::kStopped, {}};
  sharedOut.AwaitAll();
  workers.reset();
  if (observer.StopRequested()) return {Kind::kStopped, {}};
  if (!temp) {
    input.Close();
    return {Kind::kReplaced, {}};
  }

  input.EndReading();
  if (const auto refusal = temp->Prepare(input)) {
    input.Close();
    return {Kind::kNotReplaced, RefusalMessage(name, *refusal)};
  }
  return {Kind::kWritten, {},
          std::make_unique<PendingFile>(PendingFile{name, file, std::move(location),
                                                    std::move(inputFile), std::move(temp)})};
}

}  // namespace

void BatchObserver::OnChanges(const PackedChangeRecords& records) {
  ForEachPackedChange(records.packed, [&](std::string_view before, std::string_view after) {
    OnChange(ChangeRecord{records.file, before, after, records.encoding});
  });
}

bool IsBlankFieldText(std::string_view fieldText) {
  return std::all_of(fieldText.begin(), fieldText.end(), textscan::IsBlank);
}

void BatchRun(std::string_view fieldText, const RewriteSettings& settings,
              BatchObserver& observer, const RunOptions& options) {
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
  RunShared shared(settings);
  if (!options.encoding.empty() && options.encoding != "auto") {
    shared.forced = platform::Encoding::Find(options.encoding);
    if (shared.forced == nullptr) {
      throw std::runtime_error("The program cannot edit files in the encoding " +
                               options.encoding);
    }
  }
  observer.OnRunBegin();
  // Every event but a file's own rows and progress waits until the files before it have
  // been announced: the files not yet committed are committed first.
  FileGroup group(observer);
  platform::FolderCache folders;
  try {
    for (const ListedFile& listed : files) {
      const std::string& name = listed.name;
      if (observer.StopRequested()) break;
      // A backup that a file not yet committed is to leave at this name is made first.
      if (MayBeBackupName(name, options.backupSuffix)) group.Commit();
      LookedAtName looked = LookAtName(listed, folders);
      if (looked.found.handle && group.Holds(looked.found.id)) {
        // A name listed again, another name of a file not yet committed, or a temporary
        // file of one: the name is to lead to what the files before it have become.
        group.Commit();
        looked = LookAtName(listed, folders);
      }
      if (!looked.IsFile()) {
        group.Commit();
        observer.OnMissingFile(name, NotEditedMessage(name, looked.found.leadsTo));
        continue;
      }
      // Opened through what the existence test found (no device or FIFO is opened); a
      // failure waits for OnFileBegin.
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
      observer.OnFileBegin(name);
      FileOutcome outcome;
      FileStep step = looked.failure && !looked.location ? FileStep::kFolder : FileStep::kOpen;
      try {
        if (failure) std::rethrow_exception(failure);
        step = FileStep::kRead;
        outcome = RewriteFile(name, {file, std::move(looked.location), std::move(input)},
                              shared, options, observer, group, step);
      } catch (platform::IoFailure& failed) {
        // An obstacle of this file alone is its refusal; a failure of the device, or one
        // a commit of the files before it stopped on, stops the run, after the files
        // before it that were written whole have taken their places.
        if (!failed.OfDevice() && !group.Stopped()) {
          outcome = {FileOutcome::Kind::kNotReplaced, ObstacleMessage(name, step, failed)};
        } else {
          if (failed.Detail().empty()) failed.SetDetail(StepDetail(step, name, failed));
          group.Commit();
          throw;
        }
      } catch (const std::bad_alloc&) {
        if (group.Stopped()) throw;
        outcome = {FileOutcome::Kind::kNotReplaced, OutOfMemoryMessage(name)};
      } catch (...) {
        group.Commit();
        throw;
      }
      if (outcome.kind == FileOutcome::Kind::kWritten) {
        group.Add(std::move(outcome.pending));
        continue;
      }
      group.Commit();
      if (outcome.kind == FileOutcome::Kind::kStopped) {
        observer.OnFileStopped();
        break;
      }
      if (outcome.kind == FileOutcome::Kind::kReplaced) {
        if (!outcome.message.empty()) observer.OnFileNote(outcome.message);
        observer.OnFileReplaced();
      } else {
        observer.OnFileNotReplaced(outcome.message);
      }
    }
    group.Commit();
    // The rows of the last group go out while its files read are closed.
    group.WaitReleased();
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
