// The file chooser of "Zmeniť " in the program's Slovak: its texts, sizes and dates
// whatever the environment's language, nothing cut at its first size, and its place
// kept between openings.
#include <QDateTime>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QSplitter>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <string>

#include "../TestSupport.h"
#include "WhenModal.h"
#include "ui/QtTexts.h"
#include "windows/Replace_Form.h"

using ossel::TOpenDialog;

namespace {

// Calls `answer` once `dialog` shows modally.
void WhenShown(TOpenDialog* dialog, std::function<void()> answer) {
  // The check that the modal dialog is the expected one comes first: on a mismatch QCOMPARE leaves
  // the lambda, and answer does not run.
  WhenModal([dialog, answer = std::move(answer)](TOpenDialog* shown) {
    QCOMPARE(shown, dialog);
    answer();
  });
}

// The text the chooser's detail view shows in a column of the row named name.
QString Shown(QTreeView* view, const QString& name, int column) {
  // Looks only at the direct children of the view's root. A missing row gives a text of its own,
  // not an empty one, because the empty string is a valid expectation: the size of a folder.
  QAbstractItemModel* model = view->model();
  const QModelIndex root = view->rootIndex();
  for (int row = 0; row < model->rowCount(root); ++row) {
    if (model->index(row, 0, root).data().toString() == name) {
      return model->index(row, column, root).data().toString();
    }
  }
  return "(no row " + name + ")";
}

}  // namespace

class ChooserTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The environment of the test speaks no Slovak.
    QVERIFY(QLocale::system().language() != QLocale::Slovak);
    // Slovak is set on the application that QTEST_MAIN has created, before the first chooser is
    // built.
    ossel::ui::UseSlovak(*QCoreApplication::instance());
    QVERIFY(QDir(Folder()).mkdir("priečinok"));
    // With the folder above, these make the five rows the tests wait for. The sizes 1, 3 and 14
    // need the three Slovak forms bajt, bajty and bajtov, and 2090 / 1024 = 2.04 passes into KiB
    // with a decimal comma.
    dir_.Create("one.html", std::string(1, 'x'));
    dir_.Create("three.htm", std::string(3, 'x'));
    dir_.Create("fourteen.html", std::string(14, 'x'));
    dir_.Create("larger.html", std::string(2090, 'x'));
  }

  void slovakTextsSizesAndDates_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("shown");
    const QDateTime modified =
        QFileInfo(QString::fromStdString(dir_.Path("one.html"))).lastModified();
    // The expected date is formatted from the file's real time with an explicit Slovak locale, so
    // it depends neither on the clock nor on the environment.
    const QString date =
        QLocale(QLocale::Slovak, QLocale::Slovakia).toString(modified, QLocale::ShortFormat);
    QTest::newRow("folder type") << "priečinok" << 2 << QString::fromUtf8("Priečinok");
    QTest::newRow("folder size") << "priečinok" << 1 << QString();
    QTest::newRow("1 byte") << "one.html" << 1 << "1 bajt";
    QTest::newRow("3 bytes") << "three.htm" << 1 << "3 bajty";
    QTest::newRow("14 bytes") << "fourteen.html" << 1 << "14 bajtov";
    QTest::newRow("2090 bytes") << "larger.html" << 1 << "2,04 KiB";
    QTest::newRow("date") << "one.html" << 3 << date;
  }
  void slovakTextsSizesAndDates() {
    QFETCH(QString, name);
    QFETCH(int, column);
    QFETCH(QString, shown);
    TOpenDialog chooser;
    chooser.setDirectory(Folder());
    QString seen;
    WhenShown(&chooser, [&] {
      auto* view = chooser.findChild<QTreeView*>("treeView");
      // QFileSystemModel reads a folder in the background, so the rows arrive some time after the
      // chooser shows; looking a name up earlier could miss it.
      QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 5);
      seen = Shown(view, name, column);
      chooser.reject();
    });
    chooser.exec();
    QCOMPARE(seen, shown);
  }

  // At its first size the sidebar, the column heads and every cell show whole.
  void nothingCutAtTheFirstSize() {
    TOpenDialog chooser;
    chooser.setDirectory(Folder());
    WhenShown(&chooser, [&] {
      auto* view = chooser.findChild<QTreeView*>("treeView");
      QTRY_COMPARE(view->model()->rowCount(view->rootIndex()), 5);
      // Lets pending layout and resize events run before sizes are measured.
      QCoreApplication::processEvents();
      QCOMPARE(chooser.size(), QSize(TOpenDialog::kFirstWidth, TOpenDialog::kFirstHeight));
      QHeaderView* header = view->header();
      // sizeHintForColumn is public in QAbstractItemView but protected in QTreeView, hence the
      // base pointer; the call still reaches the tree's own version.
      const QAbstractItemView* cells = view;
      for (int column = 0; column < 4; ++column) {
        QVERIFY2(cells->sizeHintForColumn(column) <= header->sectionSize(column),
                 qPrintable(QString("column %1").arg(column)));
        QVERIFY2(header->sectionSizeHint(column) <= header->sectionSize(column),
                 qPrintable(QString("head of column %1").arg(column)));
      }
      // The date column's right edge must lie inside the viewport, or the columns could fit their
      // texts and still run out of view.
      QVERIFY(header->sectionPosition(3) + header->sectionSize(3) <= view->viewport()->width());
      auto* sidebar = chooser.findChild<QListView*>("sidebar");
      // Without any row in the sidebar the width check below would prove nothing.
      QVERIFY(sidebar->model()->rowCount() > 0);
      QVERIFY(sidebar->sizeHintForColumn(0) <= sidebar->viewport()->width());
      chooser.reject();
    });
    chooser.exec();
  }

  // The second opening is where the first one was left, moved or not.
  void placeKept() {
    // One chooser serves all three openings, since the place is expected to last between exec
    // calls on the same object.
    TOpenDialog chooser;
    chooser.setDirectory(Folder());
    QPoint first;
    WhenShown(&chooser, [&] {
      first = chooser.pos();
      chooser.reject();
    });
    chooser.exec();
    QPoint second;
    WhenShown(&chooser, [&] {
      second = chooser.pos();
      // Moved relative to the first position, so the third opening must be at first + (40, 30) and
      // 20 by 10 larger than the first size. The events are processed before reject, so that the
      // move and resize are delivered while the chooser is still open.
      chooser.move(first + QPoint(40, 30));
      chooser.resize(chooser.size() + QSize(20, 10));
      QCoreApplication::processEvents();
      chooser.reject();
    });
    chooser.exec();
    QCOMPARE(second, first);
    QPoint third;
    QSize thirdSize;
    WhenShown(&chooser, [&] {
      third = chooser.pos();
      thirdSize = chooser.size();
      chooser.reject();
    });
    chooser.exec();
    QCOMPARE(third, first + QPoint(40, 30));
    QCOMPARE(thirdSize, QSize(TOpenDialog::kFirstWidth + 20, TOpenDialog::kFirstHeight + 10));
  }

 private:
  QString Folder() const { return QString::fromStdString(dir_.Folder()); }

  // Filled once by initTestCase and shared by the tests. They only read it; another entry would
  // break the waits for five rows.
  ossel::testsupport::TempFolder dir_;
};

QTEST_MAIN(ChooserTest)
#include "Chooser_test.moc"
