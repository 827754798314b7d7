// The report window: its layout, the grid's settings and storage, and its
// ways of closing. Also the codecs the grid's cells go through.
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QHeaderView>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <string>
#include <vector>

#include "WhenModal.h"
#include "platform/CodePage.h"
#include "ui/PushButton.h"
#include "ui/TextCodec.h"
#include "windows/Sprava_Form.h"

using namespace ossel;

namespace {

// Fills the grid as a run does: header row, then `records` rows.
void Fill(ossel::ui::TStringGrid& grid, int records, const std::string& line = "line") {
  // Going down to two rows first drops what an earlier fill left, so a second call on the same
  // grid starts from the header and one row to write into.
  grid.SetRowCount(2);
  grid.SetCell(0, 0, "súbor");
  grid.SetCell(1, 0, "pôvodný riadok");
  grid.SetCell(2, 0, "nový riadok");
  for (int i = 0; i < records; ++i) {
    // The last row is the free one: record i goes into grid row i + 1, and the count then grows by
    // one so that the next record has a row again.
    const int r = grid.RowCount() - 1;
    grid.SetCell(0, r, "file" + std::to_string(i));
    grid.SetCell(1, r, line + std::to_string(i));
    grid.SetCell(2, r, "new " + line + std::to_string(i));
    grid.SetRowCount(r + 2);
  }
  // Takes the unused free row away. With 3 records the count goes 2, 3, 4, 5 and ends at 4; with
  // none it ends at 1, the header row alone.
  grid.SetRowCount(grid.RowCount() - 1);
}

// Paints a widget and its children into an image without needing it on the screen. The black fill
// makes any spot the widget leaves unpainted differ from the light colours expected there. RGB32
// pixels read back with full alpha, so they compare equal to QColor::rgb().
QImage Render(QWidget* w) {
  QImage image(w->size(), QImage::Format_RGB32);
  image.fill(Qt::black);
  w->render(&image);
  return image;
}

}  // namespace

// Qt Test runs the private slots in the order declared, and a slot named with _data supplies the
// table rows for the slot of the same name without it. Each test builds its own form or grid, so
// none depends on what another left behind.
class SpravaTest : public QObject {
  Q_OBJECT

 private slots:
  void windowSettings();
  void controls_data();
  void controls();
  void tabOrderAndFirstFocus();
  void designState();
  void cellStorage();
  void shrinkGivesUpText();
  void hiddenAppendsDoNotTouchTheView();
  void visibleChangesReachTheView();
  void gridSettings();
  void notEditable();
  void tabLeavesTheGrid();
  void scrollBarsOnlyWhenNeeded_data();
  void scrollBarsOnlyWhenNeeded();
  void headerStaysWhileScrolling();
  void rowsScrollByWholeRows_data();
  void rowsScrollByWholeRows();
  void textClippedAtTheCell();
  void glyphsWholeInTheCell_data();
  void glyphsWholeInTheCell();
  void copying_data();
  void copying();
  void contextMenuCopies();
  void offers_data();
  void offers();
  void closing_data();
  void closing();
  void centredThenWhereLeft();
  void focusKeptAcrossShowings();
  void codec();
  void rowsDecodedByTheirEncoding();
};

void SpravaTest::windowSettings() {
  TSprava form;
  QCOMPARE(form.windowTitle(), QString::fromUtf8("Správa"));
  // Size, minimum and maximum are the same, which is what keeps the window from being resized.
  QCOMPARE(form.size(), QSize(754, 382));
  QCOMPARE(form.minimumSize(), QSize(754, 382));
  QCOMPARE(form.maximumSize(), QSize(754, 382));
  const Qt::WindowFlags flags = form.windowFlags();
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
  QVERIFY(!form.isSizeGripEnabled());
  // The font every control takes over.
  const QFont font = form.font();
  QCOMPARE(font.pixelSize(), 16);
  QVERIFY(font.italic());
  // QFontInfo tells the font really used, not the one asked for, so this needs Liberation Serif
  // installed on the machine that runs the tests.
  QCOMPARE(QFontInfo(form.Pole->font()).family(), QStringLiteral("Liberation Serif"));
  QVERIFY(QFontInfo(form.dxButton1->font()).italic());
  // clMoneyGreen shows where no control stands.
  const QImage image = Render(&form);
  // Both points lie in the margin: (3, 3) is above and left of the bevel's corner at (8, 8), and
  // (750, 378) is past its right edge at 745 and below the buttons, which end at 377.
  QCOMPARE(image.pixel(3, 3), qRgb(192, 220, 192));
  QCOMPARE(image.pixel(750, 378), qRgb(192, 220, 192));
  QVERIFY(form.isHidden());  // created hidden
}

void SpravaTest::controls_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("Bevel1") << "Bevel1" << QRect(8, 8, 737, 337);
  QTest::newRow("Pole") << "Pole" << QRect(16, 21, 721, 316);
  QTest::newRow("dxButton1") << "dxButton1" << QRect(336, 352, 81, 25);
}

void SpravaTest::controls() {
  QFETCH(QString, name);
  QFETCH(QRect, geometry);
  TSprava form;
  // The lookup goes by object name, so renaming a control's object breaks this test even if the
  // member keeps its name.
  auto* control = form.findChild<QWidget*>(name);
  QVERIFY(control != nullptr);
  // A direct child of the form has its geometry in the form's coordinates, which is what the table
  // lists.
  QCOMPARE(control->parentWidget(), &form);
  QCOMPARE(control->geometry(), geometry);
  if (name == "dxButton1") {
    QCOMPARE(form.dxButton1->Caption(), QStringLiteral("OK"));
    QCOMPARE(form.dxButton1->ModalResult(), 1);
    QVERIFY(form.dxButton1->Cancel());
  }
  if (name == "Bevel1") {
    // A lowered box: shadow on the top and left edges, highlight on the
    // bottom and right ones.
    const QImage image = Render(form.Bevel1);
    const QPalette& p = form.Bevel1->palette();
    // The bevel is 737 by 337 pixels, so its last row is y = 336 and its last column x = 736. Each
    // edge is sampled at 100, well away from the corners where two colours meet.
    QCOMPARE(image.pixel(100, 0), p.color(QPalette::Dark).rgb());
    QCOMPARE(image.pixel(0, 100), p.color(QPalette::Dark).rgb());
    QCOMPARE(image.pixel(100, 336), p.color(QPalette::Light).rgb());
    QCOMPARE(image.pixel(736, 100), p.color(QPalette::Light).rgb());
  }
}

void SpravaTest::tabOrderAndFirstFocus() {
  TSprava form;
  QVERIFY(!(form.Bevel1->focusPolicy() & Qt::TabFocus));
  form.show();
  // Key focus is given only to an active window, so being exposed would not be enough here.
  QVERIFY(QTest::qWaitForWindowActive(&form));
  QVERIFY(form.Pole->hasFocus());
  QTest::keyClick(form.Pole, Qt::Key_Tab);
  QVERIFY(form.dxButton1->hasFocus());
  // Only two controls take Tab, so the second Tab comes round to the grid again.
  QTest::keyClick(form.dxButton1, Qt::Key_Tab);
  QVERIFY(form.Pole->hasFocus());
}

void SpravaTest::designState() {
  TSprava form;
  QCOMPARE(form.Pole->RowCount(), 3);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      QCOMPARE(form.Pole->Cell(col, row), std::string());
    }
  }
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // Grid calls count the fixed row and take (column, row), while the model leaves it out and takes
  // (row, column). Cell(1, 4) is therefore model index (3, 1); the tests below convert between the
  // two all the time.
  QCOMPARE(form.Pole->model()->rowCount(), 2);  // row 0 is the fixed row
  QCOMPARE(form.Pole->model()->columnCount(), 3);
}

void SpravaTest::cellStorage() {
  ossel::ui::TStringGrid grid;
  grid.SetRowCount(4);
  struct Case {
    int col;
    int row;
    std::string text;
    bool stored;
  };
  const std::string big(3u << 20, 'b');  // longer than an arena block
  // The length is given because the text holds a zero byte, at which a plain C string would end:
  // a, 0, b, 0x81, 0xFF and CR make 6 bytes.
  const std::string binary("a\0b\x81\xFF\r", 6);
  const std::vector<Case> cases = {
      {0, 0, "header", true},  {2, 3, "last cell", true},  {1, 1, binary, true},
      {1, 2, big, true},       {3, 1, "no column", false}, {-1, 1, "no column", false},
      {0, 4, "no row", false}, {0, -1, "no row", false},   {0, 1, "", true},
  };
  for (const Case& c : cases) {
    grid.SetCell(c.col, c.row, c.text);
    // With 3 columns and 4 rows the valid cells are columns 0 to 2 and rows 0 to 3. A write
    // outside them is ignored without failing, and a read there gives an empty string.
    QCOMPARE(grid.Cell(c.col, c.row), c.stored ? c.text : std::string());
  }
  // Overwriting many times keeps only the last text, and the arena does
  // not grow with the dead ones.
  for (int i = 0; i < 20000; ++i) {
    // The letter changes with every pass, so a stale text would show. The last pass is i = 19999,
    // and 19999 % 26 is 5, which leaves 500 times 'f'.
    grid.SetCell(0, 1, std::string(500, char('a' + i % 26)));
  }
  QCOMPARE(grid.Cell(0, 1), std::string(500, char('a' + 19999 % 26)));
  // The neighbours must come through all that overwriting unharmed, the long text and the one with
  // a zero byte included.
  QCOMPARE(grid.Cell(1, 2), big);
  QCOMPARE(grid.Cell(1, 1), binary);
  QVERIFY(grid.Cells().ArenaBytes() < 3 * big.size() + (16u << 20));
  // The row count never goes below the header row.
  grid.SetRowCount(0);
  QCOMPARE(grid.RowCount(), 1);
  grid.SetRowCount(-5);
  QCOMPARE(grid.RowCount(), 1);
}

void SpravaTest::shrinkGivesUpText() {
  ossel::ui::TStringGrid grid;
  Fill(grid, 50000, std::string(100, 'x'));
  // 50000 records and the header row. Record 49999 is in grid row 50000.
  QCOMPARE(grid.RowCount(), 50001);
  QCOMPARE(grid.Cell(1, 50000), std::string(100, 'x') + "49999");
  // Taken while the grid is full, as the measure for the check at the end.
  const std::size_t full = grid.Cells().ArenaBytes();
  // The next run sets the grid back to its header row and one empty row.
  grid.SetRowCount(2);
  // Shrinking to two rows keeps rows 0 and 1 with their text; only rows from 2 on are dropped.
  QCOMPARE(grid.Cell(0, 0), "súbor");
  QCOMPARE(grid.Cell(0, 1), std::string("file0"));
  // Growing again must not bring old text back: row 2 held "file1" before the shrink.
  grid.SetRowCount(5);
  QCOMPARE(grid.Cell(0, 2), std::string());  // dropped rows come back empty
  QVERIFY2(grid.Cells().ArenaBytes() < full / 4, "the dropped text's memory is given back");
}

// While the grid is hidden its model changes without signals, and showing it sends one single
// notice however many rows were added. Once shown, the view must also have forgotten the scroll
// position, current cell and selection of the report before.
void SpravaTest::hiddenAppendsDoNotTouchTheView() {
  TSprava form;
  QAbstractItemModel* model = form.Pole->model();
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  Fill(*form.Pole, 1000);
  // The spies were set up before the fill, so even one signal during the 1000 appends would be
  // counted here.
  QCOMPARE(inserted.count() + removed.count() + changed.count() + reset.count(), 0);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(model->rowCount(), 1000);
  QCOMPARE(inserted.count() + removed.count() + reset.count(), 1);  // told once
  // Model row 999 is grid row 1000, which holds record 999. The header text comes through
  // headerData, not through an index.
  QCOMPARE(model->data(model->index(999, 1)).toString(), QStringLiteral("line999"));
  QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString::fromUtf8("pôvodný riadok"));
  // The user scrolls down and picks a cell, then closes the window.
  ossel::ui::TStringGrid* grid = form.Pole;
  grid->verticalScrollBar()->setValue(grid->verticalScrollBar()->maximum());
  // Row 990 will not exist in the next report of 900 rows, so a current index kept from this one
  // would point past the end.
  grid->setCurrentIndex(model->index(990, 2));
  form.hide();
  // The next run's report starts at the top, on its first cell, with nothing selected.
  Fill(*form.Pole, 900);
  // Nothing is waited for after this call: the checks below need the grid to be up to date as soon
  // as show() returns.
  form.show();
  QCOMPARE(model->rowCount(), 900);
  QCOMPARE(grid->verticalScrollBar()->value(), 0);
  QCOMPARE(grid->currentIndex().row(), 0);
  QVERIFY(!grid->selectionModel()->hasSelection());
  QCOMPARE(model->data(model->index(899, 2)).toString(), QStringLiteral("new line899"));
  // So also after a selection in its first rows.
  grid->selectionModel()->select(QItemSelection(model->index(0, 0), model->index(3, 2)),
                                 QItemSelectionModel::ClearAndSelect);
  form.hide();
  Fill(*form.Pole, 10);
  form.show();
  QVERIFY(!grid->selectionModel()->hasSelection());
  QCOMPARE(grid->currentIndex(), model->index(0, 0));
}

// The counterpart of the hidden case: with the form on screen every change has to be signalled at
// once.
void SpravaTest::visibleChangesReachTheView() {
  TSprava form;
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QAbstractItemModel* model = form.Pole->model();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy header(model, &QAbstractItemModel::headerDataChanged);
  form.Pole->SetRowCount(10);
  QCOMPARE(model->rowCount(), 9);
  form.Pole->SetCell(1, 4, "shown");
  // Exactly one: growing the grid to 10 rows counted as no data change, and the one cell written
  // gave one signal.
  QCOMPARE(changed.count(), 1);
  QCOMPARE(model->data(model->index(3, 1)).toString(), QStringLiteral("shown"));
  // Row 0 is the model's header, so a write there is announced by headerDataChanged instead of
  // dataChanged.
  form.Pole->SetCell(2, 0, "head");
  QCOMPARE(header.count(), 1);
}

void SpravaTest::gridSettings() {
  TSprava form;
  ossel::ui::TStringGrid* grid = form.Pole;
  QHeaderView* fixedRow = grid->horizontalHeader();
  QHeaderView* rows = grid->verticalHeader();
  QVERIFY(!fixedRow->isHidden());
  QVERIFY(rows->isHidden());  // no fixed columns
  // With their grid lines the columns take 289 + 217 + 181 = 687 of the grid's 721 pixels. What is
  // left over makes room for the frame and a vertical scroll bar.
  const int widths[] = {288, 216, 180};
  for (int c = 0; c < 3; ++c) {
    // Each column: its width and one pixel of grid line.
    QCOMPARE(fixedRow->sectionSize(c), widths[c] + 1);
    QCOMPARE(fixedRow->sectionResizeMode(c), QHeaderView::Fixed);
  }
  QVERIFY(!fixedRow->sectionsMovable());
  QVERIFY(!rows->sectionsMovable());
  QVERIFY(!fixedRow->sectionsClickable());
  QCOMPARE(rows->sectionResizeMode(0), QHeaderView::Fixed);
  QCOMPARE(rows->defaultSectionSize(), 19);
  QCOMPARE(fixedRow->height(), 19);
  QCOMPARE(grid->selectionMode(), QAbstractItemView::ContiguousSelection);
  QCOMPARE(grid->selectionBehavior(), QAbstractItemView::SelectItems);
  // Without tracking, the rows move when the slider is let go, not while it is dragged. Setting
  // the bar's value from code still takes effect at once.
  QVERIFY(!grid->verticalScrollBar()->hasTracking());
  QVERIFY(!grid->horizontalScrollBar()->hasTracking());
  QCOMPARE(grid->textElideMode(), Qt::ElideNone);
  // A drag on a column border resizes nothing.
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // The last pixel of column 0, at x = 0 + 289 - 1 = 288, where a resizable header would take hold
  // of the border. The y of 9 is the middle of the 19 pixel header.
  const QPoint border(fixedRow->sectionViewportPosition(0) + fixedRow->sectionSize(0) - 1, 9);
  QTest::mousePress(fixedRow->viewport(), Qt::LeftButton, {}, border);
  QTest::mouseMove(fixedRow->viewport(), border + QPoint(60, 0));
  QTest::mouseRelease(fixedRow->viewport(), Qt::LeftButton, {}, border + QPoint(60, 0));
  QCOMPARE(fixedRow->sectionSize(0), 289);
  // The normal cells in the window colour, the fixed row in button face.
  const QImage image = Render(grid->viewport());
  // The form was not filled, so this point and the one in the fixed row lie in empty cells and
  // show plain background.
  QCOMPARE(image.pixel(100, 10), grid->palette().color(QPalette::Base).rgb());
  const QImage head = Render(fixedRow->viewport());
  QCOMPARE(head.pixel(200, 10), grid->palette().color(QPalette::Button).rgb());
}

void SpravaTest::notEditable() {
  TSprava form;
  Fill(*form.Pole, 5);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  ossel::ui::TStringGrid* grid = form.Pole;
  // Model row 2 is grid row 3, which holds record 2; that is why the cell is read back below as
  // Cell(1, 3) and "line2".
  const QModelIndex at = grid->model()->index(2, 1);
  QVERIFY(!(grid->model()->flags(at) & Qt::ItemIsEditable));
  const QPoint centre = grid->visualRect(at).center();
  // A double click is a usual way to open an editor in a Qt view. Here it may only make the cell
  // current.
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre);
  QCOMPARE(grid->currentIndex(), at);
  QTest::keyClicks(grid, "xyz");
  QTest::keyClick(grid, Qt::Key_F2);
  QTest::keyClick(grid, Qt::Key_Delete);
  // Return must neither open an editor nor reach the OK button, so the form is still checked to be
  // visible at the end.
  QTest::keyClick(grid, Qt::Key_Return);
  // Item views create their editors as children of the viewport, so an empty list means none is
  // open.
  QVERIFY(grid->viewport()->findChildren<QWidget*>().isEmpty());  // no editor opened
  QCOMPARE(grid->Cell(1, 3), std::string("line2"));
  // Qt's item views by default jump to an item that begins with the typed letters; the current
  // cell staying put shows this is off.
  QCOMPARE(grid->currentIndex(), at);  // typing does not search either
  QVERIFY(form.isVisible());
}

void SpravaTest::tabLeavesTheGrid() {
  TSprava form;
  Fill(*form.Pole, 5);
  form.show();
  QVERIFY(QTest::qWaitForWindowActive(&form));
  // In a plain Qt table Tab goes to the next cell. Here it must leave the current cell alone and
  // hand the focus on.
  const QModelIndex before = form.Pole->currentIndex();
  QTest::keyClick(form.Pole, Qt::Key_Tab);
  QVERIFY(form.dxButton1->hasFocus());
  QCOMPARE(form.Pole->currentIndex(), before);
}

void SpravaTest::scrollBarsOnlyWhenNeeded_data() {
  // 312 pixels inside the frame: the fixed row and 15 rows of 19 fit.
  QTest::addColumn<int>("records");
  QTest::addColumn<bool>("vertical");
  QTest::newRow("1") << 1 << false;
  // 16 rows of 19 pixels with the fixed row make 304, which is within the 312 available.
  QTest::newRow("15") << 15 << false;
  // One record more makes 17 rows or 323 pixels, which is too much, so the bar appears.
  QTest::newRow("16") << 16 << true;
  QTest::newRow("1000") << 1000 << true;
}

void SpravaTest::scrollBarsOnlyWhenNeeded() {
  QFETCH(int, records);
  QFETCH(bool, vertical);
  TSprava form;
  // The long text makes sure that the width of the columns, not of their contents, decides about
  // the horizontal bar. In the rows with a vertical bar the columns must fit beside it as well.
  Fill(*form.Pole, records, std::string(2000, 'W'));  // far wider than its column
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QCOMPARE(form.Pole->verticalScrollBar()->isVisible(), vertical);
  QVERIFY(!form.Pole->horizontalScrollBar()->isVisible());  // the columns fit
}

void SpravaTest::headerStaysWhileScrolling() {
  TSprava form;
  Fill(*form.Pole, 200);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  ossel::ui::TStringGrid* grid = form.Pole;
  QHeaderView* fixedRow = grid->horizontalHeader();
  const QRect headerPlace = fixedRow->geometry();
  QScrollBar* bar = grid->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  // Below the 19 pixel fixed row, 293 pixels remain, which is 15 whole rows. At the end the top
  // row is therefore 200 - 15 = 185.
  QVERIFY(grid->rowAt(0) > 100);
  // The last row shows whole.
  const int lastTop = grid->rowViewportPosition(199);
  QCOMPARE(grid->rowAt(lastTop), 199);
  QVERIFY(lastTop + grid->rowHeight(199) <= grid->viewport()->height());
  QVERIFY(fixedRow->isVisible());
  QCOMPARE(fixedRow->geometry(), headerPlace);
  // The fixed row sits above the viewport and does not overlap it, so no scrolled row can be drawn
  // beneath it.
  QVERIFY(headerPlace.bottom() < grid->viewport()->geometry().top());
  // The fixed row still draws row 0: its picture is unchanged by scrolling.
  const QImage scrolled = Render(fixedRow);
  // The first picture was taken at the end of the report and is compared with one taken at the
  // top; a header that took its text from the scrolled rows would differ.
  bar->setValue(0);
  QCoreApplication::processEvents();
  QCOMPARE(grid->rowAt(0), 0);
  QCOMPARE(Render(fixedRow), scrolled);
}

void SpravaTest::rowsScrollByWholeRows_data() {
  QTest::addColumn<int>("records");
  QTest::addColumn<QString>("move");
  // 16 records is the smallest report that scrolls, by a single row. The larger ones go through
  // many positions on the way down.
  for (const int records : {16, 60, 1000}) {
    for (const char* move : {"Ctrl+End", "PageDown", "Down", "bar", "wheel"}) {
      QTest::addRow("%d, %s", records, move) << records << QString(move);
    }
  }
}

void SpravaTest::rowsScrollByWholeRows() {
  // Wherever the rows are scrolled to, the first row under the fixed row
  // starts at the viewport's top edge, and at the end the last row shows
  // whole.
  QFETCH(int, records);
  QFETCH(QString, move);
  TSprava form;
  Fill(*form.Pole, records);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  ossel::ui::TStringGrid* grid = form.Pole;
  QScrollBar* bar = grid->verticalScrollBar();
  // The distance from one row's top to the next, 19 pixels. The viewport's 293 pixels are not a
  // multiple of it: 15 rows take 285 and leave 8, so aligning the last row to the bottom edge
  // would cut the top row.
  const int pitch = ossel::ui::TStringGrid::kRowHeight + ossel::ui::TStringGrid::kGridLineWidth;
  // rowAt(0) is the row at the viewport's top edge. If that row is cut, its position is negative,
  // so only a row starting exactly there gives 0.
  const auto topRowWhole = [grid] { return grid->rowViewportPosition(grid->rowAt(0)) == 0; };
  // The step limit ends the loop for a move that does not scroll, and the check after it then
  // fails. The slowest move, Down, goes one row at a time and needs fewer steps than there are
  // records.
  for (int step = 0; step < records + 2 && bar->value() < bar->maximum(); ++step) {
    if (move == "Ctrl+End") {
      QTest::keyClick(grid, Qt::Key_End, Qt::ControlModifier);
    } else if (move == "PageDown") {
      QTest::keyClick(grid, Qt::Key_PageDown);
    } else if (move == "Down") {
      QTest::keyClick(grid, Qt::Key_Down);
    } else if (move == "bar") {
      bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    } else {
      // An angle of -120 is one notch of a usual wheel turned towards the user, which scrolls
      // down.
      QWheelEvent wheel(QPointF(50, 50), grid->viewport()->mapToGlobal(QPointF(50, 50)), {},
                        {0, -120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(grid->viewport(), &wheel);
    }
    // Lets pending events be handled before the positions are read, so that each step is judged in
    // its settled state.
    QCoreApplication::processEvents();
    QVERIFY2(topRowWhole(), qPrintable(QString("step %1, offset %2")
                                           .arg(step)
                                           .arg(grid->rowViewportPosition(grid->rowAt(0)))));
  }
  QCOMPARE(bar->value(), bar->maximum());
  const int last = records - 1;
  QVERIFY(grid->rowViewportPosition(last) + pitch <= grid->viewport()->height());
  // The number of whole rows is 293 / 19 = 15 in integer division, so 1000 records end with row
  // 985 on top and 16 records with row 1.
  QCOMPARE(grid->rowAt(0), records - grid->viewport()->height() / pitch);
  // The picture agrees: the top row's text is drawn from its top.
  QCOMPARE(grid->visualRect(grid->model()->index(grid->rowAt(0), 0)).top(), 0);
  // Back at the top nothing is off either.
  bar->setValue(0);
  QCoreApplication::processEvents();
  QCOMPARE(grid->rowAt(0), 0);
  QVERIFY(topRowWhole());
}

void SpravaTest::glyphsWholeInTheCell_data() {
  QTest::addColumn<QString>("text");
  // The texts reach far up or down in the line, where a row that is too low or a baseline set
  // wrong would cut them first. Each must exist in code page 1250, since the test below stores it
  // in that encoding.
  QTest::newRow("attribute") << QString("lang=\"sk\"");
  QTest::newRow("descenders") << QString("gjpqy,;|()@");
  QTest::newRow("small accents") << QString::fromUtf8("ľščťžýáíéúäôň");
  QTest::newRow("capitals") << QString::fromUtf8("HTML Ľ ä");
}

void SpravaTest::glyphsWholeInTheCell() {
  // A cell shows every pixel of its text that the same text drawn freely in
  // the grid's font has, at the same distance from the cell's left edge.
  QFETCH(QString, text);
  TSprava form;
  ossel::ui::TStringGrid* grid = form.Pole;
  grid->SetRowCount(2);
  grid->SetCell(0, 0, text.toStdString());
  // Columns 1 and 2 are read as code page 1250 unless a row is given another encoding, so the text
  // is converted first. The header cell above takes the same text as UTF-8.
  grid->SetCell(1, 1, *platform::Encoding::Cp1250().FromUtf8(text.toStdString()));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QColor base = grid->palette().color(QPalette::Base);
  // Counts the pixels that differ from the background in each pixel row of the area. Empty rows
  // above and below the text are left out, so the text may stand at any height, while a clipped
  // top or bottom changes the list.
  const auto inkRows = [](const QImage& image, const QRect& area, QRgb background) {
    std::vector<int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      int ink = 0;
      for (int x = area.left(); x <= area.right(); ++x) ink += image.pixel(x, y) != background;
      // Rows before the first ink are skipped, but empty rows inside the text, as between a letter
      // and its accent, are kept.
      if (ink > 0 || !counts.empty()) counts.push_back(ink);
    }
    while (!counts.empty() && counts.back() == 0) counts.pop_back();
    return counts;
  };
  // Tall enough around the baseline at 30 that nothing is cut above or below, which makes this
  // picture the measure for the cell.
  QImage free(400, 60, QImage::Format_RGB32);
  free.fill(base);
  {
    QPainter painter(&free);
    painter.setFont(grid->font());
    painter.setPen(grid->palette().color(QPalette::Text));
    // Starts at x = 2 as in a cell, so an italic glyph that leans to the left meets the image's
    // edge just as it meets the cell's.
    painter.drawText(QPoint(2, 30), text);
  }
  const std::vector<int> whole = inkRows(free, free.rect(), base.rgb());
  // If no glyph were drawn at all, two empty lists would compare equal and the test would prove
  // nothing.
  QVERIFY(!whole.empty());

  const QRect cell = grid->visualRect(grid->model()->index(0, 1));
  // The cell without its grid lines (right and bottom).
  const QRect inside = cell.adjusted(0, 0, -ossel::ui::TStringGrid::kGridLineWidth,
                                     -ossel::ui::TStringGrid::kGridLineWidth);
  const QImage shown = Render(grid->viewport());
  QCOMPARE(inkRows(shown, inside, base.rgb()), whole);
  QCOMPARE(cell.height(),
           ossel::ui::TStringGrid::kRowHeight + ossel::ui::TStringGrid::kGridLineWidth);
}

void SpravaTest::textClippedAtTheCell() {
  TSprava form;
  ossel::ui::TStringGrid* grid = form.Pole;
  grid->SetRowCount(3);
  grid->SetCell(1, 1, std::string(400, 'W'));
  grid->SetCell(0, 2, "H");
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const QImage image = Render(grid->viewport());
  const QRect longCell = grid->visualRect(grid->model()->index(0, 1));
  const QRect nextCell = grid->visualRect(grid->model()->index(0, 2));
  const QColor base = grid->palette().color(QPalette::Base);
  // Nothing of the long text reaches the next column.
  for (int x = nextCell.left(); x < nextCell.right(); ++x) {
    for (int y = nextCell.top(); y < nextCell.bottom(); ++y) {
      QCOMPARE(image.pixel(x, y), base.rgb());
    }
  }
  // The text runs on to the cell's right edge: no ellipsis, no gap.
  bool inkAtEdge = false;
  for (int y = longCell.top() + 2; y < longCell.bottom() - 1; ++y) {
    // One row with ink is enough, since the strokes of a W do not cover every height at a given x.
    inkAtEdge = inkAtEdge || image.pixel(longCell.right() - 2, y) != base.rgb();
  }
  QVERIFY(inkAtEdge);
  // The text is cut only in the drawing; the model still hands out all 400 characters.
  QCOMPARE(grid->model()->data(grid->model()->index(0, 1)).toString().size(), 400);
  // A text starts two pixels right of the cell's left edge (seen in an
  // upright font, where no glyph leans over its start).
  QFont upright(QStringLiteral("Liberation Sans"));
  upright.setPixelSize(16);
  grid->setFont(upright);
  const QImage plain = Render(grid->viewport());
  // Model row 1 is grid row 2, whose column 0 holds the single "H".
  const QRect shortCell = grid->visualRect(grid->model()->index(1, 0));
  bool inkNearStart = false;
  for (int y = shortCell.top(); y < shortCell.bottom(); ++y) {
    QCOMPARE(plain.pixel(shortCell.left(), y), base.rgb());
    QCOMPARE(plain.pixel(shortCell.left() + 1, y), base.rgb());
    // A few pixels are allowed because a glyph may keep a little space before its first stroke.
    for (int x = 2; x <= 4; ++x) {
      inkNearStart = inkNearStart || plain.pixel(shortCell.left() + x, y) != base.rgb();
    }
  }
  QVERIFY(inkNearStart);
}

void SpravaTest::copying_data() {
  // Rows and columns of the normal cells selected (first row, last row, left, right);
  // -1 copies all rows with "Kopírovať všetko".
  QTest::addColumn<QList<int>>("span");
  QTest::addColumn<QString>("text");
  // Every copy starts with the fixed row's titles, limited to the columns copied. Cells are parted
  // by tabs and each line, the last included, ends with a newline.
  const QString header = QString::fromUtf8("súbor\tpôvodný riadok\tnový riadok\n");
  QTest::newRow("one cell") << QList<int>{1, 1, 1, 1}
                            << QString::fromUtf8("pôvodný riadok\nline1\n");
  QTest::newRow("a block") << QList<int>{0, 1, 0, 1}
                           << QString::fromUtf8("súbor\tpôvodný riadok\nfile0\tline0\n"
                                                "file1\tline1\n");
  // A cell that holds a tab or a quote is put in quotes and the quotes inside are doubled, so it
  // stays one field when pasted. The cell "č" with its own quotes thus becomes """č""".
  QTest::newRow("a tab and quotes quoted")
      << QList<int>{2, 2, 1, 2}
      << QString::fromUtf8("pôvodný riadok\tnový riadok\n\"\ta=\"\"x\"\"\"\t\"\"\"č\"\"\"\n");
  QTest::newRow("all rows") << QList<int>{-1}
                            << header + "file0\tline0\tnew line0\nfile1\tline1\tnew line1\n"
                                        "file2\t\"\ta=\"\"x\"\"\"\t\"\"\"č\"\"\"\n";
}

void SpravaTest::copying() {
  QFETCH(QList<int>, span);
  QFETCH(QString, text);
  TSprava form;
  ossel::ui::TStringGrid* grid = form.Pole;
  Fill(*grid, 2);
  // Two records leave 3 rows, so the extra one is grid row 3, model row 2. It holds a leading tab,
  // quotes and a letter outside ASCII.
  const int row = grid->RowCount();
  grid->SetRowCount(row + 1);
  grid->SetCell(0, row, "file2");
  grid->SetCell(1, row, "\ta=\"x\"");
  grid->SetCell(2, row, *ossel::platform::Encoding::Cp1250().FromUtf8("\"č\""));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  // A known text on the clipboard, so that a copy that does nothing fails instead of matching what
  // an earlier table row left there.
  QGuiApplication::clipboard()->setText("before");
  if (span.front() < 0) {
    grid->CopyAll();
  } else {
    QAbstractItemModel* model = grid->model();
    grid->selectionModel()->select(
        QItemSelection(model->index(span[0], span[2]), model->index(span[1], span[3])),
        QItemSelectionModel::ClearAndSelect);
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
  }
  QCOMPARE(QGuiApplication::clipboard()->text(), text);
  // Copying changes nothing in the grid.
  QCOMPARE(grid->RowCount(), 4);
  QCOMPARE(grid->Cell(1, 3), std::string("\ta=\"x\""));
}

void SpravaTest::contextMenuCopies() {
  TSprava form;
  ossel::ui::TStringGrid* grid = form.Pole;
  Fill(*grid, 3);
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QAbstractItemModel* model = grid->model();
  grid->selectionModel()->select(model->index(2, 2), QItemSelectionModel::ClearAndSelect);
  // Opens the context menu, picks the item with the given text and returns the texts of the items
  // it saw. An item that is not there still gives the list, and the menu is closed.
  const auto chooseFromMenu = [grid](const QString& item) {
    QStringList items;
    // Has to be started before the event is sent, because the menu holds up that call until it
    // closes. The list is captured by reference, which is valid only while that call is still
    // running.
    QTimer::singleShot(50, [&items, item] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      // With no menu open the list stays empty, and the comparison of the items fails.
      if (menu == nullptr) return;
      for (QAction* action : menu->actions()) {
        items << action->text();
        if (action->text() == item) {
          menu->setActiveAction(action);
          QTest::keyClick(menu, Qt::Key_Return);
        }
      }
      // If no item was chosen, closing the menu lets the waiting call return.
      if (menu->isVisible()) menu->close();
    });
    // The menu is asked for over cell (0, 0), yet the copy takes the selected cell (2, 2): the
    // place of the click does not change the selection.
    const QPoint at = grid->visualRect(grid->model()->index(0, 0)).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, grid->viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid->viewport(), &event);
    return items;
  };
  QGuiApplication::clipboard()->setText("before");
  QCOMPARE(chooseFromMenu(QString::fromUtf8("Kopírovať")),
           (QStringList{QString::fromUtf8("Kopírovať"), QString::fromUtf8("Kopírovať všetko")}));
  QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("nový riadok\nnew line2\n"));
  chooseFromMenu(QString::fromUtf8("Kopírovať všetko"));
  // The header line and 3 records.
  QCOMPARE(QGuiApplication::clipboard()->text().count(u'\n'), 4);
  QVERIFY(QGuiApplication::clipboard()->text().startsWith(QString::fromUtf8("súbor\t")));
}

// The offers below the grid: which buttons show where, what each ends the showing with,
// their accelerators and Esc.
void SpravaTest::offers_data() {
  QTest::addColumn<int>("offer");
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("result");
  // The enum values go through the table as plain numbers and are cast back in the test.
  const int report = static_cast<int>(TSprava::Offer::kReport);
  const int preview = static_cast<int>(TSprava::Offer::kPreview);
  const int undo = static_cast<int>(TSprava::Offer::kUndo);
  QTest::newRow("report: Tab from OK back to the grid") << report << "tab" << 1;
  QTest::newRow("preview: Vykonať") << preview << "click dxButton2" << TSprava::kRunResult;
  QTest::newRow("preview: Alt+V") << preview << "alt V" << TSprava::kRunResult;
  QTest::newRow("preview: Zrušiť") << preview << "click dxButton3" << 2;
  QTest::newRow("preview: Alt+Z") << preview << "alt Z" << 2;
  // Esc presses whichever button cancels the offer shown: here Zrušiť with 2, but OK with 1 when
  // the undo is offered.
  QTest::newRow("preview: Esc") << preview << "esc" << 2;
  // The tab action ends with Space on the last button reached, so the result also proves the
  // order: dxButton3 gives 2, and dxButton4 in the undo row its own result.
  QTest::newRow("preview: Tab to Vykonať, Zrušiť") << preview << "tab" << 2;
  QTest::newRow("undo: Vrátiť späť") << undo << "click dxButton4" << TSprava::kUndoResult;
  QTest::newRow("undo: Alt+R") << undo << "alt R" << TSprava::kUndoResult;
  QTest::newRow("undo: Esc is OK") << undo << "esc" << 1;
  QTest::newRow("undo: Tab to OK, Vrátiť späť") << undo << "tab" << TSprava::kUndoResult;
}

void SpravaTest::offers() {
  QFETCH(int, offer);
  QFETCH(QString, action);
  QFETCH(int, result);
  TSprava form;
  Fill(*form.Pole, 3);
  form.SetOffer(static_cast<TSprava::Offer>(offer));
  QStringList shown;
  // ShowModal does not return while the form is open, so what is to happen in it is set up
  // beforehand. The locals are captured by reference and stay alive until the showing is over.
  WhenModal([&](QWidget*) {
    for (ossel::ui::TdxButton* b : form.findChildren<ossel::ui::TdxButton*>()) {
      if (b->isVisible()) shown << b->objectName();
    }
    if (action.startsWith("click ")) {
      // Cuts off "click " with its 6 characters and leaves the button's object name.
      QTest::mouseClick(form.findChild<ossel::ui::TdxButton*>(action.mid(6)), Qt::LeftButton);
    } else if (action.startsWith("alt ")) {
      // The letter stands at position 4 of "alt V". Qt's key codes for A to Z equal the capital
      // letters' character codes, so it can be cast directly.
      QTest::keyClick(&form, static_cast<Qt::Key>(action.at(4).unicode()), Qt::AltModifier);
      // The button may act only some time after the key event has returned, so this waits for the
      // form to go away.
      QTRY_VERIFY(!form.isVisible());
    } else if (action == "esc") {
      QTest::keyClick(form.Pole, Qt::Key_Escape);
    } else if (action == "tab") {
      // From the grid through the buttons shown, in their order; Space on the last.
      QWidget* now = form.Pole;
      // One Tab for each visible button. Each stop must be a button, so the grid or a hidden
      // control in between would fail here.
      for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        QTest::keyClick(now, Qt::Key_Tab);
        now = QApplication::focusWidget();
        QVERIFY(qobject_cast<ossel::ui::TdxButton*>(now) != nullptr);
      }
      if (offer == static_cast<int>(TSprava::Offer::kReport)) {
        // With one button, a further Tab must close the circle. The focus is then put back on OK,
        // so that Space ends the showing as in the other offers.
        QTest::keyClick(now, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.Pole));
        now = form.dxButton1;
        now->setFocus();
      }
      QTest::keyClick(now, Qt::Key_Space);
    }
    // Keeps ShowModal from waiting for good if the action closed nothing; the result is then 2,
    // that of a plain close.
    if (form.isVisible()) form.close();
  });
  QCOMPARE(form.ShowModal(), result);
  const QMap<int, QStringList> expected{
      {static_cast<int>(TSprava::Offer::kReport), {"dxButton1"}},
      {static_cast<int>(TSprava::Offer::kPreview), {"dxButton2", "dxButton3"}},
      {static_cast<int>(TSprava::Offer::kUndo), {"dxButton1", "dxButton4"}}};
  // findChildren lists the buttons by their place in the object tree, so the names are sorted
  // before they are compared with the sorted lists above.
  shown.sort();
  QCOMPARE(shown, expected[offer]);
  // The places hold whether a button is shown or not. dxButton1 covers x from 336 to 416 and so
  // overlaps dxButton2, which reaches 368, and dxButton3, which starts at 384; they must not be
  // offered together.
  QCOMPARE(form.dxButton2->geometry(), QRect(288, 352, 81, 25));
  QCOMPARE(form.dxButton3->geometry(), QRect(384, 352, 81, 25));
  QCOMPARE(form.dxButton4->geometry(), QRect(432, 352, 97, 25));
  QCOMPARE(form.dxButton1->geometry(), QRect(336, 352, 81, 25));
}

void SpravaTest::closing_data() {
  QTest::addColumn<QString>("action");
  QTest::addColumn<int>("result");
  QTest::newRow("click OK") << "click" << 1;
  QTest::newRow("Space on OK") << "space" << 1;
  QTest::newRow("Enter on OK") << "enter" << 1;
  QTest::newRow("Esc in the grid") << "esc grid" << 1;
  QTest::newRow("Esc on OK") << "esc button" << 1;
  // The close box gives 2 while Esc gives 1, because Esc counts as pressing OK.
  QTest::newRow("close box") << "close" << 2;
  // A result of -1 stands for an action that must leave the window open; no showing ends with it.
  QTest::newRow("Ctrl+Esc does nothing") << "ctrl esc" << -1;
  QTest::newRow("Enter in the grid does nothing") << "enter grid" << -1;
}

void SpravaTest::closing() {
  QFETCH(QString, action);
  QFETCH(int, result);
  TSprava form;
  Fill(*form.Pole, 20);
  bool stayedOpen = false;
  WhenModal([&](QWidget* w) {
    QCOMPARE(w, static_cast<QWidget*>(&form));
    ossel::ui::TdxButton* ok = form.dxButton1;
    if (action == "click") {
      QTest::mouseClick(ok, Qt::LeftButton);
    } else if (action == "space") {
      ok->setFocus();
      QTest::keyClick(ok, Qt::Key_Space);
    } else if (action == "enter") {
      ok->setFocus();
      QTest::keyClick(ok, Qt::Key_Return);
    } else if (action == "esc grid") {
      // The key goes to the grid, not the button: the grid must let Esc through so that the form
      // can press its cancel button.
      QTest::keyClick(form.Pole, Qt::Key_Escape);
    } else if (action == "esc button") {
      ok->setFocus();
      QTest::keyClick(ok, Qt::Key_Escape);
    } else if (action == "close") {
      form.close();
    } else if (action == "ctrl esc") {
      QTest::keyClick(form.Pole, Qt::Key_Escape, Qt::ControlModifier);
    } else if (action == "enter grid") {
      QTest::keyClick(form.Pole, Qt::Key_Return);
    }
    // Notes that the action did not close the form, then closes it so that ShowModal can return.
    if (form.isVisible()) {
      stayedOpen = true;
      form.close();
    }
  });
  const int got = form.ShowModal();
  if (result < 0) {
    QVERIFY(stayedOpen);
    // This 2 comes from the close() in the callback, not from the action under test.
    QCOMPARE(got, 2);
  } else {
    QVERIFY(!stayedOpen);
    QCOMPARE(got, result);
  }
  // Closing only hides the window; the report stays.
  QVERIFY(form.isHidden());
  // 20 records and the header row; grid row 20 holds record 19. A caller can therefore still read
  // or show the report after the window was closed.
  QCOMPARE(form.Pole->RowCount(), 21);
  QCOMPARE(form.Pole->Cell(1, 20), std::string("line19"));
}

void SpravaTest::centredThenWhereLeft() {
  TSprava form;
  WhenModal([&](QWidget*) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    const QRect frame = form.frameGeometry();
    // One pixel of tolerance, since a centre halfway between two pixels is rounded. The frame is
    // measured with its title bar, not just the client area.
    QVERIFY(std::abs(frame.center().x() - screen.center().x()) <= 1);
    QVERIFY(std::abs(frame.center().y() - screen.center().y()) <= 1);
    form.move(20, 30);  // the user moves it
    form.close();
  });
  form.ShowModal();
  QPoint second;
  WhenModal([&](QWidget*) {
    // Read while the form is open, so it is the place of the second showing itself. pos() and
    // move() both count the window frame, so the two points compare directly.
    second = form.pos();
    form.close();
  });
  form.ShowModal();
  QCOMPARE(second, QPoint(20, 30));
}

// The first showing starts in the grid, and each later one starts at the control that had the
// focus when the last one ended.
void SpravaTest::focusKeptAcrossShowings() {
  TSprava form;
  QWidget* first = nullptr;
  WhenModal([&](QWidget*) {
    first = QApplication::focusWidget();
    form.dxButton1->setFocus();
    form.close();
  });
  form.ShowModal();
  QCOMPARE(first, static_cast<QWidget*>(form.Pole));
  QWidget* second = nullptr;
  WhenModal([&](QWidget*) {
    second = QApplication::focusWidget();
    form.Pole->setFocus();
    // Esc ends this showing through OK, hence the 1, but must not move the focus there: the third
    // showing has to start in the grid.
    QTest::keyClick(form.Pole, Qt::Key_Escape);
  });
  QCOMPARE(form.ShowModal(), 1);
  QCOMPARE(second, static_cast<QWidget*>(form.dxButton1));
  QWidget* third = nullptr;
  WhenModal([&](QWidget*) {
    third = QApplication::focusWidget();
    form.close();
  });
  form.ShowModal();
  QCOMPARE(third, static_cast<QWidget*>(form.Pole));
}

void SpravaTest::codec() {
  // Names and messages are UTF-8 shown by their letters; a byte of no valid sequence is
  // one U+FFFD, so none is lost from view.
  const struct {
    // The bytes as stored. The literal with \xE8 is split in two because a hex escape takes in
    // every hex digit that follows, and the b after it is one.
    const char* bytes;
    const char16_t* shown;
  } cases[] = {
      {"", u""},
      {"Správa", u"Správa"},
      {"Привет.html", u"Привет.html"},
      {"\xF0\x9F\x98\x80.htm", u"\U0001F600.htm"},
      {"a\xE8"
       "b.htm",
       u"a\uFFFDb.htm"},
      {"\xC3\xC3\xA1", u"\uFFFDá"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  // In C3 C3 A1 the first byte is cut short by the second and becomes one U+FFFD, after which C3
  // A1 is still read as á. ED A0 80 would be a surrogate, which UTF-8 does not allow, so its three
  // bytes give three marks.
  for (const auto& c : cases)
    QCOMPARE(ossel::ui::FromUtf8Shown(c.bytes), QString::fromUtf16(c.shown));
  QString lone;
  // Half of a surrogate pair is no character and has no UTF-8 form, so the conversion gives no
  // value rather than a replacement.
  lone.append(QChar(0xD800));
  QVERIFY(!ossel::ui::ToUtf8(lone).has_value());
  QCOMPARE(*ossel::ui::ToUtf8(QString::fromUtf8("žluťoučký kůň")), std::string("žluťoučký kůň"));
}

// Columns 1 and 2 of each row are decoded by the encoding given for its run of rows;
// column 0 and the header row stay UTF-8; a byte the encoding lacks shows as U+FFFD.
void SpravaTest::rowsDecodedByTheirEncoding() {
  const ossel::platform::Encoding& utf8 = ossel::platform::Encoding::Utf8();
  const ossel::platform::Encoding& iso = *ossel::platform::Encoding::Find("ISO-8859-2");
  ossel::ui::TStringGrid grid;
  grid.SetRowCount(6);
  // The same bytes in every row, so a difference in what is shown can come only from the encoding.
  const std::string line = "s\xC3\xBA\xBB\x81";  // "sú" in UTF-8, then two more bytes
  for (int row = 0; row < 6; ++row) {
    grid.SetCell(0, row, line);
    grid.SetCell(1, row, line);
  }
  // An encoding holds from its row on until a row with another one. Row 1 has none set and is read
  // as code page 1250.
  grid.SetRowEncoding(2, utf8);
  grid.SetRowEncoding(3, utf8);  // the same run goes on
  grid.SetRowEncoding(4, iso);
  // One byte is one letter here: C3 is Ă, BA is ş and BB is », while 81 is not assigned in this
  // code page.
  const QString asCp1250 = QString::fromUtf8("sĂş»\uFFFD");
  // C3 BA together make ú; BB and 81 are continuation bytes with no lead byte before them, so each
  // shows as U+FFFD.
  const QString asUtf8 = QString::fromUtf8("sú\uFFFD\uFFFD");
  // ISO-8859-2 has ť at BB, and 81 is a control character there, so nothing is replaced.
  const QString asIso = QString::fromUtf8("sĂşť\u0081");
  // Indexed by grid row. Row 0 is the header and stays UTF-8, and row 5 takes over the encoding
  // set at row 4.
  const QString shown[] = {asUtf8, asCp1250, asUtf8, asUtf8, asIso, asIso};
  for (int row = 0; row < 6; ++row) {
    QCOMPARE(grid.CellText(0, row), asUtf8);
    QCOMPARE(grid.CellText(1, row), shown[row]);
  }
  // The third argument limits the text to its first 3 bytes, not letters: s, C3 and BA give two
  // letters.
  QCOMPARE(grid.CellText(1, 2, 3), QString::fromUtf8("sú"));
  // Dropped rows lose theirs; a row set anew drops those after it.
  grid.SetRowCount(3);
  // Rows 0 to 2 remained, so the run that began at row 4 is gone and the new rows follow the UTF-8
  // of row 2.
  grid.SetRowCount(6);
  // Addresses are compared: the grid refers to the shared encoding object and keeps no copy of its
  // own.
  QCOMPARE(&grid.RowEncoding(4), &utf8);
  // Setting row 1 also drops the run that began at row 2, so the new encoding reaches down to the
  // last row.
  grid.SetRowEncoding(1, ossel::platform::Encoding::Cp1250());
  QCOMPARE(&grid.RowEncoding(5), &ossel::platform::Encoding::Cp1250());
  // Row 2 kept its bytes and is now read differently, which shows that cells store bytes and
  // decode them only when asked for text.
  QCOMPARE(grid.CellText(1, 2), asCp1250);
}

// Makes the main function with a QApplication, which the widgets need. The class is declared in a
// .cpp file, so the moc output has to be included below it.
QTEST_MAIN(SpravaTest)
#include "Sprava_test.moc"
