#pragma once

// Buffers that parses hand back for the next parse, shared by every thread. Not thread_local:
// where thread-local storage is emulated (mingw-w64's GCC), a thread's objects are freed before
// their destructors run, so a buffer kept per thread was read from freed memory and freed again
// when its thread ended, and the heap broke under whatever ran next.

#include <array>
#include <cstddef>
#include <mutex>
#include <utility>

namespace tarvin::utils::json::detail {

template <class Buffer, std::size_t kKept>
class SparePool {
 public:
  // One of the kept buffers, or an empty one.
  Buffer take() noexcept {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return Buffer();
    return std::exchange(kept_[--count_], Buffer());
  }

  // Kept while there is room, else let go.
  void give_back(Buffer&& buffer) noexcept {
    std::lock_guard lock(mutex_);
    if (count_ < kKept) kept_[count_++] = std::move(buffer);
  }

 private:
  std::mutex mutex_;
  std::array<Buffer, kKept> kept_{};
  std::size_t count_ = 0;
};

}  // namespace tarvin::utils::json::detail
