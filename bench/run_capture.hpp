#pragma once

// Programs started with their output captured, for benchmarks that read their figures (or a
// peer's) from another process, or watch a program's output as it runs.

#include <cerrno>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tarvin::bench {

// A started program and the reading end of its output.
struct Spawned {
  pid_t pid = -1;
  int output = -1;
};

// Starts `args` (the program found on PATH unless it names a path) with no input, its errors
// dropped and its output in a pipe; `env` is its whole environment (this process's when absent).
// The error is the errno of the failed start.
inline std::expected<Spawned, int> spawn_with_output(
    std::vector<std::string> args, std::optional<std::vector<std::string>> env = std::nullopt) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (auto& entry : *env) envp.push_back(entry.data());
    envp.push_back(nullptr);
  }
  pid_t pid = -1;
  const int failed =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) {
    ::close(out[0]);
    return std::unexpected(failed);
  }
  return Spawned{.pid = pid, .output = out[0]};
}

// Runs `args` as spawn_with_output starts them, to their end; their output, or nullopt when they
// cannot start or do not exit with status 0.
inline std::optional<std::string> run_capture(
    std::vector<std::string> args, std::optional<std::vector<std::string>> env = std::nullopt) {
  auto spawned = spawn_with_output(std::move(args), std::move(env));
  if (!spawned) return std::nullopt;
  std::string text;
  char buffer[65536];
  for (ssize_t n; (n = ::read(spawned->output, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(spawned->output);
  int status = 0;
  ::waitpid(spawned->pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return text;
}

}  // namespace tarvin::bench
