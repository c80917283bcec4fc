#pragma once

// Instance generation: the complete metadata of a new instance built from a small request (a
// game version, a loader with an optional loader version, and for a whole mod pack its source
// folder, content rules, mod settings and file server), together with the files the instance
// still needs and the files to copy into it.
//
//   auto generated = generate_instance(std::move(request), std::nullopt, instance_dir, data_dir,
//                                      nullptr, endpoints, stop);
//   if (!generated && !generated.error().is<GenerateError::Cancelled>()) report(generated.error());
//
// The stages run one after another on the calling thread: the version manifest and the vanilla
// version document, the loader, the library overrides, the mod entries, the authlib-injector
// agent. Generation writes no instance file; what the stages store in the shared trees of
// `data_dir` (the vanilla version document) stays there, also after a failure.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "generate/generate_error.hpp"
#include "generate/mod_entries.hpp"
#include "instance/auth_provider_config.hpp"
#include "instance/content/content.hpp"
#include "instance/content/content_rules.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/instance_dir.hpp"
#include "instance/localized_string.hpp"
#include "instance/metadata.hpp"
#include "instance/version/authlib.hpp"
#include "instance/version/library.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/paths.hpp"
#include "utils/net/endpoints.hpp"
#include "utils/net/http.hpp"
#include "utils/platform/target_platform.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

inline constexpr std::string_view kGenerateLogTarget = "generate::instance";

enum class LoaderKind : std::uint8_t { Vanilla, Fabric, Forge, NeoForge };

// The pack's own file server.
struct ResourcesConfig {
  utils::Url base_url = utils::Url::blank();  // absolute
  // Resources mode: every game file of the version chain is served below `base_url` too.
  bool replace_download_urls = false;

  friend bool operator==(const ResourcesConfig&, const ResourcesConfig&) = default;
};

struct GenerateRequest {
  std::string id;  // the new instance's id
  std::optional<instance::LocalizedString> display_name{};
  std::string minecraft_version;  // an id of the version manifest, compared byte for byte
  LoaderKind loader = LoaderKind::Vanilla;
  std::optional<std::string> loader_version{};         // absent: the loader stage chooses
  std::optional<std::filesystem::path> source_root{};  // the pack source folder
  std::vector<instance::ContentRule> content_rules{};  // templates filled from `source_root`
  instance::ModSyncSettings mod_sync{};
  ModGlobs mod_globs{};  // glob -> OS names, in the author's order
  instance::SyncPolicy resource_sync = instance::SyncPolicy::OnUpdate;
  std::optional<std::string> default_xmx{};
  std::optional<instance::AuthProviderConfig> auth_backend{};
  std::optional<ResourcesConfig> resources{};
  utils::http::Client client;  // every request of generation goes through it
};

struct GeneratedInstance {
  instance::InstanceMetadata metadata;
  // What the instance still needs that generation did not place: the agent's files always, and in
  // resources mode every file of the version chain.
  std::vector<utils::CheckTask> file_entries;
  // Files to copy into place for a local create (loader-installer libraries, pack files, mods).
  std::vector<utils::CopyTask> local_copies;
  std::vector<std::filesystem::path> asset_index_paths;  // resources mode only
};

// Generates the instance of `request`. `prebuilt_mod_entries`, when given, stand for the pack's
// mods (no jar is read); `paths` is the new instance's folder below the data directory;
// `platform` narrows the agent's file entries (nullptr: every platform); `endpoints` names the
// version manifest and loader services; `agent` is the authlib-injector library every instance
// gets. A stop request ends generation at its next step with Cancelled.
std::expected<GeneratedInstance, GenerateError> generate_instance(
    GenerateRequest request, std::optional<std::vector<instance::ModEntry>> prebuilt_mod_entries,
    const instance::InstanceDir& paths, const std::filesystem::path& data_dir,
    const utils::platform::TargetPlatform* platform, const utils::Endpoints& endpoints,
    std::stop_token stop = {},
    const instance::Library& agent = instance::pinned_authlib_injector_library());

}  // namespace tarvin::generate
