#pragma once

// The mods stage of a content synchronisation: the instance's mods folder and optional mod store
// reconciled with its mod entries and mod sync settings. Planning them is not built yet: the stage
// plans nothing, and the other stages run as they do with it.

#include <expected>
#include <stop_token>

#include "instance/content/mod_sync_error.hpp"
#include "instance/content/sync_plan.hpp"
#include "instance/metadata.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

// The stage's plan, merged by the caller after the assets and before the content rules.
std::expected<SyncPlan, ModSyncError> sync_mods_folder(
    const InstanceMetadata& metadata, const SyncRequest& request,
    const utils::platform::TargetPlatform& platform, std::stop_token stop = {});

}  // namespace tarvin::instance
