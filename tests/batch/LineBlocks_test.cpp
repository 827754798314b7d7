// A large file's lines rewritten in blocks on worker threads against the same file on the
// run's thread alone: the same bytes, the same events in the same order, the same
// outcome after a stop or a failed write.
// A run with only the replace rule, which passes the lines between two hits through in
// blocks, against the rules applied line by line: the same bytes, rows and progress.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "batch/LineBlocks.h"
#include "batch/LineRewriter.h"
#include "platform/IoBuffer.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

// Every event of a run as a line of text, the progress and the stop questions included;
// answers the stop request with true from its `stopAt`-th question on (0: never). With
// `takeChunks`, it takes the memory of every whole chunk of packed lines it is given, as
// ossel-batch does, and gives back memory full of other bytes, or none: the run must
// neither read a chunk once it is taken nor count on what it gets back.
class EventLog final : public BatchObserver {
 public:
  explicit EventLog(std::uint64_t stopAt = 0, bool takeChunks = false)
      : stopAt_(stopAt), takeChunks_(takeChunks) {}

  std::vector<std::string> events;
  std::uint64_t asked = 0;
  std::uint64_t taken = 0;

  void OnEmptyField(std::string_view) override { events.emplace_back("empty"); }
  void OnRunBegin() override { events.emplace_back("run-begin"); }
  void OnMissingFile(std::string_view name, std::string_view) override {
    events.push_back("missing " + std::string(name));
  }
  void OnFileBegin(std::string_view name) override {
    events.push_back("begin " + std::string(name));
  }
  void OnChange(const ChangeRecord& record) override {
    events.push_back("change " + std::string(record.file) + "|" +
                     std::to_string(record.lineNumber) + "|" + std::string(record.lineBefore) +
                     "|" + std::string(record.lineAfter) + "|" +
                     std::string(record.encoding->Name()));
  }
  void OnChanges(const PackedChangeRecords& records) override {
    std::size_t count = 0;
    ForEachPackedChange(records.packed,
                        [&](std::uint64_t, std::string_view, std::string_view) { ++count; });
    if (count != records.count) events.push_back("miscounted " + std::to_string(records.count));
    if (!takeChunks_ || records.chunk == nullptr || records.chunk->capacity != kPackedChunkBytes) {
      BatchObserver::OnChanges(records);
      return;
    }
    std::unique_ptr<char[]> mine = std::move(records.chunk->data);
    if (++taken % 2 == 0) {
      records.chunk->capacity = 0;
    } else {
      records.chunk->data.reset(new char[kPackedChunkBytes]);
      std::memset(records.chunk->data.get(), 'X', kPackedChunkBytes);
    }
    BatchObserver::OnChanges(
        PackedChangeRecords{records.file, std::string_view(mine.get(), records.packed.size()),
                            records.count, records.encoding, nullptr, records.lineBase});
    std::memset(mine.get(), 'Y', kPackedChunkBytes);
  }
  void OnProgress(const FileProgress& at) override {
    events.push_back("progress " + std::to_string(at.fileSize) + " " +
                     std::to_string(at.bytesScanned) + " " + std::to_string(at.bytesRead) + " " +
                     std::to_string(at.linesRead));
  }
  bool StopRequested() override {
    ++asked;
    events.emplace_back("stop?");
    return stopAt_ != 0 && asked >= stopAt_;
  }
  void OnFileNote(std::string_view message) override {
    events.push_back("note " + std::string(message));
  }
  void OnFileReplaced() override { events.emplace_back("replaced"); }
  void OnFileNotReplaced(std::string_view message) override {
    events.push_back("not-replaced " + std::string(message));
  }
  void OnFileStopped() override { events.emplace_back("stopped"); }
  void OnRunEnd() noexcept override { events.emplace_back("run-end"); }
  [[nodiscard]] bool HasChanges() const override { return true; }
  void OnNoChanges(std::string_view) override { events.emplace_back("no-changes"); }
  void OnReport() override { events.emplace_back("report"); }

 private:
  std::uint64_t stopAt_;
  bool takeChunks_;
};

// About `size` bytes of random pieces.
std::string RandomText(std::mt19937& random, const std::vector<std::string>& pieces,
                       std::size_t size) {
  std::string text;
  while (text.size() < size) text += pieces[random() % pieces.size()];
  return text;
}

// The ways a file may be rewritten: on the run's thread alone, or in blocks by one or
// three workers, also with workers that leave the rest of each block to the run's
// thread after 64 KiB of new bytes or after its first run of lines.
const BlockTuning kOnTheRunsThread{0, 0};
const BlockTuning kWays[] = {kOnTheRunsThread, {0, 1}, {0, 3}, {0, 2, 64 << 10}, {0, 3, 1}};

// Options that rewrite the files `way`.
RunOptions Rewritten(const BlockTuning& way, RunOptions options = {}) {
  options.blocks = way;
  return options;
}

// A way, for a failure's trace.
std::string WayLabel(const BlockTuning& way) {
  return "workers " + std::to_string(way.workers) + ", at most " + std::to_string(way.maxBlockOut);
}

// What one run over `names` gave: its events, and the bytes of `leaves` afterwards.
struct RunResult {
  std::vector<std::string> events;
  std::vector<std::string> files;
};

RunResult RunWith(const BlockTuning& tuning, const TempFolder& dir,
                  const std::vector<std::string>& leaves, const RewriteSettings& settings,
                  const RunOptions& options = {}, std::uint64_t* chunksTaken = nullptr) {
  std::vector<std::string> names;
  for (const std::string& leaf : leaves) names.push_back(dir.Path(leaf));
  EventLog log(0, chunksTaken != nullptr);
  RunBatch(names, settings, log, Rewritten(tuning, options));
  if (chunksTaken != nullptr) *chunksTaken += log.taken;
  RunResult run{std::move(log.events), {}};
  for (const std::string& leaf : leaves) run.files.push_back(dir.Read(leaf));
  return run;
}

// Files of a few read buffers each, in Windows-1250 and in UTF-8 (one with a byte-order
// mark), with lines ending in CR LF, in bare line feeds and in a lone CR at the file's
// end, lines longer than a read buffer, lines that straddle two and a line whose change
// packs larger than a chunk of packed lines, tag lines indented
// at random and text lines indented deeper, give the same bytes and the same events in
// every way, with each rule alone, all three, none that changes anything, and in a dry
// run.
TEST(LineBlocks, WorkersGiveWhatTheRunsThreadGives) {
  std::mt19937 random(1250);
  const std::vector<std::string> pieces = {"<p class=\"odsek\">",
                                           "text ",
                                           "\xE8\x9A\xBE ",
                                           "QQ",
                                           "Q",
                                           "\r\n",
                                           "\r\n",
                                           "\n",
                                           "\r\n  ",
                                           "\r\n      ",
                                           "\r\n   <div>\r\n",
                                           "\r\n<hTmL>\r\n",
                                           "\r\n<html>\n",
                                           "\r",
                                           "      \r\n",
                                           "\r\n\t<table>\r\n\t\t\tcell\r\n"};
  const std::vector<std::string> utf8Pieces = {
      "<p>súbor</p>", "ľad ", "Q", "\r\n", "\n", "\r\n    ", "\r\n  <ul>\r\n", "\r\n<html>\r\n"};
  TempFolder dir;
  const std::size_t size = 3 * platform::kIoBufferSize + 12345;
  struct File {
    std::string leaf, bytes;
  };
  std::vector<File> files = {
      {"cp1250.html", RandomText(random, pieces, size) + "last line Q"},
      {"lone-cr.html", RandomText(random, pieces, size) + "Q\r"},
      {"long-lines.html", RandomText(random, pieces, size / 3) +
                              std::string(platform::kIoBufferSize + 77, 'Q') + "\r\n" +
                              RandomText(random, pieces, size / 3) + "\r\n" +
                              std::string(2 * platform::kIoBufferSize, ' ') + "x\n" +
                              RandomText(random, pieces, size / 3)},
      // A line of 100,000 bytes, within a block: its change packs larger than a chunk.
      {"wide-line.html", RandomText(random, pieces, size / 2) + "\r\n" + std::string(100000, 'Q') +
                             "\r\n" + RandomText(random, pieces, size / 2)},
      {"utf8.html", RandomText(random, utf8Pieces, size) + "\r\n"},
      {"utf8-mark.html", "\xEF\xBB\xBF"
                         "  <html>\r\n" +
                             RandomText(random, utf8Pieces, size)},
  };
  std::vector<std::string> leaves;
  for (const File& file : files) leaves.push_back(file.leaf);

  RewriteSettings all = testsupport::ReplaceRule("Q", "Quo");
  all.spaceRule = true;
  all.tagRule = true;
  RewriteSettings spaces;
  spaces.spaceRule = true;
  RewriteSettings tag;
  tag.tagRule = true;
  RewriteSettings pairs;
  pairs.replaceRule = true;
  pairs.replacements = {{"Q", "QR"}, {"RQ", "-"}, {"zzz", "y"}};
  RewriteSettings pairsAndAll = pairs;
  pairsAndAll.spaceRule = true;
  pairsAndAll.tagRule = true;
  struct Case {
    const char* label;
    RewriteSettings settings;
    bool dryRun = false;
  };
  const Case cases[] = {
      {"replace", testsupport::ReplaceRule("Q", "R")},
      {"replace across a line end", testsupport::ReplaceRule("Q\r\n", "-")},
      {"replace by itself", testsupport::ReplaceRule("QQ", "QQ")},
      {"replace, no hit", testsupport::ReplaceRule("zzz", "y")},
      {"spaces", spaces},
      {"tag", tag},
      {"all three", all},
      {"all three, dry run", all, true},
      {"a list of replacements", pairs},
      {"a list of replacements and the other rules", pairsAndAll},
  };
  std::uint64_t chunksTaken = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.dryRun = c.dryRun;
    std::vector<RunResult> runs;
    for (const BlockTuning& way : kWays) {
      for (const File& file : files) dir.Create(file.leaf, file.bytes);
      runs.push_back(RunWith(way, dir, leaves, c.settings, options));
    }
    // And with an observer that takes the chunks of packed lines.
    for (const File& file : files) dir.Create(file.leaf, file.bytes);
    runs.push_back(RunWith(kWays[2], dir, leaves, c.settings, options, &chunksTaken));
    for (std::size_t k = 1; k < runs.size(); ++k) {
      const BlockTuning& way = k < std::size(kWays) ? kWays[k] : kWays[2];
      SCOPED_TRACE(WayLabel(way) + (k < std::size(kWays) ? "" : ", chunks taken"));
      // Compared without printing megabytes.
      ASSERT_EQ(runs[k].events.size(), runs[0].events.size());
      for (std::size_t i = 0; i < runs[0].events.size(); ++i) {
        ASSERT_TRUE(runs[k].events[i] == runs[0].events[i])
            << "event " << i << ": " << runs[k].events[i].substr(0, 200) << " instead of "
            << runs[0].events[i].substr(0, 200);
      }
      for (std::size_t f = 0; f < files.size(); ++f) {
        EXPECT_TRUE(runs[k].files[f] == runs[0].files[f]) << files[f].leaf;
      }
    }
    EXPECT_GT(std::count_if(runs[0].events.begin(), runs[0].events.end(),
                            [](const std::string& e) { return e.starts_with("progress"); }),
              20);
  }
  EXPECT_GT(chunksTaken, 20u);
}

// A file of some 40 read buffers, with hits on many lines.
std::string LargeText() {
  std::mt19937 random(26);
  const std::vector<std::string> pieces = {"<p class=\"odsek\">", "text ", "Q", "\r\n", "\r\n  ",
                                           "\r\n<div>\r\n"};
  return RandomText(random, pieces, 40 * platform::kIoBufferSize);
}

// The large page: its bytes, its name in `dir`, the rules it is rewritten by, and the
// events of its rewrite on the run's thread alone, which leaves the new text in place.
struct LargePage {
  explicit LargePage(const TempFolder& dir) : bytes(LargeText()), names{dir.Path("page.html")} {
    settings = testsupport::ReplaceRule("Q", "R");
    settings.spaceRule = true;
    dir.Create("page.html", bytes);
    RunBatch(names, settings, full, Rewritten(kOnTheRunsThread));
  }
  const std::string bytes;
  const std::vector<std::string> names;
  RewriteSettings settings;
  EventLog full;
};

// A stop asked for in the middle of the rewrite, and at its very end, leaves the file as
// it was and no temporary file, with the same events in either way.
TEST(LineBlocks, StopInTheMiddle) {
  TempFolder dir;
  const LargePage page(dir);
  const std::string& bytes = page.bytes;
  const EventLog& full = page.full;
  ASSERT_GT(full.asked, 60u);  // the scan's questions, then the rewrite's
  for (const std::uint64_t stopAt : {full.asked - 15, full.asked - 1}) {
    std::vector<std::vector<std::string>> events;
    for (const BlockTuning& way : kWays) {
      dir.Create("page.html", bytes);
      EventLog log(stopAt);
      RunBatch(page.names, page.settings, log, Rewritten(way));
      EXPECT_NE(std::find(log.events.begin(), log.events.end(), "stopped"), log.events.end());
      EXPECT_TRUE(dir.Read("page.html") == bytes);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.html"});
      events.push_back(std::move(log.events));
    }
    for (std::size_t k = 1; k < events.size(); ++k) EXPECT_TRUE(events[k] == events[0]) << stopAt;
  }
}

// Fails a read or a write of the file's bytes once so many have gone through.
std::atomic<std::int64_t> bytesLeft{0};
ssize_t ReadThenFail(int fd, void* buffer, std::size_t size) {
  if (bytesLeft.fetch_sub(static_cast<std::int64_t>(size)) <= 0) {
    errno = EIO;
    return -1;
  }
  return ::read(fd, buffer, size);
}
ssize_t WriteThenFail(int fd, const void* buffer, std::size_t size) {
  if (bytesLeft.fetch_sub(static_cast<std::int64_t>(size)) <= 0) {
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buffer, size);
}

// A read or a write that fails in the middle of the file stops the run with that failure
// in either way: the file stays as it was, no temporary file is left, the run has ended.
TEST(LineBlocks, FailureInTheMiddle) {
  TempFolder dir;
  const std::string bytes = LargeText();
  const std::vector<std::string> names = {dir.Path("page.html")};
  const struct {
    const char* label;
    bool write;
    int code;
  } failures[] = {{"read", false, platform::ErrorCodeFromErrno(EIO)},
                  {"write", true, platform::ErrorCodeFromErrno(ENOSPC)}};
  for (const auto& failure : failures) {
    for (const BlockTuning& way : kWays) {
      SCOPED_TRACE(std::string(failure.label) + ", " + WayLabel(way));
      dir.Create("page.html", bytes);
      const platform::sys::ScopedSystemCalls restore;
      // The scan reads at offsets (pread); the rewrite reads with read.
      bytesLeft = static_cast<std::int64_t>(bytes.size() / 2);
      if (failure.write) {
        platform::sys::Calls().write = WriteThenFail;
      } else {
        platform::sys::Calls().read = ReadThenFail;
      }
      EventLog log;
      int code = 0;
      try {
        RunBatch(names, testsupport::ReplaceRule("Q", "R"), log, Rewritten(way));
      } catch (const platform::IoFailure& caught) {
        code = caught.Code();
      }
      EXPECT_EQ(code, failure.code);
      EXPECT_EQ(log.events.back(), "run-end");
      EXPECT_TRUE(dir.Read("page.html") == bytes);
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.html"});
    }
  }
}

// Writes that each take a few milliseconds, and fail as WriteThenFail does.
ssize_t SlowWriteThenFail(int fd, const void* buffer, std::size_t size) {
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  return WriteThenFail(fd, buffer, size);
}

// On a disk slower than the rewrite, where the writer is still writing the new bytes of
// blocks from where they are while the next ones are filled, every block reaches the file
// whole; a stop or a failed write with blocks still on their way leaves the file as it
// was and no temporary file.
TEST(LineBlocks, SlowDisk) {
  TempFolder dir;
  const LargePage page(dir);
  const std::string& bytes = page.bytes;
  const EventLog& full = page.full;
  const std::string expected = dir.Read("page.html");
  ASSERT_FALSE(expected == bytes);
  const struct {
    const char* label;
    std::uint64_t stopAt;
    std::int64_t bytesBeforeFailure;
  } cases[] = {{"whole", 0, std::int64_t{1} << 40},
               {"stopped", full.asked - 15, std::int64_t{1} << 40},
               {"failed", 0, static_cast<std::int64_t>(bytes.size() / 2)}};
  for (const auto& c : cases) {
    for (const BlockTuning& way : kWays) {
      SCOPED_TRACE(std::string(c.label) + ", " + WayLabel(way));
      dir.Create("page.html", bytes);
      const platform::sys::ScopedSystemCalls restore;
      bytesLeft = c.bytesBeforeFailure;
      platform::sys::Calls().write = SlowWriteThenFail;
      EventLog log(c.stopAt);
      int code = 0;
      try {
        RunBatch(page.names, page.settings, log, Rewritten(way));
      } catch (const platform::IoFailure& caught) {
        code = caught.Code();
      }
      const bool whole =
          c.stopAt == 0 && c.bytesBeforeFailure > static_cast<std::int64_t>(bytes.size());
      EXPECT_EQ(code, c.stopAt == 0 && !whole ? platform::ErrorCodeFromErrno(ENOSPC) : 0);
      EXPECT_EQ(std::find(log.events.begin(), log.events.end(), "stopped") != log.events.end(),
                c.stopAt != 0);
      EXPECT_TRUE(dir.Read("page.html") == (whole ? expected : bytes));
      EXPECT_EQ(dir.Entries(), std::vector<std::string>{"page.html"});
    }
  }
}

// ---------------------------------------------------------------------------
// A run with only the replace rule, whose lines between two hits go through in blocks
// (PlainRunSearch), against the rules applied line by line

using Lines = std::vector<std::string>;

using testsupport::ReferenceLines;

// Keeps the rows, their line numbers and the count of replaced files.
class Rows final : public BatchObserver {
 public:
  Lines before, after;
  std::vector<std::uint64_t> numbers;
  int replaced = 0;
  std::vector<FileProgress> progress;

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override {}
  void OnFileBegin(std::string_view) override {}
  void OnChange(const ChangeRecord& record) override {
    before.emplace_back(record.lineBefore);
    after.emplace_back(record.lineAfter);
    numbers.push_back(record.lineNumber);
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
// the same bytes and the same rows with the same line numbers, with the replace rule
// alone (lines between hits go through in blocks), with the space and tag rules beside
// it (lines between hits go through those two only) and with no replace rule, on the
// run's thread and in blocks on worker threads (which leave the rest of a block to the
// run's thread after 64 KiB of new bytes). Lines end in CR LF, in bare line feeds or in
// a mix; search texts hold line-end bytes, occur rarely, often or never, are empty, or
// are their own replacement.
TEST(BatchRun, BlocksAgreeWithTheLineRules) {
  std::mt19937 random(26);
  const std::vector<std::string> crLfPieces = {
      "<p class=\"x\">", "text ",   "\xE8\x9A", "Q", "QQ", "\r\n", "\r\n", "  ", "aQa", "\r",
      "\r\n<hTmL>\r\n",  "\r\n    "};
  std::vector<std::string> mixedPieces = crLfPieces;
  mixedPieces.insert(mixedPieces.end(), {"\n", "\n\n", "\x1A"});
  const struct {
    std::string search, replacement;
    bool replace = true;
  } rules[] = {
      {"Q", "R"},
      {"QQ", "q"},
      {"aQa", "aQa"},
      {"Q\r", "-"},
      {"\r\nQ", "+"},
      {"", "never"},
      {"zzz", "y"},
      {"<p class=\"x\">", "<p>"},
      {"<p class=\"x\">text ", ""},
      {"", "", false},
  };
  TempFolder dir;
  for (const bool mixed : {false, true}) {
    // About three buffers, and a tail that ends without a line end or with byte 26.
    std::string bytes =
        RandomText(random, mixed ? mixedPieces : crLfPieces, 3 * platform::kIoBufferSize + 1000);
    bytes += mixed ? "tail Q\x1A" : "tail Q";
    for (const auto& rule : rules)
      for (const bool others : {false, true}) {
        RewriteSettings settings;
        settings.spaceRule = others;
        settings.tagRule = others;
        settings.replaceRule = rule.replace;
        settings.searchText = rule.search;
        settings.replacementText = rule.replacement;

        std::string expected;
        Rows want;
        LineRewriter rewriter;
        std::uint64_t number = 0;
        for (const std::string& line : ReferenceLines(bytes)) {
          const std::string out = rewriter.RewriteLine(line, settings);
          expected += out + "\r\n";
          ++number;
          if (out != line) {
            want.before.push_back(line);
            want.after.push_back(out);
            want.numbers.push_back(number);
          }
        }

        for (const BlockTuning& way : {BlockTuning{0, 0}, BlockTuning{0, 3, 64 << 10}}) {
          RunOptions options;
          options.blocks = way;
          dir.Create("page.htm", bytes);
          Rows got;
          const std::string names[] = {dir.Path("page.htm")};
          RunBatch(names, settings, got, options);
          const std::string label = std::string(mixed ? "mixed line ends, " : "CR LF, ") +
                                    (others ? "with the other rules, " : "") +
                                    (rule.replace ? rule.search : "no replace rule") +
                                    (way.workers == 0 ? "" : ", in blocks");
          EXPECT_EQ(got.replaced, 1) << label;
          EXPECT_TRUE(dir.Read("page.htm") == expected) << label;
          EXPECT_EQ(got.before, want.before) << label;
          EXPECT_EQ(got.after, want.after) << label;
          EXPECT_EQ(got.numbers, want.numbers) << label;
        }
      }
  }
}

// Each row's line number is its line's place in the file as read, on the run's thread
// and in blocks: of two equal lines the one that changed; the first line behind a UTF-8
// byte-order mark; the lines after one longer than a read buffer (which a block leaves
// to the run's thread) and after lines read across a buffer's end.
TEST(BatchRun, RowsKnowTheirLineNumbers) {
  RewriteSettings spaces;
  spaces.spaceRule = true;
  RewriteSettings tag;
  tag.tagRule = true;
  const std::string longLine(platform::kIoBufferSize + 10, 'Q');
  std::string straddling;
  for (int k = 0; k < 2000; ++k) {
    straddling += std::string(300, 'x') + (k % 700 == 0 ? "Q\n" : "\r\n");
  }
  const struct {
    const char* label;
    std::string bytes;
    RewriteSettings settings;
    std::vector<std::uint64_t> numbers;
  } cases[] = {
      {"equal text lines", "    <div>\n    text\n<p>\n    text\n", spaces, {4}},
      {"a byte-order mark", "\xEF\xBB\xBF<html>\r\nx\r\n<html>", tag, {1, 3}},
      {"a long line", "a\n" + longLine + "\nb\nQ\n", testsupport::ReplaceRule("Q", "R"), {2, 4}},
      {"buffer ends", straddling + "Q", testsupport::ReplaceRule("Q", "R"), {1, 701, 1401, 2001}},
  };
  TempFolder dir;
  for (const auto& c : cases) {
    for (const BlockTuning& way : {BlockTuning{0, 0}, BlockTuning{0, 2}, BlockTuning{0, 2, 1}}) {
      RunOptions options;
      options.blocks = way;
      dir.Create("page.htm", c.bytes);
      Rows got;
      const std::string names[] = {dir.Path("page.htm")};
      RunBatch(names, c.settings, got, options);
      EXPECT_EQ(got.numbers, c.numbers) << c.label << ", workers " << way.workers;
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
  for (int k = 0; k < 3000; ++k)
    expected += (k % 1000 == 999 ? changed : std::string(200, 'a')) + "\r\n";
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
  for (int k = 0; k < total; ++k)
    bytes += (k % 5 == 0 ? "a Q b" : "plain") + std::string(k % 3 == 0 ? "\n" : "\r\n");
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
        const auto feeds = static_cast<std::uint64_t>(std::count(
            bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at.bytesRead), '\n'));
        EXPECT_GE(at.linesRead, feeds) << "at byte " << at.bytesRead;
        EXPECT_LE(at.linesRead, feeds + 1) << "at byte " << at.bytesRead;
      }
      last = at;
    }
    EXPECT_GT(last.bytesRead, size - platform::kIoBufferSize);
    dir.Create("page.htm", bytes);
  }
}

}  // namespace
}  // namespace ossel
