// Ends itself with end_process_now(3) from a second thread while the main thread waits, after
// writing "ending" to standard output without a line end (so only a flush brings it out) and
// with a library loaded whose unload code would add "unloaded".

#include <cstdio>
#include <thread>

#include "utils/platform/restarter.hpp"

extern "C" int unload_witness_loaded();

int main() {
  if (unload_witness_loaded() != 1) return 2;
  std::fputs("ending", stdout);
  std::thread ender([] { tarvin::utils::platform::end_process_now(3); });
  ender.join();
  return 4;
}
