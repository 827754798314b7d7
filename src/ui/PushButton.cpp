// The push-button control; the contract is in PushButton.h.
#include "ui/PushButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>

#include <algorithm>

#include "ui/Form.h"

namespace ossel::ui {

TdxButton::TdxButton(QWidget* parent) : QAbstractButton(parent) {
  // The focus comes by Tab or by a left press (mousePressEvent), never by
  // the other mouse buttons or the wheel.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  // Connected first, so the modal result is set before any other handler
  // runs; the loop ends once the click's handlers have returned.
  connect(this, &QAbstractButton::clicked, this, &TdxButton::EndModal);
}

TdxButton::TdxButton(const QString& caption, QWidget* parent) : TdxButton(parent) {
  setText(caption);
}

void TdxButton::SetDefault(bool isDefault) {
  default_ = isDefault;
  update();
}

QSize TdxButton::sizeHint() const {
  QStyleOptionButton option;
  option.initFrom(this);
  option.text = text();
  const QSize textSize = fontMetrics().size(Qt::TextShowMnemonic, text());
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, textSize, this);
}

int TdxButton::CaptionLift(const QStyleOptionButton& option) const {
  // The style centres the font's whole line (ascent and descent) in the contents
  // rectangle; a button lower than that line, such as "o programe" (17 pixels for a
  // 16-pixel font), would have its descenders cut by the frame. There the caption's
  // ink is centred in the frame instead.
  const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  const QFontMetricsF metrics(font());
  const qreal baseline =
      contents.top() + (contents.height() - metrics.height()) / 2 + metrics.ascent();
  const QRectF ink = metrics.tightBoundingRect(option.text);
  const QRect inside = rect().adjusted(0, kFrame, 0, -kFrame);
  const qreal top = baseline + ink.top();
  const qreal bottom = baseline + ink.bottom();
  if (option.text.isEmpty() || (top >= inside.top() && bottom <= inside.bottom() + 1)) {
    return 0;
  }
  const qreal centredTop = inside.top() + (inside.height() - ink.height()) / 2;
  return qRound(top - centredTop);
}

void TdxButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.text = text();
  option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  if (default_) {
    option.features |= QStyleOptionButton::DefaultButton;
  }
  const int lift = CaptionLift(option);
  if (lift == 0) {
    style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
    return;
  }
  // The parts of the style's push button, with the caption moved.
  style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
  // The label is cut at its rectangle: it is made as high as the font's line, around
  // the same middle, then moved.
  QStyleOptionButton caption = option;
  const QRect contents = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  const int grow = std::max(0, qCeil((QFontMetricsF(font()).height() - contents.height()) / 2)) + 1;
  caption.rect = contents.adjusted(0, -grow, 0, grow).translated(0, -lift);
  style()->drawControl(QStyle::CE_PushButtonLabel, &caption, &painter, this);
  if (option.state & QStyle::State_HasFocus) {
    QStyleOptionFocusRect focus;
    focus.QStyleOption::operator=(option);
    focus.rect = style()->subElementRect(QStyle::SE_PushButtonFocusRect, &option, this);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
  }
}

void TdxButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && focusPolicy() != Qt::NoFocus) {
    setFocus(Qt::MouseFocusReason);
  }
  if (event->button() == Qt::LeftButton &&
      event->flags().testFlag(Qt::MouseEventCreatedDoubleClick)) {
    // The second press of a double-click: focus only, no press.
    event->accept();
    return;
  }
  QAbstractButton::mousePressEvent(event);
}

void TdxButton::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double-click only takes the focus; its release
  // finds the button up and clicks nothing.
  if (event->button() == Qt::LeftButton) {
    if (focusPolicy() != Qt::NoFocus) {
      setFocus(Qt::MouseFocusReason);
    }
    if (isDown()) {
      setDown(false);
    }
  }
  event->accept();
}

void TdxButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && modifiers == Qt::NoModifier) {
    if (!event->isAutoRepeat()) {
      click();
    }
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void TdxButton::EndModal() {
  if (modalResult_ == 0) {
    return;
  }
  if (auto* form = qobject_cast<TForm*>(window())) {
    form->SetModalResult(modalResult_);
  }
}

}  // namespace ossel::ui
