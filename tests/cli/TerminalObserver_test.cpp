/*
 * Drives a TerminalObserver through scripted runs and checks what reaches its output, what reaches
 * stderr and which verdicts it gives at the end. Observe replays a list of events into an observer
 * that writes to a file in a temporary folder, with stderr captured, and returns the outcome as
 * one Seen, which the tests compare in whole or in part. The last test builds its observer itself,
 * since it varies the output and asks RowsRead before the run starts. In both places OnRunBegin
 * comes before the file events and OnRunEnd after them.
 */
#include "cli/TerminalObserver.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/CodePage.h"

namespace {

using ossel::cli::TerminalObserver;
using ossel::testsupport::TempFolder;
using Show = TerminalObserver::Show;

// One event of a run as the observer gets it.
struct Event {
  enum Kind { kBegin, kChange, kReplaced, kNotReplaced, kMissing, kStopped } kind;
  std::string first;   // kBegin, kMissing: the name; kChange: the line before; else a message
  std::string second;  // kChange: the line after; kMissing: its message
};

// What the terminal got of a run: its rows, its messages, and the observer's verdicts.
struct Seen {
  std::string out;
  std::string err;
  bool incomplete = false;
  bool leftUndone = false;
  bool hasChanges = false;
  std::string failureName;  // "" when the failure concerns no file
};

// Replays the events in order as one whole run. kReplaced and kStopped use neither string of their
// Event. The order is not checked, so a list may leave a file without an outcome, as the last case
// of the first test does.
Seen Observe(const std::vector<Event>& events, Show show = Show::kRows) {
  TempFolder folder;
  const int fd = ::open(folder.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  Seen seen;
  // The capture starts before the observer exists and ends after its block, so a message written
  // while it is built or destroyed would land in seen.err too.
  testing::internal::CaptureStderr();
  {
    TerminalObserver observer(fd, events.size(), false, true, show, false);
    observer.OnRunBegin();
    for (const Event& event : events) {
      switch (event.kind) {
        case Event::kBegin:
          observer.OnFileBegin(event.first);
          break;
        case Event::kChange:
          observer.OnChange({"", event.first, event.second, &ossel::platform::Encoding::Utf8()});
          break;
        case Event::kReplaced:
          observer.OnFileReplaced();
          break;
        case Event::kNotReplaced:
          observer.OnFileNotReplaced(event.first);
          break;
        case Event::kMissing:
          observer.OnMissingFile(event.first, event.second);
          break;
        case Event::kStopped:
          observer.OnFileStopped();
          break;
      }
    }
    observer.OnRunEnd();
    observer.WriteTotal();
    // Flushed before the file is read back below, so a failed write shows up here and not just as
    // missing rows.
    EXPECT_TRUE(observer.Flush());
    seen.incomplete = observer.Incomplete();
    seen.leftUndone = observer.LeftUndone();
    seen.hasChanges = observer.HasChanges();
    // A null pointer leaves failureName empty. The name is copied inside the block, so Seen does
    // not depend on the observer after it is gone.
    if (const std::string* name = observer.FailureName()) seen.failureName = *name;
  }
  seen.err = testing::internal::GetCapturedStderr();
  ::close(fd);
  seen.out = folder.Read("out");
  return seen;
}

const Event kBeginA{Event::kBegin, "a.html", ""};
const Event kBeginB{Event::kBegin, "b.html", ""};
const Event kChangeX{Event::kChange, "x", "X"};
const Event kChangeY{Event::kChange, "y", "Y"};
const Event kReplaced{Event::kReplaced, "", ""};

TEST(TerminalObserver, RowsOfFilesReplacedOnlyAndTheRunsVerdicts) {
  // The rows of a file wait for its outcome. In the third case the change x to X of a.html stays
  // out of the output and its message goes to stderr, yet b.html still gets its row. A file not
  // replaced or missing sets incomplete, a stop sets leftUndone, and a file begun with no outcome
  // at all gives the failure its name.
  const struct {
    const char* name;
    std::vector<Event> events;
    Seen expected;
  } cases[] = {
      {"every file replaced",
       {kBeginA, kChangeX, kReplaced, kBeginB, kChangeY, kReplaced},
       {"a.html\tx\tX\nb.html\ty\tY\n", "", false, false, true, ""}},
      {"replaced without a change", {kBeginA, kReplaced}, {"", "", false, false, false, ""}},
      {"a file not replaced keeps its rows back",
       {kBeginA,
        kChangeX,
        {Event::kNotReplaced, "nebol zmenený.", ""},
        kBeginB,
        kChangeY,
        kReplaced},
       {"b.html\ty\tY\n", "a.html: nebol zmenený.\n", true, false, true, ""}},
      {"a missing file",
       {{Event::kMissing, "c.html", "chýba."}, kBeginA, kChangeX, kReplaced},
       {"a.html\tx\tX\n", "c.html: chýba.\n", true, false, true, ""}},
      {"stopped inside a file",
       {kBeginA, kChangeX, kReplaced, kBeginB, kChangeY, {Event::kStopped, "", ""}},
       {"a.html\tx\tX\n", "", false, true, true, ""}},
      {"a failure in a file begun, its outcome never came",
       {kBeginA, kChangeX, kReplaced, kBeginB, kChangeY},
       {"a.html\tx\tX\n", "", false, false, true, "b.html"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Seen seen = Observe(c.events);
    EXPECT_EQ(seen.out, c.expected.out);
    EXPECT_EQ(seen.err, c.expected.err);
    EXPECT_EQ(seen.incomplete, c.expected.incomplete);
    EXPECT_EQ(seen.leftUndone, c.expected.leftUndone);
    EXPECT_EQ(seen.hasChanges, c.expected.hasChanges);
    EXPECT_EQ(seen.failureName, c.expected.failureName);
  }
}

TEST(TerminalObserver, CountsTheChangedLinesOfFilesReplaced) {
  const Seen seen = Observe({kBeginA,
                             kChangeX,
                             kChangeY,
                             kReplaced,
                             kBeginB,
                             kChangeX,
                             {Event::kNotReplaced, "nebol zmenený.", ""}},
                            Show::kCount);
  // Three changes are reported, but the one in b.html does not count because that file was not
  // replaced: 2 for a.html, and a total of 2 rather than 3.
  EXPECT_EQ(seen.out, "a.html\t2\nspolu\t2\n");
}

TEST(TerminalObserver, NamesTheFileOnceAndEscapesItsControlBytes) {
  // A message that begins by naming its own file loses that part, since the name already stands
  // before the colon; a message about another file stays whole. Byte 0x1B comes out as the four
  // characters \x1B, while the valid UTF-8 of "chýba" passes unchanged.
  const struct {
    const char* name;
    std::string file;
    std::string message;
    std::string expected;
  } cases[] = {
      {"a message that names the file", "a.html", "Súbor a.html nie je obyčajný súbor.",
       "a.html: nie je obyčajný súbor.\n"},
      {"a message that names another", "a.html", "Súbor b.html chýba.",
       "a.html: Súbor b.html chýba.\n"},
      {"control bytes and invalid UTF-8", "a\x1B[2J\xFF.html", "chýba\x7F.",
       "a\\x1B[2J\\xFF.html: chýba\\x7F.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Observe({{Event::kMissing, c.file, c.message}}).err, c.expected);
  }
}

TEST(TerminalObserver, FormatsNoRowNobodyReadsAndStillKnowsTheChanges) {
  TempFolder folder;
  enum class Output { kFile, kNullDevice, kClosedAtStart };
  const struct {
    const char* name;
    Output output;
    Show show;
    bool rowsRead;
  } cases[] = {
      {"rows to a file", Output::kFile, Show::kRows, true},
      {"rows to the null device", Output::kNullDevice, Show::kRows, false},
      {"rows to an output closed at the start", Output::kClosedAtStart, Show::kRows, false},
      {"counts to a file", Output::kFile, Show::kCount, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.output == Output::kNullDevice ? "/dev/null" : folder.Path("out");
    // O_TRUNC empties "out" for each case, as three of the four share that file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    {
      TerminalObserver observer(fd, 1, false, true, c.show, false);
      if (c.output == Output::kClosedAtStart) observer.MarkOutputFailed();
      EXPECT_EQ(observer.RowsRead(), c.rowsRead);
      observer.OnRunBegin();
      observer.OnFileBegin("a.html");
      observer.OnChange({"", "x", "X", &ossel::platform::Encoding::Utf8()});
      observer.OnFileReplaced();
      observer.OnRunEnd();
      EXPECT_TRUE(observer.HasChanges());
      // An output marked as failed makes Flush return false, though the descriptor itself is open.
      // Changes are known in all four cases, read or not.
      EXPECT_EQ(observer.Flush(), c.output != Output::kClosedAtStart);
    }
    ::close(fd);
    if (c.output == Output::kFile && c.rowsRead) {
      EXPECT_EQ(folder.Read("out"), "a.html\tx\tX\n");
    }
  }
}

}  // namespace
