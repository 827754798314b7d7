#include "helpers/Osselstrings.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "helpers/TextScan.h"

namespace ossel {
namespace {

using textscan::RepeatedSearch;

// Writes into a string from its start through a raw pointer, over its old
// content, growing it geometrically and keeping 16 spare bytes behind what is
// written. Finish() cuts it to what was written. A string already large enough
// is not filled first.
class Writer {
 public:
  Writer(std::string& out, std::size_t expected) : out_(out) {
    if (out_.size() < expected + 16) out_.resize(expected + 16);
    buf_ = out_.data();
    cap_ = out_.size();
  }

  // Appends n bytes from data. A short run of which 16 bytes may be read
  // (up to readable) is copied as a fixed 16 bytes: cheaper than a call.
  void Put(const char* data, std::size_t n, const char* readable) {
    if (cap_ - used_ < n + 16) Grow(n + 16);
    if (n <= 16 && readable - data >= 16)
      std::memcpy(buf_ + used_, data, 16);
    else if (n > 0)
      std::memcpy(buf_ + used_, data, n);
    used_ += n;
  }

  void Finish() { out_.resize(used_); }

 private:
  [[gnu::noinline]] void Grow(std::size_t n) {
    out_.resize(std::max(cap_ * 2, used_ + n));
    buf_ = out_.data();
    cap_ = out_.size();
  }

  std::string& out_;
  std::size_t used_ = 0;
  char* buf_;
  std::size_t cap_;
};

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
  std::vector<State> border;
  textscan::BorderTable(pattern, border);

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

std::array<unsigned char, 256> UpperCaseTableFor(const std::array<std::string_view, 256>& decoded) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b) table[b] = static_cast<unsigned char>(b - 0x20);
  // The byte that stands for a code point of two UTF-8 bytes, or -1.
  const auto byteOf = [&](char32_t cp) {
    const char utf8[2] = {static_cast<char>(0xC0 | (cp >> 6)),
                          static_cast<char>(0x80 | (cp & 0x3F))};
    for (int b = 0x80; b < 256; ++b)
      if (decoded[b] == std::string_view(utf8, 2)) return b;
    return -1;
  };
  for (const auto& pair : detail::kUpperCasePairs) {
    const int lower = byteOf(pair[0]);
    const int capital = byteOf(pair[1]);
    if (lower >= 0 && capital >= 0) table[lower] = static_cast<unsigned char>(capital);
  }
  return table;
}

std::string UpperCase(std::string_view text, const UpperCasing& casing) {
  std::string out(text);
  if (!casing.IsUtf8()) {
    for (char& c : out) c = static_cast<char>(casing.Table()[static_cast<unsigned char>(c)]);
    return out;
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 0x20);
    } else if (c >= 0xC3 && c <= 0xC5 && i + 1 < out.size() &&
               (static_cast<unsigned char>(out[i + 1]) & 0xC0) == 0x80) {
      const auto second = static_cast<unsigned char>(out[i + 1]);
      out[i + 1] =
          static_cast<char>(detail::kUpperCaseUtf8Second[(c - 0xC3) * 64 + (second & 0x3F)]);
      ++i;
    }
  }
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
  if (RepeatedSearch(pattern).Next(text.data(), text.data() + text.size()) == nullptr)
    return std::string(text);
  if (pattern.size() <= std::numeric_limits<std::uint32_t>::max())
    return DeleteAllByStack<std::uint32_t>(pattern, text);
  return DeleteAllByStack<std::size_t>(pattern, text);
}

bool ReplaceAllInto(std::string_view pattern, std::string_view replacement, std::string_view text,
                    std::string& out) {
  assert(!textscan::PointsInto(text, out) && "text must not point into out");
  if (pattern.empty()) return false;
  const char* p = text.data();
  const char* const end = p + text.size();
  RepeatedSearch search(pattern);
  const char* hit = search.Next(p, end);
  if (hit == nullptr) return false;

  // A shorter replacement keeps the result within the text's length, a longer
  // one makes it at least that long: the text's length is a good first size.
  Writer writer(out, text.size());
  // A short replacement is copied from a 16-byte block.
  char block[16] = {};
  const char* rep = replacement.data();
  const char* repReadable = rep + replacement.size();
  if (replacement.size() <= sizeof block) {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block),
                     textscan::LoadShort(replacement.data(), replacement.size()));
#else
    std::memcpy(block, replacement.data(), replacement.size());
#endif
    rep = block;
    repReadable = block + sizeof block;
  }
  do {
    writer.Put(p, static_cast<std::size_t>(hit - p), end);
    writer.Put(rep, replacement.size(), repReadable);
    p = hit + pattern.size();
  } while ((hit = search.Next(p, end)) != nullptr);
  writer.Put(p, static_cast<std::size_t>(end - p), end);
  writer.Finish();
  return true;
}

std::string ReplaceAll(std::string_view pattern, std::string_view replacement,
                       std::string_view text) {
  std::string out;
  if (!ReplaceAllInto(pattern, replacement, text, out)) out.assign(text);
  return out;
}

std::string RepeatText(std::string_view text, std::uint8_t count) {
  std::string out;
  out.reserve(text.size() * count);
  for (unsigned i = 0; i < count; ++i) out.append(text);
  return out;
}

}  // namespace ossel
