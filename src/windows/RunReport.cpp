#include "windows/RunReport.h"

#include <QApplication>
#include <QCursor>
#include <QListWidget>

#include <exception>
#include <string>
#include <string_view>

#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"
#include "helpers/OsselDialogs.h"
#include "platform/IoFailure.h"
#include "platform/MessageDialog.h"
#include "platform/TextCodec.h"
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
// empty last row that the next record fills), the hourglass, and the boxes of the run.
class ReportObserver final : public BatchObserver {
 public:
  ReportObserver(QListWidget& nameList, TSprava& report)
      : nameList_(nameList), report_(report), grid_(*report.Pole) {}

  void OnEmptyField(std::string_view message) override { ShowError(message); }

  void OnNameList(std::span<const std::string> names) override {
    nameList_.clear();
    for (const std::string& name : names) nameList_.addItem(FromCp1250(name));
  }

  void OnRunBegin() override {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    cursorSet_ = true;
    grid_.SetRowCount(2);
    for (int col = 0; col < 3; ++col) {
      grid_.SetCell(col, 0, kReportHeaders[col]);
      grid_.SetCell(col, 1, {});
    }
  }

  void OnMissingFile(std::string_view, std::string_view message) override {
    ShowError(AsTyped(message));
  }

  void OnFileBegin(std::string_view) override { fileStartRows_ = grid_.RowCount(); }

  void OnChange(const ChangeRecord& record) override {
    const int row = grid_.RowCount() - 1;
    grid_.SetCell(0, row, record.file);
    grid_.SetCell(1, row, record.lineBefore);
    grid_.SetCell(2, row, record.lineAfter);
    grid_.SetRowEncoding(row, *record.encoding);
    grid_.SetRowCount(row + 2);
  }

  // A note on a replaced file (its other names keep the old text), in an information box.
  void OnFileNote(std::string_view message) override { ShowInformation(message); }

  void OnFileReplaced() override { keptRows_ += grid_.RowCount() - fileStartRows_; }

  // The file's rows go again: back to the row count at its start, whose last row is the
  // empty one again.
  void OnFileNotReplaced(std::string_view message) override {
    grid_.SetRowCount(fileStartRows_);
    for (int col = 0; col < 3; ++col) grid_.SetCell(col, fileStartRows_ - 1, {});
    ShowError(AsTyped(message));
  }

  void OnRunEnd() noexcept override { RestoreCursor(); }

  [[nodiscard]] bool HasChanges() const override { return keptRows_ != 0; }

  void OnNoChanges(std::string_view message) override { ShowInformation(message); }

  void OnReport() override {
    grid_.SetRowCount(grid_.RowCount() - 1);
    report_.ShowModal();
  }

  // Puts the default cursor back if this run set the hourglass; never throws.
  void RestoreCursor() noexcept {
    if (!cursorSet_) return;
    cursorSet_ = false;
    QApplication::restoreOverrideCursor();
  }

 private:
  QListWidget& nameList_;
  TSprava& report_;
  TStringGrid& grid_;
  int fileStartRows_ = 2;
  int keptRows_ = 0;  // the rows of the files replaced so far
  bool cursorSet_ = false;
};

// The failure display of the program: the standard message box with the stop icon and one
// OK, under the application title; the text is the message with the full-stop rule,
// ampersands shown as they are. Never throws.
void ShowFailure(std::string_view utf8Message) noexcept {
  try {
    QString text = QString::fromUtf8(platform::WithFullStop(utf8Message));
    text.replace(u'&', QStringLiteral("&&"));
    auto box = CreateMessageDialog(text, kMtError, kMbOK);
    box->SetCaption(ApplicationTitle());
    box->ShowModal();
  } catch (...) {
    // Nothing is left to show it with.
  }
}

}  // namespace

void RunBatchFromWindow(const std::string& fieldText, const RewriteSettings& settings,
                        QListWidget& nameList, TSprava& report) {
  ReportObserver observer(nameList, report);
  try {
    BatchRun(fieldText, settings, observer);
  } catch (const platform::IoFailure& failure) {
    observer.RestoreCursor();
    ShowFailure(failure.Message());
  } catch (const std::exception& failure) {
    observer.RestoreCursor();
    ShowFailure(failure.what());
  } catch (...) {
    observer.RestoreCursor();
    ShowFailure("Unknown failure");
  }
}

}  // namespace ossel
