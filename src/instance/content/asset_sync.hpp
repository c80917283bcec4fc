#pragma once

// The asset stage of a content synchronisation: every asset index of the version chain made
// present and intact under <data>/assets/indexes/<id>.json, and every object it lists turned into
// a check task. The only step of the synchronisation that downloads and stores a file itself.
//
// A stored index is used when its SHA-1 equals the version's `sha1` exactly (or, when the version
// gives none, when it parses); otherwise the index is fetched, its bytes checked against `sha1`
// (letter case aside), parsed, and stored in one atomic replace, so a wrong body is never kept.
// Both calls block the calling thread.

#include <expected>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"
#include "instance/version/assets.hpp"
#include "instance/version/assets_metadata_error.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/net/http.hpp"

namespace tarvin::instance {

// The index from disk, or from its URL (then stored).
std::expected<AssetsMetadata, AssetsMetadataError> load_asset_index(
    const AssetIndex& index, const utils::http::Client& client,
    const std::filesystem::path& data_dir, std::stop_token stop = {});

// For each version that has an asset index, in chain order, the tasks of its objects (in the
// index's order, so in no particular order) below `resources_url_base`; with digests only in a
// forced sync. Two versions with an index each both contribute theirs.
std::expected<std::vector<utils::CheckTask>, AssetsMetadataError> sync_assets(
    const InstanceMetadata& metadata, const utils::http::Client& client, const SyncRequest& request,
    std::stop_token stop = {});

}  // namespace tarvin::instance
