// The windows' texts stay readable whatever the system palette: each window sets its
// text colour together with its light green background.
#include <QCheckBox>
#include <QLabel>
#include <QPalette>
#include <QtTest>

#include <memory>
#include <vector>

#include "ui/Form.h"
#include "windows/OPrograme_Form.h"
#include "windows/Replace_Form.h"
#include "windows/RunProgress.h"
#include "windows/Sprava_Form.h"

using ossel::ui::TForm;

namespace {

QPalette SystemPalette(const QColor& window, const QColor& text) {
  QPalette palette = QApplication::palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, text);
    palette.setColor(group, QPalette::Base, window);
    palette.setColor(group, QPalette::Text, text);
  }
  return palette;
}

}  // namespace

class PaletteTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { QApplication::setPalette(QPalette()); }

  // Every label and check box caption of every window, with the system's window text
  // where it reads well on the green, and black where the system's is white.
  void textsReadable_data() {
    QTest::addColumn<QColor>("systemWindow");
    QTest::addColumn<QColor>("systemText");
    QTest::addColumn<QColor>("shown");
    QTest::newRow("dark palette") << QColor(0x30, 0x30, 0x30) << QColor(0xf0, 0xf0, 0xf0)
                                  << QColor(Qt::black);
    QTest::newRow("light palette")
        << QColor(0xef, 0xef, 0xef) << QColor(0x10, 0x10, 0x30) << QColor(0x10, 0x10, 0x30);
  }
  void textsReadable() {
    QFETCH(QColor, systemWindow);
    QFETCH(QColor, systemText);
    QFETCH(QColor, shown);
    QApplication::setPalette(SystemPalette(systemWindow, systemText));
    ossel::TReplace replace;
    auto* report = new ossel::TSprava(&replace);
    auto* about = new ossel::TOPrograme(&replace);
    auto* progress = new ossel::TRunProgress(&replace);
    int texts = 0;
    for (ossel::ui::TForm* form :
         std::vector<ossel::ui::TForm*>{&replace, report, about, progress}) {
      form->show();
      QCOMPARE(form->palette().color(QPalette::Window), form->Color());
      for (QWidget* text : form->findChildren<QWidget*>()) {
        if (qobject_cast<QLabel*>(text) == nullptr && qobject_cast<QCheckBox*>(text) == nullptr) {
          continue;
        }
        const QColor colour = text->palette().color(text->foregroundRole());
        const QString what = form->objectName() + "/" + text->objectName() + " " +
                             (qobject_cast<QLabel*>(text) ? qobject_cast<QLabel*>(text)->text()
                                                          : qobject_cast<QCheckBox*>(text)->text());
        QVERIFY2(ossel::ui::TForm::Contrast(colour, form->Color()) >=
                     ossel::ui::TForm::kReadableContrast,
                 qPrintable(what));
        // The links keep their own blue.
        if (colour != QColor(Qt::blue)) QCOMPARE(colour, shown);
        ++texts;
      }
      form->hide();
    }
    // The main window's three labels and three switches, "Autor:" and the rest of the
    // about window, the progress window's two lines.
    QVERIFY2(texts >= 10, qPrintable(QString::number(texts)));
  }

  void contrast_data() {
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("same") << QColor(0x80, 0x40, 0x20) << QColor(0x80, 0x40, 0x20) << 1.0;
    QTest::newRow("white on money green") << QColor(Qt::white) << ossel::ui::kMoneyGreen << 1.47;
  }
  void contrast() {
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);
    QVERIFY2(std::abs(ossel::ui::TForm::Contrast(a, b) - ratio) < 0.01,
             qPrintable(QString::number(ossel::ui::TForm::Contrast(a, b))));
  }
};

QTEST_MAIN(PaletteTest)
#include "Palette_test.moc"
