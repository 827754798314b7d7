/*
 * Lays out the report window at fixed positions; the run's observer takes a reference to Pole
 * before the window is ever shown, so the constructor must already create the grid.
 */
#include "windows/Sprava_Form.h"

#include "platform/PushButton.h"

namespace ossel {

TSprava::TSprava(QWidget* parent) : TForm(parent) {
  setObjectName(QStringLiteral("Sprava"));
  SetCaption(QString::fromUtf8("Správa"));
  SetClientSize(754, 382);
  SetColor(kMoneyGreen);
  setFont(WindowFont());
  createControls();
}

void TSprava::createControls() {
  // Made before the grid, as later siblings stack above earlier ones.
  Bevel1 = new TBevel(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setGeometry(8, 8, 737, 337);

  Pole = new TStringGrid(this);
  Pole->setObjectName(QStringLiteral("Pole"));
  Pole->setGeometry(16, 21, 721, 316);

  dxButton1 = new TdxButton(QStringLiteral("OK"), this);
  dxButton1->setObjectName(QStringLiteral("dxButton1"));
  dxButton1->setGeometry(336, 352, 81, 25);
  dxButton1->SetModalResult(1);
  dxButton1->SetCancel(true);

  setTabOrder(Pole, dxButton1);
}

}  // namespace ossel
