/*
 * Builds an about window of fixed layout and turns mouse clicks on its two link labels into
 * requests to open a URL. A left press and release inside a label makes it emit clicked, which the
 * window's constructor has connected to Label2Click or Label4Click. Each of these builds its URL
 * afresh from the constants in MakerLinks.h and hands it to ui::OpenLink, so no link is stored in
 * the window.
 */
#include "windows/OPrograme_Form.h"

#include <QMouseEvent>
#include <QPixmap>
#include <QUrlQuery>

#include "ui/PushButton.h"
#include "ui/Shell.h"
#include "windows/MakerLinks.h"

namespace ossel {

TLinkLabel::TLinkLabel(QWidget* parent) : QLabel(parent) {
  setFocusPolicy(Qt::NoFocus);
  setCursor(Qt::PointingHandCursor);
  setWordWrap(true);
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  QFont linkFont = ui::TForm::WindowFont();
  linkFont.setUnderline(true);
  setFont(linkFont);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, Qt::blue);
  setPalette(colours);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
  }
  // Accepting the event without calling QLabel's handler keeps the click from passing on to the
  // parent window.
  event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && pressed_) {
    // Cleared wherever the button comes up, so a release outside cancels the click.
    pressed_ = false;
    // Qt sends the release to the label that got the press, even when the pointer has left it. On
    // a label 169 pixels wide, x = 168 still clicks and x = 169 does not.
    if (rect().contains(event->position().toPoint())) {
      emit clicked();
    }
  }
  event->accept();
}

namespace {

// The label gets a position but no size, so the caller must size it, by adjustSize or resize.
QLabel* MakeLabel(QWidget* parent, const QString& text, int left, int top) {
  auto* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->move(left, top);
  return label;
}

}  // namespace

TOPrograme::TOPrograme(QWidget* parent) : ui::TForm(parent) {
  SetCaption(QStringLiteral("O programe"));
  SetClientSize(357, 200);

  // Made before the labels it surrounds: later siblings stack above it and so stay visible and
  // clickable.
  Bevel1 = new ui::TBevel(this);
  Bevel1->setGeometry(8, 8, 337, 153);

  Image1 = new QLabel(this);
  Image1->setGeometry(16, 16, 89, 65);
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(QPixmap(QStringLiteral(":/ossel/globe.bmp")));

  Label3 = MakeLabel(this, QStringLiteral("Autor:"), 112, 16);
  Label3->adjustSize();

  Label4 = new TLinkLabel(this);
  Label4->setText(QString::fromLatin1(kMakerWebHost));
  Label4->setGeometry(160, 16, 169, 25);

  Label1 = MakeLabel(this, QString(), 112, 40);
  Label1->setWordWrap(true);
  Label1->resize(225, 49);

  Label2 = new TLinkLabel(this);
  Label2->setText(QString::fromUtf8(
      "Ak máte akékoľvek nápady na vylepšenie, tak kliknite sem a ak to bude možné, "
      "dostanete novšiu verziu s vaším navrhovaným vylepšením."));
  Label2->setGeometry(16, 88, 321, 65);

  dxButton1 = new ui::TdxButton(QStringLiteral("OK"), this);
  dxButton1->setGeometry(136, 169, 81, 25);
  dxButton1->SetModalResult(1);
  dxButton1->SetCancel(true);

  connect(Label2, &TLinkLabel::clicked, this, &TOPrograme::Label2Click);
  connect(Label4, &TLinkLabel::clicked, this, &TOPrograme::Label4Click);
}

QUrl TOPrograme::FeedbackMailLink() {
  QUrl link;
  link.setScheme(QStringLiteral("mailto"));
  link.setPath(QString::fromLatin1(kMakerMailAddress));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), QStringLiteral("Utilita Ossel Replace"));
  query.addQueryItem(QStringLiteral("body"),
                     QString::fromUtf8("Chcel by som, aby ste dorobili do programu dolu popísané "
                                       "zmeny a potom ma informovali, kde si môžem stiahnuť "
                                       "upravený program."));
  // The link takes a copy of the query, so every item must be added before this call.
  link.setQuery(query);
  return link;
}

QUrl TOPrograme::WebLink() { return QUrl(QString::fromLatin1(kMakerWebLink)); }

void TOPrograme::Label2Click() {
  static_cast<void>(ui::OpenLink(parentWidget(), FeedbackMailLink()));
}

void TOPrograme::Label4Click() { static_cast<void>(ui::OpenLink(parentWidget(), WebLink())); }

}  // namespace ossel
