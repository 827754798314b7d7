#include "batch/FileEncoding.h"

#include <algorithm>
#include <map>
#include <optional>

namespace ossel {
namespace {

// The blanks of HTML's attribute syntax.
bool IsHtmlBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// Whether `text` at `at` starts with `lower` (given in lower case), in any letter case.
bool StartsWithNoCase(std::string_view text, std::size_t at, std::string_view lower) {
  // The min keeps the subtraction from wrapping when `at` lies past the end, so callers need not
  // check it; the loop then stays inside `text`.
  if (text.size() - std::min(at, text.size()) < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i)
    if (LowerAscii(text[at + i]) != lower[i]) return false;
  return true;
}

std::string_view TrimHtmlBlanks(std::string_view text) {
  while (!text.empty() && IsHtmlBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsHtmlBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The charset named in a content attribute ("text/html; charset=iso-8859-2"); empty
// for none.
std::string_view CharsetInContent(std::string_view content) {
  for (std::size_t at = 0; at < content.size(); ++at) {
    if (!StartsWithNoCase(content, at, "charset")) continue;
    std::size_t p = at + 7;
    while (p < content.size() && IsHtmlBlank(content[p])) ++p;
    // A "charset" without its "=" does not end the search: "charset charset=x" still gives x.
    if (p == content.size() || content[p] != '=') continue;
    ++p;
    while (p < content.size() && IsHtmlBlank(content[p])) ++p;
    if (p == content.size()) return {};
    if (content[p] == '"' || content[p] == '\'') {
      const std::size_t close = content.find(content[p], p + 1);
      // An unclosed quote names nothing, rather than everything up to the end.
      if (close == std::string_view::npos) return {};
      return content.substr(p + 1, close - p - 1);
    }
    std::size_t end = p;
    while (end < content.size() && !IsHtmlBlank(content[end]) && content[end] != ';') ++end;
    return content.substr(p, end - p);
  }
  return {};
}

// The position of the first byte from `p` on that is not an HTML blank.
std::size_t SkipHtmlBlanks(std::string_view head, std::size_t p) {
  while (p < head.size() && IsHtmlBlank(head[p])) ++p;
  return p;
}

// The name of an attribute that begins at `p`, in lower case; `p` is moved past it. A
// name ends at a blank, "/", ">" or an "=" after its first byte.
std::string ReadAttributeName(std::string_view head, std::size_t& p) {
  std::string name;
  while (p < head.size() && !IsHtmlBlank(head[p]) && head[p] != '/' && head[p] != '>' &&
         (head[p] != '=' || name.empty())) {
    name += LowerAscii(head[p++]);
  }
  return name;
}

// The value after the "=" at `p` (quoted, or up to a blank or ">"), into `value`; `p` is
// moved past it. False when the head ends before the value does.
bool ReadAttributeValue(std::string_view head, std::size_t& p, std::string& value) {
  p = SkipHtmlBlanks(head, p + 1);
  if (p == head.size()) return false;
  if (head[p] == '"' || head[p] == '\'') {
    const std::size_t close = head.find(head[p], p + 1);
    if (close == std::string_view::npos) return false;
    value.assign(head.substr(p + 1, close - p - 1));
    p = close + 1;
    return true;
  }
  const std::size_t from = p;
  while (p < head.size() && !IsHtmlBlank(head[p]) && head[p] != '>') ++p;
  value.assign(head.substr(from, p - from));
  return true;
}

// Reads the attributes of a tag from `at` (just after its name) up to its ">", into
// `attributes` (names in lower case, the first of each name kept); returns false when
// the head ends inside the tag.
bool ReadAttributes(std::string_view head, std::size_t at,
                    std::map<std::string, std::string, std::less<>>& attributes) {
  std::size_t p = at;
  for (;;) {
    while (p < head.size() && (IsHtmlBlank(head[p]) || head[p] == '/')) ++p;
    if (p == head.size()) return false;
    if (head[p] == '>') return true;
    std::string name = ReadAttributeName(head, p);
    p = SkipHtmlBlanks(head, p);
    std::string value;
    if (p < head.size() && head[p] == '=' && !ReadAttributeValue(head, p, value)) return false;
    attributes.emplace(std::move(name), std::move(value));
  }
}

// Whether a declared name stands for UTF-16 or UTF-32, which an ASCII <meta> tag can
// never be written in: such a declaration is taken for UTF-8, as browsers do.
bool IsWideUnicodeName(std::string_view name) {
  // Prefixes are enough here: "utf-16" also covers "UTF-16LE" and "utf-16be".
  return StartsWithNoCase(name, 0, "utf-16") || StartsWithNoCase(name, 0, "utf-32") ||
         StartsWithNoCase(name, 0, "utf16") || StartsWithNoCase(name, 0, "utf32") ||
         StartsWithNoCase(name, 0, "ucs-2") || StartsWithNoCase(name, 0, "ucs-4");
}

// The byte-order mark the start has, else the wide form its shape shows.
ByteOrderMark WideOrMarked(std::string_view start) noexcept {
  const ByteOrderMark mark = FindByteOrderMark(start);
  return mark != ByteOrderMark::kNone ? mark : FindWideShape(start);
}

}  // namespace

ByteOrderMark FindByteOrderMark(std::string_view start) noexcept {
  if (start.starts_with(kUtf8Mark)) return ByteOrderMark::kUtf8;
  // Tested before UTF-16, whose FF FE would match the first of these too. The lengths are given
  // because a view made from the bare literal would stop at its first zero byte.
  if (start.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
      start.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
    return ByteOrderMark::kUtf32;
  }
  if (start.starts_with("\xFF\xFE") || start.starts_with("\xFE\xFF")) return ByteOrderMark::kUtf16;
  return ByteOrderMark::kNone;
}

ByteOrderMark FindWideShape(std::string_view start) noexcept {
  // Whether the first code units of `unit` bytes (up to four, at least two) are each one
  // ASCII character but NUL, in one byte order: its low byte that character, the rest NUL.
  const auto shaped = [start](std::size_t unit) {
    const std::size_t units = std::min<std::size_t>(4, start.size() / unit);
    if (units < 2) return false;
    for (const bool little : {true, false}) {
      bool all = true;
      for (std::size_t u = 0; u < units && all; ++u) {
        for (std::size_t b = 0; b < unit && all; ++b) {
          const auto byte = static_cast<unsigned char>(start[u * unit + b]);
          const bool low = little ? b == 0 : b == unit - 1;
          all = low ? byte != 0 && byte < 0x80 : byte == 0;
        }
      }
      if (all) return true;
    }
    return false;
  };
  if (shaped(4)) return ByteOrderMark::kUtf32;
  if (shaped(2)) return ByteOrderMark::kUtf16;
  return ByteOrderMark::kNone;
}

std::string DeclaredCharset(std::string_view head) {
  std::size_t at = 0;
  while (at < head.size()) {
    const std::size_t open = head.find('<', at);
    if (open == std::string_view::npos) return {};
    if (head.substr(open).starts_with("<!--")) {
      const std::size_t close = head.find("-->", open + 4);
      if (close == std::string_view::npos) return {};
      at = close + 3;
      continue;
    }
    // Moved past the "<" before the tests, so that each way back to the loop's top makes progress.
    at = open + 1;
    // The byte after the name must be there and end it, or "<metadata" would pass for a meta tag.
    if (!StartsWithNoCase(head, open + 1, "meta") || open + 5 >= head.size() ||
        !(IsHtmlBlank(head[open + 5]) || head[open + 5] == '/')) {
      continue;
    }
    std::map<std::string, std::string, std::less<>> attributes;
    // A tag cut off by the end of the head declares nothing, even if its charset was already read.
    if (!ReadAttributes(head, open + 5, attributes)) return {};
    std::string_view charset;
    // A charset attribute hides http-equiv even when it is empty; the search then goes on to the
    // next tag.
    if (const auto found = attributes.find("charset"); found != attributes.end()) {
      charset = TrimHtmlBlanks(found->second);
    } else if (const auto equiv = attributes.find("http-equiv");
               equiv != attributes.end() &&
               StartsWithNoCase(TrimHtmlBlanks(equiv->second), 0, "content-type") &&
               TrimHtmlBlanks(equiv->second).size() == 12) {
      // The prefix test and the length of 12 together make an exact match: "Content-Type" passes,
      // "content-types" does not.
      if (const auto content = attributes.find("content"); content != attributes.end()) {
        charset = TrimHtmlBlanks(CharsetInContent(content->second));
      }
    }
    // Copied here because the view points into `attributes`, which ends with this pass.
    if (!charset.empty()) return std::string(charset);
  }
  return {};
}

namespace {

// What the charset a file without a mark declares (empty for none) makes of it, or
// nullopt where the declaration decides nothing: none, a UTF-8 file's content that is not
// valid UTF-8, or a name iconv does not know. A name iconv knows but the program cannot
// edit gives that name, upper-cased.
std::optional<FileEncoding> DeclaredEncoding(const std::string& declared, bool validUtf8) {
  if (declared.empty()) return std::nullopt;
  const platform::Encoding* encoding = IsWideUnicodeName(declared)
                                           ? &platform::Encoding::Utf8()
                                           : platform::Encoding::Find(declared);
  if (encoding != nullptr) {
    if (encoding->IsUtf8() && !validUtf8) return std::nullopt;
    return FileEncoding{encoding, false, {}};
  }
  if (!platform::Encoding::IsKnownToIconv(declared)) return std::nullopt;
  std::string name = declared;
  for (char& c : name) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c;
  return FileEncoding{nullptr, false, std::move(name)};
}

}  // namespace

bool EncodingSniffer::Add(std::string_view block) {
  if (head_.size() < kHeadSize) {
    head_.append(block.substr(0, std::min(block.size(), kHeadSize - head_.size())));
  }
  if (!started_ && head_.size() >= kShapeSize) {
    started_ = true;
    mark_ = WideOrMarked(head_);
  }
  if (mark_ != ByteOrderMark::kNone) return false;
  // A forced code page needs only the shape of the start.
  if (forced_ != nullptr && !forced_->IsUtf8()) return !started_;
  // Once the content is not valid UTF-8, only the head still matters (or nothing more,
  // when UTF-8 is forced).
  if (!utf8_.Add(block)) return forced_ == nullptr ? head_.size() < kHeadSize : !started_;
  return true;
}

FileEncoding EncodingSniffer::DecideForced(ByteOrderMark mark) const {
  if (!forced_->IsUtf8() || mark == ByteOrderMark::kUtf8) {
    return {forced_, mark == ByteOrderMark::kUtf8 && forced_->IsUtf8(), {}};
  }
  if (!utf8_.Valid()) return {nullptr, false, {}, true};
  return {forced_, false, {}};
}

FileEncoding EncodingSniffer::Decide() const {
  const ByteOrderMark mark = started_ ? mark_ : WideOrMarked(head_);
  switch (mark) {
    case ByteOrderMark::kUtf8:
      if (forced_ != nullptr) return DecideForced(mark);
      return {&platform::Encoding::Utf8(), true, {}};
    case ByteOrderMark::kUtf16:
      return {nullptr, false, "UTF-16"};
    case ByteOrderMark::kUtf32:
      return {nullptr, false, "UTF-32"};
    case ByteOrderMark::kNone:
      break;
  }
  if (forced_ != nullptr) return DecideForced(mark);
  const bool validUtf8 = utf8_.Valid();
  if (validUtf8 && utf8_.MultiByte()) return {&platform::Encoding::Utf8(), false, {}};
  if (auto declared = DeclaredEncoding(DeclaredCharset(head_), validUtf8)) return *declared;
  return {&platform::Encoding::Cp1250(), false, {}};
}

}  // namespace ossel
