// A large file's lines rewritten in blocks on worker threads against the same file on the
// run's thread alone: the same bytes, the same events in the same order, the same
// outcome after a stop or a failed write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "batch/LineBlocks.h"
#include "platform/IoBuffer.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

// Every event of a run as a line of text, the progress and the stop questions included;
// answers the stop request with true from its `stopAt`-th question on (0: never).
class EventLog final : public BatchObserver {
 public:
  explicit EventLog(std::uint64_t stopAt = 0) : stopAt_(stopAt) {}

  std::vector<std::string> events;
  std::uint64_t asked = 0;

  void OnEmptyField(std::string_view) override { events.emplace_back("empty"); }
  void OnRunBegin() override { events.emplace_back("run-begin"); }
  void OnMissingFile(std::string_view name, std::string_view) override {
    events.push_back("missing " + std::string(name));
  }
  void OnFileBegin(std::string_view name) override { events.push_back("begin " + std::string(name)); }
  void OnChange(const ChangeRecord& record) override {
    events.push_back("change " + std::string(record.file) + "|" + std::string(record.lineBefore) +
                     "|" + std::string(record.lineAfter) + "|" + std::string(record.encoding->Name()));
  }
  void OnProgress(const FileProgress& at) override {
    events.push_back("progress " + std::to_string(at.fileSize) + " " + std::to_string(at.bytesScanned) +
                     " " + std::to_string(at.bytesRead) + " " + std::to_string(at.linesRead));
  }
  bool StopRequested() override {
    ++asked;
    events.emplace_back("stop?");
    return stopAt_ != 0 && asked >= stopAt_;
  }
  void OnFileNote(std::string_view message) override { events.push_back("note " + std::string(message)); }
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
};

// About `size` bytes of random pieces.
std::string RandomText(std::mt19937& random, const std::vector<std::string>& pieces, std::size_t size) {
  std::string text;
  while (text.size() < size) text += pieces[random() % pieces.size()];
  return text;
}

// The ways a file may be rewritten: on the run's thread alone, or in blocks by one or
// three workers.
const BlockTuning kOnTheRunsThread{0, 0};
const BlockTuning kWays[] = {kOnTheRunsThread, {0, 1}, {0, 3}};

// What one run over `names` gave: its events, and the bytes of `leaves` afterwards.
struct RunResult {
  std::vector<std::string> events;
  std::vector<std::string> files;
};

RunResult RunWith(const BlockTuning& tuning, const TempFolder& dir, const std::vector<std::string>& leaves,
            const RewriteSettings& settings, const RunOptions& options = {}) {
  const ScopedBlockTuning scoped(tuning);
  std::vector<std::string> names;
  for (const std::string& leaf : leaves) names.push_back(dir.Path(leaf));
  EventLog log;
  RunBatch(names, settings, log, options);
  RunResult run{std::move(log.events), {}};
  for (const std::string& leaf : leaves) run.files.push_back(dir.Read(leaf));
  return run;
}

// Files of a few read buffers each, in Windows-1250 and in UTF-8 (one with a byte-order
// mark), with lines ending in CR LF, in bare line feeds and in a lone CR at the file's
// end, lines longer than a read buffer and lines that straddle two, tag lines indented
// at random and text lines indented deeper, give the same bytes and the same events in
// every way, with each rule alone, all three, none that changes anything, and in a dry
// run.
TEST(LineBlocks, WorkersGiveWhatTheRunsThreadGives) {
  std::mt19937 random(1250);
  const std::vector<std::string> pieces = {
      "<p class=\"odsek\">", "text ", "\xE8\x9A\xBE ", "QQ", "Q", "\r\n", "\r\n", "\n", "\r\n  ",
      "\r\n      ", "\r\n   <div>\r\n", "\r\n<hTmL>\r\n", "\r\n<html>\n", "\r", "      \r\n",
      "\r\n\t<table>\r\n\t\t\tcell\r\n"};
  const std::vector<std::string> utf8Pieces = {"<p>súbor</p>", "ľad ", "Q", "\r\n", "\n", "\r\n    ",
                                               "\r\n  <ul>\r\n", "\r\n<html>\r\n"};
  TempFolder dir;
  const std::size_t size = 3 * platform::kIoBufferSize + 12345;
  struct File {
    std::string leaf, bytes;
  };
  std::vector<File> files = {
      {"cp1250.html", RandomText(random, pieces, size) + "last line Q"},
      {"lone-cr.html", RandomText(random, pieces, size) + "Q\r"},
      {"long-lines.html", RandomText(random, pieces, size / 3) + std::string(platform::kIoBufferSize + 77, 'Q') +
                              "\r\n" + RandomText(random, pieces, size / 3) + "\r\n" +
                              std::string(2 * platform::kIoBufferSize, ' ') + "x\n" +
                              RandomText(random, pieces, size / 3)},
      {"utf8.html", RandomText(random, utf8Pieces, size) + "\r\n"},
      {"utf8-mark.html", "\xEF\xBB\xBF" "  <html>\r\n" + RandomText(random, utf8Pieces, size)},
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RunOptions options;
    options.dryRun = c.dryRun;
    std::vector<RunResult> runs;
    for (const BlockTuning& way : kWays) {
      for (const File& file : files) dir.Create(file.leaf, file.bytes);
      runs.push_back(RunWith(way, dir, leaves, c.settings, options));
    }
    for (std::size_t k = 1; k < runs.size(); ++k) {
      SCOPED_TRACE("workers " + std::to_string(kWays[k].workers));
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
}

}  // namespace
}  // namespace ossel
