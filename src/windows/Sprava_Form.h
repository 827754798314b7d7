// The report window (TSprava): the grid of the lines a batch run changed.
//
// The batch run fills the grid Pole (row 0 the header, then one row per
// change record: file, line before, line after) while the window is hidden,
// then shows the window modally. The window never changes the grid's content
// itself; the content stays until the next run rewrites it.
//
// Pole is a string grid of three columns over compact storage (see
// ui/StringGrid.h).
//
// Besides the report of a run (OK alone) the window shows two other offers below the
// grid, where OK stands:
//   - the preview of a run ("Ukážka"): "Vykonať " (Alt+V) ends the showing with
//     kRunResult, to run for real; "Zrušiť" (Alt+Z, also Esc) with 2; OK is hidden;
//   - the report of a run that kept backups: OK, and beside it "Vrátiť späť" (Alt+R),
//     which ends the showing with kUndoResult.
#pragma once

#include "ui/Form.h"
#include "ui/StringGrid.h"

namespace ossel {

class TSprava : public ui::TForm {
  Q_OBJECT

 public:
  explicit TSprava(QWidget* parent = nullptr);

  // What the window offers below the grid.
  enum class Offer { kReport, kPreview, kUndo };
  // The modal results of "Vykonať " and "Vrátiť späť".
  static constexpr int kRunResult = 100;
  static constexpr int kUndoResult = 101;

  // Shows the buttons of `offer` (kReport until set); set before each showing.
  void SetOffer(Offer offer);
  [[nodiscard]] Offer CurrentOffer() const { return offer_; }

  ui::TBevel* Bevel1 = nullptr;
  ui::TStringGrid* Pole = nullptr;
  ui::TdxButton* dxButton1 = nullptr;  // "OK"
  ui::TdxButton* dxButton2 = nullptr;  // "Vykonať " of a preview
  ui::TdxButton* dxButton3 = nullptr;  // "Zrušiť" of a preview
  ui::TdxButton* dxButton4 = nullptr;  // "Vrátiť späť"

 private:
  void createControls();

  Offer offer_ = Offer::kReport;
};

}  // namespace ossel
