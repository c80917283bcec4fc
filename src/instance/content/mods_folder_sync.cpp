#include "instance/content/mods_folder_sync.hpp"

namespace tarvin::instance {

std::expected<SyncPlan, ModSyncError> sync_mods_folder(const InstanceMetadata&, const SyncRequest&,
                                                       const utils::platform::TargetPlatform&,
                                                       std::stop_token) {
  return SyncPlan{};
}

}  // namespace tarvin::instance
