// The window side of a batch run: the boxes it shows and in which order, the report grid,
// the name list, the hourglass, and the program's failure box. Real files in a fresh
// folder; every modal window is answered by a timer, which records what it saw.
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileInfo>
#include <QListWidget>
#include <QTimer>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "../TestSupport.h"
#include "WhenModal.h"
#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"
#include "platform/SystemCalls.h"
#include "ui/MessageDialog.h"
#include "ui/PushButton.h"
#include "ui/TextCodec.h"
#include "windows/RunReport.h"
#include "windows/Sprava_Form.h"

using namespace ossel;

namespace {

// What one modal window showed.
struct Seen {
  QString kind;  // "box" or "report"
  QString title;
  QString text;             // the box's message
  QString shown;            // the message as drawn, accelerator marks taken out
  bool underlined = false;  // a character of the message is drawn underlined
  int dialogType = -1;
  bool hasIcon = false;
  QStringList buttons;
  bool hourglass = false;                      // the wait cursor was set while it showed
  std::vector<std::vector<std::string>> rows;  // the report's grid
  std::vector<QStringList> texts;              // its cells as shown
  QStringList names;  // the full name of each row's file (row 0 the header's text)
  QStringList tips;   // the tooltip of each row's name cell
  QString copied;     // "Kopírovať všetko"
  TSprava::Offer offer = TSprava::Offer::kReport;
  QStringList visibleButtons;  // the report's buttons shown
};

// Answers every modal window while it lives: a message box with its first button, the
// report window with its OK button.
class Answerer {
 public:
  explicit Answerer(TSprava& report)
      : report_(report), answerer_([this](QWidget* modal) { return Answer(modal); }) {}
  std::vector<Seen> seen;
  // The report's button to click, by the showing of the report (0 the first); OK when
  // it gives none. Called with the report up, so it can change files meanwhile.
  std::function<ossel::ui::TdxButton*(TSprava&, int)> reportButton;

 private:
  bool Answer(QWidget* modal) {
    Seen s;
    s.hourglass = QApplication::overrideCursor() != nullptr &&
                  QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    if (auto* box = qobject_cast<ossel::ui::TMessageForm*>(modal)) {
      s.kind = "box";
      s.title = box->Caption();
      s.text = box->MessageText()->Text();
      s.shown = box->MessageText()->Shown().shown;
      s.underlined = !box->MessageText()->Shown().underlined.empty();
      s.dialogType = box->DialogType();
      s.hasIcon = box->Icon() != nullptr;
      for (ossel::ui::TdxButton* b : box->Buttons()) s.buttons << b->Caption();
      seen.push_back(s);
      box->Buttons().front()->click();
      return true;
    }
    if (modal == &report_) {
      s.kind = "report";
      s.title = report_.Caption();
      const ossel::ui::TStringGrid& grid = *report_.Pole;
      for (int r = 0; r < grid.RowCount(); ++r) {
        s.rows.push_back({grid.Cell(0, r), grid.Cell(1, r), grid.Cell(2, r)});
        s.texts.push_back({grid.CellText(0, r), grid.CellText(1, r), grid.CellText(2, r)});
        s.names << grid.FullText(0, r);
        s.tips << (r == 0 ? QString()
                          : grid.model()->index(r - 1, 0).data(Qt::ToolTipRole).toString());
      }
      s.copied = grid.AllText();
      s.offer = report_.CurrentOffer();
      for (ossel::ui::TdxButton* button :
           {report_.dxButton1, report_.dxButton2, report_.dxButton3, report_.dxButton4}) {
        if (button->isVisible()) s.visibleButtons << button->Caption();
      }
      seen.push_back(s);
      ossel::ui::TdxButton* button = reportButton ? reportButton(report_, reports_++) : nullptr;
      (button != nullptr ? button : report_.dxButton1)->click();
      return true;
    }
    return false;
  }
  TSprava& report_;
  int reports_ = 0;
  ModalAnswerer answerer_;
};

// The stream is a temporary that closes at the end of its statement, so the bytes are written
// before chmod runs. Setting the mode last allows 0444 for a file that still had to be filled, and
// makes the mode independent of the umask. An existing file is truncated.
void Create(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(name, std::ios::binary) << bytes;
  QCOMPARE(chmod(name.c_str(), mode), 0);
}

// Binary mode keeps "\r\n" as it is on disk, which the tests compare byte for byte. A file that
// cannot be opened reads as an empty string.
std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Header() { return {"súbor", "pôvodný riadok", "nový riadok"}; }

QStringList Items(const QListWidget& list) {
  QStringList out;
  for (int i = 0; i < list.count(); ++i) out << list.item(i)->text();
  return out;
}

}  // namespace

class RunReportTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void blankFieldShowsOnlyTheErrorBox();
  void reportShowsTheRowsAfterTheMissingNames();
  void runWithoutChangesShowsTheInformationBox();
  void readOnlyFileIsToldAndItsRowsDropped();
  void fileNotReplacedAmongOthersLosesOnlyItsRows();
  void rowsMovedUpKeepTheirNamesAndLetters();
  void previewWritesNothingAndOffersTheRun_data();
  void previewWritesNothingAndOffersTheRun();
  void undoPutsBackWhatIsAsTheRunLeftIt();
  void runWithoutBackupsOffersNoUndo();
  void folderStandsForItsPages();
  void namesInMessagesShowAsTyped_data();
  void namesInMessagesShowAsTyped();
  void hardLinkedFileIsReplacedAndItsOtherNamesTold();
  void fileChangedDuringTheRunIsToldAndItsRowsDropped();
  void ioFailureShowsTheProgramsStopBox();
  void nextRunStartsAFreshReport();
  void eachRowInItsFilesLetters();

 private:
  // Valid once init has run, since dir_ is empty until then.
  std::string Path(const char* leaf) const { return dir_->Path(leaf); }

  std::optional<testsupport::TempFolder> dir_;
  std::unique_ptr<TSprava> report_;
  std::unique_ptr<QListWidget> names_;
};

// emplace destroys the folder of the previous test before making the new one. The new report
// window and list keep rows and names from leaking from one test into the next.
void RunReportTest::init() {
  dir_.emplace();
  report_ = std::make_unique<TSprava>();
  names_ = std::make_unique<QListWidget>();
}

void RunReportTest::blankFieldShowsOnlyTheErrorBox() {
  names_->addItem("previous");
  report_->Pole->SetRowCount(4);
  report_->Pole->SetCell(1, 3, "previous report");
  Answerer answerer(*report_);
  RunBatchFromWindow(" \t ", testsupport::ReplaceRule("a", "b"), *names_, *report_);

  QCOMPARE(answerer.seen.size(), size_t{1});
  const Seen& box = answerer.seen[0];
  QCOMPARE(box.kind, QString("box"));
  QCOMPARE(box.title, QString("Chyba"));
  QCOMPARE(box.text, QString("Musíte zadať súbor alebo súbory, kde chcete zmeny vykonať."));
  QCOMPARE(box.dialogType, ossel::ui::kMtError);
  QVERIFY(!box.hourglass);
  QCOMPARE(Items(*names_), QStringList{"previous"});
  QCOMPARE(report_->Pole->RowCount(), 4);
  QCOMPARE(report_->Pole->Cell(1, 3), std::string("previous report"));
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void RunReportTest::reportShowsTheRowsAfterTheMissingNames() {
  const std::string first = Path("first.html");
  const std::string second = Path("second.html");
  const std::string missing = Path("missing.html");
  Create(first, "a\nkeep\na\n");
  Create(second, "xa\n");
  const std::string field = "\"" + first + "\" \"" + missing + "\" \"" + second + "\" ";
  Answerer answerer(*report_);
  RunBatchFromWindow(field, testsupport::ReplaceRule("a", "b"), *names_, *report_);

  QCOMPARE(Items(*names_),
           (QStringList{QString::fromStdString(first), QString::fromStdString(missing),
                        QString::fromStdString(second)}));
  QCOMPARE(answerer.seen.size(), size_t{2});
  const Seen& box = answerer.seen[0];
  QCOMPARE(box.title, QString("Chyba"));
  QCOMPARE(box.text, "Súbor " + QString::fromStdString(missing) + " neexistuje.");
  QVERIFY(box.hourglass);
  const Seen& shown = answerer.seen[1];
  QCOMPARE(shown.kind, QString("report"));
  QVERIFY(!shown.hourglass);
  const auto column = [](const std::string& name) {
    return name.substr(0, 3) + "..." + name.substr(name.size() - 34);
  };
  const std::vector<std::vector<std::string>> rows = {
      Header(), {column(first), "a", "b"}, {column(first), "a", "b"}, {column(second), "xa", "xb"}};
  QCOMPARE(shown.rows, rows);
  QCOMPARE(report_->Pole->RowCount(), 4);
  QCOMPARE(Read(first), std::string("b\r\nkeep\r\nb\r\n"));
  QCOMPARE(Read(second), std::string("xb\r\n"));
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void RunReportTest::runWithoutChangesShowsTheInformationBox() {
  const std::string file = Path("same.html");
  Create(file, "no rule hits this line");
  Answerer answerer(*report_);
  RunBatchFromWindow(file, testsupport::ReplaceRule("a", "b"), *names_, *report_);

  QCOMPARE(answerer.seen.size(), size_t{1});
  QCOMPARE(answerer.seen[0].kind, QString("box"));
  QCOMPARE(answerer.seen[0].title, QString("Správa"));
  QCOMPARE(answerer.seen[0].text, QString("V súboroch neboli vykonané žiadne zmeny."));
  QCOMPARE(answerer.seen[0].dialogType, ossel::ui::kMtInformation);
  QVERIFY(!answerer.seen[0].hourglass);
  QCOMPARE(report_->Pole->RowCount(), 2);
  QCOMPARE(report_->Pole->Cell(0, 0), "súbor");
  QCOMPARE(Read(file), std::string("no rule hits this line\r\n"));
}

void RunReportTest::readOnlyFileIsToldAndItsRowsDropped() {
  const std::string locked = Path("locked.html");
  const std::string open = Path("open.html");
  Create(locked, "a\na\n", 0444);
  Create(open, "a\n");
  Answerer answerer(*report_);
  RunBatchFromWindow("\"" + locked + "\" \"" + open + "\"", testsupport::ReplaceRule("a", "b"),
                     *names_, *report_);

  QCOMPARE(answerer.seen.size(), size_t{2});
  QCOMPARE(answerer.seen[0].title, QString("Chyba"));
  QCOMPARE(answerer.seen[0].text, "Súbor " + QString::fromStdString(locked) +
                                      " je len na čítanie, a preto nebol zmenený.");
  QCOMPARE(answerer.seen[1].kind, QString("report"));
  QCOMPARE(answerer.seen[1].rows.size(), size_t{2});
  QCOMPARE(answerer.seen[1].rows[1][2], std::string("b"));
  QVERIFY(answerer.seen[1].rows[1][0].ends_with("open.html"));
  QCOMPARE(Read(locked), std::string("a\na\n"));
  QCOMPARE(Read(open), std::string("b\r\n"));
}

// Files are announced when their group has been committed, after the later files' rows
// came: a file in the middle whose rename fails loses its own rows only.
const char* failingRename = nullptr;
// Stands in for renameat: the name in failingRename fails with EIO, any other goes to the real
// call. Names are compared as passed, relative to the folder descriptor, so failingRename holds a
// bare file name. It must be set before this is installed, as strcmp cannot take null.
int RenameFailingFor(int oldFolder, const char* oldName, int newFolder, const char* newName) {
  if (std::strcmp(oldName, failingRename) == 0) {
    errno = EIO;
    return -1;
  }
  return ::renameat(oldFolder, oldName, newFolder, newName);
}
// The same for renameat2. Both are replaced so that the rename fails whichever of the two calls
// the run uses.
int Rename2FailingFor(int oldFolder, const char* oldName, int newFolder, const char* newName,
                      unsigned int flags) {
  if (std::strcmp(oldName, failingRename) == 0) {
    errno = EIO;
    return -1;
  }
  return ::renameat2(oldFolder, oldName, newFolder, newName, flags);
}

void RunReportTest::fileNotReplacedAmongOthersLosesOnlyItsRows() {
  for (const char* leaf : {"a.html", "b.html", "c.html"}) Create(Path(leaf), "a\nx\na\n");
  failingRename = "b.html$$$";
  ossel::platform::sys::Calls().renameat = RenameFailingFor;
  ossel::platform::sys::Calls().renameat2 = Rename2FailingFor;
  Answerer answerer(*report_);
  RunBatchFromWindow(
      "\"" + Path("a.html") + "\" \"" + Path("b.html") + "\" \"" + Path("c.html") + "\"",
      testsupport::ReplaceRule("a", "b"), *names_, *report_);
  ossel::platform::sys::Calls() = ossel::platform::sys::DefaultCalls();

  QCOMPARE(answerer.seen.size(), size_t{2});
  QCOMPARE(answerer.seen[0].title, QString("Chyba"));
  QVERIFY(answerer.seen[0].text.contains("b.html"));
  QCOMPARE(answerer.seen[1].kind, QString("report"));
  const auto& rows = answerer.seen[1].rows;
  QCOMPARE(rows.size(), size_t{5});
  const char* files[] = {"a.html", "a.html", "c.html", "c.html"};
  for (std::size_t r = 1; r < rows.size(); ++r) {
    QVERIFY(rows[r][0].find(files[r - 1]) != std::string::npos);
    QCOMPARE(rows[r][2], std::string("b"));
  }
  QCOMPARE(Read(Path("b.html")), std::string("a\nx\na\n"));
  QCOMPARE(Read(Path("c.html")), std::string("b\r\nx\r\nb\r\n"));
}

// A file's rows dropped from the middle of the report: the rows of the next file move up
// with its letters and its full name, which the name cell's tooltip and copying give.
void RunReportTest::rowsMovedUpKeepTheirNamesAndLetters() {
  Create(Path("a.html"), "a\xE1\n");  // Windows-1250 "á"
  Create(Path("b.html"), "a\xE1\n");
  Create(Path("c.html"), "ač\n");  // UTF-8 "č"
  failingRename = "b.html$$$";
  ossel::platform::sys::Calls().renameat = RenameFailingFor;
  ossel::platform::sys::Calls().renameat2 = Rename2FailingFor;
  Answerer answerer(*report_);
  RunBatchFromWindow(
      "\"" + Path("a.html") + "\" \"" + Path("b.html") + "\" \"" + Path("c.html") + "\"",
      testsupport::ReplaceRule("a", "b"), *names_, *report_);
  ossel::platform::sys::Calls() = ossel::platform::sys::DefaultCalls();

  QCOMPARE(answerer.seen.size(), size_t{2});
  const Seen& report = answerer.seen[1];
  QCOMPARE(report.kind, QString("report"));
  QCOMPARE(report.texts.size(), size_t{3});
  const QString a = QString::fromStdString(Path("a.html"));
  const QString c = QString::fromStdString(Path("c.html"));
  QVERIFY2(c.size() > 40, "the names must be longer than the report shows them");
  QCOMPARE(report.texts[1][2], QString::fromUtf8("bá"));
  QCOMPARE(report.texts[2][2], QString::fromUtf8("bč"));
  QCOMPARE(report.names[1], a);
  QCOMPARE(report.names[2], c);
  QCOMPARE(report.tips[1], a);
  QCOMPARE(report.tips[2], c);
  QVERIFY(report.texts[2][0] != c);  // shown shortened
  QCOMPARE(report.copied, QString::fromUtf8("súbor\tpôvodný riadok\tnový riadok\n") + a +
                              QString::fromUtf8("\taá\tbá\n") + c +
                              QString::fromUtf8("\tač\tbč\n"));
}

// A preview reads every file and reports its rows, but writes nothing: no byte, no time,
// no temporary file. "Zrušiť" ends it there; "Vykonať " runs for real, whose report is
// the plain one.
void RunReportTest::previewWritesNothingAndOffersTheRun_data() {
  QTest::addColumn<bool>("runForReal");
  QTest::newRow("Zrušiť") << false;
  QTest::newRow("Vykonať ") << true;
}
void RunReportTest::previewWritesNothingAndOffersTheRun() {
  QFETCH(bool, runForReal);
  Create(Path("a.html"), "<p>a</p>\n");
  Create(Path("b.html"), "nothing here\n");
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  QCOMPARE(utimensat(AT_FDCWD, Path("a.html").c_str(), times, 0), 0);
  struct stat before {};
  QCOMPARE(stat(Path("a.html").c_str(), &before), 0);
  Answerer answerer(*report_);
  std::vector<std::string> duringPreview;
  struct stat previewed {};
  answerer.reportButton = [&](TSprava& report, int showing) {
    if (showing != 0) return report.dxButton1;
    duringPreview = dir_->Entries();
    stat(Path("a.html").c_str(), &previewed);
    return runForReal ? report.dxButton2 : report.dxButton3;
  };
  RunBatchFromWindow("\"" + Path("a.html") + "\" \"" + Path("b.html") + "\"",
                     testsupport::ReplaceRule("a", "A"), *names_, *report_, {true, false});

  QCOMPARE(answerer.seen.size(), runForReal ? size_t{2} : size_t{1});
  const Seen& preview = answerer.seen[0];
  QCOMPARE(preview.kind, QString("report"));
  QVERIFY(preview.offer == TSprava::Offer::kPreview);
  QCOMPARE(preview.visibleButtons,
           (QStringList{QString::fromUtf8("&Vykonať "), QString::fromUtf8("&Zrušiť")}));
  QCOMPARE(preview.texts.size(), size_t{2});
  QCOMPARE(preview.texts[1][1], QString("<p>a</p>"));
  QCOMPARE(preview.texts[1][2], QString("<p>A</p>"));
  QCOMPARE(duringPreview, (std::vector<std::string>{"a.html", "b.html"}));
  QCOMPARE(previewed.st_ino, before.st_ino);
  QCOMPARE(previewed.st_mtim.tv_sec, before.st_mtim.tv_sec);
  QCOMPARE(previewed.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  if (!runForReal) {
    QCOMPARE(Read(Path("a.html")), std::string("<p>a</p>\n"));
    QCOMPARE(Read(Path("b.html")), std::string("nothing here\n"));
    QCOMPARE(dir_->Entries(), (std::vector<std::string>{"a.html", "b.html"}));
    return;
  }
  const Seen& report = answerer.seen[1];
  QVERIFY(report.offer == TSprava::Offer::kReport);
  QCOMPARE(report.visibleButtons, QStringList{"OK"});
  QCOMPARE(report.texts, preview.texts);
  QCOMPARE(Read(Path("a.html")), std::string("<p>A</p>\r\n"));
  QCOMPARE(Read(Path("b.html")), std::string("nothing here\r\n"));
  QCOMPARE(dir_->Entries(), (std::vector<std::string>{"a.html", "b.html"}));
  QVERIFY(report_->CurrentOffer() == TSprava::Offer::kReport);
}

// A run that keeps backups offers "Vrátiť späť": the files still as the run left them
// get their old bytes back; one edited meanwhile is left, and named in one box.
void RunReportTest::undoPutsBackWhatIsAsTheRunLeftIt() {
  const std::string oldA = "<p>a</p>\n<b>a";
  const std::string oldB = "a\xE1\n";  // Windows-1250
  const std::string oldC = "ač\n";     // UTF-8
  Create(Path("a.html"), oldA, 0640);
  Create(Path("b.html"), oldB);
  Create(Path("c.html"), oldC);
  Answerer answerer(*report_);
  answerer.reportButton = [&](TSprava& report, int) {
    // b.html is saved by someone else before the undo.
    std::ofstream(Path("b.html"), std::ios::binary | std::ios::app) << "edited\r\n";
    return report.dxButton4;
  };
  RunBatchFromWindow(
      "\"" + Path("a.html") + "\" \"" + Path("b.html") + "\" \"" + Path("c.html") + "\"",
      testsupport::ReplaceRule("a", "A"), *names_, *report_, {false, true});

  QCOMPARE(answerer.seen.size(), size_t{2});
  QVERIFY(answerer.seen[0].offer == TSprava::Offer::kUndo);
  QCOMPARE(answerer.seen[0].visibleButtons, (QStringList{"OK", QString::fromUtf8("V&rátiť späť")}));
  const Seen& box = answerer.seen[1];
  QCOMPARE(box.kind, QString("box"));
  QCOMPARE(box.text,
           QString::fromUtf8(kUndoLeftMessage) + "\n" + QString::fromStdString(Path("b.html")));
  QCOMPARE(Read(Path("a.html")), oldA);
  QCOMPARE(Read(Path("c.html")), oldC);
  QCOMPARE(Read(Path("b.html")), std::string("A\xE1\r\nedited\r\n"));
  struct stat a {};
  QCOMPARE(stat(Path("a.html").c_str(), &a), 0);
  QCOMPARE(a.st_mode & 07777, 0640u);
  // The backups stay, as the run kept them.
  QCOMPARE(Read(Path("a.html~")), oldA);
  QCOMPARE(Read(Path("b.html~")), oldB);
  QCOMPARE(dir_->Entries(), (std::vector<std::string>{"a.html", "a.html~", "b.html", "b.html~",
                                                      "c.html", "c.html~"}));
}

void RunReportTest::runWithoutBackupsOffersNoUndo() {
  Create(Path("a.html"), "a\n");
  Answerer answerer(*report_);
  RunBatchFromWindow(Path("a.html"), testsupport::ReplaceRule("a", "A"), *names_, *report_);
  QCOMPARE(answerer.seen.size(), size_t{1});
  QVERIFY(answerer.seen[0].offer == TSprava::Offer::kReport);
  QCOMPARE(answerer.seen[0].visibleButtons, QStringList{"OK"});
  QCOMPARE(dir_->Entries(), std::vector<std::string>{"a.html"});
}

// A folder in the field stands for the *.htm and *.html files of its tree, any letter
// case, in name order; the other files stay as they were.
void RunReportTest::folderStandsForItsPages() {
  QVERIFY(QDir().mkpath(QString::fromStdString(Path("site/sub"))));
  Create(Path("site/b.htm"), "a\n");
  Create(Path("site/A.HTML"), "a\n");
  Create(Path("site/sub/c.html"), "a\n");
  Create(Path("site/notes.txt"), "a\n");
  Create(Path("one.htm"), "a\n");
  Answerer answerer(*report_);
  RunBatchFromWindow("\"" + Path("site") + "\" \"" + Path("one.htm") + "\"",
                     testsupport::ReplaceRule("a", "x"), *names_, *report_);
  QCOMPARE(Items(*names_), (QStringList{QString::fromStdString(Path("site")),
                                        QString::fromStdString(Path("one.htm"))}));
  QCOMPARE(answerer.seen.size(), size_t{1});
  const Seen& report = answerer.seen[0];
  QStringList files;
  for (qsizetype r = 1; r < report.names.size(); ++r) files << report.names[r];
  QCOMPARE(files, (QStringList{QString::fromStdString(Path("site/A.HTML")),
                               QString::fromStdString(Path("site/b.htm")),
                               QString::fromStdString(Path("site/sub/c.html")),
                               QString::fromStdString(Path("one.htm"))}));
  for (const char* page : {"site/A.HTML", "site/b.htm", "site/sub/c.html", "one.htm"}) {
    QCOMPARE(Read(Path(page)), std::string("x\r\n"));
  }
  QCOMPARE(Read(Path("site/notes.txt")), std::string("a\n"));
}

void RunReportTest::namesInMessagesShowAsTyped_data() {
  QTest::addColumn<QString>("leaf");
  QTest::addColumn<QString>("kind");  // the file: missing, read-only, or with a second name
  QTest::newRow("one ampersand") << "Tom&Jerry.html"
                                 << "missing";
  QTest::newRow("two ampersands") << "a&&b.html"
                                  << "missing";
  QTest::newRow("ampersand at the end") << "end&"
                                        << "missing";
  QTest::newRow("read-only file") << "R&D.html"
                                  << "read-only";
  QTest::newRow("file with a second name") << "Tom&Jerry.html"
                                           << "linked";
}

void RunReportTest::namesInMessagesShowAsTyped() {
  QFETCH(QString, leaf);
  QFETCH(QString, kind);
  const std::string name = Path(leaf.toUtf8().constData());
  if (kind == "read-only") Create(name, "a\n", 0444);
  if (kind == "linked") {
    Create(name, "a\n");
    QCOMPARE(::link(name.c_str(), Path("second name.html").c_str()), 0);
  }
  Answerer answerer(*report_);
  RunBatchFromWindow("\"" + name + "\"", testsupport::ReplaceRule("a", "b"), *names_, *report_);

  QVERIFY(!answerer.seen.empty());
  const Seen& box = answerer.seen[0];
  const QString typed = QString::fromStdString(name);
  const QString expected =
      kind == "missing" ? "Súbor " + typed + " neexistuje."
      : kind == "read-only"
          ? "Súbor " + typed + " je len na čítanie, a preto nebol zmenený."
          : "Súbor " + typed + " má ďalšie mená (pevné odkazy), ktoré si ponechali pôvodný text.";
  QCOMPARE(box.shown, expected);
  QVERIFY(!box.underlined);
}

// A file with a second name is replaced under the name given; the second name keeps the
// old text, which an information box says before the report.
void RunReportTest::hardLinkedFileIsReplacedAndItsOtherNamesTold() {
  const std::string linked = Path("linked.html");
  const std::string other = Path("other-name.html");
  Create(linked, "a\n");
  QCOMPARE(::link(linked.c_str(), other.c_str()), 0);
  Answerer answerer(*report_);
  RunBatchFromWindow(linked, testsupport::ReplaceRule("a", "b"), *names_, *report_);

  QCOMPARE(answerer.seen.size(), size_t{2});
  QCOMPARE(answerer.seen[0].kind, QString("box"));
  QCOMPARE(answerer.seen[0].title, QString("Správa"));
  QCOMPARE(answerer.seen[0].dialogType, ossel::ui::kMtInformation);
  QCOMPARE(answerer.seen[0].text,
           "Súbor " + QString::fromStdString(linked) +
               " má ďalšie mená (pevné odkazy), ktoré si ponechali pôvodný text.");
  QCOMPARE(answerer.seen[1].kind, QString("report"));
  QCOMPARE(answerer.seen[1].rows.size(), size_t{2});
  QCOMPARE(Read(linked), std::string("b\r\n"));
  QCOMPARE(Read(other), std::string("a\n"));
}

// Another program appends to a file the moment the run makes its first new text durable,
// before the new text takes the file's place: that file is left as the other program left
// it, an error box says so, and its rows go; the next file is replaced.
void RunReportTest::fileChangedDuringTheRunIsToldAndItsRowsDropped() {
  static std::string appendTo;
  static std::atomic<bool> appended;
  const std::string changed = Path("changed.html");
  const std::string next = Path("next.html");
  Create(changed, "a\na\n");
  Create(next, "a\n");
  appendTo = changed;
  appended = false;
  ossel::platform::sys::ScopedSystemCalls restore;
  ossel::platform::sys::Calls().fsync = [](int fd) {
    if (!appended.exchange(true))
      std::ofstream(appendTo, std::ios::binary | std::ios::app) << "more\n";
    return ::fsync(fd);
  };
  Answerer answerer(*report_);
  RunBatchFromWindow("\"" + changed + "\" \"" + next + "\"", testsupport::ReplaceRule("a", "b"),
                     *names_, *report_);

  QVERIFY(appended);
  QCOMPARE(answerer.seen.size(), size_t{2});
  QCOMPARE(answerer.seen[0].kind, QString("box"));
  QCOMPARE(answerer.seen[0].title, QString("Chyba"));
  QCOMPARE(answerer.seen[0].dialogType, ossel::ui::kMtError);
  QCOMPARE(answerer.seen[0].text, "Súbor " + QString::fromStdString(changed) +
                                      " sa počas úpravy zmenil, a preto nebol zmenený.");
  QCOMPARE(answerer.seen[1].kind, QString("report"));
  QCOMPARE(answerer.seen[1].rows.size(), size_t{2});
  QVERIFY(answerer.seen[1].rows[1][0].ends_with("next.html"));
  QCOMPARE(Read(changed), std::string("a\na\nmore\n"));
  QCOMPARE(Read(next), std::string("b\r\n"));
  QVERIFY(!QFileInfo::exists(QString::fromStdString(changed + "$$$")));
}

void RunReportTest::ioFailureShowsTheProgramsStopBox() {
  // A failure of the device itself (the data cannot be made durable) stops the run.
  const std::string first = Path("first.html");
  const std::string stuck = Path("stuck.html");
  Create(first, "a\n");
  Create(stuck, "a\n");
  Answerer answerer(*report_);
  {
    const ossel::platform::sys::ScopedSystemCalls keep;
    ossel::platform::sys::Calls().fsync = [](int) {
      errno = EIO;
      return -1;
    };
    RunBatchFromWindow("\"" + first + "\" \"" + stuck + "\"", testsupport::ReplaceRule("a", "b"),
                       *names_, *report_);
  }

  // The title follows the program file's name: its folder and everything from the first
  // full stop on go, the first character stays as it is, the rest is in lower case.
  const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  const QString title =
      program.section('.', 0, 0).left(1) + program.section('.', 0, 0).mid(1).toLower();
  QCOMPARE(answerer.seen.size(), size_t{1});
  const Seen& box = answerer.seen[0];
  QCOMPARE(box.kind, QString("box"));
  QCOMPARE(box.title, title);
  QCOMPARE(box.title, QString("gui_runreport_test"));
  QCOMPARE(box.text, QString("I/O error 1117."));
  QCOMPARE(box.dialogType, ossel::ui::kMtError);
  QVERIFY(box.hasIcon);
  QCOMPARE(box.buttons, QStringList{"OK"});
  QVERIFY(!box.hourglass);
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QCOMPARE(Read(first), std::string("a\n"));
  QCOMPARE(Read(stuck), std::string("a\n"));
  QVERIFY(!std::filesystem::exists(stuck + "$$$"));
}

void RunReportTest::nextRunStartsAFreshReport() {
  const std::string file = Path("page.html");
  Create(file, "a\na\na\n");
  {
    // The inner block ends this Answerer before the second run, so the two do not both answer its
    // windows, and the second starts with an empty record.
    Answerer answerer(*report_);
    RunBatchFromWindow(file, testsupport::ReplaceRule("a", "b"), *names_, *report_);
    QCOMPARE(answerer.seen.size(), size_t{1});
    QCOMPARE(answerer.seen[0].rows.size(), size_t{4});
  }
  // Replaces the three changed lines left by the first run. The "b" line shows that text equal to
  // an earlier result is not reported again.
  Create(file, "b\nc\n");
  Answerer answerer(*report_);
  RunBatchFromWindow(file, testsupport::ReplaceRule("c", "d"), *names_, *report_);
  QCOMPARE(answerer.seen.size(), size_t{1});
  const auto& rows = answerer.seen[0].rows;
  // The heading and one row: the three rows of the first run are gone. The name list below
  // likewise holds one entry, not two.
  QCOMPARE(rows.size(), size_t{2});
  QCOMPARE(rows[0], Header());
  QCOMPARE(rows[1][1], std::string("c"));
  QCOMPARE(rows[1][2], std::string("d"));
  QCOMPARE(Items(*names_), QStringList{QString::fromStdString(file)});
}

// Files in three encodings in one run: each takes the texts in its own encoding, and the
// grid shows each row in its file's letters, a byte the encoding lacks as U+FFFD. The next
// run's rows are read in their own files' encodings again.
void RunReportTest::eachRowInItsFilesLetters() {
  const std::string utf8 = Path("utf8.html");
  const std::string cp1250 = Path("cp1250.html");
  const std::string iso = Path("iso.html");
  Create(utf8, "<p>Ahoj svet, súbor je tu</p>\n");
  Create(cp1250, "<p>s\xFA"
                 "bor \x81</p>\n");
  Create(iso, "<meta charset=\"iso-8859-2\">\n<p>\xBB"
              "a\xBEk\xFD s\xFA"
              "bor</p>\n");
  {
    Answerer answerer(*report_);
    RunBatchFromWindow("\"" + utf8 + "\" \"" + cp1250 + "\" \"" + iso + "\"",
                       testsupport::ReplaceRule("súbor", "dokument môj"), *names_, *report_);
    QCOMPARE(answerer.seen.size(), size_t{1});
    const Seen& shown = answerer.seen[0];
    QCOMPARE(shown.kind, QString("report"));
    QCOMPARE(shown.texts.size(), size_t{4});
    QCOMPARE(shown.texts[0][1], QString::fromUtf8("pôvodný riadok"));
    const QStringList lines[] = {
        {QString::fromUtf8("<p>Ahoj svet, súbor je tu</p>"),
         QString::fromUtf8("<p>Ahoj svet, dokument môj je tu</p>")},
        {QString::fromUtf8("<p>súbor \uFFFD</p>"), QString::fromUtf8("<p>dokument môj \uFFFD</p>")},
        {QString::fromUtf8("<p>ťažký súbor</p>"), QString::fromUtf8("<p>ťažký dokument môj</p>")},
    };
    for (int r = 0; r < 3; ++r) {
      QCOMPARE(shown.texts[r + 1].mid(1), lines[r]);
    }
  }
  QCOMPARE(Read(utf8), std::string("<p>Ahoj svet, dokument môj je tu</p>\r\n"));
  QCOMPARE(Read(cp1250), std::string("<p>dokument m\xF4j \x81</p>\r\n"));
  QCOMPARE(Read(iso), std::string("<meta charset=\"iso-8859-2\">\r\n<p>\xBB"
                                  "a\xBEk\xFD dokument m\xF4j</p>\r\n"));

  // A broken UTF-8 byte in a UTF-8 file, alone in the next run.
  const std::string broken = Path("broken.html");
  Create(broken, "\xEF\xBB\xBFšťava \xC5\n");
  Answerer answerer(*report_);
  RunBatchFromWindow("\"" + broken + "\"", testsupport::ReplaceRule("ťava", "ava"), *names_,
                     *report_);
  QCOMPARE(answerer.seen.size(), size_t{1});
  QCOMPARE(answerer.seen[0].texts.size(), size_t{2});
  QCOMPARE(answerer.seen[0].texts[1].mid(1),
           (QStringList{QString::fromUtf8("šťava \uFFFD"), QString::fromUtf8("šava \uFFFD")}));
  QCOMPARE(Read(broken), std::string("\xEF\xBB\xBFšava \xC5\r\n"));
}

// Supplies main with a QApplication, which the widgets need. Q_OBJECT is used in this source file
// itself, so the generated moc code has to be included at its end.
QTEST_MAIN(RunReportTest)
#include "RunReport_test.moc"
