#pragma once

// The mods folder planner: what has to happen to an instance's mods folder and its optional mod
// store so that they match its mod entries and mod sync settings. It is pure computation over
// what the mods stage listed and read; nothing on disk or on the network is looked at.
//
//   ModSyncPlanner planner = make_mod_sync_planner(metadata.mod_entries, metadata.mod_sync,
//                                                  request, TargetPlatform::host());
//   planner.local_mods = std::move(jars_by_mod_id);
//   auto plan = plan_mod_sync(std::move(planner));
//
// A mod entry's jar goes to its target path, the game folder joined with its object path; an
// optional mod's jar is kept in the optional mod store under its file name, whether its set is
// switched on or not, and linked to its target path while it is on. The modes:
//   delta        the user's own jars stay; only mods new or changed since the previous install
//                are checked (and required mods the user deleted); a launch sync plans nothing;
//   mirror       the mods folder holds the pack's mods and nothing else, each checked by size and
//                SHA-1; jars no one asked for are deleted;
//   mirror_fast  the same, checked by size alone.
// A forced sync plans as mirror does in every mode, also deletes the folder's non-jar entries,
// and tells the user nothing. The user is told of removed mods only when they were not part of
// the previous install, and of restored ones only for pack mods the previous install had.

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "instance/content/content.hpp"
#include "instance/content/mod_sync_error.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/content/sync_plan.hpp"
#include "utils/platform/target_platform.hpp"

namespace tarvin::instance {

// The planner fills the check tasks, deletes, optional links and notices; never config tasks.
using ModSyncPlan = SyncPlan;

// The jars of the mods folder by the mod id read from each; jars without an id are in no list.
using LocalMods = std::unordered_map<std::string, std::vector<std::filesystem::path>>;

// Everything one plan is made from. The tables borrow from `settings` and `request`, which must
// outlive the planner.
struct ModSyncPlanner {
  std::vector<ModEntry> entries;  // for the platform, in metadata order
  const ModSyncSettings& settings;
  const SyncRequest& request;
  LocalMods local_mods{};
  std::vector<std::filesystem::path> other_mod_files{};       // the mods folder's non-jar entries
  std::vector<std::filesystem::path> optional_store_files{};  // every entry of the store
  // The request's previous entries for the platform; a later entry of an id replaces an earlier.
  std::unordered_map<std::string_view, const ModEntry*> previous{};
  std::unordered_set<std::string_view> required{};
  std::unordered_set<std::string_view> blocked{};
  // Each id listed by an optional set to the first set listing it.
  std::unordered_map<std::string_view, const OptionalModSet*> optional_of{};
};

// A planner with the entries of `mod_entries` that the platform passes, the four tables, and
// empty listings for the caller to fill.
ModSyncPlanner make_mod_sync_planner(std::span<const ModEntry> mod_entries,
                                     const ModSyncSettings& settings, const SyncRequest& request,
                                     const utils::platform::TargetPlatform& platform);

// Whether the plan is empty whatever the folders hold: a delta launch sync that is not forced.
bool mod_sync_plans_nothing(const ModSyncSettings& settings, const SyncRequest& request) noexcept;

// Whether an object path has a ".." part, or a part holding "\", ":" or a NUL: once joined, it
// could lead out of its folder or name a root or drive.
bool mod_path_leaves_folder(std::string_view object_path);

// Why the planner leaves an entry out, or nothing when it takes part: "it leads outside the game
// folder" (mod_path_leaves_folder), or "it names no file" for a path whose target would be a
// folder itself ("", "/", ".", "mods/."), whose task or link would put the jar in that folder's
// place. An optional entry without any file name is not left out: it fails the plan.
std::optional<std::string_view> mod_entry_left_out_because(const ModSyncPlanner& planner,
                                                           const ModEntry& entry);

// Entries left out (mod_entry_left_out_because) take no part: no task, link or delete comes from
// them. Fails with OptionalModMissingFilename (the entry's mod id) for an optional entry whose
// object path names no file (empty, or only "/" and "." parts); nothing of the plan is kept then.
std::expected<ModSyncPlan, ModSyncError> plan_mod_sync(ModSyncPlanner planner);

}  // namespace tarvin::instance
