// The about window (OPrograme): who made the program and that it is free, with two
// links, one to a prepared feedback mail to the maker and one to the maker's web site.
//
// The window keeps no state. Its links are labels that the mouse clicks; they never
// take the keyboard focus, so "OK" is the only control that does. Closing the window
// only hides it.
#pragma once

#include <QLabel>
#include <QUrl>

#include "ui/Form.h"

namespace ossel {

// A label used as a link: blue, underlined, the hand cursor, no keyboard focus; it
// clicks when the left mouse button is pressed and released over it.
class TLinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit TLinkLabel(QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  bool pressed_ = false;
};

class TOPrograme : public ui::TForm {
  Q_OBJECT

 public:
  // parent is the main window, on whose behalf the links are opened.
  explicit TOPrograme(QWidget* parent = nullptr);

  // The feedback mail link: the maker's address with the prepared subject and body,
  // percent-encoded as UTF-8.
  [[nodiscard]] static QUrl FeedbackMailLink();
  // The maker's web site.
  [[nodiscard]] static QUrl WebLink();

  // Asks the desktop to open the feedback mail link; its result is not examined.
  void Label2Click();
  // Asks the desktop to open the maker's web site; its result is not examined.
  void Label4Click();

  ui::TBevel* Bevel1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label3 = nullptr;
  TLinkLabel* Label4 = nullptr;
  QLabel* Label1 = nullptr;
  TLinkLabel* Label2 = nullptr;
  ui::TdxButton* dxButton1 = nullptr;
};

}  // namespace ossel
