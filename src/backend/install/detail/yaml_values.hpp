#pragma once

// YAML documents as the free-form JSON values of config patching, both ways.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "instance/content/content_rules.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::backend::detail {

// What the tree of values loses of the source's spelling and a rewrite must keep: plain
// scalars that other YAML readers type differently from this one (yes, 0755 and 1e3 are texts
// and numbers here, a boolean, an octal number and a text in YAML 1.1), and plain keys of that
// kind. Laid out like the tree: `members` by position, shorter than its container when the rest
// keep nothing.
struct YamlSourceForm {
  std::optional<std::string> plain;  // the scalar as the source wrote it, unquoted
  bool plain_key = false;            // this member's key was written unquoted
  std::vector<YamlSourceForm> members;
};

struct YamlDocument {
  utils::json::FreeValue root;
  YamlSourceForm form;
};

// One document; a missing or empty one (nothing but comments and markers) is an empty mapping,
// as configs often appear only after the game first ran. Plain scalars are typed: null ("",
// "~", null), booleans (true, false in three casings), integers without leading zeros, floats,
// .inf and .nan; every other scalar, and every quoted or tagged one, is a string. Mapping keys
// are the scalars' texts; mappings and sequences as keys are refused, as are several documents,
// nesting beyond 127 levels and more than a million values once aliases are expanded.
std::expected<YamlDocument, std::string> read_yaml_document(std::string_view text);
std::expected<utils::json::FreeValue, std::string> read_yaml_values(std::string_view text);

// After the value at `path` was replaced: it, and what lies below it, no longer keep the
// source's spelling. The path must lead to a value of the tree.
void forget_source_form(YamlDocument& document, std::span<const instance::EitherUntagged> path);

// Block style, ending with a line break. A text that any YAML 1.1 or 1.2 reader would take for
// something else (yes, off, 0755, 0x1F, 1e3, 2001-12-14, ~) is quoted, unless the source wrote
// it plain and it was not replaced since.
std::expected<std::string, std::string> write_yaml_document(const YamlDocument& document);
std::expected<std::string, std::string> write_yaml_values(const utils::json::FreeValue& value);

}  // namespace tarvin::backend::detail
