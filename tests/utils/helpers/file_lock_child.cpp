// Another process for the file lock tests: takes the lock on the file its argument names, says
// "held" on standard output and keeps the lock until it is ended.

#include <chrono>
#include <cstdio>
#include <thread>

#include "utils/platform/file_lock.hpp"
#include "utils/platform/path_text.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  namespace platform = tarvin::utils::platform;
  auto lock = platform::FileLock::acquire(platform::path_from_utf8(argv[1]));
  if (!lock) {
    std::fprintf(stderr, "%s\n", lock.error().message().c_str());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  while (true) std::this_thread::sleep_for(std::chrono::hours(1));
}
