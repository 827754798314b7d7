// The entries of a folder: sorted, typed from the folder itself, and failures of the
// calls behind it (through the table of system calls) thrown without a descriptor left.
#include "platform/FolderListing.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {
namespace {

using testsupport::OpenDescriptors;
using testsupport::TempFolder;

// Joins the entries in the order given, each as name, kind and a trailing space, so one string
// comparison checks order, names and kinds together.
std::string Listed(const std::vector<FolderEntry>& entries) {
  std::string text;
  for (const FolderEntry& entry : entries) {
    text += entry.native;
    text += entry.kind == FolderEntry::Kind::kFile     ? ":file "
            : entry.kind == FolderEntry::Kind::kFolder ? ":folder "
                                                       : ":other ";
  }
  return text;
}

// The files are made out of name order, so the expected text holds only if the listing sorts. The
// symbolic link leads to a regular file yet must come out as "other": its kind is that of the link
// itself.
TEST(FolderListing, EntriesSortedByNameWithTheirKinds) {
  TempFolder dir;
  dir.Create("b.html", "b");
  dir.Create("A.htm", "a");
  ASSERT_EQ(::mkdir(dir.Path("sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("b.html", dir.Path("link").c_str()), 0);
  EXPECT_EQ(Listed(ListFolder(dir.Folder())), "A.htm:file b.html:file link:other sub:folder ");
}

// An interrupted open is made again; a failed open, fdopendir or readdir throws the
// error's code and leaves no descriptor open.
int failOpenWith = 0;
// The replacement lambdas capture nothing, so each case reaches them through these namespace
// variables.
bool failFdopendir = false;
bool failReaddir = false;
// A copy of the default table, so a replacement can pass a call on without calling itself through
// sys::Calls().
const sys::SystemCalls realCalls = sys::DefaultCalls();

TEST(FolderListing, FailedCallsThrowAndLeaveNoDescriptor) {
  TempFolder dir;
  dir.Create("a.html", "a");
  const sys::ScopedSystemCalls restore;
  sys::Calls().openat = [](int folder, const char* name, int flags, mode_t mode) {
    if (failOpenWith != 0) {
      errno = failOpenWith;
      // EINTR fails one call only, so the repeated open gets through; left set, it would fail
      // every retry.
      if (failOpenWith == EINTR) failOpenWith = 0;
      return -1;
    }
    return realCalls.openat(folder, name, flags, mode);
  };
  sys::Calls().fdopendir = [](int fd) -> DIR* {
    if (!failFdopendir) return realCalls.fdopendir(fd);
    errno = ENOMEM;
    return nullptr;
  };
  sys::Calls().readdir = [](DIR* folder) -> dirent* {
    if (!failReaddir) return realCalls.readdir(folder);
    // readdir returns null at the end of a folder too, and only errno tells a failure from that.
    errno = EIO;
    return nullptr;
  };
  struct Case {
    const char* what;
    int openErrno;
    bool fdopendir;
    bool readdir;
    int code;  // 0: listed
  };
  const Case cases[] = {
      {"an interrupted open", EINTR, false, false, 0},
      {"open fails", EACCES, false, false, kErrorAccessDenied},
      {"fdopendir fails", 0, true, false, kErrorNotEnoughMemory},
      {"readdir fails", 0, false, true, kErrorIoDevice},
  };
  for (const Case& c : cases) {
    failOpenWith = c.openErrno;
    failFdopendir = c.fdopendir;
    failReaddir = c.readdir;
    // Counted afresh for each case. When fdopendir fails, openat has already given a descriptor
    // that no DIR owns, so the listing must close it itself.
    const std::size_t before = OpenDescriptors();
    int code = 0;
    std::vector<FolderEntry> entries;
    try {
      entries = ListFolder(dir.Folder());
    } catch (const IoFailure& failure) {
      code = failure.Code();
    }
    EXPECT_EQ(code, c.code) << c.what;
    if (c.code == 0) {
      EXPECT_EQ(Listed(entries), "a.html:file ") << c.what;
    }
    EXPECT_EQ(OpenDescriptors(), before) << c.what;
  }
  // These outlive the test, and the last case leaves failReaddir true.
  failOpenWith = 0;
  failFdopendir = failReaddir = false;
}

}  // namespace
}  // namespace ossel::platform
