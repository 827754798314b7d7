// Text between QString and the program's bytes; the contract is in TextCodec.h.
#include "ui/TextCodec.h"

#include <QByteArray>

#include <array>
#include <map>
#include <memory>

#include "platform/CodePage.h"

namespace ossel::ui {
namespace {

// The UTF-16 unit of each byte of a single-byte encoding, U+FFFD for a byte it
// leaves unassigned; made at the encoding's first use.
const std::array<char16_t, 256>& UnitsOf(const Encoding& encoding) {
  static std::map<const Encoding*, std::unique_ptr<std::array<char16_t, 256>>> made;
  std::unique_ptr<std::array<char16_t, 256>>& units = made[&encoding];
  if (!units) {
    units = std::make_unique<std::array<char16_t, 256>>();
    for (int b = 0; b < 256; ++b) {
      const std::string_view utf8 = encoding.ByteToUtf8(static_cast<unsigned char>(b));
      const QString s = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
      (*units)[static_cast<std::size_t>(b)] = s.size() == 1 ? s.at(0).unicode() : u'\uFFFD';
    }
  }
  return *units;
}

}  // namespace

QString DecodeText(std::string_view bytes, const Encoding& encoding) {
  if (!encoding.IsUtf8()) {
    const auto& units = UnitsOf(encoding);
    QString out(static_cast<qsizetype>(bytes.size()), Qt::Uninitialized);
    auto* dst = reinterpret_cast<char16_t*>(out.data());
    for (char c : bytes) *dst++ = units[static_cast<unsigned char>(c)];
    return out;
  }
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t at = 0;
  while (at < bytes.size()) {
    // The longest run of valid sequences goes to Qt whole; a byte after it that starts
    // none is one U+FFFD.
    std::size_t valid = at;
    while (valid < bytes.size()) {
      if (static_cast<unsigned char>(bytes[valid]) < 0x80) {
        ++valid;
        continue;
      }
      const std::size_t length = platform::Utf8SequenceLength(bytes.substr(valid));
      if (length == 0) break;
      valid += length;
    }
    out += QString::fromUtf8(bytes.data() + at, static_cast<qsizetype>(valid - at));
    if (valid < bytes.size()) {
      out += QChar(u'\uFFFD');
      ++valid;
    }
    at = valid;
  }
  return out;
}

std::optional<std::string> ToUtf8(const QString& text) {
  // A lone surrogate would come out of toUtf8 replaced; refuse it here.
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      ++i;
    } else if (c.isSurrogate()) {
      return std::nullopt;
    }
  }
  const QByteArray utf8 = text.toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

QString FromUtf8Shown(std::string_view bytes) { return DecodeText(bytes, Encoding::Utf8()); }

}  // namespace ossel::ui
