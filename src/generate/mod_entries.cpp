#include "generate/mod_entries.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarvin::generate {
namespace {

bool os_lists_meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return true;
  return std::any_of(a.begin(), a.end(), [&b](const std::string& os) {
    return std::find(b.begin(), b.end(), os) != b.end();
  });
}

}  // namespace

void sort_mod_entries(std::vector<instance::ModEntry>& entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const instance::ModEntry& a, const instance::ModEntry& b) { return a.mod_id < b.mod_id; });
}

std::expected<void, GenerateError> check_duplicate_mod_ids(
    const std::vector<instance::ModEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].mod_id != entries[j].mod_id) continue;
      if (os_lists_meet(entries[i].os, entries[j].os)) {
        return std::unexpected(GenerateError::DuplicateModId{entries[i].mod_id});
      }
    }
  }
  return {};
}

std::expected<void, GenerateError> check_mod_sync_policy(
    const instance::ModSyncSettings& mod_sync, const std::vector<instance::ModEntry>& entries) {
  std::unordered_set<std::string_view> pack;
  for (const instance::ModEntry& entry : entries) pack.insert(entry.mod_id);
  std::unordered_set<std::string_view> seen;

  for (const std::string& id : mod_sync.blocked) {
    if (pack.contains(id)) return std::unexpected(GenerateError::BlockedModInPack{id});
    if (!seen.insert(id).second)
      return std::unexpected(GenerateError::ConflictingModSyncPolicy{id});
  }
  auto claim = [&](const std::string& id) -> std::expected<void, GenerateError> {
    if (!pack.contains(id)) return std::unexpected(GenerateError::OverrideModNotInPack{id});
    if (!seen.insert(id).second)
      return std::unexpected(GenerateError::ConflictingModSyncPolicy{id});
    return {};
  };
  for (const std::string& id : mod_sync.required) {
    if (auto claimed = claim(id); !claimed) return claimed;
  }
  std::unordered_set<std::string_view> set_ids;
  for (const instance::OptionalModSet& set : mod_sync.optional_sets) {
    if (!set_ids.insert(set.id).second) {
      return std::unexpected(GenerateError::DuplicateOptionalSet{set.id});
    }
    for (const std::string& id : set.mod_ids) {
      if (auto claimed = claim(id); !claimed) return claimed;
    }
  }
  return {};
}

}  // namespace tarvin::generate
