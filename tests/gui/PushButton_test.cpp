// The push button's click rules and its part in a form's modal showing.
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "platform/Form.h"
#include "platform/PushButton.h"
#include "WhenModal.h"

using ossel::TdxButton;
using ossel::TForm;

namespace {

// A shown form with an edit (which has the focus) and a button.
struct Fixture {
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
    edit->setFocus();
  }
};

}  // namespace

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
};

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
  QTest::mouseMove(f.button, QPoint(150, 10));
  QTest::mouseRelease(f.button, Qt::LeftButton, {}, QPoint(150, 10));
  QCOMPARE(clicks.count(), 0);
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
    QTest::mouseDClick(window, Qt::LeftButton, {}, f.button->mapTo(&f.form, pos));
  } else {
    auto send = [&](QEvent::Type type) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent event(type, QPointF(pos), QPointF(pos), f.button->mapToGlobal(QPointF(pos)),
                        Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(f.button, &event);
    };
    send(QEvent::MouseButtonPress);
    send(QEvent::MouseButtonRelease);
    if (route == 1) {
      send(QEvent::MouseButtonPress);
    }
    send(QEvent::MouseButtonDblClick);
    send(QEvent::MouseButtonRelease);
  }
  QCOMPARE(clicks.count(), 1);
  QVERIFY(!f.button->isDown());
  QVERIFY(f.button->hasFocus());
  // A later single click counts again.
  QTest::mouseClick(f.button, Qt::LeftButton, {}, pos);
  QCOMPARE(clicks.count(), 2);
}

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
  int handlerRuns = 0;
  QObject::connect(button, &TdxButton::clicked, &form, [&] { ++handlerRuns; });
  WhenModal([button](QWidget*) { QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5)); });
  QCOMPARE(form.ShowModal(), 6);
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
  closer->SetModalResult(1);
  bool stillOpenAfterPlain = false;
  WhenModal([&](QWidget*) {
    plain->click();
    stillOpenAfterPlain = form.isVisible();
    closer->click();
  });
  QCOMPARE(form.ShowModal(), 1);
  QVERIFY(stillOpenAfterPlain);
}

QTEST_MAIN(PushButtonTest)
#include "PushButton_test.moc"
