#pragma once

// The content synchronisation of one installed instance: everything that has to happen on disk
// so that the instance matches its metadata, worked out as one plan for the install step. Five
// stages, always in this order:
//   1. version files: the client jar of the version chain;
//   2. libraries: the platform's libraries of the chain, the extra loader libraries, the agent;
//   3. assets: the asset indexes (fetched and stored when needed) and their objects;
//   4. mods: the mods folder and the optional mod store;
//   5. content rules: files, configuration patches, directories and deletions.
// The metadata's `resource_sync` decides how much of stages 1 to 3 a launch checks:
//   on_update     a launch plans none of them (and does not look at `versions`);
//   always        every run checks size, then SHA-1;
//   always_fast   a launch checks the client jar, libraries and agent by size only.
// Asset objects carry their digest only in a forced sync.
//
//   auto plan = sync_instance_content(metadata, client, request, TargetPlatform::host(), stop);
//
// Blocks the calling thread. Nothing is written but asset index files; a failing stage ends the
// run and the partial plan is dropped.

#include <expected>
#include <stop_token>
#include <string_view>

#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

inline constexpr std::string_view kModSyncLogTarget = "instance::mod_sync";

// The client is used only to fetch asset indexes. `platform` picks the libraries and natives
// (the program passes TargetPlatform::host()).
//
// Fails with MissingVersionMetadata (no version), MissingClientDownload (the first version has no
// client download), VersionMetadata (a version id that is no plain file name), LibraryRemote,
// AssetsMetadata, ModSync, or the errors of the content rules (MissingObject, PathMismatch,
// InvalidDeletePath).
std::expected<SyncPlan, InstanceMetadataError> sync_instance_content(
    const InstanceMetadata& metadata, const utils::http::Client& client, const SyncRequest& request,
    const utils::platform::TargetPlatform& platform, std::stop_token stop = {});

}  // namespace tarvin::instance
