// Text encodings through glibc's iconv; the contract is in CodePage.h.
#include "platform/CodePage.h"

#include <iconv.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ossel::platform {
namespace {

// Whether iconv_open's failure `err` may be for want of memory: ENOMEM, or a module of
// glibc's that could not be loaded (it says EINVAL then, as for a name it does not know)
// while the address space has not even a mebibyte left.
bool NoMemoryForConverter(int err) noexcept {
  if (err == ENOMEM) return true;
  if (err != EINVAL) return false;
  constexpr std::size_t kProbe = 1u << 20;
  void* const probe =
      ::mmap(nullptr, kProbe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (probe == MAP_FAILED) return errno == ENOMEM;
  ::munmap(probe, kProbe);
  return false;
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The sequence at [p, end): its length when valid, 0 when invalid, -1 when it is a valid
// start cut short by `end`.
int Sequence(const unsigned char* p, const unsigned char* end) noexcept {
  const unsigned char lead = *p;
  if (lead < 0x80) return 1;
  int length = 0;
  unsigned char low = 0x80;  // the range of the second byte
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (int i = 1; i < length; ++i) {
    if (p + i == end) return -1;
    const unsigned char c = p[i];
    if (i == 1 ? (c < low || c > high) : (c < 0x80 || c > 0xBF)) return 0;
  }
  return length;
}

// The upper-cased ASCII form of a name.
std::string UpperAscii(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return out;
}

// Whether a name may go to iconv_open as it is: letters, digits and "-_.:" only, so that
// no "//TRANSLIT" or "//IGNORE" suffix changes how the converter treats what it cannot
// convert.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == ':';
  });
}

bool IsUtf8Name(std::string_view upper) { return upper == "UTF-8" || upper == "UTF8"; }

}  // namespace

// ---------------------------------------------------------------------------
// UTF-8

std::size_t Utf8SequenceLength(std::string_view bytes) noexcept {
  if (bytes.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const int n = Sequence(p, p + bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

bool IsValidUtf8(std::string_view bytes) noexcept {
  Utf8Check check;
  check.Add(bytes);
  return check.Valid();
}

bool Utf8Check::Add(std::string_view block) noexcept {
  if (!valid_) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const auto* const end = p + block.size();
  if (pendingSize_ != 0) {
    // The sequence the last block cut, completed from this one.
    std::array<unsigned char, 4> joined{};
    std::memcpy(joined.data(), pending_.data(), pendingSize_);
    const std::size_t more = std::min<std::size_t>(4 - pendingSize_, block.size());
    std::memcpy(joined.data() + pendingSize_, p, more);
    const int n = Sequence(joined.data(), joined.data() + pendingSize_ + more);
    if (n < 0) {
      std::memcpy(pending_.data() + pendingSize_, p, more);
      pendingSize_ += more;
      return true;
    }
    if (n == 0) {
      valid_ = false;
      return false;
    }
    p += static_cast<std::size_t>(n) - pendingSize_;
    pendingSize_ = 0;
    multiByte_ = true;
  }
  // One sequence at p checked byte by byte; false when the check ends there (invalid, or
  // a sequence cut by the block's end and kept for the next block).
  const auto one = [&]() -> bool {
    const int n = Sequence(p, end);
    if (n > 0) {
      multiByte_ = multiByte_ || n > 1;
      p += n;
      return true;
    }
    if (n < 0) {
      pendingSize_ = static_cast<std::size_t>(end - p);
      std::memcpy(pending_.data(), p, pendingSize_);
    } else {
      valid_ = false;
    }
    return false;
  };
#if defined(__SSE2__)
  // Sixteen bytes at a time. A block of ASCII and two-byte sequences (a lead byte C2 to
  // DF, each followed by one continuation byte 80 to BF, and no continuation byte
  // elsewhere) is valid as it stands; a lead byte in its last place has its continuation
  // at the next block's start. Any other block goes byte by byte, from that lead byte
  // when it starts with its continuation.
  for (;;) {
    unsigned carry = 0;  // 1 when the block before ended with a lead byte
    unsigned leadsSeen = 0;
    bool other = false;
    while (end - p >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
      // Taken signed, the continuation bytes are those below -64, the lead bytes C2 to DF
      // those from -62 to -33.
      const auto leads = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(
          _mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmplt_epi8(v, _mm_set1_epi8(-32)))));
      const auto continuations =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64))));
      if (((high & ~(leads | continuations)) |
           (continuations ^ (((leads << 1) | carry) & 0xFFFF))) != 0) {
        other = true;
        break;
      }
      leadsSeen |= leads;
      carry = leads >> 15;
      p += 16;
    }
    multiByte_ = multiByte_ || leadsSeen != 0;
    if (!other) {
      p -= carry;
      break;
    }
    const unsigned char* const stop = p + 16;
    p -= carry;
    while (p < stop) {
      if (*p < 0x80) {
        ++p;
      } else if (!one()) {
        return valid_;
      }
    }
  }
#endif
  while (p < end) {
    if (*p < 0x80) {
      ++p;
    } else if (!one()) {
      return valid_;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Encodings

// Every Encoding made so far, by upper-cased name; each is made once and never goes.
class EncodingRegistry {
 public:
  static EncodingRegistry& Instance() {
    static EncodingRegistry registry;
    return registry;
  }

  const Encoding* Find(std::string_view name) {
    if (!IsPlainName(name)) return nullptr;
    const std::string upper = UpperAscii(name);
    const std::lock_guard<std::mutex> lock(mutex_);
    if (IsUtf8Name(upper)) return &utf8_;
    const auto found = known_.find(upper);
    if (found != known_.end()) return found->second;
    std::unique_ptr<Encoding> made = MakeSingleByte(upper);
    const Encoding* result = made.get();
    if (made && upper != "CP1250") {
      // Another name of Windows-1250 (WINDOWS-1250, MS-EE) gives Windows-1250 itself, so
      // that files declaring it are told of under its one name.
      const Encoding* windows = nullptr;
      if (const auto cp1250 = known_.find("CP1250"); cp1250 != known_.end()) {
        windows = cp1250->second;
      } else {
        std::unique_ptr<Encoding> cp1250Made = MakeSingleByte("CP1250");
        windows = cp1250Made.get();
        if (cp1250Made) made_.push_back(std::move(cp1250Made));
        known_.emplace("CP1250", windows);
      }
      if (windows != nullptr && windows->decoded_ == made->decoded_ &&
          windows->decodedSize_ == made->decodedSize_) {
        result = windows;
        made.reset();
      }
    }
    if (made) made_.push_back(std::move(made));
    known_.emplace(upper, result);
    return result;
  }

  const Encoding& Utf8() noexcept { return utf8_; }

  // The converter from UTF-8 into a single-byte encoding, opened at its first use and
  // used under the registry's lock.
  std::optional<std::string> Encode(const Encoding& encoding, std::string_view utf8) {
    const std::lock_guard<std::mutex> lock(mutex_);
    iconv_t& cd = encoders_[&encoding];
    if (cd == iconv_t{}) {
      cd = iconv_open(encoding.Name().c_str(), "UTF-8");
      if (cd == kNoConverter) {
        cd = iconv_t{};
        // No memory for a converter says nothing of the encoding.
        if (NoMemoryForConverter(errno)) throw std::bad_alloc();
      }
    }
    if (cd == iconv_t{}) return std::nullopt;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // Every character takes at least one UTF-8 byte and exactly one byte here.
    std::string out(utf8.size(), '\0');
    char* inPtr = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
  }

 private:
  EncodingRegistry() : utf8_("UTF-8", true) {
    for (int b = 0; b < 0x80; ++b) {
      utf8_.decoded_[b][0] = static_cast<char>(b);
      utf8_.decodedSize_[b] = 1;
    }
  }
  ~EncodingRegistry() {
    for (auto& [encoding, cd] : encoders_) {
      if (cd != iconv_t{}) iconv_close(cd);
    }
  }

  // A converter from the code page `upper` to UTF-8, once iconv is known to convert both
  // ways; kNoConverter where it cannot. Throws std::bad_alloc for no memory.
  static iconv_t OpenBothWays(const std::string& upper) {
    iconv_t cd = iconv_open("UTF-8", upper.c_str());
    if (cd == kNoConverter) {
      // No memory for a converter says nothing of the name.
      if (NoMemoryForConverter(errno)) throw std::bad_alloc();
      return kNoConverter;
    }
    iconv_t back = iconv_open(upper.c_str(), "UTF-8");
    if (back == kNoConverter) {
      const int err = errno;
      iconv_close(cd);
      if (NoMemoryForConverter(err)) throw std::bad_alloc();
      return kNoConverter;
    }
    iconv_close(back);
    return cd;
  }

  // Decodes byte `b` through `cd` into `encoding`'s table; false when the byte shows that
  // the code page is not one to edit.
  static bool TakeByte(iconv_t cd, int b, Encoding& encoding) {
    char in = static_cast<char>(b);
    char out[16];
    char* inPtr = &in;
    char* outPtr = out;
    std::size_t inLeft = 1;
    std::size_t outLeft = sizeof out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    const auto size = static_cast<std::size_t>(outPtr - out);
    if (rc != static_cast<std::size_t>(-1) && inLeft == 0 && size >= 1 && size <= 4 &&
        Utf8SequenceLength(std::string_view(out, size)) == size) {
      std::memcpy(encoding.decoded_[b].data(), out, size);
      encoding.decodedSize_[b] = static_cast<unsigned char>(size);
      // The lower half must be ASCII, so that line ends, blanks and tags are what the
      // rules take them for.
      return b >= 0x80 || (size == 1 && out[0] == in);
    }
    // A byte the code page leaves unassigned is fine; a byte that starts a longer
    // sequence, a stateful encoding, or a byte that stands for more than one character is
    // not a single-byte code page.
    return rc == static_cast<std::size_t>(-1) && errno == EILSEQ && b >= 0x80;
  }

  // The single-byte code page of an upper-cased name, or nullptr (see Encoding::Find).
  static std::unique_ptr<Encoding> MakeSingleByte(const std::string& upper) {
    iconv_t cd = OpenBothWays(upper);
    if (cd == kNoConverter) return nullptr;
    std::unique_ptr<Encoding> encoding(new Encoding(upper, false));
    bool usable = true;
    for (int b = 0; b < 256 && usable; ++b) usable = TakeByte(cd, b, *encoding);
    iconv_close(cd);
    return usable ? std::move(encoding) : nullptr;
  }

  std::mutex mutex_;
  Encoding utf8_;
  std::map<std::string, const Encoding*, std::less<>> known_;  // null: not one to edit
  std::vector<std::unique_ptr<Encoding>> made_;
  std::map<const Encoding*, iconv_t> encoders_;
};

Encoding::Encoding(std::string name, bool utf8) : name_(std::move(name)), utf8_(utf8) {}

const Encoding& Encoding::Utf8() { return EncodingRegistry::Instance().Utf8(); }

const Encoding& Encoding::Cp1250() {
  static const Encoding* const cp1250 = [] {
    const Encoding* found = Find("CP1250");
    if (found == nullptr) throw std::runtime_error("iconv cannot convert from CP1250");
    return found;
  }();
  return *cp1250;
}

const Encoding* Encoding::Find(std::string_view name) {
  return EncodingRegistry::Instance().Find(name);
}

bool Encoding::IsKnownToIconv(std::string_view name) {
  if (!IsPlainName(name)) return false;
  if (IsUtf8Name(UpperAscii(name))) return true;
  const std::string upper = UpperAscii(name);
  iconv_t cd = iconv_open("UTF-8", upper.c_str());
  if (cd == kNoConverter) return false;
  iconv_close(cd);
  return true;
}

std::optional<std::string> Encoding::FromUtf8(std::string_view utf8) const {
  if (!IsValidUtf8(utf8)) return std::nullopt;
  if (utf8_) return std::string(utf8);
  std::optional<std::string> out = EncodingRegistry::Instance().Encode(*this, utf8);
  if (!out) return std::nullopt;
  // The round trip: the bytes must decode to exactly the text, or iconv left out or
  // replaced a character.
  std::size_t at = 0;
  for (const char c : *out) {
    const std::string_view decoded = ByteToUtf8(static_cast<unsigned char>(c));
    if (decoded.empty() || utf8.compare(at, decoded.size(), decoded) != 0) return std::nullopt;
    at += decoded.size();
  }
  if (at != utf8.size()) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// Windows-1250

std::string_view Cp1250ByteToUtf8(unsigned char byte) {
  return Encoding::Cp1250().ByteToUtf8(byte);
}

std::optional<std::string> Cp1250ToUtf8(std::string_view text) {
  const Encoding& cp1250 = Encoding::Cp1250();
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    const std::string_view seq = cp1250.ByteToUtf8(b);
    if (seq.empty()) return std::nullopt;
    out += seq;
  }
  return out;
}

std::optional<std::string> Utf8ToCp1250(std::string_view text) {
  return Encoding::Cp1250().FromUtf8(text);
}

}  // namespace ossel::platform
