// Undoing a run with backups: a file is put back from its backup only while both are as
// the run left them, keeping its mode and time; anything else leaves it as it is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "batch/RunUndo.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

// Counts the files a run reports as replaced and ignores the other events, so that the helper
// below can check that its run rewrote a.html exactly once.
class Replaced final : public BatchObserver {
 public:
  int replaced = 0;
  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override {}
  void OnFileBegin(std::string_view) override {}
  void OnChange(const ChangeRecord&) override {}
  void OnFileReplaced() override { ++replaced; }
  void OnFileNotReplaced(std::string_view) override {}
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return false; }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}
};

// The old bytes have a bare newline after the first row and no line end after the last, while the
// run leaves "\r\n" after both. A restore that rebuilt the rows instead of bringing back the bytes
// would therefore show.
constexpr std::string_view kOld = "<p>Ossel\n<p>two";

// a.html rewritten by a run that keeps backups as a.html~; what the run left, noted.
ReplacedFile RunWithBackup(const TempFolder& folder) {
  folder.Create("a.html", kOld, 0640);
  // Access time first, modification time second, both a fixed second long past, so that a time
  // carried over can be told from one stamped by a fresh write.
  const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  EXPECT_EQ(utimensat(AT_FDCWD, folder.Path("a.html").c_str(), times, 0), 0);
  RunOptions options;
  options.backupSuffix = "~";
  Replaced observer;
  RunBatch(std::vector<std::string>{folder.Path("a.html")},
           testsupport::ReplaceRule("Ossel", "OSSEL"), observer, options);
  EXPECT_EQ(observer.replaced, 1);
  EXPECT_EQ(folder.Read("a.html"), "<p>OSSEL\r\n<p>two\r\n");
  // Noted straight after the run, before a test touches the folder, because later restores are
  // judged against this state.
  const std::optional<ReplacedFile> noted = LookAtReplaced(folder.Path("a.html"), "~");
  EXPECT_TRUE(noted.has_value());
  // The function returns a value, so ASSERT_TRUE cannot be used in it. A missing note is recorded
  // as a failure and an empty ReplacedFile goes back, instead of reading an empty optional.
  return noted.value_or(ReplacedFile{});
}

TEST(RunUndo, RestoresTheOldBytesKeepingModeAndTime) {
  TempFolder folder;
  const ReplacedFile noted = RunWithBackup(folder);
  const struct stat afterRun = folder.Stat("a.html");
  EXPECT_EQ(RestoreFromBackup(noted, "~"), RestoreOutcome::kRestored);
  EXPECT_EQ(folder.Read("a.html"), kOld);
  const struct stat restored = folder.Stat("a.html");
  // The mask drops the file type and leaves the permission bits together with set-user-ID,
  // set-group-ID and sticky.
  EXPECT_EQ(restored.st_mode & 07777, 0640u);
  EXPECT_EQ(restored.st_mtim.tv_sec, afterRun.st_mtim.tv_sec);
  EXPECT_EQ(restored.st_uid, afterRun.st_uid);
  // The backup stays; no temporary file is left.
  EXPECT_EQ(folder.Read("a.html~"), kOld);
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.html", "a.html~"}));
  // Done once: the file is no longer the run's.
  EXPECT_EQ(RestoreFromBackup(noted, "~"), RestoreOutcome::kChangedSince);
  EXPECT_EQ(folder.Read("a.html"), kOld);
}

// Every case starts from a fresh folder and run, changes one thing after the note was taken and
// must be refused.
TEST(RunUndo, LeavesWhatChangedSinceTheRun) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> change;
    // Null where only the backup was touched: a.html must then still hold what the run wrote. The
    // removed file reads as "".
    const char* file;  // a.html afterwards
    RestoreOutcome outcome;
  };
  const std::string ran = "<p>OSSEL\r\n<p>two\r\n";
  const Case cases[] = {
      {"the file written to",
       [](const TempFolder& f) {
         // With O_APPEND the "x" lands behind the last "\r\n"; without it the write would replace
         // the leading "<".
         const int fd = open(f.Path("a.html").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "x", 1), 1);
         close(fd);
       },
       "<p>OSSEL\r\n<p>two\r\nx", RestoreOutcome::kChangedSince},
      {"the file saved anew",
       [](const TempFolder& f) {
         // The rename puts a different file under the old name, as a program does that saves to a
         // new file and moves it into place.
         f.Create("saved", "saved\n");
         ASSERT_EQ(rename(f.Path("saved").c_str(), f.Path("a.html").c_str()), 0);
       },
       "saved\n", RestoreOutcome::kChangedSince},
      {"the file removed",
       [](const TempFolder& f) { ASSERT_EQ(unlink(f.Path("a.html").c_str()), 0); }, "",
       RestoreOutcome::kChangedSince},
      {"the backup written to",
       [](const TempFolder& f) {
         const int fd = open(f.Path("a.html~").c_str(), O_WRONLY | O_APPEND);
         ASSERT_EQ(write(fd, "x", 1), 1);
         close(fd);
       },
       nullptr, RestoreOutcome::kChangedSince},
      {"the backup removed",
       [](const TempFolder& f) { ASSERT_EQ(unlink(f.Path("a.html~").c_str()), 0); }, nullptr,
       RestoreOutcome::kChangedSince},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const ReplacedFile noted = RunWithBackup(folder);
    c.change(folder);
    EXPECT_EQ(RestoreFromBackup(noted, "~"), c.outcome);
    EXPECT_EQ(folder.Read("a.html"), c.file != nullptr ? std::string(c.file) : ran);
    for (const std::string& entry : folder.Entries()) {
      // The entries differ between cases, since some have lost a file, so each name is searched
      // for the marker instead of comparing a fixed list.
      EXPECT_EQ(entry.find("$$$"), std::string::npos) << entry;
    }
  }
}

// Shows that the replaced calls were really reached, so that the test cannot pass on a failure
// from elsewhere.
int failingWrites = 0;
ssize_t FullDisk(int, const void*, std::size_t) {
  ++failingWrites;
  errno = ENOSPC;
  return -1;
}

TEST(RunUndo, AFailedWriteLeavesTheFileAndNoTemporaryFile) {
  TempFolder folder;
  const ReplacedFile noted = RunWithBackup(folder);
  {
    // The run above needs working writes, so the calls are replaced only after it, and inside a
    // block that ends before the folder is checked.
    platform::sys::ScopedSystemCalls restore;
    platform::sys::Calls().write = FullDisk;
    // Drops the offset and passes the rest on, so that a restore fails and is counted in the same
    // way whether it uses write or pwrite.
    platform::sys::Calls().pwrite = [](int fd, const void* b, std::size_t n, off_t) {
      return FullDisk(fd, b, n);
    };
    try {
      static_cast<void>(RestoreFromBackup(noted, "~"));
      ADD_FAILURE() << "no failure";
    } catch (const platform::IoFailure& failure) {
      // The ENOSPC set by FullDisk arrives here as code 112.
      EXPECT_EQ(failure.Code(), 112);
    }
  }
  EXPECT_GT(failingWrites, 0);
  EXPECT_EQ(folder.Read("a.html"), "<p>OSSEL\r\n<p>two\r\n");
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.html", "a.html~"}));
}

// A file without a backup and a file that does not exist both give an empty result, not an
// exception.
TEST(RunUndo, NothingToNoteWithoutABackup) {
  TempFolder folder;
  folder.Create("a.html", "x\n");
  EXPECT_FALSE(LookAtReplaced(folder.Path("a.html"), "~").has_value());
  EXPECT_FALSE(LookAtReplaced(folder.Path("missing.html"), "~").has_value());
}

}  // namespace
}  // namespace ossel
