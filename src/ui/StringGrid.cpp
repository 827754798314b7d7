// The string grid: its cell arena, model and view; the contract is in StringGrid.h.
#include "ui/StringGrid.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/CodePage.h"
#include "ui/TextCodec.h"

namespace ossel::ui {

// --- GridCells --------------------------------------------------------------

void GridCells::Resize(int rows) {
  rows = std::max(rows, 0);
  const std::size_t count = static_cast<std::size_t>(rows) * kColumns;
  if (count < refs_.size()) {
    for (std::size_t i = count; i < refs_.size(); ++i) {
      liveBytes_ -= refs_[i].length;
    }
    refs_.resize(count);
    CompactIfWasteful();
  } else {
    refs_.resize(count);
  }
}

char* GridCells::Allocate(std::uint32_t length, Ref& ref) {
  if (length > kBlockSize / 4) {
    // A long text gets a block of its own; the current block stays.
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(length));
    arenaBytes_ += length;
    ref.block = static_cast<std::uint32_t>(blocks_.size() - 1);
    ref.offset = 0;
    return blocks_.back().get();
  }
  if (!haveCurrent_ || kBlockSize - fill_ < length) {
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(kBlockSize));
    arenaBytes_ += kBlockSize;
    current_ = static_cast<std::uint32_t>(blocks_.size() - 1);
    fill_ = 0;
    haveCurrent_ = true;
  }
  ref.block = current_;
  ref.offset = fill_;
  fill_ += length;
  return blocks_[current_].get() + ref.offset;
}

void GridCells::Set(int col, int row, std::string_view text) {
  if (col < 0 || col >= kColumns || row < 0 || row >= Rows()) {
    return;
  }
  Ref& ref = refs_[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(col)];
  liveBytes_ -= ref.length;
  ref = Ref{};
  const auto length = static_cast<std::uint32_t>(
      std::min<std::size_t>(text.size(), std::numeric_limits<std::uint32_t>::max()));
  if (length > 0) {
    char* dst = Allocate(length, ref);
    std::memcpy(dst, text.data(), length);
    ref.length = length;
    liveBytes_ += length;
    storedBytes_ += length;
  }
  CompactIfWasteful();
}

std::string_view GridCells::Get(int col, int row) const {
  if (col < 0 || col >= kColumns || row < 0 || row >= Rows()) {
    return {};
  }
  const Ref& ref = refs_[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(col)];
  if (ref.length == 0) {
    return {};
  }
  return {blocks_[ref.block].get() + ref.offset, ref.length};
}

void GridCells::CompactIfWasteful() {
  // Texts that no cell refers to any more are dropped once they outweigh
  // the live ones (and a few blocks), so the work is paid for by the
  // writes that made them.
  const std::size_t dead = storedBytes_ - liveBytes_;
  if (dead <= std::max<std::size_t>(liveBytes_, 4 * std::size_t{kBlockSize})) {
    return;
  }
  std::vector<std::unique_ptr<char[]>> old;
  old.swap(blocks_);
  haveCurrent_ = false;
  arenaBytes_ = 0;
  storedBytes_ = 0;
  for (Ref& ref : refs_) {
    if (ref.length == 0) {
      continue;
    }
    const char* src = old[ref.block].get() + ref.offset;
    const std::uint32_t length = ref.length;
    char* dst = Allocate(length, ref);
    std::memcpy(dst, src, length);
    storedBytes_ += length;
  }
}

// --- GridModel --------------------------------------------------------------

GridModel::GridModel(const TStringGrid& grid, QObject* parent)
    : QAbstractTableModel(parent), grid_(grid) {}

int GridModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shownRows_;
}

int GridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : TStringGrid::kColCount;
}

QVariant GridModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) {
    return {};
  }
  if (role == Qt::DisplayRole) {
    return grid_.CellText(index.column(), index.row() + 1);
  }
  if (role == Qt::ToolTipRole && index.column() == 0) {
    const QString name = grid_.FullText(0, index.row() + 1);
    return name.isEmpty() ? QVariant() : QVariant(name);
  }
  return {};
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  return grid_.CellText(section, 0);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) {
    return Qt::NoItemFlags;
  }
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void GridModel::Publish(int normalRows) {
  if (normalRows > shownRows_) {
    beginInsertRows({}, shownRows_, normalRows - 1);
    shownRows_ = normalRows;
    endInsertRows();
  } else if (normalRows < shownRows_) {
    beginRemoveRows({}, normalRows, shownRows_ - 1);
    shownRows_ = normalRows;
    endRemoveRows();
  }
}

void GridModel::CellChanged(int col, int row) {
  if (row == 0) {
    emit headerDataChanged(Qt::Horizontal, col, col);
  } else if (row - 1 < shownRows_) {
    const QModelIndex at = index(row - 1, col);
    emit dataChanged(at, at, {Qt::DisplayRole});
  }
}

// --- drawing ----------------------------------------------------------------

namespace {

// Draws a cell's text on one line, 2 pixels right of the cell's left edge,
// cut off at the cell's edges. The text's top is 2 pixels below the cell's
// top unless its descenders would then reach below the cell: then it is
// raised until they fit. Only as much of a long text is converted as can
// reach the cell's right edge.
void DrawCellText(QPainter& painter, const QRect& cell, const TStringGrid& grid, int col, int row,
                  const QColor& color) {
  if (grid.CellView(col, row).empty() || cell.width() <= 2) {
    return;
  }
  const std::size_t most = static_cast<std::size_t>(cell.width()) * 4 + 16;
  const QString shown = grid.CellText(col, row, most);
  painter.save();
  painter.setClipRect(cell);
  painter.setPen(color);
  const QFontMetrics metrics(painter.font());
  // The lowest ink of a glyph lies on the descent's line below the baseline.
  const int baseline = std::min(2 + metrics.ascent(), cell.height() - metrics.descent() - 1);
  painter.drawText(QPoint(cell.x() + 2, cell.y() + baseline), shown);
  painter.restore();
}

// The grid-line colours of the normal and the fixed cells.
const QColor kNormalLine(192, 192, 192);
const QColor kFixedLine(0, 0, 0);

// Fills the grid lines on the right and bottom edge of a cell's rectangle
// and returns the cell without them.
QRect DrawGridLines(QPainter& painter, const QRect& full, const QColor& color) {
  const int line = TStringGrid::kGridLineWidth;
  painter.fillRect(QRect(full.right() - line + 1, full.top(), line, full.height()), color);
  painter.fillRect(QRect(full.left(), full.bottom() - line + 1, full.width(), line), color);
  return full.adjusted(0, 0, -line, -line);
}

class CellDelegate : public QStyledItemDelegate {
 public:
  CellDelegate(const TStringGrid& grid, QObject* parent)
      : QStyledItemDelegate(parent), grid_(grid) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const QRect cell = DrawGridLines(*painter, option.rect, kNormalLine);
    // The focused cell is drawn in the window colour with a focus frame;
    // the other selected cells in the highlight colour.
    const bool focused = option.state.testFlag(QStyle::State_HasFocus);
    const bool highlighted = option.state.testFlag(QStyle::State_Selected) && !focused;
    const QPalette& palette = option.palette;
    painter->fillRect(cell, palette.color(highlighted ? QPalette::Highlight : QPalette::Base));
    painter->setFont(option.font);
    DrawCellText(*painter, cell, grid_, index.column(), index.row() + 1,
                 palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
    if (focused) {
      // A dotted frame just inside the cell, every other pixel.
      painter->save();
      QPen pen(palette.color(QPalette::Text));
      pen.setWidth(0);
      pen.setDashPattern({1.0, 1.0});
      painter->setPen(pen);
      painter->setBrush(Qt::NoBrush);
      painter->drawRect(cell.adjusted(0, 0, -1, -1));
      painter->restore();
    }
  }

 private:
  const TStringGrid& grid_;
};

// The fixed row: row 0's cells in the button-face colour with a raised inner
// edge, above the normal rows and scrolled sideways with them.
class FixedRow : public QHeaderView {
 public:
  FixedRow(const TStringGrid& grid, QWidget* parent)
      : QHeaderView(Qt::Horizontal, parent), grid_(grid) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QHeaderView::paintEvent(event);
    // Beside the last column the row shows the grid's window colour, not
    // the style's empty header area.
    const int last = count() - 1;
    if (last < 0) {
      return;
    }
    const int end = sectionViewportPosition(last) + sectionSize(last);
    if (end < viewport()->width()) {
      QPainter painter(viewport());
      painter.fillRect(QRect(end, 0, viewport()->width() - end, viewport()->height()),
                       grid_.palette().color(QPalette::Base));
    }
  }

  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
    const QRect cell = DrawGridLines(*painter, rect, kFixedLine);
    const QPalette& palette = grid_.palette();
    painter->fillRect(cell, palette.color(QPalette::Button));
    painter->setPen(palette.color(QPalette::Light));
    painter->drawLine(cell.topLeft(), cell.topRight());
    painter->drawLine(cell.topLeft(), cell.bottomLeft());
    painter->setPen(palette.color(QPalette::Dark));
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    painter->drawLine(cell.topRight(), cell.bottomRight());
    painter->setFont(font());
    DrawCellText(*painter, cell, grid_, logicalIndex, 0, palette.color(QPalette::ButtonText));
  }

 private:
  const TStringGrid& grid_;
};

}  // namespace

// --- TStringGrid ------------------------------------------------------------

TStringGrid::TStringGrid(QWidget* parent) : QTableView(parent), model_(new GridModel(*this, this)) {
  auto* fixedRow = new FixedRow(*this, this);
  setHorizontalHeader(fixedRow);
  setModel(model_);
  setItemDelegate(new CellDelegate(*this, this));

  const int pitch = kRowHeight + kGridLineWidth;
  fixedRow->setSectionResizeMode(QHeaderView::Fixed);
  fixedRow->setSectionsMovable(false);
  fixedRow->setSectionsClickable(false);
  fixedRow->setHighlightSections(false);
  fixedRow->setSortIndicatorShown(false);
  fixedRow->setStretchLastSection(false);
  fixedRow->setMinimumSectionSize(1);
  for (int c = 0; c < kColCount; ++c) {
    fixedRow->resizeSection(c, kColWidths[c] + kGridLineWidth);
  }
  fixedRow->setFixedHeight(pitch);
  fixedRow->viewport()->setBackgroundRole(QPalette::Base);
  fixedRow->viewport()->setAutoFillBackground(true);

  QHeaderView* rows = verticalHeader();
  rows->hide();
  rows->setMinimumSectionSize(1);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(pitch);
  rows->setSectionsMovable(false);

  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setShowGrid(false);  // the delegate and the fixed row draw the lines
  setCornerButtonEnabled(false);
  setWordWrap(false);
  setTextElideMode(Qt::ElideNone);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::ContiguousSelection);
  setSelectionBehavior(QAbstractItemView::SelectItems);
  setTabKeyNavigation(false);
  setDragEnabled(false);
  setSortingEnabled(false);
  setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollMode(QAbstractItemView::ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // The view follows the scroll box when it is released.
  verticalScrollBar()->setTracking(false);
  horizontalScrollBar()->setTracking(false);
  setFocusPolicy(Qt::StrongFocus);

  // The design state: three rows, all empty.
  SetRowCount(3);
}

void TStringGrid::SetRowCount(int rows) {
  cells_.Resize(std::max(rows, 1));
  while (!rowEncodings_.empty() && rowEncodings_.back().first >= RowCount()) {
    rowEncodings_.pop_back();
  }
  while (!rowNames_.empty() && rowNames_.back().first >= RowCount()) rowNames_.pop_back();
  if (isVisible()) {
    Publish();
    return;
  }
  lowestWhileStale_ = viewStale_ ? std::min(lowestWhileStale_, RowCount()) : RowCount();
  viewStale_ = true;
}

void TStringGrid::SetRowEncoding(int row, const Encoding& encoding) {
  if (row < 1) return;
  while (!rowEncodings_.empty() && rowEncodings_.back().first >= row) rowEncodings_.pop_back();
  if (&RowEncoding(row) != &encoding) rowEncodings_.emplace_back(row, &encoding);
}

const Encoding& TStringGrid::RowEncoding(int row) const {
  const auto after = std::upper_bound(
      rowEncodings_.begin(), rowEncodings_.end(), row,
      [](int r, const std::pair<int, const Encoding*>& run) { return r < run.first; });
  return after == rowEncodings_.begin() ? Encoding::Cp1250() : *std::prev(after)->second;
}

void TStringGrid::SetRowName(int row, std::string_view name) {
  if (row < 1) return;
  while (!rowNames_.empty() && rowNames_.back().first >= row) rowNames_.pop_back();
  rowNames_.emplace_back(row, std::string(name));
}

QString TStringGrid::FullText(int col, int row) const {
  if (col == 0 && row >= 1 && row < RowCount()) {
    const auto after = std::upper_bound(
        rowNames_.begin(), rowNames_.end(), row,
        [](int r, const std::pair<int, std::string>& run) { return r < run.first; });
    if (after != rowNames_.begin()) return FromUtf8Shown(std::prev(after)->second);
  }
  return CellText(col, row);
}

QString TStringGrid::CellText(int col, int row, std::size_t most) const {
  const std::string_view bytes = CellView(col, row);
  const std::string_view shown = bytes.substr(0, std::min(bytes.size(), most));
  if (col == 0 || row == 0) return FromUtf8Shown(shown);
  return DecodeText(shown, RowEncoding(row));
}

void TStringGrid::SetCell(int col, int row, std::string_view bytes) {
  cells_.Set(col, row, bytes);
  if (isVisible() && !viewStale_) {
    model_->CellChanged(col, row);
  }
}

void TStringGrid::Publish() {
  // A grid that was cut back while hidden (a new run starts with the header
  // row and one row) is cut back in the view too before it grows again, so
  // the view starts from the top like a fresh report.
  if (viewStale_ && lowestWhileStale_ - 1 < model_->rowCount()) {
    model_->Publish(lowestWhileStale_ - 1);
  }
  const bool anew = viewStale_ && lowestWhileStale_ <= 2;
  viewStale_ = false;
  model_->Publish(RowCount() - 1);
  if (anew) {
    // Nothing of the report before stays selected, and it shows from its first row.
    selectionModel()->clear();
    scrollToTop();
  }
  if (!currentIndex().isValid() && model_->rowCount() > 0) {
    // The first normal cell is the current one, as in a fresh grid, but not selected.
    selectionModel()->setCurrentIndex(model_->index(0, 0), QItemSelectionModel::NoUpdate);
  }
  viewport()->update();
  horizontalHeader()->viewport()->update();
}

void TStringGrid::showEvent(QShowEvent* event) {
  if (viewStale_) {
    Publish();
  }
  QTableView::showEvent(event);
}

void TStringGrid::updateGeometries() {
  QTableView::updateGeometries();
  StartAtWholeRow();
}

void TStringGrid::scrollContentsBy(int dx, int dy) {
  QTableView::scrollContentsBy(dx, dy);
  StartAtWholeRow();
}

void TStringGrid::StartAtWholeRow() {
  // The view scrolls by rows, the scroll bar's value being the top row. At
  // the end of the rows Qt would line the last row up with the bottom edge,
  // which cuts the top row under the fixed row; the top row stays whole
  // instead, and any room left shows below the last row.
  QHeaderView* rows = verticalHeader();
  const int top = verticalScrollBar()->value();
  const int offset = top < rows->count() ? rows->sectionPosition(top) : 0;
  if (rows->offset() != offset) {
    rows->setOffset(offset);
    viewport()->update();
  }
}

namespace {

// A cell as a field of tab-separated text.
QString Field(QString text) {
  if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') &&
      !text.contains(u'"')) {
    return text;
  }
  text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
  return u'"' + text + u'"';
}

}  // namespace

QString TStringGrid::SpanText(int first, int last, int left, int right) const {
  QString text;
  const auto addLine = [&](const auto& cell) {
    for (int col = left; col <= right; ++col) {
      if (col > left) text += u'\t';
      text += Field(cell(col));
    }
    text += u'\n';
  };
  addLine([this](int col) {
    return model_->headerData(col, Qt::Horizontal, Qt::DisplayRole).toString();
  });
  for (int row = first; row <= last; ++row) {
    addLine([this, row](int col) { return FullText(col, row + 1); });
  }
  return text;
}

QString TStringGrid::SelectionText() const {
  const QModelIndexList cells = selectionModel()->selectedIndexes();
  if (cells.isEmpty()) {
    return QString();
  }
  int first = cells.front().row();
  int last = first;
  int left = cells.front().column();
  int right = left;
  for (const QModelIndex& cell : cells) {
    first = std::min(first, cell.row());
    last = std::max(last, cell.row());
    left = std::min(left, cell.column());
    right = std::max(right, cell.column());
  }
  return SpanText(first, last, left, right);
}

QString TStringGrid::AllText() const {
  return SpanText(0, model_->rowCount() - 1, 0, kColCount - 1);
}

void TStringGrid::CopySelection() const {
  const QString text = SelectionText();
  if (!text.isEmpty()) {
    QGuiApplication::clipboard()->setText(text);
  }
}

void TStringGrid::CopyAll() const { QGuiApplication::clipboard()->setText(AllText()); }

void TStringGrid::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    CopySelection();
    event->accept();
    return;
  }
  QTableView::keyPressEvent(event);
}

void TStringGrid::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy = menu.addAction(QString::fromUtf8("Kopírovať"), this, &TStringGrid::CopySelection);
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(selectionModel()->hasSelection());
  menu.addAction(QString::fromUtf8("Kopírovať všetko"), this, &TStringGrid::CopyAll);
  menu.exec(event->globalPos());
}

void TStringGrid::keyboardSearch(const QString&) {
  // Typing in the grid does nothing.
}

}  // namespace ossel::ui
