#pragma once

// The Fabric loader: the loader versions the Fabric meta service lists for a game version, and
// the profile it composes for one game version and loader version, a version document that
// becomes the second element of a Fabric instance's version chain.
//
//   auto profile = generate_fabric(client, endpoints.fabric_meta, "1.20.1", std::nullopt, stop);
//
// Every call fetches anew; nothing is cached or written to disk. The calls block their thread.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/error.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

inline constexpr std::string_view kFabricLogTarget = "generate::loader::fabric";
// Below the Fabric meta service's root.
inline constexpr std::string_view kFabricLoaderPath = "/v2/versions/loader/";

struct FabricVersionLoader {
  std::string version;

  friend bool operator==(const FabricVersionLoader&, const FabricVersionLoader&) = default;
};

// One element of the loader list of a game version.
struct FabricVersionMeta {
  FabricVersionLoader loader;

  friend bool operator==(const FabricVersionMeta&, const FabricVersionMeta&) = default;
};

// Each an object (other keys skipped) or the array of its one value.
const utils::json::Record<FabricVersionLoader>& json_codec(utils::json::For<FabricVersionLoader>);
const utils::json::Record<FabricVersionMeta>& json_codec(utils::json::For<FabricVersionMeta>);

struct FabricError
    : utils::VariantError<
          utils::TextCase<"NoVersionsFound", "no Fabric versions found for game version {}">,
          utils::ErrorCase<"Http", "network request failed while fetching Fabric metadata: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"VersionMetadata", "failed while processing Fabric version metadata: {}",
                           instance::VersionMetadataError>> {
  TARVIN_ERROR_CASES(NoVersionsFound, Http, VersionMetadata);
};

// The loader list of `game_version` at <service>/v2/versions/loader/<game version>, in the
// service's order. The game version is percent-encoded as one path segment ("", "." and ".." are
// refused before anything is sent). Every failure, a body that is no such list included, is Http.
std::expected<std::vector<FabricVersionMeta>, FabricError> fetch_fabric_versions(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    std::stop_token stop = {});

// The first element's loader version as the service listed it; nothing for an empty list.
std::optional<std::string> first_fabric_loader_version(
    const std::vector<FabricVersionMeta>& versions);

// The profile at <service>/v2/versions/loader/<game version>/<loader version>/profile/json, both
// versions encoded as one path segment each. Every failure is VersionMetadata holding the
// version-files error's Network variant.
std::expected<instance::VersionMetadata, FabricError> fetch_fabric_profile(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    std::string_view loader_version, std::stop_token stop = {});

// The profile for the requested loader version, or for the first one the service lists when none
// is requested; returned exactly as parsed.
std::expected<instance::VersionMetadata, FabricError> generate_fabric(
    const utils::http::Client& client, const utils::Url& service, std::string_view game_version,
    const std::optional<std::string>& loader_version, std::stop_token stop = {});

}  // namespace tarvin::generate
