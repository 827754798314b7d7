// Text between the window toolkit's QString and the program's bytes: the
// user's Unicode texts and the program's messages (UTF-8), file names (the file
// system's bytes), and the lines of files in their encodings.
//
// Every field text, report cell and message crosses here. Decoding runs for
// every grid cell that is drawn, so it is a table lookup per byte for a code
// page; no byte is lost from view.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ossel::platform {
class Encoding;
}  // namespace ossel::platform

namespace ossel::ui {

using platform::Encoding;

// The text of bytes in `encoding`, each byte that the encoding does not hold
// (an invalid UTF-8 byte, an unassigned byte of a code page) shown as U+FFFD,
// so that none is lost from view. Never fails. For the user-interface thread.
[[nodiscard]] QString DecodeText(std::string_view bytes, const Encoding& encoding);

// The text of UTF-8 bytes, a message or a file name: each byte of no valid
// sequence shown as U+FFFD. Never fails.
[[nodiscard]] QString FromUtf8Shown(std::string_view bytes);

// The UTF-8 bytes of a text; nullopt when it holds a lone surrogate (half a character).
[[nodiscard]] std::optional<std::string> ToUtf8(const QString& text);

}  // namespace ossel::ui
