#pragma once

// The input and the result of a content synchronisation of one instance. The plan is what the
// install step carries out: check (and download) the files, patch the configuration files,
// delete, link the optional mods, and report the mod changes. Every list is filled by appending;
// a stage's own plan is merged into the run's by appending each of its lists to the list of the
// same name.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "instance/content/content.hpp"
#include "instance/content/content_rules.hpp"
#include "instance/instance_dir.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/paths.hpp"

namespace tarvin::instance {

// What the install step hands to the synchronisation, borrowed for the whole run.
struct SyncRequest {
  // The data directory and instances/<folder>: the game folder "minecraft" and the optional mod
  // store "optional_mods" lie inside it.
  InstanceDir instance;
  // Of the metadata installed before this run; empty when there was none.
  std::vector<ModEntry> previous_mod_entries{};
  std::vector<ContentRule> previous_content_rules{};
  std::unordered_map<std::string, bool> optional_set_choices{};  // set id -> switched on
  bool launch = false;  // the sync before starting the game
  bool force = false;   // the user asked for a forced sync

  const std::filesystem::path& data_dir() const noexcept { return instance.root; }
};

// One configuration file to patch with the options of a content rule.
struct ConfigTask {
  std::filesystem::path target;
  ConfigType config_type = ConfigType::Json;
  std::vector<ConfigOption> options;

  friend bool operator==(const ConfigTask&, const ConfigTask&) = default;
};

// A jar of the optional mod store put into the game folder's mods (a hard link, else a copy).
struct OptionalModLink {
  std::filesystem::path source;  // in the optional mod store
  std::filesystem::path target;  // in the game folder

  friend bool operator==(const OptionalModLink&, const OptionalModLink&) = default;
};

// The stored integer is what the install step tells apart: 1 restored, anything else removed.
enum class ModNoticeKind : std::uint8_t { Removed = 0, Restored = 1 };

// A mod change the user is told about.
struct ModNotice {
  ModNoticeKind kind = ModNoticeKind::Removed;
  std::string mod_id;
  std::filesystem::path path;

  friend bool operator==(const ModNotice&, const ModNotice&) = default;
};

struct SyncPlan {
  std::vector<utils::CheckTask> check_tasks;
  std::vector<ConfigTask> config_tasks;
  std::vector<std::filesystem::path> deletes;
  std::vector<OptionalModLink> optional_links;
  std::vector<ModNotice> notices;

  friend bool operator==(const SyncPlan&, const SyncPlan&) = default;
};

// Appends each list of `stage` to the same list of `plan`, in order.
void merge_sync_plan(SyncPlan& plan, SyncPlan stage);

}  // namespace tarvin::instance
