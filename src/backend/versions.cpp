/*
 * Answers a version-list request with one event on the backend's event channel. The task functions
 * move their arguments into a spawned job, so the job owns everything it uses and shares no state
 * with the caller. The job runs the matching fetch function, which has a helper do the requests
 * and reduce a failure to its text, then wraps the outcome in an event and sends it.
 */
#include "backend/versions.hpp"

#include <expected>
#include <memory>
#include <utility>
#include <vector>

#include "generate/loader/fabric.hpp"
#include "generate/loader/forge.hpp"
#include "generate/loader/loader_versions.hpp"
#include "generate/loader/version_lists.hpp"
#include "generate/vanilla.hpp"
#include "utils/runtime.hpp"

namespace tarvin::backend {
namespace {

using bridge::LoaderKind;
using VersionList = std::expected<std::vector<std::string>, std::string>;

bridge::GameVersionsLoaded game_versions(const utils::http::Client& client,
                                         const utils::Endpoints& endpoints, std::stop_token stop) {
  auto manifest = generate::fetch_version_manifest(client, endpoints.version_manifest, stop);
  // Only the error is set here; the event's default initializer still supplies an empty, non-null
  // list.
  if (!manifest) return {.error = manifest.error().message()};
  std::vector<bridge::GameVersion> versions;
  versions.reserve(manifest->versions.size());
  // The entries are taken by non-const reference so that their strings can be moved out of the
  // local manifest.
  for (instance::VanillaManifestEntry& entry : manifest->versions) {
    versions.push_back({std::move(entry.id), std::move(entry.type)});
  }
  return {
      .latest_release = std::move(manifest->latest.release),
      .versions = std::make_shared<const std::vector<bridge::GameVersion>>(std::move(versions))};
}

VersionList loader_versions(const utils::http::Client& client, const utils::Endpoints& endpoints,
                            const std::string& game_version, LoaderKind loader,
                            std::stop_token stop) {
  switch (loader) {
    // An empty initializer makes an expected that holds a value, so vanilla yields a successful
    // empty list, not an error.
    case LoaderKind::Vanilla: return {};
    case LoaderKind::Fabric: {
      auto versions =
          generate::fetch_fabric_versions(client, endpoints.fabric_meta, game_version, stop);
      if (!versions) return std::unexpected(versions.error().message());
      return generate::copy_version_text(*versions);
    }
    // Unlike the Fabric request, this fetch is not given the game version, so the choice by game
    // version follows the download; NeoForge works the same way.
    case LoaderKind::Forge: {
      auto metadata = generate::fetch_forge_maven_metadata(client, endpoints, stop);
      if (!metadata) return std::unexpected(metadata.error().message());
      return generate::lookup_forge_versions(*metadata, game_version);
    }
    case LoaderKind::NeoForge: {
      auto versions = generate::fetch_neoforge_versions(client, endpoints, stop);
      if (!versions) return std::unexpected(versions.error().message());
      return generate::collect_loader_versions(*versions, game_version);
    }
  }
  // Reached only if the value is none of the four enumerators; it also counts as success with an
  // empty list.
  return {};
}

}  // namespace

void fetch_vanilla_versions(const utils::http::Client& client, const utils::Endpoints& endpoints,
                            const bridge::EventSender& events, std::stop_token stop) {
  bridge::send_backend_event(events, game_versions(client, endpoints, stop));
}

void fetch_loader_versions(const utils::http::Client& client, const utils::Endpoints& endpoints,
                           const bridge::EventSender& events, std::string game_version,
                           LoaderKind loader, std::stop_token stop) {
  // Must come before the event is built, because building it moves the game version away.
  VersionList versions = loader_versions(client, endpoints, game_version, loader, stop);
  bridge::LoaderVersionsLoaded event{.game_version = std::move(game_version), .loader = loader};
  if (versions) {
    event.versions = std::make_shared<const std::vector<std::string>>(std::move(*versions));
  } else {
    event.error = std::move(versions.error());
  }
  bridge::send_backend_event(events, std::move(event));
}

void vanilla_versions_task(utils::http::Client client, utils::Endpoints endpoints,
                           bridge::EventSender events) {
  utils::runtime::spawn(
      "game versions",
      [client = std::move(client), endpoints = std::move(endpoints), events = std::move(events)](
          std::stop_token stop) { fetch_vanilla_versions(client, endpoints, events, stop); });
}

void loader_versions_task(utils::http::Client client, utils::Endpoints endpoints,
                          bridge::EventSender events, std::string game_version, LoaderKind loader) {
  // The lambda is mutable so the captured game version can be moved into the fetch; in a const
  // lambda the move would silently copy. A second run would therefore see a moved-from string.
  utils::runtime::spawn(
      "loader versions",
      [client = std::move(client), endpoints = std::move(endpoints), events = std::move(events),
       game_version = std::move(game_version), loader](std::stop_token stop) mutable {
        fetch_loader_versions(client, endpoints, events, std::move(game_version), loader, stop);
      });
}

}  // namespace tarvin::backend
