#pragma once

// The mods stage of a content synchronisation: the instance's mods folder and optional mod store
// looked at and reconciled with its mod entries and mod sync settings (see mod_sync_plan.hpp for
// what is decided). The stage lists both folders, reads the mod id of every jar of the mods folder
// (several at once), warns of jars it cannot use, and plans. It writes nothing.
//
// A jar is a regular file whose name is valid text with the extension "jar", in exactly these
// letters; folders, links and every other entry are the folder's other files. A missing mods
// folder, or a file in its place, holds nothing; a link to a folder is listed as that folder.
//
// A delta launch sync that is not forced plans nothing whatever the folders hold, so it lists and
// reads nothing either; the warnings of unreadable and duplicate jars come at the other runs.

#include <cstddef>
#include <expected>
#include <optional>
#include <stop_token>

#include "instance/content/mod_sync_error.hpp"
#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

// How many mod id reads the stage keeps in flight: one per logical processor the system reports,
// 4 when it reports none.
std::size_t mod_id_reads_at_once(std::optional<std::size_t> reported_processors) noexcept;

// The stage's plan, merged by the caller after the assets and before the content rules. Blocks
// the calling thread; at most mod_id_reads_at_once mod id reads are in flight, and none is left
// running when the call returns. Warns under "instance::mod_sync":
//   "Failed to read mod id from {path}: {error}", "Skipping {path}, failed to extract mod id",
//   "Duplicate mod id locally: {id} at paths: {path}, {path}..."
// Fails with EnumerateMods when a folder cannot be listed (or the run is stopped), or with the
// planner's OptionalModMissingFilename.
std::expected<SyncPlan, ModSyncError> sync_mods_folder(
    const InstanceMetadata& metadata, const SyncRequest& request,
    const utils::platform::TargetPlatform& platform, std::stop_token stop = {});

}  // namespace tarvin::instance
