#pragma once

// The config stage of an install: each config task patches one file inside the game folder,
// setting its options in order. JSON and YAML files go through one tree of ordered JSON values
// (key order kept, layout not); TOML files are edited in place keeping their layout
// (toml_patch.hpp); properties files are edited line by line.
//
//   if (auto done = apply_config_tasks(plan.config_tasks); !done) return done.error();

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backend/install/config_patch_error.hpp"
#include "instance/content/content_rules.hpp"
#include "instance/content/sync_plan.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::backend {

// "Json", "Yaml", "Toml", "Properties", as messages name the formats.
std::string_view config_type_name(instance::ConfigType type) noexcept;

// A ConfigStructure message prefixed with the format, " config ", the path and ": "; any other
// error unchanged.
ConfigPatchError with_config_context(ConfigPatchError error, instance::ConfigType type,
                                     const std::filesystem::path& path);

// Reads the file (a missing one starts from the format's empty document: "{}", "---\n", or the
// empty text), sets the options, and replaces the file with the new text in one atomic step.
// The parent folder must exist. Errors come out through with_config_context.
std::expected<void, ConfigPatchError> apply_config_task(
    const std::filesystem::path& path, instance::ConfigType type,
    std::span<const instance::ConfigOption> options);

// The config tasks of a content synchronisation plan, in order; stops at the first error.
// Files of earlier tasks stay as written.
std::expected<void, ConfigPatchError> apply_config_tasks(
    std::span<const instance::ConfigTask> tasks);

// The new text of each format (the branches of apply_config_task, without the context).
std::expected<std::string, ConfigPatchError> patch_json_text(
    std::string_view text, std::span<const instance::ConfigOption> options);
std::expected<std::string, ConfigPatchError> patch_yaml_text(
    std::string_view text, std::span<const instance::ConfigOption> options);
std::expected<std::string, ConfigPatchError> patch_properties_text(
    std::string_view text, std::span<const instance::ConfigOption> options);

// Walks `path` from `root` and stores a copy of `value` there: a missing key is added (after the
// others) holding null, an index equal to an array's length appends null; a segment that meets
// the wrong kind fails with "expected object" or "expected array", an index beyond the length
// with "cannot access index". An empty path replaces the whole document.
std::expected<void, std::string> set_json_value(utils::json::FreeValue& root, KeyPath path,
                                                const utils::json::FreeValue& value);

// A properties line's key and separator: leading white space skipped, comment lines ("#", "!")
// and lines without "=" or ":" not recognised; the key is what stands before the first of them,
// trailing white space removed.
struct PropertiesLine {
  std::string_view key;
  char separator = '=';
};
std::optional<PropertiesLine> parse_properties_line(std::string_view line);

}  // namespace tarvin::backend
