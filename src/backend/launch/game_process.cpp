/*
 * Starts the game, copies its output into a log per instance folder with secrets masked, and waits
 * for its end. start_game opens the log before it spawns the process, so a log failure means that
 * no game was started; the writer then belongs to the child's output handler. watch_game takes
 * ownership of a child and sleeps until the game exits, a stop message arrives or the surrounding
 * task is stopped. Its result is empty only in that last case.
 */
#include "backend/launch/game_process.hpp"

#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "backend/launch/sign_in.hpp"  // the launch log target
#include "backend/secrets.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
namespace process = utils::process;

// Game output may hold anything the game was told; only its user reads it.
constexpr fs::perms kLaunchLogMode = fs::perms::owner_read | fs::perms::owner_write;

LaunchError io_error(utils::IoError error) { return LaunchError::Io{std::move(error)}; }

// The launch log as the game writes it, secrets masked. What the masking still holds back is
// written when the writer goes, with the child's pipe.
class LaunchLogWriter {
 public:
  // The file is made anew, so that its mode is the one given here whatever an older one had.
  static std::expected<std::shared_ptr<LaunchLogWriter>, utils::IoError> create(
      const fs::path& path, std::span<const std::string> secrets) {
    // A file that does not exist is no error for remove, so a first launch passes here.
    std::error_code error;
    fs::remove(path, error);
    if (error) return std::unexpected(utils::IoError::from_error_code(error));
    // Created with its mode before the stream opens it: an ofstream that made the file itself
    // could not be given permissions. The stream then appends to the empty file.
    if (auto created = utils::platform::create_file_durably(path, {}, kLaunchLogMode); !created) {
      return std::unexpected(std::move(created.error()));
    }
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) return std::unexpected(utils::IoError::last_os_error());
    return std::make_shared<LaunchLogWriter>(
        std::move(file), std::vector<std::string>(secrets.begin(), secrets.end()));
  }

  LaunchLogWriter(std::ofstream file, std::vector<std::string> secrets)
      : file_(std::move(file)), masking_(std::move(secrets)) {}
  LaunchLogWriter(const LaunchLogWriter&) = delete;
  LaunchLogWriter& operator=(const LaunchLogWriter&) = delete;
  // The destructor body runs before the members are destroyed, so the file is still open when the
  // held-back rest is written.
  ~LaunchLogWriter() { put(masking_.finish()); }

  // Chunks must arrive in the order the game wrote them, because the masking carries state from
  // one call to the next.
  void write(std::string_view bytes) { put(masking_.feed(bytes)); }

 private:
  // Flushed at once: the log view follows the file while the game runs.
  void put(const std::string& text) {
    if (text.empty()) return;
    file_.write(text.data(), static_cast<std::streamsize>(text.size()));
    file_.flush();
  }

  std::ofstream file_;
  SecretMaskingStream masking_;
};

// An underlying I/O error is passed on itself, which keeps its kind; otherwise just the message
// survives, under the kind Other.
LaunchError io_error(const process::ProcessError& error) {
  if (const utils::IoError* cause = utils::find_cause<utils::IoError>(error)) {
    return io_error(*cause);
  }
  return io_error(utils::IoError::custom(utils::IoError::Kind::Other, error.message()));
}

bridge::InstanceExitStatus failed(std::string message) {
  return {
      .kind = bridge::InstanceExitKind::FailedToLaunch, .code = 0, .message = std::move(message)};
}

}  // namespace

// The folder name "demo" gives "logs/launch-demo.log" under the data folder. A name that
// checked_join refuses becomes an InvalidInput error; the folder itself is not created here.
std::expected<fs::path, LaunchError> launch_log_path(const fs::path& data_dir,
                                                     std::string_view folder_name) {
  auto path = utils::checked_join(data_dir / "logs", "launch-" + std::string(folder_name) + ".log");
  if (!path) {
    return std::unexpected(io_error(
        utils::IoError::custom(utils::IoError::Kind::InvalidInput, path.error().message())));
  }
  return std::move(*path);
}

std::expected<process::Child, LaunchError> start_game(const GameStart& start) {
  auto log_path = launch_log_path(start.data_dir, start.folder_name);
  if (!log_path) return std::unexpected(std::move(log_path.error()));
  std::error_code error;
  fs::create_directories(log_path->parent_path(), error);
  if (error) return std::unexpected(io_error(utils::IoError::from_error_code(error)));

  const LaunchCommand& command = start.command;
  // The token is added because the placeholders may have put it into the arguments; both lists are
  // masked with this extended set before logging.
  std::vector<std::string> command_secrets(start.secrets.begin(), start.secrets.end());
  command_secrets.emplace_back(start.access_token);
  log::info(kLaunchLogTarget, "Launching {} with Java at {}", start.instance_id,
            utils::platform::display_path(start.java));
  log::debug(kLaunchLogTarget, "Java arguments: {}",
             mask_secrets(format_argument_list(command.jvm_args), command_secrets));
  log::debug(kLaunchLogTarget, "Main class: {}", command.main_class);
  log::debug(kLaunchLogTarget, "Game arguments: {}",
             mask_secrets(format_argument_list(command.game_args), command_secrets));

  auto launch_log = LaunchLogWriter::create(*log_path, start.secrets);
  if (!launch_log) return std::unexpected(io_error(std::move(launch_log.error())));
  // The java launcher reads options up to the main class and gives everything after it to the
  // game, so this order is fixed.
  std::vector<std::string> args = command.jvm_args;
  args.push_back(command.main_class);
  args.insert(args.end(), command.game_args.begin(), command.game_args.end());
  // The handler holds the writer, which therefore lives as long as the handler does. Standard
  // error goes the same way, so both streams share one log and one masking state.
  auto child = process::Child::spawn(
      {.program = start.java,
       .args = std::move(args),
       .working_dir = start.game_dir,
       .env = {},
       .stdout_to = process::output::Chunks{[writer = std::move(*launch_log)](
                                                std::string_view bytes) { writer->write(bytes); }},
       .stderr_to = process::output::SameAsStdout{}});
  if (!child) return std::unexpected(io_error(child.error()));
  return std::move(*child);
}

bridge::InstanceExitStatus exit_status_of(const process::ExitStatus& status) {
  // An empty code does not compare equal to 0, so a game ended by a signal is not taken for a
  // clean exit.
  if (status.code == 0) return {};
  // Follows the shell convention for signals: signal 9 is reported as 137. With neither a code nor
  // a signal the result is 128.
  const int code = status.code ? *status.code : 128 + status.signal.value_or(0);
  return {.kind = bridge::InstanceExitKind::ExitedWithCode, .code = code, .message = std::nullopt};
}

std::optional<bridge::InstanceExitStatus> watch_game(process::Child child,
                                                     StopGameReceiver& stop_game,
                                                     std::stop_token stop) {
  bool stop_game_open = true;
  while (true) {
    // A fresh source per round: a stop request cannot be taken back once the channel woke it.
    std::stop_source woken;
    // When the stop was already requested, the callback runs at once, inside this constructor, and
    // the wait below starts out woken. The copies of the source share one state.
    std::stop_callback forward(stop, [woken]() mutable { woken.request_stop(); });
    if (stop_game_open) {
      // Set before the channel is read: a message that arrives between the read and the wait still
      // wakes this round and is not slept through.
      stop_game.set_waker(
          std::make_shared<utils::runtime::Waker>([woken]() mutable { woken.request_stop(); }));
      auto received = stop_game.try_recv();
      if (received) {
        stop_game.set_waker(nullptr);
        // The kill is followed by a wait, so that the process has ended before Terminated is
        // reported.
        child.kill();
        (void)child.wait();
        return bridge::InstanceExitStatus{
            .kind = bridge::InstanceExitKind::Terminated, .code = 0, .message = std::nullopt};
      }
      // A closed channel can bring no more messages. The game is still watched, in a new round
      // that leaves the channel alone.
      if (received.error() == utils::runtime::TryRecvError::Closed) {
        stop_game.set_waker(nullptr);
        stop_game_open = false;
        continue;
      }
    }
    auto status = child.wait(woken.get_token());
    // The waker refers to this round's source, which is of no use once the wait is over.
    if (stop_game_open) stop_game.set_waker(nullptr);
    // Checked before the stop token: a game that has already ended gives its real exit status even
    // when a stop was requested meanwhile.
    if (status) return exit_status_of(*status);
    if (!status.error().is<process::ProcessError::Stopped>()) {
      const utils::IoError* cause = utils::find_cause<utils::IoError>(status.error());
      return failed(cause ? cause->message() : status.error().message());
    }
    // Woken without a stop request means the channel had news, so the loop goes round to read it.
    if (stop.stop_requested()) {
      // A muted task ends the game with it; otherwise ownership is given up without a kill.
      if (utils::runtime::current_task_muted()) {
        child.kill();
        (void)child.wait();
      } else {
        std::move(child).release();
      }
      return std::nullopt;
    }
  }
}

}  // namespace tarvin::backend
