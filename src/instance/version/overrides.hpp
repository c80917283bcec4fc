#pragma once

// The library tables the launcher carries: which LWJGL version each game version uses, a complete
// LWJGL replacement set per LWJGL version (with natives for ARM Linux, ARM macOS and, from 3.3,
// ARM Windows), and patches for single libraries. Applying them rewrites a version's library list.
//
// The tables are parsed from text compiled into the program on first use, once per process, and
// shared read-only afterwards; every library handed out of them is a copy.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "instance/version/library.hpp"
#include "instance/version/rules.hpp"
#include "utils/json/json_fwd.hpp"

namespace tarvin::instance {

inline constexpr std::string_view kOverridesLogTarget = "instance::overrides";

// Game version id ("1.20.1", "1.14.2 Pre-Release 4", "rd-132211") to LWJGL version ("3.3.1").
using LwjglVersionMatches = std::unordered_map<std::string, std::string>;

// One complete set of LWJGL libraries standing for one LWJGL version.
struct Replacement {
  std::vector<Library> libraries;
  std::string version;

  friend bool operator==(const Replacement&, const Replacement&) = default;
};

struct LibraryOverrides {
  std::unordered_set<std::string> lwjgl_group_ids;  // maven groups whose libraries are LWJGL
  std::vector<Replacement> overrides;               // in table order

  friend bool operator==(const LibraryOverrides&, const LibraryOverrides&) = default;
};

// The members a patch replaces whole; an absent member leaves the library's own.
struct LibraryPatch {
  std::optional<LibraryDownloads> downloads{};
  std::optional<std::unordered_map<std::string, std::string>> natives{};
  std::optional<std::vector<Rule>> rules{};

  friend bool operator==(const LibraryPatch&, const LibraryPatch&) = default;
};

// One patch entry, applied to libraries whose full name is in `match`.
struct LibraryPatches {
  std::unordered_set<std::string> match;
  std::optional<LibraryPatch> override_patch{};                // JSON "override"
  std::optional<std::vector<Library>> additional_libraries{};  // JSON "additionalLibraries"

  friend bool operator==(const LibraryPatches&, const LibraryPatches&) = default;
};

// Readers of the three table texts: a whole text holding one JSON value. Records also come in the
// array form; unknown keys (the sets' "uid", "releaseTime", ..., the entries' "_comment") are
// skipped.
utils::json::Result<LwjglVersionMatches> deserialize_lwjgl_version_matches(std::string_view text);
utils::json::Result<LibraryOverrides> deserialize_library_overrides(std::string_view text);
utils::json::Result<std::vector<LibraryPatches>> deserialize_library_patches(std::string_view text);

// Readers of single values inside those texts.
utils::json::Result<Replacement> deserialize_replacement(const utils::json::In& in);
// Null gives nullopt.
utils::json::Result<std::optional<LibraryPatch>> deserialize_library_patch(
    const utils::json::In& in);
// A JSON array of strings (null refused); a text given twice counts once.
utils::json::Result<std::unordered_set<std::string>> deserialize_string_set(
    const utils::json::In& in);

const utils::json::Record<Replacement>& json_codec(utils::json::For<Replacement>);
const utils::json::Record<LibraryOverrides>& json_codec(utils::json::For<LibraryOverrides>);
const utils::json::Record<LibraryPatch>& json_codec(utils::json::For<LibraryPatch>);
const utils::json::Record<LibraryPatches>& json_codec(utils::json::For<LibraryPatches>);

// The stored tables, parsed on first use.
const LwjglVersionMatches& lwjgl_version_matches();
const LibraryOverrides& library_overrides();
const std::vector<LibraryPatches>& library_patches();

// A new list with the patch table applied: a matching library gets the patch's members, and the
// entry's additional libraries stand directly before it. Entries apply in table order.
std::vector<Library> apply_library_patches(std::span<const Library> libraries);

// For a version id in the LWJGL version table (exact text): the patched list without any library
// of an LWJGL group, followed by the replacement set of that LWJGL version, unpatched. For any
// other id: the patched list.
std::vector<Library> apply_library_overrides(std::span<const Library> libraries,
                                             std::string_view version_id);

// The maven group: the name up to its first ":", or the whole name when it has none.
std::string_view library_group_id(const Library& library);

}  // namespace tarvin::instance
