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
// new text has taken its place and dropped when it does not (on /dev/null, which keeps
// nothing, they are written as they come). Standard error gets the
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
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <new>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <csignal>

#include "batch/BatchRun.h"
#include "batch/LineRewriter.h"
#include "platform/CodePage.h"
#include "platform/HandOffQueue.h"
#include "platform/FileSystem.h"
#include "platform/IoFailure.h"
#include "platform/Process.h"
#include "platform/SpillFile.h"
#include "cli/BatchCommandLine.h"
#include "cli/DiffPrinter.h"
#include "cli/FilesFrom.h"
#include "cli/TerminalEscape.h"

namespace {

using ossel::batchtool::EscapedUtf8;
using ossel::batchtool::TerminalEscape;

using namespace std::string_view_literals;

constexpr int kExitDone = 0;
constexpr int kExitIncomplete = 1;
constexpr int kExitUsage = 2;
constexpr int kExitIoFailure = 3;
constexpr int kExitOutputFailed = 4;

constexpr int kStandardOutput = 1;

// "nedostatok pamäte, beh sa zastavil."
constexpr const char* kOutOfMemoryMessage =
    "ossel-batch: nedostatok pam\xC3\xA4te, beh sa zastavil.\n";

// Writes a text to standard error at once, unbuffered by us (the messages are short).
void WriteError(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// Standard output through a buffer of our own, written with write(2) when full.
//
// Holding back: the bytes of each file's rows are kept until the file is resolved, in the
// order the files come (their rows come in that order too, and so do their outcomes, also
// when outcomes arrive later than the next file's rows): kept, they are written out; dropped,
// they go. What is held lies in the buffer and, beyond it, in an unnamed spill file, so
// that memory stays bounded whatever a file changes. Without holding back (a dry run, whose
// outcomes are known before the first row), the bytes go out as the buffer fills.
//
// A write that finds the reader gone (EPIPE) marks the output gone; any other failure
// marks it failed, and Loss says what failed; either way later bytes are dropped. Used by
// one thread at a time.
class Output {
 public:
  // What made rows go unwritten, besides a reader gone.
  struct Loss {
    enum class Kind { kNone, kClosed, kWrite, kSpill } kind = Kind::kNone;
    int error = 0;      // kWrite: the errno of the write
    std::string cause;  // kSpill: the message of the spill file's failure
  };

  explicit Output(bool holdBack) : data_(new char[kCapacity]), holdBack_(holdBack) {}

  // Room for n more bytes (n <= kCapacity), writing or spilling the buffer first when needed.
  char* Room(std::size_t n) {
    if (kCapacity - used_ < n) MakeRoom();
    return data_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void Append(std::string_view text) {
    // Many bytes held back would only pass through the buffer into the spill: they go
    // there straight, after what the buffer holds.
    if (text.size() >= kCapacity / 4 && !held_.empty() && !failed_) {
      try {
        if (used_ != start_) spill_.Append(data_.get() + start_, used_ - start_);
        start_ = used_ = 0;
        spill_.Append(text.data(), text.size());
      } catch (const ossel::platform::IoFailure& failure) {
        SpillFailed(failure);
        DropAll();
      }
      return;
    }
    while (!text.empty()) {
      const std::size_t n = std::min(text.size(), kCapacity);
      char* p = Room(n);
      std::memcpy(p, text.data(), n);
      Commit(p + n);
      text.remove_prefix(n);
    }
  }
  void Append(char c) {
    *Room(1) = c;
    ++used_;
  }

  // The bytes appended from now on belong to file `file` (numbered in the order the files
  // come), until another file's bytes begin.
  void BelongTo(std::uint64_t file) {
    if (!holdBack_ || (!held_.empty() && held_.back().file == file)) return;
    held_.push_back({file, End()});
  }
  // The outcome of file `file`, the oldest one not yet resolved (a file without rows may be
  // resolved too, and then nothing happens): its bytes are written out, or dropped.
  void Resolve(std::uint64_t file, bool keep) {
    while (!held_.empty() && held_.front().file < file) Resolve(held_.front().file, false);
    if (held_.empty() || held_.front().file != file) return;
    const std::uint64_t end = held_.size() > 1 ? held_[1].begin : End();
    held_.pop_front();
    Take(end - consumed_, keep);
  }

  // Writes out what is buffered and not held back; false once the output failed or went.
  bool Flush() {
    if (held_.empty()) {
      WriteOut(data_.get() + start_, used_ - start_);
      consumed_ += used_ - start_;
      start_ = used_ = 0;
    }
    return !failed_ && !gone_;
  }

  // Marks the output failed from the start (standard output was closed).
  void MarkFailed() noexcept {
    failed_ = true;
    loss_.kind = Loss::Kind::kClosed;
  }
  [[nodiscard]] bool Failed() const noexcept { return failed_; }
  // What failed, once Failed().
  [[nodiscard]] const Loss& WhatFailed() const noexcept { return loss_; }
  // Whether a write found the reader gone; may be asked from any thread.
  [[nodiscard]] bool Gone() const noexcept { return gone_.load(std::memory_order_relaxed); }

  static constexpr std::size_t kCapacity = 512 << 10;

 private:
  struct Held {
    std::uint64_t file;
    std::uint64_t begin;  // where its bytes begin in the stream of all bytes appended
  };

  // The stream position just past the last byte appended.
  [[nodiscard]] std::uint64_t End() const noexcept {
    return consumed_ + (spill_.Size() - spillRead_) + (used_ - start_);
  }

  void MakeRoom() {
    const std::size_t n = used_ - start_;
    if (held_.empty()) {
      WriteOut(data_.get() + start_, n);
      consumed_ += n;
    } else if (!failed_) {
      try {
        spill_.Append(data_.get() + start_, n);
      } catch (const ossel::platform::IoFailure& failure) {
        // Rows that cannot be held cannot be written either: the report is lost.
        SpillFailed(failure);
      }
      if (failed_) DropAll();
    } else {
      DropAll();
    }
    start_ = used_ = 0;
  }

  // Everything held goes; the bytes appended later count from here.
  void DropAll() {
    consumed_ = End();
    held_.clear();
    spill_.Clear();
    spillRead_ = 0;
    start_ = used_ = 0;
  }

  // Takes the oldest n bytes of the stream: the spilled ones first, then the buffer's.
  void Take(std::uint64_t n, bool write) {
    const std::uint64_t spilled = std::min<std::uint64_t>(n, spill_.Size() - spillRead_);
    if (spilled != 0) {
      if (write && !failed_ && !gone_) {
        try {
          Failure(spill_.CopyTo(kStandardOutput, spillRead_, spilled));
        } catch (const ossel::platform::IoFailure& failure) {
          SpillFailed(failure);
        }
      }
      spillRead_ += spilled;
      if (spillRead_ == spill_.Size()) {
        spill_.Clear();
        spillRead_ = 0;
      }
    }
    const auto buffered = static_cast<std::size_t>(n - spilled);
    if (write) WriteOut(data_.get() + start_, buffered);
    start_ += buffered;
    if (start_ == used_) start_ = used_ = 0;
    consumed_ += n;
  }

  void WriteOut(const char* data, std::size_t n) {
    if (n == 0 || failed_ || gone_) return;
    Failure(ossel::platform::WriteAll(kStandardOutput, data, n));
  }
  void Failure(int error) {
    if (error == EPIPE) {
      gone_ = true;
    } else if (error == EINTR) {
      // After a stop signal the reader took nothing: after SIGPIPE it is gone, after
      // another signal the run ends by it.
      if (ossel::platform::CaughtStopSignal() == SIGPIPE) {
        gone_ = true;
      } else {
        failed_ = true;
      }
    } else if (error != 0 && !failed_) {
      failed_ = true;
      loss_ = {Loss::Kind::kWrite, error, {}};
    }
  }
  void SpillFailed(const ossel::platform::IoFailure& failure) {
    if (!failed_) loss_ = {Loss::Kind::kSpill, 0, failure.Message()};
    failed_ = true;
  }

  std::unique_ptr<char[]> data_;
  std::size_t start_ = 0;  // the first byte of the buffer not yet written out or dropped
  std::size_t used_ = 0;
  bool holdBack_;
  bool failed_ = false;
  Loss loss_;
  std::atomic<bool> gone_{false};
  std::deque<Held> held_;
  std::uint64_t consumed_ = 0;  // stream bytes written out or dropped
  ossel::platform::SpillFile spill_;
  std::uint64_t spillRead_ = 0;  // the spill's first byte not yet taken
};

// One file of the run as its rows show it: its number in the order the files come, and
// what each of its rows starts with (the escaped name and a tab, or with -0 the native name
// and a NUL).
struct RowFile {
  std::uint64_t number = 0;
  std::string prefix;
};

// Escaped rows kept aside until they may go into the output in their turn: their bytes,
// and where among them a file's rows begin and where a file's outcome comes. Has Output's
// Room, Commit, Append, BelongTo and Resolve, growing as needed; Replay hands it all to
// the output.
class EscapedRows {
 public:
  static constexpr std::size_t kCapacity = Output::kCapacity;

  char* Room(std::size_t n) {
    if (capacity_ - used_ < n) Grow(used_ + n);
    return data_.get() + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - data_.get()); }
  void Append(std::string_view text) {
    if (text.empty()) return;
    std::memcpy(Room(text.size()), text.data(), text.size());
    used_ += text.size();
  }
  void Append(char c) {
    *Room(1) = c;
    ++used_;
  }
  void BelongTo(std::uint64_t file) {
    if (belongs_ && file == lastFile_) return;
    marks_.push_back({used_, file, Mark::kBelong});
    belongs_ = true;
    lastFile_ = file;
  }
  void Resolve(std::uint64_t file, bool keep) {
    marks_.push_back({used_, file, keep ? Mark::kKeep : Mark::kDrop});
    belongs_ = false;  // the next rows, even of the same file, say so again
  }

  [[nodiscard]] std::size_t Size() const noexcept { return used_; }

  // Hands everything kept here to `out`, in order, and empties it.
  void Replay(Output& out) {
    std::size_t from = 0;
    for (const Mark& mark : marks_) {
      out.Append(std::string_view(data_.get() + from, mark.at - from));
      from = mark.at;
      if (mark.kind == Mark::kBelong) {
        out.BelongTo(mark.file);
      } else {
        out.Resolve(mark.file, mark.kind == Mark::kKeep);
      }
    }
    out.Append(std::string_view(data_.get() + from, used_ - from));
    Clear();
  }
  // Drops everything kept here.
  void Clear() noexcept {
    used_ = 0;
    marks_.clear();
    belongs_ = false;
  }

 private:
  struct Mark {
    std::size_t at;  // the bytes before it come first
    std::uint64_t file;
    enum Kind : std::uint8_t { kBelong, kKeep, kDrop } kind;
  };

  void Grow(std::size_t needed) {
    const std::size_t capacity = std::max(needed, std::max<std::size_t>(capacity_ * 2, 64 * 1024));
    std::unique_ptr<char[]> data(new char[capacity]);  // not zeroed: only used_ bytes are read
    if (used_ != 0) std::memcpy(data.get(), data_.get(), used_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
  std::size_t used_ = 0;
  std::vector<Mark> marks_;
  bool belongs_ = false;
  std::uint64_t lastFile_ = 0;
};

// The escaper of each encoding, made at its first row. Each escaping thread has its own.
class Escapers {
 public:
  const TerminalEscape& For(const ossel::platform::Encoding& encoding) {
    if (&encoding == lastEncoding_) return *lastEscaper_;
    std::unique_ptr<TerminalEscape>& escaper = escapers_[&encoding];
    if (!escaper) escaper = std::make_unique<TerminalEscape>(encoding);
    lastEncoding_ = &encoding;
    lastEscaper_ = escaper.get();
    return *escaper;
  }

 private:
  std::map<const ossel::platform::Encoding*, std::unique_ptr<TerminalEscape>> escapers_;
  const ossel::platform::Encoding* lastEncoding_ = nullptr;
  const TerminalEscape* lastEscaper_ = nullptr;
};

// The rows on their way to standard output. The run hands each row over as it arises, and
// each file's outcome after its rows; the rows are copied into batches (the run's views end
// with the call), and a full batch goes to a thread of its own, which escapes its rows into
// the output, where they are held back until their file's outcome comes the same way, and
// writes them out while the run reads and writes on. The run waits only when every batch is
// in use. A run whose rows fit in one batch starts no thread; a row larger than a batch, and
// every row when no thread can be started, is escaped by the caller once the threads are
// idle.
//
// When the batches come faster than the threads escape them (the run had to wait for a
// batch twice since the last thread started), one more thread is started, up to
// kMaxWorkers, and the batches are handed to the threads in turn. Each then escapes a batch
// into rows of its own (EscapedRows) and, when the batch before it has gone into the output,
// takes its turn and puts them there; one that has gathered kTurnBytes takes its turn at
// once and keeps it to the batch's end, which bounds the memory. Only the thread whose turn
// it is touches the output. OSSEL_ROW_THREADS=N (0 to kMaxWorkers) fixes the number of
// threads from the first batch on, for tests and benchmarks; 0 escapes every row on the
// caller's thread.
//
// The class owns the threads and everything they touch: the batches handed over (their
// queues'), each thread's escapers and rows (workers_), the output and the turn.
class RowWriter {
 public:
  // nullRows: rows as FILE NUL BEFORE NUL AFTER NUL, unescaped; holdBack: see Output.
  RowWriter(bool nullRows, bool holdBack) : out_(holdBack), nullRows_(nullRows) {
    if (const char* fixed = std::getenv("OSSEL_ROW_THREADS"); fixed != nullptr && *fixed != 0) {
      fixedWorkers_ = std::clamp(std::atoi(fixed), 0, static_cast<int>(kMaxWorkers));
      if (fixedWorkers_ == 0) noThread_ = true;
    }
  }
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Writes out what is still handed over and ends the threads; never throws. Each thread
  // still runs while the ones before it end, so every batch gets its turn.
  ~RowWriter() {
    for (std::size_t i = 0; i < started_; ++i) {
      workers_[i].queue->Stop(Queue::AtStop::kFinishQueued);
    }
  }

  // Adds one row of `file`, which must outlive the writer, the lines in `encoding`. Throws
  // std::bad_alloc.
  void Add(const RowFile& file, std::string_view before, std::string_view after,
           const ossel::platform::Encoding* encoding) {
    const std::size_t size = sizeof(Header) + before.size() + after.size();
    if (size > kBatchBytes) {
      // Too large for a batch: the rows before it first, then this one here.
      WaitIdle();
      Escape(file, before, after, encoding, out_, escapers_);
      return;
    }
    if (kBatchBytes - current_.used < size) Send();
    if (!current_.data) current_.data = NewBatchMemory();
    // The header field by field, from registers: a header built on the stack and copied
    // whole would be read back in wider pieces than it was written, which stalls.
    char* p = current_.data.get() + current_.used;
    const RowFile* const name = &file;
    const std::size_t beforeSize = before.size();
    const std::size_t afterSize = after.size();
    std::memcpy(p + offsetof(Header, file), &name, sizeof name);
    std::memcpy(p + offsetof(Header, before), &beforeSize, sizeof beforeSize);
    std::memcpy(p + offsetof(Header, after), &afterSize, sizeof afterSize);
    std::memcpy(p + offsetof(Header, encoding), &encoding, sizeof encoding);
    p += sizeof(Header);
    if (!before.empty()) std::memcpy(p, before.data(), before.size());
    p += before.size();
    if (!after.empty()) std::memcpy(p, after.data(), after.size());
    current_.used += size;
    sinceEager_ += size;
  }

  // Adds the rows of `file` packed in `chunk` (PackedChanges.h), the lines in `encoding`:
  // the chunk's memory goes to the threads as a batch of its own, and the chunk gets that
  // of an empty batch (or none) in exchange; a chunk of another size than a batch, as
  // AddPacked. Throws std::bad_alloc.
  void AddChunk(const RowFile& file, ossel::PackedChunk& chunk,
                const ossel::platform::Encoding* encoding) {
    static_assert(kBatchBytes == ossel::kPackedChunkBytes);
    if (chunk.capacity != kBatchBytes || chunk.used == 0) {
      AddPacked(file, chunk.View(), encoding);
      return;
    }
    Send();  // the rows in front of them first; the batch is empty then
    std::swap(current_.data, chunk.data);
    chunk.capacity = chunk.data ? kBatchBytes : 0;
    current_.used = chunk.used;
    current_.packedFile = &file;
    current_.packedEncoding = encoding;
    sinceEager_ += chunk.used;
    Send();
  }

  // Adds the rows of `file` packed in `packed` (PackedChanges.h), the lines in `encoding`:
  // copied into the batches as they are, as many rows at a time as a batch has room for.
  // Throws std::bad_alloc.
  void AddPacked(const RowFile& file, std::string_view packed,
                 const ossel::platform::Encoding* encoding) {
    while (!packed.empty()) {
      if (!current_.data) current_.data = NewBatchMemory();
      const std::size_t room = kBatchBytes - current_.used;
      const std::size_t fits = room > sizeof(Header) ? room - sizeof(Header) : 0;
      std::size_t take = packed.size();
      if (take > fits) {
        // The rows that fit.
        take = 0;
        while (take < packed.size()) {
          const std::size_t size = ossel::UnpackChange(packed.substr(take)).size;
          if (size > fits - take) break;
          take += size;
        }
        if (take == 0) {
          if (current_.used != 0) {
            Send();
            continue;
          }
          // A row larger than a batch.
          const ossel::PackedChange row = ossel::UnpackChange(packed);
          Add(file, row.before, row.after, encoding);
          packed.remove_prefix(row.size);
          continue;
        }
      }
      const Header header{&file, kPacked, take, encoding};
      char* p = current_.data.get() + current_.used;
      std::memcpy(p, &header, sizeof header);
      std::memcpy(p + sizeof header, packed.data(), take);
      current_.used += sizeof header + take;
      sinceEager_ += take;
      packed.remove_prefix(take);
    }
  }

  // The outcome of `file`, the oldest file not yet resolved: its rows are written out
  // (keep) or dropped. Rows of a file kept that have piled up go out at once, while the run
  // goes on, rather than with the next full batch. Throws std::bad_alloc.
  void Resolve(const RowFile& file, bool keep) {
    if (kBatchBytes - current_.used < sizeof(Header)) Send();
    if (!current_.data) current_.data = NewBatchMemory();
    const Header marker{&file, kOutcome, keep ? std::size_t{1} : std::size_t{0}, nullptr};
    std::memcpy(current_.data.get() + current_.used, &marker, sizeof marker);
    current_.used += sizeof marker;
    if (keep && started_ != 0 && sinceEager_ >= kEagerBytes) {
      sinceEager_ = 0;
      Send();
    }
  }

  // Writes every row resolved as kept so far to standard output; false once the output
  // failed or went.
  [[nodiscard]] bool Flush() {
    WaitIdle();
    return out_.Flush();
  }

  // Appends `text` to the output after every row added so far, held back with none.
  // Throws std::bad_alloc.
  void Text(std::string_view text) {
    if (text.empty()) return;
    WaitIdle();
    out_.Append(text);
  }

  // Standard output was closed when the program started: every row is dropped.
  void MarkFailed() {
    WaitIdle();
    out_.MarkFailed();
  }
  // Whether standard output failed (not for a reader gone), and what failed; after Flush.
  [[nodiscard]] bool Failed() const noexcept { return out_.Failed(); }
  [[nodiscard]] const Output::Loss& WhatFailed() const noexcept { return out_.WhatFailed(); }
  // Whether a write found the reader of standard output gone; may be asked at any time.
  [[nodiscard]] bool Gone() const noexcept { return out_.Gone(); }

 private:
  static constexpr std::size_t kBatchBytes = 128 * 1024;
  static constexpr std::size_t kBatches = 4;  // of one thread: being filled and in hand
  static constexpr std::size_t kMaxWorkers = 4;
  // Waits for a batch that do not count towards another thread once this many batches
  // have been handed over since the last wait.
  static constexpr unsigned kWaitsForget = 32;
  static constexpr std::size_t kTurnBytes = 1 << 20;
  static constexpr std::size_t kEagerBytes = 1 << 20;

  // A row: its file, the sizes of its two lines, which follow, and their encoding. A file's
  // outcome: its file, kOutcome, and 1 to keep its rows or 0 to drop them. Rows packed
  // together: their file, kPacked, the size of the packed rows, which follow, and their
  // encoding.
  struct Header {
    const RowFile* file;
    std::size_t before;
    std::size_t after;
    const ossel::platform::Encoding* encoding;
  };
  static constexpr std::size_t kOutcome = ~std::size_t{0};
  static constexpr std::size_t kPacked = ~std::size_t{1};
  struct Batch {
    std::unique_ptr<char[]> data;
    std::size_t used = 0;
    std::uint64_t turn = 0;  // its place among the batches handed over
    bool alone = true;       // handed over while one thread escaped: straight into the output
    // When not null: the batch is rows of this file packed (PackedChanges.h), in this
    // encoding, from its first byte (AddChunk).
    const RowFile* packedFile = nullptr;
    const ossel::platform::Encoding* packedEncoding = nullptr;

    // Ready to be filled again, its memory kept.
    void Empty() noexcept {
      used = 0;
      packedFile = nullptr;
    }
  };
  using Queue = ossel::platform::HandOffQueue<Batch>;

  // One escaping thread and what it alone touches; apart from the others' cache lines.
  struct alignas(64) Worker {
    Escapers escapers;
    EscapedRows rows;
    std::unique_ptr<Queue> queue;
  };

  // A batch's memory, not zeroed: only the bytes written are read, and only the pages
  // written count towards the memory the program takes.
  static std::unique_ptr<char[]> NewBatchMemory() {
    return std::unique_ptr<char[]>(new char[kBatchBytes]);
  }

  // Escapes one row, or applies one outcome, into `sink` (Output or EscapedRows).
  template <class Sink>
  void Escape(const RowFile& file, std::string_view before, std::string_view after,
              const ossel::platform::Encoding* encoding, Sink& sink, Escapers& escapers) const {
    sink.BelongTo(file.number);
    sink.Append(file.prefix);
    const TerminalEscape& escaper = escapers.For(*encoding);
    if (nullRows_) {
      escaper.AppendDecoded(before, sink);
      sink.Append('\0');
      escaper.AppendDecoded(after, sink);
      sink.Append('\0');
      return;
    }
    escaper.Append(before, sink);
    sink.Append('\t');
    escaper.Append(after, sink);
    sink.Append('\n');
  }

  // Escapes the rows of `batch` and applies its outcomes into `sink` (Output or
  // EscapedRows), in order, calling afterEach() after each of them.
  template <class Sink, class AfterEach>
  void EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers,
                   AfterEach&& afterEach) const {
    const auto escapePacked = [&](const RowFile& file, std::string_view packed,
                                  const ossel::platform::Encoding* encoding) {
      ossel::ForEachPackedChange(packed, [&](std::string_view before, std::string_view after) {
        Escape(file, before, after, encoding, sink, escapers);
        afterEach();
      });
    };
    if (batch.packedFile != nullptr) {
      escapePacked(*batch.packedFile, std::string_view(batch.data.get(), batch.used),
                   batch.packedEncoding);
      return;
    }
    const char* p = batch.data.get();
    const char* const end = p + batch.used;
    while (p < end) {
      Header header{};
      std::memcpy(&header, p, sizeof header);
      p += sizeof header;
      if (header.before == kOutcome) {
        sink.Resolve(header.file->number, header.after == 1);
      } else if (header.before == kPacked) {
        escapePacked(*header.file, std::string_view(p, header.after), header.encoding);
        p += header.after;
        continue;
      } else {
        const std::string_view before(p, header.before);
        p += header.before;
        const std::string_view after(p, header.after);
        p += header.after;
        Escape(*header.file, before, after, header.encoding, sink, escapers);
      }
      afterEach();
    }
  }
  template <class Sink>
  void EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers) const {
    EscapeBatch(batch, sink, escapers, [] {});
  }

  // What a thread does with a batch handed to it.
  void Work(Worker& worker, const Batch& batch) {
    bool myTurn = false;
    try {
      if (batch.alone) {
        myTurn = AwaitTurn(batch.turn);
        if (myTurn) EscapeBatch(batch, out_, worker.escapers);
      } else {
        EscapeBatch(batch, worker.rows, worker.escapers, [&] {
          if (worker.rows.Size() >= kTurnBytes) {
            if (!myTurn) myTurn = AwaitTurn(batch.turn);
            if (myTurn) worker.rows.Replay(out_);
            worker.rows.Clear();
          }
        });
        if (!myTurn) myTurn = AwaitTurn(batch.turn);
        if (myTurn) worker.rows.Replay(out_);
        worker.rows.Clear();
      }
    } catch (...) {
      // The rows are lost from here on; the threads waiting for a turn stop waiting.
      worker.rows.Clear();
      Break();
      throw;
    }
    if (myTurn) PassTurn(batch.turn);
  }

  // Waits until the batches before the one of `turn` have gone into the output; false
  // when a thread failed, and the output is no one's.
  bool AwaitTurn(std::uint64_t turn) {
    std::unique_lock<std::mutex> lock(turnMutex_);
    turnChanged_.wait(lock, [&] { return written_ == turn || broken_; });
    return !broken_;
  }
  void PassTurn(std::uint64_t turn) {
    {
      const std::lock_guard<std::mutex> lock(turnMutex_);
      written_ = turn + 1;
    }
    turnChanged_.notify_all();
  }
  void Break() noexcept {
    {
      const std::lock_guard<std::mutex> lock(turnMutex_);
      broken_ = true;
    }
    turnChanged_.notify_all();
  }

  // Starts one more thread; false when none can be started.
  bool StartWorker() {
    Worker& worker = workers_[started_];
    try {
      worker.queue = std::make_unique<Queue>(
          [this, &worker](Batch& batch) {
            // A stop signal interrupts a write of this thread blocked on a full pipe.
            thread_local const ossel::platform::StopSignalTarget interrupted;
            Work(worker, batch);
            batch.Empty();
          },
          kBatches - 1);
    } catch (const std::system_error&) {
      return false;
    }
    ++started_;
    return true;
  }

  // Whether another thread is wanted before the next batch is handed over.
  bool WantAnotherWorker() const {
    if (fixedWorkers_ >= 0) return started_ < static_cast<std::size_t>(fixedWorkers_);
    return started_ == 0 || (started_ < kMaxWorkers && waits_ >= 2);
  }

  // Hands the current batch to a thread, the next in turn, and takes an empty one; without
  // a thread, or when none can be started, escapes it here.
  void Send() {
    if (current_.used == 0) return;
    if (!noThread_) {
      while (WantAnotherWorker()) {
        if (!StartWorker()) {
          if (started_ == 0) noThread_ = true;
          fixedWorkers_ = static_cast<int>(started_);
          break;
        }
        waits_ = 0;
      }
    }
    if (started_ == 0) {
      EscapeHere();
      return;
    }
    current_.turn = handed_++;
    current_.alone = started_ == 1;
    Worker& worker = workers_[next_];
    next_ = (next_ + 1) % started_;
    if (worker.queue->Hand(current_)) {
      ++waits_;
      sinceWait_ = 0;
    } else if (++sinceWait_ == kWaitsForget) {
      waits_ = 0;
    }
    current_.used = 0;
  }

  // Escapes the batch being filled on the caller's thread (no thread is started) and
  // empties it.
  void EscapeHere() {
    EscapeBatch(current_, out_, escapers_);
    current_.Empty();
  }

  // Returns when every row added so far has been escaped into the output, which then
  // belongs to the caller until the next batch is sent.
  void WaitIdle() {
    if (started_ == 0) {
      EscapeHere();
      return;
    }
    Send();
    for (std::size_t i = 0; i < started_; ++i) workers_[i].queue->Drain();
  }

  Output out_;
  bool nullRows_;
  Escapers escapers_;  // the caller's, for what it escapes itself
  int fixedWorkers_ = -1;  // OSSEL_ROW_THREADS, else -1
  bool noThread_ = false;
  Batch current_;
  std::uint64_t sinceEager_ = 0;  // bytes of rows added since a kept outcome last sent a batch
  std::uint64_t handed_ = 0;   // batches handed over
  std::size_t next_ = 0;       // the thread the next batch goes to
  unsigned waits_ = 0;      // for a spare batch, since the last thread started
  unsigned sinceWait_ = 0;  // batches handed over since the last wait
  // The turn: the number of batches that have gone into the output.
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t written_ = 0;
  bool broken_ = false;
  std::size_t started_ = 0;
  // Last: the threads end before what they touch goes.
  std::array<Worker, kMaxWorkers> workers_;
};

// The observer of the terminal: rows (or a count per file, or a diff, or nothing) on
// standard output, messages on standard error, and a progress line when standard error is
// a terminal and the run takes over a second.
//
// Files are numbered as they begin, and their outcomes (replaced, not replaced, stopped)
// resolve the oldest file not yet resolved: the outcomes come in the order of the files,
// so this holds also when an outcome comes after later files have begun.
class TerminalObserver final : public ossel::BatchObserver {
 public:
  using Show = ossel::batchtool::BatchCommand::Show;

  // show: what standard output gets; color: the diff's colours.
  TerminalObserver(std::size_t nameCount, bool nullRows, bool holdBack, Show show, bool color)
      : nameCount_(nameCount),
        nullRows_(nullRows),
        show_(show),
        progress_(ossel::platform::IsTerminal(STDERR_FILENO)),
        outputCanGo_(show != Show::kNothing && ossel::platform::IsPipeOrSocket(kStandardOutput)),
        start_(std::chrono::steady_clock::now()),
        diff_(color),
        rows_(nullRows, holdBack) {}

  // The number of names in the list, for the progress line.
  void SetNameCount(std::size_t count) noexcept { nameCount_ = count; }
  [[nodiscard]] bool Incomplete() const noexcept { return incomplete_; }
  void MarkIncomplete() noexcept { incomplete_ = true; }
  // Standard output was closed when the program started.
  void MarkOutputFailed() {
    if (show_ != Show::kNothing) rows_.MarkFailed();
  }
  // With --count: the total of the changed lines of the files replaced, the last line.
  void WriteTotal() {
    if (show_ != Show::kCount) return;
    rows_.Text(std::string(nullRows_ ? "spolu\0" : "spolu\t") + std::to_string(keptRows_) +
               (nullRows_ ? '\0' : '\n'));
  }
  // Writes out the rows resolved so far; false once standard output failed or went.
  [[nodiscard]] bool Flush() { return rows_.Flush(); }
  [[nodiscard]] bool OutputFailed() const noexcept { return rows_.Failed(); }
  [[nodiscard]] const Output::Loss& WhatFailed() const noexcept { return rows_.WhatFailed(); }
  // Whether a write found the reader of standard output gone.
  [[nodiscard]] bool ReaderGone() const noexcept { return rows_.Gone(); }
  // Whether the run stopped (a stop signal, or the reader gone) before it was done with
  // every name: inside a file, or before the next name.
  [[nodiscard]] bool LeftUndone() const noexcept {
    return stopped_ || (stopAsked_ && index_ < nameCount_);
  }
  // After a run an I/O failure stopped: the name of the file it concerns, if any. That is
  // the earliest file that had begun and had no outcome (the one the run stopped in); when
  // every file begun had its outcome, the failure concerns none of them (a folder's fsync,
  // whose message names the folder).
  [[nodiscard]] const std::string* FailureName() const noexcept { return unfinished_; }

  void OnEmptyField(std::string_view message) override { Message(message); }
  void OnRunBegin() override {}
  void OnMissingFile(std::string_view name, std::string_view message) override {
    ++index_;
    incomplete_ = true;
    FileMessage(name, message);
  }
  void OnFileBegin(std::string_view name) override {
    ++index_;
    files_.push_back({files_.size(), RowPrefix(name)});
    names_.emplace_back(name);
    rowCounts_.push_back(0);
    if (show_ == Show::kDiff) diff_.Begin(name);
    ShowProgress(0, true);
  }
  void OnChange(const ossel::ChangeRecord& record) override {
    ++rowCounts_.back();
    if (show_ == Show::kRows) {
      rows_.Add(files_.back(), record.lineBefore, record.lineAfter, record.encoding);
    } else if (show_ == Show::kDiff) {
      DiffChange(record.lineBefore, record.lineAfter, *record.encoding);
    }
  }
  void OnChanges(const ossel::PackedChangeRecords& records) override {
    rowCounts_.back() += records.count;
    if (show_ == Show::kRows) {
      if (records.chunk != nullptr) {
        rows_.AddChunk(files_.back(), *records.chunk, records.encoding);
      } else {
        rows_.AddPacked(files_.back(), records.packed, records.encoding);
      }
    } else if (show_ == Show::kDiff) {
      ossel::ForEachPackedChange(records.packed, [&](std::string_view before, std::string_view after) {
        DiffChange(before, after, *records.encoding);
      });
    }
  }
  void OnProgress(const ossel::FileProgress& progress) override {
    ShowProgress(progress.linesRead, false);
  }
  // A note on the file whose outcome comes next.
  void OnFileNote(std::string_view message) override { FileMessage(names_[resolved_], message); }
  void OnFileReplaced() override {
    const std::size_t file = resolved_;
    keptRows_ += rowCounts_[file];
    rows_.Resolve(files_[resolved_++], true);
    if (show_ == Show::kCount) {
      rows_.Text(files_[file].prefix + std::to_string(rowCounts_[file]) + (nullRows_ ? '\0' : '\n'));
    } else if (show_ == Show::kDiff) {
      std::string text;
      diff_.End(text);
      rows_.Text(text);
      DiffProblem(names_[file]);
    }
  }
  void OnFileNotReplaced(std::string_view message) override {
    const std::size_t file = resolved_++;
    rows_.Resolve(files_[file], false);
    if (show_ == Show::kDiff) diff_.Drop();
    incomplete_ = true;
    FileMessage(names_[file], message);
  }
  void OnFileStopped() override {
    stopped_ = true;
    if (show_ == Show::kDiff) diff_.Drop();
    rows_.Resolve(files_[resolved_++], false);
  }
  bool StopRequested() override {
    if (ossel::platform::CaughtStopSignal() != 0 || rows_.Gone() ||
        (outputCanGo_ && ossel::platform::OutputGone(kStandardOutput))) {
      stopAsked_ = true;
    }
    return stopAsked_;
  }
  void OnRunEnd() noexcept override {
    // A file without an outcome keeps no rows. The earliest of them is the one an I/O
    // failure stopped the run in: the files before it were announced as their group was
    // committed, the ones after it begun while it waited for that.
    if (resolved_ < files_.size()) unfinished_ = &names_[resolved_];
    try {
      while (resolved_ < files_.size()) rows_.Resolve(files_[resolved_++], false);
    } catch (...) {
      // No memory for the marker: its rows stay held and are never written.
    }
    ClearProgress();
  }
  [[nodiscard]] bool HasChanges() const override { return keptRows_ != 0; }
  void OnNoChanges(std::string_view message) override {
    // A run stopped by a signal or a closed output says only that.
    if (!StopRequested()) Message(message);
  }
  void OnReport() override {}

  // A message of the run (UTF-8, perhaps holding a name's bytes), escaped, on standard
  // error, one a line; the rows resolved before it are written first.
  void Message(std::string_view message) { Say(EscapedUtf8(message)); }
  // A message about the file `name`: "NAME: MESSAGE", where a message that opens by naming
  // the file ("Súbor NAME ...") names it only once.
  void FileMessage(std::string_view name, std::string_view message) {
    const std::string opening = "S\xC3\xBA" "bor " + std::string(name) + " ";
    if (message.starts_with(opening)) message.remove_prefix(opening.size());
    Say(EscapedUtf8(name) + ": " + EscapedUtf8(message));
  }
  // A message already in UTF-8, with nothing in it to escape.
  void Say(const std::string& utf8) {
    (void)Flush();
    ClearProgress();
    WriteError(utf8 + '\n');
  }

 private:
  // A changed line into the diff, and what is ready of the diff into the output. A dry run
  // knows whether a file is replaced before its first change, so nothing goes out of a
  // file that is not.
  void DiffChange(std::string_view before, std::string_view after,
                  const ossel::platform::Encoding& encoding) {
    std::string text;
    diff_.Change(before, after, encoding, text);
    rows_.Text(text);
  }
  // Tells what kept the diff of file `name` from being whole.
  void DiffProblem(std::string_view name) {
    const std::string problem = diff_.TakeProblem();
    if (problem.empty()) return;
    incomplete_ = true;
    FileMessage(name, problem);
  }

  std::string RowPrefix(std::string_view name) const {
    if (!nullRows_) return EscapedUtf8(name) + '\t';
    return std::string(name) + '\0';
  }

  void ShowProgress(std::uint64_t linesRead, bool newFile) {
    if (!progress_) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - start_ < std::chrono::seconds(1)) return;
    if (!newFile && now - lastShown_ < std::chrono::milliseconds(200)) return;
    lastShown_ = now;
    // "Súbor 3/10: 1048576 riadkov  NAME"
    std::string line = "\r\x1B[KS\xC3\xBA" "bor " + std::to_string(index_) + "/" +
                       std::to_string(nameCount_) + ": " + std::to_string(linesRead) +
                       " riadkov  " + EscapedUtf8(names_.back());
    WriteError(line);
    shown_ = true;
  }
  void ClearProgress() noexcept {
    if (shown_) WriteError("\r\x1B[K");
    shown_ = false;
  }

  std::size_t nameCount_;
  bool nullRows_;
  Show show_;
  std::size_t index_ = 0;        // names of the list looked at so far
  std::deque<RowFile> files_;    // every file begun, in order (their rows point to them)
  std::deque<std::string> names_;
  std::deque<std::uint64_t> rowCounts_;
  std::size_t resolved_ = 0;     // files whose outcome came
  std::uint64_t keptRows_ = 0;   // rows of the files replaced
  const std::string* unfinished_ = nullptr;
  bool incomplete_ = false;
  bool stopped_ = false;    // a file was stopped inside
  bool stopAsked_ = false;  // StopRequested said so
  bool progress_;
  const bool outputCanGo_;  // standard output is a pipe or socket, whose reader can go
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastShown_{};
  ossel::batchtool::DiffPrinter diff_;
  RowWriter rows_;
};

// The problem quotes the arguments as they came: escaped like a name, so that no control
// byte of theirs reaches the terminal.
int UsageError(std::string_view problem) {
  // "Skúste „ossel-batch --help“."
  WriteError("ossel-batch: " + EscapedUtf8(problem) + "\nPou\xC5\xBEitie: " +
             ossel::batchtool::UsageLine() +
             "\nSk\xC3\xBAste \xE2\x80\x9Eossel-batch --help\xE2\x80\x9C.\n");
  return kExitUsage;
}

// Adds the files of the tree of `folder` that match one of `includes` to `files`
// (FolderWalk.h). A folder that cannot be walked is told and passed over (the run then
// ends with status 1).
void WalkFolder(const std::string& folder, const std::vector<std::string>& includes,
                std::vector<ossel::ListedFile>& files, TerminalObserver& observer) {
  ossel::WalkFolder(folder, includes, files, [&](const ossel::WalkProblem& problem) {
    observer.MarkIncomplete();
    observer.FileMessage(problem.name, ossel::platform::WithFullStop(problem.message));
  });
}

// Drops from `names` each name that leads to the directory entry of a file an earlier name
// already leads to (a name repeated, a symbolic link, a folder walked twice), so that no
// file is rewritten twice in one run, with a note on each. Two hard links are two entries:
// each is rewritten, from the old text the first rewrite left under the other. Names that
// lead to no file stay, for the run to tell them.
void DropRepeatedFiles(std::vector<ossel::ListedFile>& names, TerminalObserver& observer) {
  std::map<std::string, std::size_t> seen;  // a resolved name, and its first name's index
  std::vector<ossel::ListedFile> kept;
  kept.reserve(names.size());
  for (ossel::ListedFile& listed : names) {
    const std::string& name = listed.name;
    const auto resolved =
        ossel::platform::LookAtFile(name) ? ossel::platform::ResolvedName(name) : std::nullopt;
    if (resolved) {
      const auto [at, first] = seen.try_emplace(*resolved, kept.size());
      if (!first) {
        const std::string& earlier = kept[at->second].name;
        // "je v zozname viackrát, a preto sa upraví len raz." / "je ten istý súbor ako
        // EARLIER, a preto sa upraví len raz."
        observer.FileMessage(name, (earlier == name ? std::string("je v zozname viackr\xC3\xA1t")
                                                    : "je ten ist\xC3\xBD s\xC3\xBA" "bor ako " + earlier) +
                                       ", a preto sa uprav\xC3\xAD len raz.");
        continue;
      }
    }
    kept.push_back(std::move(listed));
  }
  names = std::move(kept);
}

// The message of a stop signal.
std::string StopMessage(int signal) {
  if (signal == SIGPIPE) {
    // "štandardný výstup sa zatvoril (SIGPIPE), beh sa zastavil."
    return "ossel-batch: \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup sa zatvoril (SIGPIPE), "
           "beh sa zastavil.\n";
  }
  const char* name = signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP";
  // "beh zastavil signál SIGINT."
  return std::string("ossel-batch: beh zastavil sign\xC3\xA1l ") + name + ".\n";
}

// The message of rows lost while every file was done: what failed.
std::string LossMessage(const TerminalObserver& observer) {
  using Kind = Output::Loss::Kind;
  const Output::Loss& loss = observer.WhatFailed();
  if (!observer.OutputFailed()) {
    // "čitateľ štandardného výstupu skončil (SIGPIPE) skôr, než prevzal všetky riadky;
    // všetky súbory sú spracované."
    return "ossel-batch: \xC4\x8D" "itate\xC4\xBE \xC5\xA1tandardn\xC3\xA9ho v\xC3\xBDstupu "
           "skon\xC4\x8Dil (SIGPIPE) sk\xC3\xB4r, ne\xC5\xBE prevzal v\xC5\xA1" "etky riadky; "
           "v\xC5\xA1" "etky s\xC3\xBA" "bory s\xC3\xBA spracovan\xC3\xA9.\n";
  }
  switch (loss.kind) {
    case Kind::kClosed:
      // "štandardný výstup bol pri spustení zatvorený; riadky sa nezapísali."
      return "ossel-batch: \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup bol pri spusten\xC3\xAD "
             "zatvoren\xC3\xBD; riadky sa nezap\xC3\xADsali.\n";
    case Kind::kSpill:
      // "riadky sa nepodarilo odložiť do dočasného súboru v priečinku „DIR“ (CAUSE);
      // na štandardný výstup sa nezapísali."
      return "ossel-batch: riadky sa nepodarilo odlo\xC5\xBEi\xC5\xA5 do do\xC4\x8D" "asn\xC3\xA9ho "
             "s\xC3\xBA" "boru v prie\xC4\x8Dinku \xE2\x80\x9E" +
             EscapedUtf8(ossel::platform::SpillFolder()) + "\xE2\x80\x9C (" +
             EscapedUtf8(loss.cause) + "); na \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup sa "
             "nezap\xC3\xADsali.\n";
    case Kind::kWrite:
    case Kind::kNone:
      break;
  }
  // "štandardný výstup sa nepodarilo zapísať (chyba systému ENOSPC)."
  const char* name = ::strerrorname_np(loss.error);
  return "ossel-batch: \xC5\xA1tandardn\xC3\xBD v\xC3\xBDstup sa nepodarilo zap\xC3\xADsa\xC5\xA5 "
         "(chyba syst\xC3\xA9mu " +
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
bool DiffColored(const ossel::batchtool::BatchCommand& command) {
  using Color = ossel::batchtool::BatchCommand::Color;
  if (command.color != Color::kAuto) return command.color == Color::kAlways;
  const char* noColor = std::getenv("NO_COLOR");
  return ossel::platform::IsTerminal(kStandardOutput) && (noColor == nullptr || *noColor == 0);
}

// The whole command; throws what the code page or the run throws. Returns the exit status,
// or ends the process by a stop signal.
int Run(int argc, char** argv, bool outputClosed) {
  using ossel::batchtool::BatchCommand;
  BatchCommand command = ossel::batchtool::ReadCommandLine(argc, argv);
  switch (command.kind) {
    case BatchCommand::Kind::kUsageError:
      return UsageError(command.problem);
    case BatchCommand::Kind::kHelp: {
      const std::string text = std::string("Pou\xC5\xBEitie: ") + ossel::batchtool::UsageLine() +
                               "\n" + ossel::batchtool::HelpText();
      return ossel::platform::WriteAll(kStandardOutput, text.data(), text.size()) == 0
                 ? kExitDone
                 : kExitOutputFailed;
    }
    case BatchCommand::Kind::kVersion: {
      const std::string text = std::string("ossel-batch (Ossel HTML) ") + OSSEL_VERSION + "\n";
      return ossel::platform::WriteAll(kStandardOutput, text.data(), text.size()) == 0
                 ? kExitDone
                 : kExitOutputFailed;
    }
    case BatchCommand::Kind::kRun:
      break;
  }

  // Rows held back only so that none of a file left as it was is ever seen: /dev/null shows
  // none, so they go to it as they come, and no spill file takes them meanwhile.
  const bool holdBack =
      !command.options.dryRun && !ossel::platform::IsNullDevice(kStandardOutput);
  if (command.filesFrom) {
    // The names of the list, after the operands; none of them is ever read as an option.
    const std::string problem = ossel::batchtool::ReadNameList(
        command.filesFromName, command.nullRows, command.operands);
    if (!problem.empty()) return UsageError(problem);
  }
  TerminalObserver observer(0, command.nullRows, holdBack, command.show, DiffColored(command));
  if (outputClosed) observer.MarkOutputFailed();
  std::vector<ossel::ListedFile> names;
  for (const std::string& operand : command.operands) {
    const auto attributes = command.recursive ? ossel::platform::GetFileAttributes(operand)
                                              : std::nullopt;
    if (attributes && attributes->Folder()) {
      WalkFolder(operand, command.includes, names, observer);
    } else {
      names.push_back({operand});
    }
  }
  DropRepeatedFiles(names, observer);
  observer.SetNameCount(names.size());

  int status = kExitDone;
  try {
    ossel::RunBatch(names, command.settings, observer, command.options);
    observer.WriteTotal();
  } catch (const ossel::platform::IoFailure& failure) {
    std::string message = ossel::platform::WithFullStop(failure.Message());
    if (!failure.Detail().empty()) message += " " + failure.Detail();
    if (const std::string* name = observer.FailureName()) {
      observer.FileMessage(*name, message);
    } else {
      observer.Message(message);
    }
    status = kExitIoFailure;
  } catch (...) {
    (void)observer.Flush();  // the rows so far, before the failure's message
    throw;
  }
  const bool written = observer.Flush();
  return Finish(observer, written, status);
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
