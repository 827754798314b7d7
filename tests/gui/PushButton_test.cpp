// The push button's click rules and its part in a form's modal showing.
#include <QApplication>
#include <QLineEdit>
#include <QPainter>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTimer>
#include <QtTest>

#include "WhenModal.h"
#include "ui/Form.h"
#include "ui/PushButton.h"

using ossel::ui::TdxButton;
using ossel::ui::TForm;

namespace {

// A shown form with an edit (which has the focus) and a button.
struct Fixture {
  // Parent of the edit and the button, so it deletes both. The two raw pointers below are valid
  // for as long as the fixture lives.
  TForm form;
  QLineEdit* edit;
  TdxButton* button;
  Fixture() {
    form.SetClientSize(200, 100);
    edit = new QLineEdit(&form);
    edit->setGeometry(8, 8, 100, 27);
    button = new TdxButton(QStringLiteral("OK"), &form);
    button->setGeometry(8, 50, 81, 25);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Set once the window is on screen. The tests rely on this start, as they check whether a
    // press moves the focus from the edit to the button.
    edit->setFocus();
  }
};

}  // namespace

// Most mouse and key tests build a Fixture and count the button's clicked signals with a spy,
// sending press and release separately where the moment of the click matters. The modal tests use
// a form of their own, because ShowModal does the showing there.
class PushButtonTest : public QObject {
  Q_OBJECT

 private slots:
  void leftPressTakesFocusAndReleaseClicks();
  void otherButtonsNeitherFocusNorClick();
  void releaseOutsideDoesNotClick();
  void doubleClickClicksOnce_data();
  void doubleClickClicksOnce();
  void keyboard_data();
  void keyboard();
  void modalResultEndsModalShowing();
  void noModalResultKeepsFormOpen();
  void captionGlyphsWhole_data();
  void captionGlyphsWhole();
};

// Splits the click in two to see what each half does: the press moves the focus and the release
// emits the signal.
void PushButtonTest::leftPressTakesFocusAndReleaseClicks() {
  Fixture f;
  QSignalSpy clicks(f.button, &TdxButton::clicked);
  QVERIFY(f.edit->hasFocus());
  QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
  QVERIFY(f.button->hasFocus());
  QCOMPARE(clicks.count(), 0);  // not before the release
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(10, 10));
  QCOMPARE(clicks.count(), 1);
}

void PushButtonTest::otherButtonsNeitherFocusNorClick() {
  Fixture f;
  QSignalSpy clicks(f.button, &TdxButton::clicked);
  for (Qt::MouseButton b : {Qt::RightButton, Qt::MiddleButton}) {
    QTest::mouseClick(f.button, b, {}, QPoint(10, 10));
  }
  QVERIFY(f.edit->hasFocus());
  QCOMPARE(clicks.count(), 0);
}

void PushButtonTest::releaseOutsideDoesNotClick() {
  Fixture f;
  QSignalSpy clicks(f.button, &TdxButton::clicked);
  QTest::mousePress(f.button, Qt::LeftButton, {}, QPoint(10, 10));
  // The button is 81 pixels wide and positions are relative to it, so x = 150 is outside. The move
  // tells the button that the pointer has left before the release arrives.
  QTest::mouseMove(f.button, QPoint(150, 10));
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(150, 10));
  QCOMPARE(clicks.count(), 0);
  // The press alone had already moved the focus, and abandoning the click doesn't give it back.
  QVERIFY(f.button->hasFocus());
}

void PushButtonTest::doubleClickClicksOnce_data() {
  // How the second press reaches the button: through the window system,
  // where Qt itself recognises the double-click; as a plain press followed
  // by the double-click event; as the double-click event alone.
  QTest::addColumn<int>("route");
  QTest::newRow("window system") << 0;
  QTest::newRow("press + dblclick") << 1;
  QTest::newRow("dblclick only") << 2;
}

void PushButtonTest::doubleClickClicksOnce() {
  QFETCH(int, route);
  Fixture f;
  QSignalSpy clicks(f.button, &TdxButton::clicked);
  const QPoint pos(10, 10);
  if (route == 0) {
    QWindow* window = f.form.windowHandle();
    QVERIFY(window != nullptr);
    // This goes to the window, so the point has to be in the form's coordinates: with the button
    // at (8, 50), (10, 10) becomes (18, 60).
    QTest::mouseDClick(window, Qt::LeftButton, {}, f.button->mapTo(&f.form, pos));
  } else {
    auto send = [&](QEvent::Type type) {
      // An event reports the buttons held after it took place, so a release reports none.
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent event(type, QPointF(pos), QPointF(pos), f.button->mapToGlobal(QPointF(pos)),
                        Qt::LeftButton, held, Qt::NoModifier);
      // Delivered straight to the button before the call returns. That passes by Qt's own
      // double-click recognition, so the test decides the exact sequence, and the event may live
      // on the stack.
      QApplication::sendEvent(f.button, &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    // Route 1 sends press, release, press, double-click, release; route 2 leaves out the second
    // press.
    if (route == 1) {
      send(QEvent::MouseButtonPress);
    }
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
  }
  // Two releases have reached the button by now, but only the first may count. The next check
  // makes sure the ignored second press hasn't left it held down.
  QCOMPARE(clicks.count(), 1);
  QVERIFY(!f.button->isDown());
  QVERIFY(f.button->hasFocus());
  // A later single click counts again.
  QTest::mouseClick(f.button, Qt::LeftButton, {}, pos);
  QCOMPARE(clicks.count(), 2);
}

// The "elsewhere" rows send the key to the edit, so they show that neither Space nor Return
// reaches the button from there. The letter row shows that the focus alone isn't enough.
void PushButtonTest::keyboard_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("focused");
  QTest::addColumn<int>("expectedClicks");
  QTest::newRow("space focused") << int(Qt::Key_Space) << true << 1;
  QTest::newRow("return focused") << int(Qt::Key_Return) << true << 1;
  QTest::newRow("keypad enter focused") << int(Qt::Key_Enter) << true << 1;
  QTest::newRow("space elsewhere") << int(Qt::Key_Space) << false << 0;
  QTest::newRow("return elsewhere") << int(Qt::Key_Return) << false << 0;
  QTest::newRow("letter focused") << int(Qt::Key_A) << true << 0;
}

void PushButtonTest::keyboard() {
  QFETCH(int, key);
  QFETCH(bool, focused);
  QFETCH(int, expectedClicks);
  Fixture f;
  QSignalSpy clicks(f.button, &TdxButton::clicked);
  QWidget* target = focused ? static_cast<QWidget*>(f.button) : f.edit;
  target->setFocus();
  const auto k = Qt::Key(key);
  // In Qt, Key_Enter is the key on the number pad, whose events carry the keypad modifier.
  // Key_Return is the main one and has none.
  const Qt::KeyboardModifiers mods = k == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
  QTest::keyPress(target, k, mods);
  if (k == Qt::Key_Space) {
    QCOMPARE(clicks.count(), 0);  // Space clicks on release
  }
  QTest::keyRelease(target, k, mods);
  QCOMPARE(clicks.count(), expectedClicks);
}

void PushButtonTest::modalResultEndsModalShowing() {
  TForm form;
  form.SetClientSize(200, 100);
  auto* button = new TdxButton(QStringLiteral("OK"), &form);
  button->setGeometry(8, 8, 81, 25);
  button->SetModalResult(6);
  // Counts the runs of an ordinary clicked handler, which must still be called once although the
  // same click ends the showing.
  int handlerRuns = 0;
  QObject::connect(button, &TdxButton::clicked, &form, [&] { ++handlerRuns; });
  WhenModal([button](QWidget*) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); });
  QCOMPARE(form.ShowModal(), 6);
  // The form keeps the result after ShowModal has returned it.
  QCOMPARE(form.ModalResult(), 6);
  QCOMPARE(handlerRuns, 1);
  QVERIFY(!form.isVisible());
}

void PushButtonTest::noModalResultKeepsFormOpen() {
  TForm form;
  form.SetClientSize(200, 100);
  auto* plain = new TdxButton(QStringLiteral("Plain"), &form);
  plain->setGeometry(8, 8, 81, 25);
  auto* closer = new TdxButton(QStringLiteral("Close"), &form);
  closer->setGeometry(100, 8, 81, 25);
  // This button is the way out: the plain one has no modal result, so ShowModal wouldn't return
  // without a second button that does.
  closer->SetModalResult(1);
  // Noted during the showing and checked afterwards, since by then the form is closed in either
  // case.
  bool stillOpenAfterPlain = false;
  WhenModal([&](QWidget*) {
    plain->click();
    stillOpenAfterPlain = form.isVisible();
    closer->click();
  });
  QCOMPARE(form.ShowModal(), 1);
  QVERIFY(stillOpenAfterPlain);
}

// The trailing spaces in two of the captions are part of the text. The first row is the tight
// case, with only 17 pixels of height.
void PushButtonTest::captionGlyphsWhole_data() {
  QTest::addColumn<QString>("caption");
  QTest::addColumn<QSize>("size");
  // The buttons of the windows; "o programe" is lower than its font's line.
  QTest::newRow("o programe") << QString("o programe") << QSize(97, 17);
  QTest::newRow("Zmeniť") << QString::fromUtf8("Zmeniť ") << QSize(73, 25);
  QTest::newRow("Vykonať") << QString::fromUtf8("Vykonať ") << QSize(137, 25);
  QTest::newRow("OK") << QString("OK") << QSize(81, 25);
}

void PushButtonTest::captionGlyphsWhole() {
  // Every row of ink that the caption has when drawn freely in the button's font shows
  // inside the button's frame (its outer pixel on each side); a caption that fits the
  // line the style gives it is drawn by the style alone.
  QFETCH(QString, caption);
  QFETCH(QSize, size);
  TForm form;
  form.SetClientSize(200, 60);
  auto* button = new TdxButton(caption, &form);
  button->setGeometry(8, 8, size.width(), size.height());
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Grabbed with the caption and then without it, so that every pixel that differs belongs to the
  // text and not to the frame or background.
  const QImage captioned = button->grab().toImage();
  button->SetCaption(QString());
  const QImage bare = button->grab().toImage();
  button->SetCaption(caption);
  std::vector<int> inkRows;  // the rows where the caption changed a pixel
  for (int y = 0; y < captioned.height(); ++y) {
    for (int x = 0; x < captioned.width(); ++x) {
      if (captioned.pixel(x, y) != bare.pixel(x, y)) {
        inkRows.push_back(y);
        // One hit is enough for a row. Each row is therefore listed once, from top to bottom,
        // which makes front() the highest and back() the lowest.
        break;
      }
    }
  }
  // With the baseline at 40 of 60 rows there is room above and below the text, so nothing is cut
  // off and the count can serve as the reference.
  QImage free(400, 60, QImage::Format_RGB32);
  free.fill(Qt::white);
  {
    QPainter painter(&free);
    painter.setFont(button->font());
    painter.setPen(Qt::black);
    painter.drawText(QPoint(5, 40), caption);
  }
  int freeRows = 0;
  for (int y = 0; y < free.height(); ++y) {
    for (int x = 0; x < free.width(); ++x) {
      if (free.pixel(x, y) != QColor(Qt::white).rgb()) {
        ++freeRows;
        break;
      }
    }
  }
  // Guards against a blank or nearly blank drawing, which would make the later comparison
  // meaningless.
  QVERIFY(freeRows > 5);
  // front() and back() below need at least one entry.
  QVERIFY(!inkRows.empty());
  const int frame = 1;
  // For the button of 17 pixels, rows 0 and 16 are frame, so ink may lie in rows 1 to 15.
  QVERIFY2(inkRows.front() >= frame && inkRows.back() < size.height() - frame,
           qPrintable(QString("ink in rows %1 to %2").arg(inkRows.front()).arg(inkRows.back())));
  // The left side counts the span, the right side only rows with ink: ink from row 4 to 14 gives
  // 14 - 4 + 1 = 11. The two agree only for captions without an empty row between top and bottom,
  // so a text like "=" wouldn't suit this test.
  QCOMPARE(inkRows.back() - inkRows.front() + 1, freeRows);

  // Where the style's own placement keeps the caption whole, the button is the style's.
  const QFontMetricsF metrics(button->font());
  QStyleOptionButton option;
  option.initFrom(button);
  option.text = caption;
  // initFrom doesn't set this state, and a push button that isn't pressed is drawn raised.
  option.state |= QStyle::State_Raised;
  const QRect contents =
      button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
  // The pixel-for-pixel comparison applies only when the font's line fits the contents area plus
  // one pixel above and below. In the other case the ink checks above are the whole test.
  if (metrics.height() <= contents.height() + 2 * frame) {
    // Hidden so that the grab catches the form's bare background at that place. The style then
    // paints onto it, as it would beneath a real button.
    button->hide();
    QImage styled = form.grab(button->geometry()).toImage();
    button->show();
    {
      QPainter painter(&styled);
      painter.setFont(button->font());
      button->style()->drawControl(QStyle::CE_PushButton, &option, &painter, button);
    }
    // Inside the rounded corners, where the form's own background shows.
    const QRect inside = QRect(QPoint(), size).adjusted(2, 2, -2, -2);
    // Both parts are converted to one format, since the two images may come from their sources in
    // different ones. For "OK", 81 by 25 pixels, an area of 77 by 21 is compared.
    QCOMPARE(styled.copy(inside).convertToFormat(QImage::Format_RGB32),
             captioned.copy(inside).convertToFormat(QImage::Format_RGB32));
  }
}

QTEST_MAIN(PushButtonTest)
#include "PushButton_test.moc"
