// The row pipeline of ossel-batch: the change records of the run, escaped on threads of
// its own into the held output, in the order they arose.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "batch/PackedChanges.h"
#include "cli/EscapedRows.h"
#include "cli/HeldOutput.h"
#include "platform/CodePage.h"
#include "platform/OrderedPool.h"
#include "platform/RunThreads.h"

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
// end with the call). A full batch goes to the row threads, two ordered pools on a set of threads
// of the writer's own (platform/OrderedPool.h): the escaping pool escapes each batch into rows of
// its own (EscapedRows), several batches side by side, and the writing pool, one piece at a time,
// takes the escaped batches back in the order they were handed over and puts them into the
// output, where they are held back until their file's outcome comes the same way, and writes them
// out while the run reads and writes on. At most kInFlight batches are on their way; the run
// waits only when they all are. A run whose rows fit in one batch starts no thread; a row larger
// than a batch, and every row when the writer has no threads, is escaped by the caller once the
// threads are idle.
//
// The number of escaping threads is the constructor's (DefaultThreads unless a caller fixes it,
// for tests and benchmarks); 0 escapes every row on the caller's thread.
//
// The class owns the threads and everything they touch: the batches handed over and their
// escaped rows (slots_, each slot the run's until it is handed over and again once its batch has
// been written), and the output (the writing pool's while a batch is on its way, the caller's
// once every batch is written: Flush, Text).
class RowWriter {
 public:
  // The escaping threads when no caller fixes them: hardware threads less one, one to four.
  [[nodiscard]] static std::size_t DefaultThreads() noexcept;

  // nullRows: rows as FILE NUL BEFORE NUL AFTER NUL, unescaped; holdBack: see HeldOutput;
  // threads: the escaping threads, started with the first full batch (0: none).
  RowWriter(int fd, bool nullRows, bool holdBack, std::size_t threads = DefaultThreads());
  RowWriter(const RowWriter&) = delete;
  RowWriter& operator=(const RowWriter&) = delete;
  // Writes out the batches still on their way and ends the threads; never throws.
  ~RowWriter();

  // Runs the row pools on `set` (the run's threads), which must outlive the writer, rather
  // than on threads of their own; before the first row.
  void ShareThreads(ossel::platform::RunThreads* set) noexcept { shared_ = set; }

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
  // failed or went. Rethrows a failure of the row threads (std::bad_alloc).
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
  static constexpr std::size_t kMaxThreads = 4;
  // Batches handed over and not yet written: enough to keep every thread busy while the
  // writing pool waits for the output.
  static constexpr std::size_t kInFlight = kMaxThreads + 2;
  // Rows of a kept file gathered since the last batch was sent that send the batch at once.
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

  // A batch and what the escaping pool made of it; batch number n is in slot n % kSlots.
  struct alignas(64) Slot {
    Batch batch;
    EscapedRows rows;
    Escapers escapers;
  };
  // One more than kInFlight: the run fills the next batch while kInFlight are on their way.
  static constexpr std::size_t kSlots = kInFlight + 1;

  // The row pools, made with the first batch sent, on the shared set or a set of their own.
  struct Threads {
    Threads(std::size_t escaping, ossel::platform::RunThreads* shared);
    std::unique_ptr<ossel::platform::RunThreads> own;    // when no set is shared
    ossel::platform::OrderedPool<std::size_t> escaping;  // a slot escaped
    ossel::platform::OrderedPool<bool> writing;          // a slot put into the output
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
  // EscapedRows), in order.
  template <class Sink>
  void EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers) const;

  // Hands the current batch to the threads and takes the next slot, which is free; without
  // threads escapes the batch here.
  void Send();
  // Starts the threads; false when none can be started.
  bool StartThreads();
  // Takes back the batches written, and waits until fewer than `most` are on their way.
  void TakeWritten(std::size_t most);

  // Escapes the batch being filled on the caller's thread and empties it.
  void EscapeHere();

  // Returns when every row added so far has been escaped into the output, which then
  // belongs to the caller until the next batch is sent.
  void WaitIdle();

  [[nodiscard]] Batch& Current() noexcept { return slots_[sent_ % kSlots].batch; }

  HeldOutput out_;
  bool nullRows_;
  Escapers escapers_;  // the caller's, for what it escapes itself
  std::size_t threadCount_;
  ossel::platform::RunThreads* shared_ = nullptr;  // the run's threads, if shared
  std::uint64_t sinceEager_ = 0;  // bytes of rows added since a kept outcome last sent a batch
  std::uint64_t sent_ = 0;        // batches handed over (the current one is number sent_)
  std::array<Slot, kSlots> slots_;
  // Last: the threads end before what they touch goes.
  std::unique_ptr<Threads> threads_;
};

}  // namespace ossel::cli
