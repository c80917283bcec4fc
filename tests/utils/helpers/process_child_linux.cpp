#include "process_child.hpp"

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace process_child {
namespace {

void say(const std::string& text) {
  const char* data = text.data();
  std::size_t size = text.size();
  while (size > 0) {
    ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

}  // namespace

void use_binary_streams() {}

int run_system_mode(const std::string& mode, int /*argc*/, char** /*argv*/) {
  if (mode == "fds") {
    // Every open descriptor except the one reading the folder.
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return 1;
    int own = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) == own) continue;
      say(std::string(entry->d_name) + "\n");
    }
    ::closedir(dir);
    return 0;
  }
  if (mode == "kill-self") {
    ::kill(::getpid(), SIGKILL);
    return 0;
  }
  if (mode == "group") {
    // A child of its own in the same group, then both sleep; the child's number goes first.
    pid_t child = ::fork();
    if (child == 0) {
      while (true) ::pause();
    }
    say(std::to_string(child) + "\n");
    while (true) ::pause();
  }
  if (mode == "leave-child") {
    // Exits at once while a child it started keeps standard output open for a long time.
    pid_t child = ::fork();
    if (child == 0) {
      ::sleep(30);
      _exit(0);
    }
    say(std::to_string(child) + "\n");
    return 0;
  }
  return 2;
}

}  // namespace process_child
