#pragma once

// Child processes. A program is started from its path and an argument list, never through a
// shell; standard input is the null device; each output stream is dropped, captured, written to
// a file, split into lines or handed on as it comes. The child inherits no descriptor beyond the
// three standard ones and leads a process group of its own, so a kill reaches everything it
// started.
//
//   process::Command command{.program = java, .args = {"-version"},
//                            .stderr_to = process::output::Capture{}};
//   auto finished = process::run(std::move(command), stop, process::Clock::now() + 10s);
//   if (finished) use(finished->stderr_text);   // on stop or time-out the group was killed
//
// A long-lived child (the game) is spawned, streamed and awaited by one task while another
// thread may end it through a KillHandle:
//
//   auto child = process::Child::spawn({.program = java, .args = args,
//                                       .stdout_to = process::output::Lines{on_line}});
//   process::KillHandle kill = child->kill_handle();   // copy it anywhere
//   auto status = child->wait(stop);                     // returns once the child ended

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "utils/error.hpp"

namespace tarvin::utils::process {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

// The bytes a captured stream keeps by default; the rest is read and dropped so the child never
// blocks on a full pipe.
inline constexpr std::size_t kDefaultCaptureLimit = 16 * 1024 * 1024;
// A line longer than this is handed on in chunks of this size.
inline constexpr std::size_t kMaxLineLength = 1024 * 1024;
// How long output is still read after the child exited while something it started keeps the
// pipe open.
inline constexpr std::chrono::milliseconds kDrainAfterExit{500};

// The child's environment: the launcher's own (or none), without `remove`, with `set` applied in
// order (a later entry for a name wins).
struct Environment {
  bool inherit = true;
  std::vector<std::string> remove{};
  std::vector<std::pair<std::string, std::string>> set{};
};

namespace output {
// The null device.
struct Discard {};
// Kept in memory, up to `limit` bytes.
struct Capture {
  std::size_t limit = kDefaultCaptureLimit;
};
// Written by the child straight into a file, created when missing.
struct File {
  std::filesystem::path path;
  bool append = false;  // otherwise truncated
};
// Each line without its line feed (and without a carriage return before it), then a last
// unterminated chunk if any. Called on the thread that waits.
struct Lines {
  std::function<void(std::string_view line)> on_line;
};
// Standard error only: wherever standard output goes, through the same open file or pipe, so
// that two streams into one place never overwrite each other.
struct SameAsStdout {};
// The bytes as they are read, in order and unchanged, in pieces of any size. Called on the
// thread that waits.
struct Chunks {
  std::function<void(std::string_view bytes)> on_data;
};
}  // namespace output

using Output = std::variant<output::Discard, output::Capture, output::File, output::Lines,
                            output::SameAsStdout, output::Chunks>;

struct Command {
  std::filesystem::path program;                       // started as given: no search along PATH
  std::vector<std::string> args{};                     // after the program name
  std::optional<std::filesystem::path> working_dir{};  // the launcher's own when unset
  Environment env{};
  Output stdout_to = output::Discard{};
  Output stderr_to = output::Discard{};
};

// How a child ended: an exit code, or the signal that ended it.
struct ExitStatus {
  std::optional<int> code{};
  std::optional<int> signal{};

  bool success() const noexcept { return code == 0; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

namespace process_error {

struct Spawn {
  static constexpr std::string_view name = "Spawn";
  std::filesystem::path program;
  IoError cause;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &cause; }
};
struct OutputFile {
  static constexpr std::string_view name = "OutputFile";
  std::filesystem::path path;
  IoError cause;
  std::string message() const;
  std::string debug() const;
  const Error* source() const noexcept { return &cause; }
};

}  // namespace process_error

struct ProcessError
    : VariantError<process_error::Spawn, process_error::OutputFile,
                   ErrorText<"Stopped", "the wait for the process was stopped">,
                   ErrorText<"TimedOut", "the process did not end in time">,
                   ErrorCase<"Wait", "failed to wait for the process: {}", IoError>> {
  TARVIN_ERROR_CASES(Spawn, OutputFile, Stopped, TimedOut, Wait);
};

namespace detail {
struct ChildShared;
struct ChildState;
}  // namespace detail

// Ends a child's process group from any thread. Once the child has been reaped it does nothing,
// so it never reaches a process that took over the number.
class KillHandle {
 public:
  KillHandle() = default;
  explicit KillHandle(std::shared_ptr<detail::ChildShared> shared) : shared_(std::move(shared)) {}
  void kill() const;

 private:
  std::shared_ptr<detail::ChildShared> shared_;
};

class Child {
 public:
  static std::expected<Child, ProcessError> spawn(Command command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child that has not been reaped is killed with its group and reaped, unless released.
  ~Child();

  // Lets the child go: it runs on unwatched and is neither killed nor waited for. Its pipes are
  // closed, so only a child whose output goes to files or nowhere should be released. The
  // object is empty afterwards.
  void release() &&;

  int pid() const noexcept;
  KillHandle kill_handle() const;
  // Kills the process group (SIGKILL); wait() then reports the signal.
  void kill() const;

  // Reads the output streams and waits until the child has exited and its pipes are drained.
  // Stopped and TimedOut leave the child running; wait again or kill it.
  std::expected<ExitStatus, ProcessError> wait(std::stop_token stop = {},
                                               std::optional<Deadline> deadline = std::nullopt);

  // The status once the child was reaped.
  std::optional<ExitStatus> status() const noexcept;
  // What a Capture stream has kept so far.
  const std::string& stdout_text() const noexcept;
  const std::string& stderr_text() const noexcept;
  std::string take_stdout() noexcept;
  std::string take_stderr() noexcept;

 private:
  explicit Child(std::unique_ptr<detail::ChildState> state);
  std::unique_ptr<detail::ChildState> state_;
};

struct Finished {
  ExitStatus status;
  std::string stdout_text;  // empty unless captured
  std::string stderr_text;
};

// Spawns and waits; on stop or at the deadline the process group is killed and reaped before the
// error is returned.
std::expected<Finished, ProcessError> run(Command command, std::stop_token stop = {},
                                          std::optional<Deadline> deadline = std::nullopt);

}  // namespace tarvin::utils::process
