/*
 * Polls a condition against a steady clock deadline, so changes to the wall clock neither shorten
 * nor stretch the wait.
 */
#include "support/eventually.hpp"

#include <thread>

namespace tarvin::test {

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so even a zero timeout checks it once.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace tarvin::test
