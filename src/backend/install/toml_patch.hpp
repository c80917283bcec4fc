#pragma once

// Config patching of TOML files: options are set in place with the formatting-keeping editor,
// so every part of the file that no option touches is written back exactly as read.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "backend/install/config_patch_error.hpp"
#include "backend/install/toml_edit.hpp"
#include "instance/content/content_rules.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::backend {

// The text with every option set in order (the empty text for a missing file). Fails with
// ParseTomlConfig when the text is not TOML, else with a ConfigStructure message; an empty key
// path is refused, as the document root must stay a table.
std::expected<std::string, ConfigPatchError> patch_toml_text(
    std::string_view text, std::span<const instance::ConfigOption> options);

// The TOML form of an option value: null and integers above 2^63 - 1 are refused with their
// message; objects become inline tables, strings stay strings.
std::expected<TomlValue, std::string> json_to_toml_value(const utils::json::FreeValue& value);

// The walks of an option's path; each fails with the text of a ConfigStructure message.
// From the document: missing keys become standard tables, an index needs an array value.
std::expected<void, std::string> set_toml_item(const TomlItem& item, KeyPath path, TomlValue value);
// Index `index` of an array: replaced below its length, appended at it, refused beyond.
std::expected<void, std::string> set_toml_array_element(const TomlItem& array, std::uint64_t index,
                                                        KeyPath rest, TomlValue value);
// Inside a value reached through an array: missing levels get the kind the next segment asks
// for (an array before an index, else an inline table). `path` is not empty.
std::expected<void, std::string> set_toml_value(const TomlItem& item, KeyPath path,
                                                TomlValue value);

}  // namespace tarvin::backend
