#pragma once

// The rules every mod list of a new instance passes, wherever its entries came from: one order,
// no mod id twice for one operating system, and a mod sync policy that fits the mods.

#include <expected>
#include <vector>

#include "generate/generate_error.hpp"
#include "instance/content/content.hpp"
#include "instance/content/mod_sync_settings.hpp"

namespace tarvin::generate {

// Ascending by mod id in byte order; entries of one mod id keep their order.
void sort_mod_entries(std::vector<instance::ModEntry>& entries);

// DuplicateModId for the first pair (in list order) of entries with one mod id whose OS lists
// meet: either list empty (every OS), or an OS name in both.
std::expected<void, GenerateError> check_duplicate_mod_ids(
    const std::vector<instance::ModEntry>& entries);

// The policy against the pack's mod ids, with one set of ids seen across the passes: `blocked`
// ids must not be in the pack (BlockedModInPack); `required` ids and the ids of each optional set
// must be (OverrideModNotInPack); no id may be named twice (ConflictingModSyncPolicy); no set id
// twice (DuplicateOptionalSet).
std::expected<void, GenerateError> check_mod_sync_policy(
    const instance::ModSyncSettings& mod_sync, const std::vector<instance::ModEntry>& entries);

}  // namespace tarvin::generate
