// Localized message boxes: the language choice, the caption and title
// tables, and the results of the two shortcuts.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <string>

#include "WhenModal.h"
#include "helpers/OsselDialogs.h"
#include "ui/MessageDialog.h"
#include "ui/PushButton.h"
#include "ui/TextCodec.h"

using namespace ossel;

namespace {

// What a shown dialog held.
struct Seen {
  QString title;
  QStringList captions;
  // Filled in step with captions, so one index means the same button in both.
  std::vector<QRect> geometries;
  QString message;
  bool icon = false;
};

// Copies everything out while the dialog is on screen. The tests compare the copy after the call
// has returned, when the dialog can no longer be relied on to exist.
Seen Look(const ossel::ui::TMessageForm* d) {
  Seen s;
  s.title = d->windowTitle();
  for (const ossel::ui::TdxButton* b : d->Buttons()) {
    s.captions << b->Caption();
    s.geometries.push_back(b->geometry());
  }
  s.message = d->MessageText()->Text();
  // Only the presence of an icon is kept, not which one it is.
  s.icon = d->Icon() != nullptr;
  return s;
}

QStringList U(std::initializer_list<const char*> utf8) {
  QStringList out;
  for (const char* s : utf8) {
    out << QString::fromUtf8(s);
  }
  return out;
}

}  // namespace

// The tests share the global DialogLanguage, which each sets before it opens a box and cleanup
// puts back. The box blocks its caller, so each test first hands WhenModal a callback that records
// the dialog with Look and then ends it; the checks follow once the call has returned.
class OsselDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  // Has to stay the first slot. QtTest runs slots in the order of declaration, and after the first
  // one cleanup has assigned the language, so a later place would test cleanup's value instead of
  // the program's own.
  void startsInSlovak();
  void cleanup() { DialogLanguage = "SKY"; }
  void languageChoice_data();
  void languageChoice();
  void allElevenCaptions_data();
  void allElevenCaptions();
  void customTypeIsRelabelled();
  void shortcuts_data();
  void shortcuts();
  void shortcutTitles_data();
  void shortcutTitles();
};

void OsselDialogsTest::startsInSlovak() { QCOMPARE(QString::fromStdString(DialogLanguage), "SKY"); }

// The rows pin down three rules: a code that begins with SK is Slovak whatever follows, Czech
// needs exactly CSY, and everything else is English. Case and a leading space count, so "sky" and
// " SK" are English, as is "CSYX".
void OsselDialogsTest::languageChoice_data() {
  QTest::addColumn<QByteArray>("code");
  QTest::addColumn<int>("lang");
  // The enum values travel as int, a type QtTest can already store and print.
  const int sk = int(DialogLang::Slovak);
  const int cz = int(DialogLang::Czech);
  const int en = int(DialogLang::English);
  QTest::newRow("SKY") << QByteArray("SKY") << sk;
  QTest::newRow("SK") << QByteArray("SK") << sk;
  QTest::newRow("SKxyz") << QByteArray("SKxyz") << sk;
  QTest::newRow("S") << QByteArray("S") << en;
  QTest::newRow("sky") << QByteArray("sky") << en;
  QTest::newRow("Sky") << QByteArray("Sky") << en;
  QTest::newRow("CSY") << QByteArray("CSY") << cz;
  QTest::newRow("csy") << QByteArray("csy") << en;
  QTest::newRow("CS") << QByteArray("CS") << en;
  QTest::newRow("CSYX") << QByteArray("CSYX") << en;
  QTest::newRow("empty") << QByteArray("") << en;
  QTest::newRow("ENU") << QByteArray("ENU") << en;
  QTest::newRow("DEU") << QByteArray("DEU") << en;
  QTest::newRow(" SK") << QByteArray(" SK") << en;
}

void OsselDialogsTest::languageChoice() {
  QFETCH(QByteArray, code);
  QFETCH(int, lang);
  QCOMPARE(int(LanguageOf(code.toStdString())), lang);
  // The boxes follow the code: the error title tells the language.
  DialogLanguage = code.toStdString();
  Seen seen;
  WhenModal([&](ossel::ui::TMessageForm* d) {
    seen = Look(d);
    QTest::keyClick(d, Qt::Key_Escape);
  });
  QVERIFY(ShowError("x"));
  // The title only tells English from the other two, since Slovak and Czech share "Chyba". Those
  // two are kept apart by the LanguageOf check above.
  QCOMPARE(seen.title, lang == int(DialogLang::English) ? "Error" : "Chyba");
}

// Each list has eleven captions, one for each of the eleven bits set in 0x7FF, in the order in
// which Buttons() returns them. The & marks are part of the comparison.
void OsselDialogsTest::allElevenCaptions_data() {
  QTest::addColumn<QByteArray>("code");
  QTest::addColumn<QStringList>("captions");
  QTest::newRow("Slovak") << QByteArray("SKY")
                          << U({"Án&o", "&Nie", "OK", "&Storno", "&Prerušiť", "&Znovu",
                                "&Ignorovať", "&Všetko", "Ni&e všetkým", "Áno &všetkým", "&Help"});
  QTest::newRow("Czech") << QByteArray("CSY")
                         << U({"An&o", "&Ne", "OK", "&Storno", "&Přerušit", "&Znovu", "&Ignorovat",
                               "&Všechno", "&Ne všem", "Ano &všem", "&Help"});
  QTest::newRow("English") << QByteArray("ENU")
                           << U({"&Yes", "&No", "OK", "&Cancel", "&Abort", "&Retry", "&Ignore",
                                 "&All", "No to a&ll", "Yes to &all", "&Help"});
}

void OsselDialogsTest::allElevenCaptions() {
  QFETCH(QByteArray, code);
  QFETCH(QStringList, captions);
  DialogLanguage = code.toStdString();
  // The buttons keep the places the platform captions gave them.
  const auto platform =
      ossel::ui::CreateMessageDialog(QStringLiteral("Which?"), ossel::ui::kMtConfirmation, 0x7FF);
  Seen seen;
  WhenModal([&](ossel::ui::TMessageForm* d) {
    seen = Look(d);
    // Closing the box without choosing a button is what makes the result 2 below.
    d->close();
  });
  // The title is passed as UTF-8 bytes in a std::string and must come back as the same text, so it
  // is decoded with fromUtf8 for the comparison.
  const std::string title = "Otázka";
  QCOMPARE(MessageDialogLocalized("Which?", title, ossel::ui::kMtConfirmation, 0x7FF), 2);
  QCOMPARE(seen.captions, captions);
  QCOMPARE(seen.title, QString::fromUtf8("Otázka"));
  QCOMPARE(seen.message, "Which?");
  // Must come before the loop, which uses the count of one list to index the other. A mismatch
  // leaves the function here.
  QCOMPARE(seen.geometries.size(), platform->Buttons().size());
  for (std::size_t i = 0; i < seen.geometries.size(); ++i) {
    QCOMPARE(seen.geometries[i], platform->Buttons()[i]->geometry());
  }
}

void OsselDialogsTest::customTypeIsRelabelled() {
  DialogLanguage = "CSY";
  Seen seen;
  WhenModal([&](ossel::ui::TMessageForm* d) {
    seen = Look(d);
    // Nothing in the test picks a button: Return goes to the one that has the focus when the box
    // opens, and that one must give the 6 expected below.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  });
  QCOMPARE(
      MessageDialogLocalized("?", "", ossel::ui::kMtCustom, ossel::ui::kMbYes | ossel::ui::kMbNo),
      6);
  QCOMPARE(seen.captions, U({"An&o", "&Ne"}));
  QVERIFY(!seen.icon);
  QCOMPARE(seen.title, QString());  // an empty title replaces the type's too
}

// Two shortcuts with five ways to end the box make ten rows. Only the close box gives false; Esc
// counts as agreement, the same as pressing OK.
void OsselDialogsTest::shortcuts_data() {
  QTest::addColumn<bool>("error");
  QTest::addColumn<QString>("action");
  QTest::addColumn<bool>("result");
  for (bool error : {false, true}) {
    const char* name = error ? "ShowError" : "ShowInformation";
    // The row name is formatted as with printf, and a string literal streamed into a row is stored
    // as a QString, which fits the type of the action column.
    QTest::addRow("%s Enter", name) << error << "Enter" << true;
    QTest::addRow("%s Esc", name) << error << "Esc" << true;
    QTest::addRow("%s click", name) << error << "click" << true;
    QTest::addRow("%s Space", name) << error << "Space" << true;
    QTest::addRow("%s close box", name) << error << "close" << false;
  }
}

void OsselDialogsTest::shortcuts() {
  QFETCH(bool, error);
  QFETCH(QString, action);
  QFETCH(bool, result);
  // The accented letter and the backslash check that the text reaches the box unchanged.
  const std::string message = "Súbor C:\\x.htm neexistuje.";
  Seen seen;
  WhenModal([&](ossel::ui::TMessageForm* d) {
    seen = Look(d);
    // Asked for inside the callback, because the box has the focus only while it is shown.
    QWidget* focus = QApplication::focusWidget();
    if (action == "Enter") {
      QTest::keyClick(focus, Qt::Key_Return);
    } else if (action == "Esc") {
      QTest::keyClick(focus, Qt::Key_Escape);
    } else if (action == "Space") {
      QTest::keyClick(focus, Qt::Key_Space);
    } else if (action == "click") {
      // The front button is the only one, as the captions check below confirms.
      QTest::mouseClick(d->Buttons().front(), Qt::LeftButton);
    } else {
      d->close();
    }
  });
  const bool got = error ? ShowError(message) : ShowInformation(message);
  QCOMPARE(got, result);
  QCOMPARE(seen.captions, QStringList{"OK"});
  QCOMPARE(seen.message, QString::fromUtf8("Súbor C:\\x.htm neexistuje."));
  QVERIFY(seen.icon);
  QVERIFY(QApplication::activeModalWidget() == nullptr);  // the box is gone
}

// Slovak and Czech expect the same titles here, and an empty code stands for the English ones.
void OsselDialogsTest::shortcutTitles_data() {
  QTest::addColumn<QByteArray>("code");
  QTest::addColumn<QString>("information");
  QTest::addColumn<QString>("error");
  QTest::newRow("Slovak") << QByteArray("SKY") << QString::fromUtf8("Správa") << "Chyba";
  QTest::newRow("Czech") << QByteArray("CSY") << QString::fromUtf8("Správa") << "Chyba";
  QTest::newRow("English") << QByteArray("") << "Message"
                           << "Error";
}

void OsselDialogsTest::shortcutTitles() {
  QFETCH(QByteArray, code);
  QFETCH(QString, information);
  QFETCH(QString, error);
  DialogLanguage = code.toStdString();
  for (bool isError : {false, true}) {
    // A new record for each pass, so the title of the first box can't satisfy the check of the
    // second.
    Seen seen;
    int type = -1;
    WhenModal([&](ossel::ui::TMessageForm* d) {
      seen = Look(d);
      type = d->DialogType();
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QVERIFY(isError ? ShowError("m") : ShowInformation("m"));
    QCOMPARE(seen.title, isError ? error : information);
    QCOMPARE(type, isError ? ossel::ui::kMtError : ossel::ui::kMtInformation);
  }
}

QTEST_MAIN(OsselDialogsTest)
#include "OsselDialogs_test.moc"
