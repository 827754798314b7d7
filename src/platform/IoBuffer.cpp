// The aligned buffers of file reads and writes; the contract is in IoBuffer.h.
#include "platform/IoBuffer.h"

#include <mutex>
#include <new>
#include <vector>

namespace ossel::platform {
namespace {

void Free(char* p) noexcept { ::operator delete[](p, std::align_val_t{kIoBufferAlignment}); }

// The dropped buffers of kIoBufferSize kept for reuse: as many as the files of
// a run use at once (each file read and its temporary file's writer, for the
// run's thread and up to eight files rewritten at once beside it), with two to
// spare.
class BufferPool {
 public:
  BufferPool() { free_.reserve(kKept); }
  [[nodiscard]] char* Take() noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) return nullptr;
    char* p = free_.back();
    free_.pop_back();
    return p;
  }
  // False when the pool is full; the caller frees the buffer then.
  [[nodiscard]] bool Give(char* p) noexcept {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (free_.size() == kKept) return false;
    free_.push_back(p);
    return true;
  }

 private:
  static constexpr std::size_t kKept = 20;
  std::mutex mutex_;
  std::vector<char*> free_;
};

// Never destroyed: a buffer may still be dropped while the program exits.
BufferPool& Pool() {
  static auto* pool = new BufferPool;
  return *pool;
}

}  // namespace

void IoBufferDelete::operator()(char* p) const noexcept {
  if (size == kIoBufferSize && Pool().Give(p)) return;
  Free(p);
}

IoBuffer MakeIoBuffer(std::size_t size) {
  if (size == 0) size = 1;
  if (size == kIoBufferSize) {
    if (char* p = Pool().Take()) return IoBuffer(p, IoBufferDelete{size});
  }
  return IoBuffer(new (std::align_val_t{kIoBufferAlignment}) char[size], IoBufferDelete{size});
}

}  // namespace ossel::platform
