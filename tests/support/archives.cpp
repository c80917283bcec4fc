/*
 * Writes archives for tests through a Python script and reads folders back in forms that tests can
 * compare. make_archive turns typed entries into a one-item JSON list for make_archives, which
 * creates the output folder and calls the platform's run_archive_script. The three folder views
 * walk a tree without following links and take error codes for the walk, so a missing root gives
 * an empty result instead of an exception.
 */
#include "support/archives.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace tarvin::test {
namespace {

namespace fs = std::filesystem;

std::string_view kind_word(ArchiveEntry::Kind kind) {
  switch (kind) {
    case ArchiveEntry::Kind::File: return "file";
    case ArchiveEntry::Kind::Dir: return "dir";
    case ArchiveEntry::Kind::Symlink: return "symlink";
    case ArchiveEntry::Kind::Hardlink: return "hardlink";
    case ArchiveEntry::Kind::Fifo: return "fifo";
    case ArchiveEntry::Kind::CharDevice: return "chr";
  }
  // Reached only for a value outside the enumerators; it keeps every path returning a word.
  return "file";
}

}  // namespace

void make_archives(const nlohmann::json& archives, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  detail::run_archive_script(fs::path(TARVIN_SOURCE_DIR) / "tests/support/make_archives.py",
                             archives, out_dir);
}

void make_archive(const fs::path& path, std::string_view format,
                  const std::vector<ArchiveEntry>& entries) {
  nlohmann::json items = nlohmann::json::array();
  for (const auto& entry : entries) {
    nlohmann::json item = {{"name", entry.name},
                           {"kind", kind_word(entry.kind)},
                           {"data", entry.data},
                           {"target", entry.target},
                           {"unix", entry.unix_attributes}};
    if (entry.data_file) item["data_file"] = entry.data_file->string();
    // The mode is left out only for a zip entry with unix_attributes off. A tar.gz entry carries
    // its mode whatever that flag says.
    if (entry.unix_attributes || format == "tar.gz") item["mode"] = entry.mode;
    items.push_back(std::move(item));
  }
  // The path is split for the script: "out/a.zip" becomes the file "a.zip" in the folder "out".
  make_archives(nlohmann::json::array({{{"file", path.filename().string()},
                                        {"format", format},
                                        {"entries", std::move(items)}}}),
                path.parent_path());
}

std::map<std::string, std::string> folder_tree(const fs::path& root) {
  std::map<std::string, std::string> tree;
  std::error_code code;
  // symlink_status does not follow the root, so a root that is itself a dangling link still counts
  // as present.
  if (!fs::exists(fs::symlink_status(root, code))) return tree;
  for (auto it = fs::recursive_directory_iterator(root, code);
       it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (code) break;
    const std::string rel = it->path().lexically_relative(root).generic_string();
    // Links must be tested first: is_directory follows them, and a link to a folder would
    // otherwise be marked "<dir>".
    if (it->is_symlink()) {
      tree[rel] = "<link>";
    } else if (it->is_directory()) {
      tree[rel] = "<dir>";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      tree[rel] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return tree;
}

std::map<std::string, std::string> tree_snapshot(const fs::path& root,
                                                 const std::set<fs::path>& excluded) {
  std::map<std::string, std::string> snapshot;
  std::error_code code;
  if (!fs::exists(fs::symlink_status(root, code))) return snapshot;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, code);
       !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    // Paths are compared as written, so an excluded path must begin with `root` exactly as the
    // caller passed it. The entry itself is left out along with what lies below it.
    if (excluded.contains(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    const std::string relative = it->path().lexically_relative(root).string();
    const fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status)) {
      snapshot[relative] = "link -> " + fs::read_symlink(it->path(), code).string();
    } else if (fs::is_directory(status)) {
      snapshot[relative] = "dir";
    } else {
      snapshot[relative] = "file " + read_file(it->path());
    }
  }
  return snapshot;
}

std::vector<std::string> links_leaving(const fs::path& root) {
  std::vector<std::string> leaving;
  std::error_code code;
  // The root is resolved too, because link targets come back resolved; a root reached through a
  // link would otherwise match none of them.
  const fs::path base = fs::weakly_canonical(root, code);
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::none, code);
       !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
    if (!it->is_symlink()) continue;
    std::error_code resolve_error;
    const fs::path resolved = fs::weakly_canonical(it->path(), resolve_error);
    // Compares whole path components, not characters: with base /t/a, a target /t/ab/c stops at
    // "a" and counts as outside, although the text /t/a is a prefix of it.
    const auto [end, _] = std::mismatch(base.begin(), base.end(), resolved.begin(), resolved.end());
    if (!resolve_error && end != base.end()) leaving.push_back(it->path().string());
  }
  return leaving;
}

}  // namespace tarvin::test
