// The base of the program's windows and their bevel; the contract is in Form.h.
#include "ui/Form.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "ui/PushButton.h"

namespace ossel::ui {

TForm::TForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setSizeGripEnabled(false);
  setFont(WindowFont());
  SetColor(kMoneyGreen);
}

QFont TForm::WindowFont() {
  QFont font(QStringLiteral("Times New Roman"));
  font.setPixelSize(16);
  font.setItalic(true);
  font.setStyleHint(QFont::Serif);
  return font;
}

void TForm::SetClientSize(int width, int height) { setFixedSize(width, height); }

namespace {

// The relative luminance of a colour, 0 (black) to 1 (white).
double Luminance(const QColor& colour) {
  const auto linear = [](double c) {
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
         0.0722 * linear(colour.blueF());
}

}  // namespace

double TForm::Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a);
  const double lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void TForm::SetColor(const QColor& color) {
  color_ = color;
  QColor text = QApplication::palette().color(QPalette::WindowText);
  if (Contrast(text, color) < kReadableContrast) {
    text = Contrast(Qt::black, color) >= Contrast(Qt::white, color) ? QColor(Qt::black)
                                                                    : QColor(Qt::white);
  }
  QPalette colours = palette();
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    colours.setColor(group, QPalette::Window, color);
    colours.setColor(group, QPalette::WindowText, text);
  }
  // Grey text stays grey, but grey on this background.
  QColor disabled = text;
  disabled.setAlphaF(0.5);
  colours.setColor(QPalette::Disabled, QPalette::Window, color);
  colours.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  setPalette(colours);
  update();
}

int TForm::ShowModal() {
  modalResult_ = 0;
  inModal_ = true;
  const int result = exec();
  inModal_ = false;
  modalResult_ = result;
  return result;
}

void TForm::SetModalResult(int result) {
  modalResult_ = result;
  if (inModal_ && result != 0) {
    done(result);
  }
}

void TForm::reject() {
  // The close box, Alt+F4 and the window manager's close all end up here.
  if (inModal_) {
    done(2);
  } else {
    modalResult_ = 2;
    hide();
  }
}

namespace {

template <class Pred>
TdxButton* FindButton(const QWidget* form, Pred pred) {
  for (TdxButton* button : form->findChildren<TdxButton*>()) {
    if (button->window() == form && button->isVisible() && button->isEnabled() && pred(*button)) {
      return button;
    }
  }
  return nullptr;
}

}  // namespace

TdxButton* TForm::CancelButton() const {
  return FindButton(this, [](const TdxButton& b) { return b.Cancel(); });
}

TdxButton* TForm::DefaultButton() const {
  return FindButton(this, [](const TdxButton& b) { return b.Default(); });
}

void TForm::keyPressEvent(QKeyEvent* event) {
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  switch (event->key()) {
    case Qt::Key_Escape:
      if (modifiers == Qt::NoModifier) {
        if (TdxButton* button = CancelButton()) {
          button->click();
        }
      }
      event->accept();
      return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (modifiers == Qt::NoModifier && !event->isAutoRepeat()) {
        if (TdxButton* button = DefaultButton()) {
          button->click();
        }
      }
      event->accept();
      return;
    default:
      // Not QDialog's handler: it would reject on Esc and look for
      // QPushButtons on Enter.
      QWidget::keyPressEvent(event);
  }
}

void TForm::Centre() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) {
    return;
  }
  const QRect area = centreOver_ != nullptr && centreOver_->isVisible()
                         ? centreOver_->frameGeometry()
                     : centreOnDesktop_ ? screen->virtualGeometry()
                                        : screen->geometry();
  const QSize outer = frameGeometry().size();
  centredFor_ = outer;
  const int x = std::max(0, area.x() + (area.width() - outer.width()) / 2);
  const int y = std::max(0, area.y() + (area.height() - outer.height()) / 2);
  move(x, y);
}

void TForm::setVisible(bool visible) {
  if (visible && !isVisible() && !placed_) {
    // The frame is not known before the first showing: centre by the
    // client size now and by the whole window once it is shown.
    ensurePolished();
    Centre();
  }
  QDialog::setVisible(visible);
}

void TForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (!placed_) {
    placed_ = true;
    settling_ = true;
    Centre();
  }
  // The control that had the focus when the form was last closed, or the
  // one given the focus before the first showing.
  QWidget* target = lastFocus_.data();
  if (target == nullptr) {
    target = focusWidget();
  }
  if (target == nullptr || !isAncestorOf(target) || !target->isVisible() || !target->isEnabled()) {
    target = nullptr;
    // The first control of the tab order that takes the focus.
    for (QWidget* w = nextInFocusChain(); w != nullptr && w != this; w = w->nextInFocusChain()) {
      if (w->window() == this && isAncestorOf(w) && w->isVisible() && w->isEnabled() &&
          (w->focusPolicy() & Qt::TabFocus)) {
        target = w;
        break;
      }
    }
  }
  if (target != nullptr) {
    target->setFocus(Qt::ActiveWindowFocusReason);
  }
}

bool TForm::event(QEvent* event) {
  if (event->type() == QEvent::WindowActivate && settling_) {
    // A window manager's frame is known by the first activation; centre
    // the whole window once more if the frame changed its size.
    settling_ = false;
    if (frameGeometry().size() != centredFor_) {
      Centre();
    }
  }
  return QDialog::event(event);
}

void TForm::hideEvent(QHideEvent* event) {
  settling_ = false;
  QWidget* focus = focusWidget();
  if (focus != nullptr && isAncestorOf(focus)) {
    lastFocus_ = focus;
  }
  QDialog::hideEvent(event);
}

void TForm::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), color_);
}

TBevel::TBevel(QWidget* parent, bool lowered) : QWidget(parent), lowered_(lowered) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void TBevel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QColor shadow = palette().color(QPalette::Dark);
  const QColor light = palette().color(QPalette::Light);
  const QColor topLeft = lowered_ ? shadow : light;
  const QColor bottomRight = lowered_ ? light : shadow;
  const int r = width() - 1;
  const int b = height() - 1;
  painter.setPen(topLeft);
  painter.drawLine(0, b, 0, 0);
  painter.drawLine(0, 0, r, 0);
  painter.setPen(bottomRight);
  painter.drawLine(r, 0, r, b);
  painter.drawLine(r, b, 0, b);
}

}  // namespace ossel::ui
