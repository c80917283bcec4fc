/*
 * Takes a job's snapshot to an installed instance by one of two routes. A descriptor without a
 * source can only be launched, from the metadata in its folder; any other handle is looked up in
 * the job's catalogs, either through its descriptor or by recomputing handles. Both routes then
 * sign in, build a sync request from the previous and the wanted metadata, run the file and Java
 * steps side by side, report the Java path and write the metadata last. The resulting descriptor
 * is returned to the caller and not stored here.
 */
#include "backend/install/install_task.hpp"

#include <memory>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "auth/sign_in_callbacks.hpp"
#include "backend/install/install_files.hpp"
#include "backend/install/log_target.hpp"
#include "backend/install/metadata_stage.hpp"
#include "backend/launch/sign_in.hpp"
#include "instance/content/sync_plan.hpp"
#include "utils/files/temp_file.hpp"
#include "utils/instance_id.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"
#include "utils/url/url.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;

namespace install_error {

// A struct of its own because the message needs three values: the id, the catalog it came from and
// the reason it was refused.
struct InvalidCatalogId {
  static constexpr std::string_view name = "InvalidCatalogId";
  std::string id;
  std::string catalog;
  utils::InstanceIdError cause;
  std::string message() const {
    return fmt::format("invalid instance id '{}' in catalog {}: {}", id, catalog, cause.message());
  }
  std::string debug() const {
    return fmt::format("{}({}, {}, {})", name, utils::debug_quote(id), utils::debug_quote(catalog),
                       cause.debug());
  }
  // Points into this object, so the cause is valid only as long as the error itself.
  const utils::Error* source() const noexcept { return &cause; }
};

// Chosen in the user's language when the error is made.
struct NeedsNewerLauncher {
  static constexpr std::string_view name = "NeedsNewerLauncher";
  std::string text = utils::Tr{"Обновите лаунчер, чтобы установить этот инстанс",
                               "Update the launcher to install this instance"}
                         .str();
  std::string message() const { return text; }
  // Gives the name and not the text, so that the debug form is the same in every language.
  std::string debug() const { return std::string(name); }
  const utils::Error* source() const noexcept { return nullptr; }
};

}  // namespace install_error

// Cases without data carry a fixed text. NotFound fills its placeholder with the handle, and
// LocalMetadata keeps the underlying error as its cause.
struct InstallError
    : utils::VariantError<
          utils::TextCase<"NotFound",
                          "instance {} was not found in local storage or fetched catalogs">,
          utils::ErrorText<"LocalOnly", "local-only instance cannot be updated from a backend">,
          utils::ErrorText<"NotInstalled", "attempting to run an instance that is not installed">,
          utils::ErrorText<"BackendNotFetched", "backend has not been fetched">,
          utils::ErrorText<"CatalogUnavailable", "backend catalog is not available">,
          utils::ErrorText<"NoLongerPublished", "instance is no longer published by its backend">,
          install_error::InvalidCatalogId, install_error::NeedsNewerLauncher,
          utils::ErrorCase<"LocalMetadata", "failed to read local instance metadata: {}",
                           instance::InstanceMetadataError>> {
  TARVIN_ERROR_CASES(NotFound, LocalOnly, NotInstalled, BackendNotFetched, CatalogUnavailable,
                     NoLongerPublished, InvalidCatalogId, NeedsNewerLauncher, LocalMetadata);
};

// The highest entry format accepted: 2 passes, 3 is refused with NeedsNewerLauncher. Raise it only
// together with the code that handles the newer format.
constexpr std::uint32_t kNewestKnownFormat = 2;

template <class E>
std::unexpected<utils::AnyError> failure(E error) {
  return std::unexpected(utils::AnyError(std::move(error)));
}
// The parameter type turns a bare case such as InstallError::LocalOnly{} into an InstallError
// before it is wrapped; passed straight to failure(), the AnyError would hold the case's own type.
std::unexpected<utils::AnyError> install_failure(InstallError error) {
  return failure(std::move(error));
}

// What one run works on.
struct InstallTarget {
  std::string folder_name;
  instance::RemoteSource source;
  instance::InstanceManifestEntry entry;
  // Empty for a first install. It decides at the end whether a known descriptor is updated or a
  // new one is made.
  std::optional<instance::LocalInstance> existing;
};

// The descriptor must have a source, which is read without a check; backend_install_instance sends
// those without one to install_local_only.
std::expected<InstallTarget, utils::AnyError> installed_catalog_target(
    const InstanceJob& job, const instance::LocalInstance& descriptor) {
  const std::string& url = descriptor.source->manifest_url.href();
  const CatalogSnapshot* catalog = nullptr;
  for (const CatalogSnapshot& snapshot : job.catalogs) {
    if (snapshot.url.href() == url) {
      catalog = &snapshot;
      break;
    }
  }
  // Two different situations: no snapshot has the descriptor's URL, or there is one but its
  // manifest was never delivered.
  if (catalog == nullptr) return install_failure(InstallError::BackendNotFetched{});
  if (!catalog->manifest) return install_failure(InstallError::CatalogUnavailable{});
  for (const instance::InstanceManifestEntry& entry : catalog->manifest->instances) {
    // The entry is found by the id saved in the descriptor, not by the folder name, which may
    // differ from the id when that name was already taken.
    if (entry.id != descriptor.source->id_in_manifest) continue;
    return InstallTarget{.folder_name = descriptor.folder_name,
                         .source = *descriptor.source,
                         .entry = entry,
                         .existing = descriptor};
  }
  return install_failure(InstallError::NoLongerPublished{});
}

// Three outcomes: a target, an error when the matching entry has an unusable id, or nullopt when
// no catalog offers the handle, which the caller reports as NotFound.
std::expected<std::optional<InstallTarget>, utils::AnyError> new_catalog_target(
    const InstanceJob& job) {
  for (const CatalogSnapshot& snapshot : job.catalogs) {
    // Not an error here, unlike for an installed instance: the handle may still belong to another
    // catalog.
    if (!snapshot.manifest) continue;
    for (const instance::InstanceManifestEntry& entry : snapshot.manifest->instances) {
      // The handle is computed anew for each entry and compared as a whole, so it never has to be
      // taken apart or decoded. The first match wins.
      if (remote_instance_handle(snapshot.url.href(), entry.id) != job.handle.value) continue;
      // Only the matching entry's id is validated, so a bad id elsewhere in the catalog does not
      // block this install. The checked id is what the folder name is made from.
      auto id = utils::validate_instance_id(entry.id);
      if (!id) {
        return install_failure(InstallError::InvalidCatalogId{
            .id = entry.id, .catalog = snapshot.url.href(), .cause = id.error()});
      }
      // Both sources are needed: a running job may hold a folder that no descriptor in the
      // snapshot mentions yet. If "pack" is in either list, the new instance gets another name.
      std::unordered_set<std::string> taken(job.reserved_folders.begin(),
                                            job.reserved_folders.end());
      for (const instance::LocalInstance& local : job.local_instances) {
        taken.insert(local.folder_name);
      }
      return InstallTarget{.folder_name = utils::make_unique_name(taken, *id),
                           .source = {.manifest_url = snapshot.url, .id_in_manifest = entry.id},
                           .entry = entry,
                           .existing = std::nullopt};
    }
  }
  return std::nullopt;
}

// The file step here and the Java step on a thread of its own, both to their end: a failure of
// one never cuts the other short, and the file step's failure wins. A joining thread, so that a
// task list that throws does not end the process.
std::expected<JavaInstallation, utils::AnyError> joined_step(
    const InstanceJob& job, const instance::InstanceMetadata& metadata,
    const instance::SyncRequest& context, std::stop_token stop) {
  // Written by the Java thread and read only after the join, which also makes the write visible
  // here; no lock is needed.
  std::optional<std::expected<JavaInstallation, JavaStepError>> java;
  // Captures by reference, so it must be declared after `java`: if the file step throws, the
  // thread is destroyed, and so joined, before the variables it uses.
  std::jthread java_task([&] {
    java = provision_java(job.client, job.endpoints, metadata, job.data_dir, job.tasks,
                          job.stored_java_path, stop, job.java_options);
  });
  auto files = install_instance_files(job.client, metadata, context, job.tasks, job.events, stop,
                                      *job.platform);
  // The explicit join is required although the destructor would join too, because `java` is read
  // below.
  java_task.join();
  if (!files) return std::unexpected(std::move(files).error());
  // The Java step has an error type of its own and is wrapped here, while the file step's error is
  // already an AnyError. When both fail, the Java error is dropped.
  if (!*java) return failure(std::move(*java).error());
  return std::move(**java);
}

instance::SyncRequest install_context(const InstanceJob& job, instance::InstanceDir dir,
                                      const instance::InstanceMetadata* previous,
                                      const instance::InstanceMetadata& metadata) {
  instance::SyncRequest context{.instance = std::move(dir)};
  // Without previous metadata both lists stay empty, as on a first install.
  if (previous != nullptr) {
    context.previous_mod_entries = previous->mod_entries;
    context.previous_content_rules = previous->content_rules;
  }
  // Only the sets of the wanted metadata are resolved, so a saved choice for a set that no longer
  // exists has no effect.
  context.optional_set_choices =
      resolve_optional_sets(metadata.mod_sync.optional_sets, job.optional_set_choices);
  context.launch = job.launch;
  context.force = job.force;
  return context;
}

std::expected<InstallOutcome, utils::AnyError> install_local_only(
    const InstanceJob& job, const instance::LocalInstance& descriptor, std::stop_token stop) {
  // There is no backend to sync from, so anything but a launch is refused before any work starts.
  if (!job.launch) return install_failure(InstallError::LocalOnly{});
  if (descriptor.state != instance::LocalInstanceState::Installed) {
    return install_failure(InstallError::NotInstalled{});
  }
  log::info(kInstallLogTarget, "Starting {} for instance '{}' (handle {})", "launch",
            descriptor.folder_name, job.handle.value);
  auto dir = instance::instance_dir_path(job.data_dir, descriptor.folder_name);
  if (!dir) return failure(std::move(dir).error());
  // Signing in comes before the metadata is read and the files are touched, so a failed sign-in
  // leaves the instance as it was.
  if (auto signed_in = install_sign_in_stage(job, stop); !signed_in) {
    return std::unexpected(std::move(signed_in).error());
  }
  auto metadata = instance::read_instance_metadata(*dir);
  if (!metadata) return install_failure(InstallError::LocalMetadata{std::move(metadata).error()});
  // The metadata on disk serves as both the previous and the wanted state, so the request's
  // previous mod entries and rules equal the current ones.
  instance::SyncRequest context = install_context(job, *dir, &*metadata, *metadata);
  // Already true at this point, since jobs that are not a launch were turned away at the top.
  context.launch = true;
  auto java = joined_step(job, *metadata, context, stop);
  if (!java) return std::unexpected(std::move(java).error());
  // Sent before the metadata is written, so the message goes out even if that write then fails.
  send_java_provisioned(descriptor.handle, java->path, job.task_sender);
  if (auto saved = instance::write_instance_metadata(*dir, *metadata); !saved) {
    return failure(std::move(saved).error());
  }
  return InstallOutcome{.descriptor = descriptor, .java = std::move(*java)};
}

std::expected<InstallOutcome, utils::AnyError> install_from_catalog(const InstanceJob& job,
                                                                    InstallTarget target,
                                                                    std::stop_token stop) {
  // Checked before the folder is made, the user is signed in or anything is fetched, so a refused
  // entry leaves no trace on the disk.
  if (target.entry.format > kNewestKnownFormat) {
    return install_failure(InstallError::NeedsNewerLauncher{});
  }
  log::info(kInstallLogTarget, "Starting {} for instance '{}' (handle {})",
            install_mode_text(job.launch, job.force), target.folder_name, job.handle.value);
  // Folder names come from descriptors and catalogs: one plain component each.
  auto dir = instance::instance_dir_path(job.data_dir, target.folder_name);
  if (!dir) return failure(std::move(dir).error());
  // A first install has no folder yet. It is made before the sign-in, so it remains when the
  // sign-in fails.
  if (auto made = dir->ensure_dir(); !made) return failure(std::move(made).error());
  if (auto signed_in = install_sign_in_stage(job, stop); !signed_in) {
    return std::unexpected(std::move(signed_in).error());
  }
  auto fetched = fetch_instance_metadata(job.client, target.entry, *dir, job.tasks, stop);
  if (!fetched) return failure(std::move(fetched).error());
  // Points into `fetched`, which must stay alive and unmoved until the end; its bytes are also
  // needed for the store below.
  const instance::InstanceMetadata* metadata = &fetched->metadata;
  // An unreadable previous copy only means there is none.
  auto previous = instance::read_instance_metadata(*dir);
  // The previous copy has to be read before the new one is stored further down, or the old mod
  // entries and rules would be lost to the comparison.
  instance::SyncRequest context =
      install_context(job, *dir, previous ? &*previous : nullptr, *metadata);
  auto java = joined_step(job, *metadata, context, stop);
  if (!java) return std::unexpected(std::move(java).error());
  send_java_provisioned(job.handle, java->path, job.task_sender);
  // Stores the bytes as fetched rather than writing the parsed form out again. This waits until
  // both steps have succeeded: after a failed run, the next one must still find the old metadata
  // to compare with.
  if (auto saved = store_instance_metadata(*dir, fetched->bytes); !saved) {
    return failure(std::move(saved).error());
  }

  instance::LocalInstance descriptor;
  if (target.existing) {
    descriptor = std::move(*target.existing);
    if (job.launch && descriptor.state != instance::LocalInstanceState::Installed) {
      return install_failure(InstallError::NotInstalled{});
    }
  } else {
    if (job.launch) return install_failure(InstallError::NotInstalled{});
    // Moves the source out of the target; the entry is left intact because its sha1 is read below.
    descriptor = instance::LocalInstance{.handle = job.handle,
                                         .folder_name = target.folder_name,
                                         .source = std::move(target.source)};
  }
  // The hash the catalog lists for the entry, not one computed here. Both kinds of descriptor,
  // known and new, get it together with the Installed state.
  descriptor.last_synced_sha1 = target.entry.sha1;
  descriptor.state = instance::LocalInstanceState::Installed;
  return InstallOutcome{.descriptor = std::move(descriptor), .java = std::move(*java)};
}

}  // namespace

std::string remote_instance_handle(std::string_view backend_url, std::string_view id) {
  while (backend_url.ends_with('/')) backend_url.remove_suffix(1);
  return fmt::format("{}{}#{}", instance::kRemoteHandlePrefix, backend_url,
                     utils::percent_encode_unreserved(id));
}

std::unordered_map<std::string, bool> resolve_optional_sets(
    std::span<const instance::OptionalModSet> sets,
    const std::unordered_map<std::string, bool>& choices) {
  std::unordered_map<std::string, bool> selection;
  for (const instance::OptionalModSet& set : sets) {
    const auto choice = choices.find(set.id);
    // With sets a (on by default) and b (off) and saved choices b on and c on, the result is a on
    // and b on; c has no set and is left out. If two sets share an id, the later one decides.
    selection.insert_or_assign(set.id,
                               choice != choices.end() ? choice->second : set.enabled_by_default);
  }
  return selection;
}

std::expected<void, utils::AnyError> install_sign_in_stage(const InstanceJob& job,
                                                           std::stop_token stop) {
  // No account means nothing to do: the stage succeeds without adding a task to the list.
  if (!job.account) return {};
  TaskHandle task =
      add_task(job.tasks, TaskKind::SigningIn, TaskUnit::Items, kSigningInLabel.text());
  // The callback holds its own copy of the sender instead of a reference to the job, so it does
  // not depend on how long the job lives.
  auto callbacks = std::make_shared<auth::LaunchAuthCallbacks>(
      job.handle.value, job.events, [sender = job.task_sender](std::optional<std::string> waiting) {
        sender.send(BackendTaskMessage{AuthPromptText{std::move(waiting)}});
      });
  auto signed_in =
      backend_launch_instance(job.account->data, job.account->provider, job.endpoints, job.client,
                              callbacks, job.events, std::move(stop), job.opener);
  if (!signed_in) return failure(std::move(signed_in).error());
  // The refreshed account is sent at once and not with the outcome, so it reaches the run loop
  // even if a later step of the install fails.
  if (signed_in->refreshed) {
    job.task_sender.send(BackendTaskMessage{AccountRefreshed{
        .account = std::move(*signed_in->refreshed), .provider = job.account->provider}});
  }
  finish_task(task);
  return {};
}

void send_java_provisioned(const utils::InstanceHandle& handle,
                           const std::filesystem::path& java_path,
                           const TaskMessageSender& task_sender) {
  task_sender.send(BackendTaskMessage{JavaProvisioned{
      .handle = handle.value, .java_path = utils::platform::path_to_utf8_lossy(java_path)}});
}

// Takes the job by value and keeps it until the end, because the steps below, the Java thread
// included, work on references and pointers into it.
std::expected<InstallOutcome, utils::AnyError> backend_install_instance(InstanceJob job,
                                                                        std::stop_token stop) {
  const instance::LocalInstance* existing = nullptr;
  for (const instance::LocalInstance& local : job.local_instances) {
    // A descriptor without a source wins over one with a source for the same handle, even when it
    // comes later in the list; the loop therefore goes on after the first match. Among those with
    // a source, the first is kept.
    if (local.handle == job.handle && !local.source) return install_local_only(job, local, stop);
    if (local.handle == job.handle && existing == nullptr) existing = &local;
  }
  if (existing != nullptr) {
    auto target = installed_catalog_target(job, *existing);
    if (!target) return std::unexpected(std::move(target).error());
    return install_from_catalog(job, std::move(*target), stop);
  }
  auto target = new_catalog_target(job);
  if (!target) return std::unexpected(std::move(target).error());
  if (!*target) return install_failure(InstallError::NotFound{job.handle.value});
  return install_from_catalog(job, std::move(**target), stop);
}

}  // namespace tarvin::backend
