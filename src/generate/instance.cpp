/*
 * Turns a request into finished instance metadata by running the member functions of one working
 * state in a fixed order. The vanilla document and then the loader's enter a version chain,
 * library overrides are applied to it, and later stages read or rewrite that same chain. File
 * entries and local copies go straight into the result, while the other pieces wait in the state
 * until the last step moves them over. The first failure ends the run and drops the state, so the
 * caller gets no partial result.
 */
#include "generate/instance.hpp"

#include <utility>

#include "generate/content.hpp"
#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "generate/loader/forge_extra_libs.hpp"
#include "generate/mod_entries.hpp"
#include "generate/vanilla.hpp"
#include "instance/version/asset_objects.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/version_files.hpp"
#include "utils/files/paths.hpp"
#include "utils/log.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

template <class T>
using Result = std::expected<T, GenerateError>;

// The working state of one generation, dropped with it.
struct Generation {
  // The references bind to parameters of generate_instance, so a Generation must not outlive that
  // call.
  const GenerateRequest& request;
  const instance::InstanceDir& paths;
  const fs::path data_dir;
  const utils::platform::TargetPlatform* platform;
  const utils::Endpoints& endpoints;
  std::stop_token stop;

  // Vanilla comes first, since forge_loader reads it through front(), and a loader's metadata
  // follows. A Fabric request ends with two elements, a Vanilla request with one.
  std::vector<instance::VersionMetadata> chain{};
  std::vector<instance::ContentRule> content_rules{};
  std::vector<instance::ModEntry> mod_entries{};
  std::vector<instance::Library> extra_forge_libs{};
  // Stays at this default unless assets_base replaces it in resources mode.
  utils::Url resources_url_base = instance::assets_base_url();
  GeneratedInstance result{};

  // True implies that request.resources is set, so stages that return early on false may
  // dereference it without another check.
  bool resources_mode() const {
    return request.resources && request.resources->replace_download_urls;
  }

  // A stage's failure, or Cancelled when the stage failed because a stop was requested.
  std::unexpected<GenerateError> fail(GenerateError error) const {
    // Interrupted work can surface as an ordinary download or read error, so the token is asked
    // first and the given error is dropped. Otherwise a cancelled run would be reported as, for
    // example, a Manifest failure.
    if (stop.stop_requested()) return std::unexpected(GenerateError(GenerateError::Cancelled{}));
    return std::unexpected(std::move(error));
  }
  Result<void> check_stop() const {
    if (stop.stop_requested()) return std::unexpected(GenerateError(GenerateError::Cancelled{}));
    return {};
  }

  Result<void> vanilla_version();
  Result<void> loader();
  Result<void> forge_loader();
  Result<void> version_files();
  Result<void> content();
  Result<void> replace_download_urls();
  Result<void> assets_base();
  Result<void> mods(std::optional<std::vector<instance::ModEntry>> prebuilt);
  Result<void> agent(const instance::Library& agent);
  GeneratedInstance assemble(instance::Library agent) &&;
};

// Must run before the loader stage, because it puts the first element into the chain.
Result<void> Generation::vanilla_version() {
  log::info(kGenerateLogTarget, "Fetching version manifest");
  auto manifest = fetch_version_manifest(request.client, endpoints.version_manifest, stop);
  if (!manifest) return fail(GenerateError::Manifest{std::move(manifest.error())});
  const instance::VanillaManifestEntry* entry =
      find_vanilla_version(*manifest, request.minecraft_version);
  if (entry == nullptr) return fail(GenerateError::VanillaVersionNotFound{});
  // The manifest may have arrived just as a stop was requested; this keeps the second fetch from
  // starting.
  if (auto stopped = check_stop(); !stopped) return stopped;
  auto version = ensure_version_metadata(request.client, *entry, data_dir, stop);
  if (!version) return fail(GenerateError::VersionMetadata{std::move(version.error())});
  chain.push_back(std::move(*version));
  return {};
}

// The loader's element of the chain; each loader kind has its own stage.
Result<void> Generation::loader() {
  switch (request.loader) {
    case LoaderKind::Vanilla:
      // A version given with no loader to apply it to is only warned about, and the chain keeps
      // its single vanilla element.
      if (request.loader_version) {
        log::warn(kGenerateLogTarget, "Ignoring loader version for vanilla version");
      }
      return {};
    case LoaderKind::Fabric: {
      auto profile = generate_fabric(request.client, endpoints.fabric_meta,
                                     request.minecraft_version, request.loader_version, stop);
      if (!profile) return fail(GenerateError::Fabric{std::move(profile.error())});
      chain.push_back(std::move(*profile));
      return {};
    }
    case LoaderKind::Forge:
    case LoaderKind::NeoForge: return forge_loader();
  }
  return {};
}

// Serves both Forge and NeoForge, which differ here only in the kind passed on. The copies of the
// installer's libraries are recorded for any request, but the extra library list needs the pack's
// base URL and stays empty without a file server.
Result<void> Generation::forge_loader() {
  const ForgeLoaderKind kind =
      request.loader == LoaderKind::Forge ? ForgeLoaderKind::Forge : ForgeLoaderKind::Neoforge;
  auto output = generate_forge(request.client, endpoints,
                               ForgeLoaderRequest{.requested_version = request.loader_version,
                                                  .vanilla_version = chain.front(),
                                                  .loader_kind = kind},
                               data_dir, stop);
  if (!output) return fail(GenerateError::Forge{std::move(output.error())});
  chain.push_back(std::move(output->metadata));
  // Copied, not moved, because the source paths of the same tasks are read again below.
  for (utils::CopyTask& copy : output->extra_libs) result.local_copies.push_back(copy);
  if (!request.resources) return {};

  // The chain as read: the overrides are applied only after this.
  std::vector<fs::path> sources;
  sources.reserve(output->extra_libs.size());
  for (const utils::CopyTask& copy : output->extra_libs) sources.push_back(copy.source);
  auto libs =
      build_extra_forge_libs(chain, sources, output->work_dir, request.resources->base_url, stop);
  if (!libs) return fail(GenerateError::ExtraForgeLibs{std::move(libs.error())});
  extra_forge_libs = std::move(*libs);
  return {};
}

// Runs before replace_download_urls, so the entries are gathered while the chain still carries the
// URLs it had before they are pointed at the pack's own server.
Result<void> Generation::version_files() {
  if (!resources_mode()) return {};
  auto gathered = gather_version_files(chain, paths.root, platform, request.client,
                                       result.file_entries, result.asset_index_paths, stop);
  if (!gathered) return fail(GenerateError::VersionMetadata{std::move(gathered.error())});
  return {};
}

// Needs both a file server, for the object URLs, and a source folder, for the files. Without the
// server the rules are dropped silently, without the folder they are dropped with a warning;
// either way the metadata gets no content rules.
Result<void> Generation::content() {
  if (!request.resources) return {};
  if (!request.source_root) {
    log::warn(kGenerateLogTarget, "Ignoring content rules, source_root is not set");
    return {};
  }
  auto rules = build_content_rules(request.content_rules, *request.source_root,
                                   request.resources->base_url, paths, result.local_copies, stop);
  // The error is already a GenerateError, so it is passed on unwrapped; fail still turns it into
  // Cancelled after a stop.
  if (!rules) return fail(std::move(rules.error()));
  content_rules = std::move(*rules);
  return {};
}

Result<void> Generation::replace_download_urls() {
  if (!resources_mode()) return {};
  for (instance::VersionMetadata& version : chain) {
    log::info(kGenerateLogTarget, "Replacing download URLs in {} metadata", version.id);
    auto replaced = instance::replace_version_download_urls(
        version, request.client, request.resources->base_url, paths.root, stop);
    if (!replaced) return fail(GenerateError::VersionMetadata{std::move(replaced.error())});
    // Assigned only after success, so an element is either untouched or fully replaced.
    version = std::move(*replaced);
  }
  return {};
}

Result<void> Generation::assets_base() {
  if (!resources_mode()) return {};
  auto base = utils::join_url(request.resources->base_url, "assets/objects");
  // A failed join has no variant of its own and travels as the Url case inside GetObjects.
  if (!base)
    return fail(GenerateError::GetObjects{IncludeFilesError::Url{std::move(base.error())}});
  resources_url_base = std::move(*base);
  return {};
}

Result<void> Generation::mods(std::optional<std::vector<instance::ModEntry>> prebuilt) {
  // Without prebuilt entries only a pack (a source folder and a file server) has mods.
  const bool scanned = !prebuilt && request.source_root && request.resources;
  // A prebuilt list counts even when empty: it then means a pack without mods, and the source
  // folder is not scanned.
  if (prebuilt) {
    mod_entries = std::move(*prebuilt);
  } else if (scanned) {
    auto found = scan_mod_jars(*request.source_root, request.resources->base_url, paths,
                               request.mod_sync, request.mod_globs, stop);
    if (!found) return fail(std::move(found.error()));
    mod_entries = std::move(*found);
  }
  // Sorting and both checks apply to prebuilt and scanned entries alike, and also to an empty
  // list.
  sort_mod_entries(mod_entries);
  if (auto checked = check_duplicate_mod_ids(mod_entries); !checked) return checked;
  // Copies come only from a scan, which guarantees that source_root is set. Prebuilt entries add
  // none, even if the request names a source folder.
  if (scanned) append_mod_copies(mod_entries, *request.source_root, paths, result.local_copies);
  return check_mod_sync_policy(request.mod_sync, mod_entries);
}

// Runs in every mode and appends, so in resources mode the agent's entries follow those of the
// version chain.
Result<void> Generation::agent(const instance::Library& agent) {
  auto entries = instance::library_check_tasks(agent, paths.root, platform);
  if (!entries) return fail(GenerateError::AuthlibLibrary{std::move(entries.error())});
  for (utils::CheckTask& entry : *entries) result.file_entries.push_back(std::move(entry));
  return {};
}

// Callable only on an rvalue because it empties the state, so it has to be the last call. Request
// fields are copied, since the request is held by const reference; the stages' results are moved.
GeneratedInstance Generation::assemble(instance::Library agent) && {
  instance::InstanceMetadata& metadata = result.metadata;
  metadata.id = request.id;
  metadata.display_name = request.display_name;
  metadata.auth_backend = request.auth_backend;
  metadata.content_rules = std::move(content_rules);
  metadata.mod_entries = std::move(mod_entries);
  metadata.mod_sync = request.mod_sync;
  metadata.resource_sync = request.resource_sync;
  metadata.resources_url_base = std::move(resources_url_base);
  metadata.extra_forge_libs = std::move(extra_forge_libs);
  metadata.authlib_injector = std::move(agent);
  metadata.java_runtimes = {};
  metadata.default_xmx = request.default_xmx;
  metadata.versions = std::move(chain);
  // Not checked here: it holds because generate_instance applies the overrides to the chain before
  // the later stages run.
  metadata.overrides_applied = true;
  // A member is not moved implicitly on return, so without std::move the whole result would be
  // copied.
  return std::move(result);
}

}  // namespace

std::expected<GeneratedInstance, GenerateError> generate_instance(
    GenerateRequest request, std::optional<std::vector<instance::ModEntry>> prebuilt_mod_entries,
    const instance::InstanceDir& paths, const fs::path& data_dir,
    const utils::platform::TargetPlatform* platform, const utils::Endpoints& endpoints,
    std::stop_token stop, const instance::Library& agent) {
  Generation generation{.request = request,
                        .paths = paths,
                        .data_dir = data_dir,
                        .platform = platform,
                        .endpoints = endpoints,
                        .stop = stop};
  using Step = Result<void> (Generation::*)();
  // In order: each step runs only when the one before it succeeded and no stop was requested.
  for (Step step : {&Generation::vanilla_version, &Generation::loader}) {
    if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
    if (auto done = (generation.*step)(); !done) return std::unexpected(done.error());
  }
  // Placed between the two loops on purpose: forge_loader has to see the chain as read, while
  // gathering files and replacing URLs have to see the overridden libraries.
  apply_overrides_to_chain(generation.chain);
  for (Step step : {&Generation::version_files, &Generation::content,
                    &Generation::replace_download_urls, &Generation::assets_base}) {
    if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
    if (auto done = (generation.*step)(); !done) return std::unexpected(done.error());
  }
  // The mods stage takes an argument and does not fit the Step type, so its stop check is written
  // out. It is the last explicit one: from here on a stop turns into Cancelled only through a
  // stage that fails.
  if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
  if (auto done = generation.mods(std::move(prebuilt_mod_entries)); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = generation.agent(agent); !done) return std::unexpected(done.error());
  return std::move(generation).assemble(agent);
}

}  // namespace tarvin::generate
