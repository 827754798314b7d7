// The report window (TSprava): the grid of the lines a batch run changed.
//
// The batch run fills the grid Pole (row 0 the header, then one row per
// change record: file, line before, line after) while the window is hidden,
// then shows the window modally. The window never changes the grid's content
// itself; the content stays until the next run rewrites it.
//
// Pole is a string grid of three columns over compact storage (see
// platform/StringGrid.h).
#pragma once

#include "platform/Form.h"
#include "platform/StringGrid.h"

namespace ossel {

class TSprava : public TForm {
  Q_OBJECT

 public:
  explicit TSprava(QWidget* parent = nullptr);

  TBevel* Bevel1 = nullptr;
  TStringGrid* Pole = nullptr;
  TdxButton* dxButton1 = nullptr;

 private:
  void createControls();
};

}  // namespace ossel
