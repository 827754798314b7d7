// The check made right before a file's new text takes its place: the name must still lead
// to the file read, unchanged. Each case does one thing to the file or its name after it
// was opened and locked, as another program would.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "TestSupport.h"
#include "platform/FileMetadata.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel::platform {
namespace {

using testsupport::TempFolder;

TEST(FileMetadata, StillTheFileReadSeesEveryChangeOfTheFileOrItsName) {
  struct Case {
    const char* label;
    std::function<void(const TempFolder&)> act;
    bool still;
  };
  const auto at = [](const TempFolder& dir, const char* leaf) { return dir.Path(leaf); };
  const Case cases[] = {
      {"nothing done", [](const TempFolder&) {}, true},
      {"read by someone else", [&](const TempFolder& dir) { (void)dir.Read("page.htm"); }, true},
      {"appended to",
       [&](const TempFolder& dir) {
         std::FILE* f = std::fopen(at(dir, "page.htm").c_str(), "ab");
         std::fputs("more\n", f);
         std::fclose(f);
       },
       false},
      {"rewritten in place with as many bytes",
       [&](const TempFolder& dir) {
         std::FILE* f = std::fopen(at(dir, "page.htm").c_str(), "r+b");
         std::fputs("NEW", f);
         std::fclose(f);
         // The same size; a modification time that differs even on a coarse clock.
         const struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, at(dir, "page.htm").c_str(), times, 0), 0);
       },
       false},
      {"truncated",
       [&](const TempFolder& dir) { ASSERT_EQ(::truncate(at(dir, "page.htm").c_str(), 1), 0); },
       false},
      {"mode changed",
       [&](const TempFolder& dir) { ASSERT_EQ(::chmod(at(dir, "page.htm").c_str(), 0640), 0); },
       false},
      {"a second name made",
       [&](const TempFolder& dir) {
         ASSERT_EQ(::link(at(dir, "page.htm").c_str(), at(dir, "second").c_str()), 0);
       },
       false},
      {"replaced by a rename",
       [&](const TempFolder& dir) {
         dir.Create("saved", "old\n");
         ASSERT_EQ(::rename(at(dir, "saved").c_str(), at(dir, "page.htm").c_str()), 0);
       },
       false},
      {"removed",
       [&](const TempFolder& dir) { ASSERT_EQ(::unlink(at(dir, "page.htm").c_str()), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    dir.Create("page.htm", "old\n");
    FileLocation location(dir.Path("page.htm"));
    InputFile input(location);
    c.act(dir);
    EXPECT_EQ(StillTheFileRead(location.FolderFd(), location.Leaf().c_str(), input.Identity()),
              c.still);
  }
}

// A file named by a symbolic link is checked where it lies: re-pointing the link leaves it
// the file read; a link put in place of the file is not followed, even to the same file.
TEST(FileMetadata, StillTheFileReadIsOfTheFileALinkLeadsTo) {
  const struct {
    const char* label;
    const char* act;
    bool still;
  } cases[] = {
      {"left", "", true},
      {"the link re-pointed", "repoint", true},
      {"a link to it put in its place", "replace", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    dir.Create("target.htm", "old\n");
    dir.Create("other.htm", "other\n");
    ASSERT_EQ(::symlink("target.htm", dir.Path("page.htm").c_str()), 0);
    FileLocation location(dir.Path("page.htm"));
    FoundFile found = location.Find(FollowLinks::kYes);
    ASSERT_EQ(found.leadsTo, NameLeadsTo::kFile);
    EXPECT_EQ(location.Leaf(), "target.htm");
    InputFile input(location, std::move(found));
    const std::string act = c.act;
    if (act == "repoint") {
      ASSERT_EQ(::unlink(dir.Path("page.htm").c_str()), 0);
      ASSERT_EQ(::symlink("other.htm", dir.Path("page.htm").c_str()), 0);
    } else if (act == "replace") {
      ASSERT_EQ(::link(dir.Path("target.htm").c_str(), dir.Path("kept.htm").c_str()), 0);
      ASSERT_EQ(::unlink(dir.Path("target.htm").c_str()), 0);
      ASSERT_EQ(::symlink("kept.htm", dir.Path("target.htm").c_str()), 0);
    }
    EXPECT_EQ(StillTheFileRead(location.FolderFd(), location.Leaf().c_str(), input.Identity()),
              c.still);
  }
}

// A look that fails tells nothing of the file: its own error, never "changed" or "access
// denied"; only a name that is gone counts as a change.
TEST(FileMetadata, StillTheFileReadPassesOnAFailedLook) {
  TempFolder dir;
  dir.Create("page.htm", "old\n");
  FileLocation location(dir.Path("page.htm"));
  InputFile input(location);
  sys::ScopedSystemCalls restore;
  static int failWith = 0;
  sys::Calls().fstatat = [](int, const char*, struct stat*, int) {
    errno = failWith;
    return -1;
  };
  const struct {
    int err;
    int code;  // 0: false, no failure
  } cases[] = {{EIO, kErrorIoDevice},
               {ENOMEM, kErrorNotEnoughMemory},
               {EACCES, kErrorAccessDenied},
               {ENOENT, 0},
               {ENOTDIR, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    failWith = c.err;
    int code = 0;
    bool still = true;
    try {
      still = StillTheFileRead(location.FolderFd(), location.Leaf().c_str(), input.Identity());
    } catch (const IoFailure& failure) {
      code = failure.Code();
    }
    EXPECT_EQ(code, c.code);
    if (c.code == 0) {
      EXPECT_FALSE(still);
    }
  }
}

// The inode flags a runner may set go onto the new file; immutable and append-only never
// do; a failing request refuses the new file.
TEST(FileMetadata, CopyInodeFlagsCarriesWhatTheRunnerMaySet) {
  TempFolder dir;
  dir.Create("read.htm", "old\n");
  dir.Create("made.htm", "new\n");
  const int from = ::open(dir.Path("read.htm").c_str(), O_RDONLY | O_CLOEXEC);
  const int to = ::open(dir.Path("made.htm").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(from, 0);
  ASSERT_GE(to, 0);
  const auto flagsOf = [](int fd) {
    int flags = 0;
    return ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 ? flags : -1;
  };
  int flags = flagsOf(from);
  if (flags < 0) GTEST_SKIP() << "the test folder's file system has no inode flags";
  flags |= FS_NODUMP_FL | FS_NOATIME_FL;
  if (::ioctl(from, FS_IOC_SETFLAGS, &flags) != 0) {
    GTEST_SKIP() << "the test folder's file system does not take chattr +d +A";
  }
  EXPECT_EQ(CopyInodeFlags(from, to), 0);
  EXPECT_EQ(flagsOf(to) & (FS_NODUMP_FL | FS_NOATIME_FL), FS_NODUMP_FL | FS_NOATIME_FL);

  int appendOnly = flags | FS_APPEND_FL;
  if (::geteuid() == 0 && ::ioctl(from, FS_IOC_SETFLAGS, &appendOnly) == 0) {
    EXPECT_EQ(CopyInodeFlags(from, to), 0);
    EXPECT_EQ(flagsOf(to) & FS_APPEND_FL, 0);
    EXPECT_EQ(::ioctl(from, FS_IOC_SETFLAGS, &flags), 0);
  }

  sys::ScopedSystemCalls restore;
  static int failWith = 0;
  sys::Calls().ioctl = [](int, unsigned long, void*) {
    errno = failWith;
    return -1;
  };
  for (const auto& [err, want] :
       {std::pair{EIO, EIO}, {EPERM, EPERM}, {ENOTTY, 0}, {EOPNOTSUPP, 0}}) {
    failWith = err;
    EXPECT_EQ(CopyInodeFlags(from, to), want) << "errno " << err;
  }
  ::close(from);
  ::close(to);
}

// An unprivileged runner's check of a file it is to replace: only the kernel's no to
// writing is a missing right; any other failure of the access check, or of the list of the
// runner's groups, is that failure, with its errno's own code.
TEST(FileMetadata, CheckWritableTellsARefusalFromAFailedCheck) {
  TempFolder dir;
  dir.Create("page.html", "<p>x</p>\n");
  const int fd = ::open(dir.Path("page.html").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::optional<FileIdentity> read = IdentityOf(fd);
  ASSERT_TRUE(read);
  constexpr uid_t kRunner = 4321;
  constexpr gid_t kItsGroup = 4322;

  sys::ScopedSystemCalls restore;
  static int accessErrno = 0;
  static int groupsErrno = 0;
  sys::Calls().geteuid = [] { return kRunner; };
  sys::Calls().getegid = [] { return gid_t{4320}; };
  sys::Calls().faccessat = [](int, const char*, int, int) {
    errno = accessErrno;
    return accessErrno == 0 ? 0 : -1;
  };
  sys::Calls().getgroups = [](int size, gid_t groups[]) {
    errno = groupsErrno;
    if (groupsErrno != 0) return -1;
    if (size > 0) groups[0] = kItsGroup;
    return 1;
  };
  constexpr int kNoThrow = 0;
  struct Case {
    const char* label;
    int accessErrno;
    int groupsErrno;
    gid_t group;
    Writability want;  // when nothing is thrown
    int wantCode;      // the code thrown, or kNoThrow
  } cases[] = {
      {"writable, its group", 0, 0, kItsGroup, Writability::kWritable, kNoThrow},
      {"writable, another group", 0, 0, 9999, Writability::kOwnerNotKept, kNoThrow},
      {"access denied", EACCES, 0, kItsGroup, Writability::kNoAccess, kNoThrow},
      {"not permitted", EPERM, 0, kItsGroup, Writability::kNoAccess, kNoThrow},
      {"I/O error in the access check", EIO, 0, kItsGroup, {}, kErrorIoDevice},
      {"read-only file system", EROFS, 0, kItsGroup, {}, kErrorAccessDenied},
      {"no memory for the access check", ENOMEM, 0, kItsGroup, {}, kErrorNotEnoughMemory},
      {"the groups cannot be listed", 0, EIO, kItsGroup, {}, kErrorIoDevice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    accessErrno = c.accessErrno;
    groupsErrno = c.groupsErrno;
    FileIdentity file = *read;
    file.owner = kRunner;
    file.group = c.group;
    try {
      const Writability got = CheckWritable(fd, file);
      EXPECT_EQ(c.wantCode, kNoThrow) << "nothing thrown";
      EXPECT_EQ(got, c.want);
    } catch (const IoFailure& failure) {
      EXPECT_EQ(failure.Code(), c.wantCode);
      EXPECT_EQ(failure.Errno(), c.accessErrno != 0 ? c.accessErrno : c.groupsErrno);
    }
  }
  ::close(fd);
}

// What a folder gives the files made in it decides whether the copy asks the new file
// again: only a folder of the runner's with no ACL, none of the carried flags and no
// project id handed on gives nothing; a look that fails is that failure.
TEST(FileMetadata, NewFilesTakeNothingOnlyFromAPlainFolderOfTheRunner) {
  TempFolder dir;
  const int folder = ::open(dir.Folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    const char* label;
    uid_t owner;
    int acl;  // aclExtendedFd's result; -1 fails with aclErrno
    int aclErrno;
    int flags;  // FS_IOC_GETFLAGS; -1 fails with flagsErrno (FS_IOC_FSGETXATTR too)
    int flagsErrno;
    unsigned xflags;
    unsigned projid;
    std::optional<bool> nothing;  // nullopt: the look fails
  };
  static Case now;
  constexpr uid_t kRunner = 4321;
  const Case cases[] = {
      {"plain", kRunner, 0, 0, FS_EXTENT_FL, 0, 0, 0, true},
      {"another's", 4322, 0, 0, 0, 0, 0, 0, false},
      {"default ACL", kRunner, 1, 0, 0, 0, 0, 0, false},
      {"no ACLs on the file system", kRunner, -1, ENOTSUP, 0, 0, 0, 0, true},
      {"ACL look fails", kRunner, -1, EIO, 0, 0, 0, 0, std::nullopt},
      {"no dump", kRunner, 0, 0, FS_NODUMP_FL, 0, 0, 0, false},
      {"data journaling", kRunner, 0, 0, FS_JOURNAL_DATA_FL, 0, 0, 0, false},
      {"no inode flags", kRunner, 0, 0, -1, ENOTTY, 0, 0, true},
      {"flags look fails", kRunner, 0, 0, -1, EIO, 0, 0, std::nullopt},
      {"project handed on", kRunner, 0, 0, 0, 0, FS_XFLAG_PROJINHERIT, 42, false},
      {"project 0 handed on", kRunner, 0, 0, 0, 0, FS_XFLAG_PROJINHERIT, 0, true},
      {"project kept to itself", kRunner, 0, 0, 0, 0, 0, 42, true},
  };
  sys::ScopedSystemCalls restore;
  sys::Calls().geteuid = [] { return kRunner; };
  sys::Calls().fstat = [](int, struct stat* st) {
    *st = {};
    st->st_mode = S_IFDIR | 0755;
    st->st_uid = now.owner;
    return 0;
  };
  sys::Calls().aclExtendedFd = [](int) {
    errno = now.aclErrno;
    return now.acl;
  };
  sys::Calls().ioctl = [](int, unsigned long request, void* argument) {
    if (now.flags < 0) {
      errno = now.flagsErrno;
      return -1;
    }
    if (request == FS_IOC_GETFLAGS) {
      *static_cast<int*>(argument) = now.flags;
    } else {
      auto* got = static_cast<struct fsxattr*>(argument);
      *got = {};
      got->fsx_xflags = now.xflags;
      got->fsx_projid = now.projid;
    }
    return 0;
  };
  for (const Case& c : cases) {
    now = c;
    errno = 0;
    EXPECT_EQ(NewFilesTakeNothingFrom(folder), c.nothing) << c.label;
    if (!c.nothing) {
      EXPECT_EQ(errno, EIO) << c.label;
    }
  }
  ::close(folder);
}

// A new file that took nothing from its folder is not asked for flags or a project id
// the file read has none of; one the file read has is still set on it.
TEST(FileMetadata, CopyOntoAFileThatTookNothingSetsOnlyWhatTheFileHas) {
  TempFolder dir;
  static int toAsked = 0;
  static int read = 0;
  static unsigned readProject = 0;
  static int setFlags = -1;
  static unsigned setProject = 0;
  constexpr int kFrom = 1000;
  sys::ScopedSystemCalls restore;
  sys::Calls().geteuid = [] { return uid_t{0}; };
  sys::Calls().ioctl = [](int fd, unsigned long request, void* argument) {
    if (fd != kFrom) ++toAsked;
    if (request == FS_IOC_GETFLAGS) {
      *static_cast<int*>(argument) = fd == kFrom ? read : FS_EXTENT_FL;
    } else if (request == FS_IOC_SETFLAGS) {
      setFlags = *static_cast<int*>(argument);
    } else if (request == FS_IOC_FSGETXATTR) {
      *static_cast<struct fsxattr*>(argument) = {};
      static_cast<struct fsxattr*>(argument)->fsx_projid = fd == kFrom ? readProject : 0;
    } else {
      setProject = static_cast<struct fsxattr*>(argument)->fsx_projid;
    }
    return 0;
  };
  const struct {
    int flags;
    unsigned project;
    int asked;  // calls on the new file
    int setFlags;
    unsigned setProject;
  } cases[] = {
      {FS_EXTENT_FL, 0, 0, -1, 0},
      {FS_EXTENT_FL | FS_NODUMP_FL, 0, 2, FS_EXTENT_FL | FS_NODUMP_FL, 0},
      {FS_EXTENT_FL | FS_JOURNAL_DATA_FL, 0, 2, FS_EXTENT_FL | FS_JOURNAL_DATA_FL, 0},
      {FS_EXTENT_FL, 7, 2, -1, 7},
  };
  for (const auto& c : cases) {
    read = c.flags;
    readProject = c.project;
    toAsked = 0;
    setFlags = -1;
    setProject = 0;
    EXPECT_EQ(CopyInodeFlags(kFrom, 2000, MadeIn::kTookNothing), 0);
    EXPECT_EQ(toAsked, c.asked) << std::hex << c.flags << " project " << c.project;
    EXPECT_EQ(setFlags, c.setFlags) << std::hex << c.flags;
    EXPECT_EQ(setProject, c.setProject) << c.project;
  }
}

}  // namespace
}  // namespace ossel::platform
