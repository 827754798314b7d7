// The backup of a file's old text, kept by the run just before the new text takes its place.
#include <acl/libacl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "platform/SystemCalls.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

// Keeps the outcome of each file.
class Outcomes final : public BatchObserver {
 public:
  std::vector<std::string> events;

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override { events.push_back("missing"); }
  void OnFileBegin(std::string_view) override {}
  void OnChange(const ChangeRecord&) override {}
  void OnFileReplaced() override { events.push_back("replaced"); }
  void OnFileNotReplaced(std::string_view message) override {
    events.push_back("not replaced: " + std::string(message));
  }
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return false; }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}
};

// The link to the backup name fails with this errno (0: it is made).
int linkError = 0;
int FailingLink(int, const char*, int, const char*, int) {
  errno = linkError;
  return -1;
}

// Each way the old text is kept, or cannot be: as a hard link, as a copy where the system
// allows no link, over an older backup, and not at all (the file is then left as it was).
TEST(BackupTest, OldTextIsKeptBesideTheNewOne) {
  enum class Kept { kLink, kCopy, kNothing };
  struct Case {
    const char* what;
    int linkError;
    bool olderBackup;
    bool folderAtBackup;
    Kept kept;
  };
  const Case cases[] = {
      {"a hard link", 0, false, false, Kept::kLink},
      {"a hard link over an older backup", 0, true, false, Kept::kLink},
      {"a copy where links are not allowed (EPERM)", EPERM, true, false, Kept::kCopy},
      {"a copy where the file has too many links (EMLINK)", EMLINK, false, false, Kept::kCopy},
      {"nothing: the link fails otherwise (ENOSPC)", ENOSPC, true, false, Kept::kNothing},
      {"nothing: a folder holds the backup name", 0, false, true, Kept::kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.Create("a.html", "abc\n", 0640);
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, folder.Path("a.html").c_str(), times, 0), 0);
    const ino_t oldInode = folder.Stat("a.html").st_ino;
    if (c.olderBackup) folder.Create("a.html.bak", "older\n");
    if (c.folderAtBackup) {
      ASSERT_EQ(mkdir(folder.Path("a.html.bak").c_str(), 0755), 0);
    }

    const RewriteSettings settings = testsupport::ReplaceRule("b", "B");
    RunOptions options;
    options.backupSuffix = ".bak";
    Outcomes outcomes;
    {
      platform::sys::ScopedSystemCalls restore;
      if (c.linkError != 0) {
        linkError = c.linkError;
        platform::sys::Calls().linkat = FailingLink;
      }
      RunBatch(std::vector<std::string>{folder.Path("a.html")}, settings, outcomes, options);
    }

    ASSERT_EQ(outcomes.events.size(), 1u);
    if (c.kept == Kept::kNothing) {
      EXPECT_NE(outcomes.events[0].find("not replaced"), std::string::npos) << outcomes.events[0];
      EXPECT_EQ(folder.Read("a.html"), "abc\n");
      EXPECT_EQ(folder.Stat("a.html").st_ino, oldInode);
      if (c.olderBackup) {
        EXPECT_EQ(folder.Read("a.html.bak"), "older\n");
      }
      if (c.folderAtBackup) {
        EXPECT_TRUE(S_ISDIR(folder.Stat("a.html.bak").st_mode));
      }
      EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.html", "a.html.bak"}));
      continue;
    }
    EXPECT_EQ(outcomes.events[0], "replaced");
    EXPECT_EQ(folder.Read("a.html"), "aBc\r\n");
    EXPECT_EQ(folder.Read("a.html.bak"), "abc\n");
    const struct stat backup = folder.Stat("a.html.bak");
    EXPECT_EQ(backup.st_mode & 07777, 0640u);
    EXPECT_EQ(backup.st_mtim.tv_sec, 1000000000);
    if (c.kept == Kept::kLink) {
      EXPECT_EQ(backup.st_ino, oldInode);
    } else {
      EXPECT_NE(backup.st_ino, oldInode);
      EXPECT_NE(backup.st_ino, folder.Stat("a.html").st_ino);
    }
    EXPECT_EQ(backup.st_nlink, 1u);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"a.html", "a.html.bak"}));
  }
}

// The name of an earlier, unfinished backup's stage may be anyone's file: the backup never
// removes or writes it, and leaves no stage of its own behind, whether it links or copies.
TEST(BackupTest, NoNameTheRunDidNotMakeIsRemovedOrWritten) {
  for (const int error : {0, EPERM}) {
    SCOPED_TRACE(error == 0 ? "a hard link" : "a copy");
    TempFolder folder;
    folder.Create("a.html", "abc\n");
    folder.Create("user.txt", "the user's own\n");
    ASSERT_EQ(link(folder.Path("user.txt").c_str(), folder.Path("a.html$$$backup").c_str()), 0);
    RunOptions options;
    options.backupSuffix = ".bak";
    Outcomes outcomes;
    {
      platform::sys::ScopedSystemCalls restore;
      if (error != 0) {
        linkError = error;
        platform::sys::Calls().linkat = FailingLink;
      }
      RunBatch(std::vector<std::string>{folder.Path("a.html")}, testsupport::ReplaceRule("b", "B"),
               outcomes, options);
    }
    EXPECT_EQ(outcomes.events, std::vector<std::string>{"replaced"});
    EXPECT_EQ(folder.Read("a.html$$$backup"), "the user's own\n");
    EXPECT_EQ(folder.Stat("a.html$$$backup").st_nlink, 2u);
    EXPECT_EQ(folder.Read("a.html.bak"), "abc\n");
    EXPECT_EQ(folder.Entries(),
              (std::vector<std::string>{"a.html", "a.html$$$backup", "a.html.bak", "user.txt"}));
  }
}

// A copy gets the file's ACL and extended attributes as the new text does, so that it
// gives nobody access the file does not: here the group is denied, and a named user may
// read through the mask.
TEST(BackupTest, CopyKeepsTheAclAndAttributes) {
  TempFolder folder;
  folder.Create("a.html", "abc\n", 0640);
  const std::string name = folder.Path("a.html");
  acl_t acl = acl_from_text("u::rw-,u:4321:r--,g::---,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  const bool aclSet = acl_set_file(name.c_str(), ACL_TYPE_ACCESS, acl) == 0;
  acl_free(acl);
  if (!aclSet || setxattr(name.c_str(), "user.note", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "the test folder has no ACLs or user attributes";
  }
  const auto aclText = [](const std::string& path) {
    acl_t got = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    char* text = got != nullptr ? acl_to_any_text(got, nullptr, ',', 0) : nullptr;
    std::string result = text != nullptr ? text : "(none)";
    acl_free(text);
    acl_free(got);
    return result;
  };
  const std::string before = aclText(name);

  RunOptions options;
  options.backupSuffix = ".bak";
  Outcomes outcomes;
  {
    platform::sys::ScopedSystemCalls restore;
    linkError = EXDEV;
    platform::sys::Calls().linkat = FailingLink;
    RunBatch(std::vector<std::string>{name}, testsupport::ReplaceRule("b", "B"), outcomes, options);
  }
  ASSERT_EQ(outcomes.events, std::vector<std::string>{"replaced"});
  const std::string backup = folder.Path("a.html.bak");
  EXPECT_EQ(folder.Read("a.html.bak"), "abc\n");
  EXPECT_EQ(aclText(backup), before);
  EXPECT_EQ(folder.Stat("a.html.bak").st_mode & 07777, 0640u);
  char note[16] = {};
  EXPECT_EQ(getxattr(backup.c_str(), "user.note", note, sizeof note), 4);
  EXPECT_STREQ(note, "kept");
}

}  // namespace
}  // namespace ossel
