// The folder walk, and a run over the files it found when the tree changes under it.
#include "batch/FolderWalk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

using testsupport::TempFolder;

// The names a walk of `folder` lists, and its problems as "NAME: CODE".
struct Walked {
  std::vector<ListedFile> files;
  std::vector<std::string> problems;
  [[nodiscard]] std::vector<std::string> Names(const std::string& prefix) const {
    std::vector<std::string> names;
    for (const ListedFile& file : files) names.push_back(file.name.substr(prefix.size()));
    return names;
  }
};
Walked Walk(const std::string& folder, std::size_t keepOpen = DefaultKeptFolders()) {
  Walked walked;
  const std::vector<std::string> includes(std::begin(kDefaultWalkIncludes),
                                          std::end(kDefaultWalkIncludes));
  WalkFolder(
      folder, includes, walked.files,
      [&](const WalkProblem& problem) {
        walked.problems.push_back(problem.name + ": " + std::to_string(problem.code));
      },
      keepOpen);
  return walked;
}

// Each file's outcome, in list order: "replaced NAME", "missing NAME", "not-replaced".
class Outcomes : public BatchObserver {
 public:
  std::vector<std::string> events;
  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view name, std::string_view) override {
    events.push_back("missing " + std::string(name));
  }
  void OnFileBegin(std::string_view name) override { begun_.push_back(std::string(name)); }
  void OnChange(const ChangeRecord&) override { changed_ = true; }
  void OnFileReplaced() override { events.push_back("replaced " + Next()); }
  void OnFileNotReplaced(std::string_view) override { events.push_back("not-replaced " + Next()); }
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return changed_; }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}

 private:
  std::string Next() { return begun_.at(settled_++); }
  std::vector<std::string> begun_;
  std::size_t settled_ = 0;
  bool changed_ = false;
};

void MakeFolder(const TempFolder& dir, const std::string& leaf) {
  ASSERT_EQ(::mkdir(dir.Path(leaf).c_str(), 0755), 0) << leaf;
}

TEST(FolderWalk, TakesPagesOfTheTreeInNameOrder) {
  TempFolder dir;
  MakeFolder(dir, "site");
  MakeFolder(dir, "site/b");
  MakeFolder(dir, "site/b/deeper");
  MakeFolder(dir, "outside");
  for (const char* leaf :
       {"site/index.html", "site/A.HTM", "site/notes.txt", "site/page.html~", "site/b/x.Html",
        "site/b/deeper/y.htm", "site/c.htm", "outside/o.html"}) {
    dir.Create(leaf, "foo\n");
  }
  ASSERT_EQ(::symlink(dir.Path("outside").c_str(), dir.Path("site/a-link").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("outside/o.html").c_str(), dir.Path("site/l.html").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Path("site/fifo.html").c_str(), 0644), 0);
  // The folder named may itself be a link.
  ASSERT_EQ(::symlink(dir.Path("site").c_str(), dir.Path("named").c_str()), 0);
  for (const char* named : {"site", "named"}) {
    SCOPED_TRACE(named);
    const Walked walked = Walk(dir.Path(named));
    const std::vector<std::string> expected = {"/A.HTM", "/b/deeper/y.htm", "/b/x.Html", "/c.htm",
                                               "/index.html"};
    EXPECT_EQ(walked.Names(dir.Path(named)), expected);
    EXPECT_TRUE(walked.problems.empty());
  }
}

TEST(FolderWalk, TellsWhatItCannotWalk) {
  TempFolder dir;
  dir.Create("page.html", "foo\n");
  for (const auto& [leaf, code] : {std::pair{"missing", platform::kErrorFileNotFound},
                                   {"page.html", platform::kErrorPathNotFound}}) {
    const Walked walked = Walk(dir.Path(leaf));
    EXPECT_TRUE(walked.files.empty()) << leaf;
    EXPECT_EQ(walked.problems,
              std::vector<std::string>{dir.Path(leaf) + ": " + std::to_string(code)});
  }
}

// After the walk, the user who owns site/sub swaps it for a link to a folder elsewhere with
// a page of the same name, or the page for a link to that page: the run rewrites nothing
// outside the tree, whether the walk kept the folder open or has to open it again (a folder
// that is no longer the one walked is that file's refusal, and the run goes on).
TEST(FolderWalk, RunNeverFollowsWhatIsSwappedInAfterTheWalk) {
  enum class Swap { kFolderForLink, kFolderForAnother, kPageForLink };
  struct Case {
    const char* label;
    Swap swap;
    std::size_t keepOpen;
    const char* event;      // the outcome of sub/index.html
    const char* movedText;  // the page the walk found, where it was moved, afterwards
  };
  const Case cases[] = {
      {"folder for a link, kept open", Swap::kFolderForLink, 16, "replaced", "bar\r\n"},
      {"folder for a link, opened again", Swap::kFolderForLink, 0, "not-replaced", "foo\n"},
      {"folder for another, opened again", Swap::kFolderForAnother, 0, "not-replaced", "foo\n"},
      {"page for a link", Swap::kPageForLink, 16, "missing", "foo\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempFolder dir;
    MakeFolder(dir, "site");
    MakeFolder(dir, "site/sub");
    MakeFolder(dir, "secret");
    dir.Create("site/sub/index.html", "foo\n");
    dir.Create("secret/index.html", "foo\n", 0600);
    const Walked walked = Walk(dir.Path("site"), c.keepOpen);
    ASSERT_EQ(walked.files.size(), 1u);
    std::string moved = "site/sub.old/index.html";
    std::string secret = "secret/index.html";
    switch (c.swap) {
      case Swap::kFolderForLink:
        ASSERT_EQ(::rename(dir.Path("site/sub").c_str(), dir.Path("site/sub.old").c_str()), 0);
        ASSERT_EQ(::symlink(dir.Path("secret").c_str(), dir.Path("site/sub").c_str()), 0);
        break;
      case Swap::kFolderForAnother:
        ASSERT_EQ(::rename(dir.Path("site/sub").c_str(), dir.Path("site/sub.old").c_str()), 0);
        ASSERT_EQ(::rename(dir.Path("secret").c_str(), dir.Path("site/sub").c_str()), 0);
        secret = "site/sub/index.html";
        break;
      case Swap::kPageForLink:
        moved = "site/sub/moved.html";
        ASSERT_EQ(::rename(dir.Path("site/sub/index.html").c_str(), dir.Path(moved).c_str()), 0);
        ASSERT_EQ(::symlink(dir.Path(secret).c_str(), dir.Path("site/sub/index.html").c_str()), 0);
        break;
    }
    Outcomes outcomes;
    std::string event;
    try {
      RunBatch(walked.files, testsupport::ReplaceRule("foo", "bar"), outcomes);
      ASSERT_EQ(outcomes.events.size(), 1u);
      event = outcomes.events[0].substr(0, outcomes.events[0].find(' '));
    } catch (const platform::IoFailure&) {
      event = "failed";
    }
    EXPECT_EQ(event, c.event);
    EXPECT_EQ(dir.Read(secret), "foo\n");
    EXPECT_EQ(dir.Stat(secret).st_mode & 07777, 0600u);
    EXPECT_EQ(dir.Read(moved), c.movedText);
  }
}

}  // namespace
}  // namespace ossel
