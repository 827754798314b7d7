// What a new file takes from its folder at its making (entries of the folder's default
// ACL, inherited inode flags) never outlives the replacement: the file replaced ends with
// exactly the access and flags of the file read. Each case is a folder made for it, with
// what it gives, and a file in it with what it holds.
#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "TestSupport.h"
#include "platform/FileSystem.h"
#include "platform/InputFile.h"
#include "platform/SystemCalls.h"
#include "platform/TempFile.h"

namespace ossel::platform {
namespace {

using testsupport::TempFolder;

// The ACL of `path` of `type` as text, "" when it has none beyond its mode.
std::string AclText(const std::string& path, acl_type_t type) {
  acl_t acl = ::acl_get_file(path.c_str(), type);
  if (acl == nullptr) return "";
  std::string text;
  if (type == ACL_TYPE_DEFAULT ? ::acl_entries(acl) > 0 : ::acl_equiv_mode(acl, nullptr) != 0) {
    char* got = ::acl_to_any_text(acl, nullptr, ',', 0);
    if (got != nullptr) text = got;
    ::acl_free(got);
  }
  ::acl_free(acl);
  return text;
}

bool SetAcl(const std::string& path, acl_type_t type, const char* text) {
  acl_t acl = ::acl_from_text(text);
  if (acl == nullptr) return false;
  const bool set = ::acl_set_file(path.c_str(), type, acl) == 0;
  ::acl_free(acl);
  return set;
}

// The inode flags of `path`, -1 where it has none.
int FlagsOf(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool got = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return got ? flags : -1;
}

bool AddFlags(const std::string& path, int add) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  bool set = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags |= add;
  set = set && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  if (fd >= 0) ::close(fd);
  return set;
}

int removals = 0;
int CountedRemoval(int fd, const char* name) {
  ++removals;
  return ::fremovexattr(fd, name);
}

TEST(NewFileAccess, WhatTheFolderGaveTheNewFileIsUndone) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder another owner";
  TempFolder dir;
  dir.Create("probe", "x");
  if (!SetAcl(dir.Path("probe"), ACL_TYPE_ACCESS, "u::rw-,u:4321:r--,g::---,m::r--,o::---")) {
    GTEST_SKIP() << "the test folder's file system has no ACLs";
  }
  const bool flags = AddFlags(dir.Path("probe"), FS_NODUMP_FL);
  struct Case {
    const char* label;
    const char* folderDefault;  // the folder's default ACL, or nullptr
    int folderFlags;
    uid_t folderOwner;
    const char* fileAcl;  // the file's access ACL, or nullptr
    int fileFlags;
    int removals;  // of an ACL the new file took
  };
  const Case cases[] = {
      {"plain folder, plain file", nullptr, 0, 0, nullptr, 0, 0},
      {"default ACL, plain file", "u::rwx,u:4321:rwx,g::r-x,m::rwx,o::---", 0, 0, nullptr, 0, 1},
      {"default ACL, file with its own", "u::rwx,u:4321:rwx,g::r-x,m::rwx,o::---", 0, 0,
       "u::rw-,u:4322:r--,g::r--,m::r--,o::---", 0, 0},
      {"folder of another user", nullptr, 0, 4321, nullptr, 0, 1},
      {"no-dump folder, plain file", nullptr, FS_NODUMP_FL, 0, nullptr, 0, 1},
      {"plain folder, no-dump file", nullptr, 0, 0, nullptr, FS_NODUMP_FL, 0},
  };
  sys::ScopedSystemCalls restore;
  sys::Calls().fremovexattr = CountedRemoval;
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (!flags && (c.folderFlags | c.fileFlags) != 0) continue;
    const std::string folder = dir.Path("case" + std::to_string(made++));
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const std::string name = folder + "/page.htm";
    {
      std::FILE* out = std::fopen(name.c_str(), "w");
      ASSERT_NE(out, nullptr);
      std::fputs("old\n", out);
      std::fclose(out);
    }
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    if (c.fileAcl != nullptr) {
      ASSERT_TRUE(SetAcl(name, ACL_TYPE_ACCESS, c.fileAcl));
    }
    if (c.fileFlags != 0) {
      ASSERT_TRUE(AddFlags(name, c.fileFlags));
    }
    if (c.folderDefault != nullptr) {
      ASSERT_TRUE(SetAcl(folder, ACL_TYPE_DEFAULT, c.folderDefault));
    }
    if (c.folderFlags != 0) {
      ASSERT_TRUE(AddFlags(folder, c.folderFlags));
    }
    if (c.folderOwner != 0) {
      ASSERT_EQ(::chown(folder.c_str(), c.folderOwner, 0), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(name.c_str(), &before), 0);
    const std::string aclBefore = AclText(name, ACL_TYPE_ACCESS);
    const int flagsBefore = FlagsOf(name);

    removals = 0;
    {
      FileLocation location(name);
      InputFile input(location);
      TempFile temp(location);
      temp.WriteLine("new");
      const ReplaceOutcome outcome = temp.Commit(input);
      ASSERT_TRUE(outcome.Replaced()) << static_cast<int>(outcome.step) << " " << outcome.code;
    }
    struct stat after {};
    ASSERT_EQ(::stat(name.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(AclText(name, ACL_TYPE_ACCESS), aclBefore);
    if (flags) {
      EXPECT_EQ(FlagsOf(name) & FS_NODUMP_FL, flagsBefore & FS_NODUMP_FL);
    }
    EXPECT_EQ(removals, c.removals);
  }
}

}  // namespace
}  // namespace ossel::platform
