#pragma once

// YAML documents as the free-form JSON values of config patching, both ways.

#include <expected>
#include <string>
#include <string_view>

#include "utils/json/free_value.hpp"
#include "utils/json/json.hpp"

namespace tarvin::backend::detail {

// One document; a missing or empty one (nothing but comments and markers) is an empty mapping,
// as configs often appear only after the game first ran. Plain scalars are typed: null ("",
// "~", null), booleans (true, false in three casings), integers without leading zeros, floats,
// .inf and .nan; every other scalar, and every quoted or tagged one, is a string. Mapping keys
// are the scalars' texts; mappings and sequences as keys are refused, as are several documents,
// nesting beyond 127 levels and more than a million values once aliases are expanded.
std::expected<utils::json::FreeValue, std::string> read_yaml_values(std::string_view text);

// Block style; a string that would read back as another type is quoted. Ends with a line break.
std::expected<std::string, std::string> write_yaml_values(const utils::json::FreeValue& value);

}  // namespace tarvin::backend::detail
