/*
 * Sets config options in a TOML text. The text is parsed into an editable document, each option's
 * JSON value is turned into a TOML value, and a walk along the option's key path stores it. The
 * walk starts among tables in set_toml_item; once it steps into an array it goes on in
 * set_toml_array_element and set_toml_value, which build inline values instead of tables with
 * headers. All options act on one document in order, so a later one sees what earlier ones made,
 * and the first failure ends the patch with an error instead of a text.
 */
#include "backend/install/toml_patch.hpp"

#include <limits>
#include <variant>

#include <fmt/format.h>

#include "backend/install/detail/toml_syntax.hpp"

namespace tarvin::backend {
namespace {

using Kind = TomlItem::Kind;
using utils::json::FreeValue;

// Null when the segment holds something else. The walks ask index_of first and treat a segment
// that is not an index as a key.
const std::string* key_of(const instance::EitherUntagged& segment) {
  return std::get_if<std::string>(&segment);
}

const std::uint64_t* index_of(const instance::EitherUntagged& segment) {
  return std::get_if<std::uint64_t>(&segment);
}

std::unexpected<std::string> refuse(std::string_view text) {
  return std::unexpected(std::string(text));
}

}  // namespace

std::expected<TomlValue, std::string> json_to_toml_value(const FreeValue& value) {
  switch (value.type()) {
    case FreeValue::value_t::null:
    case FreeValue::value_t::discarded: return refuse("TOML config values cannot be null");
    case FreeValue::value_t::boolean: return TomlValue::boolean(value.get<bool>());
    case FreeValue::value_t::number_integer: return TomlValue::integer(value.get<std::int64_t>());
    case FreeValue::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      // Checked before the cast: 9223372036854775807 converts, while 9223372036854775808 would
      // turn negative and is refused.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return refuse("TOML integer is too large");
      }
      return TomlValue::integer(static_cast<std::int64_t>(number));
    }
    case FreeValue::value_t::number_float: return TomlValue::floating(value.get<double>());
    case FreeValue::value_t::string: return TomlValue::string(value.get_ref<const std::string&>());
    case FreeValue::value_t::binary:
    case FreeValue::value_t::array: {
      TomlValue array = TomlValue::array();
      // Bytes become integers from 0 to 255, so the bytes 1 and 255 give [1, 255].
      if (value.is_binary()) {
        for (const std::uint8_t byte : value.get_binary())
          array.push_back(TomlValue::integer(byte));
        return array;
      }
      for (const FreeValue& element : value) {
        auto mapped = json_to_toml_value(element);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        array.push_back(std::move(*mapped));
      }
      return array;
    }
    case FreeValue::value_t::object: {
      TomlValue table = TomlValue::inline_table();
      for (const auto& [key, member] : value.items()) {
        auto mapped = json_to_toml_value(member);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        table.insert(key, std::move(*mapped));
      }
      return table;
    }
  }
  return refuse("TOML config values cannot be null");
}

// Each call takes one segment off the path. For the path a, b and the value 5 in an empty
// document, the root yields an Empty item for a, the next call makes it the table [a] and gets the
// Empty item b, and the last call assigns 5 to it.
std::expected<void, std::string> set_toml_item(const TomlItem& item, KeyPath path,
                                               TomlValue value) {
  if (path.empty()) {
    item.assign(std::move(value));
    return {};
  }
  if (const std::uint64_t* index = index_of(path.front())) {
    // A missing key has the kind Empty, so an index cannot create an array here; a [[table]] is
    // refused too, as its kind is ArrayOfTables.
    if (item.kind() != Kind::Array) return refuse("expected array");
    return set_toml_array_element(item, *index, path.subspan(1), std::move(value));
  }
  TomlItem table = item;
  // Reached just when a key follows, so the last key of a path receives the value and not a table.
  if (table.kind() == Kind::Empty) table = table.make_table();
  if (table.kind() != Kind::Table && table.kind() != Kind::InlineTable) {
    return refuse("expected table");
  }
  return set_toml_item(table.get(*key_of(path.front())), path.subspan(1), std::move(value));
}

std::expected<void, std::string> set_toml_array_element(const TomlItem& array, std::uint64_t index,
                                                        KeyPath rest, TomlValue value) {
  const std::uint64_t length = array.size();
  if (index > length) return refuse("cannot access index");
  if (rest.empty()) {
    if (index < length) {
      array.at(index).assign(std::move(value));
    } else {
      array.push_back(std::move(value));
    }
    return {};
  }
  if (index == length) {
    // The element has to exist before the walk can enter it. In an array of length 2, index 2
    // followed by a key appends an empty inline table, which is then element 2.
    array.push_back(index_of(rest.front()) != nullptr ? TomlValue::array()
                                                      : TomlValue::inline_table());
  }
  return set_toml_value(array.at(index), rest, std::move(value));
}

std::expected<void, std::string> set_toml_value(const TomlItem& item, KeyPath path,
                                                TomlValue value) {
  if (const std::uint64_t* index = index_of(path.front())) {
    if (item.kind() != Kind::Array) return refuse("expected array");
    return set_toml_array_element(item, *index, path.subspan(1), std::move(value));
  }
  if (item.kind() != Kind::InlineTable) return refuse("expected inline table");
  TomlItem member = item.get(*key_of(path.front()));
  if (path.size() == 1) {
    member.assign(std::move(value));
    return {};
  }
  if (member.kind() == Kind::Empty) {
    // The Empty handle is replaced by the item that assign returns, so the next call enters the
    // new container. path[1] exists because a path of one segment has returned above.
    member = member.assign(index_of(path[1]) != nullptr ? TomlValue::array()
                                                        : TomlValue::inline_table());
  }
  return set_toml_value(member, path.subspan(1), std::move(value));
}

std::expected<std::string, ConfigPatchError> patch_toml_text(
    std::string_view text, std::span<const instance::ConfigOption> options) {
  auto document = TomlDocument::parse(text);
  if (!document)
    return std::unexpected(ConfigPatchError::ParseTomlConfig{std::move(document.error())});
  for (const instance::ConfigOption& option : options) {
    auto value = json_to_toml_value(option.value);
    if (!value) return std::unexpected(ConfigPatchError::ConfigStructure{std::move(value.error())});
    std::expected<void, std::string> set;
    if (option.key.empty()) {
      set = refuse("TOML config keys cannot be empty");
    } else if (option.key.size() > detail::toml::kMaxDepth) {
      // The walks recurse once per segment, so this limit also bounds their depth.
      set = refuse(fmt::format("TOML config keys cannot be longer than {} segments",
                               detail::toml::kMaxDepth));
    } else {
      set = set_toml_item(document->root(), option.key, std::move(*value));
    }
    if (!set) {
      // Tables made by a walk that fails later on stay in the document, but the document is
      // dropped here together with the changes of earlier options.
      return std::unexpected(with_option_context(
          ConfigPatchError::ConfigStructure{std::move(set.error())}, option.key));
    }
  }
  std::string patched = document->print();
  // A file that would not read back next time is never written.
  if (auto check = TomlDocument::parse(patched); !check) {
    return std::unexpected(ConfigPatchError::ConfigStructure{
        "the patched document does not read back as TOML: " + check.error().message()});
  }
  return patched;
}

}  // namespace tarvin::backend
