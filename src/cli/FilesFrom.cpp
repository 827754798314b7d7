/*
 * Reads a whole name list into memory, then cuts it at the separator. Names reach the caller's
 * list only after the entire read succeeded, so a failure leaves that list untouched.
 */
#include "cli/FilesFrom.h"

#include <cstring>

#include "platform/Process.h"

namespace ossel::cli {

std::vector<std::string> SplitNameList(std::string_view bytes, bool nulSeparated) {
  const char separator = nulSeparated ? '\0' : '\n';
  std::vector<std::string> names;
  while (!bytes.empty()) {
    const std::size_t end = bytes.find(separator);
    // Without a final separator `end` is npos, and substr then takes all that is left as the last
    // name.
    const std::string_view name = bytes.substr(0, end);
    if (!name.empty()) names.emplace_back(name);
    if (end == std::string_view::npos) break;
    bytes.remove_prefix(end + 1);
  }
  return names;
}

std::string ReadNameList(std::string_view source, bool nulSeparated,
                         std::vector<std::string>& names) {
  const bool standardInput = source == "-";
  const int fd = standardInput ? 0 : platform::OpenForReading(source);
  // errno is read at once, before another call can change it.
  int error = fd < 0 ? errno : 0;
  std::string bytes;
  if (fd >= 0) {
    error = platform::ReadAll(fd, bytes);
    // Descriptor 0 was not opened here, so it stays open.
    if (!standardInput) platform::CloseDescriptor(fd);
  }
  if (error != 0) {
    const char* code = ::strerrorname_np(error);
    // "zoznam súborov „X“ sa nepodarilo prečítať (chyba systému ENOENT)."
    return "zoznam súborov „" + std::string(source) + "“ sa nepodarilo prečítať (chyba systému " +
           (code != nullptr ? std::string(code) : std::to_string(error)) + ").";
  }
  for (std::string& name : SplitNameList(bytes, nulSeparated)) names.push_back(std::move(name));
  return {};
}

}  // namespace ossel::cli
