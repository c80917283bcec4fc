#pragma once

// The mod id of a mod jar: from the loaders' metadata files inside it, from the jars nested under
// "META-INF/jarjar/", or, when none names one, from the jar's file name. Nothing is kept between
// calls, so any number of reads may run at once; each blocks its caller.
//
//   auto id = read_mod_id_from_jar_file(mods / "lumen-fabric-0.5.8.jar");
//   if (!id) log::warn(kTarget, "Failed to read mod id from {}: {}", path, id.error().message());
//   else if (*id) use(**id);                                           // else: no id
//
// Metadata is looked for in this order, the first usable id (a non-empty string) winning and the
// first failure ending the read: "fabric.mod.json" ("id"), "META-INF/neoforge.mods.toml" and
// "META-INF/mods.toml" ("modId" of the first [[mods]]), "mcmod.info", "META-INF/mcmod.info",
// "cccmod.info" and "neimod.info" (the mcmod rule), then the nested jars by name, each searched
// whole, its own nested jars included, before the next.
//
// Hostile jars are bounded: nested jars are followed at most 8 levels deep, a metadata entry may
// inflate to at most 16 MiB and a nested jar to at most 256 MiB. A jar that meets a bound ends
// its own search with no id; its outer jar goes on with its next nested jar.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/archive/zip_error.hpp"
#include "utils/error.hpp"
#include "utils/json/free_value.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::utils {

inline constexpr std::string_view kModIdLogTarget = "utils::mod_id";

struct ModIdError
    : VariantError<ErrorCase<"Io", "file I/O failed while reading mod jar: {}", IoError>,
                   ErrorCase<"Zip", "failed to read mod jar as zip archive: {}", ZipError>,
                   ErrorCase<"Json", "failed to parse mod metadata JSON: {}", json::Error>,
                   // The cause is the TOML reader's description with its place.
                   ErrorCase<"Toml", "failed to parse mod metadata TOML: {}", TextError>> {
  TARVIN_ERROR_CASES(Io, Zip, Json, Toml);
};

// An id, no id (std::nullopt), or why the jar could not be read.
using ModIdResult = std::expected<std::optional<std::string>, ModIdError>;

// Reads the whole file and its mod id. When the jar names none, the id comes from the file name
// and "Using filename fallback for mod id '<id>': <file name>" is logged as a warning; an error
// never falls back. Io: the file cannot be read.
ModIdResult read_mod_id_from_jar_file(const std::filesystem::path& path);

// The mod id named by the jar's metadata or its nested jars; no fallback. Zip: the data is not
// a zip archive, or an entry that is read cannot be opened; Io: such an entry's data cannot be
// read; Json, Toml: a metadata file does not parse.
ModIdResult read_mod_id_from_jar(std::vector<std::byte> jar);

// "gizmo-1.20.1-forge-15.2.0.27.jar" -> "gizmo", "Cool Mod V2.jar" -> "cool_mod_v2",
// "fabric-tools-0.92.0.jar" -> none: the leading name words of the file stem up to the first
// version-like part, in lower case with "_" between words; none unless that is a valid id.
std::optional<std::string> mod_id_from_file_name(std::string_view file_name);

// Whether a dash-separated part of a file stem starts a version or is a loader word, once white
// space is trimmed: "1.20", " 2a", "v3", "V3", "Forge", "fabric", "NEOFORGE" (not "v", "mc1.20").
bool is_version_like_name_part(std::string_view part);

// Parses JSON as free-form (later duplicate keys win); when that fails, parses again with every
// character from U+0000 to U+001F and from U+007F to U+009F replaced by a space, and gives that
// result.
json::Result<json::FreeValue> parse_mod_info_json_lenient(std::string_view text);

// Each pair of line feeds, taken left to right, becomes the two characters "\n"; every other
// line feed is deleted.
std::string repair_info_line_breaks(std::string_view text);

// The "modid" of the first element of the mod list (the root when it is an array, else the
// root's "modList" when that is an array), or without a list the root's own "modid"; only a
// non-empty string counts.
std::optional<std::string> read_mcmod_info_mod_id(const json::FreeValue& document);

}  // namespace tarvin::utils
