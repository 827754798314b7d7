/*
 * Checks that an output can hold back the rows of files whose outcome is still open, then write
 * the rows of files kept and drop the others, whether they fit in memory or are spilled. Most
 * cases are lists of steps, played in order into a regular file or a pipe and compared with the
 * bytes that come out. Rows count for the file last named by BelongTo, Resolve gives that file's
 * outcome, and Flush tells whether writing succeeded. The remaining tests break the device, the
 * spill folder or the reader, and stop a writer blocked on a full pipe.
 */
#include "cli/HeldOutput.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/Process.h"
#include "platform/RunThreads.h"

namespace {

using ossel::cli::HeldOutput;
using ossel::testsupport::ScopedEnv;
using ossel::testsupport::TempFolder;

// One step of a test: the rows `text` of file `file`, or (text empty) that file's outcome.
struct Step {
  std::uint64_t file;
  std::string text;
  // Read only when text is empty: {0, "", true} keeps file 0, while in {0, "a\n"} the default
  // false does not drop anything.
  bool keep = false;
};

// Hands `steps` to `out`, in order.
void Play(HeldOutput& out, const std::vector<Step>& steps) {
  // Does not flush, so the caller decides when the result is looked at.
  for (const Step& step : steps) {
    if (step.text.empty()) {
      out.Resolve(step.file, step.keep);
    } else {
      out.BelongTo(step.file);
      out.Append(step.text);
    }
  }
}

// The bytes a fresh output writes for `steps` (holding back or not), flushed at the end.
std::string Written(const std::vector<Step>& steps, bool holdBack) {
  TempFolder folder;
  const std::string path = folder.Path("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  {
    // The inner block ends the output's life before its descriptor is closed.
    HeldOutput out(fd, holdBack);
    Play(out, steps);
    EXPECT_TRUE(out.Flush());
  }
  ::close(fd);
  return folder.Read("out");
}

std::string Bytes(std::size_t n, char c) { return std::string(n, c); }

// The order of outcomes matters: in the third case files 0 and 1 are still open when file 2 is
// kept, and only "c\n" comes out, so files passed over by a later outcome count as dropped.
// Without holding back, the outcome false for file 0 has no effect and "a\n" is written all the
// same.
TEST(HeldOutput, WritesTheRowsOfFilesKeptOnlyInTheirOrder) {
  const std::size_t big = HeldOutput::kCapacity * 3 + 17;  // spilled, in pieces and whole
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool holdBack;
    std::string expected;
  } cases[] = {
      {"kept, dropped, kept",
       {{0, "a\n"}, {0, "", true}, {1, "b\n"}, {1, "", false}, {2, "c\n"}, {2, "", true}},
       true,
       "a\nc\n"},
      {"an outcome after the next file's rows",
       {{0, "a\n"}, {1, "b\n"}, {0, "", false}, {1, "", true}},
       true,
       "b\n"},
      {"a later outcome drops the files before it",
       {{0, "a\n"}, {1, "b\n"}, {2, "c\n"}, {2, "", true}},
       true,
       "c\n"},
      {"rows of a file never resolved stay unwritten",
       {{0, "a\n"}, {0, "", true}, {1, "b\n"}},
       true,
       "a\n"},
      {"a file without rows", {{0, "", true}, {1, "b\n"}, {1, "", true}}, true, "b\n"},
      {"without holding back every row goes out",
       {{0, "a\n"}, {0, "", false}, {1, "b\n"}},
       false,
       "a\nb\n"},
      {"spilled rows kept, spilled rows dropped",
       {{0, Bytes(big, 'a')},
        {1, Bytes(big, 'b')},
        {0, "", true},
        {1, "", false},
        {2, "c\n"},
        {2, "", true}},
       true,
       Bytes(big, 'a') + "c\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Written(c.steps, c.holdBack), c.expected);
  }
}

TEST(HeldOutput, SpillsManySmallRowsAndKeepsTheirOrder) {
  std::vector<Step> steps;
  std::string expected;
  for (std::uint64_t file = 0; file < 6; ++file) {
    // Each file's rows are more than the buffer holds, in rows of 1,000 bytes.
    for (int row = 0; row < 700; ++row) {
      std::string text = std::to_string(file) + ":" + std::to_string(row) + " ";
      // Filled up to 999 bytes plus the newline, a row has 1,000 bytes, and 700 rows make 700,000
      // for each file. The number in front makes each row different, so a lost or swapped row
      // shows.
      text.resize(999, static_cast<char>('a' + file));
      text += '\n';
      steps.push_back({file, text});
      // Files 0, 2 and 4 are kept: 2,100,000 of the 4,200,000 bytes handed over.
      if (file % 2 == 0) expected += text;
    }
    steps.push_back({file, "", file % 2 == 0});
  }
  EXPECT_EQ(Written(steps, true), expected);
}

TEST(HeldOutput, NothingIsWrittenWhileItsFileIsUnresolved) {
  TempFolder folder;
  const std::string path = folder.Path("out");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  HeldOutput out(fd, true);
  out.BelongTo(0);
  // Twice the capacity, so a full buffer must not push rows to the output before the outcome is
  // known.
  out.Append(Bytes(HeldOutput::kCapacity * 2, 'x'));
  // Rows still held back are no failure: Flush answers true though nothing was written.
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(folder.Read("out"), "");
  out.Resolve(0, true);
  EXPECT_TRUE(out.Flush());
  EXPECT_EQ(folder.Read("out").size(), HeldOutput::kCapacity * 2);
  ::close(fd);
}

TEST(HeldOutput, TellsWhatMadeTheRowsGoUnwritten) {
  using Kind = HeldOutput::Loss::Kind;
  // The setting holds for the whole process and stays in force after this test.
  std::signal(SIGPIPE, SIG_IGN);  // a reader gone is EPIPE, not the end of the tests
  TempFolder folder;
  enum class Target { kFull, kNoSpillFolder, kClosedAtStart, kReaderGone };
  const struct {
    const char* name;
    Target target;
    bool failed;
    // A reader gone is told apart from a failure: it sets Gone alone, and the kind of loss stays
    // kNone.
    bool gone;
    Kind kind;
    // Only the full device is expected to give an errno; a spill failure has 0 here and gives its
    // reason as text in cause.
    int error;
  } cases[] = {
      {"a full device", Target::kFull, true, false, Kind::kWrite, ENOSPC},
      {"no spill file", Target::kNoSpillFolder, true, false, Kind::kSpill, 0},
      {"closed when the program started", Target::kClosedAtStart, true, false, Kind::kClosed, 0},
      {"the reader gone", Target::kReaderGone, false, true, Kind::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fd = -1;
    int pipeEnds[2] = {-1, -1};
    if (c.target == Target::kReaderGone) {
      ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      ::close(pipeEnds[0]);
      // The read end is already closed, so the first write to this end fails with EPIPE.
      fd = pipeEnds[1];
    } else if (c.target == Target::kFull) {
      // Linux lets this device be opened for writing and then fails the writes with ENOSPC.
      fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
      fd = ::open(folder.Path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ASSERT_GE(fd, 0);
    // Set before the output exists. Only the spill case points to a folder that is missing; the
    // others can spill and so get as far as their own failure.
    const ScopedEnv tmpdir("TMPDIR", c.target == Target::kNoSpillFolder
                                         ? folder.Path("no such folder")
                                         : folder.Folder());
    {
      HeldOutput out(fd, true);
      if (c.target == Target::kClosedAtStart) out.MarkFailed();
      out.BelongTo(0);
      out.Append(Bytes(HeldOutput::kCapacity + 1, 'x'));  // spilled
      out.Resolve(0, true);
      // False for a reader gone as well, so Flush alone does not tell the cases apart; Failed and
      // Gone do.
      EXPECT_FALSE(out.Flush());
      EXPECT_EQ(out.Failed(), c.failed);
      EXPECT_EQ(out.Gone(), c.gone);
      EXPECT_EQ(out.WhatFailed().kind, c.kind);
      EXPECT_EQ(out.WhatFailed().error, c.error);
      EXPECT_EQ(out.WhatFailed().cause.empty(), c.kind != Kind::kSpill);
    }
    ::close(fd);
    // Only the other two cases opened "out", and none of their rows may have reached it.
    if (c.target != Target::kFull && c.target != Target::kReaderGone) {
      EXPECT_EQ(folder.Read("out"), "");
    }
  }
}

// The bytes that come out of a pipe's read end `fd` until its end, read on a thread.
class PipeReader {
 public:
  // Reads from construction on, because a pipe holds little: a writer with more rows than fit
  // would block in Flush if nobody emptied it meanwhile.
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          char buffer[64 * 1024];
          for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
            read_.append(buffer, static_cast<std::size_t>(n));
          }
        }) {}
  // Everything read, once the write end is closed.
  std::string Join() {
    // The thread ends at the end of the pipe, so joining while the write end is open would wait
    // forever. After the join no other thread uses read_, which therefore needs no lock.
    thread_.join();
    return read_;
  }

 private:
  // Must stay declared before thread_: members are initialised in this order, and the thread
  // appends to the string as soon as it starts.
  std::string read_;
  std::thread thread_;
};

TEST(HeldOutput, ThroughAPipeTheRowsOfFilesKeptInTheirOrder) {
  const std::size_t big = HeldOutput::kCapacity * 5 + 3;  // spilled, then copied out
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::string expected;
  } cases[] = {
      {"held in memory", {{0, "a\n"}, {1, "b\n"}, {0, "", true}, {1, "", false}}, "a\n"},
      {"spilled, the file after them dropped",
       {{0, Bytes(big, 'a')}, {1, Bytes(big, 'b')}, {0, "", true}, {1, "", false}},
       Bytes(big, 'a')},
      {"spilled behind a file dropped",
       {{0, Bytes(big, 'a')}, {1, Bytes(big, 'b')}, {0, "", false}, {1, "", true}},
       Bytes(big, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    const ScopedEnv tmpdir("TMPDIR", folder.Folder());
    int ends[2] = {-1, -1};
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    PipeReader reader(ends[0]);
    {
      HeldOutput out(ends[1], true);
      Play(out, c.steps);
      EXPECT_TRUE(out.Flush());
    }
    ::close(ends[1]);
    // Compared inside EXPECT_TRUE, so that a difference does not print both texts, which can be
    // several buffers long.
    EXPECT_TRUE(reader.Join() == c.expected) << "the rows differ";
    ::close(ends[0]);
  }
}

TEST(HeldOutput, APipeNobodyReadsHoldsAWriterWithoutStopSignalsOnlyUntilAStop) {
  TempFolder folder;
  const ScopedEnv tmpdir("TMPDIR", folder.Folder());
  // Needed before the signal is raised below, as an uncaught SIGTERM would end the test program.
  ossel::platform::CatchStopSignals();
  int ends[2] = {-1, -1};
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);  // its read end never read
  HeldOutput out(ends[1], true);
  std::promise<bool> flushed;
  // As a row thread writes: on a thread that takes no stop signal.
  std::vector<std::thread> writer = ossel::platform::StartThreadsWithoutStopSignals(
      1,
      [&] {
        out.BelongTo(0);
        out.Append(Bytes(HeldOutput::kCapacity * 8, 'x'));  // spilled, far beyond the pipe
        out.Resolve(0, true);
        // Hands over the answer of Flush, and by being set at all shows that the writer came back.
        flushed.set_value(out.Flush());
      },
      [] {});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::future<bool> done = flushed.get_future();
  // A wait of zero only asks: after the 200 ms the writer must still be blocked, or the stop would
  // prove nothing.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  std::raise(SIGTERM);  // taken by this thread, whose handler only records it
  // The limit turns a writer that never gives way into a failed test instead of a hanging one.
  const bool gaveWay = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(gaveWay) << "the writer stayed blocked on the full pipe";
  if (!gaveWay) ::close(ends[0]);  // the write then fails with EPIPE, and the thread ends
  // The thread uses out and flushed by reference, so it has to end before they do; destroying a
  // thread not yet joined would also end the program.
  writer[0].join();
  if (gaveWay) {
    EXPECT_FALSE(done.get());  // the rows were not all written
    ::close(ends[0]);
  }
  EXPECT_TRUE(out.Failed() || out.Gone());
  ::close(ends[1]);
}

}  // namespace
