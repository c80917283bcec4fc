#pragma once

// Takes the names a corrupt-file backup would be moved to, so that a test can see what the
// launcher does with a corrupt file it cannot move aside.

#include <chrono>
#include <filesystem>
#include <string>

#include "support/temp_dir.hpp"

namespace tarvin::test {

// Puts a file at every name a corrupt-file backup of `path` may take during the next `seconds`
// seconds ("<path>.corrupt-<second>" and its numbered forms ".1" to ".99").
inline void take_corrupt_backup_names(const std::filesystem::path& path, int seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  for (auto second = now; second < now + seconds; ++second) {
    const std::string first = path.string() + ".corrupt-" + std::to_string(second);
    write_file(first, "");
    for (int n = 1; n < 100; ++n) write_file(first + "." + std::to_string(n), "");
  }
}

}  // namespace tarvin::test
