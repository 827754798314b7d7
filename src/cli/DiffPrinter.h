// The changes of a dry run as a unified diff, in the shape diff -u gives and git apply
// takes: for each file with changes "--- a/NAME" and "+++ b/NAME", then its hunks, each
// with up to three unchanged lines around its changes, hunks nearer than that joined.
//
// The changed lines come from the run, in file order, each with its line number; the
// unchanged lines around them are read again from the file itself, which a dry run leaves
// as it was, split as the run splits it (a line ends at a line feed, a carriage return
// before it belongs to the line end, a byte 26 that ends the file belongs to no line).
// Each change is shown on its line, which must still read as the change's old text (a
// UTF-8 byte-order mark in front of the first line stays on both sides); where it does
// not, the file's diff ends there with a problem. Every line keeps the line end it has in
// the file ("\ No newline at end of file" after a last line without one), so the diff applies
// to the file; its text is decoded from the file's encoding to UTF-8 (unescaped). A name
// that holds a control byte, a quote, a backslash or a byte beyond ASCII is quoted as git
// quotes it. With colour on, the lines get the terminal colours git diff uses.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/TerminalEscape.h"
#include "platform/CodePage.h"

namespace ossel::cli {

class DiffPrinter {
 public:
  explicit DiffPrinter(bool color) : color_(color) {}
  DiffPrinter(const DiffPrinter&) = delete;
  DiffPrinter& operator=(const DiffPrinter&) = delete;
  ~DiffPrinter();

  // The file `name` begins; its lines are read when its first change comes.
  void Begin(std::string_view name);
  // Changed line number `lineNumber` (from 1) of that file, in file order, in `encoding`;
  // what is ready of the diff is appended to `out`. Throws std::bad_alloc.
  void Change(std::uint64_t lineNumber, std::string_view before, std::string_view after,
              const platform::Encoding& encoding, std::string& out);
  // The file's changes are over: its last hunk goes to `out`, and the file is closed.
  void End(std::string& out);
  // The file's changes do not hold: what is left of its diff is dropped.
  void Drop() noexcept;
  // What went wrong with the file begun last (it could not be read, or its lines no longer
  // match the changes), once; empty when nothing did. UTF-8, for a message on the file.
  [[nodiscard]] std::string TakeProblem();

  // The form of `name` in the diff's headers after "a/" or "b/": as it is, or quoted.
  [[nodiscard]] static std::string HeaderName(std::string_view prefix, std::string_view name);

 private:
  struct Line {
    std::string text;  // as in the file, without its line end
    std::string end;   // "\n", "\r\n" or "" (the file's last line has none)
  };

  bool NextLine(Line& line);
  void AddChange(Line line, std::string after);
  void Unchanged(Line line, std::string& out);
  void EndRun();
  void CloseHunk(std::string& out);
  void Emit(char mark, const Line& line, std::string& out);
  void Close() noexcept;

  const bool color_;
  std::string name_;
  const platform::Encoding* encoding_ = nullptr;
  std::map<const platform::Encoding*, std::unique_ptr<TerminalEscape>> escapers_;
  int fd_ = -1;
  bool opened_ = false;
  bool atEnd_ = false;
  bool failed_ = false;  // a change did not fit the file: its diff stops
  bool headerDone_ = false;
  std::string problem_;
  std::string buffer_;        // bytes read and not yet split
  std::size_t from_ = 0;      // where they begin in buffer_
  std::uint64_t lineNo_ = 0;  // lines of the file read so far

  bool hunkOpen_ = false;
  std::uint64_t hunkStart_ = 0;     // the hunk's first line
  std::uint64_t hunkLines_ = 0;     // its lines on either side
  std::string hunk_;                // its lines as they go out
  std::deque<Line> lead_;           // up to three unchanged lines before the next hunk
  std::vector<Line> gap_;           // unchanged lines since the hunk's last change
  std::vector<Line> minus_, plus_;  // the run of changed lines being gathered
};

}  // namespace ossel::cli
