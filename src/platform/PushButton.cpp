#include "platform/PushButton.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

#include "platform/Form.h"

namespace ossel::inline platform {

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

void TdxButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  option.initFrom(this);
  option.text = text();
  option.state |= isDown() ? QStyle::State_Sunken : QStyle::State_Raised;
  if (default_) {
    option.features |= QStyleOptionButton::DefaultButton;
  }
  style()->drawControl(QStyle::CE_PushButton, &option, &painter, this);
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

}  // namespace ossel::inline platform
