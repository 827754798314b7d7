// The row pipeline of ossel-batch: the change records of the run, escaped on threads of
// its own into the held output, in the order they arose.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "batch/PackedChanges.h"
#include "cli/EscapedRows.h"
#include "cli/HeldOutput.h"
#include "platform/CodePage.h"
#include "platform/HandOffQueue.h"

namespace ossel::cli {

// One file of the run as its rows show it: its number in the order the files come, and
// what each of its rows starts with (the escaped name and a tab, or with -0 the native name
// and a NUL).
struct RowFile {
  std::uint64_t number = 0;
  std::string prefix;
};

// The rows on their way to the output (standard output, or `fd`). The run hands each row over as it
// arises, and each file's outcome after its rows; the rows are copied into batches (the run's views
// end with the call), and a full batch goes to a thread of its own, which escapes its rows into the
// output, where they are held back until their file's outcome comes the same way, and writes them
// out while the run reads and writes on. The run waits only when every batch is in use. A run whose
// rows fit in one batch starts no thread; a row larger than a batch, and every row when no thread
// can be started, is escaped by the caller once the threads are idle.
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
  // nullRows: rows as FILE NUL BEFORE NUL AFTER NUL, unescaped; holdBack: see HeldOutput.
  RowWriter(int fd, bool nullRows, bool holdBack);
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Writes out what is still handed over and ends the threads; never throws. Each thread
  // still runs while the ones before it end, so every batch gets its turn.
  ~RowWriter();

  // Adds one row of `file`, which must outlive the writer, the lines in `encoding`. Throws
  // std::bad_alloc.
  void Add(const RowFile& file, std::string_view before, std::string_view after,
           const ossel::platform::Encoding* encoding);

  // Adds the rows of `file` packed in `chunk` (PackedChanges.h), the lines in `encoding`:
  // the chunk's memory goes to the threads as a batch of its own, and the chunk gets that
  // of an empty batch (or none) in exchange; a chunk of another size than a batch, as
  // AddPacked. Throws std::bad_alloc.
  void AddChunk(const RowFile& file, ossel::PackedChunk& chunk,
                const ossel::platform::Encoding* encoding);

  // Adds the rows of `file` packed in `packed` (PackedChanges.h), the lines in `encoding`:
  // copied into the batches as they are, as many rows at a time as a batch has room for.
  // Throws std::bad_alloc.
  void AddPacked(const RowFile& file, std::string_view packed,
                 const ossel::platform::Encoding* encoding);

  // The outcome of `file`, the oldest file not yet resolved: its rows are written out
  // (keep) or dropped. Rows of a file kept that have piled up go out at once, while the run
  // goes on, rather than with the next full batch. Throws std::bad_alloc.
  void Resolve(const RowFile& file, bool keep);

  // Writes every row resolved as kept so far to standard output; false once the output
  // failed or went.
  [[nodiscard]] bool Flush() {
    WaitIdle();
    return out_.Flush();
  }

  // Appends `text` to the output after every row added so far, held back with none.
  // Throws std::bad_alloc.
  void Text(std::string_view text);

  // Standard output was closed when the program started: every row is dropped.
  void MarkFailed() {
    WaitIdle();
    out_.MarkFailed();
  }
  // Whether standard output failed (not for a reader gone), and what failed; after Flush.
  [[nodiscard]] bool Failed() const noexcept { return out_.Failed(); }
  [[nodiscard]] const HeldOutput::Loss& WhatFailed() const noexcept { return out_.WhatFailed(); }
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

  // Escapes one row, or applies one outcome, into `sink` (HeldOutput or EscapedRows).
  template <class Sink>
  void Escape(const RowFile& file, std::string_view before, std::string_view after,
              const ossel::platform::Encoding* encoding, Sink& sink, Escapers& escapers) const;

  // Escapes the rows of `batch` and applies its outcomes into `sink` (HeldOutput or
  // EscapedRows), in order, calling afterEach() after each of them.
  template <class Sink, class AfterEach>
  void EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers, AfterEach&& afterEach) const;
  template <class Sink>
  void EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers) const {
    EscapeBatch(batch, sink, escapers, [] {});
  }

  // What a thread does with a batch handed to it.
  void Work(Worker& worker, const Batch& batch);

  // Waits until the batches before the one of `turn` have gone into the output; false
  // when a thread failed, and the output is no one's.
  bool AwaitTurn(std::uint64_t turn);
  void PassTurn(std::uint64_t turn);
  void Break() noexcept;

  // Starts one more thread; false when none can be started.
  bool StartWorker();

  // Whether another thread is wanted before the next batch is handed over.
  bool WantAnotherWorker() const {
    if (fixedWorkers_ >= 0) return started_ < static_cast<std::size_t>(fixedWorkers_);
    return started_ == 0 || (started_ < kMaxWorkers && waits_ >= 2);
  }

  // Hands the current batch to a thread, the next in turn, and takes an empty one; without
  // a thread, or when none can be started, escapes it here.
  void Send();

  // Escapes the batch being filled on the caller's thread (no thread is started) and
  // empties it.
  void EscapeHere();

  // Returns when every row added so far has been escaped into the output, which then
  // belongs to the caller until the next batch is sent.
  void WaitIdle();

  HeldOutput out_;
  bool nullRows_;
  Escapers escapers_;      // the caller's, for what it escapes itself
  int fixedWorkers_ = -1;  // OSSEL_ROW_THREADS, else -1
  bool noThread_ = false;
  Batch current_;
  std::uint64_t sinceEager_ = 0;  // bytes of rows added since a kept outcome last sent a batch
  std::uint64_t handed_ = 0;      // batches handed over
  std::size_t next_ = 0;          // the thread the next batch goes to
  unsigned waits_ = 0;            // for a spare batch, since the last thread started
  unsigned sinceWait_ = 0;        // batches handed over since the last wait
  // The turn: the number of batches that have gone into the output.
  std::mutex turnMutex_;
  std::condition_variable turnChanged_;
  std::uint64_t written_ = 0;
  bool broken_ = false;
  std::size_t started_ = 0;
  // Last: the threads end before what they touch goes.
  std::array<Worker, kMaxWorkers> workers_;
};

}  // namespace ossel::cli
