/*
 * Turns a game version, and optionally a loader version, into a parsed version document by one or
 * two blocking GET requests. Without a requested loader version, generate_fabric first fetches the
 * list for the game version and takes its front element; the chosen text then goes into the
 * address of the second request. Both addresses are built by loader_url, so an id that cannot be
 * encoded fails before a request is made. The codec records are the only state that outlives a
 * call.
 */
#include "generate/loader/fabric.hpp"

#include <initializer_list>
#include <utility>

#include <fmt/format.h>

#include "instance/version/version_json.hpp"
#include "utils/log.hpp"
#include "utils/net/json_body.hpp"

namespace tarvin::generate {
namespace {

namespace json = utils::json;
namespace log = utils::log;
using utils::http::HttpError;

// The service's address of `segments` and then `suffix` below the loader root; each segment stays
// one path segment, whatever it holds, so an id can never point the request elsewhere.
std::expected<std::string, HttpError> loader_url(const utils::Url& service,
                                                 std::initializer_list<std::string_view> segments,
                                                 std::string_view suffix) {
  // The base path ends in a slash, so the first segment is appended directly and only later ones
  // need a separator. With the segments "1.20.1" and "0.15.0" and the suffix "/profile/json" the
  // result is "/v2/versions/loader/1.20.1/0.15.0/profile/json".
  std::string path(kFabricLoaderPath);
  std::string raw = path;  // the same path unencoded, to name the request in a refusal
  bool first = true;
  for (std::string_view segment : segments) {
    if (!first) {
      path += '/';
      raw += '/';
    }
    first = false;
    raw += segment;
    auto encoded = utils::encode_path_segment(segment);
    if (!encoded) {
      // No joined address exists at this point, so the one shown in the error is put together by
      // hand. raw starts with a slash, hence a trailing one on the root is dropped to avoid a
      // double slash.
      std::string_view root = service.href();
      if (root.ends_with('/')) root.remove_suffix(1);
      return std::unexpected(HttpError::invalid_request(
          fmt::format("{}{}{}", root, raw, suffix),
          fmt::format("{} cannot stand as one path segment", utils::debug_quote(segment))));
    }
    path += *encoded;
  }
  path += suffix;
  auto url = service.join(path);
  if (!url) return std::unexpected(HttpError::invalid_request(path, url.error().message()));
  return url->href();
}

}  // namespace

const json::Record<FabricVersionLoader>& json_codec(json::For<FabricVersionLoader>) {
  // Built on the first call, which the language makes thread-safe for a local static; the returned
  // reference stays valid until the program ends.
  static const auto record = json::record<FabricVersionLoader>(
      "FabricVersionLoader", json::field("version", &FabricVersionLoader::version));
  return record;
}

const json::Record<FabricVersionMeta>& json_codec(json::For<FabricVersionMeta>) {
  static const auto record = json::record<FabricVersionMeta>(
      "FabricVersionMeta", json::field("loader", &FabricVersionMeta::loader));
  return record;
}

std::expected<std::vector<FabricVersionMeta>, FabricError> fetch_fabric_versions(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    std::stop_token stop) {
  auto url = loader_url(service, {game_version}, "");
  if (!url) return std::unexpected(FabricError::Http{std::move(url.error())});
  auto versions =
      utils::http::get_json<std::vector<FabricVersionMeta>>(client, std::move(*url), stop);
  if (!versions) return std::unexpected(FabricError::Http{std::move(versions.error())});
  return std::move(*versions);
}

std::optional<std::string> first_fabric_loader_version(
    const std::vector<FabricVersionMeta>& versions) {
  // front() on an empty vector is undefined, so the empty list has to be answered first.
  if (versions.empty()) return std::nullopt;
  return versions.front().loader.version;
}

std::expected<instance::VersionMetadata, FabricError> fetch_fabric_profile(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    std::string_view loader_version, std::stop_token stop) {
  auto failure = [](HttpError error) {
    return std::unexpected(
        FabricError::VersionMetadata{instance::VersionMetadataError::Network{std::move(error)}});
  };
  auto url = loader_url(service, {game_version, loader_version}, "/profile/json");
  if (!url) return failure(std::move(url.error()));
  auto profile = utils::http::get_json<instance::VersionMetadata>(client, std::move(*url), stop);
  if (!profile) return failure(std::move(profile.error()));
  return std::move(*profile);
}

std::expected<instance::VersionMetadata, FabricError> generate_fabric(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    const std::optional<std::string>& loader_version, std::stop_token stop) {
  log::info(kFabricLogTarget, "Generating Fabric {}, minecraft version {}",
            loader_version ? std::string_view(*loader_version) : std::string_view("<auto>"),
            game_version);
  std::string chosen;
  if (loader_version) {
    // A requested version is not compared with the list; the service's answer to the profile
    // request decides whether it exists.
    chosen = *loader_version;
  } else {
    // A failure here is passed on as Http, while one of the profile request below arrives as
    // VersionMetadata, so the variant tells which request failed.
    auto versions = fetch_fabric_versions(client, service, game_version, stop);
    if (!versions) return std::unexpected(std::move(versions.error()));
    auto first = first_fabric_loader_version(*versions);
    if (!first) {
      return std::unexpected(FabricError::NoVersionsFound{std::string(game_version)});
    }
    chosen = std::move(*first);
    log::info(kFabricLogTarget, "Loader version not specified, using latest version: {}", chosen);
  }
  log::info(kFabricLogTarget, "Downloading Fabric version metadata");
  auto profile = fetch_fabric_profile(client, service, game_version, chosen, stop);
  if (!profile) return std::unexpected(std::move(profile.error()));
  log::info(kFabricLogTarget, "Fabric \"{}\" generated", chosen);
  return std::move(*profile);
}

}  // namespace tarvin::generate
