/*
 * Rows, packed rows and file outcomes are gathered as records in fixed-size batches, which are
 * escaped in parallel and written in the order they were sent. The adding calls fill the batch of
 * slot sent_ % kSlots; Send submits an escaping piece and a writing piece for it, and the writing
 * piece replays the oldest escaped slot into out_. Without threads the same batch is escaped
 * straight into out_ by the caller. Code here that touches out_ directly on the caller's thread
 * must first have the pools idle.
 */
#include "cli/RowWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace ossel::cli {

// hardware_concurrency may return 0 when the count is unknown, so both 0 and 1 give one thread
// instead of wrapping below zero; 4 gives 3, and 16 gives 15, clamped to 4.
std::size_t RowWriter::DefaultThreads() noexcept {
  const unsigned hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware > 1 ? hardware - 1 : 1, 1, kMaxThreads);
}

// A set of its own has one thread more than the escapers, for the writing pool. The pools refer to
// *own, so own has to be initialised before them.
RowWriter::Threads::Threads(std::size_t escapers, ossel::platform::RunThreads* shared)
    : own(shared != nullptr ? nullptr
                            : std::make_unique<ossel::platform::RunThreads>(escapers + 1)),
      escaping(shared != nullptr ? *shared : *own, escapers, kInFlight),
      writing(shared != nullptr ? *shared : *own, 1, kInFlight) {}

RowWriter::RowWriter(int fd, bool nullRows, bool holdBack, std::size_t threads)
    : out_(fd, holdBack), nullRows_(nullRows), threadCount_(std::min(threads, kMaxThreads)) {}

// Waits only for batches already sent; rows still in the current batch are not sent from here, so
// a caller that wants them written calls Flush first.
RowWriter::~RowWriter() {
  if (!threads_) return;
  try {
    TakeWritten(1);
  } catch (...) {
    // A row thread failed: what it had not written is lost.
  }
  // The writing pool goes first: its pieces take from the escaping pool.
  threads_.reset();
}

void RowWriter::Add(const RowFile& file, std::string_view before, std::string_view after,
                    const ossel::platform::Encoding* encoding) {
  const std::size_t size = sizeof(Header) + before.size() + after.size();
  if (size > kBatchBytes) {
    // Too large for a batch: the rows before it first, then this one here.
    WaitIdle();
    Escape(file, before, after, encoding, out_, escapers_);
    return;
  }
  // used never exceeds kBatchBytes, so the subtraction cannot wrap. With 131000 bytes used, 72 are
  // left, and a record of 82 sends the batch and starts the next one.
  if (kBatchBytes - Current().used < size) Send();
  Batch& current = Current();
  // A slot has no memory before its first use, or after AddChunk swapped an empty pointer into it.
  if (!current.data) current.data = NewBatchMemory();
  // The header field by field, from registers: a header built on the stack and copied
  // whole would be read back in wider pieces than it was written, which stalls.
  char* p = current.data.get() + current.used;
  const RowFile* const name = &file;
  const std::size_t beforeSize = before.size();
  const std::size_t afterSize = after.size();
  std::memcpy(p + offsetof(Header, file), &name, sizeof name);
  std::memcpy(p + offsetof(Header, before), &beforeSize, sizeof beforeSize);
  std::memcpy(p + offsetof(Header, after), &afterSize, sizeof afterSize);
  std::memcpy(p + offsetof(Header, encoding), &encoding, sizeof encoding);
  p += sizeof(Header);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!before.empty()) std::memcpy(p, before.data(), before.size());
  p += before.size();
  if (!after.empty()) std::memcpy(p, after.data(), after.size());
  current.used += size;
  sinceEager_ += size;
}

void RowWriter::AddChunk(const RowFile& file, ossel::PackedChunk& chunk,
                         const ossel::platform::Encoding* encoding) {
  static_assert(kBatchBytes == ossel::kPackedChunkBytes);
  if (chunk.capacity != kBatchBytes || chunk.used == 0) {
    AddPacked(file, chunk.View(), encoding);
    return;
  }
  // Send also leaves a batch without headers, which a packed batch needs, since it is read from
  // its first byte.
  Send();  // the rows in front of them first; the batch is empty then
  Batch& current = Current();
  std::swap(current.data, chunk.data);
  chunk.capacity = chunk.data ? kBatchBytes : 0;
  current.used = chunk.used;
  current.packedFile = &file;
  current.packedEncoding = encoding;
  sinceEager_ += chunk.used;
  Send();
}

void RowWriter::AddPacked(const RowFile& file, std::string_view packed,
                          const ossel::platform::Encoding* encoding) {
  while (!packed.empty()) {
    Batch& current = Current();
    if (!current.data) current.data = NewBatchMemory();
    const std::size_t room = kBatchBytes - current.used;
    // Zero when not even a header and one byte fit, which keeps the subtraction from wrapping.
    const std::size_t fits = room > sizeof(Header) ? room - sizeof(Header) : 0;
    std::size_t take = packed.size();
    if (take > fits) {
      // The rows that fit.
      take = 0;
      // Counts whole rows only: with fits at 100 and rows of 40, 40 and 30 bytes, take stops at 80
      // and the third row goes into the next batch.
      while (take < packed.size()) {
        const std::size_t size = ossel::UnpackChange(packed.substr(take)).size;
        if (size > fits - take) break;
        take += size;
      }
      // Not even the first row fits: a partly filled batch is sent and the row tried again in an
      // empty one.
      if (take == 0) {
        if (current.used != 0) {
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
    char* p = current.data.get() + current.used;
    std::memcpy(p, &header, sizeof header);
    std::memcpy(p + sizeof header, packed.data(), take);
    current.used += sizeof header + take;
    sinceEager_ += take;
    packed.remove_prefix(take);
  }
}

// The outcome travels as a record behind the file's rows, so it is applied after them whichever
// thread escapes them.
void RowWriter::Resolve(const RowFile& file, bool keep) {
  if (kBatchBytes - Current().used < sizeof(Header)) Send();
  Batch& current = Current();
  if (!current.data) current.data = NewBatchMemory();
  const Header marker{&file, kOutcome, keep ? std::size_t{1} : std::size_t{0}, nullptr};
  std::memcpy(current.data.get() + current.used, &marker, sizeof marker);
  current.used += sizeof marker;
  // Only a kept outcome resets the count, and only once threads run; before that the rows wait for
  // a full batch or a flush.
  if (keep && threads_ && sinceEager_ >= kEagerBytes) {
    sinceEager_ = 0;
    Send();
  }
}

void RowWriter::Text(std::string_view text) {
  if (text.empty()) return;
  WaitIdle();
  out_.Append(text);
}

template <class Sink>
void RowWriter::Escape(const RowFile& file, std::string_view before, std::string_view after,
                       const ossel::platform::Encoding* encoding, Sink& sink,
                       Escapers& escapers) const {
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

// Records lie at any byte offset, so headers are copied out instead of being read in place. The
// two marker values cannot be real line sizes, as Add keeps rows larger than a batch out of it.
template <class Sink>
void RowWriter::EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers) const {
  const auto escapePacked = [&](const RowFile& file, std::string_view packed,
                                const ossel::platform::Encoding* encoding) {
    ossel::ForEachPackedChange(packed,
                               [&](std::uint64_t, std::string_view before, std::string_view after) {
                                 Escape(file, before, after, encoding, sink, escapers);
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
    } else {
      const std::string_view before(p, header.before);
      p += header.before;
      const std::string_view after(p, header.after);
      p += header.after;
      Escape(*header.file, before, after, header.encoding, sink, escapers);
    }
  }
}

bool RowWriter::StartThreads() {
  try {
    threads_ = std::make_unique<Threads>(threadCount_, shared_);
  } catch (const std::system_error&) {
    // With the count at zero, later calls of Send escape on the caller's thread and don't try to
    // start threads again.
    threadCount_ = 0;
    return false;
  }
  return true;
}

void RowWriter::Send() {
  Batch& batch = Current();
  if (batch.used == 0) return;
  if (!threads_ && (threadCount_ == 0 || !StartThreads())) {
    EscapeHere();
    return;
  }
  // Room for one more on its way; the slot after this one is then free too (kSlots).
  TakeWritten(kInFlight);
  // For example, with sent_ at 9 at most batches 4 to 8 are still on their way; this one takes
  // slot 2, and slot 3, last used by batch 3, is free to fill next.
  Threads& threads = *threads_;
  const std::size_t slot = sent_ % kSlots;
  threads.escaping.Submit([this, slot] {
    Slot& mine = slots_[slot];
    EscapeBatch(mine.batch, mine.rows, mine.escapers);
    return slot;
  });
  ++sent_;
  try {
    threads.writing.Submit([this] {
      // Take yields slots in the order of submission, and the one writing piece at a time keeps
      // that order in the output.
      Slot& escaped = slots_[threads_->escaping.Take()];
      try {
        escaped.rows.Replay(out_);
      } catch (...) {
        // Leaves the slot empty for its next batch before the failure goes on to whoever takes
        // this piece's result.
        escaped.rows.Clear();
        escaped.batch.Empty();
        throw;
      }
      escaped.batch.Empty();
      return true;
    });
  } catch (...) {
    // No memory to hand the writing over: the escaped batch must not be taken by the next
    // batch's writing instead. Once the writings before it are done, it is taken here and
    // its rows are lost, as the run is.
    try {
      TakeWritten(1);
      (void)threads.escaping.Take();
    } catch (...) {
      // The threads failed already.
    }
    slots_[slot].rows.Clear();
    slots_[slot].batch.Empty();
    throw;
  }
}

// A limit of 1 waits until nothing is on its way; a higher one also collects finished pieces
// without waiting for them.
void RowWriter::TakeWritten(std::size_t most) {
  Threads& threads = *threads_;
  while (threads.writing.InFlight() >= most || threads.writing.OldestDone()) {
    (void)threads.writing.Take();
  }
}

void RowWriter::EscapeHere() {
  Batch& batch = Current();
  EscapeBatch(batch, out_, escapers_);
  batch.Empty();
}

// Before any threads exist the batch is escaped here and not through Send, which would start them
// for a run that fits in one batch.
void RowWriter::WaitIdle() {
  if (!threads_) {
    EscapeHere();
    return;
  }
  Send();
  TakeWritten(1);
}

}  // namespace ossel::cli
