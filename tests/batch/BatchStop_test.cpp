// The run's stop request and its dry run, on real files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "platform/FileSystem.h"
#include "platform/IoBuffer.h"

namespace ossel {
namespace {

using testsupport::ReplaceRule;
using testsupport::TempFolder;

// Keeps the events as words and the rows of the files that still hold them, and answers
// the stop request with true from its `stopAt`-th question on (counting from 1; 0: never).
// A file's begin and its late outcome (its group commits after later files began) are
// listed together, in list order; a file left without one is listed as "begin" alone.
class StopObserver final : public BatchObserver {
 public:
  explicit StopObserver(std::uint64_t stopAt = 0) : stopAt_(stopAt) {}

  std::vector<std::string> events;
  std::vector<std::string> rows;  // "before>after"
  std::uint64_t asked = 0;

  bool StopRequested() override {
    ++asked;
    return stopAt_ != 0 && asked >= stopAt_;
  }
  void OnEmptyField(std::string_view) override { events.push_back("empty-field"); }
  void OnRunBegin() override { events.push_back("run-begin"); }
  void OnMissingFile(std::string_view, std::string_view) override {
    EXPECT_TRUE(pending_.empty());
    events.push_back("missing");
  }
  void OnFileBegin(std::string_view) override { pending_.push_back(rows.size()); }
  void OnChange(const ChangeRecord& record) override {
    rows.push_back(std::string(record.lineBefore) + ">" + std::string(record.lineAfter));
  }
  void OnFileReplaced() override { Settle(false, "replaced"); }
  void OnFileNotReplaced(std::string_view) override { Settle(true, "not-replaced"); }
  void OnFileStopped() override {
    EXPECT_EQ(pending_.size(), 1u);  // the files before it have had their outcomes
    Settle(true, "stopped");
  }
  void OnRunEnd() noexcept override {
    for (std::size_t i = 0; i < pending_.size(); ++i) events.push_back("begin");
    pending_.clear();
    events.push_back("run-end");
  }
  [[nodiscard]] bool HasChanges() const override { return !rows.empty(); }
  void OnNoChanges(std::string_view) override { events.push_back("no-changes"); }
  void OnReport() override { events.push_back("report"); }

 private:
  // The outcome of the earliest file waiting for one; its rows go when `drop`.
  void Settle(bool drop, const char* outcome) {
    ASSERT_FALSE(pending_.empty()) << outcome;
    const std::size_t first = pending_.front();
    pending_.pop_front();
    if (drop) {
      const std::size_t end = pending_.empty() ? rows.size() : pending_.front();
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first),
                 rows.begin() + static_cast<std::ptrdiff_t>(end));
      for (std::size_t& later : pending_) later -= end - first;
    }
    events.push_back("begin");
    events.push_back(outcome);
  }

  std::uint64_t stopAt_;
  std::deque<std::size_t> pending_;  // the first row of each file waiting for its outcome
};

using Events = std::vector<std::string>;

// The replace rule alone goes through the buffered-block path; with the space rule on as
// well, every line goes through the rules one by one.
RewriteSettings ReplaceAndSpaceRules() {
  RewriteSettings settings = ReplaceRule("b", "B");
  settings.spaceRule = true;
  return settings;
}

// A file of `lines` lines of 63 bytes and LF, every eighth one holding a "b".
std::string BigText(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) {
    text += std::string(62, i % 8 == 0 ? 'b' : 'a');
    text += "x\n";
  }
  return text;
}

// The stop answered at different questions: before the first name, inside the first file
// (early, late, and at the question after its last line), before the second name. The
// file being read and every later one stay as they were, with no temporary file left; the
// files done before stay done; the run ends as after the last name.
TEST(BatchStop, LeavesTheCurrentFileAndEndsTheRun) {
  const std::string big = BigText(40000);  // 2.5 MB, ten read buffers
  const std::string small = "abc\n";
  // Questions in a run over [first, big, last] with nothing stopped, to aim at their ends.
  std::uint64_t questions = 0;
  {
    TempFolder folder;
    folder.Create("first.html", small);
    folder.Create("big.html", big);
    folder.Create("last.html", small);
    StopObserver counting;
    RunBatch(std::vector<std::string>{folder.Path("first.html"), folder.Path("big.html"),
                                      folder.Path("last.html")},
             ReplaceRule("b", "B"), counting);
    questions = counting.asked;
  }
  ASSERT_GE(questions, 13u);  // 3 names, 1 after each file's end, 9 inside big.html at least
  // first.html: before its name (1), after its end (2); big.html: before its name (3).
  struct Case {
    const char* what;
    std::uint64_t stopAt;
    bool firstDone;
    Events events;
  };
  const Events stoppedInBig = {"run-begin", "begin",   "replaced", "begin",
                               "stopped",   "run-end", "report"};
  const Case cases[] = {
      {"before the first name", 1, false, {"run-begin", "run-end", "no-changes"}},
      {"after the first file's last line",
       2,
       false,
       {"run-begin", "begin", "stopped", "run-end", "no-changes"}},
      {"before the second name", 3, true, {"run-begin", "begin", "replaced", "run-end", "report"}},
      {"early in the big file", 4, true, stoppedInBig},
      {"late in the big file", questions - 3, true, stoppedInBig},
      {"after the big file's last line", questions - 2, true, stoppedInBig},
  };
  for (const RewriteSettings& settings : {ReplaceRule("b", "B"), ReplaceAndSpaceRules()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (settings.spaceRule ? ", line by line" : ", in blocks"));
      TempFolder folder;
      folder.Create("first.html", small);
      folder.Create("big.html", big);
      folder.Create("last.html", small);
      StopObserver observer(c.stopAt);
      RunBatch(std::vector<std::string>{folder.Path("first.html"), folder.Path("big.html"),
                                        folder.Path("last.html")},
               settings, observer);
      EXPECT_EQ(observer.events, c.events);
      EXPECT_EQ(folder.Read("first.html"), c.firstDone ? "aBc\r\n" : small);
      EXPECT_EQ(folder.Read("big.html"), big);
      EXPECT_EQ(folder.Read("last.html"), small);
      EXPECT_EQ(folder.Entries(),
                (std::vector<std::string>{"big.html", "first.html", "last.html"}));
      EXPECT_EQ(observer.rows,
                c.firstDone ? std::vector<std::string>{"abc>aBc"} : std::vector<std::string>{});
    }
  }
}

// The question comes at least once per read buffer, in both ways of going through a file,
// also when the file is one long line or many empty ones.
TEST(BatchStop, IsAskedAtLeastOncePerReadBuffer) {
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"short lines", BigText(40000)},
      {"empty lines", std::string(3 * platform::kIoBufferSize, '\n')},
      {"lines of a buffer and a half", std::string(platform::kIoBufferSize * 3 / 2, 'b') + "\n" +
                                           std::string(platform::kIoBufferSize * 3 / 2, 'a') +
                                           "\n"},
  };
  for (const RewriteSettings& settings : {ReplaceRule("b", "B"), ReplaceAndSpaceRules()}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (settings.spaceRule ? ", line by line" : ", in blocks"));
      TempFolder folder;
      folder.Create("a.html", c.text);
      StopObserver observer;
      RunBatch(std::vector<std::string>{folder.Path("a.html")}, settings, observer);
      // The name, the end of the file, and one per buffer of bytes read.
      EXPECT_GE(observer.asked, 2 + c.text.size() / platform::kIoBufferSize - 1);
    }
  }
}

// A dry run gives the events and rows of a writing run over the same files, and leaves
// every file as it was: its bytes, its time, and a leftover temporary file too.
TEST(BatchStop, DryRunReportsAsAWritingRunAndWritesNothing) {
  struct File {
    const char* leaf;
    std::string bytes;
    mode_t mode;
  };
  const File files[] = {
      {"a.html", "abc\nxyz\n", 0644},
      {"readonly.html", "bbb\n", 0444},
      {"b.html", BigText(20000), 0600},
      {"b.html$$$", "leftover", 0644},
  };
  const std::vector<std::string> leaves = {"a.html", "missing.html", "readonly.html", "b.html"};
  for (const RewriteSettings& settings : {ReplaceRule("b", "B"), ReplaceAndSpaceRules()}) {
    SCOPED_TRACE(settings.spaceRule ? "line by line" : "in blocks");
    TempFolder dry;
    TempFolder writing;
    for (const File& f : files) {
      dry.Create(f.leaf, f.bytes, f.mode);
      writing.Create(f.leaf, f.bytes, f.mode);
    }
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, dry.Path("a.html").c_str(), times, 0), 0);
    std::vector<std::string> dryNames;
    std::vector<std::string> writingNames;
    for (const std::string& leaf : leaves) {
      dryNames.push_back(dry.Path(leaf));
      writingNames.push_back(writing.Path(leaf));
    }
    StopObserver dryObserver;
    StopObserver writingObserver;
    RunOptions dryRun;
    dryRun.dryRun = true;
    RunBatch(dryNames, settings, dryObserver, dryRun);
    RunBatch(writingNames, settings, writingObserver);

    EXPECT_EQ(dryObserver.events,
              (Events{"run-begin", "begin", "replaced", "missing", "begin", "not-replaced", "begin",
                      "replaced", "run-end", "report"}));
    EXPECT_EQ(dryObserver.events, writingObserver.events);
    EXPECT_EQ(dryObserver.rows, writingObserver.rows);
    EXPECT_EQ(dryObserver.rows.size(), 2500u + 1);
    for (const File& f : files) EXPECT_EQ(dry.Read(f.leaf), f.bytes) << f.leaf;
    EXPECT_EQ(dry.Stat("a.html").st_mtim.tv_sec, 1000000000);
    EXPECT_NE(writing.Read("a.html"), files[0].bytes);  // the writing run did write
    EXPECT_FALSE(writing.Exists("b.html$$$"));
  }
}

}  // namespace
}  // namespace ossel
