#pragma once

// The rules every mod list of a new instance passes, wherever its entries came from: one order,
// no mod id twice for one operating system, and a mod sync policy that fits the mods.

#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "generate/generate_error.hpp"
#include "instance/content/content.hpp"
#include "instance/content/mod_sync_settings.hpp"
#include "instance/instance_dir.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/glob/glob.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

// Glob text -> the OS names ("windows", "osx", "linux") of the jars whose file names it matches.
using ModGlobs = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct ModGlob {
  utils::Glob glob;
  std::vector<std::string> os;  // sorted, without repeats
};

// The globs in their given order. The first entry with an unknown OS name (UnknownOs) or, after
// its names, a pattern that does not compile (InvalidModGlob) fails.
std::expected<std::vector<ModGlob>, GenerateError> build_mod_glob_sets(const ModGlobs& globs);

// The OS list of a jar: that of the first glob matching its file name (a back slash read as "/"),
// which every other matching glob must share (ConflictingModOs); empty when none matches.
std::expected<std::vector<std::string>, GenerateError> mod_os_list(std::span<const ModGlob> globs,
                                                                   const std::string& file_name);

// The mods of a pack: each "*.jar" directly in <source_root>/mods with its mod id, its object
// below `base_url` and its OS list, in listing order. No mods folder gives none, before any glob
// is compiled. A jar without a mod id is left out with a warning; a blocked id fails.
std::expected<std::vector<instance::ModEntry>, GenerateError> scan_mod_jars(
    const std::filesystem::path& source_root, const utils::Url& base_url,
    const instance::InstanceDir& paths, const instance::ModSyncSettings& mod_sync,
    const ModGlobs& globs, std::stop_token stop = {});

// A copy pair per entry: its object path below `source_root` to the same place in the game folder.
void append_mod_copies(const std::vector<instance::ModEntry>& entries,
                       const std::filesystem::path& source_root, const instance::InstanceDir& paths,
                       std::vector<utils::CopyTask>& copies);

// Ascending by mod id in byte order; entries of one mod id keep their order.
void sort_mod_entries(std::vector<instance::ModEntry>& entries);

// DuplicateModId for the first pair (in list order) of entries with one mod id whose OS lists
// meet: either list empty (every OS), or an OS name in both.
std::expected<void, GenerateError> check_duplicate_mod_ids(
    const std::vector<instance::ModEntry>& entries);

// The policy against the pack's mod ids, with one set of ids seen across the passes: `blocked`
// ids must not be in the pack (BlockedModInPack); `required` ids and the ids of each optional set
// must be (OverrideModNotInPack); no id may be named twice (ConflictingModSyncPolicy); no set id
// twice (DuplicateOptionalSet).
std::expected<void, GenerateError> check_mod_sync_policy(
    const instance::ModSyncSettings& mod_sync, const std::vector<instance::ModEntry>& entries);

}  // namespace tarvin::generate
