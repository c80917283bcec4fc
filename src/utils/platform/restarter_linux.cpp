#include "utils/platform/restarter.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <optional>
#include <system_error>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvin::utils::platform {
namespace {

std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;
std::optional<std::filesystem::path> g_executable;

}  // namespace

void save_process_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  auto executable = current_executable_path();
  std::lock_guard lock(g_arguments_mutex);
  g_arguments = std::move(arguments);
  if (executable) g_executable = std::move(*executable);
}

std::vector<std::string> saved_process_arguments() {
  std::lock_guard lock(g_arguments_mutex);
  return g_arguments;
}

std::expected<std::filesystem::path, IoError> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  return path;
}

std::expected<void, IoError> spawn_detached(const std::filesystem::path& program,
                                            const std::vector<std::string>& arguments) {
  std::string name = program.string();
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(name.data());
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int code = ::posix_spawn(&pid, name.c_str(), nullptr, nullptr, argv.data(), environ);
  if (code != 0) return std::unexpected(IoError::from_os(code));
  return {};
}

IoError ProcessRestarter::restart() {
  std::expected<std::filesystem::path, IoError> executable = [] {
    std::lock_guard lock(g_arguments_mutex);
    return g_executable ? std::expected<std::filesystem::path, IoError>(*g_executable)
                        : current_executable_path();
  }();
  if (!executable) return executable.error();
  if (auto started = spawn_detached(*executable, saved_process_arguments()); !started) {
    return started.error();
  }
  std::fflush(nullptr);
  ::_exit(0);
}

}  // namespace tarvin::utils::platform
