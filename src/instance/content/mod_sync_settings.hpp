#pragma once

// How an instance's mods folder is brought in line with its mod list (`ModSyncSettings`), the
// optional mod sets the user may switch on or off, and how strictly the game's version files,
// libraries and assets are checked (`SyncPolicy`). Catalog entries carry the optional sets too.

#include <cstdint>
#include <string>
#include <vector>

#include "instance/localized_string.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::instance {

enum class ModSyncMode : std::uint8_t { Delta, Mirror, MirrorFast };

// on_update: a launch sync skips the checks; always: every sync checks size, then SHA-1;
// always_fast: a launch sync checks sizes only.
enum class SyncPolicy : std::uint8_t { OnUpdate, Always, AlwaysFast };

struct OptionalModSet {
  std::string id;  // the user's choice is stored under it
  LocalizedString display_name;
  bool enabled_by_default = false;
  std::vector<std::string> mod_ids;

  friend bool operator==(const OptionalModSet&, const OptionalModSet&) = default;
};

// A mod id stands in at most one of `required`, `blocked` and the optional sets; instance
// generation refuses settings that break this, reading does not.
struct ModSyncSettings {
  ModSyncMode mode = ModSyncMode::Delta;
  std::vector<std::string> required;
  std::vector<std::string> blocked;
  std::vector<OptionalModSet> optional_sets;

  friend bool operator==(const ModSyncSettings&, const ModSyncSettings&) = default;
};

// "delta", "mirror", "mirror_fast" (or {"mirror": null}); any other text is an unknown variant.
const utils::json::Enum<ModSyncMode>& json_codec(utils::json::For<ModSyncMode>);
// "on_update", "always", "always_fast" (or {"always": null}).
const utils::json::Enum<SyncPolicy>& json_codec(utils::json::For<SyncPolicy>);
// "id", "display_name" and "mod_ids" required, "enabled_by_default" false when absent; or the array
// of exactly four values. Every key is written.
const utils::json::Record<OptionalModSet>& json_codec(utils::json::For<OptionalModSet>);
// "mode" required, the three lists empty when absent (null is refused); or the array of one to four
// values. Every key is written, empty lists as [].
const utils::json::Record<ModSyncSettings>& json_codec(utils::json::For<ModSyncSettings>);

}  // namespace tarvin::instance
