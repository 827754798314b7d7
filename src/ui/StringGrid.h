// The string grid (TStringGrid): three columns of texts, row 0 a fixed header
// row, shown by a table view that draws only the visible cells. The header row
// and the first column are UTF-8 (a file name's byte of no valid sequence shows as
// U+FFFD); the other columns of a row are in the
// encoding given for the row (Windows-1250 unless told otherwise), and a byte
// that encoding does not hold is shown as U+FFFD, one for each such byte.
//
// Contract:
//   - all cell texts lie in one byte arena (in large blocks); each cell is an
//     offset and a length, so a report of millions of rows costs its bytes
//     and twelve bytes a cell;
//   - rows appended while the grid is hidden cost amortised O(1) and no view
//     work: the view learns the row count once, when the grid is shown (or
//     at once while it is shown);
//   - the columns have fixed widths and the rows one height; nothing can be
//     edited, resized or moved; typing in the grid does nothing;
//   - the rows scroll by whole rows: the top row below the fixed row is
//     always whole, also at the end of the rows;
//   - a cell's text is drawn on one line, 2 pixels from the cell's left edge,
//     with every glyph's descender inside the cell;
//   - a row's first column may stand for a longer name (a file's full name
//     shortened to fit): that name is the cell's tooltip and what copying gives;
//   - Ctrl+C and the context menu's "Kopírovať" put the selected cells on the
//     clipboard, "Kopírovať všetko" all rows, as tab-separated text under the
//     header row;
//   - a grid cut back and filled again while hidden (the next report) shows from
//     its first row, with its first cell current and nothing selected.
#pragma once

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ossel::platform {
class Encoding;
}  // namespace ossel::platform

namespace ossel::ui {

using platform::Encoding;

// The texts of a grid of three columns: one byte arena and a reference
// (block, offset, length) per cell.
class GridCells {
 public:
  static constexpr int kColumns = 3;

  [[nodiscard]] int Rows() const { return static_cast<int>(refs_.size() / kColumns); }
  // Sets the number of rows (at least 0): new rows are empty, the text of
  // dropped rows is given up.
  void Resize(int rows);
  // Sets a cell's text; a cell outside the grid is left alone. A text longer
  // than 4 GiB - 1 keeps only its first 4 GiB - 1 bytes.
  void Set(int col, int row, std::string_view text);
  // A cell's text, valid until the next change of the grid; empty outside it.
  [[nodiscard]] std::string_view Get(int col, int row) const;
  // Bytes held by the arena's blocks (live text, dead text and free room).
  [[nodiscard]] std::size_t ArenaBytes() const { return arenaBytes_; }

 private:
  struct Ref {
    std::uint32_t block = 0;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
  };
  static constexpr std::uint32_t kBlockSize = 1u << 20;

  char* Allocate(std::uint32_t length, Ref& ref);
  void CompactIfWasteful();

  std::vector<Ref> refs_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  std::uint32_t current_ = 0;        // the block that small texts go to
  std::uint32_t fill_ = kBlockSize;  // bytes used in the current block
  bool haveCurrent_ = false;
  std::size_t liveBytes_ = 0;    // text bytes that cells refer to
  std::size_t storedBytes_ = 0;  // text bytes written to the arena
  std::size_t arenaBytes_ = 0;
};

class TStringGrid;

// The view's model of a grid: the rows below the header row; row 0 is the
// horizontal header's text.
class GridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit GridModel(const TStringGrid& grid, QObject* parent);

  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                    int role) const override;
  [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  friend class TStringGrid;
  // Tells the view the grid's row count.
  void Publish(int normalRows);
  void CellChanged(int col, int row);

  const TStringGrid& grid_;
  int shownRows_ = 0;
};

// The string grid of the report: three columns of fixed widths, rows of one
// height, row 0 fixed at the top, no editing, no resizing or moving.
class TStringGrid : public QTableView {
  Q_OBJECT

 public:
  explicit TStringGrid(QWidget* parent = nullptr);

  static constexpr int kColCount = 3;
  static constexpr int kColWidths[kColCount] = {288, 216, 180};
  static constexpr int kRowHeight = 18;
  static constexpr int kGridLineWidth = 1;

  // The number of rows, the header row included.
  [[nodiscard]] int RowCount() const { return cells_.Rows(); }
  // Sets the number of rows (at least 1, the header row); new rows are
  // empty, dropped rows lose their text.
  void SetRowCount(int rows);
  // Sets the text of a cell (column 0..2, row 0..RowCount-1), in the bytes of
  // its encoding; a cell outside the grid is left alone.
  void SetCell(int col, int row, std::string_view bytes);
  // Columns 1 and 2 of `row` (at least 1) and of every row after it hold texts
  // in `encoding`, up to a later row given one; setting it for a row drops
  // what was given for the rows after it. Rows dropped by SetRowCount lose
  // theirs. O(1) when the last row given one has the same encoding.
  void SetRowEncoding(int row, const Encoding& encoding);
  // The encoding of columns 1 and 2 of a row (Windows-1250 unless given).
  [[nodiscard]] const Encoding& RowEncoding(int row) const;
  // Column 0 of `row` (at least 1) and of every row after it stands for `name` (in
  // the bytes of column 0), up to a later row given one; as SetRowEncoding, setting
  // it for a row drops what was given for the rows after it.
  void SetRowName(int row, std::string_view name);
  // The text a cell stands for, as shown: in column 0 the name given for its row, if
  // any; otherwise CellText.
  [[nodiscard]] QString FullText(int col, int row) const;
  // A cell's text as shown, decoded by its encoding; of a long text only as
  // much as its first `most` bytes give. Empty outside the grid.
  [[nodiscard]] QString CellText(int col, int row, std::size_t most = std::string_view::npos) const;
  // The bytes of a cell; empty outside the grid.
  [[nodiscard]] std::string Cell(int col, int row) const { return std::string(CellView(col, row)); }
  // The same without a copy, valid until the next change of the grid.
  [[nodiscard]] std::string_view CellView(int col, int row) const { return cells_.Get(col, row); }

  [[nodiscard]] const GridCells& Cells() const { return cells_; }
  [[nodiscard]] GridModel* Model() const { return model_; }

  void keyboardSearch(const QString& search) override;

  // The header row and the rows of the selected cells' span, or of all rows, as
  // tab-separated text, one line each, every line ending in a line feed; a cell that
  // holds a tab, a line break or a double quote is quoted, its quotes doubled.
  [[nodiscard]] QString SelectionText() const;
  [[nodiscard]] QString AllText() const;
  // Puts the one or the other on the clipboard ("Kopírovať", "Kopírovať všetko").
  void CopySelection() const;
  void CopyAll() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void Publish();
  // Sets the view's vertical offset to the top edge of the scroll bar's row.
  void StartAtWholeRow();
  // The header row and rows first..last (0 the first normal row) of columns
  // left..right as the selection and copy texts give them.
  [[nodiscard]] QString SpanText(int first, int last, int left, int right) const;

  GridCells cells_;
  // The first row of each run of rows in one encoding, in row order.
  std::vector<std::pair<int, const Encoding*>> rowEncodings_;
  // The first row of each run of rows whose column 0 stands for one name, in row order.
  std::vector<std::pair<int, std::string>> rowNames_;
  GridModel* model_;
  bool viewStale_ = false;
  int lowestWhileStale_ = 0;  // the fewest rows the grid had while the view was stale
};

}  // namespace ossel::ui
