/*
 * Settles which Java an instance runs with and reports the outcome to the task list. The stored
 * path is tried first, then a search of the installed ones, and only when both find nothing is a
 * download made. After a download the same search runs again, and its result, not the installer's,
 * is what the caller gets. The resolve task wraps this for a single instance: it reads the
 * metadata, runs the step and turns each failure into a log line plus a message without a path.
 */
#include "backend/install/java_step.hpp"

#include <utility>

#include <fmt/format.h>

#include "backend/install/log_target.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/java/install.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

// Used for the failures of the resolve task; the rejected stored path is logged under the install
// target instead, as that code also runs within provision_java.
inline constexpr std::string_view kResolveLogTarget = "launcher_backend";

std::expected<JavaInstallation, JavaStepError> install_failure(utils::JavaInstallError error) {
  return std::unexpected(JavaStepError::Install{std::move(error)});
}

// The stored path when it still is a Java of the required version.
std::optional<JavaInstallation> accept_stored_java(const std::optional<std::string>& stored,
                                                   std::string_view required,
                                                   const JavaStepOptions& options) {
  // No stored path is a normal state, so it returns without the warning below.
  if (!stored || stored->empty()) return std::nullopt;
  const std::filesystem::path path(*stored);
  // Two conditions must hold: the executable passes the check for the required version, and its
  // version can then be read, since the caller needs the full record and not just a yes. If either
  // fails, control falls through to the warning.
  if (utils::validate_java_executable(required, path, options.probe)) {
    if (auto found = utils::read_java_version(path, options.probe)) return found;
  }
  log::warn(kInstallLogTarget,
            "Stored Java path {} is invalid for Java {}; searching for a replacement", *stored,
            required);
  return std::nullopt;
}

// Picks one source and stays with it: a runtime the metadata lists for this version, system and
// architecture wins, and Zulu is used only when there is no such entry. A failed install of the
// listed runtime is returned as the error and does not fall back to Zulu.
std::expected<void, utils::JavaInstallError> download_java(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const instance::InstanceMetadata& metadata, const std::filesystem::path& data_dir,
    std::string_view required, TaskHandle& stage, std::stop_token stop) {
  const utils::JavaPlatformNames host = utils::host_java_platform();
  const std::string unpacking = kUnpackingJavaLabel.str();
  if (const utils::JavaRuntime* runtime =
          utils::find_java_runtime_entry(metadata.java_runtimes, required, host.os, host.arch)) {
    // Only success or failure is passed on; where the Java ended up is left to the caller's
    // search.
    auto installed =
        utils::install_java_runtime(client, *runtime, required, data_dir, stage, unpacking, stop);
    if (!installed) return std::unexpected(std::move(installed).error());
    return {};
  }
  auto installed =
      utils::install_zulu_java(client, endpoints, required, data_dir, &stage, unpacking, stop);
  if (!installed) return std::unexpected(std::move(installed).error());
  return {};
}

}  // namespace

std::string installing_java_label(std::string_view version) {
  // The pattern is chosen by language when the program runs, so it has to go through fmt::runtime.
  // With version "17" the English pattern gives "Installing Java 17".
  constexpr utils::Tr kInstalling{"Установка Java {}", "Installing Java {}"};
  return fmt::format(fmt::runtime(kInstalling.text()), version);
}

std::string java_step_error::StillMissing::message() const {
  return fmt::format("Java {} is still missing after download", version);
}
std::string java_step_error::StillMissing::debug() const {
  return fmt::format("{}({})", name, utils::debug_quote(version));
}

std::expected<JavaInstallation, JavaStepError> provision_java(
    const utils::http::Client& client, const utils::Endpoints& endpoints,
    const instance::InstanceMetadata& metadata, const std::filesystem::path& data_dir,
    const TaskList& tasks, const std::optional<std::string>& stored_java_path, std::stop_token stop,
    const JavaStepOptions& options) {
  const std::string required = utils::required_java_version(metadata.versions);
  TaskHandle stage =
      add_task(tasks, TaskKind::CheckingJava, TaskUnit::Bytes, kCheckingJavaLabel.text());

  auto found = accept_stored_java(stored_java_path, required, options);
  // The search is skipped when the stored path was accepted, so a valid stored choice wins over
  // other installed versions that would match too.
  if (!found) found = utils::find_installed_java(required, data_dir, options.places, options.probe);
  if (found) {
    set_task_label_str(stage, kJavaInstalledLabel.text());
    finish_task(stage);
    return std::move(*found);
  }

  // The stage created for the check is reused for the download, with a new label, so the list
  // shows one entry throughout.
  set_task_label(stage, installing_java_label(required));
  if (auto installed = download_java(client, endpoints, metadata, data_dir, required, stage, stop);
      !installed) {
    return install_failure(std::move(installed).error());
  }
  finish_task(stage);
  // What was unpacked counts only when the search finds it like any installed Java.
  found = utils::find_installed_java(required, data_dir, options.places, options.probe);
  if (!found) return std::unexpected(JavaStepError::StillMissing{required});
  return std::move(*found);
}

void resolve_java_task(const ResolveJavaRequest& request, const TaskMessageSender& task_sender,
                       const utils::http::Client& client, const utils::Endpoints& endpoints,
                       std::stop_token stop, const JavaStepOptions& options) {
  // Both failure exits and the success exit go through this; an empty path tells the receiver that
  // no Java was settled on.
  auto send = [&](std::optional<std::string> path) {
    task_sender.send(BackendTaskMessage{
        JavaProvisioned{.handle = request.handle, .java_path = std::move(path)}});
  };

  // Called on the spot so that the two steps, which fail with different error types, end in one
  // AnyError and share a single failure branch.
  auto metadata = [&]() -> std::expected<instance::InstanceMetadata, utils::AnyError> {
    auto dir = instance::instance_dir_path(request.data_dir, request.folder_name);
    if (!dir) return std::unexpected(utils::AnyError(std::move(dir).error()));
    auto read = instance::read_instance_metadata(*dir);
    if (!read) return std::unexpected(utils::AnyError(std::move(read).error()));
    return std::move(*read);
  }();
  if (!metadata) {
    log::error(kResolveLogTarget, "Failed to read instance metadata for Java resolve on {}: {}",
               request.handle, utils::error_with_causes(metadata.error()));
    send(std::nullopt);
    return;
  }

  // Created only once the metadata is read, so a failed read adds no Java stage.
  TaskList tasks(request.handle, task_sender);
  auto java = provision_java(client, endpoints, *metadata, request.data_dir, tasks,
                             request.stored_java_path, std::move(stop), options);
  if (!java) {
    log::error(kResolveLogTarget, "Failed to resolve Java for instance {}: {}", request.handle,
               utils::error_with_causes(java.error()));
    send(std::nullopt);
    return;
  }
  send(utils::platform::path_to_utf8_lossy(java->path));
}

}  // namespace tarvin::backend
