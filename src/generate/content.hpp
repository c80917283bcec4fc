#pragma once

// The content stage of a pack: the requested content rules with the objects of their files filled
// in from the pack's source folder, each object served below the pack's file server, and the
// copies that put the same files into a locally created instance.
//
//   auto rules = build_content_rules(request.content_rules, *request.source_root,
//                                    request.resources->base_url, paths, result.local_copies);
//
// Rules are taken most specific path first, so a folder rule leaves out the files that a more
// specific rule with the same overwrite flag already claimed (config rules claim theirs as
// overwriting). Rule and object paths come from the pack's author and must stay below the source
// folder: a "..", a root or a drive is refused before anything is read.

#include <compare>
#include <expected>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "generate/generate_error.hpp"
#include "generate/include_files_error.hpp"
#include "instance/content/content.hpp"
#include "instance/content/content_rules.hpp"
#include "instance/instance_dir.hpp"
#include "utils/files/file_tasks.hpp"
#include "utils/files/paths.hpp"
#include "utils/url/url.hpp"

namespace tarvin::generate {

// Ascending order of "/"-separated paths, part by part (empty parts dropped): "." below "..",
// both below every other part, others by their bytes; a path before the paths it is a prefix of.
std::strong_ordering compare_content_paths(std::string_view a, std::string_view b);

// The rules by path, descending (every path before its ancestors); equal paths keep their order.
std::vector<instance::ContentRule> sort_content_rules(std::vector<instance::ContentRule> rules);

// RelativePath unless every "/"-separated part of `path` stays below the folder it is joined to:
// no "..", no root, no drive, no back slash.
std::expected<void, IncludeFilesError> check_include_path(std::string_view path);

// The download URL of a pack file: `instance_rel`, "minecraft" and `relative`, each segment
// percent-encoded, resolved against `base_url`.
std::expected<utils::Url, IncludeFilesError> include_object_url(
    const utils::Url& base_url, const utils::RelativePath& instance_rel, std::string_view relative);

// The object of one file below `source_root`; its path is `relative` as written.
std::expected<instance::Object, IncludeFilesError> include_file(
    const std::filesystem::path& source_root, std::string_view relative, const utils::Url& base_url,
    const utils::RelativePath& instance_rel, std::stop_token stop = {});

// The rules for the new instance's metadata, in processing order; the rule for "mods" is dropped.
// One copy pair per included file is appended to `local_copies`. Fails with GetObjects or
// IncludeObjectsSet.
std::expected<std::vector<instance::ContentRule>, GenerateError> build_content_rules(
    std::span<const instance::ContentRule> rules, const std::filesystem::path& source_root,
    const utils::Url& base_url, const instance::InstanceDir& paths,
    std::vector<utils::CopyTask>& local_copies, std::stop_token stop = {});

}  // namespace tarvin::generate
