/*
 * Converts between QString and byte strings in Windows-1250 and UTF-8. Decoding looks each byte up
 * in a table that the first call builds and later calls only read. Encoding a QString goes through
 * UTF-8 first and gives nullopt as soon as one step cannot keep the text.
 */
#include "platform/TextCodec.h"

#include <QByteArray>

#include <array>

#include "platform/CodePage.h"

namespace ossel::inline platform {
namespace {

// UTF-16 units of the 256 bytes, built once from the code-page module.
struct DecodeTable {
  std::array<char16_t, 256> unit{};
  DecodeTable() {
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = platform::Cp1250ByteToUtf8(static_cast<unsigned char>(b));
      const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      unit[static_cast<std::size_t>(b)] = s.size() == 1 ? s.at(0).unicode() : char16_t(b);
    }
  }
};

const DecodeTable& Table() {
  static const DecodeTable table;
  return table;
}

}  // namespace

QString FromCp1250(std::string_view text) {
  const auto& unit = Table().unit;
  // One byte gives one unit, so the size is known beforehand; the loop must fill all of it, as
  // nothing else sets these units.
  QString out(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
  auto* dst = reinterpret_cast<char16_t*>(out.data());
  for (char c : text) {
    *dst++ = unit[static_cast<unsigned char>(c)];
  }
  return out;
}

std::optional<std::string> ToUtf8(const QString& text) {
  // A lone surrogate would come out of toUtf8 replaced; refuse it here.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    // A high surrogate with a low one behind it is one character, so both are stepped over; a
    // surrogate found anywhere else is refused.
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return std::nullopt;
    }
  }
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

std::optional<std::string> ToCp1250(const QString& text) {
  const std::optional<std::string> utf8 = ToUtf8(text);
  if (!utf8) return std::nullopt;
  return platform::Utf8ToCp1250(*utf8);
}

std::string Cp1250FromUtf8(std::string_view utf8) {
  return platform::Utf8ToCp1250(utf8).value_or(std::string());
}

}  // namespace ossel::inline platform
