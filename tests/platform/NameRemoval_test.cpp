// Taking a name away only while it leads to the file expected, also in a folder where
// another user renames entries between the look and the unlink.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/NameRemoval.h"
#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel::platform {
namespace {

using testsupport::TempFolder;

FileId IdOf(const TempFolder& dir, const char* leaf) {
  struct stat st {};
  EXPECT_EQ(::lstat(dir.Path(leaf).c_str(), &st), 0);
  return {st.st_dev, st.st_ino};
}

// The names of the folder, but "." and "..", in no order.
std::vector<std::string> Names(const TempFolder& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.Path("").c_str());
  while (struct dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// Where the folder makes its private folder, another user's file is exchanged with the
// one expected, as a user who may rename in the folder can do at any moment.
const char* swapFolder = nullptr;
int SwappingMkdirat(int folder, const char* name, mode_t mode) {
  if (swapFolder != nullptr) {
    (void)::renameat2(folder, "t$$$", folder, "other", RENAME_EXCHANGE);
  }
  return ::mkdirat(folder, name, mode);
}

// In a folder only the runner may change, the name goes when it leads to the file and
// stays when it does not. In a folder others may rename in (group-writable, or another
// user's), the same holds, also when the entry is swapped between the look and the
// unlink: what was swapped in stays, under its name, and no private folder is left.
TEST(NameRemoval, RemovesOnlyTheFileExpected) {
  struct Case {
    mode_t folderMode;
    bool swapped;  // the entry exchanged with another file after the look
    bool othersMayRename;
  };
  const Case cases[] = {
      {0755, false, false},  {0775, false, true}, {0777, false, true},
      {01777, false, false}, {0775, true, true},  {0777, true, true},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    ASSERT_EQ(::chmod(dir.Path("").c_str(), c.folderMode), 0);
    dir.Create("t$$$", "ours\n");
    dir.Create("other", "another user's\n");
    const FileId ours = IdOf(dir, "t$$$");
    UniqueFd folder(::open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder);
    EXPECT_EQ(OthersMayRename(folder.Get()), std::optional<bool>(c.othersMayRename))
        << "mode " << std::oct << c.folderMode;

    sys::ScopedSystemCalls restore;
    sys::Calls().mkdirat = SwappingMkdirat;
    swapFolder = c.swapped ? "yes" : nullptr;
    const Removal done = RemoveIfStill(folder.Get(), "t$$$", ours);
    swapFolder = nullptr;

    const std::string where =
        "mode " + std::to_string(c.folderMode) + (c.swapped ? ", swapped" : "");
    if (c.swapped) {
      EXPECT_EQ(done, Removal::kNotTheFile) << where;
      EXPECT_EQ(dir.Read("t$$$"), "another user's\n") << where;
      EXPECT_EQ(dir.Read("other"), "ours\n") << where;
      EXPECT_EQ(Names(dir), (std::vector<std::string>{"other", "t$$$"})) << where;
    } else {
      EXPECT_EQ(done, Removal::kRemoved) << where;
      EXPECT_EQ(Names(dir), (std::vector<std::string>{"other"})) << where;
    }
    // A name that leads to another file is never taken away.
    EXPECT_EQ(RemoveIfStill(folder.Get(), "other", ours),
              c.swapped ? Removal::kRemoved : Removal::kNotTheFile)
        << where;
  }
}

// A failed look is that failure, and the name stays; where no private folder can be made
// the name goes after a look, as in a folder only the runner may change.
TEST(NameRemoval, AFailedLookLeavesTheName) {
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.Path("").c_str(), 0775), 0);
  dir.Create("t$$$", "ours\n");
  const FileId ours = IdOf(dir, "t$$$");
  UniqueFd folder(::open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  sys::ScopedSystemCalls restore;
  sys::Calls().fstatat = [](int, const char*, struct stat*, int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(RemoveIfStill(folder.Get(), "t$$$", ours), Removal::kFailed);
  EXPECT_EQ(dir.Read("t$$$"), "ours\n");
  sys::Calls().fstatat = sys::DefaultCalls().fstatat;
  sys::Calls().mkdirat = [](int, const char*, mode_t) {
    errno = EMLINK;
    return -1;
  };
  EXPECT_EQ(RemoveIfStill(folder.Get(), "t$$$", ours), Removal::kRemoved);
  EXPECT_FALSE(dir.Exists("t$$$"));
}

// The folder's set-group-ID bit, which a folder made in it inherits, is no obstacle.
TEST(NameRemoval, RemovesInASetGroupIdFolder) {
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.Path("").c_str(), 02775), 0);
  dir.Create("t$$$", "ours\n");
  const FileId ours = IdOf(dir, "t$$$");
  UniqueFd folder(::open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(RemoveIfStill(folder.Get(), "t$$$", ours), Removal::kRemoved);
  EXPECT_TRUE(Names(dir).empty());
}

// A folder of the run is looked at once; a name the caller has just looked at is still
// moved aside first where others may rename, so a swap after that look is seen.
TEST(NameRemoval, AFolderOfTheRunIsLookedAtOnce) {
  TempFolder dir;
  ASSERT_EQ(::chmod(dir.Path("").c_str(), 0775), 0);
  dir.Create("t$$$", "ours\n");
  dir.Create("other", "another user's\n");
  const FileId ours = IdOf(dir, "t$$$");
  OpenFolder folder;
  folder.fd = UniqueFd(::open(dir.Path("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder.fd);
  EXPECT_EQ(OthersMayRename(folder), std::optional<bool>(true));
  ASSERT_EQ(::chmod(dir.Path("").c_str(), 0755), 0);
  EXPECT_EQ(OthersMayRename(folder), std::optional<bool>(true));

  sys::ScopedSystemCalls restore;
  sys::Calls().mkdirat = SwappingMkdirat;
  swapFolder = "yes";
  EXPECT_EQ(RemoveLookedAt(folder, "t$$$", ours), Removal::kNotTheFile);
  swapFolder = nullptr;
  EXPECT_EQ(dir.Read("t$$$"), "another user's\n");
  EXPECT_EQ(Names(dir), (std::vector<std::string>{"other", "t$$$"}));
}

}  // namespace
}  // namespace ossel::platform
