#include "platform/CodePage.h"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <stdexcept>

namespace ossel::inline platform {
namespace {

constexpr const char* kCodePage = "CP1250";

// Windows-1250 is a single-byte code page, so its decoding is a table of 256
// UTF-8 sequences, filled once by iconv.
class DecodeTable {
 public:
  DecodeTable() {
    iconv_t cd = iconv_open("UTF-8", kCodePage);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("iconv cannot convert from CP1250");
    }
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8];
      char* inPtr = &in;
      char* outPtr = out;
      std::size_t inLeft = 1;
      std::size_t outLeft = sizeof out;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
          inLeft == 0) {
        entries_[b].assign(out, outPtr);
      }
    }
    iconv_close(cd);
  }
  [[nodiscard]] const std::string& operator[](unsigned char b) const { return entries_[b]; }

 private:
  std::array<std::string, 256> entries_;
};

const DecodeTable& Table() {
  static const DecodeTable table;
  return table;
}

}  // namespace

std::string_view Cp1250ByteToUtf8(unsigned char byte) { return Table()[byte]; }

std::optional<std::string> Cp1250ToUtf8(std::string_view text) {
  const DecodeTable& table = Table();
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out.push_back(c);
      continue;
    }
    const std::string& seq = table[b];
    if (seq.empty()) return std::nullopt;
    out += seq;
  }
  return out;
}

std::optional<std::string> Utf8ToCp1250(std::string_view text) {
  // One converter a thread, opened at the first call and reused.
  struct Encoder {
    iconv_t cd = iconv_open(kCodePage, "UTF-8");
    ~Encoder() {
      if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
    }
  };
  thread_local Encoder encoder;
  if (encoder.cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::runtime_error("iconv cannot convert to CP1250");
  }
  iconv(encoder.cd, nullptr, nullptr, nullptr, nullptr);
  // Every character takes at least one UTF-8 byte and exactly one byte here.
  std::string out(text.size(), '\0');
  char* inPtr = const_cast<char*>(text.data());
  std::size_t inLeft = text.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  const std::size_t rc = iconv(encoder.cd, &inPtr, &inLeft, &outPtr, &outLeft);
  if (rc == static_cast<std::size_t>(-1) || inLeft != 0) return std::nullopt;
  // A reversible conversion reports 0 irreversible characters; anything else
  // means iconv substituted a character, which the program refuses.
  if (rc != 0) return std::nullopt;
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace ossel::inline platform
