// Conversion between the program's Windows-1250 text and the system's UTF-8.
//
// The program works on 8-bit Windows-1250 bytes throughout; this module is the
// one place where text crosses to or from the operating system's native
// UTF-8 (file names, terminal text, the window toolkit). Conversion is done by
// glibc's iconv. File contents are never converted.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ossel::inline platform {

// UTF-8 form of a Windows-1250 text; nullopt when it holds one of the five
// bytes the code page leaves unassigned (0x81, 0x83, 0x88, 0x90, 0x98).
[[nodiscard]] std::optional<std::string> Cp1250ToUtf8(std::string_view text);

// Windows-1250 form of a UTF-8 text; nullopt when the text is not valid UTF-8
// or holds a character that Windows-1250 cannot hold.
[[nodiscard]] std::optional<std::string> Utf8ToCp1250(std::string_view text);

// UTF-8 form of one Windows-1250 byte, empty for the five unassigned bytes.
[[nodiscard]] std::string_view Cp1250ByteToUtf8(unsigned char byte);

// The native (UTF-8) name of a file named by a Windows-1250 text; nullopt when
// the name has no native form.
[[nodiscard]] inline std::optional<std::string> NativeName(std::string_view name) {
  return Cp1250ToUtf8(name);
}

}  // namespace ossel::inline platform
