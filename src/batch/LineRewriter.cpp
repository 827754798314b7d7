#include "batch/LineRewriter.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "helpers/Osselstrings.h"
#include "helpers/TextScan.h"

namespace ossel {
namespace {

constexpr std::string_view kEntity = "&nbsp;";

using textscan::IsBlank;

// The number of leading blanks of text (all of it when it holds only blanks).
std::size_t LeadingBlanks(std::string_view text) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // 16 bytes at a time: a byte is a blank when min(byte, 32) is the byte.
  const __m128i limit = _mm_set1_epi8(32);
  while (text.size() - n >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + n));
    const unsigned blank =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(block, limit), block)));
    if (blank != 0xFFFF) return n + static_cast<std::size_t>(__builtin_ctz(~blank));
    n += 16;
  }
#endif
  while (n < text.size() && IsBlank(text[n])) ++n;
  return n;
}

// True when the trimmed text begins with "<", given its leading blanks.
constexpr bool IsTagLine(std::string_view text, std::size_t lead) {
  return lead < text.size() && text[lead] == '<';
}

// True when `name`, upper-cased by the code page's `table`, is `tagName` byte for byte.
bool SameUpperInCodePage(std::string_view name, std::string_view tagName,
                         const UpperCasing& casing) {
  const auto& table = casing.Table();
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (static_cast<char>(table[static_cast<unsigned char>(name[i])]) != tagName[i]) return false;
  }
  return true;
}

// True when the UTF-8 `name`, upper-cased as UpperCasing does it (a-z and the two-byte
// letters of the Latin blocks), is `tagName` byte for byte.
bool SameUpperInUtf8(std::string_view name, std::string_view tagName) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool twoByteLetter = c >= 0xC3 && c <= 0xC5 && i + 1 < name.size() &&
                               (static_cast<unsigned char>(name[i + 1]) & 0xC0) == 0x80;
    if (c >= 'a' && c <= 'z') {
      if (static_cast<char>(c - 0x20) != tagName[i]) return false;
    } else if (twoByteLetter) {
      // Its first byte stays, its second may change.
      const auto second = static_cast<unsigned char>(name[i + 1]);
      const auto upper = detail::kUpperCaseUtf8Second[(c - 0xC3) * 64 + (second & 0x3F)];
      if (name[i] != tagName[i] || static_cast<char>(upper) != tagName[i + 1]) return false;
      ++i;
    } else if (name[i] != tagName[i]) {
      return false;
    }
  }
  return true;
}

// True when the text, upper-cased by `casing`, is "<" + tagName + ">" byte for
// byte.
bool IsBareTag(std::string_view text, std::string_view tagName, const UpperCasing& casing) {
  if (text.size() != tagName.size() + 2) return false;
  if (text.front() != '<' || text.back() != '>') return false;
  const std::string_view name = text.substr(1, tagName.size());
  return casing.IsUtf8() ? SameUpperInUtf8(name, tagName)
                         : SameUpperInCodePage(name, tagName, casing);
}

// Writes n spaces at dest; indentations are short, so a loop beats a call.
void FillSpaces(char* dest, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) dest[i] = ' ';
}

// Writes n copies of the entity at dest.
void FillEntities(char* dest, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(dest + i * kEntity.size(), kEntity.data(), kEntity.size());
}

}  // namespace

std::int32_t LineRewriter::TagIndent() const { return tagIndent_; }

bool LineRewriter::IsBareTagLine(std::string_view text, std::string_view tagName,
                                 const UpperCasing& casing) {
  return IsBareTag(text, tagName, casing);
}

void LineRewriter::SetTagIndent(std::int32_t indent) {
  assert(indent >= 0);
  tagIndent_ = indent;
}

std::int32_t LineRewriter::TagLineIndent(std::string_view line) {
  // A CR at the end is a blank: it never stands in front of the "<".
  const std::size_t lead = LeadingBlanks(line);
  if (!IsTagLine(line, lead)) return -1;
  return static_cast<std::int32_t>(
      std::min<std::size_t>(lead, std::numeric_limits<std::int32_t>::max()));
}

bool LineRewriter::Replace(std::string_view line, const RewriteSettings& settings,
                           std::string& out) {
  if (settings.replacements.empty()) {
    return ReplaceAllInto(settings.searchText, settings.replacementText, line, out);
  }
  bool inOut = false;
  for (const Replacement& pair : settings.replacements) {
    if (pair.searchText.empty()) continue;
    if (!inOut) {
      inOut = ReplaceAllInto(pair.searchText, pair.replacementText, line, out);
    } else if (ReplaceAllInto(pair.searchText, pair.replacementText, out, chain_)) {
      out.swap(chain_);
    }
  }
  return inOut;
}

std::string LineRewriter::RewriteLine(std::string_view line, const RewriteSettings& settings) {
  std::string out;
  RewriteLine(line, settings, out);
  return out;
}

void LineRewriter::RewriteLine(std::string_view line, const RewriteSettings& settings,
                               std::string& out) {
  assert(!textscan::PointsInto(line, out) && "line must not point into out");
  if (!RewriteInto(line, settings, out)) {
    // clear + append: the plain copy, without assign's checks for a source
    // inside the string.
    out.clear();
    out.append(line);
  }
}

bool LineRewriter::RewriteInto(std::string_view line, const RewriteSettings& settings,
                               std::string& out) {
  assert(!textscan::PointsInto(line, out) && "line must not point into out");
  // The tag indentation comes from the line as read, whatever the switches.
  // A count beyond the 32-bit range (a line of gigabytes of blanks) stays at
  // its largest value rather than turning negative.
  const std::size_t lineLead = LeadingBlanks(line);
  if (IsTagLine(line, lineLead))
    tagIndent_ = static_cast<std::int32_t>(
        std::min<std::size_t>(lineLead, std::numeric_limits<std::int32_t>::max()));

  // The current text S is `line` until a rule rewrites it into `out`.
  // A replace rule that finds nothing leaves S as the line.
  bool inOut = settings.replaceRule && Replace(line, settings, out);

  if (settings.spaceRule) {
    const std::string_view s = inOut ? std::string_view(out) : line;
    const std::size_t lead = inOut ? LeadingBlanks(s) : lineLead;
    const auto indent = static_cast<std::size_t>(tagIndent_);
    if (!IsTagLine(s, lead) && lead > indent) {
      // Counts of 256 or more wrap: the repeat counts are 8 bits wide.
      const std::size_t spaces = indent % 256;
      const std::size_t entities = (lead - indent) % 256;
      const std::size_t prefix = spaces + entities * kEntity.size();
      if (inOut) {
        out.replace(0, lead, prefix, ' ');
      } else {
        // out.resize keeps any old bytes in front; they are all overwritten.
        const std::string_view rest = line.substr(lead);
        out.resize(prefix + rest.size());
        std::memcpy(out.data() + prefix, rest.data(), rest.size());
        inOut = true;
      }
      FillSpaces(out.data(), spaces);
      FillEntities(out.data() + spaces, entities);
    }
  }

  if (settings.tagRule) {
    const std::string_view s = inOut ? std::string_view(out) : line;
    if (IsBareTag(s, settings.tagName, casing_)) {
      // Keep the line's own "<" and name, in its own letter case.
      const std::size_t keep = settings.tagName.size() + 1;
      if (inOut)
        out.resize(keep);
      else
        out.assign(line.substr(0, keep));
      out += ' ';
      out += settings.attributeText;
      out += '>';
      inOut = true;
    }
  }
  return inOut;
}

}  // namespace ossel
