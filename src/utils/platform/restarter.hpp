#pragma once

// Starting the running launcher again, for the self-update and the wipe of all data:
//
//   platform::save_process_arguments(argc, argv);     // once, first thing in main
//   ProcessRestarter restarter;
//   auto failed = restarter.restart();                // returns only on failure

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::utils::platform {

// Keeps the process's arguments for a restart (argv[0] is the program name) and the executable's
// path, which no longer resolves once an update has replaced the file.
void save_process_arguments(int argc, const char* const* argv);
// The saved arguments without the program name (none when nothing was saved).
std::vector<std::string> saved_process_arguments();

// The canonical path of the running executable.
std::expected<std::filesystem::path, IoError> current_executable_path();

// Starts `program` with `arguments` (the program name is added in front), inheriting the
// environment, the working folder and the standard streams, without waiting for it.
std::expected<void, IoError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments);

// Flushes the standard streams and ends the process at once with `code`, shutting nothing down: no
// destructors and no exit handlers, and on Windows none of the libraries' unload code either, which
// the C library's _Exit still runs there.
[[noreturn]] void end_process_now(int code);

class Restarter {
 public:
  virtual ~Restarter() = default;
  // Starts the launcher again and ends this process; returns only the error of a failure.
  virtual IoError restart() = 0;
};

// The real one: the executable saved at start (else the running one) with the saved arguments, then
// the standard streams are flushed and the process ends at once with code 0, without shutting
// anything down.
class ProcessRestarter final : public Restarter {
 public:
  IoError restart() override;
};

}  // namespace tarvin::utils::platform
