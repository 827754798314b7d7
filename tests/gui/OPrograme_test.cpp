// The about window: its layout, its two links (through a recording link opener) and
// how it closes.
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QUrlQuery>
#include <QtTest>

#include <vector>

#include "WhenModal.h"
#include "ui/PushButton.h"
#include "ui/Shell.h"
#include "windows/OPrograme_Form.h"

using ossel::TOPrograme;

namespace {

// One call of the link opener, as the recorder installed by init sees it. The parent pointer is
// only compared with a window the test still holds; the record doesn't own it.
struct Request {
  QWidget* parent;
  QUrl link;
};

// Answers the next modal window shown with a key press on it.
void PressOnModal(int key) {
  WhenModal([key](QWidget* modal) {
    // The key goes where a real keyboard would send it, to the widget with the focus. The window
    // itself takes it when focusWidget() is null.
    QWidget* target = modal->focusWidget() ? modal->focusWidget() : modal;
    QTest::keyClick(target, static_cast<Qt::Key>(key));
  });
}

}  // namespace

// QtTest runs init and cleanup around each test function and each of its data rows. In between, a
// click on a link ends up as an entry in requests_ instead of starting a program, so a test can
// count the entries and look at their contents.
class OProgrameTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // One test object serves the whole run, so entries of an earlier test would otherwise be
    // counted in this one's size checks.
    requests_.clear();
    // The opener is shared by the whole program and captures this, so it must be in place before a
    // test clicks a link and is replaced again in cleanup.
    ossel::ui::SetLinkOpener([this](QWidget* parent, const QUrl& link) {
      requests_.push_back({parent, link});
      return false;  // as on a desktop with no mail program: nothing is shown
    });
  }
  void cleanup() { ossel::ui::SetLinkOpener({}); }

  // Left, top, width and height inside the window. Bevel1 ends at 8 + 153 = 161, for example, and
  // dxButton1 starts at 169, which leaves 8 pixels between them.
  void layout_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Bevel1") << "Bevel1" << QRect(8, 8, 337, 153);
    QTest::newRow("Image1") << "Image1" << QRect(16, 16, 89, 65);
    QTest::newRow("Label4") << "Label4" << QRect(160, 16, 169, 25);
    QTest::newRow("Label1") << "Label1" << QRect(112, 40, 225, 49);
    QTest::newRow("Label2") << "Label2" << QRect(16, 88, 321, 65);
    QTest::newRow("dxButton1") << "dxButton1" << QRect(136, 169, 81, 25);
  }
  void layout() {
    QFETCH(QString, control);
    QFETCH(QRect, geometry);
    TOPrograme about;
    // The two arrays run in parallel: entry i of one belongs to entry i of the other, so a new
    // control goes into both at the same place. A data row has to spell its name as it stands in
    // the second array, since only a match is compared.
    QWidget* widgets[] = {about.Bevel1, about.Image1, about.Label4,
                          about.Label1, about.Label2, about.dxButton1};
    const char* names[] = {"Bevel1", "Image1", "Label4", "Label1", "Label2", "dxButton1"};
    for (std::size_t i = 0; i < std::size(names); ++i) {
      if (control == names[i]) QCOMPARE(widgets[i]->geometry(), geometry);
    }
  }

  void windowAndTexts() {
    TOPrograme about;
    QCOMPARE(about.windowTitle(), QString("O programe"));
    QCOMPARE(about.size(), QSize(357, 200));
    // The same colour is expected in the corner pixel that picture() grabs.
    QCOMPARE(about.Color(), QColor(192, 220, 192));
    QVERIFY(about.font().italic());
    QCOMPARE(about.font().pixelSize(), 16);
    QCOMPARE(about.Label3->text(), QString("Autor:"));
    QCOMPARE(about.Label3->pos(), QPoint(112, 16));
    QCOMPARE(about.Label4->text(), QString("www.example.org"));
    QCOMPARE(about.Label1->text(), QString());
    QCOMPARE(about.Label2->text(),
             QString::fromUtf8("Ak máte akékoľvek nápady na vylepšenie, tak kliknite sem a ak to "
                               "bude možné, dostanete novšiu verziu s vaším navrhovaným "
                               "vylepšením."));
    QCOMPARE(about.dxButton1->text(), QString("OK"));
    // This is the number closing() expects back from ShowModal, and the next check goes with its
    // Esc row, which gives 1 as well.
    QCOMPARE(about.dxButton1->ModalResult(), 1);
    QVERIFY(about.dxButton1->Cancel());
  }

  void linkLabelsLookAndFocus() {
    TOPrograme about;
    // The casts give both list entries one type; a braced list in a range-based for can't be
    // deduced from differing pointer types.
    for (QLabel* link : {static_cast<QLabel*>(about.Label2), static_cast<QLabel*>(about.Label4)}) {
      QCOMPARE(link->focusPolicy(), Qt::NoFocus);
      QCOMPARE(link->cursor().shape(), Qt::PointingHandCursor);
      QVERIFY(link->wordWrap());
      QVERIFY(!link->autoFillBackground());
      QVERIFY(link->font().underline());
      QVERIFY(link->font().italic());
      QCOMPARE(link->font().pixelSize(), 16);
      QCOMPARE(link->palette().color(QPalette::WindowText), QColor(Qt::blue));
    }
    // "OK" is the only control that takes the focus; Tab and Shift+Tab stay on it.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    // The focus may arrive only after the window is exposed, so this check is retried while events
    // are processed. The later ones follow a key that has already been handled.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(about.dxButton1));
    QTest::keyClick(about.dxButton1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(about.dxButton1));
    QTest::keyClick(about.dxButton1, Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(about.dxButton1));
    QVERIFY(requests_.empty());
  }

  void picture() {
    QFile file(":/ossel/globe.bmp");
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // 64 x 64 pixels of 4 bytes make 16384 bytes, and the headers in front of them take the other
    // 54.
    QCOMPARE(bytes.size(), 16438);
    QCOMPARE(bytes.left(2), QByteArray("BM"));
    // The detour through unsigned char keeps a byte of 128 or more from turning negative where
    // char is signed.
    QCOMPARE(static_cast<int>(static_cast<unsigned char>(bytes[28])), 32);  // bits per pixel
    QCOMPARE(static_cast<int>(bytes[30]), 0);                               // uncompressed

    TOPrograme about;
    const QPixmap shown = about.Image1->pixmap();
    QCOMPARE(shown.size(), QSize(64, 64));
    QVERIFY(!about.Image1->hasScaledContents());
    QCOMPARE(about.Image1->alignment(), Qt::AlignCenter);
    // Drawn unscaled in the middle of the 89 x 65 box: the globe's centre lands on the
    // box's centre and the box's corners show the window.
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    const QImage grabbed = about.grab(about.Image1->geometry()).toImage();
    const QImage picture = shown.toImage();
    // The spare width is 89 - 64 = 25, halved to 12, and the spare height 65 - 64 = 1, halved to
    // 0. Picture pixel (32, 32) is therefore looked for at (44, 32) of the grabbed box.
    QCOMPARE(grabbed.pixelColor(12 + 32, 0 + 32), picture.pixelColor(32, 32));
    // A second point away from the centre, because a scaled picture could still match in the
    // middle.
    QCOMPARE(grabbed.pixelColor(12 + 10, 0 + 40), picture.pixelColor(10, 40));
    // The last pixel of the box. The picture covers only columns 12 to 75 and rows 0 to 63.
    QCOMPARE(grabbed.pixelColor(88, 64), QColor(192, 220, 192));
  }

  void feedbackMailLink() {
    // Declared before the about window so that it is destroyed after it. In the opposite order the
    // parent would delete a child that lives on the stack.
    QWidget mainWindow;
    TOPrograme about(&mainWindow);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.Label2, Qt::LeftButton, {}, QPoint(40, 10));
    QCOMPARE(requests_.size(), std::size_t{1});
    QCOMPARE(requests_[0].parent, &mainWindow);  // on behalf of the main window
    const QUrl& link = requests_[0].link;
    QVERIFY(link.isValid());
    // The encoded bytes are compared, so the escaping itself is under test: a space must be %20,
    // and a letter such as ô its two UTF-8 bytes, %C3%B4.
    QCOMPARE(link.toEncoded(),
             QByteArray("mailto:ossel@example.org?subject=Utilita%20Ossel%20Replace"
                        "&body=Chcel%20by%20som,%20aby%20ste%20dorobili%20do%20programu%20dolu"
                        "%20pop%C3%ADsan%C3%A9%20zmeny%20a%20potom%20ma%20informovali,%20kde%20si"
                        "%20m%C3%B4%C5%BEem%20stiahnu%C5%A5%20upraven%C3%BD%20program."));
    // The mail program decodes the same subject and body as the window's text gives.
    const QUrlQuery query(link);
    QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QString("Utilita Ossel Replace"));
    QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
             QString::fromUtf8("Chcel by som, aby ste dorobili do programu dolu popísané zmeny a "
                               "potom ma informovali, kde si môžem stiahnuť upravený program."));
    QCOMPARE(link.path(), QString("ossel@example.org"));
    // The request failed (no mail program), yet nothing is shown and the window stays.
    QVERIFY(about.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
  }

  void webLink() {
    QWidget mainWindow;
    TOPrograme about(&mainWindow);
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.Label4, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(requests_.size(), std::size_t{1});
    QCOMPARE(requests_[0].parent, &mainWindow);
    // The label shows the bare host name, while the request must carry the scheme and the root
    // path too.
    QCOMPARE(requests_[0].link, QUrl("https://www.example.org/"));
    QVERIFY(about.isVisible());
  }

  void linksTakeOnlyAWholeLeftClick() {
    TOPrograme about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QTest::mouseClick(about.Label4, Qt::RightButton, {}, QPoint(5, 5));
    // Pressed over the link, released outside it.
    QTest::mousePress(about.Label2, Qt::LeftButton, {}, QPoint(5, 5));
    // The position is relative to Label2, which is 65 pixels high, so y = 200 lies well below it.
    QTest::mouseRelease(about.Label2, Qt::LeftButton, {}, QPoint(5, 200));
    // Keys reach no link.
    QTest::keyClick(&about, Qt::Key_Space);
    // One check covers all three attempts, as a request from any of them would leave an entry.
    QVERIFY(requests_.empty());
    QVERIFY(about.isVisible());
  }

  void closing_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("result");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << 1;
    QTest::newRow("Enter on OK") << int(Qt::Key_Return) << 1;
    QTest::newRow("Space on OK") << int(Qt::Key_Space) << 1;
  }
  void closing() {
    QFETCH(int, key);
    QFETCH(int, result);
    TOPrograme about;
    // Has to be arranged first, because ShowModal doesn't return until the window is closed.
    PressOnModal(key);
    QCOMPARE(about.ShowModal(), result);
    QVERIFY(!about.isVisible());
  }

  void closeBoxGivesCancel() {
    TOPrograme about;
    // Closes the window without its button, so the result is 2 and not the 1 that belongs to OK.
    WhenModal([&about](QWidget*) { about.close(); });
    QCOMPARE(about.ShowModal(), 2);
  }

 private:
  std::vector<Request> requests_;
};

QTEST_MAIN(OProgrameTest)
#include "OPrograme_test.moc"
