// Files rewritten ahead of their turn on worker threads: a run with workers must tell its
// observer exactly what the same run tells one file after the other, event for event, and
// leave the same files behind.
#include "batch/FilesAhead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "batch/BatchRun.h"
#include "batch/FolderWalk.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"
#include "platform/UniqueFd.h"

namespace ossel {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

// Every call of the run, in order, as a line of text with everything it was given, the
// folder's path left out; answers the `stopAt`-th question whether to stop (from 1; 0:
// none) with yes. Every call must come on the thread that made the observer.
class EventLog final : public BatchObserver {
 public:
  EventLog(std::string folder, std::uint64_t stopAt)
      : folder_(std::move(folder)), stopAt_(stopAt) {}

  std::vector<std::string> events;

  void OnEmptyField(std::string_view message) override { Add("empty-field", message); }
  void OnRunBegin() override { Add("run-begin"); }
  void OnMissingFile(std::string_view name, std::string_view message) override {
    Add("missing " + std::string(name), message);
  }
  void OnFileBegin(std::string_view name) override { Add("begin", name); }
  void OnChange(const ChangeRecord& record) override {
    Add("change " + std::string(record.file) + " #" + std::to_string(record.lineNumber) + " " +
            std::string(record.encoding->Name()),
        std::string(record.lineBefore) + " => " + std::string(record.lineAfter));
  }
  void OnProgress(const FileProgress& p) override {
    Add("progress " + std::to_string(p.fileSize) + (p.scanPass ? " scan " : " ") +
        std::to_string(p.bytesScanned) + " " + std::to_string(p.bytesRead) + " " +
        std::to_string(p.linesRead));
  }
  [[nodiscard]] bool StopRequested() override {
    const bool stop = ++asked_ == stopAt_;
    Add(stop ? "stop? yes" : "stop? no");
    return stop;
  }
  void OnFileNote(std::string_view message) override { Add("note", message); }
  void OnFileReplaced() override { Add("replaced"); }
  void OnFileNotReplaced(std::string_view message) override { Add("not-replaced", message); }
  void OnFileStopped() override { Add("stopped"); }
  void OnRunEnd() noexcept override { Add("run-end"); }
  [[nodiscard]] bool HasChanges() const override { return true; }
  void OnNoChanges(std::string_view message) override { Add("no-changes", message); }
  void OnReport() override { Add("report"); }

  [[nodiscard]] std::uint64_t Asked() const { return asked_; }

 private:
  void Add(std::string what, std::string_view detail = {}) {
    EXPECT_EQ(std::this_thread::get_id(), thread_) << what;
    if (!detail.empty()) what += " " + std::string(detail);
    for (std::size_t at; (at = what.find(folder_)) != std::string::npos;) {
      what.replace(at, folder_.size(), "<dir>");
    }
    events.push_back(std::move(what));
  }

  const std::string folder_;
  const std::uint64_t stopAt_;
  std::uint64_t asked_ = 0;
  const std::thread::id thread_ = std::this_thread::get_id();
};

// A call of the table that fails for the files whose names end in `gFailing` (their
// temporary files too), with gFailErrno; the others go through.
std::string gFailing;
int gFailErrno = 0;

bool IsFailing(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(link.c_str(), path, sizeof path);
  if (n <= 0) return false;
  const std::string_view name(path, static_cast<std::size_t>(n));
  return !gFailing.empty() && (name.ends_with(gFailing) || name.ends_with(gFailing + "$$$"));
}
ssize_t FailingPread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (IsFailing(fd)) {
    errno = gFailErrno;
    return -1;
  }
  return ::pread(fd, buffer, size, offset);
}
int FailingFchmod(int fd, mode_t mode) {
  if (IsFailing(fd)) {
    errno = gFailErrno;
    return -1;
  }
  return ::fchmod(fd, mode);
}

// The pages of one run, made anew in `folder` (emptied first), and the names listed.
std::vector<std::string> MakePages(const TempFolder& folder) {
  for (const auto& entry : fs::directory_iterator(folder.Folder())) fs::remove_all(entry.path());
  std::vector<std::string> names;
  const auto page = [&](const std::string& leaf, const std::string& bytes, mode_t mode = 0644) {
    folder.Create(leaf, bytes, mode);
    names.push_back(folder.Path(leaf));
  };
  for (int k = 0; k < 12; ++k) {
    std::string text;
    for (int line = 0; line <= k; ++line) text += line % 3 == 0 ? "<p>foo</p>\n" : "<p>bar</p>\n";
    page("p" + std::to_string(k) + ".html", text);
  }
  // Two names of a file in flight, right after it.
  names.push_back(folder.Path("p11.html"));
  fs::create_hard_link(folder.Path("p10.html"), folder.Path("hard10.html"));
  names.push_back(folder.Path("hard10.html"));
  page("marked.html", "\xEF\xBB\xBF<p>foo</p>\r\n");
  page("cp1250.html", "<meta charset=\"windows-1250\">\n<p>foo \x9A</p>\n");
  page("utf16.html", std::string("\xFF\xFE<\0p\0>\0", 8));
  page("readonly.html", "<p>foo</p>\n", 0444);
  page("empty.html", "");
  std::string large;
  while (large.size() < 20000) large += "<p>a foo line of the large page</p>\n";
  page("large.html", large);
  page("locked.html", "<p>foo</p>\n");
  names.push_back(folder.Path("missing.html"));
  fs::create_directory(folder.Path("folder.html"));
  names.push_back(folder.Path("folder.html"));
  // Names of files listed before: again, a hard link, a symbolic link, a temporary name.
  names.push_back(folder.Path("p1.html"));
  fs::create_hard_link(folder.Path("p2.html"), folder.Path("hard.html"));
  names.push_back(folder.Path("hard.html"));
  fs::create_symlink("p3.html", folder.Path("soft.html"));
  names.push_back(folder.Path("soft.html"));
  names.push_back(folder.Path("p4.html$$$"));
  // A temporary name listed before its file: the file's own comes after it.
  page("t.html$$$", "<p>foo</p>\n");
  page("t.html", "<p>foo</p>\n");
  for (int k = 12; k < 20; ++k) page("p" + std::to_string(k) + ".html", "<p>foo</p>\n");
  names.push_back(folder.Path("p5.html.bak"));
  return names;
}

// What a run left in the folder: each entry's bytes, or its link's target.
std::map<std::string, std::string> Left(const TempFolder& folder) {
  std::map<std::string, std::string> left;
  for (const auto& entry : fs::directory_iterator(folder.Folder())) {
    const std::string leaf = entry.path().filename().string();
    if (entry.is_symlink()) {
      left[leaf] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      left[leaf] = folder.Read(leaf);
    } else {
      left[leaf] = "<folder>";
    }
  }
  return left;
}

struct Outcome {
  std::vector<std::string> events;
  std::map<std::string, std::string> left;
  std::string failure;  // the detail of what stopped the run
  std::uint64_t asked = 0;
};

struct Case {
  const char* what;
  std::string backupSuffix;
  bool dryRun = false;
  // Fails a call for the file that ends so (empty: none).
  std::string failing;
  int failErrno = 0;
  void (*inject)(platform::sys::SystemCalls&) = nullptr;
};

// One run over the pages, with `workers` workers for files ahead.
Outcome RunOver(const TempFolder& folder, const Case& c, unsigned workers, std::uint64_t stopAt) {
  const std::vector<std::string> names = MakePages(folder);
  // Someone else holds a lock on this one: it cannot be read.
  const platform::UniqueFd lock(open(folder.Path("locked.html").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(flock(lock.Get(), LOCK_EX), 0);
  RunOptions options;
  options.backupSuffix = c.backupSuffix;
  options.dryRun = c.dryRun;
  options.files.workers = workers;
  options.files.inFlight = 3;  // so that files wait for room, too
  options.files.maxFileSize = 4096;
  EventLog log(folder.Folder(), stopAt);
  Outcome outcome;
  {
    const platform::sys::ScopedSystemCalls keep;
    gFailing = c.failing;
    gFailErrno = c.failErrno;
    if (c.inject != nullptr) c.inject(platform::sys::Calls());
    try {
      RunBatch(names, testsupport::ReplaceRule("foo", "foö"), log, options);
    } catch (const platform::IoFailure& failure) {
      outcome.failure = failure.Detail();
    }
    gFailing.clear();
  }
  outcome.events = std::move(log.events);
  outcome.asked = log.Asked();
  outcome.left = Left(folder);
  return outcome;
}

void ExpectSame(const Outcome& serial, const Outcome& ahead) {
  EXPECT_EQ(ahead.events, serial.events);
  EXPECT_EQ(ahead.left, serial.left);
  EXPECT_EQ(ahead.failure, serial.failure);
}

const Case kCases[] = {
    {"plain run", "", false, "", 0, nullptr},
    {"backups kept", ".bak", false, "", 0, nullptr},
    {"dry run", "", true, "", 0, nullptr},
    {"a read failing in a file ahead (its own obstacle)", "", false, "p7.html", EACCES,
     [](platform::sys::SystemCalls& calls) { calls.pread = &FailingPread; }},
    {"a failing fchmod of a temporary file ahead", "", false, "p9.html", EPERM,
     [](platform::sys::SystemCalls& calls) { calls.fchmod = &FailingFchmod; }},
    {"a device failing under a file ahead stops the run", "", false, "p6.html", EIO,
     [](platform::sys::SystemCalls& calls) { calls.pread = &FailingPread; }},
};

TEST(FilesAhead, RunsAsOneFileAfterTheOther) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    const Outcome serial = RunOver(folder, c, 0, 0);
    ASSERT_GT(serial.events.size(), 30u);
    ExpectSame(serial, RunOver(folder, c, 3, 0));
  }
}

// A stop at each question the run asks, in turn: the file under way is stopped, and the
// files rewritten ahead after it leave nothing behind.
TEST(FilesAhead, StopsAsOneFileAfterTheOther) {
  const Case& c = kCases[1];  // with backups
  TempFolder folder;
  const std::uint64_t questions = RunOver(folder, c, 0, 0).asked;
  ASSERT_GT(questions, 30u);
  for (std::uint64_t stopAt = 1; stopAt <= questions; ++stopAt) {
    SCOPED_TRACE("stop at question " + std::to_string(stopAt));
    const Outcome serial = RunOver(folder, c, 0, stopAt);
    ExpectSame(serial, RunOver(folder, c, 3, stopAt));
  }
}

// A walked tree whose folders are not all kept open: a file rewritten ahead holds its
// folder, which the walk opens again for the next file when it has been let go.
TEST(FilesAhead, WalkedTreeAsOneFileAfterTheOther) {
  TempFolder folder;
  const auto run = [&](unsigned workers) {
    fs::remove_all(folder.Path("site"));
    for (int d = 0; d < 4; ++d) {
      fs::create_directories(folder.Path("site/d" + std::to_string(d)));
      for (int p = 0; p < 5; ++p) {
        folder.Create("site/d" + std::to_string(d) + "/p" + std::to_string(p) + ".html",
                      p % 2 == 0 ? "<p>foo</p>\n<p>bar</p>\n" : "<p>bar</p>\n");
      }
    }
    std::vector<ListedFile> files;
    const std::string includes[] = {"*.html"};
    WalkFolder(
        folder.Path("site"), includes, files,
        [](const WalkProblem& problem) { ADD_FAILURE() << problem.message; }, 1);
    EXPECT_EQ(files.size(), 20u);
    RunOptions options;
    options.files.workers = workers;
    EventLog log(folder.Folder(), 0);
    RunBatch(files, testsupport::ReplaceRule("foo", "foö"), log, options);
    Outcome outcome;
    outcome.events = std::move(log.events);
    for (const auto& entry : fs::recursive_directory_iterator(folder.Path("site"))) {
      if (entry.is_regular_file()) {
        outcome.left[entry.path().string()] =
            folder.Read(entry.path().string().substr(folder.Folder().size() + 1));
      }
    }
    return outcome;
  };
  const Outcome serial = run(0);
  ASSERT_EQ(serial.left.size(), 20u);
  ExpectSame(serial, run(3));
}

}  // namespace
}  // namespace ossel
