#pragma once

// The game as a child process: started with its output in the instance's launch log, watched
// until it ends or the user stops it, its end turned into an exit status.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/launch/command_line.hpp"
#include "backend/launch/launch_error.hpp"
#include "bridge/instance_exit.hpp"
#include "utils/process/process.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {

// What the Kill command sends to a running game's watcher.
struct StopGame {};
using StopGameSender = utils::runtime::OneShotSender<StopGame>;
using StopGameReceiver = utils::runtime::Receiver<StopGame>;

// <data>/logs/launch-<folder>.log: one per instance, emptied by each launch.
std::expected<std::filesystem::path, LaunchError> launch_log_path(
    const std::filesystem::path& data_dir, std::string_view folder_name);

struct GameStart {
  std::string_view folder_name;  // of the instance under "instances"
  const std::filesystem::path& data_dir;
  const std::filesystem::path& java;
  const LaunchCommand& command;
  std::string_view instance_id;  // the metadata's id, for the log
  const std::filesystem::path& game_dir;
  std::string_view access_token;  // masked wherever the command line is logged
  // Masked in the logged command line and in the game's output (known_secrets, the launch's own
  // tokens).
  std::span<const std::string> secrets = {};
};

// Java, then the JVM arguments, the main class and the game arguments, in the game folder, in a
// process group of its own; standard output and error both go to the launch log through the
// launcher, which masks the secrets on the way (so the log fills while the game is watched). The
// log is made afresh, readable by its owner only. Every failure is Io.
std::expected<utils::process::Child, LaunchError> start_game(const GameStart& start);

// Waits for the game to end or for a StopGame, which kills it and gives Terminated. A dropped
// sender stops nothing. When `stop` is requested the watch ends with none: an aborted task kills
// the game first, a runtime shutting down lets it run on, since closing the launcher never ends
// a game.
std::optional<bridge::InstanceExitStatus> watch_game(utils::process::Child child,
                                                     StopGameReceiver& stop_game,
                                                     std::stop_token stop);

// An exit code as the interface shows it; a signal N reads as 128 + N.
bridge::InstanceExitStatus exit_status_of(const utils::process::ExitStatus& status);

}  // namespace tarvin::backend
