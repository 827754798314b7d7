// ossel-batch: the batch run of Ossel HTML from a terminal, for scripts and benchmarks.
//
//   ossel-batch [OPTION]... [--] FILE...      (the options: BatchCommandLine.h, --help)
//
// Each FILE is one name of the run's list, in order, handled as the window program handles
// it, followed by the names of --files-from; with -r a folder among them stands for the
// files of its tree that match --include. What standard output gets is chosen by --count
// (a line per file replaced with its number of changed lines, then the total), --diff (with
// --dry-run: DiffPrinter.h) or -q (nothing); otherwise it gets the rows, one line per
// change record of a file whose new text took its place,
// FILE<TAB>LINE BEFORE<TAB>LINE AFTER, the name by its letters (its bytes as UTF-8) and the
// lines converted to UTF-8, both escaped as TerminalEscape.h says (or, with -0, FILE NUL
// BEFORE NUL AFTER NUL: the name's bytes and the lines in UTF-8, nothing escaped). A
// file's rows are held back until its
// new text has taken its place and dropped when it does not; on /dev/null, or a standard
// output closed at the start, no row is even formatted. Standard error gets the
// messages, one a line, each one about a file starting with the file's name; no message
// carries a raw control byte.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE (standard output gone) stop the run between two
// system calls: the current file is left as it was and its temporary file removed, the rows
// of the files replaced are written out (as far as the reader takes them: WriteAll); the
// program then ends by that signal (by SIGPIPE only when files were left undone).
//
// Exit status: 0 every named file was rewritten and every row written; 1 the run finished,
// but a name was missing, a file was not replaced or a folder could not be walked; 2 bad
// usage (nothing touched); 3 a failure of the device (or no memory at all) stopped the
// run; 4 every file was done but rows were lost (standard output failed or was closed, its
// reader went away after the last file, or the spill file could not be made); the end by
// SIGPIPE when the reader went away and files were left undone. 3 goes before 1, and 1
// before 4. SIGXFSZ is ignored: a new text beyond the file-size limit is that file's
// refusal.
#include <csignal>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchRun.h"
#include "cli/BatchCommandLine.h"
#include "cli/FilesFrom.h"
#include "cli/HeldOutput.h"
#include "cli/RowWriter.h"
#include "cli/RunFiles.h"
#include "cli/StandardError.h"
#include "cli/TerminalEscape.h"
#include "cli/TerminalObserver.h"
#include "platform/IoFailure.h"
#include "platform/Process.h"
#include "platform/RunThreads.h"

namespace {

using ossel::cli::BatchCommand;
using ossel::cli::EscapedUtf8;
using ossel::cli::HeldOutput;
using ossel::cli::TerminalObserver;
using ossel::cli::WriteError;

constexpr int kExitDone = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIoFailure = 3;
constexpr int kExitOutputFailed = 4;

constexpr int kStandardOutput = 1;

// "nedostatok pamäte, beh sa zastavil."
constexpr const char* kOutOfMemoryMessage = "ossel-batch: nedostatok pamäte, beh sa zastavil.\n";

// The problem quotes the arguments as they came: escaped like a name, so that no control
// byte of theirs reaches the terminal.
int UsageError(std::string_view problem) {
  // "Skúste „ossel-batch --help“."
  WriteError("ossel-batch: " + EscapedUtf8(problem) + "\nPoužitie: " + ossel::cli::UsageLine() +
             "\nSkúste „ossel-batch --help“.\n");
  return kExitUsage;
}

// The message of a stop signal.
std::string StopMessage(int signal) {
  if (signal == SIGPIPE) {
    // "štandardný výstup sa zatvoril (SIGPIPE), beh sa zastavil."
    return "ossel-batch: štandardný výstup sa zatvoril (SIGPIPE), "
           "beh sa zastavil.\n";
  }
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  // "beh zastavil signál SIGINT."
  return std::string("ossel-batch: beh zastavil signál ") + name + ".\n";
}

// The message of rows lost while every file was done: what failed.
std::string LossMessage(const TerminalObserver& observer) {
  using Kind = HeldOutput::Loss::Kind;
  const HeldOutput::Loss& loss = observer.WhatFailed();
  if (!observer.OutputFailed()) {
    // "čitateľ štandardného výstupu skončil (SIGPIPE) skôr, než prevzal všetky riadky;
    // všetky súbory sú spracované."
    return "ossel-batch: čitateľ štandardného výstupu "
           "skončil (SIGPIPE) skôr, než prevzal všetky riadky; "
           "všetky súbory sú spracované.\n";
  }
  switch (loss.kind) {
    case Kind::kClosed:
      // "štandardný výstup bol pri spustení zatvorený; riadky sa nezapísali."
      return "ossel-batch: štandardný výstup bol pri spustení "
             "zatvorený; riadky sa nezapísali.\n";
    case Kind::kSpill:
      // "riadky sa nepodarilo odložiť do dočasného súboru v priečinku „DIR“ (CAUSE);
      // na štandardný výstup sa nezapísali."
      return "ossel-batch: riadky sa nepodarilo odložiť do dočasného "
             "súboru v priečinku „" +
             EscapedUtf8(ossel::platform::SpillFolder()) + "“ (" + EscapedUtf8(loss.cause) +
             "); na štandardný výstup sa "
             "nezapísali.\n";
    case Kind::kWrite:
    case Kind::kNone:
      break;
  }
  // "štandardný výstup sa nepodarilo zapísať (chyba systému ENOSPC)."
  const char* name = ::strerrorname_np(loss.error);
  return "ossel-batch: štandardný výstup sa nepodarilo zapísať "
         "(chyba systému " +
         std::string(name != nullptr ? name : std::to_string(loss.error).c_str()) + ").\n";
}

// The exit status of a run that came to its end with `status` (0, 1 or 3), its rows
// `written` or not, or the end by a stop signal. A run stopped inside a file by the reader
// of standard output going ends by SIGPIPE; rows lost while every file was done give 4,
// unless 3 or 1 says more.
int Finish(const TerminalObserver& observer, bool written, int status) {
  const int signal = ossel::platform::CaughtStopSignal();
  if (signal != 0 && signal != SIGPIPE) {
    WriteError(StopMessage(signal));
    ossel::platform::EndBySignal(signal);
  }
  if (observer.LeftUndone()) {
    WriteError(StopMessage(SIGPIPE));
    ossel::platform::EndBySignal(SIGPIPE);
  }
  if (status == kExitDone && observer.Incomplete()) status = kExitIncomplete;
  if (!written || observer.ReaderGone() || signal == SIGPIPE) {
    WriteError(LossMessage(observer));
    if (status == kExitDone) status = kExitOutputFailed;
  }
  return status;
}

// Whether the diff is coloured: always, never, or (auto) when standard output is a
// terminal and NO_COLOR is not set to a text.
bool DiffColored(const BatchCommand& command) {
  using Color = BatchCommand::Color;
  if (command.color != Color::kAuto) return command.color == Color::kAlways;
  const char* noColor = std::getenv("NO_COLOR");
  return ossel::platform::IsTerminal(kStandardOutput) && (noColor == nullptr || *noColor == 0);
}

// Writes `text` to standard output; the exit status of --help and --version.
int PrintText(const std::string& text) {
  return ossel::platform::WriteAll(kStandardOutput, text.data(), text.size()) == 0
             ? kExitDone
             : kExitOutputFailed;
}

// Runs the batch of `command` over `files` and tells an I/O failure that stopped it;
// returns 0 or 3 and throws any other failure, after the rows so far are written out.
int RunFiles(const BatchCommand& command, const std::vector<ossel::ListedFile>& files,
             TerminalObserver& observer) {
  try {
    ossel::RunBatch(files, command.settings, observer, command.options);
    observer.WriteTotal();
  } catch (const ossel::platform::IoFailure& failure) {
    std::string message = ossel::platform::WithFullStop(failure.Message());
    if (!failure.Detail().empty()) message += " " + failure.Detail();
    if (const std::string* name = observer.FailureName()) {
      observer.FileMessage(*name, message);
    } else {
      observer.Message(message);
    }
    return kExitIoFailure;
  } catch (...) {
    (void)observer.Flush();  // the rows so far, before the failure's message
    throw;
  }
  return kExitDone;
}

// The run of `command` (of kind kRun); returns the exit status, or ends the process by a
// stop signal.
int RunCommand(BatchCommand& command, bool outputClosed) {
  // A dry run knows each file's outcome before its first row: nothing to hold back.
  const bool holdBack = !command.options.dryRun;
  if (command.filesFrom) {
    // The names of the list, after the operands; none of them is ever read as an option.
    const std::string problem =
        ossel::cli::ReadNameList(command.filesFromName, command.nullRows, command.operands);
    if (!problem.empty()) return UsageError(problem);
  }
  const std::size_t rowThreads = command.rowThreads >= 0
                                     ? static_cast<std::size_t>(command.rowThreads)
                                     : ossel::cli::RowWriter::DefaultThreads();
  // One set of threads for the run and its rows. Before the observer: its rows' pools go
  // first.
  ossel::platform::RunThreads threads(command.options.threads != 0
                                          ? command.options.threads
                                          : ossel::platform::RunThreads::ForMachine());
  command.options.runThreads = &threads;
  TerminalObserver observer(kStandardOutput, 0, command.nullRows, holdBack, command.show,
                            DiffColored(command), rowThreads);
  observer.ShareThreads(&threads);
  if (outputClosed) observer.MarkOutputFailed();
  const std::vector<ossel::ListedFile> files = ossel::cli::ListRunFiles(command, observer);
  observer.SetNameCount(files.size());
  const int status = RunFiles(command, files, observer);
  const bool written = observer.Flush();
  return Finish(observer, written, status);
}

// The whole command; throws what the code page or the run throws. Returns the exit status,
// or ends the process by a stop signal.
int Run(int argc, char** argv, bool outputClosed) {
  BatchCommand command = ossel::cli::ReadCommandLine(argc, argv);
  switch (command.kind) {
    case BatchCommand::Kind::kUsageError:
      return UsageError(command.problem);
    case BatchCommand::Kind::kHelp:
      return PrintText(std::string("Použitie: ") + ossel::cli::UsageLine() + "\n" +
                       ossel::cli::HelpText());
    case BatchCommand::Kind::kVersion:
      return PrintText(std::string("ossel-batch (Ossel HTML) ") + OSSEL_VERSION + "\n");
    case BatchCommand::Kind::kRun:
      break;
  }
  return RunCommand(command, outputClosed);
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard descriptor gets /dev/null, so that no file of the run takes its number.
  const unsigned closed = ossel::platform::OpenClosedStandardDescriptors();
  ossel::platform::CatchStopSignals();
  ossel::platform::IgnoreFileSizeSignal();
  ossel::platform::EndQuietlyWhenMemoryRunsOut(kOutOfMemoryMessage, kExitIoFailure);
  // Any other failure (no code-page converter, no memory) ends the command as an I/O
  // failure does, with its message; the rows before it have been written out.
  try {
    return Run(argc, argv, (closed & (1u << kStandardOutput)) != 0);
  } catch (const std::bad_alloc&) {
    WriteError(kOutOfMemoryMessage);
  } catch (const std::exception& failure) {
    WriteError(ossel::platform::WithFullStop(failure.what()) + "\n");
  } catch (...) {
    WriteError("Unknown failure.\n");
  }
  return kExitIoFailure;
}
