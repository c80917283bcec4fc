/*
 * Brings a config file in line with its options: the text is read, or started from the format's
 * empty document, changed in memory by the function for its format, and written back once the
 * options have been set. A failing option therefore leaves that file on disk as it was. JSON and
 * YAML share the tree walk of set_json_value, properties text is handled as logical lines made of
 * one or more file lines, and TOML goes to patch_toml_text. Structure errors gain the option's key
 * path while patching and the format and file path in apply_config_task.
 */
#include "backend/install/config_patch.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "backend/install/detail/yaml_values.hpp"
#include "backend/install/toml_patch.hpp"
#include "utils/files/files.hpp"
#include "utils/json/json.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/platform/link_status.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::backend {
namespace {

namespace fs = std::filesystem;
namespace json = utils::json;
using instance::ConfigOption;
using instance::ConfigType;
using json::FreeValue;

// Far above any real config file; a bigger one is not read into memory.
constexpr std::uintmax_t kMaxConfigFileSize = 16 * 1024 * 1024;

// JSON starts from "{}" because empty text is not valid JSON and set_json_value takes string keys
// in objects only. For TOML and properties the empty text is already a valid document.
std::string_view default_text(ConfigType type) {
  switch (type) {
    case ConfigType::Json: return "{}";
    case ConfigType::Yaml: return "---\n";
    case ConfigType::Toml:
    case ConfigType::Properties: break;
  }
  return "";
}

std::expected<std::string, ConfigPatchError> read_config_text(const fs::path& path,
                                                              ConfigType type) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (error || !fs::exists(status)) return std::string(default_text(type));
  // The size is asked of regular files only, since file_size has no portable meaning for the rest.
  // If the query itself fails, the read below still runs and reports its own error.
  if (fs::is_regular_file(status)) {
    const std::uintmax_t size = fs::file_size(path, error);
    // Exactly 16 MiB (16777216 bytes) still passes; one byte more is refused.
    if (!error && size > kMaxConfigFileSize) {
      return std::unexpected(ConfigPatchError::ReadConfig{utils::IoError::custom(
          utils::IoError::Kind::InvalidData, "the file is larger than 16 MiB")});
    }
  }
  auto bytes = utils::platform::read_whole_file(path);
  if (!bytes) return std::unexpected(ConfigPatchError::ReadConfig{std::move(bytes.error())});
  // Checked ahead of the format's own parser, so badly encoded bytes come out as ReadConfig for
  // each format instead of as a parse error.
  if (!utils::is_valid_utf8(*bytes)) {
    return std::unexpected(ConfigPatchError::ReadConfig{utils::IoError::custom(
        utils::IoError::Kind::InvalidData, "stream did not contain valid UTF-8")});
  }
  return std::move(*bytes);
}

// For refusals decided here, not reported by the system. The text is the path, one space and the
// reason, so a reason has to read on from the path, as in "server.properties is read-only; ...".
ConfigPatchError write_refused(const fs::path& path, utils::IoError::Kind kind,
                               std::string_view reason) {
  return ConfigPatchError::WriteConfig{utils::IoError::custom(
      kind, utils::platform::display_path(path) + " " + std::string(reason))};
}

// The permission bits a new config file takes over from the one it replaces, so that a
// server.properties holding an RCON password stays private. A read-only file, and one with other
// hard links, is left alone: replacing it would split its names, and writing into it would
// change a file whose other names may lie anywhere. The bits are checked here, as root passes
// every permission check.
std::expected<std::optional<fs::perms>, ConfigPatchError> kept_permissions(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = utils::platform::link_status(path, error);
  // A missing path, or one that is not a regular file, gives an empty optional and not an error;
  // write_config_text then falls back to kSharedFileMode and skips the permission step.
  if (error || !fs::is_regular_file(status)) return std::nullopt;
  // The mask keeps the nine read, write and execute bits and drops set-user-ID, set-group-ID and
  // sticky.
  const fs::perms bits = status.permissions() & fs::perms::all;
  // The owner's write bit alone decides: 0444 and 0464 are refused, 0600 goes on.
  if ((bits & fs::perms::owner_write) == fs::perms::none) {
    return std::unexpected(write_refused(path, utils::IoError::Kind::PermissionDenied,
                                         "is read-only; it was left unchanged"));
  }
  const std::uintmax_t names = utils::platform::number_of_hard_links(path, error);
  if (!error && names > 1) {
    return std::unexpected(write_refused(path, utils::IoError::Kind::Unsupported,
                                         "has other hard links; it was left unchanged, as "
                                         "writing it would change the file under its other names"));
  }
  return bits;
}

// A link at the path is replaced like a file, never written through; the install refuses one
// before it gets here.
std::expected<void, ConfigPatchError> write_config_text(const fs::path& path,
                                                        std::string_view text) {
  std::error_code error;
  // The parent folder is never created.
  const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
  const fs::file_status status = fs::status(parent, error);
  if (error || !fs::exists(status)) {
    // A folder that is simply missing can be reported through the status alone, with `error` still
    // clear; without this line the message would be made from a success code.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return std::unexpected(ConfigPatchError::WriteConfig{utils::IoError::from_error_code(error)});
  }
  if (!fs::is_directory(status)) {
    return std::unexpected(ConfigPatchError::WriteConfig{
        utils::IoError::from_error_code(std::make_error_code(std::errc::not_a_directory))});
  }
  // Two layers: an error means the file must stay as it is, an empty optional means there are no
  // bits to carry over. This has to run before the write, which puts a new file at the path with
  // bits and a link count of its own.
  auto kept = kept_permissions(path);
  if (!kept) return std::unexpected(std::move(kept.error()));
  // The kept bits are passed at creation, not just set afterwards, so the replacement of a 0600
  // file is not open to others in the meantime.
  if (auto written = utils::write_file_atomic(path, text, kept->value_or(utils::kSharedFileMode));
      !written) {
    return std::unexpected(ConfigPatchError::WriteConfig{std::move(written.error())});
  }
  if (!*kept) return {};
  // The new file was created through the umask, which may have dropped some of the bits.
  fs::permissions(path, **kept, fs::perm_options::replace | fs::perm_options::nofollow, error);
  // The replacement has already happened here, so this error means the new text is on disk but its
  // permission bits could not be set.
  if (error) {
    return std::unexpected(ConfigPatchError::WriteConfig{utils::IoError::from_error_code(error)});
  }
  return {};
}

ConfigPatchError structure(std::string text) {
  return ConfigPatchError::ConfigStructure{std::move(text)};
}

// Sets every option of a JSON or YAML tree in order.
std::expected<void, ConfigPatchError> set_options(FreeValue& root,
                                                  std::span<const ConfigOption> options) {
  // Order matters, as a later option may build on an earlier one: setting ["a"] to {} lets
  // ["a","b"] be set next, whereas on an empty document ["a","b"] alone adds "a" as null and then
  // fails with "expected object".
  for (const ConfigOption& option : options) {
    if (auto set = set_json_value(root, option.key, option.value); !set) {
      return std::unexpected(with_option_context(structure(std::move(set.error())), option.key));
    }
  }
  return {};
}

// Null, arrays and objects are refused. Signed and unsigned integers are read through their own
// types, so a number above the signed 64-bit maximum keeps its value.
std::expected<std::string, std::string> properties_value_text(const FreeValue& value) {
  switch (value.type()) {
    case FreeValue::value_t::string: return value.get<std::string>();
    case FreeValue::value_t::boolean: return std::string(value.get<bool>() ? "true" : "false");
    case FreeValue::value_t::number_integer: return std::to_string(value.get<std::int64_t>());
    case FreeValue::value_t::number_unsigned: return std::to_string(value.get<std::uint64_t>());
    case FreeValue::value_t::number_float: return json::write(value);
    default: break;
  }
  return std::unexpected("properties config values must be strings, booleans, or numbers");
}

// A final line break adds no empty line, and a last line without one is kept: "a=1\r\nb=2" gives
// "a=1" and "b=2". The "\r" is dropped along with its "\n".
std::vector<std::string> split_properties_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Backslashes pair up as escapes, so just an odd one left over asks for more: two at the end close
// the line, three continue it.
bool continues(std::string_view line) {
  std::size_t backslashes = 0;
  while (backslashes < line.size() && line[line.size() - 1 - backslashes] == '\\') ++backslashes;
  return backslashes % 2 == 1;
}

// Lines [first, end) that java.util.Properties reads as one: an entry line ending in an odd
// number of backslashes goes on in the next line, whose leading blanks are dropped; comment and
// blank lines never go on. `text` is what is read as one line; `open` tells that the last line
// still asks for one more.
struct LogicalLine {
  // Both are indices into the vector given to logical_lines, so they go stale as soon as lines are
  // added to it or erased.
  std::size_t first = 0;
  std::size_t end = 0;
  std::string text;
  bool open = false;
};

// Joins file lines into logical ones. For the lines "a=1,\" and "  2" it gives first 0, end 2 and
// the text "a=1,2".
std::vector<LogicalLine> logical_lines(const std::vector<std::string>& lines) {
  std::vector<LogicalLine> logical;
  for (std::size_t i = 0; i < lines.size();) {
    LogicalLine line{.first = i, .end = i + 1, .text = lines[i]};
    const std::string_view start = utils::trim_white_space(lines[i]);
    // Decided by the first file line alone: a line starting with "#" that follows a continuing
    // entry is part of its value, not a comment.
    const bool entry = !start.empty() && start.front() != '#' && start.front() != '!';
    while (entry && continues(line.text)) {
      line.text.pop_back();
      // The last line asks for a continuation the file does not have. The flag lets
      // patch_properties_text close it before it appends an entry, which would otherwise be read
      // as part of this value.
      if (line.end == lines.size()) {
        line.open = true;
        break;
      }
      const std::string_view next = lines[line.end++];
      // For a blank next line the search gives npos; clamped to the size, substr returns empty
      // text, where npos itself would make it throw.
      line.text += next.substr(std::min(next.find_first_not_of(" \t\f"), next.size()));
    }
    i = line.end;
    logical.push_back(std::move(line));
  }
  return logical;
}

}  // namespace

std::string_view config_type_name(ConfigType type) noexcept {
  switch (type) {
    case ConfigType::Json: return "Json";
    case ConfigType::Yaml: return "Yaml";
    case ConfigType::Toml: return "Toml";
    case ConfigType::Properties: return "Properties";
  }
  return "Json";
}

ConfigPatchError with_config_context(ConfigPatchError error, ConfigType type,
                                     const fs::path& path) {
  // Applied after with_option_context, so the parts nest to, for example: Json config
  // options.json: expected object while applying option ["video","fov"].
  const auto* detail = error.get_if<ConfigPatchError::ConfigStructure>();
  if (detail == nullptr) return error;
  return structure(std::string(config_type_name(type)) + " config " +
                   utils::platform::display_path(path) + ": " + detail->text);
}

// Moves `current` down one segment at a time. A container grows before `current` steps into it, so
// the pointer stays valid. After a failure, nulls added on the way remain in the tree; the patch
// functions here drop the tree in that case.
std::expected<void, std::string> set_json_value(FreeValue& root, KeyPath path,
                                                const FreeValue& value) {
  FreeValue* current = &root;
  for (const instance::EitherUntagged& segment : path) {
    if (const auto* index = std::get_if<std::uint64_t>(&segment)) {
      if (!current->is_array()) return std::unexpected("expected array");
      auto& elements = current->get_ref<FreeValue::array_t&>();
      // With two elements, index 2 appends a third and index 3 is refused, so an array cannot get
      // gaps.
      if (*index > elements.size()) return std::unexpected("cannot access index");
      if (*index == elements.size()) elements.emplace_back(nullptr);
      current = &elements[static_cast<std::size_t>(*index)];
      continue;
    }
    if (!current->is_object()) return std::unexpected("expected object");
    // operator[] adds a missing key with a null value. A further segment then meets that null and
    // fails, as containers are not created on the way.
    current = &(*current)[std::get<std::string>(segment)];
  }
  *current = value;
  return {};
}

// The first "=" or ":" wins, so "  motd : a=b" has the key "motd" and the separator ':'. The
// returned key is a view into `line` and must not outlive it.
std::optional<PropertiesLine> parse_properties_line(std::string_view line) {
  const std::string_view trimmed = utils::trim_white_space(line);
  if (trimmed.empty()) return std::nullopt;
  if (trimmed.front() == '#' || trimmed.front() == '!') return std::nullopt;
  // Both views share one buffer, so the pointer difference is the number of leading blanks.
  const std::size_t start = static_cast<std::size_t>(trimmed.data() - line.data());
  const std::size_t separator = line.find_first_of("=:", start);
  if (separator == std::string_view::npos) return std::nullopt;
  return PropertiesLine{utils::trim_white_space(line.substr(start, separator - start)),
                        line[separator]};
}

std::expected<std::string, ConfigPatchError> patch_json_text(
    std::string_view text, std::span<const ConfigOption> options) {
  json::Result<FreeValue> root = json::parse_free(text);
  if (!root) return std::unexpected(ConfigPatchError::ParseJsonConfig{std::move(root.error())});
  if (auto set = set_options(*root, options); !set) return std::unexpected(std::move(set.error()));
  return json::write(*root, json::Layout::Pretty);
}

std::expected<std::string, ConfigPatchError> patch_yaml_text(
    std::string_view text, std::span<const ConfigOption> options) {
  auto document = detail::read_yaml_document(text);
  if (!document) {
    return std::unexpected(
        ConfigPatchError::ParseYamlConfig{utils::TextError(std::move(document.error()), "Yaml")});
  }
  // Not done through set_options, because each value that was set also needs forget_source_form on
  // the same document, with the same key.
  for (const ConfigOption& option : options) {
    if (auto set = set_json_value(document->root, option.key, option.value); !set) {
      return std::unexpected(with_option_context(structure(std::move(set.error())), option.key));
    }
    detail::forget_source_form(*document, option.key);
  }
  auto written = detail::write_yaml_document(*document);
  if (!written) {
    return std::unexpected(ConfigPatchError::SerializeYamlConfig{
        utils::TextError(std::move(written.error()), "Yaml")});
  }
  return std::move(*written);
}

std::expected<std::string, ConfigPatchError> patch_properties_text(
    std::string_view text, std::span<const ConfigOption> options) {
  std::vector<std::string> lines = split_properties_lines(text);
  char default_separator = '=';
  // New entries take the separator of the file's first entry: a file starting with "a:1" gets
  // "b:2", and one without entries uses '='.
  for (const LogicalLine& line : logical_lines(lines)) {
    if (auto parsed = parse_properties_line(line.text)) {
      default_separator = parsed->separator;
      break;
    }
  }
  // A path such as ["a","b"] or [0] is refused, since a properties file has no nesting and no
  // indices.
  for (const ConfigOption& option : options) {
    const std::string* key =
        option.key.size() == 1 ? std::get_if<std::string>(&option.key.front()) : nullptr;
    if (key == nullptr) {
      return std::unexpected(with_option_context(
          structure("properties config keys must be a single string"), option.key));
    }
    auto value = properties_value_text(option.value);
    if (!value) {
      return std::unexpected(with_option_context(structure(std::move(value.error())), option.key));
    }
    // Later options see the lines as earlier ones left them, continuations included.
    const std::vector<LogicalLine> logical = logical_lines(lines);
    const auto found = std::ranges::find_if(logical, [&](const LogicalLine& line) {
      const auto parsed = parse_properties_line(line.text);
      return parsed && parsed->key == *key;
    });
    if (found != logical.end()) {
      // Parsing again cannot come back empty, as the search accepted only lines that parse.
      const char separator = parse_properties_line(found->text)->separator;
      const auto first = lines.begin() + static_cast<std::ptrdiff_t>(found->first);
      lines.erase(first + 1, lines.begin() + static_cast<std::ptrdiff_t>(found->end));
      *first = *key + separator + *value;
      continue;
    }
    // A blank line ends a continuation that the file's last line leaves open.
    if (!logical.empty() && logical.back().open) lines.emplace_back();
    lines.push_back(*key + default_separator + *value);
  }
  // Each line gets a "\n", so a last line without a break gains one and "\r\n" files come out with
  // "\n".
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += '\n';
  }
  return out;
}

std::expected<void, ConfigPatchError> apply_config_task(const fs::path& path, ConfigType type,
                                                        std::span<const ConfigOption> options) {
  auto text = read_config_text(path, type);
  if (!text) return std::unexpected(std::move(text.error()));
  std::expected<std::string, ConfigPatchError> patched;
  switch (type) {
    case ConfigType::Json: patched = patch_json_text(*text, options); break;
    case ConfigType::Yaml: patched = patch_yaml_text(*text, options); break;
    case ConfigType::Toml: patched = patch_toml_text(*text, options); break;
    case ConfigType::Properties: patched = patch_properties_text(*text, options); break;
  }
  if (!patched) return std::unexpected(with_config_context(std::move(patched.error()), type, path));
  if (auto written = write_config_text(path, *patched); !written) {
    // Write errors are not ConfigStructure and pass unchanged, so their text names the file only
    // where write_refused has put the path in.
    return std::unexpected(with_config_context(std::move(written.error()), type, path));
  }
  return {};
}

std::expected<void, ConfigPatchError> apply_config_tasks(
    std::span<const instance::ConfigTask> tasks) {
  for (const instance::ConfigTask& task : tasks) {
    // The file is read afresh for each task, so two tasks with the same target build on each
    // other.
    auto applied = apply_config_task(task.target, task.config_type, task.options);
    if (!applied) return applied;
  }
  return {};
}

}  // namespace tarvin::backend
