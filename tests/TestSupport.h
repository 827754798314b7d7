// Shared pieces of the core and window tests: a fresh folder of real files, settings
// with the replace rule alone, the descriptors the process has open, and the line format
// written the plain way, to compare the line reader with.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "batch/LineRewriter.h"

namespace ossel::testsupport {

// A fresh folder for one test under /tmp, removed with everything in it afterwards.
// Its path is longer than the report's 40-character file column, as real paths
// often are, so the names in report rows come out fitted to it.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/ossel-test-folder-of-one-test.XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // The folder itself.
  [[nodiscard]] const std::string& Folder() const { return path_; }
  [[nodiscard]] std::string Path(std::string_view leaf) const {
    return path_ + "/" + std::string(leaf);
  }
  void Create(std::string_view leaf, std::string_view bytes, mode_t mode = 0644) const {
    const std::string path = Path(leaf);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out || ::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot create " + path);
  }
  [[nodiscard]] std::string Read(std::string_view leaf) const {
    std::ifstream in(Path(leaf), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  [[nodiscard]] bool Exists(std::string_view leaf) const {
    struct stat st {};
    return ::lstat(Path(leaf).c_str(), &st) == 0;
  }
  [[nodiscard]] struct stat Stat(std::string_view leaf) const {
    struct stat st {};
    if (::lstat(Path(leaf).c_str(), &st) != 0) throw std::runtime_error("cannot stat");
    return st;
  }
  [[nodiscard]] std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object, then puts back what it was.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) {
      old_ = old;
      hadOld_ = true;
    }
    ::setenv(name, value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    if (hadOld_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

// Settings with the replace rule alone on: `search` becomes `replacement`.
inline RewriteSettings ReplaceRule(std::string search, std::string replacement) {
  RewriteSettings settings;
  settings.replaceRule = true;
  settings.searchText = std::move(search);
  settings.replacementText = std::move(replacement);
  return settings;
}

// How many descriptors the process has open.
inline std::size_t OpenDescriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++n;
  }
  return n;
}

// The line format, written the plain way: drop a final byte 26, cut at every
// line feed, drop the CR before each, and drop the empty piece after a final
// line feed; nothing at all is one empty line.
inline std::vector<std::string> ReferenceLines(std::string bytes) {
  if (!bytes.empty() && bytes.back() == '\x1A') bytes.pop_back();
  if (bytes.empty()) return {""};
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t feed = bytes.find('\n', start);
    if (feed == std::string::npos) {
      if (start < bytes.size()) lines.push_back(bytes.substr(start));
      return lines;
    }
    std::string line = bytes.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = feed + 1;
  }
}

}  // namespace ossel::testsupport
