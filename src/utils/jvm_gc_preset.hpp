#pragma once

// The garbage-collector preset of a launch, chosen per instance.

#include <cstdint>
#include <string_view>

#include "utils/json/json_fwd.hpp"

namespace tarvin::utils {

// The numeric values are fixed across the program: the settings command, the interface and the
// stored names all use this order.
enum class JvmGcPreset : std::uint8_t { Default = 0, Zgc = 1, G1gc = 2, None = 3 };

// "default", "zgc", "g1gc", "none".
std::string_view jvm_gc_preset_name(JvmGcPreset preset) noexcept;

const json::Enum<JvmGcPreset>& json_codec(json::For<JvmGcPreset>);

}  // namespace tarvin::utils
