#include "batch/FilesAhead.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "batch/PackedChanges.h"
#include "platform/InputFile.h"
#include "platform/IoFailure.h"
#include "platform/TempFile.h"

namespace ossel {
namespace {

// The descriptors a file in flight holds at most: the file read, its temporary file and
// the look's handle.
constexpr std::size_t kFdsInFlight = 3;
// Those a file of the group is counted for (FileGroup).
constexpr std::size_t kFdsInGroup = 7;

// The files in flight at most, by the options and the open-file budget.
std::size_t InFlightBound(const FileTuning& tuning, std::size_t groupFiles) {
  const std::size_t wanted = tuning.inFlight != 0 ? tuning.inFlight : 2 * tuning.workers;
  const std::size_t budget = platform::OpenFileBudget();
  const std::size_t held = kFdsInGroup * groupFiles;
  const std::size_t spare = budget > held ? (budget - held) / kFdsInFlight : 0;
  return std::min(wanted, spare);
}

}  // namespace

unsigned DefaultFileWorkers() noexcept {
  const unsigned threads = std::thread::hardware_concurrency();
  return std::min(threads > 1 ? threads - 1 : 0u, 8u);
}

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

void RecordedEvents::OnChange(const ChangeRecord& record) {
  if (encoding_ == nullptr) {
    column_ = record.file;
    encoding_ = record.encoding;
  }
  const std::size_t at = rows_.size();
  rows_.resize(at + PackedChangeSize(record.lineBefore.size(), record.lineAfter.size()));
  PackChange(rows_.data() + at, record.lineNumber, record.lineBefore, record.lineAfter);
}

void RecordedEvents::OnProgress(const FileProgress& progress) { progress_ = progress; }

bool RecordedEvents::StopRequested() {
  questions_.push_back({rows_.size(), progress_});
  progress_.reset();
  return false;
}

bool RecordedEvents::Replay(BatchObserver& observer) const {
  std::size_t from = 0;
  for (const Question& question : questions_) {
    TellRows(observer, from, question.rowsEnd);
    from = question.rowsEnd;
    if (question.progress) observer.OnProgress(*question.progress);
    if (observer.StopRequested()) return false;
  }
  TellRows(observer, from, rows_.size());
  if (progress_) observer.OnProgress(*progress_);
  return true;
}

void RecordedEvents::TellRows(BatchObserver& observer, std::size_t from, std::size_t to) const {
  ForEachPackedChange(std::string_view(rows_).substr(from, to - from),
                      [&](std::uint64_t line, std::string_view before, std::string_view after) {
                        observer.OnChange(ChangeRecord{column_, before, after, encoding_, line});
                      });
}

FileAhead::FileAhead(const std::string& name, LookedAtName looked)
    : name(name), file(looked.found.id), looked(std::move(looked)) {}

void FileAhead::Rewrite(RunShared& shared, const RunOptions& options) noexcept {
  try {
    // Opened through what the existence test found (no device or FIFO is opened).
    auto input = std::make_unique<platform::InputFile>(*looked.location, std::move(looked.found));
    opened = OpenedFile{file, std::move(looked.location), std::move(input)};
    if (opened.input->SizeAtOpen() > options.files.maxFileSize) {
      large = true;
      return;
    }
    step = FileStep::kRead;
    outcome = FileRewrite(name, std::move(opened), shared, options, events, nullptr, step).Run();
  } catch (...) {
    failure = std::current_exception();
  }
}

FilesAhead::FilesAhead(RunShared& shared, const RunOptions& options, std::size_t groupFiles)
    : shared_(shared), options_(options), bound_(InFlightBound(options.files, groupFiles)) {
  // With no worker thread, the pieces would all run on the run's thread in Take.
  if (options.files.workers == 0 || bound_ < 2 || shared.threads.Count() == 0) return;
  pool_.emplace(shared.threads, options.files.workers, bound_);
}

bool FilesAhead::Holds(platform::FileId id) const {
  return std::any_of(files_.begin(), files_.end(),
                     [&](const auto& ahead) { return ahead->file == id; });
}

void FilesAhead::Submit(std::unique_ptr<FileAhead> file) {
  FileAhead* const ahead = file.get();
  files_.push_back(std::move(file));
  try {
    pool_->Submit([this, ahead] {
      ahead->Rewrite(shared_, options_);
      return true;
    });
  } catch (...) {
    files_.pop_back();
    throw;
  }
}

std::unique_ptr<FileAhead> FilesAhead::Take() {
  // The pieces never throw, so neither does the pool.
  (void)pool_->Take();
  std::unique_ptr<FileAhead> file = std::move(files_.front());
  files_.pop_front();
  return file;
}

void FilesAhead::Discard() noexcept {
  pool_.reset();
  files_.clear();
}

}  // namespace ossel
