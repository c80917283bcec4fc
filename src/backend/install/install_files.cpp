/*
 * Brings one instance's folder in line with a plan that is computed once at the start and then
 * worked through in a fixed order. Removals come first, then the check, whose result is the list
 * of downloads, then links, config files, markers and native libraries. The first error ends the
 * run and goes back to the caller, and steps already done stay done. The plan is shared by the
 * stages: its notices are read once after the removals and again after the downloads, while its
 * check tasks are moved out by the check.
 */
#include "backend/install/install_files.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "backend/install/config_patch.hpp"
#include "backend/install/instance_paths.hpp"
#include "backend/install/log_target.hpp"
#include "backend/install/natives.hpp"
#include "backend/install/optional_mods.hpp"
#include "bridge/backend_event.hpp"
#include "instance/content/content_rule_sync.hpp"
#include "instance/content/content_sync.hpp"
#include "instance/content/path_key.hpp"
#include "utils/download/adaptive_download.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/file_task_log.hpp"
#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

// Turns a stage's concrete error into the common AnyError, so that stages with different error
// types can share one return type.
template <class E>
std::unexpected<utils::AnyError> failure(E error) {
  return std::unexpected(utils::AnyError(std::move(error)));
}

// For log text only: the conversion is lossy, so the result must not be used to build a path. A
// path that ends in a separator, such as "/data/pack/", has an empty filename() and gives
// "unknown".
std::string instance_label(const fs::path& folder) {
  const fs::path name = folder.filename();
  if (name.empty()) return "unknown";
  return utils::platform::path_to_utf8_lossy(name);
}

// Has to run while the plan is still whole: the check later moves check_tasks out, and both the
// count and the listing need them.
void report_plan(const instance::SyncPlan& plan, std::string_view mode, std::string_view label) {
  if (!plan.notices.empty()) {
    log::info(kInstallLogTarget, "{} for instance '{}': {} mod sync warning(s)", mode, label,
              plan.notices.size());
  }
  log::info(kInstallLogTarget,
            "{} for instance '{}': {} check, {} delete, {} config, {} optional-mod task(s)", mode,
            label, plan.check_tasks.size(), plan.deletes.size(), plan.config_tasks.size(),
            plan.optional_links.size());
  utils::log_check_tasks(mode, label, plan.check_tasks);
}

// Logs and shows one mod change; only once it has been carried out.
void announce(const instance::ModNotice& notice, const bridge::EventSender& events) {
  // One format call below serves both texts, so each must take the mod id first and the path
  // second, in both languages.
  constexpr utils::Tr kRestored{"Мод {} восстановлен ({})", "Restored mod {} ({})"};
  constexpr utils::Tr kRemoved{"Мод {} удалён ({})", "Removed mod {} ({})"};
  const std::string path = utils::platform::path_to_utf8_lossy(notice.path);
  const bool restored = notice.kind == instance::ModNoticeKind::Restored;
  if (restored) {
    log::warn(kInstallLogTarget, "Restored mod {} to {}", notice.mod_id, path);
  } else {
    log::warn(kInstallLogTarget, "Removed mod {} at {}", notice.mod_id, path);
  }
  const utils::Tr& text = restored ? kRestored : kRemoved;
  // The text depends on the language at run time, hence fmt::runtime. The compiler therefore does
  // not check the placeholders against the arguments, and a mismatch would only show as an
  // exception.
  bridge::send_backend_event(
      events, bridge::Notify{.text = fmt::format(fmt::runtime(text.text()), notice.mod_id, path),
                             .level = bridge::NotificationLevel::Warning});
}

// Each path's removed-mod notices follow its removal.
std::expected<void, utils::AnyError> remove_planned(const instance::SyncRequest& context,
                                                    const instance::SyncPlan& plan,
                                                    const bridge::EventSender& events) {
  for (const fs::path& path : plan.deletes) {
    // Each path is checked right before its own removal, not all of them up front. If the third
    // path is refused, the first two are already gone and their notices sent. A link at the path
    // itself is accepted here, unlike for config files.
    if (auto inside = check_instance_path(context.instance, path, /*allow_final_link=*/true);
        !inside) {
      return failure(std::move(inside).error());
    }
    if (auto removed = utils::remove_dir_all_async(path); !removed) {
      return failure(std::move(removed).error());
    }
    // Notices are matched by PathKey rather than by comparing the paths directly. A Removed notice
    // whose path is not among the plan's deletions is never announced.
    const instance::PathKey removed(path);
    for (const instance::ModNotice& notice : plan.notices) {
      if (notice.kind == instance::ModNoticeKind::Removed &&
          instance::PathKey(notice.path) == removed) {
        announce(notice, events);
      }
    }
  }
  return {};
}

// A config file is read and rewritten in place of what stands at its path, so no link may stand
// there or on the way to it: it could lead to a file outside the data folder.
std::expected<void, utils::AnyError> patch_config_files(
    const instance::SyncRequest& context, const std::vector<instance::ConfigTask>& tasks) {
  // All targets are checked before any is patched, so a refused path in the last task leaves the
  // files of the earlier tasks untouched.
  for (const instance::ConfigTask& task : tasks) {
    if (auto inside =
            check_instance_path(context.instance, task.target, /*allow_final_link=*/false);
        !inside) {
      return failure(std::move(inside).error());
    }
  }
  if (auto patched = apply_config_tasks(tasks); !patched)
    return failure(std::move(patched).error());
  return {};
}

// Every directory rule's folder that exists (as a real folder) gets an empty completion marker,
// whether or not the rule applied in this run.
std::expected<void, utils::AnyError> mark_complete_directories(
    const instance::InstanceMetadata& metadata, const fs::path& game_dir) {
  for (const instance::ContentRule& rule : metadata.content_rules) {
    if (!std::holds_alternative<instance::DirectoryRule>(rule.kind)) continue;
    // A rule whose path cannot be resolved is skipped, not reported: markers are set only where a
    // folder is found.
    auto target = instance::resolve_content_path(game_dir, rule.path);
    if (!target) continue;
    std::error_code code;
    const fs::file_status status = utils::platform::link_status(*target, code);
    if (code || !fs::is_directory(status)) continue;
    if (auto written = utils::write_file_atomic(*target / instance::kDownloadCompleteMarker,
                                                std::string_view());
        !written) {
      return failure(instance::InstanceMetadataError(
          instance::InstanceMetadataError::ReadFileIo{std::move(written).error()}));
    }
  }
  return {};
}

}  // namespace

// A launch takes precedence over the flag: launch and force together give "launch". The views
// point to string literals and so stay valid.
std::string_view install_mode_text(bool launch, bool force) noexcept {
  if (launch) return "launch";
  return force ? "force sync" : "sync";
}

std::expected<void, utils::AnyError> install_instance_files(
    const utils::http::Client& client, const instance::InstanceMetadata& metadata,
    const instance::SyncRequest& context, const TaskList& tasks, const bridge::EventSender& events,
    std::stop_token stop, const utils::platform::TargetPlatform& platform) {
  const std::string_view mode = install_mode_text(context.launch, context.force);
  const fs::path folder = context.instance.path();
  const std::string label = instance_label(folder);
  // One task covers both planning and checking. It is added before the plan is computed, so that
  // the user sees something meanwhile, and gets its second label once the removals are done.
  TaskHandle checking =
      add_task(tasks, TaskKind::CheckingFiles, TaskUnit::Items, kPreparingInstallLabel.text());

  auto plan = instance::sync_instance_content(metadata, client, context, platform, stop);
  if (!plan) return failure(std::move(plan).error());
  report_plan(*plan, mode, label);

  // Done before the check, so that the check judges the files as the removals left them.
  if (auto removed = remove_planned(context, *plan, events); !removed) return removed;

  set_task_label_str(checking, kCheckingFilesLabel.text());
  // Counted before the move on the next line, after which the vector's size can no longer be
  // relied on.
  const std::size_t checked = plan->check_tasks.size();
  auto downloads = utils::check_local_files(std::move(plan->check_tasks), checking, stop);
  if (!downloads) return failure(std::move(downloads).error());
  utils::log_download_plan(mode, label, checked, *downloads);
  finish_task(checking);
  // The paths are collected now because the download takes the items over; the native libraries'
  // step needs them at the end.
  DownloadSet downloaded;
  for (const utils::DownloadItem& item : *downloads) downloaded.insert(item.path);

  if (!downloads->empty()) {
    // Progress is in bytes only if every size is known. With 50 files and one of unknown size, the
    // task counts items instead.
    const bool sized = std::ranges::all_of(
        *downloads, [](const utils::DownloadItem& item) { return item.size.has_value(); });
    TaskHandle downloading =
        add_task(tasks, TaskKind::DownloadingFiles, sized ? TaskUnit::Bytes : TaskUnit::Items,
                 kDownloadingFilesLabel.text());
    auto fetched = utils::run_adaptive_download(std::move(*downloads), downloading,
                                                context.data_dir() / ".tmp", stop);
    if (!fetched) return failure(std::move(fetched).error());
    finish_task(downloading);
  }
  // A restored mod is back once the check and the download have put its jar in place.
  for (const instance::ModNotice& notice : plan->notices) {
    if (notice.kind == instance::ModNoticeKind::Restored) announce(notice, events);
  }

  // Links, config files and markers wait for the download, so a failed download leaves all three
  // as they were.
  if (auto linked = link_optional_mods(context.instance, plan->optional_links); !linked) {
    return linked;
  }
  if (auto patched = patch_config_files(context, plan->config_tasks); !patched) return patched;
  // Reached only when every earlier stage succeeded, so a run that fails before this point adds no
  // completion marker.
  if (auto marked = mark_complete_directories(metadata, context.instance.minecraft_dir());
      !marked) {
    return marked;
  }
  return extract_natives(NativesRequest{.metadata = metadata,
                                        .data_dir = context.data_dir(),
                                        .force = context.force,
                                        .downloaded = downloaded,
                                        .platform = platform},
                         tasks, stop);
}

}  // namespace tarvin::backend
