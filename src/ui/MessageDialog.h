// The standard message dialog: a message, an icon by dialog type and a row
// of push buttons by button set.
//
// It stands in for the platform's dialog that OsselDialogs relabels, so it
// is built in the same steps: the dialog is made for a message, a dialog
// type and a button set; its buttons can then be reached and relabelled
// before it is shown.
//   - Dialog types: 0 warning, 1 error, 2 information, 3 confirmation,
//     4 custom (no icon). Each has a title of its own.
//   - Button set: bit n stands for the n-th kind of kButtonKinds; the
//     buttons stand in that order in one centred row, all of one width
//     (wide enough for the widest platform caption), each with the caption
//     and modal result of its kind.
//   - Enter presses the default button (OK, else Yes, else Retry), which
//     has the focus when the dialog opens; Esc presses the cancel button
//     (Cancel, else No, else OK); the close box ends the dialog with 2.
//   - The message is wrapped at word boundaries within half the screen's
//     width; an ampersand marks an accelerator: a single one is not shown
//     and underlines the character after it, two show one.
#pragma once

#include <QPoint>
#include <QSize>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>
#include <vector>

#include "ui/Form.h"

namespace ossel::ui {

class TdxButton;

inline constexpr int kMtWarning = 0;
inline constexpr int kMtError = 1;
inline constexpr int kMtInformation = 2;
inline constexpr int kMtConfirmation = 3;
inline constexpr int kMtCustom = 4;

// Bits of the button set.
inline constexpr unsigned kMbYes = 1u << 0;
inline constexpr unsigned kMbNo = 1u << 1;
inline constexpr unsigned kMbOK = 1u << 2;
inline constexpr unsigned kMbCancel = 1u << 3;
inline constexpr unsigned kMbAbort = 1u << 4;
inline constexpr unsigned kMbRetry = 1u << 5;
inline constexpr unsigned kMbIgnore = 1u << 6;
inline constexpr unsigned kMbAll = 1u << 7;
inline constexpr unsigned kMbNoToAll = 1u << 8;
inline constexpr unsigned kMbYesToAll = 1u << 9;
inline constexpr unsigned kMbHelp = 1u << 10;

struct ButtonKind {
  const char* caption;  // the platform caption, ASCII
  int modalResult;
};

// The eleven button kinds in bit order.
inline constexpr std::array<ButtonKind, 11> kButtonKinds{{
    {"&Yes", 6},
    {"&No", 7},
    {"OK", 1},
    {"Cancel", 2},
    {"&Abort", 3},
    {"&Retry", 4},
    {"&Ignore", 5},
    {"&All", 8},
    {"N&o to All", 9},
    {"Yes to &All", 10},
    {"&Help", 0},
}};

// A text with its accelerator marks taken out: what is shown, and the
// positions (in `shown`) of the characters drawn underlined.
struct AcceleratorText {
  QString shown;
  std::vector<int> underlined;
};

// The shown form of an accelerator-marked text: "&x" shows x underlined,
// "&&" shows one ampersand, a single ampersand at the end shows nothing.
[[nodiscard]] AcceleratorText ParseAccelerators(const QString& text);

// The application title: the program file's name without its folder and
// without everything from its first full stop on, the first character as it
// stands and every further one in lower case.
[[nodiscard]] QString ApplicationTitle();

// The message of the dialog: an accelerator-marked text wrapped at word
// boundaries within a given width, drawn in the widget's font.
class TMessageText : public QWidget {
  Q_OBJECT

 public:
  TMessageText(const QString& text, int wrapWidth, QWidget* parent);

  [[nodiscard]] QString Text() const { return text_; }
  [[nodiscard]] const AcceleratorText& Shown() const { return shown_; }
  // The size the wrapped text takes (its widest line by its lines' height).
  [[nodiscard]] QSize TextSize() const { return textSize_; }
  // The shown text of each line after wrapping.
  [[nodiscard]] std::vector<QString> Lines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  AcceleratorText shown_;
  int wrapWidth_;
  QSize textSize_;
};

class TMessageForm : public TForm {
  Q_OBJECT

 public:
  TMessageForm(const QString& message, int dialogType, unsigned buttons, QWidget* parent = nullptr);

  [[nodiscard]] int DialogType() const { return dialogType_; }
  // The push buttons from left to right.
  [[nodiscard]] const std::vector<TdxButton*>& Buttons() const { return buttons_; }
  [[nodiscard]] TMessageText* MessageText() const { return text_; }
  // The icon, or nullptr for the custom type.
  [[nodiscard]] QWidget* Icon() const { return icon_; }

 private:
  // The buttons of `kinds` (bits of `buttons`), each `width` by `height`, side by side
  // from (x, y) with `spacing` between them; the default one has the focus.
  void CreateButtons(const std::vector<std::size_t>& kinds, unsigned buttons, QPoint at, QSize size,
                     int spacing);

  int dialogType_;
  std::vector<TdxButton*> buttons_;
  TMessageText* text_ = nullptr;
  QWidget* icon_ = nullptr;
};

// A new standard message dialog, not yet shown. Never fails: a dialog type
// outside 0..4 is taken as custom, bits above 10 are ignored.
[[nodiscard]] std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& message,
                                                                int dialogType, unsigned buttons);

}  // namespace ossel::ui
