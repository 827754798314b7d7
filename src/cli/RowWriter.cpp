#include "cli/RowWriter.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/Process.h"

namespace ossel::cli {

RowWriter::RowWriter(int fd, bool nullRows, bool holdBack)
    : out_(fd, holdBack), nullRows_(nullRows) {
  if (const char* fixed = std::getenv("OSSEL_ROW_THREADS"); fixed != nullptr && *fixed != 0) {
    fixedWorkers_ = std::clamp(std::atoi(fixed), 0, static_cast<int>(kMaxWorkers));
    if (fixedWorkers_ == 0) noThread_ = true;
  }
}

RowWriter::~RowWriter() {
  for (std::size_t i = 0; i < started_; ++i) {
    workers_[i].queue->Stop(Queue::AtStop::kFinishQueued);
  }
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

void RowWriter::AddChunk(const RowFile& file, ossel::PackedChunk& chunk,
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

void RowWriter::AddPacked(const RowFile& file, std::string_view packed,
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

void RowWriter::Resolve(const RowFile& file, bool keep) {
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

template <class Sink, class AfterEach>
void RowWriter::EscapeBatch(const Batch& batch, Sink& sink, Escapers& escapers,
                            AfterEach&& afterEach) const {
  const auto escapePacked = [&](const RowFile& file, std::string_view packed,
                                const ossel::platform::Encoding* encoding) {
    ossel::ForEachPackedChange(packed,
                               [&](std::uint64_t, std::string_view before, std::string_view after) {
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

void RowWriter::Work(Worker& worker, const Batch& batch) {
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

bool RowWriter::AwaitTurn(std::uint64_t turn) {
  std::unique_lock<std::mutex> lock(turnMutex_);
  turnChanged_.wait(lock, [&] { return written_ == turn || broken_; });
  return !broken_;
}

void RowWriter::PassTurn(std::uint64_t turn) {
  {
    const std::lock_guard<std::mutex> lock(turnMutex_);
    written_ = turn + 1;
  }
  turnChanged_.notify_all();
}

void RowWriter::Break() noexcept {
  {
    const std::lock_guard<std::mutex> lock(turnMutex_);
    broken_ = true;
  }
  turnChanged_.notify_all();
}

bool RowWriter::StartWorker() {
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

void RowWriter::Send() {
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

void RowWriter::EscapeHere() {
  EscapeBatch(current_, out_, escapers_);
  current_.Empty();
}

void RowWriter::WaitIdle() {
  if (started_ == 0) {
    EscapeHere();
    return;
  }
  Send();
  for (std::size_t i = 0; i < started_; ++i) workers_[i].queue->Drain();
}

}  // namespace ossel::cli
