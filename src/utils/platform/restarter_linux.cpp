/*
 * Supplies the Linux side of a restart: the saved arguments, the executable's path, the spawn and
 * the immediate exit. Arguments come only from the saved copy, so without an earlier
 * save_process_arguments a restart passes none.
 */
#include "utils/platform/restarter.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "utils/platform/detail/saved_arguments.hpp"

extern char** environ;

namespace tarvin::utils::platform {

std::vector<std::string> saved_process_arguments() { return detail::arguments_saved_at_start(); }

std::expected<std::filesystem::path, IoError> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  return path;
}

void end_process_now(int code) {
  // _Exit need not flush stdio buffers, so pending output could be lost without this.
  std::fflush(nullptr);
  std::_Exit(code);
}

std::expected<void, IoError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  std::string name = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(name.data());
  // argv needs writable pointers; these copies own the text and must stay unchanged until the
  // spawn returns.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int code = ::posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  // posix_spawn returns its error code instead of setting errno.
  if (code != 0) return std::unexpected(IoError::from_os(code));
  return {};
}

}  // namespace tarvin::utils::platform
