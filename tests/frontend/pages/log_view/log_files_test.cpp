/*
 * Checks how log files are found, named and searched. collect_log_files takes the launch log's
 * path and the game folder and returns titled groups: the launcher's log, then game logs, then
 * crash reports, leaving out a group without files. The tests build a folder tree with write_aged,
 * whose ages decide the expected order, and compare it through listing. Further tests cover the
 * paths made from a folder name, path comparison and the search over finished groups.
 */
#include "frontend/pages/log_view/log_files.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/symlinks.hpp"
#include "support/temp_dir.hpp"
#include "utils/tr.hpp"

namespace tarvin::frontend {
namespace {

namespace fs = std::filesystem;
using test::write_file;

// Writes a file and sets its modification time `age` seconds before a fixed moment.
void write_aged(const fs::path& path, int age) {
  write_file(path, "x\n");
  // The clock is read on each call, an hour back so that the times lie in the past. A larger age
  // means an older file: ages 10 and 20 lie about ten seconds apart, far more than the time
  // between two calls.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(path, base - std::chrono::seconds(age));
}

// Holds just what the user reads, so a whole listing can be compared in one step.
struct Listed {
  std::string title;
  std::vector<std::string> labels;
  friend bool operator==(const Listed&, const Listed&) = default;
};

// Drops the paths, so a test that cares which file a label stands for has to check the path
// itself.
std::vector<Listed> listing(const std::vector<LogFileGroup>& groups) {
  std::vector<Listed> out;
  for (const auto& group : groups) {
    Listed listed{group.title, {}};
    for (const auto& file : group.files) listed.labels.push_back(file.label);
    out.push_back(listed);
  }
  return out;
}

// dir must be declared first, since the other two members are initialised from it. They are only
// paths: nothing is created until a test does so.
class LogFilesTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path launch = dir.path() / "logs" / "launch-a.log";
  fs::path game = dir.path() / "instances" / "a" / "minecraft";
};

// The launch log is never written here and still is listed, so the current run does not depend on
// its file being there.
TEST_F(LogFilesTest, MissingGameFolderLeavesOnlyTheCurrentRun) {
  const auto groups = collect_log_files(launch, game);
  EXPECT_EQ(listing(groups), (std::vector<Listed>{{"Launcher", {"Current run"}}}));
  EXPECT_EQ(groups[0].files[0].path, launch);
  EXPECT_EQ(collect_log_paths(groups), (std::vector<fs::path>{launch}));
}

// latest.log comes first although its age of 30 makes it the oldest log; the rest go newest first,
// by ages 5, 10 and 20. Crash reports merge two folders into one order: ages 2, 15 and 40, with
// the middle one from the game folder itself.
TEST_F(LogFilesTest, GroupsSortsAndFiltersTheFiles) {
  write_aged(game / "logs" / "2024-05-01-1.log.gz", 10);
  write_aged(game / "logs" / "latest.log", 30);
  write_aged(game / "logs" / "debug.log", 20);
  write_aged(game / "logs" / "latest.log.gz", 5);
  // The newest log, yet absent from the result: the ending is matched with its case.
  write_aged(game / "logs" / "LATEST.LOG", 1);
  write_aged(game / "logs" / "notes.txt", 1);
  // A folder is no log, even with a fitting name.
  fs::create_directories(game / "logs" / "old.log");
  write_aged(game / "crash-reports" / "crash-1.txt", 40);
  write_aged(game / "crash-reports" / "crash-2.txt", 2);
  // Names count by place: hs_err_pid logs directly in the game folder, .txt files in
  // crash-reports. This file and the two written last each break that rule and must not show up.
  write_aged(game / "crash-reports" / "hs_err_pid9.log", 1);
  write_aged(game / "hs_err_pid123.log", 15);
  write_aged(game / "crash.txt", 1);
  write_aged(game / "hs_err_pid5.txt", 1);

  const auto groups = collect_log_files(launch, game);
  EXPECT_EQ(listing(groups),
            (std::vector<Listed>{
                {"Launcher", {"Current run"}},
                {"Game logs", {"latest.log", "latest.log.gz", "2024-05-01-1.log.gz", "debug.log"}},
                {"Crash reports", {"crash-2.txt", "hs_err_pid123.log", "crash-1.txt"}}}));
  ASSERT_EQ(groups.size(), 3u);
  // The label alone would not tell that this file comes from the game folder, not from
  // crash-reports.
  EXPECT_EQ(groups[2].files[1].path, game / "hs_err_pid123.log");
}

// What cannot be read leaves out only itself; a folder that is a file gives no group.
TEST_F(LogFilesTest, WhatCannotBeReadLeavesOutOnlyItself) {
  write_aged(game / "logs" / "a.log", 2);
  write_aged(game / "logs" / "b.log", 1);
  write_file(game / "crash-reports", "a file where the folder goes\n");
  EXPECT_EQ(
      listing(collect_log_files(launch, game)),
      (std::vector<Listed>{{"Launcher", {"Current run"}}, {"Game logs", {"b.log", "a.log"}}}));
}

// A link counts as what it names: one to a log is listed, links that dangle, loop or run through
// a file are left out, and a folder that is a dangling link gives no group.
TEST_F(LogFilesTest, LinksCountAsWhatTheyName) {
  if (!test::can_make_symlinks()) GTEST_SKIP() << "this system makes no symbolic links";
  write_aged(game / "logs" / "a.log", 2);
  write_aged(game / "logs" / "debug.log", 20);
  fs::create_symlink(game / "logs" / "debug.log", game / "logs" / "linked.log");
  fs::create_symlink(game / "logs" / "missing", game / "logs" / "dangling.log");
  // A relative target is resolved from the link's own folder, so this link names itself.
  fs::create_symlink("loop.log", game / "logs" / "loop.log");
  fs::create_symlink("a.log/x", game / "logs" / "through-a-file.log");
  // This is the sole candidate for a crash report, so leaving it out also removes the group, hence
  // two groups below.
  fs::create_symlink(dir.path() / "nowhere", game / "hs_err_pid1.log");
  // The link shares debug.log's time; its order among equals is the directory's.
  const auto groups = collect_log_files(launch, game);
  ASSERT_EQ(groups.size(), 2u);
  std::vector<std::string> logs;
  for (const auto& f : groups[1].files) logs.push_back(f.label);
  ASSERT_EQ(logs.size(), 3u);
  EXPECT_EQ(logs[0], "a.log");
  EXPECT_TRUE((logs[1] == "debug.log" && logs[2] == "linked.log") ||
              (logs[1] == "linked.log" && logs[2] == "debug.log"));
  // Only the folders, each a dangling link.
  fs::remove_all(game);
  fs::create_directories(game);
  fs::create_symlink(dir.path() / "nowhere", game / "logs");
  // Names itself, so following it never arrives at a folder.
  fs::create_symlink(game / "crash-reports", game / "crash-reports");
  EXPECT_EQ(listing(collect_log_files(launch, game)),
            (std::vector<Listed>{{"Launcher", {"Current run"}}}));
}

// A listing that fails part way is listed again past the failed step for as long as each
// listing gets further; one that fails again where it failed keeps what was found before it.
TEST_F(LogFilesTest, AListingThatFailsPartWayIsListedAgain) {
  // l0 gets age 10 and l4 age 6, so the display order is the reverse of the name order in which
  // the listings run.
  for (int i = 0; i < 5; ++i)
    write_aged(game / "logs" / ("l" + std::to_string(i) + ".log"), 10 - i);
  write_aged(game / "crash-reports" / "crash.txt", 1);
  const std::vector<std::string> all{"l4.log", "l3.log", "l2.log", "l1.log", "l0.log"};
  struct Case {
    const char* name;
    std::vector<std::size_t> reach;  // entries each listing of "logs" gives before a step fails
    std::vector<std::string> shown;
    std::size_t listings;
  };
  // With {2} the first listing gives l0 and l1 and fails, and the second gets through. With {2, 2}
  // the second stops at the same entry, so there is no third and the two found are shown, newest
  // first. With {0, 0} nothing is found, and the Game logs group disappears.
  const Case cases[] = {
      {"once", {2}, all, 2},
      {"each time one further", {1, 2, 3, 4}, all, 5},
      {"again at the same step", {2, 2}, {"l1.log", "l0.log"}, 2},
      {"at the first step", {0, 0}, {}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t listings = 0;
    // Listings in name order, so that where a step fails does not depend on the file system.
    const ListFolder flaky = [&](const fs::path& folder) {
      FolderListing listed = list_folder(folder);
      std::sort(listed.entries.begin(), listed.entries.end());
      // Other folders are listed untouched and not counted, so the crash report must appear in
      // each case, whatever happens to the logs.
      if (folder != game / "logs") return listed;
      // Once the reach values are used up the listing is complete. A reach must not exceed the
      // five files, or resize would add empty entries.
      if (listings < c.reach.size()) {
        listed.entries.resize(c.reach[listings]);
        listed.failed = true;
      }
      ++listings;
      return listed;
    };
    std::vector<Listed> expected{{"Launcher", {"Current run"}}};
    if (!c.shown.empty()) expected.push_back({"Game logs", c.shown});
    expected.push_back({"Crash reports", {"crash.txt"}});
    EXPECT_EQ(listing(collect_log_files(launch, game, flaky)), expected);
    EXPECT_EQ(listings, c.listings);
  }
}

// Only the exact name latest.log is put first. Its gzip form is sorted by time like any other file
// and, at age 30, comes last.
TEST_F(LogFilesTest, WithoutLatestTheLogsArePurelyNewestFirst) {
  write_aged(game / "logs" / "debug.log", 20);
  write_aged(game / "logs" / "latest.log.gz", 30);
  write_aged(game / "logs" / "b.log", 10);
  EXPECT_EQ(listing(collect_log_files(launch, game))[1].labels,
            (std::vector<std::string>{"b.log", "debug.log", "latest.log.gz"}));
}

TEST_F(LogFilesTest, EmptyCrashFoldersLeaveTheGroupOut) {
  fs::create_directories(game / "crash-reports");
  write_aged(game / "logs" / "latest.log", 1);
  EXPECT_EQ(listing(collect_log_files(launch, game)),
            (std::vector<Listed>{{"Launcher", {"Current run"}}, {"Game logs", {"latest.log"}}}));
}

TEST_F(LogFilesTest, TextsFollowTheLanguage) {
  write_aged(game / "logs" / "latest.log", 1);
  write_aged(game / "crash-reports" / "c.txt", 1);
  utils::set_language(utils::Language::Russian);
  const auto groups = collect_log_files(launch, game);
  // Switched back before the comparison: the groups hold finished texts, so they stay Russian.
  utils::set_language(utils::Language::English);
  EXPECT_EQ(listing(groups), (std::vector<Listed>{{"Лаунчер", {"Текущий запуск"}},
                                                  {"Логи игры", {"latest.log"}},
                                                  {"Краш-репорты", {"c.txt"}}}));
}

TEST(LogViewPaths, JoinsTheFolderNameOrRefusesIt) {
  const auto paths = log_view_paths("/data", "my-pack");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->launch_log, fs::path("/data/logs/launch-my-pack.log"));
  EXPECT_EQ(paths->game_dir, fs::path("/data/instances/my-pack/minecraft"));
  // A name must be a single plain folder name. Separators of both kinds, dot names and a drive
  // prefix are refused on any system.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "C:", "../x"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(log_view_paths("/data", bad));
  }
  // The length is given because a plain literal would end at the zero byte and pass as "a".
  EXPECT_FALSE(log_view_paths("/data", std::string_view("a\0b", 3)));
}

TEST(LogFilePaths, ComparesByComponentAndSpotsGzip) {
  // A doubled slash makes no extra component, while case does count.
  EXPECT_TRUE(same_log_path("/a//b/c.log", "/a/b/c.log"));
  EXPECT_FALSE(same_log_path("/a/b/c.log", "/a/b/C.log"));
  EXPECT_TRUE(is_gzip_log("/l/2024-05-01-1.log.gz"));
  EXPECT_FALSE(is_gzip_log("/l/x.GZ"));
  // A name that is nothing but the ending has no extension, as std::filesystem sees it.
  EXPECT_FALSE(is_gzip_log("/l/.gz"));
  EXPECT_FALSE(is_gzip_log("/l/gz"));
}

TEST(LogFileSearch, MatchesLabelsCaseInsensitivelyAndKeepsTitledEmptySections) {
  const std::vector<LogFileGroup> groups = {
      {"Launcher", {{"/l", "Current run"}}},
      {"Game logs", {{"/g/latest.log", "latest.log"}, {"/g/a.log.gz", "2024-05-01-1.log.gz"}}},
      {"Crash reports", {{"/c/crash.txt", "crash-2024.txt"}, {"/g/hs", "hs_err_pid1.log"}}},
  };
  // Expected sections as pairs of a group index and the row indices within that group, both
  // pointing into the unfiltered groups.
  struct Case {
    std::string query;
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> sections;
  };
  // A group stays if its title or one of its labels matches, but its rows are always picked by
  // label. So "reports" keeps group 2 with no rows, while "log" finds "/g/hs" through its label.
  // The query is not trimmed: " latest" finds nothing.
  const Case cases[] = {
      {"", {{0, {0}}, {1, {0, 1}}, {2, {0, 1}}}},
      {"LATEST", {{1, {0}}}},
      {"log", {{1, {0, 1}}, {2, {1}}}},
      {"reports", {{2, {}}}},
      {"launcher", {{0, {}}}},
      {" latest", {}},
      {"zzz", {}},
      {"RUN", {{0, {0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    std::vector<std::pair<std::size_t, std::vector<std::size_t>>> got;
    for (const auto& s : search_log_files(groups, c.query)) got.emplace_back(s.group, s.rows);
    EXPECT_EQ(got, c.sections);
  }
  // Cyrillic capitals find the Russian label.
  const std::vector<LogFileGroup> russian = {{"Лаунчер", {{"/l", "Текущий запуск"}}}};
  const auto found = search_log_files(russian, "ТЕКУЩИЙ");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].rows, (std::vector<std::size_t>{0}));
}

}  // namespace
}  // namespace tarvin::frontend
