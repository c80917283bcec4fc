#pragma once

// The game's own part of generation: the version manifest, the lookup of the requested game
// version in it, that version's document in the shared "versions" tree (checked against the
// manifest's digest, downloaded when missing or different), and the library overrides of every
// element of the version chain. The calls block their thread.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <string_view>
#include <vector>

#include "instance/manifest.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/version_manifest.hpp"
#include "instance/version/version_metadata.hpp"
#include "instance/version/version_metadata_error.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

// The manifest at <service>/mc/game/version_manifest_v2.json, fetched anew. A transport failure,
// a status from 400 to 599 and a body that is no manifest are all the manifest error's Http.
std::expected<instance::VanillaVersionManifest, instance::ManifestError> fetch_version_manifest(
    const utils::http::Client& client, const utils::Url& service, std::stop_token stop = {});

// The first entry whose id equals `minecraft_version` byte for byte; nullptr when none does.
const instance::VanillaManifestEntry* find_vanilla_version(
    const instance::VanillaVersionManifest& manifest, std::string_view minecraft_version);

// The entry's document at <data_dir>/versions/<id>/<id>.json: read from disk when its SHA-1
// equals the entry's, otherwise downloaded from the entry's URL and, once it parses, stored with
// the bytes received. A file whose digest matches but that does not read is ReadFileParsed (not
// fetched again); an id that is no plain file name is InvalidVersionId (no path outside
// "versions" is touched); a failed check is DownloadCheckIo; a failed download, parse or save is
// DownloadFileParsed and leaves the old file as it was.
std::expected<instance::VersionMetadata, instance::VersionMetadataError> ensure_version_metadata(
    const utils::http::Client& client, const instance::VanillaManifestEntry& entry,
    const std::filesystem::path& data_dir, std::stop_token stop = {});

// Every element's libraries replaced by apply_library_overrides under the element's own id.
void apply_overrides_to_chain(std::vector<instance::VersionMetadata>& chain);

// Every file of the chain below `base_dir`, element by element: its asset index made present in
// <base_dir>/assets/indexes (its objects on the default asset host, without digests), its client
// jar, then its libraries for `platform` (nullptr: every platform). The index paths are appended
// to `asset_index_paths`. Nothing but the asset indexes is fetched.
std::expected<void, instance::VersionMetadataError> gather_version_files(
    const std::vector<instance::VersionMetadata>& chain, const std::filesystem::path& base_dir,
    const utils::platform::TargetPlatform* platform, const utils::http::Client& client,
    std::vector<utils::CheckTask>& file_entries,
    std::vector<std::filesystem::path>& asset_index_paths, std::stop_token stop = {});

}  // namespace tarvin::generate
