// The main window: defaults, layout, tab order, the field events and their switches,
// the tag-name cleaning when a field is left, "Vykonať " (through a recording run
// action), the chooser and "o programe".
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include "../TestSupport.h"
#include "WhenModal.h"
#include "batch/FileListText.h"
#include "batch/LineRewriter.h"
#include "ui/MessageDialog.h"
#include "ui/PushButton.h"
#include "windows/OPrograme_Form.h"
#include "windows/Replace_Form.h"
#include "windows/Sprava_Form.h"

using ossel::TReplace;

namespace {

struct Run {
  std::string fieldText;
  ossel::RewriteSettings settings;
  QListWidget* nameList;
  ossel::TSprava* report;
  ossel::WindowRun how;
};

QWidget* Focused() { return QApplication::focusWidget(); }

// The edit of the window by its name.
QLineEdit* Field(TReplace& w, const QString& name) {
  const std::pair<const char*, QLineEdit*> edits[] = {{"Edit1", w.Edit1},
                                                      {"Edit2", w.Edit2},
                                                      {"Edit3", w.Edit3},
                                                      {"Edit4", w.Edit4},
                                                      {"Edit5", w.Edit5}};
  for (const auto& [editName, edit] : edits) {
    if (name == editName) return edit;
  }
  return nullptr;
}

// A file that holds some bytes.
void Create(const QString& path) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write("<html>\r\n");
}

// Presses Return in the chooser's name field, holding `text`, until the chooser has
// closed. Under load the chooser's completion races the keys: a list that opens late
// makes the field pass over a Return, and a completion taken can leave another text in
// the field, whose Return opens a folder instead. So each try closes the list and puts the
// text back first. A chooser still open at the deadline is closed, and the caller's checks
// then fail.
void ReturnUntilClosed(QDialog* chooser, QLineEdit* name, const QString& text) {
  const QDeadlineTimer deadline(kModalDeadline.count());
  while (chooser->isVisible() && !deadline.hasExpired()) {
    if (QWidget* completion = QApplication::activePopupWidget()) completion->close();
    if (name->text() != text) name->setText(text);
    QTest::keyClick(name, Qt::Key_Return);
    if (chooser->isVisible()) QTest::qWait(20);
  }
  if (chooser->isVisible()) chooser->reject();
}

}  // namespace

class ReplaceTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window_ = new TReplace;
    report_ = new ossel::TSprava(window_);
    about_ = new ossel::TOPrograme(window_);
    window_->SetWindows(report_, about_);
    runs_.clear();
    window_->SetRunAction([this](const std::string& fieldText,
                                 const ossel::RewriteSettings& settings, QListWidget& nameList,
                                 ossel::TSprava& report, const ossel::WindowRun& how) {
      runs_.push_back({fieldText, settings, &nameList, &report, how});
    });
    window_->show();
    QVERIFY(QTest::qWaitForWindowActive(window_));
  }
  void cleanup() {
    delete window_;
    window_ = nullptr;
  }

  void defaultsAndFirstFocus() {
    TReplace& w = *window_;
    QCOMPARE(w.windowTitle(), QString("Ossel HTML"));
    QCOMPARE(w.size(), QSize(749, 213));
    QCOMPARE(w.Color(), QColor(192, 220, 192));
    QCOMPARE(w.font().family(), QString("Times New Roman"));
    QVERIFY(w.font().italic());
    QCOMPARE(w.font().pixelSize(), 16);
    QVERIFY(!w.CheckBox1->isChecked());
    QVERIFY(!w.CheckBox2->isChecked());
    QVERIFY(!w.CheckBox3->isChecked());
    QCOMPARE(w.Edit2->text(), QString());
    QCOMPARE(w.Edit3->text(), QString("HTML"));
    QCOMPARE(w.Edit1->text(), QString("lang=\"sk\""));
    QCOMPARE(w.Edit1->text().size(), 9);
    QCOMPARE(w.Edit4->text(), QString());
    QCOMPARE(w.Edit5->text(), QString());
    QCOMPARE(w.Memo1->count(), 0);
    QVERIFY(!w.Memo1->isVisible());
    QCOMPARE(Focused(), static_cast<QWidget*>(w.Edit2));
  }

  void layout() {
    TReplace& w = *window_;
    struct Row {
      QWidget* control;
      QRect geometry;
      const char* text;
    };
    // The check boxes reach one pixel above and below their design box (16, 80, 81,
    // 17 and so on) so that their captions' descenders show.
    const Row rows[] = {
        {w.Bevel1, {8, 8, 729, 169}, nullptr},
        {w.Edit2, {16, 40, 633, 27}, ""},
        {w.dxButton1, {656, 40, 73, 25}, "Zmeniť "},
        {w.CheckBox1, {16, 79, 81, 19}, "Do tagu"},
        {w.Edit3, {96, 72, 121, 27}, "HTML"},
        {w.Edit1, {352, 72, 377, 27}, "lang=\"sk\""},
        {w.CheckBox2, {16, 111, 393, 19}, "Na začiatkov textov zameniť medzery za pevné medzery"},
        {w.dxButton2, {304, 184, 137, 25}, "Vykonať "},
        {w.Memo1, {576, -80, 121, 97}, nullptr},
        {w.dxButton3, {648, 192, 97, 17}, "o programe"},
        {w.CheckBox3, {16, 143, 113, 19}, "Nahradiť text"},
        {w.Edit4, {136, 136, 265, 27}, ""},
        {w.Edit5, {464, 136, 265, 27}, ""},
        // Beside the buttons of the design, the window no larger.
        {w.CheckBox4, {16, 187, 200, 19}, "Ponechať &zálohy (súbor~)"},
        {w.dxButton4, {456, 184, 97, 25}, "&Ukážka"},
    };
    for (const Row& row : rows) {
      QCOMPARE(row.control->geometry(), row.geometry);
      if (row.text == nullptr) continue;
      QString text;
      if (auto* edit = qobject_cast<QLineEdit*>(row.control)) text = edit->text();
      if (auto* button = qobject_cast<QAbstractButton*>(row.control)) text = button->text();
      QCOMPARE(text, QString::fromUtf8(row.text));
    }
    // Labels sit at their places and size themselves to their text.
    const std::pair<QLabel*, std::pair<QPoint, const char*>> labels[] = {
        {w.Label1, {{16, 16}, "Súbor / súbory"}},
        {w.Label2, {{232, 79}, "doplniť vlastnosť "}},
        {w.Label3, {{408, 143}, "textom"}},
    };
    QVERIFY(w.CheckBox4->sizeHint().width() <= w.CheckBox4->width());
    for (const auto& [label, place] : labels) {
      QCOMPARE(label->pos(), place.first);
      QCOMPARE(label->text(), QString::fromUtf8(place.second));
      QCOMPARE(label->size(), label->sizeHint());
      QCOMPARE(label->focusPolicy(), Qt::NoFocus);
    }
  }

  void tabOrder() {
    TReplace& w = *window_;
    const std::vector<QWidget*> order = {
        w.Edit2,     w.dxButton1, w.CheckBox1, w.Edit3, w.Edit1,     w.CheckBox2, w.dxButton2,
        w.dxButton3, w.CheckBox3, w.Edit4,     w.Edit5, w.CheckBox4, w.dxButton4, w.Edit2};
    QCOMPARE(Focused(), order[0]);
    for (std::size_t i = 1; i < order.size(); ++i) {
      QTest::keyClick(Focused(), Qt::Key_Tab);
      QCOMPARE(Focused(), order[i]);
    }
    for (std::size_t i = order.size() - 1; i-- > 0;) {
      QTest::keyClick(Focused(), Qt::Key_Backtab);
      QCOMPARE(Focused(), order[i]);
    }
  }

  void enterAndEscDoNothing() {
    TReplace& w = *window_;
    w.Edit2->setText("a.htm");
    for (QWidget* field : {static_cast<QWidget*>(w.Edit2), static_cast<QWidget*>(w.Edit3),
                           static_cast<QWidget*>(w.CheckBox1)}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_Return);
      QTest::keyClick(field, Qt::Key_Enter);
      QTest::keyClick(field, Qt::Key_Escape);
    }
    QVERIFY(w.isVisible());
    QVERIFY(runs_.empty());
    QVERIFY(!w.CheckBox1->isChecked());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  // Each field event and the switch it checks: typing, deleting and setting a
  // different text all count; setting an equal text does not.
  void fieldEvents_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("tagSwitch");
    QTest::addColumn<bool>("replaceSwitch");
    QTest::newRow("type into Edit3") << "Edit3"
                                     << "type" << true << false;
    QTest::newRow("empty Edit3 by keys") << "Edit3"
                                         << "erase" << true << false;
    QTest::newRow("set Edit3 to another text") << "Edit3"
                                               << "set" << true << false;
    QTest::newRow("set Edit3 to its text") << "Edit3"
                                           << "same" << false << false;
    QTest::newRow("type into Edit4") << "Edit4"
                                     << "type" << false << true;
    QTest::newRow("set Edit4 to another text") << "Edit4"
                                               << "set" << false << true;
    QTest::newRow("set Edit4 to its text") << "Edit4"
                                           << "same" << false << false;
    QTest::newRow("type into Edit5") << "Edit5"
                                     << "type" << false << false;
    QTest::newRow("type into Edit1") << "Edit1"
                                     << "type" << false << false;
    QTest::newRow("type into Edit2") << "Edit2"
                                     << "type" << false << false;
  }
  void fieldEvents() {
    QFETCH(QString, field);
    QFETCH(QString, action);
    QFETCH(bool, tagSwitch);
    QFETCH(bool, replaceSwitch);
    TReplace& w = *window_;
    QLineEdit* edit = Field(w, field);
    QVERIFY(edit != nullptr);
    edit->setFocus();
    if (action == "type") {
      QTest::keyClicks(edit, "ab");
    } else if (action == "erase") {
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QCOMPARE(edit->text(), QString());
    } else if (action == "set") {
      edit->setText("x" + edit->text());
    } else {
      edit->setText(QString(edit->text()));
    }
    QCOMPARE(w.CheckBox1->isChecked(), tagSwitch);
    QCOMPARE(w.CheckBox3->isChecked(), replaceSwitch);
    QVERIFY(!w.CheckBox2->isChecked());
  }

  // A switch the user unchecks stays so until its field's text changes again; emptying
  // the search text checks "Nahradiť text" again.
  void uncheckedSwitchStaysUntilTextChanges() {
    TReplace& w = *window_;
    w.Edit4->setFocus();
    QTest::keyClicks(w.Edit4, "a");
    QVERIFY(w.CheckBox3->isChecked());
    QTest::mouseClick(w.CheckBox3, Qt::LeftButton);
    QVERIFY(!w.CheckBox3->isChecked());
    w.Edit4->setFocus();
    QTest::keyClick(w.Edit4, Qt::Key_Tab);  // leaving changes no switch
    QVERIFY(!w.CheckBox3->isChecked());
    w.Edit4->setFocus();
    QTest::keyClick(w.Edit4, Qt::Key_Backspace);
    QCOMPARE(w.Edit4->text(), QString());
    QVERIFY(w.CheckBox3->isChecked());

    // The space switch follows the user's clicks only.
    QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    QVERIFY(w.CheckBox2->isChecked());
    w.Edit3->setText("<p>");
    w.Edit4->setText("x");
    QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    QVERIFY(!w.CheckBox2->isChecked());
  }

  // Leaving Edit3, Edit4 or Edit5 for another control cleans the tag name in Edit3.
  void cleaningOnLeaving_data() {
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("tagName");
    QTest::addColumn<QString>("cleaned");
    QTest::addColumn<bool>("tagSwitch");
    QTest::newRow("Edit3 by Tab") << "Edit3"
                                  << "tab"
                                  << "<HTML>"
                                  << "HTML" << true;
    QTest::newRow("Edit3 by Shift+Tab") << "Edit3"
                                        << "backtab"
                                        << "<body>"
                                        << "body" << true;
    QTest::newRow("Edit3 by a click on an edit") << "Edit3"
                                                 << "edit"
                                                 << "<<p>>"
                                                 << "p" << true;
    QTest::newRow("Edit3 by a click on a check box") << "Edit3"
                                                     << "checkbox"
                                                     << "<>"
                                                     << "" << true;
    QTest::newRow("Edit3 by a press on a button") << "Edit3"
                                                  << "button"
                                                  << " < b o >x"
                                                  << "  b o x" << true;
    QTest::newRow("Edit3 without brackets") << "Edit3"
                                            << "tab"
                                            << "HTML"
                                            << "HTML" << false;
    QTest::newRow("Edit3 with other signs") << "Edit3"
                                            << "tab"
                                            << "a/b=\"c\""
                                            << "a/b=\"c\"" << false;
    QTest::newRow("Edit4 by Tab") << "Edit4"
                                  << "tab"
                                  << "<title>"
                                  << "title" << true;
    QTest::newRow("Edit4 by a click on a check box") << "Edit4"
                                                     << "checkbox"
                                                     << "h1>"
                                                     << "h1" << true;
    QTest::newRow("Edit5 by Tab") << "Edit5"
                                  << "tab"
                                  << "<<<"
                                  << "" << true;
    QTest::newRow("Edit5 by a press on a button") << "Edit5"
                                                  << "button"
                                                  << "<i"
                                                  << "i" << true;
  }
  void cleaningOnLeaving() {
    QFETCH(QString, left);
    QFETCH(QString, how);
    QFETCH(QString, tagName);
    QFETCH(QString, cleaned);
    QFETCH(bool, tagSwitch);
    TReplace& w = *window_;
    QLineEdit* field = left == "Edit3" ? w.Edit3 : left == "Edit4" ? w.Edit4 : w.Edit5;
    w.Edit3->setText(tagName);
    w.Edit4->setText("<a href>");
    w.Edit5->setText("<b>");
    w.CheckBox1->setChecked(false);
    field->setFocus();
    QCOMPARE(Focused(), static_cast<QWidget*>(field));
    if (how == "tab") {
      QTest::keyClick(field, Qt::Key_Tab);
    } else if (how == "backtab") {
      QTest::keyClick(field, Qt::Key_Backtab);
    } else if (how == "edit") {
      QTest::mouseClick(w.Edit2, Qt::LeftButton);
    } else if (how == "checkbox") {
      QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    } else {
      // Pressed and released off the button: it takes the focus but does not click.
      QTest::mousePress(w.dxButton3, Qt::LeftButton, {}, QPoint(5, 5));
      QCOMPARE(Focused(), static_cast<QWidget*>(w.dxButton3));
      QTest::mouseRelease(w.dxButton3, Qt::LeftButton, {}, QPoint(5, 100));
    }
    QVERIFY(Focused() != field);
    QCOMPARE(w.Edit3->text(), cleaned);
    QCOMPARE(w.CheckBox1->isChecked(), tagSwitch);
    // Only Edit3 is ever cleaned.
    QCOMPARE(w.Edit4->text(), QString("<a href>"));
    QCOMPARE(w.Edit5->text(), QString("<b>"));
  }

  // Fields other than Edit3, Edit4 and Edit5 clean nothing when left.
  void otherFieldsCleanNothing() {
    TReplace& w = *window_;
    w.Edit3->setText("<p>");
    for (QWidget* field : {static_cast<QWidget*>(w.Edit1), static_cast<QWidget*>(w.Edit2),
                           static_cast<QWidget*>(w.CheckBox1)}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_Tab);
    }
    QCOMPARE(w.Edit3->text(), QString("<p>"));
  }

  // Another window taking the focus leaves no field; coming back and tabbing on does.
  void windowSwitchLeavesNoField() {
    TReplace& w = *window_;
    w.Edit3->setText("<p>");
    w.Edit3->setFocus();
    QWidget other;
    other.setFocusPolicy(Qt::StrongFocus);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!w.Edit3->hasFocus());
    QCOMPARE(w.Edit3->text(), QString("<p>"));
    other.hide();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QTRY_COMPARE(Focused(), static_cast<QWidget*>(w.Edit3));
    QCOMPARE(w.Edit3->text(), QString("<p>"));

    // A box opened over the window does not leave the field either.
    WhenModal([](QWidget* box) { QTest::keyClick(box->focusWidget(), Qt::Key_Return); });
    w.Edit4->setFocus();  // leaves Edit3 (cleaned) before the name is set
    w.Edit3->setText("<q>");
    w.Edit2->setText(QChar(0xD800) + QString(".htm"));  // half a character: an error box
    w.dxButton2Click();
    QCOMPARE(w.Edit3->text(), QString("<q>"));
    QTRY_COMPARE(Focused(), static_cast<QWidget*>(w.Edit4));

    QTest::keyClick(w.Edit4, Qt::Key_Tab);
    QCOMPARE(w.Edit3->text(), QString("q"));
  }

  // A mouse click on "Vykonať " while Edit3 holds a bracketed name: the button takes
  // the focus first, so the run sees the bare name and the tag rule switched on.
  void clickOnRunCleansTagNameFirst() {
    TReplace& w = *window_;
    w.Edit2->setText(QString::fromUtf8("/tmp/web/index.htm"));
    w.Edit3->setText("<body>");
    w.CheckBox1->setChecked(false);
    w.Edit3->setFocus();
    QTest::mouseClick(w.dxButton2, Qt::LeftButton);
    QCOMPARE(runs_.size(), std::size_t{1});
    const Run& run = runs_[0];
    QCOMPARE(run.settings.tagName, std::string("body"));
    QVERIFY(run.settings.tagRule);
    QCOMPARE(run.fieldText, std::string("/tmp/web/index.htm"));
    QCOMPARE(run.nameList, w.Memo1);
    QCOMPARE(run.report, report_);
  }

  void runReadsEveryControl() {
    TReplace& w = *window_;
    w.Edit2->setText(QString::fromUtf8("\"/tmp/č.htm\" \"/tmp/b.htm\" "));
    w.Edit1->setText(QString::fromUtf8("lang=\"cs\" "));
    w.Edit4->setText(QString::fromUtf8(" Ďalej "));
    w.Edit5->setText(QString::fromUtf8("ďalej€"));
    w.CheckBox3->setChecked(false);
    QTest::mouseClick(w.CheckBox2, Qt::LeftButton);
    w.dxButton2->setFocus();
    QTest::keyClick(w.dxButton2, Qt::Key_Space);
    QCOMPARE(runs_.size(), std::size_t{1});
    const Run run = runs_[0];
    QCOMPARE(run.fieldText, std::string("\"/tmp/č.htm\" \"/tmp/b.htm\" "));
    QCOMPARE(run.settings.tagName, std::string("HTML"));
    QCOMPARE(run.settings.attributeText, std::string("lang=\"cs\" "));
    // The texts in Unicode: the run puts them into each file's encoding.
    QCOMPARE(run.settings.searchText, std::string(" Ďalej "));
    QCOMPARE(run.settings.replacementText, std::string("ďalej€"));
    QVERIFY(!run.settings.tagRule);
    QVERIFY(run.settings.spaceRule);
    QVERIFY(!run.settings.replaceRule);
    // A second run uses the same settings: the run changed no control.
    QTest::keyClick(w.dxButton2, Qt::Key_Return);
    QCOMPARE(runs_.size(), std::size_t{2});
    QCOMPARE(runs_[1].settings.searchText, run.settings.searchText);
  }

  // Through the window system, so that the second press counts as a double-click.
  // "Ukážka" runs as a preview, "Vykonať " for real; each takes the backups switch; both
  // new controls answer their accelerators (Alt+U, Alt+Z).
  void previewAndBackupsReachTheRun() {
    TReplace& w = *window_;
    w.Edit2->setText("a.htm");
    QVERIFY(!w.CheckBox4->isChecked());
    QTest::mouseClick(w.dxButton4, Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_Z, Qt::AltModifier);
    QTRY_VERIFY(w.CheckBox4->isChecked());  // an accelerator clicks a moment later
    QTest::mouseClick(w.dxButton2, Qt::LeftButton);
    QTest::keyClick(&w, Qt::Key_U, Qt::AltModifier);
    QTRY_COMPARE(runs_.size(), std::size_t{3});
    QVERIFY(runs_[0].how.preview && !runs_[0].how.keepBackups);
    QVERIFY(!runs_[1].how.preview && runs_[1].how.keepBackups);
    QVERIFY(runs_[2].how.preview && runs_[2].how.keepBackups);
    QCOMPARE(runs_[2].fieldText, std::string("a.htm"));
  }

  void doubleClickStartsOneRun() {
    TReplace& w = *window_;
    QWindow* screenWindow = w.windowHandle();
    const QPoint centre = w.dxButton2->geometry().center();
    QTest::mouseDClick(screenWindow, Qt::LeftButton, {}, centre);
    QCOMPARE(runs_.size(), std::size_t{1});
    QCOMPARE(Focused(), static_cast<QWidget*>(w.dxButton2));
    // Two clicks further apart are two runs.
    QTest::mouseClick(screenWindow, Qt::LeftButton, {}, centre);
    QTest::mouseClick(screenWindow, Qt::LeftButton, {}, centre);
    QCOMPARE(runs_.size(), std::size_t{3});
  }

  // While a run is on (its progress window lets the window's events through), "Vykonať "
  // starts no second one; after it, it does again.
  void noSecondRunWhileOneIsOn() {
    TReplace& w = *window_;
    int started = 0;
    w.SetRunAction([&](const std::string&, const ossel::RewriteSettings&, QListWidget&,
                       ossel::TSprava&, const ossel::WindowRun&) {
      ++started;
      w.dxButton2->click();
      QTest::mouseClick(w.dxButton2, Qt::LeftButton);
    });
    w.dxButton2->click();
    QCOMPARE(started, 1);
    w.dxButton2->click();
    QCOMPARE(started, 2);
  }

  // A text that Windows-1250 cannot hold is refused with an error box naming the field.
  // A file field that Windows-1250 cannot hold, and a text with half a character, are
  // refused before the run; a text with any whole character goes to the run in Unicode.
  void fieldTextsRefusedOrTaken_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("named");  // empty: the run takes the text
    const QString lone = QString::fromUtf8("a") + QChar(0xD800) + QString::fromUtf8("b");
    // Names are taken in any letters; only half a character has no bytes.
    QTest::newRow("file field") << "Edit2" << QString::fromUtf8("ać中b") << QString();
    QTest::newRow("file field, a tag character")
        << "Edit2" << QString::fromUtf8("a\U000E0041b") << QString();
    QTest::newRow("file field, half a character")
        << "Edit2" << lone << QString::fromUtf8("„Súbor / súbory“");
    QTest::newRow("tag name") << "Edit3" << QString::fromUtf8("ać中b") << QString();
    QTest::newRow("search text") << "Edit4" << QString::fromUtf8("ać中b") << QString();
    QTest::newRow("replacement, half a character")
        << "Edit5" << lone << QString::fromUtf8("„textom“");
    QTest::newRow("attribute, half a character")
        << "Edit1" << lone << QString::fromUtf8("„doplniť vlastnosť“");
  }
  void fieldTextsRefusedOrTaken() {
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, named);
    TReplace& w = *window_;
    Field(w, field)->setText(text);
    w.Edit2->setText(w.Edit2->text() + "x.htm");
    QString title, message;
    if (!named.isEmpty()) {
      WhenModal([&](QWidget* box) {
        auto* form = qobject_cast<ossel::ui::TMessageForm*>(box);
        if (form != nullptr) {
          title = form->windowTitle();
          message = form->MessageText()->Text();
        }
        QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, Qt::Key_Return);
      });
    }
    // By the keyboard: clicks of one row after another would make a double click.
    w.dxButton2->setFocus();
    QTest::keyClick(w.dxButton2, Qt::Key_Space);
    if (named.isEmpty()) {
      QCOMPARE(runs_.size(), std::size_t{1});
      const std::string utf8 = text.toStdString();
      const ossel::RewriteSettings& s = runs_[0].settings;
      QVERIFY(s.tagName == utf8 || s.searchText == utf8 || runs_[0].fieldText == utf8 + "x.htm");
      return;
    }
    QVERIFY(runs_.empty());
    QCOMPARE(title, QString("Chyba"));
    QVERIFY2(message.contains(named), qPrintable(message));
  }

  void chooserSettings() {
    TReplace& w = *window_;
    QVERIFY(w.OpenDialog1 == nullptr);
    WhenModal([&](ossel::TOpenDialog* shown) {
      QCOMPARE(shown, w.OpenDialog1);
      ossel::TOpenDialog& chooser = *shown;
      QCOMPARE(chooser.fileMode(), QFileDialog::ExistingFiles);
      QCOMPARE(chooser.nameFilters(), QStringList{QString::fromUtf8("HTML súbory (*.htm *.html)")});
      QVERIFY(chooser.testOption(QFileDialog::HideNameFilterDetails));
      QVERIFY(chooser.testOption(QFileDialog::DontUseNativeDialog));
      QCOMPARE(chooser.defaultSuffix(), QString());
      auto* types = chooser.findChild<QComboBox*>("fileTypeCombo");
      QVERIFY(types != nullptr);
      QCOMPARE(types->currentText(), QString::fromUtf8("HTML súbory"));
      chooser.reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
  }

  void chooserCancelKeepsField() {
    TReplace& w = *window_;
    w.Edit2->setText("typed by hand.htm");
    bool shown = false;
    WhenModal([&](QWidget* box) {
      shown = box == w.OpenDialog1;
      w.OpenDialog1->reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QVERIFY(shown);
    QCOMPARE(w.Edit2->text(), QString("typed by hand.htm"));
  }

  // Confirming replaces the field's text, also for one file (written without quotes);
  // several come quoted, each followed by one blank; names of missing files are taken.
  // The next use offers the first file of this choice.
  void chooserConfirm_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("offered");
    QTest::newRow("one file with blanks") << "my page.htm"
                                          << "@/my page.htm"
                                          << "my page.htm";
    QTest::newRow("three files") << "\"b.html\" \"a.htm\" \"c.htm\""
                                 << "\"@/b.html\" \"@/a.htm\" \"@/c.htm\" "
                                 << "b.html";
    QTest::newRow("a missing file") << "missing.htm"
                                    << "@/missing.htm"
                                    << "missing.htm";
  }
  void chooserConfirm() {
    QFETCH(QString, typed);
    QFETCH(QString, field);
    QFETCH(QString, offered);
    const QDir dir = NewFolder();
    for (const char* name : {"my page.htm", "a.htm", "b.html", "c.htm"}) {
      Create(dir.filePath(name));
    }
    TReplace& w = *window_;
    w.Edit2->setText("old text");
    auto choose = [&w, &dir](const QString& names) {
      WhenModal([&w, &dir, names](QWidget*) {
        w.OpenDialog1->setDirectory(dir.path());
        w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit")->setText(names);
        w.OpenDialog1->accept();
      });
      QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    };
    choose(typed);
    QString expected = field;
    expected.replace("@", dir.path());
    QCOMPARE(w.Edit2->text(), expected);

    QString offeredName, offeredFolder;
    WhenModal([&](QWidget*) {
      offeredName = w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit")->text();
      offeredFolder = w.OpenDialog1->directory().absolutePath();
      w.OpenDialog1->reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(offeredName, offered);
    QCOMPARE(offeredFolder, QDir(dir.path()).absolutePath());
    QCOMPARE(w.Edit2->text(), expected);
  }

  // A first file in a folder that is not there (removed since, or typed as a missing
  // file of a missing folder) is offered so that confirming takes that same file.
  void chooserOffersFileOfMissingFolder_data() {
    QTest::addColumn<bool>("existedFirst");
    QTest::newRow("folder removed since") << true;
    QTest::newRow("folder never there") << false;
  }
  void chooserOffersFileOfMissingFolder() {
    QFETCH(bool, existedFirst);
    const QDir dir = NewFolder();
    const QString chosen = dir.filePath("stick/pages/page.htm");
    if (existedFirst) {
      QVERIFY(dir.mkpath("stick/pages"));
      Create(chosen);
    }
    // The chooser shows another folder, beside the missing one.
    QVERIFY(dir.mkdir("here"));
    TReplace& w = *window_;
    WhenModal([&w, &dir, chosen](QWidget*) {
      w.OpenDialog1->setDirectory(dir.filePath("here"));
      auto* name = w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
      name->setFocus();
      QTest::keyClicks(name, chosen);
      ReturnUntilClosed(w.OpenDialog1, name, chosen);
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(w.Edit2->text(), chosen);
    if (existedFirst) QVERIFY(QDir(dir.filePath("stick")).removeRecursively());

    w.Edit2->setText("kept");
    QString offered;
    bool openLit = false;
    WhenModal([&](QWidget*) {
      auto* name = w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
      // The name as the chooser takes it: within the folder it shows, unless absolute.
      offered = w.OpenDialog1->directory().absoluteFilePath(name->text());
      auto* open =
          w.OpenDialog1->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
      openLit = open->isEnabled();
      QTest::mouseClick(open, Qt::LeftButton);
      if (w.OpenDialog1->isVisible()) w.OpenDialog1->reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(offered, chosen);
    QVERIFY(openLit);
    QCOMPARE(w.Edit2->text(), chosen);
  }

  // A closed chooser leaves nothing behind that could watch or read the chosen files
  // (Qt's dialog re-reads them whenever their folder changes); the next one opens where
  // the last was moved to, in its folder.
  void chooserGoneOnceClosed() {
    const QDir dir = NewFolder();
    for (const char* name : {"a.htm", "b.htm", "c.htm"}) Create(dir.filePath(name));
    TReplace& w = *window_;
    QPoint movedTo;
    WhenModal([&](ossel::TOpenDialog* chooser) {
      chooser->setDirectory(dir.path());
      auto* list = chooser->findChild<QListView*>("listView");
      QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 3);
      list->selectAll();
      movedTo = chooser->pos() + QPoint(30, 20);
      chooser->move(movedTo);
      chooser->accept();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QVERIFY(w.Edit2->text().contains(dir.filePath("b.htm")));
    QVERIFY(w.OpenDialog1 == nullptr);
    QVERIFY(w.findChildren<QFileDialog*>().isEmpty());
    QVERIFY(w.findChildren<QFileSystemModel*>().isEmpty());

    QPoint shownAt;
    QString shownFolder;
    WhenModal([&](ossel::TOpenDialog* chooser) {
      shownAt = chooser->pos();
      shownFolder = chooser->directory().absolutePath();
      chooser->reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(shownAt, movedTo);
    QCOMPARE(shownFolder, QDir(dir.path()).absolutePath());
    QVERIFY(w.findChildren<QFileSystemModel*>().isEmpty());
  }

  // "Otvoriť" with nothing named chooses the folder shown.
  void chooserTakesTheFolderShown() {
    const QDir dir = NewFolder();
    Create(dir.filePath("a.htm"));
    TReplace& w = *window_;
    w.Edit2->setText("old text");
    bool openLit = false;
    WhenModal([&](ossel::TOpenDialog* chooser) {
      chooser->setDirectory(dir.path());
      auto* name = chooser->findChild<QLineEdit*>("fileNameEdit");
      name->clear();
      auto* open =
          chooser->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Open);
      openLit = open->isEnabled();
      QTest::mouseClick(open, Qt::LeftButton);
      if (chooser->isVisible()) chooser->reject();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QVERIFY(openLit);
    QCOMPARE(w.Edit2->text(), QDir(dir.path()).absolutePath());
  }

  // Typing a name into the chooser opens its completion list; Enter takes the name and
  // closes the chooser, and no list is left open to eat the window's next click.
  void chooserTypedNameAndEnter() {
    const QDir dir = NewFolder();
    Create(dir.filePath("page.htm"));
    TReplace& w = *window_;
    bool listShown = false;
    WhenModal([&](QWidget*) {
      w.OpenDialog1->setDirectory(dir.path());
      auto* name = w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit");
      auto* list = w.OpenDialog1->findChild<QListView*>("listView");
      QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 1);  // the folder is read
      name->setFocus();
      QTest::keyClicks(name, "page.htm");
      QWidget* completion = QApplication::activePopupWidget();
      listShown = completion != nullptr;
      QTest::keyClick(completion != nullptr ? completion : name, Qt::Key_Return);
      // A list that opened only after the look above passed over that Return.
      ReturnUntilClosed(w.OpenDialog1, name, "page.htm");
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QVERIFY(listShown);
    QCOMPARE(w.Edit2->text(), dir.filePath("page.htm"));
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
  }

  // Chosen names of any letters fill the field as they are, and the run gets their bytes.
  void chooserNamesOfAnyLetters() {
    TReplace& w = *window_;
    const QDir dir = NewFolder();
    WhenModal([&](QWidget*) {
      w.OpenDialog1->setDirectory(dir.path());
      w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit")
          ->setText(QString::fromUtf8("\"ok.htm\" \"\u4E2D\U0001F600.htm\""));
      w.OpenDialog1->accept();
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    const QString field = "\"" + dir.filePath("ok.htm") + "\" \"" +
                          dir.filePath(QString::fromUtf8("\u4E2D\U0001F600.htm")) + "\" ";
    QCOMPARE(w.Edit2->text(), field);
    QTest::mouseClick(w.dxButton2, Qt::LeftButton);
    QCOMPARE(runs_.size(), std::size_t{1});
    QCOMPARE(runs_[0].fieldText, field.toStdString());
  }

  // The chooser's room: the folder and the names, each with one zero after it.
  void chooserRoom_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("fits");
    const QString folder = "/d";
    const QString longest = "/d/" + QString(65515, 'x');  // 65,518 + one zero
    QTest::newRow("one file, room full") << folder << QStringList{longest} << true;
    QTest::newRow("one file, one too long") << folder << QStringList{longest + "x"} << false;
    // Several: "/d" + zero, then each name within it + zero.
    const QString a = "/d/" + QString(32757, 'a');
    const QString b = "/d/" + QString(32757, 'b');
    QTest::newRow("two files, room full") << folder << QStringList{a, b} << true;  // 3+32758+32758
    QTest::newRow("two files, one too long") << folder << QStringList{a, b + "b"} << false;
    QTest::newRow("a name outside the folder counts whole")
        << folder << QStringList{a, "/e/" + QString(32755, 'b')} << false;
    QTest::newRow("the same name within the folder fits")
        << folder << QStringList{a, "/d/" + QString(32755, 'b')} << true;
  }
  void chooserRoom() {
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(bool, fits);
    QCOMPARE(ossel::TOpenDialog::FitsRoom(folder, files), fits);
  }

  // A selection longer than the room ends the chooser as if cancelled; a shorter one
  // of the same files is taken.
  void chooserSelectionTooLong_data() {
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("taken");
    QTest::newRow("300 long names") << 300 << false;
    QTest::newRow("200 long names") << 200 << true;
  }
  void chooserSelectionTooLong() {
    QFETCH(int, files);
    QFETCH(bool, taken);
    const QDir dir = NewFolder();
    for (int i = 0; i < files; ++i) {
      Create(dir.filePath(QString("%1%2.htm").arg(i, 3, 10, QChar('0')).arg(QString(240, 'n'))));
    }
    TReplace& w = *window_;
    w.Edit2->setText("kept.htm");
    int selected = 0;
    WhenModal([&](QWidget*) {
      w.OpenDialog1->setDirectory(dir.path());
      // The chooser reads the folder in the background: select until all are there.
      auto* list = w.OpenDialog1->findChild<QListView*>("listView");
      QElapsedTimer waited;
      waited.start();
      do {
        QTest::qWait(20);
        list->selectAll();
        selected = static_cast<int>(w.OpenDialog1->selectedFiles().size());
      } while (selected < files && waited.elapsed() < 20000);
      w.OpenDialog1->accept();
      if (w.OpenDialog1->isVisible()) w.OpenDialog1->reject();  // never left hanging
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(selected, files);
    if (taken) {
      // The whole list, longer than a Qt line edit holds by default: each name quoted,
      // with one blank after it.
      const qsizetype quoted = dir.path().size() + 1 + 3 + 240 + 4 + 3;
      QCOMPARE(w.Edit2->text().size(), files * quoted);
      QVERIFY(w.Edit2->text().endsWith(QString(240, 'n') + ".htm\" "));
    } else {
      QCOMPARE(w.Edit2->text(), QString("kept.htm"));
    }
  }

  // "Otvoriť" takes a name of a missing file as the name field's Enter does, also when
  // the chooser opens offering a first file that has gone since.
  void chooserOpenButtonTakesMissingNames_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("a missing name") << "missing.html" << true;
    QTest::newRow("missing names") << "\"gone.htm\" \"page.htm\"" << true;
    QTest::newRow("an existing name") << "page.htm" << true;
  }
  void chooserOpenButtonTakesMissingNames() {
    QFETCH(QString, typed);
    QFETCH(bool, enabled);
    const QDir dir = NewFolder();
    Create(dir.filePath("page.htm"));
    Create(dir.filePath("first.htm"));
    TReplace& w = *window_;
    auto openButton = [&w] {
      return w.OpenDialog1->findChild<QDialogButtonBox*>("buttonBox")
          ->button(QDialogButtonBox::Open);
    };
    auto nameEdit = [&w] { return w.OpenDialog1->findChild<QLineEdit*>("fileNameEdit"); };
    // A first choice, whose file then goes.
    WhenModal([&](QWidget*) {
      w.OpenDialog1->setDirectory(dir.path());
      nameEdit()->setText("first.htm");
      QTest::mouseClick(openButton(), Qt::LeftButton);
    });
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QCOMPARE(w.Edit2->text(), dir.filePath("first.htm"));
    QVERIFY(QFile::remove(dir.filePath("first.htm")));

    bool offeredEnabled = false;
    bool typedEnabled = !enabled;
    WhenModal([&](QWidget*) {
      QCOMPARE(nameEdit()->text(), QString("first.htm"));
      offeredEnabled = openButton()->isEnabled();
      auto* list = w.OpenDialog1->findChild<QListView*>("listView");
      QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 1);  // the folder is read
      nameEdit()->clear();
      // Typed as a user types: into the focused field of the active chooser.
      w.OpenDialog1->activateWindow();
      nameEdit()->setFocus();
      QTRY_VERIFY(nameEdit()->hasFocus());
      QTest::keyClicks(nameEdit(), typed);
      QTest::qWait(50);
      // A completion list opened by the typing would take the click meant for the button.
      if (QWidget* completion = QApplication::activePopupWidget()) completion->close();
      typedEnabled = openButton()->isEnabled();
      QTest::mouseClick(openButton(), Qt::LeftButton);
      if (w.OpenDialog1->isVisible()) w.OpenDialog1->reject();
    });
    w.Edit2->setText("kept");
    QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    QVERIFY(offeredEnabled);
    QCOMPARE(typedEnabled, enabled);
    if (!enabled) {
      QCOMPARE(w.Edit2->text(), QString("kept"));
    } else if (typed.startsWith('"')) {
      QCOMPARE(w.Edit2->text(),
               "\"" + dir.filePath("gone.htm") + "\" \"" + dir.filePath("page.htm") + "\" ");
    } else {
      QCOMPARE(w.Edit2->text(), dir.filePath(typed));
    }
  }

  // Files dropped on the window or on one of its fields fill the file field as the
  // chooser does; anything else is refused and the field keeps its text.
  void dropFillsTheField_data() {
    QTest::addColumn<QStringList>("dropped");  // "@" is the folder; "http..." as it stands
    QTest::addColumn<QString>("target");       // "window" or an edit's name
    QTest::addColumn<QString>("field");        // the field after the drop
    QTest::newRow("one file on the window") << QStringList{"@/my page.htm"} << "window"
                                            << "@/my page.htm";
    QTest::newRow("three files on the file field")
        << QStringList{"@/b.html", "@/a.htm", "@/my page.htm"} << "Edit2"
        << "\"@/b.html\" \"@/a.htm\" \"@/my page.htm\" ";
    QTest::newRow("on the search field") << QStringList{"@/a.htm"} << "Edit4"
                                         << "@/a.htm";
    QTest::newRow("a file and a folder") << QStringList{"@/a.htm", "@"} << "window"
                                         << "\"@/a.htm\" \"@\" ";
    QTest::newRow("a web address") << QStringList{"https://example.org/a.htm"} << "window"
                                   << "kept";
    QTest::newRow("more than the room") << QStringList{"@/long*300"} << "window"
                                        << "kept";
  }
  void dropFillsTheField() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, target);
    QFETCH(QString, field);
    const QDir dir = NewFolder();
    for (const char* name : {"my page.htm", "a.htm", "b.html"}) Create(dir.filePath(name));
    QList<QUrl> urls;
    for (const QString& name : dropped) {
      if (name == "@/long*300") {
        for (int i = 0; i < 300; ++i) {
          const QString path = dir.filePath(QString("%1%2.htm").arg(i).arg(QString(240, 'n')));
          Create(path);
          urls << QUrl::fromLocalFile(path);
        }
      } else if (name.startsWith("http")) {
        urls << QUrl(name);
      } else {
        urls << QUrl::fromLocalFile(QString(name).replace("@", dir.path()));
      }
    }
    TReplace& w = *window_;
    QVERIFY(w.acceptDrops());
    w.Edit2->setText("kept");
    w.Edit4->setText("");
    QWidget* on = target == "window" ? static_cast<QWidget*>(&w) : Field(w, target);
    QMimeData data;
    data.setUrls(urls);
    data.setText("file:///as/text");  // file managers offer the addresses as text too
    const QPoint at = on->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &enter);
    const bool refused = field == "kept" && !dropped.front().startsWith("@/long");
    QCOMPARE(enter.isAccepted(), !refused);
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(on, &drop);
    QCOMPARE(w.Edit2->text(), QString(field).replace("@", dir.path()));
    QCOMPARE(w.Edit4->text(), QString());  // no address went into the field dropped on
    QVERIFY(runs_.empty());
  }

  // Whatever names are picked or dropped, the field's text splits back into exactly them
  // when the run takes it: one name or many, quotes, blanks, "&" and any letters.
  void pickedNamesSplitBack_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<bool>("chooser");  // picked in the chooser, else dropped
    const QStringList awkward = {QString::fromUtf8("my \"x\" file.htm"),
                                 "a\"b.htm",
                                 "\"\".htm",
                                 "  lead.htm",
                                 "Tom & Jerry.htm",
                                 QString::fromUtf8("Привет \"мир\".html")};
    for (const QString& name : awkward) {
      QTest::newRow(qPrintable("picked: " + name)) << QStringList{name} << true;
      QTest::newRow(qPrintable("dropped: " + name)) << QStringList{name} << false;
    }
    QTest::newRow("all dropped") << awkward << false;
  }
  void pickedNamesSplitBack() {
    QFETCH(QStringList, names);
    QFETCH(bool, chooser);
    const QDir dir = NewFolder();
    std::vector<std::string> expected;
    QList<QUrl> urls;
    for (const QString& name : names) {
      Create(dir.filePath(name));
      expected.push_back(QFile::encodeName(dir.filePath(name)).toStdString());
      urls << QUrl::fromLocalFile(dir.filePath(name));
    }
    TReplace& w = *window_;
    if (chooser) {
      WhenModal([&](QWidget*) {
        w.OpenDialog1->setDirectory(dir.path());
        auto* list = w.OpenDialog1->findChild<QListView*>("listView");
        QTRY_COMPARE(list->model()->rowCount(list->rootIndex()), 1);  // the folder is read
        // Picked in the list, as a click picks it.
        const QModelIndex file = list->model()->index(0, 0, list->rootIndex());
        list->setCurrentIndex(file);
        list->selectionModel()->select(
            file, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        w.OpenDialog1->accept();
        if (w.OpenDialog1->isVisible()) w.OpenDialog1->reject();
      });
      QTest::mouseClick(w.dxButton1, Qt::LeftButton);
    } else {
      QMimeData data;
      data.setUrls(urls);
      const QPoint at = w.rect().center();
      QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&w, &enter);
      QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(&w, &drop);
    }
    w.dxButton2->setFocus();
    QTest::keyClick(w.dxButton2, Qt::Key_Space);
    QCOMPARE(runs_.size(), std::size_t{1});
    QCOMPARE(ossel::SplitFileListText(runs_[0].fieldText), expected);
    // A single name without a quote stays as it is.
    if (names.size() == 1 && !names.front().contains('"')) {
      QCOMPARE(w.Edit2->text(), dir.filePath(names.front()));
    }
  }

  void aboutButtonShowsAboutWindow() {
    TReplace& w = *window_;
    QWidget* shown = nullptr;
    WhenModal([&](QWidget* box) {
      shown = box;
      QTest::keyClick(box, Qt::Key_Escape);
    });
    QTest::mouseClick(w.dxButton3, Qt::LeftButton);
    QCOMPARE(shown, static_cast<QWidget*>(about_));
    QVERIFY(!about_->isVisible());
    QVERIFY(runs_.empty());
    QTRY_VERIFY(w.isActiveWindow());
  }

 private:
  // A new folder for one chooser test. The folders stay until the tests end: a new
  // file dialog starts in the folder the last one visited, and Qt's dialog does not
  // recover when that folder has gone.
  QDir NewFolder() {
    const QString name = QString::number(++folderCount_);
    const QString path = QString::fromStdString(folders_.Path(name.toStdString()));
    QDir().mkdir(path);
    return QDir(path);
  }

  ossel::testsupport::TempFolder folders_;
  int folderCount_ = 0;
  TReplace* window_ = nullptr;
  ossel::TSprava* report_ = nullptr;
  ossel::TOPrograme* about_ = nullptr;
  std::vector<Run> runs_;
};

QTEST_MAIN(ReplaceTest)
#include "Replace_test.moc"
