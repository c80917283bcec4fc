#include "generate/instance.hpp"

#include <utility>

#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "generate/loader/forge_extra_libs.hpp"
#include "generate/mod_entries.hpp"
#include "generate/vanilla.hpp"
#include "instance/version/asset_objects.hpp"
#include "instance/version/check_tasks.hpp"
#include "utils/log.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

template <class T>
using Result = std::expected<T, GenerateError>;

// The working state of one generation, dropped with it.
struct Generation {
  const GenerateRequest& request;
  const instance::InstanceDir& paths;
  const fs::path data_dir;
  const utils::platform::TargetPlatform* platform;
  const utils::Endpoints& endpoints;
  std::stop_token stop;

  std::vector<instance::VersionMetadata> chain{};
  std::vector<instance::ContentRule> content_rules{};
  std::vector<instance::ModEntry> mod_entries{};
  std::vector<instance::Library> extra_forge_libs{};
  GeneratedInstance result{};

  // A stage's failure, or Cancelled when the stage failed because a stop was requested.
  std::unexpected<GenerateError> fail(GenerateError error) const {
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
  Result<void> mods(std::optional<std::vector<instance::ModEntry>> prebuilt);
  Result<void> agent(const instance::Library& agent);
  GeneratedInstance assemble(instance::Library agent) &&;
};

Result<void> Generation::vanilla_version() {
  log::info(kGenerateLogTarget, "Fetching version manifest");
  auto manifest = fetch_version_manifest(request.client, endpoints.version_manifest, stop);
  if (!manifest) return fail(GenerateError::Manifest{std::move(manifest.error())});
  const instance::VanillaManifestEntry* entry =
      find_vanilla_version(*manifest, request.minecraft_version);
  if (entry == nullptr) return fail(GenerateError::VanillaVersionNotFound{});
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

Result<void> Generation::mods(std::optional<std::vector<instance::ModEntry>> prebuilt) {
  // Without prebuilt entries only a pack (a source folder and a file server) has mods.
  if (prebuilt) mod_entries = std::move(*prebuilt);
  sort_mod_entries(mod_entries);
  if (auto checked = check_duplicate_mod_ids(mod_entries); !checked) return checked;
  return check_mod_sync_policy(request.mod_sync, mod_entries);
}

Result<void> Generation::agent(const instance::Library& agent) {
  auto entries = instance::library_check_tasks(agent, paths.root, platform);
  if (!entries) return fail(GenerateError::AuthlibLibrary{std::move(entries.error())});
  for (utils::CheckTask& entry : *entries) result.file_entries.push_back(std::move(entry));
  return {};
}

GeneratedInstance Generation::assemble(instance::Library agent) && {
  instance::InstanceMetadata& metadata = result.metadata;
  metadata.id = request.id;
  metadata.display_name = request.display_name;
  metadata.auth_backend = request.auth_backend;
  metadata.content_rules = std::move(content_rules);
  metadata.mod_entries = std::move(mod_entries);
  metadata.mod_sync = request.mod_sync;
  metadata.resource_sync = request.resource_sync;
  metadata.resources_url_base = instance::assets_base_url();
  metadata.extra_forge_libs = std::move(extra_forge_libs);
  metadata.authlib_injector = std::move(agent);
  metadata.java_runtimes = {};
  metadata.default_xmx = request.default_xmx;
  metadata.versions = std::move(chain);
  metadata.overrides_applied = true;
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
  if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
  if (auto done = generation.vanilla_version(); !done) return std::unexpected(done.error());
  if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
  if (auto done = generation.loader(); !done) return std::unexpected(done.error());
  apply_overrides_to_chain(generation.chain);

  // Pack mode (a `resources` server): the version-files pass, the content rules from the source
  // folder, the download URLs rewritten onto the server and its asset base come here, between
  // the overrides and the mod entries.
  if (request.resources) {
    return std::unexpected(GenerateError(GenerateError::GetObjects{
        utils::TextError("instances with a pack file server cannot be generated yet")}));
  }

  if (auto stopped = generation.check_stop(); !stopped) return std::unexpected(stopped.error());
  if (auto done = generation.mods(std::move(prebuilt_mod_entries)); !done) {
    return std::unexpected(done.error());
  }
  if (auto done = generation.agent(agent); !done) return std::unexpected(done.error());
  return std::move(generation).assemble(agent);
}

}  // namespace tarvin::generate
