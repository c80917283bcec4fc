/*
 * Finds a mod id by searching a jar held in memory, source by source: fabric.mod.json, the TOML
 * files, the mcmod files, then the nested jars. Each source returns a Search, and only a plain
 * Nothing lets the next source be tried. search_jar and read_nested_jars_mod_id call each other,
 * with a depth count that stops the recursion. The entry point that takes a path also falls back
 * to the file name, but only when the jar was read without an error and gave no id.
 */
#include "utils/mod_id/mod_id.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "utils/archive/memory_zip.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/mod_id/detail/jar_entries.hpp"
#include "utils/platform/file_io.hpp"
#include "utils/text/text.hpp"
#include "utils/text/utf8.hpp"

namespace tarvin::utils {

namespace {

namespace fs = std::filesystem;

// Bounds against hostile jars: an archive that holds itself, a deep chain, a deflate bomb.
constexpr std::size_t kMaxNestingDepth = 8;
// 16 MiB for one metadata entry; a larger one ends the search of its jar without an id.
constexpr std::uint64_t kMaxMetadataSize = std::uint64_t{16} << 20;
// 256 MiB for one nested jar; a larger one is skipped and the next nested jar is still tried.
constexpr std::uint64_t kMaxNestedJarSize = std::uint64_t{256} << 20;

constexpr std::string_view kFabricModJson = "fabric.mod.json";
// The order is the priority: an id in the first file means the second is not read.
constexpr std::array<std::string_view, 2> kTomlCandidates{"META-INF/neoforge.mods.toml",
                                                          "META-INF/mods.toml"};
constexpr std::array<std::string_view, 4> kMcmodCandidates{"mcmod.info", "META-INF/mcmod.info",
                                                           "cccmod.info", "neimod.info"};
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// What one source of a jar gave. A bound met ends the search of the jar it was met in.
struct Finding {
  // OverBound stops the later sources of the same jar, which Nothing does not. For the outermost
  // jar, read_jar_bytes gives both to the caller as an empty optional.
  enum class Kind { Id, Nothing, OverBound };
  Kind kind = Kind::Nothing;
  std::string id;

  // A missing id becomes Nothing, so a readable file without an id lets the search go on.
  static Finding of(std::optional<std::string> id) {
    return id ? Finding{Kind::Id, std::move(*id)} : Finding{};
  }
  static Finding over_bound() { return Finding{Kind::OverBound, {}}; }
};
using Search = std::expected<Finding, ModIdError>;

std::unexpected<ModIdError> fail(ModIdError error) { return std::unexpected(std::move(error)); }

// An entry's data, or nothing when it is over `limit`.
std::expected<std::optional<ZipEntryData>, ModIdError> read_entry(const MemoryZip& zip,
                                                                  std::size_t position,
                                                                  std::uint64_t limit) {
  // Zip and I/O failures become a ModIdError, while an entry over the limit becomes an empty
  // optional. That leaves the choice to the caller: metadata readers turn it into OverBound, the
  // nested jar loop moves on.
  auto data = zip.read(position, limit);
  if (data) return std::optional<ZipEntryData>(std::move(*data));
  struct Map {
    std::expected<std::optional<ZipEntryData>, ModIdError> operator()(ZipError& e) const {
      return fail(ModIdError::Zip{std::move(e)});
    }
    std::expected<std::optional<ZipEntryData>, ModIdError> operator()(IoError& e) const {
      return fail(ModIdError::Io{std::move(e)});
    }
    std::expected<std::optional<ZipEntryData>, ModIdError> operator()(ZipEntryOverLimit&) const {
      return std::optional<ZipEntryData>();
    }
  };
  return std::visit(Map{}, data.error());
}

// A metadata entry as text: invalid UTF-8 replaced, one byte-order mark dropped.
std::expected<std::optional<std::string>, ModIdError> read_entry_text(const MemoryZip& zip,
                                                                      std::size_t position) {
  auto data = read_entry(zip, position, kMaxMetadataSize);
  if (!data) return std::unexpected(std::move(data.error()));
  if (!*data) return std::optional<std::string>();
  const std::span<const std::byte> bytes = (*data)->bytes();
  std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // A second mark stays in the text, where read_toml_mods_mod_id refuses it.
  if (raw.starts_with(kByteOrderMark)) raw.remove_prefix(kByteOrderMark.size());
  std::string text;
  text.reserve(raw.size());
  append_utf8_replacing_invalid(text, raw);
  return std::optional<std::string>(std::move(text));
}

// A missing key, a value of another type and an empty string all count as no id, so {"id": 5}
// gives nothing rather than an error. The object test comes first because a document may also be
// an array or a plain value.
std::optional<std::string> non_empty_string(const json::FreeValue& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return std::nullopt;
  const auto& text = member->get_ref<const std::string&>();
  if (text.empty()) return std::nullopt;
  return text;
}

// A file that cannot be parsed even leniently is an error and ends the whole search; one that
// parses but has no usable "id" lets the TOML files be tried.
Search read_fabric_mod_id(const MemoryZip& zip, std::size_t position) {
  auto text = read_entry_text(zip, position);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Finding::over_bound();
  auto document = parse_mod_info_json_lenient(**text);
  if (!document) return fail(ModIdError::Json{std::move(document.error())});
  return Finding::of(non_empty_string(*document, "id"));
}

// Keeps the parser's position in the text, since only the message is carried on in the ModIdError.
TextError toml_error(const toml::parse_error& error) {
  const toml::source_position where = error.source().begin;
  return TextError(
      fmt::format("{} at line {} column {}", error.description(), where.line, where.column),
      "Toml");
}

// Only the first element of the "mods" array counts; a second one is not consulted even when the
// first has no modId. Looking up a missing key gives an empty view, so as_array() returns null
// instead of failing.
std::optional<std::string> first_mods_mod_id(const toml::table& root) {
  const toml::array* mods = root["mods"].as_array();
  if (mods == nullptr || mods->empty()) return std::nullopt;
  const toml::table* first = mods->front().as_table();
  if (first == nullptr) return std::nullopt;
  // Only a string: a date or time is not an id.
  const toml::value<std::string>* id = (*first)["modId"].as_string();
  if (id == nullptr || id->get().empty()) return std::nullopt;
  return id->get();
}

Search read_toml_mods_mod_id(const MemoryZip& zip, std::size_t position) {
  auto text = read_entry_text(zip, position);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Finding::over_bound();
  // The reader would skip a byte-order mark itself; only one is allowed, and it is gone.
  if (std::string_view(**text).starts_with(kByteOrderMark)) {
    return fail(
        ModIdError::Toml{TextError("unexpected byte-order mark at line 1 column 1", "Toml")});
  }
  // The TOML parser reports bad syntax by throwing, so the exception is turned into a result here.
  // The id is copied out as a string before the table is destroyed.
  try {
    const toml::table root = toml::parse(**text);
    return Finding::of(first_mods_mod_id(root));
  } catch (const toml::parse_error& error) {
    return fail(ModIdError::Toml{toml_error(error)});
  }
}

Search read_mcmod_file_mod_id(const MemoryZip& zip, std::string_view name, std::size_t position) {
  auto text = read_entry_text(zip, position);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return Finding::over_bound();
  // These two were written with line breaks inside their strings.
  const bool repair = name == "cccmod.info" || name == "neimod.info";
  auto document = parse_mod_info_json_lenient(repair ? repair_info_line_breaks(**text) : **text);
  if (!document) return fail(ModIdError::Json{std::move(document.error())});
  return Finding::of(read_mcmod_info_mod_id(*document));
}

// Declared ahead because it and read_nested_jars_mod_id call each other.
Search search_jar(std::span<const std::byte> bytes, std::size_t depth);

// Returns the first id or the first error met in the nested jars. A nested jar that stopped at a
// bound counts as having no id, and the next one is searched.
Search read_nested_jars_mod_id(const MemoryZip& zip, const detail::ZipNameIndex& index,
                               std::size_t depth) {
  std::vector<detail::NestedJar> jars = detail::read_nested_jar_entries(index);
  if (jars.empty()) return Finding{};
  // The outermost jar has depth 0. A jar at depth 8 still has its own metadata read, but the jars
  // inside it are not opened.
  if (depth >= kMaxNestingDepth) return Finding::over_bound();
  // The index is walked in hash order; sorting by name makes the choice between several nested
  // jars repeatable.
  std::sort(jars.begin(), jars.end(), [](const detail::NestedJar& a, const detail::NestedJar& b) {
    return std::pair(std::string_view(a.name), a.position) <
           std::pair(std::string_view(b.name), b.position);
  });
  for (const detail::NestedJar& jar : jars) {
    auto data = read_entry(zip, jar.position, kMaxNestedJarSize);
    if (!data) return std::unexpected(std::move(data.error()));
    if (!*data) continue;
    // search_jar gets a view of data's bytes, so data has to stay alive until it returns. Each
    // level of nesting therefore keeps its parent's bytes in memory.
    Search found = search_jar((*data)->bytes(), depth + 1);
    if (!found || found->kind == Finding::Kind::Id) return found;
  }
  return Finding{};
}

// Searches one jar, the outermost or a nested one, by the same rules. Bytes that do not open as a
// zip are an error, not an empty result.
Search search_jar(std::span<const std::byte> bytes, std::size_t depth) {
  auto zip = MemoryZip::open(bytes);
  if (!zip) return fail(ModIdError::Zip{std::move(zip.error())});
  // Its keys point into the archive, so it is declared after zip and destroyed before it.
  const detail::ZipNameIndex index(zip->entries());
  auto position_of = [&](std::string_view name) { return index.find(name); };
  // A source without an id passes to the next; an id, an error or a bound ends the search.
  auto decided = [](const Search& found) {
    return !found || found->kind != Finding::Kind::Nothing;
  };

  if (auto position = position_of(kFabricModJson)) {
    Search found = read_fabric_mod_id(*zip, *position);
    if (decided(found)) return found;
  }
  // A neoforge.mods.toml without a usable modId still lets mods.toml be read, but one with broken
  // syntax ends the search with its error.
  for (std::string_view name : kTomlCandidates) {
    auto position = position_of(name);
    if (!position) continue;
    Search found = read_toml_mods_mod_id(*zip, *position);
    if (decided(found)) return found;
  }
  for (std::string_view name : kMcmodCandidates) {
    auto position = position_of(name);
    if (!position) continue;
    Search found = read_mcmod_file_mod_id(*zip, name, *position);
    if (decided(found)) return found;
  }
  return read_nested_jars_mod_id(*zip, index, depth);
}

ModIdResult read_jar_bytes(std::span<const std::byte> bytes) {
  Search found = search_jar(bytes, 0);
  if (!found) return std::unexpected(std::move(found.error()));
  // A bound met and no id at all look the same from here on, so both can lead to the file name
  // fallback.
  if (found->kind != Finding::Kind::Id) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found->id));
}

// The last component of the path as text; empty when there is none or it is not valid Unicode.
std::string file_name_text(const fs::path& path) {
  try {
    // On POSIX systems the name's bytes come through unchecked, which is why the text is tested
    // for valid UTF-8 afterwards.
    const std::u8string name = path.filename().u8string();
    std::string text(name.begin(), name.end());
    return is_valid_utf8(text) ? text : std::string();
  } catch (const std::exception&) {
    return {};  // a Windows name with an unpaired surrogate
  }
}

// ---- File names ------------------------------------------------------------------------------

constexpr std::array<std::string_view, 13> kNameSuffixes{
    "-all",      "-full",     "-universal", "-client", "-server", "-slim",  "-NeoForge",
    "-neoforge", "-NEOFORGE", "-Forge",     "-forge",  "-Fabric", "-fabric"};
// Written in lower case because is_version_like_name_part lowers the part before it compares.
constexpr std::array<std::string_view, 3> kLoaderWords{"forge", "fabric", "neoforge"};

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
// Both kinds count on every platform, so a Windows path is also split correctly elsewhere.
bool is_path_separator(char c) { return c == '/' || c == '\\'; }

// The file stem of the name's last component; nothing for none, "." or "..".
std::optional<std::string_view> file_stem(std::string_view name) {
  while (!name.empty() && is_path_separator(name.back())) name.remove_suffix(1);
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last extension goes: "example-1.0.jar" gives "example-1.0". A dot in first place
  // starts no extension, so ".jar" stays whole.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// Repeats until a full pass removes nothing, because suffixes can be stacked in an order other
// than the table's. "example-all-forge" loses "-forge" in the first pass and "-all" in the second.
// The match is case-sensitive, and a stem made only of suffixes ends up empty.
std::string_view without_suffixes(std::string_view stem) {
  for (bool removed = true; removed;) {
    removed = false;
    for (std::string_view suffix : kNameSuffixes) {
      if (stem.ends_with(suffix)) {
        stem.remove_suffix(suffix.size());
        removed = true;
      }
    }
  }
  return stem;
}

// A lower-case ASCII letter first, then lower-case letters, digits, '_' or '-'. This refuses
// "(1)mod.jar", which is reduced to "1mod" and starts with a digit.
bool is_valid_mod_id(std::string_view id) {
  if (id.empty() || id.front() < 'a' || id.front() > 'z') return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || is_ascii_digit(c) || c == '_' || c == '-';
  });
}

}  // namespace

ModIdResult read_mod_id_from_jar_file(const fs::path& path) {
  const std::string file_name = file_name_text(path);
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return std::unexpected(ModIdError(ModIdError::Io{std::move(bytes.error())}));
  ModIdResult found = read_jar_bytes(std::as_bytes(std::span(bytes->data(), bytes->size())));
  // *found is itself an optional, so this returns an error or an id unchanged. A jar that cannot
  // be read does not reach the file name fallback.
  if (!found || *found) return found;
  std::optional<std::string> id = mod_id_from_file_name(file_name);
  if (id) log::warn(kModIdLogTarget, "Using filename fallback for mod id '{}': {}", *id, file_name);
  return id;
}

// There is no file name to fall back on here, so a jar without an id gives an empty optional.
ModIdResult read_mod_id_from_jar(std::vector<std::byte> jar) { return read_jar_bytes(jar); }

// Keeps the name parts before the first one that looks like a version or a loader.
// "Example-Mod-forge-1.20.1-universal.jar" loses ".jar" and "-universal", splits into Example,
// Mod, forge and 1.20.1, stops at forge and gives "example_mod".
std::optional<std::string> mod_id_from_file_name(std::string_view file_name) {
  std::optional<std::string_view> stem = file_stem(file_name);
  if (!stem) return std::nullopt;
  const std::vector<std::string_view> parts = split(without_suffixes(*stem), '-');
  // With nothing in front of the version or loader there is no name to use: "forge-1.20.jar" gives
  // no id.
  if (is_version_like_name_part(parts.front())) return std::nullopt;
  std::string kept(parts.front());
  // Plain words after the version are dropped too: "mod-1.0-extra" keeps only "mod".
  for (std::size_t i = 1; i < parts.size() && !is_version_like_name_part(parts[i]); ++i) {
    kept += '-';
    kept += parts[i];
  }

  std::string id;
  // A run of separators becomes one underscore and leading ones vanish. Other characters are
  // dropped without leaving a gap, so "Mod's [A]" becomes "mods_a".
  for (char c : kept) {
    if (c >= 'A' && c <= 'Z') {
      id += ascii_lower(c);
    } else if ((c >= 'a' && c <= 'z') || is_ascii_digit(c)) {
      id += c;
    } else if (c == ' ' || c == '-' || c == '.' || c == '_') {
      if (!id.empty() && id.back() != '_') id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  if (!is_valid_mod_id(id)) return std::nullopt;
  return id;
}

// "1.20", "v2" and "Forge" count, while "vanilla" and "forged" do not. Trimming matters for names
// such as "Mod - 1.0", whose last part is " 1.0". An empty part, as between two dashes, does not
// count, so the scan goes on past it.
bool is_version_like_name_part(std::string_view part) {
  part = trim_white_space(part);
  if (part.empty()) return false;
  if (is_ascii_digit(part[0])) return true;
  if ((part[0] == 'v' || part[0] == 'V') && part.size() >= 2 && is_ascii_digit(part[1])) {
    return true;
  }
  const std::string lower = ascii_lower(part);
  return std::find(kLoaderWords.begin(), kLoaderWords.end(), lower) != kLoaderWords.end();
}

// Text that parses as it is stays untouched. Only after a failure is each control character
// replaced by a space, since JSON forbids raw ones inside strings; between tokens a tab or line
// break turned into a space means the same. An error returned comes from the second attempt, so it
// refers to the changed text.
json::Result<json::FreeValue> parse_mod_info_json_lenient(std::string_view text) {
  if (auto document = json::parse_free(text)) return document;
  std::string spaced;
  spaced.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      spaced += ' ';
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      spaced += ' ';  // U+0080 to U+009F: two bytes, one character
      ++i;
    } else {
      spaced += text[i];
    }
  }
  return json::parse_free(spaced);
}

// A single line break is removed and a pair becomes the two characters \n, the JSON escape. The
// lines "a", "b", an empty one and "c" become "ab\nc" with that escape in it. Of three breaks in a
// row, the first two give the escape and the third is dropped.
std::string repair_info_line_breaks(std::string_view text) {
  std::string repaired;
  repaired.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') {
      repaired += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '\n') {
      repaired += "\\n";
      ++i;
    }
  }
  return repaired;
}

// Accepts three shapes: an array of mods, an object with such an array under "modList", or a
// single object that holds "modid" itself. A "modList" that is not an array is ignored and the
// object's own "modid" is read.
std::optional<std::string> read_mcmod_info_mod_id(const json::FreeValue& document) {
  const json::FreeValue* list = nullptr;
  if (document.is_array()) {
    list = &document;
  } else if (document.is_object()) {
    auto mod_list = document.find("modList");
    if (mod_list != document.end() && mod_list->is_array()) list = &*mod_list;
  }
  if (list == nullptr) return non_empty_string(document, "modid");
  // front() needs at least one element. An empty "modList" also ends the lookup here, without
  // trying a "modid" beside it.
  if (list->empty()) return std::nullopt;
  return non_empty_string(list->front(), "modid");
}

}  // namespace tarvin::utils
