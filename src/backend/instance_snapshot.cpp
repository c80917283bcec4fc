/*
 * Builds the sorted list of instance views from the backend state. build_instance_entries first
 * gathers accounts, catalogs with a manifest, and the metadata, settings and folders of local
 * instances into one Inputs value. assemble_instance_views then makes the views in three passes:
 * local instances, local creates, and catalog entries. What the first pass has covered is left out
 * of the later two, so one instance does not show up twice. Inputs holds references, pointers and
 * string views into the state, so the state must stay unchanged while a build runs.
 */
#include "backend/instance_snapshot.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backend/account_snapshot.hpp"
#include "backend/install/install_task.hpp"
#include "backend/instance_values.hpp"
#include "backend/run_loop.hpp"
#include "instance/localized_string.hpp"
#include "instance/metadata.hpp"
#include "instance/user_settings.hpp"
#include "utils/log.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/platform/processors.hpp"
#include "utils/platform/side_by_side.hpp"
#include "utils/tr.hpp"

namespace tarvin::backend {
namespace {

namespace log = utils::log;
using bridge::InstanceStatus;
using bridge::InstanceView;
using instance::InstanceManifestEntry;
using instance::LocalInstance;

constexpr std::string_view kMetaFileName = "meta.json";
constexpr std::string_view kSettingsFileName = "settings.json";
// A summary reads a file of tens of kilobytes; threads beyond a few mostly wait on one another.
constexpr std::size_t kMetaPerThread = 16;
constexpr std::size_t kMaxMetaThreads = 8;

// The catalogs that hold a manifest, whatever their status, with an index of their entries.
struct IndexedCatalog {
  // Both pointers borrow from the state's catalogs, as do the ids and entries in the index.
  const utils::Url* url;
  const CatalogState* state;
  // The first entry of each id, in catalog order.
  std::unordered_map<std::string_view, const InstanceManifestEntry*> by_id;

  const InstanceManifestEntry* find(std::string_view id) const {
    const auto found = by_id.find(id);
    return found == by_id.end() ? nullptr : found->second;
  }
};

struct SettingsSummary {
  instance::InstanceUserSettings settings;
};

struct JobSummary {
  bridge::TaskStages tasks;
  JobPhase phase;
};

// Everything one build reads, gathered before the views are made.
struct Inputs {
  const BackendState& state;
  std::string_view language;
  std::vector<bridge::AccountView> accounts;
  std::map<std::string_view, IndexedCatalog> catalogs;  // by URL text
  std::unordered_map<std::string_view, InstanceMetaSummary> meta;
  std::unordered_map<std::string_view, instance::InstanceUserSettings> settings;
  std::unordered_map<std::string_view, std::filesystem::path> folders;  // of local instances

  // A handle without settings gets one shared default object. It is static so that the returned
  // reference stays valid after the call.
  const instance::InstanceUserSettings& settings_of(std::string_view handle) const {
    static const instance::InstanceUserSettings kDefaults;
    const auto found = settings.find(handle);
    return found == settings.end() ? kDefaults : found->second;
  }
  const RunningJob* job_of(std::string_view handle) const {
    const auto found = state.jobs.find(handle);
    return found == state.jobs.end() ? nullptr : &found->second;
  }
  // Catalogs without a manifest are not in the map, so null also stands for a catalog that is
  // known but has nothing to look up yet.
  const IndexedCatalog* catalog_of(const utils::Url& url) const {
    const auto found = catalogs.find(url.href());
    return found == catalogs.end() ? nullptr : &found->second;
  }
};

// Folder names come from listings and from catalogs: only one safe component names a folder.
std::optional<std::filesystem::path> instance_folder(const BackendState& state,
                                                     std::string_view folder_name) {
  auto dir = instance::instance_dir_path(state.data_dir, folder_name);
  if (!dir) return std::nullopt;
  return dir->path();
}

bool is_directory(const std::optional<std::filesystem::path>& folder) {
  if (!folder) return false;
  // The overload with an error code does not throw when the lookup fails; the folder then counts
  // as absent.
  std::error_code error;
  return std::filesystem::is_directory(*folder, error);
}

std::optional<InstanceMetaSummary> read_meta_summary(const std::filesystem::path& folder) {
  // A missing or corrupt "meta.json" only means the view has no meta values.
  const auto bytes = utils::platform::read_whole_file(folder / kMetaFileName);
  if (!bytes) return std::nullopt;
  const auto metadata = instance::parse_instance_metadata(*bytes);
  if (!metadata) return std::nullopt;
  return summarize_instance_metadata(*metadata);
}

// Falls back on default settings when the file cannot be read or parsed, so one bad file does not
// stop the whole list from being built.
instance::InstanceUserSettings read_settings_summary(const std::filesystem::path& folder) {
  const auto path = folder / kSettingsFileName;
  const auto bytes = utils::platform::read_whole_file(path);
  if (!bytes) {
    // An instance without a settings file is an ordinary case and gets the defaults without a log
    // line.
    if (bytes.error().kind() != utils::IoError::Kind::NotFound) {
      log::warn(kLogTarget, "Failed to read instance settings {}: {}",
                utils::platform::display_path(path), bytes.error().message());
    }
    return {};
  }
  auto settings = instance::deserialize_instance_user_settings(*bytes);
  if (!settings) {
    log::warn(kLogTarget, "Failed to parse instance settings {}: {}",
              utils::platform::display_path(path), settings.error().message());
    return {};
  }
  return std::move(*settings);
}

// Without a job the result is empty, which lets the callers go on to recorded errors and then to
// the installed state. Working and Launching pass on the job's tasks for display.
std::optional<InstanceStatus> job_status(const RunningJob* job) {
  if (job == nullptr) return std::nullopt;
  switch (job->phase) {
    case JobPhase::Working: return InstanceStatus::Installing{job->tasks};
    case JobPhase::Launching: return InstanceStatus::Launching{job->tasks};
    case JobPhase::Running: return InstanceStatus::Running{};
  }
  return std::nullopt;
}

// The pointer refers into the map, so it is valid as long as the entry stays there; null means
// there is no entry.
template <class T>
const T* find_in(const ByHandle<T>& map, std::string_view handle) {
  const auto found = map.find(handle);
  return found == map.end() ? nullptr : &found->second;
}

// Keeps "no text" apart from a resolved text, so that callers can chain their own fallback with
// value_or.
std::optional<std::string> resolved(const std::optional<instance::LocalizedString>& text,
                                    std::string_view language) {
  if (!text) return std::nullopt;
  return instance::localized_text(*text, language);
}

// Copies the settings that go into a view unchanged. Memory and optional mod sets are left to the
// callers, which combine them with metadata or catalog values.
void fill_settings_values(InstanceView& view, const instance::InstanceUserSettings& settings) {
  view.selected_account = settings.selected_account;
  view.account_override = settings.account_override;
  view.jvm_opts = settings.jvm_opts;
  view.java_path = settings.java_path;
  view.jvm_gc_opts = settings.jvm_gc_opts;
  view.use_native_glfw = settings.use_native_glfw;
}

// Takes its input from the view itself: auth_backend must be set and fill_settings_values must
// have run before, or readiness is worked out from default values.
void fill_readiness(InstanceView& view, const std::vector<bridge::AccountView>& accounts) {
  auto readiness =
      launch_readiness(view.auth_backend, view.selected_account, view.account_override, accounts);
  view.has_compatible_account = readiness.has_compatible_account;
  view.launch_blocker = std::move(readiness.launch_blocker);
  view.launch_account_name = std::move(readiness.launch_account_name);
  view.launch_account_provider = std::move(readiness.launch_account_provider);
}

// Reads the view's status and handle, so both must be set first. For a status other than
// Installing a recorded flag is ignored and the field keeps its default.
void fill_launch_after_install(InstanceView& view, const BackendState& state) {
  if (!std::holds_alternative<InstanceStatus::Installing>(view.status)) return;
  if (const bool* flag = find_in(state.launch_after_install, view.handle)) {
    view.launch_after_install = *flag;
  }
}

bool is_installable(const InstanceManifestEntry& entry) {
  return entry.format <= instance::kMaxInstallableFormat;
}

// ---- Pass 1: local instances --------------------------------------------------------------------

InstanceStatus local_status(const Inputs& in, const LocalInstance& local,
                            const IndexedCatalog* catalog, const InstanceManifestEntry* entry,
                            bool& unlisted) {
  // The first match wins: a running job, then a recorded install error, then a recorded launch
  // error. Plain Installed means none of them applied, and the steps below narrow it down.
  const bool installed = local.state == instance::LocalInstanceState::Installed;
  InstanceStatus status = InstanceStatus::Installed{};
  if (auto from_job = job_status(in.job_of(local.handle.value))) {
    status = std::move(*from_job);
  } else if (const auto* failure = find_in(in.state.install_errors, local.handle.value)) {
    status = InstanceStatus::Failed{*failure};
  } else if (const auto* failure = find_in(in.state.launch_errors, local.handle.value)) {
    status = InstanceStatus::LaunchFailed{*failure};
  }
  // Job and error statuses stay as they are; only the untouched starting value turns into
  // Available for an instance that is not installed.
  if (!installed && std::holds_alternative<InstanceStatus::Installed>(status)) {
    status = InstanceStatus::Available{};
  }
  // With no manifest at hand there is nothing to compare with, so the instance is called neither
  // unlisted nor outdated.
  if (catalog == nullptr) return status;

  if (entry == nullptr) {
    // Set whatever the status is, so an instance that is running or has failed is still sorted
    // among the unlisted ones, although its status keeps telling about the job or the error.
    unlisted = true;
    if (std::holds_alternative<InstanceStatus::Installed>(status))
      status = InstanceStatus::Unlisted{};
    return status;
  }
  if (installed && std::holds_alternative<InstanceStatus::Installed>(status)) {
    // An instance without a recorded sync hash counts as outdated, since nothing shows that it
    // matches the entry.
    const bool current = local.last_synced_sha1 && *local.last_synced_sha1 == entry->sha1;
    if (!current) {
      const auto fetch = catalog->state->status;
      // A catalog can hold a manifest while its status is Offline or Failed. The difference is
      // then still reported, but with a status of its own.
      if (fetch == CatalogStatus::Offline || fetch == CatalogStatus::Failed) {
        status = InstanceStatus::OutdatedOffline{};
      } else {
        status = InstanceStatus::Outdated{};
      }
    }
  }
  if (!is_installable(*entry)) {
    // An entry in a newer format than this launcher can install replaces the statuses listed here,
    // even for an installed instance that is up to date. Installing, Launching, Running and
    // LaunchFailed are kept, because they report a job or a launch and not what the catalog
    // offers.
    const bool replaced = std::visit(
        [](const auto& value) {
          using S = std::decay_t<decltype(value)>;
          return std::is_same_v<S, InstanceStatus::Available> ||
                 std::is_same_v<S, InstanceStatus::Installed> ||
                 std::is_same_v<S, InstanceStatus::Outdated> ||
                 std::is_same_v<S, InstanceStatus::OutdatedOffline> ||
                 std::is_same_v<S, InstanceStatus::Failed>;
        },
        static_cast<const InstanceStatus::variant&>(status));
    if (replaced) status = InstanceStatus::UpdateLauncher{};
  }
  return status;
}

// Merges the catalog entry, the metadata on disk and the user's settings, with a precedence that
// differs from field to field. The status is worked out early because the choice between catalog
// and metadata below depends on it.
InstanceView local_view(const Inputs& in, const LocalInstance& local) {
  InstanceView view;
  view.handle = local.handle.value;
  view.folder_name = local.folder_name;
  view.installed = local.state == instance::LocalInstanceState::Installed;
  // A local instance whose folder name was refused has no path here, so its folder is reported as
  // missing.
  const auto folder = in.folders.find(view.handle);
  view.folder_exists = folder != in.folders.end() && is_directory(folder->second);

  const IndexedCatalog* catalog = nullptr;
  const InstanceManifestEntry* entry = nullptr;
  if (local.source) {
    view.backend_url = local.source->manifest_url;
    catalog = in.catalog_of(local.source->manifest_url);
    if (catalog != nullptr) entry = catalog->find(local.source->id_in_manifest);
  }
  view.status = local_status(in, local, catalog, entry, view.unlisted);

  // Null when the instance is not installed or its metadata could not be read; each use below has
  // to allow for that.
  const auto meta_found = in.meta.find(view.handle);
  const InstanceMetaSummary* meta = meta_found == in.meta.end() ? nullptr : &meta_found->second;
  const auto& settings = in.settings_of(view.handle);

  // With an entry, the name is the entry's text or else its id. Without one, the metadata's name
  // is tried first, then the id in the manifest, or the folder name for an instance that has no
  // source.
  if (entry != nullptr) {
    view.display_name = resolved(entry->display_name, in.language).value_or(entry->id);
  } else if (local.source) {
    view.display_name = (meta != nullptr ? resolved(meta->display_name, in.language) : std::nullopt)
                            .value_or(local.source->id_in_manifest);
  } else {
    view.display_name = (meta != nullptr ? resolved(meta->display_name, in.language) : std::nullopt)
                            .value_or(local.folder_name);
  }

  if (meta != nullptr) view.default_memory_mb = meta->default_memory_mb;
  // The user's limit goes before the metadata's default: with 4096 set and a default of 2048 the
  // view shows 4096, and with nothing set it shows 2048. default_memory_mb must therefore be
  // filled first.
  view.memory_mb = settings.xmx_mb ? settings.xmx_mb : view.default_memory_mb;
  if (meta != nullptr) {
    view.required_java = meta->required_java;
  } else if (entry != nullptr) {
    view.required_java = entry->required_java_version;
  }

  // The catalog describes what an install or update will bring.
  const bool catalog_preferred =
      !view.installed || std::holds_alternative<InstanceStatus::Outdated>(view.status);
  // Version and loader are taken together from one source, so a loader is not shown beside a
  // version it does not belong to. OutdatedOffline does not count as catalog_preferred, so such an
  // instance shows the version from its metadata when there is one. The last branch serves
  // instances whose metadata gives no version.
  if (catalog_preferred && entry != nullptr && entry->minecraft_version) {
    view.game_version = entry->minecraft_version;
    view.loader = entry->loader;
  } else if (meta != nullptr && meta->game_version) {
    view.game_version = meta->game_version;
    view.loader = meta->loader;
  } else if (entry != nullptr) {
    view.game_version = entry->minecraft_version;
    view.loader = entry->loader;
  }

  // Unlike the version, this follows the entry whatever the status is. It has to be set before
  // fill_readiness, which matches accounts against it.
  if (entry != nullptr) {
    view.auth_backend = entry->auth_backend;
  } else if (meta != nullptr) {
    view.auth_backend = meta->auth_backend;
  }

  static const std::vector<instance::OptionalModSet> kNoSets;
  const std::vector<instance::OptionalModSet>* sets = &kNoSets;
  // An entry that lists no optional sets falls through to those in the metadata; if there is no
  // metadata either, the shared empty list is used.
  if (catalog_preferred && entry != nullptr && entry->optional_sets) {
    sets = &*entry->optional_sets;
  } else if (meta != nullptr) {
    sets = &meta->optional_sets;
  }
  view.optional_set_views =
      build_optional_set_views(*sets, in.language, settings.optional_mod_sets);

  fill_settings_values(view, settings);
  fill_readiness(view, in.accounts);
  fill_launch_after_install(view, in.state);
  return view;
}

// ---- Pass 2: local creates ----------------------------------------------------------------------

InstanceView local_create_view(const Inputs& in, const std::string& handle,
                               const std::string& folder_name) {
  // A create has neither metadata nor a catalog entry to draw on, so the folder name doubles as
  // the display name, and fields such as accounts, memory and game version keep their defaults.
  InstanceView view;
  view.handle = handle;
  view.display_name = folder_name;
  view.folder_name = folder_name;
  view.folder_exists = is_directory(instance_folder(in.state, folder_name));
  if (auto from_job = job_status(in.job_of(handle))) {
    view.status = std::move(*from_job);
  } else if (const auto* failure = find_in(in.state.install_errors, handle)) {
    view.status = InstanceStatus::Failed{*failure};
  } else {
    // The create's task has not reported yet.
    view.status =
        InstanceStatus::Installing{std::make_shared<const std::vector<bridge::TaskEntry>>()};
  }
  fill_launch_after_install(view, in.state);
  return view;
}

// ---- Pass 3: catalog entries --------------------------------------------------------------------

InstanceView catalog_view(const Inputs& in, const IndexedCatalog& catalog,
                          const InstanceManifestEntry& entry) {
  InstanceView view;
  // The handle is derived from the catalog's URL and the entry's id. Jobs, install errors,
  // settings and the launch-after-install flag are all looked up under it, so it must be set
  // before them.
  view.handle = remote_instance_handle(catalog.url->href(), entry.id);
  view.display_name = resolved(entry.display_name, in.language).value_or(entry.id);
  view.folder_name = entry.id;
  // A directory with this name can exist although no local instance stands for the entry.
  view.folder_exists = is_directory(instance_folder(in.state, entry.id));
  view.backend_url = *catalog.url;
  if (auto from_job = job_status(in.job_of(view.handle))) {
    view.status = std::move(*from_job);
  } else if (!is_installable(entry)) {
    // Tested before the recorded install error, so an entry this launcher cannot install asks for
    // an update instead of showing an earlier failure.
    view.status = InstanceStatus::UpdateLauncher{};
  } else if (const auto* failure = find_in(in.state.install_errors, view.handle)) {
    view.status = InstanceStatus::Failed{*failure};
  } else {
    view.status = InstanceStatus::Available{};
  }

  // Settings are gathered from the folders of local instances, so a handle that is not among them
  // gets the defaults.
  const auto& settings = in.settings_of(view.handle);
  view.memory_mb = settings.xmx_mb;
  view.required_java = entry.required_java_version;
  view.game_version = entry.minecraft_version;
  view.loader = entry.loader;
  view.auth_backend = entry.auth_backend;
  static const std::vector<instance::OptionalModSet> kNoSets;
  view.optional_set_views =
      build_optional_set_views(entry.optional_sets ? *entry.optional_sets : kNoSets, in.language,
                               settings.optional_mod_sets);
  fill_settings_values(view, settings);
  fill_readiness(view, in.accounts);
  fill_launch_after_install(view, in.state);
  return view;
}

// Within one backend, installed instances come first, then those not installed, then unlisted
// ones. The unlisted flag is tested first because an unlisted instance can be installed as well.
int rank(const InstanceView& view) {
  if (view.unlisted) return 2;
  return view.installed ? 0 : 1;
}

// Instances without a backend come first, and the others are grouped by URL text. Within a group
// the rank decides before the folder name, so an installed "zeta" precedes an available "alpha";
// the handle settles equal folder names. Each step compares only when the two sides differ, which
// keeps the ordering consistent, as the sort requires.
bool sorts_before(const InstanceView& a, const InstanceView& b) {
  if (a.backend_url.has_value() != b.backend_url.has_value()) return !a.backend_url.has_value();
  if (a.backend_url && a.backend_url->href() != b.backend_url->href()) {
    return a.backend_url->href() < b.backend_url->href();
  }
  if (rank(a) != rank(b)) return rank(a) < rank(b);
  if (a.folder_name != b.folder_name) return a.folder_name < b.folder_name;
  return a.handle < b.handle;
}

std::vector<InstanceView> assemble_instance_views(const Inputs& in) {
  const BackendState& state = in.state;
  std::vector<InstanceView> views;
  views.reserve(state.local_instances.size() + state.local_creates.size());

  // (catalog URL text, entry id) of every entry a local instance stands for.
  std::set<std::pair<std::string_view, std::string_view>> seen;
  std::set<std::string_view> local_handles;
  for (const LocalInstance& local : state.local_instances) {
    views.push_back(local_view(in, local));
    local_handles.insert(local.handle.value);
    if (!local.source) continue;
    const auto* catalog = in.catalog_of(local.source->manifest_url);
    if (catalog != nullptr && catalog->find(local.source->id_in_manifest) != nullptr) {
      // Recorded only when the catalog lists the id, with the same URL text and id that the
      // catalog pass looks up. Two local instances of one entry share a single record.
      seen.emplace(local.source->manifest_url.href(), local.source->id_in_manifest);
    }
  }
  for (const auto& [handle, folder_name] : state.local_creates) {
    // Once the store lists the instance, its local view stands for the create as well, and a
    // second view would carry the same handle.
    if (local_handles.contains(handle)) continue;
    views.push_back(local_create_view(in, handle, folder_name));
  }
  for (const auto& [url_text, catalog] : in.catalogs) {
    // The manifest can be dereferenced because only catalogs that have one were put into the
    // index.
    for (const auto& entry : catalog.state->manifest->instances) {
      if (seen.contains({url_text, entry.id})) continue;
      views.push_back(catalog_view(in, catalog, entry));
    }
  }
  // Stable, so views that compare equal keep the order in which the passes added them.
  std::ranges::stable_sort(views, sorts_before);
  return views;
}

}  // namespace

bridge::InstanceViews build_instance_entries(const BackendState& state) {
  Inputs in{state, utils::parse_language_tag(state.settings.language, std::nullopt), {}, {}, {}, {},
            {}};
  in.accounts = *build_account_entries(state);

  for (const auto& [url, catalog] : state.catalogs) {
    // Left out of the index, so an instance from this catalog keeps its status and is not taken
    // for unlisted just because no manifest is there.
    if (!catalog.manifest) continue;
    IndexedCatalog indexed{&url, &catalog, {}};
    indexed.by_id.reserve(catalog.manifest->instances.size());
    for (const auto& entry : catalog.manifest->instances)
      indexed.by_id.try_emplace(entry.id, &entry);
    in.catalogs.emplace(url.href(), std::move(indexed));
  }

  // The summaries of installed instances are read side by side (a large library holds hundreds
  // of megabytes of them), then taken in store order as if read one after another.
  std::vector<std::optional<std::filesystem::path>> folders;
  // folders, summaries and failures all use the same index as state.local_instances; installed
  // lists the indexes whose metadata is to be read.
  folders.reserve(state.local_instances.size());
  std::vector<std::size_t> installed;
  for (std::size_t i = 0; i < state.local_instances.size(); ++i) {
    const LocalInstance& local = state.local_instances[i];
    folders.push_back(instance_folder(state, local.folder_name));
    // Instances that are not installed skip the metadata read, but their settings are still read
    // further down.
    if (folders.back() && local.state == instance::LocalInstanceState::Installed) {
      installed.push_back(i);
    }
  }
  std::vector<std::optional<InstanceMetaSummary>> summaries(state.local_instances.size());
  // One thread, plus one for each full 16 installed instances: 15 give 1, 16 give 2 and 40 give 3.
  // From 112 on the limit of 8 holds, and fewer processors lower the number further.
  const std::size_t threads = std::min({utils::platform::logical_processor_count(), kMaxMetaThreads,
                                        1 + installed.size() / kMetaPerThread});
  std::vector<std::exception_ptr> failures(state.local_instances.size());
  utils::platform::run_side_by_side(installed.size(), threads, {}, [&](std::size_t n) {
    // The indexes in installed are distinct, so each call writes to slots of its own and the
    // threads need no lock.
    const std::size_t i = installed[n];
    // An exception is kept in the instance's slot instead of leaving the worker, so that it can be
    // thrown again on the calling thread once the reads are over.
    try {
      summaries[i] = read_meta_summary(*folders[i]);
    } catch (...) {
      failures[i] = std::current_exception();
    }
  });
  // What a read one after another would have thrown first.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }

  for (std::size_t i = 0; i < state.local_instances.size(); ++i) {
    const LocalInstance& local = state.local_instances[i];
    // Without a usable folder the instance gets no metadata, settings or path, and its view is
    // built from defaults and the catalog.
    if (!folders[i]) continue;
    // A later instance with the same handle replaces the earlier one.
    if (summaries[i]) in.meta.insert_or_assign(local.handle.value, std::move(*summaries[i]));
    in.settings.insert_or_assign(local.handle.value, read_settings_summary(*folders[i]));
    // The path is moved away last, because reading the settings still needs it.
    in.folders.insert_or_assign(local.handle.value, std::move(*folders[i]));
  }

  return std::make_shared<const std::vector<InstanceView>>(assemble_instance_views(in));
}

std::optional<instance::AuthProviderConfig> instance_auth_backend(const BackendState& state,
                                                                  std::string_view handle) {
  // Builds the complete list, file reads included, so a call costs as much as a full snapshot. In
  // return the answer follows the same choice between catalog and metadata as the view does. An
  // unknown handle gives an empty result.
  const auto views = build_instance_entries(state);
  for (const auto& view : *views) {
    if (view.handle == handle) return view.auth_backend;
  }
  return std::nullopt;
}

}  // namespace tarvin::backend
