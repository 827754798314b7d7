// Standard error of ossel-batch: its messages and its progress line.
#pragma once

#include <string_view>

namespace ossel::cli {

// Writes a text to standard error at once, unbuffered by us (the messages are short).
void WriteError(std::string_view text);

}  // namespace ossel::cli
