/*
 * Builds the report window once, with the grid and the buttons of all three offers, and afterwards
 * changes the offer just by showing and hiding buttons. The constructor sets up the frame and
 * calls createControls, which leaves the window in the plain report offer.
 */
#include "windows/Sprava_Form.h"

#include "ui/PushButton.h"

namespace ossel {

TSprava::TSprava(QWidget* parent) : ui::TForm(parent) {
  setObjectName(QStringLiteral("Sprava"));
  SetCaption(QString::fromUtf8("Správa"));
  SetClientSize(754, 382);
  SetColor(ui::kMoneyGreen);
  setFont(WindowFont());
  createControls();
}

void TSprava::createControls() {
  Bevel1 = new ui::TBevel(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setGeometry(8, 8, 737, 337);

  Pole = new ui::TStringGrid(this);
  Pole->setObjectName(QStringLiteral("Pole"));
  Pole->setGeometry(16, 21, 721, 316);

  dxButton1 = new ui::TdxButton(QStringLiteral("OK"), this);
  dxButton1->setObjectName(QStringLiteral("dxButton1"));
  dxButton1->setGeometry(336, 352, 81, 25);
  dxButton1->SetModalResult(1);
  dxButton1->SetCancel(true);

  // This button and dxButton3 span x 288 to 369 and 384 to 465, so both overlap dxButton1 at 336
  // to 417; SetOffer must not show them together with it.
  dxButton2 = new ui::TdxButton(QString::fromUtf8("&Vykonať "), this);
  dxButton2->setObjectName(QStringLiteral("dxButton2"));
  dxButton2->setGeometry(288, 352, 81, 25);
  dxButton2->SetModalResult(kRunResult);
  dxButton3 = new ui::TdxButton(QString::fromUtf8("&Zrušiť"), this);
  dxButton3->setObjectName(QStringLiteral("dxButton3"));
  dxButton3->setGeometry(384, 352, 81, 25);
  dxButton3->SetModalResult(2);
  dxButton3->SetCancel(true);
  dxButton4 = new ui::TdxButton(QString::fromUtf8("V&rátiť späť"), this);
  dxButton4->setObjectName(QStringLiteral("dxButton4"));
  dxButton4->setGeometry(432, 352, 97, 25);
  dxButton4->SetModalResult(kUndoResult);

  setTabOrder(Pole, dxButton1);
  setTabOrder(dxButton1, dxButton4);
  setTabOrder(dxButton4, dxButton2);
  setTabOrder(dxButton2, dxButton3);
  // SetOffer dereferences all four button pointers, so this call has to stay after the last button
  // is created.
  SetOffer(Offer::kReport);
}

void TSprava::SetOffer(Offer offer) {
  offer_ = offer;
  dxButton1->setVisible(offer != Offer::kPreview);
  dxButton2->setVisible(offer == Offer::kPreview);
  dxButton3->setVisible(offer == Offer::kPreview);
  dxButton4->setVisible(offer == Offer::kUndo);
}

}  // namespace ossel
