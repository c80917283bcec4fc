#pragma once

// The instance catalog a backend publishes ("instances": one entry per instance, in the backend's
// order) and the cached copy of it. A read catalog is complete or absent: one faulty entry
// rejects the whole document.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "instance/auth_provider_config.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/localized_string.hpp"
#include "utils/error.hpp"
#include "utils/files/file_errors.hpp"
#include "utils/json/json_fwd.hpp"
#include "utils/net/http.hpp"
#include "utils/url/url.hpp"

namespace tarvin::instance {

// Formats up to this one are installable; later ones are listed but not installed.
inline constexpr std::uint32_t kMaxInstallableFormat = 2;

struct InstanceManifestEntry {
  std::string id;  // compared byte for byte
  std::uint32_t format = 1;
  std::optional<LocalizedString> display_name{};
  utils::Url url = utils::Url::blank();  // the instance metadata document
  std::string sha1;  // of the metadata document as published; compared byte for byte
  std::optional<AuthProviderConfig> auth_backend{};
  std::string required_java_version;
  std::optional<std::string> minecraft_version{};
  std::optional<std::string> loader{};                         // free text
  std::optional<std::vector<OptionalModSet>> optional_sets{};  // an empty list is a value

  friend bool operator==(const InstanceManifestEntry&, const InstanceManifestEntry&) = default;
};

struct InstanceManifest {
  std::vector<InstanceManifestEntry> instances;

  friend bool operator==(const InstanceManifest&, const InstanceManifest&) = default;
};

// Entry: "id", "url", "sha1", "required_java_version" required (missing ones reported in that
// order), "format" 1 when absent, the rest nothing when absent or null; or the array of the values
// in field order with trailing optional ones left out. Written with "display_name" and
// "auth_backend" as null when empty and "minecraft_version", "loader", "optional_sets" left out.
const utils::json::Record<InstanceManifestEntry>& json_codec(
    utils::json::For<InstanceManifestEntry>);
// {"instances": [...]}, or the array holding only the entry array.
const utils::json::Record<InstanceManifest>& json_codec(utils::json::For<InstanceManifest>);

// The whole document; only white space may follow it.
utils::json::Result<InstanceManifest> deserialize_instance_manifest(std::string_view bytes);
// Appends one entry as compact JSON.
void serialize_manifest_entry(const InstanceManifestEntry& entry, std::string& out);
// The compact cache document {"instances":[...]}.
std::string serialize_instance_manifest(const InstanceManifest& manifest);

struct ManifestError
    : utils::VariantError<
          utils::ErrorCase<"Http", "network request failed while fetching manifest: {}",
                           utils::http::HttpError>,
          utils::ErrorCase<"WriteFileJson", "failed to write manifest JSON file: {}",
                           utils::WriteJsonFileError>,
          utils::ErrorCase<"ReadFileJson", "failed to read manifest JSON file: {}",
                           utils::ReadJsonFileError>> {
  TARVIN_ERROR_CASES(Http, WriteFileJson, ReadFileJson);
};

// Stores the catalog at `path` in the compact cache form, atomically (missing folders created).
std::expected<void, ManifestError> write_instance_manifest_file(const std::filesystem::path& path,
                                                                const InstanceManifest& manifest);
// Reads a stored catalog; a missing file is a read failure like any other. Nothing on disk changes.
std::expected<InstanceManifest, ManifestError> read_instance_manifest_file(
    const std::filesystem::path& path);

}  // namespace tarvin::instance
