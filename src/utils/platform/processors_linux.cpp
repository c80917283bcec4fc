#include "utils/platform/processors.hpp"

#include <cerrno>
#include <thread>

#include <sched.h>

namespace tarvin::utils::platform {

std::optional<std::size_t> reported_logical_processor_count() noexcept {
  // The affinity mask, not the machine's count: a container or `taskset` may allow fewer.
  for (int capacity = 1024; capacity <= (1 << 20); capacity *= 2) {
    cpu_set_t* set = CPU_ALLOC(capacity);
    if (set == nullptr) break;
    std::size_t bytes = CPU_ALLOC_SIZE(capacity);
    CPU_ZERO_S(bytes, set);
    bool ok = ::sched_getaffinity(0, bytes, set) == 0;
    int count = ok ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (ok) {
      if (count > 0) return static_cast<std::size_t>(count);
      break;
    }
    if (errno != EINVAL) break;  // EINVAL: the mask is wider than `capacity`
  }
  const unsigned int reported = std::thread::hardware_concurrency();
  if (reported == 0) return std::nullopt;
  return reported;
}

}  // namespace tarvin::utils::platform
