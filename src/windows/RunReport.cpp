#include "windows/RunReport.h"

#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QListWidget>

#include <deque>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchRun.h"
#include "batch/FileListText.h"
#include "batch/FolderWalk.h"
#include "batch/LineRewriter.h"
#include "batch/RunUndo.h"
#include "helpers/OsselDialogs.h"
#include "platform/FileSystem.h"
#include "platform/IoFailure.h"
#include "ui/MessageDialog.h"
#include "ui/TextCodec.h"
#include "windows/RunProgress.h"
#include "windows/Sprava_Form.h"

namespace ossel {
namespace {

// A message that holds a file name, for a message box, whose ampersands mark accelerators:
// every ampersand doubled, so the name shows as typed.
std::string AsTyped(std::string_view message) {
  std::string shown;
  shown.reserve(message.size());
  for (const char c : message) {
    shown += c;
    if (c == '&') shown += '&';
  }
  return shown;
}

// The observer of the window's run: the name list in Memo1, the rows in Pole (with the
// empty last row that the next record fills), the hourglass, the progress window of a
// long run, and the boxes of the run.
//
// A run still working kProgressDelay after it began shows the progress window, modal, and
// from then on lets the windows paint and take input (at most every kPumpInterval) each
// time the run reports progress or asks whether to stop; "Zrušiť" answers that question.
// A shorter run shows nothing and handles no window event, as before. The bar shows the
// share of the bytes of all the run's files done: the files before the current one, and
// the current one as far as it has been read. The sizes are looked up once, when the
// window first shows.
class ReportObserver final : public BatchObserver {
 public:
  static constexpr qint64 kProgressDelay = 500;  // milliseconds
  static constexpr qint64 kPumpInterval = 15;    // milliseconds

  ReportObserver(QListWidget& nameList, TSprava& report, const WindowRun& how)
      : nameList_(nameList), report_(report), grid_(*report.Pole), how_(how) {}

  // How the report window was closed (0 when it was not shown).
  [[nodiscard]] int ReportResult() const { return reportResult_; }
  // The files replaced with a backup, as the run left them.
  [[nodiscard]] const std::vector<ReplacedFile>& Replaced() const { return replaced_; }

  void OnEmptyField(std::string_view message) override { ShowError(message); }

  void OnNameList(std::span<const std::string> names) override {
    nameList_.clear();
    for (const std::string& name : names) nameList_.addItem(ui::FromUtf8Shown(name));
    nameCount_ = static_cast<int>(names.size());
    names_.assign(names.begin(), names.end());
  }

  // The run's list once its folders have been walked: what "Súbor k z n" and the bar count.
  void OnListWalked(std::span<const ListedFile> files) {
    names_.clear();
    for (const ListedFile& file : files) names_.push_back(file.name);
    nameCount_ = static_cast<int>(files.size());
  }

  void OnRunBegin() override {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
    sinceBegin_.start();
    grid_.SetRowCount(2);
    for (int col = 0; col < 3; ++col) {
      grid_.SetCell(col, 0, kReportHeaders[col]);
      grid_.SetCell(col, 1, {});
    }
  }

  void OnMissingFile(std::string_view name, std::string_view message) override {
    NextName(name);
    ShowError(AsTyped(message));
  }

  void OnFileBegin(std::string_view name) override {
    pending_.push_back({grid_.RowCount() - 1, std::string(name), nullptr});
    NextName(name);
  }

  void OnProgress(const FileProgress& progress) override {
    fileDone_ = progress.Done() * static_cast<double>(progress.fileSize);
    ShowDone();
    Tick();
  }

  [[nodiscard]] bool StopRequested() override {
    Tick();
    return progress_ && progress_->CancelRequested();
  }

  // The stopped file's rows go as those of a file not replaced, without a box.
  void OnFileStopped() override { DropEarliestRows(); }

  void OnChange(const ChangeRecord& record) override {
    const int row = grid_.RowCount() - 1;
    PendingFile& file = pending_.back();
    if (row == file.firstRow) grid_.SetRowName(row, file.name);
    file.encoding = record.encoding;
    grid_.SetCell(0, row, record.file);
    grid_.SetCell(1, row, record.lineBefore);
    grid_.SetCell(2, row, record.lineAfter);
    grid_.SetRowEncoding(row, *record.encoding);
    grid_.SetRowCount(row + 2);
  }

  // A note on a replaced file (its other names keep the old text), in an information box.
  void OnFileNote(std::string_view message) override { ShowInformation(AsTyped(message)); }

  // An outcome is that of the earliest file without one (files are announced when their
  // group has been committed, after later files began).
  void OnFileReplaced() override {
    keptRows_ += EarliestRowsEnd() - pending_.front().firstRow;
    if (how_.keepBackups && !how_.preview) {
      if (std::optional<ReplacedFile> file = LookAtReplaced(pending_.front().name, kBackupSuffix)) {
        replaced_.push_back(std::move(*file));
      }
    }
    pending_.pop_front();
  }

  void OnFileNotReplaced(std::string_view message) override {
    DropEarliestRows();
    ShowError(AsTyped(message));
  }

  void OnRunEnd() noexcept override {
    CloseProgress();
    RestoreCursor();
  }

  [[nodiscard]] bool HasChanges() const override { return keptRows_ != 0; }

  void OnNoChanges(std::string_view message) override {
    ShowInformation(how_.preview ? kNoChangesPreviewMessage : message);
  }

  void OnReport() override {
    grid_.SetRowCount(grid_.RowCount() - 1);
    report_.SetOffer(how_.preview        ? TSprava::Offer::kPreview
                     : replaced_.empty() ? TSprava::Offer::kReport
                                         : TSprava::Offer::kUndo);
    reportResult_ = report_.ShowModal();
    report_.SetOffer(TSprava::Offer::kReport);
  }

  // Just after the last row of the earliest file without an outcome.
  [[nodiscard]] int EarliestRowsEnd() const {
    return pending_.size() > 1 ? pending_[1].firstRow : grid_.RowCount() - 1;
  }

  // The rows of the earliest file without an outcome go again; the rows after them, and
  // the empty last row, move up in their place.
  // The rows moved up keep their files' encodings and full names.
  void DropEarliestRows() {
    const int first = pending_.front().firstRow;
    const int end = EarliestRowsEnd();
    pending_.pop_front();
    const int count = end - first;
    if (count == 0) return;
    const int rows = grid_.RowCount();
    for (int row = end; row < rows; ++row) {
      for (int col = 0; col < 3; ++col) grid_.SetCell(col, row - count, grid_.Cell(col, row));
    }
    grid_.SetRowCount(rows - count);
    for (PendingFile& file : pending_) {
      file.firstRow -= count;
      if (file.encoding == nullptr) continue;  // no rows
      grid_.SetRowEncoding(file.firstRow, *file.encoding);
      grid_.SetRowName(file.firstRow, file.name);
    }
  }

  // Puts the default cursor back if this run set the hourglass; never throws.
  void RestoreCursor() noexcept {
    if (!cursorSet_) return;
    cursorSet_ = false;
    QApplication::restoreOverrideCursor();
  }

  // Closes the progress window if it is shown; never throws.
  void CloseProgress() noexcept {
    if (!progress_) return;
    try {
      progress_->hide();
    } catch (...) {
      // Destroying it below takes it off the screen all the same.
    }
    progress_.reset();
  }

 private:
  void NextName(std::string_view name) {
    if (!sizes_.empty() && nameIndex_ >= 1) bytesBefore_ += sizes_[nameIndex_ - 1];
    ++nameIndex_;
    fileDone_ = 0;
    nameShown_ = ui::FromUtf8Shown(name);
    if (progress_) {
      progress_->SetFile(nameIndex_, nameCount_, nameShown_);
      ShowDone();
    }
    Tick();
  }

  // Looks up the size of every name of the run (0 for a missing one), and what the
  // names before the current one hold together.
  void MeasureList() {
    sizes_.assign(names_.size(), 0);
    totalBytes_ = 0;
    bytesBefore_ = 0;
    for (std::size_t i = 0; i < names_.size(); ++i) {
      const std::optional<platform::FileEntry> entry = platform::FindFile(names_[i]);
      if (entry && !entry->folder) sizes_[i] = static_cast<double>(entry->size);
      totalBytes_ += sizes_[i];
      if (static_cast<int>(i) + 1 < nameIndex_) bytesBefore_ += sizes_[i];
    }
  }

  // The bar: the bytes done of all the files' bytes; by files where they hold none.
  void ShowDone() {
    if (!progress_ || nameCount_ == 0) return;
    if (totalBytes_ <= 0) {
      progress_->SetDone(static_cast<double>(nameIndex_ - 1) / nameCount_);
      return;
    }
    progress_->SetDone((bytesBefore_ + fileDone_) / totalBytes_);
  }

  // Shows the progress window once the run has worked kProgressDelay; while it is shown,
  // lets the windows handle their events.
  void Tick() {
    if (!progress_) {
      if (!sinceBegin_.isValid() || sinceBegin_.elapsed() < kProgressDelay) return;
      progress_ = std::make_unique<TRunProgress>(report_.parentWidget());
      progress_->SetCentreOver(report_.parentWidget());
      progress_->SetFile(nameIndex_, nameCount_, nameShown_);
      MeasureList();
      ShowDone();
      progress_->show();
      // The arrow with the hourglass: "Zrušiť" can be clicked.
      if (cursorSet_) QApplication::changeOverrideCursor(Qt::BusyCursor);
    } else if (sincePump_.isValid() && sincePump_.elapsed() < kPumpInterval) {
      return;
    }
    sincePump_.start();
    QCoreApplication::processEvents();
  }

  QListWidget& nameList_;
  TSprava& report_;
  ui::TStringGrid& grid_;
  WindowRun how_;
  int reportResult_ = 0;
  std::vector<ReplacedFile> replaced_;
  // A file whose outcome has not come yet: its first row, its name as listed and the
  // encoding of its rows (null while it has none).
  struct PendingFile {
    int firstRow = 0;
    std::string name;
    const platform::Encoding* encoding = nullptr;
  };
  // In list order.
  std::deque<PendingFile> pending_;
  int keptRows_ = 0;  // the rows of the files replaced so far
  bool cursorSet_ = false;
  int nameCount_ = 0;
  int nameIndex_ = 0;               // the name the run is on, from 1
  std::vector<std::string> names_;  // the run's names
  std::vector<double> sizes_;       // their sizes, once the progress window shows
  double totalBytes_ = 0;
  double bytesBefore_ = 0;  // of the names before the current one
  double fileDone_ = 0;     // bytes of the current file read
  QString nameShown_;
  QElapsedTimer sinceBegin_;
  QElapsedTimer sincePump_;
  std::unique_ptr<TRunProgress> progress_;
};

// The failure display of the program: the standard message box with the stop icon and one
// OK, under the application title; the text is the message with the full-stop rule,
// ampersands shown as they are. Never throws.
void ShowFailure(std::string_view utf8Message) noexcept {
  try {
    QString text = QString::fromUtf8(platform::WithFullStop(utf8Message));
    text.replace(u'&', QStringLiteral("&&"));
    auto box = ui::CreateMessageDialog(text, ui::kMtError, ui::kMbOK);
    box->SetCaption(ui::ApplicationTitle());
    box->ShowModal();
  } catch (...) {
    // Nothing is left to show it with.
  }
}

// "Priečinok NAME sa nedá prečítať: REASON."
std::string FolderNotWalkedMessage(std::string_view name, std::string_view reason) {
  return platform::WithFullStop("Priečinok " + std::string(name) +
                                " sa nedá prečítať: " + std::string(reason));
}

// The names of the field with each folder among them in its place as the files of its tree
// that the run takes (FolderWalk.h); a folder that cannot be walked is told in an error box
// and passed over.
std::vector<ListedFile> WithFoldersWalked(const std::vector<std::string>& names) {
  std::vector<ListedFile> files;
  files.reserve(names.size());
  for (const std::string& name : names) {
    const std::optional<platform::FileAttributes> attributes = platform::GetFileAttributes(name);
    if (!attributes || !attributes->Folder()) {
      files.push_back({name});
      continue;
    }
    WalkFolder(name, files, [](const WalkProblem& problem) {
      ShowError(AsTyped(FolderNotWalkedMessage(problem.name, problem.message)));
    });
  }
  return files;
}

// One run as `how` says; false when a failure stopped it (and was shown).
bool RunOnce(const std::string& fieldText, const RewriteSettings& settings,
             ReportObserver& observer, const WindowRun& how) {
  RunOptions options;
  options.dryRun = how.preview;
  if (how.keepBackups && !how.preview) options.backupSuffix = kBackupSuffix;
  try {
    if (IsBlankFieldText(fieldText)) {
      observer.OnEmptyField(kEmptyFieldMessage);
      return true;
    }
    const std::vector<std::string> names = SplitFileListText(fieldText);
    observer.OnNameList(names);
    const std::vector<ListedFile> files = WithFoldersWalked(names);
    observer.OnListWalked(files);
    RunBatch(files, settings, observer, options);
    return true;
  } catch (const platform::IoFailure& failure) {
    observer.CloseProgress();
    observer.RestoreCursor();
    ShowFailure(failure.Message());
  } catch (const std::exception& failure) {
    observer.CloseProgress();
    observer.RestoreCursor();
    ShowFailure(failure.what());
  } catch (...) {
    observer.CloseProgress();
    observer.RestoreCursor();
    ShowFailure("Unknown failure");
  }
  return false;
}

// "Vrátiť späť": every file of the run put back from its backup where it can be, under
// the hourglass; one box says what was done. A failure stops it and is shown.
void UndoRun(const std::vector<ReplacedFile>& files) {
  std::string left;
  QApplication::setOverrideCursor(Qt::WaitCursor);
  try {
    for (const ReplacedFile& file : files) {
      if (RestoreFromBackup(file, kBackupSuffix) != RestoreOutcome::kRestored) {
        left += '\n';
        left += file.name;
      }
    }
  } catch (const platform::IoFailure& failure) {
    QApplication::restoreOverrideCursor();
    ShowFailure(failure.Message());
    return;
  } catch (const std::exception& failure) {
    QApplication::restoreOverrideCursor();
    ShowFailure(failure.what());
    return;
  }
  QApplication::restoreOverrideCursor();
  if (left.empty()) {
    ShowInformation(kUndoneMessage);
  } else {
    ShowInformation(AsTyped(std::string(kUndoLeftMessage) + left));
  }
}

}  // namespace

void RunBatchFromWindow(const std::string& fieldText, const RewriteSettings& settings,
                        QListWidget& nameList, TSprava& report, const WindowRun& how) {
  int result = 0;
  std::vector<ReplacedFile> replaced;
  {
    ReportObserver observer(nameList, report, how);
    if (!RunOnce(fieldText, settings, observer, how)) return;
    result = observer.ReportResult();
    replaced = observer.Replaced();
  }
  if (how.preview && result == TSprava::kRunResult) {
    RunBatchFromWindow(fieldText, settings, nameList, report, {false, how.keepBackups});
  } else if (result == TSprava::kUndoResult) {
    UndoRun(replaced);
  }
}

}  // namespace ossel
