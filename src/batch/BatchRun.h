// The batch run: every named file is rewritten in place, line by line, by the line rules.
//
// Each file is read once and written into a temporary file beside it (its name with "$$$"
// appended), which then takes the file's place atomically, keeping the file's modification
// time (cut to an even second), permission bits, owner, group, ACL and extended attributes,
// all taken from the descriptor the file was read through. Every existing file named is
// rewritten, also when no line changes: lines end in CR LF afterwards.
//
// A file is replaced only by someone who may write it and can keep its owner and group, and
// only while its name still leads to the file that was read, unchanged: the file's read lock
// is held from its opening until its new text has taken its place. A file that changed
// meanwhile is left as it was, with its message. A file with other names (hard links) is
// replaced under the name given; its other names keep the old text, which a note says.
//
// Small files are read and written several at once, on a few threads of the run's own
// (RunOptions::files), and taken back in list order; a larger one is read and written on
// the run's thread once the files before it have been taken; so each file is settled, and
// told, as if the files were rewritten one after the other. Their temporary
// files are made durable in groups (at most 128 files): a group of files written whole is
// flushed to disk together, then each file's temporary file takes its place, in list
// order, then each folder of the group is made durable once; this goes on, on a thread of
// its own, while the run writes the next group. A file takes its place only after its
// data is on disk, so a kill or a power cut at any moment leaves every file whole, old or
// new, and at most two groups' temporary files behind. A name that leads to a file not
// yet committed (listed twice, a symbolic or hard link, its temporary name) has the
// pending files committed first, so it sees the earlier rewrite; so has a name that may be
// one of those of a file rewritten ahead (its temporary name, a name it may leave as a
// backup), once the files before it have been taken.
//
// The run keeps nothing itself. It pushes every event to a BatchObserver the moment it
// arises: the report window, the command-line companion and the tests are observers, and
// each keeps what it needs. A large file's lines may be rewritten on a few threads of
// the run's own (LineBlocks.h), but every event comes on the thread that called the run,
// in the order the lines stand in the file. A read-only file is announced as not replaced before it
// is read, so it gives no change record; a file whose new text then cannot take its place is
// announced after its change records, so an observer that keeps rows drops that file's rows
// itself.
//
// Each file is in its own encoding (FileEncoding.h), decided from the whole file before its
// first line is rewritten. The settings' texts are Unicode (UTF-8); the run encodes them
// into each file's encoding when it reaches the file, and the rules work on the file's own
// bytes, so a file never comes out in two encodings. The tag name is upper-cased in each
// encoding the way the tag rule upper-cases that encoding's lines, so its letter case does
// not matter. A file the program cannot edit (a
// UTF-16 or UTF-32 mark) and a file whose encoding cannot hold a text of a rule that is on
// are left as they were: announced as not replaced right after OnFileBegin, with no change
// records. Each change record says its file's encoding, for the observer to decode it.
//
// File names are the file system's own bytes, used as they are given: no name is refused for
// its bytes. Messages and the report's header row are UTF-8 (RunMessages.h); a message
// holds the name's own bytes. A failure that concerns one file only
// (its folder or the file cannot be opened, its temporary file cannot be made or written
// for a cause of its own: a foreign file under the temporary name, a folder the runner may
// not write, a name too long, a lock, the file-size limit; no memory for it) is that
// file's refusal: it is left as it was, its temporary file removed, announced as not
// replaced with a message that gives the failure's table text, the step and the cause
// (FileObstacle.h), and the run goes on. A failure of the device itself (an IoFailure
// whose OfDevice is true: EIO, ENOSPC, EDQUOT) stops the run at the failing operation:
// the files before it that were written whole take their places first (and are
// announced); the failing file and the files after it stay as they were, their files
// closed and their temporary files removed, before the failure leaves BatchRun, with its
// Detail set, and OnRunEnd has been called. A file is announced replaced only once its
// folder has been made durable; the files of a folder whose fsync fails are announced as
// not replaced, their new texts in place but unconfirmed, and a failure of the device
// there stops the run with a Detail naming the folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "batch/FolderWalk.h"
#include "batch/LineRewriter.h"
#include "batch/PackedChanges.h"
#include "batch/RunMessages.h"
#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/RunThreads.h"

namespace ossel {

// The blocks of a large file rewritten at once (LineBlocks.h) besides the run's thread's
// reading and writing: hardware threads less one, at most four; none on one hardware thread.
[[nodiscard]] unsigned DefaultBlockWorkers() noexcept;

// Which files have their lines rewritten in blocks on the run's worker threads, and how
// many blocks at once: files of at least minFileSize bytes at their open, `workers` blocks
// (0, or a run with no worker threads: every file on the run's thread alone). The way a
// file is rewritten changes nothing of what comes of it, only how fast.
struct BlockTuning {
  // Below this the blocks' copies cost what they save.
  std::uint64_t minFileSize = 16u << 20;
  unsigned workers = DefaultBlockWorkers();
  // The new bytes at most that a worker makes of one block before it leaves the rest of
  // the block to the run's thread (give or take one run of lines).
  std::size_t maxBlockOut = 2u << 20;
};

// The files rewritten at once ahead of their turn besides the run's thread's own work:
// hardware threads less one, at most eight; none on one hardware thread.
[[nodiscard]] unsigned DefaultFileWorkers() noexcept;

// Which files are read, have their encodings decided and are rewritten ahead of their
// turn, several at once on the run's worker threads (each into its own temporary file), to
// be taken back in list order: files of at most maxFileSize bytes when looked at,
// `workers` of them at once (0, or a run with no worker threads: every file on the run's
// thread, one after the other), at most `inFlight` handed over (0: twice `workers`), fewer
// where the open-file budget is low. A larger file waits for the files before it and is
// rewritten on the run's thread. What comes of a run does not change with them, only how
// fast.
struct FileTuning {
  unsigned workers = DefaultFileWorkers();
  std::uint64_t maxFileSize = 256u << 10;
  std::size_t inFlight = 0;
};

// Options that hold for the whole run.
struct RunOptions {
  // The encoding of every file of the run, a name iconv knows (UTF-8 or a single-byte
  // code page with ASCII in its lower half); empty or "auto": each file's own. A UTF-8
  // byte-order mark is still no part of the first line when this is UTF-8. Each file is
  // checked against it as a decided encoding is (EncodingSniffer): a UTF-16 or UTF-32
  // file, and a file that is not UTF-8 when UTF-8 is forced, are left as they were, with
  // their messages.
  std::string encoding{};
  // Read every file and report its changes as a writing run would, but write nothing: no
  // temporary file is made and every file stays as it is. A read-only file is announced as
  // not replaced, as a writing run announces it; a failure that only writing would meet
  // cannot be foreseen.
  bool dryRun = false;
  // When not empty: just before a file's new text takes its place, the old file is kept
  // under its name with this appended (a hard link to it, or a copy where links cannot be
  // made), replacing an earlier file of that name in one step. A file whose old text
  // cannot be kept so is not replaced.
  std::string backupSuffix{};
  // How large files are rewritten in blocks.
  BlockTuning blocks{};
  // The worker threads every parallel piece of the run goes on (its files ahead, its
  // blocks, its commits, fsyncs, closes and write-back starts): a set of the caller's, which must
  // outlive the run, or null for one of the run's own, of `threads` threads (0: as many as
  // platform::RunThreads::ForMachine() gives; none where none can be started, and then the
  // run's thread does it all). What comes of a run does not depend on them, only how fast.
  platform::RunThreads* runThreads = nullptr;
  std::size_t threads = 0;
  // How small files are rewritten several at once.
  FileTuning files{};
};

// One report row. The views are valid only during the OnChange call that receives it.
struct ChangeRecord {
  std::string_view file;        // the name as listed, fitted to 40 characters
  std::string_view lineBefore;  // the line as read
  std::string_view lineAfter;   // the line after the rules
  // The encoding of the file's lines (never null; lives as long as the program).
  const platform::Encoding* encoding = nullptr;
  // The line's number in the file as read, from 1.
  std::uint64_t lineNumber = 0;
};

// Report rows of one file packed together (PackedChanges.h): `count` changed lines in
// `packed`, in file order, valid only during the OnChanges call that receives them; a
// line's number in the file is `lineBase` plus its number as packed. When
// `chunk` is not null, `packed` is all of its lines, and the observer may take its memory
// (when its capacity is kPackedChunkBytes) in exchange for a buffer of that size, or for
// none (capacity 0).
struct PackedChangeRecords {
  std::string_view file;  // as in ChangeRecord
  std::string_view packed;
  std::size_t count = 0;
  const platform::Encoding* encoding = nullptr;
  PackedChunk* chunk = nullptr;
  std::uint64_t lineBase = 0;
};

// How far the run has come in the file begun last.
struct FileProgress {
  std::uint64_t fileSize = 0;      // the file's bytes when it was opened
  bool scanPass = false;           // its encoding is decided by reading it whole first
  std::uint64_t bytesScanned = 0;  // bytes that pass has read so far
  // Bytes of the lines rewritten so far, their ends included (short by the carriage
  // return of a line that was read across the end of a read buffer).
  std::uint64_t bytesRead = 0;
  std::uint64_t linesRead = 0;  // lines rewritten so far

  // The share of the file's reading done, 0 to 1; with a scan pass each pass is half.
  [[nodiscard]] double Done() const noexcept {
    const double size = fileSize == 0 ? 1.0 : static_cast<double>(fileSize);
    const double read = std::min(static_cast<double>(bytesRead) / size, 1.0);
    if (!scanPass) return read;
    return (std::min(static_cast<double>(bytesScanned) / size, 1.0) + read) / 2;
  }
};

// Receives the events of one run in the order they arise. For each name of the list:
// either OnMissingFile, or OnFileBegin, OnChange for each changed line in file order (or
// OnChanges for several of them together), and then the file's outcome: OnFileReplaced (after
// OnFileNote when there is a note), OnFileNotReplaced or OnFileStopped.
//
// A file's outcome may come late, when its group has been committed: after OnFileBegin of
// later files and their rows. Outcomes come in list order, so each one is that of the
// earliest file begun whose outcome has not come yet; OnChange, OnChanges and OnProgress
// are always of the file begun last. Every other event (OnMissingFile, an outcome known at once,
// the end of the run) comes only after the outcomes of all the files before it, so the messages
// keep list order. When an I/O failure stops the run, the files begun without an outcome are left
// as they were: OnRunEnd comes without their outcomes, and their rows do not hold.
class BatchObserver {
 public:
  virtual ~BatchObserver() = default;

  // The field was empty or blank; the run ends here, nothing else is called.
  virtual void OnEmptyField(std::string_view message) = 0;
  // The names the field text split into, before any file is looked at.
  virtual void OnNameList(std::span<const std::string> names) { (void)names; }
  // The run starts working on the list (the hourglass, the report reset to its header).
  virtual void OnRunBegin() = 0;
  // A name that leads to no file the run edits (nothing, or no regular file, or a symbolic
  // link not followed), with its message; the run goes on with the next.
  virtual void OnMissingFile(std::string_view name, std::string_view message) = 0;
  // A file of the list is about to be rewritten; name as listed.
  virtual void OnFileBegin(std::string_view name) = 0;
  // A line of the file begun last came out different.
  virtual void OnChange(const ChangeRecord& record) = 0;
  // Several changed lines of the file begun last, in file order, as OnChange would receive
  // them one by one; which is what it does unless the observer takes them together. A
  // large file's changes come this way.
  virtual void OnChanges(const PackedChangeRecords& records);
  // How far the file begun last has come; called just before each StopRequested inside a
  // file: each time the bytes of the file taken (by both passes together) reach another
  // multiple of the read buffer's size.
  virtual void OnProgress(const FileProgress& progress) { (void)progress; }
  // A note on the earliest file without an outcome that does not keep it from being
  // replaced (its other names keep the old text); the message names the file. Comes just
  // before its OnFileReplaced.
  virtual void OnFileNote(std::string_view message) { (void)message; }
  // The new text of the earliest file without an outcome has taken its place.
  virtual void OnFileReplaced() = 0;
  // The earliest file without an outcome was left as it was, or (its folder could not be
  // made durable) holds its new text unconfirmed; its change records do not hold. The
  // message names the file and says why.
  virtual void OnFileNotReplaced(std::string_view message) = 0;
  // Whether the run is to stop now. Asked before each name and at least once per read
  // buffer of the file begun last (roughly every kIoBufferSize bytes read, and once more when
  // the file has been read, before its new text takes its place); should be cheap.
  [[nodiscard]] virtual bool StopRequested() { return false; }
  // The file begun last was left as it was, and its temporary file removed, because
  // StopRequested answered true while it was read; its change records do not hold. The
  // files before it that were written whole have had their outcomes. The run then looks at
  // no further name and ends as after the last one.
  virtual void OnFileStopped() {}
  // The run has stopped working on files: after the last name, and also when an I/O
  // failure stops it (before the failure reaches the caller). Must not throw.
  virtual void OnRunEnd() noexcept = 0;
  // Whether the observer still keeps at least one change record.
  [[nodiscard]] virtual bool HasChanges() const = 0;
  // Nothing changed: the message to show.
  virtual void OnNoChanges(std::string_view message) = 0;
  // At least one change record stands: show the report.
  virtual void OnReport() = 0;
};

// Whether the field text is empty once bytes 0 to 32 are trimmed from both ends.
[[nodiscard]] bool IsBlankFieldText(std::string_view fieldText);

// The run of the "Vykonať " button: refuses a blank field, splits the field text into the
// name list and runs over it as RunBatch does. Throws the layer's IoFailure when a failure
// of the device stops the run.
void BatchRun(std::string_view fieldText, const RewriteSettings& settings, BatchObserver& observer,
              const RunOptions& options = {});

// The run over a ready name list, from OnRunBegin to OnNoChanges or OnReport, also when the
// observer asks it to stop. Throws the layer's IoFailure when a failure of the device stops
// the run (OnRunEnd has been called then), and std::runtime_error before OnRunBegin when
// options.encoding names no encoding the program can edit.
void RunBatch(std::span<const std::string> names, const RewriteSettings& settings,
              BatchObserver& observer, const RunOptions& options = {});
// The same over a list that may hold files a folder walk found (FolderWalk.h): each of
// those is opened and replaced in the folder the walk opened, and a symbolic link put at
// its name is never followed (it is a missing file then).
void RunBatch(std::span<const ListedFile> files, const RewriteSettings& settings,
              BatchObserver& observer, const RunOptions& options = {});

}  // namespace ossel
