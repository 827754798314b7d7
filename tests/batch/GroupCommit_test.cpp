// The run's group commit on real files: outcomes that come late but in list order, names
// that lead to a file of the pending group, and failures in the middle of a group.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "platform/FileSystem.h"
#include "platform/IoFailure.h"

namespace ossel {
namespace {

using testsupport::ReplaceRule;
using testsupport::TempFolder;
using Events = std::vector<std::string>;

// Keeps the events as they come ("begin NAME", "replaced", "not-replaced", "missing NAME",
// "run-end") and the rows ("NAME:before>after") of the files that still hold them: an
// outcome is that of the earliest file begun without one.
class RawObserver final : public BatchObserver {
 public:
  Events events;
  std::vector<std::string> rows;

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view name, std::string_view) override {
    events.push_back("missing " + Leaf(name));
  }
  void OnFileBegin(std::string_view name) override {
    current_ = Leaf(name);
    firstRows_.push_back(rows.size());
    events.push_back("begin " + current_);
  }
  void OnChange(const ChangeRecord& record) override {
    rows.push_back(current_ + ":" + std::string(record.lineBefore) + ">" +
                   std::string(record.lineAfter));
  }
  void OnFileReplaced() override {
    firstRows_.pop_front();
    events.push_back("replaced");
  }
  void OnFileNotReplaced(std::string_view) override {
    const std::size_t first = firstRows_.front();
    firstRows_.pop_front();
    const std::size_t end = firstRows_.empty() ? rows.size() : firstRows_.front();
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first),
               rows.begin() + static_cast<std::ptrdiff_t>(end));
    for (std::size_t& later : firstRows_) later -= end - first;
    events.push_back("not-replaced");
  }
  void OnRunEnd() noexcept override { events.push_back("run-end"); }
  [[nodiscard]] bool HasChanges() const override { return !rows.empty(); }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}

 private:
  static std::string Leaf(std::string_view name) {
    return std::string(name.substr(name.rfind('/') + 1));
  }
  std::string current_;
  std::deque<std::size_t> firstRows_;
};

std::vector<std::string> Paths(const TempFolder& folder, const std::vector<std::string>& leaves) {
  std::vector<std::string> paths;
  for (const std::string& leaf : leaves) paths.push_back(folder.Path(leaf));
  return paths;
}

// Files of one group have their outcomes when the group commits, after the later files
// began, in list order; a missing name waits for the outcomes before it.
TEST(GroupCommit, OutcomesComeLateInListOrder) {
  TempFolder folder;
  for (const char* leaf : {"1.html", "2.html", "3.html", "4.html"}) folder.Create(leaf, "a\n");
  RawObserver observer;
  RunBatch(Paths(folder, {"1.html", "2.html", "gone.html", "3.html", "4.html"}),
           ReplaceRule("a", "ab"), observer);
  EXPECT_EQ(observer.events,
            (Events{"begin 1.html", "begin 2.html", "replaced", "replaced", "missing gone.html",
                    "begin 3.html", "begin 4.html", "replaced", "replaced", "run-end"}));
  for (const char* leaf : {"1.html", "2.html", "3.html", "4.html"}) {
    EXPECT_EQ(folder.Read(leaf), "ab\r\n") << leaf;
  }
  EXPECT_EQ(folder.Entries(), (std::vector<std::string>{"1.html", "2.html", "3.html", "4.html"}));
}

// A name that leads to a file of the pending group sees what the files before it made of
// it, as in a run that puts each file in place before the next: the same name twice,
// another name of it, a symbolic link to it, the temporary name of a file of the group
// (gone once that file is in place), and a file whose temporary name is a file of the
// group (which the run then empties and uses as its temporary file).
TEST(GroupCommit, NamesOfAFileOfTheGroupSeeItsNewText) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::pair<std::string, std::string>> files;  // leaf, text afterwards
    std::vector<std::string> rows;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"the same name twice",
       {"x.html", "x.html"},
       {{"x.html", "abb\r\n"}},
       {"x.html:a>ab", "x.html:ab>abb"},
       {"x.html", "y.html"}},
      {"another name of the same file",
       {"x.html", "sub/../x.html"},
       {{"x.html", "abb\r\n"}},
       {"x.html:a>ab", "x.html:ab>abb"},
       {"sub", "x.html", "y.html"}},
      {"a symbolic link to a file of the group",
       {"y.html", "x.html", "link.html"},
       {{"x.html", "abb\r\n"}, {"link.html", "abb\r\n"}, {"y.html", "ab\r\n"}},
       {"y.html:a>ab", "x.html:a>ab", "link.html:ab>abb"},
       {"link.html", "sub", "x.html", "y.html"}},
      {"the temporary name of a file of the group",
       {"x.html", "x.html$$$", "y.html"},
       {{"x.html", "ab\r\n"}, {"y.html", "ab\r\n"}},
       {"x.html:a>ab", "y.html:a>ab"},
       {"x.html", "y.html"}},
      {"a file whose temporary name is a file of the group",
       {"y.html$$$", "y.html"},
       {{"y.html", "ab\r\n"}},
       {"y.html$$$:c a>c ab", "y.html:a>ab"},
       {"x.html", "y.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    folder.Create("x.html", "a\n");
    folder.Create("y.html", "a\n");
    if (std::string(c.what).find("symbolic") != std::string::npos) {
      ASSERT_EQ(::symlink("x.html", folder.Path("link.html").c_str()), 0);
    }
    if (std::string(c.what).find("whose temporary") != std::string::npos) {
      folder.Create("y.html$$$", "c a\n");
    }
    ASSERT_EQ(::mkdir(folder.Path("sub").c_str(), 0755), 0);
    RawObserver observer;
    RunBatch(Paths(folder, c.names), ReplaceRule("a", "ab"), observer);
    for (const auto& [leaf, text] : c.files) EXPECT_EQ(folder.Read(leaf), text) << leaf;
    EXPECT_EQ(observer.rows, c.rows);
    std::vector<std::string> entries = c.entries;
    if (std::find(entries.begin(), entries.end(), "sub") == entries.end()) {
      entries.push_back("sub");
      std::sort(entries.begin(), entries.end());
    }
    EXPECT_EQ(folder.Entries(), entries);
  }
}

// System calls that fail for the temporary file of one name only.
std::string failingLeaf;
int failingErrno = 0;
bool IsFailing(int fd) {
  char link[64];
  char target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  const std::string path(target, static_cast<std::size_t>(n));
  return path.size() >= failingLeaf.size() &&
         path.compare(path.size() - failingLeaf.size(), failingLeaf.size(), failingLeaf) == 0;
}
int FailingFsync(int fd) {
  if (IsFailing(fd)) {
    errno = failingErrno;
    return -1;
  }
  return ::fsync(fd);
}
ssize_t FailingWrite(int fd, const void* data, std::size_t size) {
  if (IsFailing(fd)) {
    errno = failingErrno;
    return -1;
  }
  return ::write(fd, data, size);
}
int FailingFolderFsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = failingErrno;
    return -1;
  }
  return ::fsync(fd);
}
int FailingOpenat(int folder, const char* name, int flags, mode_t mode) {
  if (failingLeaf == name && (flags & O_CREAT) != 0) {
    errno = failingErrno;
    return -1;
  }
  return ::openat(folder, name, flags, mode);
}
int FailingRenameat(int oldFolder, const char* oldName, int newFolder, const char* newName) {
  if (failingLeaf == oldName) {
    errno = failingErrno;
    return -1;
  }
  return ::renameat(oldFolder, oldName, newFolder, newName);
}
int FailingRenameat2(int oldFolder, const char* oldName, int newFolder, const char* newName,
                     unsigned int flags) {
  if (failingLeaf == oldName) {
    errno = failingErrno;
    return -1;
  }
  return ::renameat2(oldFolder, oldName, newFolder, newName, flags);
}

class GroupFailure : public ::testing::Test {
 protected:
  void TearDown() override { platform::sys::Calls() = platform::sys::DefaultCalls(); }
};

// A failure in the middle of a group: the files before the failing one are put in place
// and announced; the failing file and the rest stay as they were, with no temporary file
// left. A file's data that cannot be made durable, or written, stops the run; a rename
// that fails, or a temporary file that cannot be made for a cause of that file alone,
// leaves that file alone and the run goes on. A folder that cannot be made durable
// leaves its files' new texts in place but unconfirmed: none of them is told replaced.
TEST_F(GroupFailure, FilesBeforeTheFailureAreCommitted) {
  struct Case {
    const char* what;
    void (*inject)();
    int code;            // the IoFailure's code; 0: the run ends normally
    const char* states;  // a, b, c, d, e: 'n' new, 'o' old
    Events events;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {"fsync of c fails",
       [] { platform::sys::Calls().fsync = FailingFsync; },
       1117,
       "nnooo",
       {"begin a.html", "begin b.html", "begin c.html", "begin d.html", "begin e.html", "replaced",
        "replaced", "run-end"},
       {"a.html:a>ab", "b.html:a>ab", "c.html:a>ab", "d.html:a>ab", "e.html:a>ab"}},
      {"writing c fails",
       [] { platform::sys::Calls().write = FailingWrite; },
       1117,
       "nnooo",
       {"begin a.html", "begin b.html", "begin c.html", "replaced", "replaced", "run-end"},
       {"a.html:a>ab", "b.html:a>ab", "c.html:a>ab"}},
      {"creating c's temporary file is refused",
       [] {
         failingErrno = EACCES;
         platform::sys::Calls().openat = FailingOpenat;
       },
       0,
       "nnonn",
       {"begin a.html", "begin b.html", "begin c.html", "replaced", "replaced", "not-replaced",
        "begin d.html", "begin e.html", "replaced", "replaced", "run-end"},
       {"a.html:a>ab", "b.html:a>ab", "d.html:a>ab", "e.html:a>ab"}},
      {"fsync of the folder fails",
       [] { platform::sys::Calls().fsync = FailingFolderFsync; },
       1117,
       "nnnnn",
       {"begin a.html", "begin b.html", "begin c.html", "begin d.html", "begin e.html",
        "not-replaced", "not-replaced", "not-replaced", "not-replaced", "not-replaced", "run-end"},
       {}},
      {"renaming c fails",
       [] {
         platform::sys::Calls().renameat = FailingRenameat;
         platform::sys::Calls().renameat2 = FailingRenameat2;
       },
       0,
       "nnonn",
       {"begin a.html", "begin b.html", "begin c.html", "begin d.html", "begin e.html", "replaced",
        "replaced", "not-replaced", "replaced", "replaced", "run-end"},
       {"a.html:a>ab", "b.html:a>ab", "d.html:a>ab", "e.html:a>ab"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const std::vector<std::string> leaves = {"a.html", "b.html", "c.html", "d.html", "e.html"};
    for (const std::string& leaf : leaves) folder.Create(leaf, "a\n");
    failingLeaf = "c.html$$$";
    failingErrno = EIO;
    c.inject();
    RawObserver observer;
    int code = 0;
    try {
      RunBatch(Paths(folder, leaves), ReplaceRule("a", "ab"), observer);
    } catch (const platform::IoFailure& failure) {
      code = failure.Code();
    }
    platform::sys::Calls() = platform::sys::DefaultCalls();
    EXPECT_EQ(code, c.code);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      EXPECT_EQ(folder.Read(leaves[i]), c.states[i] == 'n' ? "ab\r\n" : "a\n") << leaves[i];
    }
    EXPECT_EQ(folder.Entries(), leaves);
    EXPECT_EQ(observer.events, c.events);
    EXPECT_EQ(observer.rows, c.rows);
  }
}

int FailingLinkat(int oldFolder, const char* oldName, int newFolder, const char* newName,
                  int flags) {
  if (failingLeaf == oldName) {
    errno = failingErrno;
    return -1;
  }
  return ::linkat(oldFolder, oldName, newFolder, newName, flags);
}

// Backups in a group: each made at its file's commit, just before its rename; a backup
// that fails leaves its file as it was and the others go on; a listed name that a
// backup of a file of the group is to take sees that backup, as in a run that puts
// each file in place before the next.
TEST_F(GroupFailure, BackupsAreMadeAtTheCommit) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    const char* failingLink;  // the file whose backup link fails, or ""
    std::vector<std::pair<std::string, std::string>> files;  // leaf, text afterwards
    Events events;
    std::vector<std::string> entries;
  };
  const Case cases[] = {
      {"the backup of b fails",
       {"a.html", "b.html", "c.html"},
       "b.html",
       {{"a.html", "ab\r\n"},
        {"a.html.bak", "a\n"},
        {"b.html", "a\n"},
        {"c.html", "ab\r\n"},
        {"c.html.bak", "a\n"}},
       {"begin a.html", "begin b.html", "begin c.html", "replaced", "not-replaced", "replaced",
        "run-end"},
       {"a.html", "a.html.bak", "b.html", "c.html", "c.html.bak"}},
      {"a name that the backup of a file before it takes",
       {"a.html", "a.html.bak"},
       "",
       {{"a.html", "ab\r\n"}, {"a.html.bak", "ab\r\n"}, {"a.html.bak.bak", "a\n"}},
       {"begin a.html", "replaced", "begin a.html.bak", "replaced", "run-end"},
       {"a.html", "a.html.bak", "a.html.bak.bak", "b.html", "c.html"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    for (const char* leaf : {"a.html", "b.html", "c.html"}) folder.Create(leaf, "a\n");
    folder.Create("a.html.bak", "older\n");
    failingLeaf = c.failingLink;
    failingErrno = EIO;
    platform::sys::Calls().linkat = FailingLinkat;
    RunOptions options;
    options.backupSuffix = ".bak";
    RawObserver observer;
    RunBatch(Paths(folder, c.names), ReplaceRule("a", "ab"), observer, options);
    platform::sys::Calls() = platform::sys::DefaultCalls();
    for (const auto& [leaf, text] : c.files) EXPECT_EQ(folder.Read(leaf), text) << leaf;
    EXPECT_EQ(observer.events, c.events);
    EXPECT_EQ(folder.Entries(), c.entries);
  }
}

// The fsyncs of a file's data met so far at once, at most; each waits a while for another
// to come beside it.
std::atomic<int> syncing{0};
std::atomic<int> mostSyncing{0};
int MeetingFsync(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return ::fsync(fd);
  const int now = syncing.fetch_add(1) + 1;
  for (int most = mostSyncing.load();
       now > most && !mostSyncing.compare_exchange_weak(most, now);) {
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (syncing.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  const int result = ::fsync(fd);
  syncing.fetch_sub(1);
  return result;
}

// A group's files are made durable side by side on the run's threads, at most as many at
// once as it has; with one thread, one after the other.
TEST_F(GroupFailure, TheFsyncsOfAGroupGoOnSideBySide) {
  struct Case {
    std::size_t threads;
    int mostAtLeast, mostAtMost;
  };
  const Case cases[] = {{1, 1, 1}, {4, 2, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads");
    TempFolder folder;
    std::vector<std::string> leaves;
    for (const char* leaf : {"a.html", "b.html", "c.html", "d.html"}) {
      folder.Create(leaf, "a\n");
      leaves.push_back(leaf);
    }
    mostSyncing = 0;
    platform::sys::Calls().fsync = MeetingFsync;
    RunOptions options;
    options.threads = c.threads;
    RawObserver observer;
    RunBatch(Paths(folder, leaves), ReplaceRule("a", "ab"), observer, options);
    platform::sys::Calls() = platform::sys::DefaultCalls();
    for (const std::string& leaf : leaves) EXPECT_EQ(folder.Read(leaf), "ab\r\n") << leaf;
    EXPECT_GE(mostSyncing.load(), c.mostAtLeast);
    EXPECT_LE(mostSyncing.load(), c.mostAtMost);
  }
}

// The stop signals blocked in a thread (its SigBlk in /proc), as the bits of SIGINT and
// SIGTERM; -1 when the thread cannot be read.
int StopSignalsBlockedIn(const std::string& task) {
  std::ifstream status("/proc/self/task/" + task + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigBlk:", 0) != 0) continue;
    const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
    const auto bit = [&](int signal) { return (mask >> (signal - 1)) & 1u; };
    return static_cast<int>(bit(SIGINT) + bit(SIGTERM));
  }
  return -1;
}

// Looks at every thread of the process while the run tells of a change.
class ThreadLook final : public BatchObserver {
 public:
  int threads = 0;
  int withStopSignals = 0;  // threads other than the run's that may take a stop signal
  int runsOwn = -1;         // the stop signals the run's thread blocks

  void OnEmptyField(std::string_view) override {}
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view, std::string_view) override {}
  void OnFileBegin(std::string_view) override {}
  void OnChange(const ChangeRecord&) override {
    if (threads != 0) return;
    const std::string self = std::to_string(::syscall(SYS_gettid));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const std::string tid = task.path().filename();
      ++threads;
      const int blocked = StopSignalsBlockedIn(tid);
      if (tid == self) {
        runsOwn = blocked;
      } else if (blocked != 2) {
        ++withStopSignals;
      }
    }
  }
  void OnFileReplaced() override {}
  void OnFileNotReplaced(std::string_view) override {}
  void OnRunEnd() noexcept override {}
  [[nodiscard]] bool HasChanges() const override { return threads != 0; }
  void OnNoChanges(std::string_view) override {}
  void OnReport() override {}
};

// The run's worker threads block the stop signals; the run's own thread takes them.
TEST(RunThreadsOfARun, StopSignalsBlockedInEveryThreadButTheRunsOwn) {
  TempFolder folder;
  folder.Create("a.html", "a\n");
  RunOptions options;
  options.threads = 3;
  ThreadLook look;
  RunBatch(Paths(folder, {"a.html"}), ReplaceRule("a", "ab"), look, options);
  EXPECT_GE(look.threads, 4);  // the run's and its three
  EXPECT_EQ(look.withStopSignals, 0);
  EXPECT_EQ(look.runsOwn, 0);
}

}  // namespace
}  // namespace ossel
