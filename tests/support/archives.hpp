#pragma once

// Archives for tests, written by an independent producer (python3's zipfile and tarfile, through
// tests/support/make_archives.py), which writes entry names, link targets and modes exactly as
// given, hostile ones included. Either from a JSON description of several archives (every field
// make_archives.py knows: raw name bytes, flags, damage, many entries):
//
//   make_archives(nlohmann::json::array({{{"file", "a.zip"},
//                                         {"entries", {{{"name", "x/y.txt"}, {"data", "y"}}}}}}),
//                 dir.path());   // dir/a.zip
//
// or one archive from typed entries:
//
//   make_archive(dir.path() / "a.tar.gz", "tar.gz", {
//       {.name = "jre/bin/java", .data_file = TARVIN_FAKE_JAVA, .mode = 0755},
//       {.name = "../escape", .data = "x"},
//       {.name = "jre/out", .kind = ArchiveEntry::Kind::Symlink, .target = "../../outside"}});
//
// And views of the tree a folder holds, for comparing what an unpacking wrote.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvin::test {

// Writes every archive of the list below `out_dir` (created when missing); fails the test when
// python3 does.
void make_archives(const nlohmann::json& archives, const std::filesystem::path& out_dir);

namespace detail {
// Runs make_archives.py on `archives` with python3, failing the test when it fails.
void run_archive_script(const std::filesystem::path& script, const nlohmann::json& archives,
                        const std::filesystem::path& out_dir);
}  // namespace detail

struct ArchiveEntry {
  enum class Kind { File, Dir, Symlink, Hardlink, Fifo, CharDevice };
  std::string name;
  Kind kind = Kind::File;
  std::string data{};
  std::optional<std::filesystem::path> data_file{};
  unsigned mode = 0644;
  std::string target{};  // links only
  // Zip only: Unix attributes (type and mode) are written unless this is off.
  bool unix_attributes = true;
};

// Writes the archive at `path` ("tar.gz" or "zip").
void make_archive(const std::filesystem::path& path, std::string_view format,
                  const std::vector<ArchiveEntry>& entries);

// Every entry below `root` by its "/"-joined relative path: "<dir>" for a folder, "<link>" for a
// link, otherwise the file's content. Links are not followed.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& root);

// Every path below `root` (links not followed) with a mark of what it is ("dir", "link ->
// <target>", "file <content>"), leaving out the subtrees in `excluded`.
std::map<std::string, std::string> tree_snapshot(
    const std::filesystem::path& root, const std::set<std::filesystem::path>& excluded = {});

// The links below `root` whose targets resolve outside it.
std::vector<std::string> links_leaving(const std::filesystem::path& root);

}  // namespace tarvin::test
