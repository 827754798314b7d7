#include "helpers/Osselstrings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossel {
namespace {

#if defined(__SSE2__)
// The n bytes at data (n at most 16) followed by zeros, put together in registers: built
// in memory with narrower stores, the block would be read back wider than it was
// written, which stalls the load.
__m128i LoadShort(const char* data, std::size_t n) {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  if (n >= 8) {
    std::memcpy(&lo, data, 8);
    if (n > 8) {
      std::memcpy(&hi, data + n - 8, 8);
      hi >>= 8 * (16 - n);
    }
  } else if (n >= 4) {
    std::uint32_t a = 0;
    std::uint32_t b = 0;
    std::memcpy(&a, data, 4);
    std::memcpy(&b, data + n - 4, 4);
    lo = a | (static_cast<std::uint64_t>(b) << (8 * (n - 4)));
  } else {
    for (std::size_t i = 0; i < n; ++i)
      lo |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * i);
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}
#endif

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

// Finds one pattern again and again in one text, left to right, with no
// set-up cost per search. Candidates are the places where the pattern's first
// and last bytes both stand, looked for 16 places at a time; a candidate is
// then compared from its start. When it fails after a partial match, the
// search goes on from there as a KMP matcher until no partial match is left,
// so the work stays linear in the text however the candidates fail. The KMP
// border table is made only when a partial match first needs it.
class RepeatedSearch {
 public:
  explicit RepeatedSearch(std::string_view pattern) : pattern_(pattern) {
#if defined(__SSE2__)
    firsts_ = _mm_set1_epi8(pattern.front());
    lasts_ = _mm_set1_epi8(pattern.back());
#endif
  }

  // Leftmost place of the pattern in [from, end), or nullptr.
  [[gnu::always_inline]] const char* Next(const char* from, const char* end) {
    const std::size_t m = pattern_.size();
    const char* p = from;
    std::size_t q = 0;  // bytes of the pattern matched just before p
    for (;;) {
      if (q == 0) {
        if (static_cast<std::size_t>(end - p) < m) return nullptr;
        p = Candidate(p, end - (m - 1), from);
        if (p == nullptr) return nullptr;
        const std::size_t j = MatchLength(p, end);
        if (j == m) return p;
        q = j;
        p += j;  // p < end: the candidate's last byte is still ahead
      }
      const char c = *p++;
      const std::size_t* border = Border();
      while (q > 0 && pattern_[q] != c) q = border[q - 1];
      if (pattern_[q] == c) ++q;
      if (q == m) return p - m;
      if (q > 0 && p == end) return nullptr;
    }
  }

 private:
  // How many of the pattern's first bytes stand at p (m for a match); the
  // text holds at least m bytes from p.
  std::size_t MatchLength(const char* p, const char* end) {
    const std::size_t m = pattern_.size();
#if defined(__SSE2__)
    if (m <= 16 && end - p >= 16) {
      if (!paddedReady_) {
        padded_ = LoadShort(pattern_.data(), m);
        paddedReady_ = true;
      }
      const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const unsigned equal = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(t, padded_)));
      const unsigned differ = ~equal & ((1u << m) - 1);
      return differ == 0 ? m : static_cast<std::size_t>(__builtin_ctz(differ));
    }
#else
    (void)end;
#endif
    std::size_t j = 0;
    while (j < m && p[j] == pattern_[j]) ++j;
    return j;
  }

  // First place in [p, limit) where the first and the last byte of the
  // pattern stand, or nullptr. Blocks read from `readable` (at most p) up to
  // limit + m - 2, the text's last byte.
  const char* Candidate(const char* p, const char* limit, const char* readable) const {
    const std::size_t last = pattern_.size() - 1;
    const char firstByte = pattern_.front();
    const char lastByte = pattern_.back();
#if defined(__SSE2__)
    const __m128i firsts = firsts_;
    const __m128i lasts = lasts_;
    while (limit - p >= 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
      const int mask =
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts)));
      if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
      p += 16;
    }
    if (p < limit && limit - readable >= 16) {
      // The last places as one block that ends at limit, without those
      // before p.
      const char* q = limit - 16;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + last));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
                                _mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts)))) >>
                            (p - q);
      return mask != 0 ? p + __builtin_ctz(mask) : nullptr;
    }
    for (; p < limit; ++p)
      if (p[0] == firstByte && p[last] == lastByte) return p;
    return nullptr;
#else
    (void)readable;
    while (p < limit) {
      p = static_cast<const char*>(std::memchr(p, firstByte, static_cast<std::size_t>(limit - p)));
      if (p == nullptr || p[last] == lastByte) return p;
      ++p;
    }
    return nullptr;
#endif
  }

  // border[i]: length of the longest proper border of pattern[0..i].
  const std::size_t* Border() {
    if (border_.empty()) {
      const std::size_t m = pattern_.size();
      border_.assign(m, 0);
      for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && pattern_[i] != pattern_[k]) k = border_[k - 1];
        if (pattern_[i] == pattern_[k]) ++k;
        border_[i] = k;
      }
    }
    return border_.data();
  }

  std::string_view pattern_;
  std::vector<std::size_t> border_;
#if defined(__SSE2__)
  __m128i firsts_, lasts_;  // the first and the last byte in every lane
  __m128i padded_{};  // the pattern in a 16-byte block, made when first needed
  bool paddedReady_ = false;
#endif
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

std::array<unsigned char, 256> UpperCaseTableFor(
    const std::array<std::string_view, 256>& decoded) {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<unsigned char>(b);
  for (int b = 'a'; b <= 'z'; ++b) table[b] = static_cast<unsigned char>(b - 0x20);
  // The byte that stands for a code point of two UTF-8 bytes, or -1.
  const auto byteOf = [&](char32_t cp) {
    const char utf8[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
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
      out[i + 1] = static_cast<char>(detail::kUpperCaseUtf8Second[(c - 0xC3) * 64 + (second & 0x3F)]);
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

bool ReplaceAllInto(std::string_view pattern, std::string_view replacement,
                    std::string_view text, std::string& out) {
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
                     LoadShort(replacement.data(), replacement.size()));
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
