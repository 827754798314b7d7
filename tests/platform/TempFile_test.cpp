// The flushes of a large temporary file on the run's threads: the file comes out whole,
// and a failed flush fails the commit and leaves the old file and no temporary one.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/FileWriter.h"
#include "platform/InputFile.h"
#include "platform/IoFailure.h"
#include "platform/RunThreads.h"
#include "platform/SystemCalls.h"
#include "platform/TempFile.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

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
    platform::TempFile temp(location, &threads_);
    const std::string line(98, 'x');
    for (std::size_t n = 0; n < 2 * platform::kFlushStep + 1000; n += line.size() + 2) {
      temp.WriteLine(line);
      expected += line + "\r\n";
    }
    return temp.Commit(input);
  }
  platform::sys::ScopedSystemCalls restore_;
  TempFolder dir_;
  platform::RunThreads threads_{2};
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

// An unprivileged runner's right to write a file is asked of the kernel once a file, before
// it is read; a change of the file's access after that is a change of the file, and it is
// never replaced then.
int accessChecks = 0;
TEST(RunnersRight, AskedOnceAndAChangeAfterItIsNeverOverwritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another runner";
  constexpr uid_t kRunner = 4321;
  constexpr gid_t kGroup = 4322;
  const platform::sys::ScopedSystemCalls restore;
  platform::sys::Calls().geteuid = [] { return kRunner; };
  platform::sys::Calls().getegid = [] { return kGroup; };
  platform::sys::Calls().faccessat = [](int folder, const char* name, int mode, int flags) {
    ++accessChecks;
    return ::faccessat(folder, name, mode, flags);
  };
  for (const bool narrowed : {false, true}) {
    SCOPED_TRACE(narrowed ? "narrowed after the check" : "left as it was");
    TempFolder dir;
    dir.Create("page.htm", "old\n", 0644);
    ASSERT_EQ(::chown(dir.Path("page.htm").c_str(), kRunner, kGroup), 0);
    accessChecks = 0;
    platform::FileLocation location(dir.Path("page.htm"));
    platform::InputFile input(location);
    ASSERT_FALSE(platform::CheckReplaceable(input).has_value());
    if (narrowed) {
      // The runner may no longer write it.
      ASSERT_EQ(::chmod(dir.Path("page.htm").c_str(), 0444), 0);
    }
    platform::TempFile temp(location);
    temp.WriteLine("new");
    const platform::ReplaceOutcome outcome = temp.Commit(input);
    EXPECT_EQ(accessChecks, 1);
    if (narrowed) {
      EXPECT_EQ(outcome.kind, platform::ReplaceOutcome::Kind::kChangedMeanwhile);
      EXPECT_EQ(dir.Read("page.htm"), "old\n");
    } else {
      EXPECT_TRUE(outcome.Replaced());
      EXPECT_EQ(dir.Read("page.htm"), "new\r\n");
    }
  }
}

}  // namespace
}  // namespace ossel
