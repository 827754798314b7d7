// The standard message dialog; the contract is in MessageDialog.h.
#include "ui/MessageDialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

#include "ui/PushButton.h"

namespace ossel::ui {

AcceleratorText ParseAccelerators(const QString& text) {
  AcceleratorText out;
  out.shown.reserve(text.size());
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'&') {
      out.shown.append(c);
      continue;
    }
    ++i;
    if (i == text.size()) {
      break;
    }
    if (text.at(i) != u'&') {
      out.underlined.push_back(static_cast<int>(out.shown.size()));
    }
    out.shown.append(text.at(i));
  }
  return out;
}

QString ApplicationTitle() {
  QString name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  if (name.isEmpty()) {
    name = QCoreApplication::applicationName();
  }
  const qsizetype dot = name.indexOf(u'.');
  if (dot >= 0) {
    name.truncate(dot);
  }
  if (name.size() > 1) {
    name = name.left(1) + name.mid(1).toLower();
  }
  return name;
}

namespace {

// Line breaks of the message as the text layout wants them.
QString LayoutText(const QString& shown) {
  QString s = shown;
  s.replace(QChar(u'\n'), QChar(QChar::LineSeparator));
  return s;
}

QTextOption WrapOption(const QFont& font) {
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  // Tabs stand every eight average characters.
  const QFontMetrics metrics(font);
  option.setTabStopDistance(8.0 * metrics.averageCharWidth());
  return option;
}

QList<QTextLayout::FormatRange> UnderlineRanges(const std::vector<int>& positions) {
  QList<QTextLayout::FormatRange> ranges;
  for (int pos : positions) {
    QTextLayout::FormatRange range;
    range.start = pos;
    range.length = 1;
    range.format.setFontUnderline(true);
    ranges.append(range);
  }
  return ranges;
}

// Lays the text out within the width; returns the lines' bounding size.
QSize DoLayout(QTextLayout& layout, int width) {
  const QFontMetrics metrics(layout.font());
  qreal y = 0;
  qreal widest = 0;
  layout.beginLayout();
  for (;;) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
      break;
    }
    line.setLineWidth(width);
    line.setPosition(QPointF(0, y));
    y += metrics.height();
    widest = std::max(widest, line.naturalTextWidth());
  }
  layout.endLayout();
  return {static_cast<int>(std::ceil(widest)), static_cast<int>(std::ceil(y))};
}

QString NormaliseLineEnds(QString text) {
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QChar(u'\r'), QChar(u'\n'));
  return text;
}

}  // namespace

TMessageText::TMessageText(const QString& text, int wrapWidth, QWidget* parent)
    : QWidget(parent),
      text_(text),
      shown_(ParseAccelerators(NormaliseLineEnds(text))),
      wrapWidth_(wrapWidth) {
  QTextLayout layout(LayoutText(shown_.shown), font());
  layout.setTextOption(WrapOption(font()));
  textSize_ = DoLayout(layout, wrapWidth_);
}

std::vector<QString> TMessageText::Lines() const {
  const QString text = LayoutText(shown_.shown);
  QTextLayout layout(text, font());
  layout.setTextOption(WrapOption(font()));
  DoLayout(layout, wrapWidth_);
  std::vector<QString> lines;
  for (int i = 0; i < layout.lineCount(); ++i) {
    const QTextLine line = layout.lineAt(i);
    QString part = text.mid(line.textStart(), line.textLength());
    part.remove(QChar(QChar::LineSeparator));
    lines.push_back(part);
  }
  return lines;
}

void TMessageText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  QTextLayout layout(LayoutText(shown_.shown), font());
  layout.setTextOption(WrapOption(font()));
  layout.setFormats(UnderlineRanges(shown_.underlined));
  DoLayout(layout, wrapWidth_);
  layout.draw(&painter, QPointF(0, 0));
}

namespace {

QString TypeTitle(int type) {
  switch (type) {
    case kMtWarning:
      return QStringLiteral("Warning");
    case kMtError:
      return QStringLiteral("Error");
    case kMtInformation:
      return QStringLiteral("Information");
    case kMtConfirmation:
      return QStringLiteral("Confirm");
    default:
      return ApplicationTitle();
  }
}

bool TypeIcon(int type, QStyle::StandardPixmap* out) {
  switch (type) {
    case kMtWarning:
      *out = QStyle::SP_MessageBoxWarning;
      return true;
    case kMtError:
      *out = QStyle::SP_MessageBoxCritical;
      return true;
    case kMtInformation:
      *out = QStyle::SP_MessageBoxInformation;
      return true;
    case kMtConfirmation:
      *out = QStyle::SP_MessageBoxQuestion;
      return true;
    default:
      return false;
  }
}

// Dialog units of a font: its average letter width and its height.
QSize DialogUnits(const QFontMetrics& metrics) {
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

// The margins, spacings and button sizes of a message box, in pixels of its font's
// dialog units.
struct DialogLayout {
  int horzMargin, vertMargin, horzSpacing, vertSpacing, buttonHeight, buttonSpacing, buttonWidth;
};

DialogLayout LayoutOf(const QFontMetrics& metrics) {
  const QSize units = DialogUnits(metrics);
  return {MulDiv(8, units.width(), 4),   MulDiv(8, units.height(), 8),
          MulDiv(10, units.width(), 4),  MulDiv(10, units.height(), 8),
          MulDiv(14, units.height(), 8), MulDiv(4, units.width(), 4),
          MulDiv(50, units.width(), 4)};
}

// The width of each button of `buttons` (the widest caption's, at least the layout's),
// and their kinds into `kinds`, in the order of kButtonKinds.
int ButtonWidth(unsigned buttons, const QFontMetrics& metrics, const DialogLayout& layout,
                std::vector<std::size_t>& kinds) {
  int width = layout.buttonWidth;
  for (std::size_t k = 0; k < kButtonKinds.size(); ++k) {
    if (((buttons >> k) & 1u) == 0) continue;
    kinds.push_back(k);
    const QString caption = QString::fromLatin1(kButtonKinds[k].caption);
    width = std::max(width,
                     metrics.size(Qt::TextSingleLine | Qt::TextShowMnemonic, caption).width() + 8);
  }
  return width;
}

}  // namespace

TMessageForm::TMessageForm(const QString& message, int dialogType, unsigned buttons,
                           QWidget* parent)
    : TForm(parent),
      dialogType_(dialogType >= kMtWarning && dialogType <= kMtCustom ? dialogType : kMtCustom) {
  setFont(QApplication::font());
  SetColor(palette().color(QPalette::Window));
  SetCaption(TypeTitle(dialogType_));

  const QFontMetrics metrics(font());
  const DialogLayout layout = LayoutOf(metrics);
  std::vector<std::size_t> kinds;
  const int buttonWidth = ButtonWidth(buttons, metrics, layout, kinds);

  const QScreen* screen = QGuiApplication::primaryScreen();
  const int wrapWidth = screen != nullptr ? screen->geometry().width() / 2 : 512;
  text_ = new TMessageText(message, wrapWidth, this);
  const QSize textSize = text_->TextSize();

  QStyle::StandardPixmap pixmap{};
  const bool hasIcon = TypeIcon(dialogType_, &pixmap);
  int iconTextWidth = textSize.width();
  int iconTextHeight = textSize.height();
  if (hasIcon) {
    iconTextWidth += 32 + layout.horzSpacing;
    iconTextHeight = std::max(iconTextHeight, 32);
  }
  const int count = static_cast<int>(kinds.size());
  const int groupWidth = count == 0 ? 0 : buttonWidth * count + layout.buttonSpacing * (count - 1);
  const int clientWidth = std::max(iconTextWidth, groupWidth) + layout.horzMargin * 2;
  SetClientSize(clientWidth,
                iconTextHeight + layout.buttonHeight + layout.vertSpacing + layout.vertMargin * 2);

  if (hasIcon) {
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("Image"));
    icon->setPixmap(style()->standardIcon(pixmap, nullptr, this).pixmap(32, 32));
    icon->setGeometry(layout.horzMargin, layout.vertMargin, 32, 32);
    icon_ = icon;
  }
  text_->setObjectName(QStringLiteral("Message"));
  text_->setGeometry(iconTextWidth - textSize.width() + layout.horzMargin, layout.vertMargin,
                     textSize.width(), textSize.height());
  CreateButtons(kinds, buttons,
                QPoint((clientWidth - groupWidth) / 2,
                       iconTextHeight + layout.vertMargin + layout.vertSpacing),
                QSize(buttonWidth, layout.buttonHeight), layout.buttonSpacing);
}

void TMessageForm::CreateButtons(const std::vector<std::size_t>& kinds, unsigned buttons, QPoint at,
                                 QSize size, int spacing) {
  const unsigned defaultBit = (buttons & kMbOK) ? kMbOK : (buttons & kMbYes) ? kMbYes : kMbRetry;
  const unsigned cancelBit = (buttons & kMbCancel) ? kMbCancel : (buttons & kMbNo) ? kMbNo : kMbOK;
  int x = at.x();
  TdxButton* focus = nullptr;
  for (std::size_t k : kinds) {
    auto* button = new TdxButton(QString::fromLatin1(kButtonKinds[k].caption), this);
    button->SetModalResult(kButtonKinds[k].modalResult);
    const unsigned bit = 1u << k;
    if (bit == defaultBit) {
      button->SetDefault(true);
      focus = button;
    }
    button->SetCancel(bit == cancelBit);
    button->setGeometry(x, at.y(), size.width(), size.height());
    x += size.width() + spacing;
    buttons_.push_back(button);
  }
  if (focus == nullptr && !buttons_.empty()) focus = buttons_.front();
  if (focus != nullptr) focus->setFocus();
}

std::unique_ptr<TMessageForm> CreateMessageDialog(const QString& message, int dialogType,
                                                  unsigned buttons) {
  return std::make_unique<TMessageForm>(message, dialogType, buttons);
}

}  // namespace ossel::ui
