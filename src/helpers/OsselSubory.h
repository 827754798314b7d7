// File helpers: handing one file's modification time to another, and fitting a
// name to a fixed width for the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ossel {

// The text brought to `width` bytes: when longer, its first three bytes, "..."
// and its last width - 6 bytes (none for a width of 6 or less); otherwise the
// text followed by width - L blanks, but never more than 106 of them. Never
// fails.
[[nodiscard]] std::string FitToWidth(std::string_view text, std::uint8_t width);

// A file name (the file system's bytes) brought to `width` letters as FitToWidth brings a
// text to bytes: a letter is one valid UTF-8 sequence, or one byte that starts none, so a
// letter is never cut. Never fails.
[[nodiscard]] std::string FitNameToWidth(std::string_view name, std::uint8_t width);

// Gives the existing file `targetName` the last-write time of `sourceName`, cut
// down to an even second in local time (the offset in force now), also when the
// target is read-only (its owner-write bit is set for the moment and then put
// back exactly). Only the last-write time changes. Nothing happens when the
// source is missing, is a folder or its local year lies outside 1980..2107 (the
// read-only target's bit is still taken away and put back), or when the target
// is missing, no regular file, or held locked by someone else. Reports nothing
// and never throws.
void CopyFileDate(const std::string& sourceName, const std::string& targetName);

}  // namespace ossel
