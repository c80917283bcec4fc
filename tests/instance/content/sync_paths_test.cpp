/*
 * Checks the helpers that turn paths and mod entries into sync work: queueing a file check for an
 * object, comparing paths through normalised keys, filtering path lists and directory listings,
 * and choosing mod entries by operating system. The first test drives the path helpers from tables
 * and touches the disk just for queueing, because that step depends on what exists at the target.
 * The second passes one list of entries through the platform filter for two platforms and compares
 * the surviving ids in order.
 */
#include "instance/content/sync_paths.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "instance/content/path_key.hpp"
#include "support/temp_dir.hpp"

namespace tarvin::instance {
namespace {

namespace fs = std::filesystem;
using utils::platform::TargetPlatform;

const Object kJar{.path = "mods/a.jar",
                  .sha1 = "0123456789abcdef0123456789abcdef01234567",
                  .size = 42,
                  .url = *utils::Url::parse("https://cdn.example/a.jar")};

TEST(SyncPathHelpers, QueueingSetsAndListings) {
  test::TempDir dir;
  test::write_file(dir.path() / "present.jar", "x");
  fs::create_directories(dir.path() / "folder");

  struct QueueCase {
    fs::path target;
    bool overwrite;
    bool queued;
  };
  const std::vector<QueueCase> queue_cases = {
      {dir.path() / "folder", false, false},  // a folder counts as present
      {dir.path() / "folder", true, true},      {dir.path() / "present.jar", false, false},
      {dir.path() / "present.jar", true, true}, {dir.path() / "missing.jar", false, true},
  };
  for (const QueueCase& c : queue_cases) {
    SCOPED_TRACE(c.target.string() + (c.overwrite ? " overwrite" : ""));
    std::vector<utils::CheckTask> tasks;
    // Presence alone decides when overwrite is false: "present.jar" holds one byte while kJar
    // declares 42, and still nothing is queued. With overwrite set, a task is queued even for the
    // folder.
    add_file_task_unless_present(tasks, kJar, c.target, c.overwrite);
    if (!c.queued) {
      EXPECT_TRUE(tasks.empty());
      continue;
    }
    // Size, URL and hash come from the object, but the path is the target handed in, not the
    // object's own "mods/a.jar".
    EXPECT_EQ(tasks, (std::vector<utils::CheckTask>{
                         {.size = 42, .url = kJar.url, .path = c.target, .sha1 = kJar.sha1}}));
  }

  struct SetCase {
    std::string member;
    std::string probe;
    bool equal;
  };
  // A backslash counts as a slash, and doubled slashes, an inner "." and a trailing slash are
  // ignored, while letter case still matters.
  const std::vector<SetCase> set_cases = {
      {"/g/config/a.json", "/g/config\\a.json", true},
      {"/g/config/a.json", "/g/Config/a.json", false},
      {"/g/config/a.json", "/g//config/./a.json", true},
      {"/g/config/a.json", "/g/config/a.json/", true},
      {"/g/config/a.json", "/g/config/b/../a.json", false},  // ".." is not resolved
      {"g/a", "./g/a", false},                               // a leading "." counts
  };
  for (const SetCase& c : set_cases) {
    SCOPED_TRACE(c.member + " vs " + c.probe);
    PathSet set;
    EXPECT_TRUE(set.insert(PathKey(c.member)).second);
    // The second insert reports false when an equal key is already held, so the negated flag reads
    // as "the two paths are the same".
    EXPECT_EQ(!set.insert(PathKey(c.probe)).second, c.equal);
    // The same pair must give the same verdict in the filter; "/other" matches nothing and has to
    // survive in both outcomes.
    const std::vector<fs::path> kept =
        filter_paths_not_in_set({c.probe, "/other"}, {PathKey(c.member)});
    const std::vector<fs::path> expected =
        c.equal ? std::vector<fs::path>{"/other"} : std::vector<fs::path>{c.probe, "/other"};
    EXPECT_EQ(kept, expected);
  }
  // An empty set removes nothing, and the input order and the repeated "/b" are kept, so the
  // filter neither sorts nor merges.
  EXPECT_EQ(filter_paths_not_in_set({"/b", "/a", "/b"}, {}),
            (std::vector<fs::path>{"/b", "/a", "/b"}));

  const std::vector<utils::DirEntryInfo> listing = {
      {.path = "/m/a.jar", .is_directory = false, .is_symlink = false, .is_file = true},
      {.path = "/m/sub", .is_directory = true, .is_symlink = false, .is_file = false},
      {.path = "/m/link.jar", .is_directory = false, .is_symlink = true, .is_file = false},
      {.path = "/m/b.jar", .is_directory = false, .is_symlink = false, .is_file = true},
  };
  EXPECT_EQ(keep_plain_listed_paths(listing), (std::vector<fs::path>{"/m/a.jar", "/m/b.jar"}));
  EXPECT_TRUE(keep_plain_listed_paths({}).empty());
  EXPECT_TRUE(keep_plain_listed_paths({listing[1], listing[2]}).empty());
}

TEST(SyncPathHelpers, ModEntriesForThePlatform) {
  auto entry = [](std::string id, std::vector<std::string> os) {
    return ModEntry{.mod_id = std::move(id), .object = kJar, .os = std::move(os)};
  };
  // An empty system list means every platform. "upper" is expected on neither platform below,
  // because "Windows" does not match "windows".
  const std::vector<ModEntry> entries = {
      entry("every", {}),
      entry("win_mac", {"osx", "windows"}),
      entry("mac_lin", {"osx", "linux"}),
      entry("upper", {"Windows"}),
      entry("every", {}),
  };
  auto ids = [](const std::vector<ModEntry>& kept) {
    std::vector<std::string> out;
    for (const ModEntry& e : kept) out.push_back(e.mod_id);
    return out;
  };
  EXPECT_EQ(ids(mod_entries_for_this_os(entries, TargetPlatform::windows_x86_64())),
            (std::vector<std::string>{"every", "win_mac", "every"}));
  const TargetPlatform linux_x64{.os = "linux",
                                 .arch = "x86_64",
                                 .classpath_separator = ':',
                                 .path_separator = '/',
                                 .runtime_archive = utils::platform::RuntimeArchiveKind::TarGz,
                                 .java_executable = "java",
                                 .enabled_features = {}};
  EXPECT_EQ(ids(mod_entries_for_this_os(entries, linux_x64)),
            (std::vector<std::string>{"every", "mac_lin", "every"}));
  // Position 1 of the result is position 2 of the input, compared whole, so the filter hands
  // entries on unchanged and not just their ids.
  EXPECT_EQ(mod_entries_for_this_os(entries, linux_x64)[1], entries[2]);
  EXPECT_TRUE(mod_entries_for_this_os({}, linux_x64).empty());
}

}  // namespace
}  // namespace tarvin::instance
