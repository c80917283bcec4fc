#include "utils/platform/opener.hpp"

#include <cerrno>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvin::utils::platform {
namespace {

constexpr const char* kOpenerProgram = "xdg-open";

// Reaps the opener whenever it ends: xdg-open may stay until the browser it started closes, and
// the launcher neither waits for that nor ends the browser when it exits.
void reap_in_background(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread: the child stays a zombie until the launcher exits, which harms nothing.
  }
}

class SpawnSetup {
 public:
  SpawnSetup() {
    ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    if (ok_ && ::posix_spawnattr_init(&attributes_) != 0) {
      ::posix_spawn_file_actions_destroy(&actions_);
      ok_ = false;
    }
  }
  ~SpawnSetup() {
    if (!ok_) return;
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams on the null device, no other descriptor inherited, a session of its own
  // (so the launcher's signals and exit do not reach the browser), default signal handling.
  int prepare() {
    if (!ok_) return ENOMEM;
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      int mode = fd == STDIN_FILENO ? O_RDONLY : O_WRONLY;
      if (int failed = ::posix_spawn_file_actions_addopen(&actions_, fd, "/dev/null", mode, 0)) {
        return failed;
      }
    }
    if (int failed = ::posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) {
      return failed;
    }
    sigset_t all_signals;
    sigset_t no_signals;
    sigfillset(&all_signals);
    sigemptyset(&no_signals);
    ::posix_spawnattr_setsigdefault(&attributes_, &all_signals);
    ::posix_spawnattr_setsigmask(&attributes_, &no_signals);
    return ::posix_spawnattr_setflags(
        &attributes_, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  const posix_spawn_file_actions_t* actions() const noexcept { return &actions_; }
  const posix_spawnattr_t* attributes() const noexcept { return &attributes_; }

 private:
  bool ok_ = false;
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
};

// Starts `xdg-open argument`: the argument is one element of argv, never parsed by a shell.
std::expected<void, IoError> start_opener(std::string argument) {
  SpawnSetup setup;
  if (int failed = setup.prepare()) return std::unexpected(IoError::from_os(failed));
  std::string program(kOpenerProgram);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (int failed = ::posix_spawnp(&pid, kOpenerProgram, setup.actions(), setup.attributes(), argv,
                                  environ)) {
    return std::unexpected(IoError::from_os(failed));
  }
  reap_in_background(pid);
  return {};
}

class XdgOpener final : public LinkOpener, public PathOpener {
 public:
  std::expected<void, IoError> open_link(std::string_view url) override {
    auto link = openable_link(url);
    if (!link) return std::unexpected(link.error());
    return start_opener(std::move(*link));
  }

  std::expected<void, IoError> open_path(const std::filesystem::path& path) override {
    std::error_code failed;
    std::filesystem::path target =
        path.is_relative() && !path.empty() ? std::filesystem::absolute(path, failed) : path;
    if (failed) return std::unexpected(IoError::from_error_code(failed));
    return start_opener(target.native());
  }
};

std::shared_ptr<XdgOpener> xdg_opener() {
  static const auto opener = std::make_shared<XdgOpener>();
  return opener;
}

}  // namespace

std::shared_ptr<LinkOpener> system_link_opener() { return xdg_opener(); }

std::shared_ptr<PathOpener> system_path_opener() { return xdg_opener(); }

}  // namespace tarvin::utils::platform
