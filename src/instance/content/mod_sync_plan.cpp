/*
 * Decides which mod files to check, delete and link, and which notices to give, from the pack's
 * entries, the previously installed entries and listings of the folders. make_mod_sync_planner
 * filters the entries by platform and builds the lookups; plan_mod_sync then hands the finished
 * input to a Planner for a single run. That run makes either a full plan, which compares whole
 * folders, or a delta plan, which compares old entries with new ones, and then sweeps the optional
 * store. The steps share one ModSyncPlan, and nothing on disk is changed here.
 */
#include "instance/content/mod_sync_plan.hpp"

#include <optional>
#include <utility>

#include "instance/content/path_key.hpp"
#include "instance/version/platform_selection.hpp"
#include "utils/files/paths.hpp"
#include "utils/text/text.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using utils::RelativePath;

// A part that could climb out of its folder or name a root or drive once joined.
bool is_unsafe_part(std::string_view part) {
  // The length 3 is needed: without it the view would end at the NUL and not search for it. A back
  // slash has to be caught here because paths are split at "/" only, so "a\..\b" arrives as one
  // part.
  return part == ".." || part.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos;
}

// The last part that is neither empty nor ".".
std::optional<std::string_view> file_name_of(const std::string& object_path) {
  // "mods/a.jar/." gives "a.jar", while "./" gives nothing. The result points into object_path and
  // must not outlive it.
  std::optional<std::string_view> name;
  for (std::string_view part : utils::split(object_path, '/')) {
    if (!part.empty() && part != ".") name = part;
  }
  return name;
}

// Holds the state of one run. targets_[i] belongs to in_.entries[i], so the entries must not
// change once the constructor is done.
class Planner {
 public:
  explicit Planner(ModSyncPlanner input)
      : in_(std::move(input)),
        game_dir_(in_.request.instance.minecraft_dir()),
        store_dir_(in_.request.instance.optional_mods_dir()) {
    // Entries are dropped before the targets are computed; the other way round the two lists would
    // no longer line up. It also keeps paths that leave the game folder from being joined to it.
    std::erase_if(in_.entries, [this](const ModEntry& entry) {
      return mod_entry_left_out_because(in_, entry).has_value();
    });
    targets_.reserve(in_.entries.size());
    for (const ModEntry& entry : in_.entries) {
      targets_.push_back(utils::join_relative_path(RelativePath(entry.object.path), game_dir_));
    }
  }

  // Callable on a temporary only, since it moves the plan out and leaves the object spent.
  std::expected<ModSyncPlan, ModSyncError> run() && {
    if (mod_sync_plans_nothing(in_.settings, in_.request)) return ModSyncPlan{};
    // A forced sync takes the full plan even in Delta mode, so delta_plan never runs with force
    // set.
    const bool full = force() || in_.settings.mode != ModSyncMode::Delta;
    auto planned = full ? full_plan() : delta_plan();
    if (!planned) return std::unexpected(std::move(planned.error()));
    if (auto swept = store_sweep(); !swept) return std::unexpected(std::move(swept.error()));
    return std::move(plan_);
  }

 private:
  using Step = std::expected<void, ModSyncError>;

  bool force() const noexcept { return in_.request.force; }
  bool is_blocked(std::string_view id) const { return in_.blocked.contains(id); }
  bool is_optional(std::string_view id) const { return in_.optional_of.contains(id); }
  bool is_local(const std::string& id) const { return in_.local_mods.contains(id); }
  bool was_installed(std::string_view id) const { return in_.previous.contains(id); }

  // Compares the digest only: a new address or path with the same SHA-1 counts as unchanged. An id
  // that was not installed before counts as changed.
  bool unchanged_since_previous(const ModEntry& entry) const {
    auto found = in_.previous.find(entry.mod_id);
    return found != in_.previous.end() && found->second->object.sha1 == entry.object.sha1;
  }

  // The user's choice for the set wins over the set's default, in both directions. An id in no set
  // is not enabled.
  bool is_optional_set_enabled(std::string_view id) const {
    auto found = in_.optional_of.find(id);
    if (found == in_.optional_of.end()) return false;
    const OptionalModSet& set = *found->second;
    auto choice = in_.request.optional_set_choices.find(set.id);
    return choice != in_.request.optional_set_choices.end() ? choice->second
                                                            : set.enabled_by_default;
  }

  // The store is flat: "mods/x/a.jar" is kept there as "a.jar".
  std::expected<fs::path, ModSyncError> optional_store_path(const ModEntry& entry) const {
    std::optional<std::string_view> name = file_name_of(entry.object.path);
    if (!name) return std::unexpected(ModSyncError::OptionalModMissingFilename{entry.mod_id});
    return utils::join_relative_path(RelativePath(std::string(*name)), store_dir_);
  }

  // In MirrorFast mode the task carries no digest and the file is checked by size alone.
  void add_check_task(const ModEntry& entry, const fs::path& target) {
    std::optional<std::string> sha1;
    if (in_.settings.mode != ModSyncMode::MirrorFast) sha1 = entry.object.sha1;
    plan_.check_tasks.push_back(utils::CheckTask{
        .size = entry.object.size, .url = entry.object.url, .path = target, .sha1 = sha1});
  }

  // Several steps may ask for the same path, so deleted_ lets it into the plan once.
  void add_delete(const fs::path& path) {
    if (deleted_.insert(PathKey(path)).second) plan_.deletes.push_back(path);
  }

  void notice(ModNoticeKind kind, std::string_view id, const fs::path& path) {
    plan_.notices.push_back(ModNotice{.kind = kind, .mod_id = std::string(id), .path = path});
  }

  void remove_local_mod(const std::string& id, bool notify) {
    auto found = in_.local_mods.find(id);
    if (found == in_.local_mods.end()) return;
    for (const fs::path& path : found->second) {
      add_delete(path);
      if (notify) notice(ModNoticeKind::Removed, id, path);
    }
  }

  // The copy at the target stays, to be dealt with by its check task or link. With copies a-1.jar
  // and a-2.jar and the target a-2.jar, only a-1.jar is deleted.
  void remove_other_copies(const std::string& id, const fs::path& keep) {
    auto found = in_.local_mods.find(id);
    if (found == in_.local_mods.end()) return;
    const PathKey kept(keep);
    for (const fs::path& path : found->second) {
      if (PathKey(path) != kept) add_delete(path);
    }
  }

  void replace_local_copies(const ModEntry& entry, const fs::path& target) {
    remove_other_copies(entry.mod_id, target);
    add_check_task(entry, target);
  }

  // The store copy is checked even while the set is disabled; only the link into the game folder
  // depends on the choice. The full plan passes remove_if_disabled as false because its own pass
  // over the local mods deletes what is not expected; the delta plan has no such pass and needs it
  // done here.
  Step handle_optional_entry(const ModEntry& entry, const fs::path& target, bool always_check,
                             bool remove_if_disabled) {
    auto stored = optional_store_path(entry);
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (always_check || !unchanged_since_previous(entry)) add_check_task(entry, *stored);
    if (is_optional_set_enabled(entry.mod_id)) {
      remove_other_copies(entry.mod_id, target);
      plan_.optional_links.push_back(OptionalModLink{.source = *stored, .target = target});
    } else if (remove_if_disabled) {
      remove_local_mod(entry.mod_id, !force() && !was_installed(entry.mod_id));
    }
    return {};
  }

  // Collects the paths that may stay and the ids that belong, then deletes every local mod file at
  // another path. Blocked and disabled mods enter neither set, so their files go as well.
  Step full_plan() {
    PathSet expected;
    std::unordered_set<std::string_view> seen;
    for (std::size_t i = 0; i < in_.entries.size(); ++i) {
      const ModEntry& entry = in_.entries[i];
      const fs::path& target = targets_[i];
      const std::string& id = entry.mod_id;
      if (is_blocked(id)) continue;
      if (is_optional(id)) {
        if (is_optional_set_enabled(id)) {
          expected.insert(PathKey(target));
          seen.insert(id);
        }
        if (auto handled = handle_optional_entry(entry, target, true, false); !handled) {
          return handled;
        }
        continue;
      }
      expected.insert(PathKey(target));
      seen.insert(id);
      // The mod was installed before and has no local copy now, so its file was removed in between
      // and is about to come back.
      if (!force() && was_installed(id) && !is_local(id)) {
        notice(ModNoticeKind::Restored, id, target);
      }
      add_check_task(entry, target);
    }
    for (const auto& [id, paths] : in_.local_mods) {
      // A mod the user added is deleted with a notice. One that the previous entries held, or an
      // old copy of a mod that stays, goes silently.
      const bool notify = !seen.contains(id) && !force() && !was_installed(id);
      for (const fs::path& path : paths) {
        if (expected.contains(PathKey(path))) continue;
        add_delete(path);
        if (notify) notice(ModNoticeKind::Removed, id, path);
      }
    }
    // Files listed apart from the local mods are left in place unless the sync is forced.
    if (force()) {
      for (const fs::path& path : in_.other_mod_files) add_delete(path);
    }
    return {};
  }

  // Touches only what differs between the previous and the current entries. A mod the user added
  // stays, as long as its id is not in the pack, blocked or optional.
  Step delta_plan() {
    std::unordered_set<std::string_view> entry_ids;
    for (const ModEntry& entry : in_.entries) entry_ids.insert(entry.mod_id);

    for (std::size_t i = 0; i < in_.entries.size(); ++i) {
      const ModEntry& entry = in_.entries[i];
      const fs::path& target = targets_[i];
      const std::string& id = entry.mod_id;
      if (is_blocked(id)) {
        remove_local_mod(id, !was_installed(id));
      } else if (is_optional(id)) {
        if (auto handled = handle_optional_entry(entry, target, false, true); !handled) {
          return handled;
        }
      } else {
        delta_pack_entry(entry, target);
      }
    }
    // The pack itself dropped these mods, so their files go without a notice.
    for (const auto& [id, previous] : in_.previous) {
      if (!entry_ids.contains(id)) remove_local_mod(previous->mod_id, false);
    }
    // A blocked id that is also an entry was handled above: its deletes collapse into one, its
    // notices stand twice, once for each step that removed it.
    for (const auto& [id, paths] : in_.local_mods) {
      // An optional id can lack an entry, for instance when the entry's platform list rules it
      // out. The loop over the entries never reaches such an id.
      if (is_blocked(id) || (is_optional(id) && !entry_ids.contains(id))) {
        remove_local_mod(id, !was_installed(id));
      }
    }
    return {};
  }

  // A new mod is checked. A changed one is replaced if a copy is present or the pack requires it;
  // otherwise the user's deletion stands and nothing is planned.
  void delta_pack_entry(const ModEntry& entry, const fs::path& target) {
    const std::string& id = entry.mod_id;
    const bool present = is_local(id);
    const bool required = in_.required.contains(id);
    if (!was_installed(id)) {
      add_check_task(entry, target);
    } else if (unchanged_since_previous(entry)) {
      // An unchanged mod the user deleted stays deleted, unless the pack requires it.
      if (!present && required) {
        notice(ModNoticeKind::Restored, id, target);
        add_check_task(entry, target);
      }
    } else if (present) {
      // The new version may have another file name, so the old copies have to go or both would be
      // loaded side by side.
      replace_local_copies(entry, target);
    } else if (required) {
      // No local copy exists in this case, so this comes down to the check task.
      replace_local_copies(entry, target);
      notice(ModNoticeKind::Restored, id, target);
    }
  }

  // Every optional entry's jar has its place in the store, blocked ones too; nothing else stays.
  Step store_sweep() {
    // The paths to keep are gathered from all entries before the first delete. Without any
    // optional entry the whole store is emptied.
    PathSet kept;
    for (const ModEntry& entry : in_.entries) {
      if (!is_optional(entry.mod_id)) continue;
      auto stored = optional_store_path(entry);
      if (!stored) return std::unexpected(std::move(stored.error()));
      kept.insert(PathKey(*stored));
    }
    for (const fs::path& path : in_.optional_store_files) {
      if (!kept.contains(PathKey(path))) add_delete(path);
    }
    return {};
  }

  // Must stay the first member: members are initialised in order of declaration, and the two
  // folders below are read from it.
  ModSyncPlanner in_;
  fs::path game_dir_;
  fs::path store_dir_;
  std::vector<fs::path> targets_;  // of each entry
  PathSet deleted_;
  ModSyncPlan plan_;
};

}  // namespace

// Any ".." is refused, even in "mods/../mods/a.jar", which would end up inside the folder again.
bool mod_path_leaves_folder(std::string_view object_path) {
  for (std::string_view part : utils::split(object_path, '/')) {
    if (is_unsafe_part(part)) return true;
  }
  return false;
}

// Gives the reason for leaving an entry out, or nothing if it takes part. "mods/a.jar/" passes,
// since empty parts are ignored; "mods/." names no file.
std::optional<std::string_view> mod_entry_left_out_because(const ModSyncPlanner& planner,
                                                           const ModEntry& entry) {
  const std::string& path = entry.object.path;
  if (mod_path_leaves_folder(path)) return "it leads outside the game folder";
  std::string_view last;
  for (std::string_view part : utils::split(path, '/')) {
    if (!part.empty()) last = part;
  }
  if (!last.empty() && last != ".") return std::nullopt;
  // An optional entry without any name, such as "./", is let through here, so that
  // optional_store_path can report it as an error with its mod id instead of it vanishing
  // silently.
  if (planner.optional_of.contains(entry.mod_id) && !file_name_of(path)) return std::nullopt;
  return "it names no file";
}

// Fills the entries and the lookups but not the folder listings, which have to be set before
// planning. The lookups keep pointers into the settings and the request passed in, so both must
// outlive the planner.
ModSyncPlanner make_mod_sync_planner(std::span<const ModEntry> mod_entries,
                                     const ModSyncSettings& settings, const SyncRequest& request,
                                     const utils::platform::TargetPlatform& platform) {
  ModSyncPlanner planner{.entries = {}, .settings = settings, .request = request};
  for (const ModEntry& entry : mod_entries) {
    if (os_list_allows(entry.os, platform)) planner.entries.push_back(entry);
  }
  for (const ModEntry& entry : request.previous_mod_entries) {
    // If an id occurs twice among the previous entries, the last one counts.
    if (os_list_allows(entry.os, platform)) planner.previous.insert_or_assign(entry.mod_id, &entry);
  }
  planner.required.insert(settings.required.begin(), settings.required.end());
  planner.blocked.insert(settings.blocked.begin(), settings.blocked.end());
  for (const OptionalModSet& set : settings.optional_sets) {
    // An id named by two sets belongs to the first, whose choice alone then decides.
    for (const std::string& id : set.mod_ids) planner.optional_of.try_emplace(id, &set);
  }
  return planner;
}

// Such a launch leaves the optional store unswept too, because run asks this before doing anything
// else.
bool mod_sync_plans_nothing(const ModSyncSettings& settings, const SyncRequest& request) noexcept {
  return settings.mode == ModSyncMode::Delta && request.launch && !request.force;
}

std::expected<ModSyncPlan, ModSyncError> plan_mod_sync(ModSyncPlanner planner) {
  return Planner(std::move(planner)).run();
}

}  // namespace tarvin::instance
