// The terminal's escaping rule, with a portable path and an SSE2 one that agree byte for
// byte.
#include "cli/TerminalEscape.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossel::cli {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

[[nodiscard]] unsigned char Byte(char c) noexcept { return static_cast<unsigned char>(c); }

// Whether a character, given by its UTF-8 form, is a control character: C0, DEL or C1.
[[nodiscard]] bool IsControl(std::string_view character) noexcept {
  if (character.size() == 1) return Byte(character[0]) < 0x20 || Byte(character[0]) == 0x7F;
  return character.size() == 2 && Byte(character[0]) == 0xC2 && Byte(character[1]) < 0xA0;
}

// Writes \xHH for one byte at `out`; returns where the next form goes.
char* Hex(unsigned char byte, char* out) noexcept {
  out[0] = '\\';
  out[1] = 'x';
  out[2] = kHex[byte >> 4];
  out[3] = kHex[byte & 15];
  return out + 4;
}

// The rule itself: the form of one character whose bytes in the text are `source`, its
// UTF-8 form `character` (empty when `source` starts no character).
[[nodiscard]] std::string Form(std::string_view character, std::string_view source) {
  if (character == "\\") return "\\\\";
  if (character == "\t") return "\\t";
  if (character == "\r") return "\\r";
  if (!character.empty() && !IsControl(character)) return std::string(character);
  std::string form;
  for (const char c : source) {
    char hex[4];
    Hex(Byte(c), hex);
    form.append(hex, 4);
  }
  return form;
}

}  // namespace

TerminalEscape::TerminalEscape(const ossel::platform::Encoding& encoding)
    : utf8_(encoding.IsUtf8()) {
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    const std::string_view source(reinterpret_cast<const char*>(&byte), 1);
    // In UTF-8 only the bytes below 0x80 are characters of their own; the table's forms of
    // the others are those of stray bytes.
    const std::string_view character = encoding.ByteToUtf8(byte);
    const std::string form = Form(character, source);
    std::memcpy(&forms_[b], form.data(), form.size());
    lengths_[b] = static_cast<std::uint8_t>(form.size());
    const std::string_view decoded = character.empty() ? kReplacement : character;
    std::memcpy(&decoded_[b], decoded.data(), decoded.size());
    decodedLengths_[b] = static_cast<std::uint8_t>(decoded.size());
  }
}

namespace {

// A sink that grows a string.
struct StringSink {
  static constexpr std::size_t kCapacity = 64 * 1024;
  std::string text;
  char* Room(std::size_t n) {
    const std::size_t used = text.size();
    text.resize(used + n);
    return text.data() + used;
  }
  void Commit(char* end) { text.resize(static_cast<std::size_t>(end - text.data())); }
};

}  // namespace

std::string TerminalEscape::Escaped(std::string_view text) const {
  StringSink sink;
  Append(text, sink);
  return std::move(sink.text);
}

std::size_t TerminalEscape::PieceEnd(std::string_view line, std::size_t n) noexcept {
  for (int back = 0; back < 3 && n > 1 && n < line.size() && (Byte(line[n]) & 0xC0) == 0x80;
       ++back) {
    --n;
  }
  return n;
}

// The form of one byte (in UTF-8: of one ASCII byte) from the table.
char* TerminalEscape::PutByte(unsigned char byte, char* out) const {
  std::memcpy(out, &forms_[byte], kMaxForm);
  return out + lengths_[byte];
}

// The form of the UTF-8 character at `in` (before `end`), which `in` is moved past.
char* TerminalEscape::PutUtf8Character(const char*& in, const char* end, char* out) const {
  const auto byte = Byte(*in);
  if (byte < 0x80) {
    ++in;
    return PutByte(byte, out);
  }
  const std::size_t length =
      ossel::platform::Utf8SequenceLength(std::string_view(in, static_cast<std::size_t>(end - in)));
  if (length == 0) {
    ++in;
    return Hex(byte, out);
  }
  const std::string_view character(in, length);
  in += length;
  if (IsControl(character)) {
    for (const char c : character) out = Hex(Byte(c), out);
    return out;
  }
  std::memcpy(out, character.data(), length);
  return out + length;
}

char* TerminalEscape::EscapePiecePortable(const char* in, std::size_t n, char* out) const {
  const char* const end = in + n;
  if (utf8_) {
    while (in < end) out = PutUtf8Character(in, end, out);
  } else {
    while (in < end) out = PutByte(Byte(*in++), out);
  }
  return out;
}

char* TerminalEscape::DecodePiece(const char* in, std::size_t n, char* out) const {
  if (utf8_) {
    if (n != 0) std::memcpy(out, in, n);
    return out + n;
  }
  for (const char* const end = in + n; in < end; ++in) {
    std::memcpy(out, &decoded_[Byte(*in)], kMaxForm);
    out += decodedLengths_[Byte(*in)];
  }
  return out;
}

#if !defined(__SSE2__)

char* TerminalEscape::EscapePiece(const char* in, std::size_t n, char* out) const {
  return EscapePiecePortable(in, n, out);
}

#else

char* TerminalEscape::EscapePiece(const char* in, std::size_t n, char* out) const {
  return utf8_ ? EscapeUtf8Sse2(in, in + n, out) : EscapeSingleByteSse2(in, in + n, out);
}

namespace {

// The bytes of sixteen that stop a plain run of a single-byte text: below 0x20 taken
// signed (which catches every byte from 0x80 up too), DEL and the backslash.
[[nodiscard]] unsigned SingleByteStops(__m128i v) noexcept {
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
      _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))),
      _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')))));
}

// Stores the sixteen bytes at `in` at `out` and returns how many of the first `count` (1
// to 16) are a plain start of UTF-8: printable ASCII but the backslash, and whole two-byte
// letters (a lead byte C2..DF and one continuation byte) that are no C1 control; a lead
// byte in the last place is no part of it. Bytes after the first `count` must be blanks.
unsigned Utf8PlainStart(const char* in, unsigned count, char* out) noexcept {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
  const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
  unsigned stop = SingleByteStops(v) & ~high;
  if (high != 0) {
    const __m128i x = _mm_xor_si128(v, _mm_set1_epi8(static_cast<char>(0x80)));  // signed order
    const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(x, _mm_set1_epi8(0x41)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x60)))));
    const auto continuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(x, _mm_set1_epi8(-1)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x40)))));
    const auto lowContinuations = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
        _mm_cmpgt_epi8(x, _mm_set1_epi8(-1)), _mm_cmplt_epi8(x, _mm_set1_epi8(0x20)))));
    const auto c2 = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2)))));
    const unsigned after = (leads << 1) & 0xFFFF;  // where a lead's continuation must be
    stop |= high & ~(leads | continuations);       // no byte of a two-byte letter
    stop |= continuations & ~after;                // a continuation after no lead
    stop |= (after & ~continuations) >> 1;         // a lead without its continuation
    stop |= c2 & (lowContinuations >> 1);          // C2 80..9F, a C1 control
    stop |= leads & 0x8000;                        // its continuation is in the next block
  }
  return stop == 0 ? count : std::min(count, static_cast<unsigned>(__builtin_ctz(stop)));
}

}  // namespace

// Writes the forms of the first `count` (1 to 16) of the sixteen bytes at `in`, of which
// 31 may be read; returns where the next form goes. The plain bytes between the stops go
// with sixteen-byte stores, whose part beyond them is overwritten next.
char* TerminalEscape::Block(const char* in, std::size_t count, char* out) const {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  unsigned stops = SingleByteStops(v) & ((1u << count) - 1);
  unsigned from = 0;
  while (stops != 0) {
    const auto at = static_cast<unsigned>(__builtin_ctz(stops));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
    out = PutByte(Byte(in[at]), out + (at - from));
    from = at + 1;
    stops &= stops - 1;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + from)));
  return out + (count - from);
}

// A single-byte text sixteen bytes at a time; the loads after a stop reach up to 31 bytes
// ahead, so the text's own bytes go up to 32 bytes before its end, the rest from a copy
// with room behind it.
char* TerminalEscape::EscapeSingleByteSse2(const char* in, const char* end, char* out) const {
  while (end - in >= 32) {
    out = Block(in, 16, out);
    in += 16;
  }
  if (in < end) {
    alignas(16) char tail[64] = {};
    const auto rest = static_cast<std::size_t>(end - in);
    std::memcpy(tail, in, rest);
    out = Block(tail, std::min<std::size_t>(rest, 16), out);
    if (rest > 16) out = Block(tail + 16, rest - 16, out);
  }
  return out;
}

// A UTF-8 text sixteen bytes at a time: each block's plain start as it is, the character
// after it by the rule; the last bytes through a copy padded with blanks.
char* TerminalEscape::EscapeUtf8Sse2(const char* in, const char* end, char* out) const {
  while (end - in >= 16) {
    const unsigned taken = Utf8PlainStart(in, 16, out);
    in += taken;
    out += taken;
    if (taken < 16) out = PutUtf8Character(in, end, out);
  }
  if (in < end) {
    alignas(16) char tail[32];
    std::memset(tail, ' ', sizeof tail);
    const auto rest = static_cast<unsigned>(end - in);
    std::memcpy(tail, in, rest);
    unsigned at = 0;
    while (at < rest) {
      const unsigned taken = Utf8PlainStart(tail + at, rest - at, out);
      at += taken;
      out += taken;
      if (at < rest) {
        const char* next = in + at;
        out = PutUtf8Character(next, end, out);
        at = static_cast<unsigned>(next - in);
      }
    }
  }
  return out;
}

#endif

std::string EscapedUtf8(std::string_view text) {
  static const TerminalEscape escape(ossel::platform::Encoding::Utf8());
  return escape.Escaped(text);
}

}  // namespace ossel::cli
