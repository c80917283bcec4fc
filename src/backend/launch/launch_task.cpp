/*
 * Carries a launch through its steps in order: sign-in, Java, command line, start of the process,
 * then the watch until the game ends. The steps read from the LaunchJob, whose installed list is a
 * snapshot, and report through job.task_sender; a failed step ends the run with a FailedToLaunch
 * exit. The stop token is looked at after each long step and before that step's error, so an
 * aborted launch ends without reporting a failure. Instance folder and metadata are looked up
 * afresh when the command line is built, whichever way Java was found.
 */
#include "backend/launch/launch_task.hpp"

#include <memory>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "auth/sign_in_callbacks.hpp"
#include "backend/launch/command_line.hpp"
#include "backend/launch/preparation.hpp"
#include "backend/launch/sign_in.hpp"
#include "instance/instance_dir.hpp"
#include "utils/files/long_path.hpp"
#include "utils/log.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

inline constexpr std::string_view kBackendLogTarget = "launcher_backend";

// Stamps each exit message with the job's generation and handle. It keeps a reference to the job,
// so the job must outlive it.
class LaunchMessages {
 public:
  explicit LaunchMessages(const LaunchJob& job) : job_(job) {}

  void game_exited(bridge::InstanceExitStatus status) const {
    job_.task_sender.send(BackendTaskMessage{GameExited{
        .generation = job_.generation, .handle = job_.handle, .status = std::move(status)}});
  }
  void failed_to_launch(std::string message) const {
    // No process has run here, so the code is a plain 0 and the kind and message carry the
    // meaning.
    game_exited({.kind = bridge::InstanceExitKind::FailedToLaunch,
                 .code = 0,
                 .message = std::move(message)});
  }

 private:
  const LaunchJob& job_;
};

// Gives a pointer into job.installed, valid while that vector is left alone; the first match wins,
// and nullptr means the handle is not in the snapshot.
const instance::LocalInstance* find_installed(const LaunchJob& job) {
  for (const instance::LocalInstance& local : job.installed) {
    if (local.handle.value == job.handle) return &local;
  }
  return nullptr;
}

// Flattens the folder error to text, as the Java steps report plain strings. prepare_and_start
// makes the same call itself because it wraps the failure in a LaunchError.
std::expected<instance::InstanceDir, std::string> instance_dir_of(
    const LaunchJob& job, const instance::LocalInstance& local) {
  auto dir = instance::InstanceDir::from_outside(job.data_dir, local.folder_name);
  if (!dir) return std::unexpected(dir.error().message());
  return std::move(*dir);
}

// Without a synchronisation: the Java of the stored path, of the machine or of a download.
std::expected<JavaInstallation, std::string> prepare_java(const LaunchJob& job,
                                                          std::stop_token stop) {
  const instance::LocalInstance* local = find_installed(job);
  if (!local) return std::unexpected(fmt::format("installed instance {} not found", job.handle));
  auto dir = instance_dir_of(job, *local);
  if (!dir) return std::unexpected(std::move(dir.error()));
  auto metadata = load_launch_metadata(*dir);
  if (!metadata) return std::unexpected(metadata.error().message());
  // The token goes along so that a long provisioning can see an abort; the caller checks it again
  // before it looks at the result.
  auto java = provision_java(job.http_client, job.endpoints, *metadata, job.data_dir, job.tasks,
                             job.java_path, stop, job.java_options);
  if (!java) return std::unexpected(java.error().message());
  return std::move(*java);
}

// The sync in launch mode, reported with JobFinished however it ends.
std::expected<JavaInstallation, std::string> synchronise(LaunchJob& job, std::stop_token stop) {
  // Moves the sync job out but leaves the optional engaged, so this function may run only once for
  // a job.
  auto outcome = backend_install_instance(std::move(*job.instance_job), stop);
  // After a stop no JobFinished is sent. The empty text is never shown, since run_launch_task
  // checks the same token before it reads the error.
  if (stop.stop_requested()) return std::unexpected(std::string());
  if (!outcome) {
    std::string text = outcome.error().message();
    // The text goes out twice: here as the result of the sync, and through the return value as the
    // message of the FailedToLaunch exit that follows.
    job.task_sender.send(BackendTaskMessage{JobFinished{.generation = job.generation,
                                                        .handle = job.handle,
                                                        .outcome = std::unexpected(text),
                                                        .from_launch = true}});
    log::error(kBackendLogTarget, "Failed to update instance {} on launch: {}", job.handle, text);
    return std::unexpected(std::move(text));
  }
  // Copied before the outcome is moved into the message below; taken afterwards, it would come
  // from a moved-from object.
  JavaInstallation java = outcome->java;
  job.task_sender.send(BackendTaskMessage{
      JobFinished{.generation = job.generation,
                  .handle = job.handle,
                  .outcome = std::make_shared<const InstallOutcome>(std::move(*outcome)),
                  .from_launch = true}});
  return java;
}

// Builds the command line from the sign-in and the Java already found, then starts the game. Each
// failure comes back as a LaunchError, and the caller does the logging and reporting.
std::expected<utils::process::Child, LaunchError> prepare_and_start(const LaunchJob& job,
                                                                    const LaunchSignIn& sign_in,
                                                                    const JavaInstallation& java,
                                                                    std::stop_token stop) {
  const instance::LocalInstance* local = find_installed(job);
  if (!local) return std::unexpected(LaunchError::InstanceNotFound{job.handle});
  auto dir = instance::InstanceDir::from_outside(job.data_dir, local->folder_name);
  if (!dir) {
    // LaunchError has no case for a bad folder name, so it travels as an Io error of kind
    // InvalidInput.
    return std::unexpected(LaunchError::Io{
        utils::IoError::custom(utils::IoError::Kind::InvalidInput, dir.error().message())});
  }
  // Read from disk at this point, after any synchronisation has ended, so the command line follows
  // what the sync left there.
  auto metadata = load_launch_metadata(*dir);
  if (!metadata) return std::unexpected(std::move(metadata.error()));
  const fs::path game_dir = dir->minecraft_dir();
  std::error_code error;
  // A folder that already exists is no error here; only a real failure sets the code.
  fs::create_directories(game_dir, error);
  if (error) return std::unexpected(LaunchError::Io{utils::IoError::from_error_code(error)});
  // The long form goes into the launch parameters, while start_game below still gets the plain
  // game_dir.
  auto long_game_dir = utils::to_long_path(game_dir);
  if (!long_game_dir) return std::unexpected(LaunchError::Io{std::move(long_game_dir.error())});

  const LaunchParams params{.xmx_mb = job.xmx_mb,
                            .metadata = *metadata,
                            .auth_provider = sign_in.provider,
                            .account = sign_in.account,
                            .data_dir = job.data_dir,
                            .game_dir = *long_game_dir,
                            .jvm_opts = job.jvm_opts,
                            .online = sign_in.online,
                            .jvm_gc_opts = job.jvm_gc_opts,
                            .use_native_glfw = job.use_native_glfw,
                            .endpoints = job.endpoints};
  auto command = build_launch_command(params, job.platform);
  if (!command) return std::unexpected(std::move(command.error()));
  // An abort that came while preparing must not leave a game behind nobody watches.
  if (stop.stop_requested()) {
    return std::unexpected(LaunchError::Io{
        utils::IoError::custom(utils::IoError::Kind::Interrupted, "the launch was stopped")});
  }
  // A copy, because the job is const here. The span in GameStart looks at this local vector, which
  // lasts until start_game has returned.
  std::vector<std::string> secrets = job.secrets;
  // An offline account's token is the player's name, which the game's output rightly shows.
  if (!std::holds_alternative<instance::OfflineProviderConfig>(sign_in.provider)) {
    secrets.push_back(sign_in.account.access_token);
    // Masked as well when there is one, since the sign-in may have brought tokens that job.secrets
    // does not know yet.
    if (sign_in.account.refresh_token) secrets.push_back(*sign_in.account.refresh_token);
  }
  return start_game({.folder_name = local->folder_name,
                     .data_dir = job.data_dir,
                     .java = java.path,
                     .command = *command,
                     .instance_id = metadata->id,
                     .game_dir = game_dir,
                     .access_token = sign_in.account.access_token,
                     .secrets = secrets});
}

}  // namespace

void run_launch_task(LaunchJob job, std::stop_token stop) {
  // Holds a reference to the by-value parameter, so the job must not be moved away as a whole
  // further down.
  const LaunchMessages messages(job);
  // The lambda keeps its own copy of the sender, so the prompt text can be sent without touching
  // the job.
  auto callbacks = std::make_shared<auth::LaunchAuthCallbacks>(
      job.handle, job.events, [sender = job.task_sender](std::optional<std::string> handle) {
        sender.send(BackendTaskMessage{AuthPromptText{std::move(handle)}});
      });
  auto sign_in = backend_launch_instance(job.account, job.provider, job.endpoints, job.http_client,
                                         std::move(callbacks), job.events, stop, job.opener);
  // Comes before the error check: a sign-in cut short by an abort may well return an error, which
  // must not show as a failed launch.
  if (stop.stop_requested()) return;
  if (!sign_in) {
    log::error(kBackendLogTarget, "Failed to authenticate for instance {}: {}", job.handle,
               sign_in.error().message());
    messages.failed_to_launch(sign_in.error().message());
    return;
  }
  if (sign_in->refreshed) {
    // Sent before Java and the game are dealt with, so renewed account data reaches the run loop
    // even if a later step fails.
    job.task_sender.send(
        BackendTaskMessage{AccountRefreshed{*sign_in->refreshed, sign_in->provider}});
  }

  // A placeholder, as expected needs some value; each of the three branches below replaces it.
  std::expected<JavaInstallation, std::string> java = std::unexpected(std::string());
  // The order decides: a job with both an instance_job and a resolved_java synchronises and takes
  // the Java of that sync. Only a job with neither goes through prepare_java.
  if (job.instance_job) {
    java = synchronise(job, stop);
  } else if (job.resolved_java) {
    java = *job.resolved_java;
  } else {
    java = prepare_java(job, stop);
  }
  // Has to stand before the error check, because a stopped synchronise returns an empty text.
  if (stop.stop_requested()) return;
  if (!java) {
    messages.failed_to_launch(std::move(java.error()));
    return;
  }

  auto child = prepare_and_start(job, *sign_in, *java, stop);
  if (!child) {
    // Covers the Interrupted error that prepare_and_start gives on a stop, which ends the task
    // silently.
    if (stop.stop_requested()) return;
    log::error(kBackendLogTarget, "Failed to launch instance {}: {}", job.handle,
               child.error().message());
    messages.failed_to_launch(child.error().message());
    return;
  }
  // A stop that came with the spawn is the watcher's to handle: it kills or lets go the game.
  if (!stop.stop_requested()) {
    job.task_sender.send(
        BackendTaskMessage{LaunchStarted{.generation = job.generation, .handle = job.handle}});
  }
  // An empty result means the watch ended through the stop token, and then no GameExited is sent.
  // The receiver stays in the job, so a StopGame sent during the earlier steps is left for this
  // call to take.
  if (auto status = watch_game(std::move(*child), job.kill, stop)) messages.game_exited(*status);
}

}  // namespace tarvin::backend
