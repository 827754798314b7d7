// The names of --files-from: a list of file names read from a file or standard input.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ossel::cli {

// The names in `bytes`, one a line (each ended by a line feed, the last one perhaps not),
// or each ended by a NUL when `nulSeparated`; every name is taken as its bytes are, a
// carriage return or a leading "-" included, and an empty one is passed over.
[[nodiscard]] std::vector<std::string> SplitNameList(std::string_view bytes, bool nulSeparated);

// Reads the list `source` ("-": standard input) and adds its names to `names`; returns an
// empty text, or what failed (UTF-8 but for the name's own bytes). Throws std::bad_alloc.
[[nodiscard]] std::string ReadNameList(std::string_view source, bool nulSeparated,
                                       std::vector<std::string>& names);

}  // namespace ossel::cli
