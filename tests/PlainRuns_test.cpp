// The quick ways of a large run against the plain ones: the reader's whole buffered
// lines beside ReadLine, a run with only the replace rule (which passes the lines
// between two hits through in blocks) beside the rules applied line by line, and the
// temporary file's flushes on its own thread, which a failure turns into a failed fsync.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"
#include "platform/FileSystem.h"
#include "platform/IoFailure.h"
#include "platform/LineReader.h"
#include "platform/SystemCalls.h"
#include "platform/TempFile.h"

namespace ossel {
namespace {

using Lines = std::vector<std::string>;

using testsupport::ReferenceLines;

// Random text of the given pieces, about `size` bytes long.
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

// ---------------------------------------------------------------------------
// Real files

using testsupport::TempFolder;

// Keeps the rows and the count of replaced files.
class Rows final : public BatchObserver {
 public:
  Lines before, after;
  int replaced = 0;
  std::vector<FileProgress> progress;

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override {}
  void OnFileBegin(std::string_view) override {}
  void OnChange(const ChangeRecord& record) override {
    before.emplace_back(record.lineBefore);
    after.emplace_back(record.lineAfter);
  }
  void OnProgress(const FileProgress& at) override { progress.push_back(at); }
  void OnFileReplaced() override { ++replaced; }
  void OnFileNotReplaced(std::string_view) override {}
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return !before.empty(); }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}
};

// A run gives, for files of several buffers, what the rules give applied line by line:
// the same bytes and the same rows, with the replace rule alone (lines between hits go
// through in blocks), with the space and tag rules beside it (lines between hits go
// through those two only) and with no replace rule. Lines end in CR LF, in bare line
// feeds or in a mix; search texts hold line-end bytes, occur rarely, often or never, are
// empty, or are their own replacement.
TEST(BatchRun, BlocksAgreeWithTheLineRules) {
  std::mt19937 random(26);
  const std::vector<std::string> crLfPieces = {"<p class=\"x\">", "text ", "\xE8\x9A", "Q",
                                               "QQ",  "\r\n", "\r\n", "  ", "aQa", "\r",
                                               "\r\n<hTmL>\r\n", "\r\n    "};
  std::vector<std::string> mixedPieces = crLfPieces;
  mixedPieces.insert(mixedPieces.end(), {"\n", "\n\n", "\x1A"});
  const struct {
    std::string search, replacement;
    bool replace = true;
  } rules[] = {
      {"Q", "R"},    {"QQ", "q"},  {"aQa", "aQa"}, {"Q\r", "-"}, {"\r\nQ", "+"},
      {"", "never"}, {"zzz", "y"}, {"<p class=\"x\">", "<p>"}, {"<p class=\"x\">text ", ""},
      {"", "", false},
  };
  TempFolder dir;
  for (const bool mixed : {false, true}) {
    // About three buffers, and a tail that ends without a line end or with byte 26.
    std::string bytes = RandomText(random, mixed ? mixedPieces : crLfPieces,
                                   3 * platform::kIoBufferSize + 1000);
    bytes += mixed ? "tail Q\x1A" : "tail Q";
    for (const auto& rule : rules) for (const bool others : {false, true}) {
      RewriteSettings settings;
      settings.spaceRule = others;
      settings.tagRule = others;
      settings.replaceRule = rule.replace;
      settings.searchText = rule.search;
      settings.replacementText = rule.replacement;

      std::string expected;
      Rows want;
      LineRewriter rewriter;
      for (const std::string& line : ReferenceLines(bytes)) {
        const std::string out = rewriter.RewriteLine(line, settings);
        expected += out + "\r\n";
        if (out != line) {
          want.before.push_back(line);
          want.after.push_back(out);
        }
      }

      dir.Create("page.htm", bytes);
      Rows got;
      const std::string names[] = {dir.Path("page.htm")};
      RunBatch(names, settings, got);
      const std::string label = std::string(mixed ? "mixed line ends, " : "CR LF, ") +
                                (others ? "with the other rules, " : "") +
                                (rule.replace ? rule.search : "no replace rule");
      EXPECT_EQ(got.replaced, 1) << label;
      EXPECT_TRUE(dir.Read("page.htm") == expected) << label;
      EXPECT_EQ(got.before, want.before) << label;
      EXPECT_EQ(got.after, want.after) << label;
    }
  }
}

// A text whose first and last bytes stand nearly everywhere ("a...aba...a" in lines of
// "a", where every place is a candidate that fails late) is still found, and only where
// it is.
TEST(BatchRun, SearchTextOfRepeatedBytes) {
  TempFolder dir;
  const std::string hit = std::string(100, 'a') + "b" + std::string(99, 'a');
  std::string bytes;
  for (int k = 0; k < 3000; ++k) bytes += (k % 1000 == 999 ? hit : std::string(200, 'a')) + "\r\n";
  dir.Create("page.htm", bytes);
  const RewriteSettings settings =
      testsupport::ReplaceRule(std::string(20, 'a') + "b" + std::string(20, 'a'), "X");
  Rows got;
  const std::string names[] = {dir.Path("page.htm")};
  RunBatch(names, settings, got);
  const std::string changed = std::string(80, 'a') + "X" + std::string(79, 'a');
  EXPECT_EQ(got.after, Lines(3, changed));
  std::string expected;
  for (int k = 0; k < 3000; ++k) expected += (k % 1000 == 999 ? changed : std::string(200, 'a')) + "\r\n";
  EXPECT_TRUE(dir.Read("page.htm") == expected);
}

// The progress of a file: a report at least once per read buffer of each pass, first
// the scan that decides the encoding, then the rewrite, whose byte and line counts are
// those of the lines taken so far, whether the lines go through in blocks or through
// the rules.
TEST(BatchRun, ProgressCountsEveryLine) {
  TempFolder dir;
  std::string bytes;
  const int total = 3 * 65536 + 100;
  for (int k = 0; k < total; ++k) bytes += (k % 5 == 0 ? "a Q b" : "plain") + std::string(k % 3 == 0 ? "\n" : "\r\n");
  dir.Create("page.htm", bytes);
  const std::uint64_t size = bytes.size();
  for (const bool onlyReplace : {true, false}) {
    SCOPED_TRACE(onlyReplace ? "blocks" : "rules");
    RewriteSettings settings = testsupport::ReplaceRule("Q", "R");
    settings.tagRule = !onlyReplace;  // a rule that changes none of these lines
    Rows got;
    const std::string names[] = {dir.Path("page.htm")};
    RunBatch(names, settings, got);
    const std::uint64_t buffers = size / platform::kIoBufferSize;
    ASSERT_GE(got.progress.size(), 2 * buffers);
    FileProgress last;
    for (const FileProgress& at : got.progress) {
      EXPECT_EQ(at.fileSize, size);
      EXPECT_TRUE(at.scanPass);
      EXPECT_GE(at.bytesScanned, last.bytesScanned);
      EXPECT_GE(at.bytesRead, last.bytesRead);
      EXPECT_GE(at.Done(), last.Done());
      EXPECT_LE(at.Done(), 1.0);
      // Less than two read buffers since the last report.
      EXPECT_LT(at.bytesScanned + at.bytesRead - last.bytesScanned - last.bytesRead,
                2 * platform::kIoBufferSize);
      if (at.bytesRead > 0) {
        EXPECT_EQ(at.bytesScanned, size);  // the scan is done first
        // Every line taken is counted: as many lines as line feeds in those bytes (the
        // bytes may lag by the carriage return of a line read across a buffer's end).
        const auto feeds = static_cast<std::uint64_t>(
            std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at.bytesRead), '\n'));
        EXPECT_GE(at.linesRead, feeds) << "at byte " << at.bytesRead;
        EXPECT_LE(at.linesRead, feeds + 1) << "at byte " << at.bytesRead;
      }
      last = at;
    }
    EXPECT_GT(last.bytesRead, size - platform::kIoBufferSize);
    dir.Create("page.htm", bytes);
  }
}

// ---------------------------------------------------------------------------
// The flushes of a large temporary file

int flushes = 0;
int flushErrno = 0;
int CountedFdatasync(int fd) {
  ++flushes;
  if (flushErrno != 0) {
    errno = flushErrno;
    return -1;
  }
  return ::fdatasync(fd);
}

class Flushes : public ::testing::Test {
 protected:
  void SetUp() override {
    flushes = 0;
    flushErrno = 0;
    platform::sys::Calls().fdatasync = CountedFdatasync;
    dir_.Create("page.htm", "old\n");
  }

  // Writes lines of 100 bytes past two flush steps; returns what Commit gave, or throws.
  platform::ReplaceOutcome WriteLarge(std::string& expected) {
    platform::FileLocation location(dir_.Path("page.htm"));
    platform::InputFile input(location);
    platform::TempFile temp(location);
    const std::string line(98, 'x');
    for (std::size_t n = 0; n < 2 * platform::kFlushStep + 1000; n += line.size() + 2) {
      temp.WriteLine(line);
      expected += line + "\r\n";
    }
    return temp.Commit(input);
  }
  platform::sys::ScopedSystemCalls restore_;
  TempFolder dir_;
};

TEST_F(Flushes, LargeFileIsFlushedOnItsWayAndComesOutWhole) {
  std::string expected;
  ASSERT_TRUE(WriteLarge(expected).Replaced());
  EXPECT_GE(flushes, 1);
  EXPECT_TRUE(dir_.Read("page.htm") == expected);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"page.htm"});
}

TEST_F(Flushes, FailedFlushFailsTheCommit) {
  for (const int err : {EIO, ENOSPC}) {
    flushErrno = err;
    std::string expected;
    int code = 0;
    try {
      (void)WriteLarge(expected);
    } catch (const platform::IoFailure& failure) {
      code = failure.Code();
    }
    EXPECT_EQ(code, platform::ErrorCodeFromErrno(err)) << "errno " << err;
    EXPECT_EQ(dir_.Read("page.htm"), "old\n");
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"page.htm"});
  }
}

}  // namespace
}  // namespace ossel
