/*
 * Remembers how the process was started and starts it again on request. save_process_arguments
 * fills the shared state under the mutex; restart reads the path back, spawns the program and ends
 * this process.
 */
#include "utils/platform/restarter.hpp"

#include <mutex>
#include <optional>

#include "utils/platform/detail/saved_arguments.hpp"

namespace tarvin::utils::platform {
namespace {

std::mutex g_arguments_mutex;
std::vector<std::string> g_arguments;
std::optional<std::filesystem::path> g_executable;

}  // namespace

namespace detail {

std::vector<std::string> arguments_saved_at_start() {
  std::lock_guard lock(g_arguments_mutex);
  return g_arguments;
}

}  // namespace detail

void save_process_arguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
    arguments.emplace_back(argv[i]);
  }
  auto executable = current_executable_path();
  std::lock_guard lock(g_arguments_mutex);
  g_arguments = std::move(arguments);
  // A failed lookup is not kept; restart then asks for the path again.
  if (executable) g_executable = std::move(*executable);
}

IoError ProcessRestarter::restart() {
  // The lambda limits the lock to this lookup. saved_process_arguments below may take the same
  // mutex, which is not recursive, so holding it longer would deadlock.
  std::expected<std::filesystem::path, IoError> executable = [] {
    std::lock_guard lock(g_arguments_mutex);
    return g_executable ? std::expected<std::filesystem::path, IoError>(*g_executable)
                        : current_executable_path();
  }();
  if (!executable) return executable.error();
  if (auto started = spawn_detached(*executable, saved_process_arguments()); !started) {
    return started.error();
  }
  // Nothing is shut down: the new launcher takes over at once.
  end_process_now(0);
}

}  // namespace tarvin::utils::platform
