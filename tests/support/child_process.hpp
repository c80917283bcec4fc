#pragma once

// A real program run as a child process, for whole-program tests and benchmarks:
//
//   auto child = tarvin::test::ChildProcess::spawn({.program = TARVIN_LAUNCHER_EXE,
//                                                   .env = {{"QT_QPA_PLATFORM", "offscreen"}}});
//   ASSERT_TRUE(child) << child.error();       // std::expected<ChildProcess, std::string>
//   ASSERT_TRUE(child->wait_for_stdout("Main window shown", 30s));
//   child->send_signal(SIGTERM);
//   auto status = child->wait_for(30s);      // nullopt on time-out
//   EXPECT_EQ(status->code, 0);
//
// Started through the launcher's own child processes (utils/process): standard input is the null
// device; standard output and error are captured in full by a thread that waits for the child.
// The environment is the test's own with `env` applied (nullopt unsets a variable). A child
// still running when the object goes is killed and reaped.

#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace tarvin::test {

// The id of a process that has ended (a child started, ended and reaped): names that carry it
// stand for leftovers of a crash.
pid_t ended_process_id();

struct ExitStatus {
  bool exited = false;  // ended with an exit code; otherwise by `signal` (not on Windows)
  int code = -1;
  int signal = 0;
};

class ChildProcess {
 public:
  struct Options {
    std::filesystem::path program{};
    std::vector<std::string> args{};  // after the program name
    std::map<std::string, std::optional<std::string>> env{};
    std::optional<std::filesystem::path> cwd{};
  };

  // The started child, or the reason it could not start.
  static std::expected<ChildProcess, std::string> spawn(const Options& options);

  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  // Elsewhere than on Windows the signal goes to the child alone; on Windows, which has no
  // signals, any signal ends the child as a kill does.
  void send_signal(int signal) const;
  // Waits for the child to end; once it has, the captured output is complete.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Waits until standard output contains `needle`; false at the time-out or when the child ended
  // without writing it.
  bool wait_for_stdout(std::string_view needle, std::chrono::milliseconds timeout);
  // The same for standard error.
  bool wait_for_stderr(std::string_view needle, std::chrono::milliseconds timeout);

  std::string stdout_text() const;
  std::string stderr_text() const;

 private:
  struct State;
  ChildProcess(pid_t pid, std::unique_ptr<State> state);
  bool running() const;
  void kill() const;

  pid_t pid_;
  std::unique_ptr<State> state_;
};

}  // namespace tarvin::test
