// The progress window of a long run: shown once the run has worked half a second, with
// the file it is on, "k z n" and a bar; the windows keep handling events meanwhile;
// "Zrušiť" or the close box stops the run before the next file or inside a large one
// (that file left as it was, its temporary file gone), the files done so far keep their
// rows; a short run shows no such window. The run is made slow by reads that take a
// while.
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../TestSupport.h"
#include "WhenModal.h"
#include "batch/LineRewriter.h"
#include "platform/SystemCalls.h"
#include "ui/MessageDialog.h"
#include "ui/PushButton.h"
#include "windows/RunProgress.h"
#include "windows/RunReport.h"
#include "windows/Sprava_Form.h"

using namespace ossel;

namespace {

// Every read of a file of the run takes this long.
constexpr auto kSlowRead = std::chrono::milliseconds(25);

// One slow disk: reads wait for each other, however many threads make them.
std::mutex slowDisk;

ssize_t SlowRead(int fd, void* buffer, std::size_t size) {
  const std::lock_guard<std::mutex> lock(slowDisk);
  std::this_thread::sleep_for(kSlowRead);
  return ::read(fd, buffer, size);
}
ssize_t SlowPread(int fd, void* buffer, std::size_t size, off_t offset) {
  const std::lock_guard<std::mutex> lock(slowDisk);
  std::this_thread::sleep_for(kSlowRead);
  return ::pread(fd, buffer, size, offset);
}

// A file of about `mebibytes` MiB of short lines, some of which hold "Q".
std::string Page(int mebibytes) {
  std::string bytes;
  const std::string line = "<p>plain text of a page, no hit here</p>\n";
  while (bytes.size() < static_cast<std::size_t>(mebibytes) << 20) {
    bytes += line;
    if (bytes.size() % 50 == 0) bytes += "<p>Q</p>\n";
  }
  return bytes + "<p>Q</p>\n";
}

std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What the test saw of the progress window and of the other modal windows.
struct Seen {
  std::vector<QString> order;  // "progress", "box: TEXT", "report"
  QStringList fileLabels;      // the progress window's "Súbor k z n", each new one
  QStringList names;           // and its file names
  QList<int> bars;             // and the bar when each was first seen
  int highestBar = -1;
  bool progressModal = true;
  int reportRows = -1;
};

// Watches every 5 ms (whenever the run lets events through): records the progress
// window, presses "Zrušiť" once `cancelWhen` answers true, answers message boxes with OK
// and the report with OK. Another modal window left up for kModalDeadline fails the
// test and is closed.
class Watcher {
 public:
  Watcher(TSprava& report, std::function<bool(const TRunProgress&, const Seen&)> cancelWhen)
      : report_(report), cancelWhen_(std::move(cancelWhen)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { Look(); });
    timer_.start(5);
  }
  Seen seen;
  bool byCloseBox = false;  // the stop asked by the close box, not by "Zrušiť"

 private:
  void Note(const QString& what) {
    if (seen.order.empty() || seen.order.back() != what) seen.order.push_back(what);
  }
  void Look() {
    QWidget* modal = QApplication::activeModalWidget();
    auto* box = qobject_cast<ossel::ui::TMessageForm*>(modal);
    if (box != nullptr && box->isVisible()) {
      Note("box: " + box->MessageText()->Shown().shown);
    }
    for (QWidget* top : QApplication::topLevelWidgets()) {
      auto* progress = qobject_cast<TRunProgress*>(top);
      if (progress == nullptr || !progress->isVisible()) continue;
      if (box == nullptr) {
        Note("progress");
        seen.progressModal = seen.progressModal && modal == progress;
      }
      if (seen.fileLabels.isEmpty() || seen.fileLabels.back() != progress->Label1->text()) {
        seen.fileLabels << progress->Label1->text();
        seen.names << progress->Label2->text();
        seen.bars << progress->ProgressBar1->value();
      }
      seen.highestBar = std::max(seen.highestBar, progress->ProgressBar1->value());
      if (!cancelled_ && cancelWhen_(*progress, seen)) {
        cancelled_ = true;
        if (byCloseBox) {
          progress->close();
        } else {
          progress->dxButton1->click();
        }
      }
    }
    if (box != nullptr && box->isVisible()) {
      box->Buttons().front()->click();
    } else if (modal == &report_ && report_.isVisible()) {
      Note("report");
      seen.reportRows = report_.Pole->RowCount();
      report_.dxButton1->click();
    } else if (modal != nullptr && modal->isVisible() &&
               qobject_cast<TRunProgress*>(modal) == nullptr) {
      unanswered_.Unanswered(modal);
      return;
    }
    unanswered_.Answered();
  }

  TSprava& report_;
  std::function<bool(const TRunProgress&, const Seen&)> cancelWhen_;
  bool cancelled_ = false;
  QTimer timer_;
  UnansweredModal unanswered_;
};

std::string Replaced(std::string bytes) {
  std::string out;
  for (std::size_t from = 0; from < bytes.size();) {
    const std::size_t feed = bytes.find('\n', from);
    std::string line = bytes.substr(from, feed - from);
    for (char& c : line) {
      if (c == 'Q') c = 'R';
    }
    out += line + "\r\n";
    from = feed + 1;
  }
  return out;
}

}  // namespace

class RunProgressTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    dir_.emplace();
    report_ = std::make_unique<TSprava>();
    names_ = std::make_unique<QListWidget>();
  }
  void shortRunShowsNoProgress();
  void slowRunShowsProgressAndCancels_data();
  void progressStandsOverTheMainWindow();
  void slowRunShowsProgressAndCancels();
  void barShowsTheWholeRun();

 private:
  std::string Path(const char* leaf) const { return dir_->Path(leaf); }

  std::optional<testsupport::TempFolder> dir_;
  std::unique_ptr<TSprava> report_;
  std::unique_ptr<QListWidget> names_;
};

void RunProgressTest::shortRunShowsNoProgress() {
  const std::string file = Path("small.html");
  std::ofstream(file) << Page(1);
  bool progressShown = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      progressShown = progressShown || qobject_cast<TRunProgress*>(top) != nullptr;
    }
  });
  look.start(1);
  Watcher watcher(*report_, [](const TRunProgress&, const Seen&) { return false; });
  RunBatchFromWindow(file, testsupport::ReplaceRule("Q", "R"), *names_, *report_);
  QCOMPARE(watcher.seen.order, std::vector<QString>{"report"});
  QVERIFY(!progressShown);
}

void RunProgressTest::slowRunShowsProgressAndCancels_data() {
  // The files of the run in order, their sizes in MiB (0: missing), and when "Zrušiť"
  // is pressed: never, in the file of that position (1 on) once its bar has moved, or
  // while the box of the missing file shows; by "Zrušiť" or by the close box.
  QTest::addColumn<QList<int>>("sizes");
  QTest::addColumn<int>("cancelIn");
  QTest::addColumn<int>("doneFiles");  // the files rewritten
  QTest::addColumn<bool>("byCloseBox");
  QTest::newRow("no cancel") << QList<int>{3, 0, 1, 1} << -1 << 3 << false;
  QTest::newRow("in the first file") << QList<int>{4, 1} << 1 << 0 << false;
  QTest::newRow("in the third file") << QList<int>{3, 0, 4, 1} << 3 << 1 << false;
  QTest::newRow("before the next file") << QList<int>{3, 0, 1} << 2 << 1 << false;
  QTest::newRow("close box in the second file") << QList<int>{3, 4, 1} << 2 << 1 << true;
}

void RunProgressTest::slowRunShowsProgressAndCancels() {
  QFETCH(QList<int>, sizes);
  QFETCH(int, cancelIn);
  QFETCH(int, doneFiles);
  QFETCH(bool, byCloseBox);
  std::vector<std::string> files;
  std::vector<std::string> before;
  std::string field;
  for (int k = 0; k < sizes.size(); ++k) {
    files.push_back(Path(("page" + std::to_string(k + 1) + ".html").c_str()));
    before.push_back(sizes[k] == 0 ? std::string() : Page(sizes[k]));
    if (sizes[k] != 0) std::ofstream(files.back(), std::ios::binary) << before.back();
    field += "\"" + files.back() + "\" ";
  }
  const QString of = QString(" z %1").arg(sizes.size());
  Watcher watcher(*report_, [&](const TRunProgress& progress, const Seen& seen) {
    if (cancelIn < 0) return false;
    const bool inFile = progress.Label1->text() == QString::fromUtf8("Súbor %1").arg(cancelIn) + of;
    if (sizes[cancelIn - 1] == 0) {
      // The box of the missing name is up.
      return inFile && !seen.order.empty() && seen.order.back().startsWith("box");
    }
    // Once the bar has moved within that file.
    return inFile && !seen.bars.isEmpty() && progress.ProgressBar1->value() > seen.bars.back();
  });
  watcher.byCloseBox = byCloseBox;
  const ossel::platform::sys::ScopedSystemCalls keep;
  ossel::platform::sys::Calls().read = &SlowRead;
  ossel::platform::sys::Calls().pread = &SlowPread;
  RunBatchFromWindow(field, testsupport::ReplaceRule("Q", "R"), *names_, *report_);
  ossel::platform::sys::Calls() = ossel::platform::sys::DefaultCalls();

  const Seen& seen = watcher.seen;
  QVERIFY2(!seen.order.empty() && seen.order.front() == "progress",
           qPrintable(seen.order.empty() ? "" : seen.order.front()));
  QVERIFY(seen.progressModal);
  QVERIFY(seen.highestBar > 0);
  QVERIFY(seen.fileLabels.front().endsWith(of));
  QCOMPARE(seen.names.front(), QString::fromStdString(files[0]).right(seen.names.front().size()));
  // The missing file's box comes in its place, with the progress window still up.
  for (int k = 0; k < sizes.size(); ++k) {
    if (sizes[k] != 0 || (cancelIn > 0 && k + 1 > cancelIn)) continue;
    const QString box = "box: Súbor " + QString::fromStdString(files[k]) + " neexistuje.";
    QVERIFY2(std::find(seen.order.begin(), seen.order.end(), box) != seen.order.end(),
             qPrintable(box));
  }
  // The files done are rewritten, the others as they were, no temporary file left.
  int rows = 1;
  for (int k = 0; k < sizes.size(); ++k) {
    QVERIFY(!QFile::exists(QString::fromStdString(files[k] + "$$$")));
    if (sizes[k] == 0) continue;
    const bool done = k < static_cast<int>(files.size()) &&
                      std::count_if(sizes.begin(), sizes.begin() + k + 1,
                                    [](int s) { return s != 0; }) <= doneFiles;
    QCOMPARE(Read(files[k]) == Replaced(before[k]), done);
    if (!done) QVERIFY(Read(files[k]) == before[k]);
    if (done) rows += static_cast<int>(std::count(before[k].begin(), before[k].end(), 'Q'));
  }
  if (doneFiles == 0) {
    QCOMPARE(seen.order.back(), QString::fromUtf8("box: V súboroch neboli vykonané žiadne zmeny."));
  } else {
    QCOMPARE(seen.order.back(), QString("report"));
    QCOMPARE(seen.reportRows, rows);
  }
  // The window is gone, and the cursor is back.
  for (QWidget* top : QApplication::topLevelWidgets()) {
    QVERIFY(qobject_cast<TRunProgress*>(top) == nullptr);
  }
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

// Many small files: the bar moves from file to file by their bytes (here all of one
// size), not only inside a large one.
void RunProgressTest::barShowsTheWholeRun() {
  constexpr int kFiles = 40;
  std::string field;
  for (int k = 0; k < kFiles; ++k) {
    const std::string file = Path(("small" + std::to_string(k) + ".html").c_str());
    std::ofstream(file, std::ios::binary) << std::string(1000, 'x') << "\nQ\n";
    field += "\"" + file + "\" ";
  }
  Watcher watcher(*report_, [](const TRunProgress&, const Seen&) { return false; });
  const ossel::platform::sys::ScopedSystemCalls keep;
  ossel::platform::sys::Calls().read = &SlowRead;
  ossel::platform::sys::Calls().pread = &SlowPread;
  RunBatchFromWindow(field, testsupport::ReplaceRule("Q", "R"), *names_, *report_);
  ossel::platform::sys::Calls() = ossel::platform::sys::DefaultCalls();

  const Seen& seen = watcher.seen;
  QVERIFY(seen.fileLabels.size() >= 3);
  const QString of = QString(" z %1").arg(kFiles);
  int previous = 0;
  for (qsizetype i = 0; i < seen.fileLabels.size(); ++i) {
    QString label = seen.fileLabels[i];
    QVERIFY(label.endsWith(of));
    label.chop(of.size());
    const int k = label.mid(label.lastIndexOf(u' ') + 1).toInt();
    // Within file k: at least the k - 1 files before it, at most k files.
    const int bar = seen.bars[i];
    QVERIFY2(bar >= (k - 1) * TRunProgress::kBarSteps / kFiles - 1 &&
                 bar <= k * TRunProgress::kBarSteps / kFiles + 1,
             qPrintable(QString("file %1, bar %2").arg(k).arg(bar)));
    QVERIFY(bar >= previous);
    previous = bar;
  }
  QVERIFY(previous > TRunProgress::kBarSteps / 2);
  QCOMPARE(seen.order.back(), QString("report"));
}

void RunProgressTest::progressStandsOverTheMainWindow() {
  // A main window away from the screen's middle, with the report window on it.
  ossel::ui::TForm main;
  main.SetClientSize(749, 213);
  main.show();
  QVERIFY(QTest::qWaitForWindowExposed(&main));
  main.move(40, 50);
  QCoreApplication::processEvents();
  TSprava report(&main);
  const std::string file = Path("big.html");
  std::ofstream(file, std::ios::binary) << Page(3);
  QPoint centre;
  Watcher watcher(report, [&](const TRunProgress& progress, const Seen&) {
    centre = progress.frameGeometry().center();
    return true;
  });
  const ossel::platform::sys::ScopedSystemCalls keep;
  ossel::platform::sys::Calls().read = &SlowRead;
  ossel::platform::sys::Calls().pread = &SlowPread;
  RunBatchFromWindow(file, testsupport::ReplaceRule("Q", "R"), *names_, report);
  ossel::platform::sys::Calls() = ossel::platform::sys::DefaultCalls();
  QVERIFY(!centre.isNull());
  QVERIFY2((centre - main.frameGeometry().center()).manhattanLength() <= 2,
           qPrintable(QString("%1,%2").arg(centre.x()).arg(centre.y())));
}

QTEST_MAIN(RunProgressTest)
#include "RunProgress_test.moc"
