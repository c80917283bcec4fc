/*
 * Ties the mod sync settings types to their JSON forms, one codec per type. Each codec is a
 * function-local static, built on the first call and handed out by reference after that.
 */
#include "instance/content/mod_sync_settings.hpp"

#include "utils/json/json.hpp"

namespace tarvin::instance {

namespace json = utils::json;

const json::Enum<ModSyncMode>& json_codec(json::For<ModSyncMode>) {
  // The texts name no enumerator, so they pair with ModSyncMode by position: reordering either
  // list alone would change what stored settings mean.
  static const json::Enum<ModSyncMode> names{"delta", "mirror", "mirror_fast"};
  return names;
}

const json::Enum<SyncPolicy>& json_codec(json::For<SyncPolicy>) {
  static const json::Enum<SyncPolicy> names{"on_update", "always", "always_fast"};
  return names;
}

const json::Record<OptionalModSet>& json_codec(json::For<OptionalModSet>) {
  static const auto record = json::record<OptionalModSet>(
      "OptionalModSet", json::field("id", &OptionalModSet::id),
      json::field("display_name", &OptionalModSet::display_name),
      json::field("enabled_by_default", &OptionalModSet::enabled_by_default).or_default(),
      json::field("mod_ids", &OptionalModSet::mod_ids));
  return record;
}

const json::Record<ModSyncSettings>& json_codec(json::For<ModSyncSettings>) {
  // Only `mode` lacks or_default(), so an object without it is refused.
  static const auto record = json::record<ModSyncSettings>(
      "ModSyncSettings", json::field("mode", &ModSyncSettings::mode),
      json::field("required", &ModSyncSettings::required).or_default(),
      json::field("blocked", &ModSyncSettings::blocked).or_default(),
      json::field("optional_sets", &ModSyncSettings::optional_sets).or_default());
  return record;
}

}  // namespace tarvin::instance
