/*
 * Turns the content rules of an instance into rules that carry their objects (path, SHA-1, size
 * and URL), and lists the local copies that will fill the game folder. Rules are handled from the
 * deepest path up, and each claims the source paths it covers, so a folder rule leaves out what a
 * more specific rule of the same overwrite kind already took. Paths are checked before they are
 * joined to the source folder. The same relative path then serves for the object, the URL and the
 * copy's destination.
 */
#include "generate/content.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "generate/instance.hpp"
#include "instance/content/path_key.hpp"
#include "utils/digest/sha1.hpp"
#include "utils/files/file_checks.hpp"
#include "utils/files/files.hpp"
#include "utils/log.hpp"
#include "utils/platform/path_text.hpp"
#include "utils/text/text.hpp"

namespace tarvin::generate {
namespace {

namespace fs = std::filesystem;
namespace log = utils::log;
using instance::ContentRule;
using instance::PathKey;
using instance::PathSet;

constexpr std::string_view kNonRelative = "path contains non-relative component";
constexpr std::string_view kNonUtf8 = "path contains non-utf8 component";
constexpr std::string_view kPlatformSeparator = "path contains platform-specific path separator";

std::unexpected<IncludeFilesError> relative_path_error(std::string_view text) {
  return std::unexpected(
      IncludeFilesError(IncludeFilesError::RelativePath{utils::TextError(std::string(text))}));
}

// Orders "." before ".." and both before any ordinary name, whatever their bytes are.
int part_rank(std::string_view part) {
  if (part == ".") return 0;
  if (part == "..") return 1;
  return 2;
}

// Empty parts are dropped, so "a//b/" gives "a" and "b". The views point into `path` and must not
// outlive it.
std::vector<std::string_view> parts_of(std::string_view path) {
  std::vector<std::string_view> parts;
  for (std::string_view part : utils::split(path, '/')) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// "C:" and "C:x" name a drive where they are joined.
bool has_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'a' && part[0] <= 'z') || (part[0] >= 'A' && part[0] <= 'Z'));
}

fs::path join_onto(const fs::path& base, std::string_view relative) {
  return utils::join_relative_path(utils::RelativePath(std::string(relative)), base);
}

// The components of `path` after those of `base`, or nothing when `base` is no prefix of it.
std::optional<std::vector<fs::path>> strip_prefix(const fs::path& path, const fs::path& base) {
  auto at = path.begin();
  for (const fs::path& component : base) {
    // A path that ends in a separator yields an empty last component; skipping it lets the base
    // "/src/" match "/src/config/a.txt", which leaves "config" and "a.txt".
    if (component.empty()) continue;
    while (at != path.end() && at->empty()) ++at;
    if (at == path.end() || *at != component) return std::nullopt;
    ++at;
  }
  std::vector<fs::path> rest;
  for (; at != path.end(); ++at) {
    if (!at->empty()) rest.push_back(*at);
  }
  return rest;
}

// The "/"-separated text of a path below the source folder.
std::expected<std::string, IncludeFilesError> relative_text(const std::vector<fs::path>& parts) {
  std::string text;
  for (const fs::path& part : parts) {
    // A part with a root would replace the path before it when joined, and ".." would climb out of
    // the folder.
    if (part.has_root_name() || part.has_root_directory() || part == "..") {
      return relative_path_error(kNonRelative);
    }
    if (part == ".") continue;
    std::optional<std::string> name = utils::platform::path_utf8(part);
    if (!name) return relative_path_error(kNonUtf8);
    // On Linux a backslash may be part of a file name, but on Windows it would split the name in
    // two, so such a file is refused on every system.
    if (name->find('\\') != std::string::npos) return relative_path_error(kPlatformSeparator);
    if (has_drive(*name)) return relative_path_error(kNonRelative);
    if (!text.empty()) text += '/';
    text += *name;
  }
  return text;
}

// Source paths already claimed, in two separate sets. A folder rule consults only the set of its
// own kind, so a file claimed by a keeping rule is still picked up by an overwriting folder rule
// above it.
struct CoveredPaths {
  PathSet kept;         // claimed by rules that keep existing files
  PathSet overwriting;  // claimed by overwriting rules and config rules

  PathSet& under(bool overwrite) { return overwrite ? overwriting : kept; }
};

// Lists the folder below the source root, drops the files in `covered`, hashes the rest and
// describes each as an object. One file with an unusable path or an unreadable size fails the
// whole rule, while an empty result is only logged.
std::expected<std::vector<instance::Object>, IncludeFilesError> include_directory(
    std::string_view rule_path, const PathSet& covered, const fs::path& source_root,
    const utils::Url& base_url, const instance::InstanceDir& paths, std::stop_token stop) {
  if (auto checked = check_include_path(rule_path); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const fs::path folder = join_onto(source_root, rule_path);
  std::vector<fs::path> files;
  std::error_code error;
  // A missing or unreadable folder only leaves the rule without objects.
  if (fs::is_directory(folder, error)) {
    // A listing that fails leaves `files` empty, just as a missing folder does.
    if (auto listed = utils::list_files_recursive(folder)) files = std::move(*listed);
  }
  files = instance::filter_paths_not_in_set(std::move(files), covered);

  std::vector<instance::Object> objects;
  if (!files.empty()) {
    auto hashes = utils::hash_files_concurrently(files, stop);
    if (!hashes) return std::unexpected(IncludeFilesError::HashFiles{std::move(hashes.error())});
    objects.reserve(files.size());
    // The hash at index i belongs to the file at index i, so `files` must not be reordered or
    // filtered after hashing.
    for (std::size_t i = 0; i < files.size() && i < hashes->size(); ++i) {
      // Taken from the source root and not from the rule's folder, so the object's path keeps the
      // folder: "config/a.txt", not "a.txt".
      auto parts = strip_prefix(files[i], source_root);
      if (!parts) {
        return std::unexpected(
            IncludeFilesError::StripPrefix{utils::TextError("prefix not found")});
      }
      auto relative = relative_text(*parts);
      if (!relative) return std::unexpected(std::move(relative.error()));
      auto url = include_object_url(base_url, paths.rel, *relative);
      if (!url) return std::unexpected(std::move(url.error()));
      // On success this clears `error`, so a value left by the folder check above does not count
      // as a failure here.
      const std::uintmax_t size = fs::file_size(files[i], error);
      if (error) {
        return std::unexpected(IncludeFilesError::Io{utils::IoError::from_error_code(error)});
      }
      objects.push_back(instance::Object{.path = std::move(*relative),
                                         .sha1 = std::move((*hashes)[i]),
                                         .size = size,
                                         .url = std::move(*url)});
    }
  }
  if (objects.empty()) log::warn(kGenerateLogTarget, "No objects found for rule: {}", rule_path);
  return objects;
}

}  // namespace

// Compares part by part instead of as one text. "-" sorts before "/", so as plain text "a-b" would
// come before "a/b"; here "a" is compared with "a-b" first and "a/b" is the lesser.
std::strong_ordering compare_content_paths(std::string_view a, std::string_view b) {
  const std::vector<std::string_view> left = parts_of(a);
  const std::vector<std::string_view> right = parts_of(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    if (auto rank = part_rank(left[i]) <=> part_rank(right[i]); rank != 0) return rank;
    if (auto bytes = left[i].compare(right[i]); bytes != 0) {
      return bytes < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    }
  }
  // All shared parts are equal, so the shorter path is the lesser: "config" comes before
  // "config/a.txt".
  return left.size() <=> right.size();
}

// Puts the greatest path first, so "config/a.txt" comes before "config" and a rule for something
// inside a folder is handled before the folder's own. The stable sort keeps rules with equal paths
// in the order they were given.
std::vector<ContentRule> sort_content_rules(std::vector<ContentRule> rules) {
  std::stable_sort(rules.begin(), rules.end(), [](const ContentRule& a, const ContentRule& b) {
    return compare_content_paths(a.path, b.path) == std::strong_ordering::greater;
  });
  return rules;
}

// Looks at the text alone and touches no file. Empty parts are ignored and "." is accepted, so
// "./config//a.txt" passes, while "/config", "a/../b", "C:x" and "a\b" are refused.
std::expected<void, IncludeFilesError> check_include_path(std::string_view path) {
  if (path.starts_with('/')) return relative_path_error(kNonRelative);
  for (std::string_view part : parts_of(path)) {
    if (part == ".." || has_drive(part)) return relative_path_error(kNonRelative);
    if (part.find('\\') != std::string_view::npos) return relative_path_error(kPlatformSeparator);
  }
  return {};
}

std::expected<utils::Url, IncludeFilesError> include_object_url(
    const utils::Url& base_url, const utils::RelativePath& instance_rel,
    std::string_view relative) {
  // Objects are published below the instance's "minecraft" folder, so "config/a#1.txt" ends in
  // "minecraft/config/a%231.txt".
  const std::string reference = instance_rel.join("minecraft").join(relative).text();
  // Each segment percent-encoded, so a "#", "?" or "%" in a file name stays part of its name.
  std::string encoded;
  // The separator goes before each segment but the first, which keeps empty segments and so the
  // number of slashes.
  bool first = true;
  for (std::string_view segment : utils::split(reference, '/')) {
    if (!first) encoded += '/';
    first = false;
    if (segment.empty() || segment == ".") {
      encoded += segment;
    } else if (std::optional<std::string> name = utils::encode_path_segment(segment)) {
      encoded += *name;
    } else {
      encoded += "%2E%2E";
    }
  }
  auto url = utils::join_url(base_url, encoded);
  if (!url) return std::unexpected(IncludeFilesError::Url{std::move(url.error())});
  return std::move(*url);
}

// Unlike a folder rule, a file rule names something that must exist, so a missing file is an error
// here. The object keeps the path as the rule wrote it.
std::expected<instance::Object, IncludeFilesError> include_file(
    const fs::path& source_root, std::string_view relative, const utils::Url& base_url,
    const utils::RelativePath& instance_rel, std::stop_token stop) {
  if (auto checked = check_include_path(relative); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  const fs::path path = join_onto(source_root, relative);
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Any failure to read the status is reported as not found too, for example a parent folder that
  // may not be entered.
  if (error || !fs::exists(status)) {
    return std::unexpected(IncludeFilesError::IncludeFileNotFound{std::string(relative)});
  }
  if (fs::is_directory(status)) {
    return std::unexpected(IncludeFilesError::IncludeFileIsDirectory{std::string(relative)});
  }
  const std::uintmax_t size = fs::file_size(path, error);
  if (error) return std::unexpected(IncludeFilesError::Io{utils::IoError::from_error_code(error)});
  auto sha1 = utils::sha1_file(path, stop);
  if (!sha1) return std::unexpected(IncludeFilesError::Io{std::move(sha1.error())});
  auto url = include_object_url(base_url, instance_rel, relative);
  if (!url) return std::unexpected(std::move(url.error()));
  return instance::Object{
      .path = std::string(relative), .sha1 = std::move(*sha1), .size = size, .url = *url};
}

// Returns the rules in the sorted order, not the caller's, and leaves the caller's own rules
// unchanged. Copies are only recorded in `local_copies`; on an error the list may already hold
// those of the rules handled before it.
std::expected<std::vector<ContentRule>, GenerateError> build_content_rules(
    std::span<const ContentRule> rules, const fs::path& source_root, const utils::Url& base_url,
    const instance::InstanceDir& paths, std::vector<utils::CopyTask>& local_copies,
    std::stop_token stop) {
  const fs::path game_dir = paths.minecraft_dir();
  CoveredPaths covered;
  std::vector<ContentRule> result;
  auto copy = [&](const instance::Object& object) {
    local_copies.push_back(utils::CopyTask{.source = join_onto(source_root, object.path),
                                           .destination = join_onto(game_dir, object.path)});
  };

  for (ContentRule& rule : sort_content_rules({rules.begin(), rules.end()})) {
    // Matches this exact text only; a rule for something inside the folder, such as "mods/a.jar",
    // is handled like any other.
    if (rule.path == "mods") {
      log::warn(kGenerateLogTarget,
                "Skipping mods directory content rule, mods are now managed separately");
      continue;
    }
    if (auto* file = std::get_if<instance::FileRule>(&rule.kind)) {
      // Objects are worked out here from the source files, so a rule that already brings one is
      // refused instead of being overwritten.
      if (file->object) return std::unexpected(GenerateError(GenerateError::IncludeObjectsSet{}));
      auto object = include_file(source_root, rule.path, base_url, paths.rel, stop);
      if (!object) return std::unexpected(GenerateError::GetObjects{std::move(object.error())});
      copy(*object);
      file->object = std::move(*object);
      // Claims are keyed by the path in the source folder, because that is the form in which a
      // folder rule lists its files.
      covered.under(file->overwrite).insert(PathKey(join_onto(source_root, rule.path)));
    } else if (auto* directory = std::get_if<instance::DirectoryRule>(&rule.kind)) {
      if (!directory->objects.empty()) {
        return std::unexpected(GenerateError(GenerateError::IncludeObjectsSet{}));
      }
      PathSet& claimed = covered.under(directory->overwrite);
      auto objects = include_directory(rule.path, claimed, source_root, base_url, paths, stop);
      if (!objects) return std::unexpected(GenerateError::GetObjects{std::move(objects.error())});
      // Runs before the objects are moved into the rule below, since both the copy and the claim
      // read their paths.
      for (const instance::Object& object : *objects) {
        copy(object);
        claimed.insert(PathKey(join_onto(source_root, object.path)));
      }
      directory->objects = std::move(*objects);
      claimed.insert(PathKey(join_onto(source_root, rule.path)));
    } else if (std::holds_alternative<instance::ConfigRule>(rule.kind)) {
      // A config rule gets no object and no copy here. Its claim only keeps an overwriting folder
      // rule, handled later because its path is shorter, from listing the same file.
      covered.overwriting.insert(PathKey(join_onto(source_root, rule.path)));
    }
    result.push_back(std::move(rule));
  }
  return result;
}

}  // namespace tarvin::generate
