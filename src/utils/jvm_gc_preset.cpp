/*
 * Ties each garbage-collector preset to its stored name through one table, whose order has to
 * match the enum's numeric values.
 */
#include "utils/jvm_gc_preset.hpp"

#include "utils/json/json.hpp"

namespace tarvin::utils {

std::string_view jvm_gc_preset_name(JvmGcPreset preset) noexcept {
  return json_codec(json::For<JvmGcPreset>{}).name(preset);
}

const json::Enum<JvmGcPreset>& json_codec(json::For<JvmGcPreset>) {
  static const json::Enum<JvmGcPreset> names{"default", "zgc", "g1gc", "none"};
  return names;
}

}  // namespace tarvin::utils
