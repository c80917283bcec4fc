// Start-up benchmark: starts the launcher (offscreen, fresh data directory, log level debug)
// several times and measures the time from process start to the "Main window shown" record,
// then the resident memory after a second of idling. Targets: median under 300 ms, idle RSS under
// 80 MB.
//
//   bench_startup [--runs N] [--exe PATH]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  double startup_ms;
  double idle_rss_mb;
};

std::optional<long> rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return std::nullopt;
}

std::optional<Sample> run_once(const std::string& exe) {
  char pattern[] = "/tmp/tarvin-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return std::nullopt;
  std::filesystem::path root = pattern;

  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    if (entry.rfind("TARVIN_LAUNCHER_", 0) == 0 || entry.rfind("QT_QPA_PLATFORM=", 0) == 0)
      continue;
    env_text.push_back(entry);
  }
  env_text.push_back("TARVIN_LAUNCHER_DATA_DIR=" + (root / "data").string());
  env_text.push_back("TARVIN_LAUNCHER_LOG=debug");
  env_text.push_back("QT_QPA_PLATFORM=offscreen");
  std::vector<char*> envp;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::string program = exe;
  char* argv[] = {program.data(), nullptr};

  pid_t pid = -1;
  auto start = Clock::now();
  int failed = ::posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (failed != 0) {
    std::fprintf(stderr, "cannot start %s: %s\n", exe.c_str(), std::strerror(failed));
    ::close(out[0]);
    return std::nullopt;
  }

  std::string seen;
  std::optional<double> shown_ms;
  char buffer[4096];
  while (!shown_ms) {
    ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
    if (seen.find("Main window shown") != std::string::npos) {
      shown_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
  }
  std::optional<Sample> sample;
  if (shown_ms) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    if (auto rss = rss_kib(pid)) sample = Sample{*shown_ms, static_cast<double>(*rss) / 1024.0};
  }
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(out[0]);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "launcher did not exit cleanly (status %d)\n", status);
  }
  std::filesystem::remove_all(root);
  return sample;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 10;
  std::string exe = TARVIN_LAUNCHER_EXE;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--exe") == 0) exe = argv[i + 1];
  }
  std::vector<double> startup, rss;
  for (int i = 0; i < runs; ++i) {
    auto sample = run_once(exe);
    if (!sample) {
      std::fprintf(stderr, "run %d: the main window was never shown\n", i + 1);
      return 1;
    }
    std::printf("run %2d: window shown after %7.1f ms, idle RSS %6.1f MB\n", i + 1,
                sample->startup_ms, sample->idle_rss_mb);
    startup.push_back(sample->startup_ms);
    rss.push_back(sample->idle_rss_mb);
  }
  double startup_median = median(startup);
  double rss_median = median(rss);
  double rss_max = *std::max_element(rss.begin(), rss.end());
  std::printf(
      "\nstart to main window: median %.1f ms (min %.1f, max %.1f) over %d runs  [target < 300 ms: "
      "%s]\n",
      startup_median, *std::min_element(startup.begin(), startup.end()),
      *std::max_element(startup.begin(), startup.end()), runs,
      startup_median < 300 ? "met" : "MISSED");
  std::printf("idle resident memory: median %.1f MB (max %.1f)  [target < 80 MB: %s]\n", rss_median,
              rss_max, rss_max < 80 ? "met" : "MISSED");
  return 0;
}
