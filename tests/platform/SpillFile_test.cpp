// The spill file of held-back bytes and the writes to standard descriptors, through the
// table of system calls: interrupted and short calls continued, failures thrown or
// returned, the fallbacks taken (mkostemp where O_TMPFILE is refused, a buffer where
// sendfile is), no file or descriptor left behind.
#include "platform/SpillFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/IoFailure.h"
#include "platform/Process.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {
namespace {

using testsupport::OpenDescriptors;
using testsupport::TempFolder;

// What the injected calls do: the first call of each kind fails with its errno (0: none),
// and every write or pwrite takes at most `most` bytes.
struct Injection {
  int openErrno = 0;
  int pwriteErrno = 0;
  int sendfileErrno = 0;
  int writeErrno = 0;
  std::size_t most = 0;  // 0: no limit
};
Injection injected;
const sys::SystemCalls realCalls = sys::DefaultCalls();

std::size_t Limited(std::size_t size) {
  return injected.most != 0 && size > injected.most ? injected.most : size;
}
// Fails once with `err` when it is not 0 (and clears it); true when it failed.
bool FailOnce(int& err) {
  if (err == 0) return false;
  errno = err;
  err = 0;
  return true;
}

class SpillFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    injected = Injection{};
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr) savedTmp_ = tmp;
    hadTmp_ = tmp != nullptr;
    ::setenv("TMPDIR", dir_.Folder().c_str(), 1);
    auto& c = sys::Calls();
    c.openat = [](int folder, const char* name, int flags, mode_t mode) {
      if ((flags & O_TMPFILE) == O_TMPFILE && FailOnce(injected.openErrno)) return -1;
      return realCalls.openat(folder, name, flags, mode);
    };
    c.pwrite = [](int fd, const void* data, std::size_t size, off_t at) -> ssize_t {
      if (FailOnce(injected.pwriteErrno)) return -1;
      return realCalls.pwrite(fd, data, Limited(size), at);
    };
    c.sendfile = [](int to, int from, off_t* at, std::size_t size) -> ssize_t {
      if (FailOnce(injected.sendfileErrno)) return -1;
      return realCalls.sendfile(to, from, at, size);
    };
    c.write = [](int fd, const void* data, std::size_t size) -> ssize_t {
      if (FailOnce(injected.writeErrno)) return -1;
      return realCalls.write(fd, data, Limited(size));
    };
  }
  void TearDown() override {
    if (hadTmp_) {
      ::setenv("TMPDIR", savedTmp_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // The `size` bytes from `offset` of the spill file, copied to a file of the folder.
  std::string Copied(SpillFile& spill, std::uint64_t offset, std::uint64_t size, int* error) {
    const std::string out = dir_.Path("out");
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    *error = spill.CopyTo(fd, offset, size);
    ::close(fd);
    return dir_.Read("out");
  }

  sys::ScopedSystemCalls restore_;
  TempFolder dir_;
  std::string savedTmp_;
  bool hadTmp_ = false;
};

TEST_F(SpillFileTest, BytesComeBackWhateverTheCallsDo) {
  std::string bytes;
  for (int k = 0; k < 20000; ++k) bytes += "row " + std::to_string(k) + "\n";
  struct Case {
    const char* what;
    Injection injection;
  };
  const Case cases[] = {
      {"plain calls", {}},
      {"O_TMPFILE refused: mkostemp", {.openErrno = EOPNOTSUPP}},
      {"an interrupted pwrite", {.pwriteErrno = EINTR}},
      {"short pwrites and writes", {.most = 1000}},
      {"sendfile refused: through a buffer", {.sendfileErrno = EINVAL}},
      {"sendfile refused, then an interrupted write",
       {.sendfileErrno = EINVAL, .writeErrno = EINTR}},
  };
  for (const Case& c : cases) {
    const std::size_t before = OpenDescriptors();
    {
      injected = c.injection;
      SpillFile spill;
      spill.Append(bytes.data(), bytes.size() / 2);
      spill.Append(bytes.data() + bytes.size() / 2, bytes.size() - bytes.size() / 2);
      EXPECT_EQ(spill.Size(), bytes.size()) << c.what;
      int error = -1;
      EXPECT_TRUE(Copied(spill, 7, bytes.size() - 7, &error) == bytes.substr(7)) << c.what;
      EXPECT_EQ(error, 0) << c.what;
      spill.Clear();
      EXPECT_EQ(spill.Size(), 0u) << c.what;
      spill.Append("again", 5);
      EXPECT_EQ(Copied(spill, 0, 5, &error), "again") << c.what;
      EXPECT_EQ(
          injected.openErrno + injected.pwriteErrno + injected.sendfileErrno + injected.writeErrno,
          0)
          << c.what << ": an injected failure was never met";
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.what << ": a descriptor left open";
    // Nothing of the spill file is left in its folder: only the copy made here.
    EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"out"}) << c.what;
  }
}

TEST_F(SpillFileTest, FailuresAreThrownOrReturned) {
  {
    injected.openErrno = EACCES;
    SpillFile spill;
    try {
      spill.Append("x", 1);
      ADD_FAILURE() << "no failure thrown for a folder that cannot take the file";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.Code(), kErrorAccessDenied);
    }
  }
  {
    SpillFile spill;
    spill.Append("x", 1);
    injected.pwriteErrno = ENOSPC;
    try {
      spill.Append("y", 1);
      ADD_FAILURE() << "no failure thrown for a full disk";
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.Code(), kErrorDiskFull);
    }
  }
  // A failed write to standard output is returned as its errno.
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  injected.writeErrno = EIO;
  EXPECT_EQ(WriteAll(pipeEnds[1], "abc", 3), EIO);
  EXPECT_EQ(WriteAll(pipeEnds[1], "abc", 3), 0);
  char got[4] = {};
  EXPECT_EQ(::read(pipeEnds[0], got, 3), 3);
  EXPECT_STREQ(got, "abc");
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

// The null device is told by its device number, under any name; other devices, files and
// pipes are not it.
TEST(StandardOutputKinds, TheNullDeviceIsToldFromOtherOutputs) {
  TempFolder folder;
  const auto is = [](const std::string& path, int flags = O_WRONLY) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0) << path;
    const bool null = IsNullDevice(fd);
    ::close(fd);
    return null;
  };
  EXPECT_TRUE(is("/dev/null"));
  EXPECT_FALSE(is("/dev/zero"));
  EXPECT_FALSE(is("/dev/full"));
  EXPECT_FALSE(is(folder.Path("file"), O_WRONLY | O_CREAT));
  if (::mknod(folder.Path("nothing").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    EXPECT_TRUE(is(folder.Path("nothing")));
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  EXPECT_FALSE(IsNullDevice(pipeEnds[1]));
  EXPECT_TRUE(IsPipeOrSocket(pipeEnds[1]));
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
}

}  // namespace
}  // namespace ossel::platform
