// The standard message dialog: buttons, keys, icons, titles, the message.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QtTest>

#include <functional>

#include "WhenModal.h"
#include "ui/MessageDialog.h"
#include "ui/PushButton.h"

using namespace ossel;

namespace {

// Captions in the order of Buttons(), with their ampersands kept, so a test sees the accelerator
// marks too.
QStringList Captions(const ossel::ui::TMessageForm& dialog) {
  QStringList out;
  for (const ossel::ui::TdxButton* b : dialog.Buttons()) {
    out << b->Caption();
  }
  return out;
}

// The image starts with undefined pixels, so it is filled first; otherwise places the widget does
// not paint could differ between two renderings.
QImage Render(QWidget* w) {
  QImage image(w->size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  w->render(&image);
  return image;
}

}  // namespace

// Qt Test runs a slot once for each row that the slot of the same name with _data adds. The
// dialogs are made anew for each row, so rows do not affect each other.
class MessageDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void buttonRow_data();
  void buttonRow();
  void results_data();
  void results();
  void helpDoesNotClose();
  void iconAndTitle_data();
  void iconAndTitle();
  void accelerators_data();
  void accelerators();
  void underlineUnderTheMarkedLetter();
  void wrapsWithinHalfTheScreen();
  void centredOnScreen();
};

// Expected buttons follow a fixed order, whatever order the set is written in. The default is OK
// if present, else Yes, else Retry. The cancel button is Cancel, else No, else OK; Abort Retry
// Ignore has none. With all eleven, OK and Cancel win over Yes and No.
void MessageDialogTest::buttonRow_data() {
  QTest::addColumn<unsigned>("set");
  QTest::addColumn<QStringList>("captions");
  QTest::addColumn<QList<int>>("results");
  QTest::addColumn<QString>("defaultCaption");
  QTest::addColumn<QString>("cancelCaption");
  QTest::newRow("OK") << ossel::ui::kMbOK << QStringList{"OK"} << QList<int>{1} << "OK"
                      << "OK";
  QTest::newRow("Yes No") << (ossel::ui::kMbYes | ossel::ui::kMbNo) << QStringList{"&Yes", "&No"}
                          << QList<int>{6, 7} << "&Yes"
                          << "&No";
  QTest::newRow("Cancel before OK in the set")
      << (ossel::ui::kMbCancel | ossel::ui::kMbOK) << QStringList{"OK", "Cancel"}
      << QList<int>{1, 2} << "OK"
      << "Cancel";
  QTest::newRow("Yes No Cancel") << (ossel::ui::kMbYes | ossel::ui::kMbNo | ossel::ui::kMbCancel)
                                 << QStringList{"&Yes", "&No", "Cancel"} << QList<int>{6, 7, 2}
                                 << "&Yes"
                                 << "Cancel";
  QTest::newRow("Abort Retry Ignore")
      << (ossel::ui::kMbAbort | ossel::ui::kMbRetry | ossel::ui::kMbIgnore)
      << QStringList{"&Abort", "&Retry", "&Ignore"} << QList<int>{3, 4, 5} << "&Retry"
      << "";
  // 0x7FF has its lowest eleven bits set, one for each button. Help comes last and has result 0,
  // which is no result to close the dialog with.
  QTest::newRow("all eleven") << 0x7FFu
                              << QStringList{"&Yes",       "&No",         "OK",      "Cancel",
                                             "&Abort",     "&Retry",      "&Ignore", "&All",
                                             "N&o to All", "Yes to &All", "&Help"}
                              << QList<int>{6, 7, 1, 2, 3, 4, 5, 8, 9, 10, 0} << "OK"
                              << "Cancel";
  QTest::newRow("bits above Help ignored")
      << (ossel::ui::kMbHelp | 0xF000u) << QStringList{"&Help"} << QList<int>{0} << ""
      << "";
  QTest::newRow("no buttons") << 0u << QStringList{} << QList<int>{} << ""
                              << "";
}

// The dialog is never shown here, so its geometry has to be final when CreateMessageDialog
// returns.
void MessageDialogTest::buttonRow() {
  QFETCH(unsigned, set);
  QFETCH(QStringList, captions);
  QFETCH(QList<int>, results);
  QFETCH(QString, defaultCaption);
  QFETCH(QString, cancelCaption);
  const auto dialog =
      ossel::ui::CreateMessageDialog(QStringLiteral("Message"), ossel::ui::kMtWarning, set);
  QCOMPARE(Captions(*dialog), captions);
  const auto& buttons = dialog->Buttons();
  // Captions of all matching buttons are joined, so a second default or cancel button would
  // lengthen the text and fail the comparison below.
  QString defaults;
  QString cancels;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QCOMPARE(buttons[i]->ModalResult(), results[static_cast<int>(i)]);
    if (buttons[i]->Default()) {
      defaults += buttons[i]->Caption();
    }
    if (buttons[i]->Cancel()) {
      cancels += buttons[i]->Caption();
    }
    // One row, one width, left to right with a gap.
    QCOMPARE(buttons[i]->geometry().size(), buttons[0]->geometry().size());
    QCOMPARE(buttons[i]->y(), buttons[0]->y());
    if (i > 0) {
      // QRect::right() is x + width - 1, so a button at x 10 and 75 wide has right 84, and one
      // touching it would start at 85. Being greater than right + 1 demands at least one free
      // pixel.
      QVERIFY(buttons[i]->x() > buttons[i - 1]->geometry().right() + 1);
    }
  }
  QCOMPARE(defaults, defaultCaption);
  QCOMPARE(cancels, cancelCaption);
  if (!buttons.empty()) {
    const int left = buttons.front()->x();
    // The same off-by-one rule: in a dialog 200 wide with a row over pixels 20 to 179, the left
    // margin is 20 and the right one 200 - 1 - 179 = 20. One pixel of difference is allowed for an
    // odd remainder.
    const int right = dialog->width() - 1 - buttons.back()->geometry().right();
    QVERIFY2(std::abs(left - right) <= 1, "the row is centred");
    // Under the message and the icon.
    QVERIFY(buttons.front()->y() > dialog->MessageText()->geometry().bottom());
    // Icon() can be used without a check because a warning has one; a custom message would give
    // null.
    QVERIFY(buttons.front()->y() > dialog->Icon()->geometry().bottom());
    // Wide enough for the widest platform caption.
    for (const ossel::ui::TdxButton* b : buttons) {
      // TextShowMnemonic measures the caption without its ampersand mark. The 8 pixels are the
      // least room asked for around the text.
      QVERIFY(b->width() >= b->fontMetrics().size(Qt::TextShowMnemonic, b->Caption()).width() + 8);
    }
  }
}

void MessageDialogTest::results_data() {
  // How the dialog is ended: a key to the focused control, a click on the
  // button of a given caption, or the close box; -1 means the action leaves
  // the dialog open (it is then closed by the close box, giving 2).
  QTest::addColumn<unsigned>("set");
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("result");
  // With OK alone the one button is both default and cancel, so Enter and Esc both give 1. The
  // close box gives 2 even though the dialog has no Cancel button.
  QTest::newRow("OK: Enter") << ossel::ui::kMbOK << "Enter" << 1;
  QTest::newRow("OK: Esc") << ossel::ui::kMbOK << "Esc" << 1;
  QTest::newRow("OK: click") << ossel::ui::kMbOK << "click OK" << 1;
  QTest::newRow("OK: close box") << ossel::ui::kMbOK << "close" << 2;
  QTest::newRow("OK: Shift+Esc") << ossel::ui::kMbOK << "Shift+Esc" << -1;
  QTest::newRow("Yes No: Enter") << (ossel::ui::kMbYes | ossel::ui::kMbNo) << "Enter" << 6;
  QTest::newRow("Yes No: Esc") << (ossel::ui::kMbYes | ossel::ui::kMbNo) << "Esc" << 7;
  QTest::newRow("Yes No: close box") << (ossel::ui::kMbYes | ossel::ui::kMbNo) << "close" << 2;
  QTest::newRow("Yes No Cancel: Esc")
      << (ossel::ui::kMbYes | ossel::ui::kMbNo | ossel::ui::kMbCancel) << "Esc" << 2;
  QTest::newRow("Abort Retry Ignore: Enter")
      << (ossel::ui::kMbAbort | ossel::ui::kMbRetry | ossel::ui::kMbIgnore) << "Enter" << 4;
  // No button of this set takes the cancel role, so Esc has nothing to press and the dialog stays.
  QTest::newRow("Abort Retry Ignore: Esc")
      << (ossel::ui::kMbAbort | ossel::ui::kMbRetry | ossel::ui::kMbIgnore) << "Esc" << -1;
  QTest::newRow("Abort Retry Ignore: click")
      << (ossel::ui::kMbAbort | ossel::ui::kMbRetry | ossel::ui::kMbIgnore) << "click &Ignore" << 5;
  QTest::newRow("all: click No to All") << 0x7FFu << "click N&o to All" << 9;
  QTest::newRow("all: click Yes to All") << 0x7FFu << "click Yes to &All" << 10;
  QTest::newRow("all: click All") << 0x7FFu << "click &All" << 8;
  QTest::newRow("no buttons: Enter") << 0u << "Enter" << -1;
}

void MessageDialogTest::results() {
  QFETCH(unsigned, set);
  QFETCH(QString, action);
  QFETCH(int, result);
  const auto dialog =
      ossel::ui::CreateMessageDialog(QStringLiteral("Go on?"), ossel::ui::kMtConfirmation, set);
  bool stayedOpen = false;
  // The lambda is registered first, because ShowModal below does not return until the dialog has
  // ended; the lambda runs while it is open.
  WhenModal([&](ossel::ui::TMessageForm* d) {
    // With no buttons there may be no focused widget, so the key then goes to the dialog itself.
    QWidget* focus = QApplication::focusWidget() != nullptr ? QApplication::focusWidget() : d;
    if (action == "Enter") {
      QTest::keyClick(focus, Qt::Key_Return);
    } else if (action == "Esc") {
      QTest::keyClick(focus, Qt::Key_Escape);
    } else if (action == "Shift+Esc") {
      QTest::keyClick(focus, Qt::Key_Escape, Qt::ShiftModifier);
    } else if (action.startsWith("click ")) {
      for (ossel::ui::TdxButton* b : d->Buttons()) {
        // "click " is six characters, so mid(6) is the caption with its ampersand, as in "click
        // N&o to All".
        if (b->Caption() == action.mid(6)) {
          QTest::mouseClick(b, Qt::LeftButton);
        }
      }
    }
    // Closing here keeps ShowModal from waiting forever after an action that left the dialog open.
    // It also carries out the "close" action, which no branch above handles; stayedOpen is then
    // true as well, but it is read only for rows that expect -1.
    if (d->isVisible()) {
      stayedOpen = true;
      d->close();
    }
  });
  const int got = dialog->ShowModal();
  if (result == -1) {
    QVERIFY(stayedOpen);
    QCOMPARE(got, 2);
  } else {
    QCOMPARE(got, result);
  }
}

void MessageDialogTest::helpDoesNotClose() {
  const auto dialog = ossel::ui::CreateMessageDialog(QStringLiteral("?"), ossel::ui::kMtInformation,
                                                     ossel::ui::kMbOK | ossel::ui::kMbHelp);
  bool openAfterHelp = false;
  WhenModal([&](ossel::ui::TMessageForm* d) {
    // Help stands last in the row and OK first, so back() and front() pick them. The click on OK
    // then ends the dialog, which is why 1 is expected although Help was pressed before.
    QTest::mouseClick(d->Buttons().back(), Qt::LeftButton);
    openAfterHelp = d->isVisible();
    QTest::mouseClick(d->Buttons().front(), Qt::LeftButton);
  });
  QCOMPARE(dialog->ShowModal(), 1);
  QVERIFY(openAfterHelp);
}

void MessageDialogTest::iconAndTitle_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("pixmap");
  QTest::addColumn<QString>("title");
  QTest::newRow("warning") << ossel::ui::kMtWarning << int(QStyle::SP_MessageBoxWarning)
                           << "Warning";
  QTest::newRow("error") << ossel::ui::kMtError << int(QStyle::SP_MessageBoxCritical) << "Error";
  QTest::newRow("information") << ossel::ui::kMtInformation << int(QStyle::SP_MessageBoxInformation)
                               << "Information";
  QTest::newRow("confirmation") << ossel::ui::kMtConfirmation << int(QStyle::SP_MessageBoxQuestion)
                                << "Confirm";
  // -1 stands for no icon. Type 9 lies outside the known types and must behave like a custom
  // message, with the application's title.
  QTest::newRow("custom") << ossel::ui::kMtCustom << -1 << ossel::ui::ApplicationTitle();
  QTest::newRow("out of range is custom") << 9 << -1 << ossel::ui::ApplicationTitle();
}

void MessageDialogTest::iconAndTitle() {
  QFETCH(int, type);
  QFETCH(int, pixmap);
  QFETCH(QString, title);
  const auto dialog =
      ossel::ui::CreateMessageDialog(QStringLiteral("Text"), type, ossel::ui::kMbOK);
  QCOMPARE(dialog->windowTitle(), title);
  if (pixmap < 0) {
    QVERIFY(dialog->Icon() == nullptr);
    // No QLabel at all may be left in the dialog, so an icon label that Icon() does not report
    // would be found too. The remaining checks need an icon, hence the return.
    QVERIFY(dialog->findChildren<QLabel*>().isEmpty());
    return;
  }
  auto* icon = qobject_cast<QLabel*>(dialog->Icon());
  QVERIFY(icon != nullptr);
  QCOMPARE(icon->size(), QSize(32, 32));
  QVERIFY(icon->x() < 20 && icon->y() < 20);
  // The expected picture comes from the dialog's own style, so the test holds under any theme.
  const QImage expected = dialog->style()
                              ->standardIcon(QStyle::StandardPixmap(pixmap), nullptr, dialog.get())
                              .pixmap(32, 32)
                              .toImage();
  QCOMPARE(icon->pixmap().toImage(), expected);
  // The message stands right of the icon.
  QVERIFY(dialog->MessageText()->x() > icon->geometry().right());
}

void MessageDialogTest::accelerators_data() {
  // The numbers in underlined are positions in the shown text, not in the source text. A single
  // ampersand disappears and marks the character after it; a doubled one shows as one ampersand
  // without a mark.
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("shown");
  QTest::addColumn<QList<int>>("underlined");
  QTest::newRow("none") << "plain"
                        << "plain" << QList<int>{};
  QTest::newRow("single") << "a&bc"
                          << "abc" << QList<int>{1};
  QTest::newRow("first") << "&File"
                         << "File" << QList<int>{0};
  QTest::newRow("double") << "a&&b"
                          << "a&b" << QList<int>{};
  QTest::newRow("double only") << "&&"
                               << "&" << QList<int>{};
  // The first two ampersands make the shown one at position 0, and the third marks x at position
  // 1.
  QTest::newRow("triple") << "&&&x"
                          << "&x" << QList<int>{1};
  // With no character after it, the ampersand is dropped and marks nothing.
  QTest::newRow("trailing single") << "end&"
                                   << "end" << QList<int>{};
  QTest::newRow("two marks") << "&a&b"
                             << "ab" << QList<int>{0, 1};
  // Positions count characters, not UTF-8 bytes: the o is at 2, while its byte offset would be 3.
  QTest::newRow("marked ampersand-free accented")
      << QString::fromUtf8("Án&o") << "Áno" << QList<int>{2};
  QTest::newRow("marked space") << "a& b"
                                << "a b" << QList<int>{1};
}

void MessageDialogTest::accelerators() {
  QFETCH(QString, text);
  QFETCH(QString, shown);
  QFETCH(QList<int>, underlined);
  const ossel::ui::AcceleratorText parsed = ossel::ui::ParseAccelerators(text);
  QCOMPARE(parsed.shown, shown);
  // Copied into a QList so that it can be compared with the column's type.
  QCOMPARE(QList<int>(parsed.underlined.begin(), parsed.underlined.end()), underlined);
  // The dialog shows its message by the same rule.
  const auto dialog = ossel::ui::CreateMessageDialog(text, ossel::ui::kMtCustom, ossel::ui::kMbOK);
  QCOMPARE(dialog->MessageText()->Shown().shown, shown);
  // Text() must still give the message with its marks, though Shown() has them removed.
  QCOMPARE(dialog->MessageText()->Text(), text);
}

void MessageDialogTest::underlineUnderTheMarkedLetter() {
  // "ab&cd" and "abcd" draw the same but for the underline below "c".
  const auto marked = ossel::ui::CreateMessageDialog(QStringLiteral("ab&cd"), ossel::ui::kMtCustom,
                                                     ossel::ui::kMbOK);
  const auto plain = ossel::ui::CreateMessageDialog(QStringLiteral("abcd"), ossel::ui::kMtCustom,
                                                    ossel::ui::kMbOK);
  ossel::ui::TMessageText* m = marked->MessageText();
  ossel::ui::TMessageText* p = plain->MessageText();
  // The pixel loop uses the bounds of the first image for both, so the sizes must match.
  QCOMPARE(m->size(), p->size());
  const QImage a = Render(m);
  const QImage b = Render(p);
  const QFontMetrics metrics(m->font());
  // The underline may reach from the end of "ab" to the end of "abc", with one pixel of tolerance
  // on each side.
  const int from = metrics.horizontalAdvance(QStringLiteral("ab"));
  const int to = metrics.horizontalAdvance(QStringLiteral("abc"));
  int differing = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (a.pixel(x, y) != b.pixel(x, y)) {
        ++differing;
        QVERIFY2(x >= from - 1 && x <= to + 1, "only the marked letter is underlined");
        QVERIFY2(y > metrics.ascent() - 2, "the line is drawn under the text");
      }
    }
  }
  // Two identical images would pass the loop without a single check, so some difference must
  // exist.
  QVERIFY(differing > 0);
  // A doubled ampersand draws exactly as the text with one.
  const auto doubled = ossel::ui::CreateMessageDialog(QStringLiteral("a&&b"), ossel::ui::kMtCustom,
                                                      ossel::ui::kMbOK);
  const auto single =
      ossel::ui::CreateMessageDialog(QStringLiteral("a&b"), ossel::ui::kMtCustom, ossel::ui::kMbOK);
  // A single ampersand is a mark: "a&b" shows "ab" with the b underlined, while "a&&b" shows
  // "a&b". The two therefore have to draw differently, and the shown text is compared as a string.
  QVERIFY(Render(doubled->MessageText()) != Render(single->MessageText()));
  QCOMPARE(doubled->MessageText()->Shown().shown, QStringLiteral("a&b"));
}

void MessageDialogTest::wrapsWithinHalfTheScreen() {
  const int half = QGuiApplication::primaryScreen()->geometry().width() / 2;
  QStringList words;
  for (int i = 0; i < 120; ++i) {
    words << QStringLiteral("word%1").arg(i);
  }
  const auto dialog =
      ossel::ui::CreateMessageDialog(words.join(u' '), ossel::ui::kMtError, ossel::ui::kMbOK);
  ossel::ui::TMessageText* text = dialog->MessageText();
  QVERIFY(text->width() <= half);
  // The lower bound rules out a text wrapped much narrower than the limit allows.
  QVERIFY(text->width() > half / 2);
  const std::vector<QString> lines = text->Lines();
  QVERIFY(lines.size() > 1);
  QStringList rejoined;
  for (const QString& line : lines) {
    // Lines are trimmed because a space at a break may stay with its line. Joined again by single
    // spaces, they equal the message only if no word was split, lost or repeated.
    QVERIFY(text->fontMetrics().horizontalAdvance(line.trimmed()) <= half);
    rejoined << line.trimmed();
  }
  QCOMPARE(rejoined.join(u' '), words.join(u' '));  // breaks between words only
  // Line breaks in the message start new lines; a short text is one line.
  const auto two = ossel::ui::CreateMessageDialog(QStringLiteral("one\r\ntwo"), ossel::ui::kMtError,
                                                  ossel::ui::kMbOK);
  // The pair \r\n counts as one break; taken as two it would give a third, empty line.
  QCOMPARE(two->MessageText()->Lines().size(), std::size_t(2));
  const auto one = ossel::ui::CreateMessageDialog(QStringLiteral("one two"), ossel::ui::kMtError,
                                                  ossel::ui::kMbOK);
  QCOMPARE(one->MessageText()->Lines().size(), std::size_t(1));
}

void MessageDialogTest::centredOnScreen() {
  const auto dialog = ossel::ui::CreateMessageDialog(QStringLiteral("Centre"),
                                                     ossel::ui::kMtInformation, ossel::ui::kMbOK);
  dialog->show();
  // The frame around the window belongs to frameGeometry and is settled only once the window is on
  // screen, so the test waits before measuring. One pixel is allowed for rounding when the sizes
  // are odd.
  QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect frame = dialog->frameGeometry();
  QVERIFY(std::abs(frame.center().x() - screen.center().x()) <= 1);
  QVERIFY(std::abs(frame.center().y() - screen.center().y()) <= 1);
  // The focus is on the default button.
  QVERIFY(dialog->Buttons().front()->hasFocus());
  // Shown with show() and not ShowModal, so no modal loop runs and the test has to close the
  // dialog itself.
  dialog->close();
}

// Creates the QApplication that the widgets need, then runs the slots in the order of their
// declaration.
QTEST_MAIN(MessageDialogTest)
#include "MessageDialog_test.moc"
