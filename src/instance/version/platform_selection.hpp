#pragma once

// What of an instance applies to the target platform: the libraries of its whole version chain,
// one version per library, and the entries (mods) restricted to a list of operating systems.
// The program passes TargetPlatform::host(); the game's metadata is written for
// TargetPlatform::windows_x86_64().

#include <span>
#include <string>
#include <vector>

#include "instance/metadata.hpp"
#include "instance/version/library.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

// The libraries the platform needs, deep copies in selection order: the versions of the chain
// from the last to the first, each version's libraries as stored when `overrides_applied` is set
// and otherwise with the library overrides applied, passed through select_libraries_for_platform
// with one seen map for the whole chain. So of several versions of one library the one met first
// (in the last version of the chain) wins, and the same version met twice is kept twice.
std::vector<Library> collect_platform_libraries(const InstanceMetadata& metadata,
                                                const utils::platform::TargetPlatform& platform);

// True when `os_list` is empty or holds the platform's OS name exactly (case-sensitive).
bool os_list_allows(std::span<const std::string> os_list,
                    const utils::platform::TargetPlatform& platform);

}  // namespace tarvin::instance
