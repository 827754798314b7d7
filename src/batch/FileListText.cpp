#include "batch/FileListText.h"

namespace ossel {
namespace {

// The split's blanks: 0x01 to 0x20. Byte 0 is a character of a name here,
// unlike in trimming.
bool IsListBlank(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x01 && b <= 0x20;
}

}  // namespace

std::vector<std::string> SplitFileListText(std::string_view fieldText) {
  std::string quoted;
  std::string_view text = fieldText;
  if (text.find('"') == std::string_view::npos) {
    quoted.reserve(text.size() + 2);
    quoted.push_back('"');
    quoted.append(text);
    quoted.push_back('"');
    // `quoted` must outlive the loop, which now reads from it. An empty text becomes a bare pair
    // of quotes and so gives one empty name.
    text = quoted;
  }

  std::vector<std::string> names;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < n && IsListBlank(text[i])) ++i;
  };

  skipBlanks();
  while (i < n) {
    std::string name;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          // Inside quotes, a""b gives a"b; without a closing quote the name runs to the end.
          if (i + 1 < n && text[i + 1] == '"') {
            name.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        name.push_back(text[i++]);
      }
    } else {
      const std::size_t start = i;
      while (i < n && !IsListBlank(text[i]) && text[i] != ',') ++i;
      name.assign(text.substr(start, i - start));
    }
    names.push_back(std::move(name));
    skipBlanks();
    if (i < n && text[i] == ',') {
      // Only a comma as the very last byte adds an empty name; followed by blanks alone, it adds
      // none.
      if (i == n - 1) names.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return names;
}

std::string BuildFileListText(const std::vector<std::string>& selection) {
  if (selection.size() == 1 && selection.front().find('"') == std::string::npos) {
    return selection.front();
  }
  std::string text;
  for (const std::string& name : selection) {
    text.push_back('"');
    for (const char c : name) {
      text.push_back(c);
      if (c == '"') text.push_back('"');
    }
    text += "\" ";
  }
  return text;
}

}  // namespace ossel
