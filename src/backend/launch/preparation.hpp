#pragma once

// What the game's command line is built from: the installed metadata, the launch arguments of the
// whole version chain and the authlib-injector agent jar.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>

#include "backend/launch/launch_error.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/instance_dir.hpp"
#include "instance/metadata.hpp"
#include "instance/version/arguments.hpp"
#include "instance/version/library.hpp"
#include "instance/version/version_metadata.hpp"
#include "utils/net/endpoints.hpp"

namespace tarvin::backend {

// "meta.json" of the instance folder; a failure is InstanceMetadata wrapping the read error.
std::expected<instance::InstanceMetadata, LaunchError> load_launch_metadata(
    const instance::InstanceDir& instance_dir);

// The game and JVM argument templates of a chain, base game version first. The first version
// gives its own lists (or its legacy ones); each later version with an argument block appends to
// them, one with only legacy arguments replaces both lists, one with neither changes nothing.
std::expected<instance::Arguments, instance::InstanceMetadataError> merge_version_arguments(
    std::span<const instance::VersionMetadata> versions);

// <base_dir>/libraries/<maven path of the agent>, whether or not the jar is there; none when the
// provider runs no authlib-injector server or the library's downloads hold no artifact (a library
// without downloads has its path all the same).
std::expected<std::optional<std::filesystem::path>, instance::InstanceMetadataError>
resolve_authlib_agent_jar(const instance::Library& agent, const std::filesystem::path& base_dir,
                          const instance::AuthProviderConfig& provider,
                          const utils::Endpoints& endpoints);

}  // namespace tarvin::backend
