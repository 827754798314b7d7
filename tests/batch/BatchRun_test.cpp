#include "batch/BatchRun.h"
#include "batch/FileObstacle.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "helpers/OsselSubory.h"
#include "platform/CodePage.h"
#include "platform/IoFailure.h"
#include "platform/SystemCalls.h"

namespace ossel {
namespace {

namespace fs = std::filesystem;

using testsupport::ReplaceRule;
using testsupport::TempFolder;

void Create(const std::string& name, std::string_view bytes, mode_t mode = 0644) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << name;
  }
  ASSERT_EQ(chmod(name.c_str(), mode), 0) << name;
}

std::string Read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct stat Stat(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(lstat(name.c_str(), &st), 0) << name << ": " << std::strerror(errno);
  return st;
}

void SetTime(const std::string& name, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
}

struct Row {
  std::string file, before, after;
  bool operator==(const Row&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << '{' << row.file << " | " << row.before << " | " << row.after << '}';
}

// Keeps every event as a line of text, and the rows as the report window keeps them:
// a file that is not replaced loses its rows again. A file's outcome may come after
// later files have begun (its group commits then); the events list a file's begin and
// its outcome together, in list order, as if each file had been settled before the next
// began, and a file with no outcome (an I/O failure stopped the run) has its begin alone
// before "run-end". Every other event must come while no file waits for its outcome.
class Recording : public BatchObserver {
 public:
  std::vector<std::string> events;
  std::vector<Row> rows;
  std::size_t mostPending = 0;  // files begun and waiting for their outcome, at most

  void OnEmptyField(std::string_view message) override { Add("empty-field", message); }
  void OnNameList(std::span<const std::string> names) override {
    std::string list;
    for (const auto& name : names) list += "[" + name + "]";
    Add("names", list);
  }
  void OnRunBegin() override { Add("run-begin"); }
  void OnMissingFile(std::string_view name, std::string_view message) override {
    EXPECT_TRUE(pending_.empty()) << name;
    Add("missing [" + std::string(name) + "]", message);
  }
  void OnFileBegin(std::string_view name) override {
    pending_.push_back({"begin " + std::string(name), rows.size()});
    mostPending = std::max(mostPending, pending_.size());
  }
  void OnChange(const ChangeRecord& record) override {
    rows.push_back(
        {std::string(record.file), std::string(record.lineBefore), std::string(record.lineAfter)});
  }
  void OnFileReplaced() override { Settle(false, "replaced"); }
  void OnFileNotReplaced(std::string_view message) override {
    Settle(true, "not-replaced " + std::string(message));
  }
  void OnRunEnd() noexcept override {
    for (const Pending& file : pending_) events.push_back(file.begin);
    pending_.clear();
    Add("run-end");
  }
  [[nodiscard]] bool HasChanges() const override { return !rows.empty(); }
  void OnNoChanges(std::string_view message) override { Add("no-changes", message); }
  void OnReport() override { Add("report"); }

 private:
  struct Pending {
    std::string begin;
    std::size_t firstRow = 0;
  };
  void Add(std::string_view what, std::string_view detail = {}) {
    events.push_back(std::string(what) + (detail.empty() ? "" : " ") + std::string(detail));
  }
  // The outcome of the earliest file waiting for one; its rows go when `drop`.
  void Settle(bool drop, const std::string& outcome) {
    ASSERT_FALSE(pending_.empty()) << outcome;
    const Pending file = pending_.front();
    pending_.pop_front();
    if (drop) {
      const std::size_t end = pending_.empty() ? rows.size() : pending_.front().firstRow;
      rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(file.firstRow),
                 rows.begin() + static_cast<std::ptrdiff_t>(end));
      for (Pending& later : pending_) later.firstRow -= end - file.firstRow;
    }
    events.push_back(file.begin);
    events.push_back(outcome);
  }
  std::deque<Pending> pending_;
};

std::string Column(const std::string& name) {
  // Every name in these tests is a path longer than 40 bytes.
  return name.substr(0, 3) + "..." + name.substr(name.size() - 34);
}

const std::string kNoChanges = std::string("no-changes ") + std::string(kNoChangesMessage);

// A name is the file system's bytes: a name of any letters, or no UTF-8 at all, is edited
// as given; its report column is fitted by letters (never cutting one), and a message
// holds the name's bytes in a UTF-8 sentence.
TEST(BatchRun, NamesOfAnyBytes) {
  TempFolder folder;
  const std::string leaves[] = {
      "Привет.html",
      "😀.htm",
      "\xE8\xFF.html",  // no UTF-8: two letters of one byte each
      "ďalšie_čítanie_Привет_日本語_页面.html",
  };
  for (const std::string& leaf : leaves) {
    SCOPED_TRACE(leaf);
    const std::string name = folder.Path(leaf);
    Create(name, "<p>x</p>\n");
    const std::string missing = name + ".gone";
    Recording recording;
    RunBatch(std::vector<std::string>{name, missing}, testsupport::ReplaceRule("x", "y"),
             recording);
    EXPECT_EQ(Read(name), "<p>y</p>\r\n");
    ASSERT_EQ(recording.rows.size(), 1u);
    // Fitted to 40 letters: the first three, "...", the last 34, each whole.
    const std::string& column = recording.rows[0].file;
    EXPECT_EQ(column.substr(0, 3), name.substr(0, 3));
    EXPECT_EQ(column.substr(3, 3), "...");
    EXPECT_TRUE(name.ends_with(column.substr(6)));
    EXPECT_EQ(column, FitNameToWidth(name, 40));
    std::size_t letters = 0;
    for (std::size_t at = 6; at < column.size(); ++letters) {
      at += std::max<std::size_t>(1, platform::Utf8SequenceLength(column.substr(at)));
    }
    EXPECT_EQ(letters, 34u);
    EXPECT_EQ(recording.events[3], "missing [" + missing + "] Súbor " + missing + " neexistuje.");
  }
}

// The tag name matches in any letter case, upper-cased as the file's lines are in each
// encoding.
TEST(BatchRun, TagNameInAnyLetterCase) {
  TempFolder folder;
  const struct {
    const char* leaf;
    std::string bytes;     // a line <žltý> and a line <html>, in the file's encoding
    std::string slovakOn;  // with the attribute in <žltý>
    std::string htmlOn;    // with the attribute in <html>
  } files[] = {
      {"cp1250.html", "<\x9Elt\xFD>\n<html>\n", "<\x9Elt\xFD lang=\"sk\">\r\n<html>\r\n",
       "<\x9Elt\xFD>\r\n<html lang=\"sk\">\r\n"},
      {"utf8.html", "<žltý>\n<html>\n", "<žltý lang=\"sk\">\r\n<html>\r\n",
       "<žltý>\r\n<html lang=\"sk\">\r\n"},
      {"iso.html", "<meta charset=\"iso-8859-2\">\n<\xBElt\xFD>\n<html>\n",
       "<meta charset=\"iso-8859-2\">\r\n<\xBElt\xFD lang=\"sk\">\r\n<html>\r\n",
       "<meta charset=\"iso-8859-2\">\r\n<\xBElt\xFD>\r\n<html lang=\"sk\">\r\n"},
  };
  const struct {
    const char* name;
    bool slovak;
  } names[] = {{"žltý", true},  {"ŽLTÝ", true},  {"Žltý", true},
               {"html", false}, {"Html", false}, {"HTML", false}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    std::vector<std::string> list;
    for (const auto& f : files) {
      folder.Create(f.leaf, f.bytes);
      list.push_back(folder.Path(f.leaf));
    }
    RewriteSettings settings;
    settings.tagRule = true;
    settings.tagName = n.name;
    Recording recording;
    RunBatch(list, settings, recording);
    for (const auto& f : files) {
      EXPECT_EQ(folder.Read(f.leaf), n.slovak ? f.slovakOn : f.htmlOn) << f.leaf;
    }
  }
}

// Every way a line can end or a file can stop, with no rule and with the replace rule
// (b -> B), byte for byte.
TEST(BatchRun, LineFormatsComeBackWithCrLf) {
  const std::string longLine(700 * 1024, 'x');
  struct Case {
    const char* what;
    std::string input, output;
    std::vector<std::pair<std::string, std::string>> changes;  // with b -> B
  } cases[] = {
      {"0-byte file", "", "\r\n", {}},
      {"no final line end", "a\r\nb", "a\r\nB\r\n", {{"b", "B"}}},
      {"bare line feeds", "a\nb\n\n", "a\r\nB\r\n\r\n", {{"b", "B"}}},
      {"final byte 26", "a\r\nb\r\n\x1A", "a\r\nB\r\n", {{"b", "B"}}},
      {"final byte 26 after text", "ab\x1A", "aB\r\n", {{"ab", "aB"}}},
      {"only byte 26", "\x1A", "\r\n", {}},
      {"inner byte 26",
       "a\x1A"
       "b\r\nc\x1A\x1A",
       "a\x1A"
       "B\r\nc\x1A\r\n",
       {{"a\x1A"
         "b",
         "a\x1A"
         "B"}}},
      {"lone carriage returns", "a\rb\r\r\n\r", "a\rB\r\r\n\r\r\n", {{"a\rb\r", "a\rB\r"}}},
      {"byte 0 and high bytes",
       std::string("\0\xFF\x9A\r\n", 5),
       std::string("\0\xFF\x9A\r\n", 5),
       {}},
      {"CR LF at the end only", "b\r\n", "B\r\n", {{"b", "B"}}},
      {"line longer than the buffer",
       longLine + "b\n" + longLine,
       longLine + "B\r\n" + longLine + "\r\n",
       {{longLine + "b", longLine + "B"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool withRule : {false, true}) {
      TempFolder folder;
      const std::string name = folder.Path("index.html");
      Create(name, c.input);
      const RewriteSettings settings = withRule ? ReplaceRule("b", "B") : RewriteSettings{};
      std::string expected = c.output;
      std::vector<Row> rows;
      if (withRule) {
        for (const auto& [before, after] : c.changes) rows.push_back({Column(name), before, after});
      } else {
        for (char& ch : expected) ch = ch == 'B' ? 'b' : ch;
      }
      Recording recording;
      const std::string names[] = {name};
      RunBatch(names, settings, recording);
      EXPECT_EQ(Read(name), expected);
      EXPECT_EQ(recording.rows, rows);
      EXPECT_FALSE(fs::exists(name + "$$$"));
      const std::vector<std::string> events = {"run-begin", "begin " + name, "replaced", "run-end",
                                               rows.empty() ? kNoChanges : "report"};
      EXPECT_EQ(recording.events, events);
    }
  }
}

// Rows come in list order and line order; each file starts with a fresh tag indentation.
TEST(BatchRun, ReportRowsInOrderWithAllRules) {
  TempFolder folder;
  const std::string first = folder.Path("first.html");
  const std::string second = folder.Path("second.html");
  const std::string untouched = folder.Path("untouched.html");
  Create(first, "<html>\r\n    <p>\r\n      text one\r\n    <b>x</b>\r\n");
  Create(second, "  text two\r\n<HTML>\r\n  text three\r\n");
  Create(untouched, "<p>\r\n");
  RewriteSettings settings = ReplaceRule("<b>x", "<b>y");
  settings.spaceRule = true;
  settings.tagRule = true;

  Recording recording;
  const std::string names[] = {first, untouched, second};
  RunBatch(names, settings, recording);

  const std::vector<Row> rows = {
      {Column(first), "<html>", "<html lang=\"sk\">"},
      {Column(first), "      text one", "    &nbsp;&nbsp;text one"},
      {Column(first), "    <b>x</b>", "    <b>y</b>"},
      {Column(second), "  text two", "&nbsp;&nbsp;text two"},
      {Column(second), "<HTML>", "<HTML lang=\"sk\">"},
      {Column(second), "  text three", "&nbsp;&nbsp;text three"},
  };
  EXPECT_EQ(recording.rows, rows);
  EXPECT_EQ(Read(first),
            "<html lang=\"sk\">\r\n    <p>\r\n    &nbsp;&nbsp;text one\r\n    <b>y</b>\r\n");
  EXPECT_EQ(Read(untouched), "<p>\r\n");
  EXPECT_EQ(recording.events.back(), "report");
}

// The new file keeps the old modification time cut to an even second, the mode (set-id bits
// included) and, where the test may give files away, owner and group.
TEST(BatchRun, KeepsModificationTimeModeAndOwner) {
  struct Case {
    mode_t mode;
    time_t seconds;
    long nanoseconds;
    uid_t owner;
    gid_t group;
  } cases[] = {
      {0640, 1623752137, 600000000, getuid(), getgid()},
      {0755, 1623752138, 0, getuid(), getgid()},
      {0600, 946684801, 999999999, 1234, 2345},
      {02755, 1700000003, 1, 1234, 2345},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    TempFolder folder;
    const std::string name = folder.Path("page.html");
    Create(name, "old\n");
    if (chown(name.c_str(), c.owner, c.group) != 0) {
      std::cout << "not giving files away (" << std::strerror(errno) << "): owner rows skipped\n";
      continue;
    }
    ASSERT_EQ(chmod(name.c_str(), c.mode), 0);
    SetTime(name, c.seconds, c.nanoseconds);
    const ino_t oldInode = Stat(name).st_ino;
    Recording recording;
    const std::string names[] = {name};
    RunBatch(names, ReplaceRule("old", "new"), recording);
    const struct stat st = Stat(name);
    EXPECT_EQ(Read(name), "new\r\n");
    EXPECT_NE(st.st_ino, oldInode) << "the file is replaced, not written over";
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mtim.tv_sec, c.seconds / 2 * 2);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  }
}

// The second pass over the same name reads what the first one wrote.
TEST(BatchRun, SameNameTwiceIsProcessedTwice) {
  TempFolder folder;
  const std::string name = folder.Path("twice.html");
  Create(name, "a\n");
  Recording recording;
  const std::string names[] = {name, name};
  RunBatch(names, ReplaceRule("a", "ab"), recording);
  EXPECT_EQ(Read(name), "abb\r\n");
  const std::vector<Row> rows = {{Column(name), "a", "ab"}, {Column(name), "ab", "abb"}};
  EXPECT_EQ(recording.rows, rows);
}

TEST(BatchRun, MissingNamesAndFoldersAreReportedAndSkipped) {
  TempFolder folder;
  const std::string missing = folder.Path("missing.html");
  const std::string sub = folder.Path("sub");
  fs::create_directory(sub);
  const std::string file = folder.Path("file.html");
  Create(file, "a\n");
  Recording recording;
  const std::string names[] = {"", missing, sub, file};
  RunBatch(names, RewriteSettings{}, recording);
  const std::vector<std::string> events = {
      "run-begin",
      "missing [] Súbor  neexistuje.",
      "missing [" + missing + "] Súbor " + missing + " neexistuje.",
      "missing [" + sub + "] Súbor " + sub + " nie je obyčajný súbor, a preto nebol zmenený.",
      "begin " + file,
      "replaced",
      "run-end",
      kNoChanges,
  };
  EXPECT_EQ(recording.events, events);
  EXPECT_EQ(Read(file), "a\r\n");
  EXPECT_TRUE(fs::is_directory(sub));
  EXPECT_FALSE(fs::exists(missing));
}

// The run keeps a folder open from one file to the next in it; a folder renamed, another
// put in its place, or a link to it re-pointed between two of its files must not have the
// second file looked for, or written, in the folder held open.
TEST(BatchRun, AFolderMovedBetweenTwoOfItsFilesIsLookedUpAgain) {
  struct Case {
    const char* what;
    const char* listedFolder;  // the folder part of both names
    const char* lastName;      // where the second name leads after the move, or ""
    const char* untouched;     // the second file of the folder held open
  };
  const Case cases[] = {
      {"renamed away", "d", "", "old/b.html"},
      {"another put in its place", "d", "d/b.html", "old/b.html"},
      {"a link to it re-pointed", "link", "n/b.html", "d/b.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder folder;
    fs::create_directory(folder.Path("d"));
    fs::create_directory(folder.Path("n"));
    for (const char* leaf : {"d/a.html", "d/b.html", "n/b.html"}) Create(folder.Path(leaf), "a\n");
    ASSERT_EQ(symlink("d", folder.Path("link").c_str()), 0);
    const std::string first = folder.Path(std::string(c.listedFolder) + "/a.html");
    const std::string second = folder.Path(std::string(c.listedFolder) + "/b.html");
    // Once the first file is open, in the folder as it was.
    class MoveOnBegin final : public Recording {
     public:
      explicit MoveOnBegin(std::function<void()> move) : move_(std::move(move)) {}
      void OnFileBegin(std::string_view name) override {
        Recording::OnFileBegin(name);
        if (move_) std::exchange(move_, nullptr)();
      }

     private:
      std::function<void()> move_;
    };
    MoveOnBegin recording([&] {
      if (std::string_view(c.listedFolder) == "link") {
        ASSERT_EQ(unlink(folder.Path("link").c_str()), 0);
        ASSERT_EQ(symlink("n", folder.Path("link").c_str()), 0);
        return;
      }
      ASSERT_EQ(rename(folder.Path("d").c_str(), folder.Path("old").c_str()), 0);
      if (*c.lastName != '\0') {
        ASSERT_EQ(rename(folder.Path("n").c_str(), folder.Path("d").c_str()), 0);
      }
    });
    const std::string names[] = {first, second};
    // The move comes between the first file's begin and the look at the second name,
    // which is so only when no file is looked at ahead of its turn.
    RunOptions serial;
    serial.files.workers = 0;
    RunBatch(names, ReplaceRule("a", "ab"), recording, serial);
    std::vector<std::string> events = {"run-begin", "begin " + first, "replaced"};
    if (*c.lastName == '\0') {
      events.push_back("missing [" + second + "] " + MissingFileMessage(second));
    } else {
      events.insert(events.end(), {"begin " + second, "replaced"});
      EXPECT_EQ(Read(folder.Path(c.lastName)), "ab\r\n");
    }
    events.insert(events.end(), {"run-end", "report"});
    EXPECT_EQ(recording.events, events);
    EXPECT_EQ(Read(folder.Path(c.untouched)), "a\n");
    // The first file was opened before the move: it is rewritten where it went.
    const std::string firstNow =
        std::string_view(c.listedFolder) == "link" ? "d/a.html" : "old/a.html";
    EXPECT_EQ(Read(folder.Path(firstNow)), "ab\r\n");
  }
}

TEST(BatchRun, FieldTextIsCheckedAndSplit) {
  TempFolder folder;
  const std::string a = folder.Path("a.html");
  Create(a, "x\n");
  struct Case {
    std::string field;
    std::vector<std::string> events;
  } cases[] = {
      {"", {"empty-field " + std::string(kEmptyFieldMessage)}},
      {std::string(" \t\r\n\0 ", 6), {"empty-field " + std::string(kEmptyFieldMessage)}},
      {"\"" + a + "\" \"" + folder.Path("b.html") + "\" ",
       {"names [" + a + "][" + folder.Path("b.html") + "]", "run-begin", "begin " + a, "replaced",
        "missing [" + folder.Path("b.html") + "] Súbor " + folder.Path("b.html") + " neexistuje.",
        "run-end", "report"}},
      {"  " + a,
       {"names [  " + a + "]", "run-begin", "missing [  " + a + "] Súbor   " + a + " neexistuje.",
        "run-end", kNoChanges}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    Recording recording;
    BatchRun(c.field, ReplaceRule("x", "y"), recording);
    EXPECT_EQ(recording.events, c.events);
  }
}

// A read-only file (checked by its mode bits, also for root) is never replaced: its
// rows go, the user is told, and the run goes on.
TEST(BatchRun, ReadOnlyFileIsLeftAsItWas) {
  TempFolder folder;
  const std::string locked = folder.Path("locked.html");
  const std::string open = folder.Path("open.html");
  Create(locked, "a\nb\n", 0444);
  SetTime(locked, 1600000001, 5);
  Create(open, "a\n");
  Recording recording;
  const std::string names[] = {locked, open};
  RunBatch(names, ReplaceRule("a", "A"), recording);

  EXPECT_EQ(Read(locked), "a\nb\n");
  EXPECT_EQ(Stat(locked).st_mode & 07777, 0444u);
  EXPECT_EQ(Stat(locked).st_mtim.tv_sec, 1600000001);
  EXPECT_EQ(Stat(locked).st_mtim.tv_nsec, 5);
  EXPECT_FALSE(fs::exists(locked + "$$$"));
  EXPECT_EQ(Read(open), "A\r\n");
  const std::vector<std::string> events = {
      "run-begin",     "begin " + locked, "not-replaced " + ReadOnlyFileMessage(locked),
      "begin " + open, "replaced",        "run-end",
      "report"};
  EXPECT_EQ(recording.events, events);
  const std::vector<Row> rows = {{Column(open), "a", "A"}};
  EXPECT_EQ(recording.rows, rows);
  EXPECT_EQ(ReadOnlyFileMessage("x.html"),
            "Súbor x.html je len na čítanie, a preto nebol zmenený.");
}

// A leftover regular file under the temporary name is emptied, used and removed.
TEST(BatchRun, LeftoverTemporaryFileIsReused) {
  TempFolder folder;
  const std::string name = folder.Path("page.html");
  Create(name, "short\n");
  Create(name + "$$$", std::string(100000, 'z') + "\r\n");
  Recording recording;
  const std::string names[] = {name};
  RunBatch(names, RewriteSettings{}, recording);
  EXPECT_EQ(Read(name), "short\r\n");
  EXPECT_FALSE(fs::exists(name + "$$$"));
}

// What an obstacle of one file leaves: the file and what lies under its temporary name as
// they were, told with the step and the cause; the files before and after it rewritten.
void ExpectSecondRefused(const TempFolder& folder, const char* plant) {
  SCOPED_TRACE(plant);
  const std::string first = folder.Path("first.html");
  const std::string second = folder.Path("second.html");
  const std::string third = folder.Path("third.html");
  for (const auto& name : {first, second, third}) Create(name, "a\n");
  Recording recording;
  const std::string names[] = {first, second, third};
  RunBatch(names, ReplaceRule("a", "b"), recording);
  EXPECT_EQ(Read(first), "b\r\n");
  EXPECT_EQ(Read(second), "a\n");
  EXPECT_EQ(Read(third), "b\r\n");
  EXPECT_FALSE(fs::exists(third + "$$$"));
  const std::string refusal =
      "Súbor " + second + " nebol zmenený. File access denied. Dočasný súbor " + second +
      "$$$ sa nepodarilo vytvoriť (pod týmto názvom už je súbor, " +
      "ktorý tento beh nevytvoril). Ak so súborom " + second + " nikto nepracuje, súbor " + second +
      "$$$ môžete odstrániť a beh zopakovať.";
  const std::vector<std::string> events = {
      "run-begin",      "begin " + first, "replaced", "begin " + second, "not-replaced " + refusal,
      "begin " + third, "replaced",       "run-end",  "report"};
  EXPECT_EQ(recording.events, events);
  EXPECT_EQ(recording.rows.size(), 2u);
}

TEST(BatchRun, ReadOnlyLeftoverTemporaryFileIsThatFilesRefusal) {
  TempFolder folder;
  Create(folder.Path("second.html$$$"), "leftover", 0444);
  ExpectSecondRefused(folder, "read-only leftover");
  EXPECT_EQ(Read(folder.Path("second.html$$$")), "leftover");
}

TEST(BatchRun, SymbolicLinkAtTheTemporaryNameIsNeverFollowed) {
  TempFolder folder;
  const std::string sentinel = folder.Path("sentinel");
  Create(sentinel, "sentinel bytes");
  fs::create_symlink(sentinel, folder.Path("second.html$$$"));
  ExpectSecondRefused(folder, "symbolic link");
  EXPECT_EQ(Read(sentinel), "sentinel bytes");
  EXPECT_TRUE(fs::is_symlink(folder.Path("second.html$$$")));
  // A dangling link must not create its target either.
  fs::remove(sentinel);
  ExpectSecondRefused(folder, "dangling symbolic link");
  EXPECT_FALSE(fs::exists(sentinel));
}

// Mounts a file system for one test; Mounted() is false when the test cannot mount.
class Mount {
 public:
  Mount(const std::string& source, const std::string& target, const char* type, unsigned long flags,
        const char* options)
      : target_(target) {
    mounted_ = mount(source.c_str(), target.c_str(), type, flags, options) == 0;
    error_ = errno;
  }
  ~Mount() {
    if (mounted_) umount2(target_.c_str(), MNT_DETACH);
  }
  [[nodiscard]] bool Mounted() const { return mounted_; }
  [[nodiscard]] std::string Why() const { return std::strerror(error_); }

 private:
  std::string target_;
  bool mounted_ = false;
  int error_ = 0;
};

TEST(BatchRun, FullDiskStopsTheRunAndKeepsTheFile) {
  TempFolder folder;
  const std::string disk = folder.Path("disk");
  fs::create_directory(disk);
  Mount tmpfs("ossel-test", disk, "tmpfs", 0, "size=256k");
  if (!tmpfs.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs: " << tmpfs.Why();

  const std::string small = disk + "/small.html";
  const std::string big = disk + "/big.html";
  Create(small, "a\n");
  Create(big, std::string(150 * 1024, 'a') + "\n");
  Recording recording;
  const std::string names[] = {small, big};
  try {
    RunBatch(names, ReplaceRule("a", "b"), recording);
    ADD_FAILURE() << "the run did not stop";
  } catch (const platform::IoFailure& failure) {
    EXPECT_EQ(failure.Code(), 112);
    EXPECT_EQ(platform::WithFullStop(failure.Message()), "I/O error 112.");
    // The detail names the file's temporary file and the cause.
    EXPECT_NE(failure.Detail().find(big + "$$$"), std::string::npos) << failure.Detail();
  }
  EXPECT_EQ(Read(small), "b\r\n");
  EXPECT_EQ(Read(big), std::string(150 * 1024, 'a') + "\n");
  EXPECT_FALSE(fs::exists(big + "$$$"));
  EXPECT_EQ(recording.events.back(), "run-end");
}

// A file whose new text cannot be renamed over it (here a mount point) stays as it was;
// the run tells why and goes on.
TEST(BatchRun, FailedRenameLeavesTheFileAndGoesOn) {
  TempFolder folder;
  const std::string covered = folder.Path("covered.html");
  const std::string cover = folder.Path("cover.txt");
  const std::string next = folder.Path("next.html");
  Create(covered, "a\n");
  Create(cover, "a\r\n");
  Create(next, "a\n");
  Mount bind(cover, covered, nullptr, MS_BIND, nullptr);
  if (!bind.Mounted()) GTEST_SKIP() << "cannot bind-mount a file: " << bind.Why();

  Recording recording;
  const std::string names[] = {covered, next};
  RunBatch(names, ReplaceRule("a", "b"), recording);
  EXPECT_EQ(Read(covered), "a\r\n");
  EXPECT_EQ(Read(cover), "a\r\n");
  EXPECT_FALSE(fs::exists(covered + "$$$"));
  EXPECT_EQ(Read(next), "b\r\n");
  const std::vector<std::string> events = {
      "run-begin",
      "begin " + covered,
      "not-replaced " + NotReplacedMessage(covered, "I/O error 170"),
      "begin " + next,
      "replaced",
      "run-end",
      "report"};
  EXPECT_EQ(recording.events, events);
  EXPECT_EQ(recording.rows.size(), 1u);
}

int FolderFsyncFails(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return ::fsync(fd);
}

// A folder that cannot be made durable: its files' new texts are in place but none is
// told replaced; each is named with the folder, and the failure that stops the run names
// the folder, not a file.
TEST(BatchRun, FailedFolderFsyncLeavesItsFilesUnconfirmed) {
  TempFolder folder;
  const std::string first = folder.Path("first.html");
  const std::string second = folder.Path("second.html");
  for (const auto& name : {first, second}) Create(name, "a\n");
  const std::string dir = first.substr(0, first.rfind('/'));
  Recording recording;
  const std::string names[] = {first, second};
  std::string detail;
  {
    const platform::sys::ScopedSystemCalls keep;
    platform::sys::Calls().fsync = FolderFsyncFails;
    try {
      RunBatch(names, ReplaceRule("a", "b"), recording);
      ADD_FAILURE() << "the run did not stop";
    } catch (const platform::IoFailure& failure) {
      EXPECT_EQ(failure.Code(), platform::kErrorIoDevice);
      detail = failure.Detail();
    }
  }
  EXPECT_EQ(Read(first), "b\r\n");
  EXPECT_EQ(Read(second), "b\r\n");
  const platform::IoFailure eio = platform::IoFailureFromErrno(EIO);
  EXPECT_EQ(detail, FolderSyncDetail(dir, eio));
  EXPECT_NE(detail.find(dir), std::string::npos);
  const std::vector<std::string> events = {"run-begin",
                                           "begin " + first,
                                           "not-replaced " + UnconfirmedMessage(first, dir, eio),
                                           "begin " + second,
                                           "not-replaced " + UnconfirmedMessage(second, dir, eio),
                                           "run-end"};
  EXPECT_EQ(recording.events, events);
}

}  // namespace
}  // namespace ossel
