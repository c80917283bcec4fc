/*
 * Runs the stages one after another and gathers their results in a single SyncPlan. The client
 * jar, libraries and assets are appended to that plan directly, while the mods folder and the
 * content rules each come back as a plan of their own and are merged in. The first failure is
 * handed up as an InstanceMetadataError, and the plan built so far goes with it.
 */
#include "instance/content/content_sync.hpp"

#include <utility>
#include <vector>

#include "instance/content/asset_sync.hpp"
#include "instance/content/content_rule_sync.hpp"
#include "instance/content/mods_folder_sync.hpp"
#include "instance/version/check_tasks.hpp"
#include "instance/version/platform_selection.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using Error = InstanceMetadataError;
using utils::CheckTask;
using utils::platform::TargetPlatform;

// The first version's client jar, placed in the folder of the last version (the one launched).
std::expected<CheckTask, Error> client_jar_task(const InstanceMetadata& metadata,
                                                const fs::path& data_dir) {
  // Has to come first: front() and back() below are undefined on an empty list.
  if (metadata.versions.empty()) return std::unexpected(Error::MissingVersionMetadata{});
  const VersionMetadata& first = metadata.versions.front();
  if (!first.downloads || !first.downloads->client) {
    return std::unexpected(Error::MissingClientDownload{});
  }
  // For a chain of versions A then B, the download is taken from A but the file is placed under
  // the id of B. With a single version both are the same.
  auto jar = utils::version_jar_path(utils::RelativePath("versions"), metadata.versions.back().id);
  if (!jar) {
    return std::unexpected(
        Error::VersionMetadata{VersionMetadataError::InvalidVersionId{std::move(jar.error())}});
  }
  return check_task_from_download(*first.downloads->client,
                                  utils::join_relative_path(*jar, data_dir));
}

// Appends the tasks of one library only after its whole list was worked out, so a failing library
// adds nothing. The platform may be null and is passed on as it is.
std::expected<void, Error> add_library_tasks(const Library& library, const fs::path& data_dir,
                                             const TargetPlatform* platform,
                                             std::vector<CheckTask>& tasks) {
  auto library_tasks = library_check_tasks(library, data_dir, platform);
  if (!library_tasks)
    return std::unexpected(Error::LibraryRemote{std::move(library_tasks.error())});
  for (CheckTask& task : *library_tasks) tasks.push_back(std::move(task));
  return {};
}

// The chain's libraries for the platform, then the extra loader libraries (for the platform too),
// then the agent, which has no natives of its own to choose between.
std::expected<std::vector<CheckTask>, Error> library_tasks(const InstanceMetadata& metadata,
                                                           const fs::path& data_dir,
                                                           const TargetPlatform& platform) {
  std::vector<CheckTask> tasks;
  for (const Library& library : collect_platform_libraries(metadata, platform)) {
    if (auto added = add_library_tasks(library, data_dir, &platform, tasks); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  // These libraries are not part of the version chain, so collect_platform_libraries does not
  // supply them and they need a pass of their own.
  for (const Library& library : metadata.extra_forge_libs) {
    if (auto added = add_library_tasks(library, data_dir, &platform, tasks); !added) {
      return std::unexpected(std::move(added.error()));
    }
  }
  if (auto added = add_library_tasks(metadata.authlib_injector, data_dir, nullptr, tasks); !added) {
    return std::unexpected(std::move(added.error()));
  }
  return tasks;
}

// Stages 1 to 3.
std::expected<void, Error> plan_resources(const InstanceMetadata& metadata,
                                          const utils::http::Client& client,
                                          const SyncRequest& request,
                                          const TargetPlatform& platform, std::stop_token stop,
                                          SyncPlan& plan) {
  // Jar and libraries are both worked out before either goes into the plan, so a failure in these
  // two leaves the plan as it was.
  auto client_jar = client_jar_task(metadata, request.data_dir());
  if (!client_jar) return std::unexpected(std::move(client_jar.error()));
  auto libraries = library_tasks(metadata, request.data_dir(), platform);
  if (!libraries) return std::unexpected(std::move(libraries.error()));
  plan.check_tasks.push_back(std::move(*client_jar));
  for (CheckTask& task : *libraries) plan.check_tasks.push_back(std::move(task));

  // Dropping the digest leaves the size as the only check. The loop covers every task in the plan,
  // so it relies on the plan being empty on entry and has to run before the asset tasks are added;
  // those would lose their digests too.
  if (request.launch && metadata.resource_sync == SyncPolicy::AlwaysFast) {
    for (CheckTask& task : plan.check_tasks) task.sha1.reset();
  }

  auto assets = sync_assets(metadata, client, request, stop);
  if (!assets) return std::unexpected(Error::AssetsMetadata{std::move(assets.error())});
  for (CheckTask& task : *assets) plan.check_tasks.push_back(std::move(task));
  return {};
}

}  // namespace

std::expected<SyncPlan, InstanceMetadataError> sync_instance_content(
    const InstanceMetadata& metadata, const utils::http::Client& client, const SyncRequest& request,
    const TargetPlatform& platform, std::stop_token stop) {
  SyncPlan plan;
  // Depends on the launch flag and the policy alone. An install or update plans the resources
  // under every policy.
  const bool skip_resources = request.launch && metadata.resource_sync == SyncPolicy::OnUpdate;
  if (!skip_resources) {
    if (auto planned = plan_resources(metadata, client, request, platform, stop, plan); !planned) {
      return std::unexpected(std::move(planned.error()));
    }
  }

  // The mods and the rules are planned for launches too; what a launch leaves out there is decided
  // inside those stages.
  auto mods = sync_mods_folder(metadata, request, platform, stop);
  if (!mods) return std::unexpected(Error::ModSync{std::move(mods.error())});
  merge_sync_plan(plan, std::move(*mods));

  // The rules are worked out from the metadata and the request only, so they do not see what the
  // mods stage has planned. Their error is already an InstanceMetadataError and goes up unwrapped.
  auto rules = sync_content_rules(metadata.content_rules, request);
  if (!rules) return std::unexpected(std::move(rules.error()));
  merge_sync_plan(plan, std::move(*rules));
  return plan;
}

}  // namespace tarvin::instance
