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
// Standard input is /dev/null; standard output and error are captured in full by two reader
// threads. The environment is the test's own with `env` applied (nullopt unsets a variable).
// A child still running when the object goes is killed and reaped.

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

// The id of a process that has ended (a child forked, ended and reaped): names that carry it
// stand for leftovers of a crash.
pid_t ended_process_id();

struct ExitStatus {
  bool exited = false;  // ended by exit(); otherwise by `signal`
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
  struct Capture {
    std::mutex mutex;
    std::condition_variable grew;
    std::string text;
    bool closed = false;
  };

  ChildProcess(pid_t pid, int stdout_fd, int stderr_fd);
  static void read_into(int fd, Capture* capture);
  static bool wait_for_text(Capture& capture, std::string_view needle,
                            std::chrono::milliseconds timeout);
  std::optional<ExitStatus> try_reap();

  pid_t pid_;
  std::optional<ExitStatus> status_;
  std::unique_ptr<Capture> out_;
  std::unique_ptr<Capture> err_;
  std::thread out_reader_;
  std::thread err_reader_;
};

}  // namespace tarvin::test
