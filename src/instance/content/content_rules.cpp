/*
 * Maps content rules to and from JSON through one codec table per type, and resolves the target of
 * a delete rule. The table of a ContentRule reaches that of its kind through flatten, which puts
 * the kind's members beside the rule's own. Each table is a function-local static, built on first
 * use and then shared by reference. Lists of names follow the order of the enumerators or variant
 * alternatives they stand for, so the two have to change together.
 */
#include "instance/content/content_rules.hpp"

#include "utils/json/json.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;

// The two shapes a key is read in: a list of elements, or one text.
struct VecOrSingle : std::variant<std::vector<EitherUntagged>, std::string> {
  using variant::variant;
};
const json::Untagged<VecOrSingle>& json_codec(json::For<VecOrSingle>) {
  static const json::Untagged<VecOrSingle> alternatives{"VecOrSingle"};
  return alternatives;
}

// Lets a key be given as one text or as a list, while ConfigOption always holds a list. A text is
// one level and is not split: "a.b" becomes the single member name "a.b", not "b" inside "a".
struct KeyCodec {
  json::Result<std::vector<EitherUntagged>> read(const json::In& in) const {
    json::Result<VecOrSingle> shape = in.read<VecOrSingle>();
    if (!shape) return std::unexpected(std::move(shape.error()));
    if (auto* single = std::get_if<std::string>(&*shape)) {
      return std::vector<EitherUntagged>{EitherUntagged(std::move(*single))};
    }
    // The text case has returned above, so the list, alternative 0, is the one held here.
    return std::move(std::get<0>(*shape));
  }
  void write(json::Writer& writer, const std::vector<EitherUntagged>& key) const {
    // Only a lone text is shortened. A lone index such as [3] stays an array, because read accepts
    // no bare number as a key.
    if (key.size() == 1 && std::holds_alternative<std::string>(key.front())) {
      writer.string(std::get<std::string>(key.front()));
      return;
    }
    writer.value(key);
  }
};

}  // namespace

const json::Enum<ApplyOn>& json_codec(json::For<ApplyOn>) {
  static const json::Enum<ApplyOn> names{"update", "always"};
  return names;
}

const json::Enum<ConfigType>& json_codec(json::For<ConfigType>) {
  static const json::Enum<ConfigType> names{"json", "yaml", "toml", "properties"};
  return names;
}

const json::Untagged<EitherUntagged>& json_codec(json::For<EitherUntagged>) {
  static const json::Untagged<EitherUntagged> alternatives{"EitherUntagged"};
  return alternatives;
}

const json::Record<ConfigOption>& json_codec(json::For<ConfigOption>) {
  static const auto record = json::record<ConfigOption>(
      "ConfigOption", json::field("key", &ConfigOption::key).with(KeyCodec{}),
      json::field("value", &ConfigOption::value));
  return record;
}

const json::Record<FileRule>& json_codec(json::For<FileRule>) {
  static const auto record =
      json::record<FileRule>("FileRule", json::field("object", &FileRule::object).or_default(),
                             json::field("overwrite", &FileRule::overwrite).or_default());
  return record;
}

const json::Record<ConfigRule>& json_codec(json::For<ConfigRule>) {
  static const auto record =
      json::record<ConfigRule>("ConfigRule", json::field("config_type", &ConfigRule::config_type),
                               json::field("options", &ConfigRule::options));
  return record;
}

const json::Record<DirectoryRule>& json_codec(json::For<DirectoryRule>) {
  static const auto record = json::record<DirectoryRule>(
      "DirectoryRule", json::field("objects", &DirectoryRule::objects).or_default(),
      json::field("delete_extra", &DirectoryRule::delete_extra).or_default(),
      json::field("skip_if_dir_exists", &DirectoryRule::skip_if_dir_exists).or_default(),
      json::field("overwrite", &DirectoryRule::overwrite).or_default());
  return record;
}

// The position of a name picks the alternative of ContentRuleKind: "directory" is at 2 and gives a
// DirectoryRule. Reordering one side alone would read one kind of rule as another.
const json::Tagged<ContentRuleKind>& json_codec(json::For<ContentRuleKind>) {
  static const json::Tagged<ContentRuleKind> tagged{
      "ContentRuleKind", "type", {"file", "config_options", "directory", "delete"}};
  return tagged;
}

const json::Record<ContentRule>& json_codec(json::For<ContentRule>) {
  static const auto record =
      json::record<ContentRule>("ContentRule", json::field("path", &ContentRule::path),
                                json::field("apply_on", &ContentRule::apply_on).or_default(),
                                json::field("version", &ContentRule::version).skip_if_absent(),
                                json::flatten(&ContentRule::kind));
  return record;
}

// A path that fails the check gives an error and no path at all, so a caller has nothing it could
// delete by mistake.
std::expected<fs::path, utils::UnsafePathError> delete_rule_target(const fs::path& game_dir,
                                                                   std::string_view path) {
  return utils::checked_join_relative(game_dir, path);
}

}  // namespace tarvin::instance
