/*
 * Carries one create through on the calling thread: make and mark the folder, generate the
 * metadata, then let the Java step and the file step run side by side before the outcome is put
 * together. Every step that can fail turns its error into a string and returns at once. No failure
 * path here deletes the folder or takes the mark off, so a failed create leaves both on disk.
 */
#include "backend/local/local_create.hpp"

#include <optional>
#include <thread>
#include <utility>

#include "backend/local/unfinished_create.hpp"
#include "generate/instance.hpp"
#include "instance/instance_dir.hpp"
#include "instance/storage.hpp"
#include "utils/error_chain.hpp"
#include "utils/log.hpp"
#include "utils/text/text.hpp"

namespace tarvin::backend {

namespace log = utils::log;

namespace {

std::unexpected<std::string> failure(const utils::Error& error) {
  return std::unexpected(utils::error_with_causes(error));
}

// The switch has no default label, so a compiler that checks enum switches can point out a kind
// added to the bridge but not here. The return after it serves only a value outside the four.
generate::LoaderKind generation_loader(bridge::LoaderKind kind) {
  switch (kind) {
    case bridge::LoaderKind::Vanilla: return generate::LoaderKind::Vanilla;
    case bridge::LoaderKind::Fabric: return generate::LoaderKind::Fabric;
    case bridge::LoaderKind::Forge: return generate::LoaderKind::Forge;
    case bridge::LoaderKind::NeoForge: return generate::LoaderKind::NeoForge;
  }
  return generate::LoaderKind::Vanilla;
}

// " 0.15.7 " becomes "0.15.7", while "   " becomes nullopt, the same as no version. The view
// points into the argument, hence the copy into a new string.
std::optional<std::string> trimmed_loader_version(const std::optional<std::string>& version) {
  if (!version) return std::nullopt;
  const std::string_view trimmed = utils::trim_white_space(*version);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::expected<InstallOutcome, std::string> run_local_create(LocalCreateJob job,
                                                            std::stop_token stop) {
  // The folder name comes from stored create parameters too: it must stay one safe component.
  auto checked = instance::instance_dir_path(job.data_dir, job.folder_name);
  if (!checked) return failure(checked.error());
  const instance::InstanceDir location = std::move(*checked);
  if (auto made = location.ensure_dir(); !made) return failure(made.error());
  // Until the run loop stores the instance, a start-up takes this folder for a create that
  // never finished.
  if (auto marked = mark_unfinished_create(location); !marked) return failure(marked.error());

  TaskHandle generating = add_task(job.tasks, TaskKind::GeneratingMetadata, TaskUnit::Items,
                                   kGeneratingMetadataLabel.text());
  generate::GenerateRequest request{
      .id = job.folder_name,
      .minecraft_version = std::string(utils::trim_white_space(job.game_version)),
      .loader = generation_loader(job.loader),
      .loader_version = trimmed_loader_version(job.loader_version),
      .client = job.client};
  auto generated =
      generate::generate_instance(std::move(request), std::nullopt, location, job.data_dir,
                                  job.platform, job.endpoints, stop, job.agent);
  if (!generated) return failure(generated.error());
  finish_task(generating);

  log::info(kLocalLogTarget, "Starting local create for instance '{}' (handle {})", job.folder_name,
            job.handle.value);

  // Both steps run to their end; neither is cut short by the other's failure. A joining
  // thread, so that a task list that throws does not end the process.
  std::optional<std::expected<JavaInstallation, JavaStepError>> java;
  // The lambda writes `java` and reads `generated`, both declared before the thread and so
  // destroyed after it has joined. It listens to the caller's `stop`, not to the thread's own
  // token, so when an exception unwinds this frame the join waits until provision_java returns.
  std::jthread java_step([&] {
    java = provision_java(job.client, job.endpoints, generated->metadata, job.data_dir, job.tasks,
                          std::nullopt, stop, job.java_options);
  });
  // Only the two lists are moved out of `generated`. Its metadata must stay in place, since the
  // Java thread may be reading it at this moment.
  auto files = prepare_local_install_files(
      std::move(generated->file_entries), std::move(generated->local_copies), job.tasks,
      job.folder_name, job.data_dir, generated->metadata, location, job.client, job.events, stop,
      job.file_options);
  // Nothing may read `java` before this join: it makes the thread's write visible and guarantees
  // that the optional is filled.
  java_step.join();
  // When both steps failed, the file error is the one returned and the Java error is dropped.
  if (!files) return failure(files.error());
  if (!*java) return failure(java->error());

  // Sent only after both steps succeeded, and before the installation is moved into the outcome
  // below, which would leave the path moved-from.
  send_java_provisioned(job.handle, (*java)->path, job.task_sender);
  return InstallOutcome{.descriptor = {.handle = job.handle,
                                       .folder_name = job.folder_name,
                                       .state = instance::LocalInstanceState::Installed,
                                       .source = std::nullopt,
                                       .last_synced_sha1 = std::nullopt},
                        .java = std::move(**java)};
}

}  // namespace tarvin::backend
