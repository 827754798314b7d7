// Text between the window toolkit's QString and the program's Windows-1250
// bytes, the user's Unicode texts, and the lines of files in their encodings.
//
// Every field text, report cell and message crosses here. Decoding runs for
// every grid cell that is drawn, so it is a table lookup per byte; encoding
// goes through the code-page module (iconv) and refuses what Windows-1250
// cannot hold rather than replacing it.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ossel::inline platform {

class Encoding;

// The text of Windows-1250 bytes. Never fails: each of the five bytes that
// the code page leaves unassigned (0x81, 0x83, 0x88, 0x90, 0x98) becomes the
// C1 control character of the same number, so no byte is lost from view.
[[nodiscard]] QString FromCp1250(std::string_view text);

// The text of bytes in `encoding`, each byte that the encoding does not hold
// (an invalid UTF-8 byte, an unassigned byte of a code page) shown as U+FFFD,
// so that none is lost from view. Never fails. For the user-interface thread.
[[nodiscard]] QString DecodeText(std::string_view bytes, const Encoding& encoding);

// The Windows-1250 bytes of a text; nullopt when it holds a character that
// Windows-1250 cannot hold (or a lone surrogate).
[[nodiscard]] std::optional<std::string> ToCp1250(const QString& text);

// The UTF-8 bytes of a text; nullopt when it holds a lone surrogate (half a character).
[[nodiscard]] std::optional<std::string> ToUtf8(const QString& text);

// The Windows-1250 bytes of a UTF-8 literal of the program's own texts, which
// Windows-1250 always holds; an unconvertible text gives the empty string.
[[nodiscard]] std::string Cp1250FromUtf8(std::string_view utf8);

}  // namespace ossel::inline platform
