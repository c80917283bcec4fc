/*
 * Parses three JSON texts into tables and rewrites library lists with them. Each table sits in a
 * function-local static, so the first caller parses it and later callers share the same const
 * object. apply_library_overrides is the outer step: it looks up the version id, runs
 * apply_library_patches whether or not the id is found, and on a hit filters out the LWJGL groups
 * and appends the replacement sets.
 */
#include "instance/version/overrides.hpp"

#include <algorithm>
#include <utility>

#include "utils/json/json.hpp"
#include "utils/log.hpp"

namespace tarvin::instance {

namespace data {
// The extern is needed: a const at namespace scope has internal linkage by default, and these
// names refer to definitions with external linkage.
extern const std::string_view lwjgl_version_matches_json;
extern const std::string_view library_overrides_json;
extern const std::string_view library_patches_json;
}  // namespace data

namespace json = utils::json;
namespace log = utils::log;

namespace {

// Attached with with() to the fields that hold string sets. Reading goes through
// deserialize_string_set, so a field and the standalone reader accept the same input.
struct StringSetCodec {
  json::Result<std::unordered_set<std::string>> read(const json::In& in) const {
    return deserialize_string_set(in);
  }
  void write(json::Writer& writer, const std::unordered_set<std::string>& set) const {
    // An unordered_set has no fixed iteration order, so the strings are sorted to make equal sets
    // write equal text. The views point into the set, which outlives the writing and saves copying
    // the strings.
    std::vector<std::string_view> texts(set.begin(), set.end());
    std::sort(texts.begin(), texts.end());
    writer.begin_array();
    for (std::string_view text : texts) writer.string(text);
    writer.end_array();
  }
};

// The texts are compiled in and tested; should one ever fail to read, the launcher goes on without
// that table rather than not starting.
template <class T, class Read>
T read_stored_table(std::string_view what, std::string_view text, Read read) {
  auto table = read(text);
  if (!table) {
    log::error(kOverridesLogTarget, "Failed to read the stored {} table: {}", what,
               table.error().message());
    // The callers keep this result in a static, so a failure is logged once and the empty table
    // stays for the rest of the process. An empty version table, for example, makes each lookup
    // miss, and libraries are then only patched.
    return T{};
  }
  return std::move(*table);
}

// Members are replaced whole, not merged: a patch whose downloads hold just an artifact also
// removes the classifiers the library had. The name and the library's own url, sha1 and size stay
// as they were.
void patch_library(const LibraryPatch& patch, Library& library) {
  if (patch.downloads) library.downloads = patch.downloads;
  if (patch.natives) library.natives = patch.natives;
  if (patch.rules) library.rules = patch.rules;
}

}  // namespace

const json::Record<Replacement>& json_codec(json::For<Replacement>) {
  // A reference is returned, so the record has to outlive the call; the static also means that it
  // is built once.
  static const auto record =
      json::record<Replacement>("Replacement", json::field("libraries", &Replacement::libraries),
                                json::field("version", &Replacement::version));
  return record;
}

const json::Record<LibraryOverrides>& json_codec(json::For<LibraryOverrides>) {
  static const auto record = json::record<LibraryOverrides>(
      "LibraryOverrides",
      json::field("lwjgl_group_ids", &LibraryOverrides::lwjgl_group_ids).with(StringSetCodec{}),
      json::field("overrides", &LibraryOverrides::overrides));
  return record;
}

const json::Record<LibraryPatch>& json_codec(json::For<LibraryPatch>) {
  static const auto record = json::record<LibraryPatch>(
      "LibraryPatch", json::field("downloads", &LibraryPatch::downloads),
      json::field("natives", &LibraryPatch::natives), json::field("rules", &LibraryPatch::rules));
  return record;
}

const json::Record<LibraryPatches>& json_codec(json::For<LibraryPatches>) {
  static const auto record = json::record<LibraryPatches>(
      "LibraryPatches", json::field("match", &LibraryPatches::match).with(StringSetCodec{}),
      json::field("override", &LibraryPatches::override_patch),
      json::field("additionalLibraries", &LibraryPatches::additional_libraries));
  return record;
}

json::Result<std::unordered_set<std::string>> deserialize_string_set(const json::In& in) {
  std::unordered_set<std::string> set;
  auto read = in.elements("a sequence", [&set](const json::In& element) -> json::Result<void> {
    auto text = element.read<std::string>();
    if (!text) return std::unexpected(std::move(text.error()));
    // Inserting a text that is already in the set does nothing, which is how duplicates collapse
    // without an error.
    set.insert(std::move(*text));
    return {};
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return set;
}

json::Result<Replacement> deserialize_replacement(const json::In& in) {
  return in.read<Replacement>();
}

json::Result<std::optional<LibraryPatch>> deserialize_library_patch(const json::In& in) {
  return in.read<std::optional<LibraryPatch>>();
}

json::Result<LwjglVersionMatches> deserialize_lwjgl_version_matches(std::string_view text) {
  return json::read<LwjglVersionMatches>(text);
}

json::Result<LibraryOverrides> deserialize_library_overrides(std::string_view text) {
  return json::read<LibraryOverrides>(text);
}

json::Result<std::vector<LibraryPatches>> deserialize_library_patches(std::string_view text) {
  return json::read<std::vector<LibraryPatches>>(text);
}

const LwjglVersionMatches& lwjgl_version_matches() {
  // Initialization of a local static is thread-safe: callers that arrive together wait for one
  // parse. The table is const afterwards, so reading it needs no lock.
  static const LwjglVersionMatches table = read_stored_table<LwjglVersionMatches>(
      "LWJGL version", data::lwjgl_version_matches_json, deserialize_lwjgl_version_matches);
  return table;
}

const LibraryOverrides& library_overrides() {
  static const LibraryOverrides table = read_stored_table<LibraryOverrides>(
      "LWJGL override", data::library_overrides_json, deserialize_library_overrides);
  return table;
}

const std::vector<LibraryPatches>& library_patches() {
  static const std::vector<LibraryPatches> table = read_stored_table<std::vector<LibraryPatches>>(
      "library patch", data::library_patches_json, deserialize_library_patches);
  return table;
}

// The result is a view into library.name, valid only while that library lives and its name is
// unchanged.
std::string_view library_group_id(const Library& library) {
  std::string_view name = library.name;
  return name.substr(0, name.find(':'));
}

// Libraries added by an entry go straight to the result and are not matched against the table
// themselves. If two entries match one library and add A and B, the result reads A, B, library; if
// both replace the same member, the later entry wins.
std::vector<Library> apply_library_patches(std::span<const Library> libraries) {
  const std::vector<LibraryPatches>& patches = library_patches();
  std::vector<Library> result;
  result.reserve(libraries.size());
  for (const Library& library : libraries) {
    Library working = library;
    // A patch never renames, so every entry is matched against the name the library came with.
    for (const LibraryPatches& entry : patches) {
      if (!entry.match.contains(working.name)) continue;
      if (entry.override_patch) {
        log::debug(kOverridesLogTarget, "Modifying library: {}", working.name);
        patch_library(*entry.override_patch, working);
      }
      if (entry.additional_libraries) {
        log::debug(kOverridesLogTarget, "Adding additional libraries for {}", working.name);
        result.insert(result.end(), entry.additional_libraries->begin(),
                      entry.additional_libraries->end());
      }
    }
    // Pushed only after all entries have run, which puts the added libraries in front. The order
    // matters to select_libraries_for_platform, which keeps the first version it meets: an added
    // library with the same key but another version displaces this one.
    result.push_back(std::move(working));
  }
  log::debug(kOverridesLogTarget, "Processed {} libraries with mojang overrides", result.size());
  return result;
}

std::vector<Library> apply_library_overrides(std::span<const Library> libraries,
                                             std::string_view version_id) {
  const LwjglVersionMatches& matches = lwjgl_version_matches();
  // The map uses the default hash, which has no lookup by string_view, so a string is built for
  // the search.
  const auto found = matches.find(std::string(version_id));
  if (found == matches.end()) {
    log::debug(kOverridesLogTarget, "No main lwjgl version found");
    std::vector<Library> result = apply_library_patches(libraries);
    log::debug(kOverridesLogTarget, "Processed {} libraries with overrides", result.size());
    return result;
  }

  const std::string& lwjgl = found->second;
  log::debug(kOverridesLogTarget, "Found main lwjgl version: {}", lwjgl);
  const LibraryOverrides& overrides = library_overrides();
  std::vector<Library> result;
  // Dropping LWJGL after patching also drops any LWJGL library a patch added.
  for (Library& library : apply_library_patches(libraries)) {
    // The comparison is on the exact group, so "org.lwjgl:lwjgl:3.3.1" is looked up as
    // "org.lwjgl". The groups and the replacement sets come from one table: if it failed to read,
    // nothing is dropped here and nothing is added below.
    if (!overrides.lwjgl_group_ids.contains(std::string(library_group_id(library)))) {
      result.push_back(std::move(library));
    }
  }
  // The loop goes on after a match, so several sets with the same version are all added, in table
  // order.
  for (const Replacement& set : overrides.overrides) {
    if (set.version != lwjgl) continue;
    log::debug(kOverridesLogTarget, "Adding override libraries for version {}", lwjgl);
    result.insert(result.end(), set.libraries.begin(), set.libraries.end());
  }
  log::debug(kOverridesLogTarget, "Processed {} libraries with overrides", result.size());
  return result;
}

}  // namespace tarvin::instance
