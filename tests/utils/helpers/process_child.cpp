// A child for the process tests; the first argument picks what it does.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void say(const std::string& text) { write_all(STDOUT_FILENO, text.data(), text.size()); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string mode = argv[1];
  if (mode == "args") {
    for (int i = 2; i < argc; ++i) say(std::string(argv[i]) + "\n");
    return 0;
  }
  if (mode == "env") {
    for (int i = 2; i < argc; ++i) {
      const char* value = std::getenv(argv[i]);
      say(std::string(argv[i]) + (value ? "=" + std::string(value) : " unset") + "\n");
    }
    return 0;
  }
  if (mode == "cwd") {
    char buffer[4096];
    if (::getcwd(buffer, sizeof buffer) == nullptr) return 1;
    say(std::string(buffer) + "\n");
    return 0;
  }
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
  if (mode == "stdin") {
    char buffer[256];
    ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
    say("read " + std::to_string(n) + "\n");
    return 0;
  }
  if (mode == "flood" && argc > 2) {
    // Both streams at once, far beyond a pipe's buffer.
    std::size_t total = std::strtoull(argv[2], nullptr, 10);
    std::string out_chunk(4096, 'o');
    std::string err_chunk(4096, 'e');
    for (std::size_t done = 0; done < total; done += 4096) {
      write_all(STDOUT_FILENO, out_chunk.data(), out_chunk.size());
      write_all(STDERR_FILENO, err_chunk.data(), err_chunk.size());
    }
    return 0;
  }
  if (mode == "lines") {
    const char text[] = "one\r\ntwo\n\nthree";
    write_all(STDOUT_FILENO, text, sizeof text - 1);
    write_all(STDERR_FILENO, "err\n", 4);
    return 0;
  }
  if (mode == "exit" && argc > 2) return std::atoi(argv[2]);
  if (mode == "kill-self") {
    ::kill(::getpid(), SIGKILL);
    return 0;
  }
  if (mode == "sleep") {
    while (true) ::pause();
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
