#pragma once

// Independent items of work spread over a few threads.

#include <atomic>
#include <cstddef>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvin::utils::platform {

// `work(i)` for each i below `count`, on the calling thread and up to `threads - 1` more; items
// not yet started when `stop` is requested are left undone. `work` must not throw.
template <class Work>
void run_side_by_side(std::size_t count, std::size_t threads, std::stop_token stop, Work work) {
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    while (!stop.stop_requested()) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      work(i);
    }
  };
  std::vector<std::jthread> helpers;
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads still do every item
    }
  }
  run();
}

}  // namespace tarvin::utils::platform
