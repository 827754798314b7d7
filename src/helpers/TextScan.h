// The byte-level pieces the core's text searches share (header only, for the
// core's own files).
//
// IsBlank, the KMP border table, the place-by-place test of a pattern's first
// and last bytes sixteen places at a time, and RepeatedSearch, the linear search
// of one pattern again and again that ReplaceAll, DeleteAll and the batch run's
// plain runs use. Standard C++ and SSE2 where the compiler offers it; each SSE2
// path has a portable one beside it.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossel::textscan {

// Any byte from 0 to 32 is a blank.
[[nodiscard]] constexpr bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

// True when `view` lies in the storage of `s` (its capacity included), where a
// write into `s` would change it.
[[nodiscard]] inline bool PointsInto(std::string_view view, const std::string& s) {
  const std::less<const char*> before;
  const char* begin = s.data();
  const char* end = begin + s.capacity();
  return !view.empty() && !before(view.data(), begin) && before(view.data(), end);
}

// Fills border[i] with the length of the longest proper border of pattern[0..i]
// (KMP's failure function). State is wide enough for the pattern's length.
template <class State>
void BorderTable(std::string_view pattern, std::vector<State>& border) {
  const std::size_t m = pattern.size();
  border.assign(m, 0);
  for (std::size_t i = 1, k = 0; i < m; ++i) {
    while (k > 0 && pattern[i] != pattern[k]) k = border[k - 1];
    if (pattern[i] == pattern[k]) ++k;
    border[i] = static_cast<State>(k);
  }
}

#if defined(__SSE2__)
// The places p, p+1, ..., p+15 at which a pattern of last + 1 bytes may start:
// bit i is set when p[i] is its first byte (in every lane of `firsts`) and
// p[i + last] its last byte (`lasts`). Reads p[0..15] and p[last..last+15].
[[nodiscard]] inline unsigned EdgeCandidates(const char* p, std::size_t last, __m128i firsts,
                                             __m128i lasts) {
  const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
  return static_cast<unsigned>(
      _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, firsts), _mm_cmpeq_epi8(b, lasts))));
}

// The n bytes at data (n at most 16) followed by zeros, put together in registers: built
// in memory with narrower stores, the block would be read back wider than it was
// written, which stalls the load.
inline __m128i LoadShort(const char* data, std::size_t n) {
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

// Finds one pattern again and again in one text, left to right, with no
// set-up cost per search. Candidates are the places where the pattern's first
// and last bytes both stand, looked for 16 places at a time; a candidate is
// then compared from its start. When it fails after a partial match, the
// search goes on from there as a KMP matcher until no partial match is left,
// so the work stays linear in the text however the candidates fail. The KMP
// border table is made only when a partial match first needs it.
class RepeatedSearch {
 public:
  // `pattern` is not empty and outlives the search.
  explicit RepeatedSearch(std::string_view pattern) : pattern_(pattern) {
    assert(!pattern.empty());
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
      const unsigned mask = EdgeCandidates(p, last, firsts, lasts);
      if (mask != 0) return p + __builtin_ctz(mask);
      p += 16;
    }
    if (p < limit && limit - readable >= 16) {
      // The last places as one block that ends at limit, without those
      // before p.
      const char* q = limit - 16;
      const unsigned mask = EdgeCandidates(q, last, firsts, lasts) >> (p - q);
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

  // The pattern's border table (BorderTable), made when first needed.
  const std::size_t* Border() {
    if (border_.empty()) BorderTable(pattern_, border_);
    return border_.data();
  }

  std::string_view pattern_;
  std::vector<std::size_t> border_;
#if defined(__SSE2__)
  __m128i firsts_, lasts_;  // the first and the last byte in every lane
  __m128i padded_{};        // the pattern in a 16-byte block, made when first needed
  bool paddedReady_ = false;
#endif
};

}  // namespace ossel::textscan
