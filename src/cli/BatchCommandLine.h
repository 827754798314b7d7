// The command line of ossel-batch, read into what its run needs.
#pragma once

#include <string>
#include <vector>

#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"

namespace ossel::cli {

// Everything a command line can ask for.
struct BatchCommand {
  enum class Kind { kRun, kHelp, kVersion, kUsageError };
  Kind kind = Kind::kRun;
  std::string problem;  // kUsageError: what is wrong, in UTF-8, without "ossel-batch: "

  // What standard output gets: a row per changed line, a count per file, a unified diff
  // (--dry-run only) or nothing.
  enum class Show { kRows, kCount, kDiff, kNothing };
  // When the diff is coloured: auto, on a terminal unless NO_COLOR is set and not empty.
  enum class Color { kAuto, kAlways, kNever };

  RewriteSettings settings;  // the rules, their texts in UTF-8
  RunOptions options;
  bool recursive = false;             // -r: folders among the operands are walked
  std::vector<std::string> includes;  // --include: native globs; with -r only
  bool nullRows = false;              // -0: rows FILE NUL BEFORE NUL AFTER NUL, unescaped;
                                      // the names of --files-from separated by NUL
  Show show = Show::kRows;
  Color color = Color::kAuto;
  bool filesFrom = false;             // --files-from given
  std::string filesFromName;          // its FILE, "-" for standard input
  std::vector<std::string> operands;  // the FILE operands as given, their own bytes
  // --row-threads=N, for tests and benchmarks and not in the help: the threads that escape
  // the rows (0 to 4; 0: on the run's thread); -1: as many as the machine suits.
  int rowThreads = -1;
};

// Reads argv[1..argc-1] as glibc's getopt_long does in its "+" mode: long options also in
// the form --name=VALUE and by any unambiguous abbreviation, short ones also together
// ("-r0q"); the options stop at the first operand or at "--". After the first operand, an
// argument that starts with "-" (but is not "-" alone) is refused unless "--" came
// before; everything after "--" is an operand. Each --replace adds a pair of texts to the
// replace rule's list, in order; any other option given twice keeps its last value.
// Texts of the rules must be UTF-8; the backup suffix and the operands are taken as their
// bytes are. Never touches a file.
[[nodiscard]] BatchCommand ReadCommandLine(int argc, char** argv);

// The usage line, "ossel-batch [OPTION]... [--] FILE...".
[[nodiscard]] const char* UsageLine() noexcept;
// The text of --help (UTF-8) after the usage line.
[[nodiscard]] const char* HelpText() noexcept;

}  // namespace ossel::cli
