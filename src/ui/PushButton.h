// The push-button control of the program's windows (TdxButton).
//
// A button of our own rather than QPushButton, so that none of Qt's
// default/auto-default machinery acts behind the windows' back. It has a
// caption, a click (the clicked signal of QAbstractButton), a modal result and
// a cancel setting:
//   - a left mouse press gives it the keyboard focus; it clicks when the mouse
//     button is released over it;
//   - a press that the system counts as a double-click does not click again;
//   - Space pressed and released, or Enter pressed, while it has the focus
//     clicks it;
//   - when the modal result is not 0, a click ends the modal showing of the
//     TForm it stands on with that result;
//   - the TForm clicks its cancel button on Esc and its default button on
//     Enter (see Form.h).
// It is drawn as the style's standard push button; a caption whose glyphs the style
// would let cross the frame (a button lower than its font's line) is moved to the
// frame's middle.
#pragma once

#include <QAbstractButton>
#include <QString>

class QStyleOptionButton;

namespace ossel::ui {

class TdxButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit TdxButton(QWidget* parent = nullptr);
  TdxButton(const QString& caption, QWidget* parent);

  // The caption; an ampersand marks the accelerator letter ("&&" shows one).
  [[nodiscard]] QString Caption() const { return text(); }
  void SetCaption(const QString& caption) { setText(caption); }

  // The result a click gives the form's modal showing; 0 means none.
  [[nodiscard]] int ModalResult() const { return modalResult_; }
  void SetModalResult(int result) { modalResult_ = result; }

  // Whether Esc in the button's form clicks it.
  [[nodiscard]] bool Cancel() const { return cancel_; }
  void SetCancel(bool cancel) { cancel_ = cancel; }

  // Whether Enter in the button's form clicks it when no other button has
  // the focus; drawn with the style's default-button frame.
  [[nodiscard]] bool Default() const { return default_; }
  void SetDefault(bool isDefault);

  [[nodiscard]] QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // The outer pixel of the style's button frame, above and below.
  static constexpr int kFrame = 1;

  void EndModal();
  // How many pixels the caption is drawn higher than the style places it, so that
  // its glyphs stay inside the frame; 0 where they already do.
  [[nodiscard]] int CaptionLift(const QStyleOptionButton& option) const;

  int modalResult_ = 0;
  bool cancel_ = false;
  bool default_ = false;
};

}  // namespace ossel::ui
