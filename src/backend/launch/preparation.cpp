/*
 * Gathers the inputs of the command line: metadata from the instance folder, arguments merged over
 * the version chain, and the path of the agent jar. The functions keep no state and do not call
 * each other. Lower errors are wrapped in a metadata or launch error case, so the caller still
 * sees the cause.
 */
#include "backend/launch/preparation.hpp"

#include <utility>

#include "auth/provider.hpp"
#include "instance/version/effective_arguments.hpp"
#include "instance/version/library_path.hpp"

namespace tarvin::backend {

using MetadataError = instance::InstanceMetadataError;

std::expected<instance::InstanceMetadata, LaunchError> load_launch_metadata(
    const instance::InstanceDir& instance_dir) {
  auto metadata = instance::read_instance_metadata(instance_dir);
  if (!metadata) return std::unexpected(LaunchError::InstanceMetadata{std::move(metadata.error())});
  return std::move(*metadata);
}

std::expected<instance::Arguments, instance::InstanceMetadataError> merge_version_arguments(
    std::span<const instance::VersionMetadata> versions) {
  if (versions.empty()) return std::unexpected(MetadataError::MissingVersionMetadata{});
  auto first = instance::legacy_jvm_arguments(versions.front());
  if (!first) return std::unexpected(MetadataError::VersionMetadata{std::move(first.error())});
  // The running result, which later versions extend or replace. If the base has game arguments A
  // and the next version's block has C, the game list is A then C; a third version with only
  // legacy arguments then drops both and leaves its own.
  instance::Arguments merged = std::move(*first);
  for (const instance::VersionMetadata& version : versions.subspan(1)) {
    // The block is tested first, so a version that has both forms is merged by its block and its
    // legacy string is ignored.
    if (version.arguments) {
      merged.game.insert(merged.game.end(), version.arguments->game.begin(),
                         version.arguments->game.end());
      merged.jvm.insert(merged.jvm.end(), version.arguments->jvm.begin(),
                        version.arguments->jvm.end());
    } else if (version.minecraft_arguments) {
      auto own = instance::legacy_jvm_arguments(version);
      if (!own) return std::unexpected(MetadataError::VersionMetadata{std::move(own.error())});
      // Assigns both lists at once, so JVM arguments gathered so far go too, not just the game's.
      merged = std::move(*own);
    }
  }
  return merged;
}

std::expected<std::optional<std::filesystem::path>, instance::InstanceMetadataError>
resolve_authlib_agent_jar(const instance::Library& agent, const std::filesystem::path& base_dir,
                          const instance::AuthProviderConfig& provider,
                          const utils::Endpoints& endpoints) {
  // An empty optional inside a successful result means that no agent is needed; only a name that
  // gives no path is an error.
  if (!auth::provider_authlib_url(provider, endpoints)) return std::nullopt;
  // A library given by name alone has its file at its maven path, as every other library does.
  if (agent.downloads && !agent.downloads->artifact) return std::nullopt;
  auto path = instance::library_path_in_dir(agent.name, base_dir);
  if (!path) return std::unexpected(MetadataError::LibraryRemote{std::move(path.error())});
  return std::optional<std::filesystem::path>(std::move(*path));
}

}  // namespace tarvin::backend
