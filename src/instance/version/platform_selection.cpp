/*
 * Gathers the libraries of a version chain for one platform by feeding each version's list through
 * the shared selection, and checks a platform against a list of operating systems.
 */
#include "instance/version/platform_selection.hpp"

#include <algorithm>
#include <iterator>
#include <ranges>

#include "instance/version/overrides.hpp"
#include "instance/version/platform_libraries.hpp"

namespace tarvin::instance {

std::vector<Library> collect_platform_libraries(const InstanceMetadata& metadata,
                                                const utils::platform::TargetPlatform& platform) {
  std::vector<Library> result;
  SeenLibraries seen;
  for (const VersionMetadata& version : std::views::reverse(metadata.versions)) {
    // Both branches yield a list of its own, a copy or a newly built one, so the moves below never
    // take anything out of the metadata.
    std::vector<Library> libraries = metadata.overrides_applied
                                         ? version.libraries
                                         : apply_library_overrides(version.libraries, version.id);
    std::vector<Library> selected =
        select_libraries_for_platform(std::move(libraries), platform, seen);
    std::ranges::move(selected, std::back_inserter(result));
  }
  return result;
}

bool os_list_allows(std::span<const std::string> os_list,
                    const utils::platform::TargetPlatform& platform) {
  return os_list.empty() || std::ranges::find(os_list, platform.os) != os_list.end();
}

}  // namespace tarvin::instance
