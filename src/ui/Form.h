// The base of the program's windows (TForm) and the bevel they draw (TBevel).
//
// A TForm is a dialog with a fixed-size frame whose caption bar holds a close
// box only. It has a caption, a client size, a background colour and a font
// that its controls take over; controls are placed with fixed geometry in
// pixels (96 per inch). It is centred on the screen at its first showing (a
// negative coordinate becomes 0) and later shows up where the user left it.
//
// ShowModal() shows it modally and returns the modal result:
//   - a click on a TdxButton with a modal result ends it with that result;
//   - the close box (or Alt+F4) ends it with 2;
//   - Esc with no modifier clicks the visible, enabled cancel button, if any;
//   - Enter clicks the default button, if any (a focused push button takes
//     Enter itself); with none it does nothing.
// The focused control is kept across showings: a form shown again gives the
// focus back to the control that had it when it was closed, or else to the
// first control of its tab order.
#pragma once

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QPointer>
#include <QString>

namespace ossel::ui {

class TdxButton;

// clMoneyGreen, the colour of the program's windows.
inline constexpr QColor kMoneyGreen{192, 220, 192};

class TForm : public QDialog {
  Q_OBJECT

 public:
  explicit TForm(QWidget* parent = nullptr);

  // The program's window font: Times New Roman (Liberation Serif on Linux),
  // italic, 16 pixels high.
  [[nodiscard]] static QFont WindowFont();

  [[nodiscard]] QString Caption() const { return windowTitle(); }
  void SetCaption(const QString& caption) { setWindowTitle(caption); }

  // The size of the client area, which the frame keeps fixed.
  [[nodiscard]] QSize ClientSize() const { return size(); }
  void SetClientSize(int width, int height);

  // The background colour; kMoneyGreen unless set. The form's text colour goes with
  // it: the system's window-text colour where that reads well on the background (a
  // contrast of at least kReadableContrast), else black or white, whichever reads
  // better; so a dark system palette keeps the texts of a light form readable.
  [[nodiscard]] QColor Color() const { return color_; }
  void SetColor(const QColor& color);

  static constexpr double kReadableContrast = 4.5;
  // The contrast of two colours by their relative luminance, 1 to 21.
  [[nodiscard]] static double Contrast(const QColor& a, const QColor& b);

  // Whether the first showing centres the form on the whole desktop (all
  // screens) instead of the primary screen.
  void SetCentreOnDesktop(bool desktop) { centreOnDesktop_ = desktop; }
  // Whether the first showing centres the form over another window (while that is
  // visible) instead of the screen; nullptr for the screen.
  void SetCentreOver(QWidget* window) { centreOver_ = window; }

  // Shows the form modally; returns the modal result it ended with.
  int ShowModal();

  // The modal result; setting a non-zero one while the form is shown
  // modally ends the showing with it.
  [[nodiscard]] int ModalResult() const { return modalResult_; }
  void SetModalResult(int result);

  // The visible, enabled button that Esc / Enter click, or nullptr.
  [[nodiscard]] TdxButton* CancelButton() const;
  [[nodiscard]] TdxButton* DefaultButton() const;

  void setVisible(bool visible) override;
  void reject() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void Centre();

  QColor color_ = kMoneyGreen;
  int modalResult_ = 0;
  bool inModal_ = false;
  bool placed_ = false;
  bool settling_ = false;  // first showing, until the window manager framed it
  QSize centredFor_;       // the outer size the last centring used
  bool centreOnDesktop_ = false;
  QPointer<QWidget> centreOver_;
  QPointer<QWidget> lastFocus_;
};

// A bevel: a lowered (or raised) box drawn with the button shadow and
// highlight colours, one pixel each; it takes no input.
class TBevel : public QWidget {
  Q_OBJECT

 public:
  explicit TBevel(QWidget* parent = nullptr, bool lowered = true);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool lowered_;
};

}  // namespace ossel::ui
