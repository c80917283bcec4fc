/*
 * Turns the jars of a source tree's mods folder into mod entries and provides the passes over such
 * a list. scan_mod_jars compiles the globs once, lists the folder, then takes each jar through mod
 * id, blocked check, OS list and object; the first error ends the scan without a partial result.
 * The remaining passes share no state: one adds copy tasks, one sorts in place, and the two checks
 * only read. Sorting before check_duplicate_mod_ids can change which duplicate it names, as that
 * follows list order.
 */
#include "generate/mod_entries.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

#include "generate/content.hpp"
#include "generate/instance.hpp"
#include "utils/files/paths.hpp"
#include "utils/log.hpp"
#include "utils/mod_id/mod_id.hpp"
#include "utils/platform/path_text.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;

constexpr std::string_view kModsFolder = "mods";

// The comparison is exact, so "Windows" counts as unknown.
bool is_known_os(std::string_view os) { return os == "windows" || os == "osx" || os == "linux"; }

// "jar" after the last dot, which must not be the first character.
bool has_jar_extension(std::string_view name) {
  // Only the last extension counts and case matters, so "a.jar" passes while "a.jar.disabled",
  // "a.JAR" and ".jar" do not.
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "jar";
}

// An empty list stands for every system and so meets any list, including another empty one.
// Otherwise one shared name is enough: linux, windows meets osx, windows, but not osx alone.
bool os_lists_meet(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return true;
  return std::any_of(a.begin(), a.end(), [&b](const std::string& os) {
    return std::find(b.begin(), b.end(), os) != b.end();
  });
}

}  // namespace

std::expected<std::vector<ModGlob>, GenerateError> build_mod_glob_sets(const ModGlobs& globs) {
  std::vector<ModGlob> compiled;
  compiled.reserve(globs.size());
  for (const auto& [pattern, os] : globs) {
    for (const std::string& name : os) {
      if (!is_known_os(name)) return std::unexpected(GenerateError::UnknownOs{name});
    }
    auto glob = utils::Glob::compile(pattern);
    if (!glob) {
      return std::unexpected(GenerateError::InvalidModGlob{pattern, glob.error().message()});
    }
    // mod_os_list compares these lists with a plain inequality, so equal sets must have equal
    // form: windows, linux, windows becomes linux, windows. The sort comes first because
    // std::unique removes only neighbouring repeats.
    std::vector<std::string> sorted = os;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    compiled.push_back(ModGlob{.glob = std::move(*glob), .os = std::move(sorted)});
  }
  return compiled;
}

std::expected<std::vector<std::string>, GenerateError> mod_os_list(std::span<const ModGlob> globs,
                                                                   const std::string& file_name) {
  // Only this copy has its slashes changed; the error below names the file as it was given.
  std::string candidate = file_name;
  std::replace(candidate.begin(), candidate.end(), '\\', '/');
  const ModGlob* first = nullptr;
  // The loop goes on after the first match, since a later glob with a different OS list has to be
  // reported as a conflict.
  for (const ModGlob& glob : globs) {
    if (!glob.glob.matches(candidate)) continue;
    if (first == nullptr) {
      first = &glob;
    } else if (glob.os != first->os) {
      return std::unexpected(GenerateError::ConflictingModOs{file_name});
    }
  }
  if (first == nullptr) return std::vector<std::string>{};
  // This can be empty as well, when the glob names no system; the result is then the same as for a
  // jar that no glob matches.
  return first->os;
}

std::expected<std::vector<instance::ModEntry>, GenerateError> scan_mod_jars(
    const fs::path& source_root, const utils::Url& base_url, const instance::InstanceDir& paths,
    const instance::ModSyncSettings& mod_sync, const ModGlobs& globs, std::stop_token stop) {
  const fs::path mods = source_root / kModsFolder;
  std::error_code error;
  // With the error code overload a folder whose status cannot be read also counts as absent, not
  // as a failure.
  if (!fs::is_directory(mods, error)) return std::vector<instance::ModEntry>{};

  // The views point into mod_sync.blocked, which outlives this call's use of them.
  const std::unordered_set<std::string_view> blocked(mod_sync.blocked.begin(),
                                                     mod_sync.blocked.end());
  auto compiled = build_mod_glob_sets(globs);
  if (!compiled) return std::unexpected(std::move(compiled.error()));

  auto listing_error = [](const std::error_code& code) {
    return std::unexpected(
        GenerateError::GetObjects{IncludeFilesError::Io{utils::IoError::from_error_code(code)}});
  };
  // The listing is completed before a jar is opened, so a listing error comes ahead of any error
  // about a single jar.
  std::vector<fs::path> jars;
  fs::directory_iterator entries(mods, error);
  if (error) return listing_error(error);
  for (; entries != fs::directory_iterator(); entries.increment(error)) {
    if (error) return listing_error(error);
    const fs::path& path = entries->path();
    if (has_jar_extension(utils::platform::path_to_utf8_lossy(path.filename()))) {
      jars.push_back(path);
    }
  }
  // A failed increment turns the iterator into the end iterator and so leaves the loop; without
  // this test a broken listing would pass as a complete one.
  if (error) return listing_error(error);

  std::vector<instance::ModEntry> entries_found;
  for (const fs::path& jar : jars) {
    // Asked once per jar before it is opened; include_file gets the same token for the work on the
    // file itself.
    if (stop.stop_requested()) return std::unexpected(GenerateError(GenerateError::Cancelled{}));
    const std::string shown = utils::platform::display_path(jar);
    auto mod_id = utils::read_mod_id_from_jar_file(jar);
    // There are two levels here: a failed read ends the scan, while a successful read without an
    // id only leaves the jar out.
    if (!mod_id) {
      return std::unexpected(GenerateError::ModIdExtract{shown, mod_id.error().message()});
    }
    if (!*mod_id) {
      log::warn(kGenerateLogTarget, "Skipping {}, failed to extract mod id", shown);
      continue;
    }
    // A reference into mod_id, moved from only when the entry is built, after its last other use.
    std::string& id = **mod_id;
    if (blocked.contains(id)) return std::unexpected(GenerateError::BlockedModInPack{id});
    std::optional<std::string> file_name;
    if (!jar.filename().empty()) file_name = utils::platform::path_utf8(jar.filename());
    if (!file_name) {
      return std::unexpected(GenerateError::ModIdExtract{shown, "missing file name"});
    }
    // The OS list is settled before include_file runs, so a glob conflict costs no work on the
    // object.
    auto os = mod_os_list(*compiled, *file_name);
    if (!os) return std::unexpected(std::move(os.error()));
    // The path is built with a forward slash and relative to source_root, for example
    // "mods/a.jar"; append_mod_copies later resolves entry object paths against both folders.
    auto object = include_file(source_root, std::string(kModsFolder) + "/" + *file_name, base_url,
                               paths.rel, stop);
    if (!object) return std::unexpected(GenerateError::GetObjects{std::move(object.error())});
    entries_found.push_back(instance::ModEntry{
        .mod_id = std::move(id), .object = std::move(*object), .os = std::move(*os)});
  }
  return entries_found;
}

// Adds to `copies` and leaves tasks already there alone. An object path "mods/a.jar" goes from
// that place below source_root to the same place below the game folder.
void append_mod_copies(const std::vector<instance::ModEntry>& entries, const fs::path& source_root,
                       const instance::InstanceDir& paths, std::vector<utils::CopyTask>& copies) {
  const fs::path game_dir = paths.minecraft_dir();
  for (const instance::ModEntry& entry : entries) {
    const utils::RelativePath relative(entry.object.path);
    copies.push_back(utils::CopyTask{.source = utils::join_relative_path(relative, source_root),
                                     .destination = utils::join_relative_path(relative, game_dir)});
  }
}

// Byte order puts upper case ahead of lower case, so "Zeta" comes before "alpha".
void sort_mod_entries(std::vector<instance::ModEntry>& entries) {
  std::stable_sort(
      entries.begin(), entries.end(),
      [](const instance::ModEntry& a, const instance::ModEntry& b) { return a.mod_id < b.mod_id; });
}

// One id may appear several times as long as the systems stay apart, so every pair is compared,
// not just neighbours: for windows, linux, windows the first two pass and the first and third
// fail.
std::expected<void, GenerateError> check_duplicate_mod_ids(
    const std::vector<instance::ModEntry>& entries) {
  for (std::size_t i = 0; i < entries.size(); ++i) {
    for (std::size_t j = i + 1; j < entries.size(); ++j) {
      if (entries[i].mod_id != entries[j].mod_id) continue;
      if (os_lists_meet(entries[i].os, entries[j].os)) {
        return std::unexpected(GenerateError::DuplicateModId{entries[i].mod_id});
      }
    }
  }
  return {};
}

std::expected<void, GenerateError> check_mod_sync_policy(
    const instance::ModSyncSettings& mod_sync, const std::vector<instance::ModEntry>& entries) {
  // Both sets hold views into the arguments, so neither `entries` nor `mod_sync` may change during
  // the checks.
  std::unordered_set<std::string_view> pack;
  for (const instance::ModEntry& entry : entries) pack.insert(entry.mod_id);
  std::unordered_set<std::string_view> seen;

  // Blocked ids go first. An id both blocked and required therefore never reaches the conflict
  // test in claim: it fails here if the pack has it, and as OverrideModNotInPack there if not.
  for (const std::string& id : mod_sync.blocked) {
    if (pack.contains(id)) return std::unexpected(GenerateError::BlockedModInPack{id});
    if (!seen.insert(id).second)
      return std::unexpected(GenerateError::ConflictingModSyncPolicy{id});
  }
  // Takes an id for one place in the policy. As `seen` is shared, an id in `required` and in an
  // optional set, or in two sets, fails at its second mention.
  auto claim = [&](const std::string& id) -> std::expected<void, GenerateError> {
    if (!pack.contains(id)) return std::unexpected(GenerateError::OverrideModNotInPack{id});
    if (!seen.insert(id).second)
      return std::unexpected(GenerateError::ConflictingModSyncPolicy{id});
    return {};
  };
  for (const std::string& id : mod_sync.required) {
    if (auto claimed = claim(id); !claimed) return claimed;
  }
  // Set ids are kept apart from mod ids, so a set may carry the same id as a mod.
  std::unordered_set<std::string_view> set_ids;
  for (const instance::OptionalModSet& set : mod_sync.optional_sets) {
    if (!set_ids.insert(set.id).second) {
      return std::unexpected(GenerateError::DuplicateOptionalSet{set.id});
    }
    for (const std::string& id : set.mod_ids) {
      if (auto claimed = claim(id); !claimed) return claimed;
    }
  }
  return {};
}

}  // namespace tarvin::generate
