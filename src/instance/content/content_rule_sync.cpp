/*
 * Turns a list of content rules into one plan of file checks, configuration changes and deletions.
 * A single RuleStage takes the rules in order, drops those not meant for a launch, compares
 * revisions with the previous rules and hands each rule to the handler of its kind. The handlers
 * share the plan and a set of expected paths; a directory sweep spares only what the set holds at
 * that moment, so the order of the rules matters. An error from one rule ends the run without a
 * plan, while file, configuration and directory paths that fail the containment check are logged
 * and left out.
 */
#include "instance/content/content_rule_sync.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "instance/content/content_sync.hpp"
#include "instance/content/path_key.hpp"
#include "instance/content/sync_paths.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/log.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using Error = InstanceMetadataError;

// Indexed by the position of the alternative in the rule's `kind` variant, so both orders must
// agree, and a new alternative needs a label or the lookup reads past the end. The label is also
// part of the key under which revisions are compared.
constexpr std::string_view kKindLabels[] = {"file", "config_options", "directory", "delete"};

std::string_view kind_label(const ContentRule& rule) { return kKindLabels[rule.kind.index()]; }

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Both slashes separate on every platform and runs of them count as one: "a//b\c/" visits a, b and
// c.
template <class F>
void for_each_part(std::string_view path, F&& visit) {
  std::size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && is_separator(path[at])) ++at;
    std::size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > at) visit(path.substr(at, end - at));
    at = end;
  }
}

// Compares whole parts, so "a..b" is an ordinary name while "mods\..\x" holds a parent step.
bool has_parent_part(std::string_view path) {
  bool found = false;
  for_each_part(path, [&](std::string_view part) { found = found || part == ".."; });
  return found;
}

// The target of a file, configuration or directory path inside the game folder; nothing for a
// path that must be left out.
std::optional<fs::path> contained_target(const fs::path& game_dir, std::string_view path) {
  // Stricter than resolve_content_path, which would accept "mods/../x" as "x": here a parent step
  // leaves the path out even if it ends inside the folder.
  if (has_parent_part(path)) return std::nullopt;
  auto target = resolve_content_path(game_dir, path);
  if (!target) return std::nullopt;
  return std::move(*target);
}

enum class LinkOnPath { None, Last, Before };

// Whether a link lies on the way from `base` (not itself examined) to `path` below it. Entries
// that are neither folders nor regular files (a junction on Windows) count as links.
LinkOnPath link_on_path(const fs::path& base, const fs::path& path) {
  const fs::path relative = path.lexically_relative(base);
  const auto parts = std::distance(relative.begin(), relative.end());
  fs::path at = base;
  std::ptrdiff_t index = 0;
  for (const fs::path& part : relative) {
    at /= part;
    const bool last = ++index == parts;
    std::error_code code;
    const fs::file_status status = utils::platform::link_status(at, code);
    // Nothing can lie below an entry that does not exist, so the walk ends here.
    if (code || status.type() == fs::file_type::not_found) return LinkOnPath::None;
    if (fs::is_directory(status)) continue;
    if (fs::is_regular_file(status)) return LinkOnPath::None;  // nothing lies below a file
    return last ? LinkOnPath::Last : LinkOnPath::Before;
  }
  return LinkOnPath::None;
}

// Follows links and accepts any type of entry; a link whose target is gone counts as absent.
bool metadata_readable(const fs::path& path) {
  std::error_code code;
  const fs::file_status status = fs::status(path, code);
  return !code && status.type() != fs::file_type::not_found;
}

void warn_left_out(const ContentRule& rule, std::string_view path) {
  log::warn(kModSyncLogTarget, "Ignoring {} content rule path {}: it leads outside the game folder",
            kind_label(rule), utils::debug_quote(path));
}

using RuleKey = std::pair<std::string, std::string_view>;

std::map<RuleKey, std::uint32_t> previous_revisions(std::span<const ContentRule> rules) {
  std::map<RuleKey, std::uint32_t> revisions;
  for (const ContentRule& rule : rules) {
    // A rule without a revision leaves no entry, so a later rule of the same path and kind that
    // has one counts as new.
    if (!rule.version) continue;
    auto [at, inserted] = revisions.try_emplace(
        RuleKey(normalize_rule_path(rule.path), kind_label(rule)), *rule.version);
    // The highest revision wins whatever the order: 3 then 5 and 5 then 3 both keep 5.
    if (!inserted) at->second = std::max(at->second, *rule.version);
  }
  return revisions;
}

// Collects the plan over successive apply calls. It keeps a reference to the request, which must
// outlive it, and take() moves the plan out, so that call comes last.
class RuleStage {
 public:
  RuleStage(std::span<const ContentRule> previous, const SyncRequest& request)
      : request_(request),
        game_dir_(request.instance.minecraft_dir()),
        previous_(previous_revisions(previous)) {}

  std::expected<void, Error> apply(const ContentRule& rule) {
    // Such a rule never reaches its handler: its path is not checked and its files are not added
    // to the expected set.
    if (request_.launch && rule.apply_on == ApplyOn::Update) return {};
    const bool applied = should_apply(rule);
    return std::visit([&](const auto& kind) { return apply_kind(rule, kind, applied); }, rule.kind);
  }

  SyncPlan take() && { return std::move(plan_); }

 private:
  bool should_apply(const ContentRule& rule) const {
    if (!rule.version || request_.force) return true;
    const auto found = previous_.find(RuleKey(normalize_rule_path(rule.path), kind_label(rule)));
    // With revision 4 recorded before, a rule at 5 is applied and one at 4 or 3 is not.
    return found == previous_.end() || found->second < *rule.version;
  }

  std::expected<void, Error> apply_kind(const ContentRule& rule, const FileRule& file,
                                        bool applied) {
    auto target = contained_target(game_dir_, rule.path);
    if (!target) {
      warn_left_out(rule, rule.path);
      return {};
    }
    if (!file.object) return std::unexpected(Error::MissingObject{rule.path});
    // Both paths are compared in Windows style on every platform, so the outcome does not depend
    // on where the sync runs.
    if (utils::path_identity_key(rule.path, utils::PathStyle::Windows) !=
        utils::path_identity_key(file.object->path, utils::PathStyle::Windows)) {
      return std::unexpected(Error::PathMismatch{rule.path});
    }
    // Done even when the rule is not applied: the file still belongs to the instance, and a later
    // sweep would otherwise plan its deletion.
    expected_.insert(PathKey(*target));
    if (applied)
      add_file_task_unless_present(plan_.check_tasks, *file.object, *target, file.overwrite);
    return {};
  }

  std::expected<void, Error> apply_kind(const ContentRule& rule, const ConfigRule& config,
                                        bool applied) {
    auto target = contained_target(game_dir_, rule.path);
    if (!target) {
      warn_left_out(rule, rule.path);
      return {};
    }
    if (!applied) return {};
    plan_.config_tasks.push_back(ConfigTask{.target = std::move(*target),
                                            .config_type = config.config_type,
                                            .options = config.options});
    return {};
  }

  std::expected<void, Error> apply_kind(const ContentRule& rule, const DeleteRule&, bool applied) {
    // The normalised path, so "link/../x" cannot climb through a link's target on POSIX.
    auto target = resolve_content_path(game_dir_, rule.path);
    // For a deletion a bad path is an error that ends the sync, not a warning as for the other
    // kinds.
    if (!target) return std::unexpected(Error::InvalidDeletePath{rule.path});
    if (!applied) return {};
    switch (link_on_path(game_dir_, *target)) {
      // Behind a link the target may lie outside the game folder, so the rule is refused.
      case LinkOnPath::Before: return std::unexpected(Error::InvalidDeletePath{rule.path});
      case LinkOnPath::Last:
        return {};  // removing a link is never planned: the remover leaves links alone
      case LinkOnPath::None: break;
    }
    plan_.deletes.push_back(std::move(*target));
    return {};
  }

  std::expected<void, Error> apply_kind(const ContentRule& rule, const DirectoryRule& directory,
                                        bool applied) {
    auto target = contained_target(game_dir_, rule.path);
    if (!target) {
      warn_left_out(rule, rule.path);
      return {};
    }
    if (!applied) {
      // An unchanged directory rule plans nothing, but its objects are recorded so that the sweep
      // of a later rule over the same or an enclosing folder keeps them.
      for (const Object& object : directory.objects) {
        if (auto at = object_target(rule, object)) expected_.insert(PathKey(*at));
      }
      return {};
    }
    // The folder's existence is not enough: the marker has to be inside it. A forced sync ignores
    // the marker.
    if (!request_.force && directory.skip_if_dir_exists &&
        metadata_readable(*target / kDownloadCompleteMarker)) {
      return {};
    }
    const bool overwrite = request_.force || directory.overwrite;
    const bool delete_extra = request_.force || directory.delete_extra;
    for (const Object& object : directory.objects) {
      auto at = object_target(rule, object);
      if (!at) continue;
      expected_.insert(PathKey(*at));
      add_file_task_unless_present(plan_.check_tasks, object, std::move(*at), overwrite);
    }
    // Must follow the loop: before it, this rule's own objects would not be expected yet, and
    // those already on disk would be planned for deletion.
    if (delete_extra) sweep(*target);
    return {};
  }

  // Object paths start at the game folder, not at the rule's folder: a rule for "mods" lists
  // "mods/a.jar".
  std::optional<fs::path> object_target(const ContentRule& rule, const Object& object) const {
    auto target = contained_target(game_dir_, object.path);
    if (!target) warn_left_out(rule, object.path);
    return target;
  }

  // Plans the deletion of every regular file below `folder` that no rule so far accounts for.
  // A folder reached through a link is not entered: its files may lie anywhere.
  void sweep(const fs::path& folder) {
    if (link_on_path(game_dir_, folder) != LinkOnPath::None) return;
    std::error_code code;
    if (!fs::is_directory(utils::platform::link_status(folder, code)) || code) return;
    auto files = utils::list_files_recursive(folder);
    // A failed listing only costs the clean-up of extra files; the rest of the plan is kept.
    if (!files) {
      log::warn(kModSyncLogTarget, "Failed to list {} for extra files: {}",
                utils::platform::display_path(folder), files.error().message());
      return;
    }
    for (fs::path& file : *files) {
      if (!expected_.contains(PathKey(file))) plan_.deletes.push_back(std::move(file));
    }
  }

  const SyncRequest& request_;
  fs::path game_dir_;
  std::map<RuleKey, std::uint32_t> previous_;
  PathSet expected_;
  SyncPlan plan_;
};

}  // namespace

// Works on the text alone, to give equal keys to different spellings: "./mods\a/../b" and
// "/mods/b" both become "mods/b". A ".." with no name before it is kept, so "../x" stays distinct
// from "x".
std::string normalize_rule_path(std::string_view path) {
  std::vector<std::string_view> parts;
  for_each_part(path, [&](std::string_view part) {
    if (part == ".") return;
    if (part == ".." && !parts.empty() && parts.back() != "..") {
      parts.pop_back();
      return;
    }
    parts.push_back(part);
  });
  std::string normalized;
  for (std::string_view part : parts) {
    if (!normalized.empty()) normalized.push_back('/');
    normalized.append(part);
  }
  return normalized;
}

std::expected<SyncPlan, InstanceMetadataError> sync_content_rules(
    std::span<const ContentRule> rules, const SyncRequest& request) {
  RuleStage stage(request.previous_content_rules, request);
  for (const ContentRule& rule : rules) {
    if (auto applied = stage.apply(rule); !applied)
      return std::unexpected(std::move(applied.error()));
  }
  return std::move(stage).take();
}

}  // namespace tarvin::instance
