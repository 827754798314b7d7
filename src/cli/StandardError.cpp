/*
 * Writes each message to stderr and flushes it at once.
 */
#include "cli/StandardError.h"

#include <cstdio>

namespace ossel::cli {

void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace ossel::cli
