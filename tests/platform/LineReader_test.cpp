// The line reader's whole buffered lines, taken and skipped at random, against ReadLine
// alone and against the line format written the plain way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "platform/LineReader.h"

namespace ossel {
namespace {

using Lines = std::vector<std::string>;

using testsupport::ReferenceLines;

std::string RandomText(std::mt19937& random, const std::vector<std::string>& pieces,
                       std::size_t size) {
  std::string text;
  while (text.size() < size) text += pieces[random() % pieces.size()];
  return text;
}

// Hands out its bytes in pieces of random sizes up to what is asked.
class StringSource final : public platform::ByteSource {
 public:
  StringSource(std::string bytes, unsigned seed) : bytes_(std::move(bytes)), random_(seed) {}
  std::size_t Read(char* buffer, std::size_t size) override {
    std::size_t n = std::min(size, bytes_.size() - at_);
    if (n > 1) n = 1 + random_() % n;
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  std::mt19937 random_;
};

// Reading with BufferedLines and SkipLines mixed in at random gives the lines ReadLine
// alone gives, and a buffered block is always whole lines from the next one on.
TEST(LineReader, BufferedLinesAgreeWithReadLine) {
  std::mt19937 random(1250);
  const std::vector<std::string> pieces = {"a", "bc", "\r", "\n", "\r\n", "\x1A", "\r\n\r\n"};
  for (int round = 0; round < 400; ++round) {
    const std::string bytes = RandomText(random, pieces, random() % 300);
    const Lines expected = ReferenceLines(bytes);
    for (const std::size_t bufferSize : {std::size_t{1}, std::size_t{2}, std::size_t{5},
                                         std::size_t{16}, std::size_t{64}, std::size_t{4096}}) {
      StringSource source(bytes, static_cast<unsigned>(round));
      platform::LineReader reader(source, bufferSize);
      Lines got;
      std::string_view line;
      for (;;) {
        const std::string_view block = reader.BufferedLines();
        if (!block.empty() && random() % 2 == 0) {
          ASSERT_EQ(block.back(), '\n') << "round " << round;
          // Skip some of its lines, at a line end.
          const auto feeds = static_cast<std::size_t>(std::count(block.begin(), block.end(), '\n'));
          const std::size_t take = 1 + random() % feeds;
          std::size_t size = 0;
          for (std::size_t k = 0; k < take; ++k) {
            const std::size_t feed = block.find('\n', size);
            std::string_view one = block.substr(size, feed - size);
            if (!one.empty() && one.back() == '\r') one.remove_suffix(1);
            got.emplace_back(one);
            size = feed + 1;
          }
          reader.SkipLines(size);
          continue;
        }
        if (!reader.ReadLine(line)) break;
        got.emplace_back(line);
      }
      EXPECT_EQ(got, expected) << "round " << round << ", buffer " << bufferSize;
    }
  }
}

}  // namespace
}  // namespace ossel
