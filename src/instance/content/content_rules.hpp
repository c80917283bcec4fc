#pragma once

// Content rules: instructions of an instance's metadata that act on one path inside its game
// folder "minecraft": place a file, patch a configuration file, bring a directory in line with a
// list of files, or delete what is there.
//
// A rule is one JSON object: "path", "apply_on", "version", and beside them "type" with the
// members of the kind it names ("file", "config_options", "directory", "delete", or the kind's
// ordinal 0 to 3), in any order. Members of other kinds are skipped.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "instance/content/content.hpp"
#include "utils/files/checked_path.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::instance {

// In which synchronisations a rule is applied: `Update` in installs, updates and re-syncs only;
// `Always` in the sync before each launch too.
enum class ApplyOn : std::uint8_t { Update, Always };

// The syntax of a configuration file.
enum class ConfigType : std::uint8_t { Json, Yaml, Toml, Properties };

// One level of a key path: a member name, or an array index.
struct EitherUntagged : std::variant<std::string, std::uint64_t> {
  using variant::variant;
};

// One setting of a configuration rule: the key path from the top and the JSON value set there.
struct ConfigOption {
  std::vector<EitherUntagged> key;
  utils::json::FreeValue value;  // null included; object members in the order read

  friend bool operator==(const ConfigOption&, const ConfigOption&) = default;
};

// Places `object` at the rule's path; without `overwrite` an existing file is left alone.
struct FileRule {
  std::optional<Object> object;
  bool overwrite = true;

  friend bool operator==(const FileRule&, const FileRule&) = default;
};

struct ConfigRule {
  ConfigType config_type = ConfigType::Json;
  std::vector<ConfigOption> options;

  friend bool operator==(const ConfigRule&, const ConfigRule&) = default;
};

// The directory holds `objects` (paths relative to the game folder, like the rule's).
struct DirectoryRule {
  std::vector<Object> objects;
  bool delete_extra = true;         // remove files that are not among the objects
  bool skip_if_dir_exists = false;  // leave a directory holding ".download_complete" alone
  bool overwrite = true;

  friend bool operator==(const DirectoryRule&, const DirectoryRule&) = default;
};

struct DeleteRule {
  friend bool operator==(const DeleteRule&, const DeleteRule&) = default;
};

// Ordinals 0 to 3, in this order.
struct ContentRuleKind : std::variant<FileRule, ConfigRule, DirectoryRule, DeleteRule> {
  using variant::variant;
};

struct ContentRule {
  std::string path;  // "/"-separated, relative to the game folder; checked when applied
  ApplyOn apply_on = ApplyOn::Update;
  std::optional<std::uint32_t> version;  // the rule's revision
  ContentRuleKind kind;

  friend bool operator==(const ContentRule&, const ContentRule&) = default;
};

const utils::json::Enum<ApplyOn>& json_codec(utils::json::For<ApplyOn>);
const utils::json::Enum<ConfigType>& json_codec(utils::json::For<ConfigType>);
// A text or an unsigned 64-bit integer.
const utils::json::Untagged<EitherUntagged>& json_codec(utils::json::For<EitherUntagged>);
// {"key", "value"}, both required, or the array of exactly those two. "key" reads as an array of
// texts and integers or as one text; it is written as one text when it is exactly one text.
const utils::json::Record<ConfigOption>& json_codec(utils::json::For<ConfigOption>);
const utils::json::Record<FileRule>& json_codec(utils::json::For<FileRule>);
const utils::json::Record<ConfigRule>& json_codec(utils::json::For<ConfigRule>);
const utils::json::Record<DirectoryRule>& json_codec(utils::json::For<DirectoryRule>);
const utils::json::Tagged<ContentRuleKind>& json_codec(utils::json::For<ContentRuleKind>);
// Written as "path", "apply_on", "version" (only when set), "type", then the kind's members.
const utils::json::Record<ContentRule>& json_codec(utils::json::For<ContentRule>);

// The target of a delete rule below `game_dir`: plain names only, at least one, no "." or "..".
std::expected<std::filesystem::path, utils::UnsafePathError> delete_rule_target(
    const std::filesystem::path& game_dir, std::string_view path);

}  // namespace tarvin::instance
