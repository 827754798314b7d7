#include "helpers/Osselstrings.h"

#include <cstring>
#include <limits>
#include <vector>

namespace ossel {
namespace {

// Leftmost place of the pattern (at least 2 bytes) in [from, end), or nullptr.
// glibc's memmem is linear in the length of the text.
const char* FindPattern(const char* from, const char* end, std::string_view pattern) {
  if (static_cast<std::size_t>(end - from) < pattern.size()) return nullptr;
  return static_cast<const char*>(
      ::memmem(from, static_cast<std::size_t>(end - from), pattern.data(), pattern.size()));
}

// DeleteAll in one pass. Bytes are pushed onto the result as a stack; next to
// each pushed byte we keep the state of a KMP matcher of the pattern after it
// (how many of the pattern's first bytes end the result there). When the state
// reaches the pattern's length, the result ends in the leftmost occurrence of
// the text as shortened so far, since no earlier one is left in the result:
// pop it and resume from the state kept at the new top. This is exactly the
// removal of the leftmost occurrence and a new search from the start, done
// again and again. Each pop gives back at most one byte of matcher progress
// per removed byte, so the failure-link walks stay linear in all.
template <typename State>
std::string DeleteAllByStack(std::string_view pattern, std::string_view text) {
  const std::size_t m = pattern.size();
  // border[i]: length of the longest proper border of pattern[0..i].
  std::vector<State> border(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = static_cast<State>(k);
  }

  std::string out(text.size(), '\0');
  std::vector<State> state(text.size());
  std::size_t top = 0;  // bytes on the stack
  std::size_t q = 0;    // matcher state after the top byte
  for (const char c : text) {
    while (q > 0 && pattern[q] != c) q = border[q - 1];
    if (pattern[q] == c) ++q;
    out[top] = c;
    state[top] = static_cast<State>(q);
    ++top;
    if (q == m) {
      top -= m;
      q = top > 0 ? state[top - 1] : 0;
    }
  }
  out.resize(top);
  return out;
}

}  // namespace

std::string UpperCaseCE(std::string_view text) {
  std::string out(text.size(), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = UpperCaseCEChar(text[i]);
  return out;
}

std::string DeleteAll(std::string_view pattern, std::string_view text) {
  if (pattern.empty() || pattern.size() > text.size()) return std::string(text);
  if (pattern.size() == 1) {
    // Removing a single byte can bring no new occurrence together.
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* const end = p + text.size();
    while (const void* hit = std::memchr(p, pattern[0], static_cast<std::size_t>(end - p))) {
      out.append(p, static_cast<const char*>(hit));
      p = static_cast<const char*>(hit) + 1;
    }
    out.append(p, end);
    return out;
  }
  if (FindPattern(text.data(), text.data() + text.size(), pattern) == nullptr)
    return std::string(text);
  if (pattern.size() <= std::numeric_limits<std::uint32_t>::max())
    return DeleteAllByStack<std::uint32_t>(pattern, text);
  return DeleteAllByStack<std::size_t>(pattern, text);
}

void AppendReplaceAll(std::string_view pattern, std::string_view replacement,
                      std::string_view text, std::string& out) {
  if (pattern.empty() || pattern.size() > text.size()) {
    out.append(text);
    return;
  }
  // A shorter replacement keeps the result within the text's length, a longer
  // one makes it at least that long: the text's length is a good first size.
  out.reserve(out.size() + text.size());
  const char* p = text.data();
  const char* const end = p + text.size();
  if (pattern.size() == 1) {
    while (const void* hit = std::memchr(p, pattern[0], static_cast<std::size_t>(end - p))) {
      out.append(p, static_cast<const char*>(hit));
      out.append(replacement);
      p = static_cast<const char*>(hit) + 1;
    }
  } else {
    while (const char* hit = FindPattern(p, end, pattern)) {
      out.append(p, hit);
      out.append(replacement);
      p = hit + pattern.size();
    }
  }
  out.append(p, end);
}

std::string ReplaceAll(std::string_view pattern, std::string_view replacement,
                       std::string_view text) {
  std::string out;
  AppendReplaceAll(pattern, replacement, text, out);
  return out;
}

std::string RepeatText(std::string_view text, std::uint8_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (unsigned i = 0; i < count; ++i) out.append(text);
  return out;
}

}  // namespace ossel
